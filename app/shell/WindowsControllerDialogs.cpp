// Setting-dialog coordination: the openers with their quieting and restoring, the dialogs'
// callbacks, the manual white-balance close-out and the timer dialogs' save modes.
#include "WindowsControllerDialogs.h"

#include <algorithm>

#include "BusyRepeat.h"
#include "CBufferThumbnailView.h"
#include "CaptureConditionWindow.h"
#include "MainWindow.h"
#include "TavrinController.h"
#include "UiApplication.h"
#include "UiImage.h"
#include "UiStrings.h"
#include "UiThread.h"
#include "VelmorCameraAccess.h"

namespace {

// Menu items of the detail slots: Z41R, Z63R.
constexpr int32_t kDetailItems[16][2] = {
    {144, 160}, {145, 161}, {146, 162}, {147, 163}, {148, 164}, {149, 165}, {150, 167}, {166, 184},
    {165, 183}, {168, 186}, {167, 185}, {151, 168}, {152, 169}, {170, 188}, {156, 174}, {158, 175},
};
// Both pairs are indexed like a row of kDetailItems: entry 0 when isZB617() is true, entry 1
// otherwise.
constexpr int32_t kDateOrderItem[2] = {163, 181};
constexpr int32_t kHourItem[2] = {164, 182};

// Holds a controller through a dialog; the last reference, should its camera have gone
// meanwhile, is let go at a later turn of the loop, never inside the controller's own call.
struct DeferredRelease {
  std::shared_ptr<WindowsController> keep;
  ~DeferredRelease() {
    // The reference is moved into the posted closure, so none is left here when the destructor
    // ends. The closure is mutable because it resets its own copy.
    ui::PostToMain([k = std::move(keep)]() mutable { k.reset(); });
  }
};

// The custom-function callbacks hand these structs on as plain int32_t arrays, so their sizes must
// stay exactly 160 and 176 bytes. A field added or padded differently stops the build here.
static_assert(sizeof(SCustomFunctionData617) == 40 * sizeof(int32_t));
static_assert(sizeof(SCustomFunctionData638) == 44 * sizeof(int32_t));

}  // namespace

// Builds all the dialog windows together on first use and returns the same set afterwards. Code
// that must not create windows merely by asking, such as dialogWindow or the close functions,
// tests m_dialogs itself.
WindowsController::Dialogs& WindowsController::dialogs() {
  if (!m_dialogs) {
    m_dialogs = std::make_unique<Dialogs>();
    Dialogs& d = *m_dialogs;
    d.customFuncWindow = std::make_unique<CCustomFuncWindow>(this, this);
    d.detailWindow = std::make_unique<DetailSettingWindow>(this, this);
    d.timeWindow = std::make_unique<TimeSettingWindow>(this, this);
    d.userWindow = std::make_unique<UserModeSettingWindow>(this, this);
    d.mwbWindow = std::make_unique<ManualWhiteBalanceWindow>(this, this);
    d.syncWindow = std::make_unique<ConditionSyncWindow>(this);
    d.timer = std::make_unique<TimerWindow>(this, this);
    d.bulb = std::make_unique<BubleTimerWindow>(this, this);
  }
  return *m_dialogs;
}

CCustomFuncWindow& WindowsController::customFuncWindow() { return *dialogs().customFuncWindow; }
DetailSettingWindow& WindowsController::detailSettingWindow() { return *dialogs().detailWindow; }
TimeSettingWindow& WindowsController::timeSettingWidow() { return *dialogs().timeWindow; }
UserModeSettingWindow& WindowsController::userModeSettingWindow() { return *dialogs().userWindow; }
ManualWhiteBalanceWindow& WindowsController::manualWhiteBalanceWindow() { return *dialogs().mwbWindow; }
ConditionSyncWindow& WindowsController::conditionSyncWindow() { return *dialogs().syncWindow; }
TimerWindow& WindowsController::timerWindow() { return *dialogs().timer; }
BubleTimerWindow& WindowsController::bubleTimerWindow() { return *dialogs().bulb; }

