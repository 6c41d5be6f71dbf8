/*
 * Derives red and blue gains from the colour differences inside the cells of a scan. Both CalcAWB
 * methods run the same course: filter the differences, sum them with weights, fetch the defaults,
 * replace these by ratios of the sums where red and blue are positive, and hand the result to
 * Output. The base sorts differences by temperature into Classes; the derived calculator tries the
 * under-water fit first and passes on what does not fit. Sums are local to a call, while the
 * calculator and the settings must be in place before it.
 */
#include "VekEAutoWBCalc0.h"

#include <algorithm>
#include <cmath>

#include "VekEISScanAutoResult.h"
#include "VekYPerformanceProfiler.h"
#include "VekZColorCIE.h"
#include "VekZVector2.h"

// The four light classes: centre and edge temperature, centre and half-width of the black-body
// offset, and the mixing factor; the accumulated colours of one call.
struct VekEAutoWBCalc0::Classes {
  // The temperatures are turned into mired, where each class is symmetric: 6800 and 5300 K become
  // a centre of 147.1 and a half-width of 41.6. The edge temperature fixes the width on both
  // sides.
  static constexpr double kKelvinCenter[4] = {6800, 5800, 5300, 3000};
  static constexpr double kKelvinLimit[4] = {5300, 4600, 3800, 2300};
  static constexpr double kDBBCenter[4] = {0.003, 0.003, 0.005, 0.0};
  static constexpr double kDBBLimit[4] = {0.007, 0.007, 0.01, 0.01};
  static constexpr double kFactSampler[4] = {1.0, 1.0, 0.7, 0.1};

  double center[4], half[4], limit2[4];
  double sum[4][3] = {};  // blue, green, red per class

  Classes() {
    for (int j = 0; j < 4; ++j) {
      double c = 0, e = 0;
      VekZColorCIE::Kelvin2Mired(&c, kKelvinCenter[j]);
      VekZColorCIE::Kelvin2Mired(&e, kKelvinLimit[j]);
      center[j] = c;
      half[j] = std::fabs(c - e);
      limit2[j] = kDBBLimit[j] * kDBBLimit[j];
    }
  }
  // The 3000 K class is the widest, with about 101.4 mired.
  double LargestHalf() const { return *std::max_element(half, half + 4); }

  // A difference colour of temperature kelvin and black-body offset tint into every class it
  // lies in.
  void Add(double dB, double dG, double dR, double kelvin, double tint) {
    const double m = 1e6 / kelvin;
    for (int j = 0; j < 4; ++j) {
      // The weight falls linearly to 0 at the temperature edge and as a parabola at the offset
      // edge, and classes overlap. At 5800 K and offset 0.003 the first three classes get about
      // 16.3, 45.0 and 55.9 (58.2 times 0.96), the last none. The negated comparisons also skip
      // NaN.
      const double p = half[j] - std::fabs(center[j] - m);
      if (!(p > 0)) continue;
      const double t = tint - kDBBCenter[j];
      const double s = (limit2[j] - t * t) / limit2[j];
      if (!(s > 0)) continue;
      const double w = p * s;
      sum[j][0] += dB * w;
      sum[j][1] += dG * w;
      sum[j][2] += dR * w;
    }
  }
  // The mixed colour: blue, green, red.
  void Mix(double out[3]) const {
    for (int c = 0; c < 3; ++c) {
      out[c] = 0;
      for (int j = 0; j < 4; ++j) out[c] += kFactSampler[j] * sum[j][c];
    }
  }
};

