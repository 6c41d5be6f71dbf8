// The fast decoder's kernels: its own bit reader over the entropy-coded data (in place when
// the stream lies in memory), the block decoders that keep only the coefficients a depth
// needs, and the reduced integer inverse DCTs.
#include "VekBHJYCbCr422Decoder.h"
#include "VekBHJSimd.h"

const int32_t* const VekBHJYCbCr422Decoder::ms_zigzagtable = VekBHJZigzag;
const int32_t VekBHJYCbCr422Decoder::m_negate[16] = {0,   1,   3,    7,    15,   31,   63,    127,
                                                     255, 511, 1023, 2047, 4095, 8191, 16383, 32767};
const int32_t VekBHJYCbCr422Decoder::m_topbit[16] = {0,   1,   2,   4,    8,    16,   32,   64,
                                                     128, 256, 512, 1024, 2048, 4096, 8192, 16384};

namespace {

// Dequantised inputs are limited to +-2^20 (real data stays below 2^19), so that no sum of
// the two passes can overflow 32 bits whatever a stream holds.
inline int32_t KernelDequant(int16_t c, int32_t m) {
  const int64_t v = static_cast<int64_t>(c) * m;
  return static_cast<int32_t>(v > (1 << 20) ? (1 << 20) : (v < -(1 << 20) ? -(1 << 20) : v));
}

inline int32_t KernelMul(int32_t x, int32_t k) { return (x >> 4) * k; }

// One pass of the scaled flow over x[0..7]; Even6 replaces tmp12 by M(x2, 6).
template <bool Even6>
inline void KernelFlow(const int32_t* x, int32_t* o) {
  const int32_t tmp10 = x[0] + x[4], tmp11 = x[0] - x[4];
  const int32_t tmp13 = x[2] + x[6];
  const int32_t tmp12 = Even6 ? KernelMul(x[2], 6) : KernelMul(x[2] - x[6], 22) - tmp13;
  const int32_t tmp0 = tmp10 + tmp13, tmp3 = tmp10 - tmp13, tmp1 = tmp11 + tmp12, tmp2 = tmp11 - tmp12;
  const int32_t z13 = x[5] + x[3], z10 = x[5] - x[3], z11 = x[1] + x[7], z12 = x[1] - x[7];
  const int32_t tmp7 = z11 + z13;
  const int32_t z5 = KernelMul(z10 + z12, 29);
  const int32_t tmp6 = z5 - KernelMul(z10, 41) - tmp7;
  const int32_t tmp5 = KernelMul(z11 - z13, 22) - tmp6;
  const int32_t tmp4 = tmp5 + KernelMul(z12, 17) - z5;
  o[0] = tmp0 + tmp7;
  o[1] = tmp1 + tmp6;
  o[2] = tmp2 + tmp5;
  o[3] = tmp3 - tmp4;
  o[4] = tmp3 + tmp4;
  o[5] = tmp2 - tmp5;
  o[6] = tmp1 - tmp6;
  o[7] = tmp0 - tmp7;
}

template <int32_t N, bool Even6>
void KernelIDCT(const int32_t* mult, const int16_t* coef, int16_t* out) {
  int32_t work[8][8];  // [row][column], columns 0..N-1 filled
  for (int32_t c = 0; c < N; ++c) {
    bool acZero = true;
    for (int32_t r = 1; r < N; ++r) {
      if (coef[r * 8 + c]) {
        acZero = false;
        break;
      }
    }
    if (acZero) {
      const int32_t dc = KernelDequant(coef[c], mult[c]);
      for (int32_t r = 0; r < 8; ++r) work[r][c] = dc;
      continue;
    }
    int32_t x[8] = {}, o[8];
    for (int32_t r = 0; r < N; ++r) x[r] = KernelDequant(coef[r * 8 + c], mult[r * 8 + c]);
    KernelFlow<Even6>(x, o);
    for (int32_t r = 0; r < 8; ++r) work[r][c] = o[r];
  }
  for (int32_t r = 0; r < 8; ++r) {
    int32_t x[8] = {}, o[8];
    for (int32_t c = 0; c < N; ++c) x[c] = work[r][c];
    KernelFlow<Even6>(x, o);
    for (int32_t c = 0; c < 8; ++c) out[r * 8 + c] = static_cast<int16_t>(o[c] >> 8);
  }
}

}  // namespace

