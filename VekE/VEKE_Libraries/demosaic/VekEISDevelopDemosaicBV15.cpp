#include "VekEISDevelopDemosaicBV15.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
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
// entry's row, column and colour fixed when compiling; entry i at window[i x Stride].
template <int32_t A, int32_t Stride, int32_t... I>
inline void FillWindow(int32_t* window, const _VEKEBV15PPIXEL* const* rows, int32_t x,
                       std::integer_sequence<int32_t, I...>) {
  ((window[I * Stride] = OwnSampleOf<PhaseAt(A, VekEBV1xWindowRow(I), VekEBV1xWindowColumn(I))>(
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

// Whether the processor has AVX-512F and VL (the bounded four-pixel estimate's wide-register form).
inline bool HasWideRegisters() {
  static const bool s_bWide = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0;
  return s_bWide;
}

// The directional estimates of four pixels of one colour address at once, a pixel in each
// lane: their windows side by side (window[i][lane]), their own samples (the first estimate's
// base), V and edge strengths.
struct QuadSites {
  alignas(16) int32_t window[25][4];
  alignas(16) int32_t c[4];
  alignas(16) int32_t v[4];
  alignas(16) int32_t strength[4];

  void SetWindow(int32_t lane, const int32_t* pixelWindow) {
    for (int32_t i = 0; i < 25; ++i) window[i][lane] = pixelWindow[i];
  }
  void GetWindow(int32_t lane, int32_t* pixelWindow) const {
    for (int32_t i = 0; i < 25; ++i) pixelWindow[i] = window[i][lane];
  }
};

// Row dy's five window entries of the four pixels from the samples of its columns x - 2,
// x, .., x + 4 (evenLow), x - 1, .., x + 5 (oddLow), x + 6 and x + 8 (evenHigh, lanes 0 and 1)
// and x + 7 (oddHigh, lane 0): each entry a four-lane run of one of them.
VEKE_AVX2_INLINE void StoreQuadRow(QuadSites* quad, int32_t dy, __m128i evenLow, __m128i oddLow, __m128i evenHigh,
                                   __m128i oddHigh) {
  __m128i* row = reinterpret_cast<__m128i*>(quad->window[5 * (dy + 2)]);
  _mm_store_si128(row + 0, evenLow);
  _mm_store_si128(row + 1, oddLow);
  _mm_store_si128(row + 2, _mm_alignr_epi8(evenHigh, evenLow, 4));
  _mm_store_si128(row + 3, _mm_alignr_epi8(oddHigh, oddLow, 4));
  _mm_store_si128(row + 4, _mm_alignr_epi8(evenHigh, evenLow, 8));
}

// The windows of the four pixels at x, x + 2, x + 4 and x + 6 of a site of address A, a row
// at a time: the row's own samples of the eleven columns x - 2 .. x + 8 read once, those of
// even offsets (one colour) and of odd ones (the other) in a register each, and each of the
// row's five window entries a four-lane run of one of them.
template <int32_t A, int32_t Dy>
VEKE_AVX2_INLINE void FillQuadRow(QuadSites* quad, const _VEKEBV15PPIXEL* const* rows, int32_t x) {
  constexpr int32_t kEven = PhaseAt(A, Dy, 0), kOdd = PhaseAt(A, Dy, 1);
  const _VEKEBV15PPIXEL* r = rows[Dy] + x;
  const __m128i evenLow = _mm_setr_epi32(OwnSampleOf<kEven>(r[-2]), OwnSampleOf<kEven>(r[0]),
                                         OwnSampleOf<kEven>(r[2]), OwnSampleOf<kEven>(r[4]));
  const __m128i evenHigh = _mm_setr_epi32(OwnSampleOf<kEven>(r[6]), OwnSampleOf<kEven>(r[8]), 0, 0);
  const __m128i oddLow = _mm_setr_epi32(OwnSampleOf<kOdd>(r[-1]), OwnSampleOf<kOdd>(r[1]),
                                        OwnSampleOf<kOdd>(r[3]), OwnSampleOf<kOdd>(r[5]));
  const __m128i oddHigh = _mm_cvtsi32_si128(OwnSampleOf<kOdd>(r[7]));
  StoreQuadRow(quad, Dy, evenLow, oddLow, evenHigh, oddHigh);
}

// The byte offset of a preprocess pixel's own sample at a site of address phase.
constexpr int32_t OwnSampleOffset(int32_t phase) { return phase == 0 ? 4 : phase == 3 ? 0 : 2; }

// A byte shuffle that zero-extends the 16-bit words at bytes w0 .. w3 of a 16-byte load into
// its four 32-bit lanes (-1: the lane 0).
VEKE_AVX2_INLINE __m128i PickWords(int32_t w0, int32_t w1, int32_t w2, int32_t w3) {
  auto low = [](int32_t w) { return static_cast<char>(w < 0 ? -1 : w); };
  auto high = [](int32_t w) { return static_cast<char>(w < 0 ? -1 : w + 1); };
  return _mm_setr_epi8(low(w0), high(w0), -1, -1, low(w1), high(w1), -1, -1, low(w2), high(w2), -1, -1, low(w3),
                       high(w3), -1, -1);
}

// FillQuadRow from 16-byte loads, each holding a pixel of an even offset and the next one's
// first six bytes (its sample): loads at columns x - 2, x, .. x + 6 give the row's samples of
// both colours two at a time, and one ending with column x + 8 its last; nothing is read
// outside columns x - 2 .. x + 8.
template <int32_t A, int32_t Dy>
VEKE_AVX2_INLINE void FillQuadRowLoaded(QuadSites* quad, const _VEKEBV15PPIXEL* const* rows, int32_t x) {
  constexpr int32_t kEven = OwnSampleOffset(PhaseAt(A, Dy, 0)), kOdd = 10 + OwnSampleOffset(PhaseAt(A, Dy, 1));
  const char* r = reinterpret_cast<const char*>(rows[Dy] + x);
  auto at = [r](int32_t byte) { return reinterpret_cast<const __m128i*>(r + byte); };
  // Lanes e0 o0 e2 o2 | e1 o1 e3 o3 (e: the samples of columns x - 2, x, ..; o: x - 1, x + 1, ..),
  // then in order: the even ones in the low half, the odd ones in the high.
  const __m128i firstPair = PickWords(kEven, kOdd, -1, -1), secondPair = PickWords(-1, -1, kEven, kOdd);
  const __m256i mixed = _mm256_or_si256(
      _mm256_shuffle_epi8(_mm256_loadu2_m128i(at(0), at(-20)), _mm256_broadcastsi128_si256(firstPair)),
      _mm256_shuffle_epi8(_mm256_loadu2_m128i(at(40), at(20)), _mm256_broadcastsi128_si256(secondPair)));
  const __m256i ordered = _mm256_permutevar8x32_epi32(mixed, _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7));
  const __m128i evenLow = _mm256_castsi256_si128(ordered), oddLow = _mm256_extracti128_si256(ordered, 1);
  const __m128i last = _mm_loadu_si128(at(60));
  // The load ending with column x + 8 holds it at bytes 6 .. 15.
  const __m128i evenHigh = _mm_or_si128(_mm_shuffle_epi8(last, PickWords(kEven, -1, -1, -1)),
                                        _mm_shuffle_epi8(_mm_loadu_si128(at(74)), PickWords(-1, 6 + kEven, -1, -1)));
  const __m128i oddHigh = _mm_shuffle_epi8(last, PickWords(kOdd, -1, -1, -1));
  StoreQuadRow(quad, Dy, evenLow, oddLow, evenHigh, oddHigh);
}

template <int32_t A, bool Loaded>
__attribute__((target("avx2"))) void FillQuadWindows(QuadSites* quad, const _VEKEBV15PPIXEL* const* rows, int32_t x) {
  if constexpr (Loaded) {
    FillQuadRowLoaded<A, -2>(quad, rows, x);
    FillQuadRowLoaded<A, -1>(quad, rows, x);
    FillQuadRowLoaded<A, 0>(quad, rows, x);
    FillQuadRowLoaded<A, 1>(quad, rows, x);
    FillQuadRowLoaded<A, 2>(quad, rows, x);
  } else {
    FillQuadRow<A, -2>(quad, rows, x);
    FillQuadRow<A, -1>(quad, rows, x);
    FillQuadRow<A, 0>(quad, rows, x);
    FillQuadRow<A, 1>(quad, rows, x);
    FillQuadRow<A, 2>(quad, rows, x);
  }
}

VEKE_AVX2_INLINE __m256d Trunc(__m256d v) { return _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
VEKE_AVX2_INLINE __m256d Magnitude(__m256d v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
// mask ? a : b in each lane.
VEKE_AVX2_INLINE __m256d Choose(__m256d mask, __m256d a, __m256d b) { return _mm256_blendv_pd(b, a, mask); }
VEKE_AVX2_INLINE __m256d Less(__m256d a, __m256d b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
VEKE_AVX2_INLINE __m128i Load4(const int32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

// The limits of the four-pixel estimate: bases of normalisation (the exact quotients of the
// one-value form), normalised values (the trimmed mean's sums of six stay below 2^53) and
// directional estimates (their products with 256 - V and V, and the sum, stay below 2^53).
constexpr double kQuadFactorLimit = 0x1p37;
constexpr double kQuadValueLimit = 0x1p50;
constexpr double kQuadEstimateLimit = 0x1p44;

// CalcDirection for the differences From..From + 7 of list L in four lanes, all integers held
// in doubles and every branch of the one-value form a selection: the mean and extremes of the
// differences, the widened threshold (quotients by 511 and 255 from products with their
// reciprocals: nudged by 1e-9, far below their rounding's 1e-12 and above the 1 / 255 a
// fraction is at least), the extremes' lanes (the largest's first, the smallest's first in
// the order 1, 0, 2 .. 7), the normalisation and the trimmed mean from the six's sum and their
// two smallest and two largest (one instance each). False when a lane that needs the
// normalisation leaves the limits above. Bounded: the normalised values' limit is checked once,
// before the pass, on their bound |s| x max |d| / floor (exact in doubles: |s| < 2^37 and
// |d| < 2^17); lanes within it cannot leave it, and the few beyond go to the one-pixel form
// (which gives the same results) even where their values would have stayed within. Otherwise
// each normalised value is checked.
template <VekEBV1xDiffListKind L, int32_t From, bool Bounded>
VEKE_AVX2_INLINE bool DirectionQuad(const QuadSites& quad, __m256d base, __m256d edge, double t1, double p2,
                                    int32_t floor, __m256d* estimate) {
  constexpr const VekEBV1xDiffList& list = kVekEBV1xDiffLists[L];
  const __m128i floorLanes = _mm_set1_epi32(floor);
  __m256d d[8];
  __m128i ref[8];
#pragma GCC unroll 8
  for (int32_t k = 0; k < 8; ++k) {
    const __m128i subtrahend = Load4(quad.window[list.subtrahend[From + k]]);
    d[k] = _mm256_cvtepi32_pd(_mm_sub_epi32(Load4(quad.window[list.minuend[From + k]]), subtrahend));
    ref[k] = _mm_max_epi32(subtrahend, floorLanes);
  }
  __m256d sum = d[0], hi = d[0], lo = d[0];
#pragma GCC unroll 8
  for (int32_t k = 1; k < 8; ++k) {
    sum = _mm256_add_pd(sum, d[k]);
    hi = _mm256_max_pd(hi, d[k]);
    lo = _mm256_min_pd(lo, d[k]);
  }
  const __m256d zero = _mm256_setzero_pd();
  const __m256d mean = Trunc(_mm256_mul_pd(sum, _mm256_set1_pd(0.125)));
  const __m256d room = _mm256_sub_pd(_mm256_set1_pd(511), Magnitude(mean));
  const __m256d nudge = _mm256_set1_pd(1e-9);
  const __m256d steps =
      Trunc(_mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(room, edge), _mm256_set1_pd(1.0 / 511)), nudge));
  const __m256d widening =
      Trunc(_mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(steps, _mm256_set1_pd(4095)), _mm256_set1_pd(1.0 / 255)), nudge));
  const __m256d widens = _mm256_and_pd(Less(zero, edge), Less(zero, room));
  const __m256d t = _mm256_add_pd(_mm256_set1_pd(t1), _mm256_and_pd(widens, widening));
  const __m256d plain = _mm256_sub_pd(hi, lo);
  const __m256d cheap = Less(plain, t);
  const __m256d meanEstimate = _mm256_add_pd(base, mean);
  if (_mm256_movemask_pd(cheap) == 0xf) {
    *estimate = meanEstimate;
    return true;
  }

  // The normalised values, the left-out lanes and the six's sum and extremes in one pass.
  const __m256d s = _mm256_max_pd(base, _mm256_set1_pd(p2));
  __m256d beyond = _mm256_cmp_pd(Magnitude(s), _mm256_set1_pd(kQuadFactorLimit), _CMP_GE_OQ);
  const __m256d valueLimit = _mm256_set1_pd(kQuadValueLimit);
  if constexpr (Bounded) {
    const __m256d largest = _mm256_max_pd(hi, Magnitude(lo));
    const __m256d bound = _mm256_mul_pd(Magnitude(s), largest);
    beyond = _mm256_or_pd(beyond, _mm256_cmp_pd(bound, _mm256_set1_pd(kQuadValueLimit * floor), _CMP_GE_OQ));
    if (_mm256_movemask_pd(_mm256_andnot_pd(cheap, beyond)) != 0) return false;
  }
  const __m256d above = _mm256_set1_pd(kLeftOut), below = _mm256_set1_pd(-kLeftOut);
  // The largest's first lane in the order 0 .. 7 and the smallest's in the order 1, 0, 2 .. 7.
  const __m256d hi0 = _mm256_cmp_pd(d[0], hi, _CMP_EQ_OQ);
  const __m256d lo1 = _mm256_cmp_pd(d[1], lo, _CMP_EQ_OQ);
  __m256d hiFound = hi0, loFound = lo1;
  __m256d sum6 = zero, min1 = above, min2 = above, max1 = below, max2 = below;
#pragma GCC unroll 8
  for (int32_t k = 0; k < 8; ++k) {
    const __m256d q = Trunc(_mm256_div_pd(_mm256_mul_pd(s, d[k]), _mm256_cvtepi32_pd(ref[k])));
    if constexpr (!Bounded) beyond = _mm256_or_pd(beyond, _mm256_cmp_pd(Magnitude(q), valueLimit, _CMP_GE_OQ));
    __m256d out;
    if (k == 0) {
      out = _mm256_or_pd(hi0, _mm256_andnot_pd(lo1, _mm256_cmp_pd(d[0], lo, _CMP_EQ_OQ)));
    } else if (k == 1) {
      out = _mm256_or_pd(lo1, _mm256_andnot_pd(hi0, _mm256_cmp_pd(d[1], hi, _CMP_EQ_OQ)));
    } else {
      const __m256d isHi = _mm256_andnot_pd(hiFound, _mm256_cmp_pd(d[k], hi, _CMP_EQ_OQ));
      const __m256d isLo = _mm256_andnot_pd(loFound, _mm256_cmp_pd(d[k], lo, _CMP_EQ_OQ));
      hiFound = _mm256_or_pd(hiFound, isHi);
      loFound = _mm256_or_pd(loFound, isLo);
      out = _mm256_or_pd(isHi, isLo);
    }
    if (k == 1) {
      // After the first two, each has found its lane among them or not.
      hiFound = _mm256_or_pd(hi0, _mm256_cmp_pd(d[1], hi, _CMP_EQ_OQ));
      loFound = _mm256_or_pd(lo1, _mm256_cmp_pd(d[0], lo, _CMP_EQ_OQ));
    }
    const __m256d low = Choose(out, above, q), high = Choose(out, below, q);
    sum6 = _mm256_add_pd(sum6, Choose(out, zero, q));
    min2 = _mm256_min_pd(min2, _mm256_max_pd(min1, low));
    min1 = _mm256_min_pd(min1, low);
    max2 = _mm256_max_pd(max2, _mm256_min_pd(max1, high));
    max1 = _mm256_max_pd(max1, high);
  }
  if (!Bounded && _mm256_movemask_pd(_mm256_andnot_pd(cheap, beyond)) != 0) return false;
  const __m256d mean6 = Trunc(_mm256_div_pd(sum6, _mm256_set1_pd(6)));
  const __m256d sum4 = _mm256_sub_pd(_mm256_sub_pd(sum6, min1), max1);
  const __m256d mean4 = Trunc(_mm256_mul_pd(sum4, _mm256_set1_pd(0.25)));
  const __m256d mean2 = Trunc(_mm256_mul_pd(_mm256_sub_pd(_mm256_sub_pd(sum4, min2), max2), _mm256_set1_pd(0.5)));
  const __m256d trimmed = Choose(Less(_mm256_sub_pd(max1, min1), t), mean6,
                                 Choose(Less(_mm256_sub_pd(max2, min2), t), mean4, mean2));
  *estimate = Choose(cheap, meanEstimate, _mm256_add_pd(base, trimmed));
  return true;
}

// One estimate of four pixels from list L: its horizontal and vertical directions blended by
// V, truncated. False when the lanes leave the exact limits.
template <VekEBV1xDiffListKind L, bool Bounded>
VEKE_AVX2_INLINE bool EstimateOfList(const QuadSites& quad, __m256d base, __m256d edge, __m256d v, double t1,
                                     double p2, int32_t floor, __m256d* estimate) {
  __m256d h, vertical;
  if (!DirectionQuad<L, 0, Bounded>(quad, base, edge, t1, p2, floor, &h) ||
      !DirectionQuad<L, 8, Bounded>(quad, base, edge, t1, p2, floor, &vertical))
    return false;
  const __m256d limit = _mm256_set1_pd(kQuadEstimateLimit);
  const __m256d beyond = _mm256_or_pd(_mm256_cmp_pd(Magnitude(h), limit, _CMP_GE_OQ),
                                      _mm256_cmp_pd(Magnitude(vertical), limit, _CMP_GE_OQ));
  if (_mm256_movemask_pd(beyond) != 0) return false;
  const __m256d blended =
      _mm256_add_pd(_mm256_mul_pd(h, _mm256_sub_pd(_mm256_set1_pd(256), v)), _mm256_mul_pd(vertical, v));
  *estimate = Trunc(_mm256_mul_pd(blended, _mm256_set1_pd(1.0 / 256)));
  return true;
}

// Both estimates of four pixels as the one-pixel form makes them (first from list First on the
// own samples, second from list Second on the first estimate or on the own samples); false,
// with nothing written, when a lane leaves the exact limits (Bounded: see DirectionQuad).
template <VekEBV1xDiffListKind First, VekEBV1xDiffListKind Second, bool SecondOnFirst, bool Bounded>
VEKE_AVX2_INLINE bool EstimateQuadBody(const QuadSites& quad, int32_t t1, int32_t p2, int64_t* first,
                                       int64_t* second) {
  const __m256d c = _mm256_cvtepi32_pd(Load4(quad.c));
  const __m256d edge = _mm256_cvtepi32_pd(Load4(quad.strength));
  const __m256d v = _mm256_cvtepi32_pd(Load4(quad.v));
  const int32_t floor = std::max(p2, 1);
  __m256d e1, e2;
  if (!EstimateOfList<First, Bounded>(quad, c, edge, v, t1, p2, floor, &e1)) return false;
  if (!EstimateOfList<Second, Bounded>(quad, SecondOnFirst ? e1 : c, edge, v, t1, p2, floor, &e2)) return false;
  double a[4], b[4];
  _mm256_storeu_pd(a, e1);
  _mm256_storeu_pd(b, e2);
  for (int32_t j = 0; j < 4; ++j) {
    first[j] = static_cast<int64_t>(a[j]);
    second[j] = static_cast<int64_t>(b[j]);
  }
  return true;
}

template <VekEBV1xDiffListKind First, VekEBV1xDiffListKind Second, bool SecondOnFirst, bool Bounded>
__attribute__((target("avx2"))) bool EstimateQuad(const QuadSites& quad, int32_t t1, int32_t p2, int64_t* first,
                                                  int64_t* second) {
  return EstimateQuadBody<First, Second, SecondOnFirst, Bounded>(quad, t1, p2, first, second);
}

// The bounded four-pixel estimate in 32-bit lanes, for AVX2 without AVX-512: one list's two
// directions side by side in eight lanes (0..3 the first direction's four pixels, 4..7 the
// second's), every value an integer of 32 bits, where the values allow it; otherwise false and
// the caller takes the form in doubles (the same results). Each lane takes the steps of
// DirectionQuad:
//   - the widened threshold's quotients by 511 and 255 from products with the reciprocals in
//     single precision (vekelanes::QuotientBy511, QuotientBy255);
//   - the normalisation, where s = max(base, P2) is at least 1 and s x max |d| is below 2^30
//     and below 2^21 x floor (checked once, before the pass, in single precision: a float
//     product rounds monotonically and both limits are floats, so the check never passes a
//     product at or above them): s |d| is exact in 32 bits, its quotient Q by the reference
//     below 2^21, and the single-precision quotient within Q 2^-23 < 1/4 of Q, so truncated it
//     is at most one away; one exact step on the remainder s |d| - q r makes it the floor of
//     Q (vekelanes::DivTruncMended), and d's sign gives the quotient truncated towards zero;
//   - the six's sum stays below 6 x 2^21 < 2^24, exact in single precision, and its quotient by
//     6 (below 2^21, a half step 2^-4 at most) truncates as the integer one; the quotients by 4,
//     2 and 8 are shifts rounded towards zero;
//   - both directions' estimates below 2^22, so their products with 256 - V and V, and the sum,
//     stay below 2^31.
// Lanes that take the mean alone (the spread below the threshold) need none of the limits but
// the last.
#define VEKE_NARROW_INLINE inline __attribute__((target("avx2"), always_inline))

// x / 2^K rounded towards zero.
template <int32_t K>
VEKE_NARROW_INLINE __m256i ShiftTowardsZero(__m256i x) {
  return _mm256_srai_epi32(_mm256_add_epi32(x, _mm256_srli_epi32(_mm256_srai_epi32(x, 31), 32 - K)), K);
}
// Lanes 0..3 from window entry i, lanes 4..7 from window entry j.
VEKE_NARROW_INLINE __m256i WindowPair(const QuadSites& quad, int32_t i, int32_t j) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load4(quad.window[i])), Load4(quad.window[j]), 1);
}
// trunc(n / d) in single precision (vekelanes::DivTruncSmall): exact for |n| < 2^24.
VEKE_NARROW_INLINE __m256i QuotientOfSingles(__m256i n, __m256i d) {
  return (__m256i)vekelanes::DivTruncSmall((vekelanes::V8)n, (vekelanes::V8)d);
}

