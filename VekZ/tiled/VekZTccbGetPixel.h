// A reader of single pixels that keeps the last block it touched locked. Belongs to one
// thread; End (or the destructor) releases the held block.
#pragma once

#include <cstdint>
#include <cstring>

#include "VekZTccb.h"
#include "VekZTypes.h"

class VekZTccbGetPixel {
 public:
  explicit VekZTccbGetPixel(VekZTccb* tccb) : m_pTccb(tccb), m_Bytes(tccb ? tccb->m_BytesPerPixel : 0) {}
  ~VekZTccbGetPixel() { End(); }
  VekZTccbGetPixel(const VekZTccbGetPixel&) = delete;
  VekZTccbGetPixel& operator=(const VekZTccbGetPixel&) = delete;

  // Releases the held block and locks the block of (x, y) for reading: 0 or -10403.
  int16_t LockBlock(int32_t x, int32_t y);
  // Copies m_Bytes bytes of pixel (x, y): 0 or LockBlock's status.
  int16_t Get(int32_t x, int32_t y, void* dst) {
    if (!m_pPixel || x < m_Rect.left || x >= m_Rect.right || y < m_Rect.top || y >= m_Rect.bottom) {
      int16_t st = LockBlock(x, y);
      if (st) return st;
    }
    const size_t at = (static_cast<size_t>(y - m_Rect.top) * m_pTccb->m_BlockWidth + (x - m_Rect.left)) *
                      m_pTccb->m_BytesPerPixel;
    std::memcpy(dst, m_pPixel + at, static_cast<size_t>(m_Bytes));
    return 0;
  }
  // Releases the held block.
  void End();

  VekZTccb* m_pTccb;
  int32_t m_Bytes;
  _VEKZRECT m_Rect{0, 0, 0, 0};
  VekZTccbPixelBlock m_Block;
  const unsigned char* m_pPixel = nullptr;
  int32_t m_LockCount = 0;  // blocks locked so far
};
