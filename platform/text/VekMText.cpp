/*
 * Keeps a run of text as a zero-terminated heap buffer with one style, and measures, hit-tests,
 * draws and saves it. Editing methods build the new bytes and hand them to AssignBytes, which
 * swaps the buffer and marks the size cache dirty; CalcDrawSizeAndAscent refills that cache on
 * demand. Horizontal work puts the style into the port and calls the script routines, with the
 * zoom as a fraction from DoubleToFraction. Vertical work goes segment by segment through
 * VekMTextTategakiHelper. Styles resolve placeholder fonts and missing sizes when set, but are
 * read from a stream as stored.
 */
#include "VekMText.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "VekMGWorld32.h"
#include "VekMMeasurePort.h"
#include "VekMTategaki.h"
#include "VekYTextConvert.h"

// Read by both the saving and the loading code. It must have the same value for both, or the
// fields after a style would be read two bytes off.
bool VekMTextStyle::s_newTextStyle = true;

namespace {

// Stores the high byte first whatever the host's order, so -2 goes out as FF FE. GetWord16
// reverses it.
void PutWord16(LStream& stream, int16_t v) {
  uint8_t b[2] = {uint8_t(uint16_t(v) >> 8), uint8_t(v)};
  stream.WriteBlock(b, 2);
}

int16_t GetWord16(LStream& stream) {
  uint8_t b[2];
  stream.ReadBlock(b, 2);
  return int16_t(uint16_t(b[0] << 8 | b[1]));
}


// QuickDraw coordinates have 16 bits. Saturating keeps a far position far: 40000 becomes 32767,
// where a plain cast would wrap it to a negative number.
int16_t TextClamp16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }


}  // namespace

// ---- VekMTextStyle

VekMTextStyle::VekMTextStyle() : m_style{1, 0, 0, 0, {0, 0, 0}}, m_mode(srcOr), m_forceHorizontal(false) {
  // The initial font 1 (applFont) and size 0 are placeholders, which this call turns into the real
  // application font and the default size.
  NormalizeSizeAndFontID();
}

// Copies the fields as they are. Assignment normalises instead, so the two differ for a style that
// was read as stored.
VekMTextStyle::VekMTextStyle(const VekMTextStyle& other) = default;

VekMTextStyle::VekMTextStyle(const TextStyle& record, int16_t mode, bool forceHorizontal)
    : m_style(record), m_mode(mode), m_forceHorizontal(forceHorizontal) {
  NormalizeSizeAndFontID();
}

VekMTextStyle::VekMTextStyle(const TextTraitsRecord& traits)
    : m_style{traits.fontNumber, uint8_t(traits.style), 0, traits.size, traits.color},
      m_mode(traits.mode),
      m_forceHorizontal(false) {
  NormalizeSizeAndFontID();
}

// Mirrors Serialize: the record, the mode, then the flag when s_newTextStyle is on. Without the
// flag in the stream, m_forceHorizontal stays false.
VekMTextStyle::VekMTextStyle(LStream& stream) : m_style{}, m_mode(srcOr), m_forceHorizontal(false) {
  stream.ReadBlock(&m_style, sizeof m_style);
  m_mode = GetWord16(stream);
  if (s_newTextStyle) m_forceHorizontal = GetWord16(stream) != 0;
}

VekMTextStyle& VekMTextStyle::operator=(const VekMTextStyle& other) {
  m_style = other.m_style;
  m_mode = other.m_mode;
  m_forceHorizontal = other.m_forceHorizontal;
  NormalizeSizeAndFontID();
  return *this;
}

bool VekMTextStyle::operator==(const VekMTextStyle& o) const {
  return m_style.tsFont == o.m_style.tsFont && m_style.tsFace == o.m_style.tsFace &&
         m_style.tsSize == o.m_style.tsSize && m_style.tsColor.red == o.m_style.tsColor.red &&
         m_style.tsColor.green == o.m_style.tsColor.green && m_style.tsColor.blue == o.m_style.tsColor.blue &&
         m_mode == o.m_mode && m_forceHorizontal == o.m_forceHorizontal;
}

