// The measures of the DC correction of BV1x pixels (formats 4010 and 4011), shared by the
// horizontal and the vertical pass.
//
// Four consecutive values of one channel x(-1), x(0), x(1), x(2) along a direction alternate
// when the range of the pair {x(-1), x(1)} and that of {x(0), x(2)} do not overlap; their
// separation is then the gap between the ranges (positive), otherwise zero or negative.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VEKEDC_AVX2_FORM 1
#endif

#include "VekEDevelopPixel.h"
#include "VekZCacheManKey.h"
#include "VekZRect.h"
#ifndef NDEBUG
#include "VekYPerformanceProfiler.h"
#endif

namespace vekedc {

inline int32_t Separation(int32_t xm1, int32_t x0, int32_t x1, int32_t x2) {
  if (x0 < x1) return std::min(xm1, x1) - std::max(x0, x2);
  return std::min(x0, x2) - std::max(xm1, x1);
}

// The separation of B, G or R of four pixels.
template <class Pixel>
int32_t ChannelSeparation(uint16_t Pixel::* channel, const Pixel& m1, const Pixel& p0, const Pixel& p1,
                          const Pixel& p2) {
  return Separation(m1.*channel, p0.*channel, p1.*channel, p2.*channel);
}

// The all-channel measure: the sum over B, G and R of the positive separations.
template <class Pixel>
int32_t AllChannelMeasure(const Pixel& m1, const Pixel& p0, const Pixel& p1, const Pixel& p2) {
  int32_t sum = 0;
  for (uint16_t Pixel::* c : {&Pixel::B, &Pixel::G, &Pixel::R})
    sum += std::max(0, ChannelSeparation(c, m1, p0, p1, p2));
  return sum;
}

#if defined(__SSE2__)
// The pixel transposes below are small and called from the AVX2 forms' loops: inlined there, they
// run in the loop's registers instead of behind a call that saves the wide registers.
#if defined(__GNUC__) || defined(__clang__)
#define VEKEDC_INLINE inline __attribute__((always_inline))
#else
#define VEKEDC_INLINE inline
#endif

// Eight 16-bit samples at a time (SSE2): unsigned minimum and maximum, floor of the mean,
// selection by mask, and the positive part of the separation.
inline __m128i Load8(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Min8(__m128i a, __m128i b) { return _mm_sub_epi16(a, _mm_subs_epu16(a, b)); }
inline __m128i Max8(__m128i a, __m128i b) { return _mm_add_epi16(b, _mm_subs_epu16(a, b)); }
// floor((a + b) / 2) without leaving 16 bits.
inline __m128i Mean8(__m128i a, __m128i b) {
  return _mm_add_epi16(_mm_add_epi16(_mm_srli_epi16(a, 1), _mm_srli_epi16(b, 1)),
                       _mm_and_si128(_mm_and_si128(a, b), _mm_set1_epi16(1)));
}
inline __m128i Select8(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}
// The positive part of the separation of x(-1), x(0), x(1), x(2).
inline __m128i Separation8(__m128i xm1, __m128i x0, __m128i x1, __m128i x2) {
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i rising = _mm_cmplt_epi16(_mm_xor_si128(x0, bias), _mm_xor_si128(x1, bias));
  const __m128i up = _mm_subs_epu16(Min8(xm1, x1), Max8(x0, x2));
  const __m128i down = _mm_subs_epu16(Min8(x0, x2), Max8(xm1, x1));
  return Select8(rising, up, down);
}
// All ones where v > t (both unsigned).
inline __m128i Over8(__m128i v, __m128i t) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_cmpeq_epi16(_mm_cmpeq_epi16(_mm_subs_epu16(v, t), zero), zero);
}
// floor((x(-1) + 2 x(0) + x(1)) / 4) = floor((floor((x(-1) + x(1)) / 2) + x(0)) / 2).
inline __m128i Weighted8(__m128i xm1, __m128i x0, __m128i x1) { return Mean8(Mean8(xm1, x1), x0); }

// Blend8: Blend of eight samples (weights 0..255). The step |e| w + 254 stays below 2^24, so
// it and its quotient by 255 are exact in single precision; the quotient never rounds up to
// the next integer (it lies at least 1/255 below it, more than half a unit in the last place
// under 2^16), so truncation gives the floor.
inline __m128i Blend8(__m128i r, __m128i target, __m128i w) {
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i up = _mm_cmpgt_epi16(_mm_xor_si128(target, bias), _mm_xor_si128(r, bias));
  const __m128i e = _mm_or_si128(_mm_subs_epu16(target, r), _mm_subs_epu16(r, target));
  const __m128i lo = _mm_mullo_epi16(e, w), hi = _mm_mulhi_epu16(e, w);
  const __m128i round = _mm_set1_epi32(254);
  const __m128 d = _mm_set1_ps(255.0f);
  const auto quotient = [&](__m128i product) {
    const __m128i q = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_add_epi32(product, round)), d));
    return _mm_srai_epi32(_mm_slli_epi32(q, 16), 16);  // the low 16 bits, sign-extended for the pack
  };
  const __m128i q = _mm_packs_epi32(quotient(_mm_unpacklo_epi16(lo, hi)), quotient(_mm_unpackhi_epi16(lo, hi)));
  return Select8(up, _mm_add_epi16(r, q), _mm_sub_epi16(r, q));
}

