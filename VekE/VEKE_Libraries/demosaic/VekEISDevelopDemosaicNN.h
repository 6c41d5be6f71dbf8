// VekEISDevelopDemosaicNN (object type 4220): the nearest-neighbour demosaic, Bayer raw
// samples (format 17) to 48-bit pixels without arithmetic. Each output pixel takes its three
// channels from the 2 x 2 block whose top-left corner is its own sample (own, right, below,
// below right); green always comes from the pixel's own line. Runs whose colour address is
// not 0 to 3 come out black.
//
// Margins 1 and 1 (only the column to the right and the line below are read). One thread.
// Never fails.
#pragma once

#include <cstdint>

#include "VekEISDevelopDemosaicBaseT.h"

class VekEISDevelopDemosaicNN : public VekEISDevelopDemosaicBaseT<unsigned short, 17, _VEKZPIXEL48, 48> {
 public:
  VekEISDevelopDemosaicNN() = default;
  ~VekEISDevelopDemosaicNN() override = default;

  int32_t GetObjectType() const override { return 4220; }
  // Margins 1 and 1. 0.
  int16_t StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) override;
  // count pixels of one run; rows 0 and +1, columns 0..count. 0.
  int16_t DemosaicLine(_VEKZPIXEL48* dst, const unsigned short* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                       int32_t threadCount) override;
  int16_t EndDemosaic() override { return 0; }
};
