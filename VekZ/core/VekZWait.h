// Waiting for another thread: the short spin and the kernel sleep that the library's locks
// share. A waiter looks at its word a few times with VekZCpuRelax between looks (a holder on
// another processor often lets go within that time), then sleeps on the word with
// VekZSleepWhile until a VekZWake on it. Linux futexes, private to the process.
#pragma once

#include <atomic>
#include <cstdint>

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "a word the kernel can wait on is a plain 32-bit word");

// Every sleeper of a word, whatever bits it chose.
constexpr uint32_t kVekZWaitAnyBits = 0xFFFFFFFFu;

// One pause of a spinning thread: lets the other hardware thread of the core run.
inline void VekZCpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Sleeps while `word` still reads `seen`: returns at once when it differs already, else at a
// wake of one of `bits` (never 0), a signal or a spurious wake-up. The caller looks at the
// word again and decides whether to sleep once more.
void VekZSleepWhile(std::atomic<uint32_t>* word, uint32_t seen, uint32_t bits = kVekZWaitAnyBits);

// Wakes at most `count` threads asleep on `word` that chose one of `bits`. Reads nothing of
// the word: the kernel only compares its address, so the word may be gone by then (a wake on
// an address nobody sleeps on does nothing).
void VekZWake(std::atomic<uint32_t>* word, int count, uint32_t bits = kVekZWaitAnyBits);
