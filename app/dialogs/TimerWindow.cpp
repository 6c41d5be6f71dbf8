/*
 * Lets the user set a start delay, an interval and a shot count, then runs the series behind a
 * modal progress window. The field rules keep each number field and its stepper in step, and the
 * values are stored as preferences when the run starts. startTimer starts the counter machine and
 * a repeating timer, whose firings call DoCapture; that turns elapsed clock time into machine
 * ticks and copies the machine's display to the progress window. The machine reaches the camera
 * through an adapter that holds the controller weakly. The dialog and the progress window share
 * the one timer, so either can end the run.
 */
#include "TimerWindow.h"

#include <algorithm>
#include <string>

#include "CarbonStandIn.h"
#include "CompositeImageView.h"
#include "SettingDialogServices.h"
#include "TavrinController.h"
#include "UiApplication.h"
#include "UiControls.h"
#include "UiStrings.h"
#include "UiThread.h"
#include "UiTimer.h"
#include "VelmorCameraAccess.h"

namespace {

constexpr double kIntervalWidth = 430, kIntervalHeight = 220;

std::string IntervalText(const char* key) { return ui::LocalizedString(key); }

}  // namespace

// ---- Field rules ------------------------------------------------------------------------------

int32_t TimerFieldShow(ui::TextField* field, ui::Stepper* stepper, int32_t value) {
  // At least two digits, so 5 reads 05. A null field or stepper is skipped and the value is still
  // returned.
  if (field != nullptr) field->SetStringValue(ui::FormatText("%02d", {value}));
  if (stepper != nullptr) stepper->SetIntValue(value);
  return value;
}

// Keeps the pair on one value within the range. The value comes from the sender, or from the field
// when there is no sender; in range, it goes to both. Out of range, the sender's value is dropped
// and the partner's is taken: with 0 to 59, a typed 75 gives way to what the stepper holds once
// its limits are set. Callers use the returned value, which is 0 when either control is null.
int32_t TimerFieldClamp(ui::TextField* field, ui::Stepper* stepper, int32_t minimum, int32_t maximum,
                        const ui::Control* sender) {
  if (field == nullptr || stepper == nullptr) return 0;
  const ui::Control* from = sender != nullptr ? sender : field;
  const int32_t v = from->IntValue();
  stepper->SetMinValue(minimum);
  stepper->SetMaxValue(maximum);
  if (minimum <= v && v <= maximum) return TimerFieldShow(field, stepper, v);
  if (from == field) {
    const int32_t kept = stepper->IntValue();
    field->SetStringValue(std::to_string(kept));
    return kept;
  }
  const int32_t kept = field->IntValue();
  stepper->SetIntValue(kept);
  return kept;
}

// ---- The controller as a series sees it ----------------------------------------------------

std::shared_ptr<TimerDialogOwner> ControllerTimerCamera::present() const {
  // The shared pointer returned keeps the controller alive while the caller uses it. Null means
  // either that the controller is gone or that its camera is no longer connected.
  auto wc = m_controller.lock();
  if (!wc || !wc->IsCameraConnected()) return nullptr;
  return wc;
}

// Asks the controller even when its camera is disconnected, so images already saved still count;
// without a controller the count is 0.
int32_t ControllerTimerCamera::SavedImageCount() const {
  auto wc = m_controller.lock();
  return wc ? wc->m_timerCaptureCount() : 0;
}

void ControllerTimerCamera::ResetSavedImageCount() {
  if (auto wc = m_controller.lock()) wc->reset_TimerCaptureCount();
}

bool ControllerTimerCamera::TimerRelease(int32_t allCameras) {
  auto wc = present();
  // Only an answer of 1 is a shot taken. Any other answer, or an absent camera, reaches the series
  // as a failed shot.
  return wc && wc->DoTimerRelease(allCameras) == 1;
}

bool ControllerTimerCamera::BulbOpen(int32_t allCameras) {
  auto wc = present();
  return wc && wc->DoBubleTimerReleaseON(allCameras) == 1;
}

void ControllerTimerCamera::BulbClose(int32_t allCameras) {
  // A controller whose camera went closes the others' shutters only.
  if (auto wc = m_controller.lock()) wc->DoBubleTimerReleaseOFF(allCameras);
}

