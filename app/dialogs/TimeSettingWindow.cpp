/*
 * Lets the user edit a date and time in five fields, each paired with a stepper. SetDateTime fills
 * the window, and GetDateTime reads the fields back and clamps them. Field and stepper of a pair
 * share one change handler, and stepperAndTextFiled brings the two into step, while typing reaches
 * the stepper at once through TextFieldStepperController. The hour is kept on the 24-hour clock in
 * houreValue whatever the display shows; ShowHour converts it for the 12-hour form and hourChange
 * works out changes against the last value shown. OK and Cancel end the modal run.
 */
#include "TimeSettingWindow.h"

#include <algorithm>
#include <string>

#include "INTFormatterMaxMinValue.h"
#include "INTFormatterMaxMinValueWith2columns.h"
#include "UiApplication.h"
#include "UiControls.h"
#include "UiStrings.h"

// ---- TextFieldStepperController ----

void TextFieldStepperController::setTextField(ui::TextField* field, ui::Stepper* stepper) {
  m_textField = field;
  m_stepper = stepper;
  if (field != nullptr) field->SetTextDidChangeHandler([this](ui::TextField&) { controlTextDidChange(); });
}

void TextFieldStepperController::controlTextDidChange() {
  // setTextField accepts null for either one; a lone field simply has nothing to keep in step.
  if (m_textField == nullptr || m_stepper == nullptr) return;
  m_stepper->SetIntValue(m_textField->IntValue());
}

// ---- The dialog ----

namespace {

constexpr double kTsWidth = 420, kTsHeight = 230;

std::string TsText(const char* key) { return ui::LocalizedString(key); }

}  // namespace

int32_t TimeSettingWindow::DaysInMonth(int32_t year, int32_t month) {
  switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12: return 31;
    case 2: return year % 4 == 0 || year % 400 == 0 ? 29 : 28;
    // Months 4, 6, 9 and 11, and also numbers outside 1 to 12.
    default: return 30;
  }
}

TimeSettingWindow::TimeSettingWindow(TimeSettingOwner* owner, WindowsController* controller)
    : CWindow(ui::Rect{300, 260, kTsWidth, kTsHeight}, ui::kTitled | ui::kClosable, controller),
      m_owner(owner) {
  ui::View& content = ContentView();
  auto label = [&](double y) {
    return static_cast<ui::TextField*>(&content.AddSubview(ui::TextField::Label(ui::Rect{16, y, 100, 20}, "")));
  };
  text01 = label(kTsHeight - 40);
  combo01 = &content.Add<ui::ComboBox>(ui::Rect{120, kTsHeight - 44, 200, 26});
  text02 = label(kTsHeight - 80);
  text03 = label(kTsHeight - 120);
  // Date fields in their nib positions: first, second, third.
  const double dateY = kTsHeight - 84;
  const double xs[3] = {120, 210, 280};
  const double widths[3] = {60, 40, 40};
  for (int i = 0; i < 3; ++i) {
    // Kept because setDateType moves the three date pairs among these positions.
    m_dateFrames[i] = ui::Rect{xs[i], dateY, widths[i], 24};
    m_stepperFrames[i] = ui::Rect{xs[i] + widths[i] + 1, dateY, 16, 24};
  }
  // Index 1 is the year, 2 the month, 3 the day, 4 the hour and 5 the minute; the loops over these
  // arrays leave element 0 out.
  for (int i = 1; i <= 3; ++i) {
    edit[i] = &content.Add<ui::TextField>(m_dateFrames[i - 1]);
    stepper[i] = &content.Add<ui::Stepper>(m_stepperFrames[i - 1]);
  }
  const double timeY = kTsHeight - 124;
  edit[4] = &content.Add<ui::TextField>(ui::Rect{120, timeY, 40, 24});
  stepper[4] = &content.Add<ui::Stepper>(ui::Rect{161, timeY, 16, 24});
  edit[5] = &content.Add<ui::TextField>(ui::Rect{190, timeY, 40, 24});
  stepper[5] = &content.Add<ui::Stepper>(ui::Rect{231, timeY, 16, 24});
  AmPm = label(timeY + 2);
  AmPm->SetFrame(ui::Rect{256, timeY + 2, 40, 20});
  combo02 = &content.Add<ui::ComboBox>(ui::Rect{300, timeY, 80, 26});
  cancelBt = &content.Add<ui::Button>(ui::Rect{kTsWidth - 200, 14, 90, 30}, "");
  okBt = &content.Add<ui::Button>(ui::Rect{kTsWidth - 104, 14, 90, 30}, "");
  using Change = void (TimeSettingWindow::*)(ui::Control&);
  const Change changes[6] = {nullptr, &TimeSettingWindow::yearChange, &TimeSettingWindow::monthChange,
                             &TimeSettingWindow::dayChange, &TimeSettingWindow::hourChange,
                             &TimeSettingWindow::minChange};
  for (int i = 1; i <= 5; ++i) {
    const Change change = changes[i];
    // One action serves field and stepper; the sender argument tells the handler which of the two
    // changed.
    auto act = [this, change](ui::Control& sender) { (this->*change)(sender); };
    edit[i]->SetAction(act);
    stepper[i]->SetAction(act);
  }
  combo01->SetAction([this](ui::Control&) { dateTypeChange(); });
  combo02->SetAction([this](ui::Control&) { hourTypeChange(); });
  okBt->SetAction([this](ui::Control&) { dialogOk(); });
  cancelBt->SetAction([this](ui::Control&) { dialogCancel(); });
  // Last, because it fills and wires the controls made above.
  awakeFromNib();
}

