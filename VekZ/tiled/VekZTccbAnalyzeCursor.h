// Pixel walks of the analysis tools (mask growth, histograms, outline tracing) over 4-byte
// tiled buffers. VekZTccbAnalyzeCursor: single-pixel access through one block held locked
// between calls, where locking a block for every pixel would dominate the walk.
//
// A reading cursor locks its block for reference; a writing cursor locks it for modify, so
// that its reads see its own writes. A write compares first: an unchanged pixel changes no
// page. A block is given back (modified when written) when the cursor moves to another
// block, on Release and on destruction. While a writing cursor holds a block, other readers
// of the same buffer may not see its writes: Release it before reading the buffer another way.
// One cursor belongs to one thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "VekZRect.h"
#include "VekZTccb.h"
#include "VekZTypes.h"

class VekZTccbAnalyzeCursor {
 public:
  VekZTccbAnalyzeCursor(VekZTccb* tccb, bool write) : m_pTccb(tccb), m_bWrite(write) {}
  ~VekZTccbAnalyzeCursor() { Release(); }
  VekZTccbAnalyzeCursor(const VekZTccbAnalyzeCursor&) = delete;
  VekZTccbAnalyzeCursor& operator=(const VekZTccbAnalyzeCursor&) = delete;

  // Pixel (x, y): 0 or the block lock's status (the pixel is then left as it was).
  int16_t Get(int32_t x, int32_t y, _VEKZPIXEL32* pixel) {
    unsigned char* p = nullptr;
    int16_t st = Reach(x, y, &p);
    if (st == 0) std::memcpy(pixel, p, 4);
    return st;
  }
  // Writes pixel (x, y) and widens the valid rectangle: 0 or the block lock's status; -1 for
  // a reading cursor.
  int16_t Set(int32_t x, int32_t y, const _VEKZPIXEL32& pixel) {
    if (!m_bWrite) return -1;
    unsigned char* p = nullptr;
    int16_t st = Reach(x, y, &p);
    if (st) return st;
    if (std::memcmp(p, &pixel, 4) != 0) {
      std::memcpy(p, &pixel, 4);
      m_bModified = true;
    }
    Widen(x, y);
    return 0;
  }
  // Writes the alpha byte of pixel (x, y) only, as Set.
  int16_t SetAlpha(int32_t x, int32_t y, uint8_t alpha) {
    if (!m_bWrite) return -1;
    unsigned char* p = nullptr;
    int16_t st = Reach(x, y, &p);
    if (st) return st;
    if (p[3] != alpha) {
      p[3] = alpha;
      m_bModified = true;
    }
    Widen(x, y);
    return 0;
  }
  // Gives the held block back: 0 or the unlock's status.
  int16_t Release() {
    if (m_Block.m_Handle < 0 || !m_Block.m_pPixel) return 0;
    const int16_t st = m_pTccb->UnlockPixelBlock(&m_Block, m_bModified ? 1 : 0);
    m_bModified = false;
    return st;
  }

 private:
  void Widen(int32_t x, int32_t y) {
    const _VEKZRECT& v = m_pTccb->m_ValidRect;
    if (x < v.left || x >= v.right || y < v.top || y >= v.bottom) m_pTccb->UpdateValidRect(x, y);
  }
  int16_t Reach(int32_t x, int32_t y, unsigned char** p) {
    const int32_t W = m_pTccb->m_BlockWidth;
    if (!m_Block.m_pPixel || m_Block.m_Handle < 0 || x < m_X0 || y < m_Y0 || x - m_X0 >= W ||
        y - m_Y0 >= m_pTccb->m_BlockHeight) {
      const int32_t H = m_pTccb->m_BlockHeight;
      const int32_t bx = VekZTccbFloorDiv(x, W), by = VekZTccbFloorDiv(y, H);
      int16_t st = Release();
      if (st) return st;
      st = m_bWrite ? m_pTccb->LockPixelBlockForModify(&m_Block, bx, by, 0)
                    : m_pTccb->LockPixelBlockForReference(&m_Block, bx, by);
      if (st) return st;
      m_X0 = static_cast<int64_t>(bx) * W;
      m_Y0 = static_cast<int64_t>(by) * H;
    }
    *p = m_Block.m_pPixel + ((y - m_Y0) * W + (x - m_X0)) * 4;
    return 0;
  }

  VekZTccb* m_pTccb;
  bool m_bWrite;
  bool m_bModified = false;
  VekZTccbPixelBlock m_Block;
  int64_t m_X0 = 0, m_Y0 = 0;  // the held block's top-left pixel
};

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
