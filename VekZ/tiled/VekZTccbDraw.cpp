// Drawing into tiled buffers (lines, frames, rectangle and area fills, exact colour
// replacement) and the pixel-by-pixel comparison of two buffers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "VekZArea.h"
#include "VekZMapping2.h"
#include "VekZMath.h"
#include "VekZPixel32.h"
#include "VekZProgress.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbPixelsIO.h"
#include "VekZTccbSection.h"
#include "VekZTccbSequential.h"
#include "VekZTccbTools.h"

namespace {

constexpr double kDrawEps = VekZMath::m_allowance;
constexpr int32_t kDrawCrossCapacity = 1024;  // crossing positions asked for per row

bool VekZDrawEmpty(const _VEKZRECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// A rectangle from 64-bit edges, held to 32 bits.
_VEKZRECT VekZDrawRect(int64_t l, int64_t t, int64_t r, int64_t b) {
  // Callers add lengths in 64 bits, so an edge may lie past the 32-bit range. A one-pixel line
  // starting at x = 2147483647 has both edges held to that value and becomes empty, which FillArea
  // takes as nothing to do.
  return _VEKZRECT{VekZMath::ClampToLong(l), VekZMath::ClampToLong(t), VekZMath::ClampToLong(r),
                   VekZMath::ClampToLong(b)};
}

_VEKZRECT VekZDrawIntersect(const _VEKZRECT& a, const _VEKZRECT& b) {
  const _VEKZRECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                    std::min(a.bottom, b.bottom)};
  // Rectangles that do not meet would give crossed edges, so they become the plain empty
  // rectangle.
  return VekZDrawEmpty(r) ? _VEKZRECT{0, 0, 0, 0} : r;
}

// The line and frame drawing hand over a 4-byte pixel; larger pixels would read past it.
bool VekZDrawFits(const VekZTccb* tccb) { return tccb->m_BytesPerPixel >= 1 && tccb->m_BytesPerPixel <= 4; }

// Paints pixels [from, to) of a 4-byte line: colour bytes and alpha byte when given.
void VekZDrawPaint(unsigned char* line, int64_t from, int64_t to, const uint8_t* color, const uint8_t* alpha) {
  for (int64_t i = from; i < to; ++i) {
    unsigned char* p = line + i * 4;
    if (color) std::memcpy(p, color, 3);
    if (alpha) p[3] = *alpha;
  }
}

// Ends a line access on every return.
class VekZDrawAccess {
 public:
  // Takes over the access, which may be null when it could not be begun; callers test for that
  // before using it.
  VekZDrawAccess(VekZTccb* tccb, VekZTccbSequential* seq) : m_pTccb(tccb), m_pSeq(seq) {}
  ~VekZDrawAccess() { End(); }
  VekZDrawAccess(const VekZDrawAccess&) = delete;
  VekZDrawAccess& operator=(const VekZDrawAccess&) = delete;
  VekZTccbSequential* operator->() const { return m_pSeq; }
  explicit operator bool() const { return m_pSeq != nullptr; }
  // The writer's last row of blocks is written here: its status.
  int16_t End() {
    // Clearing the pointer makes a second call harmless: it returns 0 and ends nothing twice. The
    // destructor drops the status, so a writing caller has to call End itself to learn whether the
    // last rows were written.
    const int16_t st = m_pSeq ? m_pTccb->EndSequentialAccess(m_pSeq) : 0;
    m_pSeq = nullptr;
    return st;
  }

