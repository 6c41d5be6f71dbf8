// The capture setters and the synchronisation of capture settings between bodies.
#include <algorithm>

#include "BusyRepeat.h"
#include "CaptureConditionWindow.h"
#include "ConditionSources.h"
#include "UiThread.h"
#include "VelmorCameraAccess.h"
#include "WindowsController.h"

namespace {

// Sends capture settings to the connected camera and copies the settings read from one body onto
// another. The setters wrap their command in a lambda for PausedWrite, which fetches the camera
// access, can hold polling off meanwhile, and drops the command's result, so callers learn nothing
// of a failure. The two copy functions convert values between the ZB638 and ZB617 scales and go
// through the same setters. The extended bracket settings and the file type are also kept in
// members, which the saving code reads later.
constexpr int32_t kAllTargets = 255;

}  // namespace

// The polling flag goes down before the first command and comes up after the last, so the whole
// sequence lies inside the pause. With pause set it ends at 1 whatever it held before, even when
// there was no camera to write to.
template <class Command>
void WindowsController::PausedWrite(Command command, bool pause, bool dsp, bool repeat) {
  auto access = mCameraAccess();
  if (pause) m_CameraControllThread_ON = 0;
  if (access) {
    // Tasks 1 and 2 enclose the command, and a repeated command stays inside one such pair.
    if (dsp) access->StartDSPTask(1);
    if (repeat) {
      RepeatWhileBusy([&] { return command(*access); });
    } else {
      command(*access);
    }
    if (dsp) access->StartDSPTask(2);
  }
  if (pause) m_CameraControllThread_ON = 1;
}

// Setters that do nothing at all without a camera.
#define TAVRIN_SETTER_AT_ONCE(call)   \
  if (!mCameraAccess()) return;       \
  PausedWrite([&](CVelmorCameraAccess& a) { return a.call; })

// The macro leaves before PausedWrite when there is no camera, so the polling flag is not touched
// then; the setters that call PausedWrite directly still set it.
void WindowsController::SetExposureMode(int32_t mode) { TAVRIN_SETTER_AT_ONCE(SetExposureMode(1, mode)); }
void WindowsController::SetSaturationValue(int32_t v) { TAVRIN_SETTER_AT_ONCE(SetSaturation(kAllTargets, v)); }
void WindowsController::SetSharpnessValue(int32_t v) { TAVRIN_SETTER_AT_ONCE(SetSharpness(kAllTargets, v)); }
void WindowsController::SetContrastValue(int32_t v) { TAVRIN_SETTER_AT_ONCE(SetContrast(kAllTargets, v)); }
void WindowsController::SetHueAndTuneColorsValue(int32_t v) {
  TAVRIN_SETTER_AT_ONCE(SetHueAndTuneColors(kAllTargets, v));
}
void WindowsController::SetAdvancedSharpness(int32_t v) {
  TAVRIN_SETTER_AT_ONCE(SetAdvancedSharpness(kAllTargets, v));
}
void WindowsController::SetDRange(int32_t v) { TAVRIN_SETTER_AT_ONCE(SetDRange(v)); }
void WindowsController::SetExtendBlacketMode(int32_t mode) { TAVRIN_SETTER_AT_ONCE(SetExtendBlacketMode(mode)); }
// The camera call takes the mode first, the reverse of this method's own order.
void WindowsController::SetExtendBlacketWidth(int32_t width, int32_t mode) {
  TAVRIN_SETTER_AT_ONCE(SetExtendBlacketWidth(mode, width));
}

#undef TAVRIN_SETTER_AT_ONCE

