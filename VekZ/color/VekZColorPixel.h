// Pixel records of the colour code that the library base does not define. Channels are in
// blue, green, red (and alpha) order, as in every pixel of the library.
#pragma once

#include <cstdint>

#include "VekZTypes.h"

// Three signed 16-bit channels.
struct _VEKZPIXEL48S {
  int16_t b, g, r;
};

// The class form of a 48-bit pixel; same layout as _VEKZPIXEL48.
class VekZPixel48 : public _VEKZPIXEL48 {
 public:
  constexpr VekZPixel48() : _VEKZPIXEL48{0, 0, 0} {}
  constexpr VekZPixel48(uint16_t ab, uint16_t ag, uint16_t ar) : _VEKZPIXEL48{ab, ag, ar} {}
  constexpr VekZPixel48(const _VEKZPIXEL48& p) : _VEKZPIXEL48(p) {}
  bool operator==(const VekZPixel48& o) const { return b == o.b && g == o.g && r == o.r; }
};

// Four double channels: blue, green, red, alpha.
struct _VEKZPIXEL256F {
  double b, g, r, a;
};

static_assert(sizeof(_VEKZPIXEL48S) == 6 && sizeof(VekZPixel48) == 6);
static_assert(sizeof(_VEKZPIXEL256F) == 32);