TimeSettingWindow::~TimeSettingWindow() {
  // The fields hold plain pointers to the formatters, which are members of this class and are
  // destroyed before the base window, so the fields must let go of them first.
  for (int i = 1; i <= 5; ++i) edit[i]->SetFormatter(nullptr);
}

bool TimeSettingWindow::IsZ41R() const {
  // With no owner the dialog acts as for a Z41R.
  TimeSettingOwner* wc = owner();
  return wc == nullptr || wc->isZB617();
}

void TimeSettingWindow::awakeFromNib() {
  text01->SetStringValue(TsText("IDS_STC_INF_DATESTYLE"));
  text02->SetStringValue(TsText("IDS_STC_INF_DATE"));
  text03->SetStringValue(TsText("IDS_STC_INF_TIME"));
  okBt->SetTitle(TsText("IDS_BTN_OK"));
  cancelBt->SetTitle(TsText("IDS_BTN_CANCEL"));
  combo01->RemoveAllItems();
  for (const char* key : {"IDS_INF_DATE_YMD", "IDS_INF_DATE_MDY", "IDS_INF_DATE_DMY"}) {
    combo01->AddItemWithObjectValue(TsText(key));
  }
  combo01->SelectItemAtIndex(0);
  combo02->RemoveAllItems();
  combo02->AddItemWithObjectValue("24h");
  combo02->AddItemWithObjectValue("12h");
  combo02->SelectItemAtIndex(0);
  combo01->SetEditable(false);
  combo02->SetEditable(false);
  const int32_t first = FirstYear();
  const int32_t ranges[6][2] = {{0, 0}, {first, first + 49}, {1, 12}, {1, 31}, {0, 24}, {0, 59}};
  for (int i = 1; i <= 5; ++i) {
    if (i == 1) {
      m_formatter[i] = std::make_unique<INTFormatterMaxMinValue>();
    } else {
      m_formatter[i] = std::make_unique<INTFormatterMaxMinValueWith2columns>();
    }
    m_formatter[i]->setMinMax(ranges[i][0], ranges[i][1]);
    edit[i]->SetFormatter(m_formatter[i].get());
    textFieldStepperController[i].setTextField(edit[i], stepper[i]);
  }
  // Wrapping takes a click past the last value to the first, 59 to 0 for the minutes; hourChange
  // allows for it in the 12-hour form.
  for (int i = 1; i <= 5; ++i) stepper[i]->SetValueWraps(true);
  stepper[1]->SetMinValue(first);
  stepper[1]->SetMaxValue(first + 49);
  stepper[2]->SetMinValue(1);
  stepper[2]->SetMaxValue(12);
  stepper[3]->SetMinValue(1);
  stepper[3]->SetMaxValue(31);
  stepper[4]->SetMinValue(0);
  stepper[4]->SetMaxValue(23);
  stepper[5]->SetMinValue(0);
  stepper[5]->SetMaxValue(59);
}