int32_t ControllerTimerCamera::CompositeCount() const {
  auto wc = m_controller.lock();
  // Without a controller or an open composite view no shot has arrived, so the count is 0.
  CompositeImageView* view = wc ? wc->compositeImageView() : nullptr;
  return view != nullptr ? view->count() : 0;
}

// ---- TimerInfoWindow --------------------------------------------------------------------------

TimerInfoWindow::TimerInfoWindow(WindowsController* controller)
    : CWindow(ui::Rect{340, 300, 320, 170}, ui::kTitled | ui::kClosable, controller) {
  ui::View& content = ContentView();
  auto label = [&](double x, double y, double w) {
    return static_cast<ui::TextField*>(&content.AddSubview(ui::TextField::Label(ui::Rect{x, y, w, 20}, "")));
  };
  text01 = label(16, 130, 150);
  text07 = label(170, 130, 120);
  text02 = label(16, 104, 150);
  text08 = label(170, 104, 120);
  text03 = label(16, 78, 150);
  progressBar = &content.Add<ui::ProgressIndicator>(ui::Rect{16, 56, 288, 16});
  waitProgress = &content.Add<ui::ProgressIndicator>(ui::Rect{16, 18, 24, 24});
  waitProgress->SetIndeterminate(true);
  waitProgress->SetHidden(true);
  stopBt = &content.Add<ui::Button>(ui::Rect{214, 14, 90, 30}, "");
  stopBt->SetAction([this](ui::Control&) { stop(); });
  // Runs last because it writes to the labels and the button created above.
  awakeFromNib();
}

void TimerInfoWindow::awakeFromNib() {
  text01->SetStringValue(ui::LocalizedString("IDS_INTRVLPROG_SUCCESS"));
  text02->SetStringValue(ui::LocalizedString("IDS_INTRVLPROG_FAILURE"));
  text03->SetStringValue(ui::LocalizedString("IDS_INTRVLPROG_WAITTIME"));
  stopBt->SetTitle(ui::LocalizedString("IDS_BTN_CANCEL"));
  m_timer.reset();
}

// The timer is the one TimerWindow also holds, so this ends the DoCapture calls too. TimerWindow
// keeps its own reference and invalidates the timer again when the session ends.
void TimerInfoWindow::InvalidateTimer() {
  if (m_timer) m_timer->Invalidate();
  m_timer.reset();
}

// Only the title changes. The window stays up in its modal session with the final counts until the
// user presses the button, which still runs stop().
void TimerInfoWindow::finishTimer() {
  stopBt->SetTitle(ui::LocalizedString("IDS_BTN_OK"));
  stopBt->SetNeedsDisplay();
}

// Serves the button both as cancel and as OK. It does not stop the series itself: ending the modal
// session lets startTimer go on, and the clean-up there does that.
void TimerInfoWindow::stop() {
  InvalidateTimer();
  Close();
  if (ui::Application* app = ui::Application::Shared()) app->StopModalWithCode(0);
}

// The close box ends the session with code 1 where the button gives 0. Close() is not called,
// because returning true lets the close already under way go through.
bool TimerInfoWindow::WindowShouldClose() {
  InvalidateTimer();
  if (ui::Application* app = ui::Application::Shared()) app->StopModalWithCode(1);
  return true;
}

// ---- TimerWindow ------------------------------------------------------------------------------

