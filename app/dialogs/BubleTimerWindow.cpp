/*
 * Runs a series of timed bulb exposures from a two-page dialog and shows its progress in a second,
 * modal window. The dialog's fields are loaded from the preferences, kept in range while edited,
 * and stored again when the series starts. From then on a one-second timer drives DoCapture, which
 * advances m_series by one tick and copies its display state into the progress window. Stopping
 * goes through stopTimer, and a bulb close has to be sent before m_series is stopped, since it
 * depends on the series still running. A finished composite series is written to file directly or
 * first shown for adjustment.
 */
#include "BubleTimerWindow.h"

#include <algorithm>
#include <string>

#include "CompositeImageView.h"
#include "SettingDialogServices.h"
#include "TavrinController.h"
#include "UiApplication.h"
#include "UiStrings.h"
#include "UiThread.h"
#include "UiTimer.h"

namespace {

constexpr double kBulbWidth = 470, kBulbHeight = 380;

std::string BulbText(const char* key) { return ui::LocalizedString(key); }

// Preference of each field (1 to 15) and of each list (1 to 5).
constexpr const char* kBulbFieldKeys[16] = {
    nullptr,          "startHour2",   "startMin2",         "startSecond2",       "intervalMin2",
    "intervalSecond2", "bubleExposureMin1", "bubleExposureSecond1", "bubleExposureStepSecond",
    "startHour3",     "startMin3",    "startSecond3",      "intervalMin3",       "intervalSecond3",
    "bubleExposureMin2", "bubleExposureSecond2"};
// Indexed like combo[]: 1 to 4 belong to the first page, 5 is the shot count of the second.
constexpr const char* kBulbListKeys[6] = {nullptr, "captureNumber2", "bubleExposureStep", "compositeMethod",
                                          "compositeAdjustment", "captureNumber3"};

// What a field is: 'H' start hours, 'h' start minutes or seconds, 'M' interval minutes,
// 'm' interval seconds, 'E' exposure minutes, 'e' exposure seconds, 's' step seconds.
constexpr char kBulbFieldKind[16] = {0,   'H', 'h', 'h', 'M', 'm', 'E', 'e', 's',
                                     'H', 'h', 'h', 'M', 'm', 'E', 'e'};

// The field that leads a field's range (its row's hours or minutes), or 0.
int BulbLeader(int field) {
  // Start minutes and seconds both follow the hours of their page, so fields 2 and 3 give 1, and
  // 10 and 11 give 9. Interval and exposure seconds follow the minutes just before them, so 5
  // gives 4 and 15 gives 14. A leader has no leader itself, which lets FieldChange finish in one
  // pass.
  switch (kBulbFieldKind[field]) {
    case 'h': return field <= 8 ? 1 : 9;
    case 'm':
    case 'e': return field - 1;
    default: return 0;
  }
}

}  // namespace

// ---- ContinusButton ---------------------------------------------------------------------------

ContinusButton::~ContinusButton() { EndPress(); }

// Harmless when no press is under way. The destructor needs it too, because the repeating timer's
// callback holds a plain pointer to this button.
void ContinusButton::EndPress() {
  if (m_repeat) m_repeat->Invalidate();
  m_repeat.reset();
}

// While the button is held its action is sent every 0.05 s, that is 20 times a second. An earlier
// repeat is ended first, so two presses without a release between them do not leave two timers
// running.
void ContinusButton::MouseDown(const ui::MouseEvent& event) {
  EndPress();
  m_repeat = ui::Timer::Schedule(0.05, true, [this](ui::Timer&) { DoAction(); });
  ui::Button::MouseDown(event);
}

// The repeat ends before the base class handles the release, so no repeated action comes after it.
void ContinusButton::MouseUp(const ui::MouseEvent& event) {
  EndPress();
  ui::Button::MouseUp(event);
}

void ContinusButton::DoAction() { SendAction(); }

// ---- TimerInfoWindow2 ------------------------------------------------------------------------

