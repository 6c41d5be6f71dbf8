// The pipeline thread stage: lines equal to the source's, early closes, upstream failures,
// reads without lines, empty rectangles and the worker's life between reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "ServerTestSupport.h"
#include "VekEISThread.h"
#include "VekZCacheManKey.h"
#include "VekZStatus.h"
#include "Win32System.h"

namespace {

// The source's lines of a rectangle inside its image, concatenated.
std::vector<unsigned char> StageExpectedLines(const MemorySourceForTests& src, const _VEKZRECT& r) {
  std::vector<unsigned char> out;
  const int32_t bytes = src.GetPixelBytes();
  for (int32_t y = r.top; y < r.bottom; ++y) {
    out.insert(out.end(), src.PixelAt(r.left, y), src.PixelAt(r.left, y) + static_cast<size_t>(r.right - r.left) * bytes);
  }
  return out;
}

// A stage whose worker thread takes its time to return after its last run, so that an open
// right after a failed run finds the thread still ending.
class SlowEndingStageForTests : public VekEISThread {
 public:
  ~SlowEndingStageForTests() override { EndOneShotThread(); }
  int16_t Run() override {
    const int16_t st = VekEISThread::Run();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return st;
  }
};

// A source that answers a cache key.
class KeyedSourceForStageTests : public MemorySourceForTests {
 public:
  using MemorySourceForTests::MemorySourceForTests;
  int16_t GetCacheManKey(VekZCacheManKey*, VekZCacheManKey*, VekZRect*) const override {
    ++m_KeyAsked;
    return 0;
  }
  mutable int32_t m_KeyAsked = 0;
};

// A stage that tells when one of its sides has begun a wait round, so that a test can hold
// the other side (its gate) until the wait has surely happened, whatever the machine's speed.
class GatedStageForTests : public VekEISThread {
 public:
  using VekEISThread::m_WaitMutex;
  // The worker ends while this part still exists: it calls the stage's virtual functions.
  ~GatedStageForTests() override {
    m_Fifo.EndReference(-1);
    EndOneShotThread();
  }
  // True once a side is inside its 1 ms rounds: it counts as waiting and has let go of the
  // wait's mutex. `ready` must hold first (it rules out a wait that is about to end). False
  // after about a minute: a hang guard only.
  template <class Ready>
  bool WaitForASideInItsRounds(Ready&& ready) {
    for (int i = 0; i < 600000; ++i) {
      if (ready() && m_Waiters.load() > 0) {
        const std::lock_guard<std::mutex> roundBegun(m_WaitMutex);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
  }
  bool WaitForASideInItsRounds() {
    return WaitForASideInItsRounds([] { return true; });
  }
};

class ISThreadTest : public ::testing::Test {
 protected:
  ISThreadTest() : m_Src(VekZRect(0, 0, 37, 61), VekEImageTypeDefine::PF_48) {
    m_Src.FillPattern(11);
    m_Stage.SetSrc(&m_Src);
  }
  MemorySourceForTests m_Src;
  GatedStageForTests m_Stage;
};

TEST_F(ISThreadTest, LinesEqualTheSourceForEveryFIFOSizeAndRectangle) {
  const _VEKZRECT rects[] = {{0, 0, 37, 61}, {5, 9, 30, 40}, {0, 60, 37, 61}, {36, 0, 37, 61}};
  for (const int32_t size : {4, 256}) {
    ASSERT_EQ(0, m_Stage.SetFIFOSize(size));
    for (int repeat = 0; repeat < 3; ++repeat) {
      for (const _VEKZRECT& r : rects) {
        std::vector<unsigned char> got;
        ASSERT_EQ(0, ServerEnvForTests::ReadLines(&m_Stage, &r, r.right - r.left, r.bottom - r.top, &got));
        ASSERT_EQ(StageExpectedLines(m_Src, r), got) << "FIFO " << size << " rect " << r.left << "," << r.top;
      }
    }
  }
  EXPECT_EQ(m_Src.m_Opens, m_Src.m_Closes);
}

TEST_F(ISThreadTest, FIFOSizeBelowFourIsRefused) {
  EXPECT_EQ(-1, m_Stage.SetFIFOSize(3));
  EXPECT_EQ(256, m_Stage.m_FIFOSize);
  EXPECT_EQ(0, m_Stage.SetFIFOSize(4));
  ASSERT_EQ(0, m_Stage.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(4, m_Stage.m_Fifo.GetFreeNum());
  EXPECT_EQ(0, m_Stage.CloseSequentialRead());
}

// Closing after half the lines stops the worker; the next read works normally, with the
// same worker kept or a new one each time.
TEST_F(ISThreadTest, EarlyCloseStopsTheWorkerAndTheNextReadWorks) {
  for (const uint8_t kill : {uint8_t{0}, uint8_t{1}}) {
    m_Stage.SetThreadKillOnClose(kill);
    for (const int32_t size : {4, 256}) {
      m_Stage.SetFIFOSize(size);
      ASSERT_EQ(0, m_Stage.OpenSequentialRead(nullptr, nullptr));
      std::vector<unsigned char> line(37 * 6);
      for (int32_t y = 0; y < 30; ++y) {
        ASSERT_EQ(0, m_Stage.GetLine(line.data()));
        ASSERT_EQ(0, std::memcmp(line.data(), m_Src.PixelAt(0, y), line.size())) << y;
      }
      EXPECT_EQ(0, m_Stage.CloseSequentialRead());
      std::vector<unsigned char> got;
      ASSERT_EQ(0, ServerEnvForTests::ReadLines(&m_Stage, nullptr, 37, 61, &got));
      EXPECT_EQ(m_Src.m_Pixels, got) << "kill " << int(kill) << " FIFO " << size;
    }
  }
  EXPECT_EQ(m_Src.m_Opens, m_Src.m_Closes);
}

// With the kill-on-close flag clear the same worker serves the next read; with it set every
// read gets a new one.
TEST_F(ISThreadTest, WorkerIsKeptBetweenReadsUnlessKilledOnClose) {
  std::vector<unsigned char> got;
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(&m_Stage, nullptr, 37, 61, &got));
  const uint32_t first = m_Stage.GetTaskID();
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(&m_Stage, nullptr, 37, 61, &got));
  EXPECT_EQ(first, m_Stage.GetTaskID());
  m_Stage.SetThreadKillOnClose(1);
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(&m_Stage, nullptr, 37, 61, &got));
  EXPECT_EQ(3, m_Stage.GetState());
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(&m_Stage, nullptr, 37, 61, &got));
  EXPECT_NE(first, m_Stage.GetTaskID());
  EXPECT_EQ(m_Src.m_Pixels, got);
  const VekEISThread::_THREAD_HISTDATA hist = m_Stage.GetThreadHistData();
  EXPECT_EQ(4 * 61, hist.m_ConsumerLines);
  EXPECT_EQ(4 * 61, hist.m_WorkerLines);
}

