// The raw side of the chain rebuild before the tone stage (the input stages, defects, TMC,
// the cache after TMC, the two-sample conversion and the band noise reduction), and the
// remembered values of the raw side's stages.
#include <cmath>
#include <new>

#include "VekEDevelopISManager.h"
#include "VekEISFilterBandNR.h"
#include "VekEDevelopISManagerStages.h"
#include "VekEISDevelopDemosaic43A.h"
#include "VekEISDevelopDefects.h"
#include "VekEISDevelopSR2Bayer.h"
#include "VekEISDevelopTMC.h"
#include "VekEISFilterH2S45.h"
#include "VekEISFilterInterGrad.h"
#include "VekEISFilterScanMax.h"
#include "VekEISFilterImageRect.h"
#include "VekEISFilterMultiplexer.h"
#include "VekEISInputBayerPanaRAW.h"
#include "VekEISPanaRemoveBlack.h"
#include "VekEISInputJpeg4Develop.h"
#include "VekEISInputTiff4Develop.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZGlobalFlags.h"
#include "VekZMath.h"

using namespace VekEDevelopStages;

namespace {

typedef VekEDevelopStageFactory F;

// The develop inputs of JPEG and TIFF files take InterGrad, which hands them the gradation,
// wide-gamut and colour-space settings at each open.
bool IsJpegTiffDevelopInput(const VekEImageServerInput* input) {
  return VekEISInputJpeg4Develop::Cast(input) || VekEISInputTiff4Develop::Cast(input);
}
// A Panasonic raw input whose empty samples the black removal fills.
bool IsPanasonicInputNeedingBlackRemoval(const VekEImageServerInput* input) {
  const VekEISInputBayerPanaRAW* pana = VekEISInputBayerPanaRAW::Cast(input);
  return pana && pana->IsNeedRemoveBlack();
}

// Compares count first, then column and row point by point in stored order. Two lists with the
// same points in a different order therefore count as different, and ConnectDefects then makes a
// new stage. Two empty lists are equal.
bool SameDefects(const VekZPixelDefects& a, const VekZPixelDefects& b) {
  if (a.GetCount() != b.GetCount()) return false;
  for (int32_t i = 0; i < a.GetCount(); ++i)
    if (a.GetPoint(i).column != b.GetPoint(i).column || a.GetPoint(i).row != b.GetPoint(i).row) return false;
  return true;
}

// The hot-pixel removal level of a method of the develop parameters.
int32_t HotPixelLevelOfCode(int32_t code) {
  // The code is an index into the table: code 3 gives level 22, code 0 gives 0. A code outside 0
  // to 5, such as one read from the raw information, gives level 0 instead of reading past the
  // array.
  static const int32_t kLevels[6] = {0, 11, 12, 22, 23, 33};
  return code >= 0 && code <= 5 ? kLevels[code] : 0;
}

// An empty source is handed on as a null pointer with count 0, the same call ResetRawSideRecords
// uses to clear a curve, so GetPoints is not asked for on an empty line.
void CopyPolyLine(VekZCnvPolyLine* dst, const VekZCnvPolyLine& src) {
  if (src.GetCount() == 0)
    dst->SetPoint(nullptr, 0, 0);
  else
    dst->SetPoint(src.GetPoints(), src.GetCount(), 0);
}

void CopyDefects(VekZPixelDefects* dst, const VekZPixelDefects& src) { *dst = src; }

}  // namespace

