#include "VekEISDevelopNonlinear.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "VekEDevelopPixel.h"
#include "VekEISDevelopDemosaicBaseT.h"
#include "VekEISDevelopNonlinearLine.h"
#include "VekYPerformanceProfiler.h"
#include "VekZCacheManKey.h"
#include "VekZDebug.h"
#include "VekZMath.h"
#include "VekZTableCache.h"

namespace {

constexpr const char* kNonlinearSourceName = "VekE/VEKE_Libraries/VekEISDevelopNonlinear";

// "非線形特性はグローバルキャッシュのキーに反映されません" (CP932)
#define VEKE_NONLINEAR_CORRECTION_NOT_IN_KEY "\x94\xf1\x90\xfc\x8c\x60\x93\xc1\x90\xab\x82\xcd\x83\x4f\x83\x8d\x81\x5b\x83\x6f\x83\x8b\x83\x4c\x83\x83\x83\x62\x83\x56\x83\x85\x82\xcc\x83\x4c\x81\x5b\x82\xc9\x94\xbd\x89\x66\x82\xb3\x82\xea\x82\xdc\x82\xb9\x82\xf1"

// "トーンカーブ直接指定の設定はグローバルキャッシュのキーに反映されません" (CP932)
#define VEKE_NONLINEAR_CURVES_NOT_IN_KEY "\x83\x67\x81\x5b\x83\x93\x83\x4a\x81\x5b\x83\x75\x92\xbc\x90\xda\x8e\x77\x92\xe8\x82\xcc\x90\xdd\x92\xe8\x82\xcd\x83\x4f\x83\x8d\x81\x5b\x83\x6f\x83\x8b\x83\x4c\x83\x83\x83\x62\x83\x56\x83\x85\x82\xcc\x83\x4c\x81\x5b\x82\xc9\x94\xbd\x89\x66\x82\xb3\x82\xea\x82\xdc\x82\xb9\x82\xf1"

// floor(v + allowance) held to 0..65535.
uint16_t NonlinearEntry(double v) {
  const double f = std::floor(v + VekZMath::m_allowance);
  if (!(f > 0)) return 0;
  return f >= 65535.0 ? uint16_t{65535} : static_cast<uint16_t>(f);
}

std::atomic<bool> s_SweepChannelTables{true};

// True when the points' x never decrease (no not-a-number among them).
bool NonlinearPointsAscend(const _VEKZVECTOR2* p, int32_t n) {
  for (int32_t k = 0; k + 1 < n; ++k) {
    if (!(p[k].x <= p[k + 1].x)) return false;
  }
  return true;
}

// Table entry i of a channel with maximum m: the curve at i / m, on the same scale. Over
// points of ascending x the entries walk the segments in order: entry i takes the segment the
// curve's own search ends in (the last whose start is at most i / m, the first before the
// curve, the last after it) and the curve's interpolation, so the entries equal the
// curve's Convert entry for entry at a fraction of its search. Other points, or with the
// sweep switched off, ask Convert for every entry.
void NonlinearFillTable(unsigned short* table, int32_t m, const VekZCnvPolyLine& curve) {
  const int32_t n = curve.GetCount();
  if (n < 2) {
    for (int32_t i = 0; i <= m; ++i) table[i] = static_cast<unsigned short>(i);
    return;
  }
  const _VEKZVECTOR2* p = curve.GetPoints();
  if (!s_SweepChannelTables.load(std::memory_order_relaxed) || !NonlinearPointsAscend(p, n)) {
    for (int32_t i = 0; i <= m; ++i) {
      const double x = m > 0 ? static_cast<double>(i) / m : 0.0;
      table[i] = NonlinearEntry(curve.Convert(x, 0) * m);
    }
    return;
  }
  int32_t k = 0;
  for (int32_t i = 0; i <= m; ++i) {
    const double x = m > 0 ? static_cast<double>(i) / m : 0.0;
    while (k < n - 2 && x >= p[k + 1].x) ++k;
    const double dx = p[k + 1].x - p[k].x;
    const double y = dx == 0 ? p[k].y : p[k].y + (x - p[k].x) * (p[k + 1].y - p[k].y) / dx;
    table[i] = NonlinearEntry(y * m);
  }
}

using SharedChannelTable = std::shared_ptr<const std::vector<unsigned short>>;

// Channel tables of the last few (maximum, curve) pairs, shared in the process: the tables of
// a camera's develop settings are the same for every picture.
VekZTableCache<SharedChannelTable>& ChannelTables() {
  static VekZTableCache<SharedChannelTable> tables(8);
  return tables;
}

// NonlinearFillTable's table for maximum m and curve: a kept one of equal maximum and points,
// or made and kept. Null without memory.
SharedChannelTable NonlinearChannelTable(int32_t m, const VekZCnvPolyLine& curve) {
  VekZTableCacheKey key;
  key.Add(int64_t{m});
  const int32_t points = curve.GetCount() < 2 ? 0 : curve.GetCount();
  key.Add(int64_t{points});
  static_assert(sizeof(_VEKZVECTOR2) == 2 * sizeof(double), "a point is its x and y");
  if (points > 0) key.Add(&curve.GetPoints()->x, 2 * static_cast<size_t>(points));
  SharedChannelTable table;
  const bool found = ChannelTables().FindOrMake(key, &table, [m, &curve](SharedChannelTable* made) {
    try {
      auto channel = std::make_shared<std::vector<unsigned short>>(static_cast<size_t>(m) + 1);
      NonlinearFillTable(channel->data(), m, curve);
      *made = std::move(channel);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  });
  return found ? table : nullptr;
}

// The dynamic-range table of n + 1 entries for factor and white level, and its knee: the
// inverse of the maker's expansion curve (0..factor onto 0..1, the identity up to the knee).
// 0 or the curve's failure.
int16_t NonlinearFillDynamicRange(unsigned short* td, int32_t n, double factor, int32_t white, int32_t* knee) {
  // The maker's curve expands 0..1 onto 0..factor above the knee; its inverse is the
  // compression wanted here.
  VekZCnvPolyLine expand, curve;
  double at = 0;
  int16_t st = expand.MakeDynamicRangeConvertCurve(256, factor, nullptr, &at, 1.0);
  if (st == 0) st = curve.SetReverse(expand);
  if (st != 0) return st;
  const double k = std::floor(white * at + VekZMath::m_allowance);
  *knee = k >= static_cast<double>(std::numeric_limits<int32_t>::max())   ? std::numeric_limits<int32_t>::max()
          : k <= static_cast<double>(std::numeric_limits<int32_t>::min()) ? std::numeric_limits<int32_t>::min()
                                                                          : static_cast<int32_t>(k);
  for (int32_t i = 0; i <= n; ++i) td[i] = NonlinearEntry(curve.Convert(static_cast<double>(i) / white, 0) * white);
  return 0;
}

struct DynamicRangeTable {
  std::vector<unsigned short> entries;
  std::vector<uint32_t> factors;  // MakeHueRangeFactors of the entries
  int32_t knee = 0;
};
using SharedDynamicRangeTable = std::shared_ptr<const DynamicRangeTable>;

// Dynamic-range tables of the last few (factor, white level) pairs, shared in the process like
// the channel tables: the curve's inverse was worked out anew, entry by entry, at every open of
// every develop's stage.
constexpr int32_t kDynamicRangeLast = 65535;
VekZTableCache<SharedDynamicRangeTable>& DynamicRangeTables() {
  static VekZTableCache<SharedDynamicRangeTable> tables(8);
  return tables;
}

std::atomic<bool> s_ShareDynamicRangeTables{true};

std::atomic<bool> s_RangeFactorTables{true};

std::atomic<bool> s_PairSteps{true};

std::atomic<bool> s_AffineToneMaps{true};

std::atomic<bool> s_WidePairMaps{true};

#if defined(__x86_64__)
bool WidePairMapsAvailable() {
  static const bool s_wide = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
  return s_wide;
}

// The pairs of NonlinearMapPairs for adjacent samples (step 1), 32 a step in 512-bit lanes:
// the even samples and the odd ones widened to 32-bit lanes and looked up by two 16-lane
// gathers of 32-bit words at the entries' places, the low word of each the entry. Only a lane
// whose value lies below its table's last index gathers (its word pair then ends within the
// table), the others take the last entry as it stands: the same entries as the pair loop.
// Returns how many samples it mapped (a multiple of 32; the caller maps the rest).
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f,avx512bw"))) int32_t MapPairsWide(uint16_t* v, int32_t count, const uint16_t* t0,
                                                               int32_t last0, const uint16_t* t1, int32_t last1) {
  const __m512i l0 = _mm512_set1_epi32(last0), l1 = _mm512_set1_epi32(last1);
  const __m512i e0 = _mm512_set1_epi32(t0[last0]), e1 = _mm512_set1_epi32(t1[last1]);
  const __m512i lowWords = _mm512_set1_epi32(0xFFFF);
  int32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m512i x = _mm512_loadu_si512(v + i);
    const __m512i even = _mm512_and_si512(x, lowWords), odd = _mm512_srli_epi32(x, 16);
    const __m512i a = _mm512_mask_i32gather_epi32(e0, _mm512_cmplt_epu32_mask(even, l0), even, t0, 2);
    const __m512i b = _mm512_mask_i32gather_epi32(e1, _mm512_cmplt_epu32_mask(odd, l1), odd, t1, 2);
    _mm512_storeu_si512(v + i, _mm512_mask_blend_epi16(0xAAAAAAAAu, a, _mm512_slli_epi32(b, 16)));
  }
  return i;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// Maps count values, `step` 16-bit fields apart, through the pair of tables (first for even,
// second for odd positions); a value beyond a table's last index is looked up there.
// With both formulas (null: none), adjacent samples (step 1) are computed 32 a step where the
// processor allows (the formulas give the tables' entries).
void NonlinearMapPairs(uint16_t* v, int32_t count, int32_t step, const VekZBuffer<unsigned short>& first,
                       const VekZBuffer<unsigned short>& second, const ToneAffine* firstAffine = nullptr,
                       const ToneAffine* secondAffine = nullptr) {
  const unsigned short* t[2] = {first.GetPtr(), second.GetPtr()};
  const int32_t last[2] = {first.GetCount() - 1, second.GetCount() - 1};
  int32_t i = 0;
  if (step == 1 && firstAffine != nullptr && secondAffine != nullptr) {
    i = ToneAffinePairs(v, count, *firstAffine, *secondAffine);
    v += i;
  }
#if defined(__x86_64__)
  if (i == 0 && step == 1 && last[0] >= 0 && last[1] >= 0 && s_PairSteps.load(std::memory_order_relaxed) &&
      s_WidePairMaps.load(std::memory_order_relaxed) && WidePairMapsAvailable()) {
    i = MapPairsWide(v, count, t[0], last[0], t[1], last[1]);
    v += i;
  }
#endif
  if (s_PairSteps.load(std::memory_order_relaxed)) {
    // A pair a step: the tables and their last indices stay in registers (the loop below
    // reads them through their arrays at every sample).
    const unsigned short* const t0 = t[0];
    const unsigned short* const t1 = t[1];
    const int32_t last0 = last[0], last1 = last[1];
    for (; i + 2 <= count; i += 2, v += 2 * step) {
      const uint16_t a = t0[std::min<int32_t>(v[0], last0)];
      const uint16_t b = t1[std::min<int32_t>(v[step], last1)];
      v[0] = a;
      v[step] = b;
    }
  }
  for (; i < count; ++i, v += step) {
    const int32_t k = i & 1;
    *v = t[k][std::min<int32_t>(*v, last[k])];
  }
}

std::atomic<bool> s_FieldPixelMaps{true};

// Maps the first three 16-bit fields of count pixels of `bytes` bytes through their tables.
// With the three formulas (bgr, null: none), 14-byte pixels are computed sixteen a step where
// the processor allows (the formulas give the tables' entries).
void NonlinearMapPixels(unsigned char* line, int32_t count, int32_t bytes, const VekZBuffer<unsigned short>* tables,
                        const ToneAffine* bgr = nullptr) {
  if (bgr != nullptr && (bytes == 14 || bytes == 6)) {
    const int32_t done = bytes == 14 ? ToneAffinePixels14(line, count, bgr) : ToneAffinePixels6(line, count, bgr);
    line += static_cast<size_t>(done) * bytes;
    count -= done;
  }
  const unsigned short* tb = tables[0].GetPtr();
  const unsigned short* tg = tables[1].GetPtr();
  const unsigned short* tr = tables[2].GetPtr();
  const int32_t nb = tables[0].GetCount() - 1, ng = tables[1].GetCount() - 1, nr = tables[2].GetCount() - 1;
  if (bytes == static_cast<int32_t>(sizeof(_VEKZPIXEL48))) {
    MapPixels48(line, count, tb, nb, tg, ng, tr, nr);
    return;
  }
  if (s_FieldPixelMaps.load(std::memory_order_relaxed)) {
    MapPixelsFields(line, count, bytes, tb, nb, tg, ng, tr, nr);
    return;
  }
  MapPixelsPlain(line, count, bytes, tb, nb, tg, ng, tr, nr);
}

// The limited line of one pixel type through the line function of the tag the highest
// factor chooses.
template <class Pixel>
void NonlinearLimitLine(void* line, int32_t count, const VekEISDevelopNonlinear& s) {
  const VekZBuffer<unsigned short>* t = s.m_LUT;
  Pixel* pixels = static_cast<Pixel*>(line);
  const unsigned short* td = t[3].GetPtr();
  const uint32_t* factors =
      td != nullptr && s_RangeFactorTables.load(std::memory_order_relaxed) ? s.m_RangeFactors.get() : nullptr;
  if (s.m_HighestFactor > 0) {
    FilteringLine(pixels, count, s.m_LFactor, s.m_HFactor, s.m_HighestFactor, t[0].GetPtr(), t[0].GetCount() - 1,
                  t[1].GetPtr(), t[1].GetCount() - 1, t[2].GetPtr(), t[2].GetCount() - 1, td, s.m_Knee,
                  FUNC_HUESAVEEX2{}, factors);
  } else {
    FilteringLine(pixels, count, s.m_LFactor, s.m_HFactor, s.m_HighestFactor, t[0].GetPtr(), t[0].GetCount() - 1,
                  t[1].GetPtr(), t[1].GetCount() - 1, t[2].GetPtr(), t[2].GetCount() - 1, td, s.m_Knee,
                  FUNC_HUESAVEEX{}, factors);
  }
}

}  // namespace

