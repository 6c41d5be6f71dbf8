// The two-thread mix-in: the three splits against one thread (also behind a pipeline thread
// stage), every item computed exactly once under LEFT_RIGHT, thread counts, failures of
// either share and of worker creation, and the worker's life between reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "ServerTestSupport.h"
#include "VekEISThread.h"
#include "VekEThread.h"
#include "VekZStatus.h"

namespace {

// The per-pixel work of the test stage: a few rounds of mixing of the pixel's bytes, the
// same on every thread.
void MixPixelForTests(const unsigned char* in, unsigned char* out, int32_t bytes, int32_t rounds) {
  for (int32_t b = 0; b < bytes; ++b) {
    uint32_t v = in[b] * 2654435761u + static_cast<uint32_t>(b);
    for (int32_t r = 0; r < rounds; ++r) v = (v ^ (v >> 15)) * 2246822519u + 0x9E3779B9u;
    out[b] = static_cast<unsigned char>(v >> 24);
  }
}

// A stage that computes each pixel from its source pixel on one or two threads. It records
// which thread computed each item of the last line and how often, can fail one share at one
// line and can slow items down at random.
class MixStageForTests : public VekEImageServerFilter, public VekEThread {
 public:
  ~MixStageForTests() override { EndOneShotThread(); }
  int32_t GetObjectType() const override { return 3998; }
  int32_t GetMaxThreadAbility() const override { return m_Ability; }

  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override {
    const int16_t st = VekEImageServerFilter::OpenSequentialRead(rect, progress);
    if (st != 0) return st;
    const size_t bytes = static_cast<size_t>(VekZRect::Width(m_FilteringRect)) * GetPixelBytes();
    m_SrcLine.assign(bytes, 0);
    m_Scratch.assign(bytes, 0);
    OpenFilteringThread();
    return 0;
  }
  int16_t CloseSequentialRead() override {
    CloseFilteringThread();
    return VekEImageServerFilter::CloseSequentialRead();
  }
  int16_t GetLine(void* dst) override {
    m_Y = m_LineAddress;
    int16_t st = VekEImageServerFilter::GetLine(m_SrcLine.data());
    if (st != 0) return st;
    m_pDst = dst != nullptr ? static_cast<unsigned char*>(dst) : m_Scratch.data();
    const int32_t count = static_cast<int32_t>(VekZRect::Width(m_FilteringRect));
    m_Counts = std::vector<std::atomic<int32_t>>(static_cast<size_t>(count));
    m_Owner = std::vector<std::atomic<int32_t>>(static_cast<size_t>(count));
    st = TriggerFilteringThread(count);
    if (st != 0 && st != 1) return st;
    const int16_t own = LineWork(0, GetUseThreadNum());
    const int16_t worker = WaitFilteringThreadDone();
    const int16_t result = (worker != 0 && worker != 1) ? worker : own;
    if (result != 0) RequestFilteringThreadDie();
    return result;
  }
  int16_t FilteringThread() override { return LineWork(1, GetUseThreadNum()); }

  int16_t LineWork(int32_t thread, int32_t threads) {
    if (thread == m_FailThread && m_Y == m_FailLine) return -5;
    const int32_t bytes = GetPixelBytes();
    std::minstd_rand random(static_cast<uint32_t>(m_Y * 2 + thread));
    bool held = thread != 0 || m_Y != m_HoldCallerLine;
    const auto item = [&](int32_t i) {
      if (!held) {
        // The calling thread starts this line only once the worker has an item of it, so that the
        // worker's share does not depend on how soon the machine runs it; the limit only ends a hang.
        held = true;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_WorkerItems.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < limit)
          std::this_thread::yield();
      }
      if (m_Jitter && random() % 8 == 0) std::this_thread::yield();
      MixPixelForTests(m_SrcLine.data() + static_cast<size_t>(i) * bytes, m_pDst + static_cast<size_t>(i) * bytes,
                       bytes, m_Rounds);
      m_Counts[i].fetch_add(1, std::memory_order_relaxed);
      m_Owner[i].store(thread, std::memory_order_relaxed);
      if (thread != 0) m_WorkerItems.fetch_add(1, std::memory_order_release);
    };
    if (m_Ranges) {
      ForEachRange(thread, threads, [&](int32_t begin, int32_t end) {
        if (begin >= end || begin < 0) m_BadRanges.fetch_add(1, std::memory_order_relaxed);
        for (int32_t i = begin; i < end; ++i) item(i);
      });
    } else {
      ForEachItem(thread, threads, item);
    }
    return 0;
  }

