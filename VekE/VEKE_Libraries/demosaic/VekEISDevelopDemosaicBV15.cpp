#include "VekEISDevelopDemosaicBV15.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "VekEDemosaicBV1xLists.h"
#include "VekEDemosaicLanes.h"

#if VEKE_LANES_EIGHT
#include <immintrin.h>
#endif

namespace {

// Colour address dy lines below and dx columns right of a site of address a (0..3).
constexpr int32_t PhaseAt(int32_t a, int32_t dy, int32_t dx) { return a ^ (((dy & 1) << 1) | (dx & 1)); }

// A preprocess pixel's field of the colour of address phase: its own sample there.
inline int32_t OwnSample(const _VEKEBV15PPIXEL& p, int32_t phase) {
  return phase == 0 ? p.R : phase == 3 ? p.B : p.G;
}

// The same with the colour known when compiling.
template <int32_t Phase>
inline int32_t OwnSampleOf(const _VEKEBV15PPIXEL& p) {
  if constexpr (Phase == 0) {
    return p.R;
  } else if constexpr (Phase == 3) {
    return p.B;
  } else {
    return p.G;
  }
}

// The 5 x 5 window of own samples around column x of a site of address A, unrolled: every
// entry's row, column and colour fixed when compiling.
template <int32_t A, int32_t... I>
inline void FillWindow(int32_t* window, const _VEKEBV15PPIXEL* const* rows, int32_t x,
                       std::integer_sequence<int32_t, I...>) {
  ((window[I] = OwnSampleOf<PhaseAt(A, VekEBV1xWindowRow(I), VekEBV1xWindowColumn(I))>(
        rows[VekEBV1xWindowRow(I)][x + VekEBV1xWindowColumn(I)])),
   ...);
}

// A list's differences and references from the window, unrolled.
template <VekEBV1xDiffListKind L, int32_t... K>
inline void FillList(int32_t* d, int32_t* ref, const int32_t* window, std::integer_sequence<int32_t, K...>) {
  ((ref[K] = window[kVekEBV1xDiffLists[L].subtrahend[K]]), ...);
  ((d[K] = window[kVekEBV1xDiffLists[L].minuend[K]] - ref[K]), ...);
}

struct Offset {
  int8_t dy, dx;
};

// The eight same-colour neighbours of a red or blue site and of a green site.
constexpr Offset kChromaNeighbours[8] = {{-2, -2}, {-2, 0}, {-2, 2}, {0, -2}, {0, 2}, {2, -2}, {2, 0}, {2, 2}};
constexpr Offset kGreenNeighbours[8] = {{-2, 0}, {-1, -1}, {-1, 1}, {0, -2}, {0, 2}, {1, -1}, {1, 1}, {2, 0}};
// The six samples of the colour of the site's row neighbours (at a green site) and of its
// column neighbours, and the eight knight-move greens of a red or blue site.
constexpr Offset kRowSix[6] = {{-2, -1}, {-2, 1}, {0, -1}, {0, 1}, {2, -1}, {2, 1}};
constexpr Offset kColumnSix[6] = {{-1, -2}, {-1, 0}, {-1, 2}, {1, -2}, {1, 0}, {1, 2}};
constexpr Offset kKnights[8] = {{-2, -1}, {-2, 1}, {-1, -2}, {-1, 2}, {1, -2}, {1, 2}, {2, -1}, {2, 1}};

// The channel of a BV1x pixel: 0 B, 1 G, 2 R.
inline uint16_t& Channel(_VEKEBV1xPIXEL& p, int32_t channel) { return channel == 0 ? p.B : channel == 1 ? p.G : p.R; }

// A double holds every integer below 2^53 exactly, and a product or quotient of two of them
// is rounded correctly. For |a| < 2^53 the quotient a / b of doubles is less than
// |a| / (b 2^53) < 1 / b away from the exact one, nearer than any other multiple of 1 / b, so
// truncated it is the integer quotient. Differences of samples are below 2^16, so a factor
// below 2^37 keeps a product below 2^53. The normalised values (below 2^53) stay exact in
// doubles, which sort without branches.
constexpr int64_t kExactQuotientLimit = int64_t{1} << 37;
// Sorts above every normalised value.
constexpr double kLeftOut = 1e300;

// Sorts eight values ascending by a fixed network of 19 compare-exchanges (minimum and maximum
// of doubles need no branches).
template <class T>
inline void SortEight(T* v) {
  auto exchange = [v](int32_t i, int32_t j) {
    const T a = v[i], b = v[j];
    v[i] = std::min(a, b);
    v[j] = std::max(a, b);
  };
  exchange(0, 2), exchange(1, 3), exchange(4, 6), exchange(5, 7);
  exchange(0, 4), exchange(1, 5), exchange(2, 6), exchange(3, 7);
  exchange(0, 1), exchange(2, 3), exchange(4, 5), exchange(6, 7);
  exchange(2, 4), exchange(3, 5);
  exchange(1, 4), exchange(3, 6);
  exchange(1, 2), exchange(3, 4), exchange(5, 6);
}

// The trimmed mean of the normalised differences v (integer values) without those at hi and
// lo: the six's mean when their spread is below t, else the middle four's, else the middle
// two's; each rounded towards zero.
template <class T>
inline int64_t TrimmedMean(T* v, int32_t hi, int32_t lo, int64_t t, T leftOut) {
  v[hi] = leftOut;
  v[lo] = leftOut;
  SortEight(v);
  // v[0..5] are the six in order: one instance each of their largest and smallest goes.
  int64_t six[6];
  for (int32_t k = 0; k < 6; ++k) six[k] = static_cast<int64_t>(v[k]);
  const int64_t sum6 = six[0] + six[1] + six[2] + six[3] + six[4] + six[5];
  if (six[5] - six[0] < t) return sum6 / 6;
  const int64_t sum4 = sum6 - six[0] - six[5];
  if (six[4] - six[1] < t) return sum4 / 4;
  return (sum4 - six[4] - six[1]) / 2;
}

// v[k] = the truncated quotient factor x d[k] / max(ref[k], floor) for k = 0..7, in doubles:
// the product, the quotient and the truncation of each lane as the one-value form rounds them.
inline void NormaliseEightOneByOne(const int32_t* d, const int32_t* ref, double factor, int32_t floor, double* v) {
  for (int32_t k = 0; k < 8; ++k) {
    const double q = factor * static_cast<double>(d[k]) / static_cast<double>(std::max(ref[k], floor));
    v[k] = static_cast<double>(static_cast<int64_t>(q));
  }
}

#if VEKE_LANES_EIGHT
#define VEKE_AVX2_INLINE inline __attribute__((target("avx2"), always_inline))

VEKE_AVX2_INLINE int32_t HorizontalSum(__m256i v) {
  __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4e));
  return _mm_cvtsi128_si32(_mm_add_epi32(x, _mm_shuffle_epi32(x, 0xb1)));
}
VEKE_AVX2_INLINE int32_t HorizontalMax(__m256i v) {
  __m128i x = _mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_max_epi32(x, _mm_shuffle_epi32(x, 0x4e));
  return _mm_cvtsi128_si32(_mm_max_epi32(x, _mm_shuffle_epi32(x, 0xb1)));
}
VEKE_AVX2_INLINE int32_t HorizontalMin(__m256i v) {
  __m128i x = _mm_min_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_min_epi32(x, _mm_shuffle_epi32(x, 0x4e));
  return _mm_cvtsi128_si32(_mm_min_epi32(x, _mm_shuffle_epi32(x, 0xb1)));
}
VEKE_AVX2_INLINE double HorizontalSum(__m256d v) {
  const __m128d x = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  return _mm_cvtsd_f64(_mm_add_sd(x, _mm_unpackhi_pd(x, x)));
}
VEKE_AVX2_INLINE double HorizontalMax(__m256d v) {
  const __m128d x = _mm_max_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  return _mm_cvtsd_f64(_mm_max_sd(x, _mm_unpackhi_pd(x, x)));
}
VEKE_AVX2_INLINE double HorizontalMin(__m256d v) {
  const __m128d x = _mm_min_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  return _mm_cvtsd_f64(_mm_min_sd(x, _mm_unpackhi_pd(x, x)));
}
// The lanes (0..3 in the first register, 4..7 in the second) equal to v, as bits 0..7.
VEKE_AVX2_INLINE int32_t LanesEqual(__m256d v0, __m256d v1, double v) {
  const __m256d w = _mm256_set1_pd(v);
  return _mm256_movemask_pd(_mm256_cmp_pd(v0, w, _CMP_EQ_OQ)) | (_mm256_movemask_pd(_mm256_cmp_pd(v1, w, _CMP_EQ_OQ)) << 4);
}
// Lane k of the pair of registers as a mask.
struct LaneMask {
  __m256d m0, m1;
};
VEKE_AVX2_INLINE LaneMask MaskOfLane(int32_t k) {
  const __m256i at = _mm256_set1_epi64x(k);
  return LaneMask{_mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_setr_epi64x(0, 1, 2, 3), at)),
                  _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_setr_epi64x(4, 5, 6, 7), at))};
}

