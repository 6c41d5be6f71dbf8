#include "VekZThreadBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "VekZStatus.h"

namespace {

using Clock = std::chrono::steady_clock;

// A worker on a detached std::thread whose Run waits until the test opens its gate, then
// returns a status or throws.
class GateThread : public VekZThreadBase {
 public:
  ~GateThread() override {
    if (openOnDestroy) Open();
    WaitSubThreadExit(-1);
  }
  int16_t CreateThreadSelf() override {
    if (failCreate) return VEKZ_ERR_THREAD_CREATE;
    std::thread(&VekZThreadBase::thread_entry_mac_mp, this).detach();
    return 0;
  }
  int16_t SleepSelf(int32_t ms) const override { return SleepStatic(ms); }
  int16_t SetThreadPrioritySelf(_THREAD_PRIORITY p) override {
    priority = p;
    return 0;
  }
  void BeforeRun() override { Note("before"); }
  int16_t Run() override {
    Note("run state " + std::to_string(GetState()));
    runThread = std::this_thread::get_id();
    while (!gate.load()) std::this_thread::yield();
    runs.fetch_add(1);
    if (throwInRun.load()) throw std::runtime_error("work failed");
    return 7;
  }
  void AfterRun() override { Note("after state " + std::to_string(GetState())); }

  void Open() { gate.store(true); }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }

  std::atomic<bool> gate{false};
  std::atomic<bool> throwInRun{false};
  std::atomic<int> runs{0};
  bool failCreate = false;
  bool openOnDestroy = true;
  std::atomic<int32_t> priority{0};
  std::thread::id runThread;

 private:
  void Note(const std::string& e) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(e);
  }
  std::mutex m_mutex;
  std::vector<std::string> m_events;
};

TEST(VekZThreadBase, StartRunAndEnd) {
  GateThread t;
  EXPECT_EQ(t.GetState(), 0);
  EXPECT_EQ(t.WaitSubThreadExit(-1), 0) << "an object that never ran passes at once";
  ASSERT_EQ(t.CreateThread(0), 0);
  EXPECT_GE(t.GetState(), 1);
  EXPECT_EQ(t.WaitSubThreadExit(20), VEKZ_ERR_THREAD_RUNNING) << "the run waits at its gate";
  t.Open();
  EXPECT_EQ(t.WaitSubThreadExit(-1), 0);
  EXPECT_EQ(t.GetState(), 3);
  EXPECT_EQ(t.GetRunStatus(), 7);
  EXPECT_FALSE(t.RunEndedByException());
  EXPECT_NE(t.runThread, std::this_thread::get_id());
  EXPECT_EQ(t.Events(), (std::vector<std::string>{"before", "run state 2", "after state 3"}));
  EXPECT_EQ(t.SetThreadPriority(13), 0);
  EXPECT_EQ(t.priority.load(), 13);
}

TEST(VekZThreadBase, CreateWhileARunIsUnderWay) {
  GateThread t;
  ASSERT_EQ(t.CreateThread(0), 0);
  EXPECT_EQ(t.CreateThread(0), VEKZ_ERR_THREAD_RUNNING) << "no time-out: refused at once";
  const auto start = Clock::now();
  EXPECT_EQ(t.CreateThread(30), VEKZ_ERR_THREAD_RUNNING);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_EQ(t.runs.load(), 0);

  // The earlier run ends while CreateThread waits: the new run starts after it.
  std::thread opener([&t] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t.Open();
  });
  EXPECT_EQ(t.CreateThread(5000), 0);
  opener.join();
  EXPECT_EQ(t.WaitSubThreadExit(-1), 0);
  EXPECT_EQ(t.runs.load(), 2);
  EXPECT_EQ(t.GetState(), 3);
}

TEST(VekZThreadBase, BackToBackRunsWithATimeOutNeverFailSpuriously) {
  // A run that has set state 3 but not yet signalled its end is waited for, not refused.
  GateThread t;
  t.Open();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(t.CreateThread(5000), 0) << "run " << i;
  EXPECT_EQ(t.WaitSubThreadExit(-1), 0);
  EXPECT_EQ(t.runs.load(), 200);
}

