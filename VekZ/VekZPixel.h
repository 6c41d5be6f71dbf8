// Pixel records of the library: 8-bit blue, green, red (and alpha), and the same with
// 16-bit channels. Each record lies in memory exactly as its fields are listed.
#pragma once

#include <cstdint>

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

static_assert(sizeof(_VEKZPIXEL24) == 3 && sizeof(_VEKZPIXEL32) == 4);
static_assert(sizeof(_VEKZPIXEL48) == 6 && sizeof(_VEKZPIXEL64) == 8);
