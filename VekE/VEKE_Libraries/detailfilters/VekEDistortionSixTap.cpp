#include "VekEDistortionSixTap.h"

#include <algorithm>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "VekEDetailSimd.h"
#include "VekEImageBasicFunctions.h"
#include "VekZAreaBase.h"

namespace distortion_sixtap {

namespace {

#if defined(__x86_64__)
// x / 2^shift, truncated towards zero as the integer division is.
template <int kShift>
__attribute__((target("avx2"), always_inline)) inline __m256i SixTapDivTrunc(__m256i x) {
  const __m256i bias = _mm256_srli_epi32(_mm256_srai_epi32(x, 31), 32 - kShift);
  return _mm256_srai_epi32(_mm256_add_epi32(x, bias), kShift);
}

// The real-zoom cubic of eight lanes (VekEImageBasicFunctions::CalcRealZoom without the
// record of the coefficients); t is (4 wA) / 8.
__attribute__((target("avx2"), always_inline)) inline __m256i SixTapCubic(const __m256i s[6], __m256i wA, __m256i wB, __m256i t) {
  const __m256i limit = _mm256_set1_epi32(32);
  __m256i rough = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int i = 0; i < 5; ++i)
    rough = _mm256_or_si256(rough, _mm256_cmpgt_epi32(_mm256_abs_epi32(_mm256_sub_epi32(s[i], s[i + 1])), limit));
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    rough = _mm256_or_si256(rough, _mm256_cmpgt_epi32(_mm256_abs_epi32(_mm256_sub_epi32(s[i], s[i + 2])), limit));
  // Samples and weights are not negative (the first pass's values are clamped at 0): the
  // truncating division is a shift.
  const __m256i smooth =
      _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(s[2], wB), _mm256_mullo_epi32(s[3], wA)), 8);
  if (_mm256_testz_si256(rough, rough)) return smooth;
  const __m256i d0 = _mm256_sub_epi32(s[1], s[0]), d1 = _mm256_sub_epi32(s[2], s[1]);
  const __m256i d2 = _mm256_sub_epi32(s[3], s[2]), d3 = _mm256_sub_epi32(s[4], s[3]);
  const __m256i d4 = _mm256_sub_epi32(s[5], s[4]);
  const __m256i e1 = _mm256_sub_epi32(_mm256_sub_epi32(d2, d1), SixTapDivTrunc<2>(_mm256_sub_epi32(d1, d0)));
  const __m256i e2 = _mm256_sub_epi32(_mm256_sub_epi32(d3, d2), SixTapDivTrunc<2>(e1));
  const __m256i e3 = _mm256_sub_epi32(_mm256_sub_epi32(d4, d3), SixTapDivTrunc<2>(e2));
  const __m256i k = SixTapDivTrunc<2>(_mm256_sub_epi32(e2, SixTapDivTrunc<2>(e3)));
  const __m256i g = SixTapDivTrunc<2>(_mm256_sub_epi32(e1, k));
  const __m256i a = _mm256_sub_epi32(k, g);
  const __m256i b = _mm256_add_epi32(_mm256_add_epi32(g, g), g);
  const __m256i c = _mm256_sub_epi32(d2, _mm256_add_epi32(k, _mm256_add_epi32(g, g)));
  __m256i v = _mm256_add_epi32(SixTapDivTrunc<7>(_mm256_mullo_epi32(t, a)), b);
  v = _mm256_add_epi32(SixTapDivTrunc<7>(_mm256_mullo_epi32(v, t)), c);
  v = _mm256_add_epi32(SixTapDivTrunc<7>(_mm256_mullo_epi32(t, v)), s[2]);
  v = _mm256_max_epi32(v, _mm256_setzero_si256());
  return _mm256_blendv_epi8(smooth, v, rough);
}