// Looks a dialog up without creating it: null for an unknown name, and also before the first
// dialogs() call. The pointer stays owned by m_dialogs.
CWindow* WindowsController::dialogWindow(const std::string& which) const {
  if (!m_dialogs) return nullptr;
  const Dialogs& d = *m_dialogs;
  if (which == "custom") return d.customFuncWindow.get();
  if (which == "detail") return d.detailWindow.get();
  if (which == "time") return d.timeWindow.get();
  if (which == "user") return d.userWindow.get();
  if (which == "mwb") return d.mwbWindow.get();
  if (which == "sync") return d.syncWindow.get();
  if (which == "interval") return d.timer.get();
  if (which == "bulb") return d.bulb.get();
  return nullptr;
}

// The slot is not checked and must be 0 to 15. Slot 6, for example, is item 150 on a ZB617 and 167
// otherwise.
int32_t WindowsController::DetailItem(int slot) const { return kDetailItems[slot][isZB617() ? 0 : 1]; }

void WindowsController::SetDialogTitle(ui::Window& window, const char* key) const {
  // The USB number tells the dialogs of several connected cameras apart; with number 3 the title
  // ends in "#3".
  window.SetTitle(ui::LocalizedString(key) + "#" + std::to_string(usb_ID()));
}

void WindowsController::QuietControls(bool quiet) {
  // Set before the windows are touched, because ConditionMessages reads it to leave the main
  // window's controls alone. It is a plain flag and not a count, so a single call with false ends
  // the quiet state however many calls with true came before.
  m_controlsQuiet = quiet;
  if (mainWindow_ != nullptr) mainWindow_->setButtonEnabled(!quiet);
  if (captureConditionOwned_) {
    if (quiet) {
      captureConditionOwned_->DisableAllControll();
    } else {
      captureConditionOwned_->EnableAllControll();
    }
  }
  if (bufferThumbnailView_ != nullptr) {
    if (quiet) {
      bufferThumbnailView_->disableButton();
    } else {
      bufferThumbnailView_->enableButton();
    }
  }
}

// Runs a modal dialog inside one DSP task with polling paused. prepare fills the window before it
// is shown; finish gets the modal answer while the task is still open, so that its writes fall
// between StartDSPTask(1) and StartDSPTask(2). finish is skipped when the camera has gone, so
// cleanup that must happen in every case belongs after this call.
void WindowsController::RunCameraDialog(CWindow& window, const char* titleKey,
                                        const std::function<void()>& prepare,
                                        const std::function<void(int)>& finish) {
  std::shared_ptr<CVelmorCameraAccess> access = mCameraAccess();
  if (!access) return;
  // The controller outlives the dialog even when its camera is removed meanwhile.
  DeferredRelease keep{shared_from_this()};
  SetDialogTitle(window, titleKey);
  m_CameraControllThread_ON = 0;
  RunCameraExchange([&] { RepeatWhileBusy([&] { return access->StartDSPTask(1); }); });
  // The loop turned meanwhile: a camera removed then gets no dialog.
  if (!mCameraAccess()) {
    // Nothing has been quieted or shown at this point, so the polling mark is all that has to be
    // put back.
    m_CameraControllThread_ON = 1;
    return;
  }
  QuietControls(true);
  prepare();
  access.reset();  // the dialog's commands take the object afresh
  // The preparation may turn the event loop (the USER-mode dialog waits for a release): a
  // camera removed meanwhile gets no dialog.
  int answer = 0;
  if (mCameraAccess()) {
    // Set for the length of the modal loop and nulled right after it, so the member never points
    // at a dialog that has ended.
    m_runningDialog = &window;
    answer = ui::Application::Shared()->RunModalForWindow(window);
    m_runningDialog = nullptr;
  }
  // Taken again because the camera may have been removed while the dialog was open; null skips
  // both finish and the closing task command.
  access = mCameraAccess();
  if (access) finish(answer);
  window.OrderOut();
  if (access) RunCameraExchange([&] { RepeatWhileBusy([&] { return access->StartDSPTask(2); }); });
  m_CameraControllThread_ON = 1;
  QuietControls(false);
}

