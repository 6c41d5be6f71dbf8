/*
 * Lays out text for vertical writing. A run is cut into segments of purely one-byte or purely
 * two-byte characters, and two-byte codes that have a vertical form are moved by a font's shift,
 * where -1 means no shift. Two-byte segments are drawn as upright cells stacked downwards;
 * one-byte segments are drawn lying and turned clockwise through two off-screen worlds, or left
 * horizontal when the style forces it. Segments are numbered from 1 in the calls that measure,
 * draw and hit-test them, and those calls use the style copied from the run at construction.
 */
#include "VekMTategaki.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "VekMGWorld32.h"
#include "VekMMeasurePort.h"
#include "VekYTextConvert.h"

namespace {

constexpr std::array<uint8_t, 256> TateTable(std::initializer_list<int> codes) {
  std::array<uint8_t, 256> t{};
  // Each code must lie in 0 to 255; as the tables are constexpr, one outside would fail to
  // compile.
  for (int c : codes) t[size_t(c)] = 1;
  return t;
}

constexpr std::array<uint8_t, 256> kTate81 = TateTable({0x41, 0x42, 0x50, 0x51, 0x5B, 0x5C, 0x5D, 0x60, 0x61, 0x62, 0x63,
                                                        0x64, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72,
                                                        0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x81});
constexpr std::array<uint8_t, 256> kTate82 = TateTable({0x9F, 0xA1, 0xA3, 0xA5, 0xA7, 0xC1, 0xE1, 0xE3, 0xE5, 0xEC});
constexpr std::array<uint8_t, 256> kTate83 =
    TateTable({0x40, 0x42, 0x44, 0x46, 0x48, 0x62, 0x83, 0x85, 0x87, 0x8E, 0x95, 0x96});

// Reads the bytes as big-endian whatever the machine's own order is.
uint32_t TateLong(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

int16_t TateClamp16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }


// Anti-aliasing off for a scope.
class StTateNoAntiAlias {
 public:
  // m_was is read in the initialiser, before the body switches the setting off.
  StTateNoAntiAlias() : m_was(fonts::AntiAlias()) { fonts::SetAntiAlias(false); }
  ~StTateNoAntiAlias() { fonts::SetAntiAlias(m_was); }

 private:
  bool m_was;
};

void TateFraction(double zoom, Point& numer, Point& denom) {
  int16_t n = 1, d = 1;
  VekMText::DoubleToFraction(zoom, n, d);
  numer = Point{n, n};
  denom = Point{d, d};
}

}  // namespace

const std::array<uint8_t, 256> VekMTategaki::_tate_81xx = kTate81;
const std::array<uint8_t, 256> VekMTategaki::_tate_82xx = kTate82;
const std::array<uint8_t, 256> VekMTategaki::_tate_83xx = kTate83;

// ---- VekMTategaki

VekMTategaki::VekMTategaki(int16_t fontID) : m_tateShift(-1) { GetTateShiftValue(fontID); }

VekMTategaki::VekMTategaki(const unsigned char* fontName) : m_tateShift(-1) {
  int16_t id = 0;
  GetFNum(fontName, &id);
  GetTateShiftValue(id);
}

bool VekMTategaki::HasVerticalForm(uint8_t first, uint8_t second) {
  switch (first) {
    case 0x81: return kTate81[second] != 0;
    case 0x82: return kTate82[second] != 0;
    case 0x83: return kTate83[second] != 0;
    default: return false;
  }
}

void VekMTategaki::GetTateShiftValue(int16_t fontID) {
  m_tateShift = -1;
  Handle family = nullptr;
  if (GetFontFamilyResource(fontID, &family) != noErr || !family) return;
  m_tateShift = GetTateShift(family);
  // The handle is released here, so GetFontFamilyResource has to hand over one that the caller
  // owns.
  DisposeHandle(family);
}

// Reports an error and a null handle for every font, so GetTateShiftValue leaves the shift at -1;
// another shift reaches Build through the constructor that takes one.
OSErr VekMTategaki::GetFontFamilyResource(int16_t, Handle* family) {
  if (family) *family = nullptr;
  return -192;  // resNotFound
}

int32_t VekMTategaki::GetTateShift(Handle family) {
  if (!family) return -1;
  HNoPurge(family);
  return GetTateShift(reinterpret_cast<const uint8_t*>(*family), int32_t(GetHandleSize(family)));
}

