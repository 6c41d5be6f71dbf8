// VekZDecompressorNikon: decodes the Huffman-coded sensor data of NEF files (TIFF
// compression 34713) into unsigned 16-bit samples, one image row per Read.
//
// The data are one bit stream through all rows, most significant bit first, without
// alignment, markers or stuffing. Each sample is a code of one fixed table giving a length
// L (0 to 12), then L bits of difference. Two horizontal predictors (column parity) and
// four vertical ones (row parity x the first two columns) give the value; a negative value
// is 0; with a curve of n values the sample is curve[min(value, n - 1)], without one the
// value x 4.
//
// Use: position the storage at the first coded byte, Open (with the maker note's decode
// data, or null), then Read each row in order with the whole row width. The storage must
// not be moved by anyone else between Reads. The decode data's curve must outlive the
// decompressor's use of it (it is not copied).
//
// Statuses: Open -1 for a null storage or when its buffers cannot be had. Read -1 when not
// open, for a null destination or a negative count, and for a row whose codes needed bits
// beyond the end of the data (the row's samples are then written, from zero bits). Later
// rows fail too. Threads: one thread at a time per decompressor.
#pragma once

#include <cstdint>

#include "VekZBuffer.h"
#include "VekZObjContents.h"

class VekZStorage;
struct VekZTiffExifNikonDecodeData;

class VekZDecompressorNikon : public VekZObjContents {
 public:
  static constexpr int32_t kReadBufferBytes = 65536;

  // One entry of the 16-bit lookup table: the length the code stands for, and the code's
  // own length.
  struct HaffmanItem {
    int32_t symbol;
    int16_t length;
  };

  VekZDecompressorNikon() = default;
  ~VekZDecompressorNikon() override;
  VekZDecompressorNikon(const VekZDecompressorNikon&) = delete;
  VekZDecompressorNikon& operator=(const VekZDecompressorNikon&) = delete;

  virtual int16_t Open(VekZStorage* storage, const VekZTiffExifNikonDecodeData* data);
  // One row of count samples into out.
  virtual int16_t Read(unsigned short* out, int32_t count);
  // Forgets the storage and the curve. 0.
  virtual int16_t Close();

  // The fixed code table: 16 counts of codes of length 1 to 16, then the 14 lengths in code
  // order.
  static const uint8_t* CodeTable();
  int32_t GetRowCount() const { return m_RowCount; }

 private:
  bool InitHaffmanTable();
  void FillBits();
  uint32_t TakeBits(int32_t n);

  VekZStorage* m_pStorage = nullptr;
  const unsigned short* m_pCurve = nullptr;
  int32_t m_CurveCount = 0;
  VekZBuffer<HaffmanItem> m_HaffmanTable;
  VekZBuffer<uint8_t> m_ReadBuffer;
  int32_t m_ReadPos = 0;
  int32_t m_ReadCount = 0;
  uint32_t m_BitBuffer = 0;
  int32_t m_BitCount = 0;
  // Zero bits appended after the end of the data, still in the buffer below the real ones.
  int32_t m_PadBits = 0;
  uint8_t m_bEndOfData = 0;
  uint8_t m_bOverrun = 0;
  int32_t m_VPred[4] = {0, 0, 0, 0};
  int32_t m_HPred[2] = {0, 0};
  int32_t m_RowCount = 0;
};
