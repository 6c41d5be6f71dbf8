// VekEISInputBayerMEF: the input of Mamiya MEF raw files. Sub IFD 0 holds the 12-bit packed CFA
// image (two samples in three bytes, most significant first); sub IFDs 2 and 1 hold two RGB
// images of 8 or 16 bits, served as sub images 1 and 2 (three samples a pixel, channel order
// reversed). Every sample passes the level table that stretches the maker note's white level
// to 4095. The open fills the raw information from the maker note: white balance, colour
// matrices, tone curves, noise settings and the lens-compensation curves of the lens block.
// Object type 2100. Reached only through the develop graph (kinds 282 and 283): no checker.
// Threads: as the storage input; the line buffer is only used under its sequential read.
#pragma once

#include <cstdint>

#include "VekEISInputBayerBase.h"
#include "VekZBuffer.h"
#include "VekZRect.h"

class VekZColorNonlinear;

class VekEISInputBayerMEF : public VekEISInputBayerBase {
 public:
  enum : int32_t { OT_INPUT_BAYER_MEF = 2100 };

  VekEISInputBayerMEF();
  ~VekEISInputBayerMEF() override;

  int32_t GetObjectType() const override { return OT_INPUT_BAYER_MEF; }
  VekZRect GetImageValidRect() const override { return VekZRect(m_ValidRect); }
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override {
    return VekZBV2TypeDefine::_COLORADDRESS(m_ColorAddress);
  }
  // The base's, then the storage placed at the first strip (a failed seek closes the read
  // again and is returned).
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  VekEImageServerInput* NewMySelf() const override;
  // 0 for 0 (the CFA image), 1 or 2 (the RGB images of sub IFDs 2 and 1); else -1, unchanged.
  int16_t SetIntermediateSubImageNo(int32_t n) override;
  // 1 for a kind with bit 0x10000, else 2 for bit 0x100000, else -1.
  int32_t GetIntermediateSubImageNo(_SUBIMAGE_KIND kind) const override;

  // -1 for a format the image does not have (CFA: -2, 16, 17; RGB: -2, 48), a container that
  // is not Mamiya's, an empty image, rows per strip below 1, a depth other than 12 bits for the
  // CFA image or 8 or 16 for an RGB image, a wrong sample count, photometric or compression
  // of an RGB image, missing byte counts of a stored-as-is CFA image, or no memory. An RGB
  // image asked for with -2 is opened as 48. Statuses of the base, of SetRawInfo and of the
  // strip offsets passed up.
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEISInputBayerBase::OpenInternal;
  // -1 for a row beyond the strips, columns outside the image, a missing buffer or table;
  // storage statuses passed up.
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  // Frees the line buffer; 0.
  int16_t CloseInternal() override;
  VekZObjContainer<VekEImageServer> CreateSubImageISInternal(VekZStorage* storage, const VekZTiffExif* container,
                                                             _SUBIMAGE_KIND kind, int32_t n) override;

  // Curves 0, 1, 2 of nonlinear from tables C, B, A (4096 entries each, x and y over 4095).
  // 0.
  static int16_t GetToneNonlinear(VekZColorNonlinear* nonlinear, const unsigned short* tableA,
                                  const unsigned short* tableB, const unsigned short* tableC);

  // The sub IFD of a sub-image number: 0, 2, 1.
  static int32_t SubIFDOf(int32_t subImageNo) { return subImageNo == 1 ? 2 : subImageNo == 2 ? 1 : 0; }

  // ---- members ----
  _VEKZRECT m_ImageRect{};
  _VEKZRECT m_ValidRect{};
  int32_t m_ColorAddress = 0;
  int32_t m_RowsPerStrip = 0;
  VekZBuffer<uint32_t> m_StripOffsets;
  int32_t m_BitsPerSample = 0;
  VekZBuffer<uint32_t> m_StripByteCounts;
  int32_t m_Compression = -1;
  int32_t m_Photometric = -1;
  uint8_t m_bBigEndian = 0;
  VekZBuffer<unsigned char> m_LineBuffer;
  int32_t m_SubImageNo = 0;
  uint16_t m_WhiteLevel = 4095;
  VekZBuffer<unsigned short> m_LevelTable;
};
