// The sections after the cache after demosaic: copy pen, after-demosaic tone stage, gain map
// and exposure; sharpening, cache after sharpening, vertical doubling and distortion. The
// tone stage, the caches and the resizing stages (doubling, pyramid) are linked; every other
// stage comes from the stage factory table.
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "VekEDevelopISManager.h"
#include "VekEDevelopISManagerStages.h"
#include "VekEISFilter2xH.h"
#include "VekEISFilter2xV.h"
#include "VekEISFilterDistortion.h"
#include "VekEISFilterKORVU.h"
#include "VekEISFilterGaussian.h"
#include "VekEISFilterPixelExposure.h"
#include "VekEISFilterPyramid.h"
#include "VekEISFilterSmartSharp3.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZCacheMan.h"
#include "VekZColorCIE.h"
#include "VekZDebug.h"
#include "VekZGlobalFlags.h"
#include "VekZMath.h"
#include "VekZPixelCopyMgr.h"

using namespace VekEDevelopStages;
using F = VekEDevelopStageFactory;

namespace {

// Row i, column j of a matrix kept as three columns.
double& DetailAt(_VEKZMATRIX3& m, int i, int j) {
  // The column index j selects v[j] without a range check, so it must be 0 to 2. For i, 0 is x, 1
  // is y and anything else falls to z.
  _VEKZVECTOR3& column = m.v[j];
  return i == 0 ? column.x : i == 1 ? column.y : column.z;
}
// The cast only lets the reading case share the picker above; the value is returned as a copy, so
// nothing can be written through it.
double DetailAt(const _VEKZMATRIX3& m, int i, int j) { return DetailAt(const_cast<_VEKZMATRIX3&>(m), i, j); }

// A new resizing stage of the gain map connected to the source (whether the source is
// taken is not asked: the exposure stage refuses a gain map it cannot read).
template <class Stage>
VekZObjContainer<VekEImageServer> DetailResize(const VekZObjContainer<VekEImageServer>& source) {
  // A failed allocation yields an empty container, which callers must test before they use or
  // chain the result.
  VekZObjContainer<VekEImageServer> stage(new (std::nothrow) Stage());
  if (stage.PeekContents()) ConnectToChainEnd(stage.PeekContents(), source);
  return stage;
}

// |a - b| within |scale · allowance|.
bool DetailWithin(double a, double b, double scale) {
  // The tolerance is relative to scale, and fabs keeps it usable for a negative one. A scale of 0
  // demands exact equality, and a NaN on either side compares false, so callers treat it as a
  // changed value.
  const double tolerance = std::fabs(scale * VekZMath::m_allowance);
  return a >= b - tolerance && a <= b + tolerance;
}

}  // namespace

// Copies the caller's table into the shared one under ms_PixelCopyLock, creating the shared table
// on first use. The result is 0 even if data is null or the allocation failed.
int16_t VekEDevelopISManager::SetPixelCopyData(const VekZPixelCopyMgr::VekZPixelCopyFastAccess* data) {
  VekZStBlock<VekZSemaphore> lock(ms_PixelCopyLock);
  if (!ms_spPixelCopyData.PeekContents())
    ms_spPixelCopyData.ReleaseAndSet(new (std::nothrow) VekZPixelCopyMgr::VekZPixelCopyFastAccess);
  VekZPixelCopyMgr::VekZPixelCopyFastAccess* held = ms_spPixelCopyData.PeekContents();
  // The caller may pass the held table itself; then neither the copy nor the key reset takes
  // place.
  if (held && data && held != data) {
    *held = *data;
    // The key is cleared after the assignment, so that the held table does not go on under a key
    // that came with the copied one.
    held->m_BaseKey = VekZCacheManKey(0);
  }
  return 0;
}

// Takes the same lock and creates the same table on demand as SetPixelCopyData. It returns -1 if
// there is no table to update, else the table's own result.
int16_t VekEDevelopISManager::Update(const VekZListTemplate<VekZPixelCopyMgr::VekZPixelCopyInterface>* list) {
  VekZStBlock<VekZSemaphore> lock(ms_PixelCopyLock);
  if (!ms_spPixelCopyData.PeekContents())
    ms_spPixelCopyData.ReleaseAndSet(new (std::nothrow) VekZPixelCopyMgr::VekZPixelCopyFastAccess);
  VekZPixelCopyMgr::VekZPixelCopyFastAccess* held = ms_spPixelCopyData.PeekContents();
  return held ? held->Update(list) : -1;
}

