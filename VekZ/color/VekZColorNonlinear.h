// VekZColorNonlinear: a per-channel correction of a colour: three tone curves, one each for
// blue, green and red, applied to the channels independently.
//
// The curves are stored normalised to an environment of five numbers (level in percent,
// largest input value, red and blue factors, common factor), so that a colour profile with
// another input range or white balance rescales the correction by overwriting the
// environment. Channel scales: s = level / 100 * factor * point x max for green, s * red
// factor for red, s * blue factor for blue.
//
// All members are public data. Threads: as the tone curves (conversions through one
// unchanged object may run in several threads).
//
// Older names of these members, as some callers still know them: m_LineB/G/R = m_Curve[0..2],
// m_Level = m_Scale, m_FactorR = m_Factor[0], m_FactorB = m_Factor[1], m_Factor = m_Factor[2].
#pragma once

#include <cstdint>

#include "VekZCnvPolyLine.h"
#include "VekZVector3.h"

class VekZCacheManKey;
class VekZStorage;

class VekZColorNonlinear {
 public:
  VekZColorNonlinear() = default;
  VekZColorNonlinear(const VekZColorNonlinear& other) = default;
  // Copies the curves (unsorted) and the five numbers.
  VekZColorNonlinear& operator=(const VekZColorNonlinear& other);
  ~VekZColorNonlinear() = default;

  // Applies the three curves (no clamping anywhere).
  _VEKZVECTOR3 Convert(const _VEKZVECTOR3& v) const;
  // Sets the curves from points in input units, normalised by the environment as it is now.
  // -1 for a count below 1 or short memory (nothing changed); -1 from a curve of one point
  // (the curves set before it keep their new points).
  int16_t SetPoint(const _VEKZVECTOR2* blue, int32_t blueCount, const _VEKZVECTOR2* green, int32_t greenCount,
                   const _VEKZVECTOR2* red, int32_t redCount);
  // dst[i] = (x / P * k, y / ym * xm / P * k) with (xm, ym) the source point of largest x.
  static void Normalize(_VEKZVECTOR2* dst, const _VEKZVECTOR2* src, double pointxMax, int32_t count, double scale);
  // Each curve of this object applied after the other's of the same channel; the
  // environment is this object's.
  VekZColorNonlinear operator*(const VekZColorNonlinear& other) const;
  // The curves red, green, blue in the curve text form under "NonLinearR=", "NonLinearG=",
  // "NonLinearB=". The first failing curve's status, else 0.
  int16_t WriteToTextFile(VekZStorage* storage) const;
  int16_t ReadFromTextFile(VekZStorage* storage);

  // Folds the points (x, then y, as doubles) of the blue, green and red curves into a cache
  // key, each curve as a tone curve stores it; the key is unchanged when no curve has more
  // than one point. VekZCacheManKey::SetNonLinear calls it.
  void FoldInto(VekZCacheManKey& key) const;

  // True when any curve has more than one point.
  bool HasCurves() const { return m_LineB.GetCount() > 1 || m_LineG.GetCount() > 1 || m_LineR.GetCount() > 1; }
  // Copies the environment numbers of another correction.
  void SetEnvironment(double level, double pointxMax, double factorR, double factorB, double factor) {
    m_Level = level;
    m_PointxMax = pointxMax;
    m_FactorR = factorR;
    m_FactorB = factorB;
    m_Factor = factor;
  }

  VekZCnvPolyLine m_LineB;
  VekZCnvPolyLine m_LineG;
  VekZCnvPolyLine m_LineR;
  double m_Level = 100.0;
  double m_PointxMax = 65535.0;
  double m_FactorR = 1.0;
  double m_FactorB = 1.0;
  double m_Factor = 1.0;
};
