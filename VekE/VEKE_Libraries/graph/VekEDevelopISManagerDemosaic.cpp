// The demosaic section of the chain rebuild: path choice (48-bit input, sub-image, reduced,
// full size), the method table, the raw noise reduction, the releases of the methods not
// chosen, the no-DC end and the DC step. The simple demosaics (without interpolation, nearest
// neighbour, bilinear, half-size bilinear), the raw noise reduction, the BV10, BV15 and BV16
// to BV18SR pairs, the DC pairs and the isolated-pixel removal are linked here; every other stage comes from the stage
// factory table (a missing row fails the rebuild with -1).
#include <new>

#include "VekEDevelopHostServices.h"
#include "VekEDevelopISManager.h"
#include "VekEDevelopISManagerStages.h"
#include "VekEISDevelopDemosaic0.h"
#include "VekEISDevelopDemosaicBL.h"
#include "VekEISDevelopDemosaicBV10.h"
#include "VekEISDevelopDemosaicBV10Preprocess.h"
#include "VekEISDevelopDemosaicBV15.h"
#include "VekEISDevelopDemosaicBV15Preprocess.h"
#include "VekEISDevelopDemosaicBV20.h"
#include "VekEISDevelopDemosaicHQ.h"
#include "VekEISDevelopDemosaicHQPreprocess.h"
#include "VekEISDevelopDemosaicHalfBL.h"
#include "VekEISDevelopDemosaicNN.h"
#include "VekEISDevelopDC.h"
#include "VekEISDevelopDCPreprocess.h"
#include "VekEISDevelopNR.h"
#include "VekEISDevelopRemoveIsolated.h"
#include "VekEISFilterPyramid.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZGlobalFlags.h"

using namespace VekEDevelopStages;
using F = VekEDevelopStageFactory;

namespace {

// Makes one of the linked demosaics; null when memory is short.
template <class Stage>
VekEImageServer* NewLinkedDemosaic() {
  // Each instance has the same signature and returns the base type, so the method table can pick a
  // stage class by storing a plain function pointer.
  return new (std::nothrow) Stage();
}

// A high-quality preprocess stage's tolerance.
template <class Stage>
int16_t SetHQPreprocess(VekEImageServer* stage, int32_t tolerance) {
  // The cast is unchecked, so Stage must be the class that made the object. The method table
  // therefore always sets the maker and the setter of a pair together.
  return static_cast<Stage*>(stage)->SetParam(tolerance);
}

// A high-quality main stage's threads, split and thresholds, in that order; its band
// hand-overs spin as the manager grants (GrantedBandHandOverSpin of the stage's own spin).
template <class Stage>
int16_t SetHQMain(const VekEDevelopISManager& manager, VekEImageServer* stage, int32_t threads, int32_t split,
                  int32_t range, int32_t gradient) {
  Stage* main = static_cast<Stage*>(stage);
  // The spin is written as a member before the thread and parameter calls. Each later call runs
  // only if the one before it returned 0, and the first failing status is what the caller sees.
  main->m_BandHandOverSpin = manager.GrantedBandHandOverSpin(Stage::kBandHandOverSpin);
  int16_t status = main->SetUseThreadNum(threads, nullptr);
  if (status == 0) status = main->SetThreadDivAlgolithm(split);
  return status != 0 ? status : main->SetParam(range, gradient);
}

}  // namespace

// Links a DC preprocess stage and its main stage. Flag A goes into both and flag B only into the
// main one, so a new flag B remakes the main stage alone, while a new flag A remakes the pair. A
// null changed pointer counts as no change, and a null lastA or lastB skips that comparison and
// its record.
template <class Pre, class Main>
int16_t VekEDevelopISManager::ConnectDC(VekZObjContainer<VekEImageServer>* chainEnd,
                                        VekZObjContainer<VekEImageServer>* pre, VekZObjContainer<VekEImageServer>* main,
                                        const uint8_t* changed, uint8_t force, uint8_t flagA, uint8_t* lastA,
                                        uint8_t flagB, uint8_t* lastB) {
  if (!chainEnd || !pre || !main) return -1;
  uint8_t c = changed ? *changed : 0;
  if (!pre->PeekContents()) c = 1;
  if (lastA && *lastA != flagA) c = 1;
  if (c || force) {
    Pre* stage = new (std::nothrow) Pre();
    // The member takes the new stage before the null test, so a failed allocation empties it and
    // the next call sees that the stage is missing.
    pre->ReleaseAndSet(stage);
    if (!stage) return -1;
    if (stage->SetParam(flagA) != 0) return -1;
    if (ConnectToChainEnd(stage, *chainEnd) != 0) return -1;
  } else {
    c = 0;
  }
  *chainEnd = *pre;

  // A remade preprocess stage always brings a new main stage with it, so recording both flags in
  // this branch alone is enough: flag A cannot change without passing through here.
  bool remake = !main->PeekContents() || c || force;
  if (lastB && *lastB != flagB) remake = true;
  if (remake) {
    Main* stage = new (std::nothrow) Main();
    main->ReleaseAndSet(stage);
    if (!stage) return -1;
    if (stage->SetParam(flagA, flagB) != 0) return -1;
    if (lastA) *lastA = flagA;
    if (lastB) *lastB = flagB;
  }
  // The main stage is linked on every call, also when it was kept, whereas a kept preprocess stage
  // keeps its link.
  if (ConnectToChainEnd(main->PeekContents(), *chainEnd) != 0) return -1;
  *chainEnd = *main;
  return 0;
}