// On a worker thread the exchange simply runs in place. On the main thread it runs while the event
// loop turns, with the progress indicator showing. Callers capture locals by reference, so the
// exchange must be over when this returns, and they must expect other events to have been handled
// meanwhile.
void WindowsController::RunCameraExchange(const std::function<void()>& exchange) {
  if (!ui::IsMainThread()) {
    exchange();
    return;
  }
  ui::ProgressIndicator* progress = mainWindow_ != nullptr ? mainWindow_->progressIndicator : nullptr;
  // Remembers whether someone else was already showing the indicator; one that was visible before
  // is neither started nor hidden here.
  const bool shown = progress != nullptr && !progress->IsHidden();
  if (progress != nullptr && !shown) {
    progress->SetHidden(false);
    progress->StartAnimation();
  }
  ui::RunWhileTurning(exchange);
  // A transfer that started meanwhile keeps the indicator it showed.
  if (progress != nullptr && !shown && mainWindow_ != nullptr && m_IsImageGettingProcess_ == 0) {
    progress->StopAnimation();
    progress->SetHidden(true);
  }
}

// ---- Openers ----

void WindowsController::openCustomFuncWindow() {
  Dialogs& d = dialogs();
  RunCameraDialog(*d.customFuncWindow, "IDS_TITLE_CUSTOM_FUNC_PANEL", [&] {
    const int32_t enabled = isZB617() ? mInternalInfo617().modeSettingInfo.cutomFunctionEnabled
                                      : mInternalInfo638().modeSettingInfo.cutomFunctionEnabled;
    // Only the low byte is handed over, so 0x0101 arrives as 1.
    d.customFuncWindow->setActiveCustomFunction(static_cast<uint8_t>(enabled & 0xFF));
  }, [](int) {});
}

void WindowsController::DoCustomFuncWindow() {
  if (IsCustomFuncWindowVisible()) {
    closeCustomFuncWindow();
  } else {
    openCustomFuncWindow();
  }
}

bool WindowsController::IsCustomFuncWindowVisible() const {
  // The m_dialogs test lets the menu toggle ask without building every dialog window.
  return m_dialogs && m_dialogs->customFuncWindow->IsVisible();
}

void WindowsController::closeCustomFuncWindow() {
  if (m_dialogs) m_dialogs->customFuncWindow->Close();
}

void WindowsController::openDetailSettingWindow() {
  if (!mCameraAccess()) return;
  Dialogs& d = dialogs();
  // Must be set before the dialog is prepared, because checkDetailSettingValue returns at once
  // while it is false.
  m_detailSettingCheck = true;
  RunCameraDialog(*d.detailWindow, "IDS_TITLE_SETUP_PANEL", [this] { checkDetailSettingValue(); },
                  [this](int) { m_detailSettingCheck = false; });
  // Cleared once more, since RunCameraDialog does not call the finish function when the camera is
  // gone.
  m_detailSettingCheck = false;
}

void WindowsController::openTimeSettingWindow() {
  Dialogs& d = dialogs();
  // Fixed before the dialog opens, so the values are written back to the same menu items they were
  // read from: 163 and 164, or 181 and 182.
  const int model = isZB617() ? 0 : 1;
  RunCameraDialog(*d.timeWindow, "IDS_TITLE_SETUP_TIME_PANEL", [&] {
    // No null test is needed: RunCameraDialog checks for the camera right before it calls prepare,
    // and this local reference holds the access object through the reads.
    auto access = mCameraAccess();
    SDateTime dt{};
    RepeatWhileBusy([&] { return access->GetDateTime(&dt); });
    d.timeWindow->SetDateTime(dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second);
    int32_t value = 0;
    RepeatWhileBusy([&] { return access->GetMenuData(kDateOrderItem[model], &value); });
    d.timeWindow->setDateType(value);
    // Reset so that an hour read that delivers nothing shows 0 and not the date order read just
    // before.
    value = 0;
    RepeatWhileBusy([&] { return access->GetMenuData(kHourItem[model], &value); });
    d.timeWindow->setHourType(value);
  }, [&](int answer) {
    if (answer != 1) return;  // any other answer writes nothing
    auto access = mCameraAccess();
    int32_t value = 0;
    d.timeWindow->getDateType(&value);
    RepeatWhileBusy([&] { return access->SetMenuData(kDateOrderItem[model], value); });
    d.timeWindow->getHourType(&value);
    RepeatWhileBusy([&] { return access->SetMenuData(kHourItem[model], value); });
    SDateTime dt{};
    d.timeWindow->GetDateTime(&dt.year, &dt.month, &dt.day, &dt.hour, &dt.minute, &dt.second);
    RepeatWhileBusy([&] { return access->SetDateTime(&dt); });
  });
}