TimerInfoWindow2::TimerInfoWindow2(WindowsController* controller)
    : CWindow(ui::Rect{340, 300, 340, 200}, ui::kTitled | ui::kClosable, controller) {
  // The left labels hold fixed captions set in awakeFromNib; text05 and text06 beside them take
  // the figures written by BubleTimerWindow::ShowCounts. The upper bar takes the series' barValue,
  // the lower one its exposureValue.
  ui::View& content = ContentView();
  auto label = [&](double x, double y, double w) {
    return static_cast<ui::TextField*>(&content.AddSubview(ui::TextField::Label(ui::Rect{x, y, w, 20}, "")));
  };
  text01 = label(16, 164, 160);
  text05 = label(180, 164, 140);
  text02 = label(16, 140, 160);
  text06 = label(180, 140, 140);
  text03 = label(16, 114, 300);
  progressBar1 = &content.Add<ui::ProgressIndicator>(ui::Rect{16, 96, 308, 14});
  text04 = label(16, 70, 300);
  progressBar2 = &content.Add<ui::ProgressIndicator>(ui::Rect{16, 52, 308, 14});
  waitProgress = &content.Add<ui::ProgressIndicator>(ui::Rect{16, 14, 24, 24});
  waitProgress->SetIndeterminate(true);
  waitProgress->SetHidden(true);
  stopBt = &content.Add<ui::Button>(ui::Rect{234, 12, 90, 30}, "");
  stopBt->SetAction([this](ui::Control&) { stop(); });
  awakeFromNib();
}

void TimerInfoWindow2::awakeFromNib() {
  text01->SetStringValue(ui::LocalizedString("IDS_INTRVLPROG_SUCCESS"));
  text02->SetStringValue(ui::LocalizedString("IDS_INTRVLPROG_FAILURE"));
  text03->SetStringValue(ui::LocalizedString("IDS_INTRVLPROG_WAITTIME"));
  text04->SetStringValue(ui::LocalizedString("IDS_BULBPROG_SHUTTERWAIT"));
  stopBt->SetTitle(ui::LocalizedString("IDS_BTN_CANCEL"));
  timer.reset();
}

// Shares the capture timer with the dialog. The title goes back to Cancel here because finishTimer
// leaves OK on the button after an earlier series.
void TimerInfoWindow2::setTimer(std::shared_ptr<ui::Timer> t) {
  stopBt->SetTitle(ui::LocalizedString("IDS_BTN_CANCEL"));
  timer = std::move(t);
}

// The window stays open and modal after the last shot, so the final counts can be read; the
// button, now titled OK, ends the modal run through stop().
void TimerInfoWindow2::finishTimer() {
  stopBt->SetTitle(ui::LocalizedString("IDS_BTN_OK"));
  stopBt->SetNeedsDisplay();
  if (bubleTimerWindow != nullptr) bubleTimerWindow->stopTimer();
}

// Common end for the button and the close box. Ticks are stopped first, so none can start another
// exposure while the series is being taken down. The bulb close still finds the series running if
// it was: startTimer calls m_series.Stop() after its modal run returns, and that cannot happen
// before this handler does.
void TimerInfoWindow2::EndSeries(int code) {
  if (bubleTimerWindow != nullptr) bubleTimerWindow->stopTimer();
  timer.reset();
  if (ui::Application* app = ui::Application::Shared()) app->StopModalWithCode(code);
  if (bubleTimerWindow != nullptr) bubleTimerWindow->DoBubleTimerReleaseOFF();
}

// Serves the button both as Cancel and as OK. The modal code is 0 here and 1 from the close box;
// startTimer does not look at it.
void TimerInfoWindow2::stop() {
  Close();
  EndSeries(0);
}

bool TimerInfoWindow2::WindowShouldClose() {
  EndSeries(1);
  return true;
}

// ---- BubleTimerWindow -------------------------------------------------------------------------

