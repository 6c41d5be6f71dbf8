// Pixel, point and rectangle access, the single-pixel reader and the palette-reduction
// scans of tiled buffers.
#include <algorithm>
#include <cstring>

#include "VekZDecolor.h"
#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbGetPixel.h"
#include "VekZTccbTools.h"

namespace {

// Byte offset of pixel (x, y) inside the page of its block (bx, by); rows follow each other
// without padding. bx and by must come from VekZTccbFloorDiv, which keeps both differences
// non-negative left of and above the origin: with 64-pixel blocks, x = -1 gives bx = -1 and column
// -1 + 64 = 63.
size_t PixelOffset(const VekZTccb* t, int32_t x, int32_t y, int32_t bx, int32_t by) {
  return (static_cast<size_t>(y - by * t->m_BlockHeight) * t->m_BlockWidth + (x - bx * t->m_BlockWidth)) *
         t->m_BytesPerPixel;
}

// The extents are taken in 64 bits because right - left can exceed int32_t when the edges lie far
// apart on both sides of zero.
bool SameSize(const _VEKZRECT& a, const _VEKZRECT& b) {
  return static_cast<int64_t>(a.right) - a.left == static_cast<int64_t>(b.right) - b.left &&
         static_cast<int64_t>(a.bottom) - a.top == static_cast<int64_t>(b.bottom) - b.top;
}

// State of the palette-reduction callbacks (one reduction at a time).
VekZTccb* src_tccb = nullptr;
// The callbacks are plain functions without an object argument, so the buffer, the area's origin
// and the channel count are left here before RunDecolor starts. They keep their values after a
// run.
int32_t src_sx = 0, src_sy = 0, src_chnum = 0;
VekZTccb* dst_tccb = nullptr;
int32_t dst_sx = 0, dst_sy = 0;

}  // namespace

// dst must have room for m_BytesPerPixel bytes. It is left untouched when the block cannot be
// locked.
int16_t VekZTccb::GetPixel(int32_t x, int32_t y, void* dst) {
  const int32_t bx = VekZTccbFloorDiv(x, m_BlockWidth), by = VekZTccbFloorDiv(y, m_BlockHeight);
  VekZTccbPixelBlock pb;
  int16_t st = LockPixelBlockForReference(&pb, bx, by);
  if (st) return st;
  std::memcpy(dst, pb.m_pPixel + PixelOffset(this, x, y, bx, by), static_cast<size_t>(m_BytesPerPixel));
  return UnlockPixelBlock(&pb, 0);
}

int16_t VekZTccb::SetPixel(int32_t x, int32_t y, const void* src) {
  const int32_t bx = VekZTccbFloorDiv(x, m_BlockWidth), by = VekZTccbFloorDiv(y, m_BlockHeight);
  VekZTccbPixelBlock pb;
  // The last argument is 0 because the old contents are needed: they are compared below, and the
  // rest of the block must survive.
  int16_t st = LockPixelBlockForModify(&pb, bx, by, 0);
  if (st) return st;
  unsigned char* p = pb.m_pPixel + PixelOffset(this, x, y, bx, by);
  const auto* s = static_cast<const unsigned char*>(src);
  // Finds the first differing byte, so that an equal pixel does not mark the block as modified.
  // Old bytes 10 20 30 255 and new bytes 10 20 99 255 stop at i = 2, and the last two bytes are
  // copied.
  int32_t i = 0;
  while (i < m_BytesPerPixel && p[i] == s[i]) ++i;
  const bool changed = i < m_BytesPerPixel;
  if (changed) std::memcpy(p + i, s + i, static_cast<size_t>(m_BytesPerPixel - i));
  // The position is reported even when the bytes were already equal: writing a pixel counts for
  // the valid rectangle whatever its value.
  UpdateValidRect(x, y);
  return UnlockPixelBlock(&pb, changed ? 1 : 0);
}

// The single reads' statuses are not passed on: the result is 0, and a point whose block cannot be
// locked leaves its slot in dst as it was. dst advances one pixel per point either way.
int16_t VekZTccb::GetPixel(const _VEKZPOINT* points, int32_t count, void* dst) {
  auto* d = static_cast<unsigned char*>(dst);
  for (int32_t i = 0; i < count; ++i, d += m_BytesPerPixel) GetPixel(points[i].x, points[i].y, d);
  return 0;
}

