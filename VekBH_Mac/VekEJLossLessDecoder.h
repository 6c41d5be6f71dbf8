// A DNG tile decoded whole on Open, then any part of any row copied on request: one 16-bit
// sample per pixel (pixel format 17) or three (48). Statuses: 0, or -1 (a refused stream,
// another format, no memory, a row that cannot be read, a request outside the tile). Codec
// errors while the rows are decoded pass out of Open. One thread uses an object.
#pragma once

#include <cstdint>

#include "VekBHJLossless.h"
#include "VekZBuffer.h"
#include "VekZObjContents.h"

class VekZStorage;

class VekEJLossLessDecoder : public VekZObjContents {
 public:
  enum : int32_t { kPixelRaw16 = 17, kPixelRGB48 = 48, kPixelDefault = -2, kPixelNone = -1 };

  VekEJLossLessDecoder() = default;
  ~VekEJLossLessDecoder() override { Close(); }

  int16_t Open(VekZStorage* storage, VekBHJLossLessDecoder::DECODE_TYPE type, int32_t pixelFormat, int32_t width,
               int32_t height);
  // Pixels x..x + count - 1 of row y (count < 0: to the end of the row).
  int16_t ReadLine(void* dst, int32_t y, int32_t x, int32_t count) const;
  int16_t Close();

  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_pixelFormat = kPixelNone;
  VekZBuffer<uint8_t> m_data;
  bool m_dngVer1 = false;
};
