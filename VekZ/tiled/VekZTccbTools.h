// Tools over tiled buffers and plain pixel arrays. Sizes are points (x: width in pixels,
// y: height in rows); arrays are packed rows.
#pragma once

#include <cstdint>

#include "VekZTypes.h"

class VekZTccbTools {
 public:
  // Copies the source rectangle (clipped to the source array) to the destination position
  // (clipped to the destination array): 32-bit and 64-bit pixels.
  static void BlockBitBlt(const void* src, const _VEKZPOINT& srcSize, const _VEKZRECT& srcRect, void* dst,
                          const _VEKZPOINT& dstSize, const _VEKZPOINT& dstPos);
  static void BlockBitBlt64(const void* src, const _VEKZPOINT& srcSize, const _VEKZRECT& srcRect, void* dst,
                            const _VEKZPOINT& dstSize, const _VEKZPOINT& dstPos);
  // The same for any pixel size.
  static void BlockXFer(const void* src, const _VEKZPOINT& srcSize, const _VEKZRECT& srcRect, void* dst,
                        const _VEKZPOINT& dstSize, const _VEKZPOINT& dstPos, int32_t bytesPerPixel);
};
