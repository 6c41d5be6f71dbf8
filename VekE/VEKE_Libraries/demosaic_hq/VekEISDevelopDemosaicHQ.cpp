#include "VekEISDevelopDemosaicHQ.h"

#include <algorithm>
#include <vector>

#include "VekEDemosaicHQProfile.h"
#include "VekZCacheManKey.h"

namespace {

using vekehq::Generation;

// The dual-sample fields of a BV18SR pixel; a plain BV1x pixel has none.
inline void MainDualSample(_VEKEBV1xSRPIXEL* dst, const _VEKEBV16SRPPIXEL* const* rows, int32_t x) {
  dst[x].V3 = rows[0][x].RawR;
  const uint32_t sum = uint32_t{rows[0][x].RawF} + rows[0][x + 1].RawF + rows[1][x].RawF + rows[1][x + 1].RawF;
  dst[x].F = static_cast<uint16_t>(sum >> 2);
}
inline void MainDualSample(_VEKEBV1xPIXEL* /*dst*/, const _VEKEBV16PPIXEL* const* /*rows*/, int32_t /*x*/) {}

[[maybe_unused]] const char* MainLabel(Generation g) {
  // CP932 bytes: "... 処理時間" (processing time).
  switch (g) {
    case Generation::BV16: return "VekEISDevelopDemosaicBV16::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4";
    case Generation::BV17: return "VekEISDevelopDemosaicBV17::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4";
    case Generation::BV18: return "VekEISDevelopDemosaicBV18::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4";
    default: return "VekEISDevelopDemosaicBV18SR::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4";
  }
}

}  // namespace

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                                      VekZRect* rect) const {
  return vekehq::FoldStageKey(*this, key, rectKey, rect,
                              {GetObjectType(), static_cast<int32_t>(Gen), m_RangeThreshold, m_GradientThreshold}, 3);
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin,
                                                                     int32_t width) {
  *columnMargin = 3;
  *lineMargin = 3;
  // Both threads' column statistics of a whole run (band mode gives each thread whole lines).
  for (std::vector<vekehq::ColumnStats>& columns : m_Columns) columns.resize(static_cast<size_t>(std::max(width, 0)) + 4);
  return 0;
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQT<Gen, SP, SF, DP, DF>::DemosaicLine(DP* dst, const SP* const* rows, int32_t count,
                                                                    VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                                                    _VEKZPIXEL32* monitor, int32_t threadIndex,
                                                                    int32_t threadCount) {
#ifndef NDEBUG
  static VekYPerformanceProfiler s_profile(MainLabel(Gen));
  const vekehq::LineProfile profile(s_profile, count);
#endif
  const vekehq::MainThresholds th = Thresholds();
  const int32_t first = static_cast<int32_t>(colourAddress);
  auto pixel = [&](int32_t x) {
    vekehq::MainPixel(dst, rows, x, first, th, monitor);
    MainDualSample(dst, rows, x);
  };
  std::vector<vekehq::ColumnStats>& columns = m_Columns[threadIndex == 0 ? 0 : 1];
  if (threadCount < 2 && m_bColumns && static_cast<size_t>(count) + 4 <= columns.size()) {
    // A whole run on this thread: each column's statistics once, each pixel's from five columns.
    vekehq::FillColumnStats(rows, -2, count + 2, columns.data());
    const vekehq::ColumnStats* const column = columns.data() + 2;
    for (int32_t x = 0; x < count; ++x) {
      vekehq::MainPixelWith(dst, rows, x, first, th, monitor, [&] { return vekehq::StatsOfColumns(column + x); });
      MainDualSample(dst, rows, x);
    }
  } else if (threadCount < 2) {
    for (int32_t x = 0; x < count; ++x) pixel(x);
  } else {
    this->ForEachItem(threadIndex, threadCount, pixel);
  }
  return 0;
}

template class VekEISDevelopDemosaicHQT<Generation::BV16, _VEKEBV16PPIXEL, 4002, _VEKEBV1xPIXEL, 4010>;
template class VekEISDevelopDemosaicHQT<Generation::BV17, _VEKEBV16PPIXEL, 4002, _VEKEBV1xPIXEL, 4010>;
template class VekEISDevelopDemosaicHQT<Generation::BV18, _VEKEBV16PPIXEL, 4002, _VEKEBV1xPIXEL, 4010>;
template class VekEISDevelopDemosaicHQT<Generation::BV18SR, _VEKEBV16SRPPIXEL, 4003, _VEKEBV1xSRPIXEL, 4011>;