// Searches a table inside the record for the 'tate' entry and returns the 32-bit value it points
// to, or -1 when there is none or an offset leads outside the record. The 50 bytes cover the table
// offset at 46 to 49.
int32_t VekMTategaki::GetTateShift(const uint8_t* record, int32_t size) {
  if (!record || size < 50) return -1;
  uint32_t table = TateLong(record + 46);
  // The order matters: table is known not to exceed size before the unsigned subtraction, which
  // would otherwise wrap. With size 100 and table 90, only 10 of the 12 header bytes remain, so
  // the result is -1.
  if (table == 0 || table > uint32_t(size) || uint32_t(size) - table < 12) return -1;
  const uint8_t* t = record + table;
  uint32_t avail = uint32_t(size) - table;
  uint32_t count = uint32_t(t[4]) << 8 | t[5];
  for (uint32_t i = 0; i < count; ++i) {
    // Entries are 16 bytes each after the 12-byte header, so entry 2 starts at 44. A count larger
    // than the table can hold ends at the check below.
    uint64_t entry = 12 + uint64_t(i) * 16;
    if (entry + 16 > avail) break;
    const uint8_t* e = t + entry;
    if (TateLong(e) != 0x74617465) continue;  // 'tate'
    uint32_t data = TateLong(e + 8);
    // The offset counts from the table's start. Adding in 64 bits keeps a value near 2^32 from
    // wrapping round to a small one that would pass.
    if (uint64_t(data) + 4 > avail) return -1;
    return int32_t(TateLong(t + data));
  }
  return -1;
}

// ---- VekMTextTategakiHelper

VekMTextTategakiHelper::VekMTextTategakiHelper(const VekMText& run) : m_style(run.GetStyle()) {
  if (run.GetByteLength() == 0) return;
  VekMTategaki tate(m_style.GetFontID());
  Build(run, tate.m_tateShift);
}

VekMTextTategakiHelper::VekMTextTategakiHelper(const VekMText& run, int32_t tateShift) : m_style(run.GetStyle()) {
  Build(run, tateShift);
}

VekMTextTategakiHelper::~VekMTextTategakiHelper() {
  for (SHelperData& d : m_segments) delete[] d.text;
}

// Each segment owns a zero-terminated copy of its bytes, and characters are counted apart from
// bytes: "ab", one two-byte character and "c" give segments of 2, 2 and 1 bytes with 2, 1 and 1
// characters.
void VekMTextTategakiHelper::Build(const VekMText& run, int32_t shift) {
  std::string bytes(run.GetText(), run.GetByteLength());
  std::string current;
  bool currentTwoByte = false;
  uint32_t currentChars = 0;
  auto close = [&]() {
    if (current.empty()) return;
    auto text = std::make_unique<char[]>(current.size() + 1);
    std::memcpy(text.get(), current.data(), current.size());
    text[current.size()] = 0;
    m_segments.push_back(SHelperData{currentTwoByte, text.get(), uint32_t(current.size()), currentChars});
    // Released only after push_back has succeeded; if that throws, the unique_ptr still frees the
    // text.
    text.release();
    current.clear();
    currentChars = 0;
  };
  try {
    for (size_t i = 0; i < bytes.size();) {
      uint8_t b0 = uint8_t(bytes[i]);
      // A first byte without a valid second byte after it counts as a one-byte character, so the
      // loop does not read past the end.
      bool twoByte = VekMKanji::IsFirstByte(b0) && i + 1 < bytes.size() && VekMKanji::IsSecondByte(uint8_t(bytes[i + 1]));
      if (current.empty() || currentTwoByte != twoByte) {
        close();
        currentTwoByte = twoByte;
      }
      if (twoByte) {
        uint8_t b1 = uint8_t(bytes[i + 1]);
        if (shift != -1 && VekMTategaki::HasVerticalForm(b0, b1)) {
          // The sum is cut to 16 bits: code 0x8141 with a shift of 0x0100 becomes 0x8241. The
          // length stays two bytes, so the counts are unaffected.
          uint16_t c = uint16_t((uint32_t(b0) << 8 | b1) + uint32_t(shift));
          b0 = uint8_t(c >> 8), b1 = uint8_t(c);
        }
        current.push_back(char(b0));
        current.push_back(char(b1));
        i += 2;
      } else {
        current.push_back(char(b0));
        i += 1;
      }
      ++currentChars;
    }
    close();
  } catch (...) {
    // Build runs inside the constructors, and the destructor does not run for an object whose
    // constructor throws, so the texts are freed here.
    for (SHelperData& d : m_segments) delete[] d.text;
    m_segments.clear();
    throw;
  }
}

