// The rotate filter and another thread that uses its tiled buffer: disposing of the buffer
// waits for the other thread's hold on the buffer's lock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "../../../../VekZ/tiled/tests/TccbFixture.h"
#include "VekFRotate.h"

namespace {

using RotateThreads = TccbTest;

// Waits for a condition with a limit that only guards against a hang.
template <class F>
bool RotateWaitFor(F done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST_F(RotateThreads, HeldBufferLockDelaysTheDisposal) {
  VekZTccb* tccb = New4();
  ASSERT_NE(nullptr, tccb);
  VekFRotate rotate;
  ASSERT_TRUE(rotate.SetTccb(tccb));

  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> held{false}, disposed{false};
  std::thread holder([&] {
    tccb->GetLock().Lock();
    held = true;
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return release; });
    tccb->GetLock().Unlock();
  });
  ASSERT_TRUE(RotateWaitFor([&] { return held.load(); }));
  std::thread disposer([&] {
    rotate.SetTccb(nullptr);
    disposed = true;
  });
  // The disposer queues on the buffer's lock and stays there while the holder holds it.
  const bool queued = RotateWaitFor([&] { return tccb->GetLock().GetWaiting() >= 1; });
  EXPECT_TRUE(queued);
  EXPECT_FALSE(disposed.load());
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  holder.join();
  disposer.join();
  EXPECT_TRUE(disposed.load());
  EXPECT_EQ(nullptr, rotate.GetTccb());
  EXPECT_EQ(0, m_pSection->GetTccbNum());
}

}  // namespace