// Takes over the remembered values together with the stage holders listed here. The two belong
// together: a Connect method keeps a held stage when the remembered values equal the wanted ones,
// so a value that does not describe the stage held beside it would let an outdated stage stay in
// the chain. A new record of this kind needs a line here and one in ResetRawSideRecords.
void VekEDevelopISManager::CopyRawSideRecords(const VekEDevelopISManager& source) {
  for (int32_t i = 0; i < 3; ++i) {
    CopyPolyLine(&m_NonlinearCurveLast[i], source.m_NonlinearCurveLast[i]);
    CopyPolyLine(&m_ShadingCurveLast[i], source.m_ShadingCurveLast[i]);
  }
  CopyDefects(&m_PixelDefects, source.m_PixelDefects);
  m_ShadingFactorLast = source.m_ShadingFactorLast;
  m_ShadingSensorSizeLast = source.m_ShadingSensorSizeLast;
  m_ShadingFocalLengthLast = source.m_ShadingFocalLengthLast;
  m_ShadingFocalLength35Last = source.m_ShadingFocalLength35Last;
  m_ShadingAngLast = source.m_ShadingAngLast;
  m_ShadingCenterFactWidthLast = source.m_ShadingCenterFactWidthLast;
  m_ShadingCenterFactHeightLast = source.m_ShadingCenterFactHeightLast;
  m_RBAdoptFactRLast = source.m_RBAdoptFactRLast;
  m_RBAdoptFactBLast = source.m_RBAdoptFactBLast;
  for (int32_t i = 0; i < 2; ++i) CopyPolyLine(&m_RBCurveLast[i], source.m_RBCurveLast[i]);
  m_RBLinearFactRLast = source.m_RBLinearFactRLast;
  m_RBLinearFactBLast = source.m_RBLinearFactBLast;
  m_RBZoomQualityLast = source.m_RBZoomQualityLast;
  m_spCromaNRPreprocess = source.m_spCromaNRPreprocess;
  m_spCromaNRH = source.m_spCromaNRH;
  m_spCromaNRV = source.m_spCromaNRV;
  m_spCromaNRPreprocess2 = source.m_spCromaNRPreprocess2;
  m_spCromaNRH2 = source.m_spCromaNRH2;
  m_spCromaNRV2 = source.m_spCromaNRV2;
  m_CromaNRLevelLast = source.m_CromaNRLevelLast;
  m_spPyramid = source.m_spPyramid;
}

// Releases the noise-reduction and pyramid holders and puts the remembered values back to their
// starting state. Stages held in other members, such as m_spDefects or m_spTMC, are not released
// here.
void VekEDevelopISManager::ResetRawSideRecords() {
  // ReleaseAndSet is called with holders as well as with pointers in this code; the typed variable
  // makes this call plainly the pointer form.
  VekZObjContents* none = nullptr;
  for (VekZObjContainer<VekEImageServer>* holder : {&m_spCromaNRPreprocess, &m_spCromaNRH, &m_spCromaNRV,
                                                    &m_spCromaNRPreprocess2, &m_spCromaNRH2, &m_spCromaNRV2,
                                                    &m_spPyramid})
    holder->ReleaseAndSet(none);
  const double correction[5] = {100.0, 65535.0, 1.0, 1.0, 1.0};
  for (int32_t i = 0; i < 5; ++i) m_NonlinearCorrectionValuesLast[i] = correction[i];
  for (int32_t i = 0; i < 3; ++i) {
    m_NonlinearCurveLast[i].SetPoint(nullptr, 0, 0);
    m_ShadingCurveLast[i].SetPoint(nullptr, 0, 0);
  }
  // An empty list, so the next SameDefects test matches only when the wanted list has no points
  // either.
  m_PixelDefects = VekZPixelDefects();
  m_ShadingFactorLast = 0.0;
  m_ShadingSensorSizeLast = m_ShadingFocalLengthLast = m_ShadingFocalLength35Last = 0.0;
  m_ShadingAngLast = m_ShadingCenterFactWidthLast = m_ShadingCenterFactHeightLast = 0.0;
  m_RBAdoptFactRLast = m_RBAdoptFactBLast = 0.0;
  for (VekZCnvPolyLine& curve : m_RBCurveLast) curve.SetPoint(nullptr, 0, 0);
  m_RBLinearFactRLast = m_RBLinearFactBLast = 0.0;
  m_RBZoomQualityLast = 0;
  m_CromaNRLevelLast = 0;
}

// ---------------------------------------------------------------------------------------
// Input stages

