// VekEISInputBayerGP: the general-purpose Bayer input. Reads raw sensor data that the caller
// describes instead of a file format (SetFileData): an uncompressed block of 8-bit or 16-bit
// samples at a byte position of the storage, with its size, row stride, colour filter phase,
// per-channel levels, the sample value that maps to 4095, a valid area and the three
// coefficients of a cos^4 shading model. Samples are delivered scaled into 0 .. 4095
// (clamped to 65535). Object type 2400. Threads: as the storage input.
#pragma once

#include <cstdint>

#include "VekEISInputBayerBase.h"
#include "VekZBuffer.h"
#include "VekZRect.h"

class VekEISInputBayerGP : public VekEISInputBayerBase {
 public:
  // Sample encodings. Only 8-bit and 16-bit samples are read; the packed forms have a
  // default row stride but their lines fail with -1.
  enum _RAWPIXEL_FORMAT : int32_t {
    RPF_8BIT = 2048,
    RPF_12BIT_PACKED = 3072,
    RPF_12BIT_PACKED_2 = 3073,
    RPF_12BIT_PACKED_3 = 3074,
    RPF_10BIT_PACKED = 3076,
    RPF_16BIT_LITTLE = 4096,
    RPF_16BIT_BIG = 4097,
  };

  VekEISInputBayerGP();
  ~VekEISInputBayerGP() override;

  int32_t GetObjectType() const override { return OT_INPUT_BAYER_GP; }
  VekZRect GetImageValidRect() const override;
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override;
  VekEImageServerInput* NewMySelf() const override;

  // Formats 16 and 17 (-2 becomes 17). -1 for any other format, an empty size, a maximum
  // value of 0, or a row stride shorter than the bytes of one row of a readable encoding;
  // the status of SetRawInfo or SetShadingCos4.
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEISInputBayerBase::OpenInternal;
  // One row of the sequential window as unsigned 16-bit samples, s x 4095 / maximum clamped
  // to 0 .. 65535. Null destination: 0. -1 without a line buffer, for an encoding that is not
  // read, or for a position beyond the storage's range; seek and read statuses pass on.
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  int16_t CloseInternal() override;

  // Stores the description (nothing is checked). A null valid rectangle means the whole
  // image; a row stride of 0 or less means the encoding's default. Always 0.
  virtual int16_t SetFileData(int32_t dataOffset, int32_t width, int32_t height, _RAWPIXEL_FORMAT pixelFormat,
                              VekZBV2TypeDefine::_COLORADDRESS colorAddress, const uint16_t* levels,
                              int32_t maxValue, const _VEKZRECT* validRect, int32_t rowStride, double shading1,
                              double shading2, double shading3);
  // Stores the shading coefficients and hands them to the image information, if any. 0.
  virtual int16_t SetShadingFileData(double shading1, double shading2, double shading3);

  // The row stride an encoding uses by default for a row of width samples; 0 for an unknown
  // encoding or one that does not fit in 32 bits.
  static int32_t DefaultRowStride(_RAWPIXEL_FORMAT pixelFormat, int32_t width);

  // ---- members ----
  int32_t m_DataOffset = 0;
  int32_t m_Width = 0;
  int32_t m_Height = 0;
  int32_t m_RowStride = 0;
  _RAWPIXEL_FORMAT m_RawPixelFormat = RPF_12BIT_PACKED;
  VekZBV2TypeDefine::_COLORADDRESS m_ColorAddress = VekZBV2TypeDefine::CA_R;
  uint16_t m_Levels[4] = {0, 0, 0, 0};  // red, first green, second green, blue
  int32_t m_MaxValue = 0;
  VekZRect m_ValidRect;
  double m_Shading[3] = {0.0, 0.0, 0.0};
  VekZBuffer<unsigned char> m_LineBuffer;
};