// trunc(f x d / r) in four lanes.
VEKE_AVX2_INLINE __m256d TruncatedQuotients(__m256d f, __m128i d, __m128i r) {
  const __m256d q = _mm256_div_pd(_mm256_mul_pd(f, _mm256_cvtepi32_pd(d)), _mm256_cvtepi32_pd(r));
  return _mm256_round_pd(q, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// TrimmedMean of the eight normalised values q0 (0..3) and q1 (4..7) without the lanes hi and
// lo, by extremes instead of a sort: it needs only the six's sum and one instance each of their
// two smallest and two largest values. Doubles are exact here while every |value| < 2^50 (sums
// of eight stay below 2^53); false for larger values, with *mean not set.
__attribute__((target("avx2"))) bool TrimmedMeanLanes(__m256d q0, __m256d q1, int32_t hi, int32_t lo, int64_t t,
                                                      int64_t* mean) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  if (HorizontalMax(_mm256_max_pd(_mm256_andnot_pd(sign, q0), _mm256_andnot_pd(sign, q1))) >= 0x1p50) return false;
  const LaneMask hiLane = MaskOfLane(hi), loLane = MaskOfLane(lo);
  const __m256d out0 = _mm256_or_pd(hiLane.m0, loLane.m0), out1 = _mm256_or_pd(hiLane.m1, loLane.m1);
  const __m256d above = _mm256_set1_pd(kLeftOut), below = _mm256_set1_pd(-kLeftOut);
  // The six with the two left out above (for their smallest) and below (for their largest).
  __m256d low0 = _mm256_blendv_pd(q0, above, out0), low1 = _mm256_blendv_pd(q1, above, out1);
  __m256d high0 = _mm256_blendv_pd(q0, below, out0), high1 = _mm256_blendv_pd(q1, below, out1);
  const double min1 = HorizontalMin(_mm256_min_pd(low0, low1));
  const double max1 = HorizontalMax(_mm256_max_pd(high0, high1));
  const LaneMask minLane = MaskOfLane(__builtin_ctz(static_cast<uint32_t>(LanesEqual(low0, low1, min1))));
  const LaneMask maxLane = MaskOfLane(__builtin_ctz(static_cast<uint32_t>(LanesEqual(high0, high1, max1))));
  low0 = _mm256_blendv_pd(low0, above, minLane.m0);
  low1 = _mm256_blendv_pd(low1, above, minLane.m1);
  high0 = _mm256_blendv_pd(high0, below, maxLane.m0);
  high1 = _mm256_blendv_pd(high1, below, maxLane.m1);
  const double min2 = HorizontalMin(_mm256_min_pd(low0, low1));
  const double max2 = HorizontalMax(_mm256_max_pd(high0, high1));
  const __m256d zero = _mm256_setzero_pd();
  const double sum6 = HorizontalSum(_mm256_add_pd(_mm256_blendv_pd(q0, zero, out0), _mm256_blendv_pd(q1, zero, out1)));
  const int64_t s0 = static_cast<int64_t>(min1), s1 = static_cast<int64_t>(min2);
  const int64_t s4 = static_cast<int64_t>(max2), s5 = static_cast<int64_t>(max1);
  const int64_t all = static_cast<int64_t>(sum6);
  if (s5 - s0 < t) {
    *mean = all / 6;
  } else if (s4 - s1 < t) {
    *mean = (all - s0 - s5) / 4;
  } else {
    *mean = (all - s0 - s5 - s4 - s1) / 2;
  }
  return true;
}

// The whole directional estimate (CalcDirection) eight differences at a time, as the one-value
// form computes it: the extremes by lane compares (the largest's first lane; the smallest's
// first in the order 1, 0, 2 .. 7, as the scan that starts from the first two finds them), the
// normalisation four lanes at a time (the quotients stay below 2^53, so truncating in doubles
// is truncating through 64-bit integers) and the trimmed mean by TrimmedMeanLanes. Bases
// beyond the exact quotients and values too large for it take the one-value steps.
__attribute__((target("avx2"))) int64_t DirectionLanes(const int32_t* d, const int32_t* ref, int64_t base, int32_t c,
                                                       int32_t t1, int32_t p2) {
  const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
  const int32_t mean = HorizontalSum(dv) / 8;
  const int32_t hiValue = HorizontalMax(dv), loValue = HorizontalMin(dv);
  int64_t t = t1;
  const int32_t room = 511 - std::abs(mean);
  if (c > 0 && room > 0) t += (((room * c) / 511) * 4095) / 255;
  if (hiValue - loValue < t) return base + mean;

  const int32_t hiLanes =
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(dv, _mm256_set1_epi32(hiValue))));
  const int32_t loLanes =
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(dv, _mm256_set1_epi32(loValue))));
  const int32_t hi = __builtin_ctz(static_cast<uint32_t>(hiLanes));
  const int32_t lo = (loLanes & 2) != 0 ? 1 : __builtin_ctz(static_cast<uint32_t>(loLanes));
  const int64_t s = std::max<int64_t>(base, p2);
  const int32_t floor = std::max(p2, 1);
  if (s <= -kExactQuotientLimit || s >= kExactQuotientLimit) {
    int64_t v[8];
    for (int32_t k = 0; k < 8; ++k) v[k] = s * d[k] / std::max(ref[k], floor);
    return base + TrimmedMean<int64_t>(v, hi, lo, t, INT64_MAX);
  }
  const __m256d f = _mm256_set1_pd(static_cast<double>(s));
  const __m256i rv = _mm256_max_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref)), _mm256_set1_epi32(floor));
  const __m256d q0 = TruncatedQuotients(f, _mm256_castsi256_si128(dv), _mm256_castsi256_si128(rv));
  const __m256d q1 = TruncatedQuotients(f, _mm256_extracti128_si256(dv, 1), _mm256_extracti128_si256(rv, 1));
  int64_t trimmed;
  if (!TrimmedMeanLanes(q0, q1, hi, lo, t, &trimmed)) {
    double v[8];
    _mm256_storeu_pd(v, q0);
    _mm256_storeu_pd(v + 4, q1);
    trimmed = TrimmedMean<double>(v, hi, lo, t, kLeftOut);
  }
  return base + trimmed;
}
#undef VEKE_AVX2_INLINE
#endif