BubleTimerWindow::BubleTimerWindow(TimerDialogOwner* owner, WindowsController* controller)
    : CWindow(ui::Rect{300, 260, kBulbWidth, kBulbHeight}, ui::kTitled | ui::kClosable, controller),
      m_info(std::make_unique<TimerInfoWindow2>(controller)),
      m_compositeWindow(std::make_unique<CompositeImageWindow>(controller)) {
  // Without an owner m_camera gets no controller: startTimer then returns at once and dialogCancel
  // just hides the window.
  if (owner != nullptr) m_camera.setController(owner->weakTimerDialogOwner());
  m_info->setBubleTimerWindow(this);
  m_compositeView = &m_compositeWindow->view();
  m_compositeView->setBubleTimerWindow(this);
  if (owner != nullptr) m_compositeView->setWindowsController(owner);
  ui::View& content = ContentView();
  tab1 = &content.Add<ui::Button>(ui::Rect{16, kBulbHeight - 34, 140, 24}, "", ui::ButtonType::kPushOnPushOff);
  tab2 = &content.Add<ui::Button>(ui::Rect{160, kBulbHeight - 34, 140, 24}, "", ui::ButtonType::kPushOnPushOff);
  tab1->SetAction([this](ui::Control&) { SelectTab(0); });
  tab2->SetAction([this](ui::Control&) { SelectTab(1); });
  for (int p = 0; p < 2; ++p) {
    m_page[p] = &content.Add<ui::Box>(ui::Rect{8, 52, kBulbWidth - 16, kBulbHeight - 92});
  }
  // Rows of a page: start (h m s), interval (m s), exposure (m s), then page 1's step.
  auto label = [](ui::Box& box, double x, double y, double w) {
    return static_cast<ui::TextField*>(&box.AddSubview(ui::TextField::Label(ui::Rect{x, y, w, 20}, "")));
  };
  // Creates field i with its stepper and unit label. The unit labels are stored in order of
  // creation (1 to 7, 9 to 15, then 8), not by field number, so m_unitKind is filled in step with
  // m_unit and SetTexts relies on both having the same order.
  auto fieldAt = [&](ui::Box& box, int i, double x, double y) {
    edit[i] = &box.Add<ui::TextField>(ui::Rect{x, y, 36, 24});
    stepper[i] = &box.Add<ui::Stepper>(ui::Rect{x + 37, y, 16, 24}, 0, 59, 1);
    m_unit.push_back(label(box, x + 56, y + 2, 30));
    const char kind = kBulbFieldKind[i];
    // Kind 'h' covers start minutes and start seconds alike, so the minutes are told apart by
    // number: 2 on the first page, 10 on the second.
    const bool minutes = kind == 'M' || kind == 'E' || (kind == 'h' && (i == 2 || i == 10));
    m_unitKind.push_back(kind == 'H' ? 0 : minutes ? 1 : 2);
  };
  // Rows are laid out downwards from here: 380 - 130 = 250 for the first, then 36 less for each
  // next one, down to 34 for the composite adjustment list.
  const double top = kBulbHeight - 130;
  for (int p = 0; p < 2; ++p) {
    ui::Box& box = *m_page[p];
    // The second page repeats the first seven fields shifted by 8, so its exposure minutes are
    // field 8 + 6 = 14. startTimer uses the same offset to read them back.
    const int base = p == 0 ? 0 : 8;
    text[p == 0 ? 1 : 8] = label(box, 10, top + 2, 130);
    fieldAt(box, base + 1, 140, top);
    fieldAt(box, base + 2, 230, top);
    fieldAt(box, base + 3, 320, top);
    text[p == 0 ? 2 : 9] = label(box, 10, top - 34, 130);
    fieldAt(box, base + 4, 230, top - 36);
    fieldAt(box, base + 5, 320, top - 36);
    text[p == 0 ? 4 : 11] = label(box, 10, top - 70, 130);
    fieldAt(box, base + 6, 230, top - 72);
    fieldAt(box, base + 7, 320, top - 72);
    text[p == 0 ? 3 : 10] = label(box, 10, top - 104, 130);
    combo[p == 0 ? 1 : 5] = &box.Add<ui::ComboBox>(ui::Rect{140, top - 108, 60, 26});
  }
  ui::Box& one = *m_page[0];
  text[5] = label(one, 10, top - 140, 130);
  combo[2] = &one.Add<ui::ComboBox>(ui::Rect{140, top - 144, 130, 26});
  fieldAt(one, 8, 320, top - 144);
  text[6] = label(one, 10, top - 176, 130);
  combo[3] = &one.Add<ui::ComboBox>(ui::Rect{140, top - 180, 130, 26});
  text[7] = label(one, 10, top - 212, 130);
  combo[4] = &one.Add<ui::ComboBox>(ui::Rect{140, top - 216, 130, 26});
  // Just the two shot counts accept typed text; the other lists offer fixed choices whose index is
  // what gets stored.
  for (int i = 1; i <= 5; ++i) combo[i]->SetEditable(i == 1 || i == 5);
  cancelBt = &content.Add<ui::Button>(ui::Rect{kBulbWidth - 200, 12, 90, 30}, "");
  okBt = &content.Add<ui::Button>(ui::Rect{kBulbWidth - 104, 12, 90, 30}, "");
  for (int i = 1; i <= 15; ++i) {
    // The field and its stepper share one handler; the sender tells TimerFieldClamp which of the
    // two was changed. Field 8, the step seconds, also affects how many shots the count list may
    // offer.
    auto act = [this, i](ui::Control& sender) {
      FieldChange(i, &sender);
      if (i == 8) exposureStepMethodChange();
    };
    edit[i]->SetAction(act);
    stepper[i]->SetAction(act);
  }
  combo[1]->SetAction([this](ui::Control&) { captureNumberChange(); });
  combo[2]->SetAction([this](ui::Control&) { exposureStepMethodChange(); });
  combo[3]->SetAction([this](ui::Control&) { compositeMethodChange(); });
  okBt->SetAction([this](ui::Control&) { startTimer(); });
  cancelBt->SetAction([this](ui::Control&) { dialogCancel(); });
  awakeFromNib();
  SelectTab(0);
}

