// Sampling one pixel at a real-valued position: a separable pass over a 2 x 2 (bilinear) or
// 6 x 6 (real zoom) neighbourhood, first down each column at the vertical fraction, then
// across the column results at the horizontal fraction. Fractions are 1/1024 of a pixel.
#include "VekZTccbZoom.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "VekZAreaBase.h"
#include "VekZMath.h"
#include "VekZTccb.h"

namespace {

// Per sample width: the difference above which a real-zoom line takes the spline, and the
// largest value written out (16-bit samples are 12-bit values).
struct VekZZoomTraits8 {
  typedef uint8_t Sample;
  static constexpr int32_t kBytesPerPixel = 4;
  static constexpr int64_t kEdge = 32;
  static constexpr int32_t kMax = 255;
};
struct VekZZoomTraits16 {
  typedef uint16_t Sample;
  static constexpr int32_t kBytesPerPixel = 8;
  static constexpr int64_t kEdge = 512;
  static constexpr int32_t kMax = 4095;
};

// The alpha of the line being interpolated: whether all its alpha samples are equal, and the
// two alpha samples around the position, which weight the colour where alpha varies.
struct VekZZoomAlpha {
  bool flat = true;
  int64_t before = 0;
  int64_t after = 0;
};

// Straight line between a and b at f / 1024.
inline int64_t VekZZoomStraight(int64_t a, int64_t b, int32_t f) {
  if (a == b) return a;
  return (a * (1024 - f) + b * f) / 1024;
}

// The value rule: bilinear lines (n = 2) and smooth real-zoom lines (n = 6, every step
// and every second difference at most the edge threshold) take the straight line between
// the two middle samples, other real-zoom lines the spline through all six.
template <class Tr>
int64_t VekZZoomValue(const int32_t* v, int32_t n, int32_t f, VekZAreaBase& spline) {
  if (n == 2) return VekZZoomStraight(v[0], v[1], f);
  bool smooth = true;
  for (int32_t i = 0; smooth && i < 5; ++i) smooth = std::llabs(int64_t{v[i]} - v[i + 1]) <= Tr::kEdge;
  for (int32_t i = 0; smooth && i < 4; ++i) smooth = std::llabs(int64_t{v[i]} - v[i + 2]) <= Tr::kEdge;
  if (smooth) return VekZZoomStraight(v[2], v[3], f);
  return spline.CalcPixel(v, f);  // never below 0
}

// One line of one channel at fraction f. The alpha line (channel 3) comes first and sets
// `alpha` for the colour lines that follow; where alpha varies along the line, colour is a
// straight line weighted by the two middle alpha samples, so a transparent neighbour gives
// nothing to the result.
template <class Tr>
int64_t VekZZoomLine(const int32_t* v, int32_t n, int32_t f, int32_t channel, VekZZoomAlpha* alpha,
                     VekZAreaBase& spline) {
  const int32_t k = n == 2 ? 0 : 2;
  if (channel == 3) {
    alpha->flat = std::all_of(v, v + n, [v](int32_t a) { return a == v[0]; });
    alpha->before = v[k];
    alpha->after = v[k + 1];
    return VekZZoomValue<Tr>(v, n, f, spline);
  }
  if (alpha->flat) return VekZZoomValue<Tr>(v, n, f, spline);
  if (v[k] == v[k + 1]) return v[k + 1];
  const int64_t wa = int64_t{1024 - f} * alpha->before, wb = int64_t{f} * alpha->after;
  if (wa == 0) return v[k + 1];
  if (wb == 0) return v[k];
  return (wa * v[k] + wb * v[k + 1]) / (wa + wb);
}

// Splits a coordinate into its integer part (the floor, also for negative values) and the
// fraction in 1/1024. Positions beyond the plane are held where the whole neighbourhood
// (two pixels before, four after) still has 32-bit coordinates.
void VekZZoomSplit(double v, int32_t* whole, int32_t* fraction) {
  const double fl = std::floor(v);
  const int32_t i = VekZMath::ClampToLong(fl);
  if (std::isnan(v) || i <= INT32_MIN + 2 || i >= INT32_MAX - 4) {
    *whole = std::clamp(i, INT32_MIN + 2, INT32_MAX - 4);
    *fraction = 0;
    return;
  }
  *whole = i;
  *fraction = std::clamp(static_cast<int32_t>((v - fl) * 1024.0), 0, 1023);
}

template <class Tr>
int16_t VekZZoomSample(double x, double y, void* out, VekZTccb* tccb, VekZTccbZoom::FILTERTYPE type) {
  typedef typename Tr::Sample Sample;
  if (!tccb || tccb->m_BytesPerPixel != Tr::kBytesPerPixel) return 1;
  const bool real = type == VekZTccbZoom::FILTERTYPE_REALZOOM;
  const int32_t n = real ? 6 : 2, back = real ? 2 : 0;
  int32_t ix, fx, iy, fy;
  VekZZoomSplit(x, &ix, &fx);
  VekZZoomSplit(y, &iy, &fy);

  // The call's own working storage: the neighbourhood, then the column results.
  Sample window[6 * 6 * 4];
  int32_t columns[6][4];
  const _VEKZRECT from{ix - back, iy - back, ix - back + n, iy - back + n};
  const _VEKZRECT& to = real ? g_dstRectRealZoom : g_dstRectBilinear;
  const VekZSize& size = real ? g_dstSizeRealZoom : g_dstSizeBilinear;
  if (tccb->GetPixel(from, to, window, _VEKZPOINT{size.cx, size.cy}) != 0) return 1;

  VekZAreaBase& spline = g_AreaBase;  // this thread's
  static constexpr int32_t kOrder[4] = {3, 2, 1, 0};
  int32_t line[6];
  for (int32_t c = 0; c < n; ++c) {
    VekZZoomAlpha alpha;
    for (int32_t ch : kOrder) {
      for (int32_t r = 0; r < n; ++r) line[r] = window[(r * n + c) * 4 + ch];
      columns[c][ch] = static_cast<int32_t>(VekZZoomLine<Tr>(line, n, fy, ch, &alpha, spline));
    }
  }
  VekZZoomAlpha alpha;
  Sample result[4];
  for (int32_t ch : kOrder) {
    for (int32_t c = 0; c < n; ++c) line[c] = columns[c][ch];
    const int64_t v = VekZZoomLine<Tr>(line, n, fx, ch, &alpha, spline);
    result[ch] = static_cast<Sample>(std::clamp<int64_t>(v, 0, Tr::kMax));
  }
  std::memcpy(out, result, sizeof result);
  return 0;
}

}  // namespace