inline uint16_t Clamp16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); }

}  // namespace

int16_t VekEISDevelopDemosaicBV15::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t /*width*/) {
  *columnMargin = 2;
  *lineMargin = 2;
  return 0;
}

int16_t VekEISDevelopDemosaicBV15::SetParam(int32_t t1, int32_t p2, int32_t t3) {
  m_T1 = t1;
  m_P2 = p2;
  m_T3 = t3;
  return 0;
}

int64_t VekEISDevelopDemosaicBV15::CalcDirection(const int32_t* d, const int32_t* ref, int64_t base, int32_t c) const {
#if VEKE_LANES_EIGHT
  if (m_bEight && vekelanes::HasEight()) return DirectionLanes(d, ref, base, c, m_T1, m_P2);
#endif
  int32_t sum = 0;
  for (int32_t k = 0; k < 8; ++k) sum += d[k];
  const int32_t mean = sum / 8;
  // The first two decide the start; later ones replace only when strictly beyond. Written
  // without branches: on textured images the extremes fall anywhere.
  const bool firstLarger = d[1] <= d[0];
  int32_t hi = firstLarger ? 0 : 1, lo = firstLarger ? 1 : 0;
  int32_t hiValue = d[hi], loValue = d[lo];
  for (int32_t k = 2; k < 8; ++k) {
    const bool above = d[k] > hiValue, below = d[k] < loValue;
    hi = above ? k : hi;
    hiValue = above ? d[k] : hiValue;
    lo = below ? k : lo;
    loValue = below ? d[k] : loValue;
  }
  // Strong edges with small mean differences tolerate up to 4095 more.
  int64_t t = m_T1;
  const int32_t room = 511 - std::abs(mean);
  if (c > 0 && room > 0) t += (((room * c) / 511) * 4095) / 255;
  if (hiValue - loValue < t) return base + mean;

  // Normalise by the references' levels (a floor of P2, and of 1 so that no level divides by
  // 0); the two extremes found before become the two largest and are left out after sorting.
  const int64_t s = std::max<int64_t>(base, m_P2);
  const int32_t floor = std::max(m_P2, 1);
  if (s <= -kExactQuotientLimit || s >= kExactQuotientLimit) {
    // Bases this large do not occur (estimates stay below 2^34); kept exact all the same.
    int64_t v[8];
    for (int32_t k = 0; k < 8; ++k) v[k] = s * d[k] / std::max(ref[k], floor);
    return base + TrimmedMean<int64_t>(v, hi, lo, t, INT64_MAX);
  }
  // In doubles: the product is exact and the truncated quotient is the integer quotient.
  double v[8];
  const double factor = static_cast<double>(s);
  NormaliseEightOneByOne(d, ref, factor, floor, v);
  return base + TrimmedMean<double>(v, hi, lo, t, kLeftOut);
}

