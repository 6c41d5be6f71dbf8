/*
 * Decodes a lossless JPEG tile completely into one tightly packed buffer, from which runs of
 * pixels are then copied. Open records size and format only once the rows have decoded, so a
 * failed call leaves the object closed. Set m_dngVer1 before Open, which passes it to the decoder;
 * Close does not reset it.
 */
#include "VekEJLossLessDecoder.h"

#include <cstring>

int16_t VekEJLossLessDecoder::Close() {
  m_width = m_height = 0;
  m_pixelFormat = kPixelNone;
  m_data.DeleteFunc();
  return 0;
}

int16_t VekEJLossLessDecoder::Open(VekZStorage* storage, VekBHJLossLessDecoder::DECODE_TYPE type, int32_t pixelFormat,
                                   int32_t width, int32_t height) {
  if (pixelFormat == kPixelDefault) pixelFormat = kPixelRaw16;
  Close();
  VekBHJLossLessDecoder decoder;
  decoder.SetDNGVer1(m_dngVer1);
  if (!decoder.Open(storage, type, 1)) return -1;
  bool ok = pixelFormat == kPixelRaw16 || pixelFormat == kPixelRGB48;
  const int64_t bytes = pixelFormat == kPixelRaw16 ? 2 : 6;
  // The rows hold what the decoder delivers per pixel: three samples only from a
  // three-component frame read generically, one otherwise.
  int32_t components = 0;
  decoder.GetImageSize(nullptr, &components);
  const int64_t delivered = (type == VekBHJLossLessDecoder::kDecodeGeneric && components == 3) ? 6 : 2;
  // Rows of 2 bytes a pixel cannot take 6 delivered bytes without overrunning the buffer.
  if (delivered != bytes) ok = false;
  if (ok && height > 0) {
    const int64_t total = int64_t{width} * height * bytes;
    // The size must fit an int32_t: 20000 x 20000 passes at 2 bytes a pixel (800,000,000) but not
    // at 6 (2,400,000,000).
    ok = width > 0 && total <= 0x7FFFFFFF && m_data.NewFunc(static_cast<int32_t>(total), 1) != nullptr;
    try {
      for (int32_t y = 0; ok && y < height; ++y) {
        ok = decoder.ReadLine(reinterpret_cast<uint16_t*>(m_data.GetPtr() + y * width * bytes), 0, width);
      }
    } catch (...) {
      decoder.Close();
      Close();
      throw;
    }
  }
  decoder.Close();
  if (!ok) {
    Close();
    return -1;
  }
  // A height of zero or less succeeds as an empty tile, on which every ReadLine returns -1.
  m_width = height > 0 ? width : 0;
  m_height = height > 0 ? height : 0;
  m_pixelFormat = pixelFormat;
  return 0;
}

int16_t VekEJLossLessDecoder::ReadLine(void* dst, int32_t y, int32_t x, int32_t count) const {
  // x may equal the width, for an empty copy at the row's end.
  if (m_pixelFormat == kPixelNone || !m_data.GetPtr() || x < 0 || y < 0 || y >= m_height || x > m_width) return -1;
  // A negative count copies to the end of the row, wherever x is.
  if (count < 0) count = m_width - x;
  if (int64_t{x} + count > m_width) return -1;
  const int64_t bytes = m_pixelFormat == kPixelRaw16 ? 2 : 6;
  if (dst && count > 0) {
    std::memcpy(dst, m_data.GetPtr() + (int64_t{y} * m_width + x) * bytes, static_cast<size_t>(count * bytes));
  }
  return 0;
}
