// The section after the demosaic: the chroma noise reduction of both generations, the
// 45-degree grid conversion with its DC pair, the BV1x back end, the after-demosaic tone
// stage, the after-demosaic reference and the cache after demosaic.
#include <cmath>
#include <new>

#include "VekEDevelopISManager.h"
#include "VekEDevelopISManagerStages.h"
#include "VekECacheMan.h"
#include "VekEISDevelopDC.h"
#include "VekEISDevelopDCPreprocess.h"
#include "VekEISDevelopDemosaicBV1xBackEnd.h"
#include "VekEISFilterCromaNR.h"
#include "VekEISFilterCromaNR2.h"
#include "VekEISFilterS452S.h"
#include "VekEISFilterS452SPasses.h"
#include "VekERawInfo.h"
#include "VekZGlobalFlags.h"
#include "VekZMath.h"

using namespace VekEDevelopStages;
using F = VekEDevelopStageFactory;

namespace {

// One chroma noise pass (either generation) with the level handed from the demosaic section,
// the gains -1 and the worker settings of the position.
template <class Stage>
int16_t NoiseCNRStage(VekEDevelopISManager& manager, VekEDevelopISManager::_MODIFY_STATE* state,
                      VekZObjContainer<VekEImageServer>* holder, int32_t pos) {
  // A change is reported through m_bStageChanged, which the callers later fold into m_bRebuild.
  // All passes share the one level record m_CromaNRLevelLast.
  return ConnectCNRStage<Stage>(&state->m_ChainEnd, holder, state->m_bRebuild, &state->m_bStageChanged,
                                state->m_CromaNRLevel, &manager.m_CromaNRLevelLast, -1.0, -1.0,
                                manager.GrantedParallelThreadNum(static_cast<VekEDevelopISManager::_THREAD_PARALLEL_POSITION>(pos)),
                                manager.m_UseParallelThreadAlgo[pos]);
}

// floor(x + allowance) within 0..65535.
double NoiseClampLevel(double x) {
  // The allowance is added before the floor, so a product that rounding left just short of a whole
  // number keeps that number instead of dropping by one.
  const double v = std::floor(x + VekZMath::m_allowance);
  return v < 0.0 ? 0.0 : v > 65535.0 ? 65535.0 : v;
}

// A double held to the signed 32-bit range.
int32_t NoiseHold32(double v) {
  // The negated comparison also catches a NaN, which becomes INT32_MIN. Both limits are tested
  // before the cast because converting a double outside the int32_t range is undefined.
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (v > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

}  // namespace

// Without a valid divisor the rate passes through unchanged; otherwise the quotient is rounded
// half up, so a rate of 100 with a divisor of 3 gives floor(33.33 + 0.5) = 33. A quotient outside
// the 32-bit range is held at its limit, and ConnectS2S later raises a negative level to 0.
int32_t VekEDevelopISManager::CalcS2SLevel(int32_t replicateRate, const VekERawInfo* rawInfo) {
  double s = replicateRate;
  if (rawInfo && rawInfo->m_bS2SDivisorValid) s = std::floor(s / rawInfo->m_S2SDivisor + 0.5);
  return NoiseHold32(s);
}

// Appends the after-demosaic tone stage to the chain, keeping the held one when *rebuild is 0 and
// the recorded gains, colour limits and dynamic range still match. On success chainEnd is the
// stage; on failure chainEnd keeps its former stage and the records keep their former values. Once
// a new stage is started, *rebuild stays 1 even if the set-up fails.
int16_t VekEDevelopISManager::ConnectNonlinearAfter(VekZObjContainer<VekEImageServer>* chainEnd, uint8_t* rebuild,
                                                    double gainR, double gainB, double gainG, int32_t limitL,
                                                    int32_t limitH, int32_t limitHighest, double dynamicRange,
                                                    int32_t white) {
  if (!chainEnd || !rebuild) return -1;
  const bool unchanged = m_spNonlinearAfter.PeekContents() && SameDouble(m_NonlinearAfterGainR, gainR) &&
                         SameDouble(m_NonlinearAfterGainB, gainB) && SameDouble(m_NonlinearAfterGainG, gainG) &&
                         m_ColorLimitL == limitL && m_ColorLimitH == limitH && m_ColorLimitHighest == limitHighest &&
                         SameDouble(m_DynamicRangeLast, dynamicRange);
  // Nothing before it and none of its values changed: the held stage stays, and with it every
  // held stage after it.
  if (!*rebuild && unchanged) {
    chainEnd->ReleaseAndSet(static_cast<VekEImageServer*>(m_spNonlinearAfter.PeekContents()));
    return 0;
  }
  *rebuild = 1;
  auto* stage = new (std::nothrow) VekEISDevelopNonlinear();
  // The holder takes the stage before it is set up, so every exit below leaves it owned.
  m_spNonlinearAfter.ReleaseAndSet(stage);
  if (!stage) return -1;
  // The three black levels are 0 and no correction is passed: this stage contributes only gains,
  // the colour limit and the dynamic range conversion.
  int16_t status = stage->Set(0.0, 0.0, 0.0, gainR, gainB, gainG, 1, nullptr);
  if (status == 0) status = stage->SetColorLimit(limitL, limitH, limitHighest);
  // The dynamic range is a percentage on top of the normal one: 0 gives a factor of 1.0, 100 gives
  // 2.0.
  if (status == 0) status = stage->SetDynamicRangeConvert(dynamicRange / 100.0 + 1.0, white);
  // chainEnd must still be the preceding stage here, as it becomes the source; it is moved to the
  // new stage only after this call succeeded.
  if (status == 0) status = stage->SetSrcISContainer(*chainEnd);
  if (status != 0) {
    // A stage that was not set up is never reused.
    m_spNonlinearAfter.ReleaseAndSet(static_cast<VekEISDevelopNonlinear*>(nullptr));
    return status;
  }
  chainEnd->ReleaseAndSet(static_cast<VekEImageServer*>(stage));
  // The records are written only after full success, since the next rebuild compares against them
  // to decide on reuse.
  m_NonlinearAfterGainR = gainR;
  m_NonlinearAfterGainB = gainB;
  m_NonlinearAfterGainG = gainG;
  m_ColorLimitL = limitL;
  m_ColorLimitH = limitH;
  m_ColorLimitHighest = limitHighest;
  m_DynamicRangeLast = dynamicRange;
  return 0;
}

// Adds the 45-degree conversion as one stage, or as three when the first one delivers pixel format
// 4011. A null levelRecord means that the level is neither compared nor recorded, so a held first
// stage then stays unless *rebuild is set. *rebuild is raised whenever a stage is made, which
// makes the stages behind it follow.
int16_t VekEDevelopISManager::ConnectS2S(VekZObjContainer<VekEImageServer>* chainEnd, uint8_t* rebuild,
                                         int32_t* levelRecord, int32_t level) {
  if (!chainEnd || !rebuild) return -1;
  // A negative level counts as 0 and the strength is capped at 256: -1 gives 0, 100 gives 100 and
  // 300 gives 256.
  const int32_t l = level >= 0 ? level : 0;
  const double rate = l < 256 ? l : 256;
  bool changed = !m_spS452S.PeekContents() || (levelRecord && *levelRecord != l);
  if (changed || *rebuild) {
    auto* stage = new (std::nothrow) VekEISFilterS452S();
    m_spS452S.ReleaseAndSet(static_cast<VekEImageServer*>(stage));
    if (!stage) return -1;
    stage->m_SRStrength = static_cast<int32_t>(rate);
    if (ConnectToChainEnd(stage, *chainEnd) != 0) return -1;
    if (levelRecord) *levelRecord = l;
    changed = true;
  }
  *chainEnd = m_spS452S;
  // Raised before the second and third passes are looked at, because they must not keep a replaced
  // first pass as their source.
  if (changed) *rebuild = 1;
  const VekEImageServer* end = chainEnd->PeekContents();
  // The format is asked of the first pass itself, after it has its source; any other format means
  // that the conversion is already complete.
  if (!end || end->GetPixelFormat() != 4011) return 0;

  // This pass has no setting of its own to compare, so only an earlier change or an empty holder
  // makes it anew.
  if (*rebuild || !m_spS452SSecond.PeekContents()) {
    VekEImageServer* stage = new (std::nothrow) VekEISFilterS452SSecond();
    m_spS452SSecond.ReleaseAndSet(stage);
    if (!stage || ConnectToChainEnd(stage, *chainEnd) != 0) return -1;
    *rebuild = 1;
  }
  *chainEnd = m_spS452SSecond;
  if (*rebuild || !m_spS452SBackEnd.PeekContents()) {
    auto* stage = new (std::nothrow) VekEISFilterS452SBackEnd();
    m_spS452SBackEnd.ReleaseAndSet(static_cast<VekEImageServer*>(stage));
    if (!stage) return -1;
    // The same strength as the first pass, 0 to 256.
    stage->m_SRStrength = static_cast<int32_t>(rate);
    if (ConnectToChainEnd(stage, *chainEnd) != 0) return -1;
    if (levelRecord) *levelRecord = l;
    *rebuild = 1;
  }
  *chainEnd = m_spS452SBackEnd;
  return 0;
}

// Continues the chain behind the demosaic. On the DC path it first runs the second-generation
// chroma passes, the grid conversion and the DC pair if m_bH2S45 is set, then either the
// first-generation chroma passes or the BV1x back end. Every path then ends in the common part,
// which does an outstanding grid conversion and decides on the cache. ConnectNonlinear must have
// run before, because its recorded gains are read here.
int16_t VekEDevelopISManager::ConnectNoiseStages(const VekBRawReadParam&, _MODIFY_STATE* state) {
  // The gains of the after-demosaic tone stage: what the raw-side tone stage has not applied.
  const auto rawGain = [this](double gain) { return m_spNonlinear.PeekContents() && gain != 0.0 ? gain : 1.0; };
  // Dividing by the recorded raw-side gain keeps the total unchanged: a white-balance gain of 2.0
  // of which 1.6 was applied earlier leaves 1.25. With no raw-side stage, or a recorded gain of 0,
  // the divisor is 1.0 and the whole gain is applied here.
  const auto nonlinearAfter = [&] {
    return ConnectNonlinearAfter(&state->m_ChainEnd, &state->m_bRebuild, state->m_WBGainR / rawGain(m_NonlinearGainR),
                                 state->m_WBGainB / rawGain(m_NonlinearGainB),
                                 state->m_NormalizedBrightnessGain / rawGain(m_NonlinearGainG), state->m_ColorLimit[0],
                                 state->m_ColorLimit[1], state->m_ColorLimit[2], state->m_ColorLimitDynamicRange,
                                 state->m_PixelMax[1]);
  };
  const auto thread = [&](_THREAD_POSITION pos) {
    return ConnectThreadIS(&state->m_ChainEnd, &state->m_bRebuild, &m_spThreadIS[pos], m_bThreadEnable[pos]);
  };
  // The white level of a preprocess stage on a dual-sample raw input: false for other inputs.
  const auto whiteLevelValue = [&](double* level) -> bool {
    VekZObjContainer<VekEImageServerInput> input(m_spInputIS);
    if (!input.PeekContents() || input.PeekContents()->GetPixelFormat() != 47) return false;
    const double gN = state->m_NormalizedBrightnessGain;
    // m_PixelMax is ordered blue, green, red. Each channel is clamped before the mean is taken, so
    // one strong gain cannot push it past 65535. With maxima of 8190, a brightness gain of 1.0 and
    // white-balance gains of 2.0 and 1.5, the channels are 16380, 8190 and 12285, and the level is
    // 12285.
    const double vR = NoiseClampLevel(state->m_PixelMax[2] * gN * state->m_WBGainR);
    const double vG = NoiseClampLevel(state->m_PixelMax[1] * gN);
    const double vB = NoiseClampLevel(state->m_PixelMax[0] * gN * state->m_WBGainB);
    *level = std::floor((vR + vG + vB) / 3.0);
    return true;
  };

  if (state->m_bDCPath) {
    if (state->m_bH2S45) {
      if (state->m_CromaNRLevel <= 0) {
        uint8_t held = 0;
        // The or-assignment calls ReleaseStage on all three holders; a short-circuiting form would
        // stop at the first one that was held.
        for (VekZObjContainer<VekEImageServer>* holder : {&m_spCromaNRPreprocess2, &m_spCromaNRH2, &m_spCromaNRV2})
          held |= ReleaseStage(holder);
        if (held) state->m_bStageChanged = 1;
        m_CromaNRLevelLast = state->m_CromaNRLevel;
        state->m_bCNRBuilt = 0;
      } else {
        // The level is compared once here, before the tone stage and the three passes, because
        // those passes share a single level record. Raising m_bRebuild makes the whole group
        // follow a new level.
        if (state->m_CromaNRLevel != m_CromaNRLevelLast) state->m_bRebuild = 1;
        if (nonlinearAfter() != 0) return -1;
        if (NoiseCNRStage<VekEISFilterCromaNRPreprocess2>(*this, state, &m_spCromaNRPreprocess2, CNR_PREPROCESS) != 0)
          return -1;
        // This runs for a reused stage as well as a new one; the cast gives null if the holder is
        // empty or holds another type.
        if (auto* pre = dynamic_cast<VekEISFilterCromaNRPreprocess2*>(m_spCromaNRPreprocess2.PeekContents())) {
          // On a dual-sample input its mean maximum comes from the gains, not from its source.
          double level = 0.0;
          if (whiteLevelValue(&level)) pre->m_MeanMaxValue = static_cast<int32_t>(level);
        }
        // Horizontal pass, thread stage, vertical pass: each takes the chain end left by the one
        // before, and the first failure stops the rest.
        if (NoiseCNRStage<VekEISFilterCromaNRH2>(*this, state, &m_spCromaNRH2, CNRH) != 0 || thread(AFTER_CNRH) != 0 ||
            NoiseCNRStage<VekEISFilterCromaNRV2>(*this, state, &m_spCromaNRV2, CNRV) != 0)
          return -1;
        // With the level at 0 the first-generation block below takes its other branch, so the
        // chroma noise is reduced only once on this path.
        state->m_CromaNRLevel = 0;
        state->m_bCNRBuilt = 1;
      }
      // ConnectS2S looks only at m_bRebuild, so changes noted in m_bStageChanged have to be
      // carried over first.
      if (state->m_bStageChanged) state->m_bRebuild = 1;
      const VekEImageServer* end = state->m_ChainEnd.PeekContents();
      // Only a chain end in format 4011 gets a computed strength; for others the level -1 becomes
      // strength 0 and the record stays untouched.
      if (end && end->GetPixelFormat() == 4011) {
        const int32_t level = CalcS2SLevel(state->m_RapplicateRate, state->m_pRawInfo);
        if (ConnectS2S(&state->m_ChainEnd, &state->m_bRebuild, &m_S2SLevelLast, level) != 0) return -1;
      } else if (ConnectS2S(&state->m_ChainEnd, &state->m_bRebuild, nullptr, -1) != 0) {
        return -1;
      }
      if (ConnectDC<VekEISDevelopDCPreprocess, VekEISDevelopDC>(&state->m_ChainEnd, &m_spDCPreprocessSR,
                                                                &m_spDCSRPath, &state->m_bStageChanged,
                                                                state->m_bRebuild, 1, nullptr, 0, nullptr) != 0)
        return -1;
      // The grid has been converted; clearing the mark keeps the common continuation from adding
      // the conversion a second time.
      state->m_bH2S45 = 0;
    } else {
      state->m_bCNRBuilt = 0;
    }

    if (state->m_CromaNRLevel > 0) {
      if (state->m_bStageChanged) state->m_bRebuild = 1;
      if (nonlinearAfter() != 0) return -1;
      if (NoiseCNRStage<VekEISFilterCromaNRPreprocess>(*this, state, &m_spCromaNRPreprocess, CNR_PREPROCESS) != 0)
        return -1;
      if (auto* pre = dynamic_cast<VekEISFilterCromaNRPreprocess*>(m_spCromaNRPreprocess.PeekContents())) {
        // Its white level is the mean of its source's channel maxima unless set here.
        double level = 0.0;
        if (whiteLevelValue(&level)) pre->m_MeanMaxValue = static_cast<int32_t>(level);
      }
      if (thread(AFTER_CNR_PREPROCESS) != 0 ||
          NoiseCNRStage<VekEISFilterCromaNRH>(*this, state, &m_spCromaNRH, CNRH) != 0 || thread(AFTER_CNRH) != 0 ||
          NoiseCNRStage<VekEISFilterCromaNRV>(*this, state, &m_spCromaNRV, CNRV) != 0)
        return -1;
      // The chroma passes and the BV1x back end are alternatives: each branch releases what the
      // other one builds, and a release counts as a change because later stages lose their source.
      if (ReleaseStage(&m_spBV1xBackEnd)) state->m_bStageChanged = 1;
      if (thread(AFTER_CNR) != 0) return -1;
      state->m_bCNRBuilt = 1;
    } else {
      uint8_t held = 0;
      for (VekZObjContainer<VekEImageServer>* holder : {&m_spCromaNRPreprocess, &m_spCromaNRH, &m_spCromaNRV})
        held |= ReleaseStage(holder);
      if (held) state->m_bStageChanged = 1;
      m_CromaNRLevelLast = state->m_CromaNRLevel;
      // An empty holder counts as a change, so the back end is built below and the stages behind
      // it are renewed through m_bStageChanged.
      if (!m_spBV1xBackEnd.PeekContents()) state->m_bStageChanged = 1;
      if (state->m_bStageChanged || state->m_bRebuild) {
        VekEImageServer* stage = new (std::nothrow) VekEISDevelopDemosaicBV1xBackEnd();
        m_spBV1xBackEnd.ReleaseAndSet(stage);
        if (!stage || ConnectToChainEnd(stage, state->m_ChainEnd) != 0) return -1;
      }
      state->m_ChainEnd = m_spBV1xBackEnd;
    }
    m_HalfResolutionFactLast = 1;
    ReleaseStage(&m_spPyramid);
    ReleaseStage(&m_spDemosaicHalfBL);
  }

  // The common continuation of every path.
  if (state->m_bStageChanged) state->m_bRebuild = 1;
  // Still set only when the block above did not run; the conversion then uses strength 0 and no
  // level record.
  if (state->m_bH2S45) {
    if (ConnectS2S(&state->m_ChainEnd, &state->m_bRebuild, nullptr, -1) != 0) return -1;
    state->m_bH2S45 = 0;
  }
  // Taken before the cache is added, so this member refers to the uncached stage.
  m_spLinearRAWInputIS = state->m_ChainEnd;

  // CACHE_ON and CACHE_OFF decide directly. Any other setting caches when there is no cache after
  // the TMC stage, when the reduction is not 1, or when one of the listed demosaic stages is held.
  bool wanted = m_ccAfterDemosaic == CACHE_ON;
  if (m_ccAfterDemosaic != CACHE_ON && m_ccAfterDemosaic != CACHE_OFF) {
    wanted = !m_spCacheAfterTMC.PeekContents() || state->m_HalfResolutionFact != 1;
    for (const VekZObjContainer<VekEImageServer>* held :
         {&m_spDemosaicBV10, &m_spDemosaicBV15, &m_spDemosaicBV16, &m_spDemosaicBV17, &m_spDemosaicBV18,
          &m_spDemosaicBV18SR, &m_spDemosaicBV20})
      wanted = wanted || held->PeekContents();
  }
  if (VekZGlobalFlags::m_bSupportVekEKORVU && state->m_bScanPass) wanted = false;
  uint8_t cacheChanged = 0;
  if (!wanted) {
    cacheChanged = m_spCacheAfterDemosaic.PeekContents() ? 1 : 0;
    m_spCacheAfterDemosaic.ReleaseAndSet(static_cast<VekEImageServerFilterCache*>(nullptr));
  } else {
    if (state->m_bRebuild || !m_spCacheAfterDemosaic.PeekContents()) {
      // This must be read before the holder is replaced. Only a first cache counts as a change; a
      // replacement happens only when m_bRebuild is already set.
      cacheChanged = m_spCacheAfterDemosaic.PeekContents() ? 0 : 1;
      auto* cache = new (std::nothrow) VekEImageServerFilterCache();
      m_spCacheAfterDemosaic.ReleaseAndSet(cache);
      if (!cache) return -1;
      // Bit 8 selects the global caches. Reductions 1 and 2 have their own manager, and every
      // other factor uses the third.
      if (m_GlobalCachePos & 8) {
        const int32_t factor = state->m_HalfResolutionFact;
        cache->m_pGlobalCache = factor == 1   ? &m_GlobalCacheMan4AfterDemosaic1
                                : factor == 2 ? &m_GlobalCacheMan4AfterDemosaic2
                                              : &m_GlobalCacheMan4AfterDemosaic4;
      }
      if (cache->SetSrcISContainer(state->m_ChainEnd) != 0) return -1;
    }
    state->m_ChainEnd.ReleaseAndSet(static_cast<VekEImageServer*>(m_spCacheAfterDemosaic.PeekContents()));
  }
  // Adding or dropping the cache changes the source of the next stage, so the following sections
  // must rebuild.
  if (cacheChanged) state->m_bRebuild = 1;
  return 0;
}