int16_t VekZTccb::SetPixel(const _VEKZPOINT* points, int32_t count, const void* src) {
  const auto* s = static_cast<const unsigned char*>(src);
  for (int32_t i = 0; i < count; ++i, s += m_BytesPerPixel) SetPixel(points[i].x, points[i].y, s);
  return 0;
}

// Splits the rectangle along block borders and copies the pieces one by one, holding one block's
// lock at a time. An error returns at once, with the pieces before it already in dst.
int16_t VekZTccb::GetPixel(const _VEKZRECT& rect, const _VEKZRECT& dstRect, void* dst, const _VEKZPOINT& dstSize) {
  if (!SameSize(rect, dstRect)) return VEKZ_ERR_TCCB_RECT_SIZE;
  if (m_BytesPerPixel != 4 && m_BytesPerPixel != 8) return VEKZ_ERR_TCCB_PIXEL_SIZE;
  if (rect.left >= rect.right || rect.top >= rect.bottom) return 0;
  const int32_t W = m_BlockWidth, H = m_BlockHeight;
  // right and bottom are exclusive, so the last block is that of the pixel before them: with
  // 64-pixel blocks, bottom = 128 ends in block row 1, not 2.
  const int32_t r0 = VekZTccbFloorDiv(rect.top, H), r1 = VekZTccbFloorDiv(rect.bottom - 1, H);
  const int32_t c0 = VekZTccbFloorDiv(rect.left, W), c1 = VekZTccbFloorDiv(rect.right - 1, W);
  const _VEKZPOINT blockSize{W, H};
  for (int32_t by = r0; by <= r1; ++by)
    for (int32_t bx = c0; bx <= c1; ++bx) {
      // Block edges are computed in 64 bits, since ox + W may pass the int32_t range for blocks at
      // its end. After clipping to rect, the differences fit again.
      const int64_t ox = static_cast<int64_t>(bx) * W, oy = static_cast<int64_t>(by) * H;
      const int64_t l = std::max<int64_t>(rect.left, ox), t = std::max<int64_t>(rect.top, oy);
      const int64_t r = std::min<int64_t>(rect.right, ox + W), b = std::min<int64_t>(rect.bottom, oy + H);
      VekZTccbPixelBlock pb;
      int16_t st = LockPixelBlockForReference(&pb, bx, by);
      if (st) return st;
      // The piece in block coordinates, and below it its place in dst. For columns 50 to 70,
      // 64-pixel blocks and dstRect.left = 0, block 0 gives 50..64 placed at 0, and block 1 gives
      // 0..6 placed at 14.
      const _VEKZRECT part{static_cast<int32_t>(l - ox), static_cast<int32_t>(t - oy), static_cast<int32_t>(r - ox),
                           static_cast<int32_t>(b - oy)};
      const _VEKZPOINT at{static_cast<int32_t>(l - rect.left + dstRect.left),
                          static_cast<int32_t>(t - rect.top + dstRect.top)};
      if (m_BytesPerPixel == 4)
        VekZTccbTools::BlockBitBlt(pb.m_pPixel, blockSize, part, dst, dstSize, at);
      else
        VekZTccbTools::BlockBitBlt64(pb.m_pPixel, blockSize, part, dst, dstSize, at);
      st = UnlockPixelBlock(&pb, 0);
      if (st) return st;
    }
  return 0;
}

