#include "VekEISDevelopDCPreprocess.h"


namespace {

using vekedc::ChannelSeparation;
using vekedc::PairMean;
using vekedc::Weighted;

template <class Pixel>
int32_t DiffCalc(const Pixel* prev) {
  return vekedc::AllChannelMeasure(prev[0], prev[1], prev[2], prev[3]);
}

// The channels of the colour rule per colour address 0..3: the one sampled at the two
// horizontal neighbours (pair mean) and the one not sampled in the row (weighted).
template <class Pixel>
struct ColourRule {
  uint16_t Pixel::* pairMean;
  uint16_t Pixel::* weighted;
};
template <class Pixel>
constexpr ColourRule<Pixel> kColourRules[4] = {
    {&Pixel::G, &Pixel::B},  // R
    {&Pixel::R, &Pixel::B},  // G in a red row
    {&Pixel::B, &Pixel::R},  // G in a blue row
    {&Pixel::G, &Pixel::R},  // B
};

}  // namespace

int32_t NoiseFilterPixel_DiffCalc(const _VEKEBV1xPIXEL* prev) { return DiffCalc(prev); }
int32_t NoiseFilterPixel_DiffCalc(const _VEKEBV1xSRPIXEL* prev) { return DiffCalc(prev); }

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCPreprocessT<Pixel, Format>::DevelopNRLineH(int32_t threshold,
                                                                  VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                                                  Pixel* dst, const Pixel* src, int32_t count,
                                                                  unsigned char allChannels) {
  const int32_t address = static_cast<int32_t>(colourAddress);
  for (int32_t i = 0; i < count; ++i) {
    const Pixel& m1 = src[i - 1];
    const Pixel& p0 = src[i];
    const Pixel& p1 = src[i + 1];
    const Pixel& p2 = src[i + 2];
    Pixel out = p0;
    out.H = 0;
    if (p0.N != 0 || p0.H != 0 || p0.V2 != 0 || p0.U != 0 || p0.D != 0 || p0.V >= 128) {
      dst[i] = p0;
      continue;
    }
    if (allChannels != 0 || p0.C >= 64) {
      if (vekedc::AllChannelMeasure(m1, p0, p1, p2) > threshold) {
        for (uint16_t Pixel::* c : {&Pixel::B, &Pixel::G, &Pixel::R}) out.*c = Weighted(m1.*c, p0.*c, p1.*c);
        out.H = 1;
      }
    } else if (address >= 0 && address <= 3) {
      const ColourRule<Pixel>& rule = kColourRules<Pixel>[address ^ (i & 1)];
      if (ChannelSeparation(rule.pairMean, m1, p0, p1, p2) > threshold) {
        out.*rule.pairMean = PairMean(m1.*rule.pairMean, p1.*rule.pairMean);
        out.H = 1;
      }
      if (ChannelSeparation(rule.weighted, m1, p0, p1, p2) > threshold) {
        out.*rule.weighted = Weighted(m1.*rule.weighted, p0.*rule.weighted, p1.*rule.weighted);
        out.H = 1;
      }
    }
    dst[i] = out;
  }
  return 0;
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCPreprocessT<Pixel, Format>::StartDemosaic(int32_t* columnMargin, int32_t* lineMargin,
                                                                 int32_t /*width*/) {
  *columnMargin = 2;
  *lineMargin = 0;
  return 0;
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCPreprocessT<Pixel, Format>::DemosaicLine(Pixel* dst, const Pixel* const* rows, int32_t count,
                                                                VekZBV2TypeDefine::_COLORADDRESS colourAddress,
                                                                _VEKZPIXEL32* /*monitor*/, int32_t /*threadIndex*/,
                                                                int32_t /*threadCount*/) {
#ifndef NDEBUG
  // Labels are CP932 bytes: "... 処理時間" (processing time).
  static VekYPerformanceProfiler s_profile(
      Format == 4010 ? "VekEISDevelopDCPreprocess::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4"
                     : "VekEISDevelopDCSRPreprocess::DemosaicLine() : \x8f\x88\x97\x9d\x8e\x9e\x8a\xd4");
  const vekedc::LineProfile profile(s_profile, count);
#endif
  return DevelopNRLineH(m_NRThreshold, colourAddress, dst, rows[0], count, m_bAllChannels);
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCPreprocessT<Pixel, Format>::SetParam(unsigned char allChannels) {
  m_bAllChannels = allChannels != 0 ? 1 : 0;
  return 0;
}

template <class Pixel, int32_t Format>
int16_t VekEISDevelopDCPreprocessT<Pixel, Format>::GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey,
                                                                  VekZRect* rect) const {
  return vekedc::FoldStageKey(*this, key, rectKey, rect, {GetObjectType(), m_NRThreshold, m_bAllChannels != 0 ? 1 : 0},
                              2, 0);
}

template class VekEISDevelopDCPreprocessT<_VEKEBV1xPIXEL, 4010>;
template class VekEISDevelopDCPreprocessT<_VEKEBV1xSRPIXEL, 4011>;
