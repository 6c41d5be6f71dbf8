// Eight-lane building blocks of the codec's vector transforms (AVX2), shared by the
// transforms that use them: call them only from functions built for AVX2 (target "avx2"),
// and only where VekBHJSimd::Available() says the processor has it.
#pragma once

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#define VEKBHJ_AVX2 __attribute__((target("avx2"), always_inline)) inline
// The same for a lambda called from such functions (lambdas take no target of their own).
#define VEKBHJ_AVX2_LAMBDA __attribute__((target("avx2"), always_inline))

namespace VekBHJSimd {

// x * k rounded to 12 fraction bits, half away from zero, as the portable multiply: the
// magnitudes multiplied in 64 bits, the sign of the product put back.
VEKBHJ_AVX2 __m256i SimdMulK(__m256i x, int32_t k) {
  const __m256i ak = _mm256_set1_epi32(k < 0 ? -k : k);
  const __m256i bias = _mm256_set1_epi64x(2048);
  const __m256i ax = _mm256_abs_epi32(x);
  const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epu32(ax, ak), bias), 12);
  const __m256i odd = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(ax, 32), ak), bias), 12);
  const __m256i r = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
  __m256i s = _mm256_srai_epi32(x, 31);
  if (k < 0) s = _mm256_xor_si256(s, _mm256_set1_epi32(-1));
  return _mm256_sub_epi32(_mm256_xor_si256(r, s), s);
}

// Rows of an 8 x 8 matrix become its columns.
VEKBHJ_AVX2 void SimdTranspose(__m256i* m) {
  const __m256i a0 = _mm256_unpacklo_epi32(m[0], m[1]), a1 = _mm256_unpackhi_epi32(m[0], m[1]);
  const __m256i a2 = _mm256_unpacklo_epi32(m[2], m[3]), a3 = _mm256_unpackhi_epi32(m[2], m[3]);
  const __m256i a4 = _mm256_unpacklo_epi32(m[4], m[5]), a5 = _mm256_unpackhi_epi32(m[4], m[5]);
  const __m256i a6 = _mm256_unpacklo_epi32(m[6], m[7]), a7 = _mm256_unpackhi_epi32(m[6], m[7]);
  const __m256i b0 = _mm256_unpacklo_epi64(a0, a2), b1 = _mm256_unpackhi_epi64(a0, a2);
  const __m256i b2 = _mm256_unpacklo_epi64(a1, a3), b3 = _mm256_unpackhi_epi64(a1, a3);
  const __m256i b4 = _mm256_unpacklo_epi64(a4, a6), b5 = _mm256_unpackhi_epi64(a4, a6);
  const __m256i b6 = _mm256_unpacklo_epi64(a5, a7), b7 = _mm256_unpackhi_epi64(a5, a7);
  m[0] = _mm256_permute2x128_si256(b0, b4, 0x20);
  m[1] = _mm256_permute2x128_si256(b1, b5, 0x20);
  m[2] = _mm256_permute2x128_si256(b2, b6, 0x20);
  m[3] = _mm256_permute2x128_si256(b3, b7, 0x20);
  m[4] = _mm256_permute2x128_si256(b0, b4, 0x31);
  m[5] = _mm256_permute2x128_si256(b1, b5, 0x31);
  m[6] = _mm256_permute2x128_si256(b2, b6, 0x31);
  m[7] = _mm256_permute2x128_si256(b3, b7, 0x31);
}

}  // namespace VekBHJSimd

#endif
