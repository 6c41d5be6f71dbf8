// Class form of the integer point record.
#pragma once

#include "VekZGeom.h"

class VekZPoint : public _VEKZPOINT {
 public:
  constexpr VekZPoint() : _VEKZPOINT{0, 0} {}
  constexpr VekZPoint(int32_t ax, int32_t ay) : _VEKZPOINT{ax, ay} {}
  constexpr VekZPoint(const _VEKZPOINT& p) : _VEKZPOINT(p) {}
};