void TimeSettingWindow::SetDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                                    int32_t) {
  // The model is known once the dialog runs for a camera: the year range follows it.
  const int32_t first = FirstYear();
  m_formatter[1]->setMinMax(first, first + 49);
  stepper[1]->SetMinValue(first);
  stepper[1]->SetMaxValue(first + 49);
  yearValue = year;
  monthValue = month;
  dayValue = day;
  houreValue = std::clamp(hour, 0, 23);
  minitValue = minute;
  const int32_t values[6] = {0, year, month, day, houreValue, minute};
  for (int i = 1; i <= 5; ++i) {
    edit[i]->SetStringValue(std::to_string(values[i]));
    stepper[i]->SetIntValue(values[i]);
  }
  // Runs after the loop, since in the 12-hour form it replaces the plain 24-hour number the loop
  // put into the hour field, and it sets the value hourChange compares with.
  ShowHour();
}

void TimeSettingWindow::ShowHour() {
  if (hourType == 1) {
    // Midnight shows as 0 AM, noon as 12 PM and 15 as 3 PM, so the stepper needs 0 to 12.
    const int32_t shown = houreValue > 12 ? houreValue - 12 : houreValue;
    stepper[4]->SetMinValue(0);
    stepper[4]->SetMaxValue(12);
    edit[4]->SetStringValue(std::to_string(shown));
    stepper[4]->SetIntValue(shown);
    AmPm->SetStringValue(houreValue < 12 ? "AM" : "PM");
    AmPm->SetHidden(false);
  } else {
    stepper[4]->SetMinValue(0);
    stepper[4]->SetMaxValue(23);
    edit[4]->SetStringValue(std::to_string(houreValue));
    stepper[4]->SetIntValue(houreValue);
    AmPm->SetHidden(true);
  }
  _bk_stepper04_Value = stepper[4]->IntValue();
}

void TimeSettingWindow::setHourType(int32_t type) {
  hourType = type;
  if (type >= 0 && type < combo02->NumberOfItems()) combo02->SelectItemAtIndex(type);
  ShowHour();
}

void TimeSettingWindow::hourTypeChange() {
  const int i = combo02->IndexOfSelectedItem();
  if (i < 0) return;
  setHourType(i);
  Display();
}

void TimeSettingWindow::setDateType(int32_t type) {
  dateType = type;
  if (type >= 0 && type < combo01->NumberOfItems()) combo01->SelectItemAtIndex(type);
  // The fields of year (1), month (2) and day (3) at the first, second and third position.
  int order[3];
  switch (type) {
    case 0: order[0] = 1; order[1] = 2; order[2] = 3; break;
    case 1: order[0] = 2; order[1] = 3; order[2] = 1; break;
    case 2: order[0] = 3; order[1] = 2; order[2] = 1; break;
    // An unknown type is still stored in dateType, but the fields stay where they are.
    default: return;
  }
  for (int position = 0; position < 3; ++position) {
    // For type 1 the month goes first, the day second and the year third. Only frames move; each
    // field keeps its index and so its handler and limits.
    edit[order[position]]->SetFrame(m_dateFrames[position]);
    stepper[order[position]]->SetFrame(m_stepperFrames[position]);
  }
}

void TimeSettingWindow::dateTypeChange() {
  const int i = combo01->IndexOfSelectedItem();
  if (i < 0) return;
  setDateType(i);
  Display();
}

int32_t TimeSettingWindow::stepperAndTextFiled(ui::TextField* field, ui::Stepper* s, int32_t min, int32_t max,
                                               ui::Control& sender) {
  // Read before the limits change, so the test below sees the value the sender had under the old
  // ones.
  const int32_t v = sender.IntValue();
  s->SetMinValue(min);
  s->SetMaxValue(max);
  for (int i = 1; i <= 5; ++i) {
    if (edit[i] == field) m_formatter[i]->setMinMax(min, max);
  }
  if (v >= min && v <= max) {
    field->SetStringValue(std::to_string(v));
    s->SetIntValue(v);
    return v;
  }
  // A field with a number outside the limits is set back to what its stepper holds; a stepper
  // outside them takes the field's number instead.
  if (&sender == field) {
    const int32_t kept = s->IntValue();
    field->SetStringValue(std::to_string(kept));
    return kept;
  }
  const int32_t typed = field->IntValue();
  s->SetIntValue(typed);
  return typed;
}

