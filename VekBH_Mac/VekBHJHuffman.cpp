#include "VekBHJHuffman.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "VekBHJHuffmanExpansion.h"

bool VekBHJHuffDTable::IsValidTable(const VEKBHJHUFFMANTABLE& table) {
  int32_t total = 0;
  int64_t space = 1;  // codes still free at the current length
  for (int32_t len = 1; len <= 16; ++len) {
    space <<= 1;
    const int32_t n = table.counts[len - 1];
    if (n < 0 || n > space) return false;
    space -= n;
    total += n;
    if (total > 256) return false;
  }
  return true;
}

namespace {

int32_t VekBHJHuffSymbolCount(const VEKBHJHUFFMANTABLE& table) {
  int32_t total = 0;
  for (int32_t n : table.counts) total += n;
  return total;
}

// The forms of the tables expanded last, each with the codes it was built from. A form is
// never changed once built: one that a table still holds lives on after it leaves.
class VekBHJHuffKeptExpansions {
 public:
  std::shared_ptr<VekBHJHuffDTable::Expansion> Get(const VEKBHJHUFFMANTABLE& table) {
    const int32_t total = VekBHJHuffSymbolCount(table);
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_clock;
    Slot* oldest = &m_slots[0];
    for (Slot& s : m_slots) {
      if (s.expansion && SameCodes(s.expansion->codes, table, total)) {
        s.used = m_clock;
        return s.expansion;
      }
      if (s.used < oldest->used) oldest = &s;
    }
    auto made = std::make_shared<VekBHJHuffDTable::Expansion>();
    std::memcpy(made->codes.counts, table.counts, sizeof table.counts);
    std::memcpy(made->codes.values, table.values, static_cast<size_t>(total));
    vekbhhuff::Build(*made);
    oldest->expansion = made;
    oldest->used = m_clock;
    return made;
  }

 private:
  struct Slot {
    std::shared_ptr<VekBHJHuffDTable::Expansion> expansion;
    uint64_t used = 0;
  };
  static bool SameCodes(const VEKBHJHUFFMANTABLE& a, const VEKBHJHUFFMANTABLE& b, int32_t total) {
    return std::memcmp(a.counts, b.counts, sizeof a.counts) == 0 &&
           std::memcmp(a.values, b.values, static_cast<size_t>(total)) == 0;
  }

  std::mutex m_mutex;
  uint64_t m_clock = 0;
  Slot m_slots[8];
};

VekBHJHuffKeptExpansions& KeptHuffmanExpansions() {
  static VekBHJHuffKeptExpansions kept;
  return kept;
}

}  // namespace

int32_t VekBHJHuffDTable::Expand(const VEKBHJHUFFMANTABLE& table) {
  Release();
  std::memset(m_codeLength, 0, sizeof m_codeLength);
  std::memset(m_valueMask, 0, sizeof m_valueMask);
  if (!IsValidTable(table)) return 0;
  m_expansion = KeptHuffmanExpansions().Get(table);
  const Expansion& e = *m_expansion;
  std::memcpy(m_codeLength, e.codeLength, sizeof m_codeLength);
  std::memcpy(m_valueMask, e.valueMask, sizeof m_valueMask);
  std::memcpy(m_fastAC, e.fastAC, sizeof m_fastAC);
  m_maxLength = e.maxLength;
  m_lookup = e.lookup.get();
  return 1;
}

void VekBHJHuffmanDecoder::Configure(VekBHJReadBitBuffer* bitReader, const VEKBHJPEGINFO::SCANINFO* scan,
                                     const VekBHJHuffDTable* dcTable, const VekBHJHuffDTable* acTable, bool dcOnly) {
  m_bitReader = bitReader;
  m_scan = scan;
  m_dcTable = dcTable;
  m_acTable = acTable;
  m_dcPredictor = 0;
  m_eobRun = 0;
  if (scan->ss == 0 && scan->se == 63) {
    m_decodeBlock = dcOnly ? &VekBHJHuffmanDecoder::DecodeSeqDCOnly : &VekBHJHuffmanDecoder::DecodeSequencial;
    // The short look-ahead of the AC codes, where memory allows (the full look-up otherwise).
    if (!dcOnly && acTable != nullptr) acTable->PreparePeek();
  } else if (scan->ss == 0) {
    m_decodeBlock = scan->ah == 0 ? &VekBHJHuffmanDecoder::DecodeDC : &VekBHJHuffmanDecoder::DecodeDCRefine;
  } else {
    m_decodeBlock = scan->ah == 0 ? &VekBHJHuffmanDecoder::DecodeAC : &VekBHJHuffmanDecoder::DecodeACRefine;
  }
}