// The record counts the side that found nothing to take, and its 1 ms rounds. Each side is
// held (by the test, or by the source) until the other has begun a wait round; the 2 ms that
// it is held after that are a lower bound of the wait, whatever the load.
TEST_F(ISThreadTest, TimingRecordCountsTheWaitsOfEitherSide) {
  m_Stage.SetFIFOSize(4);
  std::vector<unsigned char> line(37 * 6);
  // A slow consumer: the worker fills its four buffers and waits for a free one.
  ASSERT_EQ(0, m_Stage.OpenSequentialRead(nullptr, nullptr));
  ASSERT_EQ(0, m_Stage.GetLine(line.data()));
  ASSERT_TRUE(m_Stage.WaitForASideInItsRounds()) << "the worker never waited for a free buffer";
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  for (int32_t y = 1; y < 61; ++y) ASSERT_EQ(0, m_Stage.GetLine(line.data()));
  ASSERT_EQ(0, m_Stage.CloseSequentialRead());
  VekEISThread::_THREAD_HISTDATA hist = m_Stage.GetThreadHistData();
  EXPECT_EQ(61, hist.m_ConsumerLines);
  EXPECT_EQ(61, hist.m_WorkerLines);
  EXPECT_GE(hist.m_WorkerWaits, 1);
  EXPECT_GE(hist.m_WorkerWaitSleeps, 1);
  EXPECT_GE(hist.m_WorkerWaitTime, 2000);
  EXPECT_GT(hist.m_WorkerRunTime, 0);

  // A slow source: the consumer waits for lines. The source holds line 10 until the consumer
  // has taken the ten before it and waits inside its rounds.
  bool consumerWaited = false;
  m_Src.m_Hook = [&](int32_t y) {
    if (y != 10) return;
    consumerWaited = m_Stage.WaitForASideInItsRounds([&] { return m_Stage.m_Fifo.GetFilledNum() == 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  std::vector<unsigned char> got;
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(&m_Stage, nullptr, 37, 61, &got));
  EXPECT_TRUE(consumerWaited) << "the consumer never waited for line 10";
  hist = m_Stage.GetThreadHistData();
  EXPECT_EQ(122, hist.m_ConsumerLines);
  EXPECT_EQ(122, hist.m_WorkerLines);
  EXPECT_GE(hist.m_ConsumerWaits, 1);
  EXPECT_GE(hist.m_ConsumerWaitSleeps, 1);
  EXPECT_GE(hist.m_ConsumerWaitTime, 2000);
  EXPECT_EQ(m_Src.m_Pixels, got);
}

// A source failing at line k: the lines before it (as far as they were queued) arrive, then
// -19000 for every later line. The next read, opened at once, works.
TEST(ISThreadFailureTest, ASourceFailingAtLineKStopsTheReadAndTheNextReadWorks) {
  MemorySourceForTests src(VekZRect(0, 0, 23, 40), VekEImageTypeDefine::PF_32);
  src.FillPattern(5);
  SlowEndingStageForTests stage;
  stage.SetSrc(&src);
  for (const int32_t size : {4, 256}) {
    for (const int32_t k : {0, 1, 17, 39}) {
      stage.SetFIFOSize(size);
      src.m_FailAt = k;
      ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
      std::vector<unsigned char> line(23 * 4);
      int32_t y = 0;
      int16_t st = 0;
      for (; y < 40; ++y) {
        st = stage.GetLine(line.data());
        if (st != 0) break;
        ASSERT_EQ(0, std::memcmp(line.data(), src.PixelAt(0, y), line.size())) << y;
      }
      EXPECT_EQ(VEKZ_ERR_FIFO_ENDED, st) << "k " << k;
      EXPECT_LE(y, k);
      EXPECT_EQ(VEKZ_ERR_FIFO_ENDED, stage.GetLine(line.data()));
      EXPECT_EQ(0, stage.CloseSequentialRead());

      src.m_FailAt = INT32_MIN;
      std::vector<unsigned char> got;
      ASSERT_EQ(0, ServerEnvForTests::ReadLines(&stage, nullptr, 23, 40, &got)) << "k " << k;
      EXPECT_EQ(src.m_Pixels, got);
    }
  }
}

TEST_F(ISThreadTest, OpenAndCloseWithoutLinesRunsNothing) {
  ASSERT_EQ(0, m_Stage.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(0, m_Stage.CloseSequentialRead());
  EXPECT_EQ(0, m_Src.m_Lines);
  EXPECT_EQ(0, m_Stage.GetThreadHistData().m_WorkerLines);
  EXPECT_EQ(1, m_Src.m_Opens);
  EXPECT_EQ(1, m_Src.m_Closes);
  // The worker created by that open serves the next read.
  std::vector<unsigned char> got;
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(&m_Stage, nullptr, 37, 61, &got));
  EXPECT_EQ(m_Src.m_Pixels, got);
}

TEST_F(ISThreadTest, LinesOutsideTheReadAnswerMinusOne) {
  const _VEKZRECT flat{0, 5, 37, 5};
  ASSERT_EQ(0, m_Stage.OpenSequentialRead(&flat, nullptr));
  std::vector<unsigned char> line(37 * 6);
  EXPECT_EQ(-1, m_Stage.GetLine(line.data()));
  EXPECT_EQ(-1, m_Stage.GetLine(nullptr));
  EXPECT_EQ(0, m_Stage.CloseSequentialRead());
  EXPECT_EQ(0, m_Src.m_Lines);

  const _VEKZRECT two{0, 3, 37, 5};
  RecordingProgressForTests progress;
  ASSERT_EQ(0, m_Stage.OpenSequentialRead(&two, &progress));
  EXPECT_EQ(0, m_Stage.GetLine(nullptr));  // consumes a line, progress moves
  EXPECT_EQ(0, m_Stage.GetLine(line.data()));
  EXPECT_EQ(0, std::memcmp(line.data(), m_Src.PixelAt(0, 4), line.size()));
  EXPECT_EQ(-1, m_Stage.GetLine(line.data()));
  EXPECT_EQ(0, m_Stage.CloseSequentialRead());
  ASSERT_GE(progress.m_Positions.size(), 3u);
  EXPECT_EQ(0, progress.m_Positions.front());
  EXPECT_EQ(100, progress.m_Positions.back());
}

// Rows without columns would leave the consumer waiting for ever: the open refuses them and
// leaves nothing open.
TEST_F(ISThreadTest, ARectangleWithoutColumnsIsRefused) {
  const _VEKZRECT rects[] = {{10, 0, 10, 20}, {10, 0, 4, 20}};
  for (const _VEKZRECT& r : rects) {
    EXPECT_EQ(-1, m_Stage.OpenSequentialRead(&r, nullptr));
    EXPECT_EQ(0, m_Stage.m_ReadLock.GetCount());
    EXPECT_EQ(m_Src.m_Opens, m_Src.m_Closes);
  }
  std::vector<unsigned char> got;
  ASSERT_EQ(0, ServerEnvForTests::ReadLines(&m_Stage, nullptr, 37, 61, &got));
  EXPECT_EQ(m_Src.m_Pixels, got);
}

TEST(ISThreadKeyTest, CacheKeyIsTheSources) {
  KeyedSourceForStageTests src(VekZRect(0, 0, 4, 4), VekEImageTypeDefine::PF_32);
  VekEISThread stage;
  stage.SetSrc(&src);
  VekZCacheManKey key, rectKey;
  EXPECT_EQ(0, stage.GetCacheManKey(&key, &rectKey, nullptr));
  EXPECT_EQ(1, src.m_KeyAsked);
  VekEISThread alone;
  EXPECT_EQ(-1, alone.GetCacheManKey(&key, &rectKey, nullptr));
  EXPECT_EQ(3600, stage.GetObjectType());
  EXPECT_STREQ("VekEISThread", stage.GetClassNameString());
}

}  // namespace

namespace {

// Every line of a read of rect into buffers that held `before` in every byte, concatenated.
int16_t ReadLinesOver(VekEImageServer* server, const _VEKZRECT& rect, unsigned char before,
                      std::vector<unsigned char>* out) {
  const int32_t width = rect.right - rect.left, height = rect.bottom - rect.top;
  const size_t line = static_cast<size_t>(width) * server->GetPixelBytes();
  out->assign(line * height, before);
  int16_t st = server->OpenSequentialRead(&rect, nullptr);
  if (st != 0) return st;
  for (int32_t y = 0; y < height && st == 0; ++y) st = server->GetLine(out->data() + line * y);
  const int16_t close = server->CloseSequentialRead();
  return st != 0 ? st : close;
}

TEST_F(ISThreadTest, PixelsOutsideTheSourceAreZeroAsInAReadOfTheSource) {
  // The stage's buffers hold the pixels of the read before; a read reaching past the image
  // must not hand those out where the source has none (the source answers 0 there, whatever
  // the caller's buffer held).
  const _VEKZRECT reads[] = {{-3, -2, 40, 63}, {30, 50, 45, 70}, {-5, 10, 2, 20}, {0, 58, 37, 64},
                             {40, 0, 44, 5}, {0, -4, 37, -1}, {5, 9, 30, 40}};
  for (const int32_t size : {4, 256}) {
    ASSERT_EQ(0, m_Stage.SetFIFOSize(size));
    for (const unsigned char before : {0x00, 0x5A}) {
      for (const _VEKZRECT& r : reads) {
        std::vector<unsigned char> filled, direct, got;
        const _VEKZRECT whole{0, 0, 37, 61};
        ASSERT_EQ(0, ReadLinesOver(&m_Stage, whole, before, &filled));
        ASSERT_EQ(0, ReadLinesOver(&m_Src, r, before, &direct));
        ASSERT_EQ(0, ReadLinesOver(&m_Stage, r, before, &got));
        EXPECT_EQ(direct, got) << "FIFO " << size << " buffer " << int{before} << " rect " << r.left << ","
                               << r.top << "," << r.right << "," << r.bottom;
      }
    }
  }
  EXPECT_EQ(m_Src.m_Opens, m_Src.m_Closes);
}

// Sets the batched wake of a waiting worker for a case and restores it at the end.
struct BatchedWorkerWakeForTests {
  explicit BatchedWorkerWakeForTests(bool on) : m_bBefore(VekEISThread::s_bBatchedWorkerWake.exchange(on)) {}
  ~BatchedWorkerWakeForTests() { VekEISThread::s_bBatchedWorkerWake = m_bBefore; }
  const bool m_bBefore;
};

// A worker that has filled every buffer and waits is woken once a few buffers are free again
// (eight of sixteen), not as each line is taken: the consumer takes seven lines without
// touching the wait's lock, which the test holds (a wake would hold the consumer up there),
// and the line that frees the eighth buffer wakes the worker (it waits for the lock until the
// test lets it go); then the lines go on, the source's.
TEST_F(ISThreadTest, AWaitingWorkerIsWokenOnceAFewBuffersAreFree) {
  BatchedWorkerWakeForTests batched(true);
  ASSERT_EQ(0, m_Stage.SetFIFOSize(16));
  const size_t bytes = 37 * 6;
  std::vector<unsigned char> got(61 * bytes);
  ASSERT_EQ(0, m_Stage.OpenSequentialRead(nullptr, nullptr));
  ASSERT_EQ(0, m_Stage.GetLine(got.data()));
  ASSERT_TRUE(m_Stage.WaitForASideInItsRounds([&] { return m_Stage.m_Fifo.GetFilledNum() == 16; }))
      << "the worker never waited for a free buffer";
  std::atomic<int32_t> taken{1};
  std::atomic<int16_t> status{0};
  {
    std::unique_lock<std::mutex> hold(m_Stage.m_WaitMutex);
    std::thread consumer([&] {
      for (int32_t y = 1; y < 9; ++y) {
        const int16_t st = m_Stage.GetLine(&got[y * bytes]);
        if (st != 0) {
          status = st;
          return;
        }
        ++taken;
      }
    });
    // Ten seconds: a hang guard only.
    for (int i = 0; i < 100000 && taken.load() < 8 && status.load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    EXPECT_GE(taken.load(), 8) << "a line taken with fewer than eight buffers free woke the worker";
    // The ninth line's wake waits for the lock: the line is not taken while the test holds it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(8, taken.load()) << "the eighth free buffer did not wake the worker";
    hold.unlock();
    consumer.join();
  }
  ASSERT_EQ(0, status.load());
  EXPECT_EQ(9, taken.load());
  for (int32_t y = 9; y < 61; ++y) ASSERT_EQ(0, m_Stage.GetLine(&got[y * bytes])) << y;
  ASSERT_EQ(0, m_Stage.CloseSequentialRead());
  EXPECT_EQ(m_Src.m_Pixels, got);
}

// Woken for a few buffers or for each line, the worker gives the source's lines: FIFOs of
// four to 256 buffers, a consumer that takes its lines at once or pauses now and then (so that
// the worker fills every buffer and waits), whole reads and reads closed half-way.
TEST_F(ISThreadTest, TheWorkersWakeGivesTheSameLinesEitherWay) {
  const size_t bytes = 37 * 6;
  for (const bool on : {false, true}) {
    BatchedWorkerWakeForTests batched(on);
    for (const int32_t size : {4, 5, 16, 256}) {
      for (const int32_t pause : {0, 7}) {
        SCOPED_TRACE(std::string(on ? "batched" : "each line") + " FIFO " + std::to_string(size) + " pause " +
                     std::to_string(pause));
        ASSERT_EQ(0, m_Stage.SetFIFOSize(size));
        for (const int32_t lines : {61, 30}) {
          ASSERT_EQ(0, m_Stage.OpenSequentialRead(nullptr, nullptr));
          std::vector<unsigned char> got(static_cast<size_t>(lines) * bytes);
          for (int32_t y = 0; y < lines; ++y) {
            ASSERT_EQ(0, m_Stage.GetLine(&got[y * bytes])) << y;
            if (pause != 0 && y % pause == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
          }
          ASSERT_EQ(0, m_Stage.CloseSequentialRead());
          EXPECT_TRUE(std::equal(got.begin(), got.end(), m_Src.m_Pixels.begin())) << lines << " lines";
        }
      }
    }
  }
  EXPECT_EQ(m_Src.m_Opens, m_Src.m_Closes);
}

}  // namespace

namespace {

// Sets the one-processor switch for a case and restores it at the end.
struct PassThroughSwitchForTests {
  explicit PassThroughSwitchForTests(bool on) : m_bBefore(VekEISThread::s_bPassThroughOnOneProcessor.exchange(on)) {}
  ~PassThroughSwitchForTests() { VekEISThread::s_bPassThroughOnOneProcessor = m_bBefore; }
  const bool m_bBefore;
};

// On one processor the stage reads its source on the consumer's thread (no FIFO, no worker);
// with the switch off its worker fills the FIFO as on several processors. Both give the
// source's lines for reads inside and past the source, dropped lines and progress alike; a
// source failing at line k gives -19000 from there on (at k itself when passed through) and
// the next read is whole.
TEST(ISThreadOneProcessorTest, PassingThroughGivesTheWorkersLinesAndStatuses) {
  OneProcessorForTests pin;
  ASSERT_TRUE(pin.Pinned());
  MemorySourceForTests src(VekZRect(0, 0, 37, 61), VekEImageTypeDefine::PF_48);
  src.FillPattern(11);
  const _VEKZRECT reads[] = {{0, 0, 37, 61}, {5, 9, 30, 40}, {-3, -2, 40, 63}, {30, 50, 45, 70}, {0, -4, 37, -1}};
  std::vector<unsigned char> forms[2];
  for (const bool pass : {false, true}) {
    SCOPED_TRACE(pass ? "passed through" : "worker");
    PassThroughSwitchForTests on(pass);
    GatedStageForTests stage;
    ASSERT_EQ(0, stage.SetSrc(&src));
    ASSERT_EQ(0, stage.SetFIFOSize(4));
    for (const _VEKZRECT& r : reads) {
      std::vector<unsigned char> direct, got;
      ASSERT_EQ(0, ReadLinesOver(&src, r, 0x5A, &direct));
      ASSERT_EQ(0, ReadLinesOver(&stage, r, 0x5A, &got));
      EXPECT_EQ(direct, got) << "rect " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
      forms[pass].insert(forms[pass].end(), got.begin(), got.end());
    }

    // Every other line dropped; the progress runs from 0 to 100 either way.
    RecordingProgressForTests progress;
    ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, &progress));
    EXPECT_EQ(pass, stage.PassesThrough());
    std::vector<unsigned char> line(37 * 6);
    for (int32_t y = 0; y < 61; ++y) {
      ASSERT_EQ(0, stage.GetLine(y % 2 == 0 ? nullptr : line.data())) << y;
      if (y % 2 != 0) {
        ASSERT_EQ(0, std::memcmp(line.data(), src.PixelAt(0, y), line.size())) << y;
      }
    }
    EXPECT_EQ(-1, stage.GetLine(line.data()));
    EXPECT_EQ(0, stage.CloseSequentialRead());
    EXPECT_FALSE(stage.PassesThrough());
    ASSERT_FALSE(progress.m_Positions.empty());
    EXPECT_EQ(100, progress.m_Positions.back());

    for (const int32_t k : {0, 17, 60}) {
      // The source fails at line k once and would give line k when asked again: the stage must
      // not ask it again (a line would go missing).
      src.m_FailAt = k;
      bool failed = false;
      src.m_Hook = [&](int32_t at) {
        if (at == k && failed) src.m_FailAt = INT32_MIN;
        if (at == k) failed = true;
      };
      ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
      int32_t y = 0;
      int16_t st = 0;
      for (; y < 61; ++y) {
        st = stage.GetLine(line.data());
        if (st != 0) break;
        ASSERT_EQ(0, std::memcmp(line.data(), src.PixelAt(0, y), line.size())) << y;
      }
      EXPECT_EQ(VEKZ_ERR_FIFO_ENDED, st) << "k " << k;
      if (pass) {
        EXPECT_EQ(k, y);
      } else {
        EXPECT_LE(y, k);
      }
      EXPECT_EQ(VEKZ_ERR_FIFO_ENDED, stage.GetLine(line.data()));
      EXPECT_EQ(VEKZ_ERR_FIFO_ENDED, stage.GetLine(nullptr));
      EXPECT_EQ(0, stage.CloseSequentialRead());
      src.m_FailAt = INT32_MIN;
      src.m_Hook = nullptr;
      std::vector<unsigned char> got;
      ASSERT_EQ(0, ServerEnvForTests::ReadLines(&stage, nullptr, 37, 61, &got)) << "k " << k;
      EXPECT_EQ(src.m_Pixels, got);
    }
    // Passed through, no worker was ever made and none took a line.
    EXPECT_EQ(pass, stage.GetState() == 0);
    EXPECT_EQ(pass, stage.GetThreadHistData().m_WorkerLines == 0);
  }
  EXPECT_EQ(forms[0], forms[1]);
  EXPECT_EQ(src.m_Opens, src.m_Closes);
}

// The rule is read at each open: a stage that passed its lines through on one processor runs
// its worker again on several, and the other way round, with the same lines.
TEST(ISThreadOneProcessorTest, TheFormFollowsTheProcessorsAtEachOpen) {
  PassThroughSwitchForTests on(true);
  MemorySourceForTests src(VekZRect(0, 0, 19, 23), VekEImageTypeDefine::PF_32);
  src.FillPattern(3);
  GatedStageForTests stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  ASSERT_EQ(0, stage.SetFIFOSize(4));
  const int processors = vekyplatform::ProcessorsAllowed();
  for (int round = 0; round < 4; ++round) {
    const bool alone = round % 2 == 0;
    std::optional<OneProcessorForTests> pin;
    if (alone) {
      pin.emplace();
      ASSERT_TRUE(pin->Pinned());
    }
    ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
    EXPECT_EQ(alone || processors == 1, stage.PassesThrough()) << "round " << round;
    EXPECT_EQ(0, stage.CloseSequentialRead());
    std::vector<unsigned char> got;
    ASSERT_EQ(0, ServerEnvForTests::ReadLines(&stage, nullptr, 19, 23, &got));
    EXPECT_EQ(src.m_Pixels, got) << "round " << round;
  }
}

}  // namespace