TimerWindow::TimerWindow(TimerDialogOwner* owner, WindowsController* controller)
    : CWindow(ui::Rect{320, 320, kIntervalWidth, kIntervalHeight}, ui::kTitled | ui::kClosable, controller),
      m_info(std::make_unique<TimerInfoWindow>(controller)) {
  // With no owner the adapter stays empty: startTimer then returns at once and dialogCancel only
  // hides the dialog.
  if (owner != nullptr) m_camera.setController(owner->weakTimerDialogOwner());
  ui::View& content = ContentView();
  auto label = [&](double x, double y, double w) {
    return static_cast<ui::TextField*>(&content.AddSubview(ui::TextField::Label(ui::Rect{x, y, w, 20}, "")));
  };
  const double rows[2] = {kIntervalHeight - 44, kIntervalHeight - 84};
  text01 = label(16, rows[0] + 2, 120);
  text02 = label(16, rows[1] + 2, 120);
  for (int row = 0; row < 2; ++row) {
    for (int k = 0; k < 3; ++k) {
      // Row 0 fills slots 1 to 3 with the start hours, minutes and seconds, row 1 slots 4 to 6
      // with those of the interval. Slot 0 stays empty, as in the handler and key tables.
      const int i = 1 + row * 3 + k;
      const double x = 140 + k * 92;
      edit[i] = &content.Add<ui::TextField>(ui::Rect{x, rows[row], 36, 24});
      stepper[i] = &content.Add<ui::Stepper>(ui::Rect{x + 37, rows[row], 16, 24}, 0, 59, 1);
      unitText[row * 3 + k] = label(x + 56, rows[row] + 2, 34);
    }
  }
  text03 = label(16, kIntervalHeight - 122, 120);
  combo01 = &content.Add<ui::ComboBox>(ui::Rect{140, kIntervalHeight - 126, 70, 26});
  checkBt01 = &content.Add<ui::Button>(ui::Rect{16, kIntervalHeight - 160, 300, 22}, "", ui::ButtonType::kSwitch);
  cancelBt = &content.Add<ui::Button>(ui::Rect{kIntervalWidth - 200, 14, 90, 30}, "");
  okBt = &content.Add<ui::Button>(ui::Rect{kIntervalWidth - 104, 14, 90, 30}, "");
  using Change = void (TimerWindow::*)(const ui::Control*);
  const Change changes[7] = {nullptr,
                             &TimerWindow::startHourChange,
                             &TimerWindow::startMinChange,
                             &TimerWindow::startSecondChange,
                             &TimerWindow::intervalHourChange,
                             &TimerWindow::intervalMinChange,
                             &TimerWindow::intervalSecondChange};
  for (int i = 1; i <= 6; ++i) {
    const Change change = changes[i];
    // The field and its stepper share one handler, and the sender tells it which of the two the
    // user changed.
    auto act = [this, change](ui::Control& sender) { (this->*change)(&sender); };
    edit[i]->SetAction(act);
    stepper[i]->SetAction(act);
  }
  combo01->SetAction([this](ui::Control&) { captureNumberChange(); });
  checkBt01->SetAction([this](ui::Control&) { allatonceReleaseChange(); });
  okBt->SetAction([this](ui::Control&) { startTimer(); });
  cancelBt->SetAction([this](ui::Control&) { dialogCancel(); });
  awakeFromNib();
}

// The timer's callback uses this object, so it is stopped first. The fields hold plain pointers to
// the formatters, which are destroyed before the base window, so they are detached here.
TimerWindow::~TimerWindow() {
  stopTimer();
  for (int i = 1; i <= 6; ++i) edit[i]->SetFormatter(nullptr);
}

void TimerWindow::SetTexts() {
  text01->SetStringValue(IntervalText("IDS_INTERVAL_STARTTIME"));
  text02->SetStringValue(IntervalText("IDS_INTERVAL_TIME"));
  text03->SetStringValue(IntervalText("IDS_INTERVAL_COUNT"));
  checkBt01->SetTitle(IntervalText("IDC_CHK_REL_ALL"));
  okBt->SetTitle(IntervalText("IDS_BTN_EXECUTE"));
  cancelBt->SetTitle(IntervalText("IDS_BTN_CANCEL"));
  const char* units[3] = {"IDS_STC_HOUR", "IDS_STC_MIN", "IDS_STC_SEC"};
  for (int i = 0; i < 6; ++i) unitText[i]->SetStringValue(IntervalText(units[i % 3]));
}

void TimerWindow::awakeFromNib() {
  SetTexts();
  combo01->RemoveAllItems();
  for (int n = 1; n <= 99; ++n) combo01->AddItemWithObjectValue(std::to_string(n));
  // Indexed like the edit fields: start hours go to 12, interval hours to 24, minutes and seconds
  // to 59.
  const int32_t ranges[8][2] = {{1, 99}, {0, 12}, {0, 59}, {0, 59}, {0, 24}, {0, 59}, {0, 59}, {0, 0}};
  for (int i = 0; i <= 6; ++i) {
    m_formatter[i] = std::make_unique<INTFormatterMaxMinValue>();
    m_formatter[i]->setMinMax(ranges[i][0], ranges[i][1]);
  }
  for (int i = 1; i <= 6; ++i) {
    edit[i]->SetFormatter(m_formatter[i].get());
    textFieldStepperController[i].setTextField(edit[i], stepper[i]);
  }
  m_series.Stop();
}