// The eight flag bytes N, C, V, S, H, V2, U, D of eight pixels as four 16-bit words each, one
// vector per pair: flags[0] N | C << 8, flags[1] V | S << 8, flags[2] H | V2 << 8, flags[3]
// U | D << 8 (little-endian order).
template <class Pixel>
VEKEDC_INLINE void LoadFlags8(const Pixel* p, __m128i flags[4]) {
  static_assert(offsetof(Pixel, C) == offsetof(Pixel, N) + 1 && offsetof(Pixel, D) == offsetof(Pixel, N) + 7);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(p) + offsetof(Pixel, N);
  __m128i v[8];
  // Unrolled, so that the loads stay in registers.
#pragma GCC unroll 8
  for (int32_t k = 0; k < 8; ++k)
    v[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + static_cast<size_t>(k) * sizeof(Pixel)));
  const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpacklo_epi16(v[2], v[3]);
  const __m128i a2 = _mm_unpacklo_epi16(v[4], v[5]), a3 = _mm_unpacklo_epi16(v[6], v[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a1), b1 = _mm_unpackhi_epi32(a0, a1);
  const __m128i b2 = _mm_unpacklo_epi32(a2, a3), b3 = _mm_unpackhi_epi32(a2, a3);
  flags[0] = _mm_unpacklo_epi64(b0, b2);
  flags[1] = _mm_unpackhi_epi64(b0, b2);
  flags[2] = _mm_unpacklo_epi64(b1, b3);
  flags[3] = _mm_unpackhi_epi64(b1, b3);
}

// LoadFlags8 of pixels p[0..m-1] (m 1..8), those from m on as all 0: nothing beyond p[m-1] is read.
template <class Pixel>
VEKEDC_INLINE void LoadFlagsUpTo8(const Pixel* p, int32_t m, __m128i flags[4]) {
  if (m >= 8) {
    LoadFlags8(p, flags);
    return;
  }
  Pixel tail[8];
  std::memset(tail, 0, sizeof tail);
  std::memcpy(tail, p, static_cast<size_t>(m) * sizeof(Pixel));
  LoadFlags8(tail, flags);
}

// The words at byte 14 of pixels p[0..m-1] (m 1..8; all 0 beyond, and for pixels of 14 bytes).
template <class Pixel>
VEKEDC_INLINE __m128i TailWords8(const Pixel* p, int32_t m) {
  alignas(16) uint16_t words[8] = {};
  if constexpr (sizeof(Pixel) >= 16) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(p);
    for (int32_t k = 0; k < m && k < 8; ++k) std::memcpy(&words[k], bytes + static_cast<size_t>(k) * sizeof(Pixel) + 14, 2);
  } else {
    (void)p, (void)m;
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(words));
}

