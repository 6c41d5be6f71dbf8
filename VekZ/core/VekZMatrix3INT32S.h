// 3x3 matrix of signed 32-bit 16.16 fixed-point values, stored row by row (row r, column c at
// position 3r + c), for per-pixel colour conversion.
#pragma once

#include <cstdint>

class VekZMatrix3;

class VekZMatrix3INT32S {
 public:
  int32_t m[9] = {};

  // Element by element: x in [-32768, 32767] becomes floor(x * 65536 + 0.5); an element out
  // of that range (or NaN) keeps its previous integer value.
  VekZMatrix3INT32S& operator=(const VekZMatrix3& a);
};
