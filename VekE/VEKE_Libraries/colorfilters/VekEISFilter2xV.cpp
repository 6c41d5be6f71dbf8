#include "VekEISFilter2xV.h"

#include <algorithm>
#include <climits>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// The lane arithmetic below runs on scalars and on GCC and Clang vector extensions alike:
// comparisons give masks, "c ? a : b" selects by lane, divisions by constants truncate toward
// zero. They give the one-sample form and the four-lane form of processors without AVX2; the
// AVX2 and AVX-512 forms below compute the same values, the flat test and the limits with their
// own instructions and the spline through SplineCurve (the AVX-512 form taken by default through
// SplineCurveFloat, in float lanes). The compilers' note on wide vector arguments without AVX
// (-Wpsabi) does not apply: this file is built apart with that note off, see CMakeLists.txt.

template <class L>
[[gnu::always_inline]] inline L SplineAbs(L v) {
  return v < 0 ? -v : v;
}

template <class L>
[[gnu::always_inline]] inline L SplineMax(L a, L b) {
  return a > b ? a : b;
}

// The spline value halfway between p2 and p3, held to 0 .. 65535.
template <class L>
[[gnu::always_inline]] inline L SplineOf(L p0, L p1, L p2, L p3, L p4, L p5) {
  const L zero = p0 - p0, one = zero + 1, top = zero + 65535, flatLimit = zero + 32;
  // Flat neighbourhoods (each step and each second neighbour within 32) take the mean.
  L steps = SplineMax(SplineAbs(p0 - p1), SplineAbs(p1 - p2));
  steps = SplineMax(steps, SplineAbs(p2 - p3));
  steps = SplineMax(steps, SplineAbs(p3 - p4));
  steps = SplineMax(steps, SplineAbs(p4 - p5));
  steps = SplineMax(steps, SplineAbs(p0 - p2));
  steps = SplineMax(steps, SplineAbs(p1 - p3));
  steps = SplineMax(steps, SplineAbs(p2 - p4));
  steps = SplineMax(steps, SplineAbs(p3 - p5));
  const L mean = (p2 + p3) >> 1;

  // Second derivatives from the tridiagonal system with constant pivots 4, forward then
  // backward; every division truncates toward zero.
  const L d0 = p1 - p0, d1 = p2 - p1, d2 = p3 - p2, d3 = p4 - p3, d4 = p5 - p4;
  const L e1 = d1 - d0, e2 = d2 - d1, e3 = d3 - d2, e4 = d4 - d3;
  const L f2 = e2 - e1 / 4;
  const L f3 = e3 - f2 / 4;
  const L f4 = e4 - f3 / 4;
  const L h3 = f3 - f4 / 4;
  const L h2 = f2 - h3 / 4;
  const L a = h2 / 4, b = h3 / 4;
  const L t = d2 - (b + 2 * a) + (3 * a + (b - a) / 2) / 2;
  L v = p2 + t / 2;
  // The cubic can overshoot both ends of the sample range: it is held to it.
  v = v < one ? zero : v;
  v = v > top ? top : v;
  return steps <= flatLimit ? mean : v;
}

// out[i] = the spline of the six rows' samples i, for i < count, Lanes at a time (Samples:
// the same number of 16-bit samples).
template <class Lanes, class Samples>
[[gnu::always_inline]] inline void SplineLineOf(const uint16_t* const r[6], uint16_t* out, int64_t count) {
  constexpr int64_t n = sizeof(Samples) / sizeof(uint16_t);
  int64_t i = 0;
  for (; i + n <= count; i += n) {
    Lanes p[6];
    for (int k = 0; k < 6; ++k) {
      Samples u;
      std::memcpy(&u, r[k] + i, sizeof u);
      p[k] = __builtin_convertvector(u, Lanes);
    }
    const Samples u = __builtin_convertvector(SplineOf(p[0], p[1], p[2], p[3], p[4], p[5]), Samples);
    std::memcpy(out + i, &u, sizeof u);
  }
  for (; i < count; ++i)
    out[i] = static_cast<uint16_t>(SplineOf<int32_t>(r[0][i], r[1][i], r[2][i], r[3][i], r[4][i], r[5][i]));
}

typedef int32_t SplineLanes4 __attribute__((vector_size(16)));
typedef uint16_t SplineSamples4 __attribute__((vector_size(8)));

void SplineLineBase(const uint16_t* const r[6], uint16_t* out, int64_t count) {
  SplineLineOf<SplineLanes4, SplineSamples4>(r, out, count);
}

// The unlimited spline values of SplineOf from its six rows in the wide forms: in[k] holds
// row k in 32-bit lanes (L; U the same lanes unsigned, V the register type the caller holds).
// A division by 4 (2) truncates toward zero by adding the top two bits (the top bit) before the
// arithmetic shift, which adds 3 (1) to a negative value and 0 to a positive one as long as it
// lies within +-2^30 (every value here stays within +-2^19). The rows come and go through
// pointers: a call with wide vector arguments between functions built for different processor
// features is refused by Clang.
template <class L, class U>
[[gnu::always_inline]] inline L SplineDiv4(L x) {
  return (x + __builtin_bit_cast(L, __builtin_bit_cast(U, x) >> 30)) >> 2;
}

template <class L, class U>
[[gnu::always_inline]] inline L SplineDiv2(L x) {
  return (x + __builtin_bit_cast(L, __builtin_bit_cast(U, x) >> 31)) >> 1;
}

template <class L, class U, class V>
[[gnu::always_inline]] inline void SplineCurve(const V in[6], V* out) {
  const L p0 = __builtin_bit_cast(L, in[0]), p1 = __builtin_bit_cast(L, in[1]), p2 = __builtin_bit_cast(L, in[2]),
          p3 = __builtin_bit_cast(L, in[3]), p4 = __builtin_bit_cast(L, in[4]), p5 = __builtin_bit_cast(L, in[5]);
  const L d0 = p1 - p0, d1 = p2 - p1, d2 = p3 - p2, d3 = p4 - p3, d4 = p5 - p4;
  const L e1 = d1 - d0, e2 = d2 - d1, e3 = d3 - d2, e4 = d4 - d3;
  const L f2 = e2 - SplineDiv4<L, U>(e1);
  const L f3 = e3 - SplineDiv4<L, U>(f2);
  const L f4 = e4 - SplineDiv4<L, U>(f3);
  const L h3 = f3 - SplineDiv4<L, U>(f4);
  const L h2 = f2 - SplineDiv4<L, U>(h3);
  const L a = SplineDiv4<L, U>(h2), b = SplineDiv4<L, U>(h3);
  const L t = d2 - (b + (a + a)) + SplineDiv2<L, U>((a + a) + a + SplineDiv2<L, U>(b - a));
  *out = __builtin_bit_cast(V, p2 + SplineDiv2<L, U>(t));
}