VekEISDevelopNonlinear::~VekEISDevelopNonlinear() { FreeTables(); }

void VekEISDevelopNonlinear::FreeTables() {
  for (VekZBuffer<unsigned short>& t : m_LUT) t.DeleteFunc();
  m_RangeFactors.reset();
  for (uint8_t& fitted : m_bAffineFitted) fitted = 0;
}

const ToneAffine* VekEISDevelopNonlinear::AffineLinesOf() {
  if (!s_AffineToneMaps.load(std::memory_order_relaxed) || !ToneAffineLanesAvailable()) return nullptr;
  for (int32_t c = 0; c < 3; ++c)
    if (AffineOf(c) == nullptr) return nullptr;
  return m_Affine;
}

const ToneAffine* VekEISDevelopNonlinear::AffineOf(int32_t c) {
  if (m_bAffineFitted[c] == 0) {
    if (m_LUT[c].GetPtr() == nullptr || !FitToneAffine(m_LUT[c].GetPtr(), m_LUT[c].GetCount() - 1, &m_Affine[c]))
      m_Affine[c] = ToneAffine{};
    m_bAffineFitted[c] = 1;
  }
  return m_Affine[c].last >= 0 ? &m_Affine[c] : nullptr;
}

int16_t VekEISDevelopNonlinear::SetSrc(VekEImageServer* src) {
  if (src == nullptr) return VekEImageServerFilter::SetSrc(nullptr);
  switch (static_cast<int32_t>(src->GetPixelFormat())) {
    case VekEImageTypeDefine::PF_BAYER:
    case VekEImageTypeDefine::PF_BAYER_SR:
    case VekEImageTypeDefine::PF_48:
    case VekEImageTypeDefine::PF_BV1X:
    case VekEImageTypeDefine::PF_BV1XSR:
      return VekEImageServerFilter::SetSrc(src);
    default:
      return -1;
  }
}

