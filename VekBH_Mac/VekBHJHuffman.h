// Huffman decoding: a table expanded for direct look-up, and the per-component block
// decoder with its six routines (sequential, sequential DC only, and the four progressive
// passes), chosen once per scan.
#pragma once

#include <cstdint>
#include <memory>

#include "VekBHJReadBuffer.h"
#include "VekBHJpegTypes.h"

class VekBHJHuffDTable {
 public:
  VekBHJHuffDTable() = default;
  ~VekBHJHuffDTable() { Release(); }
  VekBHJHuffDTable(const VekBHJHuffDTable&) = delete;
  VekBHJHuffDTable& operator=(const VekBHJHuffDTable&) = delete;

  // True when the counts list at most 256 symbols and form a prefix code (no length holds
  // more codes than the code space left for it). Readers refuse other tables before they
  // store them.
  static bool IsValidTable(const VEKBHJHUFFMANTABLE& table);
  // Builds the decoding form: 1, or 0 for a table that is not a valid prefix code of at
  // most 256 symbols (the look-up array then stays absent and every look-up gives symbol 0).
  // The forms of the tables expanded last are kept per process and shared, read only, by the
  // tables of the same codes (a stream's decoders and passes define the same tables again
  // and again).
  int32_t Expand(const VEKBHJHUFFMANTABLE& table);
  void Release() {
    m_expansion.reset();
    m_lookup = nullptr;
    m_maxLength = 1;
    m_peekAC = nullptr;
    m_skipAC = nullptr;
    m_pairAC = nullptr;
  }

  bool IsExpanded() const { return m_lookup != nullptr; }
  // Decodes one symbol from the bit reader (no check that the bits were there).
  int32_t Decode(VekBHJReadBitBuffer& br) const {
    if (br.m_bitCount < m_maxLength) br.FillBuffer();
    const int32_t sym = m_lookup[br.m_bits >> (32 - m_maxLength)];
    const int32_t len = m_codeLength[sym];
    br.m_bits <<= len;
    br.m_bitCount -= len;
    return sym;
  }

  int32_t m_codeLength[256] = {};
  uint8_t* m_lookup = nullptr;
  int32_t m_maxLength = 1;
  int32_t m_valueMask[17] = {};
  // Coefficient look-ahead over the next kFastBits bits: for a code of run r and size s > 0
  // whose code and value bits fit, (value << 16) | (r << 8) | bits used; 0 otherwise.
  enum : int32_t { kFastBits = 10 };
  int32_t m_fastAC[1 << kFastBits] = {};
  // Look-aheads over the next kPeekBits bits for the fast decoder, made on its first use of
  // the table (PreparePeek) and dropped with the table. m_peekAC, for every code of at most
  // kPeekBits bits: (code length << 24) | (symbol << 16) | (positions advanced << 8) | bits
  // used, where a code of run r advances r + 1 and the end of block kPeekEnd, and bits used
  // counts the code and its value bits, 0 when those do not fit; 0 for longer codes.
  // m_skipAC: the whole codes with their value bits that follow one another in those bits,
  // up to and including an end of block: (positions advanced by the codes before an end of
  // block << 8) | (kSkipEndFlag when an end of block ends them) | bits used; 0 when not even
  // the first fits. Patterns no code covers read as the full look-up reads them.
  enum : int32_t { kPeekBits = 12, kPeekEnd = 64, kSkipEndFlag = 1 << 7 };
  // m_pairAC, over the next kPairBits bits: up to two whole codes with their value bits, the
  // first in the low half, the second (only behind a coefficient) in the high half, each
  // (value << 16) | kPairFill | kPairEnd | (run << 8) | (code length << 4) | bits used (code
  // and value; 15 at most, as kPairBits is below 16); a half is 0 when its code does not fit
  // in the bits behind the codes before it, is a run of zeros without a value, or is not a
  // code. kPairEnd marks the end of block; kPairFill a code that m_fastAC does not hold (the
  // full look-up's fill comes before it).
  enum : int32_t { kPairBits = 11 };
  enum : uint32_t { kPairFill = 1u << 12, kPairEnd = 1u << 13 };
  // False when the table is not expanded or memory is short.
  bool PreparePeek() const;
  mutable uint32_t* m_peekAC = nullptr;
  mutable uint16_t* m_skipAC = nullptr;
  mutable uint64_t* m_pairAC = nullptr;

  // The shared form that m_lookup, m_peekAC and m_skipAC point into.
  struct Expansion;

 private:
  std::shared_ptr<Expansion> m_expansion;
};

class VekBHJHuffmanDecoder {
 public:
  typedef void (VekBHJHuffmanDecoder::*BlockRoutine)(int16_t* block);

  VekBHJHuffmanDecoder() = default;
  virtual ~VekBHJHuffmanDecoder() = default;

  // Binds the scan's bit reader and tables, clears the DC predictor and the end-of-band run
  // and chooses the block routine by the scan.
  void Configure(VekBHJReadBitBuffer* bitReader, const VEKBHJPEGINFO::SCANINFO* scan, const VekBHJHuffDTable* dcTable,
                 const VekBHJHuffDTable* acTable, bool dcOnly);
  void DecodeBlock(int16_t* block) { (this->*m_decodeBlock)(block); }
  void ResetRestart() {
    m_dcPredictor = 0;
    m_eobRun = 0;
  }

  // The baseline block: DC difference and AC codes, the bit reader's state kept in registers
  // for the block, two codes a look-up where the table's m_pairAC holds them; gives
  // DecodeSequencialPlain's coefficients, reader state and errors.
  void DecodeSequencial(int16_t* block);
  // The same one code a look-up (DecodeSequencial's former form; it also stands in when the
  // pair look-up could not be made).
  void DecodeSequencialSingle(int16_t* block);
  // The same through the reader's members at every step: the form DecodeSequencial follows.
  void DecodeSequencialPlain(int16_t* block);
  void DecodeSeqDCOnly(int16_t* block);
  void DecodeDC(int16_t* block);
  void DecodeDCRefine(int16_t* block);
  void DecodeAC(int16_t* block);
  void DecodeACRefine(int16_t* block);

  VekBHJReadBitBuffer* m_bitReader = nullptr;
  const VEKBHJPEGINFO::SCANINFO* m_scan = nullptr;
  const VekBHJHuffDTable* m_acTable = nullptr;
  const VekBHJHuffDTable* m_dcTable = nullptr;
  int16_t m_dcPredictor = 0;
  int32_t m_eobRun = 0;
  BlockRoutine m_decodeBlock = &VekBHJHuffmanDecoder::DecodeSequencial;

 private:
  int32_t DecodeDCValue(bool combined);
};