#if defined(__x86_64__)
// The AVX2 form of SplineOf with the same results, sixteen samples at a time. The flat test
// and the mean run on the 16-bit samples: steps and second neighbours are all within 32
// exactly when each three neighbouring samples span at most 32. The spline runs in 32-bit
// lanes (SplineCurve); the limits to 0 .. 65535 are the saturating pack's.
typedef int32_t SplineInt256 __attribute__((vector_size(32)));
typedef uint32_t SplineUInt256 __attribute__((vector_size(32)));

// The largest span of three neighbouring rows among u0 .. u5, 16-bit samples; the extremes of
// the middle pairs serve two spans each.
__attribute__((target("avx2"))) inline __m256i SplineAvx2Spans(__m256i u0, __m256i u1, __m256i u2, __m256i u3,
                                                                __m256i u4, __m256i u5) {
  const __m256i hi12 = _mm256_max_epu16(u1, u2), lo12 = _mm256_min_epu16(u1, u2);
  const __m256i hi34 = _mm256_max_epu16(u3, u4), lo34 = _mm256_min_epu16(u3, u4);
  const __m256i span0 = _mm256_sub_epi16(_mm256_max_epu16(u0, hi12), _mm256_min_epu16(u0, lo12));
  const __m256i span1 = _mm256_sub_epi16(_mm256_max_epu16(hi12, u3), _mm256_min_epu16(lo12, u3));
  const __m256i span2 = _mm256_sub_epi16(_mm256_max_epu16(u2, hi34), _mm256_min_epu16(u2, lo34));
  const __m256i span3 = _mm256_sub_epi16(_mm256_max_epu16(hi34, u5), _mm256_min_epu16(lo34, u5));
  return _mm256_max_epu16(_mm256_max_epu16(span0, span1), _mm256_max_epu16(span2, span3));
}

__attribute__((target("avx2"))) void SplineLineAvx2(const uint16_t* const rows[6], uint16_t* out, int64_t count) {
  const uint16_t* const r[6] = {rows[0], rows[1], rows[2], rows[3], rows[4], rows[5]};
  const __m256i zero = _mm256_setzero_si256(), flatLimit = _mm256_set1_epi16(32);
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m256i u0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r[0] + i));
    const __m256i u1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r[1] + i));
    const __m256i u2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r[2] + i));
    const __m256i u3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r[3] + i));
    const __m256i u4 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r[4] + i));
    const __m256i u5 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r[5] + i));
    const __m256i span = SplineAvx2Spans(u0, u1, u2, u3, u4, u5);
    const __m256i flat = _mm256_cmpeq_epi16(_mm256_subs_epu16(span, flatLimit), zero);
    const __m256i mean = _mm256_add_epi16(_mm256_and_si256(u2, u3), _mm256_srli_epi16(_mm256_xor_si256(u2, u3), 1));
    __m256i result = mean;
    if (_mm256_movemask_epi8(flat) != -1) {
      // Samples 0-3 and 8-11 (low), 4-7 and 12-15 (high) in 32-bit lanes; the pack puts them
      // back in order.
      const __m256i lows[6] = {_mm256_unpacklo_epi16(u0, zero), _mm256_unpacklo_epi16(u1, zero),
                               _mm256_unpacklo_epi16(u2, zero), _mm256_unpacklo_epi16(u3, zero),
                               _mm256_unpacklo_epi16(u4, zero), _mm256_unpacklo_epi16(u5, zero)};
      const __m256i highs[6] = {_mm256_unpackhi_epi16(u0, zero), _mm256_unpackhi_epi16(u1, zero),
                                _mm256_unpackhi_epi16(u2, zero), _mm256_unpackhi_epi16(u3, zero),
                                _mm256_unpackhi_epi16(u4, zero), _mm256_unpackhi_epi16(u5, zero)};
      __m256i low, high;
      SplineCurve<SplineInt256, SplineUInt256>(lows, &low);
      SplineCurve<SplineInt256, SplineUInt256>(highs, &high);
      result = _mm256_blendv_epi8(_mm256_packus_epi32(low, high), mean, flat);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), result);
  }
  for (; i < count; ++i)
    out[i] = static_cast<uint16_t>(SplineOf<int32_t>(r[0][i], r[1][i], r[2][i], r[3][i], r[4][i], r[5][i]));
}

// The AVX-512 form: the AVX2 form's steps on thirty-two samples, sixteen 32-bit lanes to a
// register.
typedef int32_t SplineInt512 __attribute__((vector_size(64)));
typedef uint32_t SplineUInt512 __attribute__((vector_size(64)));

__attribute__((target("avx512f,avx512bw"))) inline __m512i SplineAvx512Spans(__m512i u0, __m512i u1, __m512i u2,
                                                                             __m512i u3, __m512i u4, __m512i u5) {
  const __m512i hi12 = _mm512_max_epu16(u1, u2), lo12 = _mm512_min_epu16(u1, u2);
  const __m512i hi34 = _mm512_max_epu16(u3, u4), lo34 = _mm512_min_epu16(u3, u4);
  const __m512i span0 = _mm512_sub_epi16(_mm512_max_epu16(u0, hi12), _mm512_min_epu16(u0, lo12));
  const __m512i span1 = _mm512_sub_epi16(_mm512_max_epu16(hi12, u3), _mm512_min_epu16(lo12, u3));
  const __m512i span2 = _mm512_sub_epi16(_mm512_max_epu16(u2, hi34), _mm512_min_epu16(u2, lo34));
  const __m512i span3 = _mm512_sub_epi16(_mm512_max_epu16(hi34, u5), _mm512_min_epu16(lo34, u5));
  return _mm512_max_epu16(_mm512_max_epu16(span0, span1), _mm512_max_epu16(span2, span3));
}

