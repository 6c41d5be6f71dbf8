// Tools over tiled buffers and plain pixel arrays. Sizes are points (x: width in pixels,
// y: height in rows); arrays are packed rows.
#pragma once

#include <cstdint>

#include "VekZTypes.h"

class VekZColorBlend;
class VekZLayer;
class VekZLayerList;
class VekZMapping2;
class VekZTccb;

class VekZTccbTools {
 public:
  enum _ALPHABLEND_METHOD : int32_t { ALPHABLEND_COPY = 0, ALPHABLEND_COLOR = 1, ALPHABLEND_OVER = 2, ALPHABLEND_MASK = 3 };
  enum _ZOOMQUALITY : int32_t {
    ZOOMQUALITY_DEFAULT = 0,
    ZOOMQUALITY_NEAREST = 1,
    ZOOMQUALITY_BILINEAR = 2,
    ZOOMQUALITY_REALZOOM = 3
  };

  // Copies the source rectangle (clipped to the source array) to the destination position
  // (clipped to the destination array): 32-bit and 64-bit pixels.
  static void BlockBitBlt(const void* src, const _VEKZPOINT& srcSize, const _VEKZRECT& srcRect, void* dst,
                          const _VEKZPOINT& dstSize, const _VEKZPOINT& dstPos);
  static void BlockBitBlt64(const void* src, const _VEKZPOINT& srcSize, const _VEKZRECT& srcRect, void* dst,
                            const _VEKZPOINT& dstSize, const _VEKZPOINT& dstPos);
  // Copies the source rectangle of src so that its top-left pixel lands on dstPos of dst,
  // block by block, and widens dst's valid rectangle. When src is dst and the rectangles
  // meet, the copy goes through a page-sharing duplicate. -10402 unless both buffers hold
  // 4-byte pixels, -10403 when a page cannot be locked, a store status.
  static int16_t BlockTransfer(VekZTccb* src, const _VEKZRECT& srcRect, VekZTccb* dst, const _VEKZPOINT& dstPos);
  // Line by line through line access, copying (method 0), mixing colour by the source alpha
  // (1) or composing source over destination (any other). -10402, -10409, a line status.
  static int16_t BlockTransferEx(VekZTccb* src, const _VEKZRECT& srcRect, VekZTccb* dst, const _VEKZPOINT& dstPos,
                                 int32_t method, int32_t quality);

  // As BlockBitBlt, mixing each pixel's colour by the source alpha (destination alpha kept). 0.
  static int16_t BlockBitBltEx(const void* src, const _VEKZPOINT& srcSize, const _VEKZRECT& srcRect, void* dst,
                               const _VEKZPOINT& dstSize, const _VEKZPOINT& dstPos);
  // Copies srcRect of src to dstPos of dst (null: src) row by row through oriented access,
  // any pixel size; onto itself through a page-sharing duplicate. -1 for a null source or
  // unequal pixel sizes, a run's status.
  static int16_t BlockXFer(VekZTccb* src, const _VEKZRECT& srcRect, const _VEKZPOINT& dstPos, VekZTccb* dst);
  // Maps srcRect onto dstRect with integer ratios, one destination block at a time. -1 for
  // an empty rectangle, -10402 unless both hold 4-byte pixels, -10403, a store status.
  static int16_t StretchTransfer(VekZTccb* src, const _VEKZRECT& srcRect, VekZTccb* dst, const _VEKZRECT& dstRect,
                                 uint8_t alignToBlocks);
  // Draws src into dstRect of dst through the mapping (destination = source x factor +
  // offset; null: the identity), nearest pixel, by the method: 0 copy, 1 colour mixed by
  // the source alpha, 2 source over, 3 destination alpha times source alpha. Methods 0 to 2
  // without scaling go through BlockTransferEx. A source meeting dstRect of the same buffer
  // is read through a page-sharing duplicate. 0 for an empty rectangle, -10402 unless both
  // hold 4-byte pixels, -10409, a line's status.
  static int16_t StretchTransferExInternal(VekZTccb* src, VekZTccb* dst, const _VEKZRECT& dstRect,
                                           const VekZMapping2* mapping, int32_t method, int32_t quality);
  // The same; methods 1 and 2 with a colour blend write through the blend (even unscaled).
  static int16_t StretchTransferEx(VekZTccb* src, VekZTccb* dst, const _VEKZRECT& dstRect, const VekZMapping2* mapping,
                                   int32_t method, int32_t quality, VekZColorBlend* blend);
  // Fills dstRect (left and top 0) of a 32-bit array from srcRect of a 4-byte buffer,
  // nearest pixel.
  static void BlockStretchBlt(VekZTccb* src, const _VEKZRECT& srcRect, void* dst, const _VEKZPOINT& dstSize,
                              const _VEKZRECT& dstRect);

  // ---- layer optimisation (VekZTccbLayerOpt.cpp) ----
  // Packs the buffers of the list's bitmap objects that have target's pixel size into
  // target, then rebinds each object to a page-sharing window onto its place (read from
  // second when its valid rectangle equals target's), its mapping moved so that it shows
  // where it did. 0 (also when there is nothing to pack), -1 for null arguments, a second
  // target of another pixel size, a layout or window that fails or objects that change
  // between the passes, or a copy's status. Objects rebound before a failure stay rebound.
  static int16_t OptimizeLayerList(VekZLayerList* list, VekZTccb* target, VekZTccb* second);
  // The same for one layer's objects; the caller keeps the layer.
  static int16_t OptimizeLayer(VekZLayer* layer, VekZTccb* target);

 private:
  // The sampling loop of the scaled transfers: dst's rectangle R from src through the
  // mapping, written with the transfer mode.
  static int16_t StretchSample(VekZTccb* src, VekZTccb* dst, const _VEKZRECT& R, const VekZMapping2& mapping,
                               uint32_t mode, uint8_t optimize, VekZColorBlend* blend);
  // The clipped copy of the blits for any pixel size.
  static void BitBlt(const void* src, const _VEKZPOINT& srcSize, const _VEKZRECT& srcRect, void* dst,
                     const _VEKZPOINT& dstSize, const _VEKZPOINT& dstPos, int32_t bytesPerPixel, bool mix);
};