int16_t VekEDevelopISManager::ConnectInputStages(const VekBRawReadParam& param, _MODIFY_STATE* state) {
  VekZObjContainer<VekEImageServerInput> inputHolder(m_spInputIS);
  VekEImageServerInput* input = inputHolder.PeekContents();
  if (!input) return -1;

  // InterGrad: JPEG and TIFF develop inputs only.
  if (!IsJpegTiffDevelopInput(input)) {
    // Taking a held stage out is a change as well: the stages after it were connected behind it
    // and must be connected again.
    if (ReleaseStage(&m_spInterGrad)) state->m_bRebuild = 1;
  } else {
    VekBRawReadTypeDefine::_COLORSPACE inputCS = VekBRawReadTypeDefine::CS_NONE;
    param.GetColorSpace(nullptr, nullptr, nullptr, &inputCS);
    // Only the values 0 to 2 are passed on; any other colour space becomes -1. The code is also
    // what m_InputCSLast remembers, so two different values outside the range do not cause a
    // rebuild.
    const int32_t code = (inputCS >= 0 && inputCS <= 2) ? static_cast<int32_t>(inputCS) : -1;
    const VekEImageInfo* info = input->GetImageInfoPtr();
    const int32_t ii = info ? static_cast<int32_t>(info->GetPixelFormatII()) : -1;
    // The gradation is switched on only for the main image at full resolution and for the listed
    // pixel formats. When it is off the stage is still placed, with 0 as its setting, so a change
    // between on and off is found by comparing with m_bInterGradLast.
    const uint8_t on = m_IntermediateSubImageNo == 0 && state->m_HalfResolutionFact == 1 && info &&
                       (ii == 24 || ii == 25 || ii == 28 || ii == 29 || ii == 30);
    const uint8_t wide = VekZGlobalFlags::m_bInputJPEGsYCC;
    // Keeping the stage needs all of these: it exists, nothing before it changed, and its three
    // settings equal the remembered ones. A new setting of this stage must join this test, the
    // setters and the records below.
    if (m_spInterGrad.PeekContents() && !state->m_bRebuild && on == m_bInterGradLast &&
        wide == m_bWideGamutModeLast && code == m_InputCSLast) {
      state->m_ChainEnd = m_spInterGrad;
    } else {
      state->m_bRebuild = 1;
      const int16_t st = PlaceStage(
          &m_spInterGrad, static_cast<VekEImageServer*>(new (std::nothrow) VekEISFilterInterGrad()),
          &state->m_ChainEnd,
          [&](VekEImageServer* made) -> int16_t {
            VekEISFilterInterGrad* stage = VekEISFilterInterGrad::Cast(made);
            int16_t r = stage->SetInterGrad(on);
            if (r == 0) r = stage->SetWideGamutMode(wide);
            if (r == 0) r = stage->SetInputCS(static_cast<VekEImageTypeDefine::_COLORSPACE>(code));
            return r;
          },
          &NoSetters);
      if (st != 0) return -1;
      // Recorded only after the stage was placed, so a failed build does not leave settings that
      // were never put into effect.
      m_bInterGradLast = on;
      m_bWideGamutModeLast = wide;
      m_InputCSLast = code;
    }
  }

  // ImageRect: the active area when it is smaller than the image.
  bool rectWanted = VekZGlobalFlags::m_bSupportVekEActiveRect || input->GetCFALayout() != 1;
  const VekZRect active = input->GetImageActiveRect(), image = input->GetImageRect();
  if (rectWanted && active.left == image.left && active.top == image.top && active.right == image.right &&
      active.bottom == image.bottom)
    rectWanted = false;
  if (!rectWanted) {
    if (ReleaseStage(&m_spImageRect)) state->m_bRebuild = 1;
  } else if (m_spImageRect.PeekContents() && !state->m_bRebuild) {
    // The rectangle itself is not remembered, so the decision to keep this stage rests on
    // m_bRebuild alone.
    state->m_ChainEnd = m_spImageRect;
  } else {
    state->m_bRebuild = 1;
    const _VEKZRECT rect = active;
    if (PlaceStage(
            &m_spImageRect, new (std::nothrow) VekEISFilterImageRect(), &state->m_ChainEnd,
            [&](VekEISFilterImageRect* stage) -> int16_t { return stage->SetImageRect(&rect); },
            [](VekEISFilterImageRect*) -> int16_t { return 0; }) != 0)
      return -1;
  }

  // Black removal of Panasonic raws.
  if (!IsPanasonicInputNeedingBlackRemoval(input)) {
    // This branch also covers inputs that are not Panasonic raws, since the helper answers false
    // when its cast gives null.
    if (ReleaseStage(&m_spPanaRemoveBlack)) state->m_bRebuild = 1;
  } else if (m_spPanaRemoveBlack.PeekContents() && !state->m_bRebuild) {
    state->m_ChainEnd = m_spPanaRemoveBlack;
  } else {
    state->m_bRebuild = 1;
    if (PlaceStage(&m_spPanaRemoveBlack, new (std::nothrow) VekEISPanaRemoveBlack(), &state->m_ChainEnd, &NoSetters,
                   &NoSetters) != 0)
      return -1;
  }

  // 43A: a fresh stage for the unusual colour-filter phases; not kept and not a change.
  const int32_t address = static_cast<int32_t>(state->m_ChainEnd.PeekContents()->GetColorAddress());
  if (address >= 4 && address <= 11) {
    // A local holder and no member: the stage is made on each pass through here, and after this
    // block it is reached only through the chain.
    VekZObjContainer<VekEImageServer> stage43A;
    if (PlaceStage(&stage43A, new (std::nothrow) VekEISDevelopDemosaic43A(), &state->m_ChainEnd, &NoSetters,
                   &NoSetters) != 0)
      return -1;
  }

  // Cleared first, then set by ConnectH2S to tell whether that stage is part of the chain.
  state->m_bH2S45 = 0;
  if (ConnectH2S(&state->m_ChainEnd, &state->m_bRebuild, &state->m_bH2S45) != 0) return -1;

  // ScanMax: the input's real maximum, when the input asks for it or the data are two-sample.
  double scanValue = 1.0;
  bool scanMax = false;
  if (VekZGlobalFlags::m_bSupportScanMax && input->GetCFALayout() == 1 && !state->m_b48BitInput &&
      input->IsNeedScanMax(&scanValue))
    scanMax = true;
  // The second reason to scan: the chain end, not the input, is asked for its format, because the
  // stages placed above may have changed it. It is tried only when the first reason did not apply.
  if (!scanMax && VekZGlobalFlags::m_bSupportScanSR && state->m_ChainEnd.PeekContents()->GetPixelFormat() == 47)
    scanMax = true;
  state->m_bScanMax = scanMax ? 1 : 0;
  if (!scanMax) {
    if (ReleaseStage(&m_spScanMax)) state->m_bRebuild = 1;
  } else if (m_spScanMax.PeekContents() && !state->m_bRebuild) {
    state->m_ChainEnd.ReleaseAndSet(m_spScanMax);
  } else {
    state->m_bRebuild = 1;
    auto* stage = new (std::nothrow) VekEISFilterScanMax();
    // The typed pointer is kept beside the cast one because the setter below needs SetScanValue,
    // which it calls on the scan class, while the holder works with the cache base class.
    if (PlaceStage(
            &m_spScanMax, static_cast<VekEImageServerFilterCache*>(stage), &state->m_ChainEnd,
            [&](VekEImageServerFilterCache*) -> int16_t {
              // Bit value 2 of m_GlobalCachePos chooses the shared cache manager for this stage;
              // ConnectCacheAfterTMC uses bit value 4 in the same way. Without the bit the pointer
              // is null.
              stage->m_pGlobalCache = (m_GlobalCachePos & 2u) ? &m_GlobalCacheMan4ScanMax : nullptr;
              return stage->SetScanValue(scanValue);
            },
            [](VekEImageServerFilterCache*) -> int16_t { return 0; }) != 0)
      return -1;
  }

  // Multiplexer of the dodging scan.
  if (VekZGlobalFlags::m_bSupportVekEKORVU) {
    // Once the scan is done, the multiplexer it read through must still be held. Without it the
    // main chain has nothing to continue from, so the build fails.
    if (state->m_bScanDone && !m_spMultiplexer.PeekContents()) return -1;
    // The sign does not matter: a factor of -0.5 needs the multiplexer as much as 0.5 does. A
    // factor within the allowance counts as zero, and the main pass then releases the stage.
    const uint8_t need = std::fabs(state->m_FactKORVU) > VekZMath::m_allowance;
    if (ConnectMultiplexerIS(&state->m_ChainEnd, &state->m_bRebuild, need, state->m_bScanPass) != 0) return -1;
    // After the scan every later stage is made anew (also when the flag was already set
    // and no InterGrad is held: that case does not fail).
    if (state->m_bScanDone) state->m_bRebuild = 1;
  }

  return ConnectThreadIS(&state->m_ChainEnd, &state->m_bRebuild, &m_spThreadIS[AFTER_BAYER_INPUT],
                         m_bThreadEnable[AFTER_BAYER_INPUT]);
}

