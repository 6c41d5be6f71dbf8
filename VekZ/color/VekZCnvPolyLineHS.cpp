/*
 * Finds a value's segment, starting from the one used last, and applies that segment's stored
 * slope.
 */
#include "VekZCnvPolyLineHS.h"

#include "VekZCnvPolyLine.h"
#include "VekZSegmentSearch.h"

int32_t VekZCnvPolyLineHS::FindSegment(double x) const {
  // m_PointNum - 2 is the last segment: 5 points have segments 0 to 3.
  return VekZFindSegment(m_Segments.GetPtr(), m_PointNum - 2, m_LastSegment, x);
}

double VekZCnvPolyLineHS::Convert(const double& x) const {
  if (!m_Segments.GetPtr() || m_PointNum < 2) return x;
  const int32_t e = FindSegment(x);
  m_LastSegment = e;
  const VekZCnvPolyLineHSPoint& p = m_Segments.GetPtr()[e];
  return (x - p.x) * p.slope + p.y;
}

int16_t VekZCnvPolyLineHS::Set(const VekZCnvPolyLine& curve) {
  return SetPoints(curve.GetCount(), curve.GetPoints());
}
