// VekEISDevelopDemosaic43A (object type 4600): the raw-to-raw stage (format 17 in and out)
// that turns a raw of the two further 2 x 2 cell layouts (colour addresses 4 to 7 and 8 to 11)
// into an ordinary Bayer raw. The one kind of each layout that sits where a Bayer raw has a
// green (4 in the first layout, in the red row; 8 in the second, in the blue row) is replaced
// by an edge-weighted mean of its four diagonal neighbours, which are the cell's other green;
// every other sample is copied. The stage reports the Bayer address of the result:
//   4 -> 1, 5 -> 0, 6 -> 3, 7 -> 2, 8 -> 2, 9 -> 3, 10 -> 0, 11 -> 1; any other source -1.
//
// Margins 2 and 2. One thread. A read of a source whose address is not 4 to 11 fails at its
// opening with -1.
#pragma once

#include <cstdint>

#include "VekEISDevelopDemosaicBaseT.h"

class VekEISDevelopDemosaic43A : public VekEISDevelopDemosaicBaseT<unsigned short, 17, unsigned short, 17> {
 public:
  VekEISDevelopDemosaic43A() = default;
  ~VekEISDevelopDemosaic43A() override = default;

  int32_t GetObjectType() const override { return 4600; }
  // The source's address mapped to the Bayer address of the output; -1 for a source of any
  // other address (or none).
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override;
  // Margins 2 and 2. -1 unless the source's address is 4 to 11.
  int16_t StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) override;
  // count samples of one run; rows -2..+2, columns -2..count + 1. 0.
  int16_t DemosaicLine(unsigned short* dst, const unsigned short* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                       int32_t threadCount) override;
  int16_t EndDemosaic() override { return 0; }

  // The re-estimated sample at the centre of rows (entry 0 at the sample, rows -2..+2 with
  // columns -2..+2 readable).
  static uint16_t ReEstimate(const unsigned short* const* rows, int32_t x);
};
