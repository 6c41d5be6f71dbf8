#include "VekMPixelRows.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>
#define VEKM_PIXELROWS_X86 1
#endif

namespace {

uint32_t PixelRowsLoad32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Byte shuffles of four three-byte pixels (12 of 16 loaded bytes) into four canvas pixels;
// -1 makes the alpha byte 0.
#if VEKM_PIXELROWS_X86
__attribute__((target("ssse3"))) uint32_t PixelRowsShuffle3To4(const uint8_t* in, uint8_t* out, uint32_t count,
                                                               bool swapRedBlue, bool streaming) {
  const __m128i order = swapRedBlue ? _mm_setr_epi8(-1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9)
                                    : _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  uint32_t x = 0;
  // Each load reads 16 bytes from the group's first: the last pixels are left to the caller.
  if (streaming && (reinterpret_cast<uintptr_t>(out) & 15) == 0) {
    for (; x + 6 <= count; x += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(x) * 3));
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + size_t(x) * 4), _mm_shuffle_epi8(v, order));
    }
  }
  for (; x + 6 <= count; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(x) * 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(x) * 4), _mm_shuffle_epi8(v, order));
  }
  return x;
}

// Eight three-byte pixels a step: two groups of four, one in each half of the register (the
// byte shuffle keeps to its half). The second group's load reads 16 bytes from its byte 12.
__attribute__((target("avx2"))) __m256i PixelRowsLoadTwoGroups(const uint8_t* p) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
}

__attribute__((target("avx2"))) uint32_t PixelRowsShuffle3To4Wide(const uint8_t* in, uint8_t* out, uint32_t count,
                                                                  bool swapRedBlue, bool streaming) {
  const __m256i order =
      swapRedBlue ? _mm256_setr_epi8(-1, 2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0, -1, 5, 4, 3, -1,
                                     8, 7, 6, -1, 11, 10, 9)
                  : _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5, -1,
                                     6, 7, 8, -1, 9, 10, 11);
  uint32_t x = 0;
  // The last load of a step ends at byte 28 of its first pixel: the last pixels are left to the caller.
  // Streamed stores want 32-byte addresses: a row 16 bytes off takes one group of four first.
  if (streaming && (reinterpret_cast<uintptr_t>(out) & 31) == 16 && count >= 10) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                                      _mm256_castsi256_si128(order)));
    x = 4;
  }
  if (streaming && (reinterpret_cast<uintptr_t>(out + size_t(x) * 4) & 31) == 0) {
    for (; x + 10 <= count; x += 8) {
      _mm256_stream_si256(reinterpret_cast<__m256i*>(out + size_t(x) * 4),
                          _mm256_shuffle_epi8(PixelRowsLoadTwoGroups(in + size_t(x) * 3), order));
    }
  }
  for (; x + 10 <= count; x += 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + size_t(x) * 4),
                        _mm256_shuffle_epi8(PixelRowsLoadTwoGroups(in + size_t(x) * 3), order));
  }
  return x;
}

bool PixelRowsHaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

// The eight-pixel form is on unless TAVRIN_IMAGEIO_WIDE_ROWS is 0 (four pixels a step, the
// former form: the same bytes).
bool PixelRowsWideFromEnvironment() {
  const char* v = std::getenv("TAVRIN_IMAGEIO_WIDE_ROWS");
  return !(v && v[0] == '0' && v[1] == 0);
}

bool PixelRowsHaveSsse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}
#endif

}  // namespace

namespace imageio {

bool& WideRows() {
#if VEKM_PIXELROWS_X86
  static bool wide = PixelRowsWideFromEnvironment();
#else
  static bool wide = false;
#endif
  return wide;
}

void RgbToCanvas(const uint8_t* in, uint8_t* out, uint32_t count, bool streaming) {
  uint32_t x = 0;
#if VEKM_PIXELROWS_X86
  if (WideRows() && PixelRowsHaveAvx2()) x = PixelRowsShuffle3To4Wide(in, out, count, false, streaming);
  if (PixelRowsHaveSsse3()) x += PixelRowsShuffle3To4(in + size_t(x) * 3, out + size_t(x) * 4, count - x, false, streaming);
#else
  (void)streaming;
#endif
  if constexpr (std::endian::native == std::endian::little) {
    // A four-byte load per pixel, its fourth byte shifted out; the last pixel reads only its own.
    for (; x + 1 < count; ++x) {
      const uint32_t v = PixelRowsLoad32(in + size_t(x) * 3) << 8;
      std::memcpy(out + size_t(x) * 4, &v, 4);
    }
  }
  for (; x < count; ++x) {
    out[size_t(x) * 4] = 0;
    std::memcpy(out + size_t(x) * 4 + 1, in + size_t(x) * 3, 3);
  }
}

void BgrToCanvas(const uint8_t* in, uint8_t* out, uint32_t count, bool streaming) {
  uint32_t x = 0;
#if VEKM_PIXELROWS_X86
  if (WideRows() && PixelRowsHaveAvx2()) x = PixelRowsShuffle3To4Wide(in, out, count, true, streaming);
  if (PixelRowsHaveSsse3()) x += PixelRowsShuffle3To4(in + size_t(x) * 3, out + size_t(x) * 4, count - x, true, streaming);
#else
  (void)streaming;
#endif
  if constexpr (std::endian::native == std::endian::little) {
    for (; x + 1 < count; ++x) {
      const uint32_t v = __builtin_bswap32(PixelRowsLoad32(in + size_t(x) * 3)) & 0xFFFFFF00u;
      std::memcpy(out + size_t(x) * 4, &v, 4);
    }
  }
  for (; x < count; ++x) {
    const uint8_t* p = in + size_t(x) * 3;
    uint8_t* o = out + size_t(x) * 4;
    o[0] = 0;
    o[1] = p[2];
    o[2] = p[1];
    o[3] = p[0];
  }
}

void XrgbToCanvas(const uint8_t* in, uint8_t* out, uint32_t count, bool streaming) {
  const uint32_t keep = std::endian::native == std::endian::little ? 0xFFFFFF00u : 0x00FFFFFFu;
  uint32_t x = 0;
#if VEKM_PIXELROWS_X86 && defined(__SSE2__)
  // Four pixels at a time: as fast as a plain copy.
  const __m128i mask = _mm_set1_epi32(int32_t(keep));
  if (streaming && (reinterpret_cast<uintptr_t>(out) & 15) == 0) {
    for (; x + 4 <= count; x += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(x) * 4));
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + size_t(x) * 4), _mm_and_si128(v, mask));
    }
  }
  for (; x + 4 <= count; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(x) * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(x) * 4), _mm_and_si128(v, mask));
  }
#else
  (void)streaming;
#endif
  for (; x < count; ++x) {
    const uint32_t v = PixelRowsLoad32(in + size_t(x) * 4) & keep;
    std::memcpy(out + size_t(x) * 4, &v, 4);
  }
}

bool ShouldStream(const VekMCanvas& canvas) {
  return uint64_t(canvas.GetWidth()) * canvas.GetHeight() * 4 >= (uint64_t(32) << 20);
}

void EndStreaming() {
#if VEKM_PIXELROWS_X86 && defined(__SSE2__)
  _mm_sfence();
#endif
}

}  // namespace imageio