__attribute__((target("avx512f,avx512bw"))) void SplineLineAvx512(const uint16_t* const rows[6], uint16_t* out, int64_t count) {
  const uint16_t* const r[6] = {rows[0], rows[1], rows[2], rows[3], rows[4], rows[5]};
  const __m512i zero = _mm512_setzero_si512(), flatLimit = _mm512_set1_epi16(32);
  int64_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m512i u0 = _mm512_loadu_si512(r[0] + i), u1 = _mm512_loadu_si512(r[1] + i),
                  u2 = _mm512_loadu_si512(r[2] + i), u3 = _mm512_loadu_si512(r[3] + i),
                  u4 = _mm512_loadu_si512(r[4] + i), u5 = _mm512_loadu_si512(r[5] + i);
    const __mmask32 flat = _mm512_cmple_epu16_mask(SplineAvx512Spans(u0, u1, u2, u3, u4, u5), flatLimit);
    const __m512i mean = _mm512_add_epi16(_mm512_and_si512(u2, u3), _mm512_srli_epi16(_mm512_xor_si512(u2, u3), 1));
    __m512i result = mean;
    if (flat != 0xFFFFFFFFu) {
      const __m512i lows[6] = {_mm512_unpacklo_epi16(u0, zero), _mm512_unpacklo_epi16(u1, zero),
                               _mm512_unpacklo_epi16(u2, zero), _mm512_unpacklo_epi16(u3, zero),
                               _mm512_unpacklo_epi16(u4, zero), _mm512_unpacklo_epi16(u5, zero)};
      const __m512i highs[6] = {_mm512_unpackhi_epi16(u0, zero), _mm512_unpackhi_epi16(u1, zero),
                                _mm512_unpackhi_epi16(u2, zero), _mm512_unpackhi_epi16(u3, zero),
                                _mm512_unpackhi_epi16(u4, zero), _mm512_unpackhi_epi16(u5, zero)};
      __m512i low, high;
      SplineCurve<SplineInt512, SplineUInt512>(lows, &low);
      SplineCurve<SplineInt512, SplineUInt512>(highs, &high);
      result = _mm512_mask_blend_epi16(flat, _mm512_packus_epi32(low, high), mean);
    }
    _mm512_storeu_si512(out + i, result);
  }
  // The rest, fewer than 32 samples, in the AVX2 form.
  const uint16_t* const rest[6] = {r[0] + i, r[1] + i, r[2] + i, r[3] + i, r[4] + i, r[5] + i};
  SplineLineAvx2(rest, out + i, count - i);
}

// The AVX-512 form in float lanes, with the same results and fewer instructions: a sample p
// unpacked beside the 16 bits 0x4A00 is the float 2^21 + p / 4 exactly, so that differences of
// unpacked rows are a quarter of the rows' differences. Every value of the spline is an integer,
// or a quarter or a half of one, below 2^22 in magnitude, and so exact in a float: quarters of
// d2 and of the second differences e1 .. e4 come from the unpacked rows, each division by 4 (2)
// truncating toward zero is a multiplication by 1/4 (1/2) in a multiply-add that is exact and a
// rounding toward zero, and the forward and backward sweeps keep quarters of f2, f3 and h3 so
// that each step is one multiply-add and one rounding. The result 2^23 + v (for v within
// +-2^22) has the bits 0x4B000000 + v where v is not negative and fewer where it is; less
// 0x4B000000 the saturating pack holds it to 0 .. 65535. The flat test and the mean run on the
// 16-bit samples as in the integer form. Blocks takes that many 32-sample blocks at once, so
// that the sweeps of their halves run side by side.
#define VEK_SPLINE_AVX512 __attribute__((target("avx512f,avx512bw")))