int16_t VekZTccbZoom::GetPixel(double x, double y, void* out, VekZTccb* tccb, FILTERTYPE type) {
  if (tccb && tccb->m_BytesPerPixel == 8) return GetPixel16(x, y, out, tccb, type);
  return VekZZoomSample<VekZZoomTraits8>(x, y, out, tccb, type);
}

int16_t VekZTccbZoom::GetPixel16(double x, double y, void* out, VekZTccb* tccb, FILTERTYPE type) {
  return VekZZoomSample<VekZZoomTraits16>(x, y, out, tccb, type);
}

int32_t VekZTccbZoom::IsEdge(const int32_t* s) { return std::abs(s[2] - s[3]) > 12 ? 1 : 0; }

int32_t VekZTccbZoom::CheckPattern(const int32_t* r) {
  const int32_t d1 = r[1] - r[0], d2 = r[2] - r[1];
  const int32_t a1 = std::abs(d1), a2 = std::abs(d2);
  if (std::abs(a2 - a1) > 32) {
    if (a2 < a1) return d1 < 0 ? 1 : 2;
    return d2 < 0 ? 3 : 6;
  }
  const int32_t first = a1 > 12 ? (d1 < 0 ? 1 : 2) : 0;
  const int32_t second = a2 > 12 ? (d2 < 0 ? 3 : 6) : 0;
  return first + second;
}