SDimension32 VekMTextTategakiHelper::CalcDrawSizeAndAscent(int32_t i, double zoom, int32_t& ascent) {
  SDimension32 size{0, 0};
  ascent = 0;
  if (i < 1 || i > GetCount()) return size;
  try {
    const SHelperData& seg = GetSegment(i);
    // Has to come before SetToPort, so that the style goes into the scratch port and not the
    // caller's.
    VekMMeasurePort scratch;
    m_style.SetToPort();
    FontInfo fi;
    GetFontInfo(&fi);
    int32_t a = fi.ascent, d = fi.descent, m = fi.widMax;
    if (seg.twoByte) {
      size.width = int32_t(m * zoom);
      // Cells are stacked: with ascent 12, descent 4, widMax 16, 3 characters and zoom 2 the
      // segment is 32 wide and 96 high.
      size.height = int32_t(zoom * ((a + d) * int32_t(seg.charCount)));
    } else if (m_style.m_forceHorizontal) {
      size.width = VekMText::CalcTextWidth(seg.text, zoom);
      size.height = int32_t((a + d) * zoom);
    } else {
      // The text will lie on its side, so its length becomes the height and its line height the
      // width.
      size.height = VekMText::CalcTextWidth(seg.text, zoom);
      size.width = int32_t((a + d) * zoom);
    }
    ascent = int32_t(a * zoom);
  } catch (...) {
    // The size so far.
  }
  return size;
}

SDimension32 VekMTextTategakiHelper::CalcDrawSize(int32_t i, double zoom) {
  int32_t ascent = 0;
  return CalcDrawSizeAndAscent(i, zoom, ascent);
}

void VekMTextTategakiHelper::Draw(int32_t i, int32_t x, int32_t y, double zoom) {
  if (i < 1 || i > GetCount()) return;
  const SHelperData& seg = GetSegment(i);
  StVekMPortTextState saved;
  int32_t ascentZ = 0;
  SDimension32 size = CalcDrawSizeAndAscent(i, zoom, ascentZ);
  VekMTextStyle style = m_style;
  const RGBColor& c = style.m_style.tsColor;
  // The transparent copy at the end leaves out pixels in the white back colour, so pure white
  // letters would vanish; 65278 is just below 65535 and survives.
  if (!seg.twoByte && c.red == 0xFFFF && c.green == 0xFFFF && c.blue == 0xFFFF) {
    style.m_style.tsColor = RGBColor{65278, 65278, 65278};
  }
  style.SetToPort();
  FontInfo fi;
  GetFontInfo(&fi);
  Point numer, denom;
  TateFraction(zoom, numer, denom);
  if (seg.twoByte) {
    int32_t t = CharToPixel(seg.text, int32_t(seg.byteLength), 0, 2, 0, onlyStyleRun, Point{1, 1}, Point{1, 1});
    // Centres the cells by the first character's width: a column 32 wide and a character 14 wide
    // at zoom 2 leave (32 - 28) / 2 = 2 pixels on the left.
    int32_t o = (size.width - int32_t(t * zoom)) >> 1;
    for (uint32_t j = 0; j < seg.charCount; ++j) {
      // With zoom 2, ascent 12, descent 4 and y = 10, the first baseline is at 34 and the second
      // (j = 1) at 66.
      MoveTo(TateClamp16(x + o), TateClamp16(int32_t(zoom * (fi.ascent + fi.descent) * j + int32_t(y + fi.ascent * zoom))));
      DrawJustified(seg.text + 2 * j, 2, 0, onlyStyleRun, numer, denom);
    }
    return;
  }
  StTateNoAntiAlias noAntiAlias;
  if (m_style.m_forceHorizontal) {
    MoveTo(TateClamp16(x), TateClamp16(y + ascentZ));
    DrawJustified(seg.text, int32_t(seg.byteLength), 0x10000, onlyStyleRun, numer, denom);
    return;
  }
  int32_t w = size.width, h = size.height;
  if (w <= 0 || h <= 0) return;
  CGrafPtr port = nullptr;
  GetPort(&port);
  // lying is h wide and w high, column the reverse. port was fetched before either becomes
  // current, since it is the target of the final copy.
  VekMGWorld32 lying(TateClamp16(h), TateClamp16(w), keepLocal);
  VekMGWorld32 column(TateClamp16(w), TateClamp16(h), keepLocal);
  {
    StGWorldDrawing drawing(lying);
    // Set again because the world has a port of its own, which does not know the style set above.
    style.SetToPort();
    MoveTo(0, TateClamp16(ascentZ));
    DrawJustified(seg.text, int32_t(seg.byteLength), 0x10000, onlyStyleRun, numer, denom);
  }
  {
    StGWorldLocker lockLying(lying);
    StGWorldLocker lockColumn(column);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(lying.GetBaseAddr());
    uint8_t* dst = reinterpret_cast<uint8_t*>(column.GetBaseAddr());
    for (int32_t r = 0; r < w; ++r) {
      for (int32_t col = 0; col < h; ++col) {
        // Row r of the lying text becomes column w - 1 - r: with w = 16 the top row lands in
        // column 15, so the letters' tops face right.
        std::memcpy(dst + int64_t(col) * column.GetRowBytes() + int64_t(w - 1 - r) * 4,
                    src + int64_t(r) * lying.GetRowBytes() + int64_t(col) * 4, 4);
      }
    }
  }
  RGBColor fore, back;
  GetForeColor(&fore);
  GetBackColor(&back);
  ForeColor(33);
  BackColor(30);
  Rect dst;
  SetRect(&dst, TateClamp16(x), TateClamp16(y), TateClamp16(x + w), TateClamp16(y + h));
  RgnHandle clip = NewRgn();
  GetClip(clip);
  // The port's clip region goes along so that the copy stays inside it; the region is only a copy
  // and is disposed of below.
  column.CopyImage(port, dst, transparent, clip, 0);
  DisposeRgn(clip);
  RGBForeColor(&fore);
  RGBBackColor(&back);
}