void WindowsController::SetFlashMode(int32_t mode) {
  PausedWrite([&](CVelmorCameraAccess& a) { return a.SetFlashMode(mode); });
}
void WindowsController::SetDriveMode(int32_t mode) {
  // Remembered before the write, so the member changes even without a camera.
  driveMode_ = mode;
  PausedWrite([&](CVelmorCameraAccess& a) { return a.SetDriveMode(mode); });
}
void WindowsController::SetFinishMode(int32_t mode) {
  PausedWrite([&](CVelmorCameraAccess& a) { return a.SetFinishMode(mode); });
}
void WindowsController::SetWhiteBalanceMode(int32_t mode) {
  PausedWrite([&](CVelmorCameraAccess& a) { return a.SetWhiteBalanceMode(mode); });
}
void WindowsController::SetWhiteBalanceSlightValue(int32_t GM, int32_t BA) {
  PausedWrite([&](CVelmorCameraAccess& a) { return a.SetWhiteBalanceSlightValue(kAllTargets, GM, BA); });
}
// Here the caller picks the target; SetBracketValue passes 255, which gives the same command as
// SetWhiteBalanceSlightValue.
void WindowsController::SetWhiteBalanceAjust(int32_t mode, int32_t GM, int32_t BA) {
  PausedWrite([&](CVelmorCameraAccess& a) { return a.SetWhiteBalanceSlightValue(mode, GM, BA); });
}
void WindowsController::SetColorTemp(int32_t mode, int32_t temperature) {
  // Sent once, with no DSP tasks, and the polling flag stays as it is.
  PausedWrite([&](CVelmorCameraAccess& a) { return a.SetColorTemp(mode, temperature); }, false, false, false);
}
void WindowsController::SetDynamicRangeExpansion(int32_t v) {
  PausedWrite([&](CVelmorCameraAccess& a) { return a.SetDynamicRangeExpansion(v); });
}
void WindowsController::setImageQuality(int32_t q) {
  PausedWrite([&](CVelmorCameraAccess& a) { return a.SetImageQuality(1, q); });
}
void WindowsController::setImageSize(int32_t size) {
  PausedWrite([&](CVelmorCameraAccess& a) { return a.SetImageSize(1, size); });
}
// Splits one file type into a format and a raw type: 4 sends raw type 1 and then format 2, while 0
// sends format 0 alone, as -1 in kRaw means there is no raw type to set.
void WindowsController::setImageFormat(int32_t fileType) {
  static constexpr int32_t kFormat[5] = {0, 1, 1, 2, 2};
  static constexpr int32_t kRaw[5] = {-1, 0, 1, 0, 1};
  if (fileType < 0 || fileType > 4) return;  // no such file type
  PausedWrite([&](CVelmorCameraAccess& a) {
    if (kRaw[fileType] >= 0) a.SetRawType(1, kRaw[fileType]);
    // Only the format is repeated here; the outer repeat is off, so a busy answer does not send
    // the raw type again.
    return RepeatWhileBusy([&] { return a.SetImageFormat(1, kFormat[fileType]); });
  }, true, true, false);
}
void WindowsController::SetShutterSpeed(int32_t n, int32_t d) {
  PausedWrite([&](CVelmorCameraAccess& a) { return a.SetShutterSpeed(n, d); }, true, false);
}
void WindowsController::SetApertureValue(int32_t n, int32_t d, int32_t option) {
  PausedWrite([&](CVelmorCameraAccess& a) { return a.SetApertureValue(n, d, option); }, true, false);
}
void WindowsController::SetExposureCompensation(int32_t n, int32_t d) {
  PausedWrite([&](CVelmorCameraAccess& a) { return a.SetExposureCompensation(n, d); });
}
void WindowsController::SetflushLightQuantity(int32_t n, int32_t d) {
  PausedWrite([&](CVelmorCameraAccess& a) { return a.SetflushLightQuantity(n, d); });
}
void WindowsController::SetBracketMode(int32_t mode, int32_t n, int32_t d, int32_t count) {
  // Mode 0 sends a count of 0 whatever the caller passed.
  PausedWrite([&](CVelmorCameraAccess& a) { return a.SetBracketMode(mode, n, d, mode == 0 ? 0 : count); });
}
void WindowsController::SetISOValue(int32_t iso, int32_t low, int32_t high) {
  PausedWrite([&](CVelmorCameraAccess& a) { return a.SetISOValue(iso, low, high); });
}

