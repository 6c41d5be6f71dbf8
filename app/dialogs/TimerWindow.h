// The interval timer: its settings dialog (TimerWindow) and progress window
// (TimerInfoWindow), and the field rules the bulb timer shares.
//
// The dialog keeps its settings in the preferences; Execute runs a series in the progress
// window's modal session, driven by a repeating one-second timer that exists only for that
// session. The series itself is an IntervalTimerSeries (TimerSeries.h). The dialog holds its
// window controller weakly: a tick after the camera went touches nothing of it. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "CWindow.h"
#include "CompositeImageView.h"
#include "INTFormatterMaxMinValue.h"
#include "TimeSettingWindow.h"
#include "TimerSeries.h"

class WindowsController;

namespace ui {
class Button;
class ComboBox;
class Control;
class ProgressIndicator;
class Stepper;
class TextField;
class Timer;
}  // namespace ui

// Shows the value in the field as "%02d" and sets the stepper; returns the value.
int32_t TimerFieldShow(ui::TextField* field, ui::Stepper* stepper, int32_t value);
// The clamp rule of a field and its stepper: the sender's value when within [min, max]
// (shown and given to the stepper); else, from the field, the stepper's value back in the
// field; from the stepper, the field's value back in the stepper. Returns the value kept.
int32_t TimerFieldClamp(ui::TextField* field, ui::Stepper* stepper, int32_t minimum, int32_t maximum,
                        const ui::Control* sender);

// What the interval-timer and bulb-timer dialogs ask of their camera's window controller
// (the bulb timer's composite view asks the rest).
class TimerDialogOwner : public CompositeImageOwner {
 public:
  // The controller as the dialogs keep it, weakly: a tick after it went touches nothing.
  virtual std::weak_ptr<TimerDialogOwner> weakTimerDialogOwner() = 0;
  virtual int32_t usb_ID() const = 0;
  virtual bool IsCameraConnected() const = 0;
  virtual int32_t m_timerCaptureCount() const = 0;  // shots saved in the series
  virtual void reset_TimerCaptureCount() = 0;
  // Timer shots: 1 success, 0 failure; with allCameras 1 every other camera shoots too.
  virtual int32_t DoTimerRelease(int32_t allCameras) = 0;
  virtual int32_t DoBubleTimerReleaseON(int32_t allCameras) = 0;
  virtual int32_t DoBubleTimerReleaseOFF(int32_t allCameras) = 0;
  virtual CompositeImageView* compositeImageView() const = 0;  // null before the bulb timer
  virtual void closeTimerWindow() = 0;
  virtual void closeBubleTimerWindow() = 0;
  virtual void closeAllWindow() = 0;
  virtual void alertCloseCamera() = 0;  // the camera-removed alert
};

// Adapts a window controller to what a series asks of it; a controller that has gone, or
// lost its camera, is asked nothing.
class ControllerTimerCamera : public TimerSeriesCamera {
 public:
  void setController(const std::weak_ptr<TimerDialogOwner>& controller) { m_controller = controller; }
  std::shared_ptr<TimerDialogOwner> controller() const { return m_controller.lock(); }
  // Null once the controller has gone or lost its camera.
  std::shared_ptr<TimerDialogOwner> present() const;
  int32_t SavedImageCount() const override;
  void ResetSavedImageCount() override;
  bool TimerRelease(int32_t allCameras) override;
  bool BulbOpen(int32_t allCameras) override;
  void BulbClose(int32_t allCameras) override;
  int32_t CompositeCount() const override;

 private:
  std::weak_ptr<TimerDialogOwner> m_controller;
};

class TimerInfoWindow : public CWindow {
 public:
  explicit TimerInfoWindow(WindowsController* controller);
  void awakeFromNib();
  void setTimer(std::shared_ptr<ui::Timer> timer) { m_timer = std::move(timer); }
  void finishTimer();
  void stop();  // the button: ends the modal session with 0
  bool WindowShouldClose() override;  // the close box: ends it with 1