  bool m_Ranges = false;  // the line's work through ForEachRange
  std::atomic<int32_t> m_BadRanges{0};  // empty or negative runs handed out
  int32_t m_Ability = 2;
  int32_t m_Rounds = 4;
  bool m_Jitter = false;
  int32_t m_FailThread = -1;
  int32_t m_FailLine = -1;
  int32_t m_Y = 0;
  int32_t m_HoldCallerLine = -1;  // the line whose caller waits for the worker's first item
  std::atomic<int32_t> m_WorkerItems{0};
  std::vector<unsigned char> m_SrcLine, m_Scratch;
  unsigned char* m_pDst = nullptr;
  std::vector<std::atomic<int32_t>> m_Counts, m_Owner;
};

// A stage whose worker cannot be created.
class NoWorkerStageForTests : public MixStageForTests {
 protected:
  int16_t CreateThreadSelf() override { return VEKZ_ERR_THREAD_CREATE; }
};

// A stage whose worker thread takes its time to return after a failed run.
class SlowEndingMixStageForTests : public MixStageForTests {
 protected:
  int16_t Run() override {
    const int16_t st = MixStageForTests::Run();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return st;
  }
};

// Every line of the source through the per-pixel work on one thread.
std::vector<unsigned char> MixReference(const MemorySourceForTests& src, const _VEKZRECT& r, int32_t rounds) {
  const int32_t bytes = src.GetPixelBytes();
  std::vector<unsigned char> out(static_cast<size_t>(r.right - r.left) * (r.bottom - r.top) * bytes);
  unsigned char* p = out.data();
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x, p += bytes) MixPixelForTests(src.PixelAt(x, y), p, bytes, rounds);
  return out;
}

struct MixChainCase {
  int32_t method;
  int32_t threads;
  int32_t fifo;  // 0: no pipeline stage behind the mix stage
};

class ThreadMixInChainTest : public ::testing::TestWithParam<MixChainCase> {
 protected:
  ThreadMixInChainTest() : m_Src(VekZRect(0, 0, 41, 33), VekEImageTypeDefine::PF_48) {
    m_Mix.SetSrc(&m_Src);
    m_Mix.SetThreadDivAlgolithm(GetParam().method);
    m_Mix.SetUseThreadNum(GetParam().threads, nullptr);
    m_Mix.m_Jitter = true;
    m_Pipe.SetSrc(&m_Mix);
    if (GetParam().fifo != 0) m_Pipe.SetFIFOSize(GetParam().fifo);
  }
  VekEImageServer* End() { return GetParam().fifo != 0 ? static_cast<VekEImageServer*>(&m_Pipe) : &m_Mix; }

  MemorySourceForTests m_Src;
  MixStageForTests m_Mix;
  VekEISThread m_Pipe;
};

TEST_P(ThreadMixInChainTest, OutputEqualsOneThreadOnRandomImages) {
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    m_Src.FillPattern(seed * 7919);
    const _VEKZRECT rects[] = {{0, 0, 41, 33}, {3, 4, 40, 20}, {0, 0, 1, 33}, {0, 0, 2, 1}};
    for (const _VEKZRECT& r : rects) {
      std::vector<unsigned char> got;
      ASSERT_EQ(0, ServerEnvForTests::ReadLines(End(), &r, r.right - r.left, r.bottom - r.top, &got));
      ASSERT_EQ(MixReference(m_Src, r, m_Mix.m_Rounds), got) << "seed " << seed << " width " << r.right - r.left;
    }
  }
  EXPECT_EQ(GetParam().threads, m_Mix.GetUseThreadNum());
}

