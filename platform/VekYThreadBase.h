// Worker threads of the library: the run protocol (run state, run-exit semaphore, before-
// and after-run hooks) and its platform half (starting a thread, sleeping, priorities).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "VekYSemaphore.h"

// The run protocol of a library thread. Run state: 0 not started, 1 created, 2 running,
// 3 finished. The run-exit semaphore is held from CreateThread until the run has ended.
class VekYThreadRunBase {
 public:
  enum _THREAD_PRIORITY : int32_t { PRIORITY_UNCHANGED = 0, PRIORITY_LOWEST = 10,
                                    PRIORITY_NORMAL = 13, PRIORITY_HIGHEST = 16 };
  static constexpr int16_t kErrThreadBusy = -11011;
  static constexpr int16_t kErrThreadCreate = -11001;

  VekYThreadRunBase();
  // Waits without limit for a running thread to finish. The thread calls virtual
  // functions: a derived class ends its run in its own destructor.
  virtual ~VekYThreadRunBase();

  // Starts a run: -11011 while an earlier run has not finished within the wait (at once
  // for a wait of 0 or less); the status of CreateThreadSelf; else 0 (state 1).
  int16_t CreateThread(int32_t waitMilliseconds);
  // Waits for the run to end (-1: no limit); -11011 when a limited wait times out.
  int16_t WaitSubThreadExit(int32_t waitMilliseconds);
  int32_t GetRunState() const { return m_runState.load(std::memory_order_acquire); }

  // Less than 1 ms: one yield of the processor; else sleeps for the time. 0.
  static int16_t SleepStatic(int32_t milliseconds);
  // The amount (a multiple of 16, at least 16) by which the caller lowers its stack so that
  // successive callers work at staggered depths; thread-safe.
  static int32_t CalcStackAjdustBytes(int32_t bytes);
  static void DummyFunc(void* area);

 protected:
  virtual int16_t CreateThreadSelf() = 0;
  virtual int16_t SleepSelf(int32_t milliseconds) const = 0;
  virtual int16_t Run() = 0;
  virtual int16_t SetThreadPrioritySelf(_THREAD_PRIORITY priority) = 0;
  virtual void BeforeRun() {}
  virtual void AfterRun() {}

  // The run sequence, on the new thread; swallows every exception.
  void RunSequence();
  // Joins the thread of an earlier run that has ended.
  void JoinFinished();

  VekYSemaphore m_runExit;
  std::atomic<int32_t> m_runState{0};
  std::thread m_thread;
};

// The platform half: a run is a std::thread; priorities are checked, not applied.
class VekYThreadBase : public VekYThreadRunBase {
 public:
  VekYThreadBase();
  ~VekYThreadBase() override;

  int16_t SetThreadPrioritySelf(_THREAD_PRIORITY priority) override;
  _THREAD_PRIORITY GetRequestedPriority() const { return m_requested.load(std::memory_order_relaxed); }
  uint32_t GetTaskID() const { return m_taskID; }

  // 1 for 0, 0 for 10 to 16, -1 otherwise.
  static int16_t SetThreadPriorityStatic(_THREAD_PRIORITY priority);
  // The task weight of a priority: 1 for 0 (nothing written), 0 with the weight for 10 to
  // 16, -1 otherwise (nothing written).
  static int16_t ThreadPriorityToTaskWeight(_THREAD_PRIORITY priority, uint32_t* weight);
  static void SetThreadWeight(uint32_t) {}
  static int32_t GetProcessorCount() { return -1; }

 protected:
  int16_t CreateThreadSelf() override;
  int16_t SleepSelf(int32_t milliseconds) const override { return SleepStatic(milliseconds); }
  void BeforeRun() override;
  void AfterRun() override {}

 private:
  uint32_t m_taskID = 0;
  std::atomic<_THREAD_PRIORITY> m_requested{PRIORITY_NORMAL};
  _THREAD_PRIORITY m_applied = static_cast<_THREAD_PRIORITY>(-2);
};
