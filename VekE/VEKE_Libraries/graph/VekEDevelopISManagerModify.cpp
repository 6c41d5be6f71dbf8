// The chain rebuild frame: locks, the skip test, the automatic-dodging scan pass, the
// values prepared before the first stage, the segments in their order, and the exits.
#include <cmath>

#include "VekEDevelopColorSetup.h"
#include "VekEDevelopHostServices.h"
#include "VekEDevelopISManager.h"
#include "VekEISInputBayerGP.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekYPerformanceProfiler.h"
#include "VekZDebug.h"
#include "VekZGlobalFlags.h"
#include "VekZMath.h"

namespace {

// "Time taken" and "times skipped" of the rebuild, made on first use.
VekYPerformanceProfiler& ModifyTimeSection() {
  static VekYPerformanceProfiler section("VekEDevelopISManager::Modify() : かかる時間");
  return section;
}
VekYPerformanceProfiler& ModifySkipSection() {
  static VekYPerformanceProfiler section("VekEDevelopISManager::Modify() : 端折れた回数");
  return section;
}

// Holds the manager's lock, then the family lock, for the whole rebuild; releases them in
// the reverse order on every exit (exceptions included).
class ModifyLocks {
 public:
  explicit ModifyLocks(VekEDevelopISManager& manager) : m_own(manager.m_BlockSemaphore) {
    m_own.Lock();
    m_family = manager.m_spSharedSemaphore;
    if (m_family.PeekContents()) m_family.PeekContents()->m_BlockSemaphore.Lock();
  }
  ~ModifyLocks() {
    if (m_family.PeekContents()) m_family.PeekContents()->m_BlockSemaphore.Unlock();
    m_own.Unlock();
  }
  ModifyLocks(const ModifyLocks&) = delete;
  ModifyLocks& operator=(const ModifyLocks&) = delete;

 private:
  VekZBlockSemaphore& m_own;
  VekZObjContainer<VekEDevelopISManager::VekEDevelopISManagerBlockSemaphore> m_family;
};

// Leaves the time section on every exit after it was entered.
class ModifyTimeScope {
 public:
  ModifyTimeScope() { ModifyTimeSection().Enter(); }
  ~ModifyTimeScope() { ModifyTimeSection().Exit(); }
  ModifyTimeScope(const ModifyTimeScope&) = delete;
  ModifyTimeScope& operator=(const ModifyTimeScope&) = delete;
};

}  // namespace

int16_t VekEDevelopISManager::Modify(VekBRawReadParam param, uint8_t fullSize, uint8_t scanPass) {
  ModifyLocks locks(*this);
  return ModifyInternal(param, fullSize, scanPass);
}

int16_t VekEDevelopISManager::ModifyInternal(VekBRawReadParam& param, uint8_t fullSize, uint8_t scanPass) {
  if (!m_bModified && !scanPass && fullSize == m_bLastModifyFlag) {
    ModifySkipSection().Enter();
    ModifySkipSection().Exit();
    return 0;
  }

  _MODIFY_STATE state;
  state.m_bScanPass = scanPass;
  if (VekZGlobalFlags::m_bSupportVekEKORVU) {
    if (m_IntermediateSubImageNo == 0) {
      double brightness = 1.0, factKORVU = 0.0;
      param.GetBrightness(&brightness, &factKORVU);
      state.m_FactKORVU = VekEDevelopHostServices::GetKORVU() != 0 ? 0.0 : factKORVU;
      state.m_ScanReduction = 4;
    }
    // A held gain-map stage has its map (or makes it at its first pull): no new scan.
    const bool noScan =
        std::fabs(state.m_FactKORVU) <= VekZMath::m_allowance || scanPass || m_spKORVU.PeekContents() != nullptr;
    if (!noScan) {
      VekBRawReadParam scanParam = m_RawReadParam4KORVUScan;
      if (!m_bRawReadParam4KORVUScan) {
        VekZDebug::Assert(0, "VekE/VEKE_Libraries/VekEDevelopISManager", 3470,
                          "VekEDevelopISManager::Modify() : 自動覆い焼き検出のためのパラメータが設定されていません。", 0);
        scanParam = param;
      }
      scanParam.SetHalfResolutionFact(state.m_ScanReduction);
      scanParam.SetBrightness(static_cast<VekBRawReadParam::_BRIGHTNESS_METHOD>(0), nullptr, nullptr);
      const int16_t status = ModifyInternal(scanParam, fullSize, 1);
      if (status != 0) return status;
      state.m_bScanDone = 1;
    }
  }

  ModifyTimeScope timed;
  if (!m_spInputIS.PeekContents()) return -1;

  state.m_Status = PrepareModify(param, &state);
  if (state.m_Status == 0) state.m_Status = ConnectInputStages(param, &state);
  if (state.m_Status == 0) state.m_Status = ConnectDefectsTMCStages(param, &state);
  if (state.m_Status == 0) state.m_Status = ConnectNonlinearStages(param, &state);
  if (state.m_Status == 0) state.m_Status = ConnectDemosaicStages(param, &state);
  if (state.m_Status == 0) state.m_Status = ConnectNoiseStages(param, &state);
  if (state.m_Status == 0) state.m_Status = ConnectCopyPenExposureStages(param, &state);
  // A scan pass that finds its gain-map stage held and nothing changed ends the run here.
  if (state.m_Status == 0 && !state.m_bEndRun) state.m_Status = ConnectSharpDistortionStages(param, &state);
  if (!state.m_bEndRun) {
    // The colour set-up lives for the rest of the pass: zoom and colour, L*u*v* group, back
    // end, then the output tail.
    _COLOR_SETUP setup;
    setup.m_bShareCurves = m_bShareCurveCopies != 0;
    if (state.m_Status == 0) state.m_Status = ConnectZoomColorStages(param, &state, &setup);
    if (state.m_Status == 0) state.m_Status = ConnectUCSStages(&state, &setup);
    if (state.m_Status == 0) state.m_Status = ConnectBackEndStage(param, &state, &setup);
    if (state.m_Status == 0) state.m_Status = ConnectOutputTail(param, &state, fullSize);
  }
  if (state.m_Status == 0) {
    // Only a finished main run publishes its chain and clears the mark: a scan pass never
    // does, so a main run that fails after it is rebuilt next time instead of skipped with
    // a stale chain.
    if (!scanPass) {
      m_spLastIS = state.m_ChainEnd;
      m_bModified = 0;
      m_bLastModifyFlag = fullSize;
    }
    return 0;
  }

  if (const VekEImageServer* end = state.m_ChainEnd.PeekContents()) end->DebugTraceISChain(nullptr);
  // The closing line goes to the debug log after the chain, and to the trace ring.
  static const char kDumpEnd[] = "↑ IS Chain Dump -- VekEDevelopISManager::Modify() returned Error.\n";
  VekZDebug::Trace("%s", kDumpEnd);
  VekZDebug::TraceR("%s", kDumpEnd);
  return -1;
}

