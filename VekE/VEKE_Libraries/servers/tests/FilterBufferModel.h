// The row window's padded image, as every window test models it.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "ServerTestSupport.h"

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