 private:
  VekZTccb* m_pTccb;
  VekZTccbSequential* m_pSeq;
};

// Progress at the start of row y of w: false when the caller cancels.
bool VekZDrawGoOn(VekZProgress* progress, int64_t y, const _VEKZRECT& w) {
  if (!progress) return true;
  // The share of rows already done, in percent: with rows 100 to 300, row 150 gives 50 * 100 / 200
  // = 25. The window must not be empty, or this would divide by zero.
  progress->SetPos(static_cast<int32_t>((y - w.top) * 100 / (int64_t{w.bottom} - w.top)));
  return !progress->IsCancel();
}

// The inside or outside of an area whose rows are cut by its outline (steps 6), or the
// outside of a rectangular area (AR: its bounds in buffer coordinates): each row of w is
// read, painted and written back.
int16_t VekZDrawAreaRows(VekZTccb* tccb, const VekZArea& area, const _VEKZRECT& w, const _VEKZRECT& ar, double f,
                         double ox, double oy, const uint8_t* color, const uint8_t* alpha, bool inside,
                         bool crossing, VekZProgress* progress) {
  // Reader and writer walk the same window in step, one GetLine and one SetLine per row. Any early
  // return ends both accesses through their destructors.
  VekZDrawAccess reader(tccb, tccb->BeginSequentialAccess(w, 0, 0, 0, 0x11));
  VekZDrawAccess writer(tccb, tccb->BeginSequentialAccess(w, 1, 1, 1, 0x11));
  if (!reader || !writer) return VEKZ_ERR_TCCB_LINE_ACCESS;
  const int64_t width = int64_t{w.right} - w.left;
  std::unique_ptr<unsigned char[]> line(new (std::nothrow) unsigned char[static_cast<size_t>(width) * 4]);
  if (!line) return VEKZ_ERR_NO_MEMORY;
  double xs[kDrawCrossCapacity];
  int64_t cols[kDrawCrossCapacity];
  for (int64_t y = w.top; y < w.bottom; ++y) {
    // A cancel counts as success, and the rows handed to the writer before it are not undone.
    if (!VekZDrawGoOn(progress, y, w)) return 0;
    const unsigned char* read = reader->GetLine();
    if (!read) return VEKZ_ERR_TCCB_LINE_ACCESS;
    // Painting happens in a copy of the row, so the bytes that are not painted go back as they
    // were read.
    std::memcpy(line.get(), read, static_cast<size_t>(width) * 4);
    unsigned char* l = line.get();
    if (crossing) {
      const int32_t found = area.CalcCrossPoint(static_cast<double>(y) * f + oy, xs, kDrawCrossCapacity);
      // The status is held to 16 bits before narrowing; a value such as -65536 would otherwise
      // turn into 0 and pass for success.
      if (found < 0) return static_cast<int16_t>(std::max<int32_t>(found, INT16_MIN));
      const int32_t n = std::min(found, kDrawCrossCapacity);
      for (int32_t i = 0; i < n; ++i) {
        // Maps a crossing back to buffer coordinates and rounds it to the nearest column, counted
        // from the window's left edge. With xs 25, ox 5, f 2 and w.left 3 this is floor(10.5) - 3
        // = 7. Clamping comes before the cast, so crossings outside the window land on its edge
        // and no value is out of the integer's range.
        const double c = std::floor((xs[i] - ox) / f + 0.5) - w.left;
        cols[i] = std::isnan(c) ? 0 : static_cast<int64_t>(std::clamp(c, 0.0, static_cast<double>(width)));
      }
      if (inside) {
        // Crossings pair up as entry and exit, and each pair is a half-open run. An odd last
        // crossing has no partner and paints nothing.
        for (int32_t i = 0; i + 1 < n; i += 2) VekZDrawPaint(l, cols[i], cols[i + 1], color, alpha);
      } else if (n < 2) {
        // Without a pair of crossings no part of the row counts as inside, so all of it is
        // painted.
        VekZDrawPaint(l, 0, width, color, alpha);
      } else {
        // Before the first crossing, between the second and third and so on, and after the
        // last when the count is even (an odd last one only ends the run before it).
        VekZDrawPaint(l, 0, cols[0], color, alpha);
        // Crossings at 2, 5, 8 and 11 in a row of 20 paint [0, 2), [5, 8) and [11, 20); with only
        // the first three, painting stops at 8.
        for (int32_t i = 1; i + 1 < n; i += 2) VekZDrawPaint(l, cols[i], cols[i + 1], color, alpha);
        if (n % 2 == 0) VekZDrawPaint(l, cols[n - 1], width, color, alpha);
      }
    } else if (y < ar.top || y >= ar.bottom) {
      VekZDrawPaint(l, 0, width, color, alpha);
    } else {
      // The row passes through the rectangle, so only the parts left and right of it are painted.
      // For a window from 0 to 100 and a rectangle from 30 to 60 these are [0, 30) and [60, 100).
      // The limits by width and 0 cover a rectangle wholly beside the window: one part then spans
      // the row and the other is empty.
      const int64_t left = std::min<int64_t>(width, int64_t{ar.left} - w.left);
      if (left > 0) VekZDrawPaint(l, 0, left, color, alpha);
      const int64_t right = std::min<int64_t>(width, int64_t{w.right} - ar.right);
      const int64_t from = std::max<int64_t>(int64_t{ar.right} - w.left, 0);
      if (right > 0) VekZDrawPaint(l, from, std::min(width, from + right), color, alpha);
    }
    const int16_t st = writer->SetLine(line.get());
    if (st) return st;
  }
  reader.End();
  return writer.End();
}

}  // namespace

