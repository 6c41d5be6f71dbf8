#include "VekZTccbTools.h"

#include <algorithm>
#include <cstring>

namespace {

_VEKZRECT Clip(const _VEKZRECT& r, int32_t w, int32_t h) {
  _VEKZRECT c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, w), std::min(r.bottom, h)};
  if (c.left >= c.right || c.top >= c.bottom) return _VEKZRECT{0, 0, 0, 0};
  return c;
}

}  // namespace

void VekZTccbTools::BlockXFer(const void* src, const _VEKZPOINT& srcSize, const _VEKZRECT& srcRect, void* dst,
                              const _VEKZPOINT& dstSize, const _VEKZPOINT& dstPos, int32_t bytesPerPixel) {
  if (!src || !dst || bytesPerPixel <= 0) return;
  const _VEKZRECT s = Clip(srcRect, srcSize.x, srcSize.y);
  const int64_t sw = static_cast<int64_t>(s.right) - s.left, sh = static_cast<int64_t>(s.bottom) - s.top;
  const _VEKZRECT placed{dstPos.x, dstPos.y, static_cast<int32_t>(std::min<int64_t>(dstPos.x + sw, INT32_MAX)),
                         static_cast<int32_t>(std::min<int64_t>(dstPos.y + sh, INT32_MAX))};
  const _VEKZRECT d = Clip(placed, dstSize.x, dstSize.y);
  const int64_t w = std::min<int64_t>(sw, d.right - d.left), h = std::min<int64_t>(sh, d.bottom - d.top);
  if (w <= 0 || h <= 0) return;
  const size_t B = static_cast<size_t>(bytesPerPixel);
  const auto* sp = static_cast<const unsigned char*>(src) + (static_cast<size_t>(s.top) * srcSize.x + s.left) * B;
  auto* dp = static_cast<unsigned char*>(dst) + (static_cast<size_t>(d.top) * dstSize.x + d.left) * B;
  for (int64_t y = 0; y < h; ++y)
    std::memmove(dp + static_cast<size_t>(y) * dstSize.x * B, sp + static_cast<size_t>(y) * srcSize.x * B,
                 static_cast<size_t>(w) * B);
}

void VekZTccbTools::BlockBitBlt(const void* src, const _VEKZPOINT& srcSize, const _VEKZRECT& srcRect, void* dst,
                                const _VEKZPOINT& dstSize, const _VEKZPOINT& dstPos) {
  BlockXFer(src, srcSize, srcRect, dst, dstSize, dstPos, 4);
}

void VekZTccbTools::BlockBitBlt64(const void* src, const _VEKZPOINT& srcSize, const _VEKZRECT& srcRect, void* dst,
                                  const _VEKZPOINT& dstSize, const _VEKZPOINT& dstPos) {
  BlockXFer(src, srcSize, srcRect, dst, dstSize, dstPos, 8);
}
