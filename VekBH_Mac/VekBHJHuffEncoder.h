// Huffman encoding of quantised blocks (sequential scans and the four kinds of progressive
// scans) and of lossless differences, and the collectors that count the symbols an encoder
// would emit, from which optimal tables are built.
//
// An encoder or collector serves one component in one scan: it is configured once, given
// every block of the scan in order and flushed at each restart boundary and at the scan's
// end. Tables are in VEKBHJHUFFMANTABLE form (counts of lengths 1..16, symbols); codes are
// expanded once per scan into direct look-up arrays. Blocks are in natural order; zigzag
// order is applied here.
#pragma once

#include <cstdint>

#include "VekBHJWriteBuffer.h"
#include "VekBHJpegTypes.h"
#include "VekZBuffer.h"

// The codes of a DC (or lossless) table in section 0 and of an AC table in section 1,
// indexed by symbol; length 0 for a symbol without code.
class VekBHJHuffCTable {
 public:
  // False when a table lists more than 256 symbols or its counts overflow the code space
  // (the sections are then left partly filled).
  bool Expand(const VEKBHJHUFFMANTABLE& dc, const VEKBHJHUFFMANTABLE& ac);
  bool Expand(const VEKBHJHUFFMANTABLE& table);

  int32_t m_code[2][256];
  int32_t m_length[2][256];

 private:
  bool ExpandSection(const VEKBHJHUFFMANTABLE& table, int32_t section);
};

class VekBHJHuffmanEncodeBase {
 public:
  VekBHJHuffmanEncodeBase() = default;
  virtual ~VekBHJHuffmanEncodeBase() = default;
  VekBHJHuffmanEncodeBase(const VekBHJHuffmanEncodeBase&) = delete;
  VekBHJHuffmanEncodeBase& operator=(const VekBHJHuffmanEncodeBase&) = delete;
};

// The number of bits of |v| (0 for 0; 16 for -32768).
inline int32_t VekBHJCategory(int32_t v) {
  const uint32_t a = static_cast<uint32_t>(v < 0 ? -v : v);
  return a ? 32 - __builtin_clz(a) : 0;
}

class VekBHJHuffmanEncoder : public VekBHJHuffmanEncodeBase {
 public:
  typedef void (VekBHJHuffmanEncoder::*Routine)(const VEKBHJCOEFBLOCK& block);
  enum : int32_t { kCorrectionBits = 1000, kCorrectionLimit = 937, kMaxEOBRun = 0x7FFF };

  // Binds the bit packer, the scan and the codes (none owned) and chooses the routine by
  // the scan's band and approximation; predictor and runs are left as they are. Codes
  // without end-of-band runs (the Annex K tables) end every band with its own EOB.
  void Configure(VekBHJWriteBitBuffer* bits, const VEKBHJPEGINFO::SCANINFO* scan, const VekBHJHuffCTable* table);
  void Encode(const VEKBHJCOEFBLOCK& block) { (this->*m_routine)(block); }

  void EncodeSequencial(const VEKBHJCOEFBLOCK& block);
  void EncodeSequencialBulk(const VEKBHJCOEFBLOCK& block);
  void EncodeDC(const VEKBHJCOEFBLOCK& block);
  void EncodeDCRefine(const VEKBHJCOEFBLOCK& block);
  void EncodeAC(const VEKBHJCOEFBLOCK& block);
  void EncodeACRefine(const VEKBHJCOEFBLOCK& block);
  // Writes the pending end-of-band run and the correction bits that wait behind it.
  void FlushEOBRUN();
  // One lossless difference with the codes of section 0.
  void EncodeLossless(int16_t diff);
  void ResetDC() { m_lastDC = 0; }

