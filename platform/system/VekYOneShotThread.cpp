#include "VekYOneShotThread.h"

#include <alloca.h>

#include <algorithm>

#include "VekZWait.h"
#include "Win32System.h"

VekYOneShotThread::VekYOneShotThread() : m_trigger(true), m_done(true), m_started(false) {}

VekYOneShotThread::~VekYOneShotThread() { EndOneShotThread(); }

void VekYOneShotThread::EndOneShotThread() {
  if (IsCreatedOrRunning()) {
    AskToDie();
  }
  // An ended run may still be in its after-run step: wait for the run to be over and the
  // thread to have returned.
  WaitSubThreadExit(-1);
  JoinFinished();
}

int16_t VekYOneShotThread::CreateOneShotThread() {
  if (IsCreatedOrRunning()) {
    return -1;
  }
  // A thread that ended by itself may still be returning.
  WaitSubThreadExit(-1);
  m_die.store(0, std::memory_order_release);
  m_ended.store(false, std::memory_order_release);
  m_finished.store(m_triggered.load(std::memory_order_relaxed), std::memory_order_relaxed);
  // Bring both semaphores to an empty count, whatever they held.
  m_trigger.Signal();
  m_trigger.Wait(-1);
  m_done.Signal();
  m_done.Wait(-1);
  m_started.Signal();
  m_started.Wait(-1);
  int16_t status = CreateThread(0);
  if (status != 0) {
    return status;
  }
  // The thread reads the object's virtual table on its way into Run; a derived destructor
  // that starts before then would be rewriting it under the thread.
  m_started.Wait(-1);
  m_busy = 0;
  return 0;
}

int16_t VekYOneShotThread::TriggerOneShotThread() {
  if (!IsCreatedOrRunning() || m_busy != 0) {
    return -1;
  }
  m_busy = 1;
  m_triggered.fetch_add(1, std::memory_order_release);
  m_trigger.Signal();
  return 0;
}

int32_t VekYOneShotThread::HandOverSpinNow() const {
  const int32_t spin = m_spinMicroseconds.load(std::memory_order_relaxed);
  if (spin <= 0) return 0;
  // Asked at every hand-over that would spin (a system call, against a spin of microseconds):
  // the thread's affinity may change while the pipeline runs.
  if (s_bSleepAloneOnOneProcessor.load(std::memory_order_relaxed) && vekyplatform::ProcessorsAllowed() == 1) return 0;
  return spin;
}

template <class Ready>
bool VekYOneShotThread::SpinFor(Ready&& ready) const {
  const int32_t spin = HandOverSpinNow();
  if (spin <= 0) return false;
  const int64_t until = vekyplatform::MonotonicMicroseconds() + spin;
  for (int32_t looks = 1;; ++looks) {
    if (ready()) return true;
    // The clock every 32 looks: a look and a pause cost far less than reading it.
    if (looks % 32 == 0 && vekyplatform::MonotonicMicroseconds() >= until) return false;
    VekZCpuRelax();
  }
}

int16_t VekYOneShotThread::WaitOneShotThreadDone() {
  if (m_busy != 0) {
    // The run is over once the thread has counted it (or has ended).
    SpinFor([this] {
      return m_finished.load(std::memory_order_acquire) == m_triggered.load(std::memory_order_relaxed) ||
             m_ended.load(std::memory_order_acquire);
    });
    m_done.Wait(-1);
    m_busy = 0;
  }
  return m_result.load(std::memory_order_acquire);
}

void VekYOneShotThread::AskToDie() {
  m_die.store(1, std::memory_order_release);
  m_trigger.Signal();
}

int16_t VekYOneShotThread::RequestOneShotThreadDie() {
  if (!IsCreatedOrRunning()) {
    return -1;
  }
  AskToDie();
  return 0;
}

int16_t VekYOneShotThread::KillOneShotThread() {
  if (!IsCreatedOrRunning()) {
    return -1;
  }
  AskToDie();
  WaitSubThreadExit(-1);
  return 0;
}

int16_t VekYOneShotThread::CallOneShotFunc() {
  const uint32_t bytes = CalcStackAjdustBytes(7708);
  void* area = alloca((bytes + 30) & ~15u);
  DummyFunc(area);
  int16_t result = OneShotFunc();
  DummyFunc(area);
  return result;
}

void VekYOneShotThread::AfterRun() {
  VekYThreadBase::AfterRun();
  m_started.Signal();
}

int16_t VekYOneShotThread::Run() {
  m_started.Signal();
  while (true) {
    // A trigger not yet run, or the die flag.
    SpinFor([this] {
      return m_triggered.load(std::memory_order_acquire) != m_finished.load(std::memory_order_relaxed) ||
             m_die.load(std::memory_order_acquire) != 0;
    });
    m_trigger.Wait(-1);
    if (m_die.load(std::memory_order_acquire) != 0) {
      break;
    }
    int16_t result;
    try {
      result = CallOneShotFunc();
    } catch (...) {
      result = -1;
    }
    m_result.store(result, std::memory_order_release);
    m_finished.fetch_add(1, std::memory_order_release);
    if (result != 0) {
      break;
    }
    m_done.Signal();
  }
  // The thread has ended for its callers before they see the last run's result, so a
  // trigger after that wait answers -1.
  m_ended.store(true, std::memory_order_release);
  m_done.Signal();
  return 0;
}

// --- VekYActiveSleep -----------------------------------------------------------------------

int64_t VekYClock::NowMicroseconds() { return vekyplatform::MonotonicMicroseconds(); }

void VekYClock::SleepMilliseconds(int32_t milliseconds) {
  VekZThreadBase::SleepStatic(milliseconds);
}

VekYClock& VekYClock::System() {
  static VekYClock clock;
  return clock;
}

VekYActiveSleep::VekYActiveSleep(VekYClock* clock)
    : m_clock(clock != nullptr ? clock : &VekYClock::System()) {}

void VekYActiveSleep::ActiveSleepInternal() const {
  const int64_t now = m_clock->NowMicroseconds();
  if (m_lastCall != 0) {
    const int64_t elapsed = now - m_lastCall;
    bool measure = true;
    if (elapsed >= m_resetGap || m_workTotal > 10000000) {
      m_checkInterval = 1;
      m_sleepTotal = 0;
      m_workTotal = 0;
      measure = false;
    }
    bool slept = false;
    if (measure) {
      const int64_t target = m_workTotal * (100 - m_cpuLoad) / 100;
      const int32_t deficit = static_cast<int32_t>(static_cast<uint32_t>(target) -
                                                   static_cast<uint32_t>(m_sleepTotal));
      if (elapsed > 0) {
        int64_t interval = (int64_t{m_maxOccupy} * m_checkInterval) / elapsed / 2;
        m_checkInterval = static_cast<int32_t>(std::clamp<int64_t>(interval, 1, 100));
      } else {
        m_checkInterval = 100;
      }
      if (deficit > 0) {
        m_clock->SleepMilliseconds(std::min(deficit, m_maxSleep) / 1000);
        m_lastSleep = m_clock->NowMicroseconds();
        m_sleepTotal += m_lastSleep - now;
        m_workTotal += elapsed;
        slept = true;
      }
    }
    if (!slept && !(m_lastSleep != 0 && now - m_lastSleep < m_maxOccupy)) {
      m_clock->SleepMilliseconds(0);
      m_lastSleep = m_clock->NowMicroseconds();
      m_sleepTotal += m_lastSleep - now;
      m_workTotal += elapsed;
    }
  }
  m_lastCall = now;
}