void VekZTccbTools::DrawLine(VekZTccb* tccb, const _VEKZPOINT& start, const _VEKZPOINT& end,
                             const VekZPixel32& color) {
  if (!tccb || !VekZDrawFits(tccb)) return;
  const int64_t dx = int64_t{end.x} - start.x, dy = int64_t{end.y} - start.y;
  const auto set = [&](int64_t x, int64_t y) {
    tccb->SetPixel(static_cast<int32_t>(x), static_cast<int32_t>(y), &color);
  };
  // The offsets along the shorter axis truncate toward zero; the product of two 33-bit
  // distances needs more than 64 bits.
  const auto step = [](int64_t i, int64_t num, int64_t den) {
    // i and den have the same sign, so the result takes the sign of num: step 3 of a line with
    // distances 5 and 2 gives 6 / 5 = 1, and its mirror with i = -3 and den = -5 gives 1 too.
    return static_cast<int64_t>(static_cast<__int128>(i) * num / den);
  };
  set(start.x, start.y);
  // The walk follows the longer axis, one pixel per step, so the line has no gaps. Equal distances
  // go to the branch below, and a line of one point skips both loops and is set by the calls
  // around them.
  if (std::llabs(dx) > std::llabs(dy)) {
    const int64_t dir = dx > 0 ? 1 : -1;
    for (int64_t i = 0; i != dx; i += dir) set(start.x + i, start.y + step(i, dy, dx));
  } else if (dy != 0) {
    const int64_t dir = dy > 0 ? 1 : -1;
    for (int64_t i = 0; i != dy; i += dir) set(start.x + step(i, dx, dy), start.y + i);
  }
  set(end.x, end.y);
}

int16_t VekZTccbTools::DrawVerticalLine(VekZTccb* tccb, const _VEKZPOINT& top, int32_t length,
                                        const VekZPixel32& color) {
  if (!tccb) return -1;
  if (!VekZDrawFits(tccb)) return VEKZ_ERR_TCCB_PIXEL_SIZE;
  // A length of 0 or less makes the rectangle empty, which FillArea answers with 0.
  return FillArea(tccb, VekZDrawRect(top.x, top.y, int64_t{top.x} + 1, int64_t{top.y} + length), &color);
}

int16_t VekZTccbTools::DrawHorizontalLine(VekZTccb* tccb, const _VEKZPOINT& left, int32_t length,
                                          const VekZPixel32& color) {
  if (!tccb) return -1;
  if (!VekZDrawFits(tccb)) return VEKZ_ERR_TCCB_PIXEL_SIZE;
  return FillArea(tccb, VekZDrawRect(left.x, left.y, int64_t{left.x} + length, int64_t{left.y} + 1), &color);
}

int16_t VekZTccbTools::Draw3DRect(VekZTccb* tccb, const _VEKZRECT& r, const VekZPixel32& topLeft,
                                  const VekZPixel32& bottomRight) {
  if (!tccb) return 0;
  if (!VekZDrawFits(tccb)) return VEKZ_ERR_TCCB_PIXEL_SIZE;
  // The order decides the shared corners: the top and left edges are painted last, so the
  // top-right and bottom-left pixels end in topLeft, and only the bottom-right one keeps
  // bottomRight.
  FillArea(tccb, VekZDrawRect(r.left, int64_t{r.bottom} - 1, r.right, r.bottom), &bottomRight);
  FillArea(tccb, VekZDrawRect(int64_t{r.right} - 1, r.top, r.right, r.bottom), &bottomRight);
  FillArea(tccb, VekZDrawRect(r.left, r.top, r.right, int64_t{r.top} + 1), &topLeft);
  return FillArea(tccb, VekZDrawRect(r.left, r.top, int64_t{r.left} + 1, r.bottom), &topLeft);
}

