// The develop plan of maker_read_fuzz: one byte of the input taken for the develop's settings
// and the size of the part materialised (see ReadFuzz.cpp).
#pragma once

#include <cstdint>

#include "VekEVelmorDevelopParameter.h"

namespace makerfuzz {

// The develop of one input, from the plan byte:
//   bits 0-2  7 the full size (its high-quality demosaic, defect and TMC stages), otherwise a
//             reduction of 2, 4 ... 14 (the bilinear half-size demosaic);
//   bits 3-4  the side of the square part materialised: 1, 3, 8 or 24 pixels;
//   bits 5-6  the raw noise reduction and chroma low-pass levels: neither, the settings' default
//             chroma low-pass (80) alone, a noise reduction of 60 alone, both;
//   bit 7     the sharpness step +2 instead of 0.
// 0x3F is the develop every input took before the plan: full size, 24 pixels, the defaults.
struct DevelopPlan {
  explicit DevelopPlan(uint8_t plan) {
    const int choice = plan & 7;
    reduction = choice == 7 ? 1 : 2 * (choice + 1);
    static const int32_t kSides[4] = {1, 3, 8, 24};
    side = kSides[(plan >> 3) & 3];
    const int noise = (plan >> 5) & 3;
    nrLevel = (noise & 2) != 0 ? 60 : 0;
    lpfLevel = (noise & 1) != 0 ? 80 : 0;
    sharpness = (plan & 0x80) != 0 ? 2 : 0;
  }
  void Apply(VekEVelmorDevelopParameter* settings) const {
    settings->SetHalfResolutionFact(reduction);
    settings->SetDaRawNRLevel(nrLevel);
    settings->SetDaLPFLevel(lpfLevel);
    settings->SetSharpness(sharpness);
  }
  int32_t reduction;
  int32_t side;
  int32_t nrLevel;
  int32_t lpfLevel;
  int32_t sharpness;
};

}  // namespace makerfuzz