TEST_P(ThreadMixInChainTest, EarlyCloseAndEmptyReadsLeaveTheChainReadable) {
  m_Src.FillPattern(3);
  const _VEKZRECT all{0, 0, 41, 33};
  const std::vector<unsigned char> want = MixReference(m_Src, all, m_Mix.m_Rounds);
  // Half the lines, then close.
  ASSERT_EQ(0, End()->OpenSequentialRead(nullptr, nullptr));
  std::vector<unsigned char> line(41 * 6);
  for (int32_t y = 0; y < 16; ++y) {
    ASSERT_EQ(0, End()->GetLine(line.data()));
    ASSERT_EQ(0, std::memcmp(line.data(), want.data() + static_cast<size_t>(y) * line.size(), line.size()));
  }
  EXPECT_EQ(0, End()->CloseSequentialRead());
  // Open and close without a line; a read of no rows.
  ASSERT_EQ(0, End()->OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(0, End()->CloseSequentialRead());
  const _VEKZRECT flat{0, 7, 41, 7};
  ASSERT_EQ(0, End()->OpenSequentialRead(&flat, nullptr));
  if (GetParam().fifo != 0) {
    EXPECT_EQ(-1, End()->GetLine(line.data()));
  }
  EXPECT_EQ(0, End()->CloseSequentialRead());

  std::vector<unsigned char> got;
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(End(), nullptr, 41, 33, &got));
  EXPECT_EQ(want, got);
  EXPECT_EQ(m_Src.m_Opens, m_Src.m_Closes);
}

// A source failing at line k: lines before it are right, then the failure (-19000 through the
// pipeline stage, the source's status straight from the mix stage); the next read works.
TEST_P(ThreadMixInChainTest, ASourceFailingAtLineKStopsTheRead) {
  m_Src.FillPattern(5);
  const _VEKZRECT all{0, 0, 41, 33};
  const std::vector<unsigned char> want = MixReference(m_Src, all, m_Mix.m_Rounds);
  for (const int32_t k : {0, 9, 32}) {
    m_Src.m_FailAt = k;
    ASSERT_EQ(0, End()->OpenSequentialRead(nullptr, nullptr));
    std::vector<unsigned char> line(41 * 6);
    int16_t st = 0;
    int32_t y = 0;
    for (; y < 33 && st == 0; ++y) {
      st = End()->GetLine(line.data());
      if (st == 0) {
        ASSERT_EQ(0, std::memcmp(line.data(), want.data() + static_cast<size_t>(y) * line.size(), line.size()));
      }
    }
    EXPECT_EQ(GetParam().fifo != 0 ? VEKZ_ERR_FIFO_ENDED : -7, st) << "k " << k;
    EXPECT_LE(y - 1, k);
    End()->CloseSequentialRead();
    m_Src.m_FailAt = INT32_MIN;
    std::vector<unsigned char> got;
    ASSERT_EQ(0, ServerEnvForTests::ReadLines(End(), nullptr, 41, 33, &got));
    EXPECT_EQ(want, got);
  }
}

INSTANTIATE_TEST_SUITE_P(SplitsThreadsAndFIFOs, ThreadMixInChainTest,
                         ::testing::Values(MixChainCase{0, 2, 0}, MixChainCase{1, 2, 0}, MixChainCase{2, 2, 0},
                                           MixChainCase{1, 1, 0}, MixChainCase{0, 2, 4}, MixChainCase{1, 2, 4},
                                           MixChainCase{2, 2, 4}, MixChainCase{0, 2, 256}, MixChainCase{1, 2, 256},
                                           MixChainCase{2, 2, 256}, MixChainCase{7, 2, 4}),
                         [](const ::testing::TestParamInfo<MixChainCase>& info) {
                           return "Method" + std::to_string(info.param.method) + "Threads" +
                                  std::to_string(info.param.threads) + "Fifo" + std::to_string(info.param.fifo);
                         });

class ThreadMixInTest : public ::testing::Test {
 protected:
  ThreadMixInTest() : m_Src(VekZRect(0, 0, 7, 3), VekEImageTypeDefine::PF_32) {
    m_Src.FillPattern(9);
    m_Stage.SetSrc(&m_Src);
  }
  // The thread that computed each item of the last line.
  std::vector<int32_t> Owners() const {
    std::vector<int32_t> out;
    for (const auto& o : m_Stage.m_Owner) out.push_back(o.load());
    return out;
  }
  MemorySourceForTests m_Src;
  MixStageForTests m_Stage;
};