// Places or keeps the H2S45 stage for inputs whose colour-filter layout is not 1, and releases it
// for layout 1. onChain reports which case applied. The rebuild flag is only ever raised here, not
// cleared, so a change found by an earlier stage is kept.
int16_t VekEDevelopISManager::ConnectH2S(VekZObjContainer<VekEImageServer>* chainEnd, uint8_t* rebuild,
                                         uint8_t* onChain) {
  if (!chainEnd || !chainEnd->PeekContents() || !rebuild || !onChain) return -1;
  bool changed = false;
  if (chainEnd->PeekContents()->GetCFALayout() == 1) {
    changed = ReleaseStage(&m_spH2S45);
    *onChain = 0;
  } else {
    if (m_spH2S45.PeekContents() && !*rebuild) {
      chainEnd->ReleaseAndSet(m_spH2S45);
    } else {
      changed = true;
      if (PlaceStage(&m_spH2S45, static_cast<VekEImageServer*>(new (std::nothrow) VekEISFilterH2S45()), chainEnd,
                     &NoSetters, &NoSetters) != 0)
        return -1;
    }
    *onChain = 1;
  }
  if (changed) *rebuild = 1;
  return 0;
}

// Serves two passes over the same input. The scan pass makes the multiplexer when needed and
// continues from an additional reader of it; the main pass continues from the held stage itself.
// Both can then draw on one source.
int16_t VekEDevelopISManager::ConnectMultiplexerIS(VekZObjContainer<VekEImageServer>* chainEnd, uint8_t* rebuild,
                                                   uint8_t need, uint8_t scanPass) {
  if (!chainEnd || !chainEnd->PeekContents() || !rebuild) return -1;
  if (!scanPass) {
    // The main pass does not create the stage. If it is needed but not held, the chain end stays
    // as it was and the call succeeds; if it is held, it is used even when the rebuild flag is
    // set, since a new one would break the link with the scan.
    if (need) {
      if (m_spMultiplexer.PeekContents()) chainEnd->ReleaseAndSet(m_spMultiplexer);
    } else if (ReleaseStage(&m_spMultiplexer)) {
      *rebuild = 1;
    }
    return 0;
  }
  // A kept multiplexer would still read the old predecessor after a change, so a set flag forces a
  // new one.
  if (*rebuild || !m_spMultiplexer.PeekContents()) {
    if (PlaceStage(
            &m_spMultiplexer, static_cast<VekEImageServerFilterCache*>(new (std::nothrow) VekEISFilterMultiplexer()),
            chainEnd, [](VekEImageServerFilterCache*) -> int16_t { return 0; },
            [](VekEImageServerFilterCache*) -> int16_t { return 0; }) != 0)
      return -1;
  }
  // The scan pass reads a further output of the multiplexer; the main chain reads the root.
  VekEISFilterMultiplexer* root = VekEISFilterMultiplexer::Cast(m_spMultiplexer.PeekContents());
  VekZObjContainer<VekEISFilterMultiplexer> reader;
  if (!root || root->GetMultiplexedIS(&reader) != 0 || !reader.PeekContents()) return -1;
  chainEnd->ReleaseAndSet(static_cast<VekEImageServer*>(reader.PeekContents()));
  return chainEnd->PeekContents() ? 0 : -1;
}

