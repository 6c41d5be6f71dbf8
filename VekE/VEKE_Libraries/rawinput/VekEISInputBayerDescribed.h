// VekEISInputBayerDescribed: the base of the two Bayer inputs whose raw data is described to
// them instead of read from a file format (SetFileData): the general-purpose input of camera
// data (VekEISInputBayerGP, object type 2400) and the input of the library's own raw kind
// (VekEISInputBayerBRENVOSSRAW, 2401). The data is an uncompressed block of 8-bit or 16-bit
// samples at a byte position of the storage, with its size, row stride, colour filter phase,
// per-channel levels, the sample value that maps to 4095, a valid area and the three
// coefficients of a cos^4 shading model. Samples are delivered scaled into 0 .. 4095 (clamped
// to 65535). The two inputs differ only in their OpenInternal, built from the steps here.
// Threads: as the storage input.
#pragma once

#include <cstdint>

#include "VekEISInputBayerBase.h"
#include "VekZBuffer.h"
#include "VekZRect.h"

class VekERawInfo;

class VekEISInputBayerDescribed : public VekEISInputBayerBase {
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

  VekEISInputBayerDescribed();
  ~VekEISInputBayerDescribed() override;

  VekZRect GetImageValidRect() const override;
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override;

  // One row of the sequential window as unsigned 16-bit samples, s x 4095 / maximum clamped
  // to 0 .. 65535. Null destination: 0. -1 without a line buffer, for an encoding that is not
  // read, or for a position beyond the storage's range; seek and read statuses pass on.
  int16_t GetLineInternal(VekZStorage* storage, void* dst, _PIXEL_FORMAT format, const VekZRect& imageRect,
                          const VekZRect& seqRect, const _VEKZPIXEL64& minimum, const _VEKZPIXEL64& maximum,
                          int32_t line) override;
  // Frees the line buffer. 0.
  int16_t CloseInternal() override;

  // Stores the description (nothing is checked). A null valid rectangle means the whole
  // image; a row stride of 0 or less means the encoding's default; null levels keep the
  // stored ones. Always 0.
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

 protected:
  // The steps of an open up to the image: formats 16 and 17 (-2 becomes 17) reported with
  // the range 0 .. 4095; the container gets IFD 0 with the model "GP Camera" and goes to the
  // image information (pixel format II 17). -1 for format 48 (after the container is given),
  // an empty size, a maximum of 0 or a row stride shorter than a row of a readable encoding;
  // otherwise the image rectangle and the valid rectangle cut to it.
  int16_t OpenDescribedImage(_PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                             _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info);
  // The last steps: the raw information and the shading into the image information, then
  // the line buffer. Their failing status, or 0.
  int16_t OpenDescribedFinish(const VekERawInfo& raw, VekEImageInfo* info);
};
