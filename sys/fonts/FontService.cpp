// Text in the current port: characters of the system encoding, advances with faces, slop
// and fractions, glyph drawing through the port's clip.
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "Fonts.h"
#include "QDPrivate.h"

namespace fonts {
Engine* FreeTypeEngineInstance();
}

namespace {

constexpr int32_t kFontDefaultSize = 12;

// Shared by all threads, so every field is read and written with the lock held. The mutex is not
// recursive: helpers that take a FontState& expect the caller to hold it and must not lock again.
struct FontState {
  std::mutex lock;
  fonts::Engine* engine = nullptr;
  std::map<int16_t, std::string> families{{0, "DejaVu Sans"}, {1, "DejaVu Sans"}, {16384, "IPAGothic"}};
  int16_t nextNumber = 1024;
  bool antiAlias = true;
  int16_t sysFont = 0;
  int16_t appFont = 1;
};

FontState& State() {
  static FontState* s = new FontState;  // outlives every static destructor
  return *s;
}

fonts::Engine& EngineLocked(FontState& s) { return s.engine ? *s.engine : *fonts::FreeTypeEngineInstance(); }

std::string FamilyLocked(FontState& s, int16_t id) {
  auto it = s.families.find(id);
  if (it != s.families.end()) return it->second;
  // Number 0 is in the map from the start and nothing erases entries, so an unknown number draws
  // in family 0, even after SetFamily has renamed that one.
  return s.families[0];
}

struct FontChar {
  int32_t offset;  // byte offset
  int32_t bytes;
  uint32_t code;
};

std::vector<FontChar> SplitText(const char* text, int32_t length) {
  std::vector<FontChar> out;
  if (!text || length <= 0) return out;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  for (int32_t i = 0; i < length;) {
    // A lead byte takes the next byte with it whatever that byte is; as the last byte of the text
    // it stands alone as a one-byte character. The bytes 82 A0 at offset 3 give offset 3, 2 bytes,
    // code 0x82A0.
    if (fonts::IsLeadByte(p[i]) && i + 1 < length) {
      out.push_back({i, 2, uint32_t(p[i]) << 8 | p[i + 1]});
      i += 2;
    } else {
      out.push_back({i, 1, p[i]});
      i += 1;
    }
  }
  return out;
}

// The port's text settings resolved.
struct FontRun {
  std::string family;
  int32_t size;
  int16_t face;
  int16_t mode;
};

FontRun PortRun(CGrafPtr port) {
  FontState& s = State();
  FontRun r;
  r.family = FamilyLocked(s, port->txFont);
  r.size = port->txSize > 0 ? port->txSize : kFontDefaultSize;
  r.face = port->txFace;
  r.mode = port->txMode;
  return r;
}

// The extras add up in whole pixels: bold with extend gives 2, bold with condense gives 0.
int32_t FaceExtra(int16_t face) {
  int32_t extra = 0;
  if (face & bold) extra += 1;
  if (face & extend) extra += 1;
  if (face & condense) extra -= 1;
  return extra;
}

// Keeps zero denominators out of the divisions in AdvancesScaled and DrawRun, and negative scales
// out of the advances.
bool FractionValid(Point numer, Point denom) { return numer.h > 0 && numer.v > 0 && denom.h > 0 && denom.v > 0; }

// The scale of a drawing: h scales the advances, v the glyph size.
struct FontScale {
  int64_t hNumer = 1, hDenom = 1, vNumer = 1, vDenom = 1;
};
FontScale ScaleOf(Point numer, Point denom) { return FontScale{numer.h, denom.h, numer.v, denom.v}; }

// The extra advance of each space when slop is spread over the text's spaces (16.16).
int64_t SpaceExtra(const std::vector<FontChar>& chars, Fixed slop) {
  int32_t spaces = 0;
  for (const FontChar& c : chars) spaces += c.code == ' ' ? 1 : 0;
  // Slop of 6 pixels over 3 spaces gives 2 pixels each. Text without spaces gets no extra at all,
  // which also avoids a division by zero.
  return spaces > 0 ? int64_t(slop) / spaces : 0;
}

// Advances (16.16, scaled) of each character, each space widened by the extra.
std::vector<int64_t> AdvancesScaled(FontState& s, const FontRun& run, const std::vector<FontChar>& chars,
                                    int64_t spaceExtra, const FontScale& scale) {
  std::vector<int64_t> adv(chars.size());
  fonts::Engine& e = EngineLocked(s);
  for (size_t i = 0; i < chars.size(); ++i) {
    // The advance is taken at the unscaled size, then widened for the faces and held at 0 or more,
    // so condense cannot move the pen back. Scaling comes next: 6 pixels, bold, at 3/2 give 7 * 3
    // / 2 = 10.5. The space extra is added last and so is not scaled.
    int64_t a = int64_t(e.Advance(run.family, run.size, chars[i].code)) + (int64_t(FaceExtra(run.face)) << 16);
    if (a < 0) a = 0;
    a = a * scale.hNumer / scale.hDenom;
    if (chars[i].code == ' ') a += spaceExtra;
    adv[i] = a;
  }
  return adv;
}

std::vector<int64_t> Advances(FontState& s, const FontRun& run, const std::vector<FontChar>& chars, Fixed slop,
                              Point numer, Point denom) {
  return AdvancesScaled(s, run, chars, SpaceExtra(chars, slop), ScaleOf(numer, denom));
}

// Halves round up: 1.5 becomes 2 and -0.5 becomes 0.
int32_t RoundFixed(int64_t v) { return int32_t((v + 0x8000) >> 16); }

void ApplyFaces(fonts::Glyph* g, int16_t face) {
  if (face & bold) {
    fonts::Glyph b = *g;
    b.width = g->width + 1;
    b.coverage.assign(size_t(b.width) * size_t(b.rows), 0);
    // Each pixel takes the larger of itself and its left neighbour, so a row 0, 255, 0 becomes 0,
    // 255, 255, 0. Taking the maximum keeps soft edges from adding up beyond 255.
    for (int32_t y = 0; y < g->rows; ++y) {
      for (int32_t x = 0; x < b.width; ++x) {
        uint8_t a = x < g->width ? g->coverage[size_t(y) * g->width + x] : 0;
        uint8_t l = x > 0 ? g->coverage[size_t(y) * g->width + x - 1] : 0;
        b.coverage[size_t(y) * b.width + x] = std::max(a, l);
      }
    }
    *g = std::move(b);
  }
  if ((face & italic) && g->rows > 0) {
    // Each row moves right by a quarter of its height above the baseline.
    auto shiftOf = [](int32_t y) { return int32_t(std::floor(-double(y) / 4.0)); };
    // The bottom row has the smallest shift and the top row the largest, and their difference is
    // the width to add. With top -8 and 10 rows the shifts are -1 and 2: the box grows by 3 and
    // its left edge moves by -1. Subtracting s0 from each row's shift keeps the column index from
    // going below 0.
    int32_t s0 = shiftOf(g->top + g->rows - 1), s1 = shiftOf(g->top);
    fonts::Glyph it = *g;
    it.width = g->width + (s1 - s0);
    it.left = g->left + s0;
    it.coverage.assign(size_t(it.width) * size_t(it.rows), 0);
    for (int32_t y = 0; y < g->rows; ++y) {
      int32_t dx = shiftOf(g->top + y) - s0;
      for (int32_t x = 0; x < g->width; ++x) it.coverage[size_t(y) * it.width + x + dx] = g->coverage[size_t(y) * g->width + x];
    }
    *g = std::move(it);
  }
}

// Adding 127 rounds the division to the nearest value. Coverage 255 gives exactly the source and 0
// exactly the destination.
uint8_t BlendChannel(uint8_t dst, uint8_t src, uint32_t a) { return uint8_t((dst * (255 - a) + src * a + 127) / 255); }

// How a piece of text is painted: colours, and a clip beside the port's (a picture's, mapped).
struct FontPaint {
  RGBColor fg;
  RGBColor bk;
  const Rect* clip = nullptr;
};

// The box starts at x0, y0 in port coordinates; cov, and cell when given, hold w * h entries row
// by row. Pixels marked in cell take the background colour before the glyph is painted.
void PaintCoverage(CGrafPtr port, int32_t x0, int32_t y0, int32_t w, int32_t h, const std::vector<uint8_t>& cov,
                   const std::vector<uint8_t>* cell, int16_t mode, bool antiAlias, const FontPaint& paint) {
  if (w <= 0 || h <= 0) return;
  MacRegion shape, area;
  qdi::SetRectRegion(&shape, x0, y0, x0 + w, y0 + h);
  if (paint.clip) {
    MacRegion clip, inside;
    qdi::SetRectRegion(&clip, paint.clip->left, paint.clip->top, paint.clip->right, paint.clip->bottom);
    qdi::Combine(shape, clip, 0, &inside);
    shape = std::move(inside);
  }
  // The indices into cov below are computed from the box's corner, so they rely on this region
  // lying inside shape.
  qdi::DrawableRegion(port, shape, &area);
  // Through the accessor: a world nothing has drawn into yet has no pixel address in its map.
  const PixMap& pm = *GetPortPixMap(port);
  uint8_t fg[3] = {uint8_t(paint.fg.red >> 8), uint8_t(paint.fg.green >> 8), uint8_t(paint.fg.blue >> 8)};
  uint8_t bk[3] = {uint8_t(paint.bk.red >> 8), uint8_t(paint.bk.green >> 8), uint8_t(paint.bk.blue >> 8)};
  for (const QDBand& band : area.bands) {
    for (int32_t y = band.top; y < band.bottom; ++y) {
      // The band's xs are read in pairs, a start and an end that is not itself included.
      for (size_t k = 0; k + 1 < band.xs.size(); k += 2) {
        for (int32_t x = band.xs[k]; x < band.xs[k + 1]; ++x) {
          size_t i = size_t(y - y0) * size_t(w) + size_t(x - x0);
          uint8_t* px = qdi::PixelAt(pm, x, y);
          // The fill comes before the blend, so the soft edge of a glyph mixes with the background
          // colour and not with what was there before.
          if (cell && (*cell)[i]) {
            px[0] = 0xFF;
            px[1] = bk[0], px[2] = bk[1], px[3] = bk[2];
          }
          uint32_t a = cov[i];
          if (!antiAlias) a = a >= 128 ? 255 : 0;
          if (!a) continue;
          // Inverting has no partial form, so pixels below half coverage stay as they are even
          // when anti-aliasing is on.
          if (mode == srcXor) {
            if (a >= 128) px[1] = uint8_t(~px[1]), px[2] = uint8_t(~px[2]), px[3] = uint8_t(~px[3]);
          } else {
            const uint8_t* c = mode == srcBic ? bk : fg;
            px[1] = BlendChannel(px[1], c[0], a);
            px[2] = BlendChannel(px[2], c[1], a);
            px[3] = BlendChannel(px[3], c[2], a);
          }
        }
      }
    }
  }
}

// Draws the characters with the advances from penH + frac / 65536 on the baseline penV;
// answers the width drawn (from penH). Only the part that can reach the port (its clip, its
// rectangle, the paint's clip) is rendered and composed. The service's lock is held.
int32_t DrawRun(FontState& s, CGrafPtr port, const FontRun& run, const std::vector<FontChar>& chars,
                const std::vector<int64_t>& adv, const FontScale& scale, int32_t penH, int32_t frac, int32_t penV,
                const FontPaint& paint) {
  fonts::Engine& e = EngineLocked(s);
  // The glyph size is scaled and rounded to the nearest pixel, halves up: 9 at 1/2 gives (9 + 1) /
  // 2 = 5. The clamp keeps tiny scales from asking the engine for size 0.
  int64_t vsize64 = (int64_t(run.size) * scale.vNumer + scale.vDenom / 2) / scale.vDenom;
  int32_t vsize = int32_t(std::clamp<int64_t>(vsize64, 1, 32767));
  fonts::Metrics m = e.GetMetrics(run.family, vsize);
  // The window, relative to the pen, where drawing can land.
  MacRegion everything, reach;
  qdi::SetRectRegion(&everything, -32768, -32768, 32768, 32768);
  if (paint.clip) {
    qdi::SetRectRegion(&everything, paint.clip->left, paint.clip->top, paint.clip->right, paint.clip->bottom);
  }
  qdi::DrawableRegion(port, everything, &reach);
  int32_t winL, winT, winR, winB;
  qdi::RegionBounds(reach, &winL, &winT, &winR, &winB);
  // From here the window is relative to the pen, as are the glyph positions it is compared with.
  winL -= penH, winR -= penH, winT -= penV, winB -= penV;
  struct Placed {
    int32_t x;
    fonts::Glyph g;
  };
  std::vector<Placed> placed;
  // Starting from the fraction and rounding the running sum for each glyph keeps rounding errors
  // from building up: advances of 6.5 place glyphs at 0, 7, 13 and 20.
  int64_t pos = frac;
  // A glyph reaches at most this far beyond its cell (italic slant, bold, bearings).
  const int64_t margin = 2 * int64_t(vsize) + 8;
  // The bounds start with the text's own cell, so a background fill has room even when the text is
  // all spaces. The extra row below the descent keeps the underline's row inside when the descent
  // is only 1.
  int32_t minX = 0, maxX = 0, minY = -m.ascent, maxY = m.descent + 1;
  for (size_t i = 0; i < chars.size(); ++i) {
    Placed p;
    p.x = RoundFixed(pos);
    pos += adv[i];
    // Only rendering is skipped. The position has already moved on, so later glyphs and the total
    // width are the same whether or not this glyph can be seen.
    if (p.x + (adv[i] >> 16) + margin < winL || p.x - margin > winR) continue;
    e.Render(run.family, vsize, chars[i].code, s.antiAlias, &p.g);
    ApplyFaces(&p.g, run.face);
    if (p.g.width > 0 && p.g.rows > 0) {
      minX = std::min(minX, p.x + p.g.left);
      maxX = std::max(maxX, p.x + p.g.left + p.g.width);
      minY = std::min(minY, p.g.top);
      maxY = std::max(maxY, p.g.top + p.g.rows);
      placed.push_back(std::move(p));
    }
  }
  int32_t total = RoundFixed(pos);
  maxX = std::max(maxX, total);
  minX = std::max(minX, winL), maxX = std::min(maxX, winR);
  minY = std::max(minY, winT), maxY = std::min(maxY, winB);
  // Nothing lands in the window, but the caller still needs the full width to move the pen.
  if (minX >= maxX || minY >= maxY) return total;
  int32_t w = maxX - minX, h = maxY - minY;
  std::vector<uint8_t> cov(size_t(w) * size_t(h), 0);
  for (const Placed& p : placed) {
    // The bounds were cut to the window, so a glyph may stick out on any side; these limits are
    // the rows and columns of it that remain inside.
    int32_t y0 = std::max(0, minY - p.g.top), y1 = std::min(p.g.rows, maxY - p.g.top);
    int32_t x0 = std::max(0, minX - p.x - p.g.left), x1 = std::min(p.g.width, maxX - p.x - p.g.left);
    for (int32_t y = y0; y < y1; ++y) {
      for (int32_t x = x0; x < x1; ++x) {
        uint8_t& d = cov[size_t(p.g.top + y - minY) * w + size_t(p.x + p.g.left + x - minX)];
        // Where glyphs overlap, as slanted ones can, the stronger coverage wins instead of the
        // later glyph erasing the earlier.
        d = std::max(d, p.g.coverage[size_t(y) * p.g.width + x]);
      }
    }
  }
  // Underline and background run from the pen to the end of the advances, not over glyph parts
  // that hang out beyond them.
  int32_t spanL = std::max(0, minX), spanR = std::min(total, maxX);
  if ((run.face & underline) && 1 >= minY && 1 < maxY && spanL < spanR) {
    // Row 1 is just below the baseline; with minY at -10 it is row 11 of the buffer.
    std::fill_n(cov.begin() + int64_t(1 - minY) * w + (spanL - minX), spanR - spanL, uint8_t(255));
  }
  std::vector<uint8_t> cell;
  if (run.mode == srcCopy) {
    cell.assign(cov.size(), 0);
    for (int32_t y = std::max(-m.ascent, minY); y < std::min(m.descent, maxY); ++y) {
      for (int32_t x = spanL; x < spanR; ++x) cell[size_t(y - minY) * w + size_t(x - minX)] = 1;
    }
  }
  PaintCoverage(port, penH + minX, penV + minY, w, h, cov, cell.empty() ? nullptr : &cell, run.mode, s.antiAlias,
                paint);
  return total;
}

// Records the text into the port's open picture as text opcodes, in pieces of whole
// characters that the picture's text opcodes can hold, each at its own start.
void RecordChars(CGrafPtr port, const FontRun& run, const char* text, const std::vector<FontChar>& chars,
                 const std::vector<int64_t>& adv, int64_t spaceExtra, Point numer, Point denom) {
  qdi::PictTextState st;
  st.font = port->txFont;
  st.fontName = run.family;
  st.face = port->txFace;
  st.mode = port->txMode;
  st.size = port->txSize;
  st.fg = port->fg;
  st.bk = port->bk;
  st.spExtra = Fixed(std::clamp<int64_t>(spaceExtra, INT32_MIN, INT32_MAX));
  st.numer = numer;
  st.denom = denom;
  int64_t start = int64_t(port->pnLoc.h) << 16;
  for (size_t first = 0; first < chars.size();) {
    size_t last = first;
    int64_t width = 0;
    // Whole characters are added while the piece stays within the byte limit, so a two-byte
    // character is never split. The limit must hold at least one such character, as a piece
    // without any would not move the loop on.
    while (last < chars.size() && chars[last].offset + chars[last].bytes - chars[first].offset <= qdi::kPictTextMaxBytes) {
      width += adv[last];
      ++last;
    }
    int32_t bytes = chars[last - 1].offset + chars[last - 1].bytes - chars[first].offset;
    // The start goes out as whole pixels and a 16-bit fraction, 10.5 as 10 and 0x8000. Since the
    // sum is never rounded, later pieces start where one unbroken run would have put them.
    qdi::RecordText(port, st, int32_t(start >> 16), uint16_t(start & 0xFFFF), port->pnLoc.v,
                    text + chars[first].offset, bytes);
    start += width;
    first = last;
  }
}

// Draws the characters at the pen of the current port and moves the pen past them;
// answers the width drawn.
int32_t DrawChars(const char* text, int32_t length, Fixed slop, Point numer, Point denom) {
  CGrafPtr port = qdi::CurrentPort();
  FontState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  FontRun run = PortRun(port);
  std::vector<FontChar> chars = SplitText(text, length);
  // Empty text or an invalid fraction draws and records nothing, and the pen stays where it is.
  if (chars.empty() || !FractionValid(numer, denom)) return 0;
  int64_t spaceExtra = SpaceExtra(chars, slop);
  FontScale scale = ScaleOf(numer, denom);
  std::vector<int64_t> adv = AdvancesScaled(s, run, chars, spaceExtra, scale);
  // Recording reads the pen as the start of the text, so it must come before the pen is moved
  // below.
  if (port->picture) RecordChars(port, run, text, chars, adv, spaceExtra, numer, denom);
  int32_t total = DrawRun(s, port, run, chars, adv, scale, port->pnLoc.h, 0, port->pnLoc.v, FontPaint{port->fg, port->bk});
  // The pen is held to the 16-bit range, while the answer is the full width.
  port->pnLoc.h = int16_t(qdi::Clamp16(port->pnLoc.h + total));
  return total;
}

// Draws a piece of text that a picture recorded, at the picture's scale.
void DrawPictureText(const qdi::PictTextDraw& piece) {
  if (piece.hNumer <= 0 || piece.hDenom <= 0 || piece.vNumer <= 0 || piece.vDenom <= 0) return;
  CGrafPtr port = qdi::CurrentPort();
  FontState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  const qdi::PictTextState& st = *piece.state;
  FontRun run;
  // A recorded name wins over the recorded number, which is looked up only when there is no name.
  run.family = st.fontName.empty() ? FamilyLocked(s, st.font) : st.fontName;
  run.size = st.size > 0 ? st.size : kFontDefaultSize;
  run.face = st.face;
  run.mode = st.mode;
  std::vector<FontChar> chars = SplitText(piece.text, piece.length);
  if (chars.empty()) return;
  FontScale scale{piece.hNumer, piece.hDenom, piece.vNumer, piece.vDenom};
  // Pictures are outside input: glyphs beyond this size are not drawn from them.
  constexpr int64_t kMaxPictureGlyphPixels = 4096;
  // Size 12 scaled by 400 would be 4800 pixels, so that piece is dropped.
  if ((int64_t(run.size) * scale.vNumer + scale.vDenom / 2) / scale.vDenom > kMaxPictureGlyphPixels) return;
  std::vector<int64_t> adv = AdvancesScaled(s, run, chars, piece.spaceExtra, scale);
  int64_t h = piece.x16 >> 16;
  if (h < -32768 || h > 32767 || piece.y < -32768 || piece.y > 32767) return;
  FontPaint paint{st.fg, st.bk, &piece.clip};
  // The position splits into whole pixels rounded down and a fraction that is never negative, so
  // -0.5 becomes -1 and 0x8000. The port's pen is neither used nor moved.
  DrawRun(s, port, run, chars, adv, scale, int32_t(h), int32_t(piece.x16 & 0xFFFF), piece.y, paint);
}

// Pictures hand their text to this service from the start of the program.
[[maybe_unused]] const bool s_pictureTextInstalled = (qdi::SetPictureTextDrawer(&DrawPictureText), true);

// Longer text is cut to 255 bytes, as the length must fit in one byte; out needs room for up to
// 256.
void CopyPascal(const std::string& text, unsigned char* out) {
  size_t n = std::min<size_t>(text.size(), 255);
  out[0] = uint8_t(n);
  std::copy_n(text.data(), n, out + 1);
}

}  // namespace