// ---------------------------------------------------------------------------------------
// Defects, TMC, the cache after TMC, SR conversion and band noise

int16_t VekEDevelopISManager::ConnectDefectsTMCStages(const VekBRawReadParam& param, _MODIFY_STATE* state) {
  if (ConnectDefects(param, state) != 0) return -1;
  if (ConnectTMC(param, state) != 0) return -1;
  const uint8_t threadOn = m_bThreadEnable[AFTER_TMC] && (m_spDefects.PeekContents() || m_spTMC.PeekContents());
  if (ConnectThreadIS(&state->m_ChainEnd, &state->m_bRebuild, &m_spThreadIS[AFTER_TMC], threadOn) != 0) return -1;
  if (ConnectCacheAfterTMC(state) != 0) return -1;
  if (ConnectSR(state) != 0) return -1;
  return ConnectBandNR(param, state);
}

// Works out the wanted level, values and defect list, then releases, keeps or replaces the stage.
// The records are written only after a successful placement, since the next build compares against
// them.
int16_t VekEDevelopISManager::ConnectDefects(const VekBRawReadParam& param, _MODIFY_STATE* state) {
  const VekERawInfo* raw = state->m_pRawInfo;
  // The hot-pixel level and values: the parameters' method, or what the last build used.
  int32_t level = m_RemoveHotPixelLevelLast;
  double values[3] = {m_HotPixelParamLast[0], m_HotPixelParamLast[1], m_HotPixelParamLast[2]};
  double a = 1.0, b = 0.0, c = 0.0;
  const int32_t method = static_cast<int32_t>(param.GetHotPixel(&a, &b, &c));
  // Codes 0 to 5 name a level directly, and 10 takes the mode from the raw information. With 10
  // but no valid mode the level becomes 0. Any other code leaves the level of the last build in
  // force.
  if (method >= 0 && method <= 5) {
    level = HotPixelLevelOfCode(method);
  } else if (method == 10) {
    if (raw && raw->m_bHotPixelModeValid) {
      level = HotPixelLevelOfCode(raw->m_HotPixelMode);
      // Mode 0 has level 0, so the numbers delivered by GetHotPixel are left in place and not
      // replaced from the raw information.
      if (raw->m_HotPixelMode != 0) {
        a = raw->m_HotPixelValues[0];
        b = raw->m_HotPixelValues[1];
        c = raw->m_HotPixelValues[2];
      }
    } else {
      level = 0;
    }
  }
  // The first two numbers change places: a = 1, b = 2, c = 3 is stored as 2, 1, 3, the order in
  // which SetRemoveHotPixel receives them. With method 0 the remembered values stay, so numbers
  // that have no use at level 0 do not force a new stage that is held for its defect list.
  if (method != 0) {
    values[0] = b;
    values[1] = a;
    values[2] = c;
  }

  const bool defectsValid = raw && raw->m_bDefectsValid;
  // The stage is left out for 48-bit inputs, for sub-images and for reductions beyond 2, and also
  // when there is neither a valid defect list nor a hot-pixel level. A valid list with level 0, or
  // a level above 0 without a valid list, is enough to want it.
  if (state->m_b48BitInput || m_IntermediateSubImageNo != 0 || state->m_HalfResolutionFact > 2 ||
      (!defectsValid && level == 0)) {
    if (ReleaseStage(&m_spDefects)) state->m_bRebuild = 1;
    return 0;
  }
  // An empty list that lives as long as the program, so the reference below has something to refer
  // to when there is no raw information.
  static const VekZPixelDefects kNoDefects;
  const VekZPixelDefects& defects = raw ? raw->m_Defects : kNoDefects;
  if (m_spDefects.PeekContents() && !state->m_bRebuild && SameDefects(m_PixelDefects, defects) &&
      level == m_RemoveHotPixelLevelLast && values[0] == m_HotPixelParamLast[0] &&
      values[1] == m_HotPixelParamLast[1] && values[2] == m_HotPixelParamLast[2]) {
    state->m_ChainEnd = m_spDefects;
    return 0;
  }
  state->m_bRebuild = 1;
  if (PlaceStage(
          &m_spDefects, new (std::nothrow) VekEISDevelopDefects(), &state->m_ChainEnd,
          [&](VekEISDevelopDefects* stage) -> int16_t {
            int16_t r = stage->SetPixelDefects(&defects);
            if (r == 0) r = stage->SetRemoveHotPixel(level, values[0], values[1], values[2]);
            return r;
          },
          &NoSetters) != 0)
    return -1;
  m_PixelDefects = defects;
  m_PixelDefects.MakeUpLineTbl();
  m_RemoveHotPixelLevelLast = level;
  for (int32_t i = 0; i < 3; ++i) m_HotPixelParamLast[i] = values[i];
  return 0;
}

