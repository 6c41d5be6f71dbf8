// Pyramid factors and the mapping to the original resolution, the two progress streams with
// their divider and throttles, monitoring, the holders shared between threads, and layer
// bitmaps of a server.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "ServerTestSupport.h"
#include "VekEImageServer.h"
#include "VekZColorConvert.h"
#include "VekZTccbConvert.h"
#include "VekZBSBitmap.h"
#include "VekZTccbLayerOpt.h"
#include "VekZcmsTransform.h"

namespace {

class ImageServerProgress : public ServerEnvForTests {};

class PyramidServerForTests : public StubServerForTests {
 public:
  const int32_t* GetPyramidAbility() const override {
    // A 0 ends the list. The array is static because the caller gets a bare pointer to it.
    static const int32_t kFactors[] = {8, 1, 4, 2, 0};  // unsorted, as lists may be
    return kFactors;
  }
};

// The answer is the largest factor that still leaves at least the target size: for 4000 and 1000,
// 4 gives 1000 and fits while 8 gives 500 and doesn't. When no factor fits, the answer is 1, even
// if the full size is below the target.
TEST(ImageServerPyramid, FactorChoice) {
  PyramidServerForTests server;
  // The divisor goes in by pointer so that null can mean no further condition. With 3 none of the
  // factors is accepted and 1 is answered; with 2 the factor 4 still is.
  const int32_t three = 3, two = 2;
  const struct {
    int32_t size, target;
    const int32_t* divisor;
    int32_t want;
  } cases[] = {
      {4000, 1000, nullptr, 4}, {4000, 600, nullptr, 4},  // 4000 / 8 = 500 < 600
      {4000, 400, nullptr, 8},  {4000, 1000, &three, 1},  {4000, 1000, &two, 4},
      {4000, 5000, nullptr, 1},  // none qualifies
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server.CalcPyramidResolutionFact(c.size, c.target, c.divisor), c.want) << c.size << "/" << c.target;
  }
  // The shorter side comes first here: judged by the width of 1000 the answer would be 1, judged
  // by the height of 4000 it is 4.
  server.m_Rect = VekZRect(0, 0, 1000, 4000);  // the larger side counts
  EXPECT_EQ(server.CalcPyramidResolutionFact(1000, nullptr), 4);

  EXPECT_EQ(server.CalcPyramidAutomaticResolutionFact(4000), 1);  // automatic off
  // The value given is the target size for the automatic choice, so the same 4000 that was left at
  // 1 before now gives 4.
  EXPECT_EQ(server.SetPyramidAutomatic(1000), 0);
  EXPECT_EQ(server.CalcPyramidAutomaticResolutionFact(4000), 4);

  // A factor missing from the list is refused and the current one is kept, as the next check
  // shows.
  EXPECT_EQ(server.SetPyramid(3), -1);
  EXPECT_EQ(server.GetNowPyramidResolutionFact(), 1);
  EXPECT_EQ(server.SetPyramid(2), 0);
  EXPECT_EQ(server.GetNowPyramidResolutionFact(), 2);

  // A server that brings no list of its own knows full resolution only: the choice ends at 1 even
  // for a target of 10, and 2 is refused.
  StubServerForTests base;
  EXPECT_EQ(base.CalcPyramidResolutionFact(4000, 10, nullptr), 1);
  EXPECT_EQ(base.SetPyramid(1), 0);
  EXPECT_EQ(base.SetPyramid(2), -1);
}

TEST(ImageServerPyramid, MappingToTheOriginalResolution) {
  PyramidServerForTests server;
  // No mapping is set here; the factor 2.0 read below follows from the pyramid level alone.
  ASSERT_EQ(server.SetPyramid(2), 0);
  VekZMapping2 m = server.GetMappingToOrgResolution();
  EXPECT_EQ(m.GetFactor(), 2.0);
  EXPECT_EQ(m.GetOffset().x, 0.0);
  // The 16-bit fixed-point forms count in units of 1/65536: 2.0 * 65536 = 131072, and the inverse
  // 0.5 * 65536 = 32768.
  EXPECT_EQ(m.GetFactor16(), 131072);
  EXPECT_EQ(m.GetInverse16(), 32768);

  const VekZMapping2 set(3.0, _VEKZVECTOR2{5.0, -7.0});
  // A mapping set explicitly takes the place of the one derived from the pyramid level, which is
  // still 2.
  EXPECT_EQ(server.SetMappingToOrgResolution(set), 0);
  m = server.GetMappingToOrgResolution();
  EXPECT_EQ(m.GetFactor(), 3.0);
  EXPECT_EQ(m.GetIntOffsetY(), -7);
}

