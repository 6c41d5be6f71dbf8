/*
 * Computes MD5 over input that arrives in pieces of whatever length. Update fills a 64-byte
 * pending block and passes each full one to block, which folds it into the four state words; Final
 * pads through the same Update path, writes the digest and resets the object. The byte count does
 * double duty: its low six bits say how much of the pending block is in use, so no separate fill
 * counter exists.
 */
#include "VekZMD5.h"

#include <cstring>

namespace {

// Per-round shift amounts and the sines' integer parts of RFC 1321.
constexpr uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// The shift must stay within 1 to 31, because shifting a 32-bit value by 32 is undefined; the
// amounts in kShift run from 4 to 23.
uint32_t Rotl(uint32_t x, uint32_t s) { return (x << s) | (x >> (32 - s)); }

}  // namespace

void VekZMD5::Reset() {
  m_state[0] = 0x67452301;
  m_state[1] = 0xefcdab89;
  m_state[2] = 0x98badcfe;
  m_state[3] = 0x10325476;
  m_length = 0;
}

void VekZMD5::block(const uint8_t* p) {
  uint32_t m[16];
  // Assembling the words byte by byte gives little-endian order on every host and lets p have no
  // particular alignment.
  for (int i = 0; i < 16; ++i)
    m[i] = uint32_t{p[4 * i]} | (uint32_t{p[4 * i + 1]} << 8) | (uint32_t{p[4 * i + 2]} << 16) |
           (uint32_t{p[4 * i + 3]} << 24);
  uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
  for (uint32_t i = 0; i < 64; ++i) {
    uint32_t f, g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // The mask is a modulo 16, so each round visits all 16 words once in its own order: here i =
      // 16, 17, 18 reads words 1, 6, 11.
      g = (5 * i + 1) & 15;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) & 15;
    }
    const uint32_t next = b + Rotl(a + f + kSine[i] + m[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  m_state[0] += a;
  m_state[1] += b;
  m_state[2] += c;
  m_state[3] += d;
}

void VekZMD5::Update(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  size_t held = static_cast<size_t>(m_length & 63);
  m_length += n;
  if (held) {
    const size_t take = n < 64 - held ? n : 64 - held;
    memcpy(m_pending + held, p, take);
    p += take;
    n -= take;
    if (held + take < 64) return;
    block(m_pending);
  }
  // The pending block is empty here, so whole blocks are hashed straight from the caller's memory
  // and only the rest is copied.
  for (; n >= 64; p += 64, n -= 64) block(p);
  if (n) memcpy(m_pending, p, n);
}

void VekZMD5::Final(uint8_t digest[16]) {
  // Taken before the padding, since Update also counts the padding bytes in m_length.
  const uint64_t bits = m_length * 8;
  static const uint8_t kPad[64] = {0x80};
  const size_t held = static_cast<size_t>(m_length & 63);
  // Padding stops at 56 bytes modulo 64, leaving room for the 8 length bytes. With 55 held it adds
  // 1 byte; with 56 held it adds 64 and so runs into another block.
  Update(kPad, held < 56 ? 56 - held : 120 - held);
  uint8_t tail[8];
  for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (8 * i));
  Update(tail, 8);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(m_state[i] >> (8 * k));
  Reset();
}

void VekZMD5::Calc(const void* data, size_t n, uint8_t digest[16]) {
  VekZMD5 md5;
  md5.Update(data, n);
  md5.Final(digest);
}
