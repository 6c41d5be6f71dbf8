// The display's composition in its inner buffer: one piece of a display rectangle made from
// the blocks of a tiled image under a mapping (opaque, alpha overlay or colour-blend
// overlay), whole blocks copied 1:1, and the overlay drawing of a stack of images piece by
// piece so that every device pixel is transferred once.
#include <algorithm>
#include <deque>

#include "VekX86TccbDispTools.h"
#include "VekXTccbDispAhead.h"
#include "VekXTccbDisp.h"
#include "VekZDIBTools.h"
#include "VekZMapping2.h"
#include "VekZPixel32.h"
#include "VekZTccb.h"
#include "Win32Draw.h"

namespace {

// E(v): the display edge of block boundary v, shared by the two blocks that meet there.
int32_t InnerEdge(int64_t v, int32_t fact, int32_t offset) {
  // Enlarged, the edge is where v itself maps; at 1:1 or reduced, it is one past where the last
  // pixel before v lands. The cases match DispEdge, so both files put block edges on the same
  // device pixels.
  if (fact > 0x10000) return offset + VekZMapping2::MapFixed(v, fact);
  return offset + VekZMapping2::MapFixed(v - 1, fact) + 1;
}

// Shared by all objects: chooses in MakeUpMultiBlock between locking blocks in runs and locking
// them one at a time.
bool g_MultiBlockRuns = true;

constexpr int32_t kMultiRun = 64;  // blocks of a 1:1 copy locked and given back together

VekZRect InnerIntersect(const VekZRect& a, const VekZRect& b) {
  const VekZRect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                   std::min(a.bottom, b.bottom));
  return r.IsEmpty() ? VekZRect() : r;
}

}  // namespace

// Passes no blend, so an overlay is drawn by each block's alpha status alone.
int16_t VekXTccbDisp::MakeInnerBuffer(const VekZRect& rect, VekZTccb* image, const VekZMapping2& mapping,
                                      VekZRect* inner, VekZRect* shown, uint8_t overlay) {
  return ComposeInner(rect, image, mapping, nullptr, inner, shown, overlay);
}

int16_t VekXTccbDisp::MakeInnerBuffer(const VekZRect& rect, VekZTccb* image, const VekZMapping2& mapping,
                                      const VekZColorBlend& blend, VekZRect* inner, VekZRect* shown, uint8_t overlay) {
  return ComposeInner(rect, image, mapping, &blend, inner, shown, overlay);
}