TEST(VekZThreadBase, TwoWaitersBothPassWhenTheRunEnds) {
  GateThread t;
  ASSERT_EQ(t.CreateThread(0), 0);
  std::atomic<int> passed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      if (t.WaitSubThreadExit(-1) == 0) passed.fetch_add(1);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(passed.load(), 0);
  t.Open();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(passed.load(), 2);
}

TEST(VekZThreadBase, ARunEndingByAnExceptionStillSignalsItsEnd) {
  auto t = std::make_unique<GateThread>();
  t->throwInRun = true;
  ASSERT_EQ(t->CreateThread(0), 0);
  t->Open();
  EXPECT_EQ(t->WaitSubThreadExit(5000), 0) << "the end is signalled";
  EXPECT_EQ(t->GetState(), 3);
  EXPECT_TRUE(t->RunEndedByException());
  EXPECT_EQ(t->Events().back(), "after state 3") << "AfterRun still runs";
  // The object can run again, and its destructor does not hang.
  t->throwInRun = false;
  ASSERT_EQ(t->CreateThread(0), 0);
  EXPECT_EQ(t->WaitSubThreadExit(5000), 0);
  EXPECT_FALSE(t->RunEndedByException());
  t.reset();
}

TEST(VekZThreadBase, DestructorWaitsForTheRun) {
  std::atomic<bool> ran{false};
  {
    GateThread t;
    t.openOnDestroy = false;
    ASSERT_EQ(t.CreateThread(0), 0);
    std::thread opener([&t, &ran] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ran = true;
      t.Open();
    });
    opener.detach();
    // Leaving the scope destroys t while its run waits at the gate.
  }
  EXPECT_TRUE(ran.load());
}

TEST(VekZThreadBase, FailedCreationLeavesTheObjectReady) {
  GateThread t;
  t.failCreate = true;
  EXPECT_EQ(t.CreateThread(0), VEKZ_ERR_THREAD_CREATE);
  EXPECT_EQ(t.GetState(), 0);
  EXPECT_EQ(t.WaitSubThreadExit(0), 0) << "the semaphore is free again";
  t.failCreate = false;
  t.Open();
  ASSERT_EQ(t.CreateThread(0), 0);
  EXPECT_EQ(t.WaitSubThreadExit(-1), 0);
  EXPECT_EQ(t.runs.load(), 1);
}

TEST(VekZThreadBase, SleepStaticYieldsUntilTheTimeHasPassed) {
  struct Row {
    int32_t ms;
    int64_t atLeastUs;
  } rows[] = {{0, 0}, {-5, 0}, {1, 1000}, {5, 5000}};
  for (const Row& r : rows) {
    const auto start = Clock::now();
    EXPECT_EQ(VekZThreadBase::SleepStatic(r.ms), 0);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    // The two clocks round to microseconds apart: one microsecond of slack.
    EXPECT_GE(us.count() + 1, r.atLeastUs) << r.ms;
    // Only a guard against sleeping seconds for milliseconds: a loaded machine may wake the
    // thread late.
    EXPECT_LT(us.count(), r.atLeastUs + 3000000) << r.ms;
  }
}

TEST(VekZThreadBase, StackAdjustmentsAreMultiplesOfSixteen) {
  for (uint32_t spacing : {7708u, 0u, 16u, 65535u}) {
    for (int i = 0; i < 50; ++i) {
      const uint32_t a = VekZThreadBase::CalcStackAjdustBytes(spacing);
      EXPECT_EQ(a % 16, 0u);
      EXPECT_GE(a, 16u);
      EXPECT_LE(a, 65520u);
    }
  }
  // From the same stack position the next adjustment follows from the recorded one: the
  // new position lies `spacing` below the previous, in the low 16 bits, to 16 bytes.
  const uint32_t first = VekZThreadBase::CalcStackAjdustBytes(7708);
  const uint32_t previous = VekZThreadBase::m_SP_Previous;
  const uint32_t second = VekZThreadBase::CalcStackAjdustBytes(7708);
  const uint32_t s = previous + first;  // the stack position both calls saw
  EXPECT_EQ(second, ((s - ((previous & 0xFFFF) - 7708)) & 0xFFF0) ?: 16u);
}

}  // namespace
