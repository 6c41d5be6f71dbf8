// The display's drawing: Draw with its outside modes, the unzoomed path (whole blocks in
// groups of the transfer size) and the zoomed path (stretched blocks in batches within the
// transfer size's area), Scroll, the two steps that reach the device, the transfers between
// tiled images and the two speed measurements. Where nothing watches the transfers and the
// device takes the rectangle whole, the groups before the last are written straight into the
// device, each device pixel read and written once instead of passing through the inner buffer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CRect.h"
#include "VekX86TccbDispTools.h"
#include "VekXTccbDispAhead.h"
#include "VekXTccbDispEdges.h"
#include "VekXTccbDisp.h"
#include "VekYTccb.h"
#include "VekZDIBTools.h"
#include "VekZMapping2.h"
#include "VekZPixel32.h"
#include "VekZStringEx2.h"
#include "VekZTccb.h"
#include "Win32Draw.h"
#include "Win32System.h"

namespace {

using vekxdisp::DispCover;
using vekxdisp::DispEdge;
using vekxdisp::DispIntersect;

// Null selects the platform's monotonic clock. DispNow reads this at each call, so a clock set
// between two readings would make their difference meaningless.
VekXTccbDisp::MicrosecondClock g_DispClock = nullptr;
bool g_DirectDraw = true;

int64_t DispNow() { return g_DispClock ? g_DispClock() : vekyplatform::MonotonicMicroseconds(); }

}  // namespace

void VekXTccbDisp::SetMicrosecondClock(MicrosecondClock clock) { g_DispClock = clock; }

void VekXTccbDisp::SetDirectDraw(bool on) { g_DirectDraw = on; }

bool VekXTccbDisp::GetDirectDraw() { return g_DirectDraw; }

uint8_t* VekXTccbDisp::DirectTarget(CDC* dc, const VekZRect& rect, int32_t* rowBytes) const {
  // A transfer hook may read the inner buffer after each transfer: it sees every one. An
  // empty inner world transfers nothing.
  if (!g_DirectDraw || m_pfnBitBltFunc || !dc || !m_pGWorld || m_pGWorld->IsEmpty() || rect.IsEmpty()) return nullptr;
  return dc->BitBltGWorldTarget(rect.left, rect.top, rect.Width(), rect.Height(), rowBytes);
}

// Outside mode 0 hands rect on uncut. The other modes draw the overlap with the valid rectangle
// and, in mode 1, fill the remainder after the image. The result is the image's status; the fills
// do not change it.
int16_t VekXTccbDisp::Draw(CDC* dc, const VekZRect& rect, VekZTccb* image, const VekZMapping2* mapping) {
  if (!image) {
    if (m_nOutsideMode == 1) FillSolidRectInternal(dc, rect);
    return 0;
  }
  if (m_nOutsideMode == 0) return DrawInternal(dc, rect, image, mapping);
  VekZRect valid = image->GetValidRect();
  // Converted to display coordinates, because it is compared with rect from here on.
  if (mapping) valid = mapping->Convert(valid);
  const VekZRect part = DispIntersect(rect, valid);
  const int16_t status = part.IsEmpty() ? 0 : DrawInternal(dc, part, image, mapping);
  if (m_nOutsideMode != 1) return status;
  // With no overlap the strips below would not describe the area, so the whole rectangle is filled
  // at once.
  if (rect.IsEmpty() || valid.IsEmpty() || part.IsEmpty()) {
    FillSolidRectInternal(dc, rect);
  } else {
    // The side strips span only the rows shared with the image, so no strip overlaps another. For
    // rect (0, 0, 100, 100) and valid (20, 10, 80, 90) they are top (0, 0, 100, 10), left (0, 10,
    // 20, 90), right (80, 10, 100, 90) and bottom (0, 90, 100, 100).
    const int32_t top = std::max(rect.top, valid.top), bottom = std::min(rect.bottom, valid.bottom);
    if (rect.top < valid.top) FillSolidRectInternal(dc, VekZRect(rect.left, rect.top, rect.right, valid.top));
    if (rect.left < valid.left && valid.left < rect.right)
      FillSolidRectInternal(dc, VekZRect(rect.left, top, valid.left, bottom));
    if (rect.left < valid.right && valid.right < rect.right)
      FillSolidRectInternal(dc, VekZRect(valid.right, top, rect.right, bottom));
    if (rect.top < valid.bottom && valid.bottom < rect.bottom)
      FillSolidRectInternal(dc, VekZRect(rect.left, valid.bottom, rect.right, rect.bottom));
  }
  GdiFlush();
  return status;
}