BubleTimerWindow::~BubleTimerWindow() {
  stopTimer();
  // The text fields hold plain pointers to formatters owned by m_formatter. That member is
  // destroyed before the base class and its views, so the fields must let go of them here.
  for (int i = 1; i <= 15; ++i) edit[i]->SetFormatter(nullptr);
}

// Any value other than 1 selects the first page. Both button states are written each time because
// a push-on push-off button toggles itself on a click, and clicking the current tab would
// otherwise leave it off. m_tab also decides which page startTimer runs.
void BubleTimerWindow::SelectTab(int tab) {
  m_tab = tab == 1 ? 1 : 0;
  m_page[0]->SetHidden(m_tab != 0);
  m_page[1]->SetHidden(m_tab != 1);
  tab1->SetState(m_tab == 0 ? 1 : 0);
  tab2->SetState(m_tab == 1 ? 1 : 0);
}

void BubleTimerWindow::SetTexts() {
  const char* keys[12] = {nullptr,
                          "IDS_INTERVAL_STARTTIME",
                          "IDS_INTERVAL_TIME",
                          "IDS_INTERVAL_COUNT",
                          "IDS_BLB_FTIME",
                          "IDS_BLB_STIME",
                          "IDS_BLB_COMPOSIT",
                          "IDS_BLB_POSSETTING",
                          "IDS_INTERVAL_STARTTIME",
                          "IDS_INTERVAL_TIME",
                          "IDS_INTERVAL_COUNT",
                          "IDS_BLB_ROKOUTIME"};
  for (int i = 1; i <= 11; ++i) text[i]->SetStringValue(BulbText(keys[i]));
  const char* units[3] = {"IDS_STC_HOUR", "IDS_STC_MIN", "IDS_STC_SEC"};
  for (size_t i = 0; i < m_unit.size(); ++i) m_unit[i]->SetStringValue(BulbText(units[m_unitKind[i]]));
}

// Runs from the constructor and again from every initPreference, so the lists are emptied before
// they are filled.
void BubleTimerWindow::awakeFromNib() {
  SetTexts();
  auto fill = [](ui::ComboBox* box, std::initializer_list<const char*> keys) {
    box->RemoveAllItems();
    for (const char* key : keys) box->AddItemWithObjectValue(BulbText(key));
    // A provisional choice; initPreference selects the stored one afterwards.
    box->SelectItemAtIndex(1);
  };
  fill(combo[2], {"IDS_BLB_METHOD1", "IDS_BLB_METHOD2", "IDS_BLB_METHOD3"});
  fill(combo[3], {"IDS_BLB_CMPST1", "IDS_BLB_CMPST2", "IDS_BLB_CMPST3"});
  fill(combo[4], {"IDS_BLB_POSSET1", "IDS_BLB_POSSET2"});
  maxCombo01Number = 9;
  for (int c : {1, 5}) {
    combo[c]->RemoveAllItems();
    for (int n = 1; n <= 9; ++n) combo[c]->AddItemWithObjectValue(std::to_string(n));
    const int32_t stored = TavrinController::GetIntValuePreferenceValueOfKey(kBulbListKeys[c]);
    // The stored value is a count from 1 while list indexes start at 0: a stored 3 selects index
    // 2, and a missing or zero preference falls back to 1 shot.
    combo[c]->SelectItemAtIndex(std::clamp(stored, 1, 9) - 1);
  }
  for (int i = 1; i <= 15; ++i) {
    m_formatter[i] = std::make_unique<INTFormatterMaxMinValue>();
    m_formatter[i]->setMinMax(0, kBulbFieldKind[i] == 'H' ? 12 : 59);
    edit[i]->SetFormatter(m_formatter[i].get());
    textFieldStepperController[i].setTextField(edit[i], stepper[i]);
  }
  m_series.Stop();
}

