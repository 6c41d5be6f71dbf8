/*
 * Turns big-endian 16-bit words and packed 12-bit pairs into uint16_t samples. The in-place word
 * conversion takes the AVX2 path when the build, the caller's flag and the processor all allow it,
 * else the scalar loop, which also finishes the AVX2 path's tail. Buffer sizes are not checked
 * here, so callers must pass counts that fit.
 */
#include "VekEVRWRawData.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VEKE_VRW_WORD_LANES 1
#include <immintrin.h>
#else
#define VEKE_VRW_WORD_LANES 0
#endif

namespace {

// A word at a time, each read as two bytes and written back over them.
void WordsToHostOrderOneByOne(uint16_t* words, int64_t count) {
  auto* bytes = reinterpret_cast<const uint8_t*>(words);
  // Word i touches only bytes 2i and 2i+1, both read before the store, so working in place loses
  // nothing.
  for (int64_t i = 0; i < count; ++i) words[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
}

#if VEKE_VRW_WORD_LANES
// Thirty-two words a step (two 32-byte byte shuffles), then sixteen, the rest a word at a time.
__attribute__((target("avx2"))) void WordsToHostOrderLanes(uint16_t* words, int64_t count) {
  // The shuffle works within each 16-byte half, hence the same indexes 0 to 15 twice.
  const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7, 6,
                                        9, 8, 11, 10, 13, 12, 15, 14);
  int64_t i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i* const at = reinterpret_cast<__m256i*>(words + i);
    const __m256i a = _mm256_loadu_si256(at), b = _mm256_loadu_si256(at + 1);
    _mm256_storeu_si256(at, _mm256_shuffle_epi8(a, swap));
    _mm256_storeu_si256(at + 1, _mm256_shuffle_epi8(b, swap));
  }
  if (i + 16 <= count) {
    __m256i* const at = reinterpret_cast<__m256i*>(words + i);
    _mm256_storeu_si256(at, _mm256_shuffle_epi8(_mm256_loadu_si256(at), swap));
    i += 16;
  }
  // At most 15 words are left here.
  WordsToHostOrderOneByOne(words + i, count - i);
}

bool HasWordLanes() {
  static const bool s_bLanes = __builtin_cpu_supports("avx2") != 0;
  return s_bLanes;
}
#endif

}  // namespace

void VekEVRWRawData::UnpackPacked12(const uint8_t* src, bool startsOdd, uint16_t* dst, int32_t count) {
  int32_t i = 0;
  if (startsOdd && count > 0) {
    // The pair's first sample, in src[0] and the high half of src[1], is skipped.
    dst[i++] = static_cast<uint16_t>(((src[1] & 0x0F) << 8) | src[2]);
    src += 3;
  }
  for (; i + 1 < count; i += 2, src += 3) {
    // Bytes AB CD EF give 0xABC and then 0xDEF.
    dst[i] = static_cast<uint16_t>((src[0] << 4) | (src[1] >> 4));
    dst[i + 1] = static_cast<uint16_t>(((src[1] & 0x0F) << 8) | src[2]);
  }
  // A lone last sample reads two bytes, not three, matching PackedRunBytes(0, 1) = 2.
  if (i < count) dst[i] = static_cast<uint16_t>((src[0] << 4) | (src[1] >> 4));
}

void VekEVRWRawData::UnpackWords(const uint8_t* src, uint16_t* dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dst[i] = static_cast<uint16_t>((src[2 * i] << 8) | src[2 * i + 1]);
}

void VekEVRWRawData::WordsToHostOrder(uint16_t* words, int64_t count, bool lanes) {
#if VEKE_VRW_WORD_LANES
  if (lanes && HasWordLanes()) {
    WordsToHostOrderLanes(words, count);
    return;
  }
#endif
  (void)lanes;
  WordsToHostOrderOneByOne(words, count);
}