constexpr float kNarrowProductLimit = 0x1p30f;
constexpr float kNarrowQuotientLimit = 0x1p21f;
constexpr int32_t kNarrowEstimateLimit = 1 << 22;
constexpr int32_t kNarrowLeftOut = 1 << 30;
// The ranks of the lanes 0 .. 7 in the tie orders of a direction's extremes: the largest's
// first lane in the order 0 .. 7 and the smallest's first in the order 1, 0, 2 .. 7 rank
// highest and lowest.
constexpr int32_t kHighRank[8] = {7, 6, 5, 4, 3, 2, 1, 0};
constexpr int32_t kLowRank[8] = {1, 0, 2, 3, 4, 5, 6, 7};

// The six's sum and their two smallest and two largest (one instance each) of list L's
// normalised differences, without the lanes hiLane and loLane. Small: s x max |d| below 2^24 in
// every lane that uses them, where the product is exact in single precision and its correctly
// rounded quotient by r is within |s d| 2^-24 / r < 1 / r of the true one, nearer than any
// integer that a fraction of a quotient by r does not reach, so it truncates as the integer
// quotient; otherwise the quotient of s |d| takes the remainder step (above) and d's sign.
// Tagged: hiLane and loLane hold the left-out lanes' ranks (kHighRank, kLowRank); otherwise
// their lane numbers. Shifted: hiLane holds the left-out lanes as bits (difference k at bit
// 31 - k, see LeftOutBits) and loLane is not read; each difference's mask is its bit shifted
// into place, and a left-out value is kept out of the extremes by adding or subtracting
// 2^30 - 1 (the values lie below 2^24 in size and six are always in, so the extremes stay
// theirs), with no constant held for either.
struct SixOfEight {
  __m256i sum6, min1, min2, max1, max2;
};
template <VekEBV1xDiffListKind L, bool Small, bool Tagged, bool Shifted = false>
VEKE_NARROW_INLINE SixOfEight SixOfEightNarrow(const QuadSites& quad, const __m256i* d, __m256i s, __m256i floorLanes,
                                               __m256i hiLane, __m256i loLane) {
  constexpr const VekEBV1xDiffList& list = kVekEBV1xDiffLists[L];
  const __m256i zero = _mm256_setzero_si256();
  const __m256i above = _mm256_set1_epi32(kNarrowLeftOut), below = _mm256_set1_epi32(-kNarrowLeftOut);
  SixOfEight r{zero, above, above, below, below};
#pragma GCC unroll 8
  for (int32_t k = 0; k < 8; ++k) {
    const __m256i ref = _mm256_max_epi32(WindowPair(quad, list.subtrahend[k], list.subtrahend[8 + k]), floorLanes);
    __m256i q;
    if constexpr (Small) {
      q = QuotientOfSingles(_mm256_mullo_epi32(s, d[k]), ref);
    } else {
      const __m256i n = _mm256_mullo_epi32(s, _mm256_abs_epi32(d[k]));
      q = _mm256_sign_epi32((__m256i)vekelanes::DivTruncMended((vekelanes::V8)n, (vekelanes::V8)ref), d[k]);
    }
    __m256i out, low, high;
    if constexpr (Shifted) {
      out = _mm256_srai_epi32(_mm256_slli_epi32(hiLane, k), 31);
      const __m256i apart = _mm256_srli_epi32(out, 2);
      low = _mm256_add_epi32(q, apart);
      high = _mm256_sub_epi32(q, apart);
    } else {
      out = Tagged ? _mm256_or_si256(_mm256_cmpeq_epi32(hiLane, _mm256_set1_epi32(kHighRank[k])),
                                     _mm256_cmpeq_epi32(loLane, _mm256_set1_epi32(kLowRank[k])))
                   : _mm256_or_si256(_mm256_cmpeq_epi32(hiLane, _mm256_set1_epi32(k)),
                                     _mm256_cmpeq_epi32(loLane, _mm256_set1_epi32(k)));
      low = _mm256_blendv_epi8(q, above, out);
      high = _mm256_blendv_epi8(q, below, out);
    }
    r.sum6 = _mm256_add_epi32(r.sum6, _mm256_andnot_si256(out, q));
    r.min2 = _mm256_min_epi32(r.min2, _mm256_max_epi32(r.min1, low));
    r.min1 = _mm256_min_epi32(r.min1, low);
    r.max2 = _mm256_max_epi32(r.max2, _mm256_min_epi32(r.max1, high));
    r.max1 = _mm256_max_epi32(r.max1, high);
  }
  return r;
}