// (The merging form with every lane set: GCC 12 takes the plain form's undefined source for an
// uninitialised value.)
[[gnu::always_inline]] VEK_SPLINE_AVX512 inline __m512 SplineTrunc(__m512 v) {
  return _mm512_mask_roundscale_ps(v, 0xFFFF, v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// Out[c] = the unlimited spline value v of chain c less 2^23, as 32-bit integers, from x[c][k],
// 2^21 + a quarter of row k.
template <int Chains>
[[gnu::always_inline]] VEK_SPLINE_AVX512 inline void SplineCurveFloat(const __m512 (*x)[6], __m512i* out) {
  const __m512 quarter = _mm512_set1_ps(0.25f), half = _mm512_set1_ps(0.5f), one = _mm512_set1_ps(1.0f),
               two = _mm512_set1_ps(2.0f), four = _mm512_set1_ps(4.0f);
  // Quarters: q2 of d2, e2 .. e4 of the second differences; r = T(e1 / 4).
  __m512 q2[Chains], e2[Chains], e3[Chains], e4[Chains], r[Chains], f2[Chains], f3[Chains], a[Chains], b[Chains];
  // Some differences as multiply-adds: the additions and the roundings share the same units.
#pragma GCC unroll 8
  for (int c = 0; c < Chains; ++c) {
    const __m512 q0 = _mm512_fnmadd_ps(x[c][0], one, x[c][1]), q1 = _mm512_sub_ps(x[c][2], x[c][1]);
    q2[c] = _mm512_sub_ps(x[c][3], x[c][2]);
    const __m512 q3 = _mm512_sub_ps(x[c][4], x[c][3]), q4 = _mm512_fnmadd_ps(x[c][4], one, x[c][5]);
    r[c] = SplineTrunc(_mm512_sub_ps(q1, q0));
    e2[c] = _mm512_sub_ps(q2[c], q1);
    e3[c] = _mm512_sub_ps(q3, q2[c]);
    e4[c] = _mm512_fnmadd_ps(q3, one, q4);
  }
  // f2 / 4 = e2 / 4 - T(e1 / 4) / 4, and so on: each quarter rounded toward zero is the next T.
#pragma GCC unroll 8
  for (int c = 0; c < Chains; ++c) {
    f2[c] = _mm512_fnmadd_ps(r[c], quarter, e2[c]);
    r[c] = SplineTrunc(f2[c]);
  }
#pragma GCC unroll 8
  for (int c = 0; c < Chains; ++c) {
    f3[c] = _mm512_fnmadd_ps(r[c], quarter, e3[c]);
    r[c] = SplineTrunc(f3[c]);
  }
#pragma GCC unroll 8
  for (int c = 0; c < Chains; ++c) r[c] = SplineTrunc(_mm512_fnmadd_ps(r[c], quarter, e4[c]));  // T(f4 / 4)
#pragma GCC unroll 8
  for (int c = 0; c < Chains; ++c) b[c] = SplineTrunc(_mm512_fnmadd_ps(r[c], quarter, f3[c]));  // T(h3 / 4)
#pragma GCC unroll 8
  for (int c = 0; c < Chains; ++c) a[c] = SplineTrunc(_mm512_fnmadd_ps(b[c], quarter, f2[c]));  // T(h2 / 4)
#pragma GCC unroll 8
  for (int c = 0; c < Chains; ++c) {
    const __m512 halfA = _mm512_mul_ps(a[c], half);
    const __m512 u = SplineTrunc(_mm512_fmsub_ps(b[c], half, halfA));                      // T((b - a) / 2)
    const __m512 w = SplineTrunc(_mm512_fmadd_ps(u, half, _mm512_add_ps(a[c], halfA)));    // T((3a + u) / 2)
    // t / 2 = d2 / 2 - b / 2 - a + w / 2.
    const __m512 halfT = _mm512_fmadd_ps(w, half, _mm512_fnmadd_ps(b[c], half, _mm512_fmsub_ps(q2[c], two, a[c])));
    const __m512 v = _mm512_fmadd_ps(x[c][2], four, SplineTrunc(halfT));                    // 2^23 + p2 + T(t / 2)
    out[c] = _mm512_sub_epi32(_mm512_castps_si512(v), _mm512_set1_epi32(0x4B000000));
  }
}

// The spans of three neighbouring rows (16-bit samples) that the flat test takes, kept from one
// line to the next: line j tests the spans of rows j - 2, j - 1, j and j + 1 (each with the two
// rows below it), line j + 1 those of rows j - 1 to j + 2, so that a line that follows the one
// before computes only the newest span. SplineSpansNone computes all four and keeps none;
// SplineSpansFill computes all four, writes the newest to spans[0] and those of rows j - 1 and j
// to spans[1] and spans[2]; SplineSpansShare reads those of rows j - 2, j - 1 and j from
// spans[0], spans[1] and spans[2] and writes the newest over the first. Either way the next line
// finds its three in spans[1], spans[2], spans[0], in that order.
enum SplineSpans { SplineSpansNone, SplineSpansFill, SplineSpansShare };

// With StepTest (and no spans kept), a block none of whose steps between rows 2 and 3 lies within
// the flat limit has no flat sample (a span of three neighbouring rows is at least its largest
// step): it computes neither its spans nor its mean and stores its spline as it is; and where every
// sample of the blocks is flat only their means are stored. The blocks that computed their spans
// and their spline (with StepTest; 0 without).
template <int Blocks, SplineSpans Spans, bool StepTest = false>
[[gnu::always_inline]] VEK_SPLINE_AVX512 inline int SplineBlocksFloat(const uint16_t* const r[6], uint16_t* out,
                                                                      uint16_t* const spans[3], int64_t i) {
  static_assert(!StepTest || Spans == SplineSpansNone, "the step test keeps no spans");
  const __m512i quarterExponent = _mm512_set1_epi16(0x4A00), flatLimit = _mm512_set1_epi16(32);
  __m512 x[2 * Blocks][6];
  __mmask32 flat[Blocks];
  __m512i mean[Blocks];
  bool mayBeFlat[Blocks];
  int wholeFlat = 0;  // with StepTest, the blocks whose every sample is flat
#pragma GCC unroll 8
  for (int g = 0; g < Blocks; ++g) {
    const int64_t at = i + 32 * g;
    const __m512i u0 = _mm512_loadu_si512(r[0] + at), u1 = _mm512_loadu_si512(r[1] + at),
                  u2 = _mm512_loadu_si512(r[2] + at), u3 = _mm512_loadu_si512(r[3] + at),
                  u4 = _mm512_loadu_si512(r[4] + at), u5 = _mm512_loadu_si512(r[5] + at);
    mayBeFlat[g] = true;
    if constexpr (StepTest) {
      const __m512i step = _mm512_sub_epi16(_mm512_max_epu16(u2, u3), _mm512_min_epu16(u2, u3));
      mayBeFlat[g] = _mm512_cmple_epu16_mask(step, flatLimit) != 0;
    }
    if (!mayBeFlat[g]) {
      // No sample of the block is flat: it needs neither its spans nor its mean.
      mean[g] = _mm512_setzero_si512();
    } else if constexpr (Spans == SplineSpansNone) {
      flat[g] = _mm512_cmple_epu16_mask(SplineAvx512Spans(u0, u1, u2, u3, u4, u5), flatLimit);
    } else {
      const __m512i hi34 = _mm512_max_epu16(u3, u4), lo34 = _mm512_min_epu16(u3, u4);
      const __m512i span3 = _mm512_sub_epi16(_mm512_max_epu16(hi34, u5), _mm512_min_epu16(lo34, u5));
      __m512i span0, span1, span2;
      if constexpr (Spans == SplineSpansFill) {
        const __m512i hi12 = _mm512_max_epu16(u1, u2), lo12 = _mm512_min_epu16(u1, u2);
        span0 = _mm512_sub_epi16(_mm512_max_epu16(u0, hi12), _mm512_min_epu16(u0, lo12));
        span1 = _mm512_sub_epi16(_mm512_max_epu16(hi12, u3), _mm512_min_epu16(lo12, u3));
        span2 = _mm512_sub_epi16(_mm512_max_epu16(u2, hi34), _mm512_min_epu16(u2, lo34));
        _mm512_storeu_si512(spans[1] + at, span1);
        _mm512_storeu_si512(spans[2] + at, span2);
      } else {
        span0 = _mm512_loadu_si512(spans[0] + at);
        span1 = _mm512_loadu_si512(spans[1] + at);
        span2 = _mm512_loadu_si512(spans[2] + at);
      }
      _mm512_storeu_si512(spans[0] + at, span3);
      const __m512i span = _mm512_max_epu16(_mm512_max_epu16(span0, span1), _mm512_max_epu16(span2, span3));
      flat[g] = _mm512_cmple_epu16_mask(span, flatLimit);
    }
    if (mayBeFlat[g]) {
      mean[g] = _mm512_add_epi16(_mm512_and_si512(u2, u3), _mm512_srli_epi16(_mm512_xor_si512(u2, u3), 1));
      if (StepTest && flat[g] == 0xFFFFFFFFu) ++wholeFlat;
    }
    const __m512i u[6] = {u0, u1, u2, u3, u4, u5};
#pragma GCC unroll 8
    for (int k = 0; k < 6; ++k) {
      x[2 * g][k] = _mm512_castsi512_ps(_mm512_unpacklo_epi16(u[k], quarterExponent));
      x[2 * g + 1][k] = _mm512_castsi512_ps(_mm512_unpackhi_epi16(u[k], quarterExponent));
    }
  }
  if (StepTest && wholeFlat == Blocks) {
    // Every sample of the blocks is flat: their means are the whole result.
#pragma GCC unroll 8
    for (int g = 0; g < Blocks; ++g) _mm512_storeu_si512(out + i + 32 * g, mean[g]);
    return 0;
  }
  __m512i v[2 * Blocks];
  SplineCurveFloat<2 * Blocks>(x, v);
#pragma GCC unroll 8
  for (int g = 0; g < Blocks; ++g) {
    const __m512i spline = _mm512_packus_epi32(v[2 * g], v[2 * g + 1]);
    _mm512_storeu_si512(out + i + 32 * g, mayBeFlat[g] ? _mm512_mask_blend_epi16(flat[g], spline, mean[g]) : spline);
  }
  if constexpr (!StepTest) return 0;
  int spanned = 0;
#pragma GCC unroll 8
  for (int g = 0; g < Blocks; ++g) spanned += mayBeFlat[g] ? 1 : 0;
  return spanned;
}

// The line's 32-sample blocks that computed their spans and their spline (with StepTest; else 0).
template <SplineSpans Spans, bool StepTest = false>
VEK_SPLINE_AVX512 int64_t SplineLineAvx512FloatOf(const uint16_t* const rows[6], uint16_t* out, int64_t count,
                                                  uint16_t* const spans[3]) {
  const uint16_t* const r[6] = {rows[0], rows[1], rows[2], rows[3], rows[4], rows[5]};
  int64_t i = 0, spanned = 0;
  for (; i + 64 <= count; i += 64) spanned += SplineBlocksFloat<2, Spans, StepTest>(r, out, spans, i);
  if (i + 32 <= count) {
    spanned += SplineBlocksFloat<1, Spans, StepTest>(r, out, spans, i);
    i += 32;
  }
  const uint16_t* const rest[6] = {r[0] + i, r[1] + i, r[2] + i, r[3] + i, r[4] + i, r[5] + i};
  SplineLineAvx2(rest, out + i, count - i);
  return spanned;
}

VEK_SPLINE_AVX512 void SplineLineAvx512Float(const uint16_t* const rows[6], uint16_t* out, int64_t count) {
  if (VekEISFilter2xV::s_bSplineStepTest.load(std::memory_order_relaxed))
    SplineLineAvx512FloatOf<SplineSpansNone, true>(rows, out, count, nullptr);
  else
    SplineLineAvx512FloatOf<SplineSpansNone>(rows, out, count, nullptr);
}
#undef VEK_SPLINE_AVX512

// The largest span of three neighbouring rows among u[0] .. u[5] (16-bit samples at `at`), with
// the spans kept from line to line as Spans says (see SplineSpans).
template <SplineSpans Spans>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i SplineAvx2KeptSpans(const __m256i u[6],
                                                                                        uint16_t* const spans[3],
                                                                                        int64_t at) {
  if constexpr (Spans == SplineSpansNone) {
    return SplineAvx2Spans(u[0], u[1], u[2], u[3], u[4], u[5]);
  } else {
    const __m256i hi34 = _mm256_max_epu16(u[3], u[4]), lo34 = _mm256_min_epu16(u[3], u[4]);
    const __m256i span3 = _mm256_sub_epi16(_mm256_max_epu16(hi34, u[5]), _mm256_min_epu16(lo34, u[5]));
    __m256i span0, span1, span2;
    if constexpr (Spans == SplineSpansFill) {
      const __m256i hi12 = _mm256_max_epu16(u[1], u[2]), lo12 = _mm256_min_epu16(u[1], u[2]);
      span0 = _mm256_sub_epi16(_mm256_max_epu16(u[0], hi12), _mm256_min_epu16(u[0], lo12));
      span1 = _mm256_sub_epi16(_mm256_max_epu16(hi12, u[3]), _mm256_min_epu16(lo12, u[3]));
      span2 = _mm256_sub_epi16(_mm256_max_epu16(u[2], hi34), _mm256_min_epu16(u[2], lo34));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(spans[1] + at), span1);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(spans[2] + at), span2);
    } else {
      span0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(spans[0] + at));
      span1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(spans[1] + at));
      span2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(spans[2] + at));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(spans[0] + at), span3);
    return _mm256_max_epu16(_mm256_max_epu16(span0, span1), _mm256_max_epu16(span2, span3));
  }
}