// Puts the exposure stage at the chain end, fed by the chain and by the gain map of m_spKORVU.
// Both facts are reduction factors, so a larger one means a smaller image; the gain map is resized
// until it matches the chain. On success *chainEnd is the exposure stage, or is untouched when the
// strength is near zero.
int16_t VekEDevelopISManager::ConnectPixelExposure(VekZObjContainer<VekEImageServer>* chainEnd, uint8_t* rebuild,
                                                   double strength, int32_t chainFact, int32_t gainMapFact) {
  if (!chainEnd || !rebuild) return -1;
  // No strength means no stage: the chain end stays where it was, and a rebuild is asked for only
  // if a stage was really removed.
  if (NearZero(strength)) {
    if (ReleaseStage(&m_spPixelExposure)) *rebuild = 1;
    m_PixelExposureStrengthLast = strength;
    return 0;
  }
  // Only the strength is compared here; a change earlier in the chain arrives through *rebuild.
  if (m_spPixelExposure.PeekContents() && !*rebuild &&
      DetailWithin(strength, m_PixelExposureStrengthLast, m_PixelExposureStrengthLast)) {
    *chainEnd = m_spPixelExposure;
    return 0;
  }
  // The gain map comes from the stage that the scan pass of ConnectCopyPenExposureStages builds,
  // so that pass has to run before this one.
  if (!m_spKORVU.PeekContents()) return -1;

  auto* stage = new (std::nothrow) VekEISFilterPixelExposure();
  m_spPixelExposure.ReleaseAndSet(static_cast<VekEImageServer*>(stage));
  if (!stage) return -1;
  VekZObjContainer<VekEImageServer> gainMap;
  const int32_t c = chainFact, d = gainMapFact;
  if (c == d) {
    gainMap = m_spKORVU;
  } else if (c == d / 2 || c == d / 4) {
    gainMap = m_spKORVU;
    // Each round doubles the width and then the height, with the result of one round as the source
    // of the next.
    for (int pairs = c == d / 2 ? 1 : 2; pairs > 0; --pairs) {
      gainMap = DetailResize<VekEISFilter2xH>(gainMap);
      if (gainMap.PeekContents()) gainMap = DetailResize<VekEISFilter2xV>(gainMap);
      if (!gainMap.PeekContents()) return -1;
    }
  } else if (c <= d) {
    // Other coarser gain maps are refused, for example c = 1 with d = 8, which would need three
    // rounds.
    return -1;
  } else {
    // Here the chain is the coarser one, so the gain map has to shrink by c / d. The limit is
    // applied before the cast because converting a double beyond the int32_t range is undefined.
    const double r = static_cast<double>(c) / d;
    const double rounded = std::floor(r + 0.5);
    const int32_t n = rounded >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(rounded);
    // Only whole ratios pass. 8/4 gives r = 2 and n = 2; 3/2 gives r = 1.5 and n = 2, a gap of 0.5
    // that would have to fit into 1.5 times the allowance.
    if (!DetailWithin(n, r, r)) {
      // The message says that the gain map resolution is not an integer multiple and that the
      // automatic dodging correction cannot be used, followed by c and d.
      char message[256];
      std::snprintf(message, sizeof message,
                    "ゲインマップの解像度が整数倍ではありません。「自動覆い焼き」補正は使用できません。(%d/%d)", c, d);
      VekZDebug::Assert(0, "VekE/VEKE_Libraries/VekEDevelopISManager", 2963, message, 0);
      return -1;
    }
    // The pyramid stage gets its ratio before its source; for c = 8 and d = 4 the ratio is 2.
    gainMap.ReleaseAndSet(new (std::nothrow) VekEISFilterPyramid());
    if (!gainMap.PeekContents() || gainMap.PeekContents()->SetPyramid(n) != 0 ||
        ConnectToChainEnd(gainMap.PeekContents(), m_spKORVU) != 0)
      return -1;
  }
  if (stage->SetGainMapISContainer(gainMap) != 0 || stage->SetAdoptFactor(strength) != 0 ||
      ConnectToChainEnd(stage, *chainEnd) != 0)
    return -1;
  // The strength is remembered only after all inputs were accepted, since the reuse test above
  // compares against it.
  m_PixelExposureStrengthLast = strength;
  *rebuild = 1;
  *chainEnd = m_spPixelExposure;
  return 0;
}

