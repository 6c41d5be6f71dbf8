// Eight pixels of three 16-bit words (48 bits, as _VEKZPIXEL48 and the L*a*b* and L* u'v'
// pixels lay them out) spread into 32-bit lanes, one pixel a lane: word 0, 1 and 2 of each
// pixel, zero-extended. Reads exactly the 48 bytes of the eight pixels (four 16-byte loads that
// overlap), no gather. Four such pixels the same way in 128-bit vectors, and written back from
// them, for loops whose lanes are doubles (exactly the 24 bytes of the four either way).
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


// Four pixels of three 16-bit words (24 bytes) and the lanes of their words. Word k of pixel
// i is word 3i + k: words 0 to 7 lie in the first 16 bytes, 8 to 11 in the last 8.
struct FourPixel48 {
  __m128i first, last;
};
__attribute__((target("avx2"))) inline FourPixel48 LoadFourPixel48(const void* p) {
  const unsigned char* bytes = static_cast<const unsigned char*>(p);
  return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)),
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + 16))};
}
// Word k (0, 1, 2) of the four pixels as unsigned 32-bit lanes.
template <int K>
__attribute__((target("avx2"))) inline __m128i FourPixel48Word(const FourPixel48& f) {
  static_assert(K >= 0 && K <= 2);
  if constexpr (K == 0) {
    return _mm_or_si128(_mm_shuffle_epi8(f.first, _mm_setr_epi8(0, 1, -1, -1, 6, 7, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1)),
                        _mm_shuffle_epi8(f.last, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, -1, -1)));
  } else if constexpr (K == 1) {
    return _mm_or_si128(_mm_shuffle_epi8(f.first, _mm_setr_epi8(2, 3, -1, -1, 8, 9, -1, -1, 14, 15, -1, -1, -1, -1, -1, -1)),
                        _mm_shuffle_epi8(f.last, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, -1, -1)));
  } else {
    return _mm_or_si128(_mm_shuffle_epi8(f.first, _mm_setr_epi8(4, 5, -1, -1, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
                        _mm_shuffle_epi8(f.last, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, -1, -1, 6, 7, -1, -1)));
  }
}
// Lanes holding 16-bit words, the words taken as signed.
__attribute__((target("avx2"))) inline __m128i SignedWordLanes(__m128i lanes) {
  return _mm_srai_epi32(_mm_slli_epi32(lanes, 16), 16);
}
// The low 16 bits of the lanes w0, w1, w2 as words 0, 1, 2 of four pixels (24 bytes).
__attribute__((target("avx2"))) inline void StoreFourPixel48Words(void* p, __m128i w0, __m128i w1, __m128i w2) {
  const __m128i first =
      _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(w0, _mm_setr_epi8(0, 1, -1, -1, -1, -1, 4, 5, -1, -1, -1, -1, 8, 9, -1, -1)),
                                _mm_shuffle_epi8(w1, _mm_setr_epi8(-1, -1, 0, 1, -1, -1, -1, -1, 4, 5, -1, -1, -1, -1, 8, 9))),
                   _mm_shuffle_epi8(w2, _mm_setr_epi8(-1, -1, -1, -1, 0, 1, -1, -1, -1, -1, 4, 5, -1, -1, -1, -1)));
  const __m128i last =
      _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(w0, _mm_setr_epi8(-1, -1, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
                                _mm_shuffle_epi8(w1, _mm_setr_epi8(-1, -1, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1))),
                   _mm_shuffle_epi8(w2, _mm_setr_epi8(8, 9, -1, -1, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1)));
  unsigned char* bytes = static_cast<unsigned char*>(p);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), first);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes + 16), last);
}

}  // namespace vekzlanes
#endif