__attribute__((target("avx2"))) inline __m256i SixTapLoad(const int32_t* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

constexpr int32_t kSixTapLaneBytes = static_cast<int32_t>(sizeof(SixTapGroup::pixels[0]));
constexpr int32_t kSixTapRowBytes = SixTapGroup::kRowValues * 2;

__attribute__((target("avx2"), always_inline)) inline void SixTapHalves(__m256i first, __m256i second, __m256i* low,
                                                                        __m256i* high) {
  // The low and the high 32 bits of each lane's word, in lane order.
  const __m256 a = _mm256_castsi256_ps(first), b = _mm256_castsi256_ps(second);
  *low = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, 0x88)), 0xD8);
  *high = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, 0xDD)), 0xD8);
}

// The three channels of four lanes' 8-byte words in each of two gathers (lanes 0..3, 4..7):
// the words' 16-bit values 0..2.
__attribute__((target("avx2"), always_inline)) inline void SixTapSplit(__m256i first, __m256i second, __m256i v[3]) {
  __m256i low, high;
  SixTapHalves(first, second, &low, &high);
  v[0] = _mm256_and_si256(low, _mm256_set1_epi32(0xFFFF));
  v[1] = _mm256_srli_epi32(low, 16);
  v[2] = _mm256_and_si256(high, _mm256_set1_epi32(0xFFFF));
}

// Samples of row r, column c (0..5 for -2..3) of the three channels, from one 8-byte read per
// lane (the pixel and the next two bytes, still inside the group): two gathers of four.
struct SixTapGroupSamples {
  const SixTapGroup& g;
  __m128i lanes;
  __attribute__((target("avx2"), always_inline)) inline void operator()(int32_t r, int32_t c, __m256i v[3]) const {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(g.pixels) + r * kSixTapRowBytes + c * 6;
    const __m256i first = _mm256_i32gather_epi64(reinterpret_cast<const long long*>(at), lanes, 1);
    const __m256i second =
        _mm256_i32gather_epi64(reinterpret_cast<const long long*>(at + 4 * kSixTapLaneBytes), lanes, 1);
    SixTapSplit(first, second, v);
  }
  // Columns 0 and 1 of row r, the three channels each.
  __attribute__((target("avx2"), always_inline)) inline void Middle(int32_t r, __m256i left[3], __m256i right[3]) const {
    (*this)(r, 2, left);
    (*this)(r, 3, right);
  }
  __attribute__((target("avx2"), always_inline)) inline void FullRow(int32_t r, __m256i row[3][6]) const {
#pragma GCC unroll 6
    for (int32_t c = 0; c < 6; ++c) {
      __m256i v[3];
      (*this)(r, c, v);
#pragma GCC unroll 8
      for (int ch = 0; ch < 3; ++ch) row[ch][c] = v[ch];
    }
  }
};

// The same samples read where the pixels lie: per lane and row the address of column -2. Only
// the outer rows' columns 0 and 1 are read a column at a time (8 bytes: into column 2, still
// inside the row); rows 0 and 1 whole by FullRow, whose reads end with the row's last byte.
struct SixTapRowSamples {
  const SixTapRowGroup& g;
  __attribute__((target("avx2"), always_inline)) inline void operator()(int32_t r, int32_t c, __m256i v[3]) const {
    const __m256i step = _mm256_set1_epi64x(c * 6);
    const __m256i lo = _mm256_add_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(g.at[r])), step);
    const __m256i hi = _mm256_add_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(g.at[r] + 4)), step);
    const __m256i first = _mm256_i64gather_epi64(static_cast<const long long*>(nullptr), lo, 1);
    const __m256i second = _mm256_i64gather_epi64(static_cast<const long long*>(nullptr), hi, 1);
    SixTapSplit(first, second, v);
  }
  __attribute__((target("avx2"), always_inline)) inline void Middle(int32_t r, __m256i left[3], __m256i right[3]) const {
    (*this)(r, 2, left);
    (*this)(r, 3, right);
  }
  // All 18 values of a row from five words per lane: values 0..3, 4..7, 8..11, 12..15 and
  // 14..17 (the last word ends with the row's last byte).
  __attribute__((target("avx2"), always_inline)) inline void FullRow(int32_t r, __m256i row[3][6]) const {
    const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(g.at[r]));
    const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(g.at[r] + 4));
    const __m256i mask = _mm256_set1_epi32(0xFFFF);
    __m256i e[18];