// Pixels d[0..m-1] (m 1..8) from eight lanes of B, G and R, their flag words in LoadFlags8's
// layout and, for pixels longer than 14 bytes, the words at byte 14 (rest; TailWords8): the
// lanes transposed into one 16-byte vector per pixel, stored in order, so that each store's
// last two bytes are overwritten by the next pixel's; the last pixel gets only its own bytes.
// Bytes of a pixel from 16 on are not written (they must be in place already).
template <class Pixel>
VEKEDC_INLINE void StorePixels8(Pixel* d, int32_t m, __m128i b, __m128i g, __m128i r, const __m128i flags[4], __m128i rest) {
  static_assert(offsetof(Pixel, B) == 0 && offsetof(Pixel, G) == 2 && offsetof(Pixel, R) == 4 &&
                offsetof(Pixel, N) == 6 && sizeof(Pixel) >= 14);
  const __m128i a0 = _mm_unpacklo_epi16(b, g), a1 = _mm_unpackhi_epi16(b, g);
  const __m128i a2 = _mm_unpacklo_epi16(r, flags[0]), a3 = _mm_unpackhi_epi16(r, flags[0]);
  const __m128i a4 = _mm_unpacklo_epi16(flags[1], flags[2]), a5 = _mm_unpackhi_epi16(flags[1], flags[2]);
  const __m128i a6 = _mm_unpacklo_epi16(flags[3], rest), a7 = _mm_unpackhi_epi16(flags[3], rest);
  const __m128i c0 = _mm_unpacklo_epi32(a0, a2), c1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i c2 = _mm_unpacklo_epi32(a1, a3), c3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i c4 = _mm_unpacklo_epi32(a4, a6), c5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i c6 = _mm_unpacklo_epi32(a5, a7), c7 = _mm_unpackhi_epi32(a5, a7);
  const __m128i pixels[8] = {_mm_unpacklo_epi64(c0, c4), _mm_unpackhi_epi64(c0, c4), _mm_unpacklo_epi64(c1, c5),
                             _mm_unpackhi_epi64(c1, c5), _mm_unpacklo_epi64(c2, c6), _mm_unpackhi_epi64(c2, c6),
                             _mm_unpacklo_epi64(c3, c7), _mm_unpackhi_epi64(c3, c7)};
  unsigned char* out = reinterpret_cast<unsigned char*>(d);
  // The last pixel: a pixel of 14 bytes as bytes 0..7 and 6..13.
  const auto storeLast = [](unsigned char* at, __m128i pixel) {
    if constexpr (sizeof(Pixel) >= 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at), pixel);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(at), pixel);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 6), _mm_srli_si128(pixel, 6));
    }
  };
  if (m >= 8) {
    // A whole group unrolled, so that the pixels stay in registers.
#pragma GCC unroll 7
    for (int32_t k = 0; k < 7; ++k)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<size_t>(k) * sizeof(Pixel)), pixels[k]);
    storeLast(out + 7 * sizeof(Pixel), pixels[7]);
    return;
  }
  const int32_t last = m - 1;
  if (last < 0) return;
  for (int32_t k = 0; k < last; ++k)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<size_t>(k) * sizeof(Pixel)), pixels[k]);
  storeLast(out + static_cast<size_t>(last) * sizeof(Pixel), pixels[last]);
}

