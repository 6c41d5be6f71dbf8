// The band stage's raw lines on 32-bit column sums: eight samples a step with AVX2, the
// records' words taken apart by two blends and one permutation per word.
#include <algorithm>
#include <cstdlib>

#include "VekEISFilterBandNR.h"
#include "VekZQuotient.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace bandnr {

// One record's terms, as the 64-bit sums take them; false when one lies beyond the 32-bit
// sums' range.
inline bool NarrowTerms(const _VEKEBANDNRBAYERPIXEL& p, int32_t* weight, int32_t* estimate) {
  *weight = p.weight > 0 ? p.weight : 0;
  *estimate = p.weight > 0 ? p.estimate : 0;
  return *weight <= VekEISFilterBandNRD200::kNarrowTermLimit &&
         std::abs(int64_t{*estimate}) <= VekEISFilterBandNRD200::kNarrowTermLimit;
}

// One sample of the one-by-one form on 32-bit sums; false as NarrowTerms.
inline bool NarrowCorrectOne(uint16_t* out, const _VEKEBANDNRBAYERPIXEL& current, const _VEKEBANDNRBAYERPIXEL& below,
                             const _VEKEBANDNRBAYERPIXEL& above, int32_t* sumWeight, int32_t* sumEstimate) {
  int32_t wBelow, eBelow, wCurrent, eCurrent, wAbove, eAbove;
  const bool fits = NarrowTerms(below, &wBelow, &eBelow);
  NarrowTerms(current, &wCurrent, &eCurrent);
  NarrowTerms(above, &wAbove, &eAbove);
  // In 64 bits, so that a term beyond the range wraps nothing before the caller gives up.
  const int64_t w = int64_t{*sumWeight} + wBelow;
  const int64_t e = int64_t{*sumEstimate} + eBelow;
  const int64_t total = w + wCurrent;
  const int64_t value = current.value;
  *out = static_cast<uint16_t>(
      total > 0 ? std::clamp<int64_t>(value + VekZTruncDiv(e + eCurrent, total), 0, 65535) : value);
  *sumWeight = static_cast<int32_t>(static_cast<uint32_t>(w - wAbove));
  *sumEstimate = static_cast<int32_t>(static_cast<uint32_t>(e - eAbove));
  return fits;
}

#if defined(__x86_64__)
// Word C (0 the sample, 1 the estimate, 2 the weight) of eight records held in r0, r1, r2
// (96 bytes): record k's word lies at 3 k + C, so that each position of a register holds the
// word of one record exactly once over the three.
template <int C>
__attribute__((target("avx2"))) inline __m256i NarrowWordAvx2(__m256i r0, __m256i r1, __m256i r2) {
  constexpr int kFromR1 = C == 0 ? 0x92 : (C == 1 ? 0x24 : 0x49);
  constexpr int kFromR2 = C == 0 ? 0x24 : (C == 1 ? 0x49 : 0x92);
  const __m256i t = _mm256_blend_epi32(_mm256_blend_epi32(r0, r1, kFromR1), r2, kFromR2);
  const __m256i order = C == 0   ? _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5)
                        : C == 1 ? _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6)
                                 : _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
  return _mm256_permutevar8x32_epi32(t, order);
}

// The terms of eight records: the weight where above 0, else 0, and the estimate with it.
__attribute__((target("avx2"))) inline void NarrowTermsAvx2(const _VEKEBANDNRBAYERPIXEL* p, __m256i* weight,
                                                            __m256i* estimate, __m256i* value) {
  const auto* q = reinterpret_cast<const __m256i*>(p);
  const __m256i r0 = _mm256_loadu_si256(q), r1 = _mm256_loadu_si256(q + 1), r2 = _mm256_loadu_si256(q + 2);
  const __m256i w = NarrowWordAvx2<2>(r0, r1, r2);
  *weight = _mm256_max_epi32(w, _mm256_setzero_si256());
  *estimate = _mm256_and_si256(NarrowWordAvx2<1>(r0, r1, r2), _mm256_cmpgt_epi32(w, _mm256_setzero_si256()));
  if (value != nullptr) *value = _mm256_and_si256(NarrowWordAvx2<0>(r0, r1, r2), _mm256_set1_epi32(0xFFFF));
}

