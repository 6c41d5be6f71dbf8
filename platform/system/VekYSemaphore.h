// A semaphore of at most one count (a signal on a full semaphore has no effect), over the
// platform's Multiprocessing Services semaphore. Thread-safe; waiters block.
#pragma once

#include <cstdint>
#include <new>

#include "MPSemaphore.h"

class VekYSemaphore {
 public:
  explicit VekYSemaphore(bool initiallySignalled = true) {
    if (MPCreateSemaphore(1, initiallySignalled ? 1 : 0, &m_id) != kMPNoErr) throw std::bad_alloc();
  }
  ~VekYSemaphore() { MPDeleteSemaphore(m_id); }
  VekYSemaphore(const VekYSemaphore&) = delete;
  VekYSemaphore& operator=(const VekYSemaphore&) = delete;

  void Signal() { MPSignalSemaphore(m_id); }
  // Takes the count; -1 waits without limit, 0 only tries. True when taken.
  bool Wait(int32_t milliseconds = -1) {
    const MPDuration d = milliseconds < 0 ? kDurationForever : milliseconds;
    return MPWaitOnSemaphore(m_id, d) == kMPNoErr;
  }

 private:
  MPSemaphoreID m_id = nullptr;
};
