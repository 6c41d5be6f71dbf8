// The counter machines of the interval timer and the bulb timer: one tick a second drives a
// series of shots after a start delay, at a fixed interval, then waits for the last images.
//
// The machines are plain objects: the camera's window controller reaches them through
// TimerSeriesCamera, and the one-second ticks come from whoever runs the series (the
// progress window's modal session on the main loop; a test calls Tick itself). What the
// progress window shows is kept in TimerSeriesDisplay, read after each tick. Main thread
// only, except that the saved-image count behind the camera is written by the polling thread.
#pragma once

#include <cstdint>

// What a series asks of its camera's window controller.
class TimerSeriesCamera {
 public:
  virtual ~TimerSeriesCamera() = default;
  // Images saved since the last reset (written by the polling thread).
  virtual int32_t SavedImageCount() const = 0;
  virtual void ResetSavedImageCount() = 0;
  // One release of this camera (and with allCameras 1 of every other one): true when this
  // camera took it.
  virtual bool TimerRelease(int32_t allCameras) = 0;
  // Opens the bulb exposure of one shot: true when this camera's shutter opened. A failed
  // opening frees every access lock the sequence took.
  virtual bool BulbOpen(int32_t allCameras) = 0;
  // Closes the bulb exposure (of the present bodies in bulb).
  virtual void BulbClose(int32_t allCameras) = 0;
  // Shots handed to the composite view so far.
  virtual int32_t CompositeCount() const = 0;
};

// The progress window's state after a tick.
struct TimerSeriesDisplay {
  double barMax = 0;       // the countdown bar (to the start, then to the next shot)
  double barValue = 0;
  double exposureMax = 0;  // the bulb timer's second bar (open-shutter time)
  double exposureValue = 0;
  int32_t shots = 0;       // "%d/%d" of shots so far and the series' count
  int32_t shotCount = 0;
  int32_t failures = 0;
  bool buttonShown = true;  // the stop button (hidden while waiting for transfers)
  bool waiting = false;     // the busy indicator turns
};

// What the progress window does after a tick.
enum class TickOutcome {
  kNone,
  kCameraGone,  // the camera of the series was removed: end the session (code 0), close
  kFinished,    // the series has finished: the button reads OK; the timer stops
};

// Run states.
constexpr int32_t kSeriesRunning = 1;
constexpr int32_t kSeriesWaiting = 2;
constexpr int32_t kSeriesFinished = 3;
// Ticks without a change of the images waited for after which a series gives up.
constexpr int32_t kSeriesWaitLimit = 240;

struct IntervalSettings {
  int32_t startSec = 0;
  int32_t intervalSec = 0;
  int32_t captureNumber = 1;
  int32_t isAllOnceCapture = 0;
};

class IntervalTimerSeries {
 public:
  explicit IntervalTimerSeries(TimerSeriesCamera& camera) : m_camera(camera) {}

  // Zeroes the counters and enters the running state; the saved-image count is reset.
  void Start(const IntervalSettings& settings);
  // One tick. `cameraGone`: the series' camera was removed. `missed`: the tick came due
  // while the previous shot was still being released, so a shot due on it cannot be taken
  // on its time: it is counted as a failed shot and the series keeps its schedule.
  TickOutcome Tick(bool cameraGone, bool missed = false);
  // A failure the controller found after a release; counted only while a series runs.
  void fatalCatureCountUp();
  void Stop() { m_startTimer = false; }

  const TimerSeriesDisplay& display() const { return m_display; }
  int32_t fileTransStatus() const { return m_fileTransStatus; }
  int32_t captureCounter() const { return m_captureCounter; }
  int32_t sucessCapture() const { return m_sucessCapture; }
  int32_t fatalCature() const { return m_fatalCature; }
  int32_t totalSec() const { return m_totalSec; }
  bool running() const { return m_startTimer; }

 private:
  void Wait();
  TimerSeriesCamera& m_camera;
  IntervalSettings m_settings;
  TimerSeriesDisplay m_display;
  int32_t m_totalSec = 0;
  int32_t m_intervaleSecCounter = 0;
  int32_t m_captureCounter = 0;
  int32_t m_sucessCapture = 0;
  int32_t m_fatalCature = 0;
  int32_t m_fileTransStatus = kSeriesFinished;
  int32_t m_waittingCount = 0;
  int32_t m_WaittingNumber = -1;
  bool m_startTimer = false;
};

struct BulbSettings {
  int32_t selectTabIndex = 0;  // 0 page 1 (this camera), 1 page 2 (every camera in bulb)
  int32_t startSec = 0;
  int32_t intervalSec = 0;
  int32_t bubleTimeSec = 1;
  int32_t captureNumber = 1;
  int32_t bubleExposureStep = 0;        // 0 none, 1 doubling, 2 adding seconds (page 1 only)
  int32_t bubleExposureStepSecond = 0;
  int32_t compositeMethod = 0;          // page 1: 0 none, 1 additive, 2 average
};

class BulbTimerSeries {
 public:
  explicit BulbTimerSeries(TimerSeriesCamera& camera) : m_camera(camera) {}

  void Start(const BulbSettings& settings);
  TickOutcome Tick(bool cameraGone);
  void fatalCatureCountUp();
  void Stop() { m_startTimer = false; }

  // Page 1 with a composite method: the shots go to the composite view.
  bool collectsComposite() const { return m_settings.selectTabIndex == 0 && m_settings.compositeMethod > 0; }
  int32_t isAllOnceCapture() const { return m_settings.selectTabIndex == 1 ? 1 : 0; }
  const TimerSeriesDisplay& display() const { return m_display; }
  int32_t compositeImageWindowOpenStatus() const { return m_state; }
  int32_t captureCounter() const { return m_captureCounter; }
  int32_t sucessCapture() const { return m_sucessCapture; }
  int32_t fatalCature() const { return m_fatalCature; }
  int32_t bubleTimeSec() const { return m_bubleTimeSec; }
  bool isReleasON() const { return m_isReleasON; }
  bool running() const { return m_startTimer; }

 private:
  int32_t Arrived() const;
  void Wait();
  TimerSeriesCamera& m_camera;
  BulbSettings m_settings;
  TimerSeriesDisplay m_display;
  int32_t m_bubleTimeSec = 1;
  int32_t m_totalSec = 0;
  int32_t m_intervaleSecCounter = 0;
  int32_t m_bubleTimeCounter = 0;
  int32_t m_captureCounter = 0;
  int32_t m_sucessCapture = 0;
  int32_t m_fatalCature = 0;
  int32_t m_state = kSeriesFinished;  // 0 running, 2 waiting, 3 finished
  int32_t m_waittingCount = 0;
  int32_t m_WaittingNumber = -1;
  bool m_isReleasON = false;
  bool m_releaseOnSuceess = false;
  bool m_startTimer = false;
};
