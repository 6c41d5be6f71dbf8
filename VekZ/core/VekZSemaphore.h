// The library's one-byte spin lock and its scope guards.
//
// A thread that finds the lock taken yields the processor and tries again; no lock ever
// sleeps in the kernel, so locks guard short critical sections only. The lock is not
// recursive (see VekZBlockSemaphore for that).
#pragma once

#include <atomic>
#include <cstdint>

// Gives up the rest of the calling thread's time slice.
void VekZYield();

class VekZSemaphore {
 public:
  VekZSemaphore() = default;
  // Copying a record that embeds a lock copies the byte, as a plain byte would be copied.
  VekZSemaphore(const VekZSemaphore& other) : m_flag(other.m_flag.load(std::memory_order_relaxed)) {}
  VekZSemaphore& operator=(const VekZSemaphore& other) {
    m_flag.store(other.m_flag.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }

  // Atomically writes 1 into the flag and returns the previous value: 0 means the caller
  // has just taken the lock. A full barrier.
  uint8_t SetTest() { return m_flag.exchange(1, std::memory_order_seq_cst); }
  // Takes the lock, yielding between tries while another thread holds it.
  void Lock() {
    if (SetTest() != 0) WaitAndSet();
  }
  // Yields, then tries again, until the lock is taken.
  void WaitAndSet();
  // Releases the lock: a release store, so every write made under the lock is visible to the
  // next taker. No check that the caller holds it.
  void Unlock() { m_flag.store(0, std::memory_order_release); }
  bool IsLocked() const { return m_flag.load(std::memory_order_acquire) != 0; }

  // Takes two locks without risk of deadlock: waits for the first, only tries the second;
  // when that fails, releases the first, yields and starts again. Both must differ.
  static void MultiLock(VekZSemaphore* first, VekZSemaphore* second);

 private:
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
