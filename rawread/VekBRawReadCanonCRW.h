// VekBRawReadCanonCRW: the line reader of Canon CRW files (CIFF heaps) on the older
// read-and-develop path (format code 220). The container is read with the Canon maker-note
// class; the sensor data are decoded line by line with the Canon decompressor.
//
// Every line starts with colour 0: by the Exif CFA top-left colour the reader shifts the
// samples one to the right behind a leading 0 (colour 1), delays by one row behind a first
// line of zeros (colour 2), or both (colour 3). Lines come strictly in order.
//
// The camera values are fixed (unit white balance and gain, identity matrix, zero black
// levels, saturation 4095): CRW files develop with the caller's settings alone.
//
// Statuses: 0, -1 the reader's own failures (a trimming rectangle, no storage, sizes below
// 1 or too large for a line buffer, a failed seek), the container's and the decompressor's
// statuses passed up. ReadLine gives null on any failure without counting the line.
// Threads: the host's thread drives the reader; the decompressor reference is replaced and
// released under the reader's spin lock.
#pragma once

#include <cstdint>

#include "VekBRawReadBase.h"
#include "VekBRawReadCameraDefaults.h"
#include "VekZBuffer.h"
#include "VekZDecompressorCanon.h"
#include "VekZObjContainer.h"
#include "VekZSemaphore.h"

class VekBRawReadCanonCRW : public VekBRawReadBase {
 public:
  VekBRawReadCanonCRW() = default;
  ~VekBRawReadCanonCRW() override;

  int16_t Open(VekZStorage* storage, int32_t* width, int32_t* height, const _VEKZRECT* trim, int32_t* offsetX,
               int32_t* offsetY) override;
  int16_t Close() override;
  uint16_t* ReadLine() override;
  int16_t GetSize(int32_t* width, int32_t* height) override;
  int32_t GetType() const override { return 220; }
  int16_t MakeUpDevelopParam(_VekFDevelopParam* develop, const VekBRawReadParam* param,
                             VekBRawReadTypeDefine::_COLORSPACE* colorSpace) const override;

  // storage at the raw data; record: the file's decoder-table record.
  virtual int16_t DecompressorOpen(VekZStorage* storage, const uint8_t* record, int32_t recordBytes);
  virtual int16_t DecompressorRead(unsigned short* dst, int32_t width, int32_t height);
  virtual int16_t DecompressorClose();

  int32_t GetColorAddress() const { return m_ColorAddress; }
  int32_t GetLineCount() const { return m_LineCount; }
  // The camera id handed to the decompressor (0 without camera information).
  uint32_t GetCameraID() const;
  const VekBRawReadCameraValues& GetCameraValues() const { return m_Camera; }

 private:
  uint16_t* m_LineBuf = nullptr;
  int32_t m_LineCount = 0;
  int32_t m_ColorAddress = -1;
  VekZSemaphore m_Lock;
  VekZObjContainer<VekZDecompressorCanon> m_Decompressor;
  int32_t m_Width = 0;
  int32_t m_Height = 0;
  int32_t m_RawOffset = 0;
  VekBRawReadCameraValues m_Camera;
  VekZBuffer<uint8_t> m_DecoderTable;
};