void VekMTextStyle::SetTextStyle(const TextStyle& record, int16_t mode, bool forceHorizontal) {
  m_style = record;
  m_mode = mode;
  m_forceHorizontal = forceHorizontal;
  NormalizeSizeAndFontID();
}

void VekMTextStyle::SetFont(int16_t fontID) {
  m_style.tsFont = fontID;
  NormalizeSizeAndFontID();
}

// GetFNum gives 0 for an unknown name. That is the system font's number, so SetFont then resolves
// it to GetSysFont().
void VekMTextStyle::SetFont(const unsigned char* fontName) {
  int16_t id = 0;
  GetFNum(fontName, &id);
  SetFont(id);
}

// Replaces the two symbolic font numbers by the fonts they stand for at this moment, and a zero or
// negative size by the default size. Comparing styles depends on this, since operator== compares
// raw numbers.
void VekMTextStyle::NormalizeSizeAndFontID() {
  if (m_style.tsFont == systemFont) {
    m_style.tsFont = GetSysFont();
  } else if (m_style.tsFont == applFont) {
    m_style.tsFont = GetAppFont();
  }
  if (m_style.tsSize <= 0) m_style.tsSize = GetDefFontSize();
}

LStr255 VekMTextStyle::GetFontName() const {
  // Room for a Pascal string: one length byte and up to 255 characters.
  unsigned char name[256];
  ::GetFontName(m_style.tsFont, name);
  return LStr255(name);
}

// Acts on whichever port is current, so callers must choose the port first. The force-horizontal
// flag has no counterpart in a port and is not passed on.
void VekMTextStyle::SetToPort() const {
  TextFont(m_style.tsFont);
  TextFace(m_style.tsFace);
  TextSize(m_style.tsSize);
  TextMode(m_mode);
  RGBForeColor(&m_style.tsColor);
}

// Takes over what the port holds without normalising, so that SetToPort can put back the same
// values. m_forceHorizontal keeps its old value.
void VekMTextStyle::GetFromPort() {
  CGrafPtr port = nullptr;
  GetPort(&port);
  m_style.tsFont = GetPortTextFont(port);
  m_style.tsFace = uint8_t(GetPortTextFace(port));
  m_style.tsSize = GetPortTextSize(port);
  m_mode = GetPortTextMode(port);
  GetForeColor(&m_style.tsColor);
}

// The record is written as it lies in memory, the words after it high byte first. The stream
// constructor must read the same fields in the same order.
void VekMTextStyle::Serialize(LStream& stream) const {
  stream.WriteBlock(&m_style, sizeof m_style);
  PutWord16(stream, m_mode);
  if (s_newTextStyle) PutWord16(stream, m_forceHorizontal ? 1 : 0);
}

StVekMPortTextState::StVekMPortTextState() { m_saved.GetFromPort(); }
// Restores into the port that is current when the scope ends, so the scope must end with the same
// port current as at its start.
StVekMPortTextState::~StVekMPortTextState() { m_saved.SetToPort(); }

// ---- VekMText

VekMText::VekMText() : m_text(nullptr), m_length(0) { Initialize(); }

VekMText::VekMText(const char* text) : m_text(nullptr), m_length(0) {
  Initialize();
  SetText(text);
}

VekMText::VekMText(char c) : m_text(nullptr), m_length(0) {
  Initialize();
  AssignBytes(&c, 1);
}

// A null handle gives an empty run. The handle is locked while its bytes are copied, because an
// unlocked block may move when memory is allocated.
VekMText::VekMText(Handle h) : m_text(nullptr), m_length(0) {
  Initialize();
  if (!h) return;
  HLock(h);
  AssignBytes(*h, uint32_t(std::max<Size>(GetHandleSize(h), 0)));
  HUnlock(h);
}

// The cache is not copied: the new run starts dirty and measures itself when first asked.
VekMText::VekMText(const VekMText& other) : m_text(nullptr), m_length(0), m_style(other.m_style) {
  Initialize();
  AssignBytes(other.m_text, other.m_length);
}

