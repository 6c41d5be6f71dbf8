// The display's walk over tile blocks with blocks locked ahead: while a block is converted,
// the next ones' pages are already locked for reading and their lines are on their way from
// memory. Each block is locked under the image's lock and converted outside it.
#pragma once

#include <cstdint>

#include "VekZTccb.h"

class VekXTccbDispAhead {
 public:
  static constexpr int32_t kDepth = 8;  // blocks locked ahead at most

  explicit VekXTccbDispAhead(VekZTccb* image) : m_pImage(image) {}
  ~VekXTccbDispAhead() { Drop(); }
  VekXTccbDispAhead(const VekXTccbDispAhead&) = delete;
  VekXTccbDispAhead& operator=(const VekXTccbDispAhead&) = delete;

  // Locks block (bx, by) for reading into pb, taking it from the blocks locked ahead (those
  // before it, passed over, are given back; when it is none of them, all are): 0 or the
  // lock's status.
  int16_t Lock(VekZTccbPixelBlock* pb, int32_t bx, int32_t by) {
    int32_t k = 0;
    while (k < m_Count && (m_Ring[(m_Head + k) % kDepth].x != bx || m_Ring[(m_Head + k) % kDepth].y != by)) ++k;
    if (k == m_Count) {
      Drop();
      return m_pImage->LockPixelBlockForReference(pb, bx, by);
    }
    for (; k > 0; --k) Pop();
    *pb = m_Ring[m_Head].block;
    m_Head = (m_Head + 1) % kDepth;
    --m_Count;
    return 0;
  }
  // Locks the blocks of row by from column from to column to (inclusive) that are not locked
  // ahead yet, at most kDepth in all, and asks for the lines of rows rows of each (rowStep
  // bytes apart, rowBytes long).
  void AheadRow(int32_t from, int32_t to, int32_t by, int32_t rows, int32_t rowStep, int32_t rowBytes) {
    if (by != m_Row) m_Row = by, m_Last = from - 1;
    for (int32_t bx = m_Last + 1 > from ? m_Last + 1 : from; bx <= to && m_Count < kDepth; ++bx) {
      Entry& e = m_Ring[(m_Head + m_Count) % kDepth];
      e.x = bx, e.y = by;
      e.status = m_pImage->LockPixelBlockForReference(&e.block, bx, by);
      // A page that cannot be had now (the store short of frames while these are held) is
      // asked for again in its turn, with none held ahead.
      if (e.status != 0) return;
      for (int32_t r = 0; r < rows; ++r)
        for (int32_t b = 0; b < rowBytes; b += 64) __builtin_prefetch(e.block.m_pPixel + int64_t(r) * rowStep + b);
      ++m_Count;
      m_Last = bx;
    }
  }
  void Unlock(VekZTccbPixelBlock* pb) { m_pImage->UnlockPixelBlock(pb, 0); }
  // Gives back the blocks locked ahead and not taken.
  void Drop() {
    while (m_Count > 0) Pop();
    m_Head = 0;
    m_Row = INT32_MIN;
  }

 private:
  void Pop() {
    m_pImage->UnlockPixelBlock(&m_Ring[m_Head].block, 0);
    m_Head = (m_Head + 1) % kDepth;
    --m_Count;
  }
  struct Entry {
    VekZTccbPixelBlock block;
    int32_t x = 0, y = 0;
    int16_t status = 0;  // of the lock; only locked blocks are kept
  };
  VekZTccb* m_pImage;
  Entry m_Ring[kDepth];
  int32_t m_Head = 0, m_Count = 0;
  int32_t m_Row = INT32_MIN, m_Last = 0;
};
