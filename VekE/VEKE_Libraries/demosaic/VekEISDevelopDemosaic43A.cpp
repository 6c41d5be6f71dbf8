/*
 * Copies each line, then overwrites every second sample on the lines that hold kind 4 or 8.
 * DemosaicLine picks those samples and ReEstimate computes them from the source rows, so no
 * estimate feeds another. The address queries start from the source's own address, not the mapped
 * one.
 */
#include "VekEISDevelopDemosaic43A.h"

#include <cstdlib>

namespace {

// The Bayer address each source address 4..11 becomes.
constexpr int32_t kBayerOf[8] = {1, 0, 3, 2, 2, 3, 0, 1};

bool IsCellLayout(int32_t a) { return a >= 4 && a <= 11; }

}  // namespace

VekZBV2TypeDefine::_COLORADDRESS VekEISDevelopDemosaic43A::GetColorAddress() const {
  const int32_t a = static_cast<int32_t>(VekEImageServerFilter::GetColorAddress());
  return static_cast<VekZBV2TypeDefine::_COLORADDRESS>(IsCellLayout(a) ? kBayerOf[a - 4] : -1);
}

int16_t VekEISDevelopDemosaic43A::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t /*width*/) {
  // The qualified call matters: this class's own GetColorAddress answers 0 to 3 for a usable
  // source, which the test would refuse.
  if (!IsCellLayout(static_cast<int32_t>(VekEImageServerFilter::GetColorAddress()))) return -1;
  *columnMargin = 2;
  *lineMargin = 2;
  return 0;
}

uint16_t VekEISDevelopDemosaic43A::ReEstimate(const unsigned short* const* rows, int32_t x) {
  const int32_t c = rows[0][x];
  const int32_t ul = rows[-1][x - 1], ur = rows[-1][x + 1], dl = rows[1][x - 1], dr = rows[1][x + 1];
  const int32_t ul2 = rows[-2][x - 2], ur2 = rows[-2][x + 2], dl2 = rows[2][x - 2], dr2 = rows[2][x + 2];
  const int32_t d1 = std::abs(ul - dr), d2 = std::abs(ur - dl);
  // The weight falls as the differences along the diagonal grow: none gives 512 / 1 + 1 = 513, a
  // sum of 511 gives 2, more gives 1. The last + 1 keeps the divisor below at 4 or more.
  const int32_t wUL = 512 / (std::abs(ul2 - c) + d1 + 1) + 1;
  const int32_t wDR = 512 / (std::abs(dr2 - c) + d1 + 1) + 1;
  const int32_t wUR = 512 / (std::abs(ur2 - c) + d2 + 1) + 1;
  const int32_t wDL = 512 / (std::abs(dl2 - c) + d2 + 1) + 1;
  return static_cast<uint16_t>((wUL * ul + wUR * ur + wDL * dl + wDR * dr) / (wUL + wUR + wDL + wDR));
}

int16_t VekEISDevelopDemosaic43A::DemosaicLine(unsigned short* dst, const unsigned short* const* rows, int32_t count,
                                               VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                               _VEKZPIXEL32* /*monitor*/, int32_t /*threadIndex*/,
                                               int32_t /*threadCount*/) {
  const int32_t a = static_cast<int32_t>(colourAddress);
  const unsigned short* own = rows[0];
  // The re-estimated kind sits at every second pixel from the first of its kind on the line.
  int32_t first = -1;
  if (a == 4 || a == 8) first = 0;
  // Here column 1 is the first of its kind, as 5 ^ 1 = 4 and 9 ^ 1 = 8.
  if (a == 5 || a == 9) first = 1;
  for (int32_t i = 0; i < count; ++i) dst[i] = own[i];
  if (first >= 0) {
    for (int32_t i = first; i < count; i += 2) dst[i] = ReEstimate(rows, i);
  }
  return 0;
}