// ---- settings ----

int16_t VekEISDevelopNonlinear::Set(const VekZCnvPolyLine* blue, const VekZCnvPolyLine* green,
                                    const VekZCnvPolyLine* red) {
  VekZDebug::Assert(0, kNonlinearSourceName, __LINE__,
                    VEKE_NONLINEAR_CURVES_NOT_IN_KEY, 0);
  return SetInternal(blue, green, red);
}

int16_t VekEISDevelopNonlinear::SetInternal(const VekZCnvPolyLine* blue, const VekZCnvPolyLine* green,
                                            const VekZCnvPolyLine* red) {
  const VekZCnvPolyLine* given[3] = {blue, green, red};
  for (int32_t c = 0; c < 3; ++c) {
    if (given[c] != nullptr) {
      m_Curve[c].SetPoint(given[c]->GetPoints(), given[c]->GetCount(), 0);
    } else {
      m_Curve[c].SetPoint(nullptr, 0, 0);
    }
  }
  FreeTables();
  return 0;
}

int16_t VekEISDevelopNonlinear::Set(double offsetR, double offsetG, double offsetB, double gainR, double gainB,
                                    double gain, uint8_t normalize, const VekZColorNonlinear* correction) {
  SetAbs(offsetR, offsetG, offsetB, gainR, gainB, gain, normalize, correction);
  m_bAbsPending = 0;
  return SetInternal(offsetR, offsetG, offsetB, gainR, gainB, gain, normalize, correction);
}

