// VekFRotate: the rotate filter. So far its right-angle rectangle geometry, which the rotate
// and mirror image server shares; the filter itself is built on the area filter base.
#pragma once

#include <cstdint>

#include "VekZRect.h"

class VekFRotate {
 public:
  // r turned clockwise on the screen (y downward) by angle degrees about the integer centre
  // (cx, cy), as pixel areas (right and bottom exclusive): exact for 0, 90, 180 and 270;
  // (0, 0, 0, 0) for any other angle. Arithmetic wraps like the 32-bit values it works on.
  static VekZRect GetUpdateRect90(const VekZRect& r, int32_t cx, int32_t cy, int32_t angle);
};
