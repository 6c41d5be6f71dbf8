// VekEISInputBayerORF: the Bayer input of Olympus ORF files. IFD 0 holds the sensor data as
// 12-bit packed rows (most significant first), 16-bit words (their upper 12 bits served), ten
// samples in sixteen bytes (least significant first), or, for the E-410 and E-510, data the
// JPEG codec's lossless decoder reads forward in its Olympus mode. Rows may be stored in
// several interlaced fields. The valid area comes from a table by the maker note's camera
// type. Object type 2020.
// Threads: as the storage input; compressed data are read forward by one sequential read,
// which owns the decoder from OpenSequentialRead to CloseSequentialRead.
#pragma once

#include <cstdint>

#include "VekEISInputBayerBase.h"
#include "VekZBuffer.h"
#include "VekZRect.h"

class VekBHJLossLessDecoder;

class VekEISInputBayerORF : public VekEISInputBayerBase {
 public:
  enum : int32_t { OT_INPUT_BAYER_ORF = 2020 };

  VekEISInputBayerORF();
  ~VekEISInputBayerORF() override;

  int32_t GetObjectType() const override { return OT_INPUT_BAYER_ORF; }
  VekZRect GetImageValidRect() const override { return VekZRect(m_ValidRect); }
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override { return m_ColorAddress; }
  // The storage input's; for compressed data also the decoder at the first strip + 7: -5 with
  // a decoder held, -4 after an earlier failure, -3 without exactly one strip, -2 without
  // memory, -1 when the decoder refuses the data, the seek's status. Failures close the read.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  int16_t CloseSequentialRead() override;
  bool CanFastResponsePartialGet() const override { return !m_Compressed; }
  bool IsOverheadPartialGet() const override { return !CanFastResponsePartialGet(); }
  VekEImageServerInput* NewMySelf() const override;
  // With the E-410/E-510 reduced level: 1 and 0.95; else the base's answer.
  int32_t GetPixelMaxValueStatus(double* factor) const override;

  // -1 for a format other than -2, 16 or 17, a container that is not Olympus', an empty
  // image, rows per strip below 1, a depth other than 12 or 16, more than one sample a pixel
  // or no line buffer; statuses of the base, SetRawInfo and the strip offsets passed up.
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEISInputBayerBase::OpenInternal;
  // -3 without a decoder (compressed), -2 when the decoder fails on the line, -1 for a failed
  // skip, a line out of order, a strip beyond the strips, columns outside the image or no
  // line buffer; storage statuses passed up.
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  // Frees the line buffer; 0.
  int16_t CloseInternal() override;

  // ---- format checker ----
  VekZFileFormatChecker* FukkatsuNewInstanceSelf() override;
  VekZString FukkatsuGetFileExtSelf() const override;
  int32_t FukkatsuGetPreCheckBytesSelf() const override { return 512; }
  uint8_t FukkatsuPreCheckSelf(const unsigned char* bytes) override;
  uint8_t FukkatsuCheckSelf(VekZStorage& storage, uint64_t& value) override;

  // The strip and row of a line with fields fields, rows rows per strip, strips strips.
  static void StripAndRow(int64_t line, int64_t fields, int64_t rows, int64_t strips, int64_t* strip, int64_t* row);

  // ---- members ----
  _VEKZRECT m_ValidRect{};
  VekZBV2TypeDefine::_COLORADDRESS m_ColorAddress = VekZBV2TypeDefine::_COLORADDRESS(0);
  int32_t m_RowsPerStrip = 0;
  VekZBuffer<uint32_t> m_StripOffsets;
  int32_t m_BitsPerSample = 0;
  int32_t m_Fields = 0;
  bool m_BigEndian = true;
  bool m_Packed10In16 = false;
  VekZBuffer<unsigned char> m_LineBuffer;
  VekBHJLossLessDecoder* m_Decoder = nullptr;
  bool m_Compressed = false;
  bool m_DecoderFailed = false;
  int32_t m_DecodedLines = 0;
  int32_t m_Width = 0;
  int32_t m_Height = 0;
  bool m_ReducedLevel = false;
};
