// The status-polling thread of a window controller.
//
// The thread reads the camera's status block, keeps it (under m_statusMutex) and derives
// the states the windows show; the window work of each cycle is posted to the main thread
// with the values of that cycle, so no widget is touched here.
#include <chrono>

#include "CStatusBarView.h"
#include "CaptureConditionWindow.h"
#include "CCaptureInfoUtil.h"
#include "FinderImageView.h"
#include "MainWindow.h"
#include "UiControls.h"
#include "TavrinController.h"
#include "UiThread.h"
#include "VelmorCameraAccess.h"
#include "WindowsController.h"

// The values of one cycle, derived from the model's cached block.
struct WindowsController::Derived {
  int32_t cpuState = 0;
  int32_t effectiveBuffers = 0;
  bool selfTimer = false;
  bool apertureRing = false;
  bool noiseReduction = false;
  uint32_t dspStateByte = 0;
  bool aeLock = false;
  int32_t curExposureMode = 0;
  int32_t afMode = 0;
  bool lensRefresh = false;
  int32_t lensKind = 0;
  int32_t lensNumber = 0;
  int32_t nr = 0;
  bool imageGetting = false;
};

namespace {

template <class Info>
void DeriveFrom(const Info& info, int32_t apertureRingBit, WindowsController::Derived& d);

}  // namespace

bool WindowsController::SleepWhileRunning(double seconds) {
  std::unique_lock<std::mutex> lock(m_wakeMutex);
  m_wake.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return threadON == 0; });
  return threadON != 0;
}

void WindowsController::cameraControllThreadMethod() {
  m_IsImageGettingProcess_ = 0;
  m_gettingInternalInformation = 0;
  while (threadON != 0) {
    if (!SleepWhileRunning(s_timerCapture != 0 ? 1.0 : 0.25)) break;
    bool read = false;
    if (std::shared_ptr<CVelmorCameraAccess> access = mCameraAccess()) {
      // Paused while a main-thread exchange or the body-number dialog runs. A stop request
      // ends the pause, so that a removal never waits on a paused thread.
      auto dialogOpen = [] {
        TavrinController* app = s_TavrinController.load();
        return app != nullptr && app->isOpenBodyNumberSettingDialog();
      };
      while (threadON != 0 && (m_CameraControllThread_ON == 0 || dialogOpen())) {
        SleepWhileRunning(0.1);
      }
      if (threadON == 0) break;
      if (mCameraAccess() != nullptr && m_CameraControllThread_ON != 0) {
        m_gettingInternalInformation = 1;
        while (m_BulbRelease != 0 && SleepWhileRunning(0.25)) {
        }
        if (access->isZB617()) {
          SInternalInfo617 info = mInternalInfo617();
          access->GetInternalInformation617(&info);
          std::lock_guard<std::mutex> lock(m_statusMutex);
          mInternalInfo617_ = info;
        } else {
          SInternalInfo638 info = mInternalInfo638();
          access->GetInternalInformation638(&info);
          std::lock_guard<std::mutex> lock(m_statusMutex);
          mInternalInfo638_ = info;
        }
        m_gettingInternalInformation = 0;
        RunChecksOfCycle();
        read = true;
      }
    }
    const bool connected = IsCameraConnected();
    Derived d;
    if (isZB617()) {
      DeriveFrom(mInternalInfo617(), 8192, d);
    } else {
      DeriveFrom(mInternalInfo638(), 4096, d);
    }
    if (connected) {
      NRProcessing_ = d.noiseReduction ? 1 : 0;
      afMode_ = d.afMode;  // as the condition check last saw it
    }
    SelfTimerProcessing_ = d.selfTimer ? 1 : 0;
    if (m_BulbOpen_ != 0) NRProcessing_ = 1;
    d.nr = NRProcessing_;
    if (read) {
      if (d.nr == 0) RunImageBufferCheckOfCycle();
      ++pollCount_;
    }
    d.imageGetting = m_IsImageGettingProcess_ != 0;
    if (!d.imageGetting && connected) {
      d.lensRefresh = true;
      lenzShubetu_ = d.lensKind;
      lenzNo_ = d.lensNumber;
    }
    std::weak_ptr<WindowsController> self = weak_from_this();
    ui::PostToMain([self, d] {
      if (auto wc = self.lock()) wc->ApplyCycleToWindows(d);
    });
  }
  pollFinished_ = true;
}

