#include "VekBHJHuffEncoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "VekBHJSimd.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The s low bits of v (v >= 0) or of v - 1 (v < 0); s is 0..16.
inline uint32_t HuffExtraBits(int32_t v, int32_t s) {
  const int32_t bits = v < 0 ? v - 1 : v;
  return static_cast<uint32_t>(bits) & ((1u << s) - 1u);
}

// An AC symbol has room for 15 bits of size: a term of -32768, which a coefficient block
// from elsewhere may hold, is coded as -32767 rather than as a symbol of the next run.
inline int32_t HuffAcTerm(int32_t c) { return c < -32767 ? -32767 : c; }

// The number of bits of (n >> 1): the e of an EOBe symbol for a run of n.
inline int32_t HuffRunBits(int32_t n) {
  int32_t e = 0;
  while ((n >>= 1) != 0) ++e;
  return e;
}

// The block's AC terms in zigzag order into zz, and bit k of the result set where position
// k holds a non-zero coefficient (bit 0, the DC term, clear): the zero runs are then the gaps
// between set bits.
inline uint64_t HuffZigzagMask(const VEKBHJCOEFBLOCK& block, int16_t* zz) {
#pragma GCC unroll 64
  for (int32_t k = 0; k < 64; ++k) zz[k] = block[VekBHJZigzag[k]];
  uint64_t mask = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int32_t k = 0; k < 64; k += 16) {
    const __m128i a = _mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(zz + k)), zero);
    const __m128i b = _mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(zz + k + 8)), zero);
    mask |= static_cast<uint64_t>(static_cast<uint16_t>(~_mm_movemask_epi8(_mm_packs_epi16(a, b)))) << k;
  }
#else
  for (int32_t k = 0; k < 64; ++k) mask |= static_cast<uint64_t>(zz[k] != 0) << k;
#endif
  return mask & ~uint64_t{1};
}

// Whether a coefficient of the block (in zigzag order) is -32768.
inline bool HuffHasMinimum(const int16_t* zz) {
#if defined(__SSE2__)
  const __m128i minimum = _mm_set1_epi16(INT16_MIN);
  __m128i any = _mm_setzero_si128();
  for (int32_t k = 0; k < 64; k += 8) {
    any = _mm_or_si128(any, _mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(zz + k)), minimum));
  }
  return _mm_movemask_epi8(any) != 0;
#else
  bool any = false;
  for (int32_t k = 0; k < 64; ++k) any |= zz[k] == INT16_MIN;
  return any;
#endif
}

// The block's AC terms (in zigzag order) as HuffAcTerm codes them, checked once a block.
inline void HuffLimitAcTerms(int16_t* zz) {
  if (!HuffHasMinimum(zz)) return;
  for (int32_t k = 1; k < 64; ++k) zz[k] = static_cast<int16_t>(HuffAcTerm(zz[k]));
}

// The block's AC terms in zigzag order into zz (32-byte aligned), limited as HuffAcTerm
// codes them, and their mask of non-zero terms: by the vector shuffles when lanes is set,
// else gathered one by one. The same terms and mask either way.
inline uint64_t HuffZigzagTerms(const VEKBHJCOEFBLOCK& block, int16_t* zz, bool lanes) {
  if (lanes) {
    bool minimum = false;
    const uint64_t mask = VekBHJSimd::ZigzagMask(block, zz, &minimum);
    if (minimum) {
      for (int32_t k = 1; k < 64; ++k) zz[k] = static_cast<int16_t>(HuffAcTerm(zz[k]));
    }
    return mask;
  }
  const uint64_t mask = HuffZigzagMask(block, zz);
  HuffLimitAcTerms(zz);
  return mask;
}

}  // namespace