void TimerWindow::initPreference() {
  SetTexts();
  combo01->RemoveAllItems();
  for (int n = 1; n <= 99; ++n) combo01->AddItemWithObjectValue(std::to_string(n));
  auto get = [](const char* key) { return TavrinController::GetIntValuePreferenceValueOfKey(key); };
  captureNumber = get("captureNumber1");
  isAllOnceCapture = get("isAllOnceCapture");
  // The list starts at 1, so a count of 5 is item 4. A stored value outside 1 to 99 selects the
  // nearest end.
  combo01->SelectItemAtIndex(std::clamp(captureNumber, 1, 99) - 1);
  checkBt01->SetState(isAllOnceCapture != 0 ? 1 : 0);
  const char* keys[7] = {nullptr, "startHour1", "startMin1", "startSecond1", "intervalHour", "intervalMin",
                         "intervalSecond"};
  for (int i = 1; i <= 6; ++i) stepperAndTextFiled(edit[i], stepper[i], get(keys[i]));
  // The call above passes no range, so the limits of the two hour steppers are set here.
  stepper[1]->SetMaxValue(12);
  stepper[4]->SetMaxValue(24);
  std::shared_ptr<TimerDialogOwner> wc = m_camera.controller();
  m_info->SetTitle(IntervalText("IDS_TITLE_INTERVAL") + "#" + std::to_string(wc != nullptr ? wc->usb_ID() : 0));
}

// The hours decide the range of the minutes and seconds of their row: at the longest delay
// or interval both are held at 0.
void TimerWindow::startHourChange(const ui::Control* sender) {
  const int32_t hours = stepperAndTextFiled(edit[1], stepper[1], 0, 12, sender);
  // The longest delay is 12:00:00, or 43200 seconds; minutes or seconds on top would exceed it.
  const int32_t top = hours >= 12 ? 0 : 59;
  if (top == 0) {
    for (int i : {2, 3}) {
      stepper[i]->SetMinValue(0);
      stepper[i]->SetMaxValue(0);
      stepper[i]->SetIntValue(0);
      edit[i]->SetStringValue("0");
    }
  } else {
    // Below 12 hours the full range is open again. Each field is its own sender, so a valid value
    // stays; minutes zeroed at 12 hours remain 0 and do not come back.
    stepperAndTextFiled(edit[2], stepper[2], 0, 59, edit[2]);
    stepperAndTextFiled(edit[3], stepper[3], 0, 59, edit[3]);
  }
}

void TimerWindow::startMinChange(const ui::Control* sender) {
  // The upper limit depends on the hours now in the field: at 11 hours 59 is accepted, at 12 only
  // 0.
  stepperAndTextFiled(edit[2], stepper[2], 0, edit[1]->IntValue() < 12 ? 59 : 0, sender);
}

void TimerWindow::startSecondChange(const ui::Control* sender) {
  stepperAndTextFiled(edit[3], stepper[3], 0, edit[1]->IntValue() < 12 ? 59 : 0, sender);
}

void TimerWindow::intervalHourChange(const ui::Control* sender) {
  const int32_t hours = stepperAndTextFiled(edit[4], stepper[4], 0, 24, sender);
  // The longest interval is 24:00:00, or 86400 seconds, so the lower fields are held at 0 there.
  if (hours >= 24) {
    for (int i : {5, 6}) {
      stepper[i]->SetMinValue(0);
      stepper[i]->SetMaxValue(0);
      stepper[i]->SetIntValue(0);
      edit[i]->SetStringValue("0");
    }
  } else {
    stepperAndTextFiled(edit[5], stepper[5], 0, 59, edit[5]);
    stepperAndTextFiled(edit[6], stepper[6], 0, 59, edit[6]);
  }
}

void TimerWindow::intervalMinChange(const ui::Control* sender) {
  stepperAndTextFiled(edit[5], stepper[5], 0, edit[4]->IntValue() < 24 ? 59 : 0, sender);
}