#pragma GCC unroll 5
    for (int32_t k = 0; k < 5; ++k) {
      const __m256i step = _mm256_set1_epi64x(k < 4 ? 8 * k : 28);
      const __m256i first =
          _mm256_i64gather_epi64(static_cast<const long long*>(nullptr), _mm256_add_epi64(lo, step), 1);
      const __m256i second =
          _mm256_i64gather_epi64(static_cast<const long long*>(nullptr), _mm256_add_epi64(hi, step), 1);
      __m256i low, high;
      SixTapHalves(first, second, &low, &high);
      const int32_t base = k < 4 ? 4 * k : 14;
      if (k < 4) {
        e[base] = _mm256_and_si256(low, mask);
        e[base + 1] = _mm256_srli_epi32(low, 16);
      }
      e[base + 2] = _mm256_and_si256(high, mask);
      e[base + 3] = _mm256_srli_epi32(high, 16);
    }
#pragma GCC unroll 8
    for (int32_t c = 0; c < 6; ++c)
#pragma GCC unroll 8
      for (int ch = 0; ch < 3; ++ch) row[ch][c] = e[3 * c + ch];
  }
};

// The samples of SixTapRowSamples by plain loads of each lane's row and transposes in place of
// gathers: the same values from the same bytes.
struct SixTapRowLoads {
  const SixTapRowGroup& g;
  // Columns 0 and 1 of row r: per lane the 16 bytes from column 0 (values 6..13 of the row, the
  // last two unused), lanes k and k + 4 in one register, transposed to the six values' lanes.
  __attribute__((target("avx2"), always_inline)) inline void Middle(int32_t r, __m256i left[3], __m256i right[3]) const {
    const unsigned char* const* at = g.at[r];
    __m256i y[4];
#pragma GCC unroll 8
    for (int k = 0; k < 4; ++k)
      y[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at[k] + 12))),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(at[k + 4] + 12)), 1);
    // Per half (lanes 0..3, 4..7): values 0..3 and 4..7 of two lanes interleaved, then of four.
    const __m256i t0 = _mm256_unpacklo_epi16(y[0], y[1]), t1 = _mm256_unpackhi_epi16(y[0], y[1]);
    const __m256i t2 = _mm256_unpacklo_epi16(y[2], y[3]), t3 = _mm256_unpackhi_epi16(y[2], y[3]);
    const __m256i u[3] = {_mm256_unpacklo_epi32(t0, t2), _mm256_unpackhi_epi32(t0, t2), _mm256_unpacklo_epi32(t1, t3)};
    // Each u holds two values of the four lanes of each half: the first in 64-bit words 0 and 2,
    // the second in 1 and 3.
    __m256i v[6];
#pragma GCC unroll 8
    for (int k = 0; k < 3; ++k) {
      v[2 * k] = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(_mm256_permute4x64_epi64(u[k], 0x08)));
      v[2 * k + 1] = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(_mm256_permute4x64_epi64(u[k], 0x0D)));
    }
#pragma GCC unroll 8
    for (int ch = 0; ch < 3; ++ch) {
      left[ch] = v[ch];
      right[ch] = v[3 + ch];
    }
  }
  // All 18 values of a row: values 0..15 of each lane by one 32-byte load, transposed (the two
  // 16-byte halves at once: values 0..7 and 8..15), and values 16 and 17 from the row's last
  // 4 bytes.
  __attribute__((target("avx2"), always_inline)) inline void FullRow(int32_t r, __m256i row[3][6]) const {
    const unsigned char* const* at = g.at[r];
    __m256i a[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) a[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at[k]));
    __m256i t[8], u[8], e[18];
#pragma GCC unroll 8
    for (int k = 0; k < 4; ++k) {
      t[2 * k] = _mm256_unpacklo_epi16(a[2 * k], a[2 * k + 1]);
      t[2 * k + 1] = _mm256_unpackhi_epi16(a[2 * k], a[2 * k + 1]);
    }