namespace auto_wb {

// A fraction of a channel's range, truncated toward zero and held to 16 bits.
double DarkThreshold(int32_t saturation, int32_t black, double fraction) {
  // A range of 4000 with fraction 0.008 gives 32. The result is never negative, so a difference
  // above it is a valid divisor.
  const double t = std::trunc((static_cast<double>(saturation) - black) * fraction);
  return std::clamp(std::isnan(t) ? 0.0 : t, 0.0, 65535.0);
}

// The difference of one cell's two specular groups.
struct CellDiff {
  double dB, dG, dR, dL, lumA;
};

// The black level cancels out of the four differences; only lumA, the reference for the luminance
// limits, depends on it.
CellDiff Difference(const VekEISScanAutoResult& result, const VekEISScanAutoResult::AreaStat& cell) {
  const double kB = result.m_BlackPixel.b, kG = result.m_BlackPixel.g, kR = result.m_BlackPixel.r;
  const double kL = result.m_BlackPixel.a;
  const double* a = cell.m_SpecularA;
  const double* b = cell.m_SpecularB;
  return {(a[0] - kB) - (b[0] - kB), (a[1] - kG) - (b[1] - kG), (a[2] - kR) - (b[2] - kR), (a[3] - kL) - (b[3] - kL),
          a[3] - kL};
}

bool Within(double v, double lowest, double highest) { return v >= lowest && v <= highest; }

// The daylight-under-water fit of gains: depth, shape and temperature; false when a call fails.
bool UnderWaterFit(const VekZWBCalc& calc, double rR, double rB, double* depth, double* shape, double* kelvin) {
  _VEKZVECTOR2 xy{0, 0};
  if (calc.WB2xy(&xy, rR, rB) != 0) return false;
  double tint = 0;
  return VekZColorCIE::Calcxy2DaylightWDGF(depth, shape, kelvin, &tint, xy, 7) == 0;
}

bool ShapeWithin(double f) {
  // The margin is relative, 2e-10 at the bounds, so a value that rounding pushed just past 2 still
  // counts; NaN does not.
  const double widen = std::fabs(f) * 1e-10;
  return f >= -2.0 - widen && f <= 2.0 + widen;
}

// The weight of a fitted cell: its distance in mired from 6500 K within the widest class, less
// with depth; 0 or less when it does not count.
double UnderWaterWeight(double largestHalf, double depth, double kelvin) {
  const double w = largestHalf - std::fabs(153.84615384615384 - 1e6 / kelvin);
  if (!(w > 0)) return 0;
  // The factor runs from 3.0 at depth 0 to 0.1 at 1500. At 6500 K and depth 750 the weight is 1.55
  // times the largest half-width, about 157.
  return (3.0 - 2.9 * depth / 1500.0) * w;
}

}  // namespace auto_wb

int16_t VekEAutoWBCalc0::SetEnvironment(double dark, double diffMin, double diffMax) {
  m_EnvDark = dark;
  m_EnvDiffMin = diffMin;
  m_EnvDiffMax = diffMax;
  return 0;
}

// The later of SetDefaultKelvin and SetDefaultGain decides; the other's values stay stored but are
// ignored.
int16_t VekEAutoWBCalc0::SetDefaultKelvin(double kelvin, double tint) {
  m_DefaultKelvin = kelvin;
  m_DefaultTint = tint;
  m_UseDefaultGain = 0;
  return 0;
}

int16_t VekEAutoWBCalc0::SetDefaultGain(double gainR, double gainB) {
  m_DefaultGain[0] = gainR;
  m_DefaultGain[1] = gainB;
  m_UseDefaultGain = 1;
  return 0;
}

int16_t VekEAutoWBCalc0::SetCalcInfo(VekZObjContainer<VekZWBCalc> wbCalc) {
  m_WBCalc = wbCalc;
  return 0;
}

int16_t VekEAutoWBCalc0::Defaults(const VekZWBCalc& calc, double* gainR, double* gainB) const {
  if (m_UseDefaultGain) {
    *gainR = m_DefaultGain[0];
    *gainB = m_DefaultGain[1];
    return 0;
  }
  return calc.Kelvin2WB(gainR, gainB, m_DefaultKelvin, m_DefaultTint) == 0 ? 0 : -1;
}

void VekEAutoWBCalc0::Output(double r, double b, double* gainR, double* gainB, CalcInfo* info, double lowest,
                             double highest) {
  // NaN fails both comparisons and passes through unchanged.
  auto clamp = [&](double g) { return g < lowest ? lowest : (g > highest ? highest : g); };
  *gainR = clamp(r);
  *gainB = clamp(b);
  if (info != nullptr) *info = {r, b, 1};
}

