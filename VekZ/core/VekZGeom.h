// Records and status shorthands of the maths and geometry classes.
#pragma once

#include <cstdint>

#include "VekZStatus.h"
#include "VekZTypes.h"

// The plain failure (-1) that the geometry, kernel and statistics operations report besides
// the listed library codes.
inline constexpr int16_t kVekZFailed = -1;

// Rectangle in continuous coordinates (pixel x covers x .. x + 1), y growing downwards.
struct _VEKZRECTW {
  double left, top, right, bottom;
};

// Pixel records of the statistics: three signed 32-bit channels, three doubles.
struct _VEKZPIXEL96 {
  int32_t c0, c1, c2;
};
struct _VEKZPIXEL192F {
  double c0, c1, c2;
};

static_assert(sizeof(_VEKZRECTW) == 32);