// The DC difference of one block. A size above 15 can only come from a corrupt table: it is
// corrupt data, never a shift or an index.
int32_t VekBHJHuffmanDecoder::DecodeDCValue(bool combined) {
  VekBHJReadBitBuffer& br = *m_bitReader;
  const VekBHJHuffDTable& t = *m_dcTable;
  if (br.m_bitCount < t.m_maxLength) br.FillBuffer();
  const uint32_t look = br.m_bits >> (32 - t.m_maxLength);
  const int32_t s = t.m_lookup[look];
  const int32_t len = t.m_codeLength[s];
  if (s > 15) VekBHRaiseProblem(kVekBHProbACRun);
  if (combined && t.m_valueMask[s] != 0) {
    br.m_bits <<= len + s;
    br.m_bitCount -= len + s;
    const uint32_t v = (look >> (t.m_maxLength - len - s)) & static_cast<uint32_t>(t.m_valueMask[s]);
    return VekBHJExtend(v, s);
  }
  br.m_bits <<= len;
  br.m_bitCount -= len;
  if (s == 0) return 0;
  return VekBHJExtend(br.GetBits(s), s);
}

void VekBHJHuffmanDecoder::DecodeSequencialPlain(int16_t* block) {
  m_dcPredictor = static_cast<int16_t>(m_dcPredictor + DecodeDCValue(true));
  block[0] = m_dcPredictor;
  VekBHJReadBitBuffer& br = *m_bitReader;
  const VekBHJHuffDTable& ac = *m_acTable;
  for (int32_t k = 1; k <= 63; ++k) {
    // Code and value together when both lie in the bits held.
    if (br.m_bitCount < VekBHJHuffDTable::kFastBits) br.FillBuffer();
    const int32_t e = ac.m_fastAC[br.m_bits >> (32 - VekBHJHuffDTable::kFastBits)];
    const int32_t used = e & 0xFF;
    if (used != 0 && used <= br.m_bitCount) {
      br.m_bits <<= used;
      br.m_bitCount -= used;
      k += (e >> 8) & 0xFF;
      if (k > 63) VekBHRaiseProblem(kVekBHProbACRun);
      block[VekBHJZigzag[k]] = static_cast<int16_t>(e >> 16);
      continue;
    }
    const int32_t sym = ac.Decode(br);
    if (sym == 0) return;
    const int32_t s = sym & 15;
    k += sym >> 4;
    if (k > 63) VekBHRaiseProblem(kVekBHProbACRun);
    if (s) block[VekBHJZigzag[k]] = static_cast<int16_t>(VekBHJExtend(br.GetBits(s), s));
  }
}