TEST_F(ThreadMixInTest, SevenItemsAreSharedAsEachSplitSays) {
  struct {
    int32_t method, threads;
    std::vector<int32_t> owners;
  } const cases[] = {
      {VekEThread::MTDA_SIMPLE, 2, {0, 0, 0, 1, 1, 1, 1}},
      {VekEThread::ODD_EVEN, 2, {0, 1, 0, 1, 0, 1, 0}},
      {5, 2, {0, 0, 0, 1, 1, 1, 1}},  // an unknown method splits as MTDA_SIMPLE
      {VekEThread::MTDA_SIMPLE, 1, {0, 0, 0, 0, 0, 0, 0}},
      {VekEThread::ODD_EVEN, 1, {0, 0, 0, 0, 0, 0, 0}},
      {VekEThread::LEFT_RIGHT, 1, {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    m_Stage.SetThreadDivAlgolithm(c.method);
    m_Stage.SetUseThreadNum(c.threads, nullptr);
    ASSERT_EQ(0, m_Stage.OpenSequentialRead(nullptr, nullptr));
    ASSERT_EQ(0, m_Stage.GetLine(nullptr));
    EXPECT_EQ(3, m_Stage.m_HalfCount);
    EXPECT_EQ(c.owners, Owners()) << "method " << c.method << " threads " << c.threads;
    EXPECT_EQ(0, m_Stage.CloseSequentialRead());
  }
}

// Whatever the relative speed of the two threads, LEFT_RIGHT computes every item exactly once
// (never twice, so the threads never write the same pixel).
TEST(ThreadMixInLeftRightTest, EveryItemIsComputedExactlyOnce) {
  for (const int32_t width : {1, 2, 3, 64, 257}) {
    MemorySourceForTests src(VekZRect(0, 0, width, 200), VekEImageTypeDefine::PF_32);
    src.FillPattern(static_cast<uint32_t>(width));
    MixStageForTests stage;
    stage.SetSrc(&src);
    stage.m_Jitter = true;
    stage.m_Rounds = 1;
    if (width >= 64) stage.m_HoldCallerLine = 100;
    stage.SetUseThreadNum(2, nullptr);
    ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
    int32_t workerItems = 0;
    for (int32_t y = 0; y < 200; ++y) {
      ASSERT_EQ(0, stage.GetLine(nullptr));
      for (int32_t i = 0; i < width; ++i) {
        ASSERT_EQ(1, stage.m_Counts[i].load()) << "width " << width << " line " << y << " item " << i;
        workerItems += stage.m_Owner[i].load();
      }
    }
    EXPECT_EQ(0, stage.CloseSequentialRead());
    if (width >= 64) {
      EXPECT_GT(workerItems, 0) << "the worker never took a share";
    }
  }
}

TEST_F(ThreadMixInTest, ThreadCountFollowsTheStagesAbility) {
  struct {
    int32_t ability, wanted, want;
  } const cases[] = {{2, 0, 1}, {2, -4, 1}, {2, 1, 1}, {2, 2, 2}, {2, 5, 2}, {1, 5, 1}, {8, 5, 2}};
  for (const auto& c : cases) {
    m_Stage.m_Ability = c.ability;
    int32_t result = -99;
    EXPECT_EQ(0, m_Stage.SetUseThreadNum(c.wanted, &result));
    EXPECT_EQ(c.want, result) << c.ability << " " << c.wanted;
    EXPECT_EQ(c.want, m_Stage.GetUseThreadNum());
  }
  VekEThread* base = &m_Stage;
  EXPECT_EQ(1, base->VekEThread::GetMaxThreadAbility());
}

TEST(ThreadMixInNamesTest, SplitNames) {
  EXPECT_STREQ("ODD_EVEN", VekEThread::GetMTDAString(0));
  EXPECT_STREQ("LEFT_RIGHT", VekEThread::GetMTDAString(1));
  EXPECT_STREQ("MTDA_SIMPLE", VekEThread::GetMTDAString(2));
  EXPECT_EQ(nullptr, VekEThread::GetMTDAString(3));
  EXPECT_EQ(nullptr, VekEThread::GetMTDAString(-1));
  MixStageForTests stage;
  EXPECT_EQ(VekEThread::LEFT_RIGHT, stage.GetThreadDivAlgolithm());
  EXPECT_EQ(1, stage.GetUseThreadNum());
}

TEST_F(ThreadMixInTest, OneThreadDoesEverythingOnTheCallingThreadAndStillCounts) {
  EXPECT_EQ(1, m_Stage.OpenFilteringThread());
  EXPECT_EQ(1, m_Stage.TriggerFilteringThread(7));
  EXPECT_EQ(1, m_Stage.WaitFilteringThreadDone());
  EXPECT_EQ(1, m_Stage.RequestFilteringThreadDie());
  EXPECT_EQ(1, m_Stage.KillFilteringThread());
  EXPECT_EQ(1, m_Stage.CloseFilteringThread());
  EXPECT_EQ(1, m_Stage.GetThreadHistData().m_Lines);
  EXPECT_EQ(0, m_Stage.GetState());  // no worker was made
}

TEST(ThreadMixInCreateTest, AWorkerThatCannotBeMadeLeavesOneThread) {
  MemorySourceForTests src(VekZRect(0, 0, 9, 5), VekEImageTypeDefine::PF_48);
  src.FillPattern(4);
  NoWorkerStageForTests stage;
  stage.SetSrc(&src);
  stage.SetUseThreadNum(2, nullptr);
  std::vector<unsigned char> got;
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(&stage, nullptr, 9, 5, &got));
  EXPECT_EQ(1, stage.GetUseThreadNum());
  EXPECT_EQ(MixReference(src, _VEKZRECT{0, 0, 9, 5}, stage.m_Rounds), got);
}

// A failing share decides the line's result (the worker's first); a failed worker ends, the
// read's later lines fail, the close waits until the worker's thread (slow to return) has
// returned, so that the stage may be destroyed, and the next open makes a new worker.
TEST(ThreadMixInFailureTest, AFailingShareFailsTheLineAndTheNextReadWorks) {
  MemorySourceForTests src(VekZRect(0, 0, 16, 6), VekEImageTypeDefine::PF_32);
  src.FillPattern(8);
  const std::vector<unsigned char> want = MixReference(src, _VEKZRECT{0, 0, 16, 6}, 4);
  for (const int32_t failing : {0, 1}) {
    SlowEndingMixStageForTests stage;
    stage.SetSrc(&src);
    stage.SetUseThreadNum(2, nullptr);
    stage.SetThreadDivAlgolithm(VekEThread::MTDA_SIMPLE);
    for (int read = 0; read < 2; ++read) {
      stage.m_FailThread = failing;
      stage.m_FailLine = 2;
      ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
      std::vector<unsigned char> line(16 * 4);
      EXPECT_EQ(0, stage.GetLine(line.data()));
      EXPECT_EQ(0, stage.GetLine(line.data()));
      EXPECT_EQ(-5, stage.GetLine(line.data())) << "failing share " << failing;
      EXPECT_NE(0, stage.GetLine(line.data()));  // the worker is ending or gone
      EXPECT_EQ(0, stage.CloseSequentialRead());
      EXPECT_EQ(0, stage.WaitSubThreadExit(0)) << "failing share " << failing << ": the worker still returning";

      stage.m_FailThread = -1;
      std::vector<unsigned char> got;
      ASSERT_EQ(0, ServerEnvForTests::ReadLines(&stage, nullptr, 16, 6, &got)) << "failing share " << failing;
      EXPECT_EQ(want, got);
    }
  }
}

TEST_F(ThreadMixInTest, KillOnCloseMakesANewWorkerForEachRead) {
  m_Stage.SetUseThreadNum(2, nullptr);
  std::vector<unsigned char> got;
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(&m_Stage, nullptr, 7, 3, &got));
  const uint32_t first = m_Stage.GetTaskID();
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(&m_Stage, nullptr, 7, 3, &got));
  EXPECT_EQ(first, m_Stage.GetTaskID());
  m_Stage.SetThreadKillOnClose(1);
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(&m_Stage, nullptr, 7, 3, &got));
  EXPECT_EQ(3, m_Stage.GetState());
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(&m_Stage, nullptr, 7, 3, &got));
  EXPECT_NE(first, m_Stage.GetTaskID());
  EXPECT_EQ(MixReference(m_Src, _VEKZRECT{0, 0, 7, 3}, m_Stage.m_Rounds), got);
  EXPECT_EQ(12, m_Stage.GetThreadHistData().m_Lines);
}

