// VekEISInputTiff4Develop: the TIFF twin of the JPEG develop input (VekEISInputJpeg4Develop):
// a TIFF file opened through the TIFF input gives 48-bit pixels on a 0..4095 scale,
// linearised and carried into the working RGB, with the same raw information record. The
// intermediate gradation is used only for three 8-bit samples per pixel (pixel format II
// 25); there is no wide-gamut mode. Layouts the TIFF input cannot scale to 48 bits (grey,
// bilevel) open, and each of their lines fails with -1.
//
// Statuses and threads: as the JPEG develop input.
#pragma once

#include <cstdint>

#include "VekEDevelopInputCommon.h"
#include "VekEImageServerInputTiff.h"

class VekEISInputTiff4Develop : public VekEImageServerInputTiff, public VekEDevelopInputCommon {
 public:
  VekEISInputTiff4Develop() = default;
  ~VekEISInputTiff4Develop() override;

  int32_t GetObjectType() const override;  // 2310
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  int16_t GetLine(void* dst) override;
  int16_t CloseSequentialRead() override;
  VekEImageServerInput* NewMySelf() const override;
  int16_t GetLinearizationCurve(VekZCnvPolyLine* curve, _COLORSPACE* colorSpace) const override;
  // requested -2 or 48; the TIFF input's open at its own format, then 48 with the maximum
  // 4095 and the develop information. A failure after the reader opened closes it again.
  int16_t OpenInternal(VekZStorage* storage, _PIXEL_FORMAT requested, _PIXEL_FORMAT* format, _VEKZRECT* imageRect,
                       _VEKZPIXEL64* minimum, _VEKZPIXEL64* maximum, VekEImageInfo* info) override;
  using VekEImageServerInputTiff::SetLinearizationCurve;
  virtual int16_t SetLinearizationCurve(const VekZCnvPolyLine* sRGB, const VekZCnvPolyLine* adobeRGB);

  // The 48-bit intermediate gradation of VekEDevelopInputCommon. 0.
  static int16_t InterpolateGradation(_VEKZPIXEL48* dst, _VEKZPIXEL48* const* lines, int32_t count, int32_t radius,
                                      _VEKZPIXEL48* work);

  // The server when its object type is 2310, else null.
  static VekEISInputTiff4Develop* Cast(VekEImageServer* server);
  static const VekEISInputTiff4Develop* Cast(const VekEImageServer* server);
};