// Picks one of four routes by the zoom factor: above 16 the overlay drawing with a single layer,
// at 1 whole blocks copied in groups, for mappings accepted by ZoomRunTakes the run walk, and
// otherwise blocks stretched into batches. A missing context, inner world or image gives 0 with
// nothing drawn on the last three routes.
int16_t VekXTccbDisp::DrawInternal(CDC* dc, const VekZRect& rect, VekZTccb* image, const VekZMapping2* mapping) {
  if (rect.IsEmpty()) return 0;
  if (mapping && mapping->GetFactor() > 16.0) {
    VekZMapping2 copy = *mapping;
    VekZTccb* list[1] = {image};
    return DrawOverlay(dc, rect, list, &copy, 1);
  }
  if (!dc || !m_pGWorld || !image) return 0;
  // The paths below compute addresses with four bytes per pixel, so an image of another pixel size
  // is refused before anything is selected or locked.
  if (image->m_BytesPerPixel != 4) return -10402;
  const bool eightBits = (m_nBPP & 0x7FFF) == 8 && m_pPalette;
  // The palette has to be in the context before the first transfer. No return lies between here
  // and the matching step at the end, so the old palette is put back on each path that reaches
  // this point.
  if (eightBits) {
    m_pOldPalette = dc->SelectPalette(m_pPalette, false);
    dc->RealizePalette();
  }
  const int32_t bw = image->m_BlockWidth, bh = image->m_BlockHeight;
  int16_t status = 0;

  if (!mapping || mapping->GetFactor16() == 65536) {
    // Unzoomed: groups of whole blocks, each composed from the inner buffer's origin.
    const VekZRect img = mapping ? VekZRect(mapping->Rconvert(rect)) : rect;
    // dx and dy lead from image to display coordinates; at factor 1 a plain shift is enough for
    // all blocks.
    const int32_t dx = rect.left - img.left, dy = rect.top - img.top;
    // Floor division keeps blocks left of or above the origin apart from block 0, and c1 and r1
    // are one past the last block. With 64-pixel blocks and img from -10 to 130, c0 is -1 and c1
    // is 129 / 64 + 1 = 3, so columns -1 to 2 are walked.
    const int32_t c0 = VekZTccbFloorDiv(img.left, bw), r0 = VekZTccbFloorDiv(img.top, bh);
    const int32_t c1 = VekZTccbFloorDiv(img.right - 1, bw) + 1, r1 = VekZTccbFloorDiv(img.bottom - 1, bh) + 1;
    // A group holds as many whole blocks as fit the transfer size, but no more than are needed. A
    // width of 128 with 64-pixel blocks gives two columns per group; a size smaller than one block
    // gives 0, which is handled before the walk.
    const int32_t gc = std::min(c1 - c0, m_nBltWidth / bw), gr = std::min(r1 - r0, m_nBltHeight / bh);
    // Directly: every group but the last reversed from its blocks into the device, the last
    // composed and transferred; a block that cannot be locked sends the whole draw back to
    // the former form, whose transfers carry what the inner buffer held for it.
    int32_t devRowBytes = 0;
    // Writing into the device requires this one block function as well as a target; with another
    // one installed, dev stays null and each group passes through the inner buffer.
    uint8_t* dev = m_pfnMakeUpBlock == MakeUpBlock32to32_MAC ? DirectTarget(dc, rect, &devRowBytes) : nullptr;
    // Walks the groups row by row. It returns false only in the direct form, at the first group
    // that ComposeGroup cannot complete; the form through the inner buffer runs to the end.
    const auto walk = [&](uint8_t* direct) {
      for (int32_t row = r0; row < r1; row += gr) {
        const int32_t rows = std::min(gr, r1 - row);
        for (int32_t col = c0; col < c1; col += gc) {
          const int32_t cols = std::min(gc, c1 - col);
          const VekZRect group(dx + col * bw, dy + row * bh, dx + (col + cols) * bw, dy + (row + rows) * bh);
          const VekZRect shown = DispIntersect(group, rect);
          if (!direct) {
            MakeUpMultiBlock(image, bw, bh, cols, rows, col, row);
          } else if (row + gr < r1 || col + gc < c1) {
            // cut is the visible part measured from the group's corner, while out is measured from
            // rect's corner, which is where direct points. With rect.left 100 and a group from 64
            // to 192, cut starts at 36 and out at byte 0 of the row; the next group starts at cut
            // 0 and byte (192 - 100) * 4 = 368.
            const VekZRect cut(shown.left - group.left, shown.top - group.top, shown.right - group.left,
                               shown.bottom - group.top);
            unsigned char* out =
                direct + int64_t(shown.top - rect.top) * devRowBytes + int64_t(shown.left - rect.left) * 4;
            if (!shown.IsEmpty() && !ComposeGroup(image, cols, rows, col, row, cut, out, devRowBytes, true))
              return false;
            // These pixels are already in the device, so the transfer below is skipped.
            GdiFlush();
            continue;
          } else if (!ComposeGroup(image, cols, rows, col, row, VekZRect(0, 0, cols * bw, rows * bh),
                                   reinterpret_cast<unsigned char*>(m_pGWorld->GetBaseAddr()),
                                   m_pGWorld->GetRowBytes(), true)) {
            return false;
          }
          // The group was composed from the buffer's origin, so the visible part starts in the
          // buffer at its offset within the group.
          if (!shown.IsEmpty()) BitBltInternal(dc, shown, VekZPoint(shown.left - group.left, shown.top - group.top));
          GdiFlush();
        }
      }
      return true;
    };
    // A step of 0 would keep the walk's loops from ever advancing, so the rectangle is filled with
    // the background colour instead.
    if (gc < 1 || gr < 1) {
      FillSolidRectInternal(dc, rect);
    } else if (!dev || !walk(dev)) {
      // Starts again from the first group, so groups already written directly are drawn a second
      // time.
      walk(nullptr);
    }
  } else if (ZoomRunTakes(*mapping)) {
    // Reductions with the 32-bit copy: the same batches, the blocks locked and read in runs.
    status = DrawZoomedRun(dc, rect, image, *mapping);
  } else {
    // Zoomed: each block stretched into a batch of the inner buffer; a batch goes to the
    // device when the next block would leave the buffer or the transfer area.
    VekZRect img = mapping->Rconvert(rect);
    // When DispCover returns false nothing is drawn and the status stays 0.
    if (DispCover(*mapping, rect, &img)) {
      const int32_t fact = mapping->GetFactor16(), offX = mapping->GetIntOffsetX(), offY = mapping->GetIntOffsetY();
      const int32_t c0 = VekZTccbFloorDiv(img.left, bw), r0 = VekZTccbFloorDiv(img.top, bh);
      const int32_t c1 = VekZTccbFloorDiv(img.right - 1, bw) + 1, r1 = VekZTccbFloorDiv(img.bottom - 1, bh) + 1;
      // The batch limit is an area, not a width and a height: 128 x 128 allows 16384 pixels in
      // whatever shape the batch takes. It is formed in 64 bits.
      const int64_t budget = int64_t(m_nBltWidth) * m_nBltHeight;
      const int32_t innerW = m_pGWorld->GetWidth(), innerH = m_pGWorld->GetHeight();
      const int32_t rowBytes = m_pGWorld->GetRowBytes();
      unsigned char* base = reinterpret_cast<unsigned char*>(m_pGWorld->GetBaseAddr());
      VekXTccbDispAhead ahead(image);
      // Receives a finished batch as a display rectangle whose corner lies at the buffer's origin.
      // Blocks at the border reach beyond rect, so just the part inside it is transferred.
      vekxdisp::DispBatch batch(budget, [&](int32_t x, int32_t y, int32_t width, int32_t height) {
        const VekZRect shown = DispIntersect(VekZRect(x, y, x + width, y + height), rect);
        if (!shown.IsEmpty()) BitBltInternal(dc, shown, VekZPoint(shown.left - x, shown.top - y));
        GdiFlush();
      });
      for (int32_t row = r0; row < r1; ++row) {
        // Both edges come from the same function of the block index, so one row's bottom is the
        // next row's top and rounding leaves neither gap nor overlap. Sizes are differences of
        // edges for that reason, and may be 0 in a strong reduction.
        const int32_t top = DispEdge(int64_t(row) * bh, fact, offY), bottom = DispEdge(int64_t(row + 1) * bh, fact, offY);
        const int32_t h = bottom - top;
        for (int32_t col = c0; col < c1; ++col) {
          const int32_t left = DispEdge(int64_t(col) * bw, fact, offX);
          const int32_t w = DispEdge(int64_t(col + 1) * bw, fact, offX) - left;
          int32_t ox = 0, oy = 0;
          // Must come before the stretch: placing this block may send the current batch to the
          // device, after which the buffer is filled anew. ox and oy are the block's place in the
          // buffer.
          batch.Place(left, top, w, h, &ox, &oy);
          // Blocks reduced to no pixels are not locked; the test also keeps rows, the divisor
          // below, above 0.
          if (w > 0 && h > 0) {
            VekZTccbPixelBlock pb;
            const int16_t locked = ahead.Lock(&pb, col, row);
            // The rows of the next blocks that this row's stretches will read.
            const int32_t rows = std::min(h, bh);
            // The row step estimates which source lines a reduction samples. With 128 x 128 blocks
            // drawn 32 high, rows is 32 and the step is 128 / 32 * 128 * 4 = 2048 bytes, every
            // fourth line; enlargements ask for each line.
            ahead.AheadRow(col + 1, std::min(c1 - 1, col + VekXTccbDispAhead::kDepth), row, rows,
                           bh / rows * bw * 4, bw * 4);
            if (locked != 0) {
              status = -10403;
            } else {
              status = 0;
              // The stretch call has no argument for the display position, so the block's corner
              // is set in these shared values just before it.
              VekX86TccbDispTools::m_nDstX = left;
              VekX86TccbDispTools::m_nDstY = top;
              // A block is stretched only if it lies wholly inside the inner buffer, which bounds
              // the write; one that does not fit is left out.
              if (ox >= 0 && oy >= 0 && ox + w <= innerW && oy + h <= innerH && m_pfnMakeUpStretchBlock)
                m_pfnMakeUpStretchBlock(bw, bh, pb.m_pPixel, w, h, base + int64_t(oy) * rowBytes + int64_t(ox) * 4,
                                        rowBytes);
              ahead.Unlock(&pb);
            }
          }
        }
      }
      // Sends the last batch, which no following block would push out.
      batch.Finish();
    }
  }
  if (eightBits) {
    dc->SelectPalette(m_pOldPalette, false);
    m_pOldPalette = nullptr;
  }
  return status;
}

