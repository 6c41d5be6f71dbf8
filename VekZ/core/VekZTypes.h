// Plain records shared by the whole image library. They are stored as they lie in memory
// (one-byte packing is not used: every field is naturally aligned).
#pragma once

#include <cstdint>

// A half-open rectangle: it covers left <= x < right and top <= y < bottom, and is empty
// when left >= right or top >= bottom. The y axis grows downwards.
struct _VEKZRECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

struct _VEKZPOINT {
  int32_t x;
  int32_t y;
};

// Pixels of 8-bit channels in blue, green, red (and alpha) order, and of 16-bit channels.
struct _VEKZPIXEL24 {
  uint8_t b, g, r;
};
struct _VEKZPIXEL32 {
  uint8_t b, g, r, a;
};
struct _VEKZPIXEL48 {
  uint16_t b, g, r;
};
struct _VEKZPIXEL64 {
  uint16_t b, g, r, a;
};
// Four signed 32-bit channels in the same order (differences, sums).
struct _VEKZPIXEL128 {
  int32_t b, g, r, a;
};

static_assert(sizeof(_VEKZRECT) == 16 && sizeof(_VEKZPOINT) == 8);
static_assert(sizeof(_VEKZPIXEL24) == 3 && sizeof(_VEKZPIXEL32) == 4);
static_assert(sizeof(_VEKZPIXEL48) == 6 && sizeof(_VEKZPIXEL64) == 8 && sizeof(_VEKZPIXEL128) == 16);
