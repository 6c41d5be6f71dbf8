// The condition check: the file type, JPEG quality and size each shot is fetched with.
#include "WindowsController.h"

#include "CaptureConditionWindow.h"
#include "ConditionSources.h"
#include "MainWindow.h"
#include "UiControls.h"
#include "UiThread.h"
#include "VelmorCameraAccess.h"

// Holds the file type, quality and size that fetch requests are built from, and carries the
// camera's status block to the condition panel. conditionWindowCheck stores the block under
// m_conditionMutex and posts SendConditionsToPanel to the main thread, which copies it out under
// the same mutex and feeds ConditionMessages, a template serving both block layouts. Checks that
// arrive before the posted call has run share that one call, so the panel shows the newest block
// and not a queue of older ones.
void WindowsController::CheckConditions(int32_t imageFormat, int32_t rawFileType,
                                        int32_t jpegQuality, int32_t imageSize) {
  // Another image format keeps the file type last seen.
  if (imageFormat == 0) imageKindMode_ = 0;
  // Format 1 gives 1 without a raw type and 2 with one; format 2 gives 3 and 4 in the same way.
  // RequestFormatOf answers 1 for both raw results, 2 and 4.
  if (imageFormat == 1) imageKindMode_ = rawFileType != 0 ? 2 : 1;
  if (imageFormat == 2) imageKindMode_ = rawFileType != 0 ? 4 : 3;
  // Quality and size are stored unchecked; RequestFormatOf and RequestSize do the range checks
  // when the values are used.
  imageQualtyMode_ = jpegQuality;
  imageSizeMode_ = imageSize;
}

int32_t WindowsController::RequestFormatOf(int32_t fileType) const {
  switch (fileType) {
    case 0: {
      // Copied once, so the range test and the sum use the same value even if the polling thread
      // stores a new one in between.
      const int32_t quality = imageQualtyMode_;
      // Qualities 0 to 3 become formats 2 to 5; a quality of 4 or -1 falls back to 0.
      return quality >= 0 && quality <= 3 ? 2 + quality : 0;
    }
    case 2:
    case 4:
      return 1;
    default:
      return 0;
  }
}

int32_t WindowsController::RequestSize() const {
  const int32_t size = imageSizeMode_;
  return size >= 0 && size <= 4 ? size : 0;
}

// ---- The condition check: the camera's values to the capture-condition panel ----

void WindowsController::conditionWindowCheck() {
  if (!m_panelReady || m_stopConditionWindowCheck != 0) return;
  auto access = mCameraAccess();
  if (!access) return;
  {
    // The model flag and its block change under one lock, so the main thread cannot pair the flag
    // with a block from an earlier check.
    std::lock_guard<std::mutex> lock(m_conditionMutex);
    m_conditionZ41R = access->isZB617();
    if (m_conditionZ41R) {
      m_conditionBlock617 = mInternalInfo617();
    } else {
      m_conditionBlock638 = mInternalInfo638();
    }
    if (m_conditionPosted) return;  // the batch on its way takes this block
    m_conditionPosted = true;
  }
  std::weak_ptr<WindowsController> self = weak_from_this();
  ui::PostToMain([self] {
    if (auto wc = self.lock()) wc->SendConditionsToPanel();
  });
}

void WindowsController::SendConditionsToPanel() {
  bool z41;
  SInternalInfo617 block617;
  SInternalInfo638 block638;
  {
    std::lock_guard<std::mutex> lock(m_conditionMutex);
    // Cleared in the same locked section as the copy: a check before it has its block in this
    // batch, a check after it posts a new one, so no update is lost.
    m_conditionPosted = false;
    z41 = m_conditionZ41R;
    block617 = m_conditionBlock617;
    block638 = m_conditionBlock638;
  }
  // The panel or the camera may have gone between the posting and this turn of the loop.
  if (!captureConditionOwned_ || !mCameraAccess()) return;
  if (z41) {
    ConditionMessages(block617, true);
  } else {
    ConditionMessages(block638, false);
  }
}

namespace {

// The ISO step code of the panel: 1 whole, 2 half, 3 third EV.
int32_t ConditionIsoStepCode(int32_t isoStep, int32_t exposureMode, int32_t exposureStep) {
  // Here the ISO step follows the exposure step: exposureStep 0 gives 2 (half) and 1 gives 3
  // (third).
  if (isoStep == 1 || exposureMode == 2) {
    if (exposureStep == 0) return 2;
    if (exposureStep == 1) return 3;
    return isoStep;
  }
  return isoStep == 0 ? 1 : isoStep;
}

template <class Mode>
void SendZ63RExtras(CaptureConditionWindow& panel, const Mode& m, bool beforeIso) {
  // Decided at compile time: for a block layout without this field the body is empty, so the
  // template still compiles for it.
  if constexpr (requires { m.dynamicRangeExpansion; }) {
    if (beforeIso) {
      panel.setDynamicRangeExpansion(m.dynamicRangeExpansion);
      return;
    }
    panel.setDynamicRangeExpansion(m.dynamicRangeExpansion);
    panel.setHue(m.hue);
    panel.setTuneColors(m.hue);
    panel.setAdvancedSharpness(m.Adobansdosharpnes);
  }
}

}  // namespace