// The ranged form hands out each item of a line in exactly one non-empty run, on the thread
// ForEachItem gives it to under the fixed splits, whatever the threads' relative speed.
TEST(ThreadMixInRangesTest, EveryItemLiesInOneRunOfItsThread) {
  for (const int32_t method : {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE}) {
    for (const int32_t threads : {1, 2}) {
      for (const int32_t width : {1, 2, 3, 64, 257}) {
        SCOPED_TRACE(testing::Message() << VekEThread::GetMTDAString(method) << ", " << threads << " threads, width "
                                        << width);
        // A source each: both stages read at once.
        MemorySourceForTests itemsSrc(VekZRect(0, 0, width, 60), VekEImageTypeDefine::PF_32);
        MemorySourceForTests rangesSrc(VekZRect(0, 0, width, 60), VekEImageTypeDefine::PF_32);
        itemsSrc.FillPattern(static_cast<uint32_t>(width));
        rangesSrc.FillPattern(static_cast<uint32_t>(width));
        MixStageForTests items, ranges;
        items.SetSrc(&itemsSrc);
        ranges.SetSrc(&rangesSrc);
        for (MixStageForTests* stage : {&items, &ranges}) {
          stage->m_Jitter = method == VekEThread::LEFT_RIGHT;
          stage->m_Rounds = 1;
          stage->SetThreadDivAlgolithm(method);
          stage->SetUseThreadNum(threads, nullptr);
          ASSERT_EQ(0, stage->OpenSequentialRead(nullptr, nullptr));
        }
        ranges.m_Ranges = true;
        std::vector<unsigned char> got(static_cast<size_t>(width) * 4), want(got.size());
        for (int32_t y = 0; y < 60; ++y) {
          ASSERT_EQ(0, items.GetLine(want.data()));
          ASSERT_EQ(0, ranges.GetLine(got.data()));
          ASSERT_EQ(want, got) << "line " << y;
          for (int32_t i = 0; i < width; ++i) {
            ASSERT_EQ(1, ranges.m_Counts[i].load()) << "line " << y << " item " << i;
            if (method != VekEThread::LEFT_RIGHT) {
              ASSERT_EQ(items.m_Owner[i].load(), ranges.m_Owner[i].load()) << "line " << y << " item " << i;
            }
          }
        }
        EXPECT_EQ(0, ranges.m_BadRanges.load());
        EXPECT_EQ(0, items.CloseSequentialRead());
        EXPECT_EQ(0, ranges.CloseSequentialRead());
      }
    }
  }
}