#pragma GCC unroll 8
    for (int k = 0; k < 2; ++k) {
      u[4 * k] = _mm256_unpacklo_epi32(t[4 * k], t[4 * k + 2]);
      u[4 * k + 1] = _mm256_unpackhi_epi32(t[4 * k], t[4 * k + 2]);
      u[4 * k + 2] = _mm256_unpacklo_epi32(t[4 * k + 1], t[4 * k + 3]);
      u[4 * k + 3] = _mm256_unpackhi_epi32(t[4 * k + 1], t[4 * k + 3]);
    }
    // w holds value j of the eight lanes in its low half and value j + 8 in its high half.
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      const __m256i w = (j & 1) == 0 ? _mm256_unpacklo_epi64(u[j / 2], u[4 + j / 2])
                                     : _mm256_unpackhi_epi64(u[j / 2], u[4 + j / 2]);
      e[j] = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(w));
      e[j + 8] = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(w, 1));
    }
    int32_t last[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) std::memcpy(&last[k], at[k] + 32, sizeof(int32_t));
    const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(last));
    e[16] = _mm256_and_si256(tail, _mm256_set1_epi32(0xFFFF));
    e[17] = _mm256_srli_epi32(tail, 16);
#pragma GCC unroll 8
    for (int32_t c = 0; c < 6; ++c)
#pragma GCC unroll 8
      for (int ch = 0; ch < 3; ++ch) row[ch][c] = e[3 * c + ch];
  }
};

// The three channels' eight lanes to out.
__attribute__((target("avx2"), always_inline)) inline void SixTapStore(__m256i ch0, __m256i ch1, __m256i ch2,
                                                                       uint16_t out[8][3]) {
  // The signed pack clamps to 0..65535. Per half (four lanes): the first two channels
  // interleaved, then the third channel set between each pair: 16 bytes and 8.
  const __m256i first = _mm256_packus_epi32(ch0, ch1);
  const __m256i third = _mm256_packus_epi32(ch2, _mm256_setzero_si256());
  const __m256i pairs = _mm256_unpacklo_epi16(first, _mm256_srli_si256(first, 8));
  const __m256i pairsFront = _mm256_setr_epi8(0, 1, 2, 3, -1, -1, 4, 5, 6, 7, -1, -1, 8, 9, 10, 11, 0, 1, 2, 3, -1, -1,
                                              4, 5, 6, 7, -1, -1, 8, 9, 10, 11);
  const __m256i thirdFront = _mm256_setr_epi8(-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, -1, -1, -1,
                                              -1, 0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1);
  const __m256i pairsBack = _mm256_setr_epi8(-1, -1, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                             12, 13, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i thirdBack = _mm256_setr_epi8(4, 5, -1, -1, -1, -1, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, -1, -1,
                                             -1, -1, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i front = _mm256_or_si256(_mm256_shuffle_epi8(pairs, pairsFront), _mm256_shuffle_epi8(third, thirdFront));
  const __m256i back = _mm256_or_si256(_mm256_shuffle_epi8(pairs, pairsBack), _mm256_shuffle_epi8(third, thirdBack));
  unsigned char* to = reinterpret_cast<unsigned char*>(out);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(front));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 16), _mm256_castsi256_si128(back));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 24), _mm256_extracti128_si256(front, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 40), _mm256_extracti128_si256(back, 1));
}

template <typename Samples>
__attribute__((target("avx2"), always_inline)) inline void SixTapEightWith(const Samples& samples, const int32_t* fxAt,
                                                                           const int32_t* fyAt, uint16_t out[8][3]) {
  const __m256i fx = SixTapLoad(fxAt), fy = SixTapLoad(fyAt);
  const __m256i full = _mm256_set1_epi32(256);
  const __m256i fxB = _mm256_sub_epi32(full, fx), fyB = _mm256_sub_epi32(full, fy);
  const __m256i tx = _mm256_srli_epi32(fx, 1), ty = _mm256_srli_epi32(fy, 1);
  __m256i column[3][6];
#pragma GCC unroll 6
  for (int32_t r = 0; r < 6; ++r) {
    if (r == 2 || r == 3) {
      __m256i row[3][6];
      samples.FullRow(r, row);
#pragma GCC unroll 8
      for (int ch = 0; ch < 3; ++ch) column[ch][r] = SixTapCubic(row[ch], fx, fxB, tx);
    } else {
      __m256i left[3], right[3];
      samples.Middle(r, left, right);
#pragma GCC unroll 8
      for (int ch = 0; ch < 3; ++ch)
        column[ch][r] = _mm256_srli_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(left[ch], fxB), _mm256_mullo_epi32(right[ch], fx)), 8);
    }
  }
  SixTapStore(SixTapCubic(column[0], fy, fyB, ty), SixTapCubic(column[1], fy, fyB, ty),
              SixTapCubic(column[2], fy, fyB, ty), out);
}