int16_t VekZTccb::SetPixel(const _VEKZRECT& rect, const _VEKZRECT& srcRect, const void* src,
                           const _VEKZPOINT& srcSize) {
  if (!SameSize(rect, srcRect)) return VEKZ_ERR_TCCB_RECT_SIZE;
  // The copy moves 4-byte pixels: other sizes would overrun their pages.
  if (m_BytesPerPixel != 4) return VEKZ_ERR_TCCB_PIXEL_SIZE;
  if (rect.left >= rect.right || rect.top >= rect.bottom) return 0;
  const int32_t W = m_BlockWidth, H = m_BlockHeight;
  const int32_t r0 = VekZTccbFloorDiv(rect.top, H), r1 = VekZTccbFloorDiv(rect.bottom - 1, H);
  const int32_t c0 = VekZTccbFloorDiv(rect.left, W), c1 = VekZTccbFloorDiv(rect.right - 1, W);
  const _VEKZPOINT blockSize{W, H};
  for (int32_t by = r0; by <= r1; ++by)
    for (int32_t bx = c0; bx <= c1; ++bx) {
      const int64_t ox = static_cast<int64_t>(bx) * W, oy = static_cast<int64_t>(by) * H;
      const int64_t l = std::max<int64_t>(rect.left, ox), t = std::max<int64_t>(rect.top, oy);
      const int64_t r = std::min<int64_t>(rect.right, ox + W), b = std::min<int64_t>(rect.bottom, oy + H);
      // True when the piece covers its block completely. Just then may the block be locked without
      // its old contents, as every pixel is about to be overwritten; a partly covered block would
      // lose the pixels outside rect.
      const bool whole = l == ox && t == oy && r == ox + W && b == oy + H;
      VekZTccbPixelBlock pb;
      int16_t st = LockPixelBlockForModify(&pb, bx, by, whole ? 1 : 0);
      if (st) return st;
      const _VEKZRECT from{static_cast<int32_t>(l - rect.left + srcRect.left),
                           static_cast<int32_t>(t - rect.top + srcRect.top),
                           static_cast<int32_t>(r - rect.left + srcRect.left),
                           static_cast<int32_t>(b - rect.top + srcRect.top)};
      VekZTccbTools::BlockBitBlt(src, srcSize, from, pb.m_pPixel, blockSize,
                                 _VEKZPOINT{static_cast<int32_t>(l - ox), static_cast<int32_t>(t - oy)});
      // Reported as modified without comparing, unlike the single-pixel SetPixel.
      st = UnlockPixelBlock(&pb, 1);
      if (st) return st;
    }
  UpdateValidRect(rect);
  return 0;
}

// Moves the reader to the block holding (x, y). The previous block is released first, so the
// reader holds at most one, and after a failed lock m_Rect is empty and m_pPixel null.
int16_t VekZTccbGetPixel::LockBlock(int32_t x, int32_t y) {
  End();
  const int32_t W = m_pTccb->m_BlockWidth, H = m_pTccb->m_BlockHeight;
  const int32_t bx = VekZTccbFloorDiv(x, W), by = VekZTccbFloorDiv(y, H);
  if (m_pTccb->LockPixelBlockForReference(&m_Block, bx, by)) return VEKZ_ERR_TCCB_PAGE_LOCK;
  ++m_LockCount;
  // The block's area in buffer coordinates, right and bottom exclusive: x = -1 with 64-pixel
  // blocks gives columns -64 to 0.
  m_Rect = _VEKZRECT{bx * W, by * H, bx * W + W, by * H + H};
  m_pPixel = m_Block.m_pPixel;
  return 0;
}

// Clearing m_Rect to an empty rectangle matters as much as the unlock: no position lies in it, so
// it cannot vouch for a released page.
void VekZTccbGetPixel::End() {
  if (m_Block.m_Handle >= 0 && m_Block.m_pPixel) m_pTccb->UnlockPixelBlock(&m_Block, 0);
  m_pPixel = nullptr;
  m_Rect = _VEKZRECT{0, 0, 0, 0};
}

// ---- palette reduction ----