// The smallest's lane from its rank in its tie order (kLowRank): 0 and 1 swapped.
VEKE_NARROW_INLINE __m256i LowLaneOfRank(__m256i loRank) {
  return _mm256_xor_si256(loRank, _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(2), loRank), _mm256_set1_epi32(1)));
}
// The left-out lanes of the six as bits, difference k at bit 31 - k.
VEKE_NARROW_INLINE __m256i LeftOutBits(__m256i hiLane, __m256i loLane) {
  const __m256i top = _mm256_set1_epi32(INT32_MIN);
  return _mm256_or_si256(_mm256_srlv_epi32(top, hiLane), _mm256_srlv_epi32(top, loLane));
}

// DirectionQuad for both directions of list L (differences 0..7 in lanes 0..3, 8..15 in lanes
// 4..7); base and edge hold the four pixels' values in both halves. False when a lane leaves
// the limits above. Tagged: the extremes' lanes from the same pass as their values (each
// difference times 8 plus its rank in the tie order, whose largest and smallest hold both);
// otherwise from a pass of compares after it. Outs (with Tagged) 1: the six taken by the
// left-out lanes' bits (SixOfEightNarrow); 2: besides, the largest's tag as lane number minus
// eight times the difference, whose smallest is the largest's first lane in the order 0 .. 7,
// so that both tags add the same eight constants (the lane numbers; the smallest's, its ranks,
// are those of lanes 1, 0, 2 .. 7) and the largest's lane needs no rank turned back.
template <VekEBV1xDiffListKind L, bool Tagged, int32_t Outs = 0>
VEKE_NARROW_INLINE bool DirectionPairNarrow(const QuadSites& quad, __m256i base, __m256i edge, __m256i t1,
                                            int32_t p2, int32_t floor, __m256i* estimate) {
  constexpr const VekEBV1xDiffList& list = kVekEBV1xDiffLists[L];
  const __m256i floorLanes = _mm256_set1_epi32(floor);
  // The references are loaded again where they divide (fewer registers held across).
  __m256i d[8];
#pragma GCC unroll 8
  for (int32_t k = 0; k < 8; ++k)
    d[k] = _mm256_sub_epi32(WindowPair(quad, list.minuend[k], list.minuend[8 + k]),
                            WindowPair(quad, list.subtrahend[k], list.subtrahend[8 + k]));
  __m256i sum = d[0], hi = d[0], lo = d[0], hiLane, loLane;
  if constexpr (Tagged && Outs == 2) {
    // The lane numbers, each the one before plus 1 (lane 0's: nothing added).
    const __m256i one = _mm256_set1_epi32(1);
    __m256i lane = one;
    const __m256i eight0 = _mm256_slli_epi32(d[0], 3);
    __m256i most = _mm256_sub_epi32(_mm256_setzero_si256(), eight0);
    __m256i least = _mm256_add_epi32(eight0, one);
    const __m256i eight1 = _mm256_slli_epi32(d[1], 3);
    sum = _mm256_add_epi32(sum, d[1]);
    most = _mm256_min_epi32(most, _mm256_sub_epi32(lane, eight1));
    least = _mm256_min_epi32(least, eight1);
#pragma GCC unroll 8
    for (int32_t k = 2; k < 8; ++k) {
      lane = _mm256_add_epi32(lane, one);
      // Kept an addition: folded into a constant, each lane number would be built anew from a
      // general register (three instructions) where registers run short.
      __asm__("" : "+x"(lane));
      sum = _mm256_add_epi32(sum, d[k]);
      const __m256i eight = _mm256_slli_epi32(d[k], 3);
      most = _mm256_min_epi32(most, _mm256_sub_epi32(lane, eight));
      least = _mm256_min_epi32(least, _mm256_add_epi32(eight, lane));
    }
    const __m256i seven = _mm256_set1_epi32(7);
    hi = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_srai_epi32(most, 3));
    lo = _mm256_srai_epi32(least, 3);
    hiLane = _mm256_and_si256(most, seven);
    loLane = LowLaneOfRank(_mm256_and_si256(least, seven));
  } else if constexpr (Tagged) {
    // Differences of 16-bit samples: eight times them and a rank below 8 fit 32 bits.
    const __m256i eight0 = _mm256_slli_epi32(d[0], 3);
    __m256i most = _mm256_add_epi32(eight0, _mm256_set1_epi32(kHighRank[0]));
    __m256i least = _mm256_add_epi32(eight0, _mm256_set1_epi32(kLowRank[0]));
#pragma GCC unroll 8
    for (int32_t k = 1; k < 8; ++k) {
      sum = _mm256_add_epi32(sum, d[k]);
      const __m256i eight = _mm256_slli_epi32(d[k], 3);
      most = _mm256_max_epi32(most, _mm256_add_epi32(eight, _mm256_set1_epi32(kHighRank[k])));
      least = _mm256_min_epi32(least, _mm256_add_epi32(eight, _mm256_set1_epi32(kLowRank[k])));
    }
    hi = _mm256_srai_epi32(most, 3);
    lo = _mm256_srai_epi32(least, 3);
    hiLane = _mm256_and_si256(most, _mm256_set1_epi32(7));
    loLane = _mm256_and_si256(least, _mm256_set1_epi32(7));
  } else {
#pragma GCC unroll 8
    for (int32_t k = 1; k < 8; ++k) {
      sum = _mm256_add_epi32(sum, d[k]);
      hi = _mm256_max_epi32(hi, d[k]);
      lo = _mm256_min_epi32(lo, d[k]);
    }
  }
  const __m256i zero = _mm256_setzero_si256();
  const __m256i mean = ShiftTowardsZero<3>(sum);
  const __m256i room = _mm256_sub_epi32(_mm256_set1_epi32(511), _mm256_abs_epi32(mean));
  const __m256i steps = (__m256i)vekelanes::QuotientBy511((vekelanes::V8)_mm256_mullo_epi32(room, edge));
  const __m256i widening =
      (__m256i)vekelanes::QuotientBy255((vekelanes::V8)_mm256_mullo_epi32(steps, _mm256_set1_epi32(4095)));
  const __m256i widens = _mm256_and_si256(_mm256_cmpgt_epi32(edge, zero), _mm256_cmpgt_epi32(room, zero));
  const __m256i t = _mm256_add_epi32(t1, _mm256_and_si256(widens, widening));
  const __m256i cheap = _mm256_cmpgt_epi32(t, _mm256_sub_epi32(hi, lo));
  const __m256i meanEstimate = _mm256_add_epi32(base, mean);
  const __m256i estimateLimit = _mm256_set1_epi32(kNarrowEstimateLimit);
  if (_mm256_movemask_ps(_mm256_castsi256_ps(cheap)) == 0xff) {
    if (!_mm256_testz_si256(_mm256_cmpgt_epi32(_mm256_abs_epi32(meanEstimate), estimateLimit),
                            _mm256_set1_epi32(-1)))
      return false;
    *estimate = meanEstimate;
    return true;
  }

  // The bound of the normalised values, checked once for the lanes that need them.
  const __m256i s = _mm256_max_epi32(base, _mm256_set1_epi32(p2));
  const __m256i largest = _mm256_max_epi32(_mm256_abs_epi32(hi), _mm256_abs_epi32(lo));
  const __m256 bound = _mm256_mul_ps(_mm256_cvtepi32_ps(s), _mm256_cvtepi32_ps(largest));
  const __m256i beyond = _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(1), s), _mm256_cmpgt_epi32(s, _mm256_set1_epi32((1 << 24) - 1))),
      _mm256_castps_si256(_mm256_or_ps(
          _mm256_cmp_ps(bound, _mm256_set1_ps(kNarrowProductLimit), _CMP_GE_OQ),
          _mm256_cmp_ps(bound, _mm256_set1_ps(kNarrowQuotientLimit * static_cast<float>(floor)), _CMP_GE_OQ))));
  if (!_mm256_testz_si256(_mm256_andnot_si256(cheap, beyond), _mm256_set1_epi32(-1))) return false;

  // The largest's first lane in the order 0 .. 7 and the smallest's in the order 1, 0, 2 .. 7,
  // as lane numbers (the last written is the first in the order); a value is in the six where
  // its lane is neither. Then the six's sum and their two smallest and two largest (one
  // instance each).
  if constexpr (!Tagged) {
    hiLane = zero;
    loLane = zero;
#pragma GCC unroll 8
    for (int32_t k = 7; k >= 0; --k)
      hiLane = _mm256_blendv_epi8(hiLane, _mm256_set1_epi32(k), _mm256_cmpeq_epi32(d[k], hi));
    constexpr int32_t kLowOrder[8] = {7, 6, 5, 4, 3, 2, 0, 1};
#pragma GCC unroll 8
    for (const int32_t k : kLowOrder)
      loLane = _mm256_blendv_epi8(loLane, _mm256_set1_epi32(k), _mm256_cmpeq_epi32(d[k], lo));
  }
  const bool small = _mm256_testz_si256(
      _mm256_andnot_si256(cheap, _mm256_castps_si256(_mm256_cmp_ps(bound, _mm256_set1_ps(0x1p24f), _CMP_GE_OQ))),
      _mm256_set1_epi32(-1));
  SixOfEight six8;
  if constexpr (Outs != 0 && Tagged) {
    const __m256i bits = Outs == 2 ? LeftOutBits(hiLane, loLane)
                                   : LeftOutBits(_mm256_sub_epi32(_mm256_set1_epi32(7), hiLane), LowLaneOfRank(loLane));
    six8 = small ? SixOfEightNarrow<L, true, true, true>(quad, d, s, floorLanes, bits, bits)
                 : SixOfEightNarrow<L, false, true, true>(quad, d, s, floorLanes, bits, bits);
  } else {
    six8 = small ? SixOfEightNarrow<L, true, Tagged>(quad, d, s, floorLanes, hiLane, loLane)
                 : SixOfEightNarrow<L, false, Tagged>(quad, d, s, floorLanes, hiLane, loLane);
  }
  const __m256i sum6 = six8.sum6, min1 = six8.min1, min2 = six8.min2, max1 = six8.max1, max2 = six8.max2;
  const __m256i mean6 = QuotientOfSingles(sum6, _mm256_set1_epi32(6));
  const __m256i sum4 = _mm256_sub_epi32(_mm256_sub_epi32(sum6, min1), max1);
  const __m256i mean4 = ShiftTowardsZero<2>(sum4);
  const __m256i mean2 = ShiftTowardsZero<1>(_mm256_sub_epi32(_mm256_sub_epi32(sum4, min2), max2));
  const __m256i six = _mm256_cmpgt_epi32(t, _mm256_sub_epi32(max1, min1));
  const __m256i four = _mm256_cmpgt_epi32(t, _mm256_sub_epi32(max2, min2));
  const __m256i trimmed = _mm256_blendv_epi8(_mm256_blendv_epi8(mean2, mean4, four), mean6, six);
  const __m256i result = _mm256_blendv_epi8(_mm256_add_epi32(base, trimmed), meanEstimate, cheap);
  if (!_mm256_testz_si256(_mm256_cmpgt_epi32(_mm256_abs_epi32(result), estimateLimit), _mm256_set1_epi32(-1)))
    return false;
  *estimate = result;
  return true;
}