// The template body stands in this source file, so a caller in another one depends on these
// explicit instances. A further pair of stage classes would need its own line.
template int16_t VekEDevelopISManager::ConnectDC<VekEISDevelopDCPreprocess, VekEISDevelopDC>(
    VekZObjContainer<VekEImageServer>*, VekZObjContainer<VekEImageServer>*, VekZObjContainer<VekEImageServer>*,
    const uint8_t*, uint8_t, uint8_t, uint8_t*, uint8_t, uint8_t*);
template int16_t VekEDevelopISManager::ConnectDC<VekEISDevelopDCSRPreprocess, VekEISDevelopDCSR>(
    VekZObjContainer<VekEImageServer>*, VekZObjContainer<VekEImageServer>*, VekZObjContainer<VekEImageServer>*,
    const uint8_t*, uint8_t, uint8_t, uint8_t*, uint8_t, uint8_t*);

// Empties every listed member except those in keep; an empty list releases them all. The raw noise
// reduction is among them, so a method that uses it has to name it along with its own stages.
void VekEDevelopISManager::ReleaseDemosaicMembers(std::initializer_list<const VekZObjContainer<VekEImageServer>*> keep) {
  for (VekZObjContainer<VekEImageServer>* member :
       {&m_spDemosaicBL, &m_spDemosaic0, &m_spDemosaicNN, &m_spDemosaicBV10Preprocess, &m_spDemosaicBV10,
        &m_spDemosaicBV15Preprocess, &m_spDemosaicBV15, &m_spNR, &m_spDemosaicBV16Preprocess, &m_spDemosaicBV16,
        &m_spDemosaicBV17Preprocess, &m_spDemosaicBV17, &m_spDemosaicBV18Preprocess, &m_spDemosaicBV18,
        &m_spDemosaicBV18SRPreprocess, &m_spDemosaicBV18SR, &m_spDemosaicBV20}) {
    bool kept = false;
    // The comparison is between the addresses of the member containers, not between the stages
    // they hold, so callers must pass pointers to the members themselves.
    for (const VekZObjContainer<VekEImageServer>* k : keep) kept = kept || k == member;
    if (!kept) ReleaseStage(member);
  }
}

// Serves the paths that build no full-size demosaic, where DC, isolated-pixel removal, the chroma
// noise stages and the back end have no place either. The three first-generation chroma members
// survive only on request, which the 48-bit path makes at factor 1.
void VekEDevelopISManager::ReleaseNoDemosaicMembers(bool keepFirstGenerationCNR) {
  ReleaseDemosaicMembers({});
  for (VekZObjContainer<VekEImageServer>* member :
       {&m_spDCPreprocess, &m_spDC, &m_spRemoveIsolated, &m_spDCSRPreprocess, &m_spDCSR, &m_spRemoveIsolatedSR,
        &m_spCromaNRPreprocess2, &m_spCromaNRH2, &m_spCromaNRV2, &m_spBV1xBackEnd})
    ReleaseStage(member);
  if (!keepFirstGenerationCNR)
    for (VekZObjContainer<VekEImageServer>* member : {&m_spCromaNRPreprocess, &m_spCromaNRH, &m_spCromaNRV})
      ReleaseStage(member);
}

