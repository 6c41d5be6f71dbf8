// VekEISInputBayerMOS: the Bayer input of Leaf MOS files (digital backs). IFD0 holds the raw
// image as one tile of 16-bit samples, stored plainly (either byte order) or as lossless JPEG;
// the Leaf maker note gives size, valid area, back id, rotations and the embedded JPEG, which
// is the sub image. One sample a pixel (format 17), maximum 8191. Object type 2170. Reached
// only through the develop graph (kind 370): the checker entry recognises nothing.
// Threads: as the storage input; a compressed sequential read owns its decoder from
// OpenSequentialRead to CloseSequentialRead and reads lines in increasing order.
#pragma once

#include <cstdint>

#include "VekEISInputBayerBase.h"
#include "VekZRect.h"

class VekBHJLossLessDecoder;

class VekEISInputBayerMOS : public VekEISInputBayerBase {
 public:
  enum : int32_t { OT_INPUT_BAYER_MOS = 2170 };

  VekEISInputBayerMOS();
  ~VekEISInputBayerMOS() override;

  int32_t GetObjectType() const override { return OT_INPUT_BAYER_MOS; }
  VekZRect GetImageValidRect() const override { return VekZRect(m_ValidRect); }
  // 8191 in every channel.
  _VEKZPIXEL64 GetPixelMaxValue() const override { return _VEKZPIXEL64{8191, 8191, 8191, 8191}; }
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override {
    return VekZBV2TypeDefine::_COLORADDRESS(m_ColorAddress);
  }
  // The base's; for compressed data also the decoder at the raw offset: -4 with a decoder
  // present, -3 after a decoder failed to start, -1 when it refuses the data, the seek's
  // status. Each failure closes the base's read again.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // Destroys the decoder; the base's status.
  int16_t CloseSequentialRead() override;
  // True for compressed data (lines only in order).
  bool IsOverheadPartialGet() const override { return m_bCompressed != 0; }
  VekEImageServerInput* NewMySelf() const override;

  // -1 for a format other than -2, 16 or 17, a container that is not Leaf's, a zero size or a
  // failing SetRawInfo; the base's status passed up. The format is 17 in every case.
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEISInputBayerBase::OpenInternal;
  // -2 for no destination, a format other than 17 or a decoder read failure; -3 without a
  // decoder; -1 for columns outside the image, a failed skip or a line before the decoder's;
  // storage statuses passed up.
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  // -1: nothing to release (the base's Close then reports -1 after resetting the server).
  int16_t CloseInternal() override { return -1; }
  // The base's sub image, else for kinds of 0xF00F1 or 0xF00700 the embedded JPEG.
  VekZObjContainer<VekEImageServer> CreateSubImageISInternal(VekZStorage* storage, const VekZTiffExif* container,
                                                             _SUBIMAGE_KIND kind, int32_t n) override;

  // ---- format checker: recognises nothing ----
  VekZFileFormatChecker* FukkatsuNewInstanceSelf() override;
  VekZString FukkatsuGetFileExtSelf() const override;
  int32_t FukkatsuGetPreCheckBytesSelf() const override { return 0; }
  uint8_t FukkatsuPreCheckSelf(const unsigned char*) override { return 0; }
  uint8_t FukkatsuCheckSelf(VekZStorage&, uint64_t&) override { return 0; }

  // The colour address of a back id at a raw-data rotation; -1 where the rotation gives none.
  static int32_t ColorAddressOf(int32_t backID, int32_t rotation);
  // The model name the raw information takes for a back id (shared names mapped first).
  static const char* ModelNameOf(int32_t backID);

  // ---- members ----
  _VEKZRECT m_ValidRect{};
  int32_t m_RawOffset = 0;
  int32_t m_RawByteCount = 0;
  int32_t m_Width = 0;
  int32_t m_Height = 0;
  int32_t m_ColorAddress = 1;
  uint8_t m_bByteSwap = 0;
  VekBHJLossLessDecoder* m_pDecoder = nullptr;
  uint8_t m_bCompressed = 0;
  uint8_t m_bDecoderFailed = 0;
  int32_t m_DecodedLines = 0;
};
