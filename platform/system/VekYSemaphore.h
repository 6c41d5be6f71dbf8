// A semaphore of at most one count (a signal on a full semaphore has no effect), over the
// platform's Multiprocessing Services semaphore. Thread-safe; waiters block.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "MPSemaphore.h"

class VekYSemaphore {
 public:
  // On: the platform's semaphore is made, with the initial count, at the first Signal or
  // Wait (by whichever thread comes first), so that one never used costs nothing: a one-shot
  // thread's three are used only once its thread is started. Off: made by the constructor, as
  // before. A semaphore that cannot be made throws std::bad_alloc there or at that first use.
  static inline std::atomic<bool> s_bMadeOnFirstUse{true};

  explicit VekYSemaphore(bool initiallySignalled = true) : m_initial(initiallySignalled ? 1 : 0) {
    if (!s_bMadeOnFirstUse.load(std::memory_order_relaxed)) m_id.store(Make(), std::memory_order_relaxed);
  }
  ~VekYSemaphore() {
    if (MPSemaphoreID id = m_id.load(std::memory_order_acquire)) MPDeleteSemaphore(id);
  }
  VekYSemaphore(const VekYSemaphore&) = delete;
  VekYSemaphore& operator=(const VekYSemaphore&) = delete;

  void Signal() { MPSignalSemaphore(Id()); }
  // Takes the count; -1 waits without limit, 0 only tries. True when taken.
  bool Wait(int32_t milliseconds = -1) {
    const MPDuration d = milliseconds < 0 ? kDurationForever : milliseconds;
    return MPWaitOnSemaphore(Id(), d) == kMPNoErr;
  }
  // The platform's semaphore has been made.
  bool IsMade() const { return m_id.load(std::memory_order_acquire) != nullptr; }

 private:
  MPSemaphoreID Make() const {
    MPSemaphoreID id = nullptr;
    if (MPCreateSemaphore(1, m_initial, &id) != kMPNoErr) throw std::bad_alloc();
    return id;
  }
  MPSemaphoreID Id() {
    MPSemaphoreID id = m_id.load(std::memory_order_acquire);
    if (id != nullptr) return id;
    MPSemaphoreID made = Make();
    // Two first uses at once: the one whose semaphore is kept wins, the other's goes unused.
    if (m_id.compare_exchange_strong(id, made, std::memory_order_acq_rel, std::memory_order_acquire)) return made;
    MPDeleteSemaphore(made);
    return id;
  }

  const uint32_t m_initial;
  std::atomic<MPSemaphoreID> m_id{nullptr};
};
