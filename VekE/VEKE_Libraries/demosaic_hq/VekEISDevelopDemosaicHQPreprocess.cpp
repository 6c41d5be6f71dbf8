#include "VekEISDevelopDemosaicHQPreprocess.h"

#include "VekEDemosaicHQProfile.h"
#include "VekZCacheManKey.h"

namespace {

using vekehq::Generation;

constexpr bool IsBv18(Generation g) { return g == Generation::BV18 || g == Generation::BV18SR; }

// The dual-sample values travel with the pixel; a plain preprocess pixel has none.
inline void CarryDualSample(_VEKEBV16SRPPIXEL& out, const _VEKEPIXEL_BAYER_SR& in) {
  out.RawR = in.R;
  out.RawF = in.F;
}
inline void CarryDualSample(_VEKEBV16PPIXEL& /*out*/, const _VEKEPIXEL_BAYER& /*in*/) {}

[[maybe_unused]] const char* PreprocessLabel(Generation g) {
  // CP932 bytes: "... 処理時間" (processing time).
  switch (g) {
    case Generation::BV16: return "VekEISDevelopDemosaicBV16Preprocess::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4";
    case Generation::BV17: return "VekEISDevelopDemosaicBV17Preprocess::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4";
    case Generation::BV18: return "VekEISDevelopDemosaicBV18Preprocess::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4";
    default: return "VekEISDevelopDemosaicBV18SRPreprocess::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4";
  }
}

}  // namespace

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQPreprocessT<Gen, SP, SF, DP, DF>::GetCacheManKey(VekZCacheManKey* key,
                                                                                VekZCacheManKey* rectKey,
                                                                                VekZRect* rect) const {
  return vekehq::FoldStageKey(*this, key, rectKey, rect, {GetObjectType(), static_cast<int32_t>(Gen), m_Tolerance}, 2);
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQPreprocessT<Gen, SP, SF, DP, DF>::StartDemosaic(int32_t* columnMargin,
                                                                               int32_t* lineMargin, int32_t /*width*/) {
  const int32_t margin = Gen == Generation::BV17 ? 2 : 1;
  *columnMargin = margin;
  *lineMargin = margin;
  if (IsBv18(Gen)) vekehq::Bv18Weights(m_Tolerance, &m_Weight1, &m_Weight2);
  return 0;
}

template <Generation Gen, class SP, int32_t SF, class DP, int32_t DF>
int16_t VekEISDevelopDemosaicHQPreprocessT<Gen, SP, SF, DP, DF>::DemosaicLine(
    DP* dst, const SP* const* rows, int32_t count, VekZBV2TypeDefine::_COLORADDRESS colourAddress,
    _VEKZPIXEL32* monitor, int32_t /*threadIndex*/, int32_t /*threadCount*/) {
#ifndef NDEBUG
  static VekYPerformanceProfiler s_profile(PreprocessLabel(Gen));
  const vekehq::LineProfile profile(s_profile, count);
#endif
  const int32_t first = static_cast<int32_t>(colourAddress);
  const SP* const above = rows[-1];
  const SP* const line = rows[0];
  const SP* const below = rows[1];
  for (int32_t x = 0; x < count; ++x) {
    const uint16_t raw = line[x].value;
    DP out{};
    out.B = out.G = out.R = out.value = raw;
    out.N = 1;
    out.C = 0;
    out.V = 128;
    out.S = 128;
    CarryDualSample(out, line[x]);
    const int32_t a = first >= 0 && first <= 3 ? first ^ (x & 1) : -1;
    if (a >= 0) {
      vekehq::Neighbours n{};
      n.up = above[x].value;
      n.down = below[x].value;
      n.left = line[x - 1].value;
      n.right = line[x + 1].value;
      n.upLeft = above[x - 1].value;
      n.upRight = above[x + 1].value;
      n.downLeft = below[x - 1].value;
      n.downRight = below[x + 1].value;
      n.centre = raw;
      if (Gen == Generation::BV17 && (a == 0 || a == 3)) {
        n.up2 = rows[-2][x].value;
        n.down2 = rows[2][x].value;
        n.left2 = line[x - 2].value;
        n.right2 = line[x + 2].value;
      }
      int32_t slant = 128, cross = 0, v = 128;
      uint8_t flat = 1;
      switch (a) {
        case 0: v = CalcVirticalFact0(&slant, &cross, &flat, &out.G, &out.B, n); break;
        case 3: v = CalcVirticalFact0(&slant, &cross, &flat, &out.G, &out.R, n); break;
        case 1: v = CalcVirticalFact1(&slant, &cross, &flat, &out.R, &out.B, &out.G, n); break;
        default: v = CalcVirticalFact1(&slant, &cross, &flat, &out.B, &out.R, &out.G, n); break;
      }
      out.N = flat;
      out.C = static_cast<uint8_t>(cross);
      out.V = static_cast<uint8_t>(v);
      out.S = static_cast<uint8_t>(slant);
    }
    dst[x] = out;
  }
  if (monitor != nullptr) {
    for (int32_t x = 0; x < count; ++x) monitor[x] = vekehq::MonitorPixel(dst[x].N, dst[x].C, dst[x].V, dst[x].S);
  }
  return 0;
}

template class VekEISDevelopDemosaicHQPreprocessT<Generation::BV16, _VEKEPIXEL_BAYER, 17, _VEKEBV16PPIXEL, 4002>;
template class VekEISDevelopDemosaicHQPreprocessT<Generation::BV17, _VEKEPIXEL_BAYER, 17, _VEKEBV16PPIXEL, 4002>;
template class VekEISDevelopDemosaicHQPreprocessT<Generation::BV18, _VEKEPIXEL_BAYER, 17, _VEKEBV16PPIXEL, 4002>;
template class VekEISDevelopDemosaicHQPreprocessT<Generation::BV18SR, _VEKEPIXEL_BAYER_SR, 47, _VEKEBV16SRPPIXEL, 4003>;
