#include "VekZBlockSemaphore.h"

#include <atomic>

#include "VekZAssert.h"

int32_t VekZBlockSemaphore::GetCurrentThreadID() {
  static std::atomic<int32_t> s_next{1};
  thread_local int32_t t_id = s_next.fetch_add(1, std::memory_order_relaxed);
  return t_id;
}

bool VekZBlockSemaphore::LockNoWait() {
  const int32_t self = GetCurrentThreadID();
  if (SetTest() == 0) {
    // Free: a single exchange takes it.
    m_owner.store(self, std::memory_order_relaxed);
    m_count.store(1, std::memory_order_release);
    return true;
  }
  // Held: by this thread when the count is above zero and names this thread (only the
  // holder changes either while the flag is set).
  const int32_t count = m_count.load(std::memory_order_acquire);
  if (count > 0 && m_owner.load(std::memory_order_relaxed) == self) {
    m_count.store(count + 1, std::memory_order_release);
    return true;
  }
  return false;
}

void VekZBlockSemaphore::Lock() {
  while (!LockNoWait()) VekZYield();
}

void VekZBlockSemaphore::Unlock() {
  const int32_t count = m_count.load(std::memory_order_acquire);
  if (count <= 0) return;  // free: nothing to release
  const bool foreign = m_owner.load(std::memory_order_relaxed) != GetCurrentThreadID();
  if (!foreign) {
    m_count.store(count - 1, std::memory_order_release);
    if (count == 1) VekZSemaphore::Unlock();
  }
  VekZCoreAssert(!foreign, __FILE__, __LINE__, "VekZBlockSemaphore::Unlock by a thread that does not hold the lock", 1);
}

int32_t VekZBlockSemaphore::GetCount() const { return m_count.load(std::memory_order_acquire); }

int32_t VekZBlockSemaphore::GetOwner() const { return m_owner.load(std::memory_order_acquire); }
