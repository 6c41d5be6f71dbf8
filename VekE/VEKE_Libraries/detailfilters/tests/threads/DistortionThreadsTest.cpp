// The distortion stage on two threads (run under the thread sanitizer too): under each
// division rule and at each resampling the rows equal those of one thread, also when rows are
// skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "DemosaicTestSupport.h"
#include "VekEISFilterDistortion.h"
#include "VekZProgress.h"

namespace {

DevelopSourceForTests* MakeThreadsImage(int32_t width, int32_t height) {
  auto* src = new DevelopSourceForTests(VekZRect(0, 0, width, height), 48);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint16_t* p = reinterpret_cast<uint16_t*>(src->PixelAt(x, y));
      for (int32_t c = 0; c < 3; ++c) p[c] = static_cast<uint16_t>((x * 977 + y * 331 + c * 7919) % 65536);
    }
  return src;
}

// Curve, rotation and keystone at once; skipped rows (null) keep their marker.
// Without the keystone the line rule steps its terms along the line (eight points at a time
// where the processor allows), with it each point is mapped afresh.
std::vector<unsigned char> PullThreads(VekEImageServer* src, int32_t quality, int32_t threads, int32_t rule,
                                       bool skip, bool keystone = true) {
  VekEISFilterDistortion stage;
  stage.SetZoomType(2);
  stage.SetZoomQuality(quality);
  EXPECT_EQ(0, stage.SetSrc(src));
  stage.SetRotateAng(0.04);
  if (keystone) stage.SetAffin(0.4, -0.3, 0.82);
  EXPECT_EQ(0, stage.SetPow3(1.0, 0.7, 0.2, 0.03));
  int32_t used = 0;
  stage.SetUseThreadNum(threads, &used);
  EXPECT_EQ(threads, used);
  stage.SetThreadDivAlgolithm(rule);
  const VekZRect r = src->GetImageRect();
  const int32_t width = static_cast<int32_t>(r.Width()), height = static_cast<int32_t>(r.Height());
  std::vector<unsigned char> out(static_cast<size_t>(width * height * 6), 0xA5);
  const _VEKZRECT rect = r;
  EXPECT_EQ(0, stage.OpenSequentialRead(&rect, nullptr));
  for (int32_t y = 0; y < height; ++y) {
    const bool skipped = skip && y % 4 == 1;
    EXPECT_EQ(0, stage.GetLine(skipped ? nullptr : &out[static_cast<size_t>(y * width * 6)])) << y;
  }
  EXPECT_EQ(0, stage.CloseSequentialRead());
  stage.SetSrc(nullptr);
  return out;
}

TEST(DistortionThreads, TwoThreadsGiveTheRowsOfOne) {
  // Rows wider than the runs in which each thread maps its own pixels (128), with and without
  // the keystone.
  {
    VekZObjContainer<VekEImageServer> wide(MakeThreadsImage(301, 6));
    for (bool keystone : {true, false})
      for (int32_t quality : {2, 3, 5}) {
        const std::vector<unsigned char> one = PullThreads(wide.PeekContents(), quality, 1, 1, false, keystone);
        for (int32_t rule : {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE}) {
          SCOPED_TRACE(testing::Message() << "301 wide, quality " << quality << " rule "
                                          << VekEThread::GetMTDAString(rule) << (keystone ? " keystone" : ""));
          EXPECT_EQ(one, PullThreads(wide.PeekContents(), quality, 2, rule, false, keystone));
        }
      }
  }
  VekZObjContainer<VekEImageServer> holder(MakeThreadsImage(72, 40));
  for (int32_t quality : {2, 3, 5})
    for (bool skip : {false, true}) {
      const std::vector<unsigned char> one = PullThreads(holder.PeekContents(), quality, 1, 1, skip);
      for (int32_t rule : {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE}) {
        SCOPED_TRACE(testing::Message() << "quality " << quality << " rule " << VekEThread::GetMTDAString(rule)
                                        << (skip ? " skipping rows" : ""));
        EXPECT_EQ(one, PullThreads(holder.PeekContents(), quality, 2, rule, skip));
      }
    }
}

// How a hand-off of several rows orders its two threads.
enum class ShareOrder { kFree, kWorkerAfterCaller, kCallerAfterWorker };

