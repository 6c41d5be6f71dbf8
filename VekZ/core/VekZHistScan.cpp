/*
 * Accumulates sums, squares and counts per sample slot beside a luminance histogram, and derives
 * deviations, percentile positions and mean colours from them. SetHistRange must come before the
 * pixels if a histogram is wanted; it leaves the slot totals alone. AddPixel feeds both stores,
 * and Add merges blocks scanned separately. The histogram queries take their pixel total from
 * slots 0 to 2, so they fail once a lone AddSample has made those counts differ.
 */
#include "VekZHistScan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "VekZAlloc.h"
#include "VekZMath.h"

int16_t VekZHistScan::SetHistRange(int32_t n, uint32_t lower, uint32_t upper) {
  if (n < 1 || upper < lower || n > std::numeric_limits<int32_t>::max() - 2) return kVekZFailed;
  if (!VekZTryAssign(m_bins, static_cast<size_t>(n) + 2, Bin{{0, 0, 0}, 0})) {
    // With m_n at 0 the histogram queries fail, GetHistPoint among them, since m_n - 1 is then -1.
    m_n = 0;
    return kVekZFailed;
  }
  m_n = n;
  m_lower = lower;
  m_upper = upper;
  return VEKZ_OK;
}

void VekZHistScan::AddSample(int32_t slot, uint32_t sample) {
  if (slot < 0 || slot > 3) return;
  m_sums[slot] += sample;
  // The division truncates for each sample: 100 adds 10000 / 256 = 39. GetStDev makes up for the
  // average loss.
  m_squares[slot] += (uint64_t{sample} * sample) / 256;
  ++m_counts[slot];
}

void VekZHistScan::AddPixel(const uint16_t* channels, uint32_t luminance) {
  AddPixel(channels, luminance, m_bins.empty() ? nullptr : m_bins.data());
}

void VekZHistScan::AddPixel(const uint16_t* channels, uint32_t luminance, Bin* bins) {
  for (int32_t k = 0; k < 3; ++k) AddSample(k, channels[k]);
  if (bins == nullptr) return;
  size_t index;
  if (luminance < m_lower) {
    index = 0;
  } else if (luminance > m_upper) {
    index = static_cast<size_t>(m_n) + 1;
  } else {
    // With 4 bins over 0 .. 255, luminance 64 gives 1 + 64 * 4 / 256 = 2 and 255 gives 1 + 1020 /
    // 256 = 4. The + 1 in the divisor keeps the upper limit in the last inner bin, and 64 bits
    // keep a full 32-bit range from wrapping to 0.
    index = 1 + static_cast<size_t>((uint64_t{luminance} - m_lower) * static_cast<uint64_t>(m_n) /
                                    (uint64_t{m_upper} - m_lower + 1));
  }
  Bin& b = bins[index];
  for (int32_t k = 0; k < 3; ++k) b.sum[k] += channels[k];
  ++b.count;
}

int16_t VekZHistScan::GetStDev(_VEKZPIXEL192F* out) const {
  double r[3];
  for (int32_t k = 0; k < 3; ++k) {
    const double m = m_counts[k];
    r[k] = 0.0;
    if (m < 2) continue;
    const double s = static_cast<double>(m_sums[k]);
    // Sample variance, (m * sum of squares - s * s) / (m * (m - 1)), with half a unit of 256 added
    // back per sample for the truncation. Samples 100 and 200 store 39 + 156 = 195, so v = (196 *
    // 2 * 256 - 90000) / 2 = 5176 and the result is about 71.9, against an exact 70.7.
    const double v = ((static_cast<double>(m_squares[k]) + 0.5 * m) * m * 256 - s * s) / m / (m - 1);
    if (v > 0) r[k] = std::sqrt(v);
  }
  *out = {r[0], r[1], r[2]};
  return VEKZ_OK;
}

VekZHistScan& VekZHistScan::operator+=(const VekZHistScan& other) {
  Add(other, other.OwnBins(), other.m_bins.size());
  return *this;
}

void VekZHistScan::Add(const VekZHistScan& other, const Bin* otherBins, size_t binCount) {
  for (int32_t k = 0; k < 4; ++k) {
    m_sums[k] += other.m_sums[k];
    m_squares[k] += other.m_squares[k];
    m_counts[k] += other.m_counts[k];
  }
  if (otherBins == nullptr || binCount == 0) return;
  if (!m_bins.empty()) {
    // Only bins of the same layout can be added; the smaller set decides how many.
    const size_t n = std::min(m_bins.size(), binCount);
    for (size_t i = 0; i < n; ++i) {
      for (int32_t k = 0; k < 3; ++k) m_bins[i].sum[k] += otherBins[i].sum[k];
      m_bins[i].count += otherBins[i].count;
    }
  } else {
    // A block without bins takes over the other's bins together with their range, so an empty
    // accumulator gets its layout from the first block merged into it.
    m_bins.assign(otherBins, otherBins + binCount);
    m_n = other.m_n;
    m_lower = other.m_lower;
    m_upper = other.m_upper;
  }
}

int64_t VekZHistScan::PixelCount(const Bin* bins) const {
  if (bins == nullptr || m_counts[0] != m_counts[1] || m_counts[0] != m_counts[2] || m_counts[0] <= 0)
    return -1;
  return m_counts[0];
}

int16_t VekZHistScan::GetHistAvgPixel(_VEKZPIXEL96* out, int32_t lowPercent, int32_t highPercent) const {
  return GetHistAvgPixel(out, lowPercent, highPercent, OwnBins());
}