// EstimateOfList on the two directions of one register: (h (256 - V) + v V) / 256 rounded
// towards zero, in four lanes.
template <VekEBV1xDiffListKind L, bool Tagged, int32_t Outs = 0>
VEKE_NARROW_INLINE bool EstimateOfListNarrow(const QuadSites& quad, __m256i base, __m256i edge, __m256i weights,
                                             __m256i t1, int32_t p2, int32_t floor, __m128i* estimate) {
  __m256i both;
  if (!DirectionPairNarrow<L, Tagged, Outs>(quad, base, edge, t1, p2, floor, &both)) return false;
  const __m256i weighted = _mm256_mullo_epi32(both, weights);
  const __m128i blended = _mm_add_epi32(_mm256_castsi256_si128(weighted), _mm256_extracti128_si256(weighted, 1));
  *estimate = _mm_srai_epi32(_mm_add_epi32(blended, _mm_srli_epi32(_mm_srai_epi32(blended, 31), 24)), 8);
  return true;
}

// EstimateQuadBody in 32-bit lanes (bounded); false, with nothing written, where the values
// leave its limits (T1 beyond 2^30 in size, a floor of 2^24 or more, or a lane as above).
template <VekEBV1xDiffListKind First, VekEBV1xDiffListKind Second, bool SecondOnFirst, bool Tagged,
          int32_t Outs = 0>
VEKE_NARROW_INLINE bool EstimateQuadNarrowBody(const QuadSites& quad, int32_t t1, int32_t p2, int64_t* first,
                                               int64_t* second) {
  const int32_t floor = std::max(p2, 1);
  if (floor >= (1 << 24) || t1 > kNarrowLeftOut || t1 < -kNarrowLeftOut) return false;
  const __m128i c = Load4(quad.c);
  const __m256i edge = _mm256_broadcastsi128_si256(Load4(quad.strength));
  const __m128i v = Load4(quad.v);
  const __m256i weights = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_sub_epi32(_mm_set1_epi32(256), v)), v, 1);
  const __m256i t1Lanes = _mm256_set1_epi32(t1);
  __m128i e1, e2;
  if (!EstimateOfListNarrow<First, Tagged, Outs>(quad, _mm256_broadcastsi128_si256(c), edge, weights, t1Lanes, p2, floor,
                                           &e1))
    return false;
  if (!EstimateOfListNarrow<Second, Tagged, Outs>(quad, _mm256_broadcastsi128_si256(SecondOnFirst ? e1 : c), edge, weights,
                                            t1Lanes, p2, floor, &e2))
    return false;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(first), _mm256_cvtepi32_epi64(e1));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(second), _mm256_cvtepi32_epi64(e2));
  return true;
}

template <VekEBV1xDiffListKind First, VekEBV1xDiffListKind Second, bool SecondOnFirst, bool Tagged,
          int32_t Outs = 0>
__attribute__((target("avx2"))) bool EstimateQuadNarrow(const QuadSites& quad, int32_t t1, int32_t p2, int64_t* first,
                                                        int64_t* second) {
  return EstimateQuadNarrowBody<First, Second, SecondOnFirst, Tagged, Outs>(quad, t1, p2, first, second);
}

// The 32-bit form compiled for AVX-512VL (its compares into mask registers, 32 vector
// registers): the same operations in the same order, so the same results. Its single-precision
// quotients cost less than the doubles' of the masked form.
template <VekEBV1xDiffListKind First, VekEBV1xDiffListKind Second, bool SecondOnFirst>
__attribute__((target("avx2,avx512f,avx512vl"))) bool EstimateQuadNarrowWide(const QuadSites& quad, int32_t t1,
                                                                            int32_t p2, int64_t* first,
                                                                            int64_t* second) {
  return EstimateQuadNarrowBody<First, Second, SecondOnFirst, true>(quad, t1, p2, first, second);
}

// Both estimates of four green sites in one pass where neither is made on the other (the
// second list's base is the own sample too), for AVX-512F and VL: the two lists' four
// directions side by side in the sixteen 32-bit lanes of a 512-bit register (lanes 0..3 the
// first list's first direction, 4..7 its second, 8..11 and 12..15 the second list's), each
// lane taking the steps of DirectionPairNarrow with tagged extremes in the same order, within
// its limits (checked over the sixteen lanes at once; a group beyond them goes to the forms
// above, which give the same results). The quotients by 511 and 255 take the product and the
// nudge in one rounding, nearer the exact sum than the two of the AVX2 form: within the bounds
// that make those exact (DirectionPairNarrow).
// GCC 12's 512-bit intrinsics start from an undefined register that its uninitialised-use check
// reports (see the masked form below): the check is off for this block.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define VEKE_SIXTEEN_INLINE inline __attribute__((target("avx2,avx512f,avx512vl"), always_inline))

// Lanes 0..3, 4..7, 8..11 and 12..15 from window entries a, b, c and d.
VEKE_SIXTEEN_INLINE __m512i WindowFour(const QuadSites& quad, int32_t a, int32_t b, int32_t c, int32_t d) {
  return _mm512_inserti64x4(_mm512_castsi256_si512(WindowPair(quad, a, b)), WindowPair(quad, c, d), 1);
}
// x / 2^K rounded towards zero.
template <int32_t K>
VEKE_SIXTEEN_INLINE __m512i ShiftSixteenTowardsZero(__m512i x) {
  return _mm512_srai_epi32(_mm512_add_epi32(x, _mm512_srli_epi32(_mm512_srai_epi32(x, 31), 32 - K)), K);
}
// trunc(n / d) in single precision: exact for |n| < 2^24 (vekelanes::DivTruncSmall).
VEKE_SIXTEEN_INLINE __m512i SixteenQuotients(__m512i n, __m512i d) {
  return _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(n), _mm512_cvtepi32_ps(d)));
}
// vekelanes::DivTruncMended: the quotient above mended by one exact step on the remainder.
VEKE_SIXTEEN_INLINE __m512i SixteenQuotientsMended(__m512i n, __m512i d) {
  const __m512i one = _mm512_set1_epi32(1);
  __m512i q = SixteenQuotients(n, d);
  const __m512i r = _mm512_sub_epi32(n, _mm512_mullo_epi32(q, d));
  q = _mm512_mask_sub_epi32(q, _mm512_cmplt_epi32_mask(r, _mm512_setzero_si512()), q, one);
  return _mm512_mask_add_epi32(q, _mm512_cmpge_epi32_mask(r, d), q, one);
}
// vekelanes::QuotientBy511 and QuotientBy255.
VEKE_SIXTEEN_INLINE __m512i SixteenBy(__m512i n, float reciprocal, float nudge) {
  return _mm512_cvttps_epi32(_mm512_fmadd_ps(_mm512_cvtepi32_ps(n), _mm512_set1_ps(reciprocal), _mm512_set1_ps(nudge)));
}