// Tests the paths in a fixed order: 48-bit input first, then a chosen sub-image, then a reduced
// size, and full size only when none of these applies. Each path also clears away stages and
// threads of the others, so the members match the chain that was built.
int16_t VekEDevelopISManager::ConnectDemosaicStages(const VekBRawReadParam& param, _MODIFY_STATE* state) {
  state->m_bStageChanged = 0;
  state->m_bDCPath = 0;
  const int32_t factor = state->m_HalfResolutionFact;
  const auto dropThreads = [this](std::initializer_list<_THREAD_POSITION> positions) {
    for (_THREAD_POSITION pos : positions) m_spThreadIS[pos].ReleaseAndSet(static_cast<VekEISThread*>(nullptr));
  };

  if (state->m_b48BitInput) {
    bool keepCNR = false;
    if (factor == 1) {
      // The chroma noise of the 48-bit input stays in the chain for the next rebuild.
      if (ReleaseStage(&m_spPyramid)) state->m_bStageChanged = 1;
      keepCNR = true;
    } else {
      // A missing pyramid or another factor is a change in this stage; a rebuild from further up
      // makes it anew too, since its source is then a new object.
      state->m_bStageChanged = !m_spPyramid.PeekContents() || factor != m_HalfResolutionFactLast;
      if (state->m_bStageChanged || state->m_bRebuild) {
        VekEImageServer* stage = new (std::nothrow) VekEISFilterPyramid();
        m_spPyramid.ReleaseAndSet(stage);
        if (!stage) return -1;
        // The stage already sits in the member here, so a failure has to release it. Otherwise the
        // next call would find a pyramid that was never linked.
        if (stage->SetPyramid(factor) != 0 || ConnectToChainEnd(stage, state->m_ChainEnd) != 0) {
          ReleaseStage(&m_spPyramid);
          return -1;
        }
        m_HalfResolutionFactLast = factor;
      }
      state->m_ChainEnd = m_spPyramid;
    }
    ReleaseStage(&m_spDemosaicHalfBL);
    dropThreads({AFTER_NR, AFTER_DEMOSAIC_PREPROCESS, AFTER_DC, AFTER_CNR, AFTER_DEMOSAIC});
    ReleaseNoDemosaicMembers(keepCNR);
    state->m_bCNRBuilt = 0;
    return 0;
  }

  // A sub-image needs no demosaic, so nothing is added and the chain end passes through unchanged.
  // The factor is still remembered: if it was not 1, a later full-size build will start all its
  // stages anew.
  if (m_IntermediateSubImageNo != 0) {
    m_HalfResolutionFactLast = factor;
    ReleaseStage(&m_spPyramid);
    ReleaseStage(&m_spDemosaicHalfBL);
    dropThreads({AFTER_NR, AFTER_DEMOSAIC_PREPROCESS, AFTER_DC, AFTER_CNR, AFTER_DEMOSAIC});
    ReleaseNoDemosaicMembers(false);
    state->m_bCNRBuilt = 0;
    return 0;
  }

  if (factor != 1) {
    // The half-size bilinear demosaic of the reduced raw path.
    state->m_bStageChanged = !m_spDemosaicHalfBL.PeekContents() || factor != m_HalfResolutionFactLast;
    if (state->m_bStageChanged || state->m_bRebuild) {
      VekEImageServer* stage = NewLinkedDemosaic<VekEISDevelopDemosaicHalfBL>();
      m_spDemosaicHalfBL.ReleaseAndSet(stage);
      if (!stage) return -1;
      if (stage->SetPyramid(factor) != 0 || ConnectToChainEnd(stage, state->m_ChainEnd) != 0) {
        ReleaseStage(&m_spDemosaicHalfBL);
        return -1;
      }
      m_HalfResolutionFactLast = factor;
    }
    // A kept stage becomes the chain end just as a new one does. The thread behind it is connected
    // next, which is why AFTER_DEMOSAIC is absent from the thread positions dropped below.
    state->m_ChainEnd = m_spDemosaicHalfBL;
    if (ConnectThreadIS(&state->m_ChainEnd, &state->m_bRebuild, &m_spThreadIS[AFTER_DEMOSAIC],
                        m_bThreadEnable[AFTER_DEMOSAIC]) != 0)
      return -1;
    ReleaseStage(&m_spPyramid);
    dropThreads({AFTER_NR, AFTER_DEMOSAIC_PREPROCESS, AFTER_DC, AFTER_CNR});
    ReleaseNoDemosaicMembers(false);
    state->m_bCNRBuilt = 0;
    return 0;
  }

  // ConnectFullSizeDemosaic reports through this flag whether the chosen method continues with the
  // DC step. The simple demosaics and method 300 do not, and take the short end below.
  bool dcPath = false;
  if (ConnectFullSizeDemosaic(param, state, &dcPath) != 0) return -1;
  if (dcPath) {
    state->m_bDCPath = 1;
    return ConnectDCStep(param, state);
  }
  // The no-DC end.
  uint8_t held = 0;
  // The results are gathered with |= so that every member is released. A short-circuiting || would
  // stop releasing after the first stage that was held.
  for (VekZObjContainer<VekEImageServer>* member : {&m_spDCPreprocess, &m_spDC, &m_spRemoveIsolated, &m_spDCSRPreprocess,
                                                    &m_spDCSR, &m_spRemoveIsolatedSR, &m_spBV1xBackEnd})
    held |= ReleaseStage(member);
  if (held) state->m_bStageChanged = 1;
  state->m_bCNRBuilt = 0;
  // Remembering 1 marks the full-size chain as built, so the next full-size call may keep its
  // stages.
  m_HalfResolutionFactLast = 1;
  ReleaseStage(&m_spPyramid);
  ReleaseStage(&m_spDemosaicHalfBL);
  return 0;
}