// B, G and R of pixels p[0..count-1] into three planes: eight pixels at a time by reading the
// first eight bytes of each (B, G, R and the next byte) and transposing, the rest one by one.
template <class Pixel>
void SplitChannels(const Pixel* p, int32_t count, uint16_t* b, uint16_t* g, uint16_t* r) {
  static_assert(offsetof(Pixel, B) == 0 && offsetof(Pixel, G) == 2 && offsetof(Pixel, R) == 4 && sizeof(Pixel) >= 8);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(p);
  int32_t j = 0;
  for (; j + 8 <= count; j += 8) {
    __m128i v[8];
#pragma GCC unroll 8
    for (int32_t k = 0; k < 8; ++k)
      v[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + (static_cast<size_t>(j) + k) * sizeof(Pixel)));
    const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpacklo_epi16(v[2], v[3]);
    const __m128i a2 = _mm_unpacklo_epi16(v[4], v[5]), a3 = _mm_unpacklo_epi16(v[6], v[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a1), b1 = _mm_unpackhi_epi32(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi32(a2, a3), b3 = _mm_unpackhi_epi32(a2, a3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b + j), _mm_unpacklo_epi64(b0, b2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(g + j), _mm_unpackhi_epi64(b0, b2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r + j), _mm_unpacklo_epi64(b1, b3));
  }
  for (; j < count; ++j) {
    b[j] = p[j].B;
    g[j] = p[j].G;
    r[j] = p[j].R;
  }
}

#if defined(VEKEDC_AVX2_FORM)
// The processor runs the AVX2 forms (chosen at run time).
inline bool HasAvx2() {
  static const bool s_avx2 = __builtin_cpu_supports("avx2") != 0;
  return s_avx2;
}

// Sixteen 16-bit samples at a time, inside functions built for AVX2 (VEKEDC_AVX2). Each gives
// in every lane what its eight-lane counterpart above gives; masks are all ones or all zero in
// each 16-bit lane, so byte selection selects whole lanes.
#define VEKEDC_AVX2 __attribute__((target("avx2")))
namespace avx2 {

VEKEDC_AVX2 inline __m256i Load16(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
VEKEDC_AVX2 inline void Store16(uint16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
VEKEDC_AVX2 inline __m256i Select16(__m256i mask, __m256i yes, __m256i no) { return _mm256_blendv_epi8(no, yes, mask); }
// floor((a + b) / 2): the rounded-up mean less the odd bit of the sum.
VEKEDC_AVX2 inline __m256i Mean16(__m256i a, __m256i b) {
  return _mm256_sub_epi16(_mm256_avg_epu16(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi16(1)));
}
// All ones where a <= b (unsigned).
VEKEDC_AVX2 inline __m256i NotAbove16(__m256i a, __m256i b) { return _mm256_cmpeq_epi16(_mm256_max_epu16(a, b), b); }
VEKEDC_AVX2 inline __m256i Over16(__m256i v, __m256i t) {
  return _mm256_xor_si256(NotAbove16(v, t), _mm256_set1_epi16(-1));
}
// The positive part of the separation: the gap of a rising pair (x0 < x1) or of a falling one,
// whichever is open. The other gap is 0 then (a rising pair has min(x0, x2) <= x0 < x1 <=
// max(x-1, x1), a falling one min(x-1, x1) <= x1 <= x0 <= max(x0, x2)), so the two join by OR
// without the comparison of x0 and x1 (SeparationBySide16, the former form, makes it).
VEKEDC_AVX2 inline __m256i Separation16(__m256i xm1, __m256i x0, __m256i x1, __m256i x2) {
  const __m256i up = _mm256_subs_epu16(_mm256_min_epu16(xm1, x1), _mm256_max_epu16(x0, x2));
  const __m256i down = _mm256_subs_epu16(_mm256_min_epu16(x0, x2), _mm256_max_epu16(xm1, x1));
  return _mm256_or_si256(up, down);
}
VEKEDC_AVX2 inline __m256i SeparationBySide16(__m256i xm1, __m256i x0, __m256i x1, __m256i x2) {
  const __m256i up = _mm256_subs_epu16(_mm256_min_epu16(xm1, x1), _mm256_max_epu16(x0, x2));
  const __m256i down = _mm256_subs_epu16(_mm256_min_epu16(x0, x2), _mm256_max_epu16(xm1, x1));
  return Select16(NotAbove16(x1, x0), down, up);
}
VEKEDC_AVX2 inline __m256i Weighted16(__m256i xm1, __m256i x0, __m256i x1) { return Mean16(Mean16(xm1, x1), x0); }
// Mean16 of values held as their complements 65535 - x, as a complement: the rounded-up mean
// of the complements (65535 - floor((a + b) / 2) = ceil((65535 - a + 65535 - b) / 2)). The
// separation of complements is that of the values (the two gaps trade places), so a pass can
// keep its planes complemented and take each mean in one instruction.
VEKEDC_AVX2 inline __m256i MeanOfComplements16(__m256i a, __m256i b) { return _mm256_avg_epu16(a, b); }
// (product + 254) / 255 of eight 32-bit products e w (e 0..65535, w 0..255) by shifts and
// additions: with z = product + 255, the quotient is floor(65793 z / 2^24) = (z + (257 z >> 16))
// >> 8, and 257 z stays below 2^32 (checked for every e and w).
VEKEDC_AVX2 inline __m256i StepQuotient16(__m256i product) {
  const __m256i z = _mm256_add_epi32(product, _mm256_set1_epi32(255));
  const __m256i z257 = _mm256_add_epi32(_mm256_slli_epi32(z, 8), z);
  return _mm256_srli_epi32(_mm256_add_epi32(z, _mm256_srli_epi32(z257, 16)), 8);
}
// The same quotient as Blend8 takes it, in single precision (the division's former form).
VEKEDC_AVX2 inline __m256i StepQuotientFloat16(__m256i product) {
  const __m256 sum = _mm256_cvtepi32_ps(_mm256_add_epi32(product, _mm256_set1_epi32(254)));
  return _mm256_cvttps_epi32(_mm256_div_ps(sum, _mm256_set1_ps(255.0f)));
}
// Blend8's steps; the quotients (0..65535) pack back without saturating.
VEKEDC_AVX2 inline __m256i Blend16(__m256i r, __m256i target, __m256i w) {
  const __m256i down = NotAbove16(target, r);
  const __m256i e = _mm256_or_si256(_mm256_subs_epu16(target, r), _mm256_subs_epu16(r, target));
  const __m256i lo = _mm256_mullo_epi16(e, w), hi = _mm256_mulhi_epu16(e, w);
  // The unpacks and the pack work within each 128-bit half, so the lanes come back in order.
  const __m256i q = _mm256_packus_epi32(StepQuotient16(_mm256_unpacklo_epi16(lo, hi)),
                                        StepQuotient16(_mm256_unpackhi_epi16(lo, hi)));
  return Select16(down, _mm256_sub_epi16(r, q), _mm256_add_epi16(r, q));
}

// Blend16 with the weights given times 257 (w 257 = 65535 w / 255, at most 65535): the step
// (e w + 254) / 255, the quotient of e w / 255 rounded up, is that of e (w 257) / 65535. With
// the product e (w 257) = hi 65536 + lo (below 65536 65535), it is hi + (hi + lo) / 65535
// rounded up, and hi + lo lies in 0..131070: the step is hi, plus 1 where hi or lo is not 0,
// plus 1 more where hi + lo passes 65535 (lo above 65535 - hi). Sixteen-bit lanes throughout.
VEKEDC_AVX2 inline __m256i BlendScaled16(__m256i r, __m256i target, __m256i w257) {
  const __m256i down = NotAbove16(target, r);
  const __m256i e = _mm256_or_si256(_mm256_subs_epu16(target, r), _mm256_subs_epu16(r, target));
  const __m256i hi = _mm256_mulhi_epu16(e, w257), lo = _mm256_mullo_epi16(e, w257);
  const __m256i none = _mm256_cmpeq_epi16(_mm256_or_si256(hi, lo), _mm256_setzero_si256());  // all ones: + 0
  const __m256i notHi = _mm256_xor_si256(hi, _mm256_set1_epi16(-1));
  const __m256i noCarry = NotAbove16(lo, notHi);  // all ones: hi + lo below 65536
  const __m256i q = _mm256_add_epi16(_mm256_add_epi16(hi, _mm256_set1_epi16(2)), _mm256_add_epi16(none, noCarry));
  return Select16(down, _mm256_sub_epi16(r, q), _mm256_add_epi16(r, q));
}

// Eight-lane vectors as the low and high half of one.
VEKEDC_AVX2 inline __m256i Join(__m128i low, __m128i high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}
VEKEDC_AVX2 inline __m128i Low(__m256i v) { return _mm256_castsi256_si128(v); }
VEKEDC_AVX2 inline __m128i High(__m256i v) { return _mm256_extracti128_si256(v, 1); }

// One pixel's flag bytes and one pixel's 16 bytes (helpers, not lambdas: a lambda does not
// take the AVX2 target and would stay a call).
template <class Pixel>
VEKEDC_AVX2 VEKEDC_INLINE __m128i LoadFlagBytes(const unsigned char* bytes, int32_t k) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + static_cast<size_t>(k) * sizeof(Pixel)));
}
template <class Pixel>
VEKEDC_AVX2 VEKEDC_INLINE void StorePixelBytes(unsigned char* out, int32_t k, __m128i pixel) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<size_t>(k) * sizeof(Pixel)), pixel);
}

