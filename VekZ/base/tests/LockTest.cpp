// Spin lock, recursive lock and guards, including nesting and lock order across threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "VekZBlockSemaphore.h"
#include "VekZDebug.h"
#include "VekZSemaphore.h"
#include "VekZStringEx2.h"

TEST(VekZSemaphore, SetTestTakesAFreeLockOnly) {
  VekZSemaphore lock;
  EXPECT_EQ(lock.SetTest(), 0);
  EXPECT_TRUE(lock.IsLocked());
  EXPECT_NE(lock.SetTest(), 0);
  EXPECT_TRUE(lock.IsLocked());
  lock.Unlock();
  EXPECT_FALSE(lock.IsLocked());
  lock.Unlock();  // releasing a free lock leaves it free
  EXPECT_FALSE(lock.IsLocked());
}

TEST(VekZSemaphore, CountsStayExactUnderContention) {
  VekZSemaphore lock;
  int64_t counter = 0;  // guarded by lock; the thread sanitizer checks the release ordering
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        VekZStBlock<VekZSemaphore> guard(lock);
        ++counter;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 20000);
}

TEST(VekZSemaphore, MultiLockInOppositeOrdersCompletes) {
  VekZSemaphore a, b;
  int64_t shared = 0;
  auto worker = [&](VekZSemaphore* first, VekZSemaphore* second) {
    for (int i = 0; i < 3000; ++i) {
      VekZStBlockMulti<VekZSemaphore> both(first, second);
      ++shared;
    }
  };
  std::thread t1(worker, &a, &b);
  std::thread t2(worker, &b, &a);
  t1.join();
  t2.join();
  EXPECT_EQ(shared, 6000);
  EXPECT_FALSE(a.IsLocked());
  EXPECT_FALSE(b.IsLocked());
}

TEST(VekZSemaphore, MultiLockBacksOffSoTheFirstLockIsFreeMeanwhile) {
  VekZSemaphore first, second;
  second.Lock();  // held by this thread
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    VekZSemaphore::MultiLock(&first, &second);
    done = true;
    second.Unlock();
    first.Unlock();
  });
  // While the waiter retries, a third party can still take the first lock now and then.
  int taken = 0;
  for (int i = 0; i < 200000 && taken < 3; ++i) {
    if (first.SetTest() == 0) {
      ++taken;
      first.Unlock();
    }
    VekZYield();
  }
  EXPECT_GE(taken, 1);
  EXPECT_FALSE(done);
  second.Unlock();
  waiter.join();
  EXPECT_TRUE(done);
}

TEST(VekZStBlockMulti, SameLockTwiceIsTakenAndReleasedOnce) {
  VekZSemaphore lock;
  {
    VekZStBlockMulti<VekZSemaphore> guard(&lock, &lock);
    EXPECT_TRUE(lock.IsLocked());
    guard.Unlock();
    EXPECT_FALSE(lock.IsLocked());
    lock.Lock();  // someone else's taking must survive the guard's end of scope
  }
  EXPECT_TRUE(lock.IsLocked());
  lock.Unlock();
}

TEST(VekZBlockSemaphore, NestingAcrossThreads) {
  VekZBlockSemaphore lock;
  const int32_t self = VekZBlockSemaphore::GetCurrentThreadID();
  lock.Lock();
  lock.Lock();
  EXPECT_TRUE(lock.LockNoWait());
  EXPECT_EQ(lock.GetCount(), 3);
  EXPECT_EQ(lock.GetOwner(), self);

  auto otherTries = [&] {
    bool got = false;
    std::thread([&] {
      got = lock.LockNoWait();
      if (got) lock.Unlock();
    }).join();
    return got;
  };
  // Held until the third Unlock; another thread's attempt fails at once meanwhile.
  for (int level = 3; level > 0; --level) {
    EXPECT_FALSE(otherTries()) << "level " << level;
    lock.Unlock();
  }
  EXPECT_EQ(lock.GetCount(), 0);
  EXPECT_EQ(lock.GetOwner(), self);  // the owner stays after the last release

  int32_t otherId = 0;
  std::thread([&] {
    EXPECT_TRUE(lock.LockNoWait());
    otherId = VekZBlockSemaphore::GetCurrentThreadID();
    EXPECT_EQ(lock.GetOwner(), otherId);
    lock.Unlock();
  }).join();
  EXPECT_NE(otherId, self);
}

TEST(VekZBlockSemaphore, UnlockOfAFreeLockChangesNothing) {
  VekZBlockSemaphore lock;
  lock.Unlock();
  EXPECT_EQ(lock.GetCount(), 0);
  EXPECT_TRUE(lock.LockNoWait());
  lock.Unlock();
}