// The vector form where the processor has one and the multipliers suit it.
void VekBHJYCbCr422Decoder::IDCT8(const int32_t* m, const int16_t* coef, int16_t* out) {
  if (!VekBHJSimd::Available() || !VekBHJSimd::ScaledIDCT(8, false, m, coef, out)) KernelIDCT<8, false>(m, coef, out);
}
void VekBHJYCbCr422Decoder::IDCT6(const int32_t* m, const int16_t* coef, int16_t* out) {
  if (!VekBHJSimd::Available() || !VekBHJSimd::ScaledIDCT(6, true, m, coef, out)) KernelIDCT<6, true>(m, coef, out);
}
void VekBHJYCbCr422Decoder::IDCT4(const int32_t* m, const int16_t* coef, int16_t* out) {
  if (!VekBHJSimd::Available() || !VekBHJSimd::ScaledIDCT(4, true, m, coef, out)) KernelIDCT<4, true>(m, coef, out);
}
void VekBHJYCbCr422Decoder::IDCT2(const int32_t* m, const int16_t* coef, int16_t* out) {
  if (!VekBHJSimd::Available() || !VekBHJSimd::ScaledIDCT(2, false, m, coef, out)) KernelIDCT<2, false>(m, coef, out);
}

void VekBHJYCbCr422Decoder::IDCTPortable(int32_t n, const int32_t* m, const int16_t* coef, int16_t* out) {
  if (n == 8) KernelIDCT<8, false>(m, coef, out);
  else if (n == 6) KernelIDCT<6, true>(m, coef, out);
  else if (n == 4) KernelIDCT<4, true>(m, coef, out);
  else KernelIDCT<2, false>(m, coef, out);
}

void VekBHJYCbCr422Decoder::FillBuffer() {
  if (m_marker) return;
  if (!m_memMode) {
    VekBHJReadBitBuffer br(m_readBuffer);
    br.m_bits = m_bits;
    br.m_bitCount = m_bitCount;
    br.FillBuffer();
    m_bits = br.m_bits;
    m_bitCount = br.m_bitCount;
    m_marker = br.m_marker;
    return;
  }
  if (m_bitCount < 0) m_bitCount = 0;
  const int32_t want = m_bitCount > 16 ? 1 : 2;
  for (int32_t i = 0; i < want; ++i) {
    if (m_memCur >= m_memEnd) VekBHRaiseProblem(kVekBHProbDataEnded);
    uint32_t b = *m_memCur++;
    if (b == 0xFF) {
      if (m_memCur >= m_memEnd) VekBHRaiseProblem(kVekBHProbDataEnded);
      const uint8_t m = *m_memCur++;
      if (m != 0) {
        m_marker = m;
        return;
      }
    }
    m_bits |= b << (24 - m_bitCount);
    m_bitCount += 8;
  }
}

// The next four bytes, when they are plain data (no 0xFF among them), go straight into the
// accumulator, as many as fit; anything else (a marker, stuffing, the end of the bytes at
// hand) takes FillBuffer's byte-by-byte rules.
inline void VekBHJYCbCr422Decoder::Refill() {
  const uint8_t* cur = m_memMode ? m_memCur : m_readBuffer->m_cur;
  const uint8_t* end = m_memMode ? m_memEnd : m_readBuffer->m_end;
  if (m_marker == 0 && m_bitCount >= 0 && m_bitCount <= 24 && end - cur >= 4) {
    const uint32_t w = (static_cast<uint32_t>(cur[0]) << 24) | (static_cast<uint32_t>(cur[1]) << 16) |
                       (static_cast<uint32_t>(cur[2]) << 8) | cur[3];
    // A byte 0xFF of w is a zero byte of ~w.
    const uint32_t x = ~w;
    if (((x - 0x01010101u) & ~x & 0x80808080u) == 0) {
      const int32_t n = (32 - m_bitCount) >> 3;
      m_bits |= (w & (0xFFFFFFFFu << (32 - 8 * n))) >> m_bitCount;
      m_bitCount += 8 * n;
      if (m_memMode) m_memCur = cur + n;
      else m_readBuffer->m_cur += n;
      return;
    }
  }
  FillBuffer();
}

