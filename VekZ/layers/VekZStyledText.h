// One run of styled text: a byte string in a double-byte encoding, the style it is drawn in
// and the shared encoder that tells its character boundaries. The run does the character
// arithmetic of the styled-text model; measuring and drawing are the platform run's
// (this base measures 0 by 0 and draws nothing).
//
// Stored form (VekZStorage typed values, little-endian, no header): the text as a 4-byte
// length and its bytes, then the style's stored form. The encoder is not stored. A read that
// fails leaves the run as it was.
#pragma once

#include <cstdint>

#include "VekZRect.h"
#include "VekZString.h"
#include "VekZTextStyle.h"

class VekZStorage;
class VekZTccb;
struct CGrafPort;

class VekZStyledText {
 public:
  // Width, then height, in pixels.
  struct Size {
    int32_t cx = 0;
    int32_t cy = 0;
  };

  VekZStyledText();
  VekZStyledText(const VekZStyledText& other);
  explicit VekZStyledText(VekZStorage& storage);
  virtual ~VekZStyledText() = default;

  VekZStyledText& CopyFrom(const VekZStyledText& other);
  VekZStyledText& operator=(const VekZStyledText& other) { return CopyFrom(other); }
  // The Shift-JIS encoder again; text and style stay.
  VekZStyledText& InitializeMembers();
  // Null is ignored: a run always has an encoder.
  VekZStyledText& SetTextEncode(const VekZTextEncode* encode);
  const VekZTextEncode* GetTextEncode() const { return m_pEncode; }
  void SetStyle(const VekZTextStyle& style) { m_Style = style; }
  const VekZTextStyle& GetStyle() const { return m_Style; }
  VekZTextStyle& GetStyle() { return m_Style; }

  // Null gives the empty text.
  void SetString(const char* text) { m_Text = text; }
  // Appends the bytes as they are, with no look at character boundaries.
  void AddString(const char* text) { m_Text += text; }
  const VekZString& GetString() const { return m_Text; }
  void Empty() { m_Text.Empty(); }
  bool IsEmpty() const { return m_Text.IsEmpty(); }

  int32_t GetByteLength() const { return m_Text.GetLength(); }
  // A lead byte at the very end is a character of one byte.
  int32_t GetCharLength() const;
  // Characters wholly inside the first n bytes (0 for n <= 0).
  int32_t ByteToCharLength(int32_t n) const;
  // Bytes of the first n characters (0 for n <= 0).
  int32_t CharToByteLength(int32_t n) const;

  // Characters first to last inclusive, by character index, in either order.
  VekZString GetMiddleString(int32_t first, int32_t last) const;
  VekZString GetLeftString(int32_t last) const { return GetMiddleString(0, last); }
  VekZString GetRightString(int32_t first) const { return GetMiddleString(first, GetCharLength()); }
  // The same pieces as a run: out becomes a copy of this run holding the piece.
  void GetMiddle(int32_t first, int32_t last, VekZStyledText& out) const;
  void GetLeft(int32_t last, VekZStyledText& out) const { GetMiddle(0, last, out); }
  void GetRight(int32_t first, VekZStyledText& out) const { GetMiddle(first, GetCharLength(), out); }
  // left receives characters before a, right those from a on; both keep this run's style.
  void Divide(int32_t a, VekZStyledText& left, VekZStyledText& right) const;
  // Removes characters min(a, b) to max(a, b) inclusive; double-byte characters go whole.
  void DeleteChars(int32_t a, int32_t b);

  // The storage's status of the first failing typed value, else 0.
  virtual int16_t Serialize(VekZStorage& storage) const;
  virtual int16_t Reconstruction(VekZStorage& storage);

  // Measuring and drawing (the platform run implements them). Flags are non-zero for yes;
  // scale 1.0 is the style's own size.
  virtual Size GetSize(uint8_t vertical, uint8_t fullHeight, double scale) const;
  virtual void Draw(const VekZRect& rect, uint8_t vertical, double scale, CGrafPort* port) const;
  virtual void Draw(const VekZRect& rect, uint8_t vertical, double scale, VekZTccb* tccb) const;
  virtual int32_t PixelOffsetToCharOffset(int32_t pixel, uint8_t vertical, double scale,
                                          uint8_t* leadingEdge) const;
  virtual int32_t CharOffsetToPixelOffset(int32_t charIndex, uint8_t vertical, double scale) const;

  // Bytes of the stored form of an empty run in a style without a font name.
  static constexpr int32_t kMinStoredBytes = 4 + VekZTextStyle::kMinStoredBytes;

 private:
  // Byte offset after skipping count characters from byte 'from' (stops at the terminator).
  int32_t SkipChars(const char* text, int32_t from, int32_t count) const;

  VekZString m_Text;
  VekZTextStyle m_Style;
  const VekZTextEncode* m_pEncode;
};
