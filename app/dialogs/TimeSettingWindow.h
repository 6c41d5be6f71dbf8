// TimeSettingWindow: the date-and-time dialog of one camera, and TextFieldStepperController,
// which passes what is typed into a number field on to the stepper beside it.
//
// Year, month, day, hour and minute are each a text field with a stepper; the date style
// (year-month-day, month-day-year, day-month-year) arranges the three date fields, the hour
// style shows the hour on the 24-hour or the 12-hour clock. The dialog keeps the hour on the
// 24-hour clock (0 to 23) whatever it shows. It never talks to the camera: the window
// controller hands it the camera's values and takes the edited ones back. Whatever way the
// run ends, the date handed back is one the calendar has: the day is kept within its month.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "CWindow.h"

class INTFormatterMaxMinValue;

namespace ui {
class Button;
class ComboBox;
class Control;
class Stepper;
class TextField;
}  // namespace ui

class TextFieldStepperController {
 public:
  // Couples the field with the stepper (not owned); the field tells the controller of each
  // edit. A null field or stepper makes the controller do nothing.
  void setTextField(ui::TextField* field, ui::Stepper* stepper);
  // Each edit of the field: the stepper takes the field's integer value.
  void controlTextDidChange();

 private:
  ui::TextField* m_textField = nullptr;
  ui::Stepper* m_stepper = nullptr;
};

// What the date-and-time dialog asks of its camera's window controller.
class TimeSettingOwner {
 public:
  virtual ~TimeSettingOwner() = default;
  virtual bool isZB617() const = 0;  // the body is a Z41R (else a Z63R)
};

class TimeSettingWindow : public CWindow {
 public:
  // `owner` is what the dialog asks of its window controller, `controller` the window's
  // outlet to it (both null for a dialog of no camera).
  explicit TimeSettingWindow(TimeSettingOwner* owner, WindowsController* controller = nullptr);
  TimeSettingOwner* owner() const { return m_owner; }
  ~TimeSettingWindow() override;

  void awakeFromNib();
  void SetDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second);
  // The date and time to write: the fields' values, the hour on the 24-hour clock, the day
  // within its month, the seconds 0.
  void GetDateTime(int32_t* year, int32_t* month, int32_t* day, int32_t* hour, int32_t* minute, int32_t* second);
  void setDateType(int32_t type);
  void getDateType(int32_t* type) const { *type = dateType; }
  void setHourType(int32_t type);
  void getHourType(int32_t* type) const { *type = hourType; }
  void dateTypeChange();
  void hourTypeChange();
  void yearChange(ui::Control& sender);
  void monthChange(ui::Control& sender);
  void dayChange(ui::Control& sender);
  void hourChange(ui::Control& sender);
  void minChange(ui::Control& sender);
  // The common step of a field and its stepper within min to max; answers the value kept.
  int32_t stepperAndTextFiled(ui::TextField* field, ui::Stepper* stepper, int32_t min, int32_t max,
                              ui::Control& sender);
  void dialogOk();
  void dialogCancel();
  bool WindowShouldClose() override;

  // The number of days of the month (1 to 12) of the year.
  static int32_t DaysInMonth(int32_t year, int32_t month);

  ui::TextField* text01 = nullptr;
  ui::TextField* text02 = nullptr;
  ui::TextField* text03 = nullptr;
  ui::ComboBox* combo01 = nullptr;
  ui::ComboBox* combo02 = nullptr;
  ui::TextField* edit[6] = {};     // edit01 to edit05 at 1 to 5
  ui::Stepper* stepper[6] = {};    // stepper01 to stepper05
  TextFieldStepperController textFieldStepperController[6];
  ui::TextField* AmPm = nullptr;
  ui::Button* okBt = nullptr;
  ui::Button* cancelBt = nullptr;

  int32_t yearValue = 2007, monthValue = 1, dayValue = 1, houreValue = 0, minitValue = 0;
  int32_t dateType = 0;
  int32_t hourType = 0;
  int32_t _bk_stepper04_Value = 0;

 private:
  TimeSettingOwner* m_owner;  // not owned
  bool IsZ41R() const;
  int32_t FirstYear() const { return IsZ41R() ? 2006 : 2007; }
  void ShowHour();
  void End(int code);
  ui::Rect m_dateFrames[3];     // the first, second and third date positions of the fields
  ui::Rect m_stepperFrames[3];  // and of their steppers
  std::unique_ptr<INTFormatterMaxMinValue> m_formatter[6];
};
