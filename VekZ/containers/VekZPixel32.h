// Class form of the 32-bit pixel record (bytes blue, green, red, alpha).
#pragma once

#include <cstdint>

#include "VekZTypes.h"

class VekZPixel32 : public _VEKZPIXEL32 {
 public:
  constexpr VekZPixel32() : _VEKZPIXEL32{0, 0, 0, 0} {}
  constexpr VekZPixel32(uint8_t blue, uint8_t green, uint8_t red, uint8_t alpha = 0)
      : _VEKZPIXEL32{blue, green, red, alpha} {}
  constexpr VekZPixel32(const _VEKZPIXEL32& p) : _VEKZPIXEL32(p) {}
};