// ---------------------------------------------------------------------------------------
bool VekBHJHuffCTable::ExpandSection(const VEKBHJHUFFMANTABLE& table, int32_t section) {
  std::memset(m_code[section], 0, sizeof m_code[section]);
  std::memset(m_length[section], 0, sizeof m_length[section]);
  int32_t total = 0;
  for (int32_t len = 0; len < 16; ++len) {
    if (table.counts[len] < 0) return false;
    total += table.counts[len];
    if (total > 256) return false;
  }
  uint32_t code = 0;
  int32_t p = 0;
  for (int32_t len = 1; len <= 16; ++len) {
    for (int32_t i = 0; i < table.counts[len - 1]; ++i) {
      if (code >= (1u << len)) return false;  // more codes than the lengths allow
      const uint8_t symbol = table.values[p++];
      m_code[section][symbol] = static_cast<int32_t>(code);
      m_length[section][symbol] = len;
      ++code;
    }
    code <<= 1;
  }
  return true;
}

bool VekBHJHuffCTable::Expand(const VEKBHJHUFFMANTABLE& dc, const VEKBHJHUFFMANTABLE& ac) {
  return ExpandSection(dc, 0) && ExpandSection(ac, 1);
}

bool VekBHJHuffCTable::Expand(const VEKBHJHUFFMANTABLE& table) { return ExpandSection(table, 0); }

// ---------------------------------------------------------------------------------------
void VekBHJHuffmanEncoder::Configure(VekBHJWriteBitBuffer* bits, const VEKBHJPEGINFO::SCANINFO* scan,
                                     const VekBHJHuffCTable* table) {
  m_bits = bits;
  m_scan = scan;
  m_table = table;
  m_zigzagLanes = m_bVectorZigzag && VekBHJSimd::Available();
  // Tables built from this scan's counts hold every run symbol the scan needs; tables
  // without any (Annex K) cannot code a run longer than one band.
  m_maxEOBRun = 1;
  for (int32_t e = 1; e <= 14; ++e) {
    if (table->m_length[1][e << 4] > 0) m_maxEOBRun = kMaxEOBRun;
  }
  // The code and length of each symbol with its extra bits' room: symbol s of the DC section
  // and the low 4 bits of an AC symbol give the number of extra bits.
  for (int32_t s = 0; s < 17; ++s) {
    const uint32_t extra = static_cast<uint32_t>(s);
    m_dcWords[s] = (static_cast<uint64_t>(static_cast<uint32_t>(table->m_length[0][s]) + extra) << 32) |
                   (static_cast<uint32_t>(table->m_code[0][s]) << extra);
  }
  for (int32_t s = 0; s < 256; ++s) {
    const uint32_t extra = static_cast<uint32_t>(s & 15);
    m_acWords[s] = (static_cast<uint64_t>(static_cast<uint32_t>(table->m_length[1][s]) + extra) << 32) |
                   (static_cast<uint32_t>(table->m_code[1][s]) << extra);
  }
  if (scan->ss == 0 && scan->se == 63) {
    m_routine = m_bBulkWords ? &VekBHJHuffmanEncoder::EncodeSequencialBulk : &VekBHJHuffmanEncoder::EncodeSequencial;
  } else if (scan->ss == 0) {
    m_routine = scan->ah != 0 ? &VekBHJHuffmanEncoder::EncodeDCRefine : &VekBHJHuffmanEncoder::EncodeDC;
  } else if (scan->ah != 0) {
    m_routine = &VekBHJHuffmanEncoder::EncodeACRefine;
    if (!m_correction.GetPtr()) m_correction.Alloc(kCorrectionBits);
  } else {
    m_routine = &VekBHJHuffmanEncoder::EncodeAC;
  }
}