// The AVX2 form's steps on Blocks 16-sample blocks at a time, so that the sweeps of their
// halves run side by side, with the flat test's spans kept from line to line as the sixteen-lane
// float form keeps them (see SplineSpans); where every sample of the blocks is flat only the
// means are stored. (The AVX2 float lanes, the sixteen-lane float form's steps eight lanes wide,
// were slower here: each step's multiply-add and rounding lie on the sweeps' path, and sixteen
// registers hold too few sweeps side by side to cover them.)
template <int Blocks, SplineSpans Spans>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void SplineBlocksAvx2(const uint16_t* const r[6],
                                                                                   uint16_t* out,
                                                                                   uint16_t* const spans[3],
                                                                                   int64_t i) {
  const __m256i zero = _mm256_setzero_si256(), flatLimit = _mm256_set1_epi16(32);
  // lanes: samples 0-3 and 8-11 (low), 4-7 and 12-15 (high) of each block in 32-bit lanes.
  __m256i u[Blocks][6], flat[Blocks], mean[Blocks], lanes[2 * Blocks][6];
  __m256i allFlat = _mm256_set1_epi16(-1);
#pragma GCC unroll 8
  for (int g = 0; g < Blocks; ++g) {
    const int64_t at = i + 16 * g;
#pragma GCC unroll 8
    for (int k = 0; k < 6; ++k) u[g][k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r[k] + at));
    const __m256i span = SplineAvx2KeptSpans<Spans>(u[g], spans, at);
    flat[g] = _mm256_cmpeq_epi16(_mm256_subs_epu16(span, flatLimit), zero);
    allFlat = _mm256_and_si256(allFlat, flat[g]);
    mean[g] = _mm256_add_epi16(_mm256_and_si256(u[g][2], u[g][3]),
                               _mm256_srli_epi16(_mm256_xor_si256(u[g][2], u[g][3]), 1));
#pragma GCC unroll 8
    for (int k = 0; k < 6; ++k) {
      lanes[2 * g][k] = _mm256_unpacklo_epi16(u[g][k], zero);
      lanes[2 * g + 1][k] = _mm256_unpackhi_epi16(u[g][k], zero);
    }
  }

  if (_mm256_movemask_epi8(allFlat) == -1) {
#pragma GCC unroll 8
    for (int g = 0; g < Blocks; ++g) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16 * g), mean[g]);
    return;
  }
  __m256i v[2 * Blocks];
#pragma GCC unroll 8
  for (int c = 0; c < 2 * Blocks; ++c) SplineCurve<SplineInt256, SplineUInt256>(lanes[c], &v[c]);
#pragma GCC unroll 8
  for (int g = 0; g < Blocks; ++g) {
    const __m256i spline = _mm256_packus_epi32(v[2 * g], v[2 * g + 1]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16 * g), _mm256_blendv_epi8(spline, mean[g], flat[g]));
  }
}

template <SplineSpans Spans>
__attribute__((target("avx2"))) void SplineLineAvx2BlocksOf(const uint16_t* const rows[6], uint16_t* out,
                                                            int64_t count, uint16_t* const spans[3]) {
  const uint16_t* const r[6] = {rows[0], rows[1], rows[2], rows[3], rows[4], rows[5]};
  int64_t i = 0;
  for (; i + 32 <= count; i += 32) SplineBlocksAvx2<2, Spans>(r, out, spans, i);
  if (i + 16 <= count) {
    SplineBlocksAvx2<1, Spans>(r, out, spans, i);
    i += 16;
  }
  for (; i < count; ++i)
    out[i] = static_cast<uint16_t>(SplineOf<int32_t>(r[0][i], r[1][i], r[2][i], r[3][i], r[4][i], r[5][i]));
}

