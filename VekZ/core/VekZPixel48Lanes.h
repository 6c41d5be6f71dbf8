// Eight pixels of three 16-bit words (48 bits, as _VEKZPIXEL48 and the L*a*b* and L* u'v'
// pixels lay them out) spread into 32-bit lanes, one pixel a lane: word 0, 1 and 2 of each
// pixel, zero-extended. Reads exactly the 48 bytes of the eight pixels (four 16-byte loads that
// overlap), no gather.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

namespace vekzlanes {

__attribute__((target("avx2"))) inline void LoadPixel48Words(const void* pixels, __m256i* word0, __m256i* word1,
                                                            __m256i* word2) {
  const char* p = static_cast<const char*>(pixels);
  // Per half: pixels 0 and 1 of its four from bytes 0 .. 15, pixels 2 and 3 from bytes 8 .. 23.
  const __m256i front = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24)), 1);
  const __m256i back = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), 1);
  // A lane taking the word at byte b, zero-extended; a lane of zero.
  auto at = [](int b) {
    return static_cast<int>(0x80800000u | static_cast<unsigned>((b + 1) << 8) | static_cast<unsigned>(b));
  };
  const int zero = static_cast<int>(0x80808080u);
  __m256i* out[3] = {word0, word1, word2};
  for (int w = 0; w < 3; ++w) {
    const __m256i fm = _mm256_setr_epi32(at(2 * w), at(6 + 2 * w), zero, zero, at(2 * w), at(6 + 2 * w), zero, zero);
    const __m256i bm =
        _mm256_setr_epi32(zero, zero, at(4 + 2 * w), at(10 + 2 * w), zero, zero, at(4 + 2 * w), at(10 + 2 * w));
    *out[w] = _mm256_or_si256(_mm256_shuffle_epi8(front, fm), _mm256_shuffle_epi8(back, bm));
  }
}

}  // namespace vekzlanes
#endif
