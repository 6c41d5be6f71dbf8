// The platform half of the library's threads: a run of a VekZThreadBase is a std::thread
// whose entry is the base's thread_entry_mac_mp; priorities are checked and remembered, not
// applied (every thread runs at the process's priority).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "VekZThreadBase.h"

class VekYThreadBase : public VekZThreadBase {
 public:
  static constexpr _THREAD_PRIORITY PRIORITY_UNCHANGED = 0;
  static constexpr _THREAD_PRIORITY PRIORITY_LOWEST = 10;
  static constexpr _THREAD_PRIORITY PRIORITY_NORMAL = 13;
  static constexpr _THREAD_PRIORITY PRIORITY_HIGHEST = 16;

  VekYThreadBase();
  // Waits without limit for a run under way, then joins its thread. A derived class whose
  // Run uses its own members ends the run in its own destructor first.
  ~VekYThreadBase() override;

  int16_t SetThreadPrioritySelf(_THREAD_PRIORITY priority) override;
  _THREAD_PRIORITY GetRequestedPriority() const { return m_requested.load(std::memory_order_relaxed); }
  uint32_t GetTaskID() const { return m_taskID; }

  // 1 for 0, 0 for 10 to 16, -1 otherwise.
  static int16_t SetThreadPriorityStatic(_THREAD_PRIORITY priority);
  // Tests watch the priorities asked of SetThreadPriorityStatic (null: nobody watches).
  typedef void (*PriorityObserver)(_THREAD_PRIORITY priority);
  static void SetPriorityObserverForTesting(PriorityObserver observer);
  // The task weight of a priority: 1 for 0 (nothing written), 0 with the weight for 10 to
  // 16, -1 otherwise (nothing written).
  static int16_t ThreadPriorityToTaskWeight(_THREAD_PRIORITY priority, uint32_t* weight);
  static void SetThreadWeight(uint32_t) {}
  static int32_t GetProcessorCount() { return -1; }

 protected:
  int16_t CreateThreadSelf() override;
  int16_t SleepSelf(int32_t milliseconds) const override { return SleepStatic(milliseconds); }
  void BeforeRun() override;

  // Joins the thread of an earlier run that has ended (its end already signalled).
  void JoinFinished();

 private:
  std::thread m_thread;
  uint32_t m_taskID = 0;
  std::atomic<_THREAD_PRIORITY> m_requested{PRIORITY_NORMAL};
  _THREAD_PRIORITY m_applied = -2;
};