void TimerWindow::intervalSecondChange(const ui::Control* sender) {
  stepperAndTextFiled(edit[6], stepper[6], 0, edit[4]->IntValue() < 24 ? 59 : 0, sender);
}

// Both the selection and the text are set, because startTimer reads the selected index and not the
// text: 150 becomes item 98, shown as 99. Text that reads as less than 1 becomes 1.
void TimerWindow::captureNumberChange() {
  const int32_t v = combo01->IntValue();
  if (v < 1) {
    combo01->SelectItemAtIndex(0);
    combo01->SetStringValue("1");
  } else if (v > 99) {
    combo01->SelectItemAtIndex(98);
    combo01->SetStringValue("99");
  }
}

void TimerWindow::ShowCounts() {
  const TimerSeriesDisplay& d = m_series.display();
  m_info->text07->SetStringValue(ui::FormatText("%d/%d", {d.shots, d.shotCount}));
  m_info->text08->SetStringValue(ui::FormatText("%d", {d.failures}));
}

void TimerWindow::ShowDisplay() {
  const TimerSeriesDisplay& d = m_series.display();
  ShowCounts();
  // The range goes in before the value because barMax changes during a run, from the start delay
  // to the interval.
  m_info->progressBar->SetMinValue(0);
  m_info->progressBar->SetMaxValue(d.barMax);
  m_info->progressBar->SetDoubleValue(d.barValue);
  m_info->stopBt->SetHidden(!d.buttonShown);
  m_info->stopBt->SetEnabled(d.buttonShown);
  m_info->waitProgress->SetHidden(!d.waiting);
  if (d.waiting) {
    m_info->waitProgress->StartAnimation();
  } else {
    m_info->waitProgress->StopAnimation();
  }
}

void TimerWindow::startTimer() {
  // This strong reference keeps the controller alive through the whole modal session, during which
  // the camera may be removed.
  std::shared_ptr<TimerDialogOwner> keep = m_camera.controller();
  if (!keep) return;
  const char* keys[7] = {nullptr, "startHour1", "startMin1", "startSecond1", "intervalHour", "intervalMin",
                         "intervalSecond"};
  int32_t v[7] = {};
  for (int i = 1; i <= 6; ++i) {
    v[i] = edit[i]->IntValue();
    // Stored before the run begins, so the values are kept even when the series is cancelled.
    TavrinController::SetPreferenceValueOfKey(keys[i], v[i]);
  }
  captureNumber = std::clamp(combo01->IndexOfSelectedItem() + 1, 1, 99);
  isAllOnceCapture = checkBt01->State() != 0 ? 1 : 0;
  TavrinController::SetPreferenceValueOfKey("captureNumber1", captureNumber);
  TavrinController::SetPreferenceValueOfKey("isAllOnceCapture", isAllOnceCapture);
  IntervalSettings settings;
  // 1 hour, 2 minutes and 3 seconds give 3723.
  settings.startSec = v[1] * 3600 + v[2] * 60 + v[3];
  settings.intervalSec = v[4] * 3600 + v[5] * 60 + v[6];
  settings.captureNumber = captureNumber;
  settings.isAllOnceCapture = isAllOnceCapture;
  m_info->progressBar->SetIndeterminate(false);
  m_info->progressBar->SetHidden(false);
  m_info->waitProgress->SetHidden(true);
  m_info->stopBt->SetTitle(ui::LocalizedString("IDS_BTN_CANCEL"));
  if (isAllOnceCapture == 1) {
    // Cleared before the first tick, since DoCapture takes a set flag as a removed camera and
    // would end the series at once.
    s_DisconnectCamera = false;
    s_TimerProcess = true;
    s_TimerProcessUSBID = keep->usb_ID();
  }
  m_series.Start(settings);
  ShowDisplay();
  m_startTick = TickCount();
  // Without a start delay tick 0 is due at once, so the DoCapture call below takes the first shot
  // before the modal session begins. Otherwise the first tick falls one second after the start.
  m_nextTick = settings.startSec == 0 ? 0 : 1;
  m_released = false;
  // The timer lives only for the session; each firing finds the controller afresh. It looks
  // four times a tick-clock second for the ticks that came due (at most once a millisecond).
  std::weak_ptr<TimerDialogOwner> weak = keep;
  // A speed factor of 1 gives 0.25 seconds, 10 gives 0.025, and 1000 would give 0.00025 and is
  // raised to 0.001.
  const double period = std::clamp(0.25 / carbon::TickSpeedFactor(), 0.001, 0.25);
  m_captureTimer = ui::Timer::Schedule(period, true, [this, weak](ui::Timer&) {
    if (weak.lock()) DoCapture();
  });
  DoCapture();
  // DoCapture may already have ended the run, for instance because the camera is gone, and has
  // then cleared the timer. The session must not start in that case, as no tick would be left to
  // drive it.
  if (m_captureTimer) {
    m_info->setTimer(m_captureTimer);
    if (ui::Application* app = ui::Application::Shared()) app->RunModalForWindow(*m_info);
  }
  m_info->OrderOut();
  s_DisconnectCamera = false;
  // From here on, failures reported by the controller are no longer counted.
  m_series.Stop();
  s_TimerProcess = false;
  s_TimerProcessUSBID = keep->usb_ID();
  stopTimer();
  // The controller is let go at a later turn of the loop, never under its own window.
  ui::PostToMain([k = std::move(keep)]() mutable { k.reset(); });
}