int16_t VekZTccbTools::FillArea(VekZTccb* tccb, const _VEKZRECT& rect, const void* pixel) {
  if (!tccb || !pixel) return -1;
  if (VekZDrawEmpty(rect)) return 0;
  const size_t bytes = static_cast<size_t>(tccb->m_BytesPerPixel);
  const int64_t width = int64_t{rect.right} - rect.left;
  std::unique_ptr<unsigned char[]> line(new (std::nothrow) unsigned char[static_cast<size_t>(width) * bytes]);
  if (!line) return VEKZ_ERR_TCCB_LINE_ACCESS;
  // One row is built from copies of the pixel and then handed to the writer for every line, so the
  // fill works for any pixel size.
  for (int64_t i = 0; i < width; ++i) std::memcpy(line.get() + i * bytes, pixel, bytes);
  VekZDrawAccess writer(tccb, tccb->BeginSequentialAccess(rect, 1, 1, 0, 0x11));
  if (!writer) return -1;
  for (int64_t y = rect.top; y < rect.bottom; ++y) {
    const int16_t st = writer->SetLine(line.get());
    if (st) return st;
  }
  return writer.End();
}

int16_t VekZTccbTools::FillArea(VekZTccb* tccb, const VekZArea& area, const VekZMapping2* mapping,
                                const uint8_t* color, const uint8_t* alpha, const _VEKZRECT* limit, uint8_t inside,
                                VekZProgress* progress, uint8_t optimize) {
  if (!tccb) return -1;
  // The mapping takes buffer to area coordinates as position * f + offset; the bounds below use
  // its inverse. Without a mapping the two systems are the same.
  const double f = mapping ? mapping->GetFactor() : 1.0;
  const double ox = mapping ? mapping->GetOffset().x : 0.0, oy = mapping ? mapping->GetOffset().y : 0.0;
  // The area's bounds in buffer coordinates.
  const _VEKZRECTW ab = area.GetValidRect();
  // The edges round outward, so a partly covered pixel is included: with f 2 and ox 1, an area
  // from 5 to 12 gives columns 2 to 6. The allowance keeps an edge that rounding moved slightly
  // past a whole pixel from adding another column or row.
  const _VEKZRECT ar{VekZMath::ClampToLong(std::floor((ab.left - ox) / f + kDrawEps)),
                     VekZMath::ClampToLong(std::floor((ab.top - oy) / f + kDrawEps)),
                     VekZMath::ClampToLong(std::ceil((ab.right - ox) / f - kDrawEps)),
                     VekZMath::ClampToLong(std::ceil((ab.bottom - oy) / f - kDrawEps))};
  _VEKZRECT w;
  // The inside can never reach beyond the area's bounds, but the outside has no bounds of its own,
  // so it needs the limit or else the buffer's valid rectangle.
  if (inside)
    w = limit ? VekZDrawIntersect(ar, *limit) : ar;
  else
    w = limit ? *limit : tccb->GetValidRect();
  if (VekZDrawEmpty(w)) return 0;
  // Checked after the empty window, which therefore returns 0 for any pixel size. Painting below
  // works on 4-byte pixels only.
  if (tccb->m_BytesPerPixel != 4) return VEKZ_ERR_TCCB_PIXEL_SIZE;

  // The outside of a rectangle goes row by row as well, because its rows may be painted in two
  // separate parts.
  if (area.IsNeedCalcCross() || !inside)
    return VekZDrawAreaRows(tccb, area, w, ar, f, ox, oy, color, alpha, inside != 0, area.IsNeedCalcCross(),
                            progress);

  // The inside of a rectangle: the writer fills each row from the fill pixel by itself.
  if (!color && !alpha) return 0;
  unsigned char fill[4] = {0, 0, 0, 0};
  if (color) std::memcpy(fill, color, 3);
  if (alpha) fill[3] = *alpha;
  // The mode has 0x04 for the colour and 0x40 for the alpha, and both together when both are
  // given, so a part left at 0 in fill is not asked for.
  const uint32_t mode = color && alpha ? 0x44 : (color ? 0x04 : 0x40);
  VekZDrawAccess writer(tccb, tccb->BeginSequentialAccess(w, 1, optimize, 1, mode, fill));
  if (!writer) return VEKZ_ERR_TCCB_LINE_ACCESS;
  for (int64_t y = w.top; y < w.bottom; ++y) {
    if (!VekZDrawGoOn(progress, y, w)) return 0;
    const int16_t st = writer->SetLine(nullptr);
    if (st) return st;
  }
  return writer.End();
}

