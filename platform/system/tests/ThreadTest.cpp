#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TempTree.h"
#include "TextOf.h"
#include "VekYOneShotThread.h"
#include "VekYPathSpec.h"
#include "VekYPerformanceProfiler.h"
#include "VekYSemaphore.h"
#include "VekYTextConvert.h"
#include "VekZStringEx.h"
#include "Win32System.h"

namespace {

// A worker whose runs answer the values queued for it; it counts its runs.
class CountingWorker : public VekYOneShotThread {
 public:
  ~CountingWorker() override { EndOneShotThread(); }
  std::atomic<int> runs{0};
  std::atomic<int16_t> answer{0};
  std::atomic<bool> throwNext{false};

 protected:
  int16_t OneShotFunc() override {
    ++runs;
    if (throwNext.exchange(false)) {
      throw std::runtime_error("run failed");
    }
    return answer.load();
  }
};

// The one-shot thread's operations with its waits sleeping at once (0) and looking at the
// hand-over first for up to 20 ms (longer than any of these runs): the same answers.
class OneShotThreadSpin : public ::testing::TestWithParam<int32_t> {};

TEST_P(OneShotThreadSpin, TriggerAndWait) {
  CountingWorker worker;
  worker.SetHandOverSpin(GetParam());
  EXPECT_EQ(worker.TriggerOneShotThread(), -1);  // not created
  EXPECT_EQ(worker.RequestOneShotThreadDie(), -1);
  EXPECT_EQ(worker.KillOneShotThread(), -1);
  EXPECT_EQ(worker.WaitOneShotThreadDone(), 0);  // nothing pending: the last result
  ASSERT_EQ(worker.CreateOneShotThread(), 0);
  EXPECT_EQ(worker.CreateOneShotThread(), -1);   // already created
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(worker.TriggerOneShotThread(), 0);
    EXPECT_EQ(worker.TriggerOneShotThread(), -1);  // busy until waited for
    EXPECT_EQ(worker.WaitOneShotThreadDone(), 0);
    EXPECT_EQ(worker.runs.load(), i);
  }
  EXPECT_EQ(worker.WaitOneShotThreadDone(), 0);
  EXPECT_EQ(worker.runs.load(), 5);
}

// A worker whose class leaves ending the thread to the destructor of its base, as the stages
// of one frame do; the most derived class notes when the thread made its start-up call.
class FramedWorker : public VekYOneShotThread {
 public:
  ~FramedWorker() override { EndOneShotThread(); }

 protected:
  int16_t OneShotFunc() override { return 0; }
};

class NotingWorker : public FramedWorker {
 public:
  std::atomic<bool> startedUp{false};

 protected:
  void BeforeRun() override {
    startedUp.store(true);
    FramedWorker::BeforeRun();
  }
};

// Creation returns once the thread is past its start-up calls, so an object destroyed straight
// after (its most derived part first) is never read by its thread's start-up at the same
// time (the thread sanitizer's pass checks that too).
TEST(OneShotThread, CreationWaitsForTheThreadsStartUp) {
  for (int i = 0; i < 50; ++i) {
    auto worker = std::make_unique<NotingWorker>();
    ASSERT_EQ(worker->CreateOneShotThread(), 0);
    EXPECT_TRUE(worker->startedUp.load()) << "round " << i;
    EXPECT_EQ(worker->GetState(), 2) << "round " << i;
    if (i % 2 == 1) {
      EXPECT_EQ(worker->TriggerOneShotThread(), 0);
      EXPECT_EQ(worker->WaitOneShotThreadDone(), 0);
    }
    worker.reset();
  }
  // A thread that ended may be created again, and again waits for its start.
  NotingWorker again;
  ASSERT_EQ(again.CreateOneShotThread(), 0);
  EXPECT_EQ(again.KillOneShotThread(), 0);
  again.startedUp.store(false);
  ASSERT_EQ(again.CreateOneShotThread(), 0);
  EXPECT_TRUE(again.startedUp.load());
}

