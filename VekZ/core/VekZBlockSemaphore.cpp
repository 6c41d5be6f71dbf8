#include "VekZBlockSemaphore.h"

#include <linux/membarrier.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

#include "VekZAssert.h"
#include "VekZWait.h"

namespace {

// Looks before sleeping: a holder on another processor often lets go within this time.
constexpr int kSpinLooks = 128;

// Queued threads sleep on one bit of 32, chosen by their ticket, so that a hand-over wakes
// the thread whose turn it is (and the rare ticket 32 apart), not every waiter.
uint32_t TicketBit(uint32_t ticket) { return 1u << (ticket & 31u); }

// The releasing side stays a plain store and a plain load: a thread about to sleep makes every
// running thread of the process pass a full barrier (membarrier) instead. Without that call
// (an old kernel, a filter) waiters do not sleep: they yield between looks.
bool CanSleep() {
  static const bool registered =
      syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  return registered;
}

void HeavyBarrier() { syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0); }

// The releasing side's half: keeps the compiler from moving the look at the sleepers above
// the store of the turn; the processor's ordering comes from HeavyBarrier.
void LightBarrier() { std::atomic_signal_fence(std::memory_order_seq_cst); }

// Threads asleep (or about to sleep) on a lock, counted per stripe of lock addresses outside
// the lock: after handing on the turn, the releasing thread must not read the lock itself,
// since the next holder may destroy it at once (the disposal of a tiled buffer). A lock that
// shares a stripe with one that has sleepers costs only a wake that finds nobody.
struct alignas(64) SleeperStripe {
  std::atomic<int32_t> count{0};
};
SleeperStripe g_sleeperStripes[64];

std::atomic<int32_t>& SleepersOf(const void* lock) {
  return g_sleeperStripes[(reinterpret_cast<uintptr_t>(lock) >> 6) % 64].count;
}

}  // namespace

int32_t VekZBlockSemaphore::GetCurrentThreadID() {
  static std::atomic<int32_t> s_next{1};
  // Constant-initialised, so that a call costs no guard check; drawn at the first call.
  thread_local int32_t t_id = 0;
  if (t_id == 0) t_id = s_next.fetch_add(1, std::memory_order_relaxed);
  return t_id;
}

bool VekZBlockSemaphore::LockNoWait() {
  const int32_t self = GetCurrentThreadID();
  // Free and nobody queued: the turn equals the next ticket; drawing that ticket takes it.
  uint32_t turn = m_turn.load(std::memory_order_acquire);
  if (m_next.compare_exchange_strong(turn, turn + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    m_owner.store(self, std::memory_order_relaxed);
    m_count.store(1, std::memory_order_release);
    return true;
  }
  // Held: by this thread when the count is above zero and names this thread (only the
  // holder changes either).
  const int32_t count = m_count.load(std::memory_order_acquire);
  if (count > 0 && m_owner.load(std::memory_order_relaxed) == self) {
    m_count.store(count + 1, std::memory_order_release);
    return true;
  }
  return false;
}

void VekZBlockSemaphore::Lock() {
  if (LockNoWait()) return;
  const uint32_t ticket = m_next.fetch_add(1, std::memory_order_relaxed);
  for (int looks = 0;; ++looks) {
    uint32_t turn = m_turn.load(std::memory_order_acquire);
    if (turn == ticket) break;
    if (looks < kSpinLooks) {
      VekZCpuRelax();
    } else if (!CanSleep()) {
      sched_yield();
    } else {
      // Counted as a sleeper before the barrier: either Release sees the count and wakes this
      // ticket, or its new turn is seen here (and the kernel's compare) before sleeping.
      // The lock's own count is kept for diagnostics; Release looks at the stripe.
      std::atomic<int32_t>& sleepers = SleepersOf(this);
      m_sleepers.fetch_add(1, std::memory_order_relaxed);
      sleepers.fetch_add(1, std::memory_order_seq_cst);
      HeavyBarrier();
      turn = m_turn.load(std::memory_order_acquire);
      if (turn != ticket) VekZSleepWhile(&m_turn, turn, TicketBit(ticket));
      sleepers.fetch_sub(1, std::memory_order_relaxed);
      m_sleepers.fetch_sub(1, std::memory_order_relaxed);
    }
  }
  m_owner.store(GetCurrentThreadID(), std::memory_order_relaxed);
  m_count.store(1, std::memory_order_release);
}

void VekZBlockSemaphore::Release() {
  std::atomic<int32_t>& sleepers = SleepersOf(this);
  const uint32_t next = m_turn.load(std::memory_order_relaxed) + 1;
  m_turn.store(next, std::memory_order_release);
  // From here on the lock may be gone: only the stripe is read, and the wake passes the turn's
  // address to the kernel without reading it.
  LightBarrier();
  if (sleepers.load(std::memory_order_relaxed) != 0) VekZWake(&m_turn, INT_MAX, TicketBit(next));
}

void VekZBlockSemaphore::Unlock() {
  const int32_t count = m_count.load(std::memory_order_acquire);
  if (count <= 0) return;  // free: nothing to release
  const bool foreign = m_owner.load(std::memory_order_relaxed) != GetCurrentThreadID();
  if (!foreign) {
    m_count.store(count - 1, std::memory_order_release);
    if (count == 1) Release();
  }
  VekZCoreAssert(!foreign, __FILE__, __LINE__, "VekZBlockSemaphore::Unlock by a thread that does not hold the lock", 1);
}

int32_t VekZBlockSemaphore::GetCount() const { return m_count.load(std::memory_order_acquire); }

int32_t VekZBlockSemaphore::GetOwner() const { return m_owner.load(std::memory_order_acquire); }

int32_t VekZBlockSemaphore::GetWaiting() const {
  const uint32_t turn = m_turn.load(std::memory_order_acquire);
  const auto queued = static_cast<int32_t>(m_next.load(std::memory_order_acquire) - turn);
  return queued > 1 ? queued - 1 : 0;
}