void TimeSettingWindow::yearChange(ui::Control& sender) {
  yearValue = stepperAndTextFiled(edit[1], stepper[1], FirstYear(), FirstYear() + 49, sender);
}

void TimeSettingWindow::monthChange(ui::Control& sender) {
  // The day is not checked again here: 31 may stand beside month 4 until dayChange runs or
  // GetDateTime clamps it to 30.
  monthValue = stepperAndTextFiled(edit[2], stepper[2], 1, 12, sender);
}

void TimeSettingWindow::dayChange(ui::Control& sender) {
  dayValue = stepperAndTextFiled(edit[3], stepper[3], 1, DaysInMonth(yearValue, monthValue), sender);
}

void TimeSettingWindow::minChange(ui::Control& sender) {
  minitValue = stepperAndTextFiled(edit[5], stepper[5], 0, 59, sender);
}

void TimeSettingWindow::hourChange(ui::Control& sender) {
  if (hourType != 1) {
    houreValue = stepperAndTextFiled(edit[4], stepper[4], 0, 23, sender);
    _bk_stepper04_Value = stepper[4]->IntValue();
    return;
  }
  stepper[4]->SetMinValue(0);
  stepper[4]->SetMaxValue(12);
  const int32_t n = sender.IntValue();
  const int32_t o = _bk_stepper04_Value;
  // Clicks are applied as differences so that houreValue can cross noon and midnight. From 12 PM a
  // click up wraps the stepper to 0; d becomes 1, houreValue 13, and field and stepper show 1.
  // From 0 AM a click down wraps to 12; d is -1, houreValue falls below 0 and becomes 23, shown as
  // 11 PM.
  int32_t d = n - o;
  if (o == 0 && n == 12) d = -1;  // the stepper wrapped
  if (o == 12 && n == 0) d = 1;
  houreValue += d;
  if (houreValue < 0) houreValue = 23;
  if (houreValue > 23) houreValue = 0;
  const int32_t shown = houreValue > 12 ? houreValue - 12 : houreValue;
  edit[4]->SetStringValue(std::to_string(shown));
  stepper[4]->SetIntValue(shown);
  AmPm->SetStringValue(houreValue < 12 ? "AM" : "PM");
  // The stepper may just have been moved, from 0 to 1 in the first case above, so its corrected
  // value is the base for the next difference.
  _bk_stepper04_Value = stepper[4]->IntValue();
}

void TimeSettingWindow::GetDateTime(int32_t* year, int32_t* month, int32_t* day, int32_t* hour, int32_t* minute,
                                    int32_t* second) {
  // What stands in the fields counts, confirmed or not.
  yearValue = edit[1]->IntValue();
  monthValue = edit[2]->IntValue();
  dayValue = edit[3]->IntValue();
  minitValue = edit[5]->IntValue();
  const int32_t field = edit[4]->IntValue();
  int32_t h = field;
  // 3 PM gives 15 and 12 PM stays 12.
  if (hourType == 1 && AmPm->StringValue() == "PM" && field != 12) h = field + 12;
  // The camera gets a date the calendar has: each number within its range, the day within
  // its month (31 February is 28 or 29 February), the hour on the 24-hour clock.
  yearValue = std::clamp(yearValue, FirstYear(), FirstYear() + 49);
  monthValue = std::clamp(monthValue, 1, 12);
  // Needs the year and month already clamped, as the limit comes from them.
  dayValue = std::clamp(dayValue, 1, DaysInMonth(yearValue, monthValue));
  minitValue = std::clamp(minitValue, 0, 59);
  houreValue = std::clamp(h, 0, 23);
  *year = yearValue;
  *month = monthValue;
  *day = dayValue;
  *hour = houreValue;
  *minute = minitValue;
  *second = 0;
}

void TimeSettingWindow::End(int code) {
  // Without a modal run there is nothing to end, and the call does nothing.
  if (ui::Application* app = ui::Application::Shared(); app && app->ModalDepth() > 0) app->StopModalWithCode(code);
}

void TimeSettingWindow::dialogOk() { End(1); }
void TimeSettingWindow::dialogCancel() { End(0); }

bool TimeSettingWindow::WindowShouldClose() {
  // The close box gives the same code as OK.
  End(1);
  return true;
}
