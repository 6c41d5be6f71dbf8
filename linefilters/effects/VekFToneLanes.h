// Eight-pixel forms of the tone filters (monochrome, sepia, metal): AVX2 helpers, always inlined
// into the filters' own functions marked __attribute__((target("avx2"))) and chosen at run time
// (HasEight). Each filter keeps its pixel-by-pixel form as the reference; the eight-pixel forms
// give the same bytes.
//
// 16-bit pixels (48 bits: three words, 64 bits: four) are taken eight at a time as two vectors
// whose 128-bit lanes hold two pixels each from their first byte: a = pixels 0, 1 | 2, 3 and
// b = pixels 4, 5 | 6, 7. Channel(...) turns them into 32-bit lanes of one channel in the pixel
// order 0 1 4 5 | 2 3 6 7, and Spread(...) turns per-pixel 32-bit results in that order back
// into the two vectors of pixels.
//
// The callers' loops stop where fewer pixels remain than a step needs (8, or 9 for three words:
// the last load reads 4 bytes into the ninth pixel) and leave the rest to the pixel form.
//
// 48-bit pixels can also be taken sixteen at a time (LoadSixteen48): three vectors whose lanes
// hold eight whole pixels each, split into one vector of words per channel (SplitSixteen48).
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define VEKF_TONE_LANES 1
#else
#define VEKF_TONE_LANES 0
#endif

namespace vekftone {

// Whether the processor runs the eight-pixel forms.
inline bool HasEight() {
#if VEKF_TONE_LANES
  static const bool s_bAVX2 = __builtin_cpu_supports("avx2") != 0;
  return s_bAVX2;
#else
  return false;
#endif
}

// Whether the processor runs the 512-bit forms (AVX-512 F and BW: word permutes, masked loads
// and stores).
inline bool HasWide() {
#if VEKF_TONE_LANES
  static const bool s_bAVX512 = HasEight() && __builtin_cpu_supports("avx512f") != 0 &&
                                __builtin_cpu_supports("avx512bw") != 0;
  return s_bAVX512;
#else
  return false;
#endif
}

#if VEKF_TONE_LANES

#define VEKF_TONE_LANE inline __attribute__((target("avx2"), always_inline))

// A byte-shuffle mask for both 128-bit lanes.
struct ToneMask {
  alignas(32) int8_t b[32];
};

// The mask taking channel c of the two pixels of each lane (pixels of w words) into 32-bit
// lanes 0 and 1 (second false) or 2 and 3 (second true); the other bytes become zero.
constexpr ToneMask MakeChannelMask(int w, int c, bool second) {
  ToneMask m{};
  for (int i = 0; i < 32; ++i) m.b[i] = -1;
  for (int lane = 0; lane < 2; ++lane)
    for (int k = 0; k < 2; ++k) {
      const int to = lane * 16 + (second ? 8 : 0) + 4 * k, from = 2 * w * k + 2 * c;
      m.b[to] = static_cast<int8_t>(from);
      m.b[to + 1] = static_cast<int8_t>(from + 1);
    }
  return m;
}

// The mask making two pixels of w words in each lane from 32-bit lanes 0 and 1 (second false)
// or 2 and 3 (second true): grey repeats the low word into the first three words; otherwise
// the low three bytes become the first three words (zero-extended). A fourth word is zero.
constexpr ToneMask MakeSpreadMask(int w, bool second, bool grey) {
  ToneMask m{};
  for (int i = 0; i < 32; ++i) m.b[i] = -1;
  for (int lane = 0; lane < 2; ++lane)
    for (int k = 0; k < 2; ++k) {
      const int from = (second ? 8 : 0) + 4 * k;
      for (int j = 0; j < 3; ++j) {
        const int to = lane * 16 + 2 * w * k + 2 * j;
        m.b[to] = static_cast<int8_t>(grey ? from : from + j);
        m.b[to + 1] = static_cast<int8_t>(grey ? from + 1 : -1);
      }
    }
  return m;
}

template <int W>
struct ToneMasks {
  static constexpr ToneMask kChannel[3][2] = {{MakeChannelMask(W, 0, false), MakeChannelMask(W, 0, true)},
                                              {MakeChannelMask(W, 1, false), MakeChannelMask(W, 1, true)},
                                              {MakeChannelMask(W, 2, false), MakeChannelMask(W, 2, true)}};
  static constexpr ToneMask kGrey[2] = {MakeSpreadMask(W, false, true), MakeSpreadMask(W, true, true)};
  static constexpr ToneMask kBytes[2] = {MakeSpreadMask(W, false, false), MakeSpreadMask(W, true, false)};
};

VEKF_TONE_LANE __m256i LoadMask(const ToneMask& m) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(m.b)); }