// Sets the mix-in's one-processor switch for a case and restores it at the end.
struct AloneSwitchForTests {
  explicit AloneSwitchForTests(bool on) : m_bBefore(VekEThread::s_bAloneOnOneProcessor.exchange(on)) {}
  ~AloneSwitchForTests() { VekEThread::s_bAloneOnOneProcessor = m_bBefore; }
  const bool m_bBefore;
};

// On one processor a stage granted two threads computes its lines alone (count 1, no worker,
// every item on the calling thread); with the switch off it hands each line's share to its
// worker as on several processors. Both give the one-thread lines under every split, plain and
// behind a pipeline stage; a failing share fails its line and the next read is whole.
TEST(ThreadMixInOneProcessorTest, AStageGrantedTwoThreadsComputesAloneWithTheSameLines) {
  OneProcessorForTests pin;
  ASSERT_TRUE(pin.Pinned());
  MemorySourceForTests src(VekZRect(0, 0, 41, 33), VekEImageTypeDefine::PF_48);
  src.FillPattern(77);
  const std::vector<unsigned char> want = MixReference(src, _VEKZRECT{0, 0, 41, 33}, 4);
  for (const bool alone : {false, true}) {
    AloneSwitchForTests on(alone);
    for (const int32_t method : {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE}) {
      SCOPED_TRACE(testing::Message() << (alone ? "alone " : "worker ") << VekEThread::GetMTDAString(method));
      MixStageForTests stage;
      ASSERT_EQ(0, stage.SetSrc(&src));
      stage.SetThreadDivAlgolithm(method);
      int32_t granted = 0;
      ASSERT_EQ(0, stage.SetUseThreadNum(2, &granted));
      EXPECT_EQ(alone ? 1 : 2, granted);
      std::vector<unsigned char> got;
      ASSERT_EQ(0, ServerEnvForTests::ReadLines(&stage, nullptr, 41, 33, &got));
      EXPECT_EQ(want, got);
      EXPECT_EQ(alone ? 1 : 2, stage.GetUseThreadNum());
      int32_t workerItems = 0;
      for (const auto& owner : stage.m_Owner) workerItems += owner.load() == 1 ? 1 : 0;
      if (alone) {
        EXPECT_EQ(0, workerItems);
        EXPECT_EQ(0, stage.GetState()) << "no worker made";
      } else if (method != VekEThread::LEFT_RIGHT) {
        EXPECT_GT(workerItems, 0) << "the fixed splits give the worker its share";
      }

      VekEISThread pipe;
      ASSERT_EQ(0, pipe.SetSrc(&stage));
      ASSERT_EQ(0, ServerEnvForTests::ReadLines(&pipe, nullptr, 41, 33, &got));
      EXPECT_EQ(want, got);

      stage.m_FailThread = 0;
      stage.m_FailLine = 2;
      ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
      std::vector<unsigned char> line(41 * 6);
      EXPECT_EQ(0, stage.GetLine(line.data()));
      EXPECT_EQ(0, stage.GetLine(line.data()));
      EXPECT_EQ(-5, stage.GetLine(line.data()));
      EXPECT_EQ(0, stage.CloseSequentialRead());
      stage.m_FailThread = -1;
      ASSERT_EQ(0, ServerEnvForTests::ReadLines(&stage, nullptr, 41, 33, &got));
      EXPECT_EQ(want, got);
    }
  }
  EXPECT_EQ(src.m_Opens, src.m_Closes);
}

