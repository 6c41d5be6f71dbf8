// Completion of one channel of a sensor mosaic in a 4-byte tiled buffer.
//
// Every position of the valid rectangle (L, T, R, B) carries the sample of one channel in
// one of its four bytes; one call fills the byte of one channel at the positions where that
// channel was not sampled. Positions are taken relative to the valid rectangle: u = x - L,
// v = y - T. The layout types say where the channel was sampled:
//
//   0 / 1 / 2 / 3   u even v even / u odd v odd / u odd v even / u even v odd   (lattice)
//   4 / 5           odd rows only: u even (odd) where v % 4 = 1, u odd (even) where 3
//   6 / 7           u + v odd / u + v even: a checkerboard, interpolated along diagonals
//   10, 12, 14, 15  as 0, 2, 4, 5, edge-guided: where the channel steps sharply the point
//                   of interpolation moves toward the side on which the channel sampled at
//                   the target itself (the guide byte) agrees
//
// The guided types assume the four-colour mosaic in which rows v % 4 = 0, 2 hold byte 2 at
// even u and byte 0 at odd u, rows v % 4 = 1 byte 1 at even u and byte 3 at odd u, and rows
// v % 4 = 3 byte 3 at even u and byte 1 at odd u.
//
// All values come from VekZAreaBase::CalcPixel, the natural cubic spline through six equally
// spaced samples evaluated between the third and the fourth; a line pass keeps a sliding
// window of six samples, so each sample is read once per line. Line windows at the start of
// a line repeat the first sampled value, near the end they keep the last one read.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "VekZAreaBase.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbZoom.h"

namespace {

// One channel of the buffer, read and written a pixel at a time. Coordinates are 64-bit so
// that windows reaching past a rectangle at the edge of the 32-bit plane stay defined;
// pixels beyond the plane read as 0 and are never written.
class VekZCcdPlane {
 public:
  VekZCcdPlane(VekZTccb* tccb, int32_t channel) : m_pTccb(tccb), m_Channel(channel) {}

  int32_t Byte(int64_t x, int64_t y, int32_t byte) const {
    unsigned char px[4] = {};
    if (Inside(x, y)) m_pTccb->GetPixel(static_cast<int32_t>(x), static_cast<int32_t>(y), px);
    return px[byte];
  }
  int32_t Read(int64_t x, int64_t y) const { return Byte(x, y, m_Channel); }
  // Replaces the channel byte of the pixel, limited to 0..255; the other bytes stay.
  void Write(int64_t x, int64_t y, int32_t value) const {
    if (!Inside(x, y)) return;
    unsigned char px[4] = {};
    m_pTccb->GetPixel(static_cast<int32_t>(x), static_cast<int32_t>(y), px);
    px[m_Channel] = static_cast<unsigned char>(std::clamp(value, 0, 255));
    m_pTccb->SetPixel(static_cast<int32_t>(x), static_cast<int32_t>(y), px);
  }