int16_t VekEAutoWBCalc0::CalcAWB(double* gainR, double* gainB, const VekEISScanAutoResult* result, CalcInfo* info,
                                 double lowest, double highest) const {
  static VekYPerformanceProfiler section("VekEAutoWBCalc0::CalcAWB()");
  section.Enter();
  struct ExitSection {
    VekYPerformanceProfiler& s;
    ~ExitSection() { s.Exit(); }
  } exitSection{section};

  const VekZWBCalc* calc = m_WBCalc.PeekContents();
  if (calc == nullptr || gainR == nullptr || gainB == nullptr || result == nullptr) return -1;
  using namespace auto_wb;
  const double tB = DarkThreshold(result->m_MaxPixel.b, result->m_BlackPixel.b, m_EnvDark);
  const double tG = DarkThreshold(result->m_MaxPixel.g, result->m_BlackPixel.g, m_EnvDark);
  const double tR = DarkThreshold(result->m_MaxPixel.r, result->m_BlackPixel.r, m_EnvDark);
  Classes classes;
  const int32_t grid = VekEISScanAutoResult::kGrid;
  const _VEKZRECT& area = result->m_AreaRect;
  // An empty rectangle is no error here: the loops do not run and the defaults come back.
  for (int32_t y = std::max(area.top, 0); y < std::min(area.bottom, grid); ++y)
    for (int32_t x = std::max(area.left, 0); x < std::min(area.right, grid); ++x) {
      const VekEISScanAutoResult::AreaStat& cell = result->Cell(x, y);
      if (!cell.m_SpecularValid) continue;
      const CellDiff d = Difference(*result, cell);
      if (!(d.dB > tB && d.dG > tG && d.dR > tR && d.dL >= m_EnvDiffMin * d.lumA && d.dL <= m_EnvDiffMax * d.lumA))
        continue;
      // These gains bring red and blue up or down to green: differences of blue 80, green 100 and
      // red 50 give 2.0 for red and 1.25 for blue. Cells whose own gains leave the permitted
      // limits are dropped, not clamped.
      const double rR = d.dG / d.dR, rB = d.dG / d.dB;
      if (!Within(rR, lowest, highest) || !Within(rB, lowest, highest)) continue;
      double kelvin = 0, tint = 0;
      if (calc->WB2Kelvin(&kelvin, rR, rB, &tint) != 0) continue;
      classes.Add(d.dB, d.dG, d.dR, kelvin, tint);
    }
  double r = 0, b = 0;
  // The defaults are needed even when cells were usable, so a default temperature without gains
  // fails the whole call.
  if (Defaults(*calc, &r, &b) != 0) return -1;
  double mixed[3];
  classes.Mix(mixed);
  // Colours are summed before dividing, so strong differences count more than weak ones. The gains
  // change together or not at all.
  if (mixed[2] > 0 && mixed[0] > 0) {
    r = mixed[1] / mixed[2];
    b = mixed[1] / mixed[0];
  }
  Output(r, b, gainR, gainB, info, lowest, highest);
  return 0;
}

// Starts with lower dark and luminance limits than the base, so weaker differences take part.
VekEAutoWBCalcUW0::VekEAutoWBCalcUW0() { VekEAutoWBCalc0::SetEnvironment(0.003, 0.02, 0.33); }

int16_t VekEAutoWBCalcUW0::SetEnvironment(double dark, double diffMin, double diffMax) {
  return VekEAutoWBCalc0::SetEnvironment(dark, diffMin, diffMax);
}