TEST_P(OneShotThreadSpin, NonZeroResultEndsTheThread) {
  CountingWorker worker;
  worker.SetHandOverSpin(GetParam());
  ASSERT_EQ(worker.CreateOneShotThread(), 0);
  worker.answer = 5;
  EXPECT_EQ(worker.TriggerOneShotThread(), 0);
  EXPECT_EQ(worker.WaitOneShotThreadDone(), 5);
  EXPECT_EQ(worker.TriggerOneShotThread(), -1);  // ended
  EXPECT_EQ(worker.WaitSubThreadExit(-1), 0);
  EXPECT_EQ(worker.GetState(), 3);
  worker.answer = 0;
  ASSERT_EQ(worker.CreateOneShotThread(), 0);
  EXPECT_EQ(worker.TriggerOneShotThread(), 0);
  EXPECT_EQ(worker.WaitOneShotThreadDone(), 0);
  // An exception in a run ends the thread with -1.
  worker.throwNext = true;
  EXPECT_EQ(worker.TriggerOneShotThread(), 0);
  EXPECT_EQ(worker.WaitOneShotThreadDone(), -1);
  EXPECT_EQ(worker.TriggerOneShotThread(), -1);
}

TEST_P(OneShotThreadSpin, DieAndKill) {
  CountingWorker worker;
  worker.SetHandOverSpin(GetParam());
  ASSERT_EQ(worker.CreateOneShotThread(), 0);
  EXPECT_EQ(worker.RequestOneShotThreadDie(), 0);
  EXPECT_EQ(worker.WaitSubThreadExit(-1), 0);
  EXPECT_EQ(worker.GetState(), 3);
  EXPECT_EQ(worker.runs.load(), 0);
  EXPECT_EQ(worker.TriggerOneShotThread(), -1);
  ASSERT_EQ(worker.CreateOneShotThread(), 0);
  EXPECT_EQ(worker.TriggerOneShotThread(), 0);
  EXPECT_EQ(worker.WaitOneShotThreadDone(), 0);
  EXPECT_EQ(worker.KillOneShotThread(), 0);
  EXPECT_EQ(worker.GetState(), 3);
  EXPECT_EQ(worker.KillOneShotThread(), -1);
  ASSERT_EQ(worker.CreateOneShotThread(), 0);  // the semaphores stay: created again
  EXPECT_EQ(worker.TriggerOneShotThread(), 0);
  EXPECT_EQ(worker.WaitOneShotThreadDone(), 0);
  EXPECT_EQ(worker.runs.load(), 2);
  // Destroyed while running: the destructor ends the thread.
}

// Runs longer than the spin (the wait then sleeps, and the thread, once the owner is slow to
// trigger, too) after quick ones (taken up while spinning), a die asked while the thread spins
// for its next trigger, a trigger the thread never runs (asked to end first) before it is
// created again, and the spin's setting: the same runs and answers as sleeping waits.
TEST_P(OneShotThreadSpin, WaitsOutlastingTheSpinStillHandOver) {
  class SlowWorker : public VekYOneShotThread {
   public:
    ~SlowWorker() override { EndOneShotThread(); }
    std::atomic<int> runs{0};
    std::atomic<int> sleepMs{3};

   protected:
    int16_t OneShotFunc() override {
      std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs.load()));
      ++runs;
      return 0;
    }
  } worker;
  ASSERT_EQ(worker.CreateOneShotThread(), 0);
  // Runs 2 to 4 quick ones, taken up while spinning (for up to 20 ms), then slow ones, longer
  // than the spin (1 ms), the owner slow to trigger the last.
  for (int i = 1; i <= 6; ++i) {
    const bool quick = i >= 2 && i <= 4;
    worker.sleepMs = quick ? 0 : 3;
    worker.SetHandOverSpin(GetParam() == 0 ? 0 : quick ? GetParam() : 1000);
    ASSERT_EQ(worker.TriggerOneShotThread(), 0);
    EXPECT_EQ(worker.WaitOneShotThreadDone(), 0);
    EXPECT_EQ(worker.runs.load(), i);
    if (i == 5) std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  worker.sleepMs = 3;
  EXPECT_EQ(worker.RequestOneShotThreadDie(), 0);
  EXPECT_EQ(worker.WaitSubThreadExit(-1), 0);
  EXPECT_EQ(worker.runs.load(), 6);
  // Triggered and asked to end before the thread took the trigger: the run may not happen;
  // created again, the thread runs each trigger once more.
  ASSERT_EQ(worker.CreateOneShotThread(), 0);
  ASSERT_EQ(worker.TriggerOneShotThread(), 0);
  EXPECT_EQ(worker.RequestOneShotThreadDie(), 0);
  EXPECT_EQ(worker.WaitSubThreadExit(-1), 0);
  const int before = worker.runs.load();
  EXPECT_LE(before, 7);
  ASSERT_EQ(worker.CreateOneShotThread(), 0);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(worker.TriggerOneShotThread(), 0);
    EXPECT_EQ(worker.WaitOneShotThreadDone(), 0);
    EXPECT_EQ(worker.runs.load(), before + i);
  }
  worker.SetHandOverSpin(-4);
  EXPECT_EQ(worker.GetHandOverSpin(), 0);
}

