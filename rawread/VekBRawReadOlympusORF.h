// VekBRawReadOlympusORF: the line reader of Olympus ORF files on the older read-and-develop
// path (format code 61). It delivers a trimmed part of IFD 0's image (the trimming rectangle
// is clipped to the image; its left must be even) from several row layouts:
//   - 12 bits: big-endian pairs, two samples in three bytes;
//   - 16 bits in the file's byte order, shifted right by 16 - valid bits;
//   - camera parameter 2 (set through the develop record): rows of the packed little-endian
//     form, ten samples in fifteen bytes and a filler byte; its decoding replaces the 16-bit
//     decoding of little-endian 16-bit files.
// Rows may be read out in F interlaced fields: image row r is row r / F of field r mod F, and
// field f's strips start at strip (f x strips) / F. With a single strip the rows per strip
// are the height. Each row is read from its own position, so lines need not come in order.
//
// Every line starts with colour 0: by the CFA top-left colour the reader shifts the samples
// one to the right behind a leading 0 (colour 1) and/or delays by one row (colour 2); the row
// before the first is row 1, which has the same colour phase.
//
// Statuses: 0, -1 the reader's own failures (sizes, layouts, an odd or empty trimming),
// the container's passed up. ReadLine null on a failed seek or read without counting the
// line. Positions and sizes from the file are formed in 64 bits.
#pragma once

#include <cstdint>

#include "VekBRawReadBase.h"
#include "VekBRawReadCameraDefaults.h"

class VekBRawReadOlympusORF : public VekBRawReadBase {
 public:
  static constexpr int32_t kMaxStrips = 256;

  VekBRawReadOlympusORF() = default;
  ~VekBRawReadOlympusORF() override;

  int16_t Open(VekZStorage* storage, int32_t* width, int32_t* height, const _VEKZRECT* trim, int32_t* offsetX,
               int32_t* offsetY) override;
  int16_t Close() override;
  uint16_t* ReadLine() override;
  int16_t GetSize(int32_t* width, int32_t* height) override;
  int16_t GetWholeSize(int32_t* width, int32_t* height) override;
  int32_t GetType() const override { return 61; }
  // Applies the record's camera parameter (the layout mode) first, then the ORF form of the
  // shared develop defaults (VekBRawReadCameraDefaults::MakeUpDevelopParam).
  int16_t MakeUpDevelopParam(_VekFDevelopParam* develop, const VekBRawReadParam* param,
                             VekBRawReadTypeDefine::_COLORSPACE* colorSpace) const override;

  // Switches the row layout (2 the packed little-endian one) and sizes the buffers for it;
  // -1 when they cannot be had (the reader then gives no lines).
  int16_t SetCameraParamMode(int16_t mode);
  int16_t GetCameraParamMode() const { return m_CameraParamMode; }
  int32_t GetColorAddress() const { return m_ColorAddress; }
  int32_t GetSaturationLevel() const { return m_SaturationLevel; }
  int32_t GetISOSpeed() const { return m_ISOSpeed; }
  int32_t GetToneMode() const { return m_ToneMode; }
  const VekBRawReadCameraValues& GetCameraValues() const { return m_Camera; }

 private:
  void FreeOlympusBuffers();
  int16_t AllocOlympusBuffers();
  // Bytes of a whole row and of the part left of column x in the current layout.
  int64_t FullRowBytes() const;
  int64_t BytesBefore(int64_t x) const;
  int64_t ReadBytesForMode() const;
  bool RowPosition(int32_t row, int64_t* position) const;
  void DecodeRow(int32_t first);

  uint16_t* m_LineBuf = nullptr;
  uint8_t* m_RowBuf = nullptr;
  int32_t m_LineCounter = 0;
  int32_t m_ReadBytes = 0;
  int32_t m_BitsPerSample = 0;
  int32_t m_Fields = 1;
  int32_t m_ColorAddress = 0;
  int32_t m_Width = 0;
  int32_t m_Height = 0;
  int32_t m_RowsPerStrip = 0;
  int32_t m_StripCount = 0;
  uint32_t m_StripOffsets[kMaxStrips] = {};
  VekBRawReadCameraValues m_Camera;
  uint16_t m_ToneMode = 1;
  int32_t m_ISOSpeed = 100;
  int32_t m_ValidBits = 10;
  int32_t m_SampleShift = 0;
  int32_t m_SaturationLevel = 1023;
  uint8_t m_bBigEndian = 0;
  int32_t m_Trim[4] = {0, 0, 0, 0};
  int16_t m_CameraParamMode = 1;
};
