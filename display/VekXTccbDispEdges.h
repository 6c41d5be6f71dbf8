// The display's geometry shared by its zoomed walks: where block edges land on the device,
// rectangle intersection, and the image rectangle that covers a display rectangle.
#pragma once

#include <algorithm>
#include <cstdint>

#include "VekZMapping2.h"
#include "VekZRect.h"

namespace vekxdisp {

// The display edge of image coordinate v: shared by the two blocks that meet there.
inline int32_t DispEdge(int64_t v, int32_t fact, int32_t offset) {
  if (fact <= 65536) return offset + VekZMapping2::MapFixed(v - 1, fact) + 1;
  return offset + VekZMapping2::MapFixed(v, fact);
}

inline VekZRect DispIntersect(const VekZRect& a, const VekZRect& b) {
  const VekZRect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                   std::min(a.bottom, b.bottom));
  return r.IsEmpty() ? VekZRect() : r;
}

// Widens the image rectangle until its mapping covers the display rectangle. False when the
// mapping cannot cover it (a factor that rounds to 0).
inline bool DispCover(const VekZMapping2& m, const VekZRect& display, VekZRect* image) {
  if (m.GetFactor16() <= 0 || m.GetInverse16() <= 0) return false;
  for (int32_t pass = 0; pass < 1 << 20; ++pass) {
    const VekZRect mapped = m.Convert(*image);
    bool changed = false;
    if (mapped.left > display.left) --image->left, changed = true;
    if (mapped.right < display.right) ++image->right, changed = true;
    if (mapped.top > display.top) --image->top, changed = true;
    if (mapped.bottom < display.bottom) ++image->bottom, changed = true;
    if (!changed) return true;
  }
  return false;
}

}  // namespace vekxdisp