VekMText::VekMText(LStream& stream) : m_text(nullptr), m_length(0) {
  Initialize();
  try {
    uint32_t length = 0;
    stream >> length;
    // The bytes and their terminator must be in the stream before anything is made for them.
    int64_t left = int64_t(stream.GetLength()) - stream.GetMarker();
    // The sum is done in 64 bits, so even the largest length cannot wrap. A length of 5 needs 6
    // bytes left in the stream.
    if (int64_t(length) + 1 > left) throw LException(kPPErrAssert, "saved text longer than its stream");
    std::unique_ptr<char[]> text(new char[size_t(length) + 1]);
    stream.ReadBlock(text.get(), int32_t(length) + 1);
    text[length] = 0;
    // The empty buffer from Initialize is given up only after the read has succeeded. Until then
    // the unique_ptr frees the new one if ReadBlock throws.
    delete[] m_text;
    m_text = text.release();
    m_length = length;
    // The style as stored (assignment would normalise it).
    VekMTextStyle stored(stream);
    m_style.m_style = stored.m_style;
    m_style.m_mode = stored.m_mode;
    m_style.m_forceHorizontal = stored.m_forceHorizontal;
  } catch (...) {
    // A constructor that throws gets no destructor call, so the buffer held at this point must be
    // freed here.
    delete[] m_text;
    throw;
  }
}

VekMText::~VekMText() { delete[] m_text; }

// Copies before it frees the old buffer, so bytes may point into m_text itself. If the allocation
// throws, the run is unchanged. The length counts bytes without the terminator.
void VekMText::AssignBytes(const char* bytes, uint32_t length) {
  char* text = new char[size_t(length) + 1];
  if (length) std::memcpy(text, bytes, length);
  text[length] = 0;
  delete[] m_text;
  m_text = text;
  m_length = length;
  m_cache.m_dirty = true;
}

// Overwrites m_text without freeing it, so it is meant for a run that owns no buffer yet.
// DisposeText is the form for a run in use.
void VekMText::Initialize() {
  m_text = new char[1];
  m_text[0] = 0;
  m_length = 0;
  m_cache.m_dirty = true;
}

void VekMText::DisposeText() {
  delete[] m_text;
  m_text = new char[1];
  m_text[0] = 0;
  m_length = 0;
  m_cache.m_dirty = true;
}

// Null counts as empty text, and the text ends at its first zero byte.
void VekMText::SetText(const char* text) {
  const char* t = text ? text : "";
  AssignBytes(t, StrLen(t));
}

VekMText& VekMText::operator=(const char* text) {
  SetText(text);
  return *this;
}

VekMText& VekMText::operator=(const VekMText& other) {
  if (this != &other) {
    AssignBytes(other.m_text, other.m_length);
    m_style = other.m_style;
  }
  return *this;
}

// The style of other is not taken over: the appended text gets this run's style. The bytes are
// joined in separate storage, so a run can be appended to itself.
VekMText& VekMText::operator+=(const VekMText& other) {
  VekMText copy(other);
  std::string joined(m_text, m_length);
  joined.append(copy.m_text, copy.m_length);
  AssignBytes(joined.data(), uint32_t(joined.size()));
  return *this;
}

VekMText& VekMText::operator+=(const char* text) {
  std::string joined(m_text, m_length);
  if (text) joined.append(text);
  AssignBytes(joined.data(), uint32_t(joined.size()));
  return *this;
}

VekMText& VekMText::operator+=(char c) {
  std::string joined(m_text, m_length);
  joined.push_back(c);
  AssignBytes(joined.data(), uint32_t(joined.size()));
  return *this;
}

// Counts characters, not bytes; a two-byte character counts once.
int32_t VekMText::GetCharLength() const { return VekMKanji::ByteToChar(m_text, int32_t(m_length)); }

// Both ends are included and count characters. A last before the first gives an empty run, which
// the callers use on purpose with Slice(1, 0). The result keeps this run's style in each case.
VekMText VekMText::Slice(int32_t firstChar, int32_t lastChar) const {
  VekMText out;
  out.m_style = m_style;
  if (lastChar < firstChar) return out;
  int32_t b0 = VekMKanji::CharToByte(m_text, firstChar);
  int32_t b1 = std::min<int32_t>(VekMKanji::CharToByte(m_text, lastChar + 1), int32_t(m_length));
  if (b1 > b0) out.AssignBytes(m_text + b0, uint32_t(b1 - b0));
  return out;
}