// LoadFlags8 of pixels p[0..15] in one transpose: the words of pixels 0..7 in the low halves,
// those of pixels 8..15 in the high halves.
template <class Pixel>
VEKEDC_AVX2 VEKEDC_INLINE void LoadFlags16(const Pixel* p, __m256i flags[4]) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(p) + offsetof(Pixel, N);
  __m256i v[8];
#pragma GCC unroll 8
  for (int32_t k = 0; k < 8; ++k) v[k] = Join(LoadFlagBytes<Pixel>(bytes, k), LoadFlagBytes<Pixel>(bytes, k + 8));
  const __m256i a0 = _mm256_unpacklo_epi16(v[0], v[1]), a1 = _mm256_unpacklo_epi16(v[2], v[3]);
  const __m256i a2 = _mm256_unpacklo_epi16(v[4], v[5]), a3 = _mm256_unpacklo_epi16(v[6], v[7]);
  const __m256i b0 = _mm256_unpacklo_epi32(a0, a1), b1 = _mm256_unpackhi_epi32(a0, a1);
  const __m256i b2 = _mm256_unpacklo_epi32(a2, a3), b3 = _mm256_unpackhi_epi32(a2, a3);
  flags[0] = _mm256_unpacklo_epi64(b0, b2);
  flags[1] = _mm256_unpackhi_epi64(b0, b2);
  flags[2] = _mm256_unpacklo_epi64(b1, b3);
  flags[3] = _mm256_unpackhi_epi64(b1, b3);
}