int16_t VekEISDevelopNonlinear::SetInternal(double offsetR, double offsetG, double offsetB, double gainR,
                                            double gainB, double gain, uint8_t normalize,
                                            const VekZColorNonlinear* correction) {
  double common = gain;
  if (normalize != 0) common = gain / (1.0 - std::max({offsetR, offsetG, offsetB}));
  // Blue, green, red: 0 up to the offset, then (x - offset) x gain.
  const double offsets[3] = {offsetB, offsetG, offsetR};
  const double gains[3] = {gainB * common, common, gainR * common};
  const VekZCnvPolyLine* corrections[3] = {nullptr, nullptr, nullptr};
  if (correction != nullptr) {
    const VekZCnvPolyLine* own[3] = {&correction->m_LineB, &correction->m_LineG, &correction->m_LineR};
    for (int32_t c = 0; c < 3; ++c) {
      if (own[c]->GetCount() > 1) corrections[c] = own[c];
    }
  }
  VekZCnvPolyLine linear[3];
  const VekZCnvPolyLine* made[3];
  VekZCnvPolyLine* composed[3] = {nullptr, nullptr, nullptr};
  for (int32_t c = 0; c < 3; ++c) {
    const _VEKZVECTOR2 points[3] = {{0.0, 0.0}, {offsets[c], 0.0}, {1.0 + offsets[c], gains[c]}};
    linear[c].SetPoint(points, 3, 1);
    made[c] = &linear[c];
    // The correction first, then the linear part.
    if (corrections[c] != nullptr) {
      composed[c] = new VekZCnvPolyLine(linear[c] * *corrections[c]);
      made[c] = composed[c];
    }
  }
  const int16_t st = SetInternal(made[0], made[1], made[2]);
  for (VekZCnvPolyLine* p : composed) delete p;
  return st;
}

