#include "VekZColorMatch.h"

#include <cmath>

#include "VekZBuffer.h"
#include "VekZColorChart.h"
#include "VekZColorMatrix.h"
#include "VekZColorNonlinear.h"
#include "VekZColorProfile.h"
#include "VekZMath.h"

namespace {

void MatchEnvironment(VekZColorNonlinear& stage, double fullScale, double level) {
  stage.SetEnvironment(level, fullScale, 1, 1, 1);
}

}  // namespace

int16_t VekZColorMatch::ColorMatching(VekZColorProfile* profile, const VekZColorChart& chart, uint8_t withCurves,
                                      double fullScale, double level, uint8_t withOffset) {
  if (!profile) return -1;
  if (!(level > 0)) level = 100;
  const int32_t records = chart.GetColorPatchScanCount();
  if (records < 1) return -1;
  VekZBuffer<_VEKZCOLORMATRIX_COLORS> colorBuf, greyBuf;
  if (!colorBuf.NewFunc(records, 1) || !greyBuf.NewFunc(records, 1)) return -1;
  int32_t colors = 0, greys = 0;
  for (int32_t i = 0; i < records; ++i) {
    const VekZColorPatchScan& s = chart.m_Scans[i];
    if (!(s.m_Count > 0) || !(s.m_Patch.m_Weight > 0)) continue;
    _VEKZCOLORMATRIX_COLORS c;
    for (int k = 0; k < 3; ++k) {
      c.source[k] = s.m_Sum[k] / s.m_Count;
      c.target[k] = s.m_Patch.m_Color[k];
    }
    c.weight = s.m_Patch.m_Weight;
    if (s.m_Patch.m_Gray) {
      greyBuf[greys++] = c;
    } else {
      colorBuf[colors++] = c;
    }
  }

  // Grey balance from the reference grey: the brightest of the greys other than the
  // brightest one.
  double r0 = 1, r2 = 1, g = 1, o = 0;
  if (greys > 0) {
    int32_t brightest = 0;
    for (int32_t i = 1; i < greys; ++i) {
      if (greyBuf[i].source[1] > greyBuf[brightest].source[1]) brightest = i;
    }
    int32_t reference = -1;
    for (int32_t i = 0; i < greys; ++i) {
      if (i == brightest || !(greyBuf[i].source[1] > 0)) continue;
      if (reference < 0 || greyBuf[i].source[1] > greyBuf[reference].source[1]) reference = i;
    }
    if (reference < 0) reference = 0;
    const _VEKZCOLORMATRIX_COLORS& ref = greyBuf[reference];
    if (ref.source[0] >= 1.0 && ref.source[1] >= 1.0 && ref.source[2] >= 1.0) {
      g = ref.target[1] / ref.source[1];
      r2 = (ref.target[2] / ref.source[2]) / g;
      r0 = (ref.target[0] / ref.source[0]) / g;
    }
    if (withOffset && !withCurves) {
      int32_t darkest = 0;
      for (int32_t i = 1; i < greys; ++i) {
        if (greyBuf[i].source[1] < greyBuf[darkest].source[1]) darkest = i;
      }
      const _VEKZCOLORMATRIX_COLORS& d = greyBuf[darkest];
      const double ms = (d.source[0] * r0 + d.source[1] + d.source[2] * r2) / 3;
      const double mt = (d.target[0] + d.target[1] + d.target[2]) / 3;
      g = (mt - ref.target[1]) / (ms - ref.source[1]);
      o = ms * g - mt;
    }
  }

  // Per-channel curves through the greys (an identity stage otherwise).
  VekZColorNonlinear curves;
  MatchEnvironment(curves, fullScale, level);
  if (withCurves && greys >= 2) {
    VekZBuffer<_VEKZVECTOR2> pb, pg, pr;
    if (!pb.NewFunc(greys, 1) || !pg.NewFunc(greys, 1) || !pr.NewFunc(greys, 1)) return -1;
    for (int32_t i = 0; i < greys; ++i) {
      pb[i] = {greyBuf[i].source[0], greyBuf[i].target[0]};
      pg[i] = {greyBuf[i].source[1], greyBuf[i].target[1]};
      pr[i] = {greyBuf[i].source[2], greyBuf[i].target[2]};
    }
    const int16_t status = curves.SetPoint(pb.GetPtr(), greys, pg.GetPtr(), greys, pr.GetPtr(), greys);
    if (status != 0) return status;
  }

  _VEKZMATRIX3 M = VekZMatrix3::m_unit;
  if (colors >= 3) {
    if (!m_Estimator) return -1;
    for (int32_t i = 0; i < colors; ++i) {
      _VEKZCOLORMATRIX_COLORS& c = colorBuf[i];
      const _VEKZVECTOR3 n = curves.Convert({c.source[0], c.source[1], c.source[2]});
      c.source[0] = n.x * r0 * g - o;
      c.source[1] = n.y * g - o;
      c.source[2] = n.z * r2 * g - o;
    }
    const double whiteLength = std::sqrt(chart.m_WhitePoint.x * chart.m_WhitePoint.x +
                                         chart.m_WhitePoint.y * chart.m_WhitePoint.y +
                                         chart.m_WhitePoint.z * chart.m_WhitePoint.z);
    const _VEKZVECTOR3* white = chart.m_xyY && whiteLength != 0 ? &chart.m_WhitePoint : nullptr;
    bool zero = true;
    for (int k = 0; k < 9; ++k) zero = zero && VekZMatrix3(chart.m_ToXYZ).At(k) == VekZMatrix3::m_zero.At(k);
    const VekZMatrix3 toXYZ(chart.m_ToXYZ);
    const VekZMatrix3* toXYZPtr = chart.m_xyY && !zero ? &toXYZ : nullptr;
    m_Estimator->SetColorMatching(colorBuf.GetPtr(), colors);
    const int16_t status =
        m_Estimator->GetColorMatrix(&M, &m_Error, white, toXYZPtr, m_UsePrimaries ? m_Primaries : nullptr);
    if (status != 0) return status;
  } else if (colors > 0) {
    return -1;
  }

  int16_t status = profile->SetLinear(&M, &r2, &r0, &g);
  if (status != 0) return status;
  status = profile->SetNonLinear(&curves);
  if (status != 0) return status;
  if (o > 0 && !(std::fabs(o) <= VekZMath::m_allowance)) {
    VekZColorNonlinear offset;
    MatchEnvironment(offset, fullScale, level);
    const _VEKZVECTOR2 points[3] = {{0, 0}, {o, 0}, {fullScale, fullScale}};
    status = offset.SetPoint(points, 3, points, 3, points, 3);
    if (status == 0) status = profile->SetAfterNonLinear0(&offset);
    if (status != 0) return status;
  }
  return 0;
}

int16_t VekZColorMatch::ColorMatching(VekZColorProfile* profile, const VekZColorChart& chart,
                                      const VekZColorChart& second, uint8_t withCurves, double fullScale,
                                      double level) {
  VekZColorChart copy(chart);
  const int32_t records = copy.GetColorPatchScanCount();
  if (records < 1) return -1;
  for (int32_t k = 0; k < records; ++k) {
    if (k >= second.GetColorPatchScanCount()) return -1;
    const VekZColorPatchScan& other = second.m_Scans[k];
    VekZColorPatchScan& mine = copy.m_Scans[k];
    if (other.m_Count <= 0) {
      mine.m_Count = 0;
      mine.m_Patch.m_Weight = 0;
    } else {
      for (int c = 0; c < 3; ++c) mine.m_Patch.m_Color[c] = other.m_Sum[c] / other.m_Count;
    }
  }
  return ColorMatching(profile, copy, withCurves, fullScale, level, 0);
}