// The first eight 16-bit words of pixels p[0..count-1] (count at least 16) into planes
// words[0..kWords-1] (kWords 7 or 8): B, G, R, the flag words of LoadFlags8 and, as the eighth,
// the word at byte 14. Sixteen pixels a step, each read as 16 bytes and all words of a step
// transposed at once (pixels 0..7 in the low register halves, 8..15 in the high ones); the
// last step ends at the last pixel, writing again what the step before it wrote. The 16 bytes
// of p[count - 1] must be readable (for 14-byte pixels: two bytes beyond it). kComplement: B,
// G and R as their complements 65535 - x (see MeanOfComplements16).
template <class Pixel, int kWords, bool kComplement = false>
VEKEDC_AVX2 VEKEDC_INLINE void SplitWords16(const Pixel* p, int32_t count, uint16_t* const* words) {
  static_assert(offsetof(Pixel, B) == 0 && offsetof(Pixel, G) == 2 && offsetof(Pixel, R) == 4 &&
                offsetof(Pixel, N) == 6 && offsetof(Pixel, D) == 13 && sizeof(Pixel) >= 14 && (kWords == 7 || kWords == 8));
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(p);
  for (int32_t j = 0;; j += 16) {
    if (j + 16 > count) j = count - 16;
    const unsigned char* at = bytes + static_cast<size_t>(j) * sizeof(Pixel);
    __m256i v[8];
#pragma GCC unroll 8
    for (int32_t k = 0; k < 8; ++k)
      v[k] = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + static_cast<size_t>(k) * sizeof(Pixel)))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + static_cast<size_t>(k + 8) * sizeof(Pixel))), 1);
    __m256i a[8], b[8];
#pragma GCC unroll 4
    for (int32_t k = 0; k < 4; ++k) {
      a[2 * k] = _mm256_unpacklo_epi16(v[2 * k], v[2 * k + 1]);
      a[2 * k + 1] = _mm256_unpackhi_epi16(v[2 * k], v[2 * k + 1]);
    }
#pragma GCC unroll 2
    for (int32_t h = 0; h < 2; ++h) {
      b[4 * h] = _mm256_unpacklo_epi32(a[4 * h], a[4 * h + 2]);
      b[4 * h + 1] = _mm256_unpackhi_epi32(a[4 * h], a[4 * h + 2]);
      b[4 * h + 2] = _mm256_unpacklo_epi32(a[4 * h + 1], a[4 * h + 3]);
      b[4 * h + 3] = _mm256_unpackhi_epi32(a[4 * h + 1], a[4 * h + 3]);
    }
    const __m256i flip = kComplement ? _mm256_set1_epi16(-1) : _mm256_setzero_si256();
    Store16(words[0] + j, _mm256_xor_si256(_mm256_unpacklo_epi64(b[0], b[4]), flip));
    Store16(words[1] + j, _mm256_xor_si256(_mm256_unpackhi_epi64(b[0], b[4]), flip));
    Store16(words[2] + j, _mm256_xor_si256(_mm256_unpacklo_epi64(b[1], b[5]), flip));
    Store16(words[3] + j, _mm256_unpackhi_epi64(b[1], b[5]));
    Store16(words[4] + j, _mm256_unpacklo_epi64(b[2], b[6]));
    Store16(words[5] + j, _mm256_unpackhi_epi64(b[2], b[6]));
    Store16(words[6] + j, _mm256_unpacklo_epi64(b[3], b[7]));
    if constexpr (kWords == 8) Store16(words[7] + j, _mm256_unpackhi_epi64(b[3], b[7]));
    if (j + 16 >= count) break;
  }
}