template <VekEBV1xDiffListKind First, VekEBV1xDiffListKind Second>
VEKE_SIXTEEN_INLINE bool DirectionsOfTwoLists(const QuadSites& quad, __m512i base, __m512i edge, __m512i t1,
                                              int32_t p2, int32_t floor, __m512i* estimate) {
  constexpr const VekEBV1xDiffList& a = kVekEBV1xDiffLists[First];
  constexpr const VekEBV1xDiffList& b = kVekEBV1xDiffLists[Second];
  __m512i d[8];
#pragma GCC unroll 8
  for (int32_t k = 0; k < 8; ++k)
    d[k] = _mm512_sub_epi32(WindowFour(quad, a.minuend[k], a.minuend[8 + k], b.minuend[k], b.minuend[8 + k]),
                            WindowFour(quad, a.subtrahend[k], a.subtrahend[8 + k], b.subtrahend[k], b.subtrahend[8 + k]));
  // The extremes with their lanes' ranks (DirectionPairNarrow, tagged).
  __m512i sum = d[0];
  const __m512i eight0 = _mm512_slli_epi32(d[0], 3);
  __m512i most = _mm512_add_epi32(eight0, _mm512_set1_epi32(kHighRank[0]));
  __m512i least = _mm512_add_epi32(eight0, _mm512_set1_epi32(kLowRank[0]));
#pragma GCC unroll 8
  for (int32_t k = 1; k < 8; ++k) {
    sum = _mm512_add_epi32(sum, d[k]);
    const __m512i eight = _mm512_slli_epi32(d[k], 3);
    most = _mm512_max_epi32(most, _mm512_add_epi32(eight, _mm512_set1_epi32(kHighRank[k])));
    least = _mm512_min_epi32(least, _mm512_add_epi32(eight, _mm512_set1_epi32(kLowRank[k])));
  }
  const __m512i hi = _mm512_srai_epi32(most, 3), lo = _mm512_srai_epi32(least, 3);
  const __m512i seven = _mm512_set1_epi32(7);
  const __m512i hiLane = _mm512_and_si512(most, seven), loLane = _mm512_and_si512(least, seven);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i mean = ShiftSixteenTowardsZero<3>(sum);
  const __m512i room = _mm512_sub_epi32(_mm512_set1_epi32(511), _mm512_abs_epi32(mean));
  const __m512i steps = SixteenBy(_mm512_mullo_epi32(room, edge), 1.0f / 511, 0x1p-12f);
  const __m512i widening = SixteenBy(_mm512_mullo_epi32(steps, _mm512_set1_epi32(4095)), 1.0f / 255, 0x1p-9f);
  const __mmask16 widens = _mm512_cmpgt_epi32_mask(edge, zero) & _mm512_cmpgt_epi32_mask(room, zero);
  const __m512i t = _mm512_mask_add_epi32(t1, widens, t1, widening);
  const __mmask16 cheap = _mm512_cmpgt_epi32_mask(t, _mm512_sub_epi32(hi, lo));
  const __m512i meanEstimate = _mm512_add_epi32(base, mean);
  const __m512i estimateLimit = _mm512_set1_epi32(kNarrowEstimateLimit);
  if (cheap == 0xffff) {
    if (_mm512_cmpgt_epi32_mask(_mm512_abs_epi32(meanEstimate), estimateLimit) != 0) return false;
    *estimate = meanEstimate;
    return true;
  }

  // The bound of the normalised values, checked once for the lanes that need them.
  const __m512i s = _mm512_max_epi32(base, _mm512_set1_epi32(p2));
  const __m512i largest = _mm512_max_epi32(_mm512_abs_epi32(hi), _mm512_abs_epi32(lo));
  const __m512 bound = _mm512_mul_ps(_mm512_cvtepi32_ps(s), _mm512_cvtepi32_ps(largest));
  const __mmask16 beyond =
      _mm512_cmpgt_epi32_mask(_mm512_set1_epi32(1), s) | _mm512_cmpgt_epi32_mask(s, _mm512_set1_epi32((1 << 24) - 1)) |
      _mm512_cmp_ps_mask(bound, _mm512_set1_ps(kNarrowProductLimit), _CMP_GE_OQ) |
      _mm512_cmp_ps_mask(bound, _mm512_set1_ps(kNarrowQuotientLimit * static_cast<float>(floor)), _CMP_GE_OQ);
  if ((beyond & static_cast<__mmask16>(~cheap)) != 0) return false;
  const bool small = (_mm512_cmp_ps_mask(bound, _mm512_set1_ps(0x1p24f), _CMP_GE_OQ) & static_cast<__mmask16>(~cheap)) == 0;

  // The six's sum and their two smallest and two largest (one instance each): SixOfEightNarrow.
  const __m512i floorLanes = _mm512_set1_epi32(floor);
  const __m512i above = _mm512_set1_epi32(kNarrowLeftOut), below = _mm512_set1_epi32(-kNarrowLeftOut);
  __m512i sum6 = zero, min1 = above, min2 = above, max1 = below, max2 = below;
#pragma GCC unroll 8
  for (int32_t k = 0; k < 8; ++k) {
    const __m512i ref = _mm512_max_epi32(
        WindowFour(quad, a.subtrahend[k], a.subtrahend[8 + k], b.subtrahend[k], b.subtrahend[8 + k]), floorLanes);
    __m512i q;
    if (small) {
      q = SixteenQuotients(_mm512_mullo_epi32(s, d[k]), ref);
    } else {
      q = SixteenQuotientsMended(_mm512_mullo_epi32(s, _mm512_abs_epi32(d[k])), ref);
      q = _mm512_mask_sub_epi32(q, _mm512_cmplt_epi32_mask(d[k], zero), zero, q);
    }
    const __mmask16 out = _mm512_cmpeq_epi32_mask(hiLane, _mm512_set1_epi32(kHighRank[k])) |
                          _mm512_cmpeq_epi32_mask(loLane, _mm512_set1_epi32(kLowRank[k]));
    const __m512i low = _mm512_mask_blend_epi32(out, q, above), high = _mm512_mask_blend_epi32(out, q, below);
    sum6 = _mm512_mask_add_epi32(sum6, static_cast<__mmask16>(~out), sum6, q);
    min2 = _mm512_min_epi32(min2, _mm512_max_epi32(min1, low));
    min1 = _mm512_min_epi32(min1, low);
    max2 = _mm512_max_epi32(max2, _mm512_min_epi32(max1, high));
    max1 = _mm512_max_epi32(max1, high);
  }
  const __m512i mean6 = SixteenQuotients(sum6, _mm512_set1_epi32(6));
  const __m512i sum4 = _mm512_sub_epi32(_mm512_sub_epi32(sum6, min1), max1);
  const __m512i mean4 = ShiftSixteenTowardsZero<2>(sum4);
  const __m512i mean2 = ShiftSixteenTowardsZero<1>(_mm512_sub_epi32(_mm512_sub_epi32(sum4, min2), max2));
  const __mmask16 six = _mm512_cmpgt_epi32_mask(t, _mm512_sub_epi32(max1, min1));
  const __mmask16 four = _mm512_cmpgt_epi32_mask(t, _mm512_sub_epi32(max2, min2));
  const __m512i trimmed = _mm512_mask_blend_epi32(six, _mm512_mask_blend_epi32(four, mean2, mean4), mean6);
  const __m512i result = _mm512_mask_blend_epi32(cheap, _mm512_add_epi32(base, trimmed), meanEstimate);
  if (_mm512_cmpgt_epi32_mask(_mm512_abs_epi32(result), estimateLimit) != 0) return false;
  *estimate = result;
  return true;
}

// (h (256 - V) + v V) / 256 rounded towards zero of the directions in lanes From .. From + 7.
template <int32_t From>
VEKE_SIXTEEN_INLINE __m128i BlendOfList(__m512i weighted) {
  const __m256i list = _mm512_extracti64x4_epi64(weighted, From / 8);
  const __m128i blended = _mm_add_epi32(_mm256_castsi256_si128(list), _mm256_extracti128_si256(list, 1));
  return _mm_srai_epi32(_mm_add_epi32(blended, _mm_srli_epi32(_mm_srai_epi32(blended, 31), 24)), 8);
}

// EstimateQuadNarrowBody for a plan whose second estimate is made on the own samples, both lists
// in one pass.
template <VekEBV1xDiffListKind First, VekEBV1xDiffListKind Second>
__attribute__((target("avx2,avx512f,avx512vl"))) bool EstimateBothListsWide(const QuadSites& quad, int32_t t1,
                                                                           int32_t p2, int64_t* first,
                                                                           int64_t* second) {
  const int32_t floor = std::max(p2, 1);
  if (floor >= (1 << 24) || t1 > kNarrowLeftOut || t1 < -kNarrowLeftOut) return false;
  const __m512i c = _mm512_broadcast_i32x4(Load4(quad.c));
  const __m512i edge = _mm512_broadcast_i32x4(Load4(quad.strength));
  const __m128i v = Load4(quad.v);
  const __m128i opposite = _mm_sub_epi32(_mm_set1_epi32(256), v);
  const __m256i pair = _mm256_inserti128_si256(_mm256_castsi128_si256(opposite), v, 1);
  const __m512i weights = _mm512_inserti64x4(_mm512_castsi256_si512(pair), pair, 1);
  __m512i both;
  if (!DirectionsOfTwoLists<First, Second>(quad, c, edge, _mm512_set1_epi32(t1), p2, floor, &both)) return false;
  const __m512i weighted = _mm512_mullo_epi32(both, weights);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(first), _mm256_cvtepi32_epi64(BlendOfList<0>(weighted)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(second), _mm256_cvtepi32_epi64(BlendOfList<8>(weighted)));
  return true;
}
#undef VEKE_SIXTEEN_INLINE
#pragma GCC diagnostic pop
#undef VEKE_NARROW_INLINE

// The bounded form where the processor has AVX-512VL: its 32 vector registers hold more of the
// directions' lanes without spilling, and its compares set mask registers. The same operations
// in the same order: the results are the AVX2 form's.
template <VekEBV1xDiffListKind First, VekEBV1xDiffListKind Second, bool SecondOnFirst>
__attribute__((target("avx2,avx512f,avx512vl"))) bool EstimateQuadWide(const QuadSites& quad, int32_t t1, int32_t p2,
                                                                      int64_t* first, int64_t* second) {
  return EstimateQuadBody<First, Second, SecondOnFirst, true>(quad, t1, p2, first, second);
}

// The bounded four-pixel estimate written for AVX-512 (F and VL) with mask registers: one
// list's two directions side by side in the eight lanes of a 512-bit register (lanes 0..3 the
// first direction's four pixels, 4..7 the second's), its compares into mask registers and its
// selections as masked moves and masked arithmetic. Every lane's value takes the operations of
// DirectionQuad in the same order (a masked add or minimum leaves a lane as adding 0 or taking
// the minimum with a larger bound does), so the results are the AVX2 form's; a group whose
// lanes leave the bounds goes to the one-pixel form as there.
// GCC 12's 512-bit intrinsics start from an undefined register that its uninitialised-use check
// reports (a known false alarm of that release): the check is off for this block.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define VEKE_MASKED_INLINE inline __attribute__((target("avx2,avx512f,avx512vl"), always_inline))

VEKE_MASKED_INLINE __m512d TruncWide(__m512d v) { return _mm512_roundscale_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
VEKE_MASKED_INLINE __m512d MagnitudeWide(__m512d v) { return _mm512_abs_pd(v); }
// Lanes 0..3 from window entry i, lanes 4..7 from window entry j, as 32-bit integers.
VEKE_MASKED_INLINE __m256i LoadPair(const QuadSites& quad, int32_t i, int32_t j) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load4(quad.window[i])), Load4(quad.window[j]), 1);
}