namespace {

// Steps 1 to 3 shared by the scans and the reduction: checks and the area's size.
int16_t PrepareArea(VekZTccb* src, int32_t channels, int32_t x, int32_t y, int32_t* width, int32_t* height) {
  if (channels != 3 && channels != 4) return VEKZ_ERR_PAL_CHANNELS;
  const _VEKZRECT v = src->GetValidRect();
  const int64_t vw = static_cast<int64_t>(v.right) - v.left, vh = static_cast<int64_t>(v.bottom) - v.top;
  // An empty valid rectangle ends here too, as no x or y is below an extent of 0.
  if (x < 0 || x >= vw || y < 0 || y >= vh) return VEKZ_ERR_PAL_EXTENT;
  // A negative or too large width means up to the edge: with an extent of 100 and x = 30, both -1
  // and 80 become 70. A width of 0 stays 0.
  if (*width < 0 || x + static_cast<int64_t>(*width) > vw) *width = static_cast<int32_t>(vw - x);
  if (*height < 0 || y + static_cast<int64_t>(*height) > vh) *height = static_cast<int32_t>(vh - y);
  return 0;
}

// Reads one pixel for the reduction, x and y counted from the area's origin. Returns -1 when it
// cannot be read, 0x7fff when the alpha test picks it out, otherwise 7; the colours are filled in
// for the last two.
int32_t ReadSource(int32_t x, int32_t y, int32_t* red, int32_t* green, int32_t* blue, bool opaqueIsTransparent) {
  unsigned char px[32] = {};
  // GetPixel writes m_BytesPerPixel bytes, so pixels wider than px are refused. Narrower ones
  // leave the remaining bytes at 0.
  if (!src_tccb || src_tccb->m_BytesPerPixel > 32 || src_tccb->GetPixel(x + src_sx, y + src_sy, px)) return -1;
  *red = px[2];
  *green = px[1];
  *blue = px[0];
  // With three channels alpha is ignored. With four, true gives 0x7fff for any non-zero alpha and
  // false gives it for alpha 0: alpha 255 yields 0x7fff through ImageReadFunc and 7 through
  // ImageReadFunc2.
  if (src_chnum == 4 && ((px[3] != 0) == opaqueIsTransparent)) return 0x7fff;
  return 7;
}

enum class Op { Scan, ScanHist, Decolor };

int16_t RunDecolor(VekZDecolor* decolor, Op op, int32_t width, int32_t height) {
  // The null check sits here, after the area checks, so a bad area is reported before a missing
  // decolor. This is why callers guard their SetFunc calls.
  if (!decolor) return VEKZ_ERR_BAD_ARGUMENT;
  switch (op) {
    case Op::Scan:
      return decolor->Scan(width, height);
    case Op::ScanHist:
      return decolor->ScanHist(width, height);
    default:
      return decolor->Decolor(width, height);
  }
}

}  // namespace

int32_t VekZTccb::ImageReadFunc(int32_t x, int32_t y, int32_t* red, int32_t* green, int32_t* blue) {
  return ReadSource(x, y, red, green, blue, true);
}

int32_t VekZTccb::ImageReadFunc2(int32_t x, int32_t y, int32_t* red, int32_t* green, int32_t* blue) {
  return ReadSource(x, y, red, green, blue, false);
}

int32_t VekZTccb::ImageWriteFunc(int32_t x, int32_t y, int32_t index) {
  // The palette index is stored as one byte; 0 to 255 arrive unchanged.
  const unsigned char value = static_cast<unsigned char>(index);
  return dst_tccb && dst_tccb->SetPixel(x + dst_sx, y + dst_sy, &value) == 0 ? 0 : -1;
}

int16_t VekZTccb::DecolorScan(VekZDecolor* decolor, DecolorProgress progress, int32_t, int32_t x, int32_t y,
                              int32_t width, int32_t height, int32_t channels) {
  int16_t st = PrepareArea(this, channels, x, y, &width, &height);
  if (st) return st;
  // Set after the checks, so a refused call leaves the shared state as it was, and before
  // RunDecolor, whose callbacks read it.
  src_tccb = this, src_sx = x, src_sy = y, src_chnum = channels;
  if (decolor) decolor->SetFunc(ImageReadFunc, nullptr, progress);
  return RunDecolor(decolor, Op::Scan, width, height);
}

int16_t VekZTccb::DecolorScanHist(VekZDecolor* decolor, DecolorProgress progress, int32_t, int32_t x, int32_t y,
                                  int32_t width, int32_t height, int32_t channels) {
  int16_t st = PrepareArea(this, channels, x, y, &width, &height);
  if (st) return st;
  src_tccb = this, src_sx = x, src_sy = y, src_chnum = channels;
  if (decolor) decolor->SetFunc(ImageReadFunc, nullptr, progress);
  return RunDecolor(decolor, Op::ScanHist, width, height);
}