  Routine m_routine = &VekBHJHuffmanEncoder::EncodeSequencial;
  VekBHJWriteBitBuffer* m_bits = nullptr;
  const VekBHJHuffCTable* m_table = nullptr;
  int16_t m_lastDC = 0;
  int32_t m_eobRun = 0;
  const VEKBHJPEGINFO::SCANINFO* m_scan = nullptr;
  VekZBuffer<int16_t> m_correction;  // kCorrectionBits entries, made for refinement scans
  int32_t m_pendingBits = 0;
  int32_t m_maxEOBRun = kMaxEOBRun;  // 1 when the codes have no EOB1
  // The sequential coder gathers a block's complete words and hands them to the packer
  // together, each code one entry of the words tables (off: each code through WriteBitsTo,
  // a branch and a possible call a code). Read by Configure.
  bool m_bBulkWords = s_bBulkWords;
  static inline bool s_bBulkWords = true;  // the default of m_bBulkWords
  // The sequential coder takes a block's terms in zigzag order, and the mask of those not
  // zero, by vector shuffles of its rows on processors with AVX2 (off: gathered one term at
  // a time, then compared). Read by Configure.
  bool m_bVectorZigzag = s_bVectorZigzag;
  static inline bool s_bVectorZigzag = true;  // the default of m_bVectorZigzag
  // Per symbol, the code shifted over the symbol's extra bits (low 32 bits) and the code's
  // length with theirs (high 32 bits); made by Configure.
  uint64_t m_dcWords[17];
  uint64_t m_acWords[256];
  bool m_zigzagLanes = false;  // m_bVectorZigzag where the processor has the vector form

 private:
  // The DC code of the difference's category and its extra bits.
  void PutDCWithBits(int32_t diff);
  void PutDC(int32_t symbol) { m_bits->WriteBits(m_table->m_code[0][symbol], m_table->m_length[0][symbol]); }
  void PutAC(int32_t symbol) { m_bits->WriteBits(m_table->m_code[1][symbol], m_table->m_length[1][symbol]); }
  void PutCorrection(const int16_t* bits, int32_t n) {
    for (int32_t i = 0; i < n; ++i) m_bits->WriteBits(static_cast<uint32_t>(bits[i] & 1), 1);
  }
};

class VekBHJHuffmanCollector : public VekBHJHuffmanEncodeBase {
 public:
  // The state one component carries through a statistics pass.
  struct VekBHWork {
    int32_t lastDC = 0;
    int32_t eobRun = 0;
    int32_t pendingBits = 0;
  };
  typedef void (VekBHJHuffmanCollector::*Routine)(const VEKBHJCOEFBLOCK& block, VekBHWork* work);

  VekBHJHuffmanCollector();
  void Configure(const VEKBHJPEGINFO::SCANINFO* scan);
  void Count(const VEKBHJCOEFBLOCK& block, VekBHWork* work) { (this->*m_routine)(block, work); }

  void EncodeSequencial(const VEKBHJCOEFBLOCK& block, VekBHWork* work);
  void EncodeDC(const VEKBHJCOEFBLOCK& block, VekBHWork* work);
  void EncodeDCRefine(const VEKBHJCOEFBLOCK& block, VekBHWork* work);
  void EncodeAC(const VEKBHJCOEFBLOCK& block, VekBHWork* work);
  void EncodeACRefine(const VEKBHJCOEFBLOCK& block, VekBHWork* work);
  // Counts the run symbol for the work's pending run and clears the run and its correction
  // bits; the symbol counted (0 when none).
  int32_t FlushEOBRUN(VekBHWork* work);
  // One lossless difference's category.
  void CountLossless(int16_t diff) { ++m_dcCount[VekBHJCategory(diff)]; }

  // Optimal tables from the counts (T.81 K.2, codes of at most 16 bits).
  bool CreateTable(VEKBHJHUFFMANTABLE& dc, VEKBHJHUFFMANTABLE& ac);
  bool CreateTable(VEKBHJHUFFMANTABLE& dc);
  // One table from 257 counters (changed); false, table untouched, when a code would need
  // more than 32 bits.
  static bool CreateEachTable(uint32_t* counts, VEKBHJHUFFMANTABLE& table);
  // The same table by the former walk over every symbol (the same bytes, more comparisons).
  static bool CreateEachTableReference(uint32_t* counts, VEKBHJHUFFMANTABLE& table);

  Routine m_routine = &VekBHJHuffmanCollector::EncodeSequencial;
  uint32_t m_dcCount[257];
  uint32_t m_acCount[257];
  const VEKBHJPEGINFO::SCANINFO* m_scan = nullptr;
};