// Steps of the cycle that touch windows and controls, on the main thread.
void WindowsController::ApplyCycleToWindows(const Derived& d) {
  if (d.lensRefresh) ShowLens(d.lensKind, d.lensNumber);
  MainWindow* w = mainWindow_;
  if (w != nullptr) {
    w->AEL_Bt->SetIntValue(d.aeLock ? 1 : 0);
    w->AEL_Bt->SetState(d.aeLock ? 1 : 0);
  }
  if (d.nr == 1) {
    if (w != nullptr) w->setCommandEnabled(false);
    // While noise reduction runs the panel takes no change either.
    if (captureConditionOwned_) captureConditionOwned_->setAllControllEnabled(false);
    rememberedNR_ = 1;
  } else {
    if (rememberedNR_ == 1 && captureConditionOwned_ && !m_controlsQuiet) captureConditionOwned_->setEnabled(true);
    rememberedNR_ = 0;
  }
  if (d.dspStateByte != 4 && !d.imageGetting && d.nr == 0 && w != nullptr && !m_controlsQuiet) {
    w->Green_Bt->SetEnabled(true);
    w->AEL_Bt->SetEnabled(true);
    if (d.apertureRing) {
      w->AF_Bt->SetEnabled(false);
      w->AEL_Bt->SetEnabled(false);
    }
    isCameraDateSettingMenuEnabled_ = 1;
    w->DetailSetting_Bt->SetEnabled(true);
    w->customFunc_Bt->SetEnabled(true);
    isManualWhiteBalanceMenuEnabled_ = 1;
    isUserModeSettingMenuEnabled_ = 1;
    isBodyNumberSettingMenuEnabled_ = 1;
    isAFSelectEnabled_ = 1;
    if (lenzShubetu_ == 0 && lenzNo_ == 0) {
      w->AF_Bt->SetEnabled(false);
    } else if (afMode_ != 0 && !d.apertureRing) {
      w->AF_Bt->SetEnabled(true);
    }
    w->AEL_Bt->SetEnabled(d.curExposureMode != 0);
  }
  if (d.nr == 0 && w != nullptr && w->conditionSyncBtn != nullptr) {
    TavrinController* app = s_TavrinController.load();
    w->conditionSyncBtn->SetEnabled(app != nullptr && app->windowsControllers().size() > 1);
  }
  if (finderImageView_ != nullptr) finderImageView_->checkHistgramButton();
  RefreshStatusView();
}

void WindowsController::DisableImageProcessingFunc(bool disable) {
  const int8_t menus = disable ? 0 : 1;
  isCameraDateSettingMenuEnabled_ = menus;
  isUserModeSettingMenuEnabled_ = menus;
  isBodyNumberSettingMenuEnabled_ = menus;
  isManualWhiteBalanceMenuEnabled_ = menus;
  isAFSelectEnabled_ = menus;
  auto apply = [disable](WindowsController& wc) {
    if (MainWindow* w = wc.mainWindow_) {
      for (ui::View* v : {static_cast<ui::View*>(w->saveModeButton), static_cast<ui::View*>(w->AF_Bt),
                          static_cast<ui::View*>(w->AEL_Bt), static_cast<ui::View*>(w->Green_Bt),
                          static_cast<ui::View*>(w->DetailSetting_Bt),
                          static_cast<ui::View*>(w->customFunc_Bt)}) {
        v->SetEnabled(!disable);
      }
    }
  };
  if (ui::IsMainThread()) {
    apply(*this);
  } else {
    std::weak_ptr<WindowsController> self = weak_from_this();
    ui::PostToMain([self, apply] {
      if (auto wc = self.lock()) apply(*wc);
    });
  }
}

void WindowsController::GetLenzInfo() {
  if (!IsCameraConnected()) return;
  const SLensInfo lens = isZB617() ? mInternalInfo617().lensInfo : mInternalInfo638().lensInfo;
  const int32_t kind = lens.kind & 15;
  const int32_t number = lens.lensNumber & 255;
  lenzShubetu_ = kind;
  lenzNo_ = number;
  if (ui::IsMainThread()) {
    ShowLens(kind, number);
  } else {
    std::weak_ptr<WindowsController> self = weak_from_this();
    ui::PostToMain([self, kind, number] {
      if (auto wc = self.lock()) wc->ShowLens(kind, number);
    });
  }
}

void WindowsController::ShowLens(int32_t kind, int32_t number) {
  if (mainWindow_ != nullptr) mainWindow_->statusBarView->setLensKind(kind, number);
  if (captureConditionOwned_) captureConditionOwned_->setLenzInfo(GetLenzname(kind, number));
}

SInternalInfo617 WindowsController::mInternalInfo617() const {
  std::lock_guard<std::mutex> lock(m_statusMutex);
  return mInternalInfo617_;
}

SInternalInfo638 WindowsController::mInternalInfo638() const {
  std::lock_guard<std::mutex> lock(m_statusMutex);
  return mInternalInfo638_;
}

int32_t WindowsController::WhiteBalanceMode() const {
  if (!IsCameraConnected()) return 0;
  return isZB617() ? mInternalInfo617().modeSettingInfo.whiteBalanceMode
                   : mInternalInfo638().modeSettingInfo.whiteBalanceMode;
}

int32_t WindowsController::imageBufferFlags() const {
  return isZB617() ? mInternalInfo617().imageBufferFlags : mInternalInfo638().imageBufferFlags;
}

namespace {

template <class Info>
void DeriveFrom(const Info& info, int32_t apertureRingBit, WindowsController::Derived& d) {
  const uint32_t cpu = static_cast<uint32_t>(info.cameraStatus.cpuState);
  const uint32_t dsp = static_cast<uint32_t>(info.cameraStatus.dspState);
  d.cpuState = info.cameraStatus.cpuState;
  d.selfTimer = ((cpu >> 24) & 0xF) == 13;
  d.apertureRing = (cpu & static_cast<uint32_t>(apertureRingBit)) != 0;
  d.noiseReduction = (dsp & 8u) != 0;
  d.dspStateByte = (dsp >> 24) & 0xFF;
  d.effectiveBuffers = info.effectiveImageFuffer;
  d.aeLock = (info.aeInfo.calcOtherExposureInfo & 8) != 0;
  d.curExposureMode = info.modeSettingInfo.curExposureMode;
  d.afMode = info.modeSettingInfo.afMode;
  d.lensKind = info.lensInfo.kind & 15;
  d.lensNumber = info.lensInfo.lensNumber & 255;
}

}  // namespace