void VekBHJYCbCr422Decoder::CheckBits(int32_t n) {
  if (m_marker) {
    if (m_ImportantMarkerTable[m_marker]) VekBHRaiseMarker(m_marker);
    m_marker = 0;
  }
  FillBuffer();
  if (m_bitCount < n) VekBHRaiseMarker(m_marker);
}

void VekBHJYCbCr422Decoder::Flush() {
  // Never reads behind a marker that ended the data (those bytes are the next interval's).
  if (m_bitCount < 0 && !m_marker) {
    FillBuffer();
    if (m_bitCount < 0) VekBHRaiseMarker(m_marker);
  }
  m_bits = 0;
  m_bitCount = 0;
  m_marker = 0;
}

inline int32_t VekBHJYCbCr422Decoder::DecodeSymbol(const VekBHJHuffDTable& t) {
  if (m_bitCount < t.m_maxLength) Refill();
  const int32_t sym = t.m_lookup[m_bits >> (32 - t.m_maxLength)];
  const int32_t len = t.m_codeLength[sym];
  m_bits <<= len;
  m_bitCount -= len;
  return sym;
}

inline int32_t VekBHJYCbCr422Decoder::DecodeDCDiff(int32_t component) {
  const VekBHJHuffDTable& t = *m_dcTable[component];
  if (m_bitCount < t.m_maxLength) Refill();
  const uint32_t look = m_bits >> (32 - t.m_maxLength);
  const int32_t s = t.m_lookup[look];
  const int32_t len = t.m_codeLength[s];
  // A DC size above 15 can only come from a corrupt table.
  if (s > 15) VekBHRaiseProblem(kVekBHProbACRun);
  if (t.m_valueMask[s] != 0) {
    m_bits <<= len + s;
    m_bitCount -= len + s;
    return VekBHJExtend((look >> (t.m_maxLength - len - s)) & static_cast<uint32_t>(t.m_valueMask[s]), s);
  }
  m_bits <<= len;
  m_bitCount -= len;
  if (s == 0) return 0;
  if (m_bitCount < s) CheckBits(s);
  const uint32_t v = m_bits >> (32 - s);
  m_bits <<= s;
  m_bitCount -= s;
  return VekBHJExtend(v, s);
}

void VekBHJYCbCr422Decoder::SkipAC(int32_t k, int32_t component) {
  const VekBHJHuffDTable& ac = *m_acTable[component];
  // The accumulator stays in registers while codes are passed by whole.
  uint32_t bits = m_bits;
  int32_t count = m_bitCount;
  while (k <= 63) {
    if (count < VekBHJHuffDTable::kPeekBits) {
      m_bits = bits;
      m_bitCount = count;
      Refill();
      bits = m_bits;
      count = m_bitCount;
    }
    // Code and value bits passed by together when both lie in the bits held.
    const uint32_t e = ac.m_peekAC[bits >> (32 - VekBHJHuffDTable::kPeekBits)];
    const int32_t used = static_cast<int32_t>(e & 0xFF);
    if (used != 0 && used <= count) {
      bits <<= used;
      count -= used;
      k += static_cast<int32_t>((e >> 8) & 0xFF);
      continue;
    }
    m_bits = bits;
    m_bitCount = count;
    const int32_t rs = DecodeSymbol(ac);
    if (rs == 0) return;
    k += rs >> 4;
    const int32_t s = rs & 15;
    if (s) {
      if (m_bitCount < s) CheckBits(s);
      m_bits <<= s;
      m_bitCount -= s;
    }
    ++k;
    bits = m_bits;
    count = m_bitCount;
  }
  m_bits = bits;
  m_bitCount = count;
}

