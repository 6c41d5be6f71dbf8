#include "VekZSemaphore.h"

#include <sched.h>

#include <mutex>
#include <utility>

#include "VekZWait.h"

void VekZYield() { sched_yield(); }

namespace {

// Looks at a held lock before queueing: a holder on another processor often lets go within
// this time, and a queued thread pays a sleep and a wake.
constexpr int kSemaphoreSpinLooks = 100;

// A thread queued for a lock; it lives on the queued thread's stack until the lock is handed
// to it (granted becomes 1).
struct SemaphoreWaiter {
  const VekZSemaphore* lock;
  SemaphoreWaiter* next;
  std::atomic<uint32_t> granted;
};

// The queues of all locks, spread over buckets by the lock's address: a one-byte lock has no
// room for its own. Each bucket keeps its waiters in arrival order.
struct SemaphoreBucket {
  std::mutex mutex;
  SemaphoreWaiter* head = nullptr;
  SemaphoreWaiter* tail = nullptr;
};
constexpr int kSemaphoreBucketBits = 6;
SemaphoreBucket g_semaphoreBuckets[1 << kSemaphoreBucketBits];

SemaphoreBucket& SemaphoreBucketOf(const VekZSemaphore* lock) {
  const uint64_t a = reinterpret_cast<uintptr_t>(lock);
  return g_semaphoreBuckets[(a * 0x9E3779B97F4A7C15ull) >> (64 - kSemaphoreBucketBits)];
}

void SleepUntilGranted(SemaphoreWaiter* me) {
  while (me->granted.load(std::memory_order_acquire) == 0)
    VekZSleepWhile(&me->granted, 0);
}

// The wake may reach a waiter that has already seen its grant and gone: a futex wake on a
// word nobody waits for does nothing.
void WakeGranted(SemaphoreWaiter* waiter) {
  waiter->granted.store(1, std::memory_order_release);
  VekZWake(&waiter->granted, 1);
}

}  // namespace

void VekZSemaphore::WaitAndSet() {
  for (int looks = 0; looks < kSemaphoreSpinLooks; ++looks) {
    VekZCpuRelax();
    if ((m_flag.load(std::memory_order_relaxed) & kHeld) == 0 && SetTest() == 0) return;
  }
  SemaphoreBucket& bucket = SemaphoreBucketOf(this);
  SemaphoreWaiter me{this, nullptr, {0}};
  {
    std::lock_guard<std::mutex> guard(bucket.mutex);
    // The queued mark is set only under the bucket's mutex, and a release that sees it hands
    // over under the same mutex: either the holder's plain release comes first (the lock is
    // free here), or it finds this thread queued.
    uint8_t seen = m_flag.load(std::memory_order_relaxed);
    for (;;) {
      if ((seen & kHeld) == 0) {
        if (m_flag.compare_exchange_weak(seen, static_cast<uint8_t>(seen | kHeld), std::memory_order_acquire,
                                         std::memory_order_relaxed))
          return;
      } else if ((seen & kQueued) != 0 ||
                 m_flag.compare_exchange_weak(seen, static_cast<uint8_t>(seen | kQueued), std::memory_order_relaxed,
                                              std::memory_order_relaxed)) {
        break;
      }
    }
    if (bucket.tail)
      bucket.tail->next = &me;
    else
      bucket.head = &me;
    bucket.tail = &me;
  }
  SleepUntilGranted(&me);
}

void VekZSemaphore::HandOver() {
  SemaphoreBucket& bucket = SemaphoreBucketOf(this);
  SemaphoreWaiter* next = nullptr;
  {
    std::lock_guard<std::mutex> guard(bucket.mutex);
    SemaphoreWaiter* before = nullptr;
    for (next = bucket.head; next && next->lock != this; next = next->next) before = next;
    bool more = false;
    if (next) {
      (before ? before->next : bucket.head) = next->next;
      if (bucket.tail == next) bucket.tail = before;
      for (SemaphoreWaiter* w = next->next; w && !more; w = w->next) more = w->lock == this;
    }
    // Handed over, the lock stays held: nobody can take it between this release and the
    // queued thread's waking.
    const uint8_t state = next ? static_cast<uint8_t>(more ? kHeld | kQueued : kHeld) : 0;
    m_flag.store(state, std::memory_order_release);
  }
  if (next) WakeGranted(next);
}

int32_t VekZSemaphore::GetWaiting() const {
  SemaphoreBucket& bucket = SemaphoreBucketOf(this);
  std::lock_guard<std::mutex> guard(bucket.mutex);
  int32_t n = 0;
  for (const SemaphoreWaiter* w = bucket.head; w; w = w->next) n += w->lock == this;
  return n;
}

void VekZSemaphore::MultiLock(VekZSemaphore* first, VekZSemaphore* second) {
  // Waits, holding nothing else, for the lock last found held: it queues there in turn, so a
  // thread that takes that lock again and again cannot keep this one out, as a retry after a
  // yield could be kept out for ever.
  VekZSemaphore* wait = first;
  VekZSemaphore* other = second;
  for (;;) {
    wait->Lock();
    if (other->SetTest() == 0) return;
    wait->Unlock();
    std::swap(wait, other);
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