// Composes one piece at the top left of rect and reports its size through shown, so a caller with
// a larger rect has to come back for the rest. A return of 0 does not prove that pixels were made:
// an empty rect or an unusable mapping also returns 0, with inner and shown left empty.
int16_t VekXTccbDisp::ComposeInner(const VekZRect& rect, VekZTccb* image, const VekZMapping2& mapping,
                                   const VekZColorBlend* blend, VekZRect* inner, VekZRect* shown, uint8_t overlay) {
  if (inner) *inner = VekZRect();
  if (shown) *shown = VekZRect();
  if (rect.IsEmpty() || !m_pGWorld) return 0;
  const int32_t innerW = m_pGWorld->GetWidth(), innerH = m_pGWorld->GetHeight();
  // The smallest of three limits wins: a rect 1000 wide with m_nBltWidth 512 and a buffer 600 wide
  // gives a piece 512 wide.
  const int32_t w = int32_t(std::min<int64_t>({rect.Width(), m_nBltWidth, innerW}));
  const int32_t h = int32_t(std::min<int64_t>({rect.Height(), m_nBltHeight, innerH}));
  if (w <= 0 || h <= 0) return 0;
  const VekZRect piece(rect.left, rect.top, rect.left + w, rect.top + h);
  auto results = [&]() {
    if (inner) *inner = VekZRect(0, 0, w, h);
    if (shown) *shown = piece;
  };
  // A null image stands for the background: the piece is filled with m_BackColor, whose lowest
  // byte is red.
  if (!image) {
    const uint8_t red = uint8_t(m_BackColor), green = uint8_t(m_BackColor >> 8), blue = uint8_t(m_BackColor >> 16);
    VekZDIBTools::DoFill(m_InnerDIB, VekZRect(0, 0, w, h), VekZPixel32(0, red, green, blue), 0xFFFFFFFF);
    results();
    return 0;
  }
  if (image->m_BytesPerPixel != 4) return -10402;
  const int32_t fact = mapping.GetFactor16(), offX = mapping.GetIntOffsetX(), offY = mapping.GetIntOffsetY();
  if (fact <= 0 || mapping.GetInverse16() <= 0) return 0;

  // The image rectangle, widened until its mapping covers the piece.
  VekZRect img = mapping.Rconvert(piece);
  // The rounded inverse mapping can fall short of the piece, which would leave old buffer pixels
  // along its border. Each pass moves every short side out by one image pixel.
  for (int32_t pass = 0; pass < 1 << 20; ++pass) {
    const VekZRect m = mapping.Convert(img);
    bool changed = false;
    if (piece.left < m.left) --img.left, changed = true;
    if (m.right < piece.right) ++img.right, changed = true;
    if (piece.top < m.top) --img.top, changed = true;
    if (m.bottom < piece.bottom) ++img.bottom, changed = true;
    if (!changed) break;
  }
  const int32_t bw = image->m_BlockWidth, bh = image->m_BlockHeight;
  // The block range is half open. With blocks 512 wide and img.right 1024, the last pixel 1023
  // lies in block 1, so c1 is 2 and the walk stops after block 1.
  const int32_t c0 = VekZTccbFloorDiv(img.left, bw), c1 = VekZTccbFloorDiv(img.right - 1, bw) + 1;
  const int32_t r0 = VekZTccbFloorDiv(img.top, bh), r1 = VekZTccbFloorDiv(img.bottom - 1, bh) + 1;
  // Mode 0x1001 takes the same path as no blend at all: the block status decides how the tile is
  // drawn.
  const bool byBlend = overlay && blend && blend->GetMode() != 0x1001;
  const int32_t pitch = m_pGWorld->GetRowBytes();
  unsigned char* base = reinterpret_cast<unsigned char*>(m_pGWorld->GetBaseAddr());
  int16_t status = 0;
  for (int32_t j = r0; j < r1; ++j) {
    const int32_t y0 = InnerEdge(int64_t(j) * bh, fact, offY), y1 = InnerEdge(int64_t(j + 1) * bh, fact, offY);
    const int32_t bdh = y1 - y0;
    for (int32_t i = c0; i < c1; ++i) {
      const int32_t x0 = InnerEdge(int64_t(i) * bw, fact, offX), x1 = InnerEdge(int64_t(i + 1) * bw, fact, offX);
      const int32_t bdw = x1 - x0;
      if (bdw <= 0 || bdh <= 0) continue;  // collapsed at a strong reduction
      VekZTccbPixelBlock pb;
      if (image->LockPixelBlockForReference(&pb, i, j) != 0) {
        status = -10403;
        break;  // the rest of this block row
      }
      status = 0;
      VekX86TccbDispTools::m_nDstX = x0;
      VekX86TccbDispTools::m_nDstY = y0;
      // Clips the block to the piece while remembering how much of it was cut. With x0 100,
      // piece.left 130 and bdw 64, x is -30, so skipX becomes 30, cw 34 and x 0. A block wholly
      // outside ends with cw at or below 0 and is not drawn.
      int32_t x = x0 - piece.left, skipX = 0, cw = bdw;
      if (x < 0) skipX = -x, cw = bdw - skipX, x = 0;
      cw = std::min(cw, w - x);
      int32_t y = y0 - piece.top, skipY = 0, ch = bdh;
      if (y < 0) skipY = -y, ch = bdh - skipY, y = 0;
      ch = std::min(ch, h - y);
      if (cw > 0 && ch > 0) {
        unsigned char* dst = base + int64_t(y) * pitch + int64_t(x) * 4;
        const bool whole = skipX == 0 && skipY == 0 && cw == bdw && ch == bdh;
        if (byBlend) {
          // Both rectangles describe the whole block, in image and in display coordinates, even
          // when only a clipped part is drawn.
          m_SrcRect = VekZRect(i * bw, j * bh, i * bw + bw, j * bh + bh);
          m_DstRect = VekZRect(x0, y0, x1, y1);
          // Before any blend was chosen the tiles' alpha stands in.
          const RangeFunc f = m_pfnDispFunction ? m_pfnDispFunction : m_pfnMakeUpStretchRangeAlpha;
          if (f) f(skipX, skipY, cw, ch, bw, bh, pb.m_pPixel, bdw, bdh, dst, pitch);
        } else {
          // The base layer counts as status 3 without asking the image, so it replaces what the
          // buffer held before. For overlays, 3 takes the opaque copies and any value but 2 and 3
          // goes through the alpha blend.
          const uint8_t alpha = overlay ? image->GetPixelBlockStatus(i, j) : 3;
          if (overlay && alpha == 2) {
            // fully transparent: nothing to add
          } else if (overlay && alpha != 3) {
            if (m_pfnMakeUpStretchRangeAlpha)
              m_pfnMakeUpStretchRangeAlpha(skipX, skipY, cw, ch, bw, bh, pb.m_pPixel, bdw, bdh, dst, pitch);
          } else if (whole && bdw == bw && bdh == bh) {
            if (m_pfnMakeUpBlock) m_pfnMakeUpBlock(bw, bh, pb.m_pPixel, dst, pitch);
          } else if (whole) {
            if (m_pfnMakeUpStretchBlock) m_pfnMakeUpStretchBlock(bw, bh, pb.m_pPixel, cw, ch, dst, pitch);
          } else if (m_pfnMakeUpStretchRange) {
            // A clipped block comes here even at 1:1, because the two whole-block copies take no
            // skip. The full size bdw x bdh is passed beside the clipped one.
            m_pfnMakeUpStretchRange(skipX, skipY, cw, ch, bw, bh, pb.m_pPixel, bdw, bdh, dst, pitch);
          }
        }
      }
      // Reached by every block that was locked, also the transparent and the clipped-away ones.
      image->UnlockPixelBlock(&pb, 0);
    }
  }
  if (status == 0) results();
  return status;
}