namespace fonts {

// Called by the engine, under the service's lock.
std::string JapaneseFamilyLocked() { return FamilyLocked(State(), 16384); }

void SetEngine(Engine* engine) {
  FontState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // The text calls hold the lock for as long as they use the engine, so once this returns none of
  // them is still using the former one.
  s.engine = engine;
}
std::string FamilyName(int16_t familyID) {
  FontState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return FamilyLocked(s, familyID);
}
void SetFamily(int16_t familyID, const std::string& name) {
  FontState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.families[familyID] = name;
}
void SetSystemFontNumbers(int16_t systemID, int16_t applicationID) {
  FontState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.sysFont = systemID;
  s.appFont = applicationID;
}
void SetAntiAlias(bool on) {
  FontState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.antiAlias = on;
}
bool AntiAlias() {
  FontState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.antiAlias;
}

Metrics FixedMetricsEngine::GetMetrics(const std::string&, int32_t size) {
  Metrics m;
  m.ascent = int32_t(std::lround(0.8 * size));
  // Taking the rest keeps ascent plus descent equal to the size: 12 gives 10 and 2.
  m.descent = size - m.ascent;
  m.widMax = size;
  m.leading = 0;
  return m;
}
Fixed FixedMetricsEngine::Advance(const std::string&, int32_t size, uint32_t code) {
  // Shifting by 15 gives half the size in 16.16, so size 13 advances by 6.5 pixels although its
  // glyph is 6 wide.
  return code > 0xFF ? Fixed(size << 16) : Fixed(size << 15);
}
void FixedMetricsEngine::Render(const std::string& family, int32_t size, uint32_t code, bool, Glyph* g) {
  Metrics m = GetMetrics(family, size);
  *g = Glyph();
  if (code <= ' ' || code == 0x7F) return;
  g->width = code > 0xFF ? size : size / 2;
  g->rows = m.ascent;
  g->top = -m.ascent;
  g->coverage.assign(size_t(g->width) * size_t(g->rows), 255);
}

}  // namespace fonts