void VekBHJHuffmanEncoder::EncodeSequencial(const VEKBHJCOEFBLOCK& block) {
  const int32_t diff = static_cast<int16_t>(block[0] - m_lastDC);
  m_lastDC = block[0];
  PutDCWithBits(diff);
  const int32_t* code = m_table->m_code[1];
  const int32_t* length = m_table->m_length[1];
  alignas(32) int16_t zz[64];
  uint64_t mask = HuffZigzagTerms(block, zz, m_zigzagLanes);
  // The bit state in registers over the block.
  VekBHJWriteBitBuffer& bits = *m_bits;
  uint64_t acc = bits.m_accumulator;
  uint32_t count = bits.m_count;
  int32_t k = 0;  // the last position coded
  while (mask) {
    const int32_t next = __builtin_ctzll(mask);
    mask &= mask - 1;
    int32_t r = next - k - 1;
    k = next;
    for (; r > 15; r -= 16) {
      bits.WriteBitsTo(acc, count, static_cast<uint32_t>(code[0xF0]), static_cast<uint32_t>(length[0xF0]));
    }
    const int32_t c = zz[k];
    const int32_t s = VekBHJCategory(c);
    const int32_t symbol = (r << 4) + s;
    // The code and its extra bits in one write (at most 16 + 16 bits).
    bits.WriteBitsTo(acc, count, (static_cast<uint32_t>(code[symbol]) << s) | HuffExtraBits(c, s),
                     static_cast<uint32_t>(length[symbol] + s));
  }
  if (k < 63) bits.WriteBitsTo(acc, count, static_cast<uint32_t>(code[0]), static_cast<uint32_t>(length[0]));
  bits.m_accumulator = acc;
  bits.m_count = count;
}

// The same codes, each written as one entry of the words table (the code shifted over its
// extra bits, the two lengths added) into bits held in registers; a word that fills goes to
// a local array whether or not one did (the index moves on only when it did), and the
// block's words go to the packer together at the end: no branch on each code and no call in
// the loop.
void VekBHJHuffmanEncoder::EncodeSequencialBulk(const VEKBHJCOEFBLOCK& block) {
  VekBHJWriteBitBuffer& bits = *m_bits;
  uint64_t acc = bits.m_accumulator;
  uint32_t count = bits.m_count;
  // At most 64 codes of 32 bits and an end of band: 66 words with what was pending.
  uint32_t words[72];
  int32_t n = 0;
  const auto put = [&](uint64_t entry, uint32_t extra) {
    count += static_cast<uint32_t>(entry >> 32);
    acc |= ((static_cast<uint64_t>(static_cast<uint32_t>(entry) | extra)) << 1) << (63 - count);
    words[n] = static_cast<uint32_t>(acc >> 32);
    const uint32_t full = count >> 5;  // count is at most 63
    n += static_cast<int32_t>(full);
    acc <<= full * 32;
    count -= full * 32;
  };
  alignas(32) int16_t zz[64];
  uint64_t mask = HuffZigzagTerms(block, zz, m_zigzagLanes);
  const int32_t diff = static_cast<int16_t>(block[0] - m_lastDC);
  m_lastDC = block[0];
  const int32_t ds = VekBHJCategory(diff);
  put(m_dcWords[ds], HuffExtraBits(diff, ds));
  const uint64_t* acWords = m_acWords;
  int32_t k = 0;  // the last position coded
  while (mask) {
    const int32_t next = __builtin_ctzll(mask);
    mask &= mask - 1;
    int32_t r = next - k - 1;
    k = next;
    for (; r > 15; r -= 16) put(acWords[0xF0], 0);
    const int32_t c = zz[k];
    const int32_t s = VekBHJCategory(c);
    put(acWords[(r << 4) + s], HuffExtraBits(c, s));
  }
  if (k < 63) put(acWords[0], 0);
  bits.m_accumulator = acc;
  bits.m_count = count;
  bits.EmitWords(words, n);
}

void VekBHJHuffmanEncoder::EncodeDC(const VEKBHJCOEFBLOCK& block) {
  const int32_t v = block[0] >> m_scan->al;
  const int32_t diff = static_cast<int16_t>(v - m_lastDC);
  m_lastDC = static_cast<int16_t>(v);
  PutDCWithBits(diff);
}

void VekBHJHuffmanEncoder::EncodeDCRefine(const VEKBHJCOEFBLOCK& block) {
  m_bits->WriteBits(static_cast<uint32_t>(block[0] >> m_scan->al) & 1u, 1);
}

