// The display's geometry shared by its zoomed walks: where block edges land on the device,
// rectangle intersection, and the image rectangle that covers a display rectangle.
#pragma once

#include <algorithm>
#include <cstdint>

#include "VekZMapping2.h"
#include "VekZRect.h"

namespace vekxdisp {

// The display edge of image coordinate v: shared by the two blocks that meet there.
inline int32_t DispEdge(int64_t v, int32_t fact, int32_t offset) {
  if (fact <= 65536) return offset + VekZMapping2::MapFixed(v - 1, fact) + 1;
  return offset + VekZMapping2::MapFixed(v, fact);
}

inline VekZRect DispIntersect(const VekZRect& a, const VekZRect& b) {
  const VekZRect r(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                   std::min(a.bottom, b.bottom));
  return r.IsEmpty() ? VekZRect() : r;
}

// Widens the image rectangle until its mapping covers the display rectangle. False when the
// mapping cannot cover it (a factor that rounds to 0).
inline bool DispCover(const VekZMapping2& m, const VekZRect& display, VekZRect* image) {
  if (m.GetFactor16() <= 0 || m.GetInverse16() <= 0) return false;
  for (int32_t pass = 0; pass < 1 << 20; ++pass) {
    const VekZRect mapped = m.Convert(*image);
    bool changed = false;
    if (mapped.left > display.left) --image->left, changed = true;
    if (mapped.right < display.right) ++image->right, changed = true;
    if (mapped.top > display.top) --image->top, changed = true;
    if (mapped.bottom < display.bottom) ++image->bottom, changed = true;
    if (!changed) return true;
  }
  return false;
}

// The batch of stretched blocks in the inner buffer that the zoomed walks fill: each block's
// place in it, the batch sent (send(x, y, width, height) of its display area) when the next
// block would leave the 512 x 512 buffer or the transfer area (budget pixels).
template <class Sender>
class DispBatch {
 public:
  DispBatch(int64_t budget, Sender send) : m_Budget(budget), m_Send(send) {}
  // The place (*ox, *oy) in the batch of the block of w x h at (left, top) of the display.
  void Place(int32_t left, int32_t top, int32_t w, int32_t h, int32_t* ox, int32_t* oy) {
    *ox = *oy = 0;
    if (m_Width < 1) {
      m_X = left, m_Y = top;
    } else {
      *ox = left - m_X, *oy = top - m_Y;
      if (*ox < 0 || *ox + w > 512 || *oy + h > 512 || int64_t(*ox + w) * (*oy + h) > m_Budget) {
        SendBatch();
        m_X = left, m_Y = top, *ox = *oy = 0;
      }
    }
    m_Width = std::max(m_Width, *ox + w);
    m_Height = std::max(m_Height, *oy + h);
  }
  // Sends what is left.
  void Finish() {
    if (m_Width > 0 && m_Height > 0) SendBatch();
  }

 private:
  void SendBatch() {
    m_Send(m_X, m_Y, m_Width, m_Height);
    m_Width = m_Height = 0;
  }
  int64_t m_Budget;
  Sender m_Send;
  int32_t m_X = 0, m_Y = 0, m_Width = 0, m_Height = 0;
};

}  // namespace vekxdisp