// Extends state->m_ChainEnd stage by stage. A stage that appears, changes or goes away raises
// state->m_bRebuild, which makes the stages behind it rebuild as well. The scan pass leaves early,
// before exposure and shading; any stage that fails to connect ends the call with -1.
int16_t VekEDevelopISManager::ConnectCopyPenExposureStages(const VekBRawReadParam& param, _MODIFY_STATE* state) {
  // Copy pen: the strokes the develop parameters hold now.
  {
    VekZObjContainer<VekZPixelCopyMgr::VekZPixelCopyFastAccess> current(param.m_PixelCopyData);
    const VekZPixelCopyMgr::VekZPixelCopyFastAccess* table = current.PeekContents();
    uint8_t changed = 0;
    // Without strokes the stage is dropped and the chain end stays as it is. This counts as a
    // change only if a stage was held.
    if (!table || table->IsEmpty()) {
      changed = m_spCopyPen.PeekContents() ? 1 : 0;
      m_spCopyPen.ReleaseAndSet(static_cast<VekEImageServerFilterCache*>(nullptr));
    } else {
      bool build = true;
      if (!m_spCopyPen.PeekContents()) {
        changed = 1;
      } else {
        // m_spPixelCopyData holds the strokes of the last build. It is a different member from the
        // ms_ table that SetPixelCopyData fills.
        VekZObjContainer<VekZPixelCopyMgr::VekZPixelCopyFastAccess> previous(m_spPixelCopyData);
        const bool equal = previous.PeekContents() && previous.PeekContents()->Compare(*table) == 0;
        // Equal strokes still need a new stage if something earlier was rebuilt, because the held
        // one reads from the old source. In that case changed stays 0, as the rebuild flag is
        // already set.
        build = !equal || state->m_bRebuild;
        changed = equal ? 0 : 1;
      }
      if (build) {
        VekEImageServer* made = F::New(F::STAGE_COPYPEN);
        // The copy pen's type (3840) is a cache stage that Cast, which answers for the kinds
        // whose caches may be imported, does not take.
        VekEImageServerFilterCache* stage = dynamic_cast<VekEImageServerFilterCache*>(made);
        if (made && !stage) {
          // Not a cache stage: it cannot be held here.
          VekZObjContainer<VekEImageServer> discard(made);
        }
        // This also runs with a null stage, so a failed build leaves no old stage behind in the
        // holder.
        m_spCopyPen.ReleaseAndSet(stage);
        if (!stage) return -1;
        // Bits of m_GlobalCachePos choose which stages share a global cache: 16 the copy pen, 32
        // the cache after sharpening, 128 the gain-map scan.
        if (m_GlobalCachePos & 16) stage->m_pGlobalCache = &m_GlobalCacheMan4CopyPen;
        VekZObjContainer<VekZPixelCopyMgr::VekZPixelCopyFastAccess> previous(m_spPixelCopyData);
        // The stage receives the new strokes first and those of the previous build second; the
        // second pointer may be null.
        const VekZPixelCopyMgr::VekZPixelCopyFastAccess* tables[2] = {table, previous.PeekContents()};
        if (stage->SetSrcISContainer(state->m_ChainEnd) != 0 ||
            F::CallSetter(F::STAGE_COPYPEN, stage, "SetPixelCopyParam", {static_cast<double>(state->m_HalfResolutionFact)},
                    tables) != 0)
          return -1;
        // Stored only after the setter succeeded, and after the previous table was handed over, so
        // the next comparison is against strokes the stage was built with.
        m_spPixelCopyData = current;
      }
      // A reused stage becomes the chain end too, not only a new one.
      state->m_ChainEnd.ReleaseAndSet(static_cast<VekEImageServer*>(m_spCopyPen.PeekContents()));
    }
    if (changed) state->m_bRebuild = 1;
  }

  // The after-demosaic tone stage, unless a chroma noise chain placed it.
  if (!state->m_bCNRBuilt) {
    // The part of each gain that the nonlinear stage already carries is divided out, so that it is
    // not applied twice. A white balance gain of 2.0 over a nonlinear gain of 1.6 leaves 1.25.
    // Without that stage, or with a stored gain of 0, the divisor is 1 and the full gain is
    // passed.
    const auto rawGain = [this](double gain) { return m_spNonlinear.PeekContents() && gain != 0.0 ? gain : 1.0; };
    if (ConnectNonlinearAfter(&state->m_ChainEnd, &state->m_bRebuild, state->m_WBGainR / rawGain(m_NonlinearGainR),
                              state->m_WBGainB / rawGain(m_NonlinearGainB),
                              state->m_NormalizedBrightnessGain / rawGain(m_NonlinearGainG), state->m_ColorLimit[0],
                              state->m_ColorLimit[1], state->m_ColorLimit[2], state->m_ColorLimitDynamicRange,
                              state->m_PixelMax[1]) != 0)
      return -1;
  }

  if (VekZGlobalFlags::m_bSupportVekEKORVU && state->m_bScanPass) {
    // The gain-map scan: its stage hangs off the chain end without becoming it.
    state->m_bEndRun = 1;
    // With nothing rebuilt earlier, the held scan stage still reads from the right source and is
    // kept.
    if (!state->m_bRebuild && m_spKORVU.PeekContents()) return 0;
    _VEKZMATRIX3 s = VekZMatrix3::m_unit;
    // A failed read may have left s partly written, so it is set back to the unit matrix.
    if (param.GetSensor2sRGB(&s) != 0) s = VekZMatrix3::m_unit;
    const _VEKZMATRIX3 w = VekZColorCIE::GetsRGB2VEKRGB();
    // k is s times w with both the rows and the columns of w in reverse order, which swaps its
    // first and third channel on input and output. For example k(0,0) = s(0,0)·w(2,2) +
    // s(0,1)·w(1,2) + s(0,2)·w(0,2). With s as the unit matrix, k is just the reversed w.
    _VEKZMATRIX3 k = VekZMatrix3::m_zero;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        DetailAt(k, i, j) = DetailAt(s, i, 0) * DetailAt(w, 2, 2 - j) + DetailAt(s, i, 1) * DetailAt(w, 1, 2 - j) +
                            DetailAt(s, i, 2) * DetailAt(w, 0, 2 - j);
    auto* stage = new (std::nothrow) VekEISFilterKORVU();
    m_spKORVU.ReleaseAndSet(static_cast<VekEImageServer*>(stage));
    if (!stage) return -1;
    // The cache pointer is set in both cases, with null when bit 128 is off.
    stage->SetGlobalCache((m_GlobalCachePos & 128) ? &m_GlobalCacheMan4KORVU : nullptr);
    if (stage->SetWhiteValue(state->m_PixelMax[1]) != 0 || stage->SetColorMatrix(&k) != 0 ||
        ConnectToChainEnd(stage, state->m_ChainEnd) != 0)
      return -1;
    return 0;
  }
  if (VekZGlobalFlags::m_bSupportVekEKORVU) {
    // The scan reduction goes in as the gain map's factor and the half-resolution factor as the
    // chain's; their ratio decides how the gain map is resized.
    if (ConnectPixelExposure(&state->m_ChainEnd, &state->m_bRebuild, state->m_FactKORVU, state->m_HalfResolutionFact,
                             state->m_ScanReduction) != 0)
      return -1;
    if (m_spPixelExposure.PeekContents()) {
      const VekERawInfo* info = state->m_pRawInfo;
      // The adjustment is the inverse of the develop gain, so a gain of 2 gives 0.5; without a
      // valid gain it is 1. It is set on a reused stage as well, because ConnectPixelExposure does
      // not compare this value.
      const double exposure = info && info->m_bDevelopGainValid ? info->m_DevelopGain : 1.0;
      VekEISFilterPixelExposure* exposureStage = VekEISFilterPixelExposure::Cast(m_spPixelExposure.PeekContents());
      if (!exposureStage || exposureStage->SetGainAdjust(1.0 / exposure) != 0)
        return -1;
    }
  }
  // Shading behind the exposure stage when the shading position says so.
  if (m_sgModeDefault == SHADING_AFTER_EXPOSURE &&
      ConnectShading(&state->m_ChainEnd, state->m_pRawInfo, &state->m_bRebuild) != 0)
    return -1;
  return 0;
}

