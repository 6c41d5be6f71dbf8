// The character formatting of one run of styled text (font name, point size, face bits and a
// 16-bit RGB colour) and the byte classifiers that tell double-byte character boundaries.
//
// Stored form of a style (VekZStorage typed values, little-endian, no header): the font name
// as a 4-byte length and its bytes, point size (4), style bits (4), red, green, blue (2 each):
// 18 bytes plus the name. A read that fails leaves the style as it was.
#pragma once

#include <cstdint>

#include "VekZString.h"

class VekZStorage;

class VekZTextStyle {
 public:
  // Face bits. Bits 0 to 6 are the platform's text face bits; bit 7 asks vertical text to set
  // the single-byte groups of a run horizontally across the column.
  enum : uint32_t {
    STYLE_BOLD = 0x01,
    STYLE_ITALIC = 0x02,
    STYLE_UNDERLINE = 0x04,
    STYLE_OUTLINE = 0x08,
    STYLE_SHADOW = 0x10,
    STYLE_CONDENSE = 0x20,
    STYLE_EXTEND = 0x40,
    STYLE_FORCE_HORIZONTAL_DRAW = 0x80,
  };

  VekZTextStyle() = default;
  VekZTextStyle(const VekZTextStyle& other);
  explicit VekZTextStyle(VekZStorage& storage);
  virtual ~VekZTextStyle() = default;

  // Point size, style bits and colour to 0; the font name stays.
  VekZTextStyle& InitializeMembers();

  // Null gives the empty name.
  VekZTextStyle& SetFontName(const char* name);
  VekZTextStyle& SetPoint(uint32_t point);
  VekZTextStyle& SetStyleBits(uint32_t bits);
  VekZTextStyle& SetColor_Red(uint16_t red);
  VekZTextStyle& SetColor_Green(uint16_t green);
  VekZTextStyle& SetColor_Blue(uint16_t blue);
  // Non-zero sets the bit, zero clears it; no other bit changes.
  VekZTextStyle& SetBold(uint8_t on) { return SetBit(STYLE_BOLD, on); }
  VekZTextStyle& SetItalic(uint8_t on) { return SetBit(STYLE_ITALIC, on); }
  VekZTextStyle& SetUnderline(uint8_t on) { return SetBit(STYLE_UNDERLINE, on); }
  VekZTextStyle& SetOutline(uint8_t on) { return SetBit(STYLE_OUTLINE, on); }
  VekZTextStyle& SetShadow(uint8_t on) { return SetBit(STYLE_SHADOW, on); }
  VekZTextStyle& SetCondense(uint8_t on) { return SetBit(STYLE_CONDENSE, on); }
  VekZTextStyle& SetExtend(uint8_t on) { return SetBit(STYLE_EXTEND, on); }
  VekZTextStyle& SetForceHorizontalDraw(uint8_t on) { return SetBit(STYLE_FORCE_HORIZONTAL_DRAW, on); }

  const VekZString& GetFontName() const { return m_FontName; }
  uint32_t GetPoint() const { return m_Point; }
  uint32_t GetStyleBits() const { return m_StyleBits; }
  uint16_t GetColor_Red() const { return m_Red; }
  uint16_t GetColor_Green() const { return m_Green; }
  uint16_t GetColor_Blue() const { return m_Blue; }

  VekZTextStyle& operator=(const VekZTextStyle& other);
  // Font names compared byte for byte (case-sensitive), then every other field.
  bool operator==(const VekZTextStyle& other) const;
  bool operator!=(const VekZTextStyle& other) const { return !(*this == other); }

  // The storage's status of the first failing typed value, else 0.
  virtual int16_t Serialize(VekZStorage& storage) const;
  virtual int16_t Reconstruction(VekZStorage& storage);

  // Bytes of the stored form of a style with an empty font name.
  static constexpr int32_t kMinStoredBytes = 18;

 private:
  VekZTextStyle& SetBit(uint32_t bit, uint8_t on);

  VekZString m_FontName;
  uint32_t m_Point = 0;
  uint32_t m_StyleBits = 0;
  uint16_t m_Red = 0;
  uint16_t m_Green = 0;
  uint16_t m_Blue = 0;
};

// Byte classifier of a text encoding: a 256-entry table, bit 0 a lead byte, bit 1 a trail
// byte. The plain encoder makes every byte a character of its own. There is one shared
// instance of each kind (GetTextEncode); nobody creates or frees encoders.
class VekZTextEncode {
 public:
  enum EEncodeType : int32_t {
    ENCODE_DEFAULT = 0,
    ENCODE_SINGLE_BYTE = 1,
    ENCODE_SJIS = 2,
  };
  enum : uint8_t { LEAD_BYTE = 1, TRAIL_BYTE = 2 };

  VekZTextEncode() = default;
  VekZTextEncode(const VekZTextEncode&) = delete;
  VekZTextEncode& operator=(const VekZTextEncode&) = delete;

  virtual const uint8_t* GetTableAddress() const { return ms_table; }
  virtual ~VekZTextEncode() = default;
  virtual EEncodeType GetEncodeType() const { return ENCODE_SINGLE_BYTE; }

  // 0 and 2: the Shift-JIS encoder; 1: the single-byte encoder; otherwise null.
  static const VekZTextEncode* GetTextEncode(int32_t type);

  // Bytes of the character at text (1 or 2): two when the byte is a lead byte and the next,
  // not the terminator, a trail byte. text must not point at the terminator.
  static int32_t CharBytes(const uint8_t* table, const char* text) {
    const auto lead = static_cast<uint8_t>(text[0]);
    const auto trail = static_cast<uint8_t>(text[1]);
    return (table[lead] & LEAD_BYTE) && trail != 0 && (table[trail] & TRAIL_BYTE) ? 2 : 1;
  }

  static const uint8_t ms_table[256];
};

class VekZTextEncode_SJIS : public VekZTextEncode {
 public:
  const uint8_t* GetTableAddress() const override { return ms_table; }
  ~VekZTextEncode_SJIS() override = default;
  EEncodeType GetEncodeType() const override { return ENCODE_SJIS; }

  static const uint8_t ms_table[256];
};
