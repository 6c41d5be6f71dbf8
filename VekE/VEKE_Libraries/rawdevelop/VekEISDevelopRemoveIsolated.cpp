#include "VekEISDevelopRemoveIsolated.h"

template <class Pixel, int32_t Format>
int16_t VekEISDevelopRemoveIsolatedT<Pixel, Format>::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin,
                                                                   int32_t /*width*/) {
  *columnMargin = 1;
  *lineMargin = 1;
  return 0;
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopRemoveIsolatedT<Pixel, Format>::DemosaicLine(Pixel* dst, const Pixel* const* rows, int32_t count,
                                                                  VekZBV2TypeDefine::_COLORADDRESS /*colourAddress*/,
                                                                  _VEKZPIXEL32* /*monitor*/, int32_t /*threadIndex*/,
                                                                  int32_t /*threadCount*/) {
#ifndef NDEBUG
  // Labels are CP932 bytes: "... 処理時間" (processing time).
  static VekYPerformanceProfiler s_profile(
      Format == 4010 ? "VekEISDevelopRemoveIsolated::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4"
                     : "VekEISDevelopRemoveIsolatedSR::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  const vekedc::LineProfile profile(s_profile, count);
#endif
  static constexpr uint16_t Pixel::* kChannels[3] = {&Pixel::B, &Pixel::G, &Pixel::R};
  for (int32_t i = 0; i < count; ++i) {
    Pixel out = rows[0][i];
    int32_t lo[3] = {65535, 65535, 65535}, hi[3] = {0, 0, 0};
    bool below[3] = {false, false, false}, above[3] = {false, false, false};
    int32_t open = 6;  // marks not set yet
    for (int32_t dy = -1; dy <= 1 && open > 0; ++dy)
      for (int32_t dx = -1; dx <= 1 && open > 0; ++dx) {
        if (dx == 0 && dy == 0) continue;
        const Pixel& n = rows[dy][i + dx];
        for (int32_t c = 0; c < 3; ++c) {
          const int32_t v = n.*kChannels[c], centre = out.*kChannels[c];
          lo[c] = std::min(lo[c], v);
          hi[c] = std::max(hi[c], v);
          if (!below[c] && v <= centre) below[c] = true, --open;
          if (!above[c] && v >= centre) above[c] = true, --open;
        }
      }
    for (int32_t c = 0; c < 3; ++c) {
      if (!below[c]) out.*kChannels[c] = static_cast<uint16_t>(lo[c]);
      if (!above[c]) out.*kChannels[c] = static_cast<uint16_t>(hi[c]);
    }
    dst[i] = out;
  }
  return 0;
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopRemoveIsolatedT<Pixel, Format>::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                                    VekZRect* rect) const {
  return vekedc::FoldStageKey(*this, key, rectKey, rect, {GetObjectType()}, 1, 1);
}

template class VekEISDevelopRemoveIsolatedT<_VEKEBV1xPIXEL, 4010>;
template class VekEISDevelopRemoveIsolatedT<_VEKEBV1xSRPIXEL, 4011>;