TEST(ImageServerProgressStreams, WithoutReceiverNothingHappens) {
  StubServerForTests server;
  EXPECT_EQ(server.ProgressStart(nullptr, 10), 0);
  EXPECT_EQ(server.Progress(3), 0);
  EXPECT_EQ(server.ProgressEnd(), 0);
  // The second stream makes a divider only for a receiver. Without one the start still answers 0,
  // and the calls that follow must manage with an empty holder.
  EXPECT_EQ(server.ProgressStart2(nullptr, 10), 0);
  VekZObjContainer<VekZProgressDivide> divide;
  server.GetProgressDivide(&divide);
  EXPECT_EQ(divide.PeekContents(), nullptr);
  EXPECT_EQ(server.Progress2(3), 0);
  EXPECT_EQ(server.ProgressEnd2(), 0);
}

TEST(ImageServerProgressStreams, CancelAnswersOneOnBothStreams) {
  StubServerForTests server;
  RecordingProgressForTests receiver;
  // The receiver is cancelled before either stream starts, so the first report on each must
  // already bring back the 1.
  receiver.SetCancel(1);
  server.ProgressStart(&receiver, 10);
  EXPECT_EQ(server.Progress(1), 1);
  server.ProgressEnd();
  server.ProgressStart2(&receiver, 10);
  EXPECT_EQ(server.Progress2(1), 1);
  server.ProgressEnd2();
}

TEST(ImageServerProgressStreams, TheDividerMixesBothParts) {
  StubServerForTests server;
  RecordingProgressForTests receiver;
  receiver.StartProgress(100);
  ASSERT_EQ(server.ProgressStart2(&receiver, 100), 0);
  // This holder keeps the divider alive beyond ProgressEnd2, which is what makes the last call of
  // the test on it valid.
  VekZObjContainer<VekZProgressDivide> divide;
  server.GetProgressDivide(&divide);
  ASSERT_NE(divide.PeekContents(), nullptr);
  divide.PeekContents()->StartProgress(100);  // the pre-pass reports through the first face
  divide.PeekContents()->Progress(50, 0);
  // Each part counts for half of the receiver's range: 50 of 100 in the pre-pass is 25 overall.
  EXPECT_EQ(receiver.m_Positions.back(), 25);
  server.Progress2(50);
  // The server's own half adds 50 / 2 = 25 to the 25 already reached by the pre-pass.
  EXPECT_EQ(receiver.m_Positions.back(), 50);
  server.ProgressEnd2();
  // The stream is over: the divider no longer reports.
  const size_t seen = receiver.m_Positions.size();
  // The divider outlives the stream here, but the receiver need not, so after the end a report
  // must not get through to it.
  divide.PeekContents()->Progress(90, 0);
  EXPECT_EQ(receiver.m_Positions.size(), seen);
}

TEST_F(ImageServerProgress, BlockReadReportsBothStreamsAndPassesACancelUp) {
  MemorySourceForTests source(VekZRect(0, 0, 6, 40), VekEImageTypeDefine::PF_32);
  RecordingProgressForTests receiver;
  receiver.StartProgress(100);
  ASSERT_EQ(source.OpenTccbRead(nullptr, &receiver, nullptr), 0);
  ASSERT_FALSE(receiver.m_Positions.empty());
  bool middle = false;
  // The two streams share one receiver, so their reports must never step back. A position strictly
  // between 30 and 70 shows that progress is reported along the way and not just at the start and
  // the end.
  for (size_t i = 1; i < receiver.m_Positions.size(); ++i) {
    EXPECT_LE(receiver.m_Positions[i - 1], receiver.m_Positions[i]) << i;
    middle |= receiver.m_Positions[i] > 30 && receiver.m_Positions[i] < 70;
  }
  EXPECT_TRUE(middle);
  EXPECT_EQ(receiver.m_Positions.back(), 100);
  source.CloseTccbRead();

  RecordingProgressForTests cancelling;
  cancelling.SetCancel(1);
  // The cancel comes back as 1, apart from the negative failure codes, and the half-filled buffer
  // isn't kept.
  EXPECT_EQ(source.OpenTccbRead(nullptr, &cancelling, nullptr), 1);
  EXPECT_EQ(source.GetTccb(), nullptr);
}

