// The chains of the high-quality demosaic tests: a raw source through a generation's
// preprocess stage and, when asked, its main stage.
#pragma once

#include <cstdint>
#include <vector>

#include "DemosaicModel.h"
#include "DemosaicTestSupport.h"
#include "VekEISDevelopDemosaicHQ.h"
#include "VekEISDevelopDemosaicHQPreprocess.h"

// The parameters of one chain: the preprocess tolerance and the main stage's range and
// gradient thresholds, with its thread use.
struct HQChainParams {
  int32_t tolerance = 150;
  int32_t range = 100;
  int32_t gradient = 50;
  int32_t threads = 1;
  int32_t split = VekEThread::ODD_EVEN;
  int32_t bandLines = 32;  // the main stage's lines per band on two threads (1: columns split)
};

// Reads rect of the preprocess stage Pre (12 bytes a pixel) or of Pre -> Main (14 bytes).
template <class Pre, class Main>
int16_t ReadHQChain(VekEImageServer* raw, const HQChainParams& p, const _VEKZRECT& rect, bool withMain,
                    std::vector<uint8_t>* out) {
  Pre pre;
  pre.SetParam(p.tolerance);
  if (pre.SetSrc(raw) != 0) return -99;
  if (!withMain) return ReadStageBytes(&pre, rect, static_cast<int32_t>(sizeof(typename Pre::DstPixelType)), out);
  Main main;
  main.SetParam(p.range, p.gradient);
  main.SetUseThreadNum(p.threads, nullptr);
  main.SetThreadDivAlgolithm(p.split);
  main.m_BandLinesWanted = p.bandLines;
  if (main.SetSrc(&pre) != 0) return -99;
  return ReadStageBytes(&main, rect, static_cast<int32_t>(sizeof(typename Main::DstPixelType)), out);
}

// The chain of generation gen (16, 17 or 18).
inline int16_t ReadHQGeneration(int32_t gen, VekEImageServer* raw, const HQChainParams& p, const _VEKZRECT& rect,
                                bool withMain, std::vector<uint8_t>* out) {
  switch (gen) {
    case 16: return ReadHQChain<VekEISDevelopDemosaicBV16Preprocess, VekEISDevelopDemosaicBV16>(raw, p, rect, withMain, out);
    case 17: return ReadHQChain<VekEISDevelopDemosaicBV17Preprocess, VekEISDevelopDemosaicBV17>(raw, p, rect, withMain, out);
    default: return ReadHQChain<VekEISDevelopDemosaicBV18Preprocess, VekEISDevelopDemosaicBV18>(raw, p, rect, withMain, out);
  }
}

// The test mosaics and a zipper (alternate columns of two levels, with noise).
inline std::vector<DemosaicMosaic> HQMosaics() {
  std::vector<DemosaicMosaic> mosaics = DemosaicTestMosaics();
  DemosaicMosaic zipper{"zipper", 64, 48, std::vector<uint16_t>(64 * 48)};
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x)
      zipper.samples[static_cast<size_t>(y) * 64 + x] =
          static_cast<uint16_t>(((x / 2 + y / 3) % 2 == 0 ? 9000 : 1200) + (x * 37 + y * 11) % 200);
  mosaics.push_back(std::move(zipper));
  return mosaics;
}
