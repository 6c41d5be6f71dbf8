/*
 * Fills the zero samples of a mosaic line from the source rows and copies the rest.
 * StartDemosaic's margins of 2 cover DemosaicLine's reads at rows[-2], rows[2], line[-2] and
 * line[count + 1], and GetCacheManKey grows the region by the same 2, so these numbers change
 * together.
 */
#include "VekEISPanaRemoveBlack.h"

#include <cstdlib>

#include "VekYPerformanceProfiler.h"
#include "VekZCacheManKey.h"

int16_t VekEISPanaRemoveBlack::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                              VekZRect* rect) const {
  const int16_t st = GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  own.SetINT32(GetObjectType());
  key->SetKey(own);
  FoldRegionKey(rectKey, rect, own, 2, 2);
  return st;
}

int16_t VekEISPanaRemoveBlack::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) {
  *columnMargin = 2;
  *lineMargin = 2;
  return 0;
}

uint16_t VekEISPanaRemoveBlack::Interpolate(int32_t up, int32_t down, int32_t left, int32_t right) {
  // Up 100, down 110, left 200, right 240 give dv 10 and dh 40, so (10 x 440 + 40 x 210) / 100 =
  // 128, nearer the vertical mean of 105 than the horizontal one of 220.
  const int64_t dv = std::abs(up - down);
  const int64_t dh = std::abs(left - right);
  // With both pairs flat the divisor below would be 0.
  if (dv + dh == 0) return static_cast<uint16_t>(up);
  // 64 bits: above 23170 the products pass the 32-bit range.
  return static_cast<uint16_t>((dv * (left + right) + dh * (up + down)) / (2 * (dv + dh)));
}

int16_t VekEISPanaRemoveBlack::DemosaicLine(unsigned short* dst, const unsigned short* const* rows, int32_t count,
                                            VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor,
                                            int32_t threadIndex, int32_t threadCount) {
  static VekYPerformanceProfiler s_profile("VekEISPanaRemoveBlack::DemosaicLine()");
  s_profile.Enter();
  const unsigned short* up = rows[-2];
  const unsigned short* line = rows[0];
  const unsigned short* down = rows[2];
  for (int32_t i = 0; i < count; ++i) {
    const unsigned short v = line[i];
    dst[i] = v != 0 ? v : Interpolate(up[i], down[i], line[i - 2], line[i + 2]);
  }
  s_profile.AddLoopCount(count);
  s_profile.Exit();
  return 0;
}
