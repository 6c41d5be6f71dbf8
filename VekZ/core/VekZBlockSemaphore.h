// The library's recursive lock: a thread that holds it may take it again, and it is free
// after as many Unlock calls as takings.
//
// Waiters are served in turn: each thread that finds the lock held by another draws a ticket
// and is let in when the lock's turn reaches that ticket, so a thread that releases and takes
// the lock again at once queues behind the threads already waiting. A waiter spins for a
// moment, then sleeps in the kernel until its turn comes (a futex on the turn counter), so a
// waiting thread uses no processor while the holder runs.
#pragma once

#include <atomic>
#include <cstdint>

#include "VekZSemaphore.h"  // VekZStBlock, the scope guard over either lock

class VekZBlockSemaphore {
 public:
  VekZBlockSemaphore() = default;
  VekZBlockSemaphore(const VekZBlockSemaphore&) = delete;
  VekZBlockSemaphore& operator=(const VekZBlockSemaphore&) = delete;

  // A distinct signed 32-bit identity of the calling thread (never 0).
  static int32_t GetCurrentThreadID();

  // One attempt, without waiting: true when the caller now holds the lock (first or nested
  // taking), false when another thread holds it or threads are queued for it.
  bool LockNoWait();
  // Takes the lock: at once when it is free or the caller holds it, otherwise after the
  // threads that queued before the caller.
  void Lock();
  // Releases one nesting level; the last one hands the lock to the next queued thread. Only
  // the owner can release: an Unlock by another thread changes nothing and counts an
  // assertion; an Unlock of a free lock changes nothing.
  void Unlock();

  // Nesting count and the last owner (the owner stays after the last release).
  int32_t GetCount() const;
  int32_t GetOwner() const;
  // Threads queued in Lock behind the holder at this moment (a snapshot, for diagnostics).
  int32_t GetWaiting() const;

 private:
  // Gives the lock to the next ticket and wakes its thread when one is queued.
  void Release();

  // Tickets: m_next is the next one drawn, m_turn the one that holds the lock (equal: free).
  // m_turn is also the word queued threads sleep on; only the holder advances it.
  std::atomic<uint32_t> m_next{0};
  std::atomic<uint32_t> m_turn{0};
  std::atomic<int32_t> m_sleepers{0};  // queued threads asleep, or about to sleep, on m_turn
  // Written only by the holder: the owner first, then the count with release, so that a count
  // above zero read with acquire shows its owner.
  std::atomic<int32_t> m_owner{0};
  std::atomic<int32_t> m_count{0};
};