namespace {

// The bit reader's state for one block in registers: the reader's own 32 bits and count, its
// marker and the input's position. Two plain bytes are taken here while 16 bits or fewer are
// held, exactly as the reader's FillBuffer takes them; everything else (stuffing, markers,
// the end of the bytes at hand, checks that raise) is the reader's, after the state went
// back into it. The rare paths take and give the state by value, so that the block decoder
// keeps it in registers instead of passing through the reader's members at every symbol.
struct SeqBitState {
  uint32_t bits;
  int32_t count;
  uint8_t* cur;
  uint8_t* end;
  uint8_t marker;
};

inline SeqBitState SeqLoadBits(const VekBHJReadBitBuffer& br) {
  return SeqBitState{br.m_bits, br.m_bitCount, br.m_source->m_cur, br.m_source->m_end, br.m_marker};
}

inline void SeqStoreBits(VekBHJReadBitBuffer& br, const SeqBitState& s) {
  br.m_bits = s.bits;
  br.m_bitCount = s.count;
  br.m_source->m_cur = s.cur;
}

[[gnu::noinline]] SeqBitState SeqFillBits(VekBHJReadBitBuffer& br, SeqBitState s) {
  SeqStoreBits(br, s);
  br.FillBuffer();
  return SeqLoadBits(br);
}

[[gnu::noinline]] SeqBitState SeqCheckBits(VekBHJReadBitBuffer& br, SeqBitState s, int32_t n) {
  SeqStoreBits(br, s);
  br.CheckBits(n);
  return SeqLoadBits(br);
}

[[gnu::noinline, noreturn]] void SeqRaiseBits(VekBHJReadBitBuffer& br, SeqBitState s, int32_t problem) {
  SeqStoreBits(br, s);
  VekBHRaiseProblem(problem);
}

// VekBHJReadBitBuffer::FillBuffer on the state.
[[gnu::always_inline]] inline void SeqFill(VekBHJReadBitBuffer& br, SeqBitState& s) {
  if (s.marker == 0 && s.count >= 0 && s.count <= 16 && s.end - s.cur >= 2) {
    const uint32_t hi = s.cur[0], lo = s.cur[1];
    if (hi != 0xFF && lo != 0xFF) {
      s.cur += 2;
      s.bits |= ((hi << 8) | lo) << (16 - s.count);
      s.count += 16;
      return;
    }
  }
  s = SeqFillBits(br, s);
}

// VekBHJReadBitBuffer::GetBits on the state.
[[gnu::always_inline]] inline uint32_t SeqGetBits(VekBHJReadBitBuffer& br, SeqBitState& s, int32_t n) {
  if (n == 0) return 0;
  if (s.count < n) s = SeqCheckBits(br, s, n);
  const uint32_t v = s.bits >> (32 - n);
  s.bits <<= n;
  s.count -= n;
  return v;
}

// The DC difference as DecodeDCValue(true) takes it, on the state.
[[gnu::always_inline]] inline int32_t SeqDCDifference(VekBHJReadBitBuffer& br, SeqBitState& s,
                                                      const VekBHJHuffDTable& t) {
  if (s.count < t.m_maxLength) SeqFill(br, s);
  const uint32_t look = s.bits >> (32 - t.m_maxLength);
  const int32_t size = t.m_lookup[look];
  const int32_t len = t.m_codeLength[size];
  if (size > 15) SeqRaiseBits(br, s, kVekBHProbACRun);
  if (t.m_valueMask[size] != 0) {
    s.bits <<= len + size;
    s.count -= len + size;
    return VekBHJExtend((look >> (t.m_maxLength - len - size)) & static_cast<uint32_t>(t.m_valueMask[size]), size);
  }
  s.bits <<= len;
  s.count -= len;
  return size != 0 ? VekBHJExtend(SeqGetBits(br, s, size), size) : 0;
}

// One AC code as the full look-up gives it, from the short look-ahead when its code fits
// there (a code of at most kPeekBits bits decides the full look-up's answer alone), with the
// fill before it as the full look-up takes it, and its coefficient. False at an end of block.
[[gnu::always_inline]] inline bool SeqACStep(VekBHJReadBitBuffer& br, SeqBitState& s, const VekBHJHuffDTable& ac,
                                             const uint32_t* peek, int32_t& k, int16_t* block) {
  if (s.count < ac.m_maxLength) SeqFill(br, s);
  int32_t sym;
  const uint32_t p = peek != nullptr ? peek[s.bits >> (32 - VekBHJHuffDTable::kPeekBits)] : 0;
  if (p != 0) {
    sym = static_cast<int32_t>((p >> 16) & 0xFF);
    const int32_t len = static_cast<int32_t>(p >> 24);
    s.bits <<= len;
    s.count -= len;
  } else {
    sym = ac.m_lookup[s.bits >> (32 - ac.m_maxLength)];
    const int32_t len = ac.m_codeLength[sym];
    s.bits <<= len;
    s.count -= len;
  }
  if (sym == 0) return false;
  const int32_t size = sym & 15;
  k += sym >> 4;
  if (k > 63) SeqRaiseBits(br, s, kVekBHProbACRun);
  if (size) block[VekBHJZigzag[k]] = static_cast<int16_t>(VekBHJExtend(SeqGetBits(br, s, size), size));
  return true;
}

// A run past the block's end in a pair entry: the bits taken before the error are those the
// single step takes, the code and its value bits when m_fastAC holds it, the code alone
// otherwise.
[[gnu::noinline, noreturn]] void SeqRaisePairRun(VekBHJReadBitBuffer& br, SeqBitState s, uint32_t entry) {
  const int32_t n = static_cast<int32_t>((entry & VekBHJHuffDTable::kPairFill) != 0 ? (entry >> 4) & 15 : entry & 15);
  s.bits <<= n;
  s.count -= n;
  SeqRaiseBits(br, s, kVekBHProbACRun);
}

// One code of a pair entry whose bits are held, as the single step takes it: the full
// look-up's fill before a code m_fastAC does not hold, the coefficient, the next position's
// fill. False at the end of the block (an end of block, or the last position filled).
[[gnu::always_inline]] inline bool SeqPairStep(VekBHJReadBitBuffer& br, SeqBitState& s, uint32_t entry,
                                               int32_t maxLength, int32_t& k, int16_t* block) {
  const int32_t used = static_cast<int32_t>(entry & 15);
  if ((entry & VekBHJHuffDTable::kPairFill) != 0 && s.count < maxLength) SeqFill(br, s);
  if ((entry & VekBHJHuffDTable::kPairEnd) != 0) {
    s.bits <<= used;
    s.count -= used;
    return false;
  }
  k += static_cast<int32_t>((entry >> 8) & 15);
  if (k > 63) SeqRaisePairRun(br, s, entry);
  s.bits <<= used;
  s.count -= used;
  block[VekBHJZigzag[k]] = static_cast<int16_t>(entry >> 16);
  if (++k > 63) return false;
  if (s.count < VekBHJHuffDTable::kFastBits) SeqFill(br, s);
  return true;
}

}  // namespace