// StorePixels8 of sixteen whole pixels d[0..15] from lanes in LoadFlags16's layout (pixels
// 0..7 in the low halves, 8..15 in the high halves): one transpose of both halves, the pixels
// stored in order, the last exactly its own bytes.
template <class Pixel>
VEKEDC_AVX2 VEKEDC_INLINE void StorePixels16(Pixel* d, __m256i b, __m256i g, __m256i r, const __m256i flags[4],
                                             __m256i rest) {
  static_assert(offsetof(Pixel, B) == 0 && offsetof(Pixel, G) == 2 && offsetof(Pixel, R) == 4 &&
                offsetof(Pixel, N) == 6 && sizeof(Pixel) >= 14);
  const __m256i a0 = _mm256_unpacklo_epi16(b, g), a1 = _mm256_unpackhi_epi16(b, g);
  const __m256i a2 = _mm256_unpacklo_epi16(r, flags[0]), a3 = _mm256_unpackhi_epi16(r, flags[0]);
  const __m256i a4 = _mm256_unpacklo_epi16(flags[1], flags[2]), a5 = _mm256_unpackhi_epi16(flags[1], flags[2]);
  const __m256i a6 = _mm256_unpacklo_epi16(flags[3], rest), a7 = _mm256_unpackhi_epi16(flags[3], rest);
  const __m256i c0 = _mm256_unpacklo_epi32(a0, a2), c1 = _mm256_unpackhi_epi32(a0, a2);
  const __m256i c2 = _mm256_unpacklo_epi32(a1, a3), c3 = _mm256_unpackhi_epi32(a1, a3);
  const __m256i c4 = _mm256_unpacklo_epi32(a4, a6), c5 = _mm256_unpackhi_epi32(a4, a6);
  const __m256i c6 = _mm256_unpacklo_epi32(a5, a7), c7 = _mm256_unpackhi_epi32(a5, a7);
  const __m256i pixels[8] = {_mm256_unpacklo_epi64(c0, c4), _mm256_unpackhi_epi64(c0, c4),
                             _mm256_unpacklo_epi64(c1, c5), _mm256_unpackhi_epi64(c1, c5),
                             _mm256_unpacklo_epi64(c2, c6), _mm256_unpackhi_epi64(c2, c6),
                             _mm256_unpacklo_epi64(c3, c7), _mm256_unpackhi_epi64(c3, c7)};
  unsigned char* out = reinterpret_cast<unsigned char*>(d);
#pragma GCC unroll 8
  for (int32_t k = 0; k < 8; ++k) StorePixelBytes<Pixel>(out, k, Low(pixels[k]));
#pragma GCC unroll 7
  for (int32_t k = 0; k < 7; ++k) StorePixelBytes<Pixel>(out, k + 8, High(pixels[k]));
  const __m128i last = High(pixels[7]);
  unsigned char* at = out + 15 * sizeof(Pixel);
  if constexpr (sizeof(Pixel) >= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), last);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at), last);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 6), _mm_srli_si128(last, 6));
  }
}

// Sixteen whole pixels of at most 16 bytes from s to d (different rows) in 32-byte moves: what
// StorePixels16 stores for pixels it leaves as they are.
template <class Pixel>
VEKEDC_AVX2 VEKEDC_INLINE void CopyPixels16(Pixel* d, const Pixel* s) {
  static_assert(sizeof(Pixel) <= 16 && (16 * sizeof(Pixel)) % 32 == 0);
  const unsigned char* from = reinterpret_cast<const unsigned char*>(s);
  unsigned char* to = reinterpret_cast<unsigned char*>(d);
#pragma GCC unroll 8
  for (size_t k = 0; k < sizeof(Pixel) / 2; ++k)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32 * k),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32 * k)));
}

}  // namespace avx2
#else
inline bool HasAvx2() { return false; }
#endif

// The vector width of a fast form for the lanes asked for: 8 the SSE2 form, 16 the AVX2 form,
// 0 the widest the processor has. wide: the AVX2 form; false for lanes the processor does not
// have or no form takes.
inline bool WideLanes(int32_t lanes, bool* wide) {
  if (lanes != 0 && lanes != 8 && lanes != 16) return false;
  *wide = lanes == 16 || (lanes == 0 && HasAvx2());
  return !*wide || HasAvx2();
}