void WindowsController::SetColorSpace(int32_t space) {
  auto access = mCameraAccess();
  if (!access) return;
  // This body takes the colour space as one field of a larger record, so the record is read,
  // changed and written back whole to keep its other fields. Both steps share one pause and repeat
  // separately, so a busy write does not cause a second read.
  if (access->isZB617()) {
    PausedWrite([&](CVelmorCameraAccess& a) {
      SCustomFunctionData617 data{};
      int32_t result = RepeatWhileBusy([&] { return a.GetCustomFunctionData617(reinterpret_cast<int32_t*>(&data)); });
      if (result != 0) return result;  // never write back a record that was not read
      data.colorSpace = space;
      return RepeatWhileBusy([&] { return a.SetCustomFunctionData617(&data); });
    }, true, true, false);
    return;
  }
  const int32_t item = mInternalInfo638().modeSettingInfo.userMode == 0 ? 95 : 415;
  PausedWrite([&](CVelmorCameraAccess& a) { return a.SetMenuData(item, space); }, false);
}

// ---- Condition synchronisation ---------------------------------------------------------------

// The copy runs off the main thread; the panel is shown there.
void WindowsController::OnPanel(const std::function<void(CaptureConditionWindow&)>& show) {
  // The block holds show by reference, so it must finish before this method returns. The panel is
  // tested inside it, on the main thread.
  ui::RunOnMain([&] {
    if (captureConditionOwned_) show(*captureConditionOwned_);
  });
}

// toZ41R means that ZB638 values must be fitted to a Z41R, not merely that the target is one: a
// copy from a ZB617 passes false even then.
template <class Info>
void WindowsController::CopyCommonConditions(const Info& s, bool toZ41R) {
  const auto& m = s.modeSettingInfo;
  SetExposureMode(m.curExposureMode);
  SetFlashMode(m.stroboMode);
  int32_t drive = m.decisionDriveMode;
  // Drive modes 6 and 7 are replaced by 1 and 4 before both the panel and the camera get them, so
  // the two agree.
  if (toZ41R && drive == 6) drive = 1;
  if (toZ41R && drive == 7) drive = 4;
  OnPanel([drive](CaptureConditionWindow& panel) { panel.setDriveMode(drive); });
  SetDriveMode(drive);
  const auto shutter = ConditionShutterOf(s);
  SetShutterSpeed(shutter.first, shutter.second);
  const auto aperture = ConditionApertureOf(s);
  SetApertureValue(aperture.first, aperture.second, 0);
  SetExposureCompensation(s.aeInfo.exposureCompNume, s.aeInfo.exposureCompDeno);
  SetflushLightQuantity(m.flushLightQuantityRevisionValueNume, m.flushLightQuantityRevisionValueDeno);
  SetBracketMode(m.exposureBracketMode, m.expBracketCompNume, m.expBracketCompDeno,
                 m.exposureBracketCount);
  extendBlaketMode_ = m.expansionBracketMode;
  // A step of 5 becomes 2 for a Z41R; smaller steps pass unchanged.
  extendBlaketStep_ = toZ41R ? std::min(m.expansionBracketRevisionWidth, 2) : m.expansionBracketRevisionWidth;
  // Mode 5 brackets the hue, which a Z41R does not have, so it is not sent there.
  if (!toZ41R || (extendBlaketMode_ >= 1 && extendBlaketMode_ <= 4)) {
    SetExtendBlacketMode(extendBlaketMode_);
    SetExtendBlacketWidth(extendBlaketStep_, extendBlaketMode_);
  }
  SetISOValue(m.isoValue, m.automaticSensitivityRevisionBottomLimit,
              m.automaticSensitivityRevisionUpperLimit);
  if (!toZ41R || m.imageFinish == 0 || m.imageFinish == 1) {
    OnPanel([finish = m.imageFinish](CaptureConditionWindow& panel) { panel.setFinishMode(finish); });
    SetFinishMode(m.imageFinish);
  }
  SetWhiteBalanceMode(m.whiteBalanceMode);
  SetWhiteBalanceSlightValue(m.whiteBalanceFineAdjustmentValue_GM, m.whiteBalanceFineAdjustmentValue_BA);
  // Modes 12 to 14 map to colour temperature slots 0 to 2, so mode 13 sets slot 1. Other modes
  // send no temperature.
  if (m.whiteBalanceMode >= 12 && m.whiteBalanceMode <= 14) SetColorTemp(m.whiteBalanceMode - 12, m.colorTemp);
  SetColorSpace(m.colorSpace);
  // The member is updated first and then sent, so later transfers ask for the same kind of file as
  // the camera was told to make.
  imageKindMode_ = ConditionFileTypeOf(m.imageFormat, m.rawFileType, imageKindMode_);
  setImageFormat(imageKindMode_);
}

