// The hand-overs of a stage whose worker runs through a read: a word per direction that the
// giving thread raises and the taking thread waits on (a spin first, then asleep), and the
// thread clocks both sides time their shares by.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>

#include "VekZWait.h"

namespace vekehandover {

// The calling thread's processor time in seconds (wall: a monotonic clock's).
inline double ThreadSeconds(bool wall = false) {
  timespec t{};
  clock_gettime(wall ? CLOCK_MONOTONIC : CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Waits until word reads above `below`: a spin of up to spinMicroseconds (a pause between
// looks, the clock every 32 looks), then asleep on the word (sleepers counted so that the
// writer wakes only where someone sleeps). The word as read.
inline uint32_t AwaitAbove(std::atomic<uint32_t>* word, uint32_t below, std::atomic<uint32_t>* sleepers,
                           int32_t spinMicroseconds) {
  uint32_t seen = word->load(std::memory_order_acquire);
  if (seen > below) return seen;
  if (spinMicroseconds > 0) {
    const double until = ThreadSeconds(true) + spinMicroseconds * 1e-6;
    for (int32_t looks = 1;; ++looks) {
      if ((seen = word->load(std::memory_order_acquire)) > below) return seen;
      if (looks % 32 == 0 && ThreadSeconds(true) >= until) break;
      VekZCpuRelax();
    }
  }
  while (seen <= below) {
    sleepers->fetch_add(1, std::memory_order_seq_cst);
    seen = word->load(std::memory_order_seq_cst);
    if (seen <= below) VekZSleepWhile(word, seen);
    sleepers->fetch_sub(1, std::memory_order_seq_cst);
    seen = word->load(std::memory_order_acquire);
  }
  return seen;
}

// Stores value into word and wakes its sleepers, if any.
inline void Publish(std::atomic<uint32_t>* word, uint32_t value, std::atomic<uint32_t>* sleepers) {
  word->store(value, std::memory_order_seq_cst);
  if (sleepers->load(std::memory_order_seq_cst) != 0) VekZWake(word, 1);
}

// The image row (column) whose copy fills row (column) v of a window over the image rows
// (columns) lo..hi - 1, hi - lo >= 2: outwards from each edge alternately the second and the
// first row, so that every filled row keeps its parity (the window's own rule).
inline int32_t FilledFrom(int32_t v, int32_t lo, int32_t hi) {
  if (v < lo) return lo + ((lo - v) & 1);
  if (v >= hi) return hi - 2 + ((v - hi) & 1);
  return v;
}

}  // namespace vekehandover
