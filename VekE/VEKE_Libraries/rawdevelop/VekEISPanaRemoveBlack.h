// VekEISPanaRemoveBlack: a raw-to-raw stage (format 17 in and out) for Panasonic-type raws. A
// sample of exactly 0 (a black photosite) is replaced by an interpolation of its four nearest
// same-colour neighbours, two rows above and below and two columns left and right: each pair's
// average weighted by the gradient across the other pair, so the pair across which the image
// changes less counts more. All other samples pass unchanged. Neighbours are always the
// source's samples, never ones already repaired. The sums are formed in 64 bits, so samples of
// any 16-bit value are interpolated correctly.
//
// Statuses: those of the demosaic frame (a source other than format 17 is refused when linked
// and at the open). Threads: one (the frame's read lock); each line is timed in a profiler
// section.
#pragma once

#include <cstdint>

#include "VekEISDevelopDemosaicBaseT.h"

class VekEISPanaRemoveBlack : public VekEISDevelopDemosaicBaseT<unsigned short, 17, unsigned short, 17> {
 public:
  VekEISPanaRemoveBlack() = default;
  ~VekEISPanaRemoveBlack() override = default;

  int32_t GetObjectType() const override { return 3690; }
  // The source's keys with the object type folded in (into the region key too when it is not
  // zero and the rectangle is not empty, and then the rectangle grows by 2 on every side: the
  // samples it reads around each one). The source's status.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;

  // Two columns and two rows around each sample. 0.
  int16_t StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) override;
  int16_t DemosaicLine(unsigned short* dst, const unsigned short* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                       int32_t threadCount) override;
  int16_t EndDemosaic() override { return 0; }

  // The repaired value of a zero sample from its neighbours above, below, left and right.
  static uint16_t Interpolate(int32_t up, int32_t down, int32_t left, int32_t right);
};
