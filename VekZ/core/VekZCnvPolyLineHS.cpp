#include "VekZCnvPolyLineHS.h"

// The segment s of x: the last one when x >= its start, the first one when x lies below the
// second segment's start, else the one with start_s <= x < start_{s+1}.
int32_t VekZCnvPolyLineHS::FindSegment(double x) const {
  const VekZCnvPolyLineHSPoint* s = m_Segments.GetPtr();
  const int32_t last = m_PointNum - 2;
  auto holds = [&](int32_t e) {
    return (e == 0 || x >= s[e].x) && (e == last || x < s[e + 1].x);
  };
  const int32_t hint = m_LastSegment;
  if (hint >= 0 && hint <= last) {
    if (holds(hint)) return hint;
    // Neighbouring values usually sit in a neighbouring segment.
    if (hint < last && holds(hint + 1)) return hint + 1;
    if (hint > 0 && holds(hint - 1)) return hint - 1;
  }
  // Binary search for the last segment whose start is at or below x (segment 0 when none).
  int32_t lo = 0, hi = last;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo + 1) / 2;
    if (x >= s[mid].x) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

double VekZCnvPolyLineHS::Convert(const double& x) const {
  if (!m_Segments.GetPtr() || m_PointNum < 2) return x;
  const int32_t e = FindSegment(x);
  m_LastSegment = e;
  const VekZCnvPolyLineHSPoint& p = m_Segments.GetPtr()[e];
  return (x - p.x) * p.slope + p.y;
}