int16_t VekEISDevelopNonlinear::SetAbs(double offsetR, double offsetG, double offsetB, double gainR, double gainB,
                                       double gain, uint8_t normalize, const VekZColorNonlinear* correction) {
  m_Abs[0] = offsetR;
  m_Abs[1] = offsetG;
  m_Abs[2] = offsetB;
  m_Abs[3] = gainR;
  m_Abs[4] = gainB;
  m_Abs[5] = gain;
  m_bAbsNormalize = normalize;
  if (correction != nullptr) {
    m_AbsNonlinear = *correction;
  } else {
    m_AbsNonlinear.m_LineB.SetPoint(nullptr, 0, 0);
    m_AbsNonlinear.m_LineG.SetPoint(nullptr, 0, 0);
    m_AbsNonlinear.m_LineR.SetPoint(nullptr, 0, 0);
  }
  m_bAbsPending = 1;
  return 0;
}

int16_t VekEISDevelopNonlinear::SetColorLimit(int32_t lFactor, int32_t hFactor, int32_t highestFactor) {
  if (lFactor < 0 || hFactor < 0) {
    m_bColorLimit = 0;
    m_HighestFactor = 0;
    return 0;
  }
  if (lFactor > 256 || hFactor > 256) return -1;
  m_bColorLimit = 1;
  m_LFactor = lFactor;
  m_HFactor = hFactor;
  m_HighestFactor = highestFactor;
  return 0;
}

int16_t VekEISDevelopNonlinear::SetDynamicRangeConvert(double factor, int32_t white) {
  if (std::fabs(factor - 1.0) <= std::fabs(VekZMath::m_allowance)) {
    m_DynamicRangeFactor = 1.0;
  } else if (factor > 1.0) {
    m_DynamicRangeFactor = factor;
  } else {
    return -1;
  }
  m_WhiteLevel = white;
  m_LUT[3].DeleteFunc();
  m_RangeFactors.reset();
  return 0;
}

// ---- tables ----

int16_t VekEISDevelopNonlinear::ApplyAbsSettings() {
  const _VEKZPIXEL64 mx = VekEImageServerFilter::GetPixelMaxValue();
  const VekZCnvPolyLine* abs[3] = {&m_AbsNonlinear.m_LineB, &m_AbsNonlinear.m_LineG, &m_AbsNonlinear.m_LineR};
  const double m[3] = {static_cast<double>(mx.b), static_cast<double>(mx.g), static_cast<double>(mx.r)};
  const bool anyCurve = abs[0]->GetCount() > 1 || abs[1]->GetCount() > 1 || abs[2]->GetCount() > 1;
  VekZColorNonlinear scaled;
  if (anyCurve) {
    VekZCnvPolyLine* out[3] = {&scaled.m_LineB, &scaled.m_LineG, &scaled.m_LineR};
    for (int32_t c = 0; c < 3; ++c) out[c]->Set(*abs[c], 1.0 / m[c], 1.0);
  }
  const int16_t st = SetInternal(m_Abs[0] / m[2], m_Abs[1] / m[1], m_Abs[2] / m[0], m_Abs[3], m_Abs[4], m_Abs[5],
                                 m_bAbsNormalize, anyCurve ? &scaled : nullptr);
  if (st == 0) m_bAbsPending = 0;
  return st;
}

