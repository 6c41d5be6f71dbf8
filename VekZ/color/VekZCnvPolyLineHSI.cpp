/*
 * Converts integers through prepared fixed-point segments; each Convert hands the segment it found
 * to the next one as its starting hint.
 */
#include "VekZCnvPolyLineHSI.h"

#include "VekZCnvPolyLine.h"
#include "VekZSegmentSearch.h"

int32_t VekZCnvPolyLineHSI::FindSegment(int32_t v) const {
  return VekZFindSegment(m_Segments.GetPtr(), m_PointNum - 2, m_LastSegment, v);
}

int32_t VekZCnvPolyLineHSI::Convert(int32_t v) const {
  if (!m_Segments.GetPtr() || m_PointNum < 2) return v;
  const int32_t e = FindSegment(v);
  m_LastSegment = e;
  // With start (0, 0) and slope 32768, one half, v = 3 gives 1 and v = -3 gives -2.
  const VekZCnvPolyLineHSIPoint& p = m_Segments.GetPtr()[e];
  // 64 bits: a steep segment far outside the points cannot overflow; the shift floors.
  return VekZMath::ClampToLong(int64_t{p.y} + ((int64_t{v} - p.x) * p.slope >> 16));
}

int16_t VekZCnvPolyLineHSI::Set(const VekZCnvPolyLine& curve, double scale) {
  return SetPoints(curve.GetCount(), curve.GetPoints(), scale);
}