int16_t VekZHistScan::GetHistAvgPixel(_VEKZPIXEL96* out, int32_t lowPercent, int32_t highPercent,
                                      const Bin* bins) const {
  const int64_t n = PixelCount(bins);
  if (n < 0) return kVekZFailed;
  const int64_t lo = n * lowPercent / 100, hi = n * highPercent / 100;
  if (!(lo < hi) || m_n <= 0) return kVekZFailed;
  // Pixels below the range count towards the percentile position but never enter the mean, as the
  // loop starts at bin 1.
  int64_t c = bins[0].count, gathered = 0, sum[3] = {0, 0, 0};
  for (int32_t i = 1; i <= m_n; ++i) {
    const Bin& b = bins[static_cast<size_t>(i)];
    if (b.count <= 0) continue;  // an empty bin adds nothing and is never used alone
    c += b.count;
    if (c < lo) continue;
    if (c > hi) {
      // One bin can cross both limits: with lo = 100 and hi = 110, a bin of 500 may take c from 50
      // to 550. Its own mean then stands for the interval.
      if (gathered == 0) {
        *out = {static_cast<int32_t>(b.sum[0] / b.count), static_cast<int32_t>(b.sum[1] / b.count),
                static_cast<int32_t>(b.sum[2] / b.count)};
        return VEKZ_OK;
      }
      break;
    }
    gathered += b.count;
    for (int32_t k = 0; k < 3; ++k) sum[k] += b.sum[k];
  }
  if (gathered == 0) return kVekZFailed;
  *out = {static_cast<int32_t>(sum[0] / gathered), static_cast<int32_t>(sum[1] / gathered),
          static_cast<int32_t>(sum[2] / gathered)};
  return VEKZ_OK;
}

int32_t VekZHistScan::GetHistPoint(int32_t percent) const {
  if (percent < 0 || percent > 100) return -1;
  const int64_t n = PixelCount(OwnBins());
  if (n < 0) return -1;
  const int64_t t = n * percent / 100;
  if (m_n <= 0) return m_n - 1;
  // Pixels below the range are credited to the first inner bin. With counts 0, 5, 5 in bins 0 to 2
  // and 10 pixels in all, 50 percent gives t = 5 and index 0, while 60 percent gives t = 6 and
  // index 1.
  int64_t c = int64_t{m_bins[0].count} + m_bins[1].count;
  if (c >= t) return 0;
  for (int32_t j = 2; j <= m_n; ++j) {
    c += m_bins[static_cast<size_t>(j)].count;
    if (c >= t) return j - 1;
  }
  return m_n - 1;
}

namespace {
struct Gathered {
  int64_t sum[3] = {0, 0, 0};
  int64_t count = 0;
  void Add(const VekZHistScan::Bin& b) {
    for (int32_t k = 0; k < 3; ++k) sum[k] += b.sum[k];
    count += b.count;
  }
  _VEKZPIXEL192F Mean() const {
    const double n = static_cast<double>(count);
    return {sum[0] / n, sum[1] / n, sum[2] / n};
  }
};

// Walks down from bin `from` to bin 1 gathering bins while the running total stays <= k; the
// bin that takes it above k joins only an empty set. Returns the bin it stopped at, or 0.
int32_t WalkDown(const VekZHistScan::Bin* bins, int32_t from, int64_t k, Gathered* g) {
  int64_t total = 0;
  for (int32_t i = from; i >= 1; --i) {
    const VekZHistScan::Bin& b = bins[static_cast<size_t>(i)];
    if (b.count > 0) total += b.count;
    if (total <= k) {
      g->Add(b);
    } else {
      // With k = 10 and counts 4, 5, 6 from the top, the totals run 4, 9, 15: two bins are
      // gathered and the third is returned. The exception for an empty set lets a single bin
      // larger than k still yield a colour.
      if (g->count == 0) g->Add(b);
      return i;
    }
  }
  return 0;
}
}  // namespace

int16_t VekZHistScan::GetSpecularAB(double percent, _VEKZPIXEL192F* a, _VEKZPIXEL192F* b) const {
  return GetSpecularAB(percent, a, b, OwnBins());
}

int16_t VekZHistScan::GetSpecularAB(double percent, _VEKZPIXEL192F* a, _VEKZPIXEL192F* b, const Bin* bins) const {
  const int64_t n = PixelCount(bins);
  if (n < 0 || m_n < 2) return kVekZFailed;
  double kd = std::ceil(static_cast<double>(n) * percent / 100 - VekZMath::m_allowance);
  // Written as a negation so that NaN also becomes 1. Both limits are applied before the cast,
  // which would be undefined for a value out of range.
  if (!(kd >= 1)) kd = 1;
  if (kd > std::numeric_limits<int32_t>::max()) kd = std::numeric_limits<int32_t>::max();
  const int64_t k = static_cast<int64_t>(kd);
  Gathered setA, setB;
  // Bins m_n and m_n + 1 count towards n but join neither set, which is why at least two inner
  // bins are required.
  const int32_t stop = WalkDown(bins, m_n - 1, k, &setA);
  // The second walk begins at the bin that stopped the first, so a bin too large for k can end up
  // in both sets.
  if (stop > 0) WalkDown(bins, stop, k, &setB);
  if (setA.count <= 0 || setB.count <= 0) return kVekZFailed;
  if (a) *a = setA.Mean();
  if (b) *b = setB.Mean();
  return VEKZ_OK;
}