int16_t VekZTccbTools::PermuteColor(VekZTccb* tccb, const VekZPixel32& find, const VekZPixel32& put,
                                    const _VEKZRECT* rect) {
  if (!tccb) return -1;
  // Lines are taken as 4-byte pixels: smaller ones would be read past the line's end.
  if (tccb->m_BytesPerPixel != 4) return VEKZ_ERR_TCCB_PIXEL_SIZE;
  const _VEKZRECT r = rect ? *rect : tccb->GetValidRect();
  if (VekZDrawEmpty(r) || !tccb->m_pSection) return VEKZ_ERR_TCCB_LINE_ACCESS;
  // Reading goes through a duplicate, so the lines compared come from the buffer as it was before
  // the writer changed it.
  VekZTccb* copy = tccb->m_pSection->DupTccb(tccb, -1, 0, nullptr);
  if (!copy) return VEKZ_ERR_TCCB_LINE_ACCESS;
  int16_t result = 0;
  {
    // The inner scope ends both accesses before the duplicate they use is disposed of. Failures
    // inside it set result instead of returning, since a return would skip DisposeTccb.
    VekZDrawAccess reader(copy, copy->BeginSequentialAccess(r, 0, 0, 0, 0x11));
    VekZDrawAccess writer(tccb, tccb->BeginSequentialAccess(r, 1, 0, 0, 0x11));
    const int64_t width = int64_t{r.right} - r.left;
    std::unique_ptr<_VEKZPIXEL32[]> line;
    if (!reader || !writer) {
      result = VEKZ_ERR_TCCB_LINE_ACCESS;
    } else {
      line.reset(new (std::nothrow) _VEKZPIXEL32[static_cast<size_t>(width)]);
      if (!line) result = VEKZ_ERR_NO_MEMORY;
    }
    for (int64_t y = r.top; result == 0 && y < r.bottom; ++y) {
      const unsigned char* read = reader->GetLine();
      if (!read) {
        result = VEKZ_ERR_TCCB_LINE_ACCESS;
        break;
      }
      std::memcpy(line.get(), read, static_cast<size_t>(width) * 4);
      for (int64_t i = 0; i < width; ++i) {
        _VEKZPIXEL32& p = line[static_cast<size_t>(i)];
        // All four channels must match exactly, alpha included; a pixel that differs only in alpha
        // is kept.
        if (p.b == find.b && p.g == find.g && p.r == find.r && p.a == find.a) p = put;
      }
      result = writer->SetLine(line.get());
    }
    reader.End();
    // Ending the writer can fail on its own, but an earlier error is the one reported.
    const int16_t ended = writer.End();
    if (result == 0) result = ended;
  }
  tccb->m_pSection->DisposeTccb(copy);
  return result;
}

