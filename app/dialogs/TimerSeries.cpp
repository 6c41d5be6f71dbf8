/*
 * Runs two tick-driven shot counters, one for timed releases and one for bulb exposures. Start
 * copies the settings and clears the counters; Tick first deals with a removed camera, a finished
 * run or a wait for images, and only then advances the countdown and takes a shot that is due.
 * After the last shot the machine moves to waiting or finished, and the finish is reported on a
 * later tick. Both machines share one wait helper, which compares the shots that did not fail with
 * the images that arrived.
 */
#include "TimerSeries.h"

// ---- Interval timer ---------------------------------------------------------------------------

void IntervalTimerSeries::Start(const IntervalSettings& settings) {
  m_settings = settings;
  m_totalSec = 0;
  m_intervaleSecCounter = 0;
  m_captureCounter = 0;
  m_sucessCapture = 0;
  m_fatalCature = 0;
  m_waittingCount = 0;
  // No number waited for equals -1, so the first look of the wait records its number and starts
  // the count at 0.
  m_WaittingNumber = -1;
  m_display = TimerSeriesDisplay{};
  m_display.barMax = settings.startSec;
  m_display.shotCount = settings.captureNumber;
  m_startTimer = true;
  m_fileTransStatus = kSeriesRunning;
  m_camera.ResetSavedImageCount();
}

// A failure reported late lowers the number of images expected, so the wait does not hold out for
// an image that will not come.
void IntervalTimerSeries::fatalCatureCountUp() {
  if (!m_startTimer) return;
  ++m_fatalCature;
  m_display.failures = m_fatalCature;
}

namespace {

// Waiting for the last transfers: every shot that succeeded should arrive. A wait that sees
// no change of the expected number for the limit gives up, and the images still missing
// count as failed shots. True when the series is over (all arrived, or the wait gave up).
bool TimerSeriesWaitForTransfers(int32_t arrived, int32_t captureCounter, int32_t& fatal, int32_t& waitingNumber,
                                 int32_t& waitingCount, TimerSeriesDisplay& display) {
  const int32_t expected = captureCounter - fatal;
  if (expected <= arrived) return true;
  display.buttonShown = false;
  display.waiting = true;
  // Only a change of the expected number restarts the count; an arriving image does not. The first
  // look records the number, the next 240 keep waiting and the one after gives up.
  if (waitingNumber != expected) {
    waitingNumber = expected;
    waitingCount = 0;
    return false;
  }
  if (++waitingCount <= kSeriesWaitLimit) return false;
  // With 8 expected and 7 arrived, one failure is added, which makes the two numbers equal.
  fatal += expected - arrived;
  display.failures = fatal;
  return true;
}

}  // namespace

void IntervalTimerSeries::Wait() {
  if (TimerSeriesWaitForTransfers(m_camera.SavedImageCount(), m_captureCounter, m_fatalCature, m_WaittingNumber,
                                  m_waittingCount, m_display)) {
    m_fileTransStatus = kSeriesFinished;
  }
}

// With startSec 3 and intervalSec 5 the shots fall on ticks 4, 9 and 14: m_totalSec reaches 3 on
// the fourth tick, and from then on the interval counter decides. With startSec 0 the first tick
// shoots.
TickOutcome IntervalTimerSeries::Tick(bool cameraGone, bool missed) {
  if (cameraGone) return TickOutcome::kCameraGone;
  if (m_fileTransStatus == kSeriesFinished) {
    m_display.barValue = 0;
    m_display.buttonShown = true;
    m_display.waiting = false;
    return TickOutcome::kFinished;
  }
  if (m_fileTransStatus == kSeriesWaiting) {
    Wait();
    return TickOutcome::kNone;
  }
  m_waittingCount = 0;
  ++m_intervaleSecCounter;
  if (m_totalSec < m_settings.startSec) {
    m_display.barValue = m_totalSec;
  } else if (m_intervaleSecCounter < m_settings.intervalSec && m_totalSec != m_settings.startSec) {
    // The tick where m_totalSec equals startSec is kept out of this branch: the interval counter
    // may still be below intervalSec there, and the first shot would be put off.
    m_display.barValue = m_intervaleSecCounter;
  } else {
    m_display.barValue = m_intervaleSecCounter;
    m_intervaleSecCounter = 0;
    if (m_captureCounter < m_settings.captureNumber) {
      // A missed tick does not call the camera, yet it uses up one of captureNumber just as a
      // refused release does.
      if (!missed && m_camera.TimerRelease(m_settings.isAllOnceCapture)) {
        ++m_sucessCapture;
      } else {
        ++m_fatalCature;
      }
      ++m_captureCounter;
      m_display.shots = m_captureCounter;
      m_display.failures = m_fatalCature;
      m_display.barMax = m_settings.intervalSec;
      m_display.barValue = 0;
      if (m_captureCounter >= m_settings.captureNumber) {
        m_fileTransStatus = (m_captureCounter - m_fatalCature) > m_camera.SavedImageCount() ? kSeriesWaiting
                                                                                           : kSeriesFinished;
        return TickOutcome::kNone;
      }
    }
  }
  ++m_totalSec;
  return TickOutcome::kNone;
}

// ---- Bulb timer -------------------------------------------------------------------------------