// Finds the two correction factors, then releases, keeps or replaces the stage. The factors stay 0
// for 48-bit inputs, sub-images and reduced sizes, which leads to the release branch.
int16_t VekEDevelopISManager::ConnectTMC(const VekBRawReadParam& param, _MODIFY_STATE* state) {
  int32_t fact = 0, factGb = 0;
  if (!state->m_b48BitInput && m_IntermediateSubImageNo == 0 && state->m_HalfResolutionFact == 1) {
    int32_t direction = 0;
    const int32_t method = static_cast<int32_t>(param.GetTMC(&direction, &fact, &factGb));
    if (method == 0) {
      fact = factGb = 0;
    } else {
      // Method 1 reads the factors from the raw information, or uses 0 when they are not valid,
      // and sets the direction itself. Method 2 uses what GetTMC delivered, including its
      // direction. Other methods fail.
      if (method == 1) {
        const VekERawInfo* raw = state->m_pRawInfo;
        const bool valid = raw && raw->m_bTMCValid;
        fact = valid ? raw->m_TMCValue1 : 0;
        factGb = valid ? raw->m_TMCValue2 : 0;
        direction = 4;
      } else if (method != 2) {
        return -1;
      }
      // Only the vertical correction exists.
      if (direction != 4) return -1;
    }
  }
  // One factor other than 0 is enough to keep the stage; with both at 0 there is nothing to
  // correct.
  if (fact == 0 && factGb == 0) {
    if (ReleaseStage(&m_spTMC)) state->m_bRebuild = 1;
    return 0;
  }
  if (m_spTMC.PeekContents() && !state->m_bRebuild && fact == m_TMCFactLast && factGb == m_TMCFactGbLast) {
    state->m_ChainEnd = m_spTMC;
    return 0;
  }
  state->m_bRebuild = 1;
  if (PlaceStage(
          &m_spTMC, new (std::nothrow) VekEISDevelopTMC(), &state->m_ChainEnd,
          [&](VekEISDevelopTMC* stage) -> int16_t { return stage->SetVirticalTMC(fact, factGb); }, &NoSetters) != 0)
    return -1;
  m_TMCFactLast = fact;
  m_TMCFactGbLast = factGb;
  return 0;
}