// A clock that counts the throttle's measurements.
class CountingClockForTests : public VekYClock {
 public:
  // Time is the number of calls so far, so it moves forward on each call and a grown m_Calls
  // proves that the throttle looked at the clock.
  int64_t NowMicroseconds() override { return ++m_Calls; }
  void SleepMilliseconds(int32_t) override {}
  std::atomic<int64_t> m_Calls{0};
};

// The clock is global because the hook below is a plain function pointer and can't carry an object
// with it.
CountingClockForTests g_ProgressClock;

int16_t ProgressTestActiveSleep(VekZObjContainer<VekEActiveSleep>* holder) {
  holder->ReleaseAndSet(new VekEActiveSleep(&g_ProgressClock));
  return 0;
}

TEST(ImageServerProgressStreams, ThrottleStepsWhileAStreamRuns) {
  StubServerForTests server;
  server.ProgressStart(nullptr, 10);
  EXPECT_EQ(server.m_ActiveSleep.PeekContents(), nullptr);  // the facade hands none
  server.ProgressEnd();

  // From here on each started stream gets a throttle from the hook. It doesn't need a receiver:
  // both streams below are started with null.
  VekEHostServices::SetGetActiveSleepObjectFunc(&ProgressTestActiveSleep);
  const int64_t before = g_ProgressClock.m_Calls;
  server.ProgressStart(nullptr, 10);
  ASSERT_NE(server.m_ActiveSleep.PeekContents(), nullptr);
  EXPECT_EQ(server.Progress(1), 0);
  EXPECT_GT(g_ProgressClock.m_Calls, before);
  server.ProgressEnd();
  EXPECT_EQ(server.m_ActiveSleep.PeekContents(), nullptr);

  server.ProgressStart2(nullptr, 10);
  ASSERT_NE(server.m_ActiveSleep2.PeekContents(), nullptr);
  // Taken after the start, so only the report that follows can have raised the count.
  const int64_t second = g_ProgressClock.m_Calls;
  server.Progress2(1);
  EXPECT_GT(g_ProgressClock.m_Calls, second);
  server.ProgressEnd2();
  EXPECT_EQ(server.m_ActiveSleep2.PeekContents(), nullptr);
  // The hook is shared by all servers of the process and is taken out again so that later tests
  // run without throttles.
  VekEHostServices::SetGetActiveSleepObjectFunc(nullptr);
}

TEST_F(ImageServerProgress, MonitoringResult) {
  StubServerForTests server;
  EXPECT_EQ(server.SetMonitoring(1), 0);
  EXPECT_EQ(server.m_bMonitoring, 1);
  // The holder starts out full to show that a failing request doesn't leave the old buffer in it,
  // where a caller might take it for a result.
  VekZObjContainer<VekZTccb> holder(MakeTccb(4, nullptr, 0));
  EXPECT_EQ(server.GetMonitoringResult(&holder), -1);
  EXPECT_EQ(holder.PeekContents(), nullptr);  // emptied (its buffer disposed of)
  EXPECT_EQ(m_pSection->GetTccbNum(), 0);

  VekZTccb* result = MakeTccb(8, nullptr, 0);
  server.m_MonitoringResult.ReleaseAndSet(result);
  EXPECT_EQ(server.GetMonitoringResult(&holder), 0);
  EXPECT_EQ(holder.PeekContents(), result);
  // This drops the server's reference only. The holder still has the buffer until the next request
  // fails and empties it, and the section's count falls to 0 just then.
  EXPECT_EQ(server.DisposeMonitoringResult(), 0);
  EXPECT_EQ(server.GetMonitoringResult(&holder), -1);
  EXPECT_EQ(m_pSection->GetTccbNum(), 0);
}

TEST_F(ImageServerProgress, BlockReadKeepsItsDividerWhileAnotherThreadEndsTheStream) {
  MemorySourceForTests source(VekZRect(0, 0, 8, 12), VekEImageTypeDefine::PF_32);
  RecordingProgressForTests receiver;
  std::atomic<int> phase{0};
  // The hook runs in the reading thread and stops it at row 4 until the other thread has ended the
  // stream. Phase 1 means that the reader is waiting, phase 2 that the stream is over, so the end
  // falls in the middle of the read on each run.
  source.m_Hook = [&](int32_t y) {
    if (y != 4) return;
    phase.store(1);
    while (phase.load() != 2) std::this_thread::yield();
  };
  std::thread ender([&] {
    while (phase.load() != 1) std::this_thread::yield();
    source.ProgressEnd2();  // releases the server's reference to the divider
    phase.store(2);
  });
  // The source keeps reporting into the divider after the other thread let it go.
  EXPECT_EQ(source.OpenTccbRead(nullptr, &receiver, nullptr), 0);
  ender.join();
  // All 12 rows were read, so ending the stream from outside neither stops nor cancels the block
  // read.
  EXPECT_EQ(source.m_Lines, 12);
  source.CloseTccbRead();
}