// DecodeSequencialPlain's steps, in the same order and with the same fills, on the bit state
// held in registers.
void VekBHJHuffmanDecoder::DecodeSequencialSingle(int16_t* block) {
  VekBHJReadBitBuffer& br = *m_bitReader;
  SeqBitState s = SeqLoadBits(br);
  m_dcPredictor = static_cast<int16_t>(m_dcPredictor + SeqDCDifference(br, s, *m_dcTable));
  block[0] = m_dcPredictor;
  const VekBHJHuffDTable& ac = *m_acTable;
  const uint32_t* peek = ac.m_peekAC;
  for (int32_t k = 1; k <= 63; ++k) {
    if (s.count < VekBHJHuffDTable::kFastBits) SeqFill(br, s);
    const int32_t e = ac.m_fastAC[s.bits >> (32 - VekBHJHuffDTable::kFastBits)];
    const int32_t used = e & 0xFF;
    if (used != 0 && used <= s.count) {
      s.bits <<= used;
      s.count -= used;
      k += (e >> 8) & 0xFF;
      if (k > 63) SeqRaiseBits(br, s, kVekBHProbACRun);
      block[VekBHJZigzag[k]] = static_cast<int16_t>(e >> 16);
      continue;
    }
    if (!SeqACStep(br, s, ac, peek, k, block)) break;
  }
  SeqStoreBits(br, s);
}

// DecodeSequencialSingle with two codes a look-up: the steps of the codes a pair holds, their
// fills included, are those the single form takes for them one after the other. The second
// code is taken only when its bits were held before the fills the first code's step made.
void VekBHJHuffmanDecoder::DecodeSequencial(int16_t* block) {
  const VekBHJHuffDTable& ac = *m_acTable;
  const uint64_t* pair = ac.m_pairAC;
  if (pair == nullptr) {
    DecodeSequencialSingle(block);
    return;
  }
  VekBHJReadBitBuffer& br = *m_bitReader;
  SeqBitState s = SeqLoadBits(br);
  m_dcPredictor = static_cast<int16_t>(m_dcPredictor + SeqDCDifference(br, s, *m_dcTable));
  block[0] = m_dcPredictor;
  const uint32_t* peek = ac.m_peekAC;
  const int32_t maxLength = ac.m_maxLength;
  int32_t k = 1;
  if (s.count < VekBHJHuffDTable::kFastBits) SeqFill(br, s);
  for (;;) {
    const uint64_t e = pair[s.bits >> (32 - VekBHJHuffDTable::kPairBits)];
    const uint32_t first = static_cast<uint32_t>(e);
    const int32_t used = static_cast<int32_t>(first & 15);
    if (used != 0 && used <= s.count) {
      // The bits the second code may use: those held behind the first before any fill.
      const int32_t held = s.count - used;
      if (!SeqPairStep(br, s, first, maxLength, k, block)) break;
      const uint32_t second = static_cast<uint32_t>(e >> 32);
      const int32_t used2 = static_cast<int32_t>(second & 15);
      if (used2 == 0 || used2 > held) continue;
      if (!SeqPairStep(br, s, second, maxLength, k, block)) break;
      continue;
    }
    // A code the pairs do not hold, or one whose bits are not all there: the single step.
    if (!SeqACStep(br, s, ac, peek, k, block)) break;
    if (++k > 63) break;
    if (s.count < VekBHJHuffDTable::kFastBits) SeqFill(br, s);
  }
  SeqStoreBits(br, s);
}

