// VekEISInputBayerERF: the Bayer input of Epson ERF files. Sub IFD 0 holds 12-bit samples in
// groups of ten per sixteen bytes (five three-byte pairs, most significant bits first, then
// a filler byte); each requested row reads only the groups covering its columns. Neutral
// white balance and gain, the maker note's optical black, the valid area centred by the
// maker note's output size; the IFD-0 image as sub-image. Object type 2080.
// Threads: as the storage input; the row buffer is only used under its sequential read.
#pragma once

#include <cstdint>

#include "VekEISInputBayerBase.h"
#include "VekZBuffer.h"
#include "VekZObjContainer.h"
#include "VekZRect.h"

class VekEISInputBayerERF : public VekEISInputBayerBase {
 public:
  enum : int32_t { OT_INPUT_BAYER_ERF = 2080 };

  VekEISInputBayerERF();
  ~VekEISInputBayerERF() override;

  int32_t GetObjectType() const override { return OT_INPUT_BAYER_ERF; }
  VekZRect GetImageValidRect() const override { return m_ValidRect; }
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override {
    return VekZBV2TypeDefine::_COLORADDRESS(m_ColorAddress);
  }
  VekEImageServerInput* NewMySelf() const override;

  // -1 for a format other than -2, 16 or 17, a container that is not the Epson one, a raw
  // size below 1, rows per strip below 1, other than 12 bits or one sample, a compression
  // other than none or 32769, a strip whose rows lie beyond the file, or no row buffer;
  // statuses of SetRawInfo and the strip offsets passed up.
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEISInputBayerBase::OpenInternal;
  // -1 for a row beyond the strips, no row buffer or columns outside the image; storage
  // statuses passed up.
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  // Frees the row buffer; 0.
  int16_t CloseInternal() override;
  VekZObjContainer<VekEImageServer> CreateSubImageISInternal(VekZStorage* storage, const VekZTiffExif* container,
                                                             _SUBIMAGE_KIND kind, int32_t n) override;

  // ---- format checker ----
  VekZFileFormatChecker* FukkatsuNewInstanceSelf() override;
  VekZString FukkatsuGetFileExtSelf() const override;
  int32_t FukkatsuGetPreCheckBytesSelf() const override;
  uint8_t FukkatsuPreCheckSelf(const unsigned char* bytes) override;
  uint8_t FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) override;

  // Bytes of a stored row of width samples: ceil(width / 10) x 16.
  static int64_t RowBytes(int64_t width) { return (width + 9) / 10 * 16; }

  // ---- members ----
  VekZRect m_ValidRect;
  int32_t m_ColorAddress = 0;
  int32_t m_RowsPerStrip = 0;
  VekZBuffer<uint32_t> m_StripOffsets;
  int32_t m_BitsPerSample = 0;
  // Large enough for a whole stored row (at least width x 2 bytes).
  VekZBuffer<uint8_t> m_RowBuffer;
};