TEST(ImageServerHolders, CopiedBothWaysBetweenTwoServers) {
  RecordingProgressForTests receiverA, receiverB;  // outlive the dividers the servers hold
  StubServerForTests a, b;
  a.ProgressStart2(&receiverA, 10);
  b.ProgressStart2(&receiverB, 10);
  VekZProgressDivide* divideA = a.m_ProgressDivide.PeekContents();
  VekZProgressDivide* divideB = b.m_ProgressDivide.PeekContents();
  std::atomic<bool> go{false};
  // The threads copy in opposite directions, so each holder is read by one while the other writes
  // it. A copy that kept one holder locked while waiting for the other could hang here, and an
  // unlocked one could lose a reference.
  auto copier = [&go](const VekEImageServer* from, VekEImageServer* to) {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 20000; ++i) {
      from->GetProgressDivide(&to->m_ProgressDivide);
      from->GetMonitoringResult(&to->m_MonitoringResult);
    }
  };
  std::thread one(copier, &a, &b);
  std::thread two(copier, &b, &a);
  // Both threads wait for this flag, so that their loops overlap instead of running one after the
  // other.
  go.store(true);
  one.join();
  two.join();
  // Both end up sharing one of the two dividers; the other went with its last holder.
  VekZProgressDivide* left = a.m_ProgressDivide.PeekContents();
  EXPECT_EQ(left, b.m_ProgressDivide.PeekContents());
  EXPECT_TRUE(left == divideA || left == divideB);
  // One reference for each server after 40000 copies: a higher count would mean a leaked
  // reference, a lower one a divider released too early.
  EXPECT_EQ(left->GetRefCount(), 2);
}

// ---- layer bitmaps ----

// A layer bitmap that records the converter it was given.
class BitmapForTests : public VekZBSBitmap {
 public:
  // The live count lets the tests see that deleting what CreateBS returned really ends the bitmap.
  explicit BitmapForTests(VekZTccb* tccb) : VekZBSBitmap(tccb), m_pTccb(tccb) { ++s_Alive; }
  ~BitmapForTests() override { --s_Alive; }
  int16_t SetTccbConvert(const VekZTccbConvertBase* converter, int32_t kind) override {
    m_Kind = kind;
    // The converter is copied because the pointer is only known to be good during the call, while
    // the test examines it after CreateBS has returned. Another kind of converter leaves
    // m_Converter null.
    if (const auto* c = dynamic_cast<const VekZTccbConvert64to32*>(converter))
      m_Converter = std::make_unique<VekZTccbConvert64to32>(*c);
    return VekZBSBitmap::SetTccbConvert(converter, kind);
  }
  VekZTccb* m_pTccb;
  int32_t m_Kind = 0;
  std::unique_ptr<VekZTccbConvert64to32> m_Converter;
  static inline int s_Alive = 0;
};

VekZBSBase* ProgressTestCreateBitmap(VekZTccb* tccb) { return new BitmapForTests(tccb); }

class InvertingTransformForTests : public VekZcmsTransform {
 public:
  uint8_t TransformPixels32(const _VEKZPIXEL32*, _VEKZPIXEL32*, int32_t) override { return 0; }
  uint8_t TransformPixels48(const _VEKZPIXEL48*, _VEKZPIXEL32*, int32_t) override { return 0; }
  int16_t ConvertTccb(VekZTccb* tccb, VekZTccb* second) override {
    m_pSeen = tccb;
    m_pSecond = second;
    return 0;
  }
  VekZTccb* m_pSeen = nullptr;
  // Starts as a marker that isn't null and is never followed, so finding null later proves that
  // null was passed.
  VekZTccb* m_pSecond = reinterpret_cast<VekZTccb*>(1);
};