__attribute__((target("avx2"))) void SplineLineAvx2Blocks(const uint16_t* const rows[6], uint16_t* out,
                                                          int64_t count) {
  SplineLineAvx2BlocksOf<SplineSpansNone>(rows, out, count, nullptr);
}

// The eight-lane form in float lanes: the sixteen-lane float form's arithmetic (see
// SplineCurveFloat: the same operations in the same order, so the same exact values) eight lanes
// wide, a chunk of up to SplineAvx2Chunk 16-sample blocks at a time in three passes through a
// scratch of the chunk's values. The first pass takes the rows, the flat test (with the kept
// spans, SplineAvx2KeptSpans), the mean, the quarters of the differences and f2 / 4;
// the second the rest of the sweeps, to T(h2 / 4) and T(h3 / 4); the third the end of the spline,
// the limits (the saturating pack) and the choice of the mean. Each pass's chains are short and
// many stand side by side in the processor at once: in one pass from the rows to the result a
// block's chain of multiply-adds and roundings, ten of them long, keeps too few blocks in flight
// to cover their latency. A block whose every sample is flat stores only its means and leaves the
// later passes to the chunk's other blocks. With StepTest (and no spans kept), a block none of
// whose steps between the two middle rows lies within the flat limit (so that none of its samples
// is flat) skips its spans and its mean, and the third pass stores its spline without the choice
// of the mean.
constexpr int SplineAvx2Chunk = 8;

// False when no sample of the block can be flat: each of its steps between rows 2 and 3 exceeds
// the flat limit (a span of three neighbouring rows is at least its largest step).
[[gnu::always_inline]] __attribute__((target("avx2"))) inline bool SplineAvx2MayBeFlat(__m256i u2, __m256i u3) {
  const __m256i step = _mm256_sub_epi16(_mm256_max_epu16(u2, u3), _mm256_min_epu16(u2, u3));
  const __m256i small = _mm256_cmpeq_epi16(_mm256_subs_epu16(step, _mm256_set1_epi16(32)), _mm256_setzero_si256());
  return _mm256_movemask_epi8(small) != 0;
}

#define VEK_SPLINE_AVX2_FMA __attribute__((target("avx2,fma")))

[[gnu::always_inline]] VEK_SPLINE_AVX2_FMA inline __m256 SplineTrunc8(__m256 v) {
  return _mm256_round_ps(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

template <SplineSpans Spans, bool StepTest = false>
VEK_SPLINE_AVX2_FMA void SplineLineAvx2FloatOf(const uint16_t* const rows[6], uint16_t* out, int64_t count,
                                               uint16_t* const spans[3]) {
  static_assert(!StepTest || Spans == SplineSpansNone, "the step test keeps no spans");
  const uint16_t* const r[6] = {rows[0], rows[1], rows[2], rows[3], rows[4], rows[5]};
  const __m256i zero = _mm256_setzero_si256(), flatLimit = _mm256_set1_epi16(32),
                quarterExponent = _mm256_set1_epi16(0x4A00);
  const __m256 quarter = _mm256_set1_ps(0.25f), half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f),
               two = _mm256_set1_ps(2.0f), four = _mm256_set1_ps(4.0f);
  constexpr int chains = 2 * SplineAvx2Chunk;
  // The chunk's blocks that are not wholly flat, n of them, one after another: block j starts at
  // sample ats[j]; chain c holds samples 0-3 and 8-11 (c even), 4-7 and 12-15 (c odd) of block
  // c / 2. f2 / 4, e3 / 4, e4 / 4, d2 / 4 and 2^21 + p2 / 4 from the first pass; T(h2 / 4),
  // T(h3 / 4) from the second; the blocks' flat masks and means. A wholly flat block stores its
  // means in the first pass and takes no place.
  __m256 f2s[chains], e3s[chains], e4s[chains], q2s[chains], x2s[chains], as[chains], bs[chains];
  __m256i flats[SplineAvx2Chunk], means[SplineAvx2Chunk];
  int64_t ats[SplineAvx2Chunk];
  int64_t i = 0;
  while (i + 16 <= count) {
    const int blocks = static_cast<int>(std::min<int64_t>(SplineAvx2Chunk, (count - i) / 16));
    int n = 0;
    uint32_t withFlat = 0;  // bit j: block j has flat samples (every block in the former form)
    for (int g = 0; g < blocks; ++g) {
      const int64_t at = i + 16 * g;
      __m256i u[6];
#pragma GCC unroll 8
      for (int k = 0; k < 6; ++k) u[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r[k] + at));
      if (StepTest && !SplineAvx2MayBeFlat(u[2], u[3])) {
        // No sample of the block is flat: it needs neither its spans nor its mean.
      } else {
        const __m256i span = SplineAvx2KeptSpans<Spans>(u, spans, at);
        const __m256i flat = _mm256_cmpeq_epi16(_mm256_subs_epu16(span, flatLimit), zero);
        const __m256i mean =
            _mm256_add_epi16(_mm256_and_si256(u[2], u[3]), _mm256_srli_epi16(_mm256_xor_si256(u[2], u[3]), 1));
        const int flatBytes = _mm256_movemask_epi8(flat);
        if (flatBytes == -1) {
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), mean);
          continue;
        }
        if (!StepTest || flatBytes != 0) {
          flats[n] = flat;
          means[n] = mean;
          withFlat |= 1u << n;
        }
      }
      ats[n] = at;
#pragma GCC unroll 2
      for (int h = 0; h < 2; ++h) {
        __m256 x[6];
#pragma GCC unroll 8
        for (int k = 0; k < 6; ++k)
          x[k] = _mm256_castsi256_ps(h == 0 ? _mm256_unpacklo_epi16(u[k], quarterExponent)
                                            : _mm256_unpackhi_epi16(u[k], quarterExponent));
        const int c = 2 * n + h;
        const __m256 q0 = _mm256_fnmadd_ps(x[0], one, x[1]), q1 = _mm256_sub_ps(x[2], x[1]);
        const __m256 q2 = _mm256_sub_ps(x[3], x[2]);
        const __m256 q3 = _mm256_sub_ps(x[4], x[3]), q4 = _mm256_fnmadd_ps(x[4], one, x[5]);
        // f2 / 4 = e2 / 4 - T(e1 / 4) / 4.
        f2s[c] = _mm256_fnmadd_ps(SplineTrunc8(_mm256_sub_ps(q1, q0)), quarter, _mm256_sub_ps(q2, q1));
        e3s[c] = _mm256_sub_ps(q3, q2);
        e4s[c] = _mm256_fnmadd_ps(q3, one, q4);
        q2s[c] = q2;
        x2s[c] = x[2];
      }
      ++n;
    }
    for (int c = 0; c < 2 * n; ++c) {
      const __m256 f2 = f2s[c], f3 = _mm256_fnmadd_ps(SplineTrunc8(f2), quarter, e3s[c]);
      const __m256 f4 = SplineTrunc8(_mm256_fnmadd_ps(SplineTrunc8(f3), quarter, e4s[c]));  // T(f4 / 4)
      const __m256 b = SplineTrunc8(_mm256_fnmadd_ps(f4, quarter, f3));                     // T(h3 / 4)
      bs[c] = b;
      as[c] = SplineTrunc8(_mm256_fnmadd_ps(b, quarter, f2));  // T(h2 / 4)
    }
    for (int j = 0; j < n; ++j) {
      __m256i v[2];
#pragma GCC unroll 2
      for (int h = 0; h < 2; ++h) {
        const int c = 2 * j + h;
        const __m256 a = as[c], b = bs[c];
        const __m256 halfA = _mm256_mul_ps(a, half);
        const __m256 u = SplineTrunc8(_mm256_fmsub_ps(b, half, halfA));                       // T((b - a) / 2)
        const __m256 w = SplineTrunc8(_mm256_fmadd_ps(u, half, _mm256_add_ps(a, halfA)));     // T((3a + u) / 2)
        // t / 2 = d2 / 2 - b / 2 - a + w / 2.
        const __m256 halfT = _mm256_fmadd_ps(w, half, _mm256_fnmadd_ps(b, half, _mm256_fmsub_ps(q2s[c], two, a)));
        const __m256 value = _mm256_fmadd_ps(x2s[c], four, SplineTrunc8(halfT));  // 2^23 + p2 + T(t / 2)
        v[h] = _mm256_sub_epi32(_mm256_castps_si256(value), _mm256_set1_epi32(0x4B000000));
      }
      const __m256i spline = _mm256_packus_epi32(v[0], v[1]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + ats[j]),
                          !StepTest || (withFlat >> j & 1) != 0 ? _mm256_blendv_epi8(spline, means[j], flats[j])
                                                                : spline);
    }
    i += 16 * blocks;
  }
  for (; i < count; ++i)
    out[i] = static_cast<uint16_t>(SplineOf<int32_t>(r[0][i], r[1][i], r[2][i], r[3][i], r[4][i], r[5][i]));
}

