// Source-over compositing of whole rows, for the tiled buffers' block transfers.
#include <cstring>

#include "VekZColorBlend.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// One pixel as ComposeOver, and whether it changed.
inline bool ComposeOverPixel(const _VEKZPIXEL32& s, _VEKZPIXEL32& d) {
  uint32_t before;
  std::memcpy(&before, &d, 4);
  VekZColorBlend::ComposeOver(s, d);
  uint32_t after;
  std::memcpy(&after, &d, 4);
  return before != after;
}

#if defined(__SSE2__)
// Four pixels over an opaque destination: each colour (d * (255 - sa) + s * sa) / 255, the
// alpha stays 255. The quotient by 255 of x <= 65025 is (x + 1 + (x >> 8)) >> 8 exactly, in
// 16 bits. It equals ComposeOver's three cases there: sa 0 keeps d, sa 255 gives s (whose
// alpha is 255), and the mix. The result is stored; whether it differs from d is answered.
inline bool ComposeOverOpaque4(__m128i s, __m128i d, _VEKZPIXEL32* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i c255 = _mm_set1_epi16(255), one = _mm_set1_epi16(1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  auto half = [&](__m128i s16, __m128i d16) {
    // The source alpha of each pixel in its four lanes.
    __m128i a = _mm_shufflelo_epi16(s16, _MM_SHUFFLE(3, 3, 3, 3));
    a = _mm_shufflehi_epi16(a, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i x = _mm_add_epi16(_mm_mullo_epi16(d16, _mm_sub_epi16(c255, a)), _mm_mullo_epi16(s16, a));
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, one), _mm_srli_epi16(x, 8)), 8);
  };
  const __m128i lo = half(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
  const __m128i hi = half(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
  const __m128i r = _mm_or_si128(_mm_packus_epi16(lo, hi), alpha);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), r);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(r, d)) != 0xFFFF;
}
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// ComposeOverOpaque4 on eight pixels (the 256-bit steps work within their two 128-bit halves,
// as the four-pixel form does). Whether a byte changed.
// Four pixels widened to 16-bit lanes in each half, with their source alphas a beside each
// colour: (d * (255 - sa) + s * sa) / 255, the quotient of x <= 65025 by 255 being
// (x * 0x8081) >> 23 exactly (for every 16-bit x).
__attribute__((target("avx2"))) inline __m256i ComposeOverWide8(__m256i s16, __m256i d16, __m256i a) {
  const __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(d16, _mm256_sub_epi16(_mm256_set1_epi16(255), a)),
                                     _mm256_mullo_epi16(s16, a));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(static_cast<int16_t>(0x8081))), 7);
}

__attribute__((target("avx2"))) bool ComposeOverOpaque8(const _VEKZPIXEL32* src, _VEKZPIXEL32* out) {
  const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alpha = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  // Each pixel's alpha byte into the four 16-bit lanes of its colour, for the low and the
  // high two pixels of each 128-bit half (the unpacked order).
  const __m256i alphaLo = _mm256_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1, 3, -1, 3, -1, 3, -1,
                                           3, -1, 7, -1, 7, -1, 7, -1, 7, -1);
  const __m256i alphaHi = _mm256_setr_epi8(11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1, 11, -1, 11,
                                           -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1);
  const __m256i lo = ComposeOverWide8(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(d, zero),
                                      _mm256_shuffle_epi8(s, alphaLo));
  const __m256i hi = ComposeOverWide8(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(d, zero),
                                      _mm256_shuffle_epi8(s, alphaHi));
  const __m256i r = _mm256_or_si256(_mm256_packus_epi16(lo, hi), alpha);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), r);
  return _mm256_movemask_epi8(_mm256_cmpeq_epi8(r, d)) != -1;
}

// Eight pixels a step over opaque destinations, the others one by one; the pixels done.
__attribute__((target("avx2"))) int64_t ComposeOverRowAvx2(const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, int64_t count,
                                                            bool* changed) {
  const __m256i alpha = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(d, alpha), alpha)) == -1) {
      *changed |= ComposeOverOpaque8(src + i, dst + i);
      continue;
    }
    for (int64_t k = i; k < i + 8; ++k) *changed |= ComposeOverPixel(src[k], dst[k]);
  }
  return i;
}

bool ComposeOverHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

bool VekZColorBlend::ComposeOverRow(const _VEKZPIXEL32* src, _VEKZPIXEL32* dst, int64_t count) {
  if (!src || !dst || count <= 0) return false;
  bool changed = false;
  int64_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (ComposeOverHasAvx2()) i = ComposeOverRowAvx2(src, dst, count, &changed);
#endif
#if defined(__SSE2__)
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  for (; i + 4 <= count; i += 4) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(d, alpha), alpha)) == 0xFFFF) {
      changed |= ComposeOverOpaque4(s, d, dst + i);
      continue;
    }
    for (int64_t k = i; k < i + 4; ++k) changed |= ComposeOverPixel(src[k], dst[k]);
  }
#endif
  for (; i < count; ++i) changed |= ComposeOverPixel(src[i], dst[i]);
  return changed;
}