int32_t VekMTextTategakiHelper::CharOffsetToPixel(int32_t i, int32_t k, bool leading, double zoom) {
  if (i < 1 || i > GetCount()) return 0;
  const SHelperData& seg = GetSegment(i);
  int32_t n = int32_t(seg.charCount);
  if (n == 0 || k >= n || k < 0) return 0;
  // The trailing edge of a character is the leading edge of the next. For two-byte text with a
  // line height of 16 and zoom 2, k = 1 gives 32 when leading and 64 when trailing.
  if (!leading) k = std::min(k + 1, n);
  StVekMPortTextState saved;
  m_style.SetToPort();
  if (seg.twoByte) {
    FontInfo fi;
    GetFontInfo(&fi);
    return int32_t(k * (fi.ascent + fi.descent) * zoom);
  }
  Point numer, denom;
  TateFraction(zoom, numer, denom);
  return CharToPixel(seg.text, int32_t(seg.byteLength), 0, VekMKanji::CharToByte(seg.text, k), 0, leftStyleRun, numer, denom);
}

int32_t VekMTextTategakiHelper::PixelToCharOffset(int32_t i, int32_t p, bool& leading, double zoom) {
  leading = true;
  if (i < 1 || i > GetCount()) return 0;
  const SHelperData& seg = GetSegment(i);
  int32_t n = int32_t(seg.charCount);
  if (n == 0 || p < 0) return 0;
  StVekMPortTextState saved;
  m_style.SetToPort();
  if (seg.twoByte) {
    FontInfo fi;
    GetFontInfo(&fi);
    int32_t cell = int32_t((fi.ascent + fi.descent) * zoom);
    // A small zoom can truncate the cell to 0, which would make the division below fail.
    if (cell <= 0) return 0;
    int32_t j = p / cell;
    if (j < n) {
      // With cells of 32, p = 40 is 8 into the second cell, so leading; p = 50 is 18 into it, so
      // trailing. Beyond the last cell the answer is the trailing edge of the last character.
      leading = (p % cell) < cell / 2;
      return j;
    }
    leading = false;
    return n - 1;
  }
  Point numer, denom;
  TateFraction(zoom, numer, denom);
  Boolean lead = true;
  Fixed remaining = 0;
  // A Fixed has 16 bits for its whole part, hence the upper limit; negative p has already
  // returned.
  int32_t b = PixelToChar(seg.text, int32_t(seg.byteLength), 0, IntToFixed(std::min(p, 32767)), &lead, &remaining,
                          leftStyleRun, numer, denom);
  // Steps back into the character whose trailing half was hit, before the byte offset is turned
  // into a character index.
  if (!lead) --b;
  if (b < 0) return 0;
  int32_t offset = VekMKanji::ByteToChar(seg.text, b);
  leading = lead != 0;
  if (offset >= n) {
    offset = n - 1;
    leading = false;
  }
  return offset;
}