  ui::TextField* text01 = nullptr;
  ui::TextField* text02 = nullptr;
  ui::TextField* text03 = nullptr;
  ui::TextField* text07 = nullptr;  // shots so far
  ui::TextField* text08 = nullptr;  // failures
  ui::ProgressIndicator* progressBar = nullptr;
  ui::ProgressIndicator* waitProgress = nullptr;
  ui::Button* stopBt = nullptr;

 private:
  void InvalidateTimer();
  std::shared_ptr<ui::Timer> m_timer;  // the run's timer, not owned
};

// A series whose camera went away: its timer stops, the progress window's modal session
// ends with code 0 and the window closes.
void EndSeriesOfGoneCamera(CWindow& progress, const std::function<void()>& stopTimer);

class TimerWindow : public CWindow {
 public:
  // `owner` is what the dialog asks of its window controller, `controller` the window's
  // outlet to it (both null for a dialog of no camera).
  explicit TimerWindow(TimerDialogOwner* owner, WindowsController* controller = nullptr);
  ~TimerWindow() override;

  void awakeFromNib();
  void initPreference();
  int32_t stepperAndTextFiled(ui::TextField* field, ui::Stepper* stepper, int32_t value) {
    return TimerFieldShow(field, stepper, value);
  }
  int32_t stepperAndTextFiled(ui::TextField* field, ui::Stepper* stepper, int32_t minimum, int32_t maximum,
                              const ui::Control* sender) {
    return TimerFieldClamp(field, stepper, minimum, maximum, sender);
  }
  void startHourChange(const ui::Control* sender);
  void startMinChange(const ui::Control* sender);
  void startSecondChange(const ui::Control* sender);
  void intervalHourChange(const ui::Control* sender);
  void intervalMinChange(const ui::Control* sender);
  void intervalSecondChange(const ui::Control* sender);
  void captureNumberChange();
  void allatonceReleaseChange() {}
  // Execute: runs a series; returns when its modal session ends.
  void startTimer();
  // The ticks of the running series that have come due: one a second on the tick clock
  // from the series' start (the first at once without a start delay).
  void DoCapture();
  void fatalCatureCountUp() { m_series.fatalCatureCountUp(); ShowCounts(); }
  void stopTimer();
  void dialogCancel();
  bool WindowShouldClose() override { return true; }

  TimerInfoWindow& infoWindow() { return *m_info; }
  const IntervalTimerSeries& series() const { return m_series; }
  bool HoldsTimer() const { return m_captureTimer != nullptr; }
  // TickCount at the start of the last series.
  uint32_t startTick() const { return m_startTick; }

  ui::TextField* edit[7] = {};   // 1 to 6: start h, m, s; interval h, m, s
  ui::Stepper* stepper[7] = {};
  ui::ComboBox* combo01 = nullptr;
  ui::Button* checkBt01 = nullptr;
  ui::Button* okBt = nullptr;
  ui::Button* cancelBt = nullptr;
  ui::TextField* text01 = nullptr;
  ui::TextField* text02 = nullptr;
  ui::TextField* text03 = nullptr;
  ui::TextField* unitText[6] = {};  // hour, min, second of both rows

 private:
  void SetTexts();
  void ShowCounts();
  void ShowDisplay();
  ControllerTimerCamera m_camera;
  IntervalTimerSeries m_series{m_camera};
  std::unique_ptr<TimerInfoWindow> m_info;
  std::shared_ptr<ui::Timer> m_captureTimer;
  std::unique_ptr<INTFormatterMaxMinValue> m_formatter[8];
  TextFieldStepperController textFieldStepperController[7];
  int32_t captureNumber = 1;
  int32_t isAllOnceCapture = 0;
  uint32_t m_startTick = 0;       // TickCount at the series' start
  int64_t m_nextTick = 0;         // the machine's next tick, in seconds from the start
  bool m_released = false;        // a release of the series has ended...
  uint32_t m_releaseEndTick = 0;  // ...at this TickCount
};