extern "C" {

void GetFNum(const unsigned char* name, int16_t* familyID) {
  if (!familyID) return;
  *familyID = 0;
  if (!name || !name[0]) return;
  std::string text(reinterpret_cast<const char*>(name + 1), name[0]);
  FontState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  // The map runs in rising order of number, so a name held by several numbers answers the lowest;
  // "DejaVu Sans" gives 0 and not 1 at the start.
  for (const auto& [id, family] : s.families) {
    if (family == text) {
      *familyID = id;
      return;
    }
  }
  if (fonts::MatchedFile(text, false).empty()) return;
  // Only a name with a matching font gets a number. It is stored, so asking again finds it in the
  // loop above and answers the same number.
  s.families[s.nextNumber] = text;
  *familyID = s.nextNumber++;
}
void GetFontName(int16_t familyID, unsigned char* name) {
  if (!name) return;
  FontState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.families.find(familyID);
  // An unknown number gives an empty name here, though drawing with it falls back to family 0.
  CopyPascal(it == s.families.end() ? std::string() : it->second, name);
}
int16_t GetPortTextFont(CGrafPtr port) { return port ? port->txFont : 0; }
int16_t GetPortTextFace(CGrafPtr port) { return port ? port->txFace : 0; }
int16_t GetPortTextSize(CGrafPtr port) { return port ? port->txSize : 0; }
int16_t GetPortTextMode(CGrafPtr port) { return port ? port->txMode : 0; }

int16_t GetSysFont() {
  FontState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.sysFont;
}
int16_t GetAppFont() {
  FontState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.appFont;
}
int16_t GetDefFontSize() { return kFontDefaultSize; }

void GetFontInfo(FontInfo* info) {
  if (!info) return;
  CGrafPtr port = qdi::CurrentPort();
  FontState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  FontRun run = PortRun(port);
  fonts::Metrics m = EngineLocked(s).GetMetrics(run.family, run.size);
  info->ascent = int16_t(m.ascent);
  info->descent = int16_t(m.descent);
  info->widMax = int16_t(m.widMax + FaceExtra(run.face));
  info->leading = int16_t(m.leading);
}

int16_t CharToPixel(const char* text, int32_t length, Fixed slop, int32_t offset, int16_t, JustStyleCode, Point numer,
                    Point denom) {
  CGrafPtr port = qdi::CurrentPort();
  FontState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!FractionValid(numer, denom)) return 0;
  FontRun run = PortRun(port);
  std::vector<FontChar> chars = SplitText(text, length);
  std::vector<int64_t> adv = Advances(s, run, chars, slop, numer, denom);
  int64_t pos = 0;
  // The advances are summed in 16.16 and rounded once at the end, as DrawRun does: three
  // characters of 6.5 pixels measure 20, not 21.
  for (size_t i = 0; i < chars.size() && chars[i].offset < offset; ++i) pos += adv[i];
  return int16_t(qdi::Clamp16(RoundFixed(pos)));
}