// Includes character k: for "abc", 1 gives "ab", and 5 gives the whole run.
VekMText VekMText::GetLeftTo(int32_t k) const {
  int32_t n = GetCharLength();
  if (k + 1 > n) return Slice(0, n - 1);
  return Slice(0, k);
}

// Starts with character k: for "abc", 1 gives "bc" and 3 gives an empty run. A negative k counts
// as 0.
VekMText VekMText::GetRightFrom(int32_t k) const {
  int32_t n = GetCharLength();
  if (k > n) return Slice(1, 0);
  return Slice(std::max(k, 0), n - 1);
}

// Ends in reverse order are swapped after last is limited to the run: for "abcd", first 3 and last
// 1 give "bcd".
VekMText VekMText::GetMiddle(int32_t first, int32_t last) const {
  int32_t n = GetCharLength();
  if (first > n || n == 0) return Slice(1, 0);
  int32_t l = std::min(last, n - 1);
  return Slice(std::max(std::min(first, l), 0), std::max(first, l));
}

// Deletes both ends and what lies between, in either order, limited to the run. A start past the
// end deletes nothing. When all goes, an empty run with its style remains.
void VekMText::DeleteChars(int32_t a, int32_t b) {
  int32_t n = GetCharLength();
  int32_t lo = std::max(std::min(a, b), 0), hi = std::max(a, b);
  if (lo >= n) return;
  hi = std::min(hi, n - 1);
  int32_t b0 = VekMKanji::CharToByte(m_text, lo);
  int32_t b1 = std::min<int32_t>(VekMKanji::CharToByte(m_text, hi + 1), int32_t(m_length));
  std::string rest(m_text, size_t(b0));
  rest.append(m_text + b1, m_length - uint32_t(b1));
  AssignBytes(rest.data(), uint32_t(rest.size()));
}

// An equal style returns early and keeps the cached size. Other calls mark it dirty, even for a
// colour change. The transfer mode is copied only with kVekMStyleAll; single flags leave it alone.
void VekMText::SetStyle(const VekMTextStyle& style, uint32_t flags) {
  if (style == m_style) return;
  m_cache.m_dirty = true;
  if (flags == kVekMStyleAll) {
    m_style = style;
    return;
  }
  if (flags & kVekMStyleFont) m_style.SetFont(style.m_style.tsFont);
  if (flags & kVekMStyleSize) m_style.m_style.tsSize = style.m_style.tsSize;
  if (flags & kVekMStyleColor) m_style.m_style.tsColor = style.m_style.tsColor;
  if (flags & kVekMStyleForceHorizontal) m_style.m_forceHorizontal = style.m_forceHorizontal;
  static const struct {
    uint32_t flag;
    uint8_t bit;
  } kFaceFlags[] = {{kVekMStyleBold, bold},           {kVekMStyleItalic, italic}, {kVekMStyleUnderline, underline},
                    {kVekMStyleOutline, outline},     {kVekMStyleShadow, shadow}, {kVekMStyleCondense, condense},
                    {kVekMStyleExtend, extend}};
  for (const auto& f : kFaceFlags) {
    if (flags & f.flag) {
      // Changes just the flagged bit and takes its value from style, on or off. A bold italic run
      // (3) given a plain italic style (2) with the bold flag becomes italic (2).
      m_style.m_style.tsFace = uint8_t((m_style.m_style.tsFace & ~f.bit) | (style.m_style.tsFace & f.bit));
    }
  }
}

