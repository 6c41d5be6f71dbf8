// VekERawReadLock: the lock a raw input holds for the length of a sequential read. The thread
// that takes it may take it again (one level more); other threads wait until it is free. A
// level is given back by whichever thread ends the read: the chain may pull an input on a
// worker thread and close the read on another, and the lock must not stay with the first.
// Threads: every operation from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class VekERawReadLock {
 public:
  VekERawReadLock() = default;
  VekERawReadLock(const VekERawReadLock&) = delete;
  VekERawReadLock& operator=(const VekERawReadLock&) = delete;

  // Takes one level: at once when free or held by the calling thread, else after waiting.
  void Lock();
  // One attempt: true when the calling thread now holds a level.
  bool LockNoWait();
  // Gives back one level, whichever thread calls; the last one frees the lock and wakes the
  // waiting threads. A free lock stays free.
  void Unlock();
  // The levels held (0: free).
  int32_t GetCount() const;

 private:
  bool TakeLocked(int32_t self);

  mutable std::mutex m_Mutex;
  std::condition_variable m_Freed;
  int32_t m_Owner = 0;  // the thread that took the first level (VekZBlockSemaphore's thread id)
  int32_t m_Count = 0;
};