// A thread that may run on one processor only sleeps at once instead of looking for the
// hand-over spin (the other side cannot run while it looks); with the switch off, or with more
// than one processor, it looks for the spin asked. A worker made on one processor runs its
// triggers and answers as ever in both forms.
TEST(OneShotThreadAffinity, OneProcessorSleepsAtOnce) {
  cpu_set_t before;
  CPU_ZERO(&before);
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  ASSERT_EQ(vekyplatform::ProcessorsAllowed(), CPU_COUNT(&before));
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  struct Restore {
    cpu_set_t set;
    ~Restore() {
      sched_setaffinity(0, sizeof set, &set);
      VekYOneShotThread::s_bSleepAloneOnOneProcessor = true;
    }
  } restore{before};
  CountingWorker idle;
  idle.SetHandOverSpin(300);
  if (CPU_COUNT(&before) >= 2) {
    EXPECT_EQ(idle.HandOverSpinNow(), 300) << "several processors look first";
  }

  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(vekyplatform::ProcessorsAllowed(), 1);
  for (const bool sleepAlone : {true, false}) {
    SCOPED_TRACE(sleepAlone);
    VekYOneShotThread::s_bSleepAloneOnOneProcessor = sleepAlone;
    EXPECT_EQ(idle.HandOverSpinNow(), sleepAlone ? 0 : 300);
    CountingWorker worker;  // its thread inherits the one processor
    worker.SetHandOverSpin(200);
    ASSERT_EQ(worker.CreateOneShotThread(), 0);
    for (int i = 1; i <= 20; ++i) {
      ASSERT_EQ(worker.TriggerOneShotThread(), 0);
      EXPECT_EQ(worker.WaitOneShotThreadDone(), 0);
      EXPECT_EQ(worker.runs.load(), i);
    }
    worker.answer = -7;
    ASSERT_EQ(worker.TriggerOneShotThread(), 0);
    EXPECT_EQ(worker.WaitOneShotThreadDone(), -7) << "a failing run ends the thread and answers its status";
  }
  idle.SetHandOverSpin(0);
  VekYOneShotThread::s_bSleepAloneOnOneProcessor = false;
  EXPECT_EQ(idle.HandOverSpinNow(), 0) << "no spin asked";
}