// Answers from the cache while direction and zoom are those of the last call. Code that writes
// m_text or m_style directly must set m_cache.m_dirty, or the old size comes back.
SDimension32 VekMText::CalcDrawSizeAndAscent(bool vertical, double zoom, int32_t& ascent) {
  if (!m_cache.IsNeedRecalc(vertical, zoom)) {
    ascent = m_cache.m_ascent;
    return m_cache.m_size;
  }
  SDimension32 size{0, 0};
  if (vertical) {
    VekMTextTategakiHelper helper(*this);
    for (int32_t i = 1; i <= helper.GetCount(); ++i) {
      SDimension32 s = helper.CalcDrawSizeAndAscent(i, zoom, ascent);
      // Segments stand one below the other, so the column is as wide as its widest segment and as
      // high as their sum.
      size.width = std::max(size.width, s.width);
      size.height += s.height;
    }
    // With no segments there is nothing to measure, so the width comes from the font. An empty run
    // still has a column of its style's size.
    if (helper.GetCount() == 0) {
      VekMMeasurePort scratch;
      m_style.SetToPort();
      FontInfo fi;
      GetFontInfo(&fi);
      size.width = int32_t((fi.ascent + fi.descent) * zoom);
      size.height = 0;
      ascent = int32_t(fi.ascent * zoom);
    }
  } else {
    VekMMeasurePort scratch;
    // The style goes to the port current now, so scratch is created before it.
    m_style.SetToPort();
    FontInfo fi;
    GetFontInfo(&fi);
    int16_t numer = 1, denom = 1;
    DoubleToFraction(zoom, numer, denom);
    // The pixel position of the offset after the last byte is the width of the whole run.
    size.width = CharToPixel(m_text, int32_t(m_length), 0, int32_t(m_length), 0, leftStyleRun, Point{numer, numer},
                             Point{denom, denom});
    size.height = int32_t((fi.ascent + fi.descent) * zoom);
    ascent = int32_t(fi.ascent * zoom);
  }
  m_cache.SaveData(vertical, zoom, size, ascent);
  return size;
}

SDimension32 VekMText::CalcDrawSize(bool vertical, double zoom) {
  int32_t ascent = 0;
  return CalcDrawSizeAndAscent(vertical, zoom, ascent);
}

Rect VekMText::CalcDrawRectAndAscent(bool vertical, double zoom, int32_t& ascent) {
  SDimension32 size = CalcDrawSizeAndAscent(vertical, zoom, ascent);
  Rect r;
  // A Rect holds 16-bit sides, so sizes beyond 32767 are cut there rather than wrapped.
  SetRect(&r, 0, 0, int16_t(std::min(size.width, 32767)), int16_t(std::min(size.height, 32767)));
  return r;
}

Rect VekMText::CalcDrawRect(bool vertical, double zoom) {
  int32_t ascent = 0;
  return CalcDrawRectAndAscent(vertical, zoom, ascent);
}

// An offset at or past the end gives 0, not the run's length. To get the far end, ask for the
// trailing edge of the last character.
int32_t VekMText::CharOffsetToPixel(bool vertical, int32_t offset, bool leading, double zoom) {
  int32_t n = GetCharLength();
  if (n == 0 || offset >= n) return 0;
  if (vertical) {
    VekMTextTategakiHelper helper(*this);
    int32_t sum = 0, before = 0;
    for (int32_t i = 1; i <= helper.GetCount(); ++i) {
      int32_t count = int32_t(helper.GetSegment(i).charCount);
      // Skips whole segments and adds their heights. With segments of 3 and 2 characters, offset 4
      // passes the first and becomes offset 1 in the second.
      if (offset >= before + count) {
        sum += helper.CalcDrawSize(i, zoom).height;
        before += count;
        continue;
      }
      return sum + helper.CharOffsetToPixel(i, offset - before, leading, zoom);
    }
    return sum;
  }
  StVekMPortTextState saved;
  m_style.SetToPort();
  // Measures the text before the wanted edge: offset 2 takes two characters for the leading edge,
  // three for the trailing one.
  int32_t j = leading ? offset : std::min(n, offset + 1);
  int16_t numer = 1, denom = 1;
  DoubleToFraction(zoom, numer, denom);
  return CharToPixel(m_text, int32_t(m_length), 0, VekMKanji::CharToByte(m_text, std::max(j, 0)), 0, leftStyleRun,
                     Point{numer, numer}, Point{denom, denom});
}