// Holds one thread at the start of each hand-off's share until the other thread has ended its
// share of that hand-off (a limit only against a hang).
class ShareGate {
 public:
  explicit ShareGate(ShareOrder order) : m_order(order) {}
  void operator()(int32_t threadIndex, bool end) {
    const int32_t t = threadIndex == 1 ? 1 : 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (end) {
      ++m_ends[t];
      m_changed.notify_all();
      return;
    }
    const int32_t handOff = m_starts[t]++;
    const bool waits = (m_order == ShareOrder::kWorkerAfterCaller && t == 1) ||
                       (m_order == ShareOrder::kCallerAfterWorker && t == 0);
    if (waits && !m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_ends[1 - t] > handOff; }))
      m_timedOut = true;
  }
  bool m_timedOut = false;
  int32_t m_starts[2] = {0, 0};
  int32_t m_ends[2] = {0, 0};

 private:
  ShareOrder m_order;
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

struct HandOffPull {
  int32_t quality = 3;
  int32_t threads = 2;
  int32_t rule = VekEThread::LEFT_RIGHT;
  int32_t rowsPerHandOff = 16;
  bool skip = false;
  bool noVectorPixels = false;
  ShareOrder order = ShareOrder::kFree;
  _VEKZRECT rect{0, 0, 0, 0};  // empty: the source's image rectangle
  bool grey = true;            // else black outside the image
};

// Curve, rotation past the image's edges and keystone; skipped rows keep their marker.
std::vector<unsigned char> PullHandOff(VekEImageServer* src, const HandOffPull& pull) {
  VekEISFilterDistortion stage;
  stage.SetZoomType(5);
  stage.SetZoomQuality(pull.quality);
  EXPECT_EQ(0, stage.SetSrc(src));
  stage.SetRotateAng(0.06);
  stage.SetAffin(0.3, -0.2, 0.82);
  const uint16_t grey[3] = {1000, 2000, 3000};
  if (pull.grey) stage.SetOutOfPixelValue(grey);
  EXPECT_EQ(0, stage.SetPow3(1.0, 0.8, 0.2, 0.03));
  stage.SetUseThreadNum(pull.threads, nullptr);
  stage.SetThreadDivAlgolithm(pull.rule);
  stage.m_RowsPerHandOff = pull.rowsPerHandOff;
  stage.m_bNoVectorPixels = pull.noVectorPixels ? 1 : 0;
  ShareGate gate(pull.order);
  if (pull.order != ShareOrder::kFree) stage.m_RowsShareHook = [&gate](int32_t t, bool end) { gate(t, end); };
  const _VEKZRECT rect = VekZRect::Width(pull.rect) > 0 ? pull.rect : _VEKZRECT(src->GetImageRect());
  const int32_t width = static_cast<int32_t>(VekZRect::Width(rect)), height = rect.bottom - rect.top;
  std::vector<unsigned char> out(static_cast<size_t>(width) * height * 6, 0xA5);
  EXPECT_EQ(0, stage.OpenSequentialRead(&rect, nullptr));
  for (int32_t y = 0; y < height; ++y) {
    const bool skipped = pull.skip && y % 5 == 2;
    EXPECT_EQ(0, stage.GetLine(skipped ? nullptr : &out[static_cast<size_t>(y) * width * 6])) << y;
  }
  EXPECT_EQ(0, stage.CloseSequentialRead());
  EXPECT_FALSE(gate.m_timedOut);
  if (pull.order != ShareOrder::kFree && pull.threads == 2) {
    EXPECT_GT(gate.m_ends[0], 0);
    EXPECT_EQ(gate.m_ends[0], gate.m_ends[1]);
  }
  stage.SetSrc(nullptr);
  return out;
}

