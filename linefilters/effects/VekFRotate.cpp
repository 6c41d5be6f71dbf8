#include "VekFRotate.h"

namespace {

// Sums of 32-bit coordinates wrap as the 32-bit arithmetic they were written for.
int32_t RotateWrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

}  // namespace

VekZRect VekFRotate::GetUpdateRect90(const VekZRect& r, int32_t cx, int32_t cy, int32_t angle) {
  const int64_t x = cx, y = cy;
  switch (angle) {
    case 0:
      return r;
    case 90:
      return VekZRect(RotateWrap(x - y + r.top), RotateWrap(x + y - r.right), RotateWrap(x - y + r.bottom),
                      RotateWrap(x + y - r.left));
    case 180:
      return VekZRect(RotateWrap(2 * x - r.right), RotateWrap(2 * y - r.bottom), RotateWrap(2 * x - r.left),
                      RotateWrap(2 * y - r.top));
    case 270:
      return VekZRect(RotateWrap(x + y - r.bottom), RotateWrap(y - x + r.left), RotateWrap(x + y - r.top),
                      RotateWrap(y - x + r.right));
    default:
      return VekZRect(0, 0, 0, 0);
  }
}