namespace {

// Flattens the settings into the word list of the USER-mode dialog: 28 words, and for z63 three
// more, 31 in all. setUserData gets a bare pointer with no length, so the order and number of the
// words are a contract with that window; inserting a word in the middle would shift every later
// one.
template <class Info>
std::vector<int32_t> UserWords(const Info& info, bool z63) {
  const auto& m = info.modeSettingInfo;
  std::vector<int32_t> w = {m.curExposureMode, m.stroboMode, m.flushLightQuantityRevisionValueNume,
                            m.flushLightQuantityRevisionValueDeno, info.aeInfo.exposureCompNume,
                            info.aeInfo.exposureCompDeno, m.exposureBracketMode, m.expBracketCompNume,
                            m.expBracketCompDeno, m.exposureBracketCount, m.driveMode,
                            m.expansionBracketMode, m.expansionBracketRevisionWidth, m.isoValue,
                            m.automaticSensitivityRevisionBottomLimit,
                            m.automaticSensitivityRevisionUpperLimit, m.whiteBalanceMode,
                            m.whiteBalanceFineAdjustmentValue_GM, m.whiteBalanceFineAdjustmentValue_BA,
                            m.imageFormat, m.imageSize, m.jpegPicture, m.rawFileType, m.imageFinish,
                            m.saturation, m.sharpness, m.contrust, m.colorTemp};
  if (z63) {
    // The ZB617 block is compiled through this template too; the compile-time test keeps the three
    // extra fields out of its instance.
    if constexpr (requires { m.ISOUpperLimit; }) {
      w.push_back(m.colorSpace);
      w.push_back(m.dynamicRangeExpansion);
      w.push_back(m.ISOUpperLimit);
    }
  }
  return w;
}

}  // namespace

void WindowsController::openUserSettingWindow() {
  Dialogs& d = dialogs();
  RunCameraDialog(*d.userWindow, "IDS_TITLE_USER_MODE_PANEL", [&] {
    // No release sequence may be running while the block is read.
    ui::WaitWhilePumping([this] { return m_BulbRelease == 0; });
    // The wait turned the event loop, so the camera may have gone. RunCameraDialog tests again
    // after prepare and then shows no dialog.
    if (!mCameraAccess()) return;
    // Must come before the mInternalInfo calls below, so the dialog starts from the settings as
    // they are now and not from the last polled block.
    ReadStatusBlockIntoCache();
    if (isZB617()) {
      const SInternalInfo617 info = mInternalInfo617();
      const auto& m = info.modeSettingInfo;
      std::vector<int32_t> words = UserWords(info, false);
      // words is local to this branch, so the pointer is good for the length of this call.
      d.userWindow->setUserData(m.exposureStep, m.ISOStep, m.colorTempStep, words.data(), m.fineAdjustmentOnAWB);
    } else {
      const SInternalInfo638 info = mInternalInfo638();
      const auto& m = info.modeSettingInfo;
      std::vector<int32_t> words = UserWords(info, true);
      d.userWindow->setUserData(m.exposureStep, m.ISOStep, m.colorTempStep, words.data(), m.fineAdjustmentOnAWB);
    }
  }, [](int) {});
}

// ---- Callbacks ----

