// A semaphore of at most one count (a signal on a full semaphore has no effect): a mutex,
// a condition variable and a flag. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class VekYSemaphore {
 public:
  explicit VekYSemaphore(bool initiallySignalled = true) : m_signalled(initiallySignalled) {}
  VekYSemaphore(const VekYSemaphore&) = delete;
  VekYSemaphore& operator=(const VekYSemaphore&) = delete;

  void Signal() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = true;
    m_cond.notify_one();
  }
  // Takes the count; -1 waits without limit, 0 only tries. True when taken.
  bool Wait(int32_t milliseconds = -1) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (milliseconds < 0) {
      m_cond.wait(lock, [this] { return m_signalled; });
    } else if (!m_cond.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                [this] { return m_signalled; })) {
      return false;
    }
    m_signalled = false;
    return true;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_signalled;  // guarded by m_mutex
};
