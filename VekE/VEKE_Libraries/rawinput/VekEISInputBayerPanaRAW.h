// VekEISInputBayerPanaRAW: the Bayer input of Panasonic and Leica RAW files ("IIU"), one 12-bit
// sample a pixel (format 17, or 16). The raw strip holds 16-bit words of 12-bit samples (layout
// 1), ten 12-bit samples in sixteen bytes with the rows following each other (layout 2), or
// fourteen samples coded in sixteen bytes per block, each row whole blocks (layout 3, decoded by
// Decode1Page: empty samples are delivered as 0, for the black-removal stage that follows the
// input to fill). Every line is read on its own (any order). Object type 2110.
// Threads: as the storage input; the line buffer is shared by the line requests.
#pragma once

#include <cstdint>

#include "VekEISInputBayerBase.h"
#include "VekZBuffer.h"
#include "VekZRect.h"

class VekERawInfo;
class VekZTiffExifPanasonic;

// The n-bit field (first bit most significant) at bit p of a 16-byte block whose bit stream runs
// from the top bit of byte 15 down to the lowest of byte 0. Bits past the block read as 0.
uint32_t GetValidDataFromBitString(const uint8_t* block, int32_t n, int32_t p);
// The three samples out[i .. i + 2] of one group with shift code s (0 to 3) from their kinds
// (0 empty, 1 full, 2 difference) and values, each predicted from the sample two before it.
void Decode3Pixel12(uint16_t* out, int32_t i, int32_t s, const uint8_t* kinds, const uint16_t* values);
// Fourteen samples out[0..13] of one 16-byte block; empty samples 0, the others less 15 (values
// below 15 give 0). The form the switch VekEISInputBayerPanaRAW::SetBlockAsWord chooses.
void Decode1Page(uint16_t* out, const uint8_t* block);
// The two forms, the same samples: the fields read bit by bit (GetValidDataFromBitString, then
// Decode3Pixel12), or shifted out of the block taken as one 128-bit number, each sample made
// as its field is read.
void Decode1PageByBits(uint16_t* out, const uint8_t* block);
void Decode1PageByWord(uint16_t* out, const uint8_t* block);

class VekEISInputBayerPanaRAW : public VekEISInputBayerBase {
 public:
  enum : int32_t { OT_INPUT_BAYER_PANARAW = 2110 };

  VekEISInputBayerPanaRAW();
  ~VekEISInputBayerPanaRAW() override;

  // The server itself when it is a Panasonic RAW input, else null.
  static VekEISInputBayerPanaRAW* Cast(VekEImageServer* server);
  static const VekEISInputBayerPanaRAW* Cast(const VekEImageServer* server);
  // Whether layout 3's blocks are decoded from one 128-bit number (on, the default) or bit by
  // bit (off, the former form); both give the same samples. Process-wide, for every input.
  static void SetBlockAsWord(bool on);
  static bool GetBlockAsWord();
  // Whether the black-removal stage is to follow the input (every camera but the DMC-LC1).
  bool IsNeedRemoveBlack() const { return m_NeedRemoveBlack; }

  int32_t GetObjectType() const override { return OT_INPUT_BAYER_PANARAW; }
  VekZRect GetImageValidRect() const override { return VekZRect(m_ValidRect); }
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override {
    return VekZBV2TypeDefine::_COLORADDRESS(m_ColorAddress);
  }
  VekEImageServerInput* NewMySelf() const override;

  // -1 for a format other than -2, 16 or 17, a container that is not Panasonic's, an unknown
  // camera, the DMC-L10 while VekZGlobalFlags::m_bSupportPreproductCamera is off or a raw size of
  // 0 or less; the base's, the valid area's and SetRawInfo's statuses passed up.
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEISInputBayerBase::OpenInternal;
  // 0 for no destination; -2 for an unknown layout; -1 for columns or a line outside the image
  // or no line memory; storage statuses passed up.
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  // Frees the line buffer; 0.
  int16_t CloseInternal() override;
  // The base's sub image, else for the thumbnail and preview kinds the screennail JPEG.
  VekZObjContainer<VekEImageServer> CreateSubImageISInternal(VekZStorage* storage, const VekZTiffExif* container,
                                                             _SUBIMAGE_KIND kind, int32_t n) override;

  // As-shot balance and brightness from IFD-0 tags 36 to 38; a missing tag's status, else 0
  // (a green level of 0 leaves the record as it was).
  static int16_t GetWhiteBalance2(const VekZTiffExifPanasonic* container, VekERawInfo* record);

  // ---- format checker ----
  VekZFileFormatChecker* FukkatsuNewInstanceSelf() override;
  VekZString FukkatsuGetFileExtSelf() const override;
  int32_t FukkatsuGetPreCheckBytesSelf() const override { return 8; }
  uint8_t FukkatsuPreCheckSelf(const unsigned char* bytes) override;
  uint8_t FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) override;

  // ---- members ----
  _VEKZRECT m_ValidRect{};
  int32_t m_DataOffset = 0;
  bool m_BigEndian = true;
  int32_t m_ColorAddress = 0;
  bool m_NeedRemoveBlack = true;
  int32_t m_PackedDetail = 1;
  VekZBuffer<unsigned short> m_LineBuffer;
};