// The timer goes first so that no further tick is fired. Visibility is read before Close() changes
// it: a window not yet shown has no session to end, which is the case when the camera is found
// gone on the first call.
void EndSeriesOfGoneCamera(CWindow& progress, const std::function<void()>& stopTimer) {
  stopTimer();
  ui::Application* app = ui::Application::Shared();
  if (app != nullptr && progress.IsVisible()) app->StopModalWithCode(0);
  progress.Close();
}

// The series keeps its schedule on the tick clock: the seconds that passed while a release
// held the loop are still ticks of the machine, so the next shot falls on its interval, not
// on the interval plus the time a shot took. A shot that came due while the previous one was
// still being released cannot be taken on its time and counts as a failed shot.
void TimerWindow::DoCapture() {
  constexpr uint32_t kTicksPerSecond = 60;
  // Whole seconds since the start: 130 clock ticks give 2, so machine ticks up to number 2 are
  // due. The figure is fixed before the loop; ticks that come due during a release wait for the
  // next firing.
  const int64_t elapsed = (TickCount() - m_startTick) / kTicksPerSecond;
  while (m_nextTick <= elapsed) {
    const uint32_t due = m_startTick + static_cast<uint32_t>(m_nextTick * kTicksPerSecond);
    // Counted before the tick runs, so no early return below can make the same tick run twice.
    ++m_nextTick;
    // With a 5-second interval and a release that ended at clock tick 700, a shot due at 600 is
    // missed and one due at 900 is taken. Ending exactly on the due tick is not a miss. The signed
    // difference keeps the comparison right when the clock counter wraps.
    const bool missed = m_released && static_cast<int32_t>(m_releaseEndTick - due) > 0;
    const bool gone = s_DisconnectCamera.load() || !m_camera.present();
    const int32_t shotsBefore = m_series.captureCounter();
    const TickOutcome outcome = m_series.Tick(gone, missed);
    // The counter also moves for a missed shot, but no release ran then, so the end time of the
    // last real one is kept.
    if (!missed && m_series.captureCounter() != shotsBefore) {
      m_released = true;
      m_releaseEndTick = TickCount();
    }
    if (outcome == TickOutcome::kCameraGone) {
      EndSeriesOfGoneCamera(*m_info, [this] { stopTimer(); });
      return;
    }
    ShowDisplay();
    if (outcome == TickOutcome::kFinished) {
      // Only the ticks end here; the modal session goes on until the user presses OK.
      stopTimer();
      m_info->finishTimer();
      return;
    }
  }
}

// May be called again after the timer has gone: a null timer is skipped. The progress window's
// reference is cleared too, so that it does not keep an ended timer.
void TimerWindow::stopTimer() {
  if (m_captureTimer) m_captureTimer->Invalidate();
  m_captureTimer.reset();
  m_info->setTimer(nullptr);
}

void TimerWindow::dialogCancel() {
  // The local reference holds the controller for the length of the call. Without a controller
  // there is nobody to close the dialog, so it is only hidden.
  if (std::shared_ptr<TimerDialogOwner> wc = m_camera.controller()) {
    wc->closeTimerWindow();
  } else {
    OrderOut();
  }
}
