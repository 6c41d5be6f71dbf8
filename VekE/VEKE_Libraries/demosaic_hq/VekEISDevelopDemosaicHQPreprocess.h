// The preprocess stages of the high-quality demosaics (object type 4280 for all four):
//   VekEISDevelopDemosaicBV16Preprocess    17 -> 4002, margins 1 and 1;
//   VekEISDevelopDemosaicBV17Preprocess    17 -> 4002, margins 2 and 2 (own colour two away);
//   VekEISDevelopDemosaicBV18Preprocess    17 -> 4002, margins 1 and 1, weights from the
//                                          tolerance at each StartDemosaic;
//   VekEISDevelopDemosaicBV18SRPreprocess  47 -> 4003, as BV18, carrying the site's R and F.
// Each pixel gets B = G = R = raw, then at a Bayer site the first estimates, N, C, V and S of
// its generation's site rules (VekEDemosaicHQSite.h). Lines of other colour layouts are copied
// (N = 1, C = 0, V = S = 128). The monitor line, when given, gets V, C, S and 255 (flat) or
// 127.
//
// On plain sources, where the processor has AVX2 (GCC builds) and the tolerance is at most
// 32767, BV18 decides eight sites at once and BV16 and BV17 test eight sites for flatness at
// once (the others go through the one-site rules): the same bytes as the one-site rules
// (m_bEight switches it off). Their tolerances are single-precision quotients at tolerances up
// to 256, double-precision ones above (m_bSmallQuotients false: double precision throughout);
// BV16's and BV17's flat test compares by products instead, no quotient (m_bFlatProducts).
//
// One thread. SetParam before a read opens; DemosaicLine never fails. The cache key folds the
// object type, the generation and the tolerance; the region key (when the source set one) the
// same, with the rectangle widened by 2.
#pragma once

#include <cstdint>

#include "VekEDemosaicHQSite.h"
#include "VekEISDevelopDemosaicBaseT.h"

// The four preprocess classes: one frame instance each, their site rules chosen by generation.
template <vekehq::Generation Gen, class SrcPixel, int32_t SrcFormat, class DstPixel, int32_t DstFormat>
class VekEISDevelopDemosaicHQPreprocessT : public VekEISDevelopDemosaicBaseT<SrcPixel, SrcFormat, DstPixel, DstFormat> {
 public:
  VekEISDevelopDemosaicHQPreprocessT() = default;
  ~VekEISDevelopDemosaicHQPreprocessT() override = default;

  int32_t GetObjectType() const override { return 4280; }
  // The source's keys, then the stage's (type, generation, tolerance). The source's status;
  // -1 without a source.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // Margins (2 and 2 for BV17, else 1 and 1); BV18: the weights from the tolerance. 0.
  int16_t StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) override;
  // count pixels of one run, every column on this thread. 0.
  int16_t DemosaicLine(DstPixel* dst, const SrcPixel* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                       int32_t threadCount) override;
  int16_t EndDemosaic() override { return 0; }

  // ---- added slots ----
  // The tolerance; below 16 stores 16. 0.
  virtual int16_t SetParam(int32_t tolerance) {
    m_Tolerance = tolerance < 16 ? 16 : tolerance;
    return 0;
  }

  // Red or blue site: the estimates of green and the diagonal colour, N, C, S; returns V.
  int32_t CalcVirticalFact0(int32_t* slant, int32_t* cross, uint8_t* flat, uint16_t* green, uint16_t* diagonalColour,
                            const vekehq::Neighbours& n) const {
    return vekehq::RedBlueSite(Gen, m_Tolerance, m_Weight1, m_Weight2, n, slant, cross, flat, green, diagonalColour);
  }
  // Green site: the estimates of the row and column colours, a smoothed green when flat, N, C,
  // S; returns V. *green holds the raw sample on entry.
  int32_t CalcVirticalFact1(int32_t* slant, int32_t* cross, uint8_t* flat, uint16_t* horizontalColour,
                            uint16_t* verticalColour, uint16_t* green, const vekehq::Neighbours& n) const {
    return vekehq::GreenSite(Gen, m_Tolerance, m_Weight1, m_Weight2, n, slant, cross, flat, horizontalColour,
                             verticalColour, green);
  }

  // ---- members ----
  int32_t m_Tolerance = 150;
  int32_t m_Weight1 = 0;  // BV18 and BV18SR: set by StartDemosaic
  int32_t m_Weight2 = 0;
  bool m_bEight = true;  // eight-site forms where the processor has AVX2
  // The eight-site forms' tolerances divided in single precision (eight lanes a division) where
  // the tolerance is at most vekehq::kSmallQuotientTolerance, so that every level x tolerance is
  // below 2^24 and the quotient exact; false: in double precision at every tolerance.
  bool m_bSmallQuotients = true;
  // BV16's and BV17's eight-site flat test stores eight sites that are all flat at once; false:
  // each flat site's fields one at a time.
  bool m_bWholeFlatEight = true;
  // BV16's and BV17's eight-site flat test compares each difference less p / 4, times 4095, with
  // the level times p (no quotient, exact at every tolerance the eight-site form takes), widens
  // the samples from memory in one step and stores eight flat sites straight; false: the
  // quotients above and the former loads and stores.
  bool m_bFlatProducts = true;
  // With m_bFlatProducts, where the processor has AVX-512 F and BW (GCC builds): that flat test
  // sixteen sites a step in 512-bit vectors, its results as masks, sixteen flat sites stored by
  // two-source permutes; false: eight sites a step (AVX2). The same bytes.
  bool m_bFlatSixteen = true;
};

using VekEISDevelopDemosaicBV16Preprocess =
    VekEISDevelopDemosaicHQPreprocessT<vekehq::Generation::BV16, _VEKEPIXEL_BAYER, 17, _VEKEBV16PPIXEL, 4002>;
using VekEISDevelopDemosaicBV17Preprocess =
    VekEISDevelopDemosaicHQPreprocessT<vekehq::Generation::BV17, _VEKEPIXEL_BAYER, 17, _VEKEBV16PPIXEL, 4002>;
using VekEISDevelopDemosaicBV18Preprocess =
    VekEISDevelopDemosaicHQPreprocessT<vekehq::Generation::BV18, _VEKEPIXEL_BAYER, 17, _VEKEBV16PPIXEL, 4002>;
using VekEISDevelopDemosaicBV18SRPreprocess =
    VekEISDevelopDemosaicHQPreprocessT<vekehq::Generation::BV18SR, _VEKEPIXEL_BAYER_SR, 47, _VEKEBV16SRPPIXEL, 4003>;

extern template class VekEISDevelopDemosaicHQPreprocessT<vekehq::Generation::BV16, _VEKEPIXEL_BAYER, 17,
                                                         _VEKEBV16PPIXEL, 4002>;
extern template class VekEISDevelopDemosaicHQPreprocessT<vekehq::Generation::BV17, _VEKEPIXEL_BAYER, 17,
                                                         _VEKEBV16PPIXEL, 4002>;
extern template class VekEISDevelopDemosaicHQPreprocessT<vekehq::Generation::BV18, _VEKEPIXEL_BAYER, 17,
                                                         _VEKEBV16PPIXEL, 4002>;
extern template class VekEISDevelopDemosaicHQPreprocessT<vekehq::Generation::BV18SR, _VEKEPIXEL_BAYER_SR, 47,
                                                         _VEKEBV16SRPPIXEL, 4003>;
