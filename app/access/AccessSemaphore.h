// A binary semaphore: at most one holder, and any thread may give it back (the access lock
// of a camera body is forced open from the main thread when the body goes away).
#pragma once

#include <condition_variable>
#include <mutex>

class CAccessSemaphore {
 public:
  // Waits until the semaphore is free, then holds it.
  void Take() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Free.wait(lock, [this] { return !m_Taken; });
    m_Taken = true;
  }
  // Frees the semaphore; freeing a free semaphore has no effect. Any thread may call it.
  void Give() {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Taken = false;
    }
    m_Free.notify_one();
  }

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Free;
  bool m_Taken = false;  // guarded by m_Mutex
};