VEK_SPLINE_AVX2_FMA void SplineLineAvx2Float(const uint16_t* const rows[6], uint16_t* out, int64_t count) {
  if (VekEISFilter2xV::s_bSplineStepTest.load(std::memory_order_relaxed))
    SplineLineAvx2FloatOf<SplineSpansNone, true>(rows, out, count, nullptr);
  else
    SplineLineAvx2FloatOf<SplineSpansNone>(rows, out, count, nullptr);
}
#undef VEK_SPLINE_AVX2_FMA
#endif

#if defined(__x86_64__)
bool SplineHasAvx2() {
  static const bool s_avx2 = __builtin_cpu_supports("avx2");
  return s_avx2;
}

// AVX2 with the multiply-adds (the eight-lane float form).
bool SplineHasAvx2Fma() {
  static const bool s_fma = SplineHasAvx2() && __builtin_cpu_supports("fma");
  return s_fma;
}

// AVX-512 with 16-bit operations (the sixteen-lane forms).
bool SplineHasAvx512() {
  static const bool s_avx512 =
      SplineHasAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return s_avx512;
}
#endif

// out[i] = (a[i] + b[i]) >> 1, eight samples at a time without leaving 16 bits.
void MeanLine(const uint16_t* a, const uint16_t* b, uint16_t* out, int64_t count) {
  typedef uint16_t Samples8 __attribute__((vector_size(16)));
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    Samples8 x, y;
    std::memcpy(&x, a + i, sizeof x);
    std::memcpy(&y, b + i, sizeof y);
    const Samples8 m = (x & y) + ((x ^ y) >> 1);
    std::memcpy(out + i, &m, sizeof m);
  }
  for (; i < count; ++i) out[i] = static_cast<uint16_t>((a[i] + b[i]) >> 1);
}

}  // namespace

int16_t VekEISFilter2xV::SetSrc(VekEImageServer* src) {
  if (src != nullptr && SamplesOfFormat(src->GetPixelFormat()) == 0) return -1;
  return VekEImageServerFilter::SetSrc(src);
}

int16_t VekEISFilter2xV::SetEnlargeAlgolithm(ENLARGE_ALGOLITHM algorithm) {
  if (static_cast<uint32_t>(algorithm) > 1u) return -1;
  m_EnlargeAlgolithm = algorithm;
  return 0;
}

int16_t VekEISFilter2xV::GetEnlargeAlgolithm(ENLARGE_ALGOLITHM* algorithm) const {
  if (algorithm == nullptr) return -1;
  *algorithm = m_EnlargeAlgolithm;
  return 0;
}

VekZRect VekEISFilter2xV::CalcFilteringDstRect(const VekZRect& r, const VekZRect&, const VekZRect&) const {
  return VekZRect(r.left, 2 * r.top, r.right, 2 * r.bottom);
}

VekZRect VekEISFilter2xV::CalcFilteringSrcRect(const VekZRect& r, const VekZRect&, const VekZRect&) const {
  const int32_t top = r.top / 2;
  int32_t bottom = r.bottom / 2;
  // An output rectangle of one odd line still needs the source line below its top.
  if (bottom <= top) bottom = top + 1;
  return VekZRect(r.left, top, r.right, bottom);
}

_VEKZVECTOR2 VekEISFilter2xV::CalcSrc2Dst(const _VEKZVECTOR2& p) const { return _VEKZVECTOR2{p.x, 2.0 * p.y}; }

_VEKZVECTOR2 VekEISFilter2xV::CalcDst2Src(const _VEKZVECTOR2& p) const { return _VEKZVECTOR2{p.x, 0.5 * p.y}; }

int16_t VekEISFilter2xV::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) {
  m_RequestRect2x = CalcDefaultRect(rect, 0);
  ENLARGE_ALGOLITHM algorithm = ENLARGE_AVERAGE;
  int16_t st = GetEnlargeAlgolithm(&algorithm);
  if (st != 0) return st;
  // The spline reads two lines above and three below the current one.
  st = SetBufferSize(0, algorithm == ENLARGE_SPLINE ? 3 : 1);
  if (st != 0) return st;
  m_OpenAlgolithm = algorithm;
  m_SpansRow = INT32_MIN;  // a new read: the kept spans are another read's
  m_KeptSpanLines = 0;
  const VekZRect src = CalcFilteringSrcRect(m_RequestRect2x, GetImageRect(), GetImageValidRect());
  m_NextDstLine = m_RequestRect2x.top;
  st = VekEImageServerFilterBuffer::OpenSequentialRead(&src, progress);
  if (st == 0 && (m_RequestRect2x.top & 1) != 0) {
    // The first output line lies below source line (top - 1) / 2: the window stands there.
    st = VekEImageServerFilterBuffer::GetLine(nullptr);
    if (st != 0) CloseSequentialRead();
  }
  return st;
}

