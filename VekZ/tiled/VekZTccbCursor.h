// Pixel access through blocks held locked between calls: the walks of the tools (flips,
// depth conversion, mask growth, outline tracing) reach pixels by address, and a block's
// lock and its place in the block map are taken once when the walk enters the block, not
// once per pixel or per line.
//
// A cursor holds up to a row of blocks of one buffer in sets of two, a set chosen by the
// block's place: reaching a block it does not hold gives back the one of its set used longer
// ago. The addresses of the two blocks reached last stay valid. How many blocks a cursor may
// hold follows the paged store's frame pool (a thirty-second of its frames, at least two), so
// that the blocks held leave the pool room. A reading cursor locks its blocks for reference; a
// writing cursor locks them for modify, so that its reads see its own writes, and gives each
// block back modified when a write to it was announced (Set, SetAlpha, or Reach with write).
// Blocks are given back on Release and on destruction. While a writing cursor holds blocks,
// other readers of the same buffer may not see its writes: Release it before reading the
// buffer another way. Two cursors must not write into one buffer at once (a shared page
// would be copied twice). One cursor belongs to one thread; the buffer's lock is taken per
// block lock and release.
#pragma once

#include <cstdint>
#include <cstring>

#include "VekZTccb.h"
#include "VekZTypes.h"

class VekZTccbCursor {
 public:
  // Sets of two blocks at most: 256 blocks, a row of 8192 pixels of 32-pixel blocks.
  static constexpr int kMaxSets = 128;

  VekZTccbCursor(VekZTccb* tccb, bool write);
  ~VekZTccbCursor() { Release(); }
  VekZTccbCursor(const VekZTccbCursor&) = delete;
  VekZTccbCursor& operator=(const VekZTccbCursor&) = delete;

  // The address of pixel (x, y) in its block, held locked from now on; *run (when given)
  // gets the pixels from x to the block's right edge. With write (a writing cursor only) the
  // block is given back modified. 0, -1 for write on a reading cursor, or the block lock's
  // status.
  int16_t Reach(int32_t x, int32_t y, unsigned char** p, int32_t* run = nullptr, bool write = false) {
    Slot* s = m_pLast;
    const int64_t dx = int64_t{x} - s->x0, dy = int64_t{y} - s->y0;
    if (!s->pixel || dx < 0 || dy < 0 || dx >= m_W || dy >= m_H) {
      const int16_t st = Find(x, y, &s);
      if (st) return st;
    }
    if (write) {
      if (!m_bWrite) return -1;
      s->modified = true;
    }
    const int64_t ox = int64_t{x} - s->x0;
    *p = s->pixel + ((int64_t{y} - s->y0) * m_W + ox) * m_B;
    if (run) *run = static_cast<int32_t>(m_W - ox);
    return 0;
  }
  // Pixel (x, y) of a 4-byte buffer: 0 or the block lock's status (the pixel is then left
  // as it was).
  int16_t Get(int32_t x, int32_t y, _VEKZPIXEL32* pixel) {
    unsigned char* p = nullptr;
    const int16_t st = Reach(x, y, &p);
    if (st == 0) std::memcpy(pixel, p, 4);
    return st;
  }
  // Writes pixel (x, y) of a 4-byte buffer (compared first: an unchanged pixel changes no
  // page) and widens the valid rectangle: 0 or the block lock's status; -1 for a reading
  // cursor.
  int16_t Set(int32_t x, int32_t y, const _VEKZPIXEL32& pixel) {
    if (!m_bWrite) return -1;
    unsigned char* p = nullptr;
    const int16_t st = Reach(x, y, &p);
    if (st) return st;
    if (std::memcmp(p, &pixel, 4) != 0) {
      std::memcpy(p, &pixel, 4);
      m_pLast->modified = true;
    }
    Widen(x, y);
    return 0;
  }
  // Writes the alpha byte of pixel (x, y) only, as Set.
  int16_t SetAlpha(int32_t x, int32_t y, uint8_t alpha) {
    if (!m_bWrite) return -1;
    unsigned char* p = nullptr;
    const int16_t st = Reach(x, y, &p);
    if (st) return st;
    if (p[3] != alpha) {
      p[3] = alpha;
      m_pLast->modified = true;
    }
    Widen(x, y);
    return 0;
  }
  // Gives every held block back: 0 or the first failing unlock's status.
  int16_t Release();

  // Block geometry of the buffer: width and height in pixels, bytes per pixel, and the
  // distance in bytes from a pixel to the one below it.
  int32_t BlockWidth() const { return m_W; }
  int32_t BlockHeight() const { return m_H; }
  int64_t RowBytes() const { return int64_t{m_W} * m_B; }

 private:
  struct Slot {
    VekZTccbPixelBlock block;
    unsigned char* pixel = nullptr;  // null: the slot is free
    int64_t x0 = 0, y0 = 0;          // the block's top-left pixel
    uint64_t used = 0;
    bool modified = false;
  };
  void Widen(int32_t x, int32_t y) {
    const _VEKZRECT& v = m_pTccb->m_ValidRect;
    if (x < v.left || x >= v.right || y < v.top || y >= v.bottom) m_pTccb->UpdateValidRect(x, y);
  }
  // The slot holding (x, y)'s block, locking it into the slot of its set used longer ago
  // when none does; it becomes the last used.
  int16_t Find(int32_t x, int32_t y, Slot** found);
  int16_t Give(Slot* s);

  VekZTccb* m_pTccb;
  bool m_bWrite;
  int32_t m_W, m_H, m_B;
  uint32_t m_SetMask = 0;  // sets in use - 1 (a power of two)
  Slot m_Slots[2 * kMaxSets];
  Slot* m_pLast = m_Slots;
  uint64_t m_Clock = 0;
};