int16_t PixelToChar(const char* text, int32_t length, Fixed slop, Fixed pixelWidth, Boolean* leadingEdge,
                    Fixed* widthRemaining, JustStyleCode, Point numer, Point denom) {
  CGrafPtr port = qdi::CurrentPort();
  FontState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (leadingEdge) *leadingEdge = true;
  if (widthRemaining) *widthRemaining = 0;
  // The answers set just above, leading edge true and no width left, stand for these cases.
  if (!FractionValid(numer, denom) || pixelWidth < 0) return 0;
  FontRun run = PortRun(port);
  std::vector<FontChar> chars = SplitText(text, length);
  std::vector<int64_t> adv = Advances(s, run, chars, slop, numer, denom);
  int64_t pos = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (pixelWidth < pos + adv[i]) {
      // With two one-byte characters 8 pixels wide, pixel 3 gives offset 0 and leading true, while
      // pixel 6 gives offset 1 and leading false. Pixel 8 belongs to the second character and
      // gives offset 1 and leading true.
      bool leading = pixelWidth < pos + adv[i] / 2;
      if (leadingEdge) *leadingEdge = leading;
      return int16_t(leading ? chars[i].offset : chars[i].offset + chars[i].bytes);
    }
    pos += adv[i];
  }
  // Reached when the pixel is at or past the end of the text: the answer is the whole length on a
  // trailing edge, or 0 on a leading edge when there is no text.
  if (leadingEdge) *leadingEdge = chars.empty();
  if (widthRemaining) *widthRemaining = Fixed(std::min<int64_t>(pixelWidth - pos, INT32_MAX));
  return int16_t(chars.empty() ? 0 : std::max(length, int32_t(0)));
}

