// The colour-management transform the host hands to the facade (over the host's colour
// engine). The engine only asks it to convert a tiled buffer in place.
#pragma once

#include <cstdint>

class VekZTccb;

class VekZcmsTransform {
 public:
  virtual ~VekZcmsTransform() = default;
  // Converts the pixels of tccb in place (second: null for in place). 0 or a status.
  virtual int16_t ConvertTccb(VekZTccb* tccb, VekZTccb* second) = 0;
};
