/*
 * Turns the per-cell statistics of a scan into one exposure correction. CalcAE reads the stored
 * settings and works in passes over local data: usable cells become entries, entries fill two
 * histograms per output channel, and each pair of histograms yields a mean and a highlight level.
 * Levels are measured relative to the target, so 0 EV means on target. Entries are kept between
 * the passes because their weights are scaled by the heaviest one, known only after the last cell.
 */
#include "VekEAutoExposureCalc0.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "VekEISScanAutoResult.h"
#include "VekYPerformanceProfiler.h"
#include "VekZHistScan.h"
#include "VekZTiffExif.h"

namespace auto_exposure {

// Converting a double outside the int32_t range is undefined in C++, so both limits are tested
// before the cast, which drops the fraction.
int32_t SaturateToInt32(double v) {
  if (!(v >= -2147483648.0)) return INT32_MIN;  // NaN too
  if (v > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

struct Entry {
  int32_t o[3];
  int32_t weight;
};

}  // namespace auto_exposure

// m_Matrix has no initial value in the class; this call gives it the identity.
VekEAutoExposureCalc0::VekEAutoExposureCalc0() { SetCalcInfo(1.0, 1.0, nullptr); }

int16_t VekEAutoExposureCalc0::SetEnvironment(double target, int32_t meanPctLow, int32_t meanPctHigh, double highlight,
                                              int32_t highlightPct, int32_t histSize, double weightOffset) {
  m_Target = target;
  m_MeanPctLow = meanPctLow;
  m_MeanPctHigh = meanPctHigh;
  m_Highlight = highlight;
  m_HighlightPct = highlightPct;
  m_HistSize = histSize;
  m_WeightOffset = weightOffset;
  return 0;
}

int16_t VekEAutoExposureCalc0::SetCalcInfo(double gainR, double gainB, const _VEKZMATRIX3* matrix) {
  m_GainR = gainR;
  m_GainB = gainB;
  if (matrix != nullptr) {
    m_Matrix = *matrix;
  } else {
    m_Matrix = _VEKZMATRIX3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  }
  return 0;
}

int16_t VekEAutoExposureCalc0::CalcAE(double* correction, const VekEISScanAutoResult* result, CalcInfo* info,
                                      double lowest, double highest) const {
  static VekYPerformanceProfiler section("VekEAutoExposureCalc0::CalcAE()");
  section.Enter();
  struct ExitSection {
    VekYPerformanceProfiler& s;
    ~ExitSection() { s.Exit(); }
  } exitSection{section};

  using auto_exposure::Entry;
  if (correction == nullptr || result == nullptr || result->m_PixelFormat == PF_BAYER) return -1;
  const _VEKZRECT& area = result->m_AreaRect;
  const int32_t grid = VekEISScanAutoResult::kGrid;
  const int32_t left = std::max(area.left, 0), top = std::max(area.top, 0);
  const int32_t right = std::min(area.right, grid), bottom = std::min(area.bottom, grid);
  if (right <= left || bottom <= top) return -1;
  // A zero range would make every relative level infinite: refused.
  const int32_t rangeB = result->m_MaxPixel.b - result->m_BlackPixel.b;
  const int32_t rangeG = result->m_MaxPixel.g - result->m_BlackPixel.g;
  const int32_t rangeR = result->m_MaxPixel.r - result->m_BlackPixel.r;
  // The smallest range serves as white for all channels: with 4000, 3900 and 3800 each is clipped
  // at 3800, so a cell that reaches white in all three enters the matrix neutral.
  const int32_t range = std::min({rangeB, rangeG, rangeR});
  if (range <= 0 || m_HistSize < 1 || m_HistSize > 65536) return -1;

  std::vector<Entry> entries;
  try {
    // Reserving for the whole rectangle confines allocation failure to this block; the push_back
    // calls below stay within the capacity.
    entries.reserve(static_cast<size_t>(right - left) * static_cast<size_t>(bottom - top));
  } catch (...) {
    return -1;
  }

  const double a = m_Target;
  const double L = range;
  const double E = VekZTiffExif::Cnv_Gain2Ev(1.0 / a);
  const double T = VekZTiffExif::Cnv_Gain2Ev(m_Highlight / a);
  // Lowest divisor for the relative deviations, so that noise in near-black cells does not get a
  // huge weight. With a target of 0.13 it is 1.69 % of the range.
  const double U = L * a * a;
  const double Q = a / 32;
  const int32_t bins = 2 * m_HistSize;
  // Scales -E to 0 and full range (+E) to m_HistSize. The upper half of the bins takes levels that
  // the matrix lifts above full range.
  const double s = m_HistSize / (2 * E);
  // Levels under 1/32 of the target count as -5 EV, which also keeps zero and negative levels away
  // from the logarithm.
  auto ev = [&](double x) { return x < Q ? -5.0 : VekZTiffExif::Cnv_Gain2Ev(x / a); };

  // Cell values and weights.
  int32_t maxWeight = 0;
  const _VEKZVECTOR3* col = m_Matrix.v;
  for (int32_t y = top; y < bottom; ++y) {
    for (int32_t x = left; x < right; ++x) {
      const VekEISScanAutoResult::AreaStat& cell = result->Cell(x, y);
      if (!cell.m_AvgValid) continue;
      const int64_t b = int64_t{cell.m_AvgPixel.b} - result->m_BlackPixel.b;
      const int64_t g = int64_t{cell.m_AvgPixel.g} - result->m_BlackPixel.g;
      const int64_t r = int64_t{cell.m_AvgPixel.r} - result->m_BlackPixel.r;
      const double bb = std::min(L, b * m_GainB), gg = std::min(L, static_cast<double>(g)),
                   rr = std::min(L, r * m_GainR);
      Entry e;
      e.o[0] = auto_exposure::SaturateToInt32(col[0].x * bb + col[1].x * gg + col[2].x * rr);
      e.o[1] = auto_exposure::SaturateToInt32(col[0].y * bb + col[1].y * gg + col[2].y * rr);
      e.o[2] = auto_exposure::SaturateToInt32(col[0].z * bb + col[1].z * gg + col[2].z * rr);
      // Deviations are taken relative to the levels before gain, so detailed cells weigh more than
      // flat ones; m_WeightOffset leaves a flat cell a share by its pixel count.
      const double w = cell.m_Count[0] * (cell.m_StDev.c0 / std::max(static_cast<double>(b), U) + m_WeightOffset) +
                       cell.m_Count[1] * (cell.m_StDev.c1 / std::max(static_cast<double>(g), U) + m_WeightOffset) +
                       cell.m_Count[2] * (cell.m_StDev.c2 / std::max(static_cast<double>(r), U) + m_WeightOffset);
      e.weight = auto_exposure::SaturateToInt32(std::floor(w + 0.5));
      maxWeight = std::max(maxWeight, e.weight);
      entries.push_back(e);
    }
  }

  // Level and highlight histograms per output channel.
  VekZHistScan level[3], highlight[3];
  for (int32_t c = 0; c < 3; ++c)
    if (level[c].SetHistRange(bins, 0, static_cast<uint32_t>(bins)) != 0 ||
        highlight[c].SetHistRange(bins, 0, static_cast<uint32_t>(bins)) != 0)
      return -1;
  // An entry is placed by one channel but adds all three outputs, and the bins are filled
  // directly, so the totals in m_counts have to be raised here as well.
  auto addTo = [](VekZHistScan& h, size_t bin, const int32_t* o, int64_t weight) {
    VekZHistScan::Bin& entry = h.m_bins[bin];
    for (int32_t k = 0; k < 3; ++k) {
      entry.sum[k] += weight * o[k];
      h.m_counts[k] += static_cast<int32_t>(weight);
    }
    entry.count += static_cast<int32_t>(weight);
  };
  for (const Entry& e : entries) {
    // The heaviest cell gets 256 and cells below 1/256 of it get 0. The product needs 64 bits.
    const int64_t v = maxWeight > 0 ? int64_t{e.weight} * 256 / maxWeight : 1;
    const int32_t lo = std::min({e.o[0], e.o[1], e.o[2]}), hi = std::max({e.o[0], e.o[1], e.o[2]});
    // Colour spread as a fraction of the range in 1/256 steps. Outputs 100, 300 and 500 with L =
    // 1000 give 102: in the highlight histograms the lowest channel then counts 1 and the other
    // two 102.
    const int32_t chroma = auto_exposure::SaturateToInt32(std::floor((static_cast<double>(hi) - lo) / L * 256 + 0.5));
    for (int32_t c = 0; c < 3; ++c) {
      const int32_t k = auto_exposure::SaturateToInt32(std::floor((ev(e.o[c] / L) + E) * s + 0.5));
      size_t bin;
      if (k < 0) {
        bin = 0;
      } else if (k > bins) {
        bin = static_cast<size_t>(bins) + 1;
      } else {
        // Bin 0 lies below the scale and bin bins + 1 above it. The bins + 1 values of k are
        // squeezed into bins 1 to bins: with 128 bins, k = 0 and 1 share bin 1 and k = 128 lands
        // in bin 128.
        bin = 1 + static_cast<size_t>(int64_t{k} * bins / (bins + 1));
      }
      addTo(level[c], bin, e.o, v);
      addTo(highlight[c], bin, e.o, e.o[c] == lo ? 1 : chroma);
    }
  }

  // Mean and highlight levels.
  double mean[3], high[3];
  for (int32_t c = 0; c < 3; ++c) {
    const int32_t lo = level[c].GetHistPoint(m_MeanPctLow);
    const int32_t hi = level[c].GetHistPoint(m_MeanPctHigh);
    double S = 0, W = 0;
    auto use = [&](size_t bin) {
      const VekZHistScan::Bin& entry = level[c].m_bins[bin];
      if (entry.count <= 0) return;
      const double value = static_cast<double>(entry.sum[c] / entry.count) / L;
      // The square root damps large uniform areas: a bin with 100 times the count weighs only 10
      // times as much.
      const double root = std::sqrt(static_cast<double>(entry.count));
      S += ev(value) * root;
      W += root;
    };
    // Histogram points start at 0 for bin 1, so the bin below the scale joins only when the range
    // starts at the lowest point.
    if (lo == 0) use(0);
    for (int32_t k = std::max(lo, 0); k <= hi && k < bins; ++k) use(static_cast<size_t>(k) + 1);
    // Without a usable bin the mean stays 0, which asks for no correction.
    mean[c] = (W > 0 && hi >= lo - 1) ? S / W : 0;

    high[c] = 0;
    const int32_t p = highlight[c].GetHistPoint(m_HighlightPct);
    if (p >= 0 && p < bins) {
      const VekZHistScan::Bin& entry = highlight[c].m_bins[static_cast<size_t>(p) + 1];
      if (entry.count > 0) high[c] = ev(static_cast<double>(entry.sum[c] / entry.count) / L);
    }
  }

  double candidates[6] = {-mean[0], -mean[1], -mean[2], T - high[0], T - high[1], T - high[2]};
  std::sort(candidates, candidates + 6);
  // Leaving out the smallest candidate keeps one extreme channel from deciding alone: -0.4, 0.2,
  // 0.6, 1, 1.5, 2 give 0.4.
  const double computed = (candidates[1] + candidates[2]) / 2;
  double clamped = computed;
  if (clamped < lowest) {
    clamped = lowest;
  } else if (clamped > highest) {
    clamped = highest;
  }
  *correction = clamped;
  if (info != nullptr) {
    for (int32_t c = 0; c < 3; ++c) {
      info->m_MeanEV[c] = mean[c];
      info->m_HighlightEV[c] = high[c];
    }
    info->m_Correction = computed;
    info->m_Valid = 1;
  }
  return 0;
}