void VekBHJHuffmanDecoder::DecodeSeqDCOnly(int16_t* block) {
  m_dcPredictor = static_cast<int16_t>(m_dcPredictor + DecodeDCValue(false));
  block[0] = m_dcPredictor;
  VekBHJReadBitBuffer& br = *m_bitReader;
  const VekBHJHuffDTable& ac = *m_acTable;
  for (int32_t k = 1; k < 64;) {
    const int32_t sym = ac.Decode(br);
    if (sym == 0) return;
    const int32_t s = sym & 15;
    if (s) {
      if (br.m_bitCount < s) br.FillBuffer();
      br.m_bits <<= s;
      br.m_bitCount -= s;
    }
    k += (sym >> 4) + 1;
  }
}

void VekBHJHuffmanDecoder::DecodeDC(int16_t* block) {
  VekBHJReadBitBuffer& br = *m_bitReader;
  const VekBHJHuffDTable& t = *m_dcTable;
  const int32_t s = t.Decode(br);
  if (s > 15) VekBHRaiseProblem(kVekBHProbACRun);
  if (s) m_dcPredictor = static_cast<int16_t>(m_dcPredictor + VekBHJExtend(br.GetBits(s), s));
  block[0] = static_cast<int16_t>(static_cast<int32_t>(m_dcPredictor) * (1 << m_scan->al));
}

void VekBHJHuffmanDecoder::DecodeDCRefine(int16_t* block) {
  if (m_bitReader->GetBits(1)) block[0] = static_cast<int16_t>(block[0] | (1 << m_scan->al));
}

void VekBHJHuffmanDecoder::DecodeAC(int16_t* block) {
  const int32_t run = m_eobRun--;
  if (run > 0) return;
  VekBHJReadBitBuffer& br = *m_bitReader;
  const VekBHJHuffDTable& ac = *m_acTable;
  const int32_t se = m_scan->se, al = m_scan->al;
  for (int32_t k = m_scan->ss; k <= se;) {
    const int32_t sym = ac.Decode(br);
    const int32_t r = sym >> 4, s = sym & 15;
    if (s) {
      const int32_t v = VekBHJExtend(br.GetBits(s), s);
      block[VekBHJZigzag[k + r]] = static_cast<int16_t>(v * (1 << al));
      k += r + 1;
    } else if (r == 15) {
      k += 16;
    } else {
      if (r) m_eobRun = (1 << r) + static_cast<int32_t>(br.GetBits(r)) - 1;
      else m_eobRun = 0;
      return;
    }
  }
  m_eobRun = 0;
}

void VekBHJHuffmanDecoder::DecodeACRefine(int16_t* block) {
  VekBHJReadBitBuffer& br = *m_bitReader;
  const VekBHJHuffDTable& ac = *m_acTable;
  const int32_t se = m_scan->se;
  const int32_t p1 = 1 << m_scan->al;
  const int32_t m1 = -p1;
  int32_t k = m_scan->ss;
  auto refine = [&](int16_t& c) {
    if (br.GetBits(1) && (c & p1) == 0) c = static_cast<int16_t>(c >= 0 ? c + p1 : c + m1);
  };
  if (m_eobRun == 0) {
    for (; k <= se; ++k) {
      const int32_t sym = ac.Decode(br);
      int32_t r = sym >> 4;
      const int32_t s = sym & 15;
      int32_t value = 0;
      if (s) {
        value = br.GetBits(1) ? p1 : m1;
      } else if (r != 15) {
        m_eobRun = 1 << r;
        if (r) m_eobRun += static_cast<int32_t>(br.GetBits(r));
        break;
      }
      for (; k <= se; ++k) {
        int16_t& c = block[VekBHJZigzag[k]];
        if (c != 0) {
          refine(c);
        } else {
          if (--r < 0) break;
        }
      }
      if (value && k <= se) block[VekBHJZigzag[k]] = static_cast<int16_t>(value);
    }
  }
  if (m_eobRun > 0) {
    for (; k <= se; ++k) {
      int16_t& c = block[VekBHJZigzag[k]];
      if (c != 0) refine(c);
    }
    --m_eobRun;
  }
}


bool VekBHJHuffDTable::PreparePeek() const {
  if (m_peekAC) return true;
  if (!m_lookup || !m_expansion) return false;
  Expansion& e = *m_expansion;
  std::call_once(e.peekOnce, [&e] { vekbhhuff::BuildPeek(e); });
  if (!e.peek || !e.skip) return false;
  m_peekAC = e.peek.get();
  m_skipAC = e.skip.get();
  m_pairAC = e.pair.get();
  return true;
}
