// VekBRawReadNikonNEF: the line reader of Nikon NEF files on the older read-and-develop path
// (format code 22). It delivers the 12-bit Bayer samples of Sub IFD 0, either unpacked from
// big-endian packed rows (two samples in three bytes) or decoded by the Nikon decompressor
// without the maker note's decode data (every sample the predicted value x 4). A compressed
// file of maker-note version 200 or later whose single strip holds exactly p x height bytes,
// p = ((row bytes + 14) / 15) x 16, is read as packed rows with a filler byte after every 15.
//
// Every line starts with colour 0 (see VekBRawReadCanonCRW). Sizes and positions from the
// file are formed in 64 bits; a row whose position leaves the 32-bit range or whose strip
// is not listed fails. Camera values: white balance and matrix from the maker note, gain =
// the third white-balance value x the develop gain, black levels the optical black.
//
// Statuses: 0, -1 the reader's own failures, the container's passed up. ReadLine null on
// failure without counting the line.
#pragma once

#include <cstdint>

#include "VekBRawReadBase.h"
#include "VekBRawReadCameraDefaults.h"
#include "VekZDecompressorNikon.h"
#include "VekZObjContainer.h"
#include "VekZSemaphore.h"

class VekBRawReadNikonNEF : public VekBRawReadBase {
 public:
  static constexpr int32_t kMaxStrips = 256;

  VekBRawReadNikonNEF() = default;
  ~VekBRawReadNikonNEF() override;

  int16_t Open(VekZStorage* storage, int32_t* width, int32_t* height, const _VEKZRECT* trim, int32_t* offsetX,
               int32_t* offsetY) override;
  int16_t Close() override;
  uint16_t* ReadLine() override;
  int16_t GetSize(int32_t* width, int32_t* height) override;
  int32_t GetType() const override { return 22; }
  int16_t MakeUpDevelopParam(_VekFDevelopParam* develop, const VekBRawReadParam* param,
                             VekBRawReadTypeDefine::_COLORSPACE* colorSpace) const override;

  virtual int16_t DecompressorOpen(VekZStorage* storage);
  virtual int16_t DecompressorRead(unsigned short* dst, int32_t count);
  virtual int16_t DecompressorClose();

  // 1 packed, 34713 Huffman, 34714 packed with filler bytes.
  int32_t GetDataMode() const { return m_DataMode; }
  int32_t GetRowBytes() const { return m_RowBytes; }
  int32_t GetColorAddress() const { return m_ColorAddress; }
  const VekBRawReadCameraValues& GetCameraValues() const { return m_Camera; }

 private:
  bool ReadPackedRow(int32_t row);

  uint16_t* m_LineBuf = nullptr;
  uint8_t* m_RowBuf = nullptr;
  int32_t m_LineCount = 0;
  int32_t m_RowBytes = 0;
  int32_t m_ColorAddress = -1;
  int32_t m_DataMode = 0;
  VekZSemaphore m_Lock;
  VekZObjContainer<VekZDecompressorNikon> m_Decompressor;
  int32_t m_Width = 0;
  int32_t m_Height = 0;
  int32_t m_RowsPerStrip = 0;
  int32_t m_StripCount = 0;
  uint32_t m_StripOffsets[kMaxStrips] = {};
  VekBRawReadCameraValues m_Camera;
};