// DirectionQuad for both directions of list L at once (differences 0..7 in lanes 0..3, 8..15 in
// lanes 4..7); base and edge hold the four pixels' values in both halves. False when a lane that
// needs the normalisation leaves the bound.
template <VekEBV1xDiffListKind L>
VEKE_MASKED_INLINE bool DirectionPairMasked(const QuadSites& quad, __m512d base, __m512d edge, double t1, double p2,
                                            int32_t floor, __m512d* estimate) {
  constexpr const VekEBV1xDiffList& list = kVekEBV1xDiffLists[L];
  const __m256i floorLanes = _mm256_set1_epi32(floor);
  __m512d d[8];
  __m256i ref[8];
#pragma GCC unroll 8
  for (int32_t k = 0; k < 8; ++k) {
    const __m256i subtrahend = LoadPair(quad, list.subtrahend[k], list.subtrahend[8 + k]);
    d[k] = _mm512_cvtepi32_pd(_mm256_sub_epi32(LoadPair(quad, list.minuend[k], list.minuend[8 + k]), subtrahend));
    ref[k] = _mm256_max_epi32(subtrahend, floorLanes);
  }
  __m512d sum = d[0], hi = d[0], lo = d[0];
#pragma GCC unroll 8
  for (int32_t k = 1; k < 8; ++k) {
    sum = _mm512_add_pd(sum, d[k]);
    hi = _mm512_max_pd(hi, d[k]);
    lo = _mm512_min_pd(lo, d[k]);
  }
  const __m512d zero = _mm512_setzero_pd();
  const __m512d mean = TruncWide(_mm512_mul_pd(sum, _mm512_set1_pd(0.125)));
  const __m512d room = _mm512_sub_pd(_mm512_set1_pd(511), MagnitudeWide(mean));
  const __m512d nudge = _mm512_set1_pd(1e-9);
  const __m512d steps =
      TruncWide(_mm512_add_pd(_mm512_mul_pd(_mm512_mul_pd(room, edge), _mm512_set1_pd(1.0 / 511)), nudge));
  const __m512d widening = TruncWide(
      _mm512_add_pd(_mm512_mul_pd(_mm512_mul_pd(steps, _mm512_set1_pd(4095)), _mm512_set1_pd(1.0 / 255)), nudge));
  const __mmask8 widens = _mm512_cmp_pd_mask(zero, edge, _CMP_LT_OQ) & _mm512_cmp_pd_mask(zero, room, _CMP_LT_OQ);
  const __m512d t1Lanes = _mm512_set1_pd(t1);
  const __m512d t = _mm512_mask_add_pd(t1Lanes, widens, t1Lanes, widening);
  const __mmask8 cheap = _mm512_cmp_pd_mask(_mm512_sub_pd(hi, lo), t, _CMP_LT_OQ);
  const __m512d meanEstimate = _mm512_add_pd(base, mean);
  if (cheap == 0xff) {
    *estimate = meanEstimate;
    return true;
  }

  // The bound of the normalised values, checked once for the lanes that need them.
  const __m512d s = _mm512_max_pd(base, _mm512_set1_pd(p2));
  const __m512d largest = _mm512_max_pd(hi, MagnitudeWide(lo));
  const __mmask8 beyond =
      _mm512_cmp_pd_mask(MagnitudeWide(s), _mm512_set1_pd(kQuadFactorLimit), _CMP_GE_OQ) |
      _mm512_cmp_pd_mask(_mm512_mul_pd(MagnitudeWide(s), largest), _mm512_set1_pd(kQuadValueLimit * floor), _CMP_GE_OQ);
  if ((beyond & static_cast<__mmask8>(~cheap)) != 0) return false;

  // The largest's first lane in the order 0 .. 7 and the smallest's in the order 1, 0, 2 .. 7,
  // as lane numbers (the last written is the first in the order); a value is in the six where
  // its lane is neither. Then the six's sum and their two smallest and two largest (one
  // instance each). Kept in vector and mask registers: no mask arithmetic in between.
  __m512d hiLane = _mm512_setzero_pd(), loLane = _mm512_setzero_pd();
#pragma GCC unroll 8
  for (int32_t k = 7; k >= 0; --k)
    hiLane = _mm512_mask_mov_pd(hiLane, _mm512_cmp_pd_mask(d[k], hi, _CMP_EQ_OQ), _mm512_set1_pd(k));
  constexpr int32_t kLowOrder[8] = {7, 6, 5, 4, 3, 2, 0, 1};
#pragma GCC unroll 8
  for (const int32_t k : kLowOrder)
    loLane = _mm512_mask_mov_pd(loLane, _mm512_cmp_pd_mask(d[k], lo, _CMP_EQ_OQ), _mm512_set1_pd(k));
  const __m512d above = _mm512_set1_pd(kLeftOut), below = _mm512_set1_pd(-kLeftOut);
  __m512d sum6 = zero, min1 = above, min2 = above, max1 = below, max2 = below;
#pragma GCC unroll 8
  for (int32_t k = 0; k < 8; ++k) {
    const __m512d q = TruncWide(_mm512_div_pd(_mm512_mul_pd(s, d[k]), _mm512_cvtepi32_pd(ref[k])));
    const __m512d lane = _mm512_set1_pd(k);
    const __mmask8 in = _mm512_mask_cmp_pd_mask(_mm512_cmp_pd_mask(hiLane, lane, _CMP_NEQ_OQ), loLane, lane, _CMP_NEQ_OQ);
    sum6 = _mm512_mask_add_pd(sum6, in, sum6, q);
    min2 = _mm512_mask_min_pd(min2, in, min2, _mm512_max_pd(min1, q));
    min1 = _mm512_mask_min_pd(min1, in, min1, q);
    max2 = _mm512_mask_max_pd(max2, in, max2, _mm512_min_pd(max1, q));
    max1 = _mm512_mask_max_pd(max1, in, max1, q);
  }
  const __m512d mean6 = TruncWide(_mm512_div_pd(sum6, _mm512_set1_pd(6)));
  const __m512d sum4 = _mm512_sub_pd(_mm512_sub_pd(sum6, min1), max1);
  const __m512d mean4 = TruncWide(_mm512_mul_pd(sum4, _mm512_set1_pd(0.25)));
  const __m512d mean2 = TruncWide(_mm512_mul_pd(_mm512_sub_pd(_mm512_sub_pd(sum4, min2), max2), _mm512_set1_pd(0.5)));
  const __mmask8 six = _mm512_cmp_pd_mask(_mm512_sub_pd(max1, min1), t, _CMP_LT_OQ);
  const __mmask8 four = _mm512_cmp_pd_mask(_mm512_sub_pd(max2, min2), t, _CMP_LT_OQ);
  const __m512d trimmed = _mm512_mask_mov_pd(_mm512_mask_mov_pd(mean2, four, mean4), six, mean6);
  *estimate = _mm512_mask_mov_pd(_mm512_add_pd(base, trimmed), cheap, meanEstimate);
  return true;
}

// EstimateOfList on the two directions of one register.
template <VekEBV1xDiffListKind L>
VEKE_MASKED_INLINE bool EstimateOfListMasked(const QuadSites& quad, __m512d base, __m512d edge, __m256d v, double t1,
                                             double p2, int32_t floor, __m256d* estimate) {
  __m512d both;
  if (!DirectionPairMasked<L>(quad, base, edge, t1, p2, floor, &both)) return false;
  if (_mm512_cmp_pd_mask(MagnitudeWide(both), _mm512_set1_pd(kQuadEstimateLimit), _CMP_GE_OQ) != 0) return false;
  const __m256d h = _mm512_castpd512_pd256(both), vertical = _mm512_extractf64x4_pd(both, 1);
  const __m256d blended =
      _mm256_add_pd(_mm256_mul_pd(h, _mm256_sub_pd(_mm256_set1_pd(256), v)), _mm256_mul_pd(vertical, v));
  *estimate = Trunc(_mm256_mul_pd(blended, _mm256_set1_pd(1.0 / 256)));
  return true;
}

// EstimateQuadBody in the masked form (bounded).
template <VekEBV1xDiffListKind First, VekEBV1xDiffListKind Second, bool SecondOnFirst>
__attribute__((target("avx2,avx512f,avx512vl"))) bool EstimateQuadMasked(const QuadSites& quad, int32_t t1, int32_t p2,
                                                                        int64_t* first, int64_t* second) {
  const __m256d c = _mm256_cvtepi32_pd(Load4(quad.c));
  const __m512d edge = _mm512_broadcast_f64x4(_mm256_cvtepi32_pd(Load4(quad.strength)));
  const __m256d v = _mm256_cvtepi32_pd(Load4(quad.v));
  const int32_t floor = std::max(p2, 1);
  __m256d e1, e2;
  if (!EstimateOfListMasked<First>(quad, _mm512_broadcast_f64x4(c), edge, v, t1, p2, floor, &e1)) return false;
  if (!EstimateOfListMasked<Second>(quad, _mm512_broadcast_f64x4(SecondOnFirst ? e1 : c), edge, v, t1, p2, floor, &e2))
    return false;
  double a[4], b[4];
  _mm256_storeu_pd(a, e1);
  _mm256_storeu_pd(b, e2);
  for (int32_t j = 0; j < 4; ++j) {
    first[j] = static_cast<int64_t>(a[j]);
    second[j] = static_cast<int64_t>(b[j]);
  }
  return true;
}
#undef VEKE_MASKED_INLINE
#pragma GCC diagnostic pop

// Sixteen lanes as lo (0..7) and mid (4..11: the top of lo and the bottom of the next eight),
// from which lanes k .. k + 7 (k = 0 .. 4) come out in one shuffle at most.
struct Sixteen {
  __m256i lo, mid;
};
VEKE_AVX2_INLINE Sixteen SixteenOf(__m256i lo, __m256i hi) {
  return Sixteen{lo, _mm256_permute2x128_si256(lo, hi, 0x21)};
}
// Lanes K .. K + 7 of the sixteen: each 128-bit half of lo joined with the same half of mid
// and shifted by K lanes.
template <int32_t K>
VEKE_AVX2_INLINE __m256i Shifted(const Sixteen& a) {
  static_assert(K >= 0 && K <= 4, "lanes K .. K + 7 of the first twelve");
  if constexpr (K == 0) {
    return a.lo;
  } else if constexpr (K == 4) {
    return a.mid;
  } else {
    return _mm256_alignr_epi8(a.mid, a.lo, 4 * K);
  }
}

// Aggregates of eight columns over a pixel's rows: of C over rows -2 .. +2 the sum, the count
// above 40 and the sum of those; of V and of S over rows -1 .. +2 the sum, largest and smallest.
struct ColumnSums {
  __m256i cSum, count, big, vSum, vMost, vLeast, sSum, sMost, sLeast;
};

// The words N, C, V, S (bytes 6 to 9) of the preprocess pixels of columns x .. x + 7 of a row
// in lanes 0 .. 7, from 16-byte loads that each hold two words 10 bytes apart (the last reads
// two bytes of column x + 8); Half: columns x .. x + 3 alone (lanes 4 .. 7 zero), read no
// further than column x + 3's last byte.
template <bool Half>
VEKE_AVX2_INLINE __m256i ColumnWords(const _VEKEBV15PPIXEL* row, int32_t x) {
  static_assert(sizeof(_VEKEBV15PPIXEL) == 10 && offsetof(_VEKEBV15PPIXEL, N) == 6, "N, C, V, S at bytes 6..9");
  const char* base = reinterpret_cast<const char*>(row + x);
  auto at = [base](int32_t offset) { return reinterpret_cast<const __m128i*>(base + offset); };
  // Each byte shuffle moves a load's two words into their lanes.
  const __m256i pickLow = _mm256_setr_epi8(0, 1, 2, 3, 10, 11, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                           0, 1, 2, 3, 10, 11, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  if constexpr (Half) {
    const __m128i pickLast = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 4, 5, 12, 13, 14, 15);
    const __m128i first = _mm_shuffle_epi8(_mm_loadu_si128(at(6)), _mm256_castsi256_si128(pickLow));
    return _mm256_zextsi128_si256(_mm_or_si128(first, _mm_shuffle_epi8(_mm_loadu_si128(at(24)), pickLast)));
  } else {
    const __m256i pickHigh = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 10, 11, 12, 13,  //
                                              -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 10, 11, 12, 13);
    return _mm256_or_si256(_mm256_shuffle_epi8(_mm256_loadu2_m128i(at(46), at(6)), pickLow),
                           _mm256_shuffle_epi8(_mm256_loadu2_m128i(at(66), at(26)), pickHigh));
  }
}