int16_t TextWidth(const void* text, int16_t first, int16_t count) {
  if (!text || first < 0 || count <= 0) return 0;
  const char* p = static_cast<const char*>(text) + first;
  // An offset equal to the length takes in every character, which makes the result the full width.
  return CharToPixel(p, count, 0, count, 0, onlyStyleRun, Point{1, 1}, Point{1, 1});
}
int16_t CharWidth(int16_t ch) {
  char c = char(ch & 0xFF);
  return TextWidth(&c, 0, 1);
}
int16_t StringWidth(const unsigned char* s) { return s ? TextWidth(s + 1, 0, s[0]) : 0; }

void DrawText(const void* text, int16_t first, int16_t count) {
  if (!text || first < 0 || count <= 0) return;
  DrawChars(static_cast<const char*>(text) + first, count, 0, Point{1, 1}, Point{1, 1});
}
void DrawString(const unsigned char* s) {
  if (s) DrawText(s + 1, 0, s[0]);
}
void DrawChar(int16_t ch) {
  char c = char(ch & 0xFF);
  DrawText(&c, 0, 1);
}
void DrawJustified(const char* text, int32_t length, Fixed slop, JustStyleCode, Point numer, Point denom) {
  // The slop widens spaces alone, so text without them is drawn at its natural width.
  DrawChars(text, length, slop, numer, denom);
}

}  // extern "C"