void BulbTimerSeries::Start(const BulbSettings& settings) {
  m_settings = settings;
  // A working copy, since the exposure steps change it during the run while the settings keep the
  // first value.
  m_bubleTimeSec = settings.bubleTimeSec;
  // Tick tests only for waiting and finished, so 0 counts as running.
  m_state = 0;
  m_releaseOnSuceess = false;
  m_isReleasON = false;
  m_WaittingNumber = -1;
  m_waittingCount = 0;
  m_totalSec = 0;
  m_intervaleSecCounter = 0;
  m_bubleTimeCounter = 0;
  m_captureCounter = 0;
  m_sucessCapture = 0;
  m_fatalCature = 0;
  m_display = TimerSeriesDisplay{};
  m_display.barMax = settings.startSec;
  m_display.shotCount = settings.captureNumber;
  m_startTimer = true;
  m_camera.ResetSavedImageCount();
}

void BulbTimerSeries::fatalCatureCountUp() {
  if (!m_startTimer) return;
  ++m_fatalCature;
  m_display.failures = m_fatalCature;
}

int32_t BulbTimerSeries::Arrived() const {
  return collectsComposite() ? m_camera.CompositeCount() : m_camera.SavedImageCount();
}

void BulbTimerSeries::Wait() {
  if (TimerSeriesWaitForTransfers(Arrived(), m_captureCounter, m_fatalCature, m_WaittingNumber, m_waittingCount,
                                  m_display)) {
    m_state = kSeriesFinished;
  }
}

// With startSec 0, intervalSec 10 and an exposure of 4, the shutter opens on ticks 1 and 11 and
// closes on ticks 5 and 15.
TickOutcome BulbTimerSeries::Tick(bool cameraGone) {
  const int32_t all = isAllOnceCapture();
  if (cameraGone) {
    m_isReleasON = false;
    m_camera.BulbClose(all);
    return TickOutcome::kCameraGone;
  }
  if (m_state == kSeriesFinished) {
    m_display.barValue = 0;
    m_display.exposureValue = 0;
    m_display.buttonShown = true;
    m_display.waiting = false;
    return TickOutcome::kFinished;
  }
  if (m_state == kSeriesWaiting) {
    Wait();
    return TickOutcome::kNone;
  }
  m_waittingCount = 0;
  ++m_bubleTimeCounter;
  ++m_intervaleSecCounter;
  if (m_totalSec < m_settings.startSec) {
    m_display.barValue = m_totalSec;
    ++m_totalSec;
    return TickOutcome::kNone;
  }
  // The exposure ends before a shot due on the same tick begins.
  if (m_bubleTimeCounter >= m_bubleTimeSec && m_isReleasON) {
    m_display.exposureValue = m_bubleTimeCounter;
    m_isReleasON = false;
    // A shutter that did not open has nothing to close: its sequence already gave back
    // every access lock it took.
    if (m_releaseOnSuceess) m_camera.BulbClose(all);
    m_display.barMax = m_settings.intervalSec;
    m_display.barValue = 0;
    // The series can end only here, when the last exposure closes, not when it opens.
    if (m_captureCounter >= m_settings.captureNumber) {
      m_state = (m_captureCounter - m_fatalCature) > Arrived() ? kSeriesWaiting : kSeriesFinished;
      return TickOutcome::kNone;
    }
    // Only page 1 steps its exposure; page 2 keeps its one exposure time.
    if (m_settings.selectTabIndex == 0 && m_settings.compositeMethod == 0) {
      // The step applies to the next shot: from 4 seconds, doubling gives 8 and then 16.
      if (m_settings.bubleExposureStep == 1) {
        m_bubleTimeSec *= 2;
      } else if (m_settings.bubleExposureStep == 2) {
        m_bubleTimeSec += m_settings.bubleExposureStepSecond;
      }
    }
    m_bubleTimeCounter = 0;
  }
  if (m_intervaleSecCounter >= m_settings.intervalSec || m_totalSec == m_settings.startSec) {
    m_display.barValue = m_intervaleSecCounter;
    m_intervaleSecCounter = 0;
    // An exposure longer than the interval makes the due shot pass without being counted, so the
    // series runs longer but still takes captureNumber shots.
    if (m_captureCounter < m_settings.captureNumber && !m_isReleasON) {
      m_releaseOnSuceess = m_camera.BulbOpen(all);
      if (m_releaseOnSuceess) {
        ++m_sucessCapture;
      } else {
        ++m_fatalCature;
      }
      // Set even when the opening failed: the exposure time then runs out as usual, and the end of
      // the series and the exposure step are still reached.
      m_isReleasON = true;
      m_bubleTimeCounter = 0;
      ++m_captureCounter;
      m_display.shots = m_captureCounter;
      m_display.failures = m_fatalCature;
      m_display.exposureMax = m_bubleTimeSec;
      m_display.exposureValue = 0;
      m_display.barMax = m_settings.intervalSec;
    } else if (m_isReleasON) {
      m_display.exposureValue = m_bubleTimeCounter;  // still open: this shot is skipped
    }
  } else {
    if (m_isReleasON) m_display.exposureValue = m_bubleTimeCounter;
    m_display.barValue = m_intervaleSecCounter;
  }
  ++m_totalSec;
  return TickOutcome::kNone;
}