TEST(VekZBlockSemaphore, UnlockByAThreadThatDoesNotHoldItHasNoEffectAndCounts) {
  VekZDebug::Reset();
  VekZBlockSemaphore lock;
  lock.Lock();
  std::thread([&] { lock.Unlock(); }).join();
  EXPECT_EQ(lock.GetCount(), 1);
  bool otherGot = true;
  std::thread([&] { otherGot = lock.LockNoWait(); }).join();
  EXPECT_FALSE(otherGot);
  lock.Unlock();
  EXPECT_EQ(lock.GetCount(), 0);

  VekZStringEx2ST log;
  ASSERT_EQ(VekZDebug::GetAssertLog(log, "\n"), 1);
  EXPECT_NE(strstr(log, "[1] VekZBlockSemaphore::Unlock by a thread that does not hold the lock"), nullptr) << log;
  VekZDebug::Reset();
}

TEST(VekZBlockSemaphore, MutualExclusionWithReentry) {
  VekZBlockSemaphore lock;
  int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        VekZStBlock<VekZBlockSemaphore> outer(lock);
        VekZStBlock<VekZBlockSemaphore> inner(lock);
        ++counter;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 8000);
  EXPECT_EQ(lock.GetCount(), 0);
}

// Waits, as a hang guard only, until `ready` answers true; false after about a minute.
template <class Ready>
bool WaitForCondition(Ready&& ready) {
  for (int i = 0; i < 600000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

// A waiter is served before the holder takes the lock again: the holder releases and retakes
// it at once, as a thread that duplicates without pause does, and the waiter still comes next.
TEST(VekZBlockSemaphore, AQueuedWaiterComesBeforeTheHolderTakesItAgain) {
  VekZBlockSemaphore lock;
  std::vector<int> order;  // guarded by lock
  lock.Lock();
  std::thread waiter([&] {
    VekZStBlock<VekZBlockSemaphore> guard(lock);
    order.push_back(2);
  });
  ASSERT_TRUE(WaitForCondition([&] { return lock.GetWaiting() == 1; }));
  order.push_back(1);
  lock.Unlock();
  for (int i = 0; i < 1000; ++i) {
    VekZStBlock<VekZBlockSemaphore> guard(lock);
    order.push_back(1);
  }
  waiter.join();
  ASSERT_EQ(order.size(), 1002u);
  EXPECT_EQ(order[1], 2) << "the waiter came after the holder's retakings";
  EXPECT_EQ(lock.GetWaiting(), 0);
  EXPECT_EQ(lock.GetCount(), 0);
}

// A thread that takes the lock without pause never takes it twice in a row while another
// thread is queued: each of the other's takings waits for one hand-over at most.
TEST(VekZBlockSemaphore, AThreadTakingWithoutPauseLetsTheQueuedThreadInAtEachHandOver) {
  VekZBlockSemaphore lock;
  struct Entry {
    int who;
    bool sawWaiter;
  };
  std::vector<Entry> log;  // guarded by lock
  constexpr size_t kHogEntries = 1 << 15;
  log.reserve(kHogEntries + 200);
  std::atomic<bool> stop{false};
  std::atomic<bool> started{false};
  // Ends by itself once the log is full, so that an unfair lock ends the test too.
  std::thread hog([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      VekZStBlock<VekZBlockSemaphore> guard(lock);
      if (log.size() >= kHogEntries) break;
      log.push_back({1, lock.GetWaiting() > 0});
      started.store(true, std::memory_order_relaxed);
    }
  });
  if (!WaitForCondition([&] { return started.load(); })) {
    stop = true;
    hog.join();
    FAIL() << "the other thread never took the lock";
  }
  for (int i = 0; i < 200; ++i) {
    VekZStBlock<VekZBlockSemaphore> outer(lock);
    VekZStBlock<VekZBlockSemaphore> nested(lock);
    log.push_back({2, false});
  }
  stop = true;
  hog.join();
  int queuedTakings = 0;
  int retakenFirst = 0;  // takings that let the queued thread wait for another round
  for (size_t i = 0; i + 1 < log.size(); ++i) {
    if (log[i].who != 1 || !log[i].sawWaiter) continue;
    ++queuedTakings;
    if (log[i + 1].who != 2) ++retakenFirst;
  }
  EXPECT_EQ(retakenFirst, 0) << "of " << queuedTakings << " takings that saw the other thread queued";
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const Entry& e) { return e.who == 2; }), 200);
  EXPECT_EQ(lock.GetCount(), 0);
}

// A queued thread is served before the holder takes the lock again: the holder releases and
// retakes it at once, as a thread that duplicates without pause does, and the queued thread
// still comes next.
TEST(VekZSemaphore, AQueuedThreadComesBeforeTheHolderTakesItAgain) {
  VekZSemaphore lock;
  std::vector<int> order;  // guarded by lock
  lock.Lock();
  std::thread waiter([&] {
    VekZStBlock<VekZSemaphore> guard(lock);
    order.push_back(2);
  });
  ASSERT_TRUE(WaitForCondition([&] { return lock.GetWaiting() == 1; }));
  order.push_back(1);
  lock.Unlock();
  for (int i = 0; i < 1000; ++i) {
    VekZStBlock<VekZSemaphore> guard(lock);
    order.push_back(1);
  }
  waiter.join();
  ASSERT_EQ(order.size(), 1002u);
  EXPECT_EQ(order[1], 2) << "the queued thread came after the holder's retakings";
  EXPECT_EQ(lock.GetWaiting(), 0);
  EXPECT_FALSE(lock.IsLocked());
}

