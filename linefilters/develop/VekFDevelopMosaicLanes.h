// Four-pixel forms the mosaic correction stages share: 48-bit lines widened to the 64-bit lines
// of their windows and back, and the search for marked pixels. They are compiled for AVX2
// inside functions marked for it and chosen at run time (VekFMosaicHasLanes); where GCC does
// not compile for x86-64 (VEKF_MOSAIC_LANES 0) the stages keep their one-pixel forms.
//
// Each form works from column 0 while its 16- and 32-byte loads and stores stay inside lines of
// `width` pixels and returns the columns it did; the caller does the rest one pixel at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VekZTypes.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define VEKF_MOSAIC_LANES 1
#else
#define VEKF_MOSAIC_LANES 0
#endif

#if VEKF_MOSAIC_LANES

// Whether the processor runs the four-pixel forms.
inline bool VekFMosaicHasLanes() {
  static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  return avx2;
}

// dst[x] = the three words of src[x] and a mark of 0.
__attribute__((target("avx2"))) inline int32_t VekFWidenPixelsFour(const _VEKZPIXEL48* src, _VEKZPIXEL64* dst,
                                                                   int32_t width) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(src);
  // Per 128-bit half: two 6-byte pixels spread to two 8-byte ones, the fourth word 0.
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1,  //
                                          0, 1, 2, 3, 4, 5, -1, -1, 6, 7, 8, 9, 10, 11, -1, -1);
  int32_t x = 0;
  for (; int64_t{x} + 5 <= width; x += 4) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 6 * size_t(x)));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 6 * size_t(x) + 12));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), spread));
  }
  return x;
}

// out[x] = the three words of line[x].
__attribute__((target("avx2"))) inline int32_t VekFNarrowPixelsFour(const _VEKZPIXEL64* line, _VEKZPIXEL48* out,
                                                                    int32_t width) {
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  const __m256i narrow = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1,  //
                                          0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
  int32_t x = 0;
  for (; int64_t{x} + 5 <= width; x += 4) {
    const __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + x)), narrow);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 6 * size_t(x)), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 6 * size_t(x) + 12), _mm256_extracti128_si256(v, 1));
  }
  return x;
}

// The first column at or after x whose mark word is not 0, or width (the whole search).
__attribute__((target("avx2"))) inline int32_t VekFNextMarkFour(const _VEKZPIXEL64* line, int32_t x, int32_t width) {
  const __m256i marks = _mm256_set1_epi64x(static_cast<int64_t>(0xffff000000000000ull));
  for (; x + 4 <= width; x += 4)
    if (!_mm256_testz_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + x)), marks)) break;
  for (; x < width; ++x)
    if (line[x].a != 0) break;
  return x;
}

#endif
