// The curve's value at x from its straight segments: the lookup that every table built from a
// curve makes once per entry, in a file of its own so that it is built apart from the curve's
// reading and writing.
#include <cstdint>

#include "VekZCnvPolyLine.h"

namespace {

// The segment of x among the n points, the search starting at segment hint (-1: none), and its
// value there (without the clamp). Convert and ConvertRun share it, so the two agree bit for bit.
inline double SegmentValue(const _VEKZVECTOR2* p, int32_t n, double x, int32_t& hint) {
  int32_t lo = 0, hi = n - 2;
  int32_t k = (hint >= 0 && hint <= hi) ? hint : (n - 1) / 2;
  for (;;) {
    if (x >= p[k].x) {
      if (k >= hi || x < p[k + 1].x) break;
      lo = k;
      k = (hi + k + 1) / 2;
    } else {
      if (lo >= k) break;
      if (x >= p[k - 1].x) {
        --k;
        break;
      }
      hi = k - 1;
      k = (lo + k - 1) / 2;
    }
  }
  hint = k;
  const double dx = p[k + 1].x - p[k].x;
  return dx == 0 ? p[k].y : p[k].y + (x - p[k].x) * (p[k + 1].y - p[k].y) / dx;
}

}  // namespace

double VekZCnvPolyLine::Convert(const double& x, uint8_t clamp) const {
  const int32_t n = m_pointCount;
  if (n < 2) return x;
  const _VEKZVECTOR2* p = m_points;
  if (clamp) {
    if (x < p[0].x) return p[0].y;
    if (x > p[n - 1].x) return p[n - 1].y;
  }
  int32_t hint = m_segmentHint.load(std::memory_order_relaxed);
  double y = SegmentValue(p, n, x, hint);
  m_segmentHint.store(hint, std::memory_order_relaxed);
  if (clamp) {
    if (y < 0) y = 0;
    if (y > 1) y = 1;
  }
  return y;
}

void VekZCnvPolyLine::ConvertRun(const double* x, double* y, int32_t count, uint8_t clamp) const {
  if (count <= 0) return;
  const int32_t n = m_pointCount;
  if (n < 2) {
    for (int32_t i = 0; i < count; ++i) y[i] = x[i];
    return;
  }
  const _VEKZVECTOR2* p = m_points;
  int32_t hint = m_segmentHint.load(std::memory_order_relaxed);
  const int32_t before = hint;
  for (int32_t i = 0; i < count; ++i) {
    const double v = x[i];
    if (clamp) {
      if (v < p[0].x) {
        y[i] = p[0].y;
        continue;
      }
      if (v > p[n - 1].x) {
        y[i] = p[n - 1].y;
        continue;
      }
    }
    double r = SegmentValue(p, n, v, hint);
    if (clamp) {
      if (r < 0) r = 0;
      if (r > 1) r = 1;
    }
    y[i] = r;
  }
  if (hint != before) m_segmentHint.store(hint, std::memory_order_relaxed);
}