void VekBHJHuffmanEncoder::EncodeAC(const VEKBHJCOEFBLOCK& block) {
  const int32_t al = m_scan->al;
  int32_t r = 0;
  for (int32_t k = m_scan->ss; k <= m_scan->se; ++k) {
    const int32_t c = block[VekBHJZigzag[k]];
    if (c == 0) {
      ++r;
      continue;
    }
    FlushEOBRUN();
    for (; r > 15; r -= 16) PutAC(0xF0);
    int32_t m, bits;
    if (c > 0) {
      m = c >> al;
      bits = m;
    } else {
      m = (-HuffAcTerm(c)) >> al;
      bits = ~m;
    }
    if (m == 0) {
      ++r;
      continue;
    }
    const int32_t s = VekBHJCategory(m);
    PutAC((r << 4) + s);
    m_bits->WriteBits(static_cast<uint32_t>(bits) & ((1u << s) - 1u), static_cast<uint32_t>(s));
    r = 0;
  }
  if (r > 0) {
    if (++m_eobRun >= m_maxEOBRun) FlushEOBRUN();
  }
}

void VekBHJHuffmanEncoder::EncodeACRefine(const VEKBHJCOEFBLOCK& block) {
  const int32_t ss = m_scan->ss, se = m_scan->se, al = m_scan->al;
  int32_t a[64];
  int32_t eobPos = -1;
  for (int32_t k = ss; k <= se; ++k) {
    const int32_t c = block[VekBHJZigzag[k]];
    a[k] = (c < 0 ? -c : c) >> al;
    if (a[k] == 1) eobPos = k;
  }
  int16_t* buffer = m_correction.GetPtr();
  int16_t* mine = buffer + m_pendingBits;  // this block's correction bits
  int32_t n = 0;
  int32_t r = 0;
  for (int32_t k = ss; k <= se; ++k) {
    if (a[k] == 0) {
      ++r;
      continue;
    }
    while (r > 15 && k <= eobPos) {
      FlushEOBRUN();
      PutAC(0xF0);
      r -= 16;
      PutCorrection(mine, n);
      mine = buffer;
      n = 0;
    }
    if (a[k] > 1) {
      mine[n++] = static_cast<int16_t>(a[k] & 1);
      continue;
    }
    FlushEOBRUN();
    PutAC((r << 4) + 1);
    m_bits->WriteBits(block[VekBHJZigzag[k]] < 0 ? 0u : 1u, 1);
    PutCorrection(mine, n);
    mine = buffer;
    n = 0;
    r = 0;
  }
  if (r > 0 || n > 0) {
    ++m_eobRun;
    m_pendingBits += n;
    if (m_eobRun >= m_maxEOBRun || m_pendingBits > kCorrectionLimit) FlushEOBRUN();
  }
}

void VekBHJHuffmanEncoder::FlushEOBRUN() {
  if (m_eobRun > 0) {
    const int32_t e = HuffRunBits(m_eobRun);
    PutAC(e << 4);
    if (e) m_bits->WriteBits(static_cast<uint32_t>(m_eobRun) & ((1u << e) - 1u), static_cast<uint32_t>(e));
    m_eobRun = 0;
  }
  if (m_pendingBits > 0) {
    PutCorrection(m_correction.GetPtr(), m_pendingBits);
    m_pendingBits = 0;
  }
}

void VekBHJHuffmanEncoder::PutDCWithBits(int32_t diff) {
  const int32_t s = VekBHJCategory(diff);
  m_bits->WriteBits((static_cast<uint32_t>(m_table->m_code[0][s]) << s) | (s ? HuffExtraBits(diff, s) : 0u),
                    static_cast<uint32_t>(m_table->m_length[0][s] + s));
}

void VekBHJHuffmanEncoder::EncodeLossless(int16_t diff) {
  const int32_t s = VekBHJCategory(diff);
  PutDC(s);
  if (s > 0 && s < 16) m_bits->WriteBits(HuffExtraBits(diff, s), static_cast<uint32_t>(s));
}

// ---------------------------------------------------------------------------------------
VekBHJHuffmanCollector::VekBHJHuffmanCollector() {
  std::memset(m_dcCount, 0, sizeof m_dcCount);
  std::memset(m_acCount, 0, sizeof m_acCount);
}