void VekXTccbDisp::BitBltInternal(CDC* dc, const VekZRect& rect, const VekZPoint& innerPoint) {
  if (!dc || !m_pGWorld) return;
  dc->BitBltGWorld(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, *m_pGWorld, innerPoint.x,
                   innerPoint.y, 0xCC0020);
  if (m_pfnBitBltFunc) m_pfnBitBltFunc(m_pBitBltFuncData, dc, rect, innerPoint, &m_MemDC);
}

int16_t VekXTccbDisp::FillSolidRectInternal(CDC* dc, const VekZRect& rect) {
  // Red is the lowest byte: 0x80C080 gives red 0x80, green 0xC0 and blue 0x80.
  const uint8_t red = uint8_t(m_BackColor), green = uint8_t(m_BackColor >> 8), blue = uint8_t(m_BackColor >> 16);
  // In extended mode the inner buffer is filled before the hook is asked, so it gets the colour
  // even when the hook takes over the device's part.
  if (m_bExtended && m_pGWorld) VekZDIBTools::DoFill(m_InnerDIB, rect, VekZPixel32(0, red, green, blue), 0xFFFFFFFF);
  // A hook returning false ends the fill here; true lets the normal fill go on.
  if (m_pfnFillSolidRectFunc && !m_pfnFillSolidRectFunc(m_pFillSolidRectFuncData, dc, rect, m_BackColor)) return 0;
  // The context's fill includes the right and bottom edges.
  if (dc && !rect.IsEmpty()) {
    const tagRECT inclusive{rect.left, rect.top, rect.right - 1, rect.bottom - 1};
    dc->FillSolidRect(&inclusive, m_BackColor);
  }
  return 0;
}