namespace {

// Unlike the source area, the destination is not clipped: a width of 70 at dstX = 40 in an extent
// of 100 reaches 110 and fails.
int16_t CheckDestination(VekZTccb* dst, int32_t dstX, int32_t dstY, int32_t width, int32_t height) {
  const _VEKZRECT v = dst->GetValidRect();
  const int64_t vw = static_cast<int64_t>(v.right) - v.left, vh = static_cast<int64_t>(v.bottom) - v.top;
  if (dstX < 0 || dstY < 0 || dstX + static_cast<int64_t>(width) > vw || dstY + static_cast<int64_t>(height) > vh)
    return VEKZ_ERR_PAL_EXTENT;
  return 0;
}

}  // namespace

// Reduces an area of src into this buffer, which receives the palette indices through
// ImageWriteFunc.
int16_t VekZTccb::Decolor(VekZDecolor* decolor, VekZTccb* src, DecolorProgress progress, int32_t channels, int32_t,
                          int32_t x, int32_t y, int32_t width, int32_t height, int32_t, int32_t dstX, int32_t dstY) {
  if (!src) return VEKZ_ERR_BAD_ARGUMENT;
  int16_t st = PrepareArea(src, channels, x, y, &width, &height);
  // Must follow PrepareArea, which may have shortened width and height; the destination has to
  // hold just the clipped size.
  if (!st) st = CheckDestination(this, dstX, dstY, width, height);
  if (st) return st;
  src_tccb = src, src_sx = x, src_sy = y, src_chnum = channels;
  dst_tccb = this, dst_sx = dstX, dst_sy = dstY;
  if (decolor) decolor->SetFunc(ImageReadFunc, ImageWriteFunc, progress);
  return RunDecolor(decolor, Op::Decolor, width, height);
}

int16_t VekZTccb::DecolorScan2(VekZDecolor* decolor, DecolorProgress2 progress, int32_t, int32_t x, int32_t y,
                               int32_t width, int32_t height, int32_t channels, uint8_t flag) {
  int16_t st = PrepareArea(this, channels, x, y, &width, &height);
  if (st) return st;
  src_tccb = this, src_sx = x, src_sy = y, src_chnum = channels;
  // flag chooses which alpha yields 0x7fff: zero alpha when set, non-zero alpha when clear. It
  // makes no difference with three channels.
  if (decolor) decolor->SetFunc2(flag ? ImageReadFunc2 : ImageReadFunc, nullptr, progress);
  return RunDecolor(decolor, Op::Scan, width, height);
}

int16_t VekZTccb::DecolorScanHist2(VekZDecolor* decolor, DecolorProgress2 progress, int32_t, int32_t x, int32_t y,
                                   int32_t width, int32_t height, int32_t channels, uint8_t flag) {
  int16_t st = PrepareArea(this, channels, x, y, &width, &height);
  if (st) return st;
  src_tccb = this, src_sx = x, src_sy = y, src_chnum = channels;
  if (decolor) decolor->SetFunc2(flag ? ImageReadFunc2 : ImageReadFunc, nullptr, progress);
  return RunDecolor(decolor, Op::ScanHist, width, height);
}

int16_t VekZTccb::Decolor2(VekZDecolor* decolor, VekZTccb* src, DecolorProgress2 progress, int32_t channels, int32_t,
                           int32_t x, int32_t y, int32_t width, int32_t height, int32_t, int32_t dstX, int32_t dstY,
                           uint8_t flag) {
  if (!src) return VEKZ_ERR_BAD_ARGUMENT;
  int16_t st = PrepareArea(src, channels, x, y, &width, &height);
  if (!st) st = CheckDestination(this, dstX, dstY, width, height);
  if (st) return st;
  src_tccb = src, src_sx = x, src_sy = y, src_chnum = channels;
  dst_tccb = this, dst_sx = dstX, dst_sy = dstY;
  // Pass the same flag as in the preceding scan, or the reduction sorts pixels by the opposite
  // alpha test.
  if (decolor) decolor->SetFunc2(flag ? ImageReadFunc2 : ImageReadFunc, ImageWriteFunc, progress);
  return RunDecolor(decolor, Op::Decolor, width, height);
}
