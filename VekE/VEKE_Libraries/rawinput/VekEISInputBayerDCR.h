// VekEISInputBayerDCR: the Bayer input of Kodak DCR files. Sub-IFD 1 holds the main image:
// Kodak-coded colour-filter-array samples (12 bits, delivered in format 16 or 17) or RGB or
// YCbCr pixels (format 48); sub-IFDs 0 and 2 hold two smaller intermediate images (RGB or
// YCbCr, format 48), chosen by SetIntermediateSubImageNo before the open. Kodak-coded data go
// through the Kodak decompressor from the first row on; YCbCr becomes blue, green, red through
// the file's curve (maker-note tag 2317) and a fixed transfer matrix, or without a curve
// through the standard YCbCr equations. Uncompressed data are read straight from the strips.
// Object type 2090.
//
// VekEISInputBayerKDC: the older Kodak KDC files, one uncompressed image of packed 12-bit
// samples (two in three bytes) whose valid area the camera decides; the IFD-0 image as
// sub-image. It reads lines as the DCR input does and answers the same object type.
//
// Threads: as the storage input. The decompressor of a running sequential read sits in a
// holder under its own lock, since a close may come from another thread than the read.
#pragma once

#include <cstdint>

#include "VekEISInputBayerBase.h"
#include "VekZBuffer.h"
#include "VekZObjContainer.h"
#include "VekZRect.h"
#include "VekZSemaphore.h"

class VekZDecompressorKodak;

class VekEISInputBayerDCR : public VekEISInputBayerBase {
 public:
  enum : int32_t { OT_INPUT_BAYER_DCR = 2090 };

  VekEISInputBayerDCR();
  ~VekEISInputBayerDCR() override;

  int32_t GetObjectType() const override { return OT_INPUT_BAYER_DCR; }
  VekZRect GetImageValidRect() const override { return m_ValidRect; }
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override {
    return VekZBV2TypeDefine::_COLORADDRESS(m_ColorAddress);
  }
  // The storage input's read; for Kodak-coded data a new decompressor at the first strip,
  // given the file's curve. The seek's or the decompressor's status, the read closed again.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // Closes and releases the decompressor (from any thread), then the storage input's read.
  int16_t CloseSequentialRead() override;
  // Always: a part costs a decode from the first row.
  bool IsOverheadPartialGet() const override { return true; }
  VekEImageServerInput* NewMySelf() const override;
  // 0, 1 or 2 (the main image, intermediate image 1 or 2); -1 otherwise.
  int16_t SetIntermediateSubImageNo(int32_t n) override;
  // 1 for a kind with bit 0x10000, 2 for bit 0x100000, else -1.
  int32_t GetIntermediateSubImageNo(_SUBIMAGE_KIND kind) const override;

  // -1 for a format the chosen image cannot give, a container that is not the Kodak one, a
  // size below 1, a camera that needs a wider image, rows per strip below 1, other depths or
  // samples, an unknown compression or photometric interpretation, strips beyond the file or
  // no line buffer; statuses of the base's open, SetRawInfo and the strip offsets passed up.
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEISInputBayerBase::OpenInternal;
  // Kodak-coded rows only forward (-1 for a row already passed); -1 for a row beyond the
  // strips or a format the data cannot give; storage and decompressor statuses passed up.
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  // Frees the line buffer; 0.
  int16_t CloseInternal() override;
  VekZObjContainer<VekEImageServer> CreateSubImageISInternal(VekZStorage* storage, const VekZTiffExif* container,
                                                             _SUBIMAGE_KIND kind, int32_t n) override;

  // ---- format checker ----
  VekZFileFormatChecker* FukkatsuNewInstanceSelf() override;
  VekZString FukkatsuGetFileExtSelf() const override;
  int32_t FukkatsuGetPreCheckBytesSelf() const override { return 512; }
  uint8_t FukkatsuPreCheckSelf(const unsigned char* bytes) override;
  uint8_t FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) override;

  // The line buffer of bytes bytes (null when it cannot be had).
  uint8_t* MakeBuffer(int64_t bytes);

  // The colour-transfer matrix of YCbCr data in units of 1/16384: rows blue, green, red;
  // columns curve[Y + Cb], curve[Y], curve[Y + Cr].
  static const int32_t nXferMatrix[9];
  // One YCbCr pixel as blue, green, red: through the curve (4096 entries) and the matrix,
  // or without a curve through the standard equations.
  static void YCbCrToBGR(int32_t y, int32_t cb, int32_t cr, const uint16_t* curve, uint16_t* bgr);

  // ---- members ----
  VekZRect m_ValidRect;
  int32_t m_ColorAddress = 0;
  int32_t m_RowsPerStrip = 0;
  VekZBuffer<uint32_t> m_StripOffsets;
  int32_t m_BitsPerSample = 0;
  VekZBuffer<uint32_t> m_StripByteCounts;
  int32_t m_Compression = -1;
  int32_t m_Photometric = -1;
  uint8_t m_bBigEndian = 0;
  VekZBuffer<uint8_t> m_LineBuffer;
  VekZSemaphore m_DecoderLock;                 // guards m_pDecoder
  VekZDecompressorKodak* m_pDecoder = nullptr;  // owned; only during a sequential read
  int32_t m_DecoderLine = 0;
  uint32_t m_IntermediateNo = 0;
  VekZBuffer<uint16_t> m_Curve;  // 4096 entries, or empty

 protected:
  // The open's common tail: raw information with the develop gain, then the line buffer.
  int16_t SetKodakRawInfo(VekEImageInfo* info, double developGain);
  // Every strip inside the file (64-bit sums), then the line buffer of the format.
  int16_t CheckStripsAndMakeBuffer(VekZStorage* storage, int32_t width, int32_t height, int32_t format);
  // Takes the decompressor out of its holder, closes and deletes it.
  void ReleaseDecoder();
};

class VekEISInputBayerKDC : public VekEISInputBayerDCR {
 public:
  VekEISInputBayerKDC();
  ~VekEISInputBayerKDC() override;

  VekEImageServerInput* NewMySelf() const override;
  // Only 0 (the input base's rule).
  int16_t SetIntermediateSubImageNo(int32_t n) override;
  int32_t GetIntermediateSubImageNo(_SUBIMAGE_KIND) const override { return -1; }
  // -1 for formats other than 16, 17, 48 or -2, a container that is not the KDC one, a
  // size below 1, a camera other than 3 or 4, strips beyond the file or no line buffer.
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEISInputBayerBase::OpenInternal;
  // The image of IFD 0 for kinds with any bit of 0xF00700.
  VekZObjContainer<VekEImageServer> CreateSubImageISInternal(VekZStorage* storage, const VekZTiffExif* container,
                                                             _SUBIMAGE_KIND kind, int32_t n) override;

  VekZFileFormatChecker* FukkatsuNewInstanceSelf() override;
  VekZString FukkatsuGetFileExtSelf() const override;
  uint8_t FukkatsuPreCheckSelf(const unsigned char* bytes) override;
  uint8_t FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) override;
};