__attribute__((target("avx2"))) void SixTapEightAvx2(const SixTapGroup& g, uint16_t out[8][3]) {
  const __m128i lanes = _mm_setr_epi32(0, kSixTapLaneBytes, 2 * kSixTapLaneBytes, 3 * kSixTapLaneBytes);
  SixTapEightWith(SixTapGroupSamples{g, lanes}, g.fx, g.fy, out);
}

__attribute__((target("avx2"))) void SixTapRowsAvx2(const SixTapRowGroup& g, uint16_t out[8][3]) {
  SixTapEightWith(SixTapRowSamples{g}, g.fx, g.fy, out);
}

__attribute__((target("avx2"))) void SixTapRowLoadsAvx2(const SixTapRowGroup& g, uint16_t out[8][3]) {
  SixTapEightWith(SixTapRowLoads{g}, g.fx, g.fy, out);
}

// ---- 512-bit registers: two channels' (or rows') eight lanes in one ----

// Some compilers' 512-bit intrinsics start from a deliberately undefined register, which their
// uninitialised-use warnings report at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define SIXTAP_WIDE __attribute__((target("avx2,avx512f"), always_inline)) inline

template <int kShift>
SIXTAP_WIDE __m512i SixTapDivTruncWide(__m512i x) {
  const __m512i bias = _mm512_srli_epi32(_mm512_srai_epi32(x, 31), 32 - kShift);
  return _mm512_srai_epi32(_mm512_add_epi32(x, bias), kShift);
}

// SixTapCubic on sixteen lanes.
SIXTAP_WIDE __m512i SixTapCubicWide(const __m512i s[6], __m512i wA, __m512i wB, __m512i t) {
  const __m512i limit = _mm512_set1_epi32(32);
  __mmask16 rough = 0;
#pragma GCC unroll 8
  for (int i = 0; i < 5; ++i)
    rough = static_cast<__mmask16>(rough |
                                   _mm512_cmpgt_epi32_mask(_mm512_abs_epi32(_mm512_sub_epi32(s[i], s[i + 1])), limit));
#pragma GCC unroll 8
  for (int i = 0; i < 4; ++i)
    rough = static_cast<__mmask16>(rough |
                                   _mm512_cmpgt_epi32_mask(_mm512_abs_epi32(_mm512_sub_epi32(s[i], s[i + 2])), limit));
  const __m512i smooth =
      _mm512_srli_epi32(_mm512_add_epi32(_mm512_mullo_epi32(s[2], wB), _mm512_mullo_epi32(s[3], wA)), 8);
  if (rough == 0) return smooth;
  const __m512i d0 = _mm512_sub_epi32(s[1], s[0]), d1 = _mm512_sub_epi32(s[2], s[1]);
  const __m512i d2 = _mm512_sub_epi32(s[3], s[2]), d3 = _mm512_sub_epi32(s[4], s[3]);
  const __m512i d4 = _mm512_sub_epi32(s[5], s[4]);
  const __m512i e1 = _mm512_sub_epi32(_mm512_sub_epi32(d2, d1), SixTapDivTruncWide<2>(_mm512_sub_epi32(d1, d0)));
  const __m512i e2 = _mm512_sub_epi32(_mm512_sub_epi32(d3, d2), SixTapDivTruncWide<2>(e1));
  const __m512i e3 = _mm512_sub_epi32(_mm512_sub_epi32(d4, d3), SixTapDivTruncWide<2>(e2));
  const __m512i k = SixTapDivTruncWide<2>(_mm512_sub_epi32(e2, SixTapDivTruncWide<2>(e3)));
  const __m512i g = SixTapDivTruncWide<2>(_mm512_sub_epi32(e1, k));
  const __m512i a = _mm512_sub_epi32(k, g);
  const __m512i b = _mm512_add_epi32(_mm512_add_epi32(g, g), g);
  const __m512i c = _mm512_sub_epi32(d2, _mm512_add_epi32(k, _mm512_add_epi32(g, g)));
  __m512i v = _mm512_add_epi32(SixTapDivTruncWide<7>(_mm512_mullo_epi32(t, a)), b);
  v = _mm512_add_epi32(SixTapDivTruncWide<7>(_mm512_mullo_epi32(v, t)), c);
  v = _mm512_add_epi32(SixTapDivTruncWide<7>(_mm512_mullo_epi32(t, v)), s[2]);
  v = _mm512_max_epi32(v, _mm512_setzero_si512());
  return _mm512_mask_blend_epi32(rough, smooth, v);
}