// Chains two passes of the same filter, direction 0 and then direction 1, the second reading from
// the first. The parameters are remembered only when both are in place.
int16_t VekEDevelopISManager::ConnectGaussian(VekZObjContainer<VekEImageServer>* chainEnd, uint8_t* rebuild,
                                              double radius, int32_t adoptiveA, int32_t adoptiveB, uint8_t inverse) {
  if (!chainEnd || !rebuild) return -1;
  const bool unchanged = m_spGaussianPreprocess.PeekContents() &&
                         DetailWithin(m_GaussianParamLast.m_Radius, radius, radius) &&
                         m_GaussianParamLast.m_AdoptiveA == adoptiveA && m_GaussianParamLast.m_AdoptiveB == adoptiveB &&
                         m_GaussianParamLast.m_bInverse == inverse;
  bool changed = !unchanged;
  // The lambda captures changed by reference, so a value altered between the two calls affects the
  // second. Moving *chainEnd on, for a kept stage too, is what makes the first pass the source of
  // the second.
  const auto pass = [&](VekZObjContainer<VekEImageServer>* holder, uint8_t direction) -> int16_t {
    if (changed || *rebuild) {
      auto* stage = new (std::nothrow) VekEISFilterGaussianPreprocess();
      holder->ReleaseAndSet(static_cast<VekEImageServer*>(stage));
      if (!stage || stage->Set(radius, direction, -1, 0.005, 2.718281828459045, inverse) != 0 ||
          stage->SetAdoptive(adoptiveA, adoptiveB) != 0 || ConnectToChainEnd(stage, *chainEnd) != 0)
        return -1;
    }
    *chainEnd = *holder;
    return 0;
  };
  if (pass(&m_spGaussianPreprocess, 0) != 0) return -1;
  // If only the second stage is missing, the first can be kept, and the second is built on its
  // own.
  if (!m_spGaussian.PeekContents()) changed = true;
  if (pass(&m_spGaussian, 1) != 0) return -1;
  m_GaussianParamLast.m_Radius = radius;
  m_GaussianParamLast.m_AdoptiveA = adoptiveA;
  m_GaussianParamLast.m_AdoptiveB = adoptiveB;
  m_GaussianParamLast.m_bInverse = inverse;
  // The flag is raised after both passes. Had it been set already, both were rebuilt and it stays
  // set.
  if (changed) *rebuild = 1;
  return 0;
}

