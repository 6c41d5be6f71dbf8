// A plain rectangle of the host: left, top, right, bottom (right and bottom exclusive).
#pragma once

#include <cstdint>

struct CRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};
