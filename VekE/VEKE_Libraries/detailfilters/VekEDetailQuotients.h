// Exact integer quotients of the detail filters' 32-bit lanes by single-precision division.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace detail_simd {

// floor(a^2 / y) in each lane, for integers 0 <= a < y < 2^20. a, y and the quotient (below
// 2^20) are exact floats; the float quotient of the rounded a^2 by y takes two roundings, so it
// lies within 2^-23 of a^2 / y relatively, below 1/8 absolutely, and its truncation q is the
// quotient or one off either way. The remainder a^2 - q y then lies within (-y, 2y), well inside
// 32 bits, so wrapping 32-bit products give it exactly: below 0, q is one too large; y or more,
// one too small.
__attribute__((target("avx2"))) inline __m256i SquareQuotientAvx2(__m256i a, __m256i y) {
  const __m256 af = _mm256_cvtepi32_ps(a);
  const __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_mul_ps(af, af), _mm256_cvtepi32_ps(y)));
  const __m256i rest = _mm256_sub_epi32(_mm256_mullo_epi32(a, a), _mm256_mullo_epi32(q, y));
  // The masks are -1 where true: added, one less; taken away, one more.
  const __m256i tooLarge = _mm256_cmpgt_epi32(_mm256_setzero_si256(), rest);
  const __m256i tooSmall = _mm256_cmpgt_epi32(rest, _mm256_sub_epi32(y, _mm256_set1_epi32(1)));
  return _mm256_sub_epi32(_mm256_add_epi32(q, tooLarge), tooSmall);
}

}  // namespace detail_simd

#endif