template <int32_t B>
void VekBHJYCbCr422Decoder::DecodeBlock(int16_t* block, int32_t component) {
  if (B == 63) {
    for (int32_t i = 0; i < 64; ++i) block[i] = 0;
  } else if (B == 46) {
    for (int32_t i = 1; i <= 45; ++i) block[i] = 0;
  } else if (B == 24) {
    for (int32_t i = 1; i <= 27; ++i) block[i] = 0;
  } else {
    block[1] = block[8] = block[9] = 0;
  }
  m_dcPred[component] = static_cast<int16_t>(m_dcPred[component] + DecodeDCDiff(component));
  block[0] = static_cast<int16_t>(m_dcPred[component]);
  const VekBHJHuffDTable& ac = *m_acTable[component];
  // The accumulator stays in registers; it goes back to the members before anything that
  // reads them or raises.
  uint32_t bits = m_bits;
  int32_t count = m_bitCount;
  int32_t k = 1;
  do {
    // Code and value together when both lie in the bits held.
    if (count < VekBHJHuffDTable::kPeekBits) {
      m_bits = bits;
      m_bitCount = count;
      Refill();
      bits = m_bits;
      count = m_bitCount;
    }
    const int32_t e = ac.m_fastAC[bits >> (32 - VekBHJHuffDTable::kFastBits)];
    const int32_t used = e & 0xFF;
    if (used != 0 && used <= count) {
      bits <<= used;
      count -= used;
      k += (e >> 8) & 0xFF;
      if (k > 63) {
        m_bits = bits;
        m_bitCount = count;
        VekBHRaiseProblem(kVekBHProbACRun);
      }
      block[ms_zigzagtable[k]] = static_cast<int16_t>(e >> 16);
      ++k;
      continue;
    }
    // The symbol from the short look-ahead when its code lies in the bits held.
    const uint32_t peek = ac.m_peekAC[bits >> (32 - VekBHJHuffDTable::kPeekBits)];
    const int32_t len = static_cast<int32_t>(peek >> 24);
    int32_t rs;
    if (len != 0 && len <= count) {
      rs = static_cast<int32_t>((peek >> 16) & 0xFF);
      bits <<= len;
      count -= len;
    } else {
      m_bits = bits;
      m_bitCount = count;
      rs = DecodeSymbol(ac);
      bits = m_bits;
      count = m_bitCount;
    }
    if (rs == 0) break;
    k += rs >> 4;
    if (k > 63) {
      m_bits = bits;
      m_bitCount = count;
      VekBHRaiseProblem(kVekBHProbACRun);
    }
    const int32_t s = rs & 15;
    if (s) {
      if (count < s) {
        m_bits = bits;
        m_bitCount = count;
        CheckBits(s);
        bits = m_bits;
        count = m_bitCount;
      }
      const uint32_t v = bits >> (32 - s);
      bits <<= s;
      count -= s;
      block[ms_zigzagtable[k]] = static_cast<int16_t>(VekBHJExtend(v, s));
    }
    ++k;
  } while (k <= B);
  m_bits = bits;
  m_bitCount = count;
  if (k > B && B < 63) SkipAC(k, component);
}

void VekBHJYCbCr422Decoder::Decode8(int16_t* block, int32_t component) { DecodeBlock<63>(block, component); }
void VekBHJYCbCr422Decoder::Decode6(int16_t* block, int32_t component) { DecodeBlock<46>(block, component); }
void VekBHJYCbCr422Decoder::Decode4(int16_t* block, int32_t component) { DecodeBlock<24>(block, component); }
void VekBHJYCbCr422Decoder::Decode2(int16_t* block, int32_t component) { DecodeBlock<4>(block, component); }

void VekBHJYCbCr422Decoder::DecodeDC(int16_t* block, int32_t component) {
  m_dcPred[component] = static_cast<int16_t>(m_dcPred[component] + DecodeDCDiff(component));
  block[0] = static_cast<int16_t>(m_dcPred[component]);
  SkipAC(1, component);
}