// The order matters: the scrolled area is worked out with the old mapping, the device is scrolled,
// the mapping is moved, and only then are the uncovered rectangles drawn, so that they line up
// with the pixels already moved.
int16_t VekXTccbDisp::Scroll(CDC* dc, VekYTccb* image, int32_t dx, int32_t dy, VekZMapping2* mapping,
                             const CRect& clip, const CRect* scroll) {
  if (!dc) return 0;
  VekZRect area;
  if (scroll) {
    area = VekZRect(scroll->left, scroll->top, scroll->right, scroll->bottom);
  } else if (image) {
    area = image->GetValidRect();
    if (mapping) area = mapping->Convert(area);
  }
  const tagRECT from{area.left, area.top, area.right, area.bottom};
  // Leaves the area uncovered by the move in m_Rgn, which the rest of the method reads.
  dc->ScrollDC(dx, dy, &from, &clip, &m_Rgn, nullptr);
  if (mapping && mapping->GetFactor() > 0) {
    const _VEKZVECTOR2 offset = mapping->GetOffset();
    mapping->SetMapping(mapping->GetFactor(), {offset.x + dx, offset.y + dy});
  }
  // The first call asks for the size in bytes, the second fetches the data. A result shorter than
  // the header means there is no region to redraw.
  const int32_t size = m_Rgn.GetRegionData(nullptr, 0);
  if (size < int32_t(sizeof(_RGNDATAHEADER))) return 0;
  std::vector<unsigned char> scratch(size_t(size) + sizeof(tagRECT));
  _RGNDATA* data = reinterpret_cast<_RGNDATA*>(scratch.data());
  m_Rgn.GetRegionData(data, size);
  // Bounds the rectangle count by the buffer's real size, whatever nCount says. With a 32-byte
  // header and two 16-byte rectangles, size is 64, scratch 80 and room 3, so count is 2.
  const size_t room = (scratch.size() - offsetof(_RGNDATA, Buffer)) / sizeof(tagRECT);
  const size_t count = std::min<size_t>(data->rdh.nCount, room);
  for (size_t i = 0; i < count; ++i) {
    tagRECT r;
    // Buffer is an array of bytes, so each rectangle is copied out rather than read through a cast
    // pointer.
    std::memcpy(&r, data->Buffer + i * sizeof(tagRECT), sizeof r);
    const int16_t status = Draw(dc, VekZRect(r.left, r.top, r.right, r.bottom), image, mapping);
    // The device and the mapping have already moved by now; the remaining uncovered rectangles
    // stay undrawn.
    if (status != 0) return status;
  }
  return 0;
}

