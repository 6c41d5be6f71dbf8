// VekZColorLimit: brings a colour whose channels exceed a maximum back into range keeping
// its hue. The largest channel becomes the maximum; the differences of the others from it
// shrink by one common factor chosen so that the channel sum meets a target: each channel
// counts up to the maximum plus the luminance factor's share of its excess (factors in
// 1/256 units). No state; any thread.
#pragma once

#include <cstdint>

class VekZColorLimit {
 public:
  // Channels a, b, c (blue, green, red) are rewritten in place. Negative channels become 0;
  // nothing more happens while no channel exceeds max. The outputs always lie in 0..max
  // (for max >= 0), whatever the two factors.
  static void LimitForHueSaveEx(int32_t* a, int32_t* b, int32_t* c, int32_t max, int32_t luminanceFactor,
                                int32_t hueFactor);
};