// Loads the stored settings into the controls. Values are shown in ascending field order because
// FieldMin and FieldMax read the leading field, which always has a lower number and so is already
// filled.
void BubleTimerWindow::initPreference() {
  awakeFromNib();
  auto get = [](const char* key) { return TavrinController::GetIntValuePreferenceValueOfKey(key); };
  int32_t values[16] = {};
  for (int i = 1; i <= 15; ++i) values[i] = get(kBulbFieldKeys[i]);
  // An exposure of 0 min 0 s is shown as 0 min 1 s.
  for (int i : {7, 15}) {
    if (values[i - 1] == 0 && values[i] == 0) values[i] = 1;
  }
  for (int i = 1; i <= 15; ++i) {
    stepper[i]->SetMinValue(FieldMin(i));
    // The maximum is widened to the stored value for the first showing. With 60 min 30 s stored,
    // the seconds' maximum would be 0 but is set to 30 here; the next loop puts the real limits
    // back once all fields are filled.
    stepper[i]->SetMaxValue(std::max(FieldMax(i), values[i]));
    TimerFieldShow(edit[i], stepper[i], values[i]);
  }
  for (int i = 1; i <= 15; ++i) {
    stepper[i]->SetMinValue(FieldMin(i));
    stepper[i]->SetMaxValue(FieldMax(i));
  }
  combo[2]->SelectItemAtIndex(std::clamp(get("bubleExposureStep"), 0, 2));
  combo[3]->SelectItemAtIndex(std::clamp(get("compositeMethod"), 0, 2));
  combo[4]->SelectItemAtIndex(std::clamp(get("compositeAdjustment"), 0, 1));
  // The order matters: the first call rebuilds the count list and its maximum, the second reads
  // that count and may turn the composite off, and the third enables the step controls according
  // to the composite choice that results.
  exposureStepMethodChange();
  captureNumberChange();
  compositeMethodChange();
  okBt->SetTitle(BulbText("IDS_BTN_EXECUTE"));
  cancelBt->SetTitle(BulbText("IDS_BTN_CANCEL"));
  tab1->SetTitle(BulbText("IDS_TITLE_BULBTIMER_PAGE1"));
  tab2->SetTitle(BulbText("IDS_TITLE_BULBTIMER_PAGE2"));
  std::shared_ptr<TimerDialogOwner> wc = m_camera.controller();
  m_info->SetTitle(BulbText("IDS_TITLE_BULB_TIMER") + "#" + std::to_string(wc != nullptr ? wc->usb_ID() : 0));
  // Cleared on each load, so startTimer reports the composite choice through this pointer only if
  // it is set again after this call.
  m_addBubleTimerCompositImage = nullptr;
}

// Exposure seconds must be at least 1 while the minutes are 0, which keeps an exposure from being
// zero. Each other field may go down to 0.
int32_t BubleTimerWindow::FieldMin(int field) const {
  if (kBulbFieldKind[field] == 'e' && edit[field - 1]->IntValue() == 0) return 1;
  return 0;
}

