// VekEISDevelopDemosaicBV1xBackEnd (object type 4300): the end of every demosaic chain on the
// BV1x pixel (format 4010). It hands on each pixel's B, G and R unchanged as a 48-bit pixel
// (format 48) and drops the per-pixel measures (N, C, V, S, H, V2, U, D).
//
// No margins: the frame hands over one source line at a time. One thread. Never fails.
#pragma once

#include <cstdint>

#include "VekEISDevelopDemosaicBaseT.h"

class VekEISDevelopDemosaicBV1xBackEnd : public VekEISDevelopDemosaicBaseT<_VEKEBV1xPIXEL, 4010, _VEKZPIXEL48, 48> {
 public:
  VekEISDevelopDemosaicBV1xBackEnd() = default;
  ~VekEISDevelopDemosaicBV1xBackEnd() override = default;

  int32_t GetObjectType() const override { return 4300; }
  // The source's keys with the stage folded in (its object type, then 0); the region key
  // only when it is not 0 and the rectangle is given and not empty (the rectangle is kept).
  // The source's status (-1 without one); without a key the source's status alone.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // Margins 0 and 0. 0.
  int16_t StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) override;
  // count pixels from rows[0]. 0.
  int16_t DemosaicLine(_VEKZPIXEL48* dst, const _VEKEBV1xPIXEL* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                       int32_t threadCount) override;
  int16_t EndDemosaic() override { return 0; }
};