SIXTAP_WIDE __m512i SixTapPair(__m256i low, __m256i high) {
  return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}
SIXTAP_WIDE __m256i SixTapLow(__m512i v) { return _mm512_castsi512_si256(v); }
SIXTAP_WIDE __m256i SixTapHigh(__m512i v) { return _mm512_extracti64x4_epi64(v, 1); }

// SixTapEightWith with the cubics in 512-bit registers: the six cubics across rows 0 and 1 as
// three of sixteen lanes (the two rows' three channels paired in order), the three down the
// columns as one (channels 0 and 1) and one of eight lanes (channel 2). The same values.
template <typename Samples>
SIXTAP_WIDE void SixTapEightWide(const Samples& samples, const int32_t* fxAt, const int32_t* fyAt,
                                 uint16_t out[8][3]) {
  const __m256i fx = SixTapLoad(fxAt), fy = SixTapLoad(fyAt);
  const __m256i full = _mm256_set1_epi32(256);
  const __m256i fxB = _mm256_sub_epi32(full, fx), fyB = _mm256_sub_epi32(full, fy);
  const __m256i ty = _mm256_srli_epi32(fy, 1);
  const __m512i fx2 = SixTapPair(fx, fx), fxB2 = SixTapPair(fxB, fxB), tx2 = _mm512_srli_epi32(fx2, 1);
  __m256i column[3][6];
#pragma GCC unroll 4
  for (const int32_t r : {0, 1, 4, 5}) {
    __m256i left[3], right[3];
    samples.Middle(r, left, right);
#pragma GCC unroll 8
    for (int ch = 0; ch < 3; ++ch)
      column[ch][r] = _mm256_srli_epi32(
          _mm256_add_epi32(_mm256_mullo_epi32(left[ch], fxB), _mm256_mullo_epi32(right[ch], fx)), 8);
  }
  {
    // Rows 0 and 1 (entries 2 and 3): six cubics, in pairs (row, channel) 0-0 with 0-1, 0-2
    // with 1-0, 1-1 with 1-2.
    __m256i rows[2][3][6];
    samples.FullRow(2, rows[0]);
    samples.FullRow(3, rows[1]);
    __m512i across[3][6];
#pragma GCC unroll 8
    for (int32_t c = 0; c < 6; ++c)
#pragma GCC unroll 8
      for (int p = 0; p < 3; ++p) {
        const int first = 2 * p, second = 2 * p + 1;
        across[p][c] = SixTapPair(rows[first / 3][first % 3][c], rows[second / 3][second % 3][c]);
      }
#pragma GCC unroll 8
    for (int p = 0; p < 3; ++p) {
      const __m512i v = SixTapCubicWide(across[p], fx2, fxB2, tx2);
      const int first = 2 * p, second = 2 * p + 1;
      column[first % 3][2 + first / 3] = SixTapLow(v);
      column[second % 3][2 + second / 3] = SixTapHigh(v);
    }
  }
  __m512i down[6];
#pragma GCC unroll 8
  for (int32_t r = 0; r < 6; ++r) down[r] = SixTapPair(column[0][r], column[1][r]);
  const __m512i both = SixTapCubicWide(down, SixTapPair(fy, fy), SixTapPair(fyB, fyB), SixTapPair(ty, ty));
  SixTapStore(SixTapLow(both), SixTapHigh(both), SixTapCubic(column[2], fy, fyB, ty), out);
}