// Chooses the demosaic from the method number, links its stages with the threads between them, and
// releases the other methods' stages only after its own are in place. Through dcPath it tells the
// caller which end follows, and it leaves the chroma noise level for later stages in the state.
int16_t VekEDevelopISManager::ConnectFullSizeDemosaic(const VekBRawReadParam& param, _MODIFY_STATE* state,
                                                      bool* dcPath) {
  // The first full-size build after a reduced one (or after Init) makes every stage anew.
  state->m_bStageChanged = m_HalfResolutionFactLast != 1;

  // These are the values used for anything GetDevelopMethod leaves unwritten.
  int32_t rdUseLevel = 0, avgUseLevel = 0, nrLevelIn = 0, cromaLPFLevel = 0, replicateRate = 0;
  uint8_t colorDiffScale = 0;
  int32_t method = param.GetDevelopMethod(&rdUseLevel, &colorDiffScale, &avgUseLevel, &nrLevelIn, &cromaLPFLevel,
                                          nullptr, &replicateRate);
  state->m_RapplicateRate = replicateRate;
  // An input whose CFA layout is not 1 is always developed by method 207, unless 206 or 207 was
  // asked for. Method 200 with such an input becomes 207, and so does a number the switch would
  // refuse.
  VekZObjContainer<VekEImageServerInput> input(m_spInputIS);
  if (method != 206 && method != 207 && input.PeekContents() && input.PeekContents()->GetCFALayout() != 1)
    method = 207;
  // A level of -1 asks for the camera's own value; when the raw information is absent or carries
  // no valid level, 0 is used.
  if (cromaLPFLevel == -1) {
    const VekERawInfo* info = state->m_pRawInfo;
    cromaLPFLevel = info && info->m_bCromaNRLevelValid ? info->m_CromaNRLevel : 0;
  }
  // The noise level follows the green gain of the nonlinear stage when that stage is present and
  // the gain is not 0. Level 10 with a gain of 1.5 becomes 15.
  const double gainG = m_spNonlinear.PeekContents() && m_NonlinearGainG != 0.0 ? m_NonlinearGainG : 1.0;
  const double scaled = static_cast<double>(nrLevelIn) * gainG;
  // The fraction is cut off, and values beyond the integer range are held at its limits, because
  // converting them directly would be undefined.
  int32_t nrLevel = scaled >= 2147483647.0 ? 2147483647 : scaled <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(scaled);

  // Places or removes the thread stage of a position at the current chain end. Its place in the
  // sequence matters: it must be called right after the stage whose output it is to take over.
  const auto thread = [this, state](_THREAD_POSITION pos, uint8_t on) {
    return ConnectThreadIS(&state->m_ChainEnd, &state->m_bRebuild, &m_spThreadIS[pos], on);
  };
  const auto dropThread = [this](_THREAD_POSITION pos) {
    m_spThreadIS[pos].ReleaseAndSet(static_cast<VekEISThread*>(nullptr));
  };

  switch (method) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 9: case 10: {
      // The member and the maker are chosen by the same conditions and must stay in step. Methods
      // 0 to 5 all lead to the bilinear stage.
      VekZObjContainer<VekEImageServer>* member =
          method == 9 ? &m_spDemosaic0 : method == 10 ? &m_spDemosaicNN : &m_spDemosaicBL;
      VekEImageServer* (*make)() = method == 9    ? &NewLinkedDemosaic<VekEISDevelopDemosaic0>
                                   : method == 10 ? &NewLinkedDemosaic<VekEISDevelopDemosaicNN>
                                                  : &NewLinkedDemosaic<VekEISDevelopDemosaicBL>;
      const int16_t status =
          PlaceStageByRule(*this, member, state, false, F::STAGE_COUNT, kNoParallel, make, NoSetters, NoRecord);
      // The thread is connected only when the stage itself succeeded. The cleanup comes last, so a
      // failure returns before the other methods' stages are touched.
      if (status != 0 || thread(AFTER_DEMOSAIC, m_bThreadEnable[AFTER_DEMOSAIC]) != 0) return -1;
      dropThread(AFTER_NR);
      dropThread(AFTER_DEMOSAIC_PREPROCESS);
      ReleaseDemosaicMembers({member});
      *dcPath = false;
      return 0;
    }
    case 300: {
      // The learned-pattern developer is asked for on every rebuild, also when the held stage
      // stays; without one (or with an object of another kind) the method cannot be built.
      VekZObjContainer<VekZObjContents> held;
      if (VekEDevelopHostServices::GetBV2Developer(&held) != 0) return -1;
      // The dynamic cast yields null both for an object of another kind and for an empty
      // container, so one test covers the two.
      auto* bv2 = dynamic_cast<VekZBV2*>(held.PeekContents());
      if (!bv2) return -1;
      const VekZObjContainer<VekZBV2> developer(bv2);
      const int16_t status = PlaceStageByRule(
          *this, &m_spDemosaicBV20, state, false, F::STAGE_COUNT, kNoParallel,
          &NewLinkedDemosaic<VekEISDevelopDemosaicBV20>,
          [&](VekEImageServer* stage) -> int16_t {
            auto* bv20 = static_cast<VekEISDevelopDemosaicBV20*>(stage);
            int32_t granted = 0;
            // The granted count is received but not acted on; only the status decides whether the
            // split and the developer are set.
            int16_t s = bv20->SetUseThreadNum(m_UseParallelThreadNum[DEMOSAIC_BV20], &granted);
            if (s == 0) s = bv20->SetThreadDivAlgolithm(m_UseParallelThreadAlgo[DEMOSAIC_BV20]);
            if (s == 0) s = bv20->SetDeveloper(developer);
            return s;
          },
          NoRecord);
      if (status != 0 || thread(AFTER_DEMOSAIC, m_bThreadEnable[AFTER_DEMOSAIC]) != 0) return -1;
      dropThread(AFTER_NR);
      dropThread(AFTER_DEMOSAIC_PREPROCESS);
      ReleaseDemosaicMembers({&m_spDemosaicBV20});
      *dcPath = false;
      return 0;
    }
    // Two linked stages with an optional thread between them. The preprocess stage takes no
    // parameters; both values go to the main stage, so a change in either remakes only that one,
    // unless something before it changed.
    case 100: case 101: {
      if (PlaceStageByRule(*this, &m_spDemosaicBV10Preprocess, state, false, F::STAGE_COUNT, kNoParallel,
                           &NewLinkedDemosaic<VekEISDevelopDemosaicBV10Preprocess>, NoSetters, NoRecord) != 0)
        return -1;
      if (thread(AFTER_DEMOSAIC_PREPROCESS, m_bThreadEnable[AFTER_DEMOSAIC_PREPROCESS]) != 0) return -1;
      const bool differs = rdUseLevel != m_DemosaicParamLast || colorDiffScale != m_bDemosaicFlagLast;
      if (PlaceStageByRule(*this, &m_spDemosaicBV10, state, differs, F::STAGE_COUNT, kNoParallel,
                           &NewLinkedDemosaic<VekEISDevelopDemosaicBV10>,
                           [&](VekEImageServer* stage) {
                             return static_cast<VekEISDevelopDemosaicBV10*>(stage)->SetParam(rdUseLevel, colorDiffScale);
                           },
                           [&] {
                             // Each record lambda stores the values its stage was made with. They
                             // must be the same ones that the difference test reads, or a changed
                             // setting would be missed on the next rebuild.
                             m_DemosaicParamLast = rdUseLevel;
                             m_bDemosaicFlagLast = colorDiffScale;
                           }) != 0)
        return -1;
      if (thread(AFTER_DEMOSAIC, m_bThreadEnable[AFTER_DEMOSAIC]) != 0) return -1;
      dropThread(AFTER_NR);
      ReleaseDemosaicMembers({&m_spDemosaicBV10Preprocess, &m_spDemosaicBV10});
      // This method does not use the chroma level from the parameters, so 0 is handed on.
      state->m_CromaNRLevel = 0;
      *dcPath = true;
      return 0;
    }
    case 200: case 201: {
      // The average level belongs to the preprocess stage, while the other two levels go to the
      // main stage and are compared separately after the thread is connected.
      if (PlaceStageByRule(*this, &m_spDemosaicBV15Preprocess, state, avgUseLevel != m_DemosaicPreprocessParamLast,
                           F::STAGE_COUNT, kNoParallel, &NewLinkedDemosaic<VekEISDevelopDemosaicBV15Preprocess>,
                           [&](VekEImageServer* stage) {
                             return static_cast<VekEISDevelopDemosaicBV15Preprocess*>(stage)->SetParam(avgUseLevel);
                           },
                           [&] { m_DemosaicPreprocessParamLast = avgUseLevel; }) != 0)
        return -1;
      if (thread(AFTER_DEMOSAIC_PREPROCESS, m_bThreadEnable[AFTER_DEMOSAIC_PREPROCESS]) != 0) return -1;
      // The noise level goes into the main stage here, so no separate noise reduction is kept. Its
      // remembered value is the same member that the separate stage of methods 202 to 207 uses.
      const bool differs = rdUseLevel != m_DemosaicParamLast || nrLevel != m_NRParamLast;
      // The main stage shares each line between two threads as the parallel position says.
      if (PlaceStageByRule(*this, &m_spDemosaicBV15, state, differs, F::STAGE_COUNT, kNoParallel,
                           &NewLinkedDemosaic<VekEISDevelopDemosaicBV15>,
                           [&](VekEImageServer* stage) {
                             VekEISDevelopDemosaicBV15* bv15 = static_cast<VekEISDevelopDemosaicBV15*>(stage);
                             int16_t status = bv15->SetUseThreadNum(m_UseParallelThreadNum[DEMOSAIC_BV15], nullptr);
                             if (status == 0) status = bv15->SetThreadDivAlgolithm(m_UseParallelThreadAlgo[DEMOSAIC_BV15]);
                             return status != 0 ? status : bv15->SetParam(rdUseLevel, 256, nrLevel);
                           },
                           [&] {
                             m_DemosaicParamLast = rdUseLevel;
                             m_NRParamLast = nrLevel;
                           }) != 0)
        return -1;
      if (thread(AFTER_DEMOSAIC, m_bThreadEnable[AFTER_DEMOSAIC]) != 0) return -1;
      dropThread(AFTER_NR);
      ReleaseDemosaicMembers({&m_spDemosaicBV15Preprocess, &m_spDemosaicBV15});
      state->m_CromaNRLevel = 0;
      *dcPath = true;
      return 0;
    }
    case 202: case 203: case 1000: case 204: case 205: case 206: case 207: {
      // The raw noise reduction; 206 and 207 scale its level by the green maximum.
      if (nrLevel < 1) {
        if (ReleaseStage(&m_spNR)) state->m_bStageChanged = 1;
      } else {
        // The level is taken to refer to a maximum of 4095 and is rescaled: 20 at a green maximum
        // of 16383 becomes 80. The product is formed in 64 bits against overflow, and the scaled
        // value is the one compared and recorded.
        if (method == 206 || method == 207)
          nrLevel = static_cast<int32_t>(static_cast<int64_t>(nrLevel) * state->m_PixelMax[1] / 4095);
        if (PlaceStageByRule(*this, &m_spNR, state, nrLevel != m_NRParamLast, F::STAGE_COUNT, kNoParallel,
                             &NewLinkedDemosaic<VekEISDevelopNR>,
                             [&](VekEImageServer* stage) { return static_cast<VekEISDevelopNR*>(stage)->Set(nrLevel); },
                [&] { m_NRParamLast = nrLevel; }) != 0)
          return -1;
      }
      // The change is turned into a rebuild before the thread and the pair are handled, because
      // both would otherwise stay linked to the former source.
      if (state->m_bStageChanged) state->m_bRebuild = 1;
      if (thread(AFTER_NR, m_bThreadEnable[AFTER_NR] && m_spNR.PeekContents()) != 0) return -1;

      // The pair of the method's generation, made here with its typed setters.
      VekZObjContainer<VekEImageServer>*pre, *main;
      // The pointers let one sequence below serve all four pairs. Each branch sets all of them
      // together, since the setters cast without checking to the class that the maker builds.
      VekEImageServer* (*newPre)();
      VekEImageServer* (*newMain)();
      int16_t (*setPre)(VekEImageServer*, int32_t);
      int16_t (*setMain)(const VekEDevelopISManager&, VekEImageServer*, int32_t, int32_t, int32_t, int32_t);
      int32_t parallel;
      if (method == 204 || method == 205) {
        pre = &m_spDemosaicBV17Preprocess, main = &m_spDemosaicBV17, parallel = DEMOSAIC_BV17;
        newPre = &NewLinkedDemosaic<VekEISDevelopDemosaicBV17Preprocess>, newMain = &NewLinkedDemosaic<VekEISDevelopDemosaicBV17>;
        setPre = &SetHQPreprocess<VekEISDevelopDemosaicBV17Preprocess>, setMain = &SetHQMain<VekEISDevelopDemosaicBV17>;
      } else if ((method == 206 || method == 207) && state->m_ChainEnd.PeekContents() &&
                 state->m_ChainEnd.PeekContents()->GetPixelFormat() == 47) {
        // The pixel format is read from the chain end after the noise reduction and its thread, so
        // it is the format the pair really receives. Both BV18 pairs use the same parallel
        // settings.
        pre = &m_spDemosaicBV18SRPreprocess, main = &m_spDemosaicBV18SR, parallel = DEMOSAIC_BV18;
        newPre = &NewLinkedDemosaic<VekEISDevelopDemosaicBV18SRPreprocess>, newMain = &NewLinkedDemosaic<VekEISDevelopDemosaicBV18SR>;
        setPre = &SetHQPreprocess<VekEISDevelopDemosaicBV18SRPreprocess>, setMain = &SetHQMain<VekEISDevelopDemosaicBV18SR>;
      } else if (method == 206 || method == 207) {
        pre = &m_spDemosaicBV18Preprocess, main = &m_spDemosaicBV18, parallel = DEMOSAIC_BV18;
        newPre = &NewLinkedDemosaic<VekEISDevelopDemosaicBV18Preprocess>, newMain = &NewLinkedDemosaic<VekEISDevelopDemosaicBV18>;
        setPre = &SetHQPreprocess<VekEISDevelopDemosaicBV18Preprocess>, setMain = &SetHQMain<VekEISDevelopDemosaicBV18>;
      } else {
        // What is left for this branch is 202, 203 and 1000.
        pre = &m_spDemosaicBV16Preprocess, main = &m_spDemosaicBV16, parallel = DEMOSAIC_BV16;
        newPre = &NewLinkedDemosaic<VekEISDevelopDemosaicBV16Preprocess>, newMain = &NewLinkedDemosaic<VekEISDevelopDemosaicBV16>;
        setPre = &SetHQPreprocess<VekEISDevelopDemosaicBV16Preprocess>, setMain = &SetHQMain<VekEISDevelopDemosaicBV16>;
      }
      if (PlaceStageByRule(*this, pre, state, avgUseLevel != m_DemosaicPreprocessParamLast, F::STAGE_COUNT, kNoParallel, newPre,
              [&](VekEImageServer* stage) { return setPre(stage, avgUseLevel); },
              [&] { m_DemosaicPreprocessParamLast = avgUseLevel; }) != 0)
        return -1;
      if (thread(AFTER_DEMOSAIC_PREPROCESS, m_bThreadEnable[AFTER_DEMOSAIC_PREPROCESS]) != 0) return -1;
      // The second threshold is half the first in integer division, so 256 gives 128 and 5 gives
      // 2. Because it is derived, comparing rdUseLevel alone covers both.
      if (PlaceStageByRule(*this, main, state, rdUseLevel != m_DemosaicParamLast, F::STAGE_COUNT, kNoParallel, newMain,
              [&](VekEImageServer* stage) {
                return setMain(*this, stage, m_UseParallelThreadNum[parallel], m_UseParallelThreadAlgo[parallel], rdUseLevel,
                               rdUseLevel / 2);
              },
              [&] { m_DemosaicParamLast = rdUseLevel; }) != 0)
        return -1;
      if (thread(AFTER_DEMOSAIC, m_bThreadEnable[AFTER_DEMOSAIC]) != 0) return -1;
      // Methods 206 and 207 can lead to either BV18 pair depending on the pixel format, and both
      // pairs are left in their members. The other methods keep only their own pair and the noise
      // reduction.
      if (method == 206 || method == 207)
        ReleaseDemosaicMembers({&m_spNR, &m_spDemosaicBV18Preprocess, &m_spDemosaicBV18, &m_spDemosaicBV18SRPreprocess,
                                &m_spDemosaicBV18SR});
      else
        ReleaseDemosaicMembers({&m_spNR, pre, main});
      // These methods pass the chroma level on, either the one asked for or the camera's value
      // found above.
      state->m_CromaNRLevel = cromaLPFLevel;
      *dcPath = true;
      return 0;
    }
    // An unknown method fails before any stage is touched, and dcPath keeps the value the caller
    // gave it.
    default:
      return -1;
  }
}

