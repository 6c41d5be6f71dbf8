// Pixel walks of the analysis tools (mask growth, histograms, outline tracing) over 4-byte
// tiled buffers: single pixels through VekZTccbCursor (blocks held locked between calls),
// rows of a rectangle piece by piece through rectangle reads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "VekZRect.h"
#include "VekZTccb.h"
#include "VekZTccbCursor.h"
#include "VekZTypes.h"

// Pixels read per rectangle read when a rectangle is walked row by row.
inline constexpr int32_t kVekZTccbAnalyzeChunk = 1024;

// Calls visit(x, y, pixel) for every pixel of rect, row by row, left to right, reading
// pieces of rows with one rectangle read each. A piece that cannot be read is skipped.
template <class Visit>
void VekZTccbAnalyzeEachPixel(VekZTccb* tccb, const _VEKZRECT& rect, Visit&& visit) {
  if (VekZRect::IsEmpty(rect)) return;
  _VEKZPIXEL32 line[kVekZTccbAnalyzeChunk];
  for (int64_t y = rect.top; y < rect.bottom; ++y)
    for (int64_t x0 = rect.left; x0 < rect.right; x0 += kVekZTccbAnalyzeChunk) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(kVekZTccbAnalyzeChunk, rect.right - x0));
      const _VEKZRECT piece{static_cast<int32_t>(x0), static_cast<int32_t>(y), static_cast<int32_t>(x0 + n),
                            static_cast<int32_t>(y + 1)};
      if (tccb->GetPixel(piece, _VEKZRECT{0, 0, n, 1}, line, _VEKZPOINT{n, 1}) != 0) continue;
      for (int32_t i = 0; i < n; ++i) visit(static_cast<int32_t>(x0 + i), static_cast<int32_t>(y), line[i]);
    }
}