// Three queued threads come in the order they queued, whatever the releasing thread does.
TEST(VekZSemaphore, QueuedThreadsComeInTheOrderTheyQueued) {
  VekZSemaphore lock;
  std::vector<int> order;  // guarded by lock
  lock.Lock();
  std::vector<std::thread> waiters;
  for (int who = 1; who <= 3; ++who) {
    waiters.emplace_back([&, who] {
      VekZStBlock<VekZSemaphore> guard(lock);
      order.push_back(who);
    });
    ASSERT_TRUE(WaitForCondition([&] { return lock.GetWaiting() == who; })) << who;
  }
  // A try while threads are queued fails and leaves the queue as it was.
  std::thread([&] { EXPECT_NE(lock.SetTest(), 0); }).join();
  EXPECT_EQ(lock.GetWaiting(), 3);
  lock.Unlock();
  for (int i = 0; i < 100; ++i) {
    VekZStBlock<VekZSemaphore> guard(lock);
    order.push_back(0);
  }
  for (auto& th : waiters) th.join();
  ASSERT_EQ(order.size(), 103u);
  EXPECT_EQ((std::vector<int>(order.begin(), order.begin() + 3)), (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(lock.IsLocked());
}

// A thread taking two locks is not kept out by one that releases and retakes the second
// without pause: it queues for the lock it found held and comes in at its next release.
TEST(VekZSemaphore, MultiLockQueuesForTheLockItFoundHeld) {
  VekZSemaphore first, second;
  std::vector<int> order;  // guarded by second
  second.Lock();
  std::thread taker([&] {
    VekZStBlockMulti<VekZSemaphore> both(&first, &second);
    order.push_back(2);
  });
  const bool queued = WaitForCondition([&] { return second.GetWaiting() == 1; });
  order.push_back(1);
  second.Unlock();
  for (int i = 0; i < 1000; ++i) {
    VekZStBlock<VekZSemaphore> guard(second);
    order.push_back(1);
  }
  taker.join();
  EXPECT_TRUE(queued) << "the taking thread never queued for the held lock";
  ASSERT_EQ(order.size(), 1002u);
  EXPECT_EQ(order[1], 2) << "the taking thread came after the holder's retakings";
  EXPECT_FALSE(first.IsLocked());
  EXPECT_FALSE(second.IsLocked());
}

// Three times as many threads as processors take one lock without pause, so that holders are
// preempted and waiters queue and sleep: every thread gets its share (a lost hand-over would
// hang here until the guard) and the count stays exact.
TEST(VekZSemaphore, OversubscribedThreadsEachGetTheLock) {
  const int threads = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()) * 3);
  VekZSemaphore lock;
  int64_t counter = 0;  // guarded by lock
  std::atomic<int> reachedTarget{0};
  std::atomic<bool> stop{false};
  constexpr int kTarget = 200;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      int mine = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        {
          VekZStBlock<VekZSemaphore> guard(lock);
          ++counter;
        }
        if (++mine == kTarget) reachedTarget.fetch_add(1);
      }
    });
  const bool all = WaitForCondition([&] { return reachedTarget.load() == threads; });
  stop = true;
  for (auto& th : pool) th.join();
  EXPECT_TRUE(all) << reachedTarget.load() << " of " << threads << " threads took the lock " << kTarget << " times";
  EXPECT_GE(counter, int64_t{kTarget} * threads);
  EXPECT_FALSE(lock.IsLocked());
  EXPECT_EQ(lock.GetWaiting(), 0);
}

// A copy of a held lock with queued threads is held and has no queue; the copy's release
// frees it and leaves the original's queue alone.
TEST(VekZSemaphore, ACopyOfAQueuedLockHasNoQueue) {
  VekZSemaphore lock;
  bool done = false;  // guarded by lock
  lock.Lock();
  std::thread waiter([&] {
    VekZStBlock<VekZSemaphore> guard(lock);
    done = true;
  });
  ASSERT_TRUE(WaitForCondition([&] { return lock.GetWaiting() == 1; }));
  VekZSemaphore copy(lock);
  EXPECT_TRUE(copy.IsLocked());
  EXPECT_EQ(copy.GetWaiting(), 0);
  copy.Unlock();
  EXPECT_FALSE(copy.IsLocked());
  EXPECT_EQ(lock.GetWaiting(), 1);
  lock.Unlock();
  waiter.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(lock.IsLocked());
}
