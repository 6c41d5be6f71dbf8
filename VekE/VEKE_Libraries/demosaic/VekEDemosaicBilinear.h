// The bilinear interpolation shared by the full-size and the reduced bilinear demosaics:
// the samples around one output pixel and the pixel each Bayer colour address makes of them.
#pragma once

#include <cstdint>

#include "VekZTypes.h"

namespace VekEBilinear {

// Samples of one output pixel at column i: own (0,0), edge (up, left, right, down) and
// diagonal neighbours, from rows -1, 0, +1.
struct BilinearCell {
  const unsigned short* up;
  const unsigned short* mid;
  const unsigned short* down;
  uint32_t Own(int32_t i) const { return mid[i]; }
  uint32_t Up(int32_t i) const { return up[i]; }
  uint32_t Down(int32_t i) const { return down[i]; }
  uint32_t Left(int32_t i) const { return mid[i - 1]; }
  uint32_t Right(int32_t i) const { return mid[i + 1]; }
  uint32_t EdgeSum(int32_t i) const { return Up(i) + Left(i) + Right(i) + Down(i); }
  uint32_t DiagonalSum(int32_t i) const { return uint32_t{up[i - 1]} + up[i + 1] + down[i - 1] + down[i + 1]; }
  bool AnyEdgeAtLeast(int32_t i, uint32_t limit) const {
    return Up(i) >= limit || Left(i) >= limit || Right(i) >= limit || Down(i) >= limit;
  }
  bool AnyDiagonalAtLeast(int32_t i, uint32_t limit) const {
    return up[i - 1] >= limit || up[i + 1] >= limit || down[i - 1] >= limit || down[i + 1] >= limit;
  }
};

// Interpolates pixel i of colour address a (0..3).
inline _VEKZPIXEL48 BilinearPixel(const BilinearCell& c, int32_t i, int32_t a) {
  switch (a) {
    case 0:  // red site
      return _VEKZPIXEL48{static_cast<uint16_t>(c.DiagonalSum(i) >> 2), static_cast<uint16_t>(c.EdgeSum(i) >> 2),
                          static_cast<uint16_t>(c.Own(i))};
    case 1:  // green on a red row
      return _VEKZPIXEL48{static_cast<uint16_t>((c.Up(i) + c.Down(i)) >> 1), static_cast<uint16_t>(c.Own(i)),
                          static_cast<uint16_t>((c.Left(i) + c.Right(i)) >> 1)};
    case 2:  // green on a blue row
      return _VEKZPIXEL48{static_cast<uint16_t>((c.Left(i) + c.Right(i)) >> 1), static_cast<uint16_t>(c.Own(i)),
                          static_cast<uint16_t>((c.Up(i) + c.Down(i)) >> 1)};
    default:  // blue site
      return _VEKZPIXEL48{static_cast<uint16_t>(c.Own(i)), static_cast<uint16_t>(c.EdgeSum(i) >> 2),
                          static_cast<uint16_t>(c.DiagonalSum(i) >> 2)};
  }
}

}  // namespace VekEBilinear
