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

// out[x] = the three words of line[x], from column `from` on.
__attribute__((target("avx2"))) inline int32_t VekFNarrowPixelsFour(const _VEKZPIXEL64* line, _VEKZPIXEL48* out,
                                                                    int32_t width, int32_t from = 0) {
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  const __m256i narrow = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1,  //
                                          0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
  int32_t x = from;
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

// Sixteen-pixel forms of the same where the processor also has AVX-512 (F, BW, VL).
inline bool VekFMosaicHasWideLanes() {
  static const bool avx512 = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
                             __builtin_cpu_supports("avx512vl") != 0;
  return avx512;
}

// GCC 12's AVX-512 intrinsics start from undefined vectors that it takes for uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// VekFNarrowPixelsFour sixteen pixels at a time: two 64-byte loads, a 64- and a 32-byte store.
// *firstMark: the first column narrowed whose mark word is not 0, else the columns done (where
// a search for marks goes on).
__attribute__((target("avx512f,avx512bw,avx512vl"))) inline int32_t VekFNarrowPixelsSixteen(const _VEKZPIXEL64* line,
                                                                                            _VEKZPIXEL48* out,
                                                                                            int32_t width,
                                                                                            int32_t* firstMark) {
  // Output word w: word 4 (w / 3) + w % 3 of the 64 of sixteen pixels.
  alignas(64) int16_t picks[64] = {};
  for (int32_t w = 0; w < 48; ++w) picks[w] = static_cast<int16_t>(4 * (w / 3) + w % 3);
  const __m512i first = _mm512_load_si512(picks), last = _mm512_load_si512(picks + 32);
  const __m512i marks = _mm512_set1_epi64(static_cast<int64_t>(0xffff000000000000ull));
  auto* words = reinterpret_cast<uint16_t*>(out);
  int32_t x = 0, marked = -1;
  for (; x + 16 <= width; x += 16) {
    const __m512i a = _mm512_loadu_si512(line + x), b = _mm512_loadu_si512(line + x + 8);
    _mm512_storeu_si512(words + 3 * size_t(x), _mm512_permutex2var_epi16(a, first, b));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + 3 * size_t(x) + 32),
                        _mm512_castsi512_si256(_mm512_permutex2var_epi16(a, last, b)));
    if (marked < 0) {
      const uint32_t found = uint32_t{_mm512_test_epi64_mask(a, marks)} | uint32_t{_mm512_test_epi64_mask(b, marks)} << 8;
      if (found != 0) marked = x + __builtin_ctz(found);
    }
  }
  *firstMark = marked < 0 ? x : marked;
  return x;
}

// VekFNextMarkFour sixteen pixels at a time.
__attribute__((target("avx512f,avx512bw,avx512vl"))) inline int32_t VekFNextMarkSixteen(const _VEKZPIXEL64* line,
                                                                                        int32_t x, int32_t width) {
  const __m512i marks = _mm512_set1_epi64(static_cast<int64_t>(0xffff000000000000ull));
  for (; x + 16 <= width; x += 16) {
    const uint32_t found = uint32_t{_mm512_test_epi64_mask(_mm512_loadu_si512(line + x), marks)} |
                           uint32_t{_mm512_test_epi64_mask(_mm512_loadu_si512(line + x + 8), marks)} << 8;
    if (found != 0) return x + __builtin_ctz(found);
  }
  for (; x < width; ++x)
    if (line[x].a != 0) break;
  return x;
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif
