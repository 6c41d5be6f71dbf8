/*
 * Applies one tone curve to each colour channel, with the curves kept in normalised units and
 * scaled by the environment numbers at the time of use. SetPoint divides the given points by the
 * same channel scales that Convert later divides and multiplies by, so changing the environment
 * afterwards stretches the correction with it. The text functions read and write the curves in one
 * common order, red, green, blue, and stop at the first failure.
 */
#include "VekZColorNonlinear.h"

#include "VekZBuffer.h"

VekZColorNonlinear& VekZColorNonlinear::operator=(const VekZColorNonlinear& other) {
  if (this == &other) return *this;
  m_LineB.Share(other.m_LineB);
  m_LineG.Share(other.m_LineG);
  m_LineR.Share(other.m_LineR);
  SetEnvironment(other.m_Level, other.m_PointxMax, other.m_FactorR, other.m_FactorB, other.m_Factor);
  return *this;
}

_VEKZVECTOR3 VekZColorNonlinear::Convert(const _VEKZVECTOR3& v) const {
  const double s = m_Level / 100 * m_Factor * m_PointxMax;
  const double sb = s * m_FactorB, sr = s * m_FactorR;
  // A curve without points is the identity: its channel passes unchanged (not scaled down
  // and up again, which could move it by a rounding step).
  _VEKZVECTOR3 out;
  // With level 100, common factor 1, largest input 255 and blue factor 2, sb is 510: an input of
  // 255 is looked up at 0.5 and the answer is multiplied by 510.
  out.x = m_LineB.GetCount() < 2 ? v.x : sb * m_LineB.Convert(v.x / sb, 0);
  out.y = m_LineG.GetCount() < 2 ? v.y : s * m_LineG.Convert(v.y / s, 0);
  out.z = m_LineR.GetCount() < 2 ? v.z : sr * m_LineR.Convert(v.z / sr, 0);
  return out;
}

void VekZColorNonlinear::Normalize(_VEKZVECTOR2* dst, const _VEKZVECTOR2* src, double pointxMax, int32_t count,
                                   double scale) {
  if (count < 1 || !dst || !src) return;
  // The first point of largest x is the reference and lands on the diagonal. With largest input
  // 200 and scale 1, the points (100, 120) and (200, 160) become (0.5, 0.75) and (1, 1). The
  // reference y must not be 0, since each y is divided by it.
  int32_t top = 0;
  for (int32_t i = 1; i < count; ++i) {
    if (src[i].x > src[top].x) top = i;
  }
  const double xm = src[top].x, ym = src[top].y;
  for (int32_t i = 0; i < count; ++i) {
    dst[i].x = src[i].x / pointxMax * scale;
    dst[i].y = src[i].y / ym * xm / pointxMax * scale;
  }
}

int16_t VekZColorNonlinear::SetPoint(const _VEKZVECTOR2* blue, int32_t blueCount, const _VEKZVECTOR2* green,
                                     int32_t greenCount, const _VEKZVECTOR2* red, int32_t redCount) {
  if (blueCount < 1 || greenCount < 1 || redCount < 1 || !blue || !green || !red) return -1;
  VekZBuffer<_VEKZVECTOR2> wb, wg, wr;
  _VEKZVECTOR2* b = wb.NewFunc(blueCount, 1);
  _VEKZVECTOR2* g = wg.NewFunc(greenCount, 1);
  _VEKZVECTOR2* r = wr.NewFunc(redCount, 1);
  if (!b || !g || !r) return -1;
  Normalize(b, blue, m_PointxMax, blueCount, 100 / m_Level / m_FactorB / m_Factor);
  Normalize(g, green, m_PointxMax, greenCount, 100 / m_Level / m_Factor);
  Normalize(r, red, m_PointxMax, redCount, 100 / m_Level / m_FactorR / m_Factor);
  int16_t status = m_LineB.SetPoint(b, blueCount, 1);
  if (status == 0) status = m_LineG.SetPoint(g, greenCount, 1);
  if (status == 0) status = m_LineR.SetPoint(r, redCount, 1);
  return status;
}

VekZColorNonlinear VekZColorNonlinear::operator*(const VekZColorNonlinear& other) const {
  // The copy supplies the environment; only its curves are replaced below.
  VekZColorNonlinear result(*this);
  const VekZCnvPolyLine b = m_LineB * other.m_LineB;
  const VekZCnvPolyLine g = m_LineG * other.m_LineG;
  const VekZCnvPolyLine r = m_LineR * other.m_LineR;
  result.m_LineB.SetPoint(b.GetPoints(), b.GetCount(), 0);
  result.m_LineG.SetPoint(g.GetPoints(), g.GetCount(), 0);
  result.m_LineR.SetPoint(r.GetPoints(), r.GetCount(), 0);
  return result;
}

int16_t VekZColorNonlinear::WriteToTextFile(VekZStorage* storage) const {
  int16_t status = m_LineR.WriteToTextFile(storage, "NonLinearR=");
  if (status == 0) status = m_LineG.WriteToTextFile(storage, "NonLinearG=");
  if (status == 0) status = m_LineB.WriteToTextFile(storage, "NonLinearB=");
  return status;
}

// Curves read before a failure stay replaced, so a caller that needs all or nothing reads into a
// copy.
int16_t VekZColorNonlinear::ReadFromTextFile(VekZStorage* storage) {
  int16_t status = m_LineR.ReadFromTextFile(storage, "NonLinearR=");
  if (status == 0) status = m_LineG.ReadFromTextFile(storage, "NonLinearG=");
  if (status == 0) status = m_LineB.ReadFromTextFile(storage, "NonLinearB=");
  return status;
}