// Eight pixels of W words from p; for W 3 the last load reads 4 bytes beyond the eighth pixel.
template <int W>
VEKF_TONE_LANE void LoadEight16(const uint16_t* p, __m256i* a, __m256i* b) {
  const __m128i* q = reinterpret_cast<const __m128i*>(p);
  *a = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(q)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * W)), 1);
  *b = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * W))),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 6 * W)), 1);
}

// Writes the eight pixels of a and b back to p, exactly their 8 * W words.
template <int W>
VEKF_TONE_LANE void StoreEight16(uint16_t* p, __m256i a, __m256i b) {
  if (W == 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 16), b);
    return;
  }
  // Each 16-byte store spills two words that the next store writes again.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(a));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 6), _mm256_extracti128_si256(a, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 12), _mm256_castsi256_si128(b));
  const __m128i last = _mm256_extracti128_si256(b, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 18), last);
  const int32_t tail = _mm_extract_epi32(last, 2);
  std::memcpy(p + 22, &tail, sizeof tail);
}

// Channel c (0 blue, 1 green, 2 red) of the eight pixels as 32-bit lanes, order 0 1 4 5 | 2 3 6 7.
template <int W>
VEKF_TONE_LANE __m256i Channel(__m256i a, __m256i b, int c) {
  return _mm256_or_si256(_mm256_shuffle_epi8(a, LoadMask(ToneMasks<W>::kChannel[c][0])),
                         _mm256_shuffle_epi8(b, LoadMask(ToneMasks<W>::kChannel[c][1])));
}

// The pixels of 32-bit results v (order 0 1 4 5 | 2 3 6 7): grey puts each low word into the
// three colour words, otherwise the low three bytes become blue, green and red words. A fourth
// word is zero (KeepFourth puts the source's back).
template <int W>
VEKF_TONE_LANE void Spread(__m256i v, bool grey, __m256i* a, __m256i* b) {
  const ToneMask* masks = grey ? ToneMasks<W>::kGrey : ToneMasks<W>::kBytes;
  *a = _mm256_shuffle_epi8(v, LoadMask(masks[0]));
  *b = _mm256_shuffle_epi8(v, LoadMask(masks[1]));
}

// For W 4, the fourth words of keepA and keepB into a and b.
template <int W>
VEKF_TONE_LANE void KeepFourth(__m256i keepA, __m256i keepB, __m256i* a, __m256i* b) {
  if (W == 4) {
    *a = _mm256_blend_epi16(*a, keepA, 0x88);
    *b = _mm256_blend_epi16(*b, keepB, 0x88);
  }
}

// 8-bit colours (blue, green, red in the low three bytes) as 16-bit pixels: c * 16 + 7.
template <int W>
VEKF_TONE_LANE void SpreadColour(__m256i colour, __m256i keepA, __m256i keepB, __m256i* a, __m256i* b) {
  Spread<W>(colour, false, a, b);
  const __m256i seven = _mm256_set1_epi16(7);
  *a = _mm256_add_epi16(_mm256_slli_epi16(*a, 4), seven);
  *b = _mm256_add_epi16(_mm256_slli_epi16(*b, 4), seven);
  KeepFourth<W>(keepA, keepB, a, b);
}