// The count is settled when set and again at each close, never inside a read: a stage set on
// one processor keeps one thread through its read, takes two (and makes its worker) from the
// first read after a close on several processors, and one again after a close on one.
TEST(ThreadMixInOneProcessorTest, TheCountIsSettledWhenSetAndAtEachClose) {
  AloneSwitchForTests on(true);
  MemorySourceForTests src(VekZRect(0, 0, 9, 5), VekEImageTypeDefine::PF_32);
  src.FillPattern(6);
  const std::vector<unsigned char> want = MixReference(src, _VEKZRECT{0, 0, 9, 5}, 4);
  MixStageForTests stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  stage.SetThreadDivAlgolithm(VekEThread::MTDA_SIMPLE);
  std::optional<OneProcessorForTests> pin(std::in_place);
  ASSERT_TRUE(pin->Pinned());
  const bool several = pin->Before() >= 2;
  ASSERT_EQ(0, stage.SetUseThreadNum(2, nullptr));
  ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(1, stage.GetUseThreadNum());
  pin.reset();
  std::vector<unsigned char> line(9 * 4);
  EXPECT_EQ(0, stage.GetLine(line.data()));
  EXPECT_EQ(1, stage.GetUseThreadNum()) << "not inside a read";
  EXPECT_EQ(0, stage.CloseSequentialRead());
  EXPECT_EQ(several ? 2 : 1, stage.GetUseThreadNum());
  std::vector<unsigned char> got;
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(&stage, nullptr, 9, 5, &got));
  EXPECT_EQ(want, got);
  if (several) {
    EXPECT_EQ(2, stage.GetState()) << "its worker made and waiting";
  }
  pin.emplace();
  ASSERT_TRUE(pin->Pinned());
  ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(0, stage.CloseSequentialRead());
  EXPECT_EQ(1, stage.GetUseThreadNum());
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(&stage, nullptr, 9, 5, &got));
  EXPECT_EQ(want, got);
}

}  // namespace
