// Tools over tiled buffers and plain pixel arrays. Sizes are points (x: width in pixels,
// y: height in rows); arrays are packed rows.
#pragma once

#include <cstdint>

#include "VekZTypes.h"

class VekZColorBlend;
class VekZColorConvert;
class VekZDIB;
class VekZMapping2;
class VekZTccb;
template <class T>
class VekZBuffer;

class VekZTccbTools {
 public:
  enum _ALPHABLEND_METHOD : int32_t { ALPHABLEND_COPY = 0, ALPHABLEND_COLOR = 1, ALPHABLEND_OVER = 2, ALPHABLEND_MASK = 3 };
  enum _ZOOMQUALITY : int32_t {
    ZOOMQUALITY_DEFAULT = 0,
    ZOOMQUALITY_NEAREST = 1,
    ZOOMQUALITY_BILINEAR = 2,
    ZOOMQUALITY_REALZOOM = 3
  };

  // ---- flips and pixel-format exchange (VekZTccbFlip.cpp) ----
  // Mirror rect (null: the valid rectangle) of a 4-byte buffer in place, left to right or
  // top to bottom, through line access. -1 for a null buffer, an empty rectangle or a line
  // access that cannot be begun; -10402 for other than 4 bytes per pixel; -10003 without a
  // line buffer; a line's status.
  static int16_t FlipHorizontal(VekZTccb* tccb, const _VEKZRECT* rect);
  static int16_t FlipVertical(VekZTccb* tccb, const _VEKZRECT* rect);
  // Copies the whole bitmap into the 4-byte buffer at (0, 0), line 0 the top line: with
  // alpha the bitmap's fourth byte becomes alpha, without it alpha is 255. 0 (the valid
  // rectangle widened), -10402, -10409 (no writer, no line buffer, no bitmap), a line's status.
  static int16_t ReadDIB(const VekZDIB* dib, VekZTccb* tccb, uint8_t alpha);
  // Recreates dib as a top-down 32-bit copy of rect (null: the valid rectangle) of the 4-byte
  // buffer: with alpha the four bytes as they are, without it a pixel of alpha 0 takes the
  // colour of background (null: opaque white) and the fourth byte is 255. Lines that cannot
  // be read are skipped. 0, -10402, -10409 (no reader), -10003 (the bitmap cannot be made).
  static int16_t WriteDIB(VekZTccb* tccb, VekZDIB* dib, const _VEKZRECT* rect, const _VEKZPIXEL32* background,
                          uint8_t alpha);
  // Packs rect (null: the valid rectangle) into rows of red, green, blue bytes (4-byte
  // pixels) or 16-bit words (8-byte pixels), no padding, in bytes (reallocated, owned; a
  // linked slot gets the pointer). Sizes in 64 bits. 0; -1 for a null buffer, another pixel
  // size, an empty rectangle or more than 2^31 - 1 bytes, or no memory; -10409 without a
  // reader (bytes emptied). A line that cannot be read leaves its row as allocated.
  static int16_t MakeRGBPixelBuffer(VekZTccb* tccb, VekZBuffer<unsigned char>* bytes, const _VEKZRECT* rect);
  // Writes width x height packed rows (as MakeRGBPixelBuffer makes them) into the buffer at
  // (0, 0), alpha opaque. -1 for null arguments, another pixel size, an empty size or fewer
  // bytes than the rows need (nothing written); -10409 without a writer.
  static int16_t TransferRGBPixelBufferToTccb(VekZTccb* tccb, const VekZBuffer<unsigned char>* bytes, int32_t width,
                                              int32_t height);
  // Converts rect of the 8-byte src into the 4-byte dst line by line through the converter.
  // With done, the rectangle is first widened to whole blocks of both buffers and done gets
  // it. -1 for other pixel sizes, no converter or a rectangle empty both ways; -10409 when
  // a line access cannot be begun or a line read; -10003 without a scratch line; the
  // converter's or a line's status.
  static int16_t Convert64to32(VekZTccb* dst, VekZTccb* src, const _VEKZRECT& rect, const VekZColorConvert* convert,
                               _VEKZRECT* done);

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

 private:
  // The sampling loop of the scaled transfers: dst's rectangle R from src through the
  // mapping, written with the transfer mode.
  static int16_t StretchSample(VekZTccb* src, VekZTccb* dst, const _VEKZRECT& R, const VekZMapping2& mapping,
                               uint32_t mode, uint8_t optimize, VekZColorBlend* blend);
  // The clipped copy of the blits for any pixel size.
  static void BitBlt(const void* src, const _VEKZPOINT& srcSize, const _VEKZRECT& srcRect, void* dst,
                     const _VEKZPOINT& dstSize, const _VEKZPOINT& dstPos, int32_t bytesPerPixel, bool mix);
};