int16_t VekXTccbDisp::BlockTransfer(VekZTccb* src, VekZRect& srcRect, VekZTccb* dst, VekZPoint& dstPoint) {
  if (!src || !dst || src->m_BytesPerPixel != 4 || dst->m_BytesPerPixel != 4) return -1;
  if (srcRect.bottom <= srcRect.top || srcRect.right <= srcRect.left) return 0;
  const BitBltFunc blit = m_pfnBlockBitBlt ? m_pfnBlockBitBlt : BlockBitBlt;
  const int32_t sbw = src->m_BlockWidth, sbh = src->m_BlockHeight, dbw = dst->m_BlockWidth, dbh = dst->m_BlockHeight;
  // Added to a source coordinate, the shift gives the destination coordinate.
  const int32_t shiftX = dstPoint.x - srcRect.left, shiftY = dstPoint.y - srcRect.top;
  // Pieces cut by both block grids: source rows, destination rows, source columns,
  // destination columns; each lies in one block of either image.
  for (int32_t y = srcRect.top; y < srcRect.bottom;) {
    const int32_t sby = VekZTccbFloorDiv(y, sbh), dby = VekZTccbFloorDiv(y + shiftY, dbh);
    // The nearest of the rectangle's end and the two grids' next lines, in source coordinates.
    // With source blocks 64 high, destination blocks 128 high, rows 10 to 200 and dstPoint.y 100,
    // the shift is 90 and the first cuts fall at 38 (128 - 90), 64, 128 and 166. Each end lies
    // beyond y, so the loop advances.
    const int32_t yEnd = std::min({srcRect.bottom, (sby + 1) * sbh, (dby + 1) * dbh - shiftY});
    for (int32_t x = srcRect.left; x < srcRect.right;) {
      const int32_t sbx = VekZTccbFloorDiv(x, sbw), dbx = VekZTccbFloorDiv(x + shiftX, dbw);
      const int32_t xEnd = std::min({srcRect.right, (sbx + 1) * sbw, (dbx + 1) * dbw - shiftX});
      VekZTccbPixelBlock from, to;
      // A piece is copied only when both blocks can be locked; otherwise it is passed over and the
      // result is still 0. The destination is given back with 1 because it was written, the source
      // with 0.
      if (src->LockPixelBlockForReference(&from, sbx, sby) == 0) {
        if (dst->LockPixelBlockForModify(&to, dbx, dby, 0) == 0) {
          blit(from.m_pPixel, VekZPoint(sbw, sbh), VekZRect(x - sbx * sbw, y - sby * sbh, xEnd - sbx * sbw, yEnd - sby * sbh),
               to.m_pPixel, VekZPoint(dbw, dbh), VekZPoint(x + shiftX - dbx * dbw, y + shiftY - dby * dbh));
          dst->UnlockPixelBlock(&to, 1);
        }
        src->UnlockPixelBlock(&from, 0);
      }
      x = xEnd;
    }
    y = yEnd;
  }
  return 0;
}