int32_t VekMText::PixelToCharOffset(bool vertical, int32_t pixel, bool& leading, double zoom) {
  StVekMPortTextState saved;
  m_style.SetToPort();
  int32_t n = GetCharLength();
  leading = true;
  if (n == 0 || pixel < 0) return 0;
  if (vertical) {
    VekMTextTategakiHelper helper(*this);
    int32_t sum = 0, before = 0;
    for (int32_t i = 1; i <= helper.GetCount(); ++i) {
      int32_t h = helper.CalcDrawSize(i, zoom).height;
      // A pixel on the border belongs to the next segment: with heights 20 and 30, pixel 20 is
      // pixel 0 of the second.
      if (sum + h <= pixel) {
        sum += h;
        before += int32_t(helper.GetSegment(i).charCount);
        continue;
      }
      return before + helper.PixelToCharOffset(i, pixel - sum, leading, zoom);
    }
    leading = false;
    return before;
  }
  int16_t numer = 1, denom = 1;
  DoubleToFraction(zoom, numer, denom);
  Boolean lead = true;
  Fixed remaining = 0;
  // Fixed has 16 bits for the whole part, so the pixel is limited before it is converted.
  int32_t b = PixelToChar(m_text, int32_t(m_length), 0, IntToFixed(std::min(pixel, 32767)), &lead, &remaining,
                          leftStyleRun, Point{numer, numer}, Point{denom, denom});
  if (!lead) --b;
  if (b < 0) return 0;
  int32_t offset = VekMKanji::ByteToChar(m_text, b);
  leading = lead != 0;
  // A pixel past the text is reported as the trailing edge of the last character.
  if (offset >= n) {
    offset = n - 1;
    leading = false;
  }
  return offset;
}

void VekMText::Draw(bool vertical, int32_t x, int32_t y, double zoom) {
  if (m_length == 0) return;
  if (vertical) {
    // The width of the whole column is needed first, because with force-horizontal each segment is
    // centred on it; otherwise they share the left edge x.
    SDimension32 column = CalcDrawSize(true, zoom);
    int32_t centre = x + column.width / 2;
    VekMTextTategakiHelper helper(*this);
    for (int32_t i = 1; i <= helper.GetCount(); ++i) {
      SDimension32 s = helper.CalcDrawSize(i, zoom);
      int32_t sx = m_style.m_forceHorizontal ? centre - s.width / 2 : x;
      helper.Draw(i, sx, y, zoom);
      y += s.height;
    }
    return;
  }
  StVekMPortTextState saved;
  int32_t ascent = 0;
  CalcDrawSizeAndAscent(false, zoom, ascent);
  // Set after measuring: a cached size touches no port, and a fresh one sets the style while the
  // measuring port is in use.
  m_style.SetToPort();
  // y is the top of the text, while the pen must stand on the baseline, hence the ascent.
  MoveTo(TextClamp16(x), TextClamp16(y + ascent));
  int16_t numer = 1, denom = 1;
  DoubleToFraction(zoom, numer, denom);
  DrawJustified(m_text, int32_t(m_length), 0x10000, onlyStyleRun, Point{numer, numer}, Point{denom, denom});
}

// The terminator is written too, and the stream constructor counts on it when it checks the
// length.
void VekMText::Serialize(LStream& stream) const {
  stream << m_length;
  stream.WriteBlock(m_text, int32_t(m_length) + 1);
  m_style.Serialize(stream);
}

uint32_t VekMText::StrLen(const char* text) { return text ? uint32_t(std::strlen(text)) : 0; }

// Measures with the font already set in the current port; no style is applied.
int32_t VekMText::CalcTextWidth(const char* text, double zoom) {
  int16_t numer = 1, denom = 1;
  DoubleToFraction(zoom, numer, denom);
  int32_t length = int32_t(StrLen(text));
  return CharToPixel(text, length, 0, length, 0, leftStyleRun, Point{numer, numer}, Point{denom, denom});
}

// Gives the zoom as a 16-bit fraction: 1.5 becomes 1500/1000 and 12.5 becomes 125/10. Over 1000, a
// zoom above 32.767 would not fit, so large zooms use tenths and lose precision. The numerator is
// cut to a whole number and saturates.
void VekMText::DoubleToFraction(double zoom, int16_t& numer, int16_t& denom) {
  double n;
  if (zoom > 10) {
    n = zoom * 10, denom = 10;
  } else {
    n = zoom * 1000, denom = 1000;
  }
  numer = int16_t(std::clamp(n, -32768.0, 32767.0));
}