// The controller's own copies of these values (drive mode, extended bracketing, file type,
// size, quality, AF mode) are stored by the polling thread's check of the same block before
// it hands the block over; the panel's batch only shows them.
template <class Info>
void WindowsController::ConditionMessages(const Info& info, bool z41) {
  CaptureConditionWindow& panel = *captureConditionOwned_;
  const auto& m = info.modeSettingInfo;
  const SAEInfo& ae = info.aeInfo;
  const int32_t step = m.exposureStep;
  panel.setEnabledUserMode(m.userMode != 0 ? 1 : 0);
  panel.setDriveMode(m.decisionDriveMode);
  panel.SetAVValidFlag((ae.calcOtherExposureInfo & 512) != 0 ? 1 : 0);
  const int32_t aichi = (info.cameraStatus.cpuState & 8192) != 0 ? 1 : 0;
  panel.setCaptureMode(m.curExposureMode, m.detailsExposureMode, ae.calcOtherExposureInfo, aichi);
  panel._setFlushModeMenu(m.curExposureMode, m.detailsExposureMode, ae.calcOtherExposureInfo, aichi);
  panel.setPhotometryMode(m.PhotometryMode);
  panel.setStroboMode(m.stroboMode);
  const auto shutter = ConditionShutterOf(info);
  panel.setShutterCombo(step, shutter.first, ae.calcShutterLimitHighNume, shutter.second, ae.calcShutterLimitHighDeno);
  const auto aperture = ConditionApertureOf(info);
  panel.setAvCombo(step, aperture.first, ae.nominalMinimumApertureValueNume, ae.nominalOpenApertureValueNume,
                   aperture.second, ae.nominalMinimumApertureValueDeno, ae.nominalOpenApertureValueDeno);
  panel.setExpCombo(step, ae.exposureCompNume, ae.exposureCompDeno);
  panel.setlightQuantCombo(step, m.flushLightQuantityRevisionValueNume, m.flushLightQuantityRevisionValueDeno);
  panel.setExpBlaketCombo(step, m.exposureBracketMode, m.exposureBracketCount);
  panel.setExpBlaketStepComboNume(m.expBracketCompNume, m.expBracketCompDeno);
  panel.setFinishMode(m.imageFinish);
  panel.setExpansionBraketPopup(m.expansionBracketMode, m.expansionBracketRevisionWidth);
  if (!z41) SendZ63RExtras(panel, m, true);
  // Stays 1600 for a Z41R block and for a layout that has no ISOUpperLimit field.
  int32_t upper = 1600;
  if constexpr (requires { m.ISOUpperLimit; }) {
    if (!z41) upper = m.ISOUpperLimit;
  }
  panel.setISOValueCombo(ConditionIsoStepCode(m.ISOStep, m.curExposureMode, step), m.isoValue,
                         m.automaticSensitivityRevisionBottomLimit, m.automaticSensitivityRevisionUpperLimit, upper);
  // Modes 10 and 11 leave the panel's white balance as it was. Later modes move down by two to
  // close that gap, so 12 is shown as 10, while 9 stays 9.
  if (m.whiteBalanceMode != 10 && m.whiteBalanceMode != 11) {
    panel.setWhiteBalanceMode(m.whiteBalanceMode >= 12 ? m.whiteBalanceMode - 2 : m.whiteBalanceMode,
                              m.colorTempStep, m.colorTemp, m.whiteBalanceFineAdjustmentValue_GM,
                              m.whiteBalanceFineAdjustmentValue_BA, m.fineAdjustmentOnAWB);
  }
  const int32_t customFunc = z41 ? m.cutomFunctionEnabled : 1;
  panel.setColorSpace(m.colorSpace, customFunc);
  if (mainWindow_ != nullptr && !m_controlsQuiet) mainWindow_->setColorSpace(m.colorSpace, customFunc);
  panel.setImageKindMode(ConditionFileTypeOf(m.imageFormat, m.rawFileType, imageKindMode_));
  panel.setImageSizeMode(m.imageSize);
  panel.setJpegQualtyMode(m.jpegPicture);
  panel.setTebureMode(m.againstVibrationControl);
  panel.setAFMode(m.afMode);
  // Skipped while the controls are quiet; otherwise a batch arriving during a dialog would enable
  // the button that QuietControls had just disabled.
  if (mainWindow_ != nullptr && mainWindow_->AF_Bt != nullptr && !m_controlsQuiet) {
    mainWindow_->AF_Bt->SetEnabled(m.afMode != 0);
  }
  panel.setAFAreaMode(m.afAreaMode);
  panel.setSaidoValue(m.saturation);
  panel.setSharpness(m.sharpness);
  panel.setContrast(m.contrust);
  if (z41 || !isZB638()) {
    panel.setDynamicRangeExpansion(0);
    panel.setHue(0);
    panel.setTuneColors(0);
    panel.setAdvancedSharpness(0);
  } else {
    SendZ63RExtras(panel, m, false);
  }
}
