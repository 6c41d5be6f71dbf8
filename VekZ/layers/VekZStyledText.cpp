/*
 * Does character arithmetic on a byte string whose characters take one or two bytes. Character
 * indexes become byte offsets through SkipChars, which steps by the encoder's table, and the text
 * is then cut at those offsets, so double-byte characters stay whole. The encoder travels with
 * text and style in CopyFrom but not through storage. Measuring and drawing are empty defaults for
 * a derived run to override.
 */
#include "VekZStyledText.h"

#include <algorithm>
#include <string>

#include "VekZStorage.h"

VekZStyledText::VekZStyledText() : m_pEncode(VekZTextEncode::GetTextEncode(VekZTextEncode::ENCODE_DEFAULT)) {}

VekZStyledText::VekZStyledText(const VekZStyledText& other) : VekZStyledText() { CopyFrom(other); }

// A failed read is not reported here: the run then stays the empty default one. Called from a
// constructor, the virtual Reconstruction resolves to this class's version even when a derived run
// is being built.
VekZStyledText::VekZStyledText(VekZStorage& storage) : VekZStyledText() { Reconstruction(storage); }

VekZStyledText& VekZStyledText::CopyFrom(const VekZStyledText& other) {
  if (this == &other) return *this;
  m_Text = other.m_Text;
  m_Style = other.m_Style;
  m_pEncode = other.m_pEncode;
  return *this;
}

VekZStyledText& VekZStyledText::InitializeMembers() {
  m_pEncode = VekZTextEncode::GetTextEncode(VekZTextEncode::ENCODE_DEFAULT);
  return *this;
}

VekZStyledText& VekZStyledText::SetTextEncode(const VekZTextEncode* encode) {
  if (encode) m_pEncode = encode;
  return *this;
}

// The start must be a character boundary, or a trail byte would be taken for a character of its
// own. A count past the end gives the text's byte length.
int32_t VekZStyledText::SkipChars(const char* text, int32_t from, int32_t count) const {
  const uint8_t* table = m_pEncode->GetTableAddress();
  int32_t pos = from;
  for (int32_t i = 0; i < count && text[pos] != 0; ++i) pos += VekZTextEncode::CharBytes(table, text + pos);
  return pos;
}

int32_t VekZStyledText::GetCharLength() const {
  const VekZString text = m_Text;
  const char* p = text;
  const uint8_t* table = m_pEncode->GetTableAddress();
  int32_t chars = 0;
  for (int32_t pos = 0; p[pos] != 0; pos += VekZTextEncode::CharBytes(table, p + pos)) ++chars;
  return chars;
}

int32_t VekZStyledText::ByteToCharLength(int32_t n) const {
  if (n <= 0) return 0;
  const VekZString text = m_Text;
  const char* p = text;
  const uint8_t* table = m_pEncode->GetTableAddress();
  int32_t chars = 0;
  for (int32_t pos = 0; p[pos] != 0;) {
    const int32_t next = pos + VekZTextEncode::CharBytes(table, p + pos);
    // A character that straddles n is not counted: for a one-byte then a two-byte character, n = 2
    // gives 1 and n = 3 gives 2.
    if (next > n) break;
    ++chars;
    pos = next;
  }
  return chars;
}

int32_t VekZStyledText::CharToByteLength(int32_t n) const {
  if (n <= 0) return 0;
  const VekZString text = m_Text;
  return SkipChars(text, 0, n);
}

VekZString VekZStyledText::GetMiddleString(int32_t first, int32_t last) const {
  const int32_t n = GetCharLength();
  if (first > n) return VekZString();
  if (last >= n) last = n - 1;
  // An empty text ends here too, since the clamp above has made last -1.
  if (first < 0 || last < 0) return VekZString();
  if (last < first) std::swap(first, last);
  const VekZString text = m_Text;
  const int32_t start = SkipChars(text, 0, first);
  // Both ends are included, hence the + 1: indexes 3 and 1 are swapped and yield the three
  // characters 1 to 3.
  const int32_t end = SkipChars(text, start, last - first + 1);
  return VekZString(static_cast<const char*>(text) + start, end - start);
}

void VekZStyledText::GetMiddle(int32_t first, int32_t last, VekZStyledText& out) const {
  // The piece is cut before out is written, because out may be this very run.
  VekZString piece = GetMiddleString(first, last);
  out.CopyFrom(*this);
  out.m_Text = piece;
}

void VekZStyledText::Divide(int32_t a, VekZStyledText& left, VekZStyledText& right) const {
  const VekZString text = m_Text;
  const int32_t n = GetCharLength();
  // The cut is a byte offset: with characters of 1, 2 and 1 bytes, a = 2 cuts at byte 3. At a <= 0
  // the whole text goes right, at a >= n it goes left.
  const int32_t cut = a <= 0 ? 0 : (a >= n ? text.GetLength() : SkipChars(text, 0, a));
  left.CopyFrom(*this);
  right.CopyFrom(*this);
  left.m_Text = VekZString(static_cast<const char*>(text), cut);
  right.m_Text = static_cast<const char*>(text) + cut;
}

void VekZStyledText::DeleteChars(int32_t a, int32_t b) {
  const int32_t n = GetCharLength();
  int32_t first = std::min(a, b);
  int32_t last = std::max(a, b);
  if (first >= n) return;
  if (last >= n) last = n - 1;
  if (first < 0) first = 0;
  const VekZString text = m_Text;
  const char* p = text;
  const int32_t start = SkipChars(p, 0, first);
  // A range wholly before character 0 makes this count 0 or less, so end equals start and nothing
  // is removed.
  const int32_t end = SkipChars(p, start, last - first + 1);
  std::string kept(p, static_cast<size_t>(start));
  kept.append(p + end);
  m_Text = kept.c_str();
}

// Text first, then style: Reconstruction reads them in the same order.
int16_t VekZStyledText::Serialize(VekZStorage& storage) const {
  const int16_t status = storage.Write_CString(m_Text);
  return status != 0 ? status : m_Style.Serialize(storage);
}

int16_t VekZStyledText::Reconstruction(VekZStorage& storage) {
  // Text and style land only when both were read whole.
  VekZString text;
  int16_t status = storage.Read_CString(text);
  if (status != 0) return status;
  VekZTextStyle style = m_Style;
  if ((status = style.Reconstruction(storage)) != 0) return status;
  m_Text = text;
  m_Style = style;
  return 0;
}

VekZStyledText::Size VekZStyledText::GetSize(uint8_t, uint8_t, double) const { return Size(); }

void VekZStyledText::Draw(const VekZRect&, uint8_t, double, CGrafPort*) const {}

void VekZStyledText::Draw(const VekZRect&, uint8_t, double, VekZTccb*) const {}

// The leading-edge output is not written here, so a caller cannot count on it being set.
int32_t VekZStyledText::PixelOffsetToCharOffset(int32_t, uint8_t, double, uint8_t*) const { return 0; }

int32_t VekZStyledText::CharOffsetToPixelOffset(int32_t, uint8_t, double) const { return 0; }
