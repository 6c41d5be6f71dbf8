#include "VekZSemaphore.h"

#include <sched.h>

void VekZYield() { sched_yield(); }

void VekZSemaphore::WaitAndSet() {
  do {
    VekZYield();
  } while (SetTest() != 0);
}

void VekZSemaphore::MultiLock(VekZSemaphore* first, VekZSemaphore* second) {
  for (;;) {
    first->Lock();
    if (second->SetTest() == 0) return;
    first->Unlock();
    VekZYield();
  }
}

VekZStBlockMulti<VekZSemaphore>::VekZStBlockMulti(VekZSemaphore* first, VekZSemaphore* second)
    : m_pFirst(first), m_pSecond(second) {
  if (m_pFirst == m_pSecond) {
    m_pSecond = nullptr;
    if (m_pFirst) m_pFirst->Lock();
  } else if (!m_pFirst) {
    m_pSecond->Lock();
  } else if (!m_pSecond) {
    m_pFirst->Lock();
  } else {
    VekZSemaphore::MultiLock(m_pFirst, m_pSecond);
  }
}

void VekZStBlockMulti<VekZSemaphore>::Unlock() {
  if (m_pFirst) m_pFirst->Unlock();
  m_pFirst = nullptr;
  if (m_pSecond) m_pSecond->Unlock();
  m_pSecond = nullptr;
}