int32_t BubleTimerWindow::FieldMax(int field) const {
  const int leader = BulbLeader(field);
  switch (kBulbFieldKind[field]) {
    case 'H': return 12;
    // At 12 hours the minutes and seconds allow nothing but 0, so a start delay ends at 12:00:00,
    // or 43200 s. Below that they run to 59.
    case 'h': return edit[leader]->IntValue() >= 12 ? 0 : 59;
    case 'M':
    case 'E': return 60;
    case 'm':
    // In the same way, 60 minutes leaves 0 for the seconds, which caps an interval or exposure at
    // 3600 s.
    case 'e': return edit[leader]->IntValue() >= 60 ? 0 : 59;
    default: return 59;
  }
}

// Clamps the changed field, then the ones it leads. Setting the start hours to 12 turns 12:30:15
// into 12:00:00, and lowering exposure minutes to 0 raises 0 seconds to 1. The range check also
// keeps out 0, which BulbLeader returns for fields without a leader and which would match all of
// those.
void BubleTimerWindow::FieldChange(int field, const ui::Control* sender) {
  if (field < 1 || field > 15) return;
  TimerFieldClamp(edit[field], stepper[field], FieldMin(field), FieldMax(field), sender);
  // A leading field re-clamps the fields whose range it decides.
  for (int i = 1; i <= 15; ++i) {
    if (i == field || BulbLeader(i) != field) continue;
    const int32_t lo = FieldMin(i);
    const int32_t hi = FieldMax(i);
    stepper[i]->SetMinValue(lo);
    stepper[i]->SetMaxValue(hi);
    TimerFieldShow(edit[i], stepper[i], std::clamp(edit[i]->IntValue(), lo, hi));
  }
}

void BubleTimerWindow::exposureStepMethodChange() {
  const int32_t method = std::max(0, combo[2]->IndexOfSelectedItem());
  int32_t maximum = 9;
  const int32_t step = edit[8]->IntValue();
  // With the third step method the count is also limited to 3600 divided by the step, rounded
  // down: a step of 59 s gives 61, cut to the list's 9. A step of 0 skips the division.
  if (method == 2 && step > 0) maximum = std::min<int32_t>(9, static_cast<int32_t>(3600.0 / step));
  maxCombo01Number = maximum;
  combo[1]->RemoveAllItems();
  for (int n = 1; n <= maximum; ++n) combo[1]->AddItemWithObjectValue(std::to_string(n));
  // Emptying the list loses its selection, so the stored count is selected again, reduced to the
  // new maximum if needed.
  const int32_t stored = TavrinController::GetIntValuePreferenceValueOfKey("captureNumber2");
  combo[1]->SelectItemAtIndex(std::clamp(stored, 1, maximum) - 1);
}

// Brings a typed count into 1 to maxCombo01Number; text that reads as 0 becomes 1. A single shot
// has nothing to be combined with, so the composite list goes to its first entry, none, and both
// composite lists are disabled.
void BubleTimerWindow::captureNumberChange() {
  int32_t v = combo[1]->IntValue();
  if (v < 1) {
    combo[1]->SelectItemAtIndex(0);
    combo[1]->SetStringValue("1");
    v = 1;
  } else if (v > maxCombo01Number) {
    combo[1]->SelectItemAtIndex(maxCombo01Number - 1);
    combo[1]->SetStringValue(std::to_string(maxCombo01Number));
    v = maxCombo01Number;
  }
  if (v <= 1) {
    combo[3]->SelectItemAtIndex(0);
    combo[3]->SetEnabled(false);
    combo[4]->SetEnabled(false);
  } else {
    combo[3]->SetEnabled(true);
    combo[4]->SetEnabled(combo[3]->IndexOfSelectedItem() > 0);
  }
}

// A composite and stepped exposures exclude each other here: choosing a composite disables the
// step method and its seconds. The adjustment list needs a composite and an enabled composite
// list, as captureNumberChange disables the latter for one shot.
void BubleTimerWindow::compositeMethodChange() {
  const bool composite = combo[3]->IndexOfSelectedItem() > 0;
  combo[2]->SetEnabled(!composite);
  edit[8]->SetEnabled(!composite);
  stepper[8]->SetEnabled(!composite);
  combo[4]->SetEnabled(composite && combo[3]->IsEnabled());
}

void BubleTimerWindow::ShowCounts() {
  const TimerSeriesDisplay& d = m_series.display();
  m_info->text05->SetStringValue(ui::FormatText("%d/%d", {d.shots, d.shotCount}));
  m_info->text06->SetStringValue(ui::FormatText("%d", {d.failures}));
}