int16_t VekEAutoWBCalcUW0::CalcAWB(double* gainR, double* gainB, const VekEISScanAutoResult* result, CalcInfo* info,
                                   double lowest, double highest) const {
  static VekYPerformanceProfiler section("VekEAutoWBCalcUW0::CalcAWB()");
  section.Enter();
  struct ExitSection {
    VekYPerformanceProfiler& s;
    ~ExitSection() { s.Exit(); }
  } exitSection{section};

  const VekZWBCalc* calc = m_WBCalc.PeekContents();
  if (calc == nullptr || gainR == nullptr || gainB == nullptr || result == nullptr) return -1;
  using namespace auto_wb;
  const double tB = DarkThreshold(result->m_MaxPixel.b, result->m_BlackPixel.b, m_EnvDark);
  const double tG = DarkThreshold(result->m_MaxPixel.g, result->m_BlackPixel.g, m_EnvDark);
  const double tR = DarkThreshold(result->m_MaxPixel.r, result->m_BlackPixel.r, m_EnvDark);
  Classes classes;
  const double largestHalf = classes.LargestHalf();
  double under[3] = {0, 0, 0}, underWeight = 0, fallback[3] = {0, 0, 0};
  const int32_t grid = VekEISScanAutoResult::kGrid;
  const _VEKZRECT& area = result->m_AreaRect;
  for (int32_t y = std::max(area.top, 0); y < std::min(area.bottom, grid); ++y)
    for (int32_t x = std::max(area.left, 0); x < std::min(area.right, grid); ++x) {
      const VekEISScanAutoResult::AreaStat& cell = result->Cell(x, y);
      if (!cell.m_SpecularValid) continue;
      const CellDiff d = Difference(*result, cell);
      // The ratios are formed before the signs are known; the positive-difference tests in both
      // branches below decide whether they are used.
      const double rR = d.dG / d.dR, rB = d.dG / d.dB;
      const bool gainsWithin = Within(rR, lowest, highest) && Within(rB, lowest, highest);
      if (d.dB > tB && d.dG > tG && d.dR > tR && d.dL >= m_EnvDiffMin * d.lumA && d.dL <= m_EnvDiffMax * d.lumA &&
          gainsWithin) {
        double depth = 0, shape = 0, kelvin = 0, weight = 0;
        // The fit has to run first because it fills depth, shape and kelvin for the tests after
        // it, and the weight is computed only for a depth in range.
        if (UnderWaterFit(*calc, rR, rB, &depth, &shape, &kelvin) && depth >= 0 && depth <= 1500 &&
            ShapeWithin(shape) && (weight = UnderWaterWeight(largestHalf, depth, kelvin)) > 0) {
          under[0] += d.dB * weight;
          under[1] += d.dG * weight;
          under[2] += d.dR * weight;
          underWeight += weight;
        } else {
          double tint = 0;
          // A cell the model rejects still counts as ordinary light, so a scene above water is
          // handled as in the base.
          if (calc->WB2Kelvin(&kelvin, rR, rB, &tint) == 0) classes.Add(d.dB, d.dG, d.dR, kelvin, tint);
        }
      }
      // Until one cell fits the model strictly, the cells that fit it loosely are kept apart.
      if (underWeight == 0 && d.dB > 1e-10 && d.dG > 1e-10 && d.dR > 1e-10 && gainsWithin) {
        double depth = 0, shape = 0, kelvin = 0, weight = 0;
        if (UnderWaterFit(*calc, rR, rB, &depth, &shape, &kelvin) && depth > 0 && depth <= 1500 &&
            ShapeWithin(shape) && (weight = UnderWaterWeight(largestHalf, depth, kelvin)) > 0) {
          fallback[0] += d.dB * weight;
          fallback[1] += d.dG * weight;
          fallback[2] += d.dR * weight;
        }
      }
    }
  double r = 0, b = 0;
  if (Defaults(*calc, &r, &b) != 0) return -1;
  double mixed[3];
  classes.Mix(mixed);
  // Under-water sums enter without a class factor, and with weights up to three times the
  // half-width they outweigh the classes at shallow depth.
  for (int c = 0; c < 3; ++c) mixed[c] += under[c];
  if (mixed[2] > 0 && mixed[0] > 0) {
    r = mixed[1] / mixed[2];
    b = mixed[1] / mixed[0];
  } else if (fallback[2] > 0 && fallback[0] > 0) {
    r = fallback[1] / fallback[2];
    b = fallback[1] / fallback[0];
  }
  Output(r, b, gainR, gainB, info, lowest, highest);
  return 0;
}
