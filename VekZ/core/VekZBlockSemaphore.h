// The library's recursive lock: a thread that holds it may take it again, and it is free
// after as many Unlock calls as takings. Waiting threads yield and retry.
#pragma once

#include <atomic>
#include <cstdint>

#include "VekZSemaphore.h"

class VekZBlockSemaphore : private VekZSemaphore {
 public:
  VekZBlockSemaphore() = default;
  VekZBlockSemaphore(const VekZBlockSemaphore&) = delete;
  VekZBlockSemaphore& operator=(const VekZBlockSemaphore&) = delete;

  // A distinct signed 32-bit identity of the calling thread (never 0).
  static int32_t GetCurrentThreadID();

  // One attempt: true when the caller now holds the lock (first or nested taking), false
  // when another thread holds it.
  bool LockNoWait();
  // Repeats LockNoWait, yielding between attempts, until it succeeds.
  void Lock();
  // Releases one nesting level. Only the owner can release: an Unlock by another thread
  // changes nothing and counts an assertion; an Unlock of a free lock changes nothing.
  void Unlock();

  // Nesting count and the last owner (the owner stays after the last release).
  int32_t GetCount() const;
  int32_t GetOwner() const;

 private:
  mutable VekZSemaphore m_guard;  // kept for the layout; owner and count are atomics
  // Written only by the thread that holds the flag: the owner first, then the count with
  // release, so that a count above zero read with acquire shows its owner.
  std::atomic<int32_t> m_owner{0};
  std::atomic<int32_t> m_count{0};
};