// Several rows a hand-off against one thread (and a hand-off a row, the former way): every
// resampling, split and pixel form; the worker held until the calling thread has done every
// row, and the calling thread until the worker has; row counts that leave a short last
// hand-off, skipped rows, a part of the image, a single column.
TEST(DistortionThreads, RowsSharedAHandOffGiveTheRowsOfOne) {
  VekZObjContainer<VekEImageServer> holder(MakeThreadsImage(53, 29));
  struct Case {
    const char* what;
    HandOffPull pull;
  };
  auto with = [](auto&& change) {
    HandOffPull p;
    change(p);
    return p;
  };
  std::vector<Case> cases;
  for (int32_t quality : {2, 3, 5})
    for (int32_t rule : {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE}) {
      cases.push_back({"16 rows", with([&](HandOffPull& p) { p.quality = quality, p.rule = rule; })});
      cases.push_back({"3 rows, skipped rows", with([&](HandOffPull& p) {
                         p.quality = quality, p.rule = rule, p.rowsPerHandOff = 3, p.skip = true;
                       })});
      cases.push_back({"worker after the calling thread", with([&](HandOffPull& p) {
                         p.quality = quality, p.rule = rule, p.order = ShareOrder::kWorkerAfterCaller;
                       })});
      cases.push_back({"calling thread after the worker", with([&](HandOffPull& p) {
                         p.quality = quality, p.rule = rule, p.order = ShareOrder::kCallerAfterWorker;
                       })});
    }
  for (int32_t quality : {3, 5}) {
    cases.push_back({"one pixel a time", with([&](HandOffPull& p) { p.quality = quality, p.noVectorPixels = true; })});
    cases.push_back({"one pixel a time, worker first", with([&](HandOffPull& p) {
                       p.quality = quality, p.noVectorPixels = true, p.order = ShareOrder::kCallerAfterWorker;
                     })});
    cases.push_back({"more rows than the image, black", with([&](HandOffPull& p) {
                       p.quality = quality, p.rowsPerHandOff = 1000, p.grey = false;
                     })});
    cases.push_back({"2 rows, a part past the edges", with([&](HandOffPull& p) {
                       p.quality = quality, p.rowsPerHandOff = 2, p.rect = {-5, 3, 56, 26};
                     })});
    cases.push_back({"a single column, halves", with([&](HandOffPull& p) {
                       p.quality = quality, p.rule = VekEThread::MTDA_SIMPLE, p.rect = {30, 0, 31, 29};
                     })});
    cases.push_back({"a single column, worker first", with([&](HandOffPull& p) {
                       p.quality = quality, p.rect = {30, 0, 31, 29}, p.order = ShareOrder::kCallerAfterWorker;
                     })});
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.what << ", quality " << k.pull.quality << ", rule "
                                    << VekEThread::GetMTDAString(k.pull.rule));
    HandOffPull one = k.pull;
    one.threads = 1;
    one.order = ShareOrder::kFree;
    HandOffPull former = k.pull;
    former.rowsPerHandOff = 1;
    former.order = ShareOrder::kFree;
    const std::vector<unsigned char> reference = PullHandOff(holder.PeekContents(), one);
    EXPECT_EQ(reference, PullHandOff(holder.PeekContents(), former));
    EXPECT_EQ(reference, PullHandOff(holder.PeekContents(), k.pull));
  }
}

// A receiver that cancels at its n-th question.
class CancelAtForTests : public VekZProgress {
 public:
  explicit CancelAtForTests(int32_t at) : m_At(at) {}
  uint8_t IsCancel() override { return ++m_Calls >= m_At ? 1 : 0; }
  int32_t m_At, m_Calls = 0;
};

struct RowsUntilFailure {
  std::vector<int16_t> statuses;  // up to the first failure and the row after it
  std::vector<unsigned char> rows;  // the rows before the failure
  int32_t dstLine = 0;
};