// Walks the destination block by block and gives BlockStretchBlt the remaining source and
// destination rectangles each time; that method cuts the output to the block.
int16_t VekXTccbDisp::StretchTransfer(VekZTccb* src, VekZRect& srcRect, VekZTccb* dst, VekZRect& dstRect) {
  if (!src || !dst || src->m_BytesPerPixel != 4 || dst->m_BytesPerPixel != 4) return -1;
  const int64_t sw = srcRect.Width(), sh = srcRect.Height(), dw = dstRect.Width(), dh = dstRect.Height();
  if (sw <= 0 || sh <= 0 || dw == 0 || dh == 0) return -1;
  // Source pixels are read from the plane's non-negative quarter.
  if (srcRect.left < 0 || srcRect.top < 0) return -1;
  // An inverted destination is treated as nothing to draw, whereas an empty one has already
  // returned -1.
  if (dh < 0 || dw < 0) return 0;
  const int32_t bw = dst->m_BlockWidth, bh = dst->m_BlockHeight;
  // Chosen so that the destination's left edge maps exactly to the source's left edge despite the
  // integer division. With source left 10, width 100 and destination left 128, width 200, shiftX
  // is 64 - 10 = 54, so x 128 gives 10 and x 256 gives 74.
  const int64_t shiftX = sw * dstRect.left / dw - srcRect.left, shiftY = sh * dstRect.top / dh - srcRect.top;
  // Advances by whole blocks from the corner, and each block is filled from its own origin; this
  // is why the corner must lie on a block boundary.
  for (int64_t y = dstRect.top; y < dstRect.bottom; y += bh) {
    for (int64_t x = dstRect.left; x < dstRect.right; x += bw) {
      VekZTccbPixelBlock block;
      if (dst->LockPixelBlockForModify(&block, VekZTccbFloorDiv(int32_t(x), bw), VekZTccbFloorDiv(int32_t(y), bh), 0) != 0)
        continue;
      const int64_t sx = x * sw / dw - shiftX, sy = y * sh / dh - shiftY;
      // Passing both remainders keeps the scale: in the example above, at x 256 there are 110 - 74
      // = 36 source pixels for 328 - 256 = 72 destination pixels, still one to two.
      BlockStretchBlt(src, VekZRect(int32_t(sx), int32_t(sy), srcRect.right, srcRect.bottom), block.m_pPixel,
                      VekZPoint(bw, bh), VekZRect(0, 0, int32_t(dstRect.right - x), int32_t(dstRect.bottom - y)));
      dst->UnlockPixelBlock(&block, 1);
    }
  }
  return 0;
}