// Sixteen 48-bit pixels (96 bytes) from p as three vectors x, y, z whose 128-bit lanes hold eight
// whole pixels each: lane 0 of x, y, z the words 0-7, 8-15, 16-23 and lane 1 the words 24-31,
// 32-39, 40-47. Reads exactly the 96 bytes.
VEKF_TONE_LANE void LoadSixteen48(const uint16_t* p, __m256i* x, __m256i* y, __m256i* z) {
  const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
  const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  *x = _mm256_blend_epi32(v0, v1, 0xF0);
  *y = _mm256_permute2x128_si256(v0, v2, 0x21);
  *z = _mm256_blend_epi32(v1, v2, 0xF0);
}

// The blue, green and red words of the eight pixels of each lane of x, y, z (LoadSixteen48),
// in the pixel order kSixteen48Order of each lane. Word k of a lane's 24 words is channel
// k % 3 of pixel k / 3, so each channel owns a different third of the word positions of x, y
// and z: two blends gather it, and green and red, which come out rotated by one and by two
// positions against blue, are turned back.
constexpr int kSixteen48Order[8] = {0, 3, 6, 1, 4, 7, 2, 5};
VEKF_TONE_LANE void SplitSixteen48(__m256i x, __m256i y, __m256i z, __m256i* b, __m256i* g, __m256i* r) {
  // Positions {0, 3, 6}, {1, 4, 7} and {2, 5} of a lane.
  constexpr int kP0 = 0x49, kP1 = 0x92, kP2 = 0x24;
  *b = _mm256_blend_epi16(_mm256_blend_epi16(x, y, kP1), z, kP2);
  const __m256i tg = _mm256_blend_epi16(_mm256_blend_epi16(x, y, kP2), z, kP0);
  const __m256i tr = _mm256_blend_epi16(_mm256_blend_epi16(x, y, kP0), z, kP1);
  *g = _mm256_alignr_epi8(tg, tg, 2);
  *r = _mm256_alignr_epi8(tr, tr, 4);
}

// The mask making the k-th 32 bytes of sixteen 48-bit pixels from grey words in the order
// kSixteen48Order: each word of a pixel takes its pixel's grey, from lane 0 (pixels 0-7) or
// lane 1 (pixels 8-15) of the vector the mask is applied to (StoreGreySixteen48).
constexpr ToneMask MakeGreySixteen48Mask(int k) {
  ToneMask m{};
  for (int lane = 0; lane < 2; ++lane)
    for (int w = 0; w < 8; ++w) {
      const int pixel = (16 * k + 8 * lane + w) / 3 % 8;
      int from = 0;
      for (int i = 0; i < 8; ++i)
        if (kSixteen48Order[i] == pixel) from = i;
      m.b[lane * 16 + 2 * w] = static_cast<int8_t>(2 * from);
      m.b[lane * 16 + 2 * w + 1] = static_cast<int8_t>(2 * from + 1);
    }
  return m;
}
struct GreySixteen48Masks {
  static constexpr ToneMask kPart[3] = {MakeGreySixteen48Mask(0), MakeGreySixteen48Mask(1), MakeGreySixteen48Mask(2)};
};

// Sixteen grey words v (each lane's eight in the order kSixteen48Order) into all three words of
// their pixels, written to p: exactly 96 bytes. The first 32 bytes hold pixels of lane 0 only,
// the last 32 of lane 1 only, the middle 32 of lane 0 then lane 1.
VEKF_TONE_LANE void StoreGreySixteen48(uint16_t* p, __m256i v) {
  __m256i* q = reinterpret_cast<__m256i*>(p);
  _mm256_storeu_si256(q, _mm256_shuffle_epi8(_mm256_permute4x64_epi64(v, 0x44), LoadMask(GreySixteen48Masks::kPart[0])));
  _mm256_storeu_si256(q + 1, _mm256_shuffle_epi8(v, LoadMask(GreySixteen48Masks::kPart[1])));
  _mm256_storeu_si256(q + 2,
                      _mm256_shuffle_epi8(_mm256_permute4x64_epi64(v, 0xEE), LoadMask(GreySixteen48Masks::kPart[2])));
}

#endif  // VEKF_TONE_LANES

}  // namespace vekftone
