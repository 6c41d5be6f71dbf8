// The library's one-byte lock and its scope guards.
//
// A thread that finds the lock taken looks again for a moment, then queues and sleeps in the
// kernel. Queued threads are served in turn: the release hands the lock straight to the first
// of them, so that a thread that releases and takes the lock again at once cannot keep a
// queued thread out. Locks guard short critical sections only. The lock is not recursive (see
// VekZBlockSemaphore for that).
#pragma once

#include <atomic>
#include <cstdint>

// Gives up the rest of the calling thread's time slice.
void VekZYield();

class VekZSemaphore {
 public:
  VekZSemaphore() = default;
  // Copying a record that embeds a lock copies whether it is held, as a plain byte would be
  // copied; the copy has no queue.
  VekZSemaphore(const VekZSemaphore& other) : m_flag(other.m_flag.load(std::memory_order_relaxed) & kHeld) {}
  VekZSemaphore& operator=(const VekZSemaphore& other) {
    m_flag.store(other.m_flag.load(std::memory_order_relaxed) & kHeld, std::memory_order_relaxed);
    return *this;
  }

  // One attempt: takes the lock when it is free and answers 0; answers 1, changing nothing,
  // when it is held. A full barrier.
  uint8_t SetTest() {
    uint8_t seen = 0;
    if (m_flag.compare_exchange_strong(seen, kHeld, std::memory_order_seq_cst)) return 0;
    return 1;
  }
  // Takes the lock, waiting in turn while another thread holds it.
  void Lock() {
    if (SetTest() != 0) WaitAndSet();
  }
  // Looks again for a moment, then queues behind the threads already queued and sleeps
  // until the lock is handed over. Returns holding the lock.
  void WaitAndSet();
  // Releases the lock, or hands it to the first queued thread: every write made under the lock
  // is visible to the next holder. No check that the caller holds it; a free lock stays free.
  void Unlock() {
    uint8_t seen = kHeld;
    if (m_flag.compare_exchange_strong(seen, 0, std::memory_order_release, std::memory_order_relaxed)) return;
    if (seen & kQueued) HandOver();
  }
  bool IsLocked() const { return (m_flag.load(std::memory_order_acquire) & kHeld) != 0; }
  // Threads queued for the lock at this moment (a snapshot, for diagnostics).
  int32_t GetWaiting() const;

  // Takes two locks without risk of deadlock: waits for the first, only tries the second;
  // when that fails, releases the first, waits in turn for the second and only tries the
  // first, and so on, never waiting while it holds either. Both must differ.
  static void MultiLock(VekZSemaphore* first, VekZSemaphore* second);

 private:
  // The byte: held, and whether threads are queued (only while held: a release with queued
  // threads passes the lock on without freeing it).
  static constexpr uint8_t kHeld = 1;
  static constexpr uint8_t kQueued = 2;

  // Gives the held lock to the first queued thread, or frees it when none is left.
  void HandOver();

  std::atomic<uint8_t> m_flag{0};
};
static_assert(sizeof(VekZSemaphore) == 1, "the spin lock is one byte");

// Scope guard over one lock (VekZSemaphore or VekZBlockSemaphore); a null lock is skipped.
template <class L>
class VekZStBlock {
 public:
  explicit VekZStBlock(L* lock) : m_pLock(lock) {
    if (m_pLock) m_pLock->Lock();
  }
  explicit VekZStBlock(L& lock) : VekZStBlock(&lock) {}
  ~VekZStBlock() { Unlock(); }
  VekZStBlock(const VekZStBlock&) = delete;
  VekZStBlock& operator=(const VekZStBlock&) = delete;
  void Unlock() {
    if (m_pLock) m_pLock->Unlock();
    m_pLock = nullptr;
  }

 private:
  L* m_pLock;
};

template <class L>
class VekZStBlockMulti;

// Scope guard over two spin locks, taken by MultiLock (the same lock twice is taken once).
template <>
class VekZStBlockMulti<VekZSemaphore> {
 public:
  VekZStBlockMulti(VekZSemaphore* first, VekZSemaphore* second);
  ~VekZStBlockMulti() { Unlock(); }
  VekZStBlockMulti(const VekZStBlockMulti&) = delete;
  VekZStBlockMulti& operator=(const VekZStBlockMulti&) = delete;
  // Releases the first, then the second, and forgets both; a second call releases nothing.
  void Unlock();

 private:
  VekZSemaphore* m_pFirst;
  VekZSemaphore* m_pSecond;
};