void VekXTccbDisp::BlockStretchBlt(VekZTccb* src, const VekZRect& srcRect, const void* dstPixels,
                                   const VekZPoint& dstBlock, const VekZRect& dstRect) {
  if (!src || !dstPixels || src->m_BytesPerPixel != 4) return;
  const int32_t right = std::min(dstRect.right, dstBlock.x), bottom = std::min(dstRect.bottom, dstBlock.y);
  const int32_t left = std::max(dstRect.left, 0), top = std::max(dstRect.top, 0);
  if (right <= left || bottom <= top || dstRect.Width() <= 0 || dstRect.Height() <= 0 || srcRect.Width() <= 0 ||
      srcRect.Height() <= 0)
    return;
  // Steps have 12 fractional bits and come from the full rectangle, not the part cut to the block,
  // so cutting does not change the scale. 36 pixels onto 72 give a step of 2048, and x 3 reads
  // source pixel 3 * 2048 >> 12 = 1. Rounding down keeps the reading inside srcRect when dstRect
  // starts at the block's origin.
  const uint64_t stepX = (uint64_t(srcRect.Width()) << 12) / uint64_t(dstRect.Width());
  const uint64_t stepY = (uint64_t(srcRect.Height()) << 12) / uint64_t(dstRect.Height());
  const int32_t bw = src->m_BlockWidth, bh = src->m_BlockHeight;
  uint32_t* out = static_cast<uint32_t*>(const_cast<void*>(dstPixels));
  VekZTccbPixelBlock page;
  int32_t pageX = 0, pageY = 0;
  bool locked = false, attempted = false;
  for (int32_t y = top; y < bottom; ++y) {
    const int64_t sy = srcRect.top + int64_t((uint64_t(y) * stepY) >> 12);
    for (int32_t x = left; x < right; ++x) {
      const int64_t sx = srcRect.left + int64_t((uint64_t(x) * stepX) >> 12);
      const int32_t bx = VekZTccbFloorDiv(int32_t(sx), bw), by = VekZTccbFloorDiv(int32_t(sy), bh);
      // attempted is separate from locked so that a block that could not be locked is not tried
      // again for each of its pixels in a run; those pixels keep their old value.
      if (!attempted || bx != pageX || by != pageY) {
        // The page stays locked while the source block is the same.
        if (locked) src->UnlockPixelBlock(&page, 0);
        locked = src->LockPixelBlockForReference(&page, bx, by) == 0;
        attempted = true;
        pageX = bx, pageY = by;
      }
      if (!locked) continue;
      const int64_t px = sx - int64_t(bx) * bw, py = sy - int64_t(by) * bh;
      std::memcpy(out + int64_t(y) * dstBlock.x + x, page.m_pPixel + (py * bw + px) * 4, 4);
    }
  }
  if (locked) src->UnlockPixelBlock(&page, 0);
}

