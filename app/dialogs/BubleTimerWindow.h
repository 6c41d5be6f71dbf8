// The bulb timer: its two-page settings dialog (BubleTimerWindow), its progress window
// (TimerInfoWindow2) and the continuous button (ContinusButton).
//
// Page 1 times this camera's bulb exposures, growing from shot to shot or ending in a
// composite; page 2 opens every connected body in bulb at once with one fixed exposure. A
// series runs in the progress window's modal session, driven by a repeating one-second timer
// that exists only for that session (BulbTimerSeries, TimerSeries.h). Main thread only.
#pragma once

#include <cstdint>
#include <atomic>
#include <memory>
#include <vector>

#include "CWindow.h"
#include "INTFormatterMaxMinValue.h"
#include "TimeSettingWindow.h"
#include "TimerSeries.h"
#include "TimerWindow.h"
#include "UiControls.h"

class BubleTimerWindow;
class CompositeImageView;
class CompositeImageWindow;

namespace ui {
class Box;
class Timer;
}  // namespace ui

// A push button that, while held, sends its action every 0.05 s, and once more when it is
// let go inside. The repeat timer belongs to the press: it fires also while the pointer is
// outside the button, and ends with the press.
class ContinusButton : public ui::Button {
 public:
  explicit ContinusButton(ui::Rect frame, const std::string& title = "") : ui::Button(frame, title) {}
  ~ContinusButton() override;
  void MouseDown(const ui::MouseEvent& event) override;
  void MouseUp(const ui::MouseEvent& event) override;
  void DoAction();
  bool IsRepeating() const { return m_repeat != nullptr; }

 private:
  void EndPress();
  std::shared_ptr<ui::Timer> m_repeat;
};

class TimerInfoWindow2 : public CWindow {
 public:
  explicit TimerInfoWindow2(WindowsController* controller);
  void awakeFromNib();
  void setTimer(std::shared_ptr<ui::Timer> timer);
  void finishTimer();
  void stop();                        // ends the modal session with 0
  bool WindowShouldClose() override;  // ends it with 1
  void setBubleTimerWindow(BubleTimerWindow* window) { bubleTimerWindow = window; }

  ui::TextField* text01 = nullptr;
  ui::TextField* text02 = nullptr;
  ui::TextField* text03 = nullptr;
  ui::TextField* text04 = nullptr;
  ui::TextField* text05 = nullptr;  // shots
  ui::TextField* text06 = nullptr;  // failures
  ui::ProgressIndicator* progressBar1 = nullptr;
  ui::ProgressIndicator* progressBar2 = nullptr;
  ui::ProgressIndicator* waitProgress = nullptr;
  ui::Button* stopBt = nullptr;

 private:
  void EndSeries(int code);
  BubleTimerWindow* bubleTimerWindow = nullptr;  // outlet
  std::shared_ptr<ui::Timer> timer;              // not owned
};

class BubleTimerWindow : public CWindow {
 public:
  // `owner` is what the dialog and its composite view ask of the window controller,
  // `controller` the windows' outlet to it (both null for a dialog of no camera).
  explicit BubleTimerWindow(TimerDialogOwner* owner, WindowsController* controller = nullptr);
  ~BubleTimerWindow() override;

  void awakeFromNib();
  void initPreference();
  void exposureStepMethodChange();
  void compositeMethodChange();
  void captureNumberChange();
  // Field actions; `field` is 1 to 15 (page 1: 1 to 8, page 2: 9 to 15).
  void FieldChange(int field, const ui::Control* sender);
  void startTimer();
  void DoCapture();
  void fatalCatureCountUp();
  void stopTimer();
  void DoBubleTimerReleaseOFF();
  void set_m_addBubleTimerCompositImage(std::atomic<int8_t>* flag) { m_addBubleTimerCompositImage = flag; }
  void dialogCancel();
  bool WindowShouldClose() override { return true; }

  // The pages: 0 or 1.
  int SelectedTab() const { return m_tab; }
  void SelectTab(int tab);

  TimerInfoWindow2& infoWindow() { return *m_info; }
  CompositeImageView& compositeImageView() { return *m_compositeView; }
  CompositeImageWindow& compositeImageWindow() { return *m_compositeWindow; }
  const BulbTimerSeries& series() const { return m_series; }
  bool HoldsTimer() const { return m_captureTimer != nullptr; }

  ui::TextField* edit[16] = {};
  ui::Stepper* stepper[16] = {};
  ui::ComboBox* combo[6] = {};  // 1 page-1 count, 2 step method, 3 composite, 4 adjustment, 5 page-2 count
  ui::Button* okBt = nullptr;
  ui::Button* cancelBt = nullptr;
  ui::Button* tab1 = nullptr;
  ui::Button* tab2 = nullptr;
  ui::TextField* text[12] = {};
  int32_t maxCombo01Number = 9;

 private:
  void SetTexts();
  void ShowCounts();
  void ShowDisplay();
  int32_t FieldMax(int field) const;
  int32_t FieldMin(int field) const;
  ControllerTimerCamera m_camera;
  BulbTimerSeries m_series{m_camera};
  std::unique_ptr<TimerInfoWindow2> m_info;
  std::unique_ptr<CompositeImageWindow> m_compositeWindow;
  CompositeImageView* m_compositeView = nullptr;  // in m_compositeWindow
  ui::Box* m_page[2] = {};
  std::vector<ui::TextField*> m_unit;  // the unit labels beside the fields
  std::vector<int> m_unitKind;        // 0 hours, 1 minutes, 2 seconds
  int m_tab = 0;
  std::shared_ptr<ui::Timer> m_captureTimer;
  std::unique_ptr<INTFormatterMaxMinValue> m_formatter[16];
  TextFieldStepperController textFieldStepperController[16];
  std::atomic<int8_t>* m_addBubleTimerCompositImage = nullptr;  // the controller's flag
  int32_t compositeMethod = 0;
  int32_t compositeAdjustment = 0;
};
