// The fast decoder's kernels: its own bit reader over the entropy-coded data (in place when
// the stream lies in memory), the block decoders that keep only the coefficients a depth
// needs, and the reduced integer inverse DCTs.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// FillBuffer beyond its common case.
[[gnu::noinline]] void KernelFillBuffer(VekBHJYCbCr422Decoder& d) {
  if (!d.m_memMode) {
    VekBHJReadBitBuffer br(d.m_readBuffer);
    br.m_bits = d.m_bits;
    br.m_bitCount = d.m_bitCount;
    br.FillBuffer();
    d.m_bits = br.m_bits;
    d.m_bitCount = br.m_bitCount;
    d.m_marker = br.m_marker;
    return;
  }
  if (d.m_bitCount < 0) d.m_bitCount = 0;
  const int32_t want = d.m_bitCount > 16 ? 1 : 2;
  for (int32_t i = 0; i < want; ++i) {
    if (d.m_memCur >= d.m_memEnd) VekBHRaiseProblem(kVekBHProbDataEnded);
    uint32_t b = *d.m_memCur++;
    if (b == 0xFF) {
      if (d.m_memCur >= d.m_memEnd) VekBHRaiseProblem(kVekBHProbDataEnded);
      const uint8_t m = *d.m_memCur++;
      if (m != 0) {
        d.m_marker = m;
        return;
      }
    }
    d.m_bits |= b << (24 - d.m_bitCount);
    d.m_bitCount += 8;
  }
}

}  // namespace

