// VekEAutoExposureCalc0: an exposure correction in EV from the statistics of an automatic
// scan. Every cell's mean colour is white-balanced, clipped at the smallest channel range and
// converted by a colour matrix, and weighted by its pixel counts and relative deviations;
// histograms of the cells' levels in EV give per output channel a weighted mean level and a
// highlight level. The correction is the mean of the second and third smallest of the six
// corrections that bring the means to the target and the highlights to the highlight target.
// CalcAE changes no member: threads may compute with one calculator while nobody sets.
#pragma once

#include <cstdint>

#include "VekEImageTypeDefine.h"
#include "VekZMatrix3.h"
#include "VekZObjContents.h"

class VekEISScanAutoResult;

class VekEAutoExposureCalc0 : public VekEImageTypeDefine, public VekZObjContents {
 public:
  struct CalcInfo {
    double m_MeanEV[3];
    double m_HighlightEV[3];
    double m_Correction;  // before clamping
    uint8_t m_Valid;
  };

  VekEAutoExposureCalc0();
  ~VekEAutoExposureCalc0() override = default;

  // The seven settings in member order. 0.
  int16_t SetEnvironment(double target, int32_t meanPctLow, int32_t meanPctHigh, double highlight,
                         int32_t highlightPct, int32_t histSize, double weightOffset);
  // Red and blue gains and a copy of the matrix (null: the identity). 0.
  int16_t SetCalcInfo(double gainR, double gainB, const _VEKZMATRIX3* matrix);
  // The correction, clamped to lowest .. highest, into *correction; info (when given) gets the
  // levels and the unclamped correction. 0; -1 for raw statistics, a null result or output, an
  // empty cell rectangle, a zero or negative channel range, a histogram size below 1 or a
  // working array that cannot be had.
  int16_t CalcAE(double* correction, const VekEISScanAutoResult* result, CalcInfo* info, double lowest,
                 double highest) const;

  double m_Target = 0.13;
  int32_t m_MeanPctLow = 0;
  int32_t m_MeanPctHigh = 99;
  double m_Highlight = 0.85;
  int32_t m_HighlightPct = 88;
  int32_t m_HistSize = 64;
  double m_WeightOffset = 0.01;
  double m_GainR = 1.0;
  double m_GainB = 1.0;
  _VEKZMATRIX3 m_Matrix;
};
