// VekEISInputBayerNEF: the Bayer input of Nikon NEF files (D-series and Coolpix E-series).
// Picks the sub-IFD that holds the raw data, takes the valid area from a table per camera,
// fills the raw information from the Nikon maker note, and delivers 12-bit samples from one
// of three layouts: packed 12-bit rows (E-series: two fields, even rows first), rows of ten
// samples in sixteen bytes, and Nikon-compressed differences (strictly forward within one
// sequential read). Object type 2060. Threads: as the storage input; the decompressor holder
// swaps its pointer under its own lock.
#pragma once

#include <cstdint>

#include "VekEISInputBayerBase.h"
#include "VekZBuffer.h"
#include "VekZDecompressorNikon.h"
#include "VekZObjContainer.h"
#include "VekZRect.h"
#include "VekZTiffExifNikon.h"

class VekEISInputBayerNEF : public VekEISInputBayerBase {
 public:
  // A host's white-balance source, asked before the maker note.
  class ClassGetWB {
   public:
    virtual ~ClassGetWB() = default;
    virtual int16_t GetWB(int32_t cameraID, VekZStorage* storage, double* red, double* blue, double* third) = 0;
  };

  enum : int32_t { OT_INPUT_BAYER_NEF = 2060 };
  enum _LAYOUT : int32_t { LAYOUT_PACKED = 1, LAYOUT_COMPRESSED = 34713, LAYOUT_TEN_IN_SIXTEEN = 34714 };

  VekEISInputBayerNEF();
  ~VekEISInputBayerNEF() override;

  int32_t GetObjectType() const override { return OT_INPUT_BAYER_NEF; }
  VekZRect GetImageValidRect() const override { return m_ValidRect; }
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override { return m_ColorAddress; }
  // 1 for the D1X (pixels twice as high as wide), else 0.
  int32_t GetAspectType() const override;
  // The storage input's sequential read with a Nikon decompressor at the first strip: the
  // seek's or the decompressor's status; -1 without strips.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  int16_t CloseSequentialRead() override;
  bool IsOverheadPartialGet() const override { return m_Compression == LAYOUT_COMPRESSED; }
  VekEImageServerInput* NewMySelf() const override;

  // -1 for a container that is not Nikon's, an unknown camera, a format other than 16 or 17,
  // or raw data this input cannot read (size, bits, samples, layout, more than one
  // compressed strip, a line that does not fit in the file).
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEISInputBayerBase::OpenInternal;
  // -1 for a strip beyond the offsets, a compressed line behind the decoder, no decoder or
  // line buffer; storage and decoder statuses pass on.
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  int16_t CloseInternal() override;
  // The storage input's search, then IFD 0 for the thumbnail kinds (0xF00F1).
  VekZObjContainer<VekEImageServer> CreateSubImageISInternal(VekZStorage* storage, const VekZTiffExif* container,
                                                             _SUBIMAGE_KIND kind, int32_t n) override;

  // ---- format checker ----
  VekZFileFormatChecker* FukkatsuNewInstanceSelf() override;
  VekZString FukkatsuGetFileExtSelf() const override;
  int32_t FukkatsuGetPreCheckBytesSelf() const override;
  uint8_t FukkatsuPreCheckSelf(const unsigned char* bytes) override;
  uint8_t FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) override;

  // The valid rectangle of a camera for an image of width x height (not yet clipped).
  static VekZRect ValidRectOf(int32_t cameraID, int32_t width, int32_t height);

  static ClassGetWB* m_pClassGetWB;  // not owned; null unless a host sets it
  static const uint8_t s_ToneTbl_E8700[256];

  // ---- members ----
  VekZRect m_ValidRect;
  VekZBV2TypeDefine::_COLORADDRESS m_ColorAddress = VekZBV2TypeDefine::_COLORADDRESS(0);
  int32_t m_RowsPerStrip = 0;
  VekZBuffer<uint32_t> m_StripOffsets;
  int32_t m_BitsPerSample = 0;
  int32_t m_Compression = -1;
  VekZObjContainer<VekZDecompressorNikon> m_Decompressor;
  int32_t m_DecodedLines = 0;
  VekZBuffer<unsigned char> m_LineBuffer;
  VekZTiffExifNikonDecodeData m_DecodeData;
  int32_t m_CameraID = -1;
};