// CACHE_ON and CACHE_OFF decide outright. For other settings the chain end decides: a cache is
// wanted when partial reads from it carry overhead, except for 48-bit inputs at a reduced size.
int16_t VekEDevelopISManager::ConnectCacheAfterTMC(_MODIFY_STATE* state) {
  bool wanted = false;
  if (m_ccAfterTMC == CACHE_ON)
    wanted = true;
  else if (m_ccAfterTMC != CACHE_OFF)
    wanted = state->m_ChainEnd.PeekContents()->IsOverheadPartialGet() &&
             !(state->m_b48BitInput && state->m_HalfResolutionFact != 1);
  if (!wanted) {
    if (ReleaseStage(&m_spCacheAfterTMC)) state->m_bRebuild = 1;
    return 0;
  }
  if (m_spCacheAfterTMC.PeekContents() && !state->m_bRebuild) {
    state->m_ChainEnd.ReleaseAndSet(m_spCacheAfterTMC);
    return 0;
  }
  state->m_bRebuild = 1;
  return PlaceStage(
             &m_spCacheAfterTMC, new (std::nothrow) VekEImageServerFilterCache(), &state->m_ChainEnd,
             [](VekEImageServerFilterCache* cache) -> int16_t {
               cache->m_pGlobalCache = (m_GlobalCachePos & 4u) ? &m_GlobalCacheMan4AfterTMC : nullptr;
               return 0;
             },
             [](VekEImageServerFilterCache*) -> int16_t { return 0; }) == 0
             ? 0
             : -1;
}

// Does nothing unless the chain end delivers the two-sample format 47. Otherwise it has the gains
// calculated, places the conversion with them, and takes the same gains out of the state so that
// later stages do not apply them twice.
int16_t VekEDevelopISManager::ConnectSR(_MODIFY_STATE* state) {
  if (state->m_ChainEnd.PeekContents()->GetPixelFormat() != 47) return 0;
  double gR = 1.0, gG = 1.0, gB = 1.0;
  // The reference gains are the white-balance gains with the brightness gain multiplied in; green
  // has only the brightness gain. With a brightness gain of 2 and a red gain of 1.5, red is 3 and
  // green is 2.
  const double g = state->m_NormalizedBrightnessGain;
  const double refR = g * state->m_WBGainR, refB = g * state->m_WBGainB;
  VekEISDevelopSR2Bayer::CalcGain(state->m_ChainEnd.PeekContents(), &gR, &gG, &gB, refR, g, refB);
  // Format 47 is kept for the main image at full size when the input is not 48-bit; the other
  // cases ask for 17.
  const _PIXEL_FORMAT format = static_cast<_PIXEL_FORMAT>(
      !state->m_b48BitInput && m_IntermediateSubImageNo == 0 && state->m_HalfResolutionFact == 1 ? 47 : 17);
  if (ConnectSR2Bayer(&state->m_ChainEnd, &state->m_bRebuild, format, gR, gG, gB, state->m_pRawInfo) != 0) return -1;
  // Must stand before the divisions below; a gain of 0 would spoil the state for the stages that
  // follow.
  if (gR == 0.0 || gG == 0.0 || gB == 0.0) return -1;
  // Example: brightness 2 and red 1.5 with gG = 2 and gR = 1.5 become brightness 1 and red 1.5 * 2
  // / 1.5 = 2. The red total falls from 3 to 2, which is exactly 3 / gR, and the green total from
  // 2 to 1.
  state->m_NormalizedBrightnessGain /= gG;
  state->m_WBGainR = state->m_WBGainR * gG / gR;
  state->m_WBGainB = state->m_WBGainB * gG / gB;
  return 0;
}

