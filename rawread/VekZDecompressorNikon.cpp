/*
 * Turns a bit stream of prefix-coded differences into rows of 16-bit samples. Open expands the
 * fixed code into a 65,536-entry table and primes the bit buffer; Read then finds each code by the
 * buffer's top 16 bits, takes the difference through TakeBits and adds it to a running predictor.
 * TakeBits calls FillBits, so at least 25 bits are held before each lookup. Bit position, vertical
 * predictors and row count carry over between Reads, so rows cannot be skipped or reread.
 */
#include "VekZDecompressorNikon.h"

#include <algorithm>
#include <cstring>

#include "VekZStorage.h"
#include "VekZTiffExifNikon.h"

namespace nikondec {

// Counts of codes of length 1 to 16, then the lengths they stand for in code order: one
// complete code of at most 10 bits (ten one-bits stand for length 0).
constexpr uint8_t kNikonTable[30] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0,
                                     5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12, 0};
constexpr int32_t kNikonSymbols = 14;

}  // namespace nikondec

VekZDecompressorNikon::~VekZDecompressorNikon() { Close(); }

const uint8_t* VekZDecompressorNikon::CodeTable() { return nikondec::kNikonTable; }

bool VekZDecompressorNikon::InitHaffmanTable() {
  HaffmanItem* entries = m_HaffmanTable.GetPtr() ? m_HaffmanTable.GetPtr() : m_HaffmanTable.Alloc(65536);
  if (!entries) return false;
  // The code is complete, so every entry is filled.
  uint32_t code = 0;
  int32_t k = 0;
  for (int32_t len = 1; len <= 16; ++len, code <<= 1) {
    for (int32_t c = 0; c < nikondec::kNikonTable[len - 1] && k < nikondec::kNikonSymbols; ++c, ++k, ++code) {
      // A code of len bits owns all the indexes that begin with it. The first code, 00, stands for
      // length 5 and fills entries 0 to 16383; the next, 010, starts at 2 << 13 = 16384 and fills
      // 8192.
      const uint32_t first = code << (16 - len);
      for (uint32_t e = 0; e < (1u << (16 - len)); ++e)
        entries[first + e] = HaffmanItem{nikondec::kNikonTable[16 + k], static_cast<int16_t>(len)};
    }
  }
  return true;
}

int16_t VekZDecompressorNikon::Open(VekZStorage* storage, const VekZTiffExifNikonDecodeData* data) {
  // Closing first leaves the decoder closed when a later step fails, so Read refuses.
  Close();
  if (!storage) return -1;
  if (!m_ReadBuffer.GetPtr() && !m_ReadBuffer.Alloc(kReadBufferBytes)) return -1;
  if (!InitHaffmanTable()) return -1;
  m_pStorage = storage;
  m_ReadPos = m_ReadCount = 0;
  m_BitBuffer = 0;
  m_BitCount = 0;
  m_PadBits = 0;
  m_bEndOfData = 0;
  m_bOverrun = 0;
  m_RowCount = 0;
  std::memset(m_VPred, 0, sizeof m_VPred);
  m_HPred[0] = m_HPred[1] = 0;
  FillBits();
  // The start predictors count only together with a curve; without one they stay 0.
  if (data && data->m_Curve.GetCount() > 0) {
    m_pCurve = data->m_Curve.GetPtr();
    m_CurveCount = data->m_Curve.GetCount();
    std::memcpy(m_VPred, data->m_PredictorStart, sizeof m_VPred);
  }
  return 0;
}

int16_t VekZDecompressorNikon::Close() {
  m_pStorage = nullptr;
  m_pCurve = nullptr;
  m_CurveCount = 0;
  return 0;
}

void VekZDecompressorNikon::FillBits() {
  while (m_BitCount <= 24) {
    uint32_t byte = 0;
    if (m_bEndOfData) {
      m_PadBits += 8;
    } else {
      if (m_ReadPos >= m_ReadCount) {
        int32_t count = kReadBufferBytes;
        if (m_pStorage->Read(m_ReadBuffer.GetPtr(), &count) != 0 || count <= 0) {
          m_bEndOfData = 1;
          // The round is repeated with the flag set, so a zero byte is appended; a failed read
          // counts as the end of the data.
          continue;
        }
        m_ReadPos = 0;
        m_ReadCount = count;
      }
      byte = m_ReadBuffer.GetPtr()[m_ReadPos++];
    }
    m_BitBuffer |= byte << (24 - m_BitCount);
    m_BitCount += 8;
  }
}

uint32_t VekZDecompressorNikon::TakeBits(int32_t n) {
  if (n <= 0) return 0;
  // Padding is not data: with 27 bits held, 8 of them padding, taking 20 reaches past the 19 real
  // ones.
  if (n > m_BitCount - m_PadBits) m_bOverrun = 1;
  const uint32_t v = m_BitBuffer >> (32 - n);
  m_BitBuffer <<= n;
  m_BitCount -= n;
  if (m_PadBits > m_BitCount) m_PadBits = m_BitCount;
  if (m_BitCount <= 24) FillBits();
  return v;
}

int16_t VekZDecompressorNikon::Read(unsigned short* out, int32_t count) {
  if (!m_pStorage || !out || count < 0) return -1;
  const HaffmanItem* table = m_HaffmanTable.GetPtr();
  const int32_t parity = (m_RowCount & 1) * 2;
  for (int32_t i = 0; i < count; ++i) {
    if (m_bOverrun) {
      // The data ended: the rest of the row is not decoded.
      std::fill(out + i, out + count, static_cast<unsigned short>(0));
      break;
    }
    const HaffmanItem& e = table[m_BitBuffer >> 16];
    TakeBits(e.length);
    const int32_t len = e.symbol;
    int32_t d = 0;
    if (len > 0) {
      const uint32_t v = TakeBits(len);
      // A leading 0 bit marks a negative difference: with len 3, bits 101 give 5 and bits 010 give
      // 2 - 8 + 1 = -5.
      d = (v >> (len - 1)) & 1 ? static_cast<int32_t>(v) : static_cast<int32_t>(v) - (1 << len) + 1;
    }
    // Sums of hostile differences wrap instead of overflowing.
    int32_t value;
    if (i < 2) {
      m_VPred[parity + i] = static_cast<int32_t>(static_cast<uint32_t>(m_VPred[parity + i]) + static_cast<uint32_t>(d));
      value = m_HPred[i] = m_VPred[parity + i];
    } else {
      value = m_HPred[i & 1] = static_cast<int32_t>(static_cast<uint32_t>(m_HPred[i & 1]) + static_cast<uint32_t>(d));
    }
    // Only the output is clamped; the predictors keep the negative value, which later differences
    // build on.
    if (value < 0) value = 0;
    if (m_pCurve) {
      out[i] = m_pCurve[value < m_CurveCount ? value : m_CurveCount - 1];
    } else {
      out[i] = static_cast<unsigned short>(static_cast<uint32_t>(value) * 4);
    }
  }
  ++m_RowCount;
  return m_bOverrun ? -1 : 0;
}
