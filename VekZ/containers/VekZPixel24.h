// Class form of the 24-bit pixel record (bytes blue, green, red).
#pragma once

#include <cstdint>

#include "VekZTypes.h"

class VekZPixel24 : public _VEKZPIXEL24 {
 public:
  constexpr VekZPixel24() : _VEKZPIXEL24{0, 0, 0} {}
  constexpr VekZPixel24(uint8_t blue, uint8_t green, uint8_t red) : _VEKZPIXEL24{blue, green, red} {}
  constexpr VekZPixel24(const _VEKZPIXEL24& p) : _VEKZPIXEL24(p) {}
};