__attribute__((target("avx2,avx512f"))) void SixTapRowsWide(const SixTapRowGroup& g, uint16_t out[8][3]) {
  SixTapEightWide(SixTapRowSamples{g}, g.fx, g.fy, out);
}

__attribute__((target("avx2,avx512f"))) void SixTapRowLoadsWide(const SixTapRowGroup& g, uint16_t out[8][3]) {
  SixTapEightWide(SixTapRowLoads{g}, g.fx, g.fy, out);
}
#undef SIXTAP_WIDE
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace

bool SixTapWideAvailable() {
#if defined(__x86_64__)
  static const bool s_avx512 = detail_simd::Avx2Available() && __builtin_cpu_supports("avx512f");
  return s_avx512;
#else
  return false;
#endif
}

bool SixTapEightAvailable() {
  return detail_simd::Avx2Available();
}

void SixTapOne(const SixTapGroup& group, int32_t lane, uint16_t out[3]) {
  VekZAreaBase work;
  const int32_t fx = group.fx[lane], fy = group.fy[lane];
  for (int ch = 0; ch < 3; ++ch)
    out[ch] = SixTapChannel(work, fx, fy, [&](int dx, int dy) { return group.Sample(lane, ch, dy + 2, dx + 2); });
}

void SixTapEightRows(const SixTapRowGroup& group, int32_t lanes, uint16_t out[8][3], bool narrow, bool gathers) {
  lanes = std::clamp(lanes, 0, 8);
  if (lanes == 0) return;
#if defined(__x86_64__)
  if (SixTapEightAvailable()) {
    const bool wide = !narrow && SixTapWideAvailable();
    const auto eight = gathers ? (wide ? SixTapRowsWide : SixTapRowsAvx2) : (wide ? SixTapRowLoadsWide : SixTapRowLoadsAvx2);
    if (lanes == 8) {
      eight(group, out);
      return;
    }
    // The unused lanes repeat lane 0.
    SixTapRowGroup padded = group;
    for (int32_t lane = lanes; lane < 8; ++lane) {
      for (int32_t r = 0; r < 6; ++r) padded.at[r][lane] = padded.at[r][0];
      padded.fx[lane] = padded.fx[0];
      padded.fy[lane] = padded.fy[0];
    }
    uint16_t values[8][3];
    eight(padded, values);
    std::copy(&values[0][0], &values[0][0] + 3 * lanes, &out[0][0]);
    return;
  }
#endif
  // Without the eight-lane form: each lane's samples copied to a group and resampled alone.
  for (int32_t lane = 0; lane < lanes; ++lane) {
    SixTapGroup one{};
    for (int32_t r = 0; r < 6; ++r) std::memcpy(one.pixels[0][r], group.at[r][lane], sizeof(one.pixels[0][r]));
    one.fx[0] = group.fx[lane];
    one.fy[0] = group.fy[lane];
    SixTapOne(one, 0, out[lane]);
  }
}

void SixTapEight(const SixTapGroup& group, int32_t lanes, uint16_t out[8][3]) {
  lanes = std::clamp(lanes, 0, 8);
#if defined(__x86_64__)
  if (SixTapEightAvailable()) {
    if (lanes == 8) {
      SixTapEightAvx2(group, out);
      return;
    }
    if (lanes > 0) {
      // The unused lanes repeat lane 0, so that every lane holds a pixel's samples.
      SixTapGroup padded = group;
      for (int32_t lane = lanes; lane < 8; ++lane) {
        std::memcpy(padded.pixels[lane], padded.pixels[0], sizeof(padded.pixels[0]));
        padded.fx[lane] = padded.fx[0];
        padded.fy[lane] = padded.fy[0];
      }
      uint16_t values[8][3];
      SixTapEightAvx2(padded, values);
      std::copy(&values[0][0], &values[0][0] + 3 * lanes, &out[0][0]);
      return;
    }
  }
#endif
  for (int32_t lane = 0; lane < lanes; ++lane) SixTapOne(group, lane, out[lane]);
}

}  // namespace distortion_sixtap