void VekEISDevelopNonlinear::ClearSharedTables() {
  ChannelTables().Clear();
  DynamicRangeTables().Clear();
}

void VekEISDevelopNonlinear::SetSweepChannelTables(bool sweep) {
  s_SweepChannelTables.store(sweep, std::memory_order_relaxed);
}

void VekEISDevelopNonlinear::SetPairSteps(bool pairs) { s_PairSteps.store(pairs, std::memory_order_relaxed); }
void VekEISDevelopNonlinear::SetWidePairMaps(bool wide) { s_WidePairMaps.store(wide, std::memory_order_relaxed); }
void VekEISDevelopNonlinear::SetAffineToneMaps(bool affine) {
  s_AffineToneMaps.store(affine, std::memory_order_relaxed);
}

void VekEISDevelopNonlinear::SetFieldPixelMaps(bool fields) {
  s_FieldPixelMaps.store(fields, std::memory_order_relaxed);
}

void VekEISDevelopNonlinear::SetFusedHueLines(bool fused) { ::SetFusedHueLines(fused); }

void VekEISDevelopNonlinear::SetPairedHueGroups(bool paired) { ::SetPairedHueGroups(paired); }

void VekEISDevelopNonlinear::SetWholeGreyValues(bool whole) { ::SetWholeGreyValues(whole); }

void VekEISDevelopNonlinear::SetEvenPlacement(bool even) { ::SetEvenPlacement(even); }

void VekEISDevelopNonlinear::SetInLanePixelMoves(bool inLane) { ::SetInLanePixelMoves(inLane); }

void VekEISDevelopNonlinear::SetShortRangeScales(bool shortScales) { ::SetShortRangeScales(shortScales); }
void VekEISDevelopNonlinear::SetFactorsAhead(bool ahead) { ::SetFactorsAhead(ahead); }

void VekEISDevelopNonlinear::SetNarrowHueLanes(bool narrow) { ::SetNarrowHueLanes(narrow); }

void VekEISDevelopNonlinear::SetAvx2HueLinesFirst(bool first) { ::SetAvx2HueLinesFirst(first); }

void VekEISDevelopNonlinear::SetEightPixelMaps(bool eight) { ::SetEightPixelMaps(eight); }

void VekEISDevelopNonlinear::SetShareDynamicRangeTables(bool share) {
  s_ShareDynamicRangeTables.store(share, std::memory_order_relaxed);
}

void VekEISDevelopNonlinear::SetRangeFactorTables(bool tables) {
  s_RangeFactorTables.store(tables, std::memory_order_relaxed);
}

int16_t VekEISDevelopNonlinear::MakeUpDynamicRangeLUT(int32_t n) {
  m_RangeFactors.reset();
  if (!s_ShareDynamicRangeTables.load(std::memory_order_relaxed)) {
    if (m_LUT[3].NewFunc(n + 1, 1) == nullptr) return -1;
    const int16_t st = NonlinearFillDynamicRange(m_LUT[3].GetPtr(), n, m_DynamicRangeFactor, m_WhiteLevel, &m_Knee);
    if (st != 0) {
      m_LUT[3].DeleteFunc();
      return st;
    }
    try {
      auto factors = std::make_shared<std::vector<uint32_t>>(static_cast<size_t>(n) + 1);
      MakeHueRangeFactors(m_LUT[3].GetPtr(), n, factors->data());
      m_RangeFactors = std::shared_ptr<const uint32_t>(factors, factors->data());
    } catch (const std::bad_alloc&) {
      m_LUT[3].DeleteFunc();
      return -1;
    }
    return 0;
  }
  // An entry depends on its index, the factor and the white level alone: the kept table has
  // every index a 16-bit value can be (n is the largest entry of the channel tables), and each
  // stage copies the first n + 1, whatever the gains that chose n.
  if (n < 0 || n > kDynamicRangeLast) {
    m_LUT[3].DeleteFunc();
    return -1;
  }
  VekZTableCacheKey key;
  key.Add(m_DynamicRangeFactor);
  key.Add(int64_t{m_WhiteLevel});
  int16_t st = 0;
  SharedDynamicRangeTable table;
  const bool found = DynamicRangeTables().FindOrMake(key, &table, [this, &st](SharedDynamicRangeTable* made) {
    try {
      auto built = std::make_shared<DynamicRangeTable>();
      built->entries.resize(static_cast<size_t>(kDynamicRangeLast) + 1);
      st = NonlinearFillDynamicRange(built->entries.data(), kDynamicRangeLast, m_DynamicRangeFactor, m_WhiteLevel,
                                     &built->knee);
      if (st != 0) return false;
      built->factors.resize(built->entries.size());
      MakeHueRangeFactors(built->entries.data(), kDynamicRangeLast, built->factors.data());
      *made = std::move(built);
      return true;
    } catch (const std::bad_alloc&) {
      st = -1;
      return false;
    }
  });
  if (!found || m_LUT[3].NewFunc(n + 1, 1) == nullptr) {
    m_LUT[3].DeleteFunc();
    return st != 0 ? st : -1;
  }
  std::memcpy(m_LUT[3].GetPtr(), table->entries.data(), (static_cast<size_t>(n) + 1) * sizeof(unsigned short));
  m_Knee = table->knee;
  m_RangeFactors = std::shared_ptr<const uint32_t>(table, table->factors.data());
  return 0;
}