// Tries square counts of blocks, i by i. Each size is timed at eight offsets, one pass being eight
// draws at different scales, and the fastest pass stands for the size.
int16_t VekXTccbDisp::CheckDrawingSpeed(int32_t* bestWidth, int32_t* bestHeight, CDC* dc, VekZTccb* image,
                                        const VekZRect& rect, VekZStringEx2ST* log) {
  if (!dc) return -1;
  const int32_t bw = image && image->m_BlockWidth > 0 ? image->m_BlockWidth : 32;
  const int32_t bh = image && image->m_BlockHeight > 0 ? image->m_BlockHeight : 32;
  const int32_t steps = 512 / bw;
  const int32_t savedW = m_nBltWidth, savedH = m_nBltHeight;
  if (log) *log = "VekXTccbDisp::CheckDrawingSpeed()\nSizeX\tSizeY\tTime(microsec)\n";
  VekZMapping2 mapping(1.0, {0.0, 0.0});
  int64_t best = INT64_MAX;
  int32_t bestW = 0, bestH = 0;
  static const double kScales[8] = {0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0};
  for (int32_t i = 1; i <= steps; ++i) {
    const int32_t width = i * bw, height = i * bh;
    m_nBltWidth = std::clamp(width, 32, 512);
    m_nBltHeight = std::clamp(height, 32, 512);
    int64_t stepTime = INT64_MAX;
    for (int32_t j = 0; j < 8; ++j) {
      // Only the offset counts here; the factor is replaced before each draw.
      mapping.SetMapping(mapping.GetFactor(), {double(i), double(j)});
      const int64_t start = DispNow();
      for (double scale : kScales) {
        mapping.SetMapping(scale, mapping.GetOffset());
        Draw(dc, rect, image, &mapping);
      }
      // Taking the minimum keeps one interrupted pass from spoiling a size's result.
      stepTime = std::min(stepTime, DispNow() - start);
    }
    // The strict comparison lets the smaller size win a tie.
    if (stepTime < best) best = stepTime, bestW = width, bestH = height;
    if (log) log->AppendFormat("%5d\t%5d\t%d\n", width, height, int32_t(stepTime));
  }
  if (bestWidth) *bestWidth = bestW;
  if (bestHeight) *bestHeight = bestH;
  if (log) {
    log->AppendFormat("Completed FastestBltSize=%5d, %5d\n", bestW, bestH);
    // Guards the division when the clock did not advance or no size was tried.
    const double seconds = best > 0 && best != INT64_MAX ? double(best) : 1.0;
    // Pixels per microsecond equal megapixels per second; the 8.0 is the number of draws in a
    // pass. A 512 x 512 rectangle in 1000 microseconds gives about 2097.2.
    log->AppendFormat("Draw Speed=%.1f Mega pixels/sec\n", double(rect.Width()) * 8.0 * double(rect.Height()) / seconds);
  }
  m_nBltWidth = std::clamp(savedW, 32, 512);
  m_nBltHeight = std::clamp(savedH, 32, 512);
  return 0;
}

int16_t VekXTccbDisp::Calibration(CDC* dc, VekYTccb* image, const VekZRect& rect, uint32_t depthCode) {
  // Declared at this level so that the screen context outlives the Init and Draw calls that use
  // it.
  CDC screen;
  if (!dc) {
    screen.CreateDC("DISPLAY", nullptr, nullptr, nullptr);
    dc = &screen;
  }
  int32_t chosen = 0;
  if (image && image->m_BlockWidth > 0 && image->m_BlockHeight > 0) {
    const int32_t bw = image->m_BlockWidth, bh = image->m_BlockHeight;
    const int32_t steps = 384 / bw;
    int64_t best = 0;
    for (int32_t i = 1; i <= steps; ++i) {
      // Each trial is a full Init, so the inner buffer belongs to the size being timed. A failure
      // ends the trials, and the closing Init then reports its own status.
      if (Init(dc, image, depthCode, i * bw, i * bh, 0) != 0) break;
      const int64_t start = DispNow();
      for (int k = 0; k < 4; ++k) Draw(dc, rect, image, nullptr);
      const int64_t elapsed = DispNow() - start;
      // The first size only sets the time to beat and leaves chosen at 0. With 64-pixel blocks and
      // times 900, 700, 600 and then slower ones, chosen is 3 and the display ends up with 192 x
      // 192.
      if (i == 1) {
        best = elapsed;
      } else if (elapsed < best) {
        best = elapsed;
        chosen = i;
      }
      // Releases the trial's buffer; one of the two Init calls below sets the display up again for
      // use.
      End();
    }
    if (chosen) return Init(dc, image, depthCode, chosen * bw, chosen * bh, 0);
  }
  return Init(dc, image, depthCode, 128, 128, 0);
}