// The aggregates of columns x .. x + 7 (Half: x .. x + 3, see ColumnWords).
template <bool Half>
VEKE_AVX2_INLINE ColumnSums SumColumns(const _VEKEBV15PPIXEL* const* rows, int32_t x) {
  const __m256i byte = _mm256_set1_epi32(0xff), forty = _mm256_set1_epi32(40);
  ColumnSums a{};
#pragma GCC unroll 5
  for (int32_t dy = -2; dy <= 2; ++dy) {
    const __m256i words = ColumnWords<Half>(rows[dy], x);
    const __m256i ce = _mm256_and_si256(_mm256_srli_epi32(words, 8), byte);
    const __m256i isBig = _mm256_cmpgt_epi32(ce, forty);
    a.cSum = _mm256_add_epi32(a.cSum, ce);
    a.count = _mm256_sub_epi32(a.count, isBig);
    a.big = _mm256_add_epi32(a.big, _mm256_and_si256(ce, isBig));
    if (dy < -1) continue;
    const __m256i ve = _mm256_and_si256(_mm256_srli_epi32(words, 16), byte);
    const __m256i se = _mm256_srli_epi32(words, 24);
    if (dy == -1) {
      a.vSum = a.vMost = a.vLeast = ve;
      a.sSum = a.sMost = a.sLeast = se;
    } else {
      a.vSum = _mm256_add_epi32(a.vSum, ve);
      a.vMost = _mm256_max_epi32(a.vMost, ve);
      a.vLeast = _mm256_min_epi32(a.vLeast, ve);
      a.sSum = _mm256_add_epi32(a.sSum, se);
      a.sMost = _mm256_max_epi32(a.sMost, se);
      a.sLeast = _mm256_min_epi32(a.sLeast, se);
    }
  }
  return a;
}

// A pixel's 4 x 4 block of column aggregates (columns -1 .. +2 of pixel x0 + i: lanes 1 .. 4
// further, of the sixteen in lo and hi): (sum - largest - smallest) / 14 as (n x 4682) >> 16,
// exact for n up to 14 x 255.
VEKE_AVX2_INLINE __m256i TrimmedOfSixteen(__m256i sumLo, __m256i sumHi, __m256i mostLo, __m256i mostHi,
                                          __m256i leastLo, __m256i leastHi) {
  const Sixteen sums = SixteenOf(sumLo, sumHi), mosts = SixteenOf(mostLo, mostHi);
  const Sixteen leasts = SixteenOf(leastLo, leastHi);
  const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(Shifted<1>(sums), Shifted<2>(sums)),
                                       _mm256_add_epi32(Shifted<3>(sums), Shifted<4>(sums)));
  const __m256i most = _mm256_max_epi32(_mm256_max_epi32(Shifted<1>(mosts), Shifted<2>(mosts)),
                                        _mm256_max_epi32(Shifted<3>(mosts), Shifted<4>(mosts)));
  const __m256i least = _mm256_min_epi32(_mm256_min_epi32(Shifted<1>(leasts), Shifted<2>(leasts)),
                                         _mm256_min_epi32(Shifted<3>(leasts), Shifted<4>(leasts)));
  const __m256i n = _mm256_sub_epi32(_mm256_sub_epi32(sum, most), least);
  return _mm256_srli_epi32(_mm256_mullo_epi32(n, _mm256_set1_epi32(4682)), 16);
}

// The sum over a pixel's 5 x 5 block of column sums (columns -2 .. +2: lanes 0 .. 4 further).
VEKE_AVX2_INLINE vekelanes::V8 SumOfFive(__m256i lo, __m256i hi) {
  const Sixteen a = SixteenOf(lo, hi);
  const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(Shifted<0>(a), Shifted<1>(a)),
                                                        _mm256_add_epi32(Shifted<2>(a), Shifted<3>(a))),
                                       Shifted<4>(a));
  return (vekelanes::V8)sum;
}

// V, S and the edge strength of the eight pixels x0 .. x0 + 7 as PreparePixel finds them, into
// out[0..7] (fields v, s, strength): the trimmed means of V and S over each 4 x 4 block (rows
// and columns -1 .. +2) and the robust strength over each 5 x 5 block of C, from the
// aggregates of columns x0 - 2 .. x0 + 5 (a) and x0 + 6 .. x0 + 9 (lanes 0 .. 3 of b).
template <class Out>
VEKE_AVX2_INLINE void DecideFromColumns(const ColumnSums& a, const ColumnSums& b, Out* out) {
  const __m256i k128 = _mm256_set1_epi32(128);
  __m256i vv = TrimmedOfSixteen(a.vSum, b.vSum, a.vMost, b.vMost, a.vLeast, b.vLeast);
  __m256i ss = TrimmedOfSixteen(a.sSum, b.sSum, a.sMost, b.sMost, a.sLeast, b.sLeast);
  const __m256i vFar = _mm256_abs_epi32(_mm256_sub_epi32(vv, k128)), sFar = _mm256_abs_epi32(_mm256_sub_epi32(ss, k128));
  const __m256i sFarther = _mm256_cmpgt_epi32(sFar, vFar);
  vv = _mm256_blendv_epi8(vv, k128, sFarther);
  ss = _mm256_blendv_epi8(k128, ss, sFarther);
  const vekelanes::V8 n = SumOfFive(a.count, b.count), bigSum = SumOfFive(a.big, b.big);
  const vekelanes::V8 all = SumOfFive(a.cSum, b.cSum);
  const vekelanes::V8 k25 = vekelanes::Splat<vekelanes::V8>(25);
  // Sums of at most 25 bytes, |all x (9 - n)| <= 16 x 25 x 255: quotients in single precision.
  const vekelanes::V8 mean = vekelanes::DivTruncSmall(all, k25);
  const vekelanes::V8 bigMean = vekelanes::DivTruncSmall(bigSum, vekelanes::Hi(n, vekelanes::Splat<vekelanes::V8>(1)));
  const vekelanes::V8 between = ((n - 5) * bigMean + vekelanes::DivTruncSmall(all * (9 - n), k25)) / 4;
  const vekelanes::V8 strength = n < 6 ? mean : (n >= 9 ? bigMean : between);
  alignas(32) int32_t lanes[3][8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), vv);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), ss);
  std::memcpy(lanes[2], &strength, sizeof(strength));
  for (int32_t i = 0; i < 8; ++i) {
    out[i].v = lanes[0][i];
    out[i].s = lanes[1][i];
    out[i].strength = lanes[2][i];
  }
}

// DecideFromColumns for the eight pixels x0 .. x0 + 7 from their own loads (reading columns
// x0 - 2 .. x0 + 9).
template <class Out>
__attribute__((target("avx2"))) void DecideEight(const _VEKEBV15PPIXEL* const* rows, int32_t x0, Out* out) {
  DecideFromColumns(SumColumns<false>(rows, x0 - 2), SumColumns<true>(rows, x0 + 6), out);
}