int16_t VekEISDevelopNonlinear::MakeUpLUT() {
  static VekYPerformanceProfiler s_profile("VekEISDevelopNonlinear::MakeUpLUT()");
  s_profile.Enter();
  int16_t st = 0;
  const _VEKZPIXEL64 mx = VekEImageServerFilter::GetPixelMaxValue();
  const int32_t m[3] = {mx.b, mx.g, mx.r};
  for (int32_t c = 0; c < 3 && st == 0; ++c) {
    if (m_LUT[c].GetPtr() != nullptr && m_LUT[c].GetCount() == m[c] + 1) continue;
    m_bAffineFitted[c] = 0;
    if (m_LUT[c].NewFunc(m[c] + 1, 1) == nullptr) {
      st = -1;
    } else if (m[c] >= 0) {
      const SharedChannelTable table = NonlinearChannelTable(m[c], m_Curve[c]);
      if (!table) {
        m_LUT[c].DeleteFunc();
        st = -1;
      } else {
        std::memcpy(m_LUT[c].GetPtr(), table->data(), table->size() * sizeof(unsigned short));
      }
    }
  }
  if (st == 0) {
    if (m_DynamicRangeFactor > 1.0 && m_WhiteLevel > 0) {
      int32_t n = 0;
      for (int32_t c = 0; c < 3; ++c) n = std::max<int32_t>(n, m_LUT[c][m_LUT[c].GetCount() - 1]);
      if (m_LUT[3].GetPtr() == nullptr || m_LUT[3].GetCount() != n + 1) st = MakeUpDynamicRangeLUT(n);
    } else {
      m_Knee = 0;
      m_LUT[3].DeleteFunc();
      m_RangeFactors.reset();
    }
  }
  s_profile.Exit();
  return st;
}

// ---- reading ----

int16_t VekEISDevelopNonlinear::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  GetPixelFormat();
  m_ReadRect = CalcDefaultRect(rect, 0);
  int16_t st = VekEImageServerFilter::OpenSequentialRead(&m_ReadRect, progress);
  if (st != 0) return st;
  if (m_bAbsPending != 0) ApplyAbsSettings();
  st = MakeUpLUT();
  if (st != 0) {
    // Nothing stays open after a failed open.
    VekEImageServerFilter::CloseSequentialRead();
    return st;
  }
  m_CurrentY = m_ReadRect.top;
  return 0;
}

int16_t VekEISDevelopNonlinear::CloseSequentialRead() {
  const int16_t st = VekEImageServerFilter::CloseSequentialRead();
  m_CurrentY = 0;
  return st;
}

