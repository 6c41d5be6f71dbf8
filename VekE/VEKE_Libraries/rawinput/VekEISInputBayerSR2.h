// VekEISInputBayerSR2: the Bayer input of Sony SR2 files of the DSC-R1. The sensor data are
// 14-bit samples, two bytes each, most significant first, in the single strip of Sub IFD 0;
// each line is read straight from the file at its offset. Fixed valid area, black 512,
// neutral white balance, identity colour matrix; thumbnail (IFD 1) and preview (IFD 0) JPEGs.
// Object type 2130. Threads: as the storage input; nothing changes after the open.
#pragma once

#include <cstdint>

#include "VekEISInputBayerBase.h"
#include "VekZObjContainer.h"
#include "VekZRect.h"

class VekEISInputBayerSR2 : public VekEISInputBayerBase {
 public:
  enum : int32_t { OT_INPUT_BAYER_SR2 = 2130 };

  VekEISInputBayerSR2();
  ~VekEISInputBayerSR2() override;

  int32_t GetObjectType() const override { return OT_INPUT_BAYER_SR2; }
  // (16, 8, 3904, 2600) once opened, whatever the raw size.
  VekZRect GetImageValidRect() const override { return m_ValidRect; }
  // 16383 in all four channels, opened or not.
  _VEKZPIXEL64 GetPixelMaxValue() const override;
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override { return m_ColorAddress; }
  VekEImageServerInput* NewMySelf() const override;

  // -1 for a format other than -2, 16 or 17, a container that is not the Sony SR2 one, a raw
  // size below 1, a failing SetRawInfo, no Sub IFD 0, a Sub IFD 0 without exactly one strip
  // offset (or one beyond the file), rows per strip below 1.
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEISInputBayerBase::OpenInternal;
  // Row (line mod rows per strip) of the strip, the read rectangle's columns, in host order;
  // -1 for columns outside the image; storage statuses passed up.
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  // Nothing to release: -1, passed on by the storage input's close.
  int16_t CloseInternal() override { return -1; }
  VekZObjContainer<VekEImageServer> CreateSubImageISInternal(VekZStorage* storage, const VekZTiffExif* container,
                                                             _SUBIMAGE_KIND kind, int32_t n) override;

  // ---- format checker ----
  VekZFileFormatChecker* FukkatsuNewInstanceSelf() override;
  VekZString FukkatsuGetFileExtSelf() const override;
  int32_t FukkatsuGetPreCheckBytesSelf() const override;
  uint8_t FukkatsuPreCheckSelf(const unsigned char* bytes) override;
  uint8_t FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) override;

  // ---- members ----
  VekZRect m_ValidRect;
  int32_t m_DataOffset = 0;
  int32_t m_RowsPerStrip = 0;
  // Green-in-red until the first successful open sets it (1 as well).
  VekZBV2TypeDefine::_COLORADDRESS m_ColorAddress = VekZBV2TypeDefine::_COLORADDRESS(1);
};