void VekXTccbDisp::MakeUpMultiBlock(VekZTccb* image, int32_t blockWidth, int32_t blockHeight, int32_t columns,
                                    int32_t rows, int32_t firstColumn, int32_t firstRow) {
  if (!image || !m_pGWorld || !m_pfnMakeUpBlock || image->m_BytesPerPixel != 4) return;
  const int32_t innerW = m_pGWorld->GetWidth(), innerH = m_pGWorld->GetHeight();
  const int32_t pitch = m_pGWorld->GetRowBytes();
  unsigned char* base = reinterpret_cast<unsigned char*>(m_pGWorld->GetBaseAddr());
  // Only blocks that lie wholly in the buffer.
  columns = std::min(columns, innerW / std::max(blockWidth, 1));
  // A buffer 1000 high holds 3 rows of blocks 256 high; the fourth would run past its end. The
  // lower bound of 1 keeps a zero block height from dividing by zero.
  rows = std::min(rows, innerH / std::max(blockHeight, 1));
  // ComposeGroup steps by the image's own block size, so the runs serve only callers that ask for
  // exactly that size.
  if (g_MultiBlockRuns && image->m_BlockWidth == blockWidth && image->m_BlockHeight == blockHeight) {
    MakeUpMultiBlockRuns(image, columns, rows, firstColumn, firstRow);
    return;
  }
  VekXTccbDispAhead ahead(image);
  for (int32_t j = 0; j < rows; ++j)
    for (int32_t i = 0; i < columns; ++i) {
      const int64_t x = int64_t(i) * blockWidth, y = int64_t(j) * blockHeight;
      VekZTccbPixelBlock pb;
      const int16_t locked = ahead.Lock(&pb, firstColumn + i, firstRow + j);
      ahead.AheadRow(firstColumn + i + 1, firstColumn + columns - 1, firstRow + j, blockHeight, blockWidth * 4,
                     blockWidth * 4);
      // Nothing was locked, so nothing is given back; this block's place in the buffer keeps its
      // former pixels.
      if (locked != 0) continue;
      m_pfnMakeUpBlock(blockWidth, blockHeight, pb.m_pPixel, base + y * pitch + x * 4, pitch);
      ahead.Unlock(&pb);
    }
}

