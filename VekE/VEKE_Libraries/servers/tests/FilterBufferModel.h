// The row window's padded image, as every window test models it, and a stage that reads its
// whole window.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "ServerTestSupport.h"
#include "VekEImageServerFilterBuffer.h"

// The window pixel (x, y) as the window must hold it: inside the image the image's pixel;
// outside it the out-of-area pixel, or the image's first / last two columns and rows
// alternately, each filled pixel a copy of the nearest image pixel of the same column and row
// parity, whatever rectangle was requested; an image of one column (row) repeats it.
inline std::vector<unsigned char> ExpectedWindowPixel(const MemorySourceForTests& src, int32_t x, int32_t y,
                                                      const std::optional<uint16_t>& outPixel) {
  const VekZRect& img = src.m_Rect;
  const int32_t bytes = src.GetPixelBytes();
  const bool inside = x >= img.left && x < img.right && y >= img.top && y < img.bottom;
  if (!inside && outPixel) {
    std::vector<unsigned char> p(bytes);
    std::memcpy(p.data(), &*outPixel, 2);
    return p;
  }
  int32_t sx = x, sy = y;
  if (x < img.left) sx = ((img.left - x) & 1) ? img.left + 1 : img.left;
  if (x >= img.right) sx = ((x - (img.right - 1)) & 1) ? img.right - 2 : img.right - 1;
  if (y < img.top) sy = ((img.top - y) & 1) ? img.top + 1 : img.top;
  if (y >= img.bottom) sy = ((y - (img.bottom - 1)) & 1) ? img.bottom - 2 : img.bottom - 1;
  if (img.Width() == 1) sx = img.left;
  if (img.Height() == 1) sy = img.top;
  const unsigned char* p = src.PixelAt(sx, sy);
  return std::vector<unsigned char>(p, p + bytes);
}

// A stage that reads its whole window for every output row through the row table.
class WindowProbeForTests : public VekEImageServerFilterBuffer {
 public:
  int32_t GetObjectType() const override { return 3999; }

  // Pulls one row and copies the window rows -V..V, each from column -H to width + H of the
  // requested rectangle, into out. The status of the first step that fails.
  int16_t PullWindow(std::vector<unsigned char>* out) {
    int16_t st = GetLine(nullptr);
    if (st != 0) return st;
    st = StartReference();
    if (st != 0) return st;
    unsigned char** centre = ReferenceLine(0);
    if (centre == nullptr) return -100;
    const int32_t bytes = GetPixelBytes();
    const int32_t width = static_cast<int32_t>(VekZRect::Width(m_RequestRect)) + 2 * m_MarginX;
    out->clear();
    for (int32_t k = -m_MarginY; k <= m_MarginY; ++k) {
      if (centre[k] == nullptr) return -101;
      const unsigned char* from = centre[k] - static_cast<size_t>(m_MarginX) * bytes;
      out->insert(out->end(), from, from + static_cast<size_t>(width) * bytes);
    }
    // The two entries beyond each end are null.
    if (centre[-m_MarginY - 1] != nullptr || centre[m_MarginY + 1] != nullptr) return -102;
    if (centre[-m_MarginY - 2] != nullptr || centre[m_MarginY + 2] != nullptr) return -103;
    return EndReference();
  }
};