void VekBHJHuffmanCollector::Configure(const VEKBHJPEGINFO::SCANINFO* scan) {
  m_scan = scan;
  if (scan->ss == 0 && scan->se == 63) {
    m_routine = &VekBHJHuffmanCollector::EncodeSequencial;
  } else if (scan->ss == 0) {
    m_routine = scan->ah != 0 ? &VekBHJHuffmanCollector::EncodeDCRefine : &VekBHJHuffmanCollector::EncodeDC;
  } else {
    m_routine = scan->ah != 0 ? &VekBHJHuffmanCollector::EncodeACRefine : &VekBHJHuffmanCollector::EncodeAC;
  }
}

void VekBHJHuffmanCollector::EncodeSequencial(const VEKBHJCOEFBLOCK& block, VekBHWork* work) {
  const int32_t diff = static_cast<int16_t>(block[0] - work->lastDC);
  work->lastDC = block[0];
  ++m_dcCount[VekBHJCategory(diff)];
  int32_t r = 0;
  for (int32_t k = 1; k < 64; ++k) {
    const int32_t c = block[VekBHJZigzag[k]];
    if (c == 0) {
      ++r;
      continue;
    }
    for (; r > 15; r -= 16) ++m_acCount[0xF0];
    ++m_acCount[(r << 4) + VekBHJCategory(HuffAcTerm(c))];
    r = 0;
  }
  if (r > 0) ++m_acCount[0];
}

void VekBHJHuffmanCollector::EncodeDC(const VEKBHJCOEFBLOCK& block, VekBHWork* work) {
  const int32_t v = block[0] >> m_scan->al;
  const int32_t diff = static_cast<int16_t>(v - work->lastDC);
  work->lastDC = static_cast<int16_t>(v);
  ++m_dcCount[VekBHJCategory(diff)];
}

void VekBHJHuffmanCollector::EncodeDCRefine(const VEKBHJCOEFBLOCK&, VekBHWork*) {}

void VekBHJHuffmanCollector::EncodeAC(const VEKBHJCOEFBLOCK& block, VekBHWork* work) {
  const int32_t al = m_scan->al;
  int32_t r = 0;
  for (int32_t k = m_scan->ss; k <= m_scan->se; ++k) {
    const int32_t c = block[VekBHJZigzag[k]];
    if (c == 0) {
      ++r;
      continue;
    }
    FlushEOBRUN(work);
    for (; r > 15; r -= 16) ++m_acCount[0xF0];
    const int32_t m = (c > 0 ? c : -HuffAcTerm(c)) >> al;
    if (m == 0) {
      ++r;
      continue;
    }
    ++m_acCount[(r << 4) + VekBHJCategory(m)];
    r = 0;
  }
  if (r > 0) {
    if (++work->eobRun == VekBHJHuffmanEncoder::kMaxEOBRun) FlushEOBRUN(work);
  }
}

void VekBHJHuffmanCollector::EncodeACRefine(const VEKBHJCOEFBLOCK& block, VekBHWork* work) {
  const int32_t ss = m_scan->ss, se = m_scan->se, al = m_scan->al;
  int32_t a[64];
  int32_t eobPos = -1;
  for (int32_t k = ss; k <= se; ++k) {
    const int32_t c = block[VekBHJZigzag[k]];
    a[k] = (c < 0 ? -c : c) >> al;
    if (a[k] == 1) eobPos = k;
  }
  int32_t n = 0;
  int32_t r = 0;
  for (int32_t k = ss; k <= se; ++k) {
    if (a[k] == 0) {
      ++r;
      continue;
    }
    while (r > 15 && k <= eobPos) {
      FlushEOBRUN(work);
      ++m_acCount[0xF0];
      r -= 16;
      n = 0;
    }
    if (a[k] > 1) {
      ++n;
      continue;
    }
    FlushEOBRUN(work);
    ++m_acCount[(r << 4) + 1];
    n = 0;
    r = 0;
  }
  if (r > 0 || n > 0) {
    ++work->eobRun;
    work->pendingBits += n;
    if (work->eobRun == VekBHJHuffmanEncoder::kMaxEOBRun ||
        work->pendingBits > VekBHJHuffmanEncoder::kCorrectionLimit) {
      FlushEOBRUN(work);
    }
  }
}