// Copies the state m_series worked out in its last Start or Tick; nothing is computed here. The
// stop button is disabled as well as hidden while the series withholds it.
void BubleTimerWindow::ShowDisplay() {
  const TimerSeriesDisplay& d = m_series.display();
  ShowCounts();
  m_info->progressBar1->SetMaxValue(d.barMax);
  m_info->progressBar1->SetDoubleValue(d.barValue);
  m_info->progressBar2->SetMaxValue(d.exposureMax);
  m_info->progressBar2->SetDoubleValue(d.exposureValue);
  m_info->stopBt->SetHidden(!d.buttonShown);
  m_info->stopBt->SetEnabled(d.buttonShown);
  m_info->waitProgress->SetHidden(!d.waiting);
  if (d.waiting) {
    m_info->waitProgress->StartAnimation();
  } else {
    m_info->waitProgress->StopAnimation();
  }
}

// Refreshes just the counts, so a failure shows at once without waiting for the next tick.
void BubleTimerWindow::fatalCatureCountUp() {
  m_series.fatalCatureCountUp();
  ShowCounts();
}

// Stores the settings, starts the series and stays in the progress window's modal run until it
// ends. The owner is held throughout, because events handled in that run could otherwise drop its
// last reference while this method is still on the stack.
void BubleTimerWindow::startTimer() {
  std::shared_ptr<TimerDialogOwner> keep = m_camera.controller();
  if (!keep) return;
  int32_t v[16] = {};
  for (int i = 1; i <= 15; ++i) {
    v[i] = edit[i]->IntValue();
    TavrinController::SetPreferenceValueOfKey(kBulbFieldKeys[i], v[i]);
  }
  // An index below 0, meaning no selection, gives a count of 1.
  const int32_t count1 = std::max(1, combo[1]->IndexOfSelectedItem() + 1);
  const int32_t count2 = std::max(1, combo[5]->IndexOfSelectedItem() + 1);
  const int32_t step = std::max(0, combo[2]->IndexOfSelectedItem());
  compositeMethod = std::max(0, combo[3]->IndexOfSelectedItem());
  compositeAdjustment = std::max(0, combo[4]->IndexOfSelectedItem());
  TavrinController::SetPreferenceValueOfKey("captureNumber2", count1);
  TavrinController::SetPreferenceValueOfKey("captureNumber3", count2);
  TavrinController::SetPreferenceValueOfKey("bubleExposureStep", step);
  TavrinController::SetPreferenceValueOfKey("compositeMethod", compositeMethod);
  TavrinController::SetPreferenceValueOfKey("compositeAdjustment", compositeAdjustment);
  m_compositeView->initPreference();
  BulbSettings s;
  s.selectTabIndex = m_tab;
  // Offset of the chosen page's fields. On the second page the start time comes from fields 9 to
  // 11, so 0 h 1 min 30 s there becomes 90 s.
  const int b = m_tab == 0 ? 0 : 8;
  s.startSec = v[b + 1] * 3600 + v[b + 2] * 60 + v[b + 3];
  s.intervalSec = v[b + 4] * 60 + v[b + 5];
  s.bubleTimeSec = std::max(1, v[b + 6] * 60 + v[b + 7]);
  s.captureNumber = m_tab == 0 ? count1 : count2;
  s.bubleExposureStep = step;
  s.bubleExposureStepSecond = v[8];
  s.compositeMethod = compositeMethod;
  if (m_addBubleTimerCompositImage != nullptr) {
    *m_addBubleTimerCompositImage = (m_tab == 0 && compositeMethod > 0) ? 1 : 0;
  }
  m_info->progressBar1->SetIndeterminate(false);
  m_info->progressBar2->SetIndeterminate(false);
  m_info->waitProgress->SetHidden(true);
  // These flags are set before the series starts, because a first tick may follow at once and
  // DoCapture treats a leftover s_DisconnectCamera as a camera that has gone.
  if (m_tab == 1) {
    s_DisconnectCamera = false;
    s_TimerProcess = true;
    s_TimerProcessUSBID = keep->usb_ID();
  }
  m_series.Start(s);
  ShowDisplay();
  // The timer holds the owner weakly, so a pending tick does not keep it alive, and a tick after
  // the owner is gone does nothing.
  std::weak_ptr<TimerDialogOwner> weak = keep;
  m_captureTimer = ui::Timer::Schedule(1.0, true, [this, weak](ui::Timer&) {
    if (weak.lock()) DoCapture();
  });
  // Without a start delay the first tick runs now; otherwise it would come a second late, at the
  // timer's first firing.
  if (s.startSec == 0) DoCapture();
  // That first tick may already have ended the series, for instance with the camera gone, leaving
  // no timer and nothing running. The modal window is then not opened.
  if (m_captureTimer || m_series.running()) {
    m_info->setTimer(m_captureTimer);
    m_info->MakeKeyAndOrderFront();
    if (ui::Application* app = ui::Application::Shared()) app->RunModalForWindow(*m_info);
  }
  m_info->OrderOut();
  s_DisconnectCamera = false;
  // Comes after the modal run, so that EndSeries could still see a running series and close the
  // shutter.
  m_series.Stop();
  s_TimerProcess = false;
  stopTimer();
  // The last hold on the owner is handed to the main loop instead of being dropped here. If it is
  // the final reference, the owner is destroyed after this method has returned, not underneath it.
  ui::PostToMain([k = std::move(keep)]() mutable { k.reset(); });
}