void WindowsController::GetCustomFunctionData617(SCustomFunctionData617* data) {
  if (auto access = mCameraAccess()) access->GetCustomFunctionData617(reinterpret_cast<int32_t*>(data));
}
void WindowsController::GetCustomFunctionData638(SCustomFunctionData638* data) {
  if (auto access = mCameraAccess()) access->GetCustomFunctionData638(reinterpret_cast<int32_t*>(data));
}
void WindowsController::SetCustomFunctionData617(SCustomFunctionData617* data) {
  if (auto access = mCameraAccess()) access->SetCustomFunctionData617(data);
}
void WindowsController::SetCustomFunctionData638(SCustomFunctionData638* data) {
  if (auto access = mCameraAccess()) access->SetCustomFunctionData638(data);
}
void WindowsController::SetCustomDataCom(int32_t item, int32_t value) {
  // Repeated while the camera is busy, unlike the block callbacks around it, which send their
  // command once.
  if (auto access = mCameraAccess()) RepeatWhileBusy([&] { return access->SetMenuData(item, value); });
}
void WindowsController::SetUserModeSetting617(int32_t* words) {
  if (auto access = mCameraAccess()) access->SetUserModeSetting617(words);
}
void WindowsController::SetUserModeSetting638(int32_t* words) {
  if (auto access = mCameraAccess()) access->SetUserModeSetting638(words);
}

void WindowsController::checkDetailSettingValue() {
  if (!m_detailSettingCheck) return;
  if (auto access = mCameraAccess()) {
    // Sixteen reads take seconds: the windows keep turning meanwhile.
    RunCameraExchange([&] {
      for (int slot = 0; slot < 16; ++slot) {
        // Starts from the value held so far, so a read that delivers nothing leaves the slot as it
        // was.
        int32_t value = param[slot];
        access->GetMenuData(DetailItem(slot), &value);
        param[slot] = value;
      }
    });
  }
  // Runs without a camera too, in which case the window shows the values last held in param.
  detailSettingWindow().setParam(param);
}

// Writes the detail slots whose entry in changed is nonzero. Both arrays must hold 16 entries in
// the slot order of kDetailItems. Outside the ZB617 the writes are wrapped in a DSP task of their
// own, with polling paused around them.
void WindowsController::SetMenuData(const int32_t* values, const uint8_t* changed) {
  auto access = mCameraAccess();
  if (!access || values == nullptr || changed == nullptr) return;
  const bool z63 = !isZB617();
  if (z63) m_CameraControllThread_ON = 0;
  RunCameraExchange([&] {
    if (z63) access->StartDSPTask(1);
    for (int slot = 0; slot < 16; ++slot) {
      if (changed[slot] == 0) continue;
      // Slot 0 is sent one lower than the dialog's value, so 3 goes out as 2; the other slots go
      // out unchanged.
      access->SetMenuData(DetailItem(slot), slot == 0 ? values[slot] - 1 : values[slot]);
    }
    if (z63) access->StartDSPTask(2);
  });
  if (z63) m_CameraControllThread_ON = 1;
}

void WindowsController::doDustRemove() {
  if (auto access = mCameraAccess()) access->DoDustRemove();
}

// Takes exactly four characters and reads no terminator, so a shorter buffer would be read past
// its end.
void WindowsController::SetFileName(const char* chars) {
  auto access = mCameraAccess();
  if (!access || chars == nullptr) return;
  m_CameraControllThread_ON = 0;
  RunCameraExchange([&] {
    access->StartDSPTask(1);
    access->SetFileName(chars[0], chars[1], chars[2], chars[3]);
    access->StartDSPTask(2);
  });
  m_CameraControllThread_ON = 1;
}

void WindowsController::ResetFileName() {
  // Four zero bytes take the place of the characters, which SetFileName above passes on as given.
  if (auto access = mCameraAccess()) access->SetFileName(0, 0, 0, 0);
}

// The buffer must have room for four characters. No terminator is added here, so a caller that
// wants a string has to supply its own.
void WindowsController::GetFileName(char* chars) {
  auto access = mCameraAccess();
  if (!access || chars == nullptr) return;
  RunCameraExchange([&] { access->GetFileName(&chars[0], &chars[1], &chars[2], &chars[3]); });
}

void WindowsController::GetMWBAreaInfo(int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
  m_CameraControllThread_ON = 0;
  auto access = mCameraAccess();
  if (!access) return;  // polling stays paused
  RepeatWhileBusy([&] { return access->GetMWBAreaInfo(x, y, width, height); });
  m_CameraControllThread_ON = 1;
}

