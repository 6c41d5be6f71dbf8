// Class form of the half-open integer rectangle (left <= x < right, top <= y < bottom).
#pragma once

#include <cstdint>

#include "VekZGeom.h"

class VekZRect : public _VEKZRECT {
 public:
  constexpr VekZRect() : _VEKZRECT{0, 0, 0, 0} {}
  constexpr VekZRect(int32_t l, int32_t t, int32_t r, int32_t b) : _VEKZRECT{l, t, r, b} {}
  constexpr VekZRect(const _VEKZRECT& r) : _VEKZRECT(r) {}

  // Width, height and area are computed in 64 bits: a rectangle of 16-bit coordinates can
  // have an area beyond 32 bits, and edges far apart a width beyond 31.
  int64_t Width() const { return Width(*this); }
  int64_t Height() const { return Height(*this); }
  int64_t Area() const { return Area(*this); }
  bool IsEmpty() const { return IsEmpty(*this); }

  static int64_t Width(const _VEKZRECT& r) { return int64_t{r.right} - r.left; }
  static int64_t Height(const _VEKZRECT& r) { return int64_t{r.bottom} - r.top; }
  // Area of a non-empty rectangle; 0 for an empty one.
  static int64_t Area(const _VEKZRECT& r) { return IsEmpty(r) ? 0 : Width(r) * Height(r); }
  static bool IsEmpty(const _VEKZRECT& r) { return r.left >= r.right || r.top >= r.bottom; }
  // Both non-empty and sharing at least one pixel.
  static bool Overlaps(const _VEKZRECT& a, const _VEKZRECT& b) {
    return !IsEmpty(a) && !IsEmpty(b) && a.left < b.right && b.left < a.right &&
           a.top < b.bottom && b.top < a.bottom;
  }
  static bool Contains(const _VEKZRECT& outer, const _VEKZRECT& r) {
    return r.left >= outer.left && r.top >= outer.top && r.right <= outer.right &&
           r.bottom <= outer.bottom;
  }
};

inline bool operator==(const _VEKZRECT& a, const _VEKZRECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
