// VekZColorMatrix: estimation of the 3x3 matrix that best maps measured device colours onto
// their target colours.
//
// Given colour correspondences (source, target, weight; components 0 blue, 1 green, 2 red),
// a genetic search finds the matrix with the least weighted mean colour difference: every
// triple of correspondences yields one exact candidate; the best candidates survive, the
// worse half of them is mutated, all pairs of survivors are crossed, for a fixed number of
// generations. Every candidate is normalised by a row-sum rule (by default every row sums to
// 1, so a neutral input stays neutral). Eight colour-difference measures are offered.
//
// The search draws from a generator of its own, seeded with 0 at each search: results are
// reproducible and independent of other users of the C library's generator.
//
// Statuses: 0, -1 (refusal), or a called operation's status (-10101 singular matrix).
// Threads: no locks; one object is used by one thread at a time (its result cache changes
// inside const operations). Searches of different objects may run in parallel.
#pragma once

#include <cstdint>
#include <random>

#include "VekZBuffer.h"
#include "VekZMatrix3.h"
#include "VekZVector2.h"
#include "VekZVector3.h"

// One colour correspondence.
struct _VEKZCOLORMATRIX_COLORS {
  double source[3];
  double target[3];
  double weight;
};

// One candidate of the search.
struct _VEKZCOLORMATRIX_CELL {
  _VEKZMATRIX3 matrix;
  double error;
};

class VekZColorMatrix {
 public:
  // Colour-difference measures (see CalcColorDiff2).
  typedef int32_t _ESTIMATE_METHOD;
  // Row-sum rules: 0 none, 1 every row to the mean row sum, 2 mean row sum to 1, 3 every row
  // to 1 (default).
  typedef int32_t _CALC_METHOD;

  VekZColorMatrix();
  VekZColorMatrix(const VekZColorMatrix& other);
  // Every measure: 0 and 1 squared; 2 chromaticity; 3 u'v'; 4 L*u*v*; 5 L*u*v* as lightness,
  // chroma, hue; 6 L*a*b*; 7 L*a*b* as lightness, chroma, hue with quadrant weights. A
  // missing to-XYZ matrix takes the components as Z, Y, X; a missing white point is the
  // XYZ of (255, 255, 255).
  virtual double CalcColorDiff2(const _VEKZVECTOR3& estimate, const _VEKZVECTOR3& target, const _VEKZVECTOR3* whitePoint,
                                const VekZMatrix3* toXYZ) const;
  virtual VekZColorMatrix& operator=(const VekZColorMatrix& other);
  // A new heap copy, owned by the caller.
  virtual VekZColorMatrix* Dup() const { return new VekZColorMatrix(*this); }
  virtual ~VekZColorMatrix() = default;

  // Setters store a changed value and clear the cached result; 0.
  int16_t SetCalcMethod(_CALC_METHOD method);
  _CALC_METHOD GetCalcMethod() const { return m_CalcMethod; }
  int16_t SetIdenCnt(int32_t generations);
  int32_t GetIdenCnt() const { return m_IdenCnt; }
  int16_t SetAlive(int32_t survivors);
  int32_t GetAlive() const { return m_Alive; }
  int16_t SetFactTH(double amplitude);
  double GetFactTH() const { return m_FactTH; }
  // -1 for a level not above 0 (level unchanged).
  int16_t SetClippingLevel(double level);
  double GetClippingLevel() const { return m_ClippingLevel; }
  // Weights null: (1, 1, 1). Weights within 1e-10 of the stored ones (relative) keep them.
  int16_t SetEstimateMethod(_ESTIMATE_METHOD method, const _VEKZVECTOR3* weights);
  _ESTIMATE_METHOD GetEstimateMethod(_VEKZVECTOR3* weights) const;

  // Replaces the correspondences (the old ones are gone even on failure); -1 for a count
  // below 1 or no memory.
  int16_t SetColorMatching(const _VEKZCOLORMATRIX_COLORS* colors, int32_t count);
  int16_t GetColorMatching(_VEKZCOLORMATRIX_COLORS* colors) const;
  int32_t GetColorMatchingCount() const { return m_Colors.GetCount(); }

  // The estimated matrix (searching when the cached result is stale) and the root of its
  // weighted mean error. With a to-XYZ matrix the result is turned into a device-to-RGB
  // matrix for the primaries (null: sRGB) and the white point's chromaticity (null: sRGB
  // white). The white point (XYZ) and to-XYZ matrix serve the measures 3 to 7; they are
  // used only when a search runs. -1 for fewer than 3 correspondences, no usable triple, no
  // memory or Alive below 1 (nothing written).
  int16_t GetColorMatrix(_VEKZMATRIX3* matrix, double* error, const _VEKZVECTOR3* whitePoint,
                         const VekZMatrix3* toXYZ, const _VEKZVECTOR2* primaries) const;

  // The search; stores the result matrix and error.
  int16_t CalcMatrix(const _VEKZVECTOR3* whitePoint, const VekZMatrix3* toXYZ) const;
  // Weighted mean difference of the matrix over the pairs (not a number for count < 1).
  double EstimateMatrix(const _VEKZMATRIX3& m, const _VEKZCOLORMATRIX_COLORS* colors, int32_t count,
                        const _VEKZVECTOR3* whitePoint, const VekZMatrix3* toXYZ) const;
  // The genetic operators; each answers its normalisation's (or inversion's) status.
  int16_t CalcOneMatrix(_VEKZMATRIX3* out, const _VEKZCOLORMATRIX_COLORS& a, const _VEKZCOLORMATRIX_COLORS& b,
                        const _VEKZCOLORMATRIX_COLORS& c) const;
  int16_t CombineMatrix(_VEKZMATRIX3* out, const _VEKZMATRIX3& a, const _VEKZMATRIX3& b) const;
  int16_t TotsuzenHeniMatrix(_VEKZMATRIX3* m) const;
  // The row-sum rule; out may be in. -1 (out unchanged) when a rule needs positive row sums.
  static int16_t NormalizeMatrix(_VEKZMATRIX3* out, const _VEKZMATRIX3& in, _CALC_METHOD method);
  // Measures 0 and 1 (0 for others).
  double CalcColorDiff(const _VEKZVECTOR3& estimate, const _VEKZVECTOR3& target) const;

  _ESTIMATE_METHOD m_EstimateMethod = 0;
  _VEKZVECTOR3 m_Weight;
  VekZBuffer<_VEKZCOLORMATRIX_COLORS> m_Colors;
  _CALC_METHOD m_CalcMethod = 3;
  double m_ClippingLevel = 255.0;
  double m_FactTH = 0.004;
  int32_t m_IdenCnt = 20000;
  int32_t m_Alive = 7;
  int32_t m_TimeLimit = -1;  // seconds; negative: none
  mutable _VEKZMATRIX3 m_ResultMatrix = VekZMatrix3::m_zero;
  mutable double m_ResultError = 0;
  mutable uint8_t m_bCalculated = 0;
  mutable int32_t m_LastImprovement = 0;

 private:
  // The search's own generator: draws 0 .. 2147483647, reseeded with 0 by each search.
  int32_t Draw() const { return static_cast<int32_t>(m_Random() >> 1); }
  mutable std::mt19937 m_Random{0};
};