void VekBHJYCbCr422Decoder::FillBuffer() {
  if (m_marker) return;
  // The common case, small enough to be inlined into the block decoders: 16 bits or fewer
  // held and two bytes that are neither 0xFF nor behind the end, in memory or in the read
  // buffer; both are taken, as the full rules take them.
  if (m_bitCount >= 0 && m_bitCount <= 16) {
    const uint8_t* cur = m_memMode ? m_memCur : m_readBuffer->m_cur;
    const uint8_t* end = m_memMode ? m_memEnd : m_readBuffer->m_end;
    if (end - cur >= 2 && cur[0] != 0xFF && cur[1] != 0xFF) {
      m_bits |= ((static_cast<uint32_t>(cur[0]) << 8) | cur[1]) << (16 - m_bitCount);
      m_bitCount += 16;
      if (m_memMode) m_memCur = cur + 2;
      else m_readBuffer->m_cur += 2;
      return;
    }
  }
  KernelFillBuffer(*this);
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

namespace {

// The bit state of one block in registers: a 64-bit accumulator (next bit at bit 63) that
// takes eight bytes at a time straight from the input when they are plain data (no 0xFF
// among them); anything else (a marker, stuffing, the end of the bytes at hand) goes through
// the decoder's FillBuffer and its byte-by-byte rules. The members hold at most 32 bits: what
// lies here beyond them is always whole plain bytes, which Store hands back to the input.
// Everything that reads the members or raises runs after Store.
struct KernelBitState {
  uint64_t acc;
  int32_t count;
  const uint8_t* cur;
  const uint8_t* end;
};

inline KernelBitState KernelLoadBits(const VekBHJYCbCr422Decoder& d) {
  return KernelBitState{static_cast<uint64_t>(d.m_bits) << 32, d.m_bitCount,
                        d.m_memMode ? d.m_memCur : d.m_readBuffer->m_cur,
                        d.m_memMode ? d.m_memEnd : d.m_readBuffer->m_end};
}

inline void KernelStoreBits(VekBHJYCbCr422Decoder& d, KernelBitState s) {
  if (s.count > 32) {
    const int32_t n = (s.count - 25) >> 3;  // whole bytes beyond 32 bits
    s.count -= 8 * n;
    s.cur -= n;
    s.acc &= ~(~uint64_t{0} >> s.count);
  }
  d.m_bits = static_cast<uint32_t>(s.acc >> 32);
  d.m_bitCount = s.count;
  if (d.m_memMode) d.m_memCur = s.cur;
  else d.m_readBuffer->m_cur = const_cast<uint8_t*>(s.cur);
}

// The rare paths take and give the state by value, so that the block decoders keep it in
// registers (a helper given the state's address would make them keep it in memory).
[[gnu::noinline]] KernelBitState KernelFillBits(VekBHJYCbCr422Decoder& d, KernelBitState s) {
  KernelStoreBits(d, s);
  d.FillBuffer();
  return KernelLoadBits(d);
}

[[gnu::noinline]] KernelBitState KernelCheckBits(VekBHJYCbCr422Decoder& d, KernelBitState s, int32_t n) {
  KernelStoreBits(d, s);
  d.CheckBits(n);
  return KernelLoadBits(d);
}

[[gnu::noinline, noreturn]] void KernelRaiseBits(VekBHJYCbCr422Decoder& d, KernelBitState s, int32_t problem) {
  KernelStoreBits(d, s);
  VekBHRaiseProblem(problem);
}

class KernelBits {
 public:
  explicit KernelBits(VekBHJYCbCr422Decoder& d) : m_d(d), m_s(KernelLoadBits(d)) {}

  [[gnu::always_inline]] void Store() { KernelStoreBits(m_d, m_s); }
  [[gnu::always_inline]] void Refill() {
    if (m_d.m_marker == 0 && m_s.count >= 0 && m_s.count <= 56 && m_s.end - m_s.cur >= 8) {
      uint64_t w;
      std::memcpy(&w, m_s.cur, 8);
      w = __builtin_bswap64(w);
      // A byte 0xFF of w is a zero byte of ~w.
      const uint64_t x = ~w;
      if (((x - 0x0101010101010101u) & ~x & 0x8080808080808080u) == 0) {
        const int32_t n = (64 - m_s.count) >> 3;
        m_s.acc |= (w & (~uint64_t{0} << (64 - 8 * n))) >> m_s.count;
        m_s.count += 8 * n;
        m_s.cur += n;
        return;
      }
    }
    m_s = KernelFillBits(m_d, m_s);
  }
  // The next n bits (n <= 32) without taking them.
  [[gnu::always_inline]] uint32_t Peek(int32_t n) const { return static_cast<uint32_t>(m_s.acc >> (64 - n)); }
  [[gnu::always_inline]] void Drop(int32_t n) {
    m_s.acc <<= n;
    m_s.count -= n;
  }
  // Drop(n) with the shift taken from the low six bits of entry, which hold n (the shift
  // counts no more: no mask between the look-up and the shift).
  [[gnu::always_inline]] void DropFrom(uint32_t entry, int32_t n) {
    static_assert(VekBHJHuffDTable::kFastBits < 64, "bits used must fit in six bits");
    m_s.acc <<= (entry & 63);
    m_s.count -= n;
  }
  [[gnu::always_inline]] int32_t Count() const { return m_s.count; }
  // n value bits (1..16), made available by the decoder's CheckBits when they are not held.
  [[gnu::always_inline]] uint32_t Take(int32_t n) {
    if (m_s.count < n) m_s = KernelCheckBits(m_d, m_s, n);
    const uint32_t v = Peek(n);
    Drop(n);
    return v;
  }
  // One symbol by the table's full look-up (missing bits read as 0).
  [[gnu::always_inline]] int32_t Symbol(const VekBHJHuffDTable& t) {
    if (m_s.count < t.m_maxLength) Refill();
    const int32_t sym = t.m_lookup[Peek(t.m_maxLength)];
    Drop(t.m_codeLength[sym]);
    return sym;
  }
  [[noreturn]] void Raise(int32_t problem) { KernelRaiseBits(m_d, m_s, problem); }

 private:
  VekBHJYCbCr422Decoder& m_d;
  KernelBitState m_s;
};

// VekBHJExtend without a branch on the value's sign, for 1 <= s <= 15 and v below 2^s.
[[gnu::always_inline]] constexpr int32_t KernelExtendFlat(uint32_t v, int32_t s) {
  const int32_t clear = static_cast<int32_t>((v >> (s - 1)) & 1) - 1;  // -1 when the top bit is clear
  return static_cast<int32_t>(v) + (clear & (1 - (1 << s)));
}

// Every size and value VekBHJExtend takes it for (sizes above 12 at their edges and middles).
static_assert([] {
  for (int32_t s = 1; s <= 15; ++s) {
    const uint32_t n = 1u << s;
    for (uint32_t v = 0; v < n; v = (s > 12 && v == 3) ? n / 2 - 2 : (s > 12 && v == n / 2 + 2) ? n - 4 : v + 1) {
      const int32_t plain = v < n / 2 ? static_cast<int32_t>(v) - static_cast<int32_t>(n - 1) : static_cast<int32_t>(v);
      if (KernelExtendFlat(v, s) != plain) return false;
    }
  }
  return true;
}());

// The DC difference of one block. The bit state's helpers are always inlined: the state
// then stays in registers instead of going through memory at every symbol.
// Flat: the value extended without a branch (KernelExtendFlat).
template <bool Flat = false>
[[gnu::always_inline]] inline int32_t KernelDCDiff(KernelBits& b, const VekBHJHuffDTable& t) {
  if (b.Count() < t.m_maxLength) b.Refill();
  const uint32_t look = b.Peek(t.m_maxLength);
  const int32_t s = t.m_lookup[look];
  const int32_t len = t.m_codeLength[s];
  // A DC size above 15 can only come from a corrupt table.
  if (s > 15) b.Raise(kVekBHProbACRun);
  if (t.m_valueMask[s] != 0) {
    b.Drop(len + s);
    const uint32_t v = (look >> (t.m_maxLength - len - s)) & static_cast<uint32_t>(t.m_valueMask[s]);
    return Flat ? KernelExtendFlat(v, s) : VekBHJExtend(v, s);
  }
  b.Drop(len);
  if (s == 0) return 0;
  return Flat ? KernelExtendFlat(b.Take(s), s) : VekBHJExtend(b.Take(s), s);
}

// Passes by the coefficients from position k on (a run past 63 ends the block quietly).
[[gnu::always_inline]] inline void KernelSkipAC(KernelBits& b, const VekBHJHuffDTable& ac, int32_t k) {
  while (k <= 63) {
    if (b.Count() < VekBHJHuffDTable::kPeekBits) b.Refill();
    // Whole codes with their value bits passed by together when they lie in the bits held
    // and none but the last can carry the position past 63.
    const uint32_t e = ac.m_skipAC[b.Peek(VekBHJHuffDTable::kPeekBits)];
    const int32_t used = static_cast<int32_t>(e & 0x7F);
    const int32_t to = k + static_cast<int32_t>(e >> 8);
    if (used != 0 && used <= b.Count()) {
      if (e & VekBHJHuffDTable::kSkipEndFlag) {
        if (to <= 63) {
          b.Drop(used);
          return;
        }
      } else if (to <= 64) {
        b.Drop(used);
        k = to;
        continue;
      }
    }
    const uint32_t one = ac.m_peekAC[b.Peek(VekBHJHuffDTable::kPeekBits)];
    const int32_t oneUsed = static_cast<int32_t>(one & 0xFF);
    if (oneUsed != 0 && oneUsed <= b.Count()) {
      b.Drop(oneUsed);
      k += static_cast<int32_t>((one >> 8) & 0xFF);
      continue;
    }
    const int32_t rs = b.Symbol(ac);
    if (rs == 0) return;
    k += rs >> 4;
    const int32_t s = rs & 15;
    if (s) b.Take(s);
    ++k;
  }
}

}  // namespace

template <int32_t B, bool Lean>
void VekBHJYCbCr422Decoder::DecodeBlock(int16_t* block, int32_t component) {
  if (B == 63 && Lean) {
    // Eight plain stores: the loop below becomes a string store, whose start-up costs
    // several times as much for 128 bytes.
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i* const v = reinterpret_cast<__m128i*>(block);
    _mm_storeu_si128(v, zero);
    _mm_storeu_si128(v + 1, zero);
    _mm_storeu_si128(v + 2, zero);
    _mm_storeu_si128(v + 3, zero);
    _mm_storeu_si128(v + 4, zero);
    _mm_storeu_si128(v + 5, zero);
    _mm_storeu_si128(v + 6, zero);
    _mm_storeu_si128(v + 7, zero);
#else
    std::memset(block, 0, 64 * sizeof(int16_t));
#endif
  } else if (B == 63) {
    for (int32_t i = 0; i < 64; ++i) block[i] = 0;
  } else if (B == 46) {
    for (int32_t i = 1; i <= 45; ++i) block[i] = 0;
  } else if (B == 24) {
    for (int32_t i = 1; i <= 27; ++i) block[i] = 0;
  } else {
    block[1] = block[8] = block[9] = 0;
  }
  KernelBits b(*this);
  m_dcPred[component] = static_cast<int16_t>(m_dcPred[component] + KernelDCDiff<Lean>(b, *m_dcTable[component]));
  block[0] = static_cast<int16_t>(m_dcPred[component]);
  const VekBHJHuffDTable& ac = *m_acTable[component];
  int32_t k = 1;
  do {
    if (b.Count() < VekBHJHuffDTable::kPeekBits) b.Refill();
    // Code and value together when both lie in the bits held.
    const int32_t e = ac.m_fastAC[b.Peek(VekBHJHuffDTable::kFastBits)];
    const int32_t used = e & 0xFF;
    if (used != 0 && used <= b.Count()) {
      if (Lean) {
        // The shift straight from the entry (its bits used are below 64): one step less
        // between the look-up and the next.
        b.DropFrom(static_cast<uint32_t>(e), used);
      } else {
        b.Drop(used);
      }
      k += (e >> 8) & 0xFF;
      // Below the bound (46 at most) a run of at most 15 cannot carry k past 63.
      if (B == 63 && k > 63) b.Raise(kVekBHProbACRun);
      block[ms_zigzagtable[k]] = static_cast<int16_t>(e >> 16);
      ++k;
      continue;
    }
    // The symbol from the short look-ahead when its code lies in the bits held.
    const uint32_t peek = ac.m_peekAC[b.Peek(VekBHJHuffDTable::kPeekBits)];
    const int32_t len = static_cast<int32_t>(peek >> 24);
    int32_t rs;
    if (len != 0 && len <= b.Count()) {
      rs = static_cast<int32_t>((peek >> 16) & 0xFF);
      b.Drop(len);
    } else {
      rs = b.Symbol(ac);
    }
    if (rs == 0) {
      b.Store();
      return;
    }
    k += rs >> 4;
    if (k > 63) b.Raise(kVekBHProbACRun);
    const int32_t s = rs & 15;
    if (s) block[ms_zigzagtable[k]] = static_cast<int16_t>(Lean ? KernelExtendFlat(b.Take(s), s) : VekBHJExtend(b.Take(s), s));
    ++k;
  } while (k <= B);
  if (B < 63) KernelSkipAC(b, ac, k);
  b.Store();
}

void VekBHJYCbCr422Decoder::Decode8(int16_t* block, int32_t component) { DecodeBlock<63>(block, component); }
void VekBHJYCbCr422Decoder::Decode8Lean(int16_t* block, int32_t component) { DecodeBlock<63, true>(block, component); }
void VekBHJYCbCr422Decoder::Decode6(int16_t* block, int32_t component) { DecodeBlock<46>(block, component); }
void VekBHJYCbCr422Decoder::Decode4(int16_t* block, int32_t component) { DecodeBlock<24>(block, component); }
void VekBHJYCbCr422Decoder::Decode2(int16_t* block, int32_t component) { DecodeBlock<4>(block, component); }

void VekBHJYCbCr422Decoder::DecodeDC(int16_t* block, int32_t component) {
  KernelBits b(*this);
  m_dcPred[component] = static_cast<int16_t>(m_dcPred[component] + KernelDCDiff(b, *m_dcTable[component]));
  block[0] = static_cast<int16_t>(m_dcPred[component]);
  KernelSkipAC(b, *m_acTable[component], 1);
  b.Store();
}