void WindowsController::MWBExecuteBufferNo(int32_t bufferNumber, int32_t spot, int32_t xGrid,
                                           int32_t yGrid, int32_t* status) {
  m_CameraControllThread_ON = 0;
  auto access = mCameraAccess();
  if (!access) return;
  // Each of the three commands has its own busy loop, so the measurement is not sent while the
  // camera still answers the task's opening with busy.
  RepeatWhileBusy([&] { return access->StartDSPTask(1); });
  RepeatWhileBusy([&] { return access->MWBExecute(bufferNumber, spot, xGrid, yGrid, status); });
  RepeatWhileBusy([&] { return access->StartDSPTask(2); });
  m_CameraControllThread_ON = 1;
}

// ---- Manual white balance ----

void WindowsController::ManualWhiteBalance() {
  // Only white-balance mode 9 opens the dialog; in other modes the call does nothing.
  if (WhiteBalanceMode() != 9) return;
  DoManualWhiteBalanceInfo(isZB617() ? mInternalInfo617().imageBufferFlags
                                     : mInternalInfo638().imageBufferFlags);
}

void WindowsController::DoManualWhiteBalanceInfo(int32_t flags) {
  if (!mCameraAccess()) return;
  DeferredRelease keep{shared_from_this()};
  Dialogs& d = dialogs();
  SetDialogTitle(*d.mwbWindow, "IDS_TITLE_MANUAL_WB_PANEL");
  d.mwbWindow->initPreference();
  imageBufferFlags_ManualWhiteBalance = flags;
  // Kept apart from imageBufferFlags_ManualWhiteBalance, which changes with each shot during the
  // dialog. This copy stays as it was at the opening, so older images can still be told from new
  // ones at the close.
  m_mwbFlagsAtOpening = flags;
  isManualWhiteBalance = 1;
  QuietControls(true);
  m_runningDialog = d.mwbWindow.get();
  ui::Application::Shared()->RunModalForWindow(*d.mwbWindow);
  m_runningDialog = nullptr;
  // The measurement shots: images that appeared during the dialog and were not taken over
  // as ordinary shots. An image already in the camera at the opening (a shot kept after a
  // failed save, say) is not one of them and stays.
  const uint32_t measured = static_cast<uint32_t>(imageBufferFlags_ManualWhiteBalance.load()) &
                            ~static_cast<uint32_t>(imageBufferFlags_.load()) &
                            ~static_cast<uint32_t>(m_mwbFlagsAtOpening);
  // With opening flags 0001, dialog flags 0111 and ordinary flags 0011, measured is 0100 and only
  // buffer 2 is cleared. The camera is tested before every bit, as it may disappear between two
  // deletions.
  for (int bit = 0; bit < 32 && mCameraAccess(); ++bit) {
    if ((measured >> bit) & 1u) ClearImageBuffer(bit);
  }
  // A release still running could add an image after the flags are read, so its end is awaited
  // first.
  ui::WaitWhilePumping([this] { return m_BulbRelease == 0; });
  if (mCameraAccess()) imageBufferFlags_ = ReadStatusBlockIntoCache();
  isManualWhiteBalance = 0;
  d.mwbWindow->OrderOut();
  QuietControls(false);
}

// Takes one measuring shot for the dialog, first deleting the shot it replaces. A negative
// bufferNumber means there is nothing to delete. While the self-timer is at work the request is
// dropped.
void WindowsController::DoReleaseManualWhiteBalance(int32_t bufferNumber) {
  if (SelfTimerProcessing() == 1) return;
  // The polling thread's read ends first. It waits itself while a release sequence runs, so
  // a sequence that left its mark set must not hold this release for ever.
  ui::WaitWhilePumping([this] { return m_gettingInternalInformation == 0; }, 5.0);
  // Marks the whole sequence as running; the dialog's close-out and the USER-mode dialog wait for
  // it to return to 0.
  m_BulbRelease = 1;
  if (bufferNumber >= 0) {
    ClearImageBuffer(bufferNumber);
    // Reading the flags again drops the deleted buffer from the remembered set. Otherwise a new
    // shot landing in the same buffer would not count as fresh in
    // cameraImageBufferCheck_ManualWhiteBalance.
    if (mCameraAccess()) imageBufferFlags_ManualWhiteBalance = ReadStatusBlockIntoCache();
  }
  m_releaseAlert = true;
  _DoReleaseMode(2);
  releaseStatusCheck();
  m_BulbRelease = 0;
}

