#include "VekZBlockSemaphore.h"

#include <atomic>

#include "VekZAssert.h"

int32_t VekZBlockSemaphore::GetCurrentThreadID() {
  static std::atomic<int32_t> s_next{1};
  thread_local int32_t t_id = s_next.fetch_add(1, std::memory_order_relaxed);
  return t_id;
}

bool VekZBlockSemaphore::LockNoWait() {
  VekZStBlock<VekZSemaphore> guard(m_guard);
  int32_t self = GetCurrentThreadID();
  if (SetTest() == 0) {
    m_owner = self;
    ++m_count;
    return true;
  }
  if (m_owner == self) {
    ++m_count;
    return true;
  }
  return false;
}

void VekZBlockSemaphore::Lock() {
  while (!LockNoWait()) VekZYield();
}

void VekZBlockSemaphore::Unlock() {
  bool foreign = false;
  {
    VekZStBlock<VekZSemaphore> guard(m_guard);
    if (m_count > 0) {
      if (m_owner != GetCurrentThreadID()) {
        foreign = true;
      } else if (--m_count == 0) {
        VekZSemaphore::Unlock();
      }
    }
  }
  // Reported outside the guard: the assertion log takes a recursive lock of its own.
  VekZCoreAssert(!foreign, __FILE__, __LINE__, "VekZBlockSemaphore::Unlock by a thread that does not hold the lock", 1);
}

int32_t VekZBlockSemaphore::GetCount() const {
  VekZStBlock<VekZSemaphore> guard(m_guard);
  return m_count;
}

int32_t VekZBlockSemaphore::GetOwner() const {
  VekZStBlock<VekZSemaphore> guard(m_guard);
  return m_owner;
}
