// VekEISInputBayerARW: the Bayer input of Sony ARW files of the one camera the Sony ARW maker
// note knows. The decompressor decodes the whole image at the first row request; rows are
// then served in any order. Fills the as-shot white balance and an identity colour matrix;
// offers the thumbnail (IFD 1) and preview (IFD 0) JPEGs. Object type 2140. Threads: as the
// storage input; the decompressor holder swaps its pointer under its own lock.
#pragma once

#include <cstdint>

#include "VekEISInputBayerBase.h"
#include "VekZDecompressorSonyARW.h"
#include "VekZObjContainer.h"
#include "VekZRect.h"

class VekEISInputBayerARW : public VekEISInputBayerBase {
 public:
  enum : int32_t { OT_INPUT_BAYER_ARW = 2140 };

  VekEISInputBayerARW();
  ~VekEISInputBayerARW() override;

  int32_t GetObjectType() const override { return OT_INPUT_BAYER_ARW; }
  // (4, 4, 3876, 2596) once opened, whatever the raw size.
  VekZRect GetImageValidRect() const override { return m_ValidRect; }
  // 4095 in all four channels.
  _VEKZPIXEL64 GetPixelMaxValue() const override;
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override { return m_ColorAddress; }
  VekEImageServerInput* NewMySelf() const override;

  // -1 for a format other than 16 or 17, a container that is not the Sony ARW one or of an
  // unknown camera, a size, offset or height below 1, an offset beyond the file, or a failing
  // SetRawInfo; the decompressor's Open status.
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEISInputBayerBase::OpenInternal;
  // -1 when the decompressor cannot supply the row.
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  int16_t CloseInternal() override;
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
  int32_t m_RawOffset = 0;
  int32_t m_RawHeight = 0;
  VekZBV2TypeDefine::_COLORADDRESS m_ColorAddress = VekZBV2TypeDefine::_COLORADDRESS(0);
  VekZObjContainer<VekZDecompressorSonyARW> m_spDecompressor;
};