int16_t VekEISFilter2xV::CloseSequentialRead() {
  const int16_t st = VekEImageServerFilterBuffer::CloseSequentialRead();
  m_NextDstLine = 0;
  return st;
}

int16_t VekEISFilter2xV::GetLine(void* dst) {
  int16_t st = 0;
  if ((m_NextDstLine & 1) == 0) {
    st = VekEImageServerFilterBuffer::GetLine(dst);
  } else if (dst != nullptr) {
    st = InterpolateLine(dst);
  }
  if (st != 0) return st;
  ++m_NextDstLine;
  return 0;
}

int16_t VekEISFilter2xV::InterpolateLine(void* dst) {
  int16_t st = StartReference();
  if (st != 0) return st;
  const int32_t samples = SamplesOfFormat(VekEImageServerFilter::GetPixelFormat());
  unsigned char** rows = ReferenceLine(0);
  if (samples == 0 || rows == nullptr) {
    EndReference();
    return -1;
  }
  const int64_t count = VekZRect::Width(m_RequestRect2x) * samples;
  uint16_t* out = static_cast<uint16_t*>(dst);
  const uint16_t* a = reinterpret_cast<const uint16_t*>(rows[0]);
  const uint16_t* b = reinterpret_cast<const uint16_t*>(rows[1]);
  if (m_OpenAlgolithm == ENLARGE_SPLINE) {
    const uint16_t* six[6];
    for (int k = 0; k < 6; ++k) six[k] = reinterpret_cast<const uint16_t*>(rows[k - 2]);
    // Output line 2j + 1 lies below source row j.
    if (!SplineWithKeptSpans(six, out, count, m_NextDstLine >> 1)) SplineLine(six, out, count, 0);
  } else {
    MeanLine(a, b, out, count);
  }
  return EndReference();
}

int32_t VekEISFilter2xV::SplineLine(const uint16_t* const rows[6], uint16_t* out, int64_t count, int32_t lanes) {
#if defined(__x86_64__)
  const bool s_avx2 = SplineHasAvx2(), s_avx512 = SplineHasAvx512();
  if (lanes == 0) lanes = s_avx512 ? 16 : s_avx2 ? 8 : 4;
  if (lanes == 16 && s_avx512) {
    if (s_bSplineFloatLanes.load(std::memory_order_relaxed))
      SplineLineAvx512Float(rows, out, count);
    else
      SplineLineAvx512(rows, out, count);
    return 16;
  }
  if (lanes == 8 && s_avx2) {
    if (s_bSplineAvx2Float.load(std::memory_order_relaxed) && SplineHasAvx2Fma())
      SplineLineAvx2Float(rows, out, count);
    else if (s_bSplineAvx2Blocks.load(std::memory_order_relaxed))
      SplineLineAvx2Blocks(rows, out, count);
    else
      SplineLineAvx2(rows, out, count);
    return 8;
  }
#else
  if (lanes == 0) lanes = 4;
#endif
  if (lanes == 4) {
    SplineLineBase(rows, out, count);
    return 4;
  }
  for (int64_t i = 0; i < count; ++i) {
    out[i] = static_cast<uint16_t>(
        SplineOf<int32_t>(rows[0][i], rows[1][i], rows[2][i], rows[3][i], rows[4][i], rows[5][i]));
  }
  return 1;
}

bool VekEISFilter2xV::SplineWithKeptSpans(const uint16_t* const six[6], uint16_t* out, int64_t count, int32_t row) {
#if defined(__x86_64__)
  // The sixteen-lane float form where there is AVX-512, else the eight-lane float form or the
  // eight-lane blocks.
  const bool wide = SplineHasAvx512();
  const bool float8 = !wide && SplineHasAvx2Fma() && s_bSplineAvx2Float.load(std::memory_order_relaxed);
  if (wide ? !s_bSplineFloatLanes.load(std::memory_order_relaxed)
           : !SplineHasAvx2() || (!float8 && !s_bSplineAvx2Blocks.load(std::memory_order_relaxed)))
    return false;
  const bool stepTest = s_bSplineStepTest.load(std::memory_order_relaxed);
  if (float8 && stepTest) {
    // The eight float lanes' step test computes the spans it needs from the rows and keeps none.
    m_SpansRow = INT32_MIN;
    return false;
  }
  if (count < (wide ? 32 : 16) || count > INT32_MAX / 3) return false;
  if (wide && stepTest && m_KeptSpanLines == 0) {
    // The step test, keeping no spans; where most of the line's blocks had to compute their spans
    // all the same (steps within the flat limit, spans beyond it) the next lines keep them again.
    const int64_t spanned = SplineLineAvx512FloatOf<SplineSpansNone, true>(six, out, count, nullptr);
    if (2 * spanned > count / 32) m_KeptSpanLines = SplineKeptSpanLines;
    m_SpansRow = INT32_MIN;
    return true;
  }
  if (wide && stepTest) --m_KeptSpanLines;
  const int32_t samples = static_cast<int32_t>(count);
  if (m_SpanRows.GetCount() != 3 * samples) {
    m_SpansRow = INT32_MIN;
    if (m_SpanRows.Alloc(3 * samples) == nullptr) return false;
  }
  uint16_t* spans[3];
  for (int32_t k = 0; k < 3; ++k) spans[k] = m_SpanRows.GetPtr() + static_cast<int64_t>((m_SpanFirst + k) % 3) * count;
  const bool share = m_SpansRow != INT32_MIN && row == m_SpansRow + 1;
  if (wide && share)
    SplineLineAvx512FloatOf<SplineSpansShare>(six, out, count, spans);
  else if (wide)
    SplineLineAvx512FloatOf<SplineSpansFill>(six, out, count, spans);
  else if (float8 && share)
    SplineLineAvx2FloatOf<SplineSpansShare>(six, out, count, spans);
  else if (float8)
    SplineLineAvx2FloatOf<SplineSpansFill>(six, out, count, spans);
  else if (share)
    SplineLineAvx2BlocksOf<SplineSpansShare>(six, out, count, spans);
  else
    SplineLineAvx2BlocksOf<SplineSpansFill>(six, out, count, spans);
  m_SpanFirst = (m_SpanFirst + 1) % 3;
  m_SpansRow = row;
  return true;
#else
  (void)six;
  (void)out;
  (void)count;
  (void)row;
  return false;
#endif
}

uint16_t VekEISFilter2xV::SplineMiddle(const int32_t p[6]) {
  return static_cast<uint16_t>(SplineOf<int32_t>(p[0], p[1], p[2], p[3], p[4], p[5]));
}