// A semaphore made at its first use answers as one made at once: its initial count, a second
// signal lost, a wait without limit released from another thread, first uses on two threads at
// once sharing one count; a one-shot thread makes its semaphores only when started and then
// runs as before.
TEST(Semaphore, MadeOnFirstUseOrAtOnceAlike) {
  for (const bool onFirstUse : {true, false}) {
    VekYSemaphore::s_bMadeOnFirstUse.store(onFirstUse);
    VekYSemaphore full(true);
    VekYSemaphore empty(false);
    EXPECT_EQ(full.IsMade(), !onFirstUse);
    EXPECT_TRUE(full.Wait(0)) << onFirstUse;
    EXPECT_TRUE(full.IsMade());
    EXPECT_FALSE(full.Wait(0)) << onFirstUse;
    EXPECT_FALSE(empty.Wait(0)) << onFirstUse;
    empty.Signal();
    empty.Signal();
    EXPECT_TRUE(empty.Wait(0)) << onFirstUse;
    EXPECT_FALSE(empty.Wait(0)) << onFirstUse;
    EXPECT_FALSE(empty.Wait(5)) << onFirstUse;

    for (int round = 0; round < 20; ++round) {
      VekYSemaphore gate(false);
      std::thread signaller([&gate] { gate.Signal(); });
      EXPECT_TRUE(gate.Wait(-1));
      signaller.join();
    }
    // Both threads are let go at once, each after the other has arrived.
    for (int round = 0; round < 200; ++round) {
      VekYSemaphore shared(true);
      std::atomic<int> arrived{0};
      std::atomic<int> taken{0};
      auto take = [&] {
        arrived.fetch_add(1);
        while (arrived.load() < 2) std::this_thread::yield();
        taken += shared.Wait(0) ? 1 : 0;
      };
      std::thread first(take);
      std::thread second(take);
      first.join();
      second.join();
      ASSERT_EQ(taken.load(), 1) << onFirstUse << " round " << round;
    }

    CountingWorker worker;
    ASSERT_EQ(worker.CreateOneShotThread(), 0);
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(worker.TriggerOneShotThread(), 0);
      EXPECT_EQ(worker.WaitOneShotThreadDone(), 0);
      EXPECT_EQ(worker.runs.load(), i);
    }
    EXPECT_EQ(worker.KillOneShotThread(), 0);
    EXPECT_EQ(worker.TriggerOneShotThread(), -1) << onFirstUse;
  }
  VekYSemaphore::s_bMadeOnFirstUse.store(true);
}

INSTANTIATE_TEST_SUITE_P(Waits, OneShotThreadSpin, ::testing::Values(0, 20000),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return info.param == 0 ? std::string("Sleeping") : std::string("Spinning");
                         });

TEST(ThreadBase, Priorities) {
  CountingWorker worker;
  EXPECT_EQ(worker.GetTaskID(), 0u);
  EXPECT_EQ(worker.GetRequestedPriority(), 13);
  EXPECT_EQ(worker.SetThreadPrioritySelf(static_cast<VekYThreadBase::_THREAD_PRIORITY>(5)), -1);
  EXPECT_EQ(worker.GetRequestedPriority(), 5);
  EXPECT_EQ(worker.SetThreadPrioritySelf(VekYThreadBase::PRIORITY_UNCHANGED), 1);
  EXPECT_EQ(worker.SetThreadPrioritySelf(static_cast<VekYThreadBase::_THREAD_PRIORITY>(11)), 0);
  ASSERT_EQ(worker.CreateOneShotThread(), 0);
  EXPECT_NE(worker.GetTaskID(), 0u);
  const std::pair<int32_t, int32_t> weights[] = {{10, 100}, {11, 50}, {12, 1000}, {13, 7000},
                                                 {14, 7000}, {15, 10000}, {16, 10000}};
  for (const auto& [priority, weight] : weights) {
    uint32_t w = 0;
    EXPECT_EQ(VekYThreadBase::ThreadPriorityToTaskWeight(
                  static_cast<VekYThreadBase::_THREAD_PRIORITY>(priority), &w), 0);
    EXPECT_EQ(w, static_cast<uint32_t>(weight));
  }
  uint32_t untouched = 77;
  EXPECT_EQ(VekYThreadBase::ThreadPriorityToTaskWeight(VekYThreadBase::PRIORITY_UNCHANGED, &untouched), 1);
  EXPECT_EQ(VekYThreadBase::ThreadPriorityToTaskWeight(static_cast<VekYThreadBase::_THREAD_PRIORITY>(-3), &untouched), -1);
  EXPECT_EQ(untouched, 77u);
  EXPECT_EQ(VekYThreadBase::GetProcessorCount(), -1);
}