template <int32_t A>
void VekEISDevelopDemosaicBV15::ComputePixel(_VEKEBV1xPIXEL* dst, const _VEKEBV15PPIXEL* const* rows, int32_t x,
                                             _VEKZPIXEL32* monitor) const {
  auto at = [&](int32_t dy, int32_t dx) -> const _VEKEBV15PPIXEL& { return rows[dy][x + dx]; };
  auto own = [&](int32_t dy, int32_t dx) { return OwnSample(at(dy, dx), PhaseAt(A, dy, dx)); };
  constexpr bool kGreenSite = A == 1 || A == 2;
  constexpr int32_t kOwnChannel = A == 0 ? 2 : A == 3 ? 0 : 1;

  const _VEKEBV15PPIXEL& p = at(0, 0);
  _VEKEBV1xPIXEL out{p.B, p.G, p.R, p.N, p.C, p.V, p.S, 0, 0, 0, 0};
  int32_t c = own(0, 0);
  bool done = p.N != 0;
  if (m_T3 > 0) {
    // Own-sample smoothing.
    const Offset* around = kGreenSite ? kGreenNeighbours : kChromaNeighbours;
    int32_t n[8];
    int32_t closeSum = 0, closeCount = 0, all = 0, above = 0, below = 0;
    for (int32_t k = 0; k < 8; ++k) {
      n[k] = own(around[k].dy, around[k].dx);
      const int32_t diff = c - n[k];
      all += n[k];
      if (-m_T3 < diff && diff < m_T3) {
        closeSum += n[k];
        ++closeCount;
      }
      above += diff > 0;
      below += diff < 0;
    }
    if (closeCount > 0) {
      c = (c + closeSum) / (1 + closeCount);
    } else if (p.N != 0 && (above == 8 || below == 8)) {
      c = all / 8;  // an isolated peak of a flat pixel
    }
    Channel(out, kOwnChannel) = static_cast<uint16_t>(c);

    // Refinement inside a wholly flat 3 x 3 block.
    bool blockFlat = true;
    for (int32_t dy = -1; dy <= 1 && blockFlat; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) blockFlat = blockFlat && at(dy, dx).N != 0;
    if (blockFlat) {
      if constexpr (kGreenSite) {
        int32_t row = 0, column = 0;
        for (const Offset& o : kRowSix) row += own(o.dy, o.dx);
        for (const Offset& o : kColumnSix) column += own(o.dy, o.dx);
        // In a red row the row neighbours are red; in a blue row blue.
        out.R = static_cast<uint16_t>((A == 1 ? row : column) / 6);
        out.B = static_cast<uint16_t>((A == 1 ? column : row) / 6);
      } else {
        int32_t knights = 8 * p.G;
        for (const Offset& o : kKnights) knights += own(o.dy, o.dx);
        out.G = static_cast<uint16_t>(knights / 16);
      }
      done = true;
    }
  }

  if (!done) {
    // V and S: trimmed means over the 4 x 4 block one position further below and right.
    int32_t vSum = 0, vMax = 0, vMin = 255, sSum = 0, sMax = 0, sMin = 255;
    for (int32_t dy = -1; dy <= 2; ++dy) {
      for (int32_t dx = -1; dx <= 2; ++dx) {
        const _VEKEBV15PPIXEL& q = at(dy, dx);
        vSum += q.V;
        vMax = std::max<int32_t>(vMax, q.V);
        vMin = std::min<int32_t>(vMin, q.V);
        sSum += q.S;
        sMax = std::max<int32_t>(sMax, q.S);
        sMin = std::min<int32_t>(sMin, q.S);
      }
    }
    int32_t v = (vSum - vMax - vMin) / 14;
    int32_t s = (sSum - sMax - sMin) / 14;
    if (std::abs(v - 128) < std::abs(s - 128)) {
      v = 128;
    } else {
      s = 128;
    }
    const int32_t strength = VekEBV1xStrength([&](int32_t dy, int32_t dx) { return at(dy, dx).C; });

    // The 5 x 5 window of own samples the difference lists index.
    int32_t window[25];
    FillWindow<A>(window, rows, x, std::make_integer_sequence<int32_t, 25>{});
    auto estimate = [&](auto list, int64_t base) {
      int32_t d[16], ref[16];
      FillList<decltype(list)::value>(d, ref, window, std::make_integer_sequence<int32_t, 16>{});
      const int64_t h = CalcDirection(d, ref, base, strength);
      const int64_t vertical = CalcDirection(d + 8, ref + 8, base, strength);
      return (h * (256 - v) + vertical * v) / 256;
    };
    constexpr VekEBV1xSitePlan plan = VekEBV1xPlanOf(A);
    const int64_t first = estimate(std::integral_constant<VekEBV1xDiffListKind, plan.first>{}, c);
    const int64_t second =
        estimate(std::integral_constant<VekEBV1xDiffListKind, plan.second>{}, plan.secondOnFirst ? first : c);
    Channel(out, plan.firstChannel) = Clamp16(first);
    Channel(out, plan.secondChannel) = Clamp16(second);
    out.C = strength;
    out.V = static_cast<uint8_t>(v);
    out.S = static_cast<uint8_t>(s);
  }
  dst[x] = out;
  if (monitor != nullptr) monitor[x] = _VEKZPIXEL32{out.V, out.C, out.S, static_cast<uint8_t>(out.N != 0 ? 255 : 127)};
}

