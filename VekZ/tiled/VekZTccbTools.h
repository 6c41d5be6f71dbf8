// Tools over tiled buffers and plain pixel arrays. Sizes are points (x: width in pixels,
// y: height in rows); arrays are packed rows.
#pragma once

#include <atomic>
#include <cstdint>

#include "VekZTypes.h"

class VekZAffin;
class VekZArea;
class VekZColorBlend;
class VekZDistortion;
class VekZLayer;
class VekZLayerList;
class VekZMapBase;
class VekZColorConvert;
class VekZDIB;
class VekZMapping2;
class VekZPixel32;
class VekZProgress;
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
  // top to bottom, block by block. -1 for a null buffer or an empty rectangle; -10402 for
  // other than 4 bytes per pixel; a block lock's status (blocks swapped before stay).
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
  // On (the default): MakeRGBPixelBuffer reorders a row's pixels in 32-byte vector steps
  // where the processor has AVX2; off: pixel by pixel. The bytes are the same.
  static std::atomic<bool> s_bPackedRgbLanes;
  // Writes width x height packed rows (as MakeRGBPixelBuffer makes them) into the buffer at
  // (0, 0), alpha opaque. -1 for null arguments, another pixel size, an empty size or fewer
  // bytes than the rows need (nothing written); -10409 without a writer.
  static int16_t TransferRGBPixelBufferToTccb(VekZTccb* tccb, const VekZBuffer<unsigned char>* bytes, int32_t width,
                                              int32_t height);
  // Converts rect of the 8-byte src into the 4-byte dst through the converter, piece by
  // piece of the blocks of both buffers. With done, the rectangle is first widened to whole
  // blocks of both buffers and done gets it. -1 for other pixel sizes, no converter or a
  // rectangle empty both ways; -10409 for a rectangle empty one way; -10003 without scratch
  // memory; the converter's or a block lock's status.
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
  // Block by block, copying (method 0), mixing colour by the source alpha (1) or composing
  // source over destination (any other, VekZColorBlend::ComposeOver). Destination pages that
  // the rectangle covers whole are written; partly covered ones only where a byte changes.
  // -10402 unless both hold 4-byte pixels, -10403 when a page cannot be locked, a store status.
  static int16_t BlockTransferEx(VekZTccb* src, const _VEKZRECT& srcRect, VekZTccb* dst, const _VEKZPOINT& dstPos,
                                 int32_t method, int32_t quality);
  // BlockTransferEx copying (method 0) with every alpha written 255: the copy and an opaque
  // fill of its rectangle in one pass. The same statuses.
  static int16_t BlockTransferOpaque(VekZTccb* src, const _VEKZRECT& srcRect, VekZTccb* dst, const _VEKZPOINT& dstPos);
  // BlockTransferOpaque followed, for block-optimisation mode 1 or 2, by the section's merge
  // of the equal pages under the destination rectangle (mode 2 also reads pages that are
  // not resident), as a line writer with that mode leaves them; any other mode merges
  // nothing. A whole block whose page would equal one this transfer wrote already shares
  // that page instead of being written and merged, and pages written whole keep check codes
  // worked out from their source, so the merge reads none for them. The same pixels, pages
  // shared and statuses as BlockTransferOpaque followed by VekZTccbSection::Optimize.
  static int16_t BlockTransferOpaqueOptimize(VekZTccb* src, const _VEKZRECT& srcRect, VekZTccb* dst,
                                             const _VEKZPOINT& dstPos, uint8_t optimizeMode);

  // One source of a stacked block transfer: src's pixel `from` lands on the top-left corner
  // of the destination rectangle; method ALPHABLEND_COPY, _COLOR or _OVER as BlockTransferEx
  // takes them, or kStackOpaque for BlockTransferOpaque's copy with alpha 255.
  struct StackSource {
    VekZTccb* src;
    _VEKZPOINT from;
    int32_t method;
  };
  static constexpr int32_t kStackOpaque = -1;
  // The sources drawn into dstRect of dst from the first to the last, one destination block
  // at a time: each block is locked once and every source is worked into it while it is at
  // hand, with the pixels, pages written and statuses of BlockTransferEx / BlockTransferOpaque
  // called for each source in turn (a source that is dst goes that way). 0 for no sources or
  // an empty rectangle; -1 for a null buffer, -10402 unless all hold 4-byte pixels, -10409
  // for a source rectangle past 32 bits (these before anything is written); -10403 or a
  // store status stops at a block, blocks before it holding every source.
  static int16_t BlockTransferStack(const StackSource* sources, int32_t count, VekZTccb* dst, const _VEKZRECT& dstRect);

  // As BlockBitBlt, mixing each pixel's colour by the source alpha (destination alpha kept). 0.
  static int16_t BlockBitBltEx(const void* src, const _VEKZPOINT& srcSize, const _VEKZRECT& srcRect, void* dst,
                               const _VEKZPOINT& dstSize, const _VEKZPOINT& dstPos);
  // Copies srcRect of src to dstPos of dst (null: src) row by row through oriented access,
  // any pixel size; onto itself through a page-sharing duplicate. -1 for a null source or
  // unequal pixel sizes, a run's status, or the status of the last writes the store could not keep.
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

  // ---- geometric transforms (VekZTccbTransform.cpp) ----
  // Called after each band of 32 rows lies at least 64 rows behind the row just written,
  // with the context, the band and the destination rectangle; non-zero stops the transform
  // and becomes its result.
  typedef int16_t (*TransformProgressFunc)(void* context, const _VEKZRECT& band, const _VEKZRECT& dstRect);

  // Resamples src through the mapping into dstRect of dst, pulling every destination pixel
  // from the source point it maps back to: quality 0 and 1 nearest pixel, 2 bilinear, 3 and
  // above or negative the real-zoom filter (VekZTccbZoom). A null dst, or src itself, writes
  // the result into src (read through a page-sharing duplicate). A null dstRect is the
  // rectangle the mapped source covers; a null srcRect the source's valid rectangle. Rows
  // are written in order through one line writer; rows written before a stop stay.
  // 0 (also for an empty source or destination rectangle); -1 for a null src or, for the
  // affine and distortion forms, a given srcRect; -10402 unless the buffers hold 4-byte
  // pixels; -10409 when the writer or the duplicate cannot be made; -10003 without line
  // memory; a line's, the sampler's or the progress function's status.
  static int16_t AffinTransform(const VekZAffin& affin, VekZTccb* src, const _VEKZRECT* srcRect, VekZTccb* dst,
                                const _VEKZRECT* dstRect, _ZOOMQUALITY quality, void* context,
                                TransformProgressFunc progress);
  // Through a user's mapping: a destination pixel without a source point, or whose sample
  // fails, gets alpha 0 (its colour bytes keep what the line held). A given srcRect is used.
  // Also the status of the map's CalcDestRect.
  static int16_t MapTransform(const VekZMapBase* map, VekZTccb* src, const _VEKZRECT* srcRect, VekZTccb* dst,
                              const _VEKZRECT* dstRect, _ZOOMQUALITY quality, void* context,
                              TransformProgressFunc progress);
  // Through a radial distortion: destination point p samples c + Q(|p - c|^2) (p - c).
  static int16_t DistortionTransform(const VekZDistortion& distortion, VekZTccb* src, const _VEKZRECT* srcRect,
                                     VekZTccb* dst, const _VEKZRECT* dstRect, _ZOOMQUALITY quality, void* context,
                                     TransformProgressFunc progress);
  // A barrel (amount > 0) or pincushion (amount < 0) distortion around the centre of src's
  // valid rectangle, by the amount in pixels; fit keeps the valid rectangle as the
  // destination. -1 when the distortion cannot be set up (an empty source).
  static int16_t DistortionTransform(double amount, uint8_t fit, VekZTccb* src, VekZTccb* dst, _ZOOMQUALITY quality,
                                     void* context, TransformProgressFunc progress);

  // ---- drawing, filling and comparison (VekZTccbDraw.cpp) ----
  // The pixel value's first bytes, as many as the buffer's pixel size, are written: the
  // line and frame drawing serve buffers of at most 4 bytes per pixel and refuse larger
  // ones (-10402; DrawLine draws nothing).
  // A one-pixel line from start to end, both included (steps truncate toward zero).
  static void DrawLine(VekZTccb* tccb, const _VEKZPOINT& start, const _VEKZPOINT& end, const VekZPixel32& color);
  // The rectangle fill of (x, y, x + 1, y + length) / (x, y, x + length, y + 1). -1 for a
  // null buffer.
  static int16_t DrawVerticalLine(VekZTccb* tccb, const _VEKZPOINT& top, int32_t length, const VekZPixel32& color);
  static int16_t DrawHorizontalLine(VekZTccb* tccb, const _VEKZPOINT& left, int32_t length,
                                    const VekZPixel32& color);
  // A one-pixel frame on the rectangle's inner edge: bottom row and right column in
  // bottomRight, then top row and left column in topLeft. The last fill's status (0 for a
  // null buffer).
  static int16_t Draw3DRect(VekZTccb* tccb, const _VEKZRECT& rect, const VekZPixel32& topLeft,
                            const VekZPixel32& bottomRight);
  // Fills the rectangle with the pixel value (the buffer's pixel size in bytes). 0 (also
  // for an empty rectangle), -1 for a null buffer or value or when the writer cannot be
  // made, -10409 without line memory, a line's status.
  static int16_t FillArea(VekZTccb* tccb, const _VEKZRECT& rect, const void* pixel);
  // Paints the inside (inside set) or the outside of the area, seen through the mapping
  // (area = buffer x factor + offset; null: the identity), within the limiting rectangle
  // (null: the area's bounds inside, the valid rectangle outside): blue, green and red from
  // color (3 bytes) when given, alpha from alpha when given, other bytes kept. Progress is
  // set and cancel polled at each row (a cancel stops with 0). 4-byte buffers only.
  // 0; -1 for a null buffer; -10402; -10409 when a line access cannot be made or a line
  // read; the area's or a line's status.
  static int16_t FillArea(VekZTccb* tccb, const VekZArea& area, const VekZMapping2* mapping, const uint8_t* color,
                          const uint8_t* alpha, const _VEKZRECT* limit, uint8_t inside, VekZProgress* progress,
                          uint8_t optimize);
  // Replaces every pixel equal in all four bytes to find by put, within rect (null: the
  // valid rectangle), reading through a page-sharing duplicate. 0; -1 for a null buffer;
  // -10402 unless 4 bytes per pixel; -10409 for an empty rectangle or when an access, the
  // duplicate or a line cannot be had; a line's status.
  static int16_t PermuteColor(VekZTccb* tccb, const VekZPixel32& find, const VekZPixel32& put, const _VEKZRECT* rect);
  // Compares rectA of a (null: its valid rectangle) with the same-sized rectangle of b at
  // posB (null: the same place), channel by channel (bytes of 4-byte, 16-bit channels of
  // 8-byte pixels): pixel count, count of equal pixels, RMS over the differing pixels of
  // the four channels' squared differences, per-channel maximum absolute differences and
  // the rectangle (in a's coordinates) of the differing pixels ((0, 0, 0, 0) when none).
  // Every out-parameter may be null. Counts are kept in 64 bits and stored held at 2^31 - 1.
  // 0; -1 for a missing buffer, unequal pixel sizes, an empty rectangle, missing memory or
  // a pixel size other than 4 or 8; a reader's status (the outputs then cover the rows read).
  static int16_t CompareTccb(VekZTccb* a, VekZTccb* b, int32_t* total, int32_t* equal, double* rms,
                             _VEKZPIXEL128* maxDiff, _VEKZRECT* diffRect, const _VEKZRECT* rectA,
                             const _VEKZPOINT* posB);

 private:
  // The sampling loop of the scaled transfers: dst's rectangle R from src through the
  // mapping, written with the transfer mode.
  static int16_t StretchSample(VekZTccb* src, VekZTccb* dst, const _VEKZRECT& R, const VekZMapping2& mapping,
                               uint32_t mode, uint8_t optimize, VekZColorBlend* blend);
  // The clipped copy of the blits for any pixel size.
  static void BitBlt(const void* src, const _VEKZPOINT& srcSize, const _VEKZRECT& srcRect, void* dst,
                     const _VEKZPOINT& dstSize, const _VEKZPOINT& dstPos, int32_t bytesPerPixel, bool mix);
};