int32_t VekBHJHuffmanCollector::FlushEOBRUN(VekBHWork* work) {
  int32_t symbol = 0;
  if (work->eobRun > 0) {
    symbol = HuffRunBits(work->eobRun) << 4;
    ++m_acCount[symbol];
  }
  work->eobRun = 0;
  work->pendingBits = 0;
  return symbol;
}

bool VekBHJHuffmanCollector::CreateTable(VEKBHJHUFFMANTABLE& dc, VEKBHJHUFFMANTABLE& ac) {
  const bool a = CreateEachTable(m_dcCount, dc);
  const bool b = CreateEachTable(m_acCount, ac);
  return a && b;
}

bool VekBHJHuffmanCollector::CreateTable(VEKBHJHUFFMANTABLE& dc) { return CreateEachTable(m_dcCount, dc); }

namespace {

// The order in which the table builder merges its symbols: the smaller count first, of equal
// counts the larger symbol (what a walk over the symbols in ascending order keeping the last
// of the smallest finds).
struct VekBHJHuffMergeOrder {
  const uint32_t* freq;
  bool operator()(int32_t a, int32_t b) const { return freq[a] != freq[b] ? freq[a] < freq[b] : a > b; }
};

// Joins the trees of c1 and c2 (each a chain of symbols through others): every symbol of both
// gets one bit more, and c2's chain goes on from the end of c1's.
void VekBHJHuffJoinTrees(int32_t* codesize, int32_t* others, int32_t c1, int32_t c2) {
  ++codesize[c1];
  while (others[c1] >= 0) {
    c1 = others[c1];
    ++codesize[c1];
  }
  others[c1] = c2;
  ++codesize[c2];
  while (others[c2] >= 0) {
    c2 = others[c2];
    ++codesize[c2];
  }
}

// The number of codes of each length (bits[1..32]) limited to 16 bits, the all-ones code of
// the longest taken out, into the table's counts.
void VekBHJHuffLimitLengths(int32_t* bits, VEKBHJHUFFMANTABLE* out) {
  for (int32_t i = 32; i > 16; --i) {
    while (bits[i] > 0) {
      int32_t j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      bits[i - 1] += 1;
      bits[j + 1] += 2;
      bits[j] -= 1;
    }
  }
  int32_t i = 16;
  while (i > 0 && bits[i] == 0) --i;
  if (i > 0) --bits[i];
  for (int32_t len = 1; len <= 16; ++len) out->counts[len - 1] = bits[len];
}

}  // namespace

