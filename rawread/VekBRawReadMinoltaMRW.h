// VekBRawReadMinoltaMRW: the line reader of Minolta MRW files on the older read-and-develop
// path (format code 210). From the raw offset of the Minolta container it reads height rows
// of width big-endian 16-bit samples, back to back and strictly in order (no seeks between
// rows: the host can only skip forward).
//
// Every line starts with colour 0 (see VekBRawReadCanonCRW). The camera values are the unit
// ones (white balance, gain, matrix; black levels 0; saturation 4095).
//
// Statuses: 0, -1 the reader's own failures, the container's passed up. ReadLine null on a
// short or failed row read without counting the line.
#pragma once

#include <cstdint>

#include "VekBRawReadBase.h"
#include "VekBRawReadCameraDefaults.h"

class VekBRawReadMinoltaMRW : public VekBRawReadBase {
 public:
  VekBRawReadMinoltaMRW() = default;
  ~VekBRawReadMinoltaMRW() override;

  int16_t Open(VekZStorage* storage, int32_t* width, int32_t* height, const _VEKZRECT* trim, int32_t* offsetX,
               int32_t* offsetY) override;
  int16_t Close() override;
  uint16_t* ReadLine() override;
  int16_t GetSize(int32_t* width, int32_t* height) override;
  int32_t GetType() const override { return 210; }
  int16_t MakeUpDevelopParam(_VekFDevelopParam* develop, const VekBRawReadParam* param,
                             VekBRawReadTypeDefine::_COLORSPACE* colorSpace) const override;

  int32_t GetColorAddress() const { return m_ColorAddress; }
  const VekBRawReadCameraValues& GetCameraValues() const { return m_Camera; }

 private:
  void FreeMinoltaBuffers();

  uint16_t* m_LineBuf = nullptr;
  uint8_t* m_RowBuf = nullptr;
  int32_t m_LineCount = 0;
  int32_t m_RowBytes = 0;
  int32_t m_ColorAddress = -1;
  int32_t m_Width = 0;
  int32_t m_Height = 0;
  int32_t m_RawOffset = 0;
  VekBRawReadCameraValues m_Camera;
};
