// VekEISDevelopDemosaicHalfBL (object type 4120): the reduced bilinear demosaic, Bayer raw
// samples (format 17) to 48-bit pixels, one output pixel per f x f block (f = 2 after
// construction; 2 to 16 in steps of 2). Output pixel (X, Y) is the full-size bilinear
// interpolation at source sample (X f, Y f), not a mean of the block; since f is even, every
// output pixel is interpolated at a site of the colour the source has at (0, 0). A source
// whose colour address is not 0 to 3 gives no written pixels.
//
// With an access region only the runs of each output line inside it are computed; the rest of
// the line keeps what it held. Margins 1 and 1. One thread.
#pragma once

#include <cstdint>

#include "VekEISDevelopDemosaicHalfBaseT.h"

class VekEISDevelopDemosaicHalfBL : public VekEISDevelopDemosaicHalfBaseT<unsigned short, 17, _VEKZPIXEL48, 48> {
 public:
  VekEISDevelopDemosaicHalfBL() { SetPyramid(2); }
  ~VekEISDevelopDemosaicHalfBL() override = default;

  int32_t GetObjectType() const override { return 4120; }
  // The source's keys extended by the stage and its factor; the region key and rectangle (when
  // both are given and not empty) grow by one pixel and go to output coordinates. The
  // source's status (-1 without one), key and rectangle then as the source left them.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;

  // Margins 1 and 1. 0.
  int16_t StartDemosaicHalf(int32_t* columnMargin, int32_t* lineMargin, int32_t outputWidth,
                            int32_t sourceWidth) override;
  // One output line (or its runs inside the access region). 0; -1 for a run outside the line.
  int16_t DemosaicLineHalf(_VEKZPIXEL48* dst, const unsigned short* const* rows, int32_t outputWidth,
                           int32_t sourceWidth, VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                           _VEKZPIXEL32* monitor, int32_t threadIndex, int32_t threadCount) override;
  int16_t EndDemosaicHalf() override { return 0; }

  // Output pixels first..last (inclusive) of a line: pixel k is the bilinear interpolation at
  // source column k x step of rows (-1..+1, entry 0 under output pixel 0); colourAddress is
  // that of the source sample under output pixel 0. Nothing is written unless it is 0 to 3.
  static void CalcLine(_VEKZPIXEL48* dst, const unsigned short* const* rows, int32_t first, int32_t last,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, int32_t step);
};
