#include "VekEISDevelopDemosaicNN.h"

namespace {

// Pixel i of colour address a (0..3) from its own line and the line below.
inline _VEKZPIXEL48 NearestPixel(const unsigned short* own, const unsigned short* below, int32_t i, int32_t a) {
  switch (a) {
    case 0:  // red site
      return _VEKZPIXEL48{below[i + 1], own[i + 1], own[i]};
    case 1:  // green on a red row
      return _VEKZPIXEL48{below[i], own[i], own[i + 1]};
    case 2:  // green on a blue row
      return _VEKZPIXEL48{own[i + 1], own[i], below[i]};
    default:  // blue site
      return _VEKZPIXEL48{own[i], own[i + 1], below[i + 1]};
  }
}

}  // namespace

int16_t VekEISDevelopDemosaicNN::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t /*width*/) {
  *columnMargin = 1;
  *lineMargin = 1;
  return 0;
}

int16_t VekEISDevelopDemosaicNN::DemosaicLine(_VEKZPIXEL48* dst, const unsigned short* const* rows, int32_t count,
                                              VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                              _VEKZPIXEL32* /*monitor*/, int32_t /*threadIndex*/,
                                              int32_t /*threadCount*/) {
  const int32_t first = static_cast<int32_t>(colourAddress);
  if (first < 0 || first > 3) {
    for (int32_t i = 0; i < count; ++i) dst[i] = _VEKZPIXEL48{0, 0, 0};
    return 0;
  }
  const unsigned short* own = rows[0];
  const unsigned short* below = rows[1];
  for (int32_t i = 0; i < count; ++i) dst[i] = NearestPixel(own, below, i, first ^ (i & 1));
  return 0;
}
