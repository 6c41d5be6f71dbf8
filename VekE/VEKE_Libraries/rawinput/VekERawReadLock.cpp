/*
 * A lock that its owner may retake, built from a mutex, a condition variable, an owner id and a
 * level count, which lets another thread release it.
 */
#include "VekERawReadLock.h"

#include "VekZBlockSemaphore.h"

bool VekERawReadLock::TakeLocked(int32_t self) {
  if (m_Count > 0 && m_Owner != self) return false;
  m_Owner = self;
  ++m_Count;
  return true;
}

void VekERawReadLock::Lock() {
  const int32_t self = VekZBlockSemaphore::GetCurrentThreadID();
  std::unique_lock<std::mutex> hold(m_Mutex);
  m_Freed.wait(hold, [&] { return m_Count == 0 || m_Owner == self; });
  TakeLocked(self);
}

bool VekERawReadLock::LockNoWait() {
  const int32_t self = VekZBlockSemaphore::GetCurrentThreadID();
  std::lock_guard<std::mutex> hold(m_Mutex);
  return TakeLocked(self);
}

void VekERawReadLock::Unlock() {
  // Woken under the mutex: a waiter that takes the lock may end the object at once.
  std::lock_guard<std::mutex> hold(m_Mutex);
  // At zero m_Owner keeps its old value, which is harmless: TakeLocked compares it only while the
  // count is above 0.
  if (m_Count == 0 || --m_Count > 0) return;
  m_Freed.notify_all();
}

int32_t VekERawReadLock::GetCount() const {
  std::lock_guard<std::mutex> hold(m_Mutex);
  return m_Count;
}