// Pulls until a row fails (and one row more) under a vertical keystone (factor keystone), so
// that the rows at one end reach furthest sideways: with margin >= 0 the horizontal window
// test is narrowed to that many columns after the open; with cancelAt > 0 the progress cancels
// at its cancelAt-th question.
RowsUntilFailure PullUntilFailure(VekEImageServer* src, int32_t quality, int32_t threads, int32_t rowsPerHandOff,
                                  double keystone, int32_t margin, int32_t cancelAt,
                                  ShareOrder order = ShareOrder::kFree) {
  VekEISFilterDistortion stage;
  stage.SetZoomType(0);
  stage.SetZoomQuality(quality);
  EXPECT_EQ(0, stage.SetSrc(src));
  stage.SetAffin(keystone, 0, 0.82);
  EXPECT_EQ(0, stage.Set(1.0, nullptr));
  stage.SetUseThreadNum(threads, nullptr);
  stage.m_RowsPerHandOff = rowsPerHandOff;
  ShareGate gate(order);
  if (order != ShareOrder::kFree) stage.m_RowsShareHook = [&gate](int32_t t, bool end) { gate(t, end); };
  const _VEKZRECT rect = src->GetImageRect();
  const int32_t width = static_cast<int32_t>(VekZRect::Width(rect)), height = rect.bottom - rect.top;
  CancelAtForTests progress(cancelAt > 0 ? cancelAt : INT32_MAX);
  EXPECT_EQ(0, stage.OpenSequentialRead(&rect, &progress));
  if (margin >= 0) stage.m_SrcMarginX = margin;
  RowsUntilFailure r;
  std::vector<unsigned char> line(static_cast<size_t>(width) * 6);
  for (int32_t y = 0; y < height; ++y) {
    const int16_t st = stage.GetLine(line.data());
    r.statuses.push_back(st);
    if (st != 0) {
      r.statuses.push_back(stage.GetLine(line.data()));
      break;
    }
    r.rows.insert(r.rows.end(), line.begin(), line.end());
  }
  r.dstLine = stage.m_DstLine;
  stage.CloseSequentialRead();
  EXPECT_FALSE(gate.m_timedOut);
  stage.SetSrc(nullptr);
  return r;
}

// A row that fails (a position outside the narrowed window, or a cancel from the progress)
// fails at the same row with several rows a hand-off as with a row a hand-off and with one
// thread; the rows before it are the same, the line counter stops there and the next row
// fails too.
TEST(DistortionThreads, RowsSharedAHandOffFailAtTheRowOfOne) {
  constexpr int32_t kHeight = 30;
  VekZObjContainer<VekEImageServer> holder(MakeThreadsImage(40, kHeight));
  VekEImageServer* src = holder.PeekContents();
  for (int32_t quality : {2, 3, 5}) {
    // A keystone and a narrowed window under which the first rows still pass and a later row
    // does not.
    double keystone = 0;
    int32_t margin = -1;
    for (double k : {0.8, -0.8})
      for (int32_t m = 0; m < 40 && margin < 0; ++m) {
        const RowsUntilFailure one = PullUntilFailure(src, quality, 1, 1, k, m, 0);
        if (one.statuses.size() > 4 && one.statuses.size() < kHeight && one.statuses[one.statuses.size() - 2] != 0) {
          keystone = k;
          margin = m;
        }
      }
    ASSERT_GE(margin, 0) << "quality " << quality;
    for (const auto& [what, m, cancelAt] : {std::tuple{"outside the window", margin, 0},
                                            std::tuple{"cancelled", -1, 17}}) {
      SCOPED_TRACE(testing::Message() << what << ", quality " << quality);
      const RowsUntilFailure one = PullUntilFailure(src, quality, 1, 1, keystone, m, cancelAt);
      ASSERT_GE(one.statuses.size(), 2u);
      EXPECT_NE(0, one.statuses.back());
      // The line counter after a cancel and the row past it: a single thread computes that row
      // (and counts it), two threads fail it at the worker's trigger. (After a position outside
      // the window it depends on which thread met the position.)
      const RowsUntilFailure former = PullUntilFailure(src, quality, 2, 1, keystone, m, cancelAt);
      // Either thread alone meets the failing rows when the other is held.
      for (const auto& [rows, order] : {std::pair{1, ShareOrder::kFree}, std::pair{5, ShareOrder::kFree},
                                        std::pair{16, ShareOrder::kFree}, std::pair{5, ShareOrder::kWorkerAfterCaller},
                                        std::pair{5, ShareOrder::kCallerAfterWorker}}) {
        SCOPED_TRACE(testing::Message() << rows << " rows a hand-off, order " << static_cast<int>(order));
        const RowsUntilFailure two = PullUntilFailure(src, quality, 2, rows, keystone, m, cancelAt, order);
        ASSERT_EQ(one.statuses.size(), two.statuses.size());
        EXPECT_EQ(one.statuses[one.statuses.size() - 2], two.statuses[two.statuses.size() - 2]);
        EXPECT_NE(0, two.statuses.back());
        EXPECT_EQ(one.rows, two.rows);
        if (cancelAt > 0) {
          EXPECT_EQ(former.dstLine, two.dstLine);
        }
      }
    }
  }
}

}  // namespace