// The planar work rows of the fast forms hold a chunk's columns in their first `written`
// entries and zeros after them, so that the groups of a line's last pixels read defined values
// (their lanes past the line are never stored). No group reads more than kPlaneTailReach entries
// past the written ones: the zeros go that far, not to the row's end, whose clearing was most of
// a short line's time. With SetShortPlaneTails(false) the whole rest of the row is cleared again
// (the former form; the results are the same). Thread-safe.
constexpr int32_t kPlaneTailReach = 32;
inline std::atomic<bool> g_ShortPlaneTails{true};
inline void SetShortPlaneTails(bool shortTails) { g_ShortPlaneTails.store(shortTails, std::memory_order_relaxed); }
// The colour mode's walk of its running diagonal thresholds in the sixteen-lane form passes
// over a group of sixteen pixels at once where the group raises neither and both stand at their
// floor (they stay there: a halving or a rise of 0 leaves the floor as it is). With
// SetQuietWalk(false) every pixel steps (the former form; the results are the same).
// Thread-safe.
inline std::atomic<bool> g_QuietWalk{true};
inline void SetQuietWalk(bool quiet) { g_QuietWalk.store(quiet, std::memory_order_relaxed); }
// With the quiet walk, the one-pass colour chunks pass over a group where no pixel has N 0
// (none can raise a threshold: every rise follows an open site) while both thresholds stand at
// their floor without measuring its greens' separations along the diagonals. With
// SetClosedWalkUnmeasured(false) they are measured (the former form; the results are the same).
// Thread-safe.
inline std::atomic<bool> g_ClosedWalkUnmeasured{true};
inline void SetClosedWalkUnmeasured(bool unmeasured) {
  g_ClosedWalkUnmeasured.store(unmeasured, std::memory_order_relaxed);
}
// The colour mode's filter in the sixteen-lane form stores a group of sixteen pixels where none
// takes a step (neither the column step nor a diagonal one) as the centre row holds it, without
// measuring it. With SetIdleGroups(false) every group is measured (the former form; the results
// are the same). Thread-safe.
inline std::atomic<bool> g_IdleGroups{true};
inline void SetIdleGroups(bool idle) { g_IdleGroups.store(idle, std::memory_order_relaxed); }
// The colour mode's filter in the sixteen-lane form, where it writes the combined
// configuration's line planes, makes each group's choices, its running thresholds' steps and
// its colour steps in one pass over the chunk, the choices kept in registers between them,
// instead of three passes through the chunk's choice planes. With SetOnePassColourChunks(false)
// the three passes (the former form; the results are the same). Thread-safe.
inline std::atomic<bool> g_OnePassColourChunks{true};
inline void SetOnePassColourChunks(bool onePass) { g_OnePassColourChunks.store(onePass, std::memory_order_relaxed); }
// The one-pass form is taken for a chunk after a still one (every group without a step, its walk
// passed over) and for a line's first chunk after such a line's; elsewhere it lost time to the
// three passes. SetOnePassEveryChunk(true) takes it for every chunk (tests; the same results).
inline std::atomic<bool> g_OnePassEveryChunk{false};
inline void SetOnePassEveryChunk(bool every) { g_OnePassEveryChunk.store(every, std::memory_order_relaxed); }
// The end of the zeros after `written` entries of a row of `capacity`.
inline int32_t PlaneTailEnd(int32_t written, int32_t capacity) {
  if (!g_ShortPlaneTails.load(std::memory_order_relaxed)) return capacity;
  return std::min(capacity, written + kPlaneTailReach);
}
#endif

// r moved toward target by the weight w (0..255) of 255, the step rounded up: r + (e w + 254) /
// 255 for e = target - r above 0, r - (-e w + 254) / 255 below. Weight 255 reaches target,
// weight 0 keeps r.
inline uint16_t Blend(int32_t r, int32_t target, int32_t w) {
  const int32_t e = target - r;
  if (e > 0) return static_cast<uint16_t>(r + (e * w + 254) / 255);
  if (e < 0) return static_cast<uint16_t>(r - (-e * w + 254) / 255);
  return static_cast<uint16_t>(r);
}

// (x(-1) + 2 x(0) + x(1)) / 4 and (x(-1) + x(1)) / 2.
inline uint16_t Weighted(int32_t xm1, int32_t x0, int32_t x1) { return static_cast<uint16_t>((xm1 + 2 * x0 + x1) / 4); }
inline uint16_t PairMean(int32_t xm1, int32_t x1) { return static_cast<uint16_t>((xm1 + x1) / 2); }

// The DC stages' cache keys: the source's keys, then a value folded from zero over the
// stage's values into the key and, with a region key and a non-empty region, into the region
// key while the region grows by marginX columns on each side and marginY lines above and
// below.
template <class Stage>
int16_t FoldStageKey(const Stage& stage, VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect,
                     std::initializer_list<int32_t> values, int32_t marginX, int32_t marginY) {
  const int16_t st = stage.GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  for (const int32_t v : values) own.SetINT32(v);
  key->SetKey(own);
  Stage::FoldRegionKey(rectKey, rect, own, marginX, marginY);
  return 0;
}

// Times one line call under the stage's label (debug builds only).
class LineProfile {
 public:
#ifndef NDEBUG
  LineProfile(VekYPerformanceProfiler& section, int32_t count) : m_Section(section) {
    m_Section.Enter();
    m_Section.AddLoopCount(count);
  }
  ~LineProfile() { m_Section.Exit(); }
  LineProfile(const LineProfile&) = delete;
  LineProfile& operator=(const LineProfile&) = delete;

 private:
  VekYPerformanceProfiler& m_Section;
#endif
};

}  // namespace vekedc

// The all-channel measure of the pixels at columns i-1 to i+2; prev points at column i-1.
int32_t NoiseFilterPixel_DiffCalc(const _VEKEBV1xPIXEL* prev);
int32_t NoiseFilterPixel_DiffCalc(const _VEKEBV1xSRPIXEL* prev);
