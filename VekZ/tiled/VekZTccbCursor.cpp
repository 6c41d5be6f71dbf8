/*
 * Keeps blocks of a tiled buffer locked between pixel accesses. Find looks in the two slots of a
 * block's set and, on a miss, frees one through Give and locks the block into it. Release runs
 * Give over the slots in use.
 */
#include "VekZTccbCursor.h"

#include "VekZMemVirtual.h"

VekZTccbCursor::VekZTccbCursor(VekZTccb* tccb, bool write)
    : m_pTccb(tccb), m_bWrite(write), m_W(tccb->m_BlockWidth), m_H(tccb->m_BlockHeight), m_B(tccb->m_BytesPerPixel) {
  const VekZMemVirtual* store = tccb->GetStore();
  const uint32_t frames = store ? store->GetManager()->GetFrameCount() : 0;
  // Doubles the sets while the doubled count, at two blocks each, fits a thirty-second of the
  // frames: 1024 frames allow 32 blocks, so 16 sets and a mask of 15.
  uint32_t sets = 1;
  while (sets < static_cast<uint32_t>(kMaxSets) && sets * 2 * 2 <= frames / 32) sets *= 2;
  m_SetMask = sets - 1;
}

int16_t VekZTccbCursor::Find(int32_t x, int32_t y, Slot** found) {
  const int64_t bx = VekZTccbFloorDiv(x, m_W), by = VekZTccbFloorDiv(y, m_H);
  const int64_t x0 = bx * m_W, y0 = by * m_H;
  // Neighbouring blocks of a row fall in different sets; so do those of a column.
  const uint32_t set = (static_cast<uint32_t>(bx) + static_cast<uint32_t>(by) * 0x9E5u) & m_SetMask;
  Slot* pair = &m_Slots[set * 2];
  Slot* s = nullptr;
  for (int i = 0; i < 2 && !s; ++i)
    if (pair[i].pixel && pair[i].x0 == x0 && pair[i].y0 == y0) s = &pair[i];
  if (!s) {
    s = !pair[0].pixel ? &pair[0] : !pair[1].pixel ? &pair[1] : pair[0].used < pair[1].used ? &pair[0] : &pair[1];
    // Give frees the slot even when its unlock fails, and a failing lock below leaves it free.
    int16_t st = Give(s);
    if (st) return st;
    const int32_t cx = static_cast<int32_t>(bx), cy = static_cast<int32_t>(by);
    st = m_bWrite ? m_pTccb->LockPixelBlockForModify(&s->block, cx, cy, 0)
                  : m_pTccb->LockPixelBlockForReference(&s->block, cx, cy);
    if (st) return st;
    s->pixel = s->block.m_pPixel;
    s->x0 = x0;
    s->y0 = y0;
  }
  s->used = ++m_Clock;
  m_pLast = s;
  *found = s;
  return 0;
}

int16_t VekZTccbCursor::Give(Slot* s) {
  if (!s->pixel) return 0;
  const int16_t st = m_pTccb->UnlockPixelBlock(&s->block, s->modified ? 1 : 0);
  s->pixel = nullptr;
  s->modified = false;
  return st;
}

int16_t VekZTccbCursor::Release() {
  int16_t first = 0;
  for (uint32_t i = 0; i < 2 * (m_SetMask + 1); ++i) {
    // A failing unlock does not stop the remaining slots from being given back.
    const int16_t st = Give(&m_Slots[i]);
    if (first == 0) first = st;
  }
  return first;
}