// Works through four sections in chain order. Each ends by folding its own changes into
// state->m_bRebuild, so a change in one forces the later ones to rebuild; moving a section or its
// final test would leave later stages reading from replaced sources.
int16_t VekEDevelopISManager::ConnectSharpDistortionStages(const VekBRawReadParam& param, _MODIFY_STATE* state) {
  const int32_t factor = state->m_HalfResolutionFact;
  // m_PixelMax is ordered blue, green, red.
  const uint16_t maxB = state->m_PixelMax[0], maxG = state->m_PixelMax[1], maxR = state->m_PixelMax[2];

  // ---- sharpening ----
  uint8_t sharpChanged = 0;
  // The flag is set only if at least one of the three holders had something to release.
  const auto dropSharp = [&] {
    for (VekZObjContainer<VekEImageServer>* holder : {&m_spSmartSharp3First, &m_spSmartSharp3Second, &m_spSmartSharp3})
      sharpChanged |= ReleaseStage(holder);
  };
  int32_t sharpFactor = 0, filterSize = 0, maxLevel = 0, factorNR = 0, factorHigh = 0, dotRemove = 0, forMinus = 0,
          antiCroma = 0;
  double minLevel = 0.0;
  uint8_t autoNoise = 0;
  // Sharpening applies only to sub-image 0 at factor 1. Otherwise the parameters are not even read
  // and method 0 removes the stages.
  const int32_t method = m_IntermediateSubImageNo != 0 || factor != 1
                             ? 0
                             : param.GetSharpnessF(&sharpFactor, &filterSize, &minLevel, &maxLevel, &factorNR,
                                                   &factorHigh, &dotRemove, &autoNoise, &forMinus, &antiCroma, nullptr);
  if (method == 0) {
    dropSharp();
  } else if (method == 1 || method == 11 || method == 15) {
    uint8_t firstChanged = 0, useInverse = 0;
    // Method 1 ignores the sharpness just read and works with the fixed factor 400.
    if (method == 1) sharpFactor = 400;
    if (method != 15) {
      // Methods 1 and 11 run without the Gaussian passes, so passes still held, or an inverse flag
      // left by the last build, mean that the first stage has to be made anew.
      firstChanged = m_spGaussianPreprocess.PeekContents() || m_spGaussian.PeekContents() ||
                     m_GaussianParamLast.m_bInverse != 0;
    } else {
      // Method 15 needs both Gaussian passes with exactly these settings: radius 0.7, adoptive
      // values -1 and 0, inverse on.
      const bool unchanged = m_spGaussianPreprocess.PeekContents() && m_spGaussian.PeekContents() &&
                             DetailWithin(m_GaussianParamLast.m_Radius, 0.7, 0.7) &&
                             m_GaussianParamLast.m_AdoptiveA == -1 && m_GaussianParamLast.m_AdoptiveB == 0 &&
                             m_GaussianParamLast.m_bInverse == 1;
      firstChanged = !unchanged;
      if (firstChanged || state->m_bRebuild) {
        // Raising the flag first makes ConnectGaussian build both passes even if its own
        // comparison finds them unchanged. If nothing changed, the call is skipped, since a held
        // first sharpening stage already reads from them.
        state->m_bRebuild = 1;
        if (ConnectGaussian(&state->m_ChainEnd, &state->m_bRebuild, 0.7, -1, 0, 1) != 0) return -1;
      }
      useInverse = 1;
    }
    if (!m_spSmartSharp3First.PeekContents()) firstChanged = 1;
    if (firstChanged || state->m_bRebuild) {
      auto* stage = new (std::nothrow) VekEISFilterSmartSharp3First();
      m_spSmartSharp3First.ReleaseAndSet(static_cast<VekEImageServer*>(stage));
      if (!stage || stage->SetUseInverse(useInverse) != 0 ||
          stage->SetUseThreadNum(GrantedParallelThreadNum(SMARTSHARP2_PREPROCESS), nullptr) != 0 ||
          stage->SetThreadDivAlgolithm(m_UseParallelThreadAlgo[SMARTSHARP2_PREPROCESS]) != 0 ||
          ConnectToChainEnd(stage, state->m_ChainEnd) != 0)
        return -1;
    }
    state->m_ChainEnd = m_spSmartSharp3First;

    // The first stage depends only on the method, while the last two depend on the parameter
    // values; a new strength therefore replaces those two and keeps the first.
    sharpChanged = !m_spSmartSharp3.PeekContents() || firstChanged || sharpFactor != m_SharpFactorLast ||
                   !DetailWithin(m_SharpMinLevelLast, minLevel, minLevel) || maxLevel != m_SharpMaxLevelLast ||
                   factorNR != m_FactorNRLast || factorHigh != m_FactorHighLast || dotRemove != m_DotRemoveLevelLast ||
                   forMinus != m_SharpFactorForMinusLast || antiCroma != m_SharpAntiCromaLevelLast;
    if (!sharpChanged && !state->m_bRebuild) {
      // The second stage is not named here because the held third stage already reads from it.
      state->m_ChainEnd = m_spSmartSharp3;
    } else {
      // The white level is the mean of the three channel maxima, rounded down: 1000, 1001 and 1001
      // add up to 3002 and give 1000.
      const int32_t white = (int32_t{maxB} + maxG + maxR) / 3;
      auto* second = new (std::nothrow) VekEISFilterSmartSharp3Second();
      m_spSmartSharp3Second.ReleaseAndSet(static_cast<VekEImageServer*>(second));
      if (!second || second->SetDotRemoveLevel(minLevel, dotRemove) != 0) return -1;
      second->m_WhiteLevel = white;
      if (ConnectToChainEnd(second, state->m_ChainEnd) != 0) return -1;
      state->m_ChainEnd = m_spSmartSharp3Second;
      auto* third = new (std::nothrow) VekEISFilterSmartSharp3();
      m_spSmartSharp3.ReleaseAndSet(static_cast<VekEImageServer*>(third));
      if (!third || third->SetUseThreadNum(GrantedParallelThreadNum(SMARTSHARP2), nullptr) != 0 ||
          third->SetThreadDivAlgolithm(m_UseParallelThreadAlgo[SMARTSHARP2]) != 0 ||
          third->SetParameterSmartSharp(sharpFactor, minLevel, maxLevel, factorNR, factorHigh, forMinus, antiCroma) != 0)
        return -1;
      third->m_WhiteLevel = white;
      if (ConnectToChainEnd(third, state->m_ChainEnd) != 0) return -1;
      state->m_ChainEnd = m_spSmartSharp3;
      // The values are recorded after the whole group is connected, so a build that fails midway
      // does not replace the values of the last complete one.
      m_SharpFactorLast = sharpFactor;
      m_SharpMinLevelLast = minLevel;
      m_SharpMaxLevelLast = maxLevel;
      m_FactorNRLast = factorNR;
      m_FactorHighLast = factorHigh;
      m_DotRemoveLevelLast = dotRemove;
      m_SharpFactorForMinusLast = forMinus;
      m_SharpAntiCromaLevelLast = antiCroma;
      // Methods 1 and 11 store 0 here and method 15 stores 1, which lets the next call notice a
      // switch between them.
      m_GaussianParamLast.m_bInverse = useInverse;
    }
  } else {
    // Any other method code is refused before the chain is touched.
    return -1;
  }
  if (sharpChanged) state->m_bRebuild = 1;
  // The threading stage is wanted only when it is enabled and there is a sharpening result to
  // serve.
  if (ConnectThreadIS(&state->m_ChainEnd, &state->m_bRebuild, &m_spThreadIS[AFTER_SHARP],
                      m_bThreadEnable[AFTER_SHARP] && m_spSmartSharp3.PeekContents()) != 0)
    return -1;

  // ---- distortion values, read early: the cache rule asks for the method ----
  double adoptFact = 0.0, pow3 = 0.0, pow5 = 0.0;
  VekZCnvPolyLine curve;
  VekBRawReadParam::_ZOOMTYPE zoomType = VekBRawReadParam::ZOOMTYPE_DEFAULT;
  VekBRawReadParam::_ZOOMQUALITY zoomQuality = VekBRawReadParam::ZOOMQUALITY_DEFAULT;
  int32_t distortion = param.GetDistortion(&adoptFact, &curve, &zoomType, &zoomQuality, &pow3, &pow5);
  double rotate = 0.0, vertical = 0.0, horizontal = 0.0, shift = 0.0;
  const int32_t rotation = param.GetRotAffine(&rotate, &vertical, &horizontal, &shift);
  VekZObjContainer<VekEImageServerInput> input(m_spInputIS);

  // ---- cache after sharpening ----
  bool wanted = m_ccAfterSharp == CACHE_ON;
  // CACHE_ON and CACHE_OFF are obeyed as they stand. For any other setting one reason is enough: a
  // chain end that reports overhead for partial reads, no earlier cache for input that is not
  // 48-bit, sharpening, an aspect type other than 0, rotation or distortion.
  if (m_ccAfterSharp != CACHE_ON && m_ccAfterSharp != CACHE_OFF) {
    const VekEImageServer* end = state->m_ChainEnd.PeekContents();
    wanted = (end && end->IsOverheadPartialGet()) || (!m_spCacheAfterDemosaic.PeekContents() && !state->m_b48BitInput) ||
             m_spSmartSharp3.PeekContents() || (input.PeekContents() && input.PeekContents()->GetAspectType() != 0) ||
             rotation != 0 || distortion != 0;
  }
  uint8_t cacheChanged = 0;
  if (!wanted) {
    cacheChanged = m_spCacheAfterSharp.PeekContents() ? 1 : 0;
    m_spCacheAfterSharp.ReleaseAndSet(static_cast<VekEImageServerFilterCache*>(nullptr));
  } else {
    if (state->m_bRebuild || !m_spCacheAfterSharp.PeekContents()) {
      // This must be read before the holder is replaced. It is 1 only for a cache that was not
      // there before; when one is exchanged, the rebuild flag is already set.
      cacheChanged = m_spCacheAfterSharp.PeekContents() ? 0 : 1;
      auto* cache = new (std::nothrow) VekEImageServerFilterCache();
      m_spCacheAfterSharp.ReleaseAndSet(cache);
      if (!cache) return -1;
      if (m_GlobalCachePos & 32) cache->m_pGlobalCache = &m_GlobalCacheMan4AfterSharp;
      if (cache->SetSrcISContainer(state->m_ChainEnd) != 0) return -1;
    }
    state->m_ChainEnd.ReleaseAndSet(static_cast<VekEImageServer*>(m_spCacheAfterSharp.PeekContents()));
  }
  if (cacheChanged) state->m_bRebuild = 1;

  // ---- vertical doubling ----
  uint8_t doublingChanged = 0;
  // The end is read again, because the cache may have become the chain end by now.
  const VekEImageServer* end = state->m_ChainEnd.PeekContents();
  if (end && end->GetAspectType() == 1) {
    // Algorithm 1 is kept for sub-image 0 at factor 1; intermediate and reduced images use 0.
    const int32_t algorithm = m_IntermediateSubImageNo == 0 && factor == 1 ? 1 : 0;
    doublingChanged = !m_sp2xV.PeekContents() || algorithm != m_2xVAlgorithmLast;
    if (doublingChanged || state->m_bRebuild) {
      auto* stage = new (std::nothrow) VekEISFilter2xV();
      m_sp2xV.ReleaseAndSet(static_cast<VekEImageServer*>(stage));
      if (!stage || stage->SetEnlargeAlgolithm(static_cast<VekEISFilter2xV::ENLARGE_ALGOLITHM>(algorithm)) != 0 ||
          ConnectToChainEnd(stage, state->m_ChainEnd) != 0)
        return -1;
      m_2xVAlgorithmLast = algorithm;
    }
    state->m_ChainEnd = m_sp2xV;
  } else {
    // Other aspect types need no doubling, so a stage left from an earlier call is released.
    doublingChanged = ReleaseStage(&m_sp2xV);
  }
  if (doublingChanged) state->m_bRebuild = 1;

  // ---- distortion ----
  if (distortion == 10) {
    // Method 10 builds its own curve, so points delivered by GetDistortion are cleared first.
    curve.SetPoint(nullptr, 0, 0);
    const VekERawInfo* info = state->m_pRawInfo;
    // The two tables are paired by index and must be equally long. If this test fails, the code
    // stays 10, which no branch below handles, and config remains 0.
    if (info && info->m_bDistortionValid && info->m_Distortion1.GetCount() == info->m_Distortion2.GetCount()) {
      const int32_t n = info->m_Distortion1.GetCount();
      const double f = param.GetDistortionBlendInfNearFact();
      std::vector<_VEKZVECTOR2> points(static_cast<size_t>(n > 0 ? n : 0));
      for (int32_t i = 0; i < n; ++i) {
        const _VEKZVECTOR2& inf = info->m_Distortion1[i];
        const _VEKZVECTOR2& near = info->m_Distortion2[i];
        // x comes from the first table alone and only y is blended: f = 1 gives the first table, f
        // = 0 the second. With f = 0.25, 0.04 and 0.08 become 0.01 + 0.06 = 0.07.
        points[static_cast<size_t>(i)] = _VEKZVECTOR2{inf.x, f * inf.y + (1.0 - f) * near.y};
      }
      curve.SetPoint(points.data(), n, 0);
      // From here on the blended curve is handled like one that came with the parameters.
      distortion = 2;
    }
  }
  const int32_t zoomTypeCode = zoomType == 1 ? 4 : 3;
  int32_t zoomQualityCode = zoomQuality == 0 ? 2 : zoomQuality == 2 ? 5 : 3;
  // At a reduction of 4 or more the quality asked for is overruled.
  if (factor >= 4) zoomQualityCode = 2;
  // Positions outside the image are filled with a grey of 18 percent of the green maximum, rounded
  // down: 4095 gives 737.1 and so 737.
  const uint16_t outside = static_cast<uint16_t>(std::floor(18.0 * maxG / 100.0));
  const uint16_t outsidePixel[3] = {outside, outside, outside};
  // The shift is left out on purpose of this test: on its own it does not call for a stage.
  const bool neutral = NearZero(rotate) && NearZero(vertical) && NearZero(horizontal);
  const auto method3 = [&] {
    // Nothing is to be corrected if the adoption factor is not positive, or if pow3 is about 0.5
    // with pow5 about 0. Even then a rotation or affine value still needs the stage.
    const bool flat = !(adoptFact > 0.0) || (DetailWithin(pow3, 0.5, 0.5) && NearZero(pow5));
    return flat && neutral ? 0 : 1;
  };
  // 0 no stage, 1 polynomial, 2 curve.
  int32_t config = 0;
  if (distortion == 0) {
    if (rotation != 0 && !neutral) {
      config = 1;
      // With no distortion chosen, the polynomial stage serves for rotation and affine alone, so
      // its adoption factor and pow3 are zeroed.
      adoptFact = 0.0;
      pow3 = 0.0;
    }
  } else if (distortion == 1 || distortion == 2) {
    if (distortion == 1) {
      curve.SetPoint(nullptr, 0, 0);
      VekEImageInfo* info = input.PeekContents() ? input.PeekContents()->GetImageInfoPtr() : nullptr;
      // Method 1 takes its curve from the image info of the input. If there is none, the curve
      // stays empty and the next test decides.
      const VekZCnvPolyLine* given = info ? info->GetDistortion(-1.0) : nullptr;
      if (given) curve.SetPoint(given->GetPoints(), given->GetCount(), 0);
    }
    // A curve needs two points and a positive adoption factor to count. Without them, and with no
    // rotation or affine, the polynomial rule decides: an empty curve with factor 0.8 and pow3 0.3
    // gives config 1. With a rotation, config 2 is taken even for an empty curve.
    config = (curve.GetCount() < 2 || !(adoptFact > 0.0)) && neutral ? method3() : 2;
  } else if (distortion == 3) {
    config = method3();
  }

  uint8_t distortionChanged = 0;
  if (config == 0) {
    distortionChanged = ReleaseStage(&m_spDistortion);
    m_DistortionConfigLast = 0;
  } else {
    // A held stage is reused only in the configuration it was built in.
    bool same = m_spDistortion.PeekContents() && m_DistortionConfigLast == config && !state->m_bRebuild &&
                adoptFact == m_DistortionAdoptFactLast && zoomTypeCode == m_DistortionZoomTypeLast &&
                zoomQualityCode == m_DistortionZoomQualityLast && SameDouble(m_RotateAngLast, rotate) &&
                SameDouble(m_VerticalAffineFactLast, vertical) && SameDouble(m_HorizontalAffineFactLast, horizontal) &&
                SameDouble(m_ShiftAngLast, shift);
    // Only the values that this configuration uses are compared; the others may hold leftovers
    // from the other one.
    if (config == 1)
      same = same && SameDouble(m_DistortionPow3FactLast, pow3) && SameDouble(m_DistortionPow5FactLast, pow5);
    else
      same = same && m_DistortionCurveLast == curve;
    if (same) {
      state->m_ChainEnd = m_spDistortion;
    } else {
      // Set before the build, so that a failed attempt, which removes the stage, also makes later
      // stages rebuild.
      distortionChanged = 1;
      auto* stage = new (std::nothrow) VekEISFilterDistortion();
      m_spDistortion.ReleaseAndSet(static_cast<VekEImageServer*>(stage));
      // The first failing step sets status, and every later step is then skipped. A null stage
      // starts at -1 and is never dereferenced.
      int16_t status = stage ? 0 : -1;
      if (status == 0 && config == 1) {
        status = stage->SetUseThreadNum(GrantedParallelThreadNum(DISTORTION), nullptr);
        if (status == 0) status = stage->SetThreadDivAlgolithm(m_UseParallelThreadAlgo[DISTORTION]);
      }
      if (status == 0) status = stage->SetZoomType(zoomTypeCode);
      if (status == 0) status = stage->SetZoomQuality(zoomQualityCode);
      if (status == 0) status = ConnectToChainEnd(stage, state->m_ChainEnd);
      if (status == 0) status = stage->SetRotateAng(rotate);
      if (status == 0) status = stage->SetAffin(vertical, horizontal, shift);
      if (status == 0) status = config == 1 ? stage->SetPow3(adoptFact, pow3, pow5, 0.03) : stage->Set(adoptFact, &curve);
      if (status == 0) status = stage->SetOutOfPixelValue(outsidePixel);
      if (status != 0) {
        // The chain goes on without it; a stage that was not set up is never reused.
        ReleaseStage(&m_spDistortion);
        m_DistortionConfigLast = 0;
      } else {
        state->m_ChainEnd = m_spDistortion;
        m_DistortionConfigLast = config;
        m_DistortionAdoptFactLast = adoptFact;
        m_DistortionZoomTypeLast = zoomTypeCode;
        m_DistortionZoomQualityLast = zoomQualityCode;
        if (config == 1) {
          m_DistortionPow3FactLast = pow3;
          m_DistortionPow5FactLast = pow5;
        } else {
          // The points are set into the member because curve is local to this call and the next
          // call needs them for its comparison.
          m_DistortionCurveLast.SetPoint(curve.GetPoints(), curve.GetCount(), 0);
        }
        m_RotateAngLast = rotate;
        m_VerticalAffineFactLast = vertical;
        m_HorizontalAffineFactLast = horizontal;
        m_ShiftAngLast = shift;
      }
    }
  }
  if (distortionChanged) state->m_bRebuild = 1;

  // This threading stage depends on the vertical doubling but sits behind the distortion, at the
  // very end of the section.
  return ConnectThreadIS(&state->m_ChainEnd, &state->m_bRebuild, &m_spThreadIS[AFTER_2XV],
                         m_bThreadEnable[AFTER_2XV] && m_sp2xV.PeekContents());
}
