/*
 * Counts values into two histograms and finds for each the threshold that splits it into its two
 * tightest groups. AddValue fills bins 0.001 wide, then Calc runs Divide on both independently.
 * Counts pile up until Init clears them, so it must come before a new set of values.
 */
#include "VekEISScanHistByDiv.h"

#include <vector>

VekEISScanHistByDiv::VekEISScanHistByDiv() {
  m_HistR.Alloc(kBins);
  m_HistB.Alloc(kBins);
  Init();
}

VekEISScanHistByDiv::~VekEISScanHistByDiv() = default;

void VekEISScanHistByDiv::Init() {
  for (VekZBuffer<long>* hist : {&m_HistR, &m_HistB})
    if (hist->GetCount() == kBins)
      for (int32_t i = 0; i < kBins; ++i) (*hist)[i] = 0;
  m_R = Results{};
  m_B = Results{};
}

void VekEISScanHistByDiv::AddValue(VekZBuffer<long>& hist, double v) {
  if (hist.GetCount() != kBins) return;
  // Bins are trunc(1000 v); anything below 0 (NaN too) goes to the first bin and anything above
  // 1 to the last, never outside the array.
  const double scaled = 1000.0 * v;
  int32_t bin = 0;
  if (scaled >= kBins - 1) {
    bin = kBins - 1;
  } else if (scaled > 0) {
    bin = static_cast<int32_t>(scaled);
  }
  ++hist[bin];
}

void VekEISScanHistByDiv::Divide(const VekZBuffer<long>& hist, Results* out) {
  if (hist.GetCount() != kBins) return;
  std::vector<int32_t> n(kBins);
  std::vector<double> s1(kBins), s2(kBins);
  int32_t cn = 0;
  double c1 = 0, c2 = 0;
  for (int32_t i = 0; i < kBins; ++i) {
    const double d = i / 1000.0;
    // Running totals let lower and upper get a group's variance (mean square less squared mean)
    // without rereading bins.
    cn += static_cast<int32_t>(hist[i]);
    c1 += hist[i] * d;
    c2 += hist[i] * d * d;
    n[i] = cn;
    s1[i] = c1;
    s2[i] = c2;
  }
  const int32_t last = kBins - 1;
  auto lower = [&](int32_t i) {
    if (n[i] <= 0) return 0.0;
    const double mean = s1[i] / n[i];
    return s2[i] / n[i] - mean * mean;
  };
  auto upper = [&](int32_t i) {
    const int32_t m = n[last] - n[i];
    if (m <= 0) return 0.0;
    const double mean = (s1[last] - s1[i]) / m;
    return (s2[last] - s2[i]) / m - mean * mean;
  };
  double best = 1e10;
  int32_t k = 0;
  for (int32_t i = 0; i < last; ++i) {
    // Variances are added without weighting by group size, and the first of equal splits wins: 10
    // values in bin 400 and 10 in bin 600 give k = 400, div 0.401 and means 0.4 and 0.6.
    const double sum = lower(i) + upper(i);
    if (sum < best) {
      best = sum;
      k = i;
    }
  }
  out->div = (k + 1) / 1000.0;
  out->firstCount = n[k];
  out->secondCount = n[last] - n[k];
  // An empty group has no mean to divide out, so out keeps the one it held.
  if (out->firstCount > 0) out->firstMean = s1[k] / out->firstCount;
  if (out->secondCount > 0) out->secondMean = (s1[last] - s1[k]) / out->secondCount;
  out->firstVar = lower(k);
  out->secondVar = upper(k);
}

void VekEISScanHistByDiv::Calc() {
  Divide(m_HistR, &m_R);
  Divide(m_HistB, &m_B);
}