void WindowsController::ShowManualWhiteBalanceImage(const std::string& path) {
  // The path is captured by value and m_dialogs is tested inside the call, on the main thread,
  // where the windows are used.
  ui::RunOnMain([this, path] {
    if (!m_dialogs) return;
    ManualWhiteBalanceImageView& view = *m_dialogs->mwbWindow->manualWhiteBalanceImageView;
    view.SetImage(ui::Image::FromFile(path));
    view.SetNeedsDisplay();
  });
}

// Fetches a preview for each buffer that has newly filled since the last call. Flags of 0, or the
// same flags as before, end it at once and leave the remembered set untouched.
void WindowsController::cameraImageBufferCheck_ManualWhiteBalance(int32_t flags) {
  const int32_t remembered = imageBufferFlags_ManualWhiteBalance;
  if (flags == 0 || flags == remembered) return;
  // With remembered 0101 and flags 0110 the result is 0010: buffer 1 is new, buffer 2 was known,
  // and buffer 0, now empty, is ignored.
  const uint32_t fresh = static_cast<uint32_t>(flags) & ~static_cast<uint32_t>(remembered);
  for (int n = 0; n < 32; ++n) {
    if (((fresh >> n) & 1u) == 0) continue;
    // The view's buffer number is read on the main thread. If that call yields no result,
    // value_or(false) skips the buffer.
    const bool differs = ui::CallOnMain([this, n] {
      return m_dialogs == nullptr || m_dialogs->mwbWindow->manualWhiteBalanceImageView->bufferNumber() != n;
    }).value_or(false);
    if (!differs) continue;
    ui::RunOnMain([this] {
      if (m_dialogs) m_dialogs->mwbWindow->manualWhiteBalanceImageView->startProgress();
    });
    // While this is set, RunCameraExchange leaves the progress indicator showing when its own
    // exchange ends.
    m_IsImageGettingProcess_ = 1;
    getFinderImageBufferNumber(n);
    m_IsImageGettingProcess_ = 0;
    // The shot counts as one of the dialog's before the view offers it: a dialog closed at
    // once then still deletes it.
    imageBufferFlags_ManualWhiteBalance.fetch_or(int32_t(1u << n));
    ui::RunOnMain([this, n] {
      if (m_dialogs) m_dialogs->mwbWindow->manualWhiteBalanceImageView->setBufferNumber(n);
    });
  }
  // The plain store also drops buffers that have emptied since, which the fetch_or in the loop
  // cannot do. A buffer filled again later then counts as fresh.
  imageBufferFlags_ManualWhiteBalance = flags;
}

// ---- Condition synchronisation ----

void WindowsController::openConditionSyncWindow() {
  TavrinController* app = s_TavrinController.load();
  if (app == nullptr) return;
  // The controller outlives the dialog even when its camera is removed meanwhile.
  DeferredRelease keep{shared_from_this()};
  ConditionSyncWindow& window = *dialogs().syncWindow;
  window.SetTitle(ui::LocalizedString("IDS_TITLE_SYSC_DIALOG"));
  window.initPreference();
  for (const auto& wc : app->windowsControllers()) {
    // The source leaves itself out of the list, as it would otherwise copy its settings onto
    // itself.
    if (wc.get() != this) window.addObject(wc->usb_ID(), wc->cameraModelName(), wc);
  }
  QuietControls(true);
  m_runningDialog = &window;
  const int answer = ui::Application::Shared()->RunModalForWindow(window);
  m_runningDialog = nullptr;
  window.OrderOut();
  // A source removed meanwhile ended the run: nothing is copied.
  if (answer == 1 && mCameraAccess()) {
    const bool fromZ41R = isZB617();
    // Snapshots taken once, so every target gets the same settings even if the source's block is
    // refreshed while the exchange runs. Only the block matching fromZ41R is used.
    const SInternalInfo617 info617 = mInternalInfo617();
    const SInternalInfo638 info638 = mInternalInfo638();
    std::vector<std::shared_ptr<WindowsController>> targets;
    for (const ConditionSyncTableRecord& row : window.recoredArray()) {
      // A ticked body removed while the dialog was open takes nothing.
      if (row.status()) {
        // The strong references gathered here keep the chosen controllers alive through the whole
        // exchange, even if a camera is unplugged while the loop turns.
        if (std::shared_ptr<WindowsController> target = row.windowsController()) targets.push_back(target);
      }
    }
    // A setting at a time, each bracketed by the DSP task: seconds for each body, while the
    // windows keep turning.
    RunCameraExchange([&] {
      for (const std::shared_ptr<WindowsController>& target : targets) {
        if (fromZ41R) {
          target->copyCameraConditionFromZB617(info617);
        } else {
          target->copyCameraConditionFromZB638(info638);
        }
      }
    });
  }
  QuietControls(false);
}