void WindowsController::copyCameraConditionFromZB638(const SInternalInfo638& s) {
  auto access = mCameraAccess();
  // Leaving here also keeps the remembered bracket and file type as they were.
  if (!access) return;
  const bool toZ41R = access->isZB617();
  const auto& m = s.modeSettingInfo;
  CopyCommonConditions(s, toZ41R);
  // Another ZB638 body shares the scales, so values go over unchanged, including the hue, advanced
  // sharpness and dynamic range that the Z41R branch leaves out.
  if (!toZ41R) {
    setImageSize(m.imageSize);
    setImageQuality(m.jpegPicture);
    SetSaturationValue(m.saturation);
    SetSharpnessValue(m.sharpness);
    SetContrastValue(m.contrust);
    SetHueAndTuneColorsValue(m.hue);
    SetAdvancedSharpness(m.Adobansdosharpnes);
    SetDynamicRangeExpansion(m.dynamicRangeExpansion);
    return;
  }
  // Moves a value one step down and caps it at 6, while 0 stays 0: 1 gives 0, 5 gives 4 and 9
  // gives 6.
  auto lowered = [](int32_t v) { return std::min(v > 0 ? v - 1 : v, 6); };
  // Sizes shift down by one and stop at 0, so 3 becomes 2 and both 1 and 0 become 0.
  setImageSize(std::max(m.imageSize - 1, 0));
  setImageQuality(m.jpegPicture == 3 ? 0 : m.jpegPicture);
  // Image finish 5 gets a fixed saturation of 3, whatever the source value.
  SetSaturationValue(m.imageFinish == 5 ? 3 : lowered(m.saturation));
  SetSharpnessValue(lowered(m.sharpness));
  SetContrastValue(lowered(m.contrust));
}

void WindowsController::copyCameraConditionFromZB617(const SInternalInfo617& s) {
  auto access = mCameraAccess();
  if (!access) return;
  const bool toZ41R = access->isZB617();
  const auto& m = s.modeSettingInfo;
  // The values already come from a ZB617, so none of the Z41R limits are needed, whichever body
  // receives them.
  CopyCommonConditions(s, false);
  if (toZ41R) {
    setImageSize(m.imageSize);
  } else {
    // The opposite shift, capped at 3: 0 becomes 1, while 2 and 3 both become 3.
    setImageSize(std::min(m.imageSize + 1, 3));
  }
  setImageQuality(m.jpegPicture);
  // Undoes the lowering of the other copy for values from 1 to 7: 5 went down to 4 and comes back
  // as 5. A 0 was not lowered, so it comes back as 1.
  const int32_t raise = toZ41R ? 0 : 1;
  SetSaturationValue(m.saturation + raise);
  SetSharpnessValue(m.sharpness + raise);
  SetContrastValue(m.contrust + raise);
}