// A run so quick that it is over before CreateThread returns: its creator must not mark it
// running again afterwards.
class QuickRun : public VekYThreadBase {
 public:
  ~QuickRun() override { WaitSubThreadExit(-1); }

 protected:
  int16_t Run() override { return 0; }
  void AfterRun() override { m_ended.store(true); }
  int16_t CreateThreadSelf() override {
    const int16_t status = VekYThreadBase::CreateThreadSelf();
    while (status == 0 && !m_ended.load()) {
      SleepStatic(0);
    }
    return status;
  }

 private:
  std::atomic<bool> m_ended{false};
};

TEST(ThreadBase, QuickRunEndsFinished) {
  QuickRun run;
  ASSERT_EQ(run.CreateThread(0), 0);
  ASSERT_EQ(run.WaitSubThreadExit(-1), 0);
  EXPECT_EQ(run.GetState(), 3) << "a finished run is reported as running";
}

TEST(ThreadBase, StackAdjustIsAlignedAndStaggered) {
  for (int i = 0; i < 10; ++i) {
    const int32_t bytes = static_cast<int32_t>(VekYThreadBase::CalcStackAjdustBytes(7708));
    EXPECT_GE(bytes, 16);
    EXPECT_EQ(bytes % 16, 0);
  }
}

// A clock that moves only when told to, or when the work sleeps.
class FakeClock : public VekYClock {
 public:
  int64_t now = 1000000;
  std::vector<int32_t> sleeps;
  int64_t NowMicroseconds() override { return now; }
  void SleepMilliseconds(int32_t ms) override {
    sleeps.push_back(ms);
    now += ms * 1000;
  }
};

TEST(ActiveSleep, FirstCallOnlyRecords) {
  FakeClock clock;
  VekYActiveSleep sleep(&clock);
  sleep.ActiveSleepInternal();
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ(sleep.GetWorkTotal(), 0);
}

TEST(ActiveSleep, LongGapResetsThenYields) {
  FakeClock clock;
  VekYActiveSleep sleep(&clock);
  sleep.ActiveSleepInternal();
  clock.now += 200000;  // 0.2 s later
  sleep.ActiveSleepInternal();
  ASSERT_EQ(clock.sleeps.size(), 1u);
  EXPECT_EQ(clock.sleeps[0], 0);  // one yield
  EXPECT_EQ(sleep.GetCheckInterval(), 1);
  EXPECT_EQ(sleep.GetSleepTotal(), 0);
}

TEST(ActiveSleep, FullLoadYieldsOncePerOccupyTime) {
  FakeClock clock;
  VekYActiveSleep sleep(&clock);
  sleep.ActiveSleepInternal();
  int yields = 0;
  for (int i = 0; i < 100; ++i) {
    clock.now += 10000;  // 10 ms of work between calls
    size_t before = clock.sleeps.size();
    sleep.ActiveSleepInternal();
    yields += static_cast<int>(clock.sleeps.size() - before);
  }
  // 1 s of work, a yield at least every 50 ms, never a real sleep.
  EXPECT_GE(yields, 18);
  EXPECT_LE(yields, 25);
  for (int32_t ms : clock.sleeps) EXPECT_EQ(ms, 0);
}

TEST(ActiveSleep, HalfLoadSleepsInSlices) {
  FakeClock clock;
  VekYActiveSleep sleep(&clock);
  sleep.SetCpuLoad(50);
  sleep.ActiveSleepInternal();
  clock.now += 20000;
  sleep.ActiveSleepInternal();  // counts 20 ms of work (after a yield)
  clock.now += 1000;
  clock.sleeps.clear();
  sleep.ActiveSleepInternal();  // 10 ms owed: one slice of the maximum, 5 ms
  ASSERT_EQ(clock.sleeps.size(), 1u);
  EXPECT_EQ(clock.sleeps[0], 5);
  // Over a long run the time slept approaches the time worked.
  for (int i = 0; i < 2000; ++i) {
    clock.now += 1000;
    sleep.ActiveSleepInternal();
  }
  double ratio = static_cast<double>(sleep.GetSleepTotal()) / static_cast<double>(sleep.GetWorkTotal());
  EXPECT_GT(ratio, 0.4);
  EXPECT_LT(ratio, 0.6);
}

