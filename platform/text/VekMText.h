// The text model's runs: a text style (the platform's 12-byte text-style record, a transfer
// mode and the force-horizontal flag), the size cache of a run, and the styled run itself
// (zero-terminated bytes in the system encoding, counted in characters). Runs measure and
// draw themselves in the current port at a zoom factor, horizontally or in vertical layout.
#pragma once

#include <cstdint>

#include "Fonts.h"
#include "PowerPlant.h"
#include "TextTraits.h"

// The platform's text-style record: font, face (and its filler byte), size, colour.
struct TextStyle {
  int16_t tsFont;
  uint8_t tsFace;
  uint8_t tsFiller;
  int16_t tsSize;
  RGBColor tsColor;
};
static_assert(sizeof(TextStyle) == 12, "the text-style record is 12 bytes");

class VekMTextStyle {
 public:
  // Whether saved styles carry the force-horizontal flag.
  static bool s_newTextStyle;

  VekMTextStyle();
  VekMTextStyle(const VekMTextStyle& other);
  VekMTextStyle(const TextStyle& record, int16_t mode, bool forceHorizontal);
  explicit VekMTextStyle(const TextTraitsRecord& traits);
  // Reads the saved form as stored; throws LException on short or bad data.
  explicit VekMTextStyle(LStream& stream);

  VekMTextStyle& operator=(const VekMTextStyle& other);
  bool operator==(const VekMTextStyle& other) const;
  bool operator!=(const VekMTextStyle& other) const { return !(*this == other); }

  void SetTextStyle(const TextStyle& record, int16_t mode, bool forceHorizontal);
  void SetFont(int16_t fontID);
  void SetFont(const unsigned char* fontName);
  void NormalizeSizeAndFontID();
  int16_t GetFontID() const { return m_style.tsFont; }
  LStr255 GetFontName() const;

  void SetFaceNormal() { m_style.tsFace = 0; }
  void SetFaceBold(bool on) { SetFaceBit(bold, on); }
  void SetFaceItalic(bool on) { SetFaceBit(italic, on); }
  void SetFaceUnderline(bool on) { SetFaceBit(underline, on); }
  void SetFaceOutline(bool on) { SetFaceBit(outline, on); }
  void SetFaceShadow(bool on) { SetFaceBit(shadow, on); }
  void SetFaceCondense(bool on) { SetFaceBit(condense, on); }
  void SetFaceExtend(bool on) { SetFaceBit(extend, on); }
  void SetForceHorizontalDraw(bool on) { m_forceHorizontal = on; }

  void SetToPort() const;
  void GetFromPort();
  void Serialize(LStream& stream) const;

  TextStyle m_style;
  int16_t m_mode;
  bool m_forceHorizontal;

 private:
  void SetFaceBit(int16_t bit, bool on) { m_style.tsFace = uint8_t(on ? (m_style.tsFace | bit) : (m_style.tsFace & ~bit)); }
};

class VekMTextSizeCache {
 public:
  bool IsNeedRecalc(bool vertical, double zoom) const {
    return m_dirty || m_vertical != (vertical ? 1.0 : 0.0) || m_zoom != zoom;
  }
  void SaveData(bool vertical, double zoom, const SDimension32& size, int32_t ascent) {
    m_vertical = vertical ? 1.0 : 0.0;
    m_zoom = zoom;
    m_size = size;
    m_ascent = ascent;
    m_dirty = false;
  }

  bool m_dirty = true;
  double m_zoom = 0;
  double m_vertical = 0;
  SDimension32 m_size{0, 0};
  int32_t m_ascent = 0;
};

// Style-change flags of VekMText::SetStyle.
enum : uint32_t {
  kVekMStyleFont = 0x0001,
  kVekMStyleSize = 0x0002,
  kVekMStyleColor = 0x0004,
  kVekMStyleForceHorizontal = 0x0008,
  kVekMStyleBold = 0x0100,
  kVekMStyleItalic = 0x0200,
  kVekMStyleUnderline = 0x0400,
  kVekMStyleOutline = 0x0800,
  kVekMStyleShadow = 0x1000,
  kVekMStyleCondense = 0x2000,
  kVekMStyleExtend = 0x4000,
  kVekMStyleAll = 0x7F0F
};

class VekMText {
 public:
  VekMText();
  VekMText(const char* text);
  explicit VekMText(char c);
  explicit VekMText(Handle h);
  VekMText(const VekMText& other);
  // Reads the saved form; throws LException on short or bad data.
  explicit VekMText(LStream& stream);
  ~VekMText();

  void SetText(const char* text);
  VekMText& operator=(const char* text);
  VekMText& operator=(const VekMText& other);
  VekMText& operator+=(const VekMText& other);
  VekMText& operator+=(const char* text);
  VekMText& operator+=(char c);

  void Initialize();
  void DisposeText();
  int32_t GetCharLength() const;
  VekMText GetLeftTo(int32_t k) const;
  VekMText GetRightFrom(int32_t k) const;
  VekMText GetMiddle(int32_t first, int32_t last) const;
  void DeleteChars(int32_t a, int32_t b);
  void SetStyle(const VekMTextStyle& style, uint32_t flags);
  const VekMTextStyle& GetStyle() const { return m_style; }
  const char* GetText() const { return m_text; }
  uint32_t GetByteLength() const { return m_length; }

  SDimension32 CalcDrawSizeAndAscent(bool vertical, double zoom, int32_t& ascent);
  SDimension32 CalcDrawSize(bool vertical, double zoom);
  Rect CalcDrawRect(bool vertical, double zoom);
  Rect CalcDrawRectAndAscent(bool vertical, double zoom, int32_t& ascent);
  int32_t CharOffsetToPixel(bool vertical, int32_t offset, bool leading, double zoom);
  int32_t PixelToCharOffset(bool vertical, int32_t pixel, bool& leading, double zoom);
  void Draw(bool vertical, int32_t x, int32_t y, double zoom);
  void Serialize(LStream& stream) const;

  static uint32_t StrLen(const char* text);
  static int32_t CalcTextWidth(const char* text, double zoom);
  static void DoubleToFraction(double zoom, int16_t& numer, int16_t& denom);

  char* m_text;
  uint32_t m_length;
  VekMTextStyle m_style;
  VekMTextSizeCache m_cache;

 private:
  // Replaces the text with a copy of bytes (a terminator added).
  void AssignBytes(const char* bytes, uint32_t length);
  VekMText Slice(int32_t firstChar, int32_t lastChar) const;
};

// The port's text state (font, face, size, mode, foreground) kept for a scope.
class StVekMPortTextState {
 public:
  StVekMPortTextState();
  ~StVekMPortTextState();
  StVekMPortTextState(const StVekMPortTextState&) = delete;
  StVekMPortTextState& operator=(const StVekMPortTextState&) = delete;

 private:
  VekMTextStyle m_saved;
};
