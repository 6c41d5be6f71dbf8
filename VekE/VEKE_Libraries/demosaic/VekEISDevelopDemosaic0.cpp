/*
 * Places each raw sample in the one channel its site calls for, looking at no neighbour, so both
 * margins are 0 and rows[0] is the single row read.
 */
#include "VekEISDevelopDemosaic0.h"

int16_t VekEISDevelopDemosaic0::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t /*width*/) {
  *columnMargin = 0;
  *lineMargin = 0;
  return 0;
}

int16_t VekEISDevelopDemosaic0::DemosaicLine(_VEKZPIXEL48* dst, const unsigned short* const* rows, int32_t count,
                                             VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                             _VEKZPIXEL32* /*monitor*/, int32_t /*threadIndex*/,
                                             int32_t /*threadCount*/) {
  const int32_t first = static_cast<int32_t>(colourAddress);
  const unsigned short* line = rows[0];
  for (int32_t i = 0; i < count; ++i) {
    _VEKZPIXEL48 p{0, 0, 0};
    // The XOR with the column's parity alternates the address along the run: with first = 2, even
    // i give 2 (green) and odd i give 3 (blue).
    if (first <= 3) {
      // A negative address stays negative after the XOR: no channel.
      switch (first ^ (i & 1)) {
        case 0:
          p.r = line[i];
          break;
        case 1:
        case 2:
          p.g = line[i];
          break;
        case 3:
          p.b = line[i];
          break;
        default:
          break;
      }
    }
    dst[i] = p;
  }
  return 0;
}