// The eights of a chunk: those marked in decide (e = 0 .. 7, columns chunk + 8 e .. + 7) get
// V, S and the strength into decided[8 e ..]. An eight that follows one just decided takes its
// columns x0 - 2 .. x0 + 5 from it, which read them as its columns x0 + 6 .. x0 + 13 where the
// eight after it lies within the run (end): each column aggregated once along the run. carry
// (columns carry->at ..) passes them on from one chunk to the next.
struct ColumnCarry {
  ColumnSums sums;
  int32_t at = -1000;
};
template <class Out>
__attribute__((target("avx2"))) void DecideChunk(const _VEKEBV15PPIXEL* const* rows, int32_t chunk, int32_t end,
                                                 const bool* decide, Out* decided, ColumnCarry* carry) {
  for (int32_t e = 0; e < 8; ++e) {
    if (!decide[e]) continue;
    const int32_t x0 = chunk + 8 * e;
    const ColumnSums a = carry->at == x0 - 2 ? carry->sums : SumColumns<false>(rows, x0 - 2);
    if (x0 + 16 <= end) {
      carry->sums = SumColumns<false>(rows, x0 + 6);
      carry->at = x0 + 6;
    } else {
      carry->sums = SumColumns<true>(rows, x0 + 6);
      carry->at = -1000;
    }
    DecideFromColumns(a, carry->sums, decided + 8 * e);
  }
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
void VekEISDevelopDemosaicBV15::PreparePixel(const _VEKEBV15PPIXEL* const* rows, int32_t x, Prepared* prepared,
                                             const Decided* decided) const {
  auto at = [&](int32_t dy, int32_t dx) -> const _VEKEBV15PPIXEL& { return rows[dy][x + dx]; };
  auto own = [&](int32_t dy, int32_t dx) { return OwnSample(at(dy, dx), PhaseAt(A, dy, dx)); };
  constexpr bool kGreenSite = A == 1 || A == 2;
  constexpr int32_t kOwnChannel = A == 0 ? 2 : A == 3 ? 0 : 1;

  const _VEKEBV15PPIXEL& p = at(0, 0);
  _VEKEBV1xPIXEL& out = prepared->out;
  out = _VEKEBV1xPIXEL{p.B, p.G, p.R, p.N, p.C, p.V, p.S, 0, 0, 0, 0};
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
  prepared->c = c;
  prepared->v = 128;
  prepared->strength = 0;
  prepared->estimate = !done;
  if (done) return;

  if (decided != nullptr) {
    out.C = static_cast<uint8_t>(decided->strength);
    out.V = static_cast<uint8_t>(decided->v);
    out.S = static_cast<uint8_t>(decided->s);
    prepared->v = decided->v;
    prepared->strength = decided->strength;
    return;  // the caller fills the window
  }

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
  out.C = static_cast<uint8_t>(strength);
  out.V = static_cast<uint8_t>(v);
  out.S = static_cast<uint8_t>(s);
  prepared->v = v;
  prepared->strength = strength;

  // The 5 x 5 window of own samples the difference lists index.
  FillWindow<A, 1>(prepared->window, rows, x, std::make_integer_sequence<int32_t, 25>{});
}

template <int32_t A>
void VekEISDevelopDemosaicBV15::EstimatePixel(Prepared* p) const {
  auto estimate = [&](auto list, int64_t base) {
    int32_t d[16], ref[16];
    FillList<decltype(list)::value>(d, ref, p->window, std::make_integer_sequence<int32_t, 16>{});
    const int64_t h = CalcDirection(d, ref, base, p->strength);
    const int64_t vertical = CalcDirection(d + 8, ref + 8, base, p->strength);
    return (h * (256 - p->v) + vertical * p->v) / 256;
  };
  constexpr VekEBV1xSitePlan plan = VekEBV1xPlanOf(A);
  const int64_t first = estimate(std::integral_constant<VekEBV1xDiffListKind, plan.first>{}, p->c);
  const int64_t second =
      estimate(std::integral_constant<VekEBV1xDiffListKind, plan.second>{}, plan.secondOnFirst ? first : p->c);
  Channel(p->out, plan.firstChannel) = Clamp16(first);
  Channel(p->out, plan.secondChannel) = Clamp16(second);
}

namespace {

inline void StorePixel(const _VEKEBV1xPIXEL& out, _VEKEBV1xPIXEL* dst, _VEKZPIXEL32* monitor, int32_t x) {
  dst[x] = out;
  if (monitor != nullptr) monitor[x] = _VEKZPIXEL32{out.V, out.C, out.S, static_cast<uint8_t>(out.N != 0 ? 255 : 127)};
}

// StorePixel for a pixel held as its colours and its bytes N, C, V, S (N lowest), H, V2, U and
// D 0: two overlapping 8-byte stores (bytes 0 .. 7, then 6 .. 13) made in registers, where a
// pixel copied whole from a copy just written field by field would wait for those writes.
inline void StoreComposed(_VEKEBV1xPIXEL* dst, _VEKZPIXEL32* monitor, int32_t x, uint16_t b, uint16_t g, uint16_t r,
                          uint32_t ncvs) {
  static_assert(sizeof(_VEKEBV1xPIXEL) == 14 && offsetof(_VEKEBV1xPIXEL, N) == 6, "B, G, R, then N, C, V, S");
  const uint64_t low = uint64_t{b} | uint64_t{g} << 16 | uint64_t{r} << 32 | uint64_t{ncvs} << 48;
  const uint64_t high = ncvs;
  char* at = reinterpret_cast<char*>(dst + x);
  std::memcpy(at, &low, sizeof(low));
  std::memcpy(at + 6, &high, sizeof(high));
  if (monitor != nullptr) {
    monitor[x] = _VEKZPIXEL32{static_cast<uint8_t>(ncvs >> 16), static_cast<uint8_t>(ncvs >> 8),
                              static_cast<uint8_t>(ncvs >> 24), static_cast<uint8_t>((ncvs & 0xff) != 0 ? 255 : 127)};
  }
}

}  // namespace

template <int32_t A>
void VekEISDevelopDemosaicBV15::ComputePixel(_VEKEBV1xPIXEL* dst, const _VEKEBV15PPIXEL* const* rows, int32_t x,
                                             _VEKZPIXEL32* monitor) const {
  Prepared p;
  PreparePixel<A>(rows, x, &p, nullptr);
  if (p.estimate) EstimatePixel<A>(&p);
  StorePixel(p.out, dst, monitor, x);
}

template <int32_t A>
void VekEISDevelopDemosaicBV15::ComputeEveryOther(_VEKEBV1xPIXEL* dst, const _VEKEBV15PPIXEL* const* rows,
                                                  int32_t start, int32_t end, _VEKZPIXEL32* monitor, int32_t chunk,
                                                  const Decided* decided, const bool* decidedEights) const {
  int32_t x = start;
#if VEKE_LANES_EIGHT
  constexpr VekEBV1xSitePlan plan = VekEBV1xPlanOf(A);
  constexpr auto kWindow = std::make_integer_sequence<int32_t, 25>{};
  // Lanes of pixels without estimates keep earlier values, sample values all: a row-by-row
  // fill sets all four windows, and the windows are zeroed before any first lane-by-lane fill.
  QuadSites quad;
  bool windowsSet = false;
  const bool wide = m_bBoundedQuad && HasWideRegisters();
  // Both estimates of the four pixels in quad in the lane form chosen; false where its lanes
  // leave its limits.
  auto estimateLanes = [&](int64_t* first, int64_t* second) {
    if (!m_bBoundedQuad) {
      return EstimateQuad<plan.first, plan.second, plan.secondOnFirst, false>(quad, m_T1, m_P2, first, second);
    }
    const bool wideNarrow = wide && m_bNarrowQuad && m_bTaggedExtremes && m_bWideNarrow;
    if constexpr (!plan.secondOnFirst) {
      if (wideNarrow && m_bBothLists && EstimateBothListsWide<plan.first, plan.second>(quad, m_T1, m_P2, first, second))
        return true;
    }
    if (wideNarrow &&
        EstimateQuadNarrowWide<plan.first, plan.second, plan.secondOnFirst>(quad, m_T1, m_P2, first, second))
      return true;
    if (wide && m_bMaskedQuad) {
      return EstimateQuadMasked<plan.first, plan.second, plan.secondOnFirst>(quad, m_T1, m_P2, first, second);
    } else if (wide) {
      return EstimateQuadWide<plan.first, plan.second, plan.secondOnFirst>(quad, m_T1, m_P2, first, second);
    }
    const bool narrow =
        m_bNarrowQuad &&
        (m_bTaggedExtremes
             ? (m_bShiftedOuts ? (m_bLaneTags ? EstimateQuadNarrow<plan.first, plan.second, plan.secondOnFirst, true, 2>(
                                                       quad, m_T1, m_P2, first, second)
                                              : EstimateQuadNarrow<plan.first, plan.second, plan.secondOnFirst, true, 1>(
                                                       quad, m_T1, m_P2, first, second))
                               : EstimateQuadNarrow<plan.first, plan.second, plan.secondOnFirst, true>(quad, m_T1, m_P2,
                                                                                                       first, second))
             : EstimateQuadNarrow<plan.first, plan.second, plan.secondOnFirst, false>(quad, m_T1, m_P2, first, second));
    return narrow ||
           EstimateQuad<plan.first, plan.second, plan.secondOnFirst, true>(quad, m_T1, m_P2, first, second);
  };
  const bool lean = m_bLeanGroups && m_bQuadRows && m_T3 <= 0;
  for (; x + 6 < end; x += 8) {
    // The group lies in one eight of the chunk.
    const Decided* found = decidedEights[(x - chunk) / 8] ? decided + (x - chunk) : nullptr;
    if (lean && found != nullptr) {
      // Without smoothing a pixel is its preprocess pixel, and one not flat takes the V, S and
      // strength decided and its two estimates.
      const _VEKEBV15PPIXEL* centre = rows[0] + x;
      int32_t flat = 0, flatCount = 0;
      for (int32_t j = 0; j < 4; ++j) {
        flat |= (centre[2 * j].N != 0 ? 1 : 0) << j;
        flatCount += centre[2 * j].N != 0 ? 1 : 0;
      }
      if (flatCount <= 2) {
        if (m_bLoadedRows) {
          FillQuadWindows<A, true>(&quad, rows, x);
        } else {
          FillQuadWindows<A, false>(&quad, rows, x);
        }
        windowsSet = true;
        for (int32_t j = 0; j < 4; ++j) {
          quad.c[j] = OwnSampleOf<A>(centre[2 * j]);
          quad.v[j] = found[2 * j].v;
          quad.strength[j] = found[2 * j].strength;
        }
        int64_t first[4], second[4];
        if (estimateLanes(first, second)) {
          for (int32_t j = 0; j < 4; ++j) {
            const _VEKEBV15PPIXEL& q = centre[2 * j];
            uint16_t colour[3] = {q.B, q.G, q.R};
            uint32_t ncvs;
            if ((flat & (1 << j)) == 0) {
              colour[plan.firstChannel] = Clamp16(first[j]);
              colour[plan.secondChannel] = Clamp16(second[j]);
              ncvs = static_cast<uint32_t>(found[2 * j].strength) << 8 | static_cast<uint32_t>(found[2 * j].v) << 16 |
                     static_cast<uint32_t>(found[2 * j].s) << 24;
            } else {
              std::memcpy(&ncvs, &q.N, sizeof(ncvs));
            }
            StoreComposed(dst, monitor, x + 2 * j, colour[0], colour[1], colour[2], ncvs);
          }
          continue;
        }
      }
    }
    Prepared p[4];
    int32_t lanes[4], estimated = 0;
    for (int32_t j = 0; j < 4; ++j) {
      PreparePixel<A>(rows, x + 2 * j, &p[j], found != nullptr ? found + 2 * j : nullptr);
      if (p[j].estimate) lanes[estimated++] = j;
    }
    // One pixel to estimate is cheaper alone.
    bool inLanes = estimated >= 2;
    if (inLanes) {
      // Decided pixels' windows go straight into their lanes: all four lanes row by row, or
      // (m_bQuadRows off) lane by lane those to estimate.
      const bool byRows = found != nullptr && m_bQuadRows;
      if (byRows) {
        if (m_bLoadedRows) {
          FillQuadWindows<A, true>(&quad, rows, x);
        } else {
          FillQuadWindows<A, false>(&quad, rows, x);
        }
        windowsSet = true;
      } else if (!windowsSet) {
        std::memset(quad.window, 0, sizeof(quad.window));
        windowsSet = true;
      }
      for (int32_t j = 0; j < 4; ++j) {
        quad.c[j] = p[j].c;
        quad.v[j] = p[j].v;
        quad.strength[j] = p[j].strength;
        if (!p[j].estimate || byRows) continue;
        if (found != nullptr) {
          FillWindow<A, 4>(&quad.window[0][j], rows, x + 2 * j, kWindow);
        } else {
          quad.SetWindow(j, p[j].window);
        }
      }
      int64_t first[4], second[4];
      inLanes = estimateLanes(first, second);
      if (inLanes) {
        // The pixels as prepared, then the estimates into them where they are stored: read
        // whole just after the estimates' narrow writes, a pixel would wait for them.
        for (int32_t j = 0; j < 4; ++j) StorePixel(p[j].out, dst, monitor, x + 2 * j);
        for (int32_t k = 0; k < estimated; ++k) {
          _VEKEBV1xPIXEL& q = dst[x + 2 * lanes[k]];
          Channel(q, plan.firstChannel) = Clamp16(first[lanes[k]]);
          Channel(q, plan.secondChannel) = Clamp16(second[lanes[k]]);
        }
        continue;
      } else if (found != nullptr) {
        for (int32_t k = 0; k < estimated; ++k) quad.GetWindow(lanes[k], p[lanes[k]].window);
      }
    } else if (found != nullptr) {
      for (int32_t k = 0; k < estimated; ++k) FillWindow<A, 1>(p[lanes[k]].window, rows, x + 2 * lanes[k], kWindow);
    }
    if (!inLanes) {
      for (int32_t k = 0; k < estimated; ++k) EstimatePixel<A>(&p[lanes[k]]);
    }
    for (int32_t j = 0; j < 4; ++j) StorePixel(p[j].out, dst, monitor, x + 2 * j);
  }
#endif
  for (; x < end; x += 2) ComputePixel<A>(dst, rows, x, monitor);
}

#if VEKE_LANES_EIGHT
void VekEISDevelopDemosaicBV15::ComputeLanes(_VEKEBV1xPIXEL* dst, const _VEKEBV15PPIXEL* const* rows, int32_t begin,
                                             int32_t end, int32_t step, int32_t first, _VEKZPIXEL32* monitor) const {
  // Chunks of 64 columns from begin: V, S and the strength of each eight with a pixel not
  // flat, then the chunk's pixels of each colour address (of begin's alone with step 2).
  constexpr int32_t kChunk = 64;
  Decided decided[kChunk];
  bool decidedEights[kChunk / 8];
  ColumnCarry carry;
  for (int32_t chunk = begin; chunk < end; chunk += kChunk) {
    const int32_t chunkEnd = std::min(end, chunk + kChunk);
    for (int32_t e = 0; e < kChunk / 8; ++e) {
      const int32_t x0 = chunk + 8 * e;
      bool flat = true;
      for (int32_t x = x0; x < x0 + 8 && x < chunkEnd && flat; ++x) flat = rows[0][x].N != 0;
      decidedEights[e] = !flat && x0 + 8 <= chunkEnd;
      if (decidedEights[e] && !m_bSharedColumns) DecideEight(rows, x0, decided + 8 * e);
    }
    if (m_bSharedColumns) DecideChunk(rows, chunk, end, decidedEights, decided, &carry);
    auto everyOther = [&](int32_t start) {
      if (start >= chunkEnd) return;
      switch (first ^ (start & 1)) {
        case 0: ComputeEveryOther<0>(dst, rows, start, chunkEnd, monitor, chunk, decided, decidedEights); break;
        case 1: ComputeEveryOther<1>(dst, rows, start, chunkEnd, monitor, chunk, decided, decidedEights); break;
        case 2: ComputeEveryOther<2>(dst, rows, start, chunkEnd, monitor, chunk, decided, decidedEights); break;
        default: ComputeEveryOther<3>(dst, rows, start, chunkEnd, monitor, chunk, decided, decidedEights); break;
      }
    };
    everyOther(chunk);
    if (step == 1) everyOther(chunk + 1);
  }
}
#endif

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
#if VEKE_LANES_EIGHT
  if (m_bPixelLanes && first >= 0 && first <= 3 && vekelanes::HasEight()) {
    // This thread's share in the lane forms: the whole run on one thread; on two, every other
    // pixel (ODD_EVEN) or each contiguous run of its share.
    if (threadCount < 2) {
      ComputeLanes(dst, rows, 0, count, 1, first, monitor);
    } else if (GetThreadDivAlgolithm() == ODD_EVEN) {
      ComputeLanes(dst, rows, threadIndex, count, 2, first, monitor);
    } else {
      ForEachRange(threadIndex, threadCount,
                   [&](int32_t begin, int32_t end) { ComputeLanes(dst, rows, begin, end, 1, first, monitor); });
    }
    return 0;
  }
#endif
  if (threadCount < 2) {
    for (int32_t x = 0; x < count; ++x) pixel(x);
  } else {
    ForEachItem(threadIndex, threadCount, pixel);
  }
  return 0;
}
