// VekEISDevelopDemosaicBL (object type 4230): the plain bilinear demosaic, Bayer raw samples
// (format 17) to 48-bit pixels. Each output pixel keeps the sample of its own colour and takes
// each missing colour as the truncated mean of the nearest two or four samples of that colour
// (margins 1 and 1). Runs whose colour address is not 0 to 3 are left unwritten.
//
// Saturation detection (off by default): when any sample an output pixel is made from reaches
// the limit of its colour (floor(source maximum x factor + 1e-10), kept within 0..65535,
// fixed when a read opens), the whole output pixel is the saturation pixel.
//
// Runs on one thread (the thread mix-in's ability of 1). None of its operations fails.
#pragma once

#include <cstdint>

#include "VekEISDevelopDemosaicBaseT.h"

class VekEISDevelopDemosaicBL : public VekEISDevelopDemosaicBaseT<unsigned short, 17, _VEKZPIXEL48, 48> {
 public:
  VekEISDevelopDemosaicBL() = default;
  ~VekEISDevelopDemosaicBL() override = default;

  int32_t GetObjectType() const override { return 4230; }
  // Margins 1 and 1; with detection on, the limits from the source's maximum. 0.
  int16_t StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) override;
  // count pixels of one run; rows -1..+1 and columns -1 and count are read. 0.
  int16_t DemosaicLine(_VEKZPIXEL48* dst, const unsigned short* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                       int32_t threadCount) override;
  int16_t EndDemosaic() override { return 0; }

  // With a pixel: detection on, with that pixel and factor. Null: detection off, pixel and
  // factor kept. Takes effect when the next read opens. 0.
  int16_t SetSaturateDetect(const _VEKZPIXEL48* pixel, double factor);

  // ---- members ----
  uint8_t m_SaturateDetect = 0;
  _VEKZPIXEL48 m_SaturatePixel{0, 0, 0};
  double m_SaturateFact = 1.0;
  // Blue, green, red limits of the read in progress.
  uint16_t m_SaturateLimit[3] = {0, 0, 0};
};
