#include "VekZCnvPolyLineHSI.h"

int32_t VekZCnvPolyLineHSI::FindSegment(int32_t v) const {
  const VekZCnvPolyLineHSIPoint* s = m_Segments.GetPtr();
  const int32_t last = m_PointNum - 2;
  auto holds = [&](int32_t e) { return (e == 0 || v >= s[e].x) && (e == last || v < s[e + 1].x); };
  const int32_t hint = m_LastSegment;
  if (hint >= 0 && hint <= last) {
    if (holds(hint)) return hint;
    if (hint < last && holds(hint + 1)) return hint + 1;
    if (hint > 0 && holds(hint - 1)) return hint - 1;
  }
  // The last segment whose start is at or below v (segment 0 when none).
  int32_t lo = 0, hi = last;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo + 1) / 2;
    if (v >= s[mid].x) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

int32_t VekZCnvPolyLineHSI::Convert(int32_t v) const {
  if (!m_Segments.GetPtr() || m_PointNum < 2) return v;
  const int32_t e = FindSegment(v);
  m_LastSegment = e;
  const VekZCnvPolyLineHSIPoint& p = m_Segments.GetPtr()[e];
  // 64 bits: a steep segment far outside the points cannot overflow; the shift floors.
  return VekZMath::ClampToLong(int64_t{p.y} + ((int64_t{v} - p.x) * p.slope >> 16));
}