bool VekBHJHuffmanCollector::CreateEachTable(uint32_t* freq, VEKBHJHUFFMANTABLE& table) {
  int32_t codesize[257] = {};
  int32_t others[257];
  std::memset(others, 0xFF, sizeof others);  // -1: no next symbol in the chain
  freq[256] = 1;  // reserved: no code of all 1-bits
  // The symbols counted, in ascending order (the reserved point last): only these take part,
  // and the passes after the merges walk these rather than all 257 (a small picture or a
  // progressive scan uses a few dozen).
  int32_t symbols[257];
  int32_t symbolCount = 0;
  for (int32_t i = 0; i <= 256; ++i) {
    if (freq[i]) symbols[symbolCount++] = i;
  }
  // The symbols still counted, kept in merge order: the two to merge are the first two, and
  // the merged one goes back in at its place (the order is strict, so the place is one).
  int32_t live[257];
  int32_t liveCount = symbolCount;
  std::memcpy(live, symbols, static_cast<size_t>(symbolCount) * sizeof(int32_t));
  const VekBHJHuffMergeOrder order{freq};
  std::sort(live, live + liveCount, order);
  while (liveCount >= 2) {
    int32_t c1 = live[0], c2 = live[1];
    freq[c1] += freq[c2];
    freq[c2] = 0;
    int32_t* const rest = live + 2;
    int32_t* const at = std::lower_bound(rest, live + liveCount, c1, order);
    const ptrdiff_t before = at - rest;
    std::memmove(live, rest, static_cast<size_t>(before) * sizeof(int32_t));
    live[before] = c1;
    std::memmove(live + before + 1, at, static_cast<size_t>(live + liveCount - at) * sizeof(int32_t));
    --liveCount;
    VekBHJHuffJoinTrees(codesize, others, c1, c2);
  }
  // Symbols never counted have no code.
  int32_t bits[33] = {};
  for (int32_t k = 0; k < symbolCount; ++k) {
    const int32_t size = codesize[symbols[k]];
    if (size) {
      if (size > 32) return false;
      ++bits[size];
    }
  }
  VEKBHJHUFFMANTABLE out{};
  if (codesize[256] == 0) {  // nothing but the reserved point
    table = out;
    return true;
  }
  // The symbols by their code's length, in ascending order within a length (the reserved
  // point has none among the values): where each length's run starts, then one pass.
  int32_t next[34] = {};
  for (int32_t k = 0; k < symbolCount; ++k) {
    if (symbols[k] < 256) ++next[codesize[symbols[k]] + 1];
  }
  for (int32_t len = 2; len <= 33; ++len) next[len] += next[len - 1];
  for (int32_t k = 0; k < symbolCount; ++k) {
    const int32_t s = symbols[k];
    if (s < 256) out.values[next[codesize[s]]++] = static_cast<uint8_t>(s);
  }
  VekBHJHuffLimitLengths(bits, &out);
  table = out;
  return true;
}

// The former form, kept to check the one above against: each merge walks every symbol still
// counted twice, and the values are gathered length by length over all symbols.
bool VekBHJHuffmanCollector::CreateEachTableReference(uint32_t* freq, VEKBHJHUFFMANTABLE& table) {
  int32_t codesize[257] = {};
  int32_t others[257];
  for (int32_t i = 0; i < 257; ++i) others[i] = -1;
  freq[256] = 1;  // reserved: no code of all 1-bits
  // The symbols still counted, in ascending order: the searches below walk only these (a
  // small picture or a progressive scan uses a few dozen of the 257), in the order a walk
  // over all of them would take, so ties fall the same way.
  int32_t live[257];
  int32_t liveCount = 0;
  for (int32_t i = 0; i <= 256; ++i) {
    if (freq[i]) live[liveCount++] = i;
  }
  for (;;) {
    // The smallest non-zero count, the larger symbol on ties; then the next smallest.
    int32_t c1 = -1, c2 = -1, c2At = -1;
    uint32_t v = UINT32_MAX;
    for (int32_t k = 0; k < liveCount; ++k) {
      if (freq[live[k]] <= v) {
        v = freq[live[k]];
        c1 = live[k];
      }
    }
    v = UINT32_MAX;
    for (int32_t k = 0; k < liveCount; ++k) {
      if (freq[live[k]] <= v && live[k] != c1) {
        v = freq[live[k]];
        c2 = live[k];
        c2At = k;
      }
    }
    if (c2 < 0) break;
    freq[c1] += freq[c2];
    freq[c2] = 0;
    for (int32_t k = c2At + 1; k < liveCount; ++k) live[k - 1] = live[k];
    --liveCount;
    VekBHJHuffJoinTrees(codesize, others, c1, c2);
  }
  int32_t bits[33] = {};
  for (int32_t i = 0; i <= 256; ++i) {
    if (codesize[i]) {
      if (codesize[i] > 32) return false;
      ++bits[codesize[i]];
    }
  }
  VEKBHJHUFFMANTABLE out{};
  if (codesize[256] == 0) {  // nothing but the reserved point
    table = out;
    return true;
  }
  VekBHJHuffLimitLengths(bits, &out);
  int32_t p = 0;
  for (int32_t len = 1; len <= 32; ++len) {
    for (int32_t s = 0; s < 256; ++s) {
      if (codesize[s] == len && p < 256) out.values[p++] = static_cast<uint8_t>(s);
    }
  }
  table = out;
  return true;
}
