// A persistent worker thread that runs its one-shot function once per trigger, and the
// active sleep that throttles a long computation on its own thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "VekYSemaphore.h"
#include "VekYThreadBase.h"

// Created once, triggered many times. The caller alternates strictly: trigger, wait,
// trigger... A run whose OneShotFunc answers non-zero (or throws: -1) ends the thread;
// CreateOneShotThread may start it again. Operations called in the wrong state answer -1.
// Trigger, wait, die and kill are called from one owning thread.
// A derived class calls EndOneShotThread in its own destructor: the thread calls the
// object's virtual functions, so it must be gone before the derived part is destroyed.
class VekYOneShotThread : public VekYThreadBase {
 public:
  VekYOneShotThread();
  // Ends the thread (EndOneShotThread) when a derived destructor has not done so.
  ~VekYOneShotThread() override;

  // Asks a created or running thread to end, then waits until its thread has fully
  // returned, whatever the state. Safe to call more than once.
  void EndOneShotThread();

  // -1 unless never started or finished; else starts the thread (its status on failure) and
  // returns once the thread has entered its run: its start-up calls on the object are over
  // before the owner can go on to destroy it.
  int16_t CreateOneShotThread();
  // -1 unless created or running and not busy; else starts one run.
  int16_t TriggerOneShotThread();
  // Waits for a triggered run; the result of the last run.
  int16_t WaitOneShotThreadDone();
  // Asks the thread to end and returns at once; -1 unless created or running.
  int16_t RequestOneShotThreadDie();
  // Asks the thread to end and waits until it has; -1 unless created or running.
  int16_t KillOneShotThread();
  // Microseconds that the owner's wait for a run and the thread's wait for the next trigger
  // first look at the hand-over (with a processor pause between looks) before they sleep;
  // 0 (the default) sleeps at once. A hand-over caught while looking costs no kernel wake-up
  // on either side; the waits answer the same either way. Negative stores 0.
  void SetHandOverSpin(int32_t microseconds) {
    m_spinMicroseconds.store(microseconds < 0 ? 0 : microseconds, std::memory_order_relaxed);
  }
  int32_t GetHandOverSpin() const { return m_spinMicroseconds.load(std::memory_order_relaxed); }
  // On (default): a thread that may run on one processor only sleeps at once whatever the
  // hand-over spin, as the other side of the hand-over cannot run while it looks (it would look
  // for the whole spin and take that time from the thread it waits for). Off: it looks for the
  // whole spin, the former form. The waits answer the same either way.
  static inline std::atomic<bool> s_bSleepAloneOnOneProcessor{true};
  // The microseconds a hand-over of the calling thread looks before it sleeps: the spin, or 0
  // where the rule above applies.
  int32_t HandOverSpinNow() const;

 protected:
  int16_t Run() override;
  // Also lets a creation go on whose thread ended before Run (a start-up hook that threw).
  void AfterRun() override;
  // Runs OneShotFunc at a staggered stack depth.
  virtual int16_t CallOneShotFunc();
  // The work of one run: 0 keeps the thread alive, anything else ends it.
  virtual int16_t OneShotFunc() = 0;

 private:
  bool IsCreatedOrRunning() const {
    const int32_t state = GetState();
    return (state == 1 || state == 2) && !m_ended.load(std::memory_order_acquire);
  }
  // Sets the die flag and wakes the thread.
  void AskToDie();
  // Looks at ready() until it answers true or the hand-over spin has passed: true when it did.
  template <class Ready>
  bool SpinFor(Ready&& ready) const;

  uint8_t m_busy = 0;  // owning thread only
  VekYSemaphore m_trigger;
  VekYSemaphore m_done;
  VekYSemaphore m_started;  // signalled by the thread as it enters Run
  std::atomic<int16_t> m_result{0};
  std::atomic<uint8_t> m_die{0};
  // Set by the thread before it answers its last wait: from then on it counts as ended.
  std::atomic<bool> m_ended{false};
  std::atomic<int32_t> m_spinMicroseconds{0};
  // Runs triggered (by the owner) and runs over (by the thread, after storing the result):
  // what the spinning waits look at; the semaphores still decide.
  std::atomic<uint32_t> m_triggered{0};
  std::atomic<uint32_t> m_finished{0};
};

// The clock of the active sleep: microseconds of a monotonic clock and a sleep of the
// calling thread. Tests give their own.
class VekYClock {
 public:
  virtual ~VekYClock() = default;
  virtual int64_t NowMicroseconds();
  // VekZThreadBase::SleepStatic: yields until the time has passed (less than 1 ms: once).
  virtual void SleepMilliseconds(int32_t milliseconds);
  static VekYClock& System();
};

// Throttles a computation so that it uses about the configured share of the processor and
// never holds it much longer than the maximum occupy time. Serves the one thread that runs
// the work; no lock.
class VekYActiveSleep {
 public:
  explicit VekYActiveSleep(VekYClock* clock = nullptr);
  virtual ~VekYActiveSleep() = default;

  void ActiveSleep() {
    if (++m_callCount >= m_checkInterval) {
      m_callCount = 0;
      ActiveSleepInternal();
    }
  }
  // One measurement: yields or sleeps when the work has run long enough.
  void ActiveSleepInternal() const;

  void SetCpuLoad(int32_t percent) { m_cpuLoad = percent; }
  void SetMaxOccupyTime(int32_t microseconds) { m_maxOccupy = microseconds; }
  int32_t GetCheckInterval() const { return m_checkInterval; }
  int64_t GetWorkTotal() const { return m_workTotal; }
  int64_t GetSleepTotal() const { return m_sleepTotal; }

 private:
  VekYClock* m_clock;
  int32_t m_cpuLoad = 100;
  int32_t m_maxOccupy = 50000;
  int32_t m_resetGap = 100000;
  int32_t m_maxSleep = 5000;
  mutable int64_t m_lastCall = 0;
  mutable int64_t m_lastSleep = 0;
  mutable int32_t m_checkInterval = 1;
  mutable int32_t m_callCount = 0;
  mutable int64_t m_workTotal = 0;
  mutable int64_t m_sleepTotal = 0;
};