// Keeps the held conversion when format and gains match and nothing before it changed; otherwise
// it makes, sets up and connects a new one. Here the steps are written out instead of going
// through PlaceStage: the settings come first, then the connection, and only then does the stage
// become the chain end.
int16_t VekEDevelopISManager::ConnectSR2Bayer(VekZObjContainer<VekEImageServer>* chainEnd, uint8_t* rebuild,
                                              _PIXEL_FORMAT format, const double& gainR, const double& gainG,
                                              const double& gainB, const VekERawInfo* rawInfo) {
  if (!chainEnd || !rebuild) return -1;
  // The gains are calculated numbers, so they are compared with a tolerance; an exact test could
  // make a new stage over a rounding difference.
  const bool same = m_spSR2Bayer.PeekContents() && format == m_SR2BayerPixelFormatLast &&
                    VekZMath::IsNearlyEqual(m_SR2BayerGainLast[0], gainR) &&
                    VekZMath::IsNearlyEqual(m_SR2BayerGainLast[1], gainG) &&
                    VekZMath::IsNearlyEqual(m_SR2BayerGainLast[2], gainB);
  if (same && !*rebuild) {
    chainEnd->ReleaseAndSet(m_spSR2Bayer);
    return 0;
  }
  auto* stage = new (std::nothrow) VekEISDevelopSR2Bayer();
  // The holder receives the stage before any setter runs, so the error returns below need no
  // delete.
  m_spSR2Bayer.ReleaseAndSet(static_cast<VekEImageServer*>(stage));
  if (!stage || stage->SetPixelFormat(format) != 0 || stage->SetGain(gainR, gainG, gainB) != 0) return -1;
  if (rawInfo != nullptr) {
    // The two-sample entry of the white-balance presets: its red and blue gains, and its
    // develop gain as the sensitivity ratio; -1 where not valid.
    const VekERawInfo::_WB_PRESET_ENTRY& entry = rawInfo->m_WBPreset[VekERawInfo::WBP_SR2];
    const double ratioR = entry.m_WB.m_bValid ? entry.m_WB.m_GainR : -1.0;
    const double ratioB = entry.m_WB.m_bValid ? entry.m_WB.m_GainB : -1.0;
    const double ratioS = entry.m_bGainValid ? entry.m_Gain : -1.0;
    if (stage->SetHoneycombRGain(ratioR, ratioB, ratioS) != 0) return -1;
  }
  if (ConnectToChainEnd(stage, *chainEnd) != 0) return -1;
  *chainEnd = m_spSR2Bayer;
  m_SR2BayerPixelFormatLast = format;
  m_SR2BayerGainLast[0] = gainR;
  m_SR2BayerGainLast[1] = gainG;
  m_SR2BayerGainLast[2] = gainB;
  // When the values are the same, this point is reached only because the flag was already set, so
  // there is nothing to add.
  if (!same) *rebuild = 1;
  return 0;
}

// Places a pair of stages, the preprocess and the noise reduction behind it, or neither. It
// applies to the main image at full resolution in format 17 or 48 with a level above 0.
int16_t VekEDevelopISManager::ConnectBandNR(const VekBRawReadParam& param, _MODIFY_STATE* state) {
  int32_t level = 0;
  param.GetDevelopMethod(nullptr, nullptr, nullptr, nullptr, nullptr, &level, nullptr);
  const int32_t format = static_cast<int32_t>(state->m_ChainEnd.PeekContents()->GetPixelFormat());
  const bool wanted = m_IntermediateSubImageNo == 0 && state->m_HalfResolutionFact == 1 &&
                      (format == 17 || format == 48) && level > 0;
  if (!wanted) {
    // Asked before the releases, because afterwards the holder is empty and the change could no
    // longer be seen.
    const bool held = m_spBandNRD200.PeekContents() != nullptr;
    ReleaseStage(&m_spBandNRD200Preprocess);
    ReleaseStage(&m_spBandNRD200);
    if (held) state->m_bRebuild = 1;
    return 0;
  }
  // Only the second stage becomes the chain end, as it already reads through the preprocess stage.
  if (m_spBandNRD200.PeekContents() && level == m_BandNRLevelLast && !state->m_bRebuild) {
    state->m_ChainEnd = m_spBandNRD200;
    return 0;
  }
  state->m_bRebuild = 1;
  // The level is scaled to a small strength that is used for both arguments: level 4 gives 0.0002.
  const double strength = level * 0.00005;
  int16_t st = PlaceStage(
      &m_spBandNRD200Preprocess, new (std::nothrow) VekEISFilterBandNRD200Preprocess(), &state->m_ChainEnd,
      [&](VekEISFilterBandNRD200Preprocess* stage) -> int16_t { return stage->Set(strength, strength); },
      [](VekEISFilterBandNRD200Preprocess*) -> int16_t { return 0; });
  if (st == 0)
    st = PlaceStage(
        &m_spBandNRD200, new (std::nothrow) VekEISFilterBandNRD200(), &state->m_ChainEnd,
        [](VekEISFilterBandNRD200*) -> int16_t { return 0; }, [](VekEISFilterBandNRD200*) -> int16_t { return 0; });
  if (st != 0) {
    // Neither half stays without the other.
    ReleaseStage(&m_spBandNRD200Preprocess);
    ReleaseStage(&m_spBandNRD200);
    return -1;
  }
  // Reached only when both stages are in place, so the remembered level describes a complete pair.
  m_BandNRLevelLast = level;
  return 0;
}