TEST_F(ImageServerProgress, LayerBitmapShowsTheValueRange) {
  // The rectangle starts away from the origin so that the placement of the bitmap can be checked
  // at the end.
  MemorySourceForTests wide(VekZRect(10, 20, 30, 35), VekEImageTypeDefine::PF_48);
  wide.m_Max = {4087, 4087, 4087, 65535};
  wide.FillPattern();
  EXPECT_EQ(wide.CreateBS(nullptr, nullptr), nullptr);  // no factory installed
  EXPECT_EQ(m_pSection->GetTccbNum(), 0);

  {
      // The whole set is read, one entry changed and the set written back, which leaves the other
      // factories as they were.
      VekEHostServices::Factories factories = VekEHostServices::GetFactories();
      factories.createBSBitmap = &ProgressTestCreateBitmap;
      VekEHostServices::SetFactories(factories);
    }
  InvertingTransformForTests transform;
  VekZBSBase* made = wide.CreateBS(nullptr, &transform);
  ASSERT_NE(made, nullptr);
  BitmapForTests* bitmap = static_cast<BitmapForTests*>(made);
  // The transform worked on the very buffer that the bitmap shows, not on a copy.
  EXPECT_EQ(transform.m_pSeen, bitmap->m_pTccb);
  EXPECT_EQ(transform.m_pSecond, nullptr);
  EXPECT_EQ(wide.GetTccb(), nullptr);  // the block read was closed
  ASSERT_NE(bitmap->m_Converter, nullptr);
  EXPECT_EQ(bitmap->m_Kind, -1);
  const VekZColorConvert* convert = bitmap->m_Converter->GetConvert();
  ASSERT_NE(convert, nullptr);
  const _VEKZPIXEL32 top = convert->ConvertTo32(_VEKZPIXEL64{4087, 4087, 4087, 65535});
  // The source's maximum of 4087 is stretched to full brightness. Scaled by the whole 16-bit range
  // it would come out near 15, almost black.
  EXPECT_EQ(top.b, 255);
  EXPECT_EQ(top.a, 255);
  EXPECT_EQ(convert->ConvertTo32(_VEKZPIXEL64{0, 0, 0, 0}).r, 0);
  // Placed at the buffer's valid rectangle.
  const VekZMapping2 place = made->GetMapping(nullptr);
  // The mapping leads from image to buffer positions, so the corner (10, 20) is taken off: image
  // column 10 is buffer column 10 - 10 = 0.
  EXPECT_EQ(place.GetIntOffsetX(), -10);
  EXPECT_EQ(place.GetIntOffsetY(), -20);
  // The bitmap owns its buffer; the section's count falls back to 0 with it.
  delete made;
  EXPECT_EQ(m_pSection->GetTccbNum(), 0);

  // A 32-bit source is accepted with the full range 0 to 255 but not with a channel ending at 200.
  // A 64-bit one may have a narrower range if its three color channels agree; alpha may differ, as
  // 0 to 255 beside 16 to 4095 does.
  const struct {
    VekEImageTypeDefine::_PIXEL_FORMAT format;
    _VEKZPIXEL64 min, max;
    bool made;
  } cases[] = {
      {VekEImageTypeDefine::PF_32, {0, 0, 0, 0}, {255, 255, 255, 255}, true},
      {VekEImageTypeDefine::PF_32, {0, 0, 0, 0}, {200, 255, 255, 255}, false},
      {VekEImageTypeDefine::PF_64, {0, 0, 0, 0}, {4095, 4095, 4087, 65535}, false},  // channels differ
      {VekEImageTypeDefine::PF_64, {16, 16, 16, 0}, {4095, 4095, 4095, 255}, true},
      {VekEImageTypeDefine::PF_24, {0, 0, 0, 0}, {255, 255, 255, 0}, false},  // no block read
  };
  for (const auto& c : cases) {
    MemorySourceForTests source(VekZRect(0, 0, 5, 4), c.format);
    source.m_Min = c.min;
    source.m_Max = c.max;
    const _VEKZRECT part{1, 1, 4, 3};
    VekZBSBase* bs = source.CreateBS(&part, nullptr);
    EXPECT_EQ(bs != nullptr, c.made) << c.format << " " << c.max.b;
    // A refused case gives null, which delete accepts. The two counts below then show that a
    // refusal leaves neither a bitmap nor a buffer behind.
    delete bs;
    EXPECT_EQ(BitmapForTests::s_Alive, 0);
    EXPECT_EQ(m_pSection->GetTccbNum(), 0);
  }
  {
      VekEHostServices::Factories factories = VekEHostServices::GetFactories();
      // The factories are shared by the process, so the test's own is removed and later tests
      // start without one.
      factories.createBSBitmap = nullptr;
      VekEHostServices::SetFactories(factories);
    }
}

}  // namespace