void VekXTccbDisp::SetMultiBlockRuns(bool on) { g_MultiBlockRuns = on; }

bool VekXTccbDisp::GetMultiBlockRuns() { return g_MultiBlockRuns; }

void VekXTccbDisp::MakeUpMultiBlockRuns(VekZTccb* image, int32_t columns, int32_t rows, int32_t firstColumn,
                                        int32_t firstRow) {
  const VekZRect whole(0, 0, columns * image->m_BlockWidth, std::max(rows, 0) * image->m_BlockHeight);
  unsigned char* base = reinterpret_cast<unsigned char*>(m_pGWorld->GetBaseAddr());
  ComposeGroup(image, columns, rows, firstColumn, firstRow, whole, base, m_pGWorld->GetRowBytes(), false);
}

// Here cut is measured in pixels from the top left of the first block, and out receives cut's top
// left corner. The caller must have checked that m_pfnMakeUpBlock is set and that pixels have 4
// bytes. When false is returned, out may already be partly written.
bool VekXTccbDisp::ComposeGroup(VekZTccb* image, int32_t columns, int32_t rows, int32_t firstColumn, int32_t firstRow,
                                const VekZRect& cut, unsigned char* out, int32_t outRowBytes, bool stop) {
  const int32_t bw = image->m_BlockWidth, bh = image->m_BlockHeight;
  // A count of 0 or less skips the loop, so the divisions by columns are not reached with columns
  // 0.
  const int64_t count = int64_t(columns) * std::max(rows, 0);
  // The blocks in rows, kMultiRun to a run locked and given back together (whole blocks are
  // read in order: the processor's own prefetching serves them). A block that the run could
  // not lock (the store short of frames while the run is held) starts a run of its own once
  // the blocks before it are given back; one that cannot be locked even then ends the walk
  // (stop) or is skipped, as a single lock would skip it.
  VekZTccbPixelBlock run[kMultiRun];
  for (int64_t t = 0; t < count;) {
    const int32_t n = int32_t(std::min<int64_t>(kMultiRun, count - t));
    for (int32_t i = 0; i < n; ++i) {
      // With 5 columns, walk position 7 is column 2 of row 1.
      run[i].m_BlockX = firstColumn + int32_t((t + i) % columns);
      run[i].m_BlockY = firstRow + int32_t((t + i) / columns);
    }
    const int32_t locked = image->LockPixelBlocksForReference(run, n);
    for (int32_t i = 0; i < locked; ++i) {
      const int32_t bx = int32_t((t + i) % columns) * bw, by = int32_t((t + i) / columns) * bh;
      const VekZRect piece = InnerIntersect(VekZRect(bx, by, bx + bw, by + bh), cut);
      if (piece.IsEmpty()) continue;
      // Block rows follow each other without gaps. In a block 256 wide, a piece starting 10 rows
      // down and 3 pixels in begins at byte (10 * 256 + 3) * 4 = 10252.
      const unsigned char* from = run[i].m_pPixel + (int64_t(piece.top - by) * bw + (piece.left - bx)) * 4;
      unsigned char* to = out + int64_t(piece.top - cut.top) * outRowBytes + int64_t(piece.left - cut.left) * 4;
      // The copy is given no source row length, so it can take several rows at once only when the
      // piece is as wide as the block. Narrower pieces go row by row.
      if (piece.Width() == bw) {
        m_pfnMakeUpBlock(bw, piece.Height(), from, to, outRowBytes);
      } else {
        for (int32_t y = 0; y < piece.Height(); ++y)
          m_pfnMakeUpBlock(piece.Width(), 1, from + int64_t(y) * bw * 4, to + int64_t(y) * outRowBytes, outRowBytes);
      }
    }
    image->UnlockPixelBlocksForReference(run, locked);
    if (locked == 0 && stop) return false;
    // If 40 of 64 blocks were locked, the next run starts at the 41st, the one that failed. With
    // none locked, the step of 1 skips the block and keeps the loop from standing still.
    t += locked == 0 ? 1 : locked;
  }
  return true;
}