int16_t VekEDevelopISManager::PrepareModify(VekBRawReadParam& param, _MODIFY_STATE* state) {
  VekZObjContainer<VekEImageServerInput> holder(m_spInputIS);
  VekEImageServerInput* input = holder.PeekContents();
  state->m_ChainEnd.ReleaseAndSet(static_cast<VekEImageServer*>(nullptr));
  const _VEKZPIXEL64 max = input->GetPixelMaxValue();
  state->m_PixelMax[0] = max.b;
  state->m_PixelMax[1] = max.g;
  state->m_PixelMax[2] = max.r;
  state->m_PixelMax[3] = max.a;
  const VekEImageInfo* info = GetImageInfo();
  state->m_pRawInfo = info ? info->GetRawInfo() : nullptr;
  if (!state->m_pRawInfo) return -1;
  if (input->ModifyIndivisualParam(&param) != 0) return -1;

  if (CalcBrightness(&state->m_BrightnessGain, &state->m_RequestedBrightness, &state->m_ExposureGain, &param,
                     state->m_pRawInfo) != 0)
    return -1;
  if (!state->m_bScanPass) state->m_BrightnessGain *= 1.0 - 0.5 * state->m_FactKORVU;
  if (CalcWB(&state->m_WBGainR, &state->m_WBGainB, &param, state->m_pRawInfo) != 0) return -1;
  state->m_HalfResolutionFact = param.m_HalfResolutionFact;

  if (input->GetCFALayout() == 1) {
    state->m_NormalizedBrightnessGain = state->m_BrightnessGain;
    state->m_NormalizedExposureGain = state->m_ExposureGain;
  } else {
    const double bMax = state->m_PixelMax[0], gMax = state->m_PixelMax[1], rMax = state->m_PixelMax[2];
    if (bMax <= 0.0 || gMax <= 0.0 || rMax <= 0.0) return -1;
    state->m_NormalizedBrightnessGain = state->m_BrightnessGain * 8190.0 / gMax;
    state->m_NormalizedExposureGain = state->m_ExposureGain * 8190.0 / gMax;
    state->m_WBGainR *= gMax / rMax;
    state->m_WBGainB *= gMax / bMax;
    for (uint16_t& v : state->m_PixelMax) v = 8190;
  }

  int32_t low = -1, high = -1, highest = -1;
  double range = 0.0;
  if (param.GetColorLimit(&low, &high, &highest, &range) == 2) {
    state->m_ColorLimit[0] = low;
    state->m_ColorLimit[1] = high;
    state->m_ColorLimit[2] = highest;
    state->m_ColorLimitDynamicRange = range;
  }

  // The general-purpose input takes the lens figures of its shading from the parameters;
  // its answer does not stop the rebuild.
  if (input->GetObjectType() == VekEISInputBayerGP::OT_INPUT_BAYER_GP)
    static_cast<VekEISInputBayerGP*>(input)->SetShadingFileData(param.m_GPSensorSize, param.m_GPFocalLength,
                                                                param.m_GPFocalLength35);

  state->m_ChainEnd.ReleaseAndSet(static_cast<VekEImageServer*>(input));
  if (!state->m_ChainEnd.PeekContents()) return -1;
  m_spRAWInputIS = state->m_ChainEnd;
  state->m_bRebuild = 0;
  state->m_b48BitInput = state->m_ChainEnd.PeekContents()->GetPixelFormat() == 48;
  return 0;
}
