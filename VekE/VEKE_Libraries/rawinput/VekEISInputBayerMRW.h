// VekEISInputBayerMRW: the Bayer input of Minolta MRW files. The container's maker note gives
// sizes, data offset and depth; rows are served as stored, either 12-bit packed (two samples
// in three bytes) or 16-bit samples (Motorola order swapped to host order), without scaling.
// White balance from the camera-setting block, else from the WBG block. Object type 2040.
// Threads: as the storage input; the line buffer is only used under its sequential read.
#pragma once

#include <cstdint>

#include "VekEISInputBayerBase.h"
#include "VekZBuffer.h"
#include "VekZRect.h"

class VekEISInputBayerMRW : public VekEISInputBayerBase {
 public:
  enum : int32_t { OT_INPUT_BAYER_MRW = 2040 };

  VekEISInputBayerMRW();
  ~VekEISInputBayerMRW() override;

  int32_t GetObjectType() const override { return OT_INPUT_BAYER_MRW; }
  VekZRect GetImageValidRect() const override { return m_ValidRect; }
  // 3 for camera id 100; else 0 for 16-bit data, 1 otherwise.
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override;
  VekEImageServerInput* NewMySelf() const override;

  // -1 for a format other than -2, 16 or 17, a container that is not Minolta's, a zero raw or
  // valid size, a data offset before the container's end, or a line buffer that cannot be had;
  // statuses of the base's open and of SetRawInfo passed up.
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEISInputBayerBase::OpenInternal;
  // -1 without a line buffer for 12-bit data or for columns outside the image; storage
  // statuses passed up (a row beyond the file fails its read).
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  // 0; the line buffer stays until the object goes.
  int16_t CloseInternal() override { return 0; }

  // ---- format checker ----
  VekZFileFormatChecker* FukkatsuNewInstanceSelf() override;
  VekZString FukkatsuGetFileExtSelf() const override;
  int32_t FukkatsuGetPreCheckBytesSelf() const override;
  uint8_t FukkatsuPreCheckSelf(const unsigned char* bytes) override;
  uint8_t FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) override;

  // Bytes of a stored 12-bit row of width samples: ceil(width x 12 / 8).
  static int64_t PackedRowBytes(int64_t width) { return (width * 12 + 7) / 8; }

  // ---- members ----
  VekZRect m_ValidRect;
  int32_t m_Bits = 0;
  int32_t m_RawOffset = 0;
  uint8_t m_bBigEndian = 1;
  VekZBuffer<unsigned char> m_LineBuffer;
  int32_t m_CameraID = -1;
};