int16_t VekXTccbDisp::DrawOverlay(CDC* dc, const VekZRect& rect, VekZTccb** images, const VekZMapping2* mappings,
                                  int32_t count) {
  return DrawOverlay(dc, rect, images, mappings, nullptr, count);
}

// Keeps a list of rectangles still to draw. Each pass composes all layers for the start of the
// first one, transfers the result once, and cuts it out of the whole list.
int16_t VekXTccbDisp::DrawOverlay(CDC* dc, const VekZRect& rect, VekZTccb** images, const VekZMapping2* mappings,
                                  const VekZColorBlend** blends, int32_t count) {
  if (count <= 0 || rect.IsEmpty() || !images) return 0;
  // A piece size of 0 would compose nothing pass after pass.
  if (m_nBltWidth <= 0 || m_nBltHeight <= 0 || !m_pGWorld) return -1;
  const VekZMapping2 identity;
  auto mappingOf = [&](int32_t k) -> const VekZMapping2& { return mappings ? mappings[k] : identity; };
  // Blends count only in extended mode; a null entry falls back to the block status for that
  // image.
  const bool useBlends = blends && m_bExtended;
  std::deque<VekZRect> work{rect};
  while (!work.empty()) {
    // A copy, because the list is taken apart below while p's values are still needed.
    const VekZRect p = work.front();
    // GDI may still have transfers queued that read the inner buffer; they must finish before the
    // next piece overwrites it.
    GdiFlush();
    VekZRect inner, shown;
    int16_t status = MakeInnerBuffer(p, images[0], mappingOf(0), &inner, &shown, 0);
    // Each layer is composed over what the layer before it showed, so the area can only shrink and
    // all layers start at the same corner.
    for (int32_t k = 1; k < count && status == 0; ++k) {
      VekZRect innerK, shownK;
      if (useBlends && blends[k]) {
        // Chosen before composing, since ComposeInner calls whichever function is set at that
        // moment.
        SetDispFunction(*blends[k]);
        status = MakeInnerBuffer(shown, images[k], mappingOf(k), *blends[k], &innerK, &shownK, 1);
      } else {
        status = MakeInnerBuffer(shown, images[k], mappingOf(k), &innerK, &shownK, 1);
      }
      inner = InnerIntersect(inner, innerK);
      shown = InnerIntersect(shown, shownK);
    }
    if (status != 0) {
      GdiFlush();
      return status;
    }
    const VekZRect r = InnerIntersect(p, shown);
    if (r.IsEmpty()) return -1;  // nothing composed: the list would never shrink
    BitBltInternal(dc, r, VekZPoint(inner.left + r.left - shown.left, inner.top + r.top - shown.top));
    // What is left of every rectangle once r is drawn, in the order above, left, right, below.
    for (size_t n = work.size(); n > 0; --n) {
      // The count n was taken before the loop, so remainders pushed to the back are not cut again
      // in this pass.
      const VekZRect q = work.front();
      work.pop_front();
      if (!VekZRect::Overlaps(q, r)) {
        work.push_back(q);
        continue;
      }
      const int32_t top = std::max(q.top, r.top), bottom = std::min(q.bottom, r.bottom);
      // The strips overlap neither r nor each other. For q (0, 0, 100, 100) and r (0, 0, 60, 40),
      // what remains is (60, 0, 100, 40) on the right and (0, 40, 100, 100) below.
      if (q.top < r.top && r.top < q.bottom) work.emplace_back(q.left, q.top, q.right, r.top);
      if (q.left < r.left && r.left < q.right) work.emplace_back(q.left, top, r.left, bottom);
      if (q.left < r.right && r.right < q.right) work.emplace_back(r.right, top, q.right, bottom);
      if (q.top < r.bottom && r.bottom < q.bottom) work.emplace_back(q.left, r.bottom, q.right, q.bottom);
    }
  }
  GdiFlush();
  return 0;
}