int16_t VekZTccbTools::CompareTccb(VekZTccb* a, VekZTccb* b, int32_t* total, int32_t* equal, double* rms,
                                   _VEKZPIXEL128* maxDiff, _VEKZRECT* diffRect, const _VEKZRECT* rectA,
                                   const _VEKZPOINT* posB) {
  if (!a || !b || a->m_BytesPerPixel != b->m_BytesPerPixel) return -1;
  const _VEKZRECT ra = rectA ? *rectA : a->GetValidRect();
  if (VekZDrawEmpty(ra)) return -1;
  const int64_t width = int64_t{ra.right} - ra.left, height = int64_t{ra.bottom} - ra.top;
  _VEKZRECT rb = ra;
  if (posB) {
    // A rectangle of B that would leave the 32-bit plane cannot be compared.
    if (int64_t{posB->x} + width > INT32_MAX || int64_t{posB->y} + height > INT32_MAX) return -1;
    rb = _VEKZRECT{posB->x, posB->y, static_cast<int32_t>(posB->x + width), static_cast<int32_t>(posB->y + height)};
  }
  VekZTccbPixelsIO inA, inB;
  int16_t st = inA.BeginAccess(a, 1, 0, &ra, 1);
  if (st) return st;
  st = inB.BeginAccess(b, 1, 0, &rb, 1);
  if (st) {
    // The first access is already open and has to be ended here, as the class has no say in the
    // returns of this method.
    inA.EndAccess(nullptr);
    return st;
  }
  const size_t bytes = static_cast<size_t>(a->m_BytesPerPixel);
  std::unique_ptr<unsigned char[]> runA(new (std::nothrow) unsigned char[static_cast<size_t>(inA.m_RunLength) * bytes]);
  std::unique_ptr<unsigned char[]> runB(new (std::nothrow) unsigned char[static_cast<size_t>(inB.m_RunLength) * bytes]);
  if (!runA || !runB) {
    inA.EndAccess(nullptr);
    inB.EndAccess(nullptr);
    return -1;
  }

  if (rms) *rms = 0;
  if (maxDiff) *maxDiff = _VEKZPIXEL128{0, 0, 0, 0};
  int64_t count = 0, same = 0;
  double sum = 0;
  int32_t most[4] = {0, 0, 0, 0};
  // Starts inside out, so the first differing pixel sets all four edges through the minima and
  // maxima.
  _VEKZRECT box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  int16_t result = 0;
  for (int64_t y = ra.top; y < ra.bottom; ++y) {
    result = inA.GetPixels(runA.get());
    if (!result) result = inB.GetPixels(runB.get());
    // Pixels are compared as four channels of 8 or 16 bits; any other size ends with -1 in the
    // first row, with nothing counted.
    if (!result && bytes != 4 && bytes != 8) result = -1;
    if (result) break;
    for (int64_t i = 0; i < width; ++i) {
      int32_t d[4];
      for (int32_t c = 0; c < 4; ++c) {
        if (bytes == 4) {
          d[c] = int32_t{runA[i * 4 + c]} - runB[i * 4 + c];
        } else {
          uint16_t va, vb;
          // Copied out because the byte buffer gives no promise of alignment for 16-bit values.
          std::memcpy(&va, &runA[i * 8 + c * 2], 2);
          std::memcpy(&vb, &runB[i * 8 + c * 2], 2);
          d[c] = int32_t{va} - vb;
        }
      }
      ++count;
      if (d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 0) {
        ++same;
        continue;
      }
      for (int32_t c = 0; c < 4; ++c) {
        // Squares of all four channels go into one sum, while the largest absolute difference is
        // kept per channel.
        sum += static_cast<double>(d[c]) * d[c];
        most[c] = std::max(most[c], std::abs(d[c]));
      }
      const int32_t x = static_cast<int32_t>(ra.left + i);
      box = _VEKZRECT{std::min(box.left, x), std::min(box.top, static_cast<int32_t>(y)), std::max(box.right, x),
                      std::max(box.bottom, static_cast<int32_t>(y))};
    }
  }
  const int64_t differing = count - same;
  // Counting is done in 64 bits and held to 32 only here: 50000 by 50000 pixels exceed the 32-bit
  // range. After a failed read the results cover the rows compared before it.
  if (total) *total = VekZMath::ClampToLong(count);
  if (equal) *equal = VekZMath::ClampToLong(same);
  // The mean is taken over the differing pixels alone, not per channel: one pixel off by 3 and 4
  // in two channels gives sqrt(25 / 1) = 5, however many equal pixels surround it.
  if (rms && differing > 0) *rms = std::sqrt(sum / static_cast<double>(differing));
  if (maxDiff) *maxDiff = _VEKZPIXEL128{most[0], most[1], most[2], most[3]};
  if (diffRect)
    *diffRect = differing > 0 ? _VEKZRECT{box.left, box.top, box.right + 1, box.bottom + 1} : _VEKZRECT{0, 0, 0, 0};
  inA.EndAccess(nullptr);
  inB.EndAccess(nullptr);
  return result;
}
