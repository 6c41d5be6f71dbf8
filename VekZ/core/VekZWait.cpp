/*
 * Sleeps and wakes threads by raw futex calls on the atomic's own storage.
 */
#include "VekZWait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

uint32_t* Word(std::atomic<uint32_t>* a) { return reinterpret_cast<uint32_t*>(a); }

}  // namespace

void VekZSleepWhile(std::atomic<uint32_t>* word, uint32_t seen, uint32_t bits) {
  // The kernel compares the word with seen before sleeping, so an earlier change is not missed;
  // the null time-out sets no limit.
  syscall(SYS_futex, Word(word), FUTEX_WAIT_BITSET_PRIVATE, seen, nullptr, nullptr, bits);
}

void VekZWake(std::atomic<uint32_t>* word, int count, uint32_t bits) {
  syscall(SYS_futex, Word(word), FUTEX_WAKE_BITSET_PRIVATE, count, nullptr, nullptr, bits);
}