 private:
  static bool Inside(int64_t x, int64_t y) {
    return x >= INT32_MIN && x <= INT32_MAX && y >= INT32_MIN && y <= INT32_MAX;
  }
  VekZTccb* m_pTccb;
  int32_t m_Channel;
};

// Where the guided types look: the guide byte at the target and one step (dx, dy) before
// and after it. byte < 0: no guidance.
struct VekZCcdGuide {
  int32_t dx = 0, dy = 0;
  int32_t byte = -1;
};

// The fraction of the window's interpolation: 512 (half-way), or, at an edge of the
// channel, 640 when the guide steps only before the target (the target goes with the
// samples after it) and 384 when it steps only after it.
int32_t VekZCcdFraction(const VekZCcdPlane& plane, const int32_t* window, int64_t x, int64_t y,
                        const VekZCcdGuide& guide) {
  if (guide.byte < 0 || !VekZTccbZoom::IsEdge(window)) return 512;
  const int32_t r[3] = {plane.Byte(x - guide.dx, y - guide.dy, guide.byte), plane.Byte(x, y, guide.byte),
                        plane.Byte(x + guide.dx, y + guide.dy, guide.byte)};
  switch (VekZTccbZoom::CheckPattern(r)) {
    case 1:
    case 2:
      return 640;
    case 3:
    case 6:
      return 384;
    default:
      return 512;
  }
}

inline int64_t VekZCcdMod4(int64_t v) { return ((v % 4) + 4) % 4; }

// A six-sample window sliding along a line.
struct VekZCcdWindow {
  int32_t s[6] = {};
  void Shift() { std::copy(s + 1, s + 6, s); }
};

// Types 0 to 3, 10, 12: the channel was sampled on a lattice of every second column (phase
// cu) and every second row (phase cv). A vertical pass fills the missing rows of the sampled
// columns, then a horizontal pass fills every row's missing columns.
void VekZCcdLattice(const VekZCcdPlane& plane, VekZAreaBase& spline, const _VEKZRECT& v, int32_t cu, int32_t cv,
                    int32_t type) {
  const int64_t L = v.left, T = v.top, R = v.right, B = v.bottom;
  const bool guided = type == 10 || type == 12;
  for (int64_t i = 0; L + 2 * i < R; ++i) {
    const int64_t x = L + cu + 2 * i;
    VekZCcdWindow w;
    for (int64_t y0 = T; y0 < B; y0 += 2) {
      const int64_t ty = y0 + 1 - cv;
      if (y0 == T) {
        if (cv == 0) {
          w.s[0] = w.s[1] = w.s[2] = plane.Read(x, T);
          for (int32_t k = 3; k < 6; ++k) w.s[k] = plane.Read(x, T + 2 * (k - 2));
        } else {
          w.s[0] = w.s[1] = w.s[2] = w.s[3] = plane.Read(x, T + 1);
          w.s[4] = plane.Read(x, T + 3);
          w.s[5] = plane.Read(x, T + 5);
        }
      } else {
        w.Shift();
        if (y0 < B - 6) w.s[5] = plane.Read(x, ty + 5);
      }
      VekZCcdGuide g;
      if (guided) {
        // Targets lie in odd rows; four rows on is the same colour of the mosaic.
        const bool one = VekZCcdMod4(ty - T) == 1;
        g = VekZCcdGuide{0, 4, type == 10 ? (one ? 1 : 3) : (one ? 3 : 1)};
      }
      plane.Write(x, ty, spline.CalcPixel(w.s, VekZCcdFraction(plane, w.s, x, ty, g)));
    }
  }
  for (int64_t y = T; y < B; ++y) {
    VekZCcdWindow w;
    VekZCcdGuide g;
    if (guided) {
      const int64_t m = VekZCcdMod4(y - T);
      const int32_t evenRow = type == 10 ? 0 : 2, oneRow = type == 10 ? 3 : 1, threeRow = type == 10 ? 1 : 3;
      g = VekZCcdGuide{2, 0, m % 2 == 0 ? evenRow : (m == 1 ? oneRow : threeRow)};
    }
    for (int64_t x0 = L; x0 < R; x0 += 2) {
      const int64_t tx = x0 + 1 - cu;
      if (x0 == L) {
        if (cu == 0) {
          w.s[0] = w.s[1] = w.s[2] = plane.Read(L, y);
          for (int32_t k = 3; k < 6; ++k) w.s[k] = plane.Read(L + 2 * (k - 2), y);
        } else {
          w.s[0] = w.s[1] = w.s[2] = w.s[3] = plane.Read(L + 1, y);
          w.s[4] = plane.Read(L + 3, y);
          w.s[5] = plane.Read(L + 5, y);
        }
      } else {
        w.Shift();
        if (x0 < R - 6) w.s[5] = plane.Read(tx + 5, y);
      }
      plane.Write(tx, y, spline.CalcPixel(w.s, VekZCcdFraction(plane, w.s, tx, y, g)));
    }
  }
}

// Types 4, 5, 14, 15: the channel was sampled in the odd rows only, in every second
// column with a phase that alternates from odd row to odd row. A horizontal pass completes
// the odd rows, then a vertical pass fills the even rows from them.
void VekZCcdOddRows(const VekZCcdPlane& plane, VekZAreaBase& spline, const _VEKZRECT& v, int32_t type) {
  const int64_t L = v.left, T = v.top, R = v.right, B = v.bottom;
  const bool guided = type == 14 || type == 15;
  int32_t p = (type == 4 || type == 14) ? 1 : 0;
  for (int64_t y = T + 1; y < B; y += 2, p ^= 1) {
    VekZCcdWindow w;
    const VekZCcdGuide g = guided ? VekZCcdGuide{2, 0, type == 14 ? 3 : 1} : VekZCcdGuide{};
    for (int64_t tx = L + p; tx < R; tx += 2) {
      if (tx == L + p) {
        if (p == 0) {
          w.s[0] = w.s[1] = w.s[2] = w.s[3] = plane.Read(L + 1, y);
          w.s[4] = plane.Read(L + 3, y);
          w.s[5] = plane.Read(L + 5, y);
        } else {
          w.s[0] = w.s[1] = w.s[2] = plane.Read(L, y);
          for (int32_t k = 3; k < 6; ++k) w.s[k] = plane.Read(L + 2 * (k - 2), y);
        }
      } else {
        w.Shift();
        if (tx < R - 5) w.s[5] = plane.Read(tx + 5, y);
      }
      plane.Write(tx, y, spline.CalcPixel(w.s, VekZCcdFraction(plane, w.s, tx, y, g)));
    }
  }
  for (int64_t x = L; x < R; ++x) {
    VekZCcdWindow w;
    const VekZCcdGuide g = guided ? VekZCcdGuide{0, 2, (x - L) % 2 == 0 ? 2 : 0} : VekZCcdGuide{};
    for (int64_t ty = T; ty < B; ty += 2) {
      if (ty == T) {
        w.s[0] = w.s[1] = w.s[2] = w.s[3] = plane.Read(x, T + 1);
        w.s[4] = plane.Read(x, T + 3);
        w.s[5] = plane.Read(x, T + 5);
      } else {
        w.Shift();
        if (ty < B - 5) w.s[5] = plane.Read(x, ty + 5);
      }
      plane.Write(x, ty, spline.CalcPixel(w.s, VekZCcdFraction(plane, w.s, x, ty, g)));
    }
  }
}

// Types 6 and 7: a checkerboard, whose lines are the diagonals. Each target is the spline
// along (+1, -1) through six values that are themselves splines along (+1, +1) through the
// sampled positions, half-way between two of them. Each such value serves six targets, so
// it is computed once and kept (when the cache can be had).
void VekZCcdDiagonal(const VekZCcdPlane& plane, VekZAreaBase& spline, const _VEKZRECT& v, int32_t type) {
  const int64_t L = v.left, T = v.top, R = v.right, B = v.bottom;
  constexpr int32_t kUnknown = -32767;
  const int64_t W = (R - L) + 6, H = (B - T + 7) / 2;
  // A rectangle too large for the cache is computed without it, to the same values.
  std::unique_ptr<int32_t[]> cache;
  if (W * H <= (int64_t{1} << 28)) cache.reset(new (std::nothrow) int32_t[static_cast<size_t>(W * H)]);
  if (cache) std::fill(cache.get(), cache.get() + W * H, kUnknown);
  // Keys used by one type all have the same parity of xx + yy, so no two share an index.
  const auto diagonal = [&](int64_t xx, int64_t yy) {
    int32_t* slot = cache ? &cache[static_cast<size_t>((xx - L + 3) + ((yy - T + 5) / 2) * W)] : nullptr;
    if (slot && *slot != kUnknown) return *slot;
    int32_t t[6];
    for (int32_t i = 0; i < 6; ++i) t[i] = plane.Read(xx - 3 + i, yy + i);
    const int32_t value = spline.CalcPixel(t, 512);
    if (slot) *slot = value;
    return value;
  };
  for (int64_t y = T; y < B; ++y) {
    const int64_t q = type == 6 ? (y - T) % 2 : (y - T + 1) % 2;
    for (int64_t x = L + q; x < R; x += 2) {
      int32_t s[6];
      for (int32_t k = 1; k <= 6; ++k) s[k - 1] = diagonal(x - 3 + k, y + 1 - k);
      plane.Write(x, y, spline.CalcPixel(s, 512));
    }
  }
}

}  // namespace

int16_t VekZTccbZoom::ConvCCD2RGB(VekZTccb* tccb, int32_t channel, int32_t type) {
  if (!tccb || channel < 0 || channel > 3) return -1;
  if (tccb->m_BytesPerPixel != 4) return VEKZ_ERR_TCCB_PIXEL_SIZE;
  const _VEKZRECT v = tccb->GetValidRect();
  if (VekZTccb::IsEmptyValidRect(v)) return 0;
  const VekZCcdPlane plane(tccb, channel);
  VekZAreaBase spline;
  switch (type) {
    case 0:
    case 10:
      VekZCcdLattice(plane, spline, v, 0, 0, type);
      break;
    case 1:
      VekZCcdLattice(plane, spline, v, 1, 1, type);
      break;
    case 2:
    case 12:
      VekZCcdLattice(plane, spline, v, 1, 0, type);
      break;
    case 3:
      VekZCcdLattice(plane, spline, v, 0, 1, type);
      break;
    case 4:
    case 5:
    case 14:
    case 15:
      VekZCcdOddRows(plane, spline, v, type);
      break;
    case 6:
    case 7:
      VekZCcdDiagonal(plane, spline, v, type);
      break;
    default:
      break;  // no such layout: nothing to do
  }
  return 0;
}
