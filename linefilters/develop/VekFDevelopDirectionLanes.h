// Eight-pixel forms of the two direction stages (RD and BV0): every measure of a 3 x 3
// neighbourhood computed for eight neighbouring columns at once, and each pixel's decision chosen
// by masks in the order the one-pixel form (VekFDirectionDecide) tries its rules, so that both
// give the same develop pixels. Compiled for AVX2 inside functions marked for it and chosen at run
// time (VekFMosaicHasLanes); where GCC does not compile for x86-64 the stages keep their one-pixel
// forms.
#pragma once

#include <cstdint>

#include "VekFDevelopMosaicLanes.h"
#include "VekFDevelopPixel.h"
#include "VekZQuotient.h"

#if VEKF_MOSAIC_LANES

// Truncating quotients of eight 32-bit numerators by eight positive divisors, through doubles
// (exact, see VekZTruncDiv in VekZQuotient.h).
__attribute__((target("avx2"))) inline __m256i VekFDivideLanes(__m256i num, __m256i den) {
  const __m128i lo = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(num)),
                                                       _mm256_cvtepi32_pd(_mm256_castsi256_si128(den))));
  const __m128i hi = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(num, 1)),
                                                       _mm256_cvtepi32_pd(_mm256_extracti128_si256(den, 1))));
  return _mm256_set_m128i(hi, lo);
}

#endif

// The RD direction stage's pixels of columns first, first + 1, ... of line y, eight at a time
// while the block ends by column end (first >= 1, end <= width - 1: every neighbourhood inside
// the line) from the raw rows above, at and below the line; returns the first column not done
// (the caller does the rest one pixel at a time). 0 columns where the processor lacks AVX2.
int32_t VekFDirectionLanesRD(int32_t y, const _VEKZPIXEL48* const raw[3], int32_t first, int32_t end,
                             _VekFDevelopPixel* dst);
// The same for the BV0 direction stage with its noise level avgLevel, flat neighbourhoods filled
// with their means; only for levels 0 to 32767 (else no columns done).
int32_t VekFDirectionLanesBV0(int32_t y, const _VEKZPIXEL48* const raw[3], int32_t first, int32_t end,
                              int32_t avgLevel, _VekFDevelopPixel* dst);