// One tick of the series, from the timer or directly from startTimer. A missing controller and a
// reported disconnection count alike as a camera that is gone.
void BubleTimerWindow::DoCapture() {
  const bool gone = s_DisconnectCamera.load() || !m_camera.present();
  const TickOutcome outcome = m_series.Tick(gone);
  if (outcome == TickOutcome::kCameraGone) {
    EndSeriesOfGoneCamera(*m_info, [this] { stopTimer(); });
    return;
  }
  ShowDisplay();
  if (outcome != TickOutcome::kFinished) return;
  // Ticks must end before the steps below, which pump events and may open a nested modal window; a
  // live timer would call this method again from inside them.
  stopTimer();
  m_info->finishTimer();
  if (!m_series.collectsComposite()) return;
  std::shared_ptr<TimerDialogOwner> keep = m_camera.controller();
  if (!keep) return;
  // The first adjustment choice writes the composite straight away; the other opens the composite
  // window for it.
  if (compositeAdjustment == 0) {
    m_compositeView->writeFile();
    return;
  }
  if (m_compositeWindow->IsVisible()) return;
  // The camera-removed alert of another body is let finish first; it is never cut short.
  ui::WaitWhilePumping([] { return !s_ShowCloaseCameraAlertBox.load(); });
  // The composite window runs modally on top of the progress window's own modal run, so this call,
  // and startTimer below it on the stack, wait until it is closed.
  m_compositeView->start();
  s_CompositeWindowOpen = true;
  if (ui::Application* app = ui::Application::Shared()) app->RunModalForWindow(*m_compositeWindow);
  m_compositeWindow->OrderOut();
  s_CompositeWindowOpen = false;
  // A camera lost while the composite window was open is dealt with here, after that window has
  // closed: the owner's windows are closed first, then the alert is shown.
  if (s_DisconnectCamera || !keep->IsCameraConnected()) {
    keep->closeAllWindow();
    keep->alertCloseCamera();
  }
}

// May be called repeatedly; several ending paths overlap, such as DoCapture followed by
// finishTimer, and the later calls find no timer.
void BubleTimerWindow::stopTimer() {
  if (m_captureTimer) m_captureTimer->Invalidate();
  m_captureTimer.reset();
}

// Called when the progress window is cancelled or closed. Stopping the timer merely ends the
// ticks, so a shutter held open needs this explicit close.
void BubleTimerWindow::DoBubleTimerReleaseOFF() {
  // Only while a shutter of the series may be open.
  if (!m_series.running()) return;
  m_camera.BulbClose(m_series.isAllOnceCapture());
}

// The local reference keeps the owner alive while it closes this dialog.
void BubleTimerWindow::dialogCancel() {
  if (std::shared_ptr<TimerDialogOwner> wc = m_camera.controller()) {
    wc->closeBubleTimerWindow();
  } else {
    OrderOut();
  }
}
