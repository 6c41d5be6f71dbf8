// The hot and defective pixel stage on a hostile mosaic with a hostile defect table. Every read
// must succeed; samples that are not listed stay as they were when no hot-pixel level is set,
// and nothing changes on a mosaic of equal samples.
//
// Input: byte 0 the Bayer phase (bits 0-3: 0..11, 12 and up no layout), the level (bits 4-6:
// 0, 11, 12, 22, 23, 33, 33, 0) and a read of an inner rectangle (bit 7); bytes 1-2 width and
// height (2..41 and 2..33); bytes 3-5 the dark and bright fractions (n / 200, 255: that side
// off) and the margin factor (n / 64); byte 6 the table's extents less or more than the image
// (bits 0-2 columns, 3-5 rows, 4 meaning the image's own) and bit 6 no table; byte 7 the number
// of defects n (0..63); then n (column, row) byte pairs; the rest the mosaic's bytes (repeated
// to fill it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DemosaicTestSupport.h"
#include "VekEISDevelopDefects.h"

namespace {

constexpr size_t kDefectsFuzzHeader = 8;

double DefectsFuzzFraction(uint8_t b) { return b == 255 ? -1.0 : b / 200.0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kDefectsFuzzHeader) return 0;
  static const int32_t kLevels[8] = {0, 11, 12, 22, 23, 33, 33, 0};
  const int32_t phase = data[0] & 15;
  const int32_t level = kLevels[(data[0] >> 4) & 7];
  const bool inner = (data[0] & 0x80) != 0;
  // At least two columns and rows: the window repeats the two outermost ones beyond the image.
  const int32_t width = 2 + data[1] % 40, height = 2 + data[2] % 32;
  const double dark = DefectsFuzzFraction(data[3]), bright = DefectsFuzzFraction(data[4]), margin = data[5] / 64.0;
  const bool table = (data[6] & 0x40) == 0;
  const int32_t largestCol = width - 1 + (data[6] & 7) - 4, largestRow = height - 1 + ((data[6] >> 3) & 7) - 4;
  const size_t count = data[7] & 63;
  size_t at = kDefectsFuzzHeader;
  VekZPixelDefects defects;
  std::vector<bool> listed(static_cast<size_t>(width) * static_cast<size_t>(height), false);
  if (table && defects.BeginRegistration(largestCol < 0 ? 0 : largestCol, largestRow < 0 ? 0 : largestRow,
                                         static_cast<int32_t>(count) + 1) == 0) {
    for (size_t i = 0; i < count && at + 1 < size; ++i, at += 2) {
      const int32_t x = data[at] % 48, y = data[at + 1] % 40;
      if (defects.SetDefectPoint(x, y) == 0 && x < width && y < height)
        listed[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = true;
    }
    if (defects.EndRegistration() != 0) std::abort();
  }
  DevelopSourceForTests src(VekZRect(0, 0, width, height), 17);
  src.m_ColorAddress = phase;
  const size_t rest = size > at ? size - at : 0;
  for (size_t i = 0; i < src.m_Pixels.size(); ++i) src.m_Pixels[i] = rest == 0 ? 0 : data[at + i % rest];
  bool flat = true;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) flat = flat && src.Sample(x, y) == src.Sample(0, 0);

  VekEISDevelopDefects stage;
  if (stage.SetSrc(&src) != 0) std::abort();
  if (table && stage.SetPixelDefects(&defects) != 0) std::abort();
  if (stage.SetRemoveHotPixel(level, dark, bright, margin) != 0) std::abort();
  const _VEKZRECT rect = inner && width > 2 && height > 2 ? _VEKZRECT{1, 1, width - 1, height - 1}
                                                          : _VEKZRECT{0, 0, width, height};
  std::vector<unsigned char> out;
  if (ReadStageBytes(&stage, rect, 2, &out) != 0) std::abort();
  const int32_t w = rect.right - rect.left;
  for (int32_t y = rect.top; y < rect.bottom; ++y)
    for (int32_t x = rect.left; x < rect.right; ++x) {
      const size_t i = static_cast<size_t>(y - rect.top) * static_cast<size_t>(w) + static_cast<size_t>(x - rect.left);
      const uint16_t v = static_cast<uint16_t>(out[2 * i] | out[2 * i + 1] << 8);
      if (flat && v != src.Sample(x, y)) std::abort();
      if (stage.m_RemoveLevel == 0 && !listed[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] &&
          v != src.Sample(x, y))
        std::abort();
    }
  stage.SetSrc(nullptr);
  return 0;
}
