// VekEISInputBayerPhaseOne: the Bayer input of Phase One raw TIFF files, one sample a pixel
// (format 17, or 16), maximum 16383. Each row is coded on its own from the row-offset table: a
// difference code whose lengths change every eight columns, two predictors (even and odd
// columns); each delivered sample has the row's black value of its half (left or right of the
// split column) taken off. The tables are read at the first line request and kept. Object type
// 2150. Reached only through the develop graph (kind 352): the checker entry recognises nothing.
// Threads: as the storage input; the bit reader and the row buffer are members, so line
// requests come one at a time.
#pragma once

#include <cstdint>

#include "VekEISInputBayerBase.h"
#include "VekZBuffer.h"
#include "VekZRect.h"

class VekEISInputBayerPhaseOne : public VekEISInputBayerBase {
 public:
  enum : int32_t { OT_INPUT_BAYER_PHASEONE = 2150 };
  // The code lengths a length code selects.
  static constexpr int32_t length[10] = {8, 7, 6, 9, 11, 10, 5, 12, 14, 13};

  VekEISInputBayerPhaseOne();
  ~VekEISInputBayerPhaseOne() override;

  int32_t GetObjectType() const override { return OT_INPUT_BAYER_PHASEONE; }
  VekZRect GetImageValidRect() const override { return VekZRect(m_ValidRect); }
  // 16383 in every channel.
  _VEKZPIXEL64 GetPixelMaxValue() const override { return _VEKZPIXEL64{16383, 16383, 16383, 16383}; }
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override {
    return VekZBV2TypeDefine::_COLORADDRESS(m_ColorAddress);
  }
  VekEImageServerInput* NewMySelf() const override;

  // -1 for a format other than -2, 16 or 17, a container that is not Phase One's, a raw size of
  // 0 or less, no valid area or a failing SetRawInfo; the base's status passed up.
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEISInputBayerBase::OpenInternal;
  // First call: the tables (the seek's status; -1 no rows; -2 row offsets unreadable or beyond
  // the file; -3 / -4 the black columns' seek and read, or beyond the file; a failed load is
  // discarded). 0 for no destination; -5 a failed seek to the row; -1 for columns or a line
  // outside the image or a row whose bits run out.
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  // -1: nothing is released (the tables live as long as the input).
  int16_t CloseInternal() override { return -1; }

  // ---- format checker: recognises nothing ----
  VekZFileFormatChecker* FukkatsuNewInstanceSelf() override;
  VekZString FukkatsuGetFileExtSelf() const override;
  int32_t FukkatsuGetPreCheckBytesSelf() const override { return 0; }
  uint8_t FukkatsuPreCheckSelf(const unsigned char*) override { return 0; }
  uint8_t FukkatsuCheckSelf(VekZStorage&, uint64_t&) override { return 0; }

  // Decodes row `line` (W samples) into m_LineBuffer from the storage's position. 0, a
  // storage status, or -1 when the row's bits run out.
  int16_t DecodeRow(VekZStorage* storage, int32_t width);

  // ---- members ----
  _VEKZRECT m_ValidRect{};
  int32_t m_DataOffset = 0;
  int32_t m_ColorAddress = 1;
  int32_t m_RowTableOffset = 0;
  bool m_BigEndian = false;
  int32_t m_BlackColumnOffset = 0;
  int32_t m_SplitColumn = 0;
  VekZBuffer<unsigned long> m_StripOffsets;
  VekZBuffer<unsigned short> m_LineBuffer;
  VekZBuffer<unsigned short> m_BlackColumns[2];
  uint32_t m_BitBuffer[2] = {0, 0};
  int32_t m_BitCount = 0;
};
