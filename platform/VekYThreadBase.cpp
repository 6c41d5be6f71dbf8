/*
 * Runs one piece of work at a time on a std::thread and lets other threads wait for its end.
 * CreateThread sets state 1, takes the run-exit semaphore and starts the thread; RunSequence moves
 * the state on to 2 and 3 and signals the semaphore last. A waiter that obtains the semaphore
 * signals it again, so that it stays available to the next waiter. Two process-wide statics serve
 * the stack staggering and the task numbers.
 */
#include "VekYThreadBase.h"

#include <sched.h>
#include <time.h>

#include "Win32System.h"

namespace {

std::atomic_flag s_stackLock = ATOMIC_FLAG_INIT;
uint32_t s_lastStackLow = 0;  // guarded by s_stackLock

std::atomic<uint32_t> s_nextTaskID{1};

}  // namespace

VekYThreadRunBase::VekYThreadRunBase() : m_runExit(true) {}

VekYThreadRunBase::~VekYThreadRunBase() {
  // The semaphore marks the end of the run's work, the join the end of the thread itself. Both are
  // needed: destroying a std::thread that is still joinable terminates the program.
  m_runExit.Wait(-1);
  m_runExit.Signal();
  JoinFinished();
}

void VekYThreadRunBase::JoinFinished() {
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

int16_t VekYThreadRunBase::CreateThread(int32_t waitMilliseconds) {
  int32_t state = GetRunState();
  if (state == 1 || state == 2) {
    if (waitMilliseconds <= 0 || !m_runExit.Wait(waitMilliseconds)) {
      return kErrThreadBusy;
    }
    m_runExit.Signal();
  }
  // State 3 is stored before AfterRun, so this join can still block while that hook finishes,
  // whatever wait the caller gave.
  JoinFinished();  // an ended run has signalled the run-exit semaphore once it is joined
  m_runExit.Wait(0);
  // The state is set before the thread exists: a quick run's 2 and 3 must not be
  // overwritten by this 1 afterwards.
  const int32_t previous = m_runState.exchange(1, std::memory_order_acq_rel);
  int16_t status = CreateThreadSelf();
  // A failed start puts back the earlier state and releases the semaphore; otherwise later waits
  // would block on a run that never began.
  if (status != 0) {
    m_runState.store(previous, std::memory_order_release);
    m_runExit.Signal();
    return status;
  }
  return 0;
}

int16_t VekYThreadRunBase::WaitSubThreadExit(int32_t waitMilliseconds) {
  if (!m_runExit.Wait(waitMilliseconds < 0 ? -1 : waitMilliseconds)) {
    return kErrThreadBusy;
  }
  m_runExit.Signal();
  return 0;
}

void VekYThreadRunBase::RunSequence() {
  // An exception from BeforeRun skips both state 2 and Run, yet state 3, AfterRun and the signal
  // still follow.
  try {
    BeforeRun();
    m_runState.store(2, std::memory_order_release);
    Run();
  } catch (...) {
    // A run never lets an exception out of its thread.
  }
  m_runState.store(3, std::memory_order_release);
  try {
    AfterRun();
  } catch (...) {
  }
  m_runExit.Signal();  // the last touch of the object on this thread
}

int16_t VekYThreadRunBase::SleepStatic(int32_t milliseconds) {
  if (milliseconds < 1) {
    sched_yield();
    return 0;
  }
  Sleep(static_cast<DWORD>(milliseconds));
  return 0;
}

// Works on the low 16 bits of stack addresses, aiming `bytes` below the previous caller's depth.
// With a last depth of 0x1000, bytes 0x100 and the marker at 0x2008, the target is 0x0F00, the
// distance 0x1108 rounds up to 0x1110, and 0x0EF8 is remembered.
int32_t VekYThreadRunBase::CalcStackAjdustBytes(int32_t bytes) {
  volatile char marker = 0;
  const uint32_t here = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&marker)) & 0xFFFF;
  while (s_stackLock.test_and_set(std::memory_order_acquire)) {
    sched_yield();
  }
  const uint32_t target = (s_lastStackLow - static_cast<uint32_t>(bytes)) & 0xFFFF;
  uint32_t adjust = (here - target) & 0xFFFF;
  adjust = (adjust + 15) & ~15u;
  if (adjust < 16) {
    adjust = 16;
  }
  s_lastStackLow = (here - adjust) & 0xFFFF;
  s_stackLock.clear(std::memory_order_release);
  return static_cast<int32_t>(adjust);
}

void VekYThreadRunBase::DummyFunc(void* area) {
  // The empty asm makes the compiler assume the area is used, so a buffer passed here is kept.
  asm volatile("" : : "r"(area) : "memory");
}

// --- VekYThreadBase ------------------------------------------------------------------------

VekYThreadBase::VekYThreadBase() = default;
VekYThreadBase::~VekYThreadBase() = default;

int16_t VekYThreadBase::CreateThreadSelf() {
  // Assigning to a std::thread that is still joinable terminates the program.
  JoinFinished();
  try {
    m_thread = std::thread([this] { RunSequence(); });
  } catch (...) {
    return kErrThreadCreate;
  }
  m_taskID = s_nextTaskID.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int16_t VekYThreadBase::SetThreadPrioritySelf(_THREAD_PRIORITY priority) {
  m_requested.store(priority, std::memory_order_relaxed);
  return SetThreadPriorityStatic(priority);
}

int16_t VekYThreadBase::SetThreadPriorityStatic(_THREAD_PRIORITY priority) {
  if (priority == PRIORITY_UNCHANGED) return 1;
  return (priority >= 10 && priority <= 16) ? 0 : -1;
}

int16_t VekYThreadBase::ThreadPriorityToTaskWeight(_THREAD_PRIORITY priority, uint32_t* weight) {
  // Indexed by priority minus 10: priority 13 gives 7000.
  static const uint32_t kWeights[7] = {100, 50, 1000, 7000, 7000, 10000, 10000};
  if (priority == PRIORITY_UNCHANGED) return 1;
  if (priority < 10 || priority > 16) return -1;
  *weight = kWeights[priority - 10];
  return 0;
}

void VekYThreadBase::BeforeRun() {
  _THREAD_PRIORITY requested = m_requested.load(std::memory_order_relaxed);
  if (requested != m_applied) {
    SetThreadPrioritySelf(requested);
  }
}
