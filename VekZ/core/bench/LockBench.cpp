// Cost of the library's locks beside their anchor, std::mutex, measured in the same run:
// an uncontended take and release (first and nested takings, the no-wait form), and two
// threads that take the same lock without pause (takings a second). Machines are shared and
// noisy: compare ratios, not times; each uncontended figure is the best of 21 short runs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#include "VekZBlockSemaphore.h"
#include "VekZSemaphore.h"

namespace {

typedef std::chrono::steady_clock Clock;

constexpr int kRounds = 1000000;

// Nanoseconds per round of `work`, the best of 21 runs.
template <class Work>
double BestNanoseconds(Work&& work) {
  double best = 1e30;
  for (int run = 0; run < 21; ++run) {
    const auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() * 1e9 / kRounds);
  }
  return best;
}

void Uncontended() {
  std::mutex mutex;
  const double anchor = BestNanoseconds([&] {
    mutex.lock();
    mutex.unlock();
  });
  VekZBlockSemaphore block;
  const double first = BestNanoseconds([&] {
    block.Lock();
    block.Unlock();
  });
  block.Lock();
  const double nested = BestNanoseconds([&] {
    block.Lock();
    block.Unlock();
  });
  block.Unlock();
  const double noWait = BestNanoseconds([&] {
    if (block.LockNoWait()) block.Unlock();
  });
  VekZSemaphore spin;
  const double spinLock = BestNanoseconds([&] {
    spin.Lock();
    spin.Unlock();
  });
  std::printf("uncontended take+release: std::mutex (anchor) %.1f ns\n", anchor);
  std::printf("  VekZBlockSemaphore Lock %.1f ns (ratio %.2f), nested %.1f ns (%.2f), LockNoWait %.1f ns (%.2f)\n",
              first, first / anchor, nested, nested / anchor, noWait, noWait / anchor);
  std::printf("  VekZSemaphore Lock %.1f ns (ratio %.2f)\n", spinLock, spinLock / anchor);
}

// Two threads take the lock without pause for a fixed number of takings each; prints the
// takings a second.
template <class L>
void TwoThreads(const char* name, double* anchorRate) {
  constexpr int kEach = 200000;
  L lock;
  int64_t shared = 0;  // guarded by lock
  std::atomic<int> ready{0};
  auto body = [&] {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    for (int i = 0; i < kEach; ++i) {
      lock.lock();
      ++shared;
      lock.unlock();
    }
  };
  const auto start = Clock::now();
  std::thread a(body), b(body);
  a.join();
  b.join();
  const double rate = static_cast<double>(shared) / std::chrono::duration<double>(Clock::now() - start).count();
  if (*anchorRate == 0) *anchorRate = rate;
  std::printf("  %s: %.0f takings/s (ratio %.2f)\n", name, rate, rate / *anchorRate);
}

struct BlockAdapter {
  VekZBlockSemaphore lock_;
  void lock() { lock_.Lock(); }
  void unlock() { lock_.Unlock(); }
};

}  // namespace

int main() {
  Uncontended();
  std::printf("two threads without pause:\n");
  double anchorRate = 0;
  TwoThreads<std::mutex>("std::mutex (anchor)", &anchorRate);
  TwoThreads<BlockAdapter>("VekZBlockSemaphore", &anchorRate);
  return 0;
}