int16_t VekEISDevelopNonlinear::GetLine(void* dst) {
  int16_t st = VekEImageServerFilter::GetLine(dst);
  if (st != 0) return st;
  if (dst == nullptr) {
    ++m_CurrentY;
    return 0;
  }
  if (m_LUT[0].GetPtr() == nullptr || m_LUT[1].GetPtr() == nullptr || m_LUT[2].GetPtr() == nullptr) return -1;
  const int32_t count = m_ReadRect.right - m_ReadRect.left;
  uint16_t* samples = static_cast<uint16_t*>(dst);
  const int32_t format = GetPixelFormat();
  switch (format) {
    case VekEImageTypeDefine::PF_BAYER:
    case VekEImageTypeDefine::PF_BAYER_SR: {
      const int32_t step = format == VekEImageTypeDefine::PF_BAYER ? 1 : 3;
      const int32_t phase =
          VekEDevelopColorAddressAt(static_cast<int32_t>(GetColorAddress()), m_ReadRect.left, m_CurrentY);
      // Blue, green, red tables: the pair of each phase of the 0..3 family.
      const VekZBuffer<unsigned short>& b = m_LUT[0];
      const VekZBuffer<unsigned short>& g = m_LUT[1];
      const VekZBuffer<unsigned short>& r = m_LUT[2];
      // The formulas where the line can take them (one-field samples, pair steps, the
      // processor's lanes); the tables' formulas are fitted at the first such line.
      const bool affine = step == 1 && s_AffineToneMaps.load(std::memory_order_relaxed) &&
                          s_PairSteps.load(std::memory_order_relaxed) && ToneAffineLanesAvailable();
      const ToneAffine* fb = affine ? AffineOf(0) : nullptr;
      const ToneAffine* fg = affine ? AffineOf(1) : nullptr;
      const ToneAffine* fr = affine ? AffineOf(2) : nullptr;
      switch (phase) {
        case 0: NonlinearMapPairs(samples, count, step, r, g, fr, fg); break;
        case 1: NonlinearMapPairs(samples, count, step, g, r, fg, fr); break;
        case 2: NonlinearMapPairs(samples, count, step, g, b, fg, fb); break;
        case 3: NonlinearMapPairs(samples, count, step, b, g, fb, fg); break;
        default: break;  // no 2 x 2 colour phase: unchanged
      }
      break;
    }
    case VekEImageTypeDefine::PF_48:
      if (m_bColorLimit != 0) {
        NonlinearLimitLine<_VEKZPIXEL48>(dst, count, *this);
      } else {
        const ToneAffine* bgr = AffineLinesOf();
        NonlinearMapPixels(static_cast<unsigned char*>(dst), count, sizeof(_VEKZPIXEL48), m_LUT, bgr);
      }
      break;
    case VekEImageTypeDefine::PF_BV1X:
      if (m_bColorLimit != 0) {
        NonlinearLimitLine<_VEKEBV1xPIXEL>(dst, count, *this);
      } else {
        const ToneAffine* bgr = AffineLinesOf();
        NonlinearMapPixels(static_cast<unsigned char*>(dst), count, sizeof(_VEKEBV1xPIXEL), m_LUT, bgr);
      }
      break;
    case VekEImageTypeDefine::PF_BV1XSR:
      if (m_bColorLimit != 0) {
        NonlinearLimitLine<_VEKEBV1xSRPIXEL>(dst, count, *this);
      } else {
        NonlinearMapPixels(static_cast<unsigned char*>(dst), count, sizeof(_VEKEBV1xSRPIXEL), m_LUT);
      }
      break;
    default:
      return -1;
  }
  ++m_CurrentY;
  return 0;
}

// ---- description ----

_VEKZPIXEL64 VekEISDevelopNonlinear::GetPixelMaxValue() const {
  _VEKZPIXEL64 mx = VekEImageServerFilter::GetPixelMaxValue();
  uint16_t* channel[3] = {&mx.b, &mx.g, &mx.r};
  for (int32_t c = 0; c < 3; ++c) {
    if (m_Curve[c].GetCount() < 2) continue;
    const double v = std::trunc(m_Curve[c].Convert(1.0, 0) * *channel[c]);
    *channel[c] = !(v > 0) ? uint16_t{0} : v >= 65535.0 ? uint16_t{65535} : static_cast<uint16_t>(v);
  }
  if (m_bColorLimit != 0) mx.b = mx.g = mx.r = std::min({mx.b, mx.g, mx.r});
  return mx;
}

int16_t VekEISDevelopNonlinear::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                               VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  for (double v : m_Abs) own.SetFLT64(v);
  own.SetINT32(m_bAbsNormalize != 0 ? 1 : 0);
  const bool noCurve =
      m_AbsNonlinear.m_LineB.GetCount() <= 1 && m_AbsNonlinear.m_LineG.GetCount() <= 1 && m_AbsNonlinear.m_LineR.GetCount() <= 1;
  VekZDebug::Assert(noCurve ? 1 : 0, kNonlinearSourceName, __LINE__,
                    VEKE_NONLINEAR_CORRECTION_NOT_IN_KEY, 0);
  own.SetINT32(m_bColorLimit != 0 ? 1 : 0);
  if (m_bColorLimit != 0) {
    own.SetINT32(m_LFactor);
    own.SetINT32(m_HFactor);
  }
  own.SetINT32(m_HighestFactor);
  own.SetFLT64(m_DynamicRangeFactor);
  own.SetINT32(m_WhiteLevel);
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 0, 0);
  return st;
}