int64_t g_fakeMicros = 0;
int64_t FakeMicros() { return g_fakeMicros; }

TEST(Profiler, ReportsPassesInShortAndLongForm) {
  VekYPerformanceProfiler::SetClockForTesting(FakeMicros);
  VekYPerformanceProfiler section("section-a");
  section.Enter();
  g_fakeMicros += 1500;
  section.Exit();
  VekZString line;
  section.Report(&line);
  tTextConvert convert;
  std::string utf8;
  convert.TextToUTF8String(TextOf(line), &utf8);
  EXPECT_EQ(utf8,
            "section-a\t合計=1m 平均=1500μ 最小=1500μ 最大=1500μ (計測回数=1回)\r\n");
  section.AddLoopCount(2048);
  section.Report(&line);
  convert.TextToUTF8String(TextOf(line), &utf8);
  EXPECT_EQ(utf8,
            "section-a\t合計=1m 平均=1500μ 最小=1500μ 最大=1500μ (計測回数=1回) "
            "１ループ平均=0.732422μ (計測ループ回数=2x1024回)\r\n");

  VekYPerformanceProfiler::SetProfileDefaultSetting(false);
  VekYPerformanceProfiler off("off");
  VekYPerformanceProfiler::SetProfileDefaultSetting(true);
  EXPECT_FALSE(off.IsEnabled());
  EXPECT_EQ(off.GetName(), "");
  off.Enter();
  off.Exit();
  VekYPerformanceProfiler unused("unused");
  VekZStringEx all;
  EXPECT_EQ(VekYPerformanceProfiler::AllReport(&all), 1);
  EXPECT_EQ(std::string(all).find("unused"), std::string::npos);
  EXPECT_EQ(std::string(all).find("off"), std::string::npos);
  EXPECT_EQ(VekYPerformanceProfiler::AllReport(nullptr), -1);

  TempTree tree;
  VekYPathSpecA path;
  path.Set(tree.Path("report.txt").c_str());
  EXPECT_EQ(VekYPerformanceProfiler::WriteReport(path), 1);
  std::string file = TempTree::Read(tree.Path("report.txt"));
  convert.TextToUTF8String(file, &utf8);
  EXPECT_EQ(utf8.rfind("VekYPerformanceProfiler::WriteReport() : パフォーマンスプロファイル結果\nsection-a\t", 0), 0u);
  VekYPathSpecA invalid;
  EXPECT_EQ(VekYPerformanceProfiler::WriteReport(invalid), -1);
  VekYPerformanceProfiler::SetClockForTesting(nullptr);
}

// A report line holds the whole label, however long.
TEST(Profiler, LongLabelsAreReportedWhole) {
  const std::string label(3000, 'L');
  VekYPerformanceProfiler section(label.c_str());
  section.Enter();
  section.Exit();
  VekZString line;
  section.Report(&line);
  EXPECT_EQ(TextOf(line).rfind(label + "\t", 0), 0u);
  EXPECT_EQ(TextOf(line).substr(static_cast<size_t>(line.GetLength()) - 2), "\r\n");
}

TEST(Profiler, OnlyTheEnteringThreadCounts) {
  VekYPerformanceProfiler section("threads");
  std::atomic<int> ready{0};
  auto work = [&] {
    for (int i = 0; i < 2000; ++i) {
      section.Enter();
      section.AddLoopCount(1);
      section.Exit();
    }
    ++ready;
  };
  std::thread a(work);
  std::thread b(work);
  VekZStringEx report;
  while (ready.load() < 2) {
    VekYPerformanceProfiler::AllReport(&report);
  }
  a.join();
  b.join();
  VekZString line;
  section.Report(&line);
  EXPECT_NE(TextOf(line).find("threads\t"), std::string::npos);
}

}  // namespace