int16_t VekEISDevelopDemosaicBV15::DemosaicLine(_VEKEBV1xPIXEL* dst, const _VEKEBV15PPIXEL* const* rows, int32_t count,
                                                VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor,
                                                int32_t threadIndex, int32_t threadCount) {
  const int32_t first = static_cast<int32_t>(colourAddress);
  auto pixel = [&](int32_t x) {
    switch (first >= 0 && first <= 3 ? first ^ (x & 1) : -1) {
      case 0: ComputePixel<0>(dst, rows, x, monitor); break;
      case 1: ComputePixel<1>(dst, rows, x, monitor); break;
      case 2: ComputePixel<2>(dst, rows, x, monitor); break;
      case 3: ComputePixel<3>(dst, rows, x, monitor); break;
      default: {
        // Other layouts: the preprocess marks them flat; they are copied.
        const _VEKEBV15PPIXEL& p = rows[0][x];
        dst[x] = _VEKEBV1xPIXEL{p.B, p.G, p.R, p.N, p.C, p.V, p.S, 0, 0, 0, 0};
        if (monitor != nullptr) monitor[x] = _VEKZPIXEL32{p.V, p.C, p.S, static_cast<uint8_t>(p.N != 0 ? 255 : 127)};
        break;
      }
    }
  };
  if (threadCount < 2) {
    for (int32_t x = 0; x < count; ++x) pixel(x);
  } else {
    ForEachItem(threadIndex, threadCount, pixel);
  }
  return 0;
}
