/*
 * Converts pixel rows and sample runs for the inputs in two stages: a vector loop takes whole
 * blocks while enough input remains, then a scalar path finishes from the index reached. Both
 * stages must give identical results, since where one hands over depends on the length and the
 * processor.
 */
#include "VekEInputRows.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Four pixels a step with one byte shuffle (SSSE3); each load reads 16 bytes of which it
// uses 12, so the loop stops while 16 bytes remain. Returns the pixels done.
__attribute__((target("ssse3"))) int32_t InputRowsWidenSsse3(const uint8_t* row, int32_t n, bool swap, uint8_t fourth,
                                                             uint8_t* out) {
  // An index of -1 yields a zero byte, which leaves the fourth place free for the OR with a.
  const __m128i order = swap ? _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                             : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i a = _mm_set1_epi32(static_cast<int32_t>(uint32_t{fourth} << 24));
  int32_t i = 0;
  // Six pixels left are 18 bytes, enough for the 16-byte load; five would be 15, one short. With n
  // = 6 one step does four pixels and the caller's loop the last two.
  for (; i + 6 <= n; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_or_si128(_mm_shuffle_epi8(v, order), a));
  }
  return i;
}
#endif

}  // namespace

void VekEInputWidenRow(const uint8_t* row, int32_t n, bool swap, uint8_t fourth, uint8_t* out) {
  int32_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  static const bool shuffle = __builtin_cpu_supports("ssse3");
  if (shuffle) i = InputRowsWidenSsse3(row, n, swap, fourth, out);
#endif
  const int first = swap ? 2 : 0;
  for (; i < n; ++i) {
    out[4 * i] = row[3 * i + first];
    out[4 * i + 1] = row[3 * i + 1];
    out[4 * i + 2] = row[3 * i + 2 - first];
    out[4 * i + 3] = fourth;
  }
}

void VekEInputScaleBytesReference(const uint8_t* in, size_t n, uint32_t maximum, uint16_t* out) {
  uint16_t levels[256];
  // The table costs 256 divisions whatever n is, so short tails pay for it too.
  for (uint32_t v = 0; v < 256; ++v) levels[v] = static_cast<uint16_t>(v * maximum / 255);
  for (size_t i = 0; i < n; ++i) out[i] = levels[in[i]];
}

void VekEInputScaleBytes(const uint8_t* in, size_t n, uint32_t maximum, uint16_t* out) {
  size_t i = 0;
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
  if (maximum <= 65535) {
    // x / 255 = (x + (x >> 8) + 1) >> 8 for x below 65535; here x <= 255 x 254.
    const __m128i quotient = _mm_set1_epi16(static_cast<int16_t>(maximum / 255));
    const __m128i remainder = _mm_set1_epi16(static_cast<int16_t>(maximum % 255));
    const __m128i one = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    // For maximum 1000 and v = 128, quotient is 3 and remainder 235: x = 30080, part = (30080 +
    // 117 + 1) >> 8 = 117, and 384 + 117 = 501, as 128000 / 255 truncates. The shifts must be
    // logical because x can exceed 32767.
    auto scale = [&](__m128i v) {
      const __m128i x = _mm_mullo_epi16(v, remainder);
      const __m128i part = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), one), 8);
      return _mm_add_epi16(_mm_mullo_epi16(v, quotient), part);
    };
    for (; i + 16 <= n; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), scale(_mm_unpacklo_epi8(bytes, zero)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), scale(_mm_unpackhi_epi8(bytes, zero)));
    }
  }
#endif
  // Takes the tail of up to 15 samples, or the whole run when the vector loop was skipped.
  if (i < n) VekEInputScaleBytesReference(in + i, n - i, maximum, out + i);
}