// ---- Timer dialogs ----

void WindowsController::intervalTimerDialog() { OpenTimerDialog(false); }
void WindowsController::bubleTimerDialog() { OpenTimerDialog(true); }
void WindowsController::closeTimerWindow() { CloseTimerDialog(false); }
void WindowsController::closeBubleTimerWindow() { CloseTimerDialog(true); }

// Switches every camera to save mode 2 and then shows the timer window without a modal loop, so it
// returns while the dialog is still open. The undoing is left to CloseTimerDialog, which relies on
// bkMode for the earlier modes.
void WindowsController::OpenTimerDialog(bool bulb) {
  if (!mCameraAccess()) return;
  TavrinController* app = s_TavrinController.load();
  if (app == nullptr) return;
  Dialogs& d = dialogs();
  bkMode.clear();
  // Every camera saves automatically while the dialog is open; each one's own mode is kept
  // to give back. A camera whose user keeps its buffered shots cancels the opening, and the
  // cameras switched before it get their modes back.
  for (const auto& wc : app->windowsControllers()) {
    // Read before the switch, which would otherwise overwrite the mode to be given back.
    const int32_t before = wc->saveMode();
    if (!wc->setSaveMode(2)) {
      for (auto& [weak, mode] : bkMode) {
        if (auto back = weak.lock()) back->setSaveMode(mode);
      }
      bkMode.clear();
      return;
    }
    // Added only after the switch succeeded, so the camera that refuses is not among those rolled
    // back above. The list holds weak references and does not keep a removed camera's controller
    // alive.
    bkMode.emplace_back(wc, before);
  }
  CWindow& window = bulb ? static_cast<CWindow&>(*d.bulb) : *d.timer;
  SetDialogTitle(window, bulb ? "IDS_TITLE_BULB_TIMER" : "IDS_TITLE_INTERVAL");
  if (bulb) {
    d.bulb->initPreference();
    // The dialog receives the address of a member of this controller, so it must not use it after
    // the controller is gone.
    d.bulb->set_m_addBubleTimerCompositImage(&m_addBubleTimerCompositImage);
  } else {
    d.timer->initPreference();
  }
  s_timerCapture = 1;
  m_timerCaptureCount_ = 0;
  window.MakeKeyAndOrderFront();
}

void WindowsController::CloseTimerDialog(bool bulb) {
  if (!m_dialogs) return;
  CWindow& window = bulb ? static_cast<CWindow&>(*m_dialogs->bulb) : *m_dialogs->timer;
  // Must be read before OrderOut hides the window. Saved modes also count as open: a window
  // already hidden by other means still has modes to give back.
  const bool wasOpen = window.IsVisible() || !bkMode.empty();
  window.OrderOut();
  if (!wasOpen) return;
  s_timerCapture = 0;
  if (bulb) m_addBubleTimerCompositImage = 0;
  // Each camera gets its own mode back; a camera that left meanwhile is skipped.
  auto modes = std::move(bkMode);
  // The list is emptied before any mode is restored, so a second close arriving meanwhile finds
  // nothing to restore again. The explicit clear is needed because a moved-from vector has no
  // guaranteed content.
  bkMode.clear();
  for (auto& [weak, mode] : modes) {
    if (auto wc = weak.lock()) {
      if (wc->IsCameraConnected()) wc->setSaveMode(mode);
    }
  }
}
