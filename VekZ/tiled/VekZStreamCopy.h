// Copies whose destination is written past the caches (streaming stores): for bytes that the
// writing processor does not read again and that another processor reads later, so that the
// writer neither reads the destination's lines in first nor waits for another processor's
// copies of them to be given up. The stores are weakly ordered: VekZStreamFence before the
// bytes are handed to another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SSE2__)
// The 16-byte pieces of count bytes from src to dst (with kStream dst lies on 16 bytes and
// takes streaming stores), four at a time while 64 bytes or more are left when four is set:
// how many bytes were moved.
template <bool kStream>
inline size_t VekZCopyPieces(unsigned char* dst, const unsigned char* src, size_t count, bool four) {
  const auto store = [](unsigned char* to, __m128i v) {
    if (kStream)
      _mm_stream_si128(reinterpret_cast<__m128i*>(to), v);
    else
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
  };
  size_t at = 0;
  for (; four && count - at >= 64; at += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at + 48));
    store(dst + at, a);
    store(dst + at + 16, b);
    store(dst + at + 32, c);
    store(dst + at + 48, d);
  }
  for (; count - at >= 16; at += 16) store(dst + at, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at)));
  return at;
}
#endif

// count bytes from src to dst, the aligned 16-byte pieces of dst with streaming stores (plain
// copies where the processor has none). With inline set, an empty head or tail (a run that
// starts and ends on 16 bytes) costs no call and the pieces go four at a time.
inline void VekZStreamCopy(unsigned char* dst, const unsigned char* src, size_t count, bool inline_) {
#if defined(__SSE2__)
  size_t head = (0u - reinterpret_cast<uintptr_t>(dst)) & 15u;
  if (head > count) head = count;
  if (!inline_ || head != 0) std::memcpy(dst, src, head);
  dst += head;
  src += head;
  count -= head;
  const size_t moved = VekZCopyPieces<true>(dst, src, count, inline_);
  dst += moved;
  src += moved;
  count -= moved;
#endif
  if (!inline_ || count != 0) std::memcpy(dst, src, count);
}

// Streaming stores become visible to other threads before the bytes they wrote are handed on.
inline void VekZStreamFence() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}
