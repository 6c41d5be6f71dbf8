// The status-polling thread of a window controller.
//
// The thread reads the camera's status block and takes it, with the states derived from it,
// into the controller's state record as one read (under m_stateMutex); the checks of the
// cycle and the window work posted to the main thread each work on one copy of that record,
// so no widget is touched here and no step mixes the values of two reads.
#include <chrono>
#include <type_traits>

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

// The aperture-ring bit of the CPU state word: bit 13 on a Z41R, bit 12 on a Z63R.
template <class Info>
constexpr int32_t kApertureRingBit = std::is_same_v<Info, SInternalInfo617> ? 8192 : 4096;

template <class Info>
void DeriveFrom(const Info& info, WindowsController::Derived& d);

// The values of the cycle from the block of the record's model.
WindowsController::Derived DeriveFromState(const WindowsController::CameraState& state, bool z41r) {
  WindowsController::Derived d;
  if (z41r) {
    DeriveFrom(state.info617, d);
  } else {
    DeriveFrom(state.info638, d);
  }
  return d;
}

}  // namespace

template <class Info>
WindowsController::CameraState WindowsController::PublishStatusBlock(const Info& info) {
  Derived d;
  DeriveFrom(info, d);
  const bool lens = m_IsImageGettingProcess_ == 0;  // no lens refresh while an image is fetched
  std::lock_guard<std::mutex> lock(m_stateMutex);
  if constexpr (std::is_same_v<Info, SInternalInfo617>) {
    m_state.info617 = info;
  } else {
    m_state.info638 = info;
  }
  m_state.NRProcessing = d.noiseReduction ? 1 : 0;
  m_state.SelfTimerProcessing = d.selfTimer ? 1 : 0;
  m_state.afMode = d.afMode;  // as the condition check last saw it
  if (lens) {
    m_state.lenzShubetu = d.lensKind;
    m_state.lenzNo = d.lensNumber;
  }
  ++m_state.reads;
  return m_state;
}

int32_t WindowsController::ReadStatusBlockIntoCache() {
  auto access = mCameraAccess();
  if (!access) return 0;
  if (access->isZB617()) {
    SInternalInfo617 info{};
    access->GetInternalInformation617(&info);
    return PublishStatusBlock(info).info617.imageBufferFlags;
  }
  SInternalInfo638 info{};
  access->GetInternalInformation638(&info);
  return PublishStatusBlock(info).info638.imageBufferFlags;
}

WindowsController::CameraState WindowsController::Snapshot() const {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_state;
}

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
        // A failed read leaves in the block what the access layer wrote over the last one.
        CameraState state;
        if (access->isZB617()) {
          SInternalInfo617 info = mInternalInfo617();
          access->GetInternalInformation617(&info);
          state = PublishStatusBlock(info);
        } else {
          SInternalInfo638 info = mInternalInfo638();
          access->GetInternalInformation638(&info);
          state = PublishStatusBlock(info);
        }
        m_gettingInternalInformation = 0;
        RunChecksOfCycle(state);
        read = true;
      }
    }
    const bool connected = IsCameraConnected();
    // An open bulb exposure counts as noise reduction running.
    if (m_BulbOpen_ != 0) UpdateState([](CameraState& s) { s.NRProcessing = 1; });
    CameraState state = Snapshot();
    if (read) {
      if (state.NRProcessing == 0) RunImageBufferCheckOfCycle(state);
      UpdateState([](CameraState& s) { ++s.polls; });
      state = Snapshot();
    }
    Derived d = DeriveFromState(state, isZB617());
    d.nr = state.NRProcessing;
    d.imageGetting = m_IsImageGettingProcess_ != 0;
    if (!d.imageGetting && connected) {
      d.lensRefresh = true;
      UpdateState([&d, &state](CameraState& s) {
        if (s.reads != state.reads) return;  // a newer read took its own lens
        s.lenzShubetu = d.lensKind;
        s.lenzNo = d.lensNumber;
      });
      state.lenzShubetu = d.lensKind;
      state.lenzNo = d.lensNumber;
    }
    std::weak_ptr<WindowsController> self = weak_from_this();
    ui::PostToMain([self, d, state] {
      if (auto wc = self.lock()) wc->ApplyCycleToWindows(d, state);
    });
  }
  pollFinished_ = true;
}

// Steps of the cycle that touch windows and controls, on the main thread.
void WindowsController::ApplyCycleToWindows(const Derived& d, const CameraState& state) {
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
    if (state.lenzShubetu == 0 && state.lenzNo == 0) {
      w->AF_Bt->SetEnabled(false);
    } else if (state.afMode != 0 && !d.apertureRing) {
      w->AF_Bt->SetEnabled(true);
    }
    w->AEL_Bt->SetEnabled(d.curExposureMode != 0);
  }
  if (d.nr == 0 && w != nullptr && w->conditionSyncBtn != nullptr) {
    TavrinController* app = s_TavrinController.load();
    w->conditionSyncBtn->SetEnabled(app != nullptr && app->windowsControllers().size() > 1);
  }
  if (finderImageView_ != nullptr) finderImageView_->checkHistgramButton();
  RefreshStatusView(state);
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
  const bool z41r = isZB617();
  int32_t kind = 0;
  int32_t number = 0;
  UpdateState([&](CameraState& s) {
    const SLensInfo& lens = z41r ? s.info617.lensInfo : s.info638.lensInfo;
    kind = s.lenzShubetu = lens.kind & 15;
    number = s.lenzNo = lens.lensNumber & 255;
  });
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
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_state.info617;
}

SInternalInfo638 WindowsController::mInternalInfo638() const {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  return m_state.info638;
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
void DeriveFrom(const Info& info, WindowsController::Derived& d) {
  constexpr int32_t apertureRingBit = kApertureRingBit<Info>;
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