// The samples below count - count % 8 (the rest are the caller's). With every term within
// +-kNarrowTermLimit, the totals (18 terms) stay below 2^30 in magnitude: their quotient goes
// through floats where |estimate| + weight < 2^24 (then the float quotient lies 1 / weight or
// more from every integer it is not, beyond its rounding error), else through doubles. The
// bits of every entering term are gathered; false when one lies beyond the range.
__attribute__((target("avx2"))) bool NarrowCorrectAvx2(uint16_t* out, const _VEKEBANDNRBAYERPIXEL* current,
                                                       const _VEKEBANDNRBAYERPIXEL* below,
                                                       const _VEKEBANDNRBAYERPIXEL* above, int32_t* sumWeight,
                                                       int32_t* sumEstimate, int32_t count) {
  const __m256i one = _mm256_set1_epi32(1), floatLimit = _mm256_set1_epi32((1 << 24) - 1);
  __m256i entering = _mm256_setzero_si256();
  for (int32_t x = 0; x + 8 <= count; x += 8) {
    __m256i wBelow, eBelow, wCurrent, eCurrent, value, wAbove, eAbove;
    NarrowTermsAvx2(below + x, &wBelow, &eBelow, nullptr);
    NarrowTermsAvx2(current + x, &wCurrent, &eCurrent, &value);
    NarrowTermsAvx2(above + x, &wAbove, &eAbove, nullptr);
    entering = _mm256_or_si256(entering, _mm256_or_si256(wBelow, _mm256_abs_epi32(eBelow)));
    auto* sw = reinterpret_cast<__m256i*>(sumWeight + x);
    auto* sv = reinterpret_cast<__m256i*>(sumEstimate + x);
    const __m256i w = _mm256_add_epi32(_mm256_loadu_si256(sw), wBelow);
    const __m256i e = _mm256_add_epi32(_mm256_loadu_si256(sv), eBelow);
    _mm256_storeu_si256(sw, _mm256_sub_epi32(w, wAbove));
    _mm256_storeu_si256(sv, _mm256_sub_epi32(e, eAbove));
    // A weight of 0 has only estimates of 0: 0 / 1 leaves the sample.
    const __m256i weight = _mm256_max_epi32(_mm256_add_epi32(w, wCurrent), one);
    const __m256i estimate = _mm256_add_epi32(e, eCurrent);
    const __m256i size = _mm256_cmpgt_epi32(_mm256_add_epi32(_mm256_abs_epi32(estimate), weight), floatLimit);
    __m256i q;
    if (_mm256_testz_si256(size, size)) {
      q = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(estimate), _mm256_cvtepi32_ps(weight)));
    } else {
      const __m128i low = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(estimate)),
                                                            _mm256_cvtepi32_pd(_mm256_castsi256_si128(weight))));
      const __m128i high = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(estimate, 1)),
                                                             _mm256_cvtepi32_pd(_mm256_extracti128_si256(weight, 1))));
      q = _mm256_set_m128i(high, low);
    }
    // The signed sums saturate to 0..65535 as they pack.
    const __m256i s = _mm256_add_epi32(value, q);
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(s, s), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(packed));
  }
  return _mm256_testz_si256(entering, _mm256_set1_epi32(~VekEISFilterBandNRD200::kNarrowTermLimit)) != 0;
}
#endif

}  // namespace bandnr

int32_t VekEISFilterBandNRD200::CorrectBayerLineNarrow(uint16_t* out, const _VEKEBANDNRBAYERPIXEL* current,
                                                       const _VEKEBANDNRBAYERPIXEL* below,
                                                       const _VEKEBANDNRBAYERPIXEL* above, int32_t* sumWeight,
                                                       int32_t* sumEstimate, int32_t count, int32_t lanes) {
  int32_t x = 0;
  int32_t used = 1;
  bool fits = true;
#if defined(__x86_64__)
  static const bool s_avx2 = __builtin_cpu_supports("avx2");
  if ((lanes == 0 || lanes == 8) && s_avx2) {
    fits = bandnr::NarrowCorrectAvx2(out, current, below, above, sumWeight, sumEstimate, count);
    x = count - count % 8;
    used = 8;
  }
#else
  (void)lanes;
#endif
  for (; x < count; ++x)
    fits = bandnr::NarrowCorrectOne(out + x, current[x], below[x], above[x], sumWeight + x, sumEstimate + x) && fits;
  return fits ? used : 0;
}

bool VekEISFilterBandNRD200::CorrectBayerNarrow(uint16_t* out, unsigned char** rows, int32_t count, int32_t line) {
  const size_t n = static_cast<size_t>(count);
  const int32_t parity = line & 1;
  auto row = [rows](int32_t k) { return reinterpret_cast<const _VEKEBANDNRBAYERPIXEL*>(rows[k]); };
  // The 64-bit sums are made again from the window when they are next used.
  m_bSums = 0;
  if (!m_bNarrowSums || line != m_NextLine || m_NarrowWeight[0].size() != n) {
    // From the window: this line's parity over rows -16 to +14, the other's over -15 to +15.
    m_bNarrowSums = 0;
    for (int32_t p = 0; p < 2; ++p) {
      m_NarrowWeight[p].assign(n, 0);
      m_NarrowEstimate[p].assign(n, 0);
    }
    for (int32_t k = -16; k <= 15; ++k) {
      const int32_t p = (k & 1) ? parity ^ 1 : parity;
      int32_t* w = m_NarrowWeight[p].data();
      int32_t* v = m_NarrowEstimate[p].data();
      const _VEKEBANDNRBAYERPIXEL* r = row(k);
      for (size_t i = 0; i < n; ++i) {
        int32_t weight, estimate;
        if (!bandnr::NarrowTerms(r[i], &weight, &estimate)) return false;
        w[i] += weight;
        v[i] += estimate;
      }
    }
    m_bNarrowSums = 1;
  }
  if (CorrectBayerLineNarrow(out, row(0), row(16), row(-16), m_NarrowWeight[parity].data(),
                             m_NarrowEstimate[parity].data(), count, m_Lanes) == 0) {
    m_bNarrowSums = 0;
    return false;
  }
  m_NextLine = line + 1;
  return true;
}
