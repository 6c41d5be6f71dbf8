// VekEISDevelopDemosaic0 (object type 4210): the demosaic that does not interpolate. Each raw
// sample (format 17) becomes a 48-bit pixel whose own colour channel holds the sample,
// unchanged, and whose other two channels are 0, so the image shows the sensor's mosaic.
// Runs of the further cell layouts (4 and above) or without a colour filter come out black.
//
// No margins: the frame hands over one source line at a time. One thread. Never fails.
#pragma once

#include <cstdint>

#include "VekEISDevelopDemosaicBaseT.h"

class VekEISDevelopDemosaic0 : public VekEISDevelopDemosaicBaseT<unsigned short, 17, _VEKZPIXEL48, 48> {
 public:
  VekEISDevelopDemosaic0() = default;
  ~VekEISDevelopDemosaic0() override = default;

  int32_t GetObjectType() const override { return 4210; }
  // Margins 0 and 0. 0.
  int16_t StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) override;
  // count pixels from rows[0]. 0.
  int16_t DemosaicLine(_VEKZPIXEL48* dst, const unsigned short* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                       int32_t threadCount) override;
  int16_t EndDemosaic() override { return 0; }
};
