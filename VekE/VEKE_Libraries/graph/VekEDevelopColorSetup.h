// The colour set-up of one chain rebuild, made by the zoom and colour segment and read by the
// L*u*v* group and the back end, and the tolerant comparisons with which those segments
// decide whether a held stage still fits. Internal to the develop manager's sources.
#pragma once

#include <cmath>
#include <cstdint>

#include "VekEDevelopISManager.h"
#include "VekZBuffer.h"
#include "VekZCnvPolyLine.h"
#include "VekZColorNonlinear.h"
#include "VekZMath.h"
#include "VekZMatrix3.h"
#include "VekZVector3.h"

struct VekEDevelopISManager::_COLOR_SETUP {
  VekZMatrix3 m_C;                 // camera-to-output matrix; the back end's after matrix
  int32_t m_ColorSpace = -1;       // output colour space, -1 none
  double m_Gamma = 1.0;            // environment gamma
  VekZCnvPolyLine m_Tone;          // environment tone curve (no points: identity)
  VekZColorNonlinear m_Tone2;      // the parameters' tone-2 correction
  const VekZColorNonlinear* m_pAfterTone = nullptr;  // borrowed from the raw information or m_Tone2
  VekZCnvPolyLine m_UTone[4];      // user tone curves RGB, R, G, B
  int32_t m_UToneType[4] = {1, 1, 1, 1};
  uint16_t m_UToneBkLevel = 0;
  int32_t m_UToneMethod = 0;
  VekZColorNonlinear m_Contrast;   // second after-non-linear stage
  double m_AfterGamma = 1.0;
  VekZMatrix3 m_S;                 // sensor-to-sRGB metrics of the L*u*v* stages
  VekZBuffer<_VEKZVECTOR3> m_FineSrc, m_FineDst;
  int32_t m_FineCount = 0;
  bool m_bFineActive = false;
  bool m_bUSMActive = false;
  double m_USMRadius = 0.0;
  int32_t m_USMFactor = 0;
  int32_t m_USMThreshold = 0;
  bool m_bShareCurves = true;      // the manager's m_bShareCurveCopies for this pass
};

namespace VekEDevelopCompare {

inline double Allowance() { return std::fabs(VekZMath::m_allowance); }

// A remembered double x against a new y: |x - y| <= |y a|.
inline bool SameDouble(double remembered, double value) {
  return std::fabs(remembered - value) <= std::fabs(value * Allowance());
}

inline double Length(const _VEKZVECTOR3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// A remembered vector u against a new v: |u - v| <= |u| a.
inline bool SameVector(const _VEKZVECTOR3& remembered, const _VEKZVECTOR3& value) {
  const _VEKZVECTOR3 d{remembered.x - value.x, remembered.y - value.y, remembered.z - value.z};
  return Length(d) <= Length(remembered) * Allowance();
}

inline bool SameMatrix(const _VEKZMATRIX3& remembered, const _VEKZMATRIX3& value) {
  for (int i = 0; i < 3; ++i)
    if (!SameVector(remembered.v[i], value.v[i])) return false;
  return true;
}

// Point for point.
inline bool SameCurve(const VekZCnvPolyLine& a, const VekZCnvPolyLine& b) {
  if (a.GetCount() != b.GetCount()) return false;
  for (int32_t i = 0; i < a.GetCount(); ++i) {
    const _VEKZVECTOR2& p = a.GetPoint(i);
    const _VEKZVECTOR2& q = b.GetPoint(i);
    if (!SameDouble(p.x, q.x) || !SameDouble(p.y, q.y)) return false;
  }
  return true;
}

inline bool SameNonlinear(const VekZColorNonlinear& a, const VekZColorNonlinear& b) {
  return SameCurve(a.m_LineB, b.m_LineB) && SameCurve(a.m_LineG, b.m_LineG) && SameCurve(a.m_LineR, b.m_LineR) &&
         SameDouble(a.m_Level, b.m_Level) && SameDouble(a.m_PointxMax, b.m_PointxMax) &&
         SameDouble(a.m_FactorR, b.m_FactorR) && SameDouble(a.m_FactorB, b.m_FactorB) &&
         SameDouble(a.m_Factor, b.m_Factor);
}

// Copies a curve (a curve has no assignment): with share, dst holds src's points in common
// until either changes; else dst takes its own copy of them. 0, or -1 when memory is short.
inline int16_t CopyCurve(VekZCnvPolyLine* dst, const VekZCnvPolyLine& src, bool share) {
  if (share) {
    dst->Share(src);
    return 0;
  }
  return dst->SetPoint(src.GetPoints(), src.GetCount(), 0);
}

}  // namespace VekEDevelopCompare