// Runs only after a demosaic that asked for DC, with the chain end at that demosaic or its thread.
// It adds the DC pair and, if switched on, the isolated-pixel removal, then the thread behind
// them.
int16_t VekEDevelopISManager::ConnectDCStep(const VekBRawReadParam& param, _MODIFY_STATE* state) {
  int32_t method = param.m_DCMethod;
  // Method 1000 is treated as 3 before anything else looks at the number.
  if (method == 1000) method = 3;
  if (method == 0) {
    uint8_t held = 0;
    for (VekZObjContainer<VekEImageServer>* member :
         {&m_spDCPreprocess, &m_spDC, &m_spRemoveIsolated, &m_spDCSRPreprocess, &m_spDCSR, &m_spRemoveIsolatedSR})
      held |= ReleaseStage(member);
    if (held) state->m_bStageChanged = 1;
  } else if (method >= 1 && method <= 3) {
    // Method 1 leaves both flags 0, method 2 sets only flag A and method 3 only flag B. Going from
    // 1 to 3 therefore remakes only the main DC stage.
    const uint8_t flagA = method == 2, flagB = method == 3;
    const VekEImageServer* end = state->m_ChainEnd.PeekContents();
    const bool sr = end && end->GetPixelFormat() == 4011;
    VekZObjContainer<VekEImageServer>* main = sr ? &m_spDCSR : &m_spDC;
    // This pointer is only compared and never followed, since the old stage may be gone by then.
    // ConnectDC makes the new stage while the member still holds the old one, so the two addresses
    // differ.
    const VekEImageServer* before = main->PeekContents();
    const int16_t status =
        sr ? ConnectDC<VekEISDevelopDCSRPreprocess, VekEISDevelopDCSR>(&state->m_ChainEnd, &m_spDCSRPreprocess,
                                                                         &m_spDCSR, &state->m_bStageChanged,
                                                                         state->m_bRebuild, flagA, &m_bDCLast[0], flagB,
                                                                         &m_bDCLast[1])
           : ConnectDC<VekEISDevelopDCPreprocess, VekEISDevelopDC>(&state->m_ChainEnd, &m_spDCPreprocess, &m_spDC,
                                                                     &state->m_bStageChanged, state->m_bRebuild, flagA,
                                                                     &m_bDCLast[0], flagB, &m_bDCLast[1]);
    if (status != 0) return -1;
    // A pair made anew is a new source for every stage after it, also when only the DC
    // method changed and nothing before the pair did.
    if (main->PeekContents() != before) state->m_bRebuild = 1;
    if (VekZGlobalFlags::m_bRemoveIsolate) {
      VekZObjContainer<VekEImageServer>* isolated = sr ? &m_spRemoveIsolatedSR : &m_spRemoveIsolated;
      // The removal stage has no parameters, so it is remade only when missing or when its source
      // is new. The comparison after the DC pair has to come first, as it raises the flag read
      // here.
      if (!isolated->PeekContents() || state->m_bRebuild) {
        VekEImageServer* stage = sr ? NewLinkedDemosaic<VekEISDevelopRemoveIsolatedSR>()
                                    : NewLinkedDemosaic<VekEISDevelopRemoveIsolated>();
        isolated->ReleaseAndSet(stage);
        if (!stage) return -1;
        // A stage that could not be linked is released again, so the next call does not mistake it
        // for a usable one.
        if (ConnectToChainEnd(stage, state->m_ChainEnd) != 0) {
          ReleaseStage(isolated);
          return -1;
        }
        state->m_bRebuild = 1;
      }
      state->m_ChainEnd = *isolated;
    }
  } else {
    return -1;
  }
  // A change found in the demosaic or DC steps must become a rebuild before the thread is
  // connected, because the thread and everything after it would otherwise keep the old source.
  if (state->m_bStageChanged) state->m_bRebuild = 1;
  // With DC method 0 the member m_spDC was released above, so no thread is asked for at this
  // position.
  return ConnectThreadIS(&state->m_ChainEnd, &state->m_bRebuild, &m_spThreadIS[AFTER_DC],
                         m_bThreadEnable[AFTER_DC] && m_spDC.PeekContents());
}
