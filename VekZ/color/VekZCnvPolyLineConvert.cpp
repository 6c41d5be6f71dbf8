// The curve's value at x from its straight segments: the lookup that every table built from a
// curve makes once per entry, in a file of its own so that it is built apart from the curve's
// reading and writing.
#include <cstdint>

#include "VekZCnvPolyLine.h"

double VekZCnvPolyLine::Convert(const double& x, uint8_t clamp) const {
  const int32_t n = m_pointCount;
  if (n < 2) return x;
  const _VEKZVECTOR2* p = m_points;
  if (clamp) {
    if (x < p[0].x) return p[0].y;
    if (x > p[n - 1].x) return p[n - 1].y;
  }
  int32_t lo = 0, hi = n - 2;
  const int32_t hint = m_segmentHint.load(std::memory_order_relaxed);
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
  m_segmentHint.store(k, std::memory_order_relaxed);
  const double dx = p[k + 1].x - p[k].x;
  double y = dx == 0 ? p[k].y : p[k].y + (x - p[k].x) * (p[k + 1].y - p[k].y) / dx;
  if (clamp) {
    if (y < 0) y = 0;
    if (y > 1) y = 1;
  }
  return y;
}
