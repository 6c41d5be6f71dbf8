// The demosaic frame: colour addresses of lines and runs, access-region runs, skipped lines,
// the rows a stage receives with and without margins, refused sources and reads, the stage's
// start and end pairing, and the sharing of runs with the worker thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "DemosaicTestSupport.h"
#include "VekEISDevelopDemosaicBaseT.h"
#include "VekEISThread.h"
#include "VekEImageServerFilter.h"
#include "VekERegion.h"
#include "VekZGlobalFlags.h"
#include "VekZPolygon2.h"
#include "VekZStatus.h"

namespace {

// What one DemosaicLine call received.
struct FrameCallForTests {
  int32_t line;
  int32_t offset;  // dst - the line's start, in pixels
  int32_t count;
  int32_t address;
  int32_t threadIndex;
  int32_t threadCount;
  bool monitor;
};

// A stage that writes, for pixel i of a run: b = its source sample, g = the sample of the
// line above (0 without margins), r = its colour address + 100. It records every call.
class FrameProbeStageForTests : public VekEISDevelopDemosaicBaseT<unsigned short, 17, _VEKZPIXEL48, 48> {
 public:
  int32_t GetObjectType() const override { return 4998; }
  int32_t GetMaxThreadAbility() const override { return m_Ability; }
  int32_t GetBandLines() const override { return m_Band; }
  int16_t StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) override {
    ++m_Starts;
    m_StartWidth = width;
    *columnMargin = m_WantColumns;
    *lineMargin = m_WantLines;
    return m_StartStatus;
  }
  int16_t DemosaicLine(_VEKZPIXEL48* dst, const unsigned short* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                       int32_t threadCount) override {
    if (m_BeforeLine) m_BeforeLine(threadIndex);
    {
      std::lock_guard<std::mutex> hold(m_CallsLock);
      m_Calls.push_back(FrameCallForTests{LineOfCall(dst), static_cast<int32_t>(dst - m_pLineStart), count,
                                          static_cast<int32_t>(colourAddress), threadIndex, threadCount,
                                          monitor != nullptr});
    }
    m_CallMade.notify_all();
    if (threadIndex == m_FailThread) return -5;
    const bool windowed = m_WantColumns > 0 || m_WantLines > 0;
    auto pixel = [&](int32_t i) {
      const int32_t a = VekEDevelopColorAddressAt(colourAddress, i, 0);
      dst[i] = _VEKZPIXEL48{rows[0][i], static_cast<uint16_t>(windowed ? rows[-1][i] : 0),
                            static_cast<uint16_t>(a + 100)};
      if (m_SpinPerPixel > 0) {
        volatile uint32_t sink = 0;
        for (int32_t k = 0; k < m_SpinPerPixel; ++k) sink = sink + static_cast<uint32_t>(k);
      }
    };
    // Whole lines (one thread, or a band's line): no split.
    if (threadCount < 2) {
      for (int32_t i = 0; i < count; ++i) pixel(i);
    } else {
      ForEachItem(threadIndex, threadCount, pixel);
    }
    return 0;
  }
  int16_t EndDemosaic() override {
    ++m_Ends;
    return 0;
  }

  // Reads every line of rect into out (rect width x height pixels).
  int16_t ReadAll(const _VEKZRECT& rect, std::vector<_VEKZPIXEL48>* out) {
    const int32_t width = rect.right - rect.left;
    out->assign(static_cast<size_t>(width) * (rect.bottom - rect.top), _VEKZPIXEL48{7, 7, 7});
    int16_t st = OpenSequentialRead(&rect, nullptr);
    if (st != 0) return st;
    for (int32_t y = rect.top; y < rect.bottom && st == 0; ++y) {
      m_pLineStart = out->data() + static_cast<size_t>(y - rect.top) * width;
      st = GetLine(m_pLineStart);
    }
    const int16_t close = CloseSequentialRead();
    return st != 0 ? st : close;
  }

  int32_t m_WantColumns = 1;
  int32_t m_WantLines = 1;
  int16_t m_StartStatus = 0;
  int32_t m_Ability = 1;
  int32_t m_Band = 1;
  int32_t m_FailThread = -1;
  int32_t m_SpinPerPixel = 0;
  int32_t m_Starts = 0, m_Ends = 0, m_StartWidth = -1;
  _VEKZPIXEL48* m_pLineStart = nullptr;
  std::mutex m_CallsLock;
  std::condition_variable m_CallMade;  // notified after each call is recorded
  std::vector<FrameCallForTests> m_Calls;
  std::function<void(int32_t threadIndex)> m_BeforeLine;  // called first by DemosaicLine when set
};

bool SamePixel(const _VEKZPIXEL48& a, const _VEKZPIXEL48& b) { return a.b == b.b && a.g == b.g && a.r == b.r; }

// A raw source of w x h whose sample (x, y) is 1000 + 100 y + x.
struct FrameRawForTests : DevelopSourceForTests {
  FrameRawForTests(int32_t w, int32_t h, int32_t address) : DevelopSourceForTests(VekZRect(0, 0, w, h), 17) {
    m_ColorAddress = address;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) Sample(x, y) = static_cast<uint16_t>(1000 + 100 * y + x);
  }
};

TEST(DemosaicFrameTest, ColourAddressRule) {
  const struct {
    int32_t a, x, y, want;
  } cases[] = {
      {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 1, 2}, {0, 1, 1, 3}, {3, 1, 1, 0}, {2, 1, 0, 3},
      {6, 0, 1, 4}, {6, 1, 1, 5}, {5, 1, 0, 4}, {9, 1, 1, 10}, {11, 0, 1, 9},
      {12, 0, 0, -1}, {12, 1, 1, -1}, {40, 0, 0, -1},
      {-1, 0, 0, -1}, {-1, 1, 0, -2}, {-1, 1, 1, -4}, {-3, 0, 1, -1},
      {0, -1, 0, 1}, {0, 0, -1, 2},  // coordinates left of and above the image keep their phase
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, VekEDevelopColorAddressAt(c.a, c.x, c.y)) << c.a << " at " << c.x << "," << c.y;
  }
}

// Lines and whole-line runs of a read starting at column 1: the address of each line's first
// pixel comes from absolute coordinates.
TEST(DemosaicFrameTest, LineAddressesFollowTheAbsolutePosition) {
  const struct {
    int32_t source;
    _VEKZRECT rect;
    std::vector<int32_t> want;  // per line
  } cases[] = {
      {0, {1, 0, 7, 4}, {1, 3, 1, 3}},
      {0, {0, 1, 6, 4}, {2, 0, 2}},
      {3, {1, 1, 7, 3}, {0, 2}},
      {6, {0, 0, 6, 2}, {6, 4}},
      {12, {0, 0, 6, 2}, {-1, -1}},
      {0, {-1, -1, 5, 2}, {3, 1, 3}},  // reaching outside the image
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    FrameRawForTests raw(8, 6, c.source);
    FrameProbeStageForTests stage;
    ASSERT_EQ(0, stage.SetSrc(&raw));
    std::vector<_VEKZPIXEL48> out;
    ASSERT_EQ(0, stage.ReadAll(c.rect, &out));
    ASSERT_EQ(c.want.size(), stage.m_Calls.size());
    for (size_t k = 0; k < c.want.size(); ++k) {
      EXPECT_EQ(c.rect.top + static_cast<int32_t>(k), stage.m_Calls[k].line);
      EXPECT_EQ(c.want[k], stage.m_Calls[k].address);
      EXPECT_EQ(0, stage.m_Calls[k].offset);
      EXPECT_EQ(c.rect.right - c.rect.left, stage.m_Calls[k].count);
    }
    EXPECT_EQ(1, stage.m_Starts);
    EXPECT_EQ(1, stage.m_Ends);
    EXPECT_EQ(c.rect.right - c.rect.left, stage.m_StartWidth);
  }
}

// The rows a stage receives: with margins the window around the current line, with margins
// 0 and 0 exactly the current line; pixels outside the image are the window's fill.
TEST(DemosaicFrameTest, RowsWithAndWithoutMargins) {
  for (const int32_t margins : {0, 1, 3}) {
    SCOPED_TRACE(margins);
    FrameRawForTests raw(8, 6, 0);
    FrameProbeStageForTests stage;
    stage.m_WantColumns = margins;
    stage.m_WantLines = margins;
    ASSERT_EQ(0, stage.SetSrc(&raw));
    const _VEKZRECT rect{0, 0, 8, 6};
    std::vector<_VEKZPIXEL48> out;
    ASSERT_EQ(0, stage.ReadAll(rect, &out));
    for (int32_t y = 0; y < 6; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        const _VEKZPIXEL48& p = out[static_cast<size_t>(y) * 8 + x];
        EXPECT_EQ(raw.Sample(x, y), p.b) << x << "," << y;
        // Line -1 repeats line 1 (same phase); without margins g stays 0.
        const uint16_t above = margins == 0 ? 0 : raw.Sample(x, y == 0 ? 1 : y - 1);
        EXPECT_EQ(above, p.g) << x << "," << y;
      }
    }
  }
}

TEST(DemosaicFrameTest, NullRectReadsTheValidRectangle) {
  FrameRawForTests raw(6, 4, 0);
  FrameProbeStageForTests stage;
  ASSERT_EQ(0, stage.SetSrc(&raw));
  ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
  EXPECT_EQ(VekZRect(0, 0, 6, 4), VekZRect(stage.GetFilteringRect()));
  EXPECT_EQ(6, stage.m_StartWidth);
  std::vector<_VEKZPIXEL48> line(6);
  stage.m_pLineStart = line.data();
  EXPECT_EQ(0, stage.GetLine(line.data()));
  EXPECT_EQ(1, stage.m_CurrentLine);
  EXPECT_EQ(0, stage.CloseSequentialRead());
  EXPECT_EQ(0, stage.m_CurrentLine);
}

// A skipped line calls no stage and the next line is still the right one.
TEST(DemosaicFrameTest, SkippedLinesCallNoStage) {
  FrameRawForTests raw(8, 6, 0);
  FrameProbeStageForTests stage;
  ASSERT_EQ(0, stage.SetSrc(&raw));
  const _VEKZRECT rect{0, 0, 8, 6};
  ASSERT_EQ(0, stage.OpenSequentialRead(&rect, nullptr));
  std::vector<_VEKZPIXEL48> line(8, _VEKZPIXEL48{7, 7, 7});
  stage.m_pLineStart = line.data();
  EXPECT_EQ(0, stage.GetLine(nullptr));
  EXPECT_EQ(0, stage.GetLine(nullptr));
  EXPECT_TRUE(stage.m_Calls.empty());
  EXPECT_EQ(2, stage.m_CurrentLine);
  ASSERT_EQ(0, stage.GetLine(line.data()));
  ASSERT_EQ(1u, stage.m_Calls.size());
  EXPECT_EQ(2, stage.m_Calls[0].line);
  EXPECT_EQ(0, stage.m_Calls[0].address);  // line 2 has the phase of line 0
  for (int32_t x = 0; x < 8; ++x) {
    EXPECT_EQ(raw.Sample(x, 2), line[x].b);
    EXPECT_EQ(raw.Sample(x, 1), line[x].g);
  }
  EXPECT_EQ(0, stage.CloseSequentialRead());
}

// Sources of another format are refused when linked; one that got past the link (through the
// filter base) or whose pixel size disagrees with its format is refused by the open before
// the stage is asked.
TEST(DemosaicFrameTest, WrongSourceIsRefused) {
  FrameProbeStageForTests stage;
  DevelopSourceForTests rgb(VekZRect(0, 0, 8, 6), 48);
  EXPECT_EQ(-1, stage.SetSrc(&rgb));
  EXPECT_EQ(nullptr, stage.GetSrc());
  const _VEKZRECT rect{0, 0, 8, 6};
  EXPECT_EQ(-1, stage.OpenSequentialRead(&rect, nullptr));  // no source

  stage.VekEImageServerFilter::SetSrc(&rgb);
  EXPECT_EQ(-1, stage.OpenSequentialRead(&rect, nullptr));

  DevelopSourceForTests oddSize(VekZRect(0, 0, 8, 6), 17);
  oddSize.m_Bytes = 6;
  oddSize.m_Pixels.assign(8 * 6 * 6, 0);
  ASSERT_EQ(0, stage.SetSrc(&oddSize));
  EXPECT_EQ(-1, stage.OpenSequentialRead(&rect, nullptr));
  EXPECT_EQ(0, stage.m_Starts);
  EXPECT_EQ(0, stage.m_Ends);
  EXPECT_EQ(0, rgb.m_Opens + oddSize.m_Opens);
  // The refused opens left the read lock free for another thread.
  std::thread other([&] {
    EXPECT_TRUE(stage.m_DemosaicReadLock.LockNoWait());
    stage.m_DemosaicReadLock.Unlock();
  });
  other.join();
}

// Every successful start is paired with one end: a refusal by the stage is returned as it
// stands, a window that cannot open ends the stage, a close ends it.
TEST(DemosaicFrameTest, StartAndEndArePaired) {
  FrameRawForTests raw(8, 6, 0);
  {
    FrameProbeStageForTests stage;
    stage.m_StartStatus = -33;
    ASSERT_EQ(0, stage.SetSrc(&raw));
    const _VEKZRECT rect{0, 0, 8, 6};
    EXPECT_EQ(-33, stage.OpenSequentialRead(&rect, nullptr));
    EXPECT_EQ(1, stage.m_Starts);
    EXPECT_EQ(0, stage.m_Ends);
  }
  for (const int32_t margins : {-1, 0, 2}) {
    SCOPED_TRACE(margins);
    FrameProbeStageForTests stage;
    stage.m_WantColumns = margins;
    stage.m_WantLines = margins;
    ASSERT_EQ(0, stage.SetSrc(&raw));
    const _VEKZRECT empty{3, 3, 3, 5};  // no columns: the window refuses it
    EXPECT_EQ(-1, stage.OpenSequentialRead(&empty, nullptr));
    EXPECT_EQ(1, stage.m_Starts);
    EXPECT_EQ(1, stage.m_Ends);
    EXPECT_EQ(nullptr, stage.m_SrcLine.GetPtr());
  }
}

// A failing source line fails the line without advancing the current line.
TEST(DemosaicFrameTest, AFailingSourceLineIsPassedOn) {
  for (const int32_t margins : {0, 1}) {
    SCOPED_TRACE(margins);
    FrameRawForTests raw(8, 6, 0);
    raw.m_FailAt = 3;
    FrameProbeStageForTests stage;
    stage.m_WantColumns = margins;
    stage.m_WantLines = margins;
    ASSERT_EQ(0, stage.SetSrc(&raw));
    const _VEKZRECT rect{0, 0, 8, 6};
    ASSERT_EQ(0, stage.OpenSequentialRead(&rect, nullptr));
    std::vector<_VEKZPIXEL48> line(8);
    stage.m_pLineStart = line.data();
    int16_t st = 0;
    int32_t y = 0;
    for (; y < 6 && st == 0; ++y) st = stage.GetLine(line.data());
    EXPECT_EQ(-7, st);
    EXPECT_EQ(y - 1, stage.m_CurrentLine);
    stage.CloseSequentialRead();
  }
}

// Without margins a stage's runs read the window's centre row where it lies: the lines, the
// calls, the statuses and the source's lines are those of the row copied out first.
TEST(DemosaicFrameTest, CentreRowsInPlaceAreTheRowsCopied) {
  struct Case {
    const char* what;
    int32_t w, h;
    _VEKZRECT rect;  // empty: the whole image
    int32_t failAt;
    int32_t ability;
  };
  std::vector<Case> cases;
  for (int32_t w = 1; w <= 17; ++w) cases.push_back({"width", w, 5, {0, 0, 0, 0}, INT32_MIN, 1});
  cases.push_back({"first and last rows, off the origin", 15, 9, {3, 0, 14, 9}, INT32_MIN, 1});
  cases.push_back({"a middle rectangle", 15, 9, {5, 3, 10, 6}, INT32_MIN, 1});
  cases.push_back({"one row", 9, 7, {2, 4, 9, 5}, INT32_MIN, 1});
  cases.push_back({"rows and columns beside the image", 9, 7, {-2, -2, 11, 9}, INT32_MIN, 1});
  cases.push_back({"two threads share the runs", 13, 8, {0, 0, 0, 0}, INT32_MIN, 2});
  cases.push_back({"the source fails part way", 11, 9, {0, 0, 0, 0}, 5, 1});
  cases.push_back({"the source fails at the first row", 11, 9, {0, 0, 0, 0}, 0, 1});

  const uint8_t saved = VekEImageServerFilterBuffer::s_bCentreRowInPlace;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << " " << c.w << "x" << c.h);
    const _VEKZRECT rect = c.rect.right > c.rect.left ? c.rect : _VEKZRECT{0, 0, c.w, c.h};
    std::vector<_VEKZPIXEL48> out[2];
    int16_t status[2] = {0, 0};
    std::vector<FrameCallForTests> calls[2];
    int32_t lines[2] = {0, 0};  // the source's next row, opens and closes
    for (const uint8_t inPlace : {uint8_t{0}, uint8_t{1}}) {
      VekEImageServerFilterBuffer::s_bCentreRowInPlace = inPlace;
      FrameRawForTests raw(c.w, c.h, 1);
      raw.m_FailAt = c.failAt;
      FrameProbeStageForTests stage;
      stage.m_WantColumns = 0;
      stage.m_WantLines = 0;
      stage.m_Ability = c.ability;
      ASSERT_EQ(0, stage.SetSrc(&raw));
      int32_t used = 0;
      stage.SetUseThreadNum(c.ability, &used);
      status[inPlace] = stage.ReadAll(rect, &out[inPlace]);
      calls[inPlace] = stage.m_Calls;
      lines[inPlace] = raw.m_Y * 100 + raw.m_Opens * 10 + raw.m_Closes;
    }
    EXPECT_EQ(status[0], status[1]);
    EXPECT_EQ(lines[0], lines[1]);
    ASSERT_EQ(out[0].size(), out[1].size());
    for (size_t i = 0; i < out[0].size(); ++i) EXPECT_TRUE(SamePixel(out[0][i], out[1][i])) << i;
    ASSERT_EQ(calls[0].size(), calls[1].size());
    for (size_t i = 0; i < calls[0].size(); ++i) {
      EXPECT_EQ(calls[0][i].line, calls[1][i].line);
      EXPECT_EQ(calls[0][i].offset, calls[1][i].offset);
      EXPECT_EQ(calls[0][i].count, calls[1][i].count);
      EXPECT_EQ(calls[0][i].address, calls[1][i].address);
    }
    if (c.failAt == INT32_MIN) {
      EXPECT_EQ(0, status[1]);
      // Inside the image each pixel is its source sample.
      for (int32_t y = std::max(rect.top, 0); y < std::min(rect.bottom, c.h); ++y)
        for (int32_t x = std::max(rect.left, 0); x < std::min(rect.right, c.w); ++x)
          EXPECT_EQ(1000 + 100 * y + x,
                    out[1][static_cast<size_t>(y - rect.top) * (rect.right - rect.left) + (x - rect.left)].b)
              << x << "," << y;
    } else {
      EXPECT_EQ(-7, status[1]);
    }
  }
  VekEImageServerFilterBuffer::s_bCentreRowInPlace = saved;
}

class DemosaicFrameRegionTest : public ::testing::Test {
 protected:
  void SetUp() override { VekZGlobalFlags::m_bSupportVekERegion = 1; }
  void TearDown() override { VekZGlobalFlags::m_bSupportVekERegion = 0; }
  static VekERegion RegionOf(std::initializer_list<_VEKZVECTOR2> points) {
    VekZPolygon2 polygon;
    for (const _VEKZVECTOR2& p : points) polygon.InsBottom(p);
    VekERegion region;
    region.Set(&polygon);
    return region;
  }
};

// Inside an access region only the region's runs are computed, each with its own colour
// address and offset; the rest of dst is left as it was.
TEST_F(DemosaicFrameRegionTest, OnlyTheRunsInsideTheRegionAreComputed) {
  FrameRawForTests raw(12, 6, 0);
  FrameProbeStageForTests stage;
  ASSERT_EQ(0, stage.SetSrc(&raw));
  // A U shape: lines 2 to 4 cross it in two runs, line 5 in one.
  const VekERegion region = RegionOf({{2, 1}, {4, 1}, {4, 5}, {7, 5}, {7, 1}, {9, 1}, {9, 6}, {2, 6}});
  ASSERT_EQ(0, stage.SetAccessRegion(&region));
  ASSERT_TRUE(stage.HasValidAccessRegion());
  const _VEKZRECT rect{1, 0, 12, 6};
  std::vector<_VEKZPIXEL48> out;
  ASSERT_EQ(0, stage.ReadAll(rect, &out));
  std::vector<FrameCallForTests> line3;
  for (const FrameCallForTests& c : stage.m_Calls) {
    EXPECT_GE(c.line, 1);  // line 0 lies outside: no call
    if (c.line == 3) line3.push_back(c);
  }
  int32_t spans[8];
  const int32_t n = stage.CalcAccessRegionCrossPoint(3, spans, 8, &rect);
  ASSERT_EQ(4, n);
  ASSERT_EQ(2u, line3.size());
  for (int32_t k = 0; k < 2; ++k) {
    EXPECT_EQ(spans[2 * k] - rect.left, line3[k].offset);
    EXPECT_EQ(spans[2 * k + 1] - spans[2 * k] + 1, line3[k].count);
    // Line 3 from column 1 starts at B (3); a run at an odd offset starts at GinB (2).
    EXPECT_EQ(line3[k].offset & 1 ? 2 : 3, line3[k].address);
  }
  // Outside the runs dst keeps its contents, inside it holds the source.
  for (int32_t x = rect.left; x < rect.right; ++x) {
    const _VEKZPIXEL48& p = out[static_cast<size_t>(3) * 11 + (x - rect.left)];
    const bool inside = (x >= spans[0] && x <= spans[1]) || (x >= spans[2] && x <= spans[3]);
    EXPECT_EQ(inside ? raw.Sample(x, 3) : 7, p.b) << x;
  }
  for (int32_t x = 0; x < 11; ++x) EXPECT_TRUE(SamePixel(out[x], _VEKZPIXEL48{7, 7, 7}));  // line 0
}

// A line that crosses the region outline in more than 16 runs is treated like a line
// outside: nothing computed, dst untouched, the line counted.
TEST_F(DemosaicFrameRegionTest, MoreThanSixteenRunsIsTreatedAsOutside) {
  for (const int32_t teeth : {16, 17}) {
    SCOPED_TRACE(teeth);
    FrameRawForTests raw(80, 6, 0);
    FrameProbeStageForTests stage;
    ASSERT_EQ(0, stage.SetSrc(&raw));
    // A comb: teeth of 2 columns every 4 columns from line 2 down, joined by a bar on lines 0-1.
    VekZPolygon2 polygon;
    polygon.InsBottom(_VEKZVECTOR2{0.5, 0.5});
    for (int32_t k = 0; k < teeth; ++k) {
      const double x0 = 0.5 + 4.0 * k;
      polygon.InsBottom(_VEKZVECTOR2{x0, 5.5});
      polygon.InsBottom(_VEKZVECTOR2{x0 + 2.0, 5.5});
      polygon.InsBottom(_VEKZVECTOR2{x0 + 2.0, 2.0});
      polygon.InsBottom(_VEKZVECTOR2{x0 + 4.0, 2.0});
    }
    polygon.InsBottom(_VEKZVECTOR2{0.5 + 4.0 * teeth, 0.5});
    VekERegion region;
    ASSERT_EQ(0, region.Set(&polygon));
    ASSERT_EQ(0, stage.SetAccessRegion(&region));
    const _VEKZRECT rect{0, 0, 80, 6};
    std::vector<_VEKZPIXEL48> out;
    ASSERT_EQ(0, stage.ReadAll(rect, &out));
    int32_t line3 = 0;
    for (const FrameCallForTests& c : stage.m_Calls) line3 += c.line == 3 ? 1 : 0;
    if (teeth == 16) {
      EXPECT_EQ(16, line3);
    } else {
      EXPECT_EQ(0, line3);
      for (int32_t x = 0; x < 80; ++x) EXPECT_TRUE(SamePixel(out[3 * 80 + x], _VEKZPIXEL48{7, 7, 7})) << x;
    }
    // The bar above the teeth is still computed.
    bool line1 = false;
    for (const FrameCallForTests& c : stage.m_Calls) line1 = line1 || c.line == 1;
    EXPECT_TRUE(line1);
  }
}

// Monitoring on: every run gets its part of the monitor line; off: null.
TEST(DemosaicFrameTest, MonitorPointerOnlyWithMonitoring) {
  for (const uint8_t on : {0, 1}) {
    FrameRawForTests raw(8, 4, 0);
    FrameProbeStageForTests stage;
    ASSERT_EQ(0, stage.SetSrc(&raw));
    stage.SetMonitoring(on);
    std::vector<_VEKZPIXEL48> out;
    ASSERT_EQ(0, stage.ReadAll(_VEKZRECT{0, 0, 8, 4}, &out));
    ASSERT_EQ(4u, stage.m_Calls.size());
    for (const FrameCallForTests& c : stage.m_Calls) EXPECT_EQ(on != 0, c.monitor);
    EXPECT_EQ(nullptr, stage.m_MonitorLine.GetPtr());  // freed at the close
  }
}

// ---- two threads ----

// A random 16-bit mosaic source of w x h.
struct FrameRandomRawForTests : DevelopSourceForTests {
  FrameRandomRawForTests(int32_t w, int32_t h) : DevelopSourceForTests(VekZRect(0, 0, w, h), 17) {
    std::mt19937 random(12345);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) Sample(x, y) = static_cast<uint16_t>(random());
  }
};

// A stage of ability 2 gets two calls per run (worker 1 and caller 0, both told 2 threads)
// and gives the same lines as on one thread, under every split.
TEST(DemosaicFrameThreadTest, TwoThreadsGiveTheSameLines) {
  FrameRandomRawForTests raw(301, 23);
  const _VEKZRECT rect{3, 2, 290, 21};
  FrameProbeStageForTests single;
  single.m_Ability = 2;
  ASSERT_EQ(0, single.SetSrc(&raw));
  std::vector<_VEKZPIXEL48> want;
  ASSERT_EQ(0, single.ReadAll(rect, &want));
  for (const FrameCallForTests& c : single.m_Calls) EXPECT_EQ(1, c.threadCount);

  for (const int32_t split : {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE}) {
    SCOPED_TRACE(split);
    FrameProbeStageForTests stage;
    stage.m_Ability = 2;
    stage.m_SpinPerPixel = split == VekEThread::LEFT_RIGHT ? 20 : 0;
    ASSERT_EQ(0, stage.SetSrc(&raw));
    int32_t used = 0;
    ASSERT_EQ(0, stage.SetUseThreadNum(2, &used));
    ASSERT_EQ(2, used);
    ASSERT_EQ(0, stage.SetThreadDivAlgolithm(split));
    for (int32_t round = 0; round < 2; ++round) {  // the worker lives on between reads
      stage.m_Calls.clear();
      std::vector<_VEKZPIXEL48> got;
      ASSERT_EQ(0, stage.ReadAll(rect, &got));
      ASSERT_EQ(want.size(), got.size());
      EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(_VEKZPIXEL48)));
      const int32_t lines = rect.bottom - rect.top;
      ASSERT_EQ(static_cast<size_t>(2 * lines), stage.m_Calls.size());
      for (int32_t y = 0; y < lines; ++y) {
        int32_t seen[2] = {0, 0};
        for (const FrameCallForTests& c : stage.m_Calls) {
          if (c.line != rect.top + y) continue;
          ++seen[c.threadIndex];
          EXPECT_EQ(2, c.threadCount);
          EXPECT_EQ(rect.right - rect.left, c.count);
        }
        EXPECT_EQ(1, seen[0]);
        EXPECT_EQ(1, seen[1]);
      }
    }
  }
}

// A stage that can use one thread only is told 1 even after asking for 2.
TEST(DemosaicFrameThreadTest, AbilityOneStaysOnOneThread) {
  FrameRandomRawForTests raw(40, 8);
  FrameProbeStageForTests stage;
  ASSERT_EQ(0, stage.SetSrc(&raw));
  int32_t used = 0;
  ASSERT_EQ(0, stage.SetUseThreadNum(2, &used));
  EXPECT_EQ(1, used);
  std::vector<_VEKZPIXEL48> out;
  ASSERT_EQ(0, stage.ReadAll(_VEKZRECT{0, 0, 40, 8}, &out));
  ASSERT_EQ(8u, stage.m_Calls.size());
  for (const FrameCallForTests& c : stage.m_Calls) {
    EXPECT_EQ(0, c.threadIndex);
    EXPECT_EQ(1, c.threadCount);
  }
}

// The lines of rect from raw through a probe stage of the given line margin on one thread.
int16_t OneThreadLinesForTests(VekEImageServer* raw, int32_t margin, const _VEKZRECT& rect,
                               std::vector<_VEKZPIXEL48>* out) {
  FrameProbeStageForTests single;
  single.m_WantLines = margin;
  const int16_t st = single.SetSrc(raw);
  return st != 0 ? st : single.ReadAll(rect, out);
}

// A stage that asks for bands of 4 lines gives, on two threads under every split, the lines of
// one thread: read whole, with lines skipped, and with a margin of 2 lines; each band line is
// computed once, as a whole line (thread count 1), and the worker takes lines (the reading
// thread's share depends on the threads' speeds: BandsLetTheWorkerTakeTheLinesWhileTheSourceIsPulled).
TEST(DemosaicFrameThreadTest, BandsGiveTheLinesOfOneThread) {
  FrameRandomRawForTests raw(301, 23);
  const _VEKZRECT rect{3, 2, 290, 21};  // 19 lines: four bands of 4 and one of 3
  const int32_t width = rect.right - rect.left, lines = rect.bottom - rect.top;
  for (const int32_t margin : {1, 2}) {
    std::vector<_VEKZPIXEL48> want;
    ASSERT_EQ(0, OneThreadLinesForTests(&raw, margin, rect, &want));
    for (const int32_t split : {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE}) {
      SCOPED_TRACE(testing::Message() << "margin " << margin << " split " << split);
      FrameProbeStageForTests stage;
      stage.m_Ability = 2;
      stage.m_Band = 4;
      stage.m_WantLines = margin;
      stage.m_SpinPerPixel = split == VekEThread::LEFT_RIGHT ? 20 : 0;
      ASSERT_EQ(0, stage.SetSrc(&raw));
      ASSERT_EQ(0, stage.SetUseThreadNum(2, nullptr));
      ASSERT_EQ(0, stage.SetThreadDivAlgolithm(split));
      std::vector<_VEKZPIXEL48> got;
      ASSERT_EQ(0, stage.ReadAll(rect, &got));
      ASSERT_EQ(want.size(), got.size());
      EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(_VEKZPIXEL48)));
      std::vector<int32_t> seen(static_cast<size_t>(lines), 0);
      int32_t byWorker = 0;
      for (const FrameCallForTests& c : stage.m_Calls) {
        ASSERT_GE(c.line, rect.top);
        ASSERT_LT(c.line, rect.bottom);
        ++seen[c.line - rect.top];
        byWorker += c.threadIndex == 1 ? 1 : 0;
        EXPECT_EQ(1, c.threadCount);
        EXPECT_EQ(width, c.count);
      }
      for (int32_t y = 0; y < lines; ++y) EXPECT_EQ(1, seen[y]) << y;
      EXPECT_GE(byWorker, 5);  // at least each band's first line

      // Every third line skipped: the others as before.
      ASSERT_EQ(0, stage.OpenSequentialRead(&rect, nullptr));
      std::vector<_VEKZPIXEL48> line(static_cast<size_t>(width));
      for (int32_t y = 0; y < lines; ++y) {
        stage.m_pLineStart = line.data();
        if (y % 3 == 1) {
          ASSERT_EQ(0, stage.GetLine(nullptr));
          continue;
        }
        ASSERT_EQ(0, stage.GetLine(line.data()));
        EXPECT_EQ(0, std::memcmp(want.data() + static_cast<size_t>(y) * width, line.data(), line.size() * sizeof line[0]))
            << y;
      }
      EXPECT_EQ(0, stage.CloseSequentialRead());
    }
  }
}

// A random source whose GetLine first calls m_Hold (when set).
struct FrameHeldRawForTests : FrameRandomRawForTests {
  using FrameRandomRawForTests::FrameRandomRawForTests;
  int16_t GetLine(void* dst) override {
    if (m_Hold) m_Hold();
    return FrameRandomRawForTests::GetLine(dst);
  }
  std::function<void()> m_Hold;
};

// On two threads with bands the threads take a band's lines as they come free: while the
// reading thread pulls the source's lines for the next band, the worker goes on with the band's
// lines, so a pull held until the worker has computed every line of the band ends (a fixed share
// per thread would hold it for good). Every split, margins 1 and 2; the lines those of one thread.
TEST(DemosaicFrameThreadTest, BandsLetTheWorkerTakeTheLinesWhileTheSourceIsPulled) {
  const _VEKZRECT rect{3, 2, 290, 21};  // 19 lines: four bands of 4 and one of 3
  const int32_t lines = rect.bottom - rect.top;
  for (const int32_t margin : {1, 2}) {
    FrameRandomRawForTests plain(301, 23);
    std::vector<_VEKZPIXEL48> want;
    ASSERT_EQ(0, OneThreadLinesForTests(&plain, margin, rect, &want));
    for (const int32_t split : {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE}) {
      SCOPED_TRACE(testing::Message() << "margin " << margin << " split " << split);
      FrameHeldRawForTests raw(301, 23);
      FrameProbeStageForTests stage;
      stage.m_Ability = 2;
      stage.m_Band = 4;
      stage.m_WantLines = margin;
      ASSERT_EQ(0, stage.SetSrc(&raw));
      ASSERT_EQ(0, stage.SetUseThreadNum(2, nullptr));
      ASSERT_EQ(0, stage.SetThreadDivAlgolithm(split));
      // Called on the reading thread, which alone writes the band's place. Outside a band (the
      // window's first rows, or the rows of a band that is complete) nothing is held.
      int32_t held = 0;
      bool gaveUp = false;
      // The worker's first line waits until the reading thread is in a pull, so that at least
      // one pull meets an incomplete band however the threads are scheduled.
      bool pulling = false, workerStarted = false, workerGaveUp = false;
      stage.m_BeforeLine = [&](int32_t threadIndex) {
        if (threadIndex != 1) return;
        std::unique_lock<std::mutex> lock(stage.m_CallsLock);
        if (workerStarted) return;
        workerStarted = true;
        if (!stage.m_CallMade.wait_for(lock, std::chrono::seconds(20), [&] { return pulling; })) workerGaveUp = true;
      };
      raw.m_Hold = [&] {
        if (gaveUp || stage.m_BandCount <= 0) return;
        const int32_t top = stage.m_BandTop, count = stage.m_BandCount;
        std::unique_lock<std::mutex> lock(stage.m_CallsLock);
        pulling = true;
        stage.m_CallMade.notify_all();
        auto lineCalls = [&](bool workerOnly) {
          int32_t n = 0;
          for (const FrameCallForTests& c : stage.m_Calls)
            n += (!workerOnly || c.threadIndex == 1) && c.line >= top && c.line < top + count ? 1 : 0;
          return n;
        };
        // While the band is not complete (the reading thread pulls before it takes a line), wait
        // for the worker to have computed all of it, at most 20 s.
        if (lineCalls(false) < count) {
          ++held;
          if (!stage.m_CallMade.wait_for(lock, std::chrono::seconds(20), [&] { return lineCalls(true) == count; }))
            gaveUp = true;
        }
      };
      std::vector<_VEKZPIXEL48> got;
      ASSERT_EQ(0, stage.ReadAll(rect, &got));
      EXPECT_FALSE(gaveUp) << "a pull waited for lines the worker never took";
      EXPECT_FALSE(workerGaveUp) << "the reading thread never pulled while the worker had a band";
      EXPECT_GT(held, 0);
      ASSERT_EQ(want.size(), got.size());
      EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(_VEKZPIXEL48)));
      std::vector<int32_t> seen(static_cast<size_t>(lines), 0);
      for (const FrameCallForTests& c : stage.m_Calls) {
        ASSERT_GE(c.line, rect.top);
        ASSERT_LT(c.line, rect.bottom);
        ++seen[c.line - rect.top];
      }
      for (int32_t y = 0; y < lines; ++y) EXPECT_EQ(1, seen[y]) << y;
    }
  }
}

// On two threads with bands a failing source line is passed on by the line that needs it,
// the lines before it are whole, and the current line stays; the next read works again.
TEST(DemosaicFrameThreadTest, BandsPassOnAFailingSourceLine) {
  FrameRawForTests raw(8, 20, 0);
  const _VEKZRECT rect{0, 0, 8, 20};
  FrameProbeStageForTests single;
  ASSERT_EQ(0, single.SetSrc(&raw));
  std::vector<_VEKZPIXEL48> want;
  ASSERT_EQ(0, single.ReadAll(rect, &want));
  for (const int32_t failAt : {2, 9, 14}) {
    SCOPED_TRACE(failAt);
    raw.m_FailAt = failAt;
    FrameProbeStageForTests stage;
    stage.m_Ability = 2;
    stage.m_Band = 4;
    ASSERT_EQ(0, stage.SetSrc(&raw));
    ASSERT_EQ(0, stage.SetUseThreadNum(2, nullptr));
    ASSERT_EQ(0, stage.OpenSequentialRead(&rect, nullptr));
    std::vector<_VEKZPIXEL48> line(8);
    stage.m_pLineStart = line.data();
    int16_t st = 0;
    int32_t y = 0;
    for (; y < 20; ++y) {
      st = stage.GetLine(line.data());
      if (st != 0) break;
      EXPECT_EQ(0, std::memcmp(want.data() + static_cast<size_t>(y) * 8, line.data(), 8 * sizeof line[0])) << y;
    }
    EXPECT_EQ(-7, st);
    EXPECT_LE(y, failAt);
    EXPECT_EQ(y, stage.m_CurrentLine);
    EXPECT_NE(0, stage.GetLine(line.data()));
    EXPECT_EQ(y, stage.m_CurrentLine);
    stage.CloseSequentialRead();
    raw.m_FailAt = INT32_MIN;
    std::vector<_VEKZPIXEL48> again;
    EXPECT_EQ(0, stage.ReadAll(rect, &again));
    EXPECT_EQ(0, std::memcmp(want.data(), again.data(), want.size() * sizeof(_VEKZPIXEL48)));
  }
}

// A read of no more lines than one band runs line by line on two threads: the source is asked
// for the read and the stage's margins only, where a band of 8 would have reached 7 lines further
// above and below; a read past one band keeps its bands. Parts at the corners, the edges and the
// middle of the image, 1 x 1 and odd sizes, margins 1 and 2: the lines are one thread's and those
// of the former form (bands whatever the height), and a source failing inside the part fails
// the read in both forms.
TEST(DemosaicFrameThreadTest, AReadOfOneBandAsksTheSourceForItsLinesOnly) {
  constexpr int32_t kW = 61, kH = 45, kBand = 8;
  const struct {
    _VEKZRECT rect;
    bool banded;  // more lines than a band
  } cases[] = {
      {{0, 0, 1, 1}, false},           // top-left corner, one pixel
      {{kW - 3, 0, kW, 3}, false},     // top-right corner
      {{0, kH - 5, 7, kH}, false},     // bottom-left corner, odd sizes
      {{kW - 1, kH - 1, kW, kH}, false},  // bottom-right corner, one pixel
      {{20, 0, 44, 8}, false},         // top edge, exactly a band
      {{0, 17, 5, 24}, false},         // left edge
      {{27, 19, 28, 20}, false},       // the middle, one pixel
      {{13, 11, 38, 19}, false},       // the middle, a band
      {{13, 11, 38, 20}, true},        // the middle, one line past a band
      {{9, 3, 52, 40}, true},          // most of the image
  };
  FrameRandomRawForTests raw(kW, kH);
  for (const int32_t margin : {1, 2}) {
    for (const auto& c : cases) {
      const _VEKZRECT& rect = c.rect;
      SCOPED_TRACE(testing::Message() << "margin " << margin << " rect " << rect.left << "," << rect.top << ","
                                      << rect.right << "," << rect.bottom);
      std::vector<_VEKZPIXEL48> want;
      ASSERT_EQ(0, OneThreadLinesForTests(&raw, margin, rect, &want));
      _VEKZRECT asked[2]{};
      for (const bool onlyPastOneBand : {true, false}) {
        FrameProbeStageForTests stage;
        stage.m_Ability = 2;
        stage.m_Band = kBand;
        stage.m_WantColumns = margin;
        stage.m_WantLines = margin;
        stage.m_bBandsOnlyPastOneBand = onlyPastOneBand;
        ASSERT_EQ(0, stage.SetSrc(&raw));
        ASSERT_EQ(0, stage.SetUseThreadNum(2, nullptr));
        std::vector<_VEKZPIXEL48> got;
        ASSERT_EQ(0, stage.ReadAll(rect, &got));
        ASSERT_EQ(want.size(), got.size());
        EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(_VEKZPIXEL48))) << onlyPastOneBand;
        asked[onlyPastOneBand ? 0 : 1] = raw.m_Open;
        // Lines shared whole (bands) or each line's runs shared by both threads.
        const bool banded = !onlyPastOneBand || c.banded;
        for (const FrameCallForTests& call : stage.m_Calls) ASSERT_EQ(banded ? 1 : 2, call.threadCount);

        // The source fails at the part's last line: the line before it is served, then the
        // source's status.
        raw.m_FailAt = rect.bottom - 1;
        ASSERT_EQ(0, stage.OpenSequentialRead(&rect, nullptr));
        std::vector<_VEKZPIXEL48> line(static_cast<size_t>(rect.right - rect.left));
        stage.m_pLineStart = line.data();
        int16_t st = 0;
        for (int32_t y = rect.top; y < rect.bottom && st == 0; ++y) st = stage.GetLine(line.data());
        EXPECT_EQ(-7, st) << onlyPastOneBand;
        stage.CloseSequentialRead();
        raw.m_FailAt = INT32_MIN;
      }
      // Line by line the source is asked for the part and the margins, within the image.
      const _VEKZRECT tight{std::max(rect.left - margin, 0), std::max(rect.top - margin, 0),
                            std::min(rect.right + margin, kW), std::min(rect.bottom + margin, kH)};
      const _VEKZRECT& now = asked[0];
      const _VEKZRECT& former = asked[1];
      if (!c.banded) {
        EXPECT_EQ(tight.left, now.left);
        EXPECT_EQ(tight.right, now.right);
        EXPECT_EQ(tight.top, now.top);
        EXPECT_EQ(tight.bottom, now.bottom);
        EXPECT_EQ(std::max(rect.top - margin - kBand + 1, 0), former.top);
        EXPECT_EQ(std::min(rect.bottom + margin + kBand - 1, kH), former.bottom);
      } else {
        EXPECT_EQ(former.top, now.top);
        EXPECT_EQ(former.bottom, now.bottom);
      }
    }
  }
}

// A failing share on either thread fails the line; the next read works again.
TEST(DemosaicFrameThreadTest, AFailingShareFailsTheLine) {
  FrameRandomRawForTests raw(64, 8);
  const _VEKZRECT rect{0, 0, 64, 8};
  for (const int32_t failing : {0, 1}) {
    SCOPED_TRACE(failing);
    FrameProbeStageForTests stage;
    stage.m_Ability = 2;
    ASSERT_EQ(0, stage.SetSrc(&raw));
    ASSERT_EQ(0, stage.SetUseThreadNum(2, nullptr));
    stage.m_FailThread = failing;
    std::vector<_VEKZPIXEL48> out;
    EXPECT_EQ(-5, stage.ReadAll(rect, &out));
    stage.m_FailThread = -1;
    EXPECT_EQ(0, stage.ReadAll(rect, &out));
  }
}

// What a read through a pipeline thread stage over a stage gave.
struct ThreadStageReadForTests {
  int16_t status = 0;
  int32_t lines = 0;    // lines delivered before the status
  bool tookLines = false;  // the thread stage took its source's lines by trade
  std::vector<_VEKZPIXEL48> pixels;
};

// Reads rect through a thread stage of a FIFO of 8 lines over src: each line copied out
// (GetLine) or, with rows, traded for a row of a window three pixels wider on each side, as a
// line window over the stage trades its rows (GetLineTraded).
ThreadStageReadForTests ReadThroughThreadStageForTests(VekEImageServer* src, const _VEKZRECT& rect, bool rows) {
  ThreadStageReadForTests r;
  const int32_t width = rect.right - rect.left;
  const size_t bytes = sizeof(_VEKZPIXEL48), rowBytes = (static_cast<size_t>(width) + 6) * bytes;
  std::vector<unsigned char> ownRow(rowBytes, 0);
  std::vector<_VEKZPIXEL48> line(static_cast<size_t>(width));
  VekEISThread thread;
  thread.SetFIFOSize(8);
  if (thread.SetSrc(src) != 0) {
    r.status = -100;
    return r;
  }
  if (rows) thread.SetTradedLayout(static_cast<int32_t>(rowBytes), static_cast<int32_t>(3 * bytes));
  r.status = thread.OpenSequentialRead(&rect, nullptr);
  if (r.status == 0) {
    r.tookLines = thread.TakesSourceLines();
    unsigned char* row = ownRow.data();
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      int16_t st;
      if (rows) {
        st = thread.GetLineTraded(&row);
        if (st == 0) std::memcpy(line.data(), row + 3 * bytes, line.size() * bytes);
      } else {
        st = thread.GetLine(line.data());
      }
      if (st != 0) {
        r.status = st;
        break;
      }
      r.pixels.insert(r.pixels.end(), line.begin(), line.end());
      ++r.lines;
    }
    const int16_t close = thread.CloseSequentialRead();
    if (r.status == 0) r.status = close;
  }
  thread.SetSrc(nullptr);
  return r;
}

// A banded stage on two threads under a thread stage computes its band lines into buffers the
// thread stage lends it and hands each line out for a free buffer (VekEISThread::
// s_bTradeSourceLines): the lines are those the band buffer's copies gave, and one thread's, for
// widths 1 to 17 and wider odd ones, the first and the last rows, a part off the origin, a FIFO
// far shorter than the read and a consumer trading its own rows as well as one copying each line;
// without bands (one thread), with monitoring and for rows outside the image nothing is lent and the lines are
// those of the copies; a source failing part way fails both forms alike, the lines before it the
// same.
TEST(DemosaicFrameThreadTest, LinesTradedToAThreadStageAreTheLinesCopied) {
  struct Case {
    int32_t w, h;
    _VEKZRECT rect;
    int32_t threads;
    int32_t failAt;
    bool lent;  // the thread stage is expected to take the lines by trade
    bool monitor = false;
  };
  std::vector<Case> cases;
  for (int32_t w = 1; w <= 17; ++w) cases.push_back({w, 23, {0, 0, w, 23}, 2, INT32_MIN, true});
  const Case more[] = {
      {31, 23, {0, 0, 31, 9}, 2, INT32_MIN, true},      // the first rows
      {31, 23, {0, 14, 31, 23}, 2, INT32_MIN, true},    // the last rows
      {301, 23, {3, 2, 290, 21}, 2, INT32_MIN, true},   // off the origin, odd sizes
      {99, 61, {0, 0, 99, 61}, 2, INT32_MIN, true},     // many bands through a FIFO of 8
      {33, 19, {0, 0, 33, 19}, 1, INT32_MIN, false},    // one thread: no bands
      {33, 19, {0, 0, 33, 19}, 2, INT32_MIN, false, true},  // monitoring: the band's lines copied
      {33, 19, {-2, -3, 35, 22}, 2, INT32_MIN, false},  // rows and columns outside the image
      {33, 19, {-2, 0, 35, 19}, 2, INT32_MIN, false},   // columns outside the image
      {33, 19, {0, 0, 33, 19}, 2, 2, true},             // the source fails in the first band
      {33, 19, {0, 0, 33, 19}, 2, 11, true},            // ... and part way
  };
  cases.insert(cases.end(), std::begin(more), std::end(more));
  const bool saved = VekEISThread::s_bTradeSourceLines;
  for (const Case& c : cases) {
    const int32_t width = c.rect.right - c.rect.left;
    // The lines of the image's part one thread gives, read directly.
    FrameRandomRawForTests raw(c.w, c.h);
    const _VEKZRECT inside{std::max(c.rect.left, 0), std::max(c.rect.top, 0), std::min(c.rect.right, c.w),
                           std::min(c.rect.bottom, c.h)};
    std::vector<_VEKZPIXEL48> want;
    const int16_t wantStatus = OneThreadLinesForTests(&raw, 1, inside, &want);
    raw.m_FailAt = c.failAt;
    for (const bool rows : {false, true}) {
      ThreadStageReadForTests got[2];
      for (const bool trade : {false, true}) {
        SCOPED_TRACE(testing::Message() << "w " << c.w << " rect " << c.rect.left << "," << c.rect.top << " "
                                        << c.rect.right << "," << c.rect.bottom << " threads " << c.threads
                                        << " fail " << c.failAt << " rows " << rows << " trade " << trade);
        VekEISThread::s_bTradeSourceLines = trade;
        FrameProbeStageForTests stage;
        stage.m_Ability = 2;
        stage.m_Band = 4;
        if (c.monitor) stage.SetMonitoring(1);
        ASSERT_EQ(0, stage.SetSrc(&raw));
        ASSERT_EQ(0, stage.SetUseThreadNum(c.threads, nullptr));
        ThreadStageReadForTests& r = got[trade ? 1 : 0];
        r = ReadThroughThreadStageForTests(&stage, c.rect, rows);
        EXPECT_EQ(trade && c.lent, r.tookLines);
        if (c.failAt != INT32_MIN) {
          EXPECT_EQ(VEKZ_ERR_FIFO_ENDED, r.status);
          EXPECT_LE(r.lines, c.failAt - c.rect.top);
        } else if (wantStatus != 0) {
          EXPECT_EQ(wantStatus, r.status);
        } else {
          EXPECT_EQ(0, r.status);
          EXPECT_EQ(c.rect.bottom - c.rect.top, r.lines);
        }
        // The image's part of every line delivered: one thread's.
        const int32_t insideWidth = inside.right - inside.left;
        for (int32_t y = 0; y < r.lines && wantStatus == 0; ++y) {
          const int32_t iy = c.rect.top + y - inside.top;
          if (iy < 0 || iy >= inside.bottom - inside.top) continue;
          ASSERT_EQ(0, std::memcmp(want.data() + static_cast<size_t>(iy) * insideWidth,
                                   r.pixels.data() + static_cast<size_t>(y) * width + (inside.left - c.rect.left),
                                   static_cast<size_t>(insideWidth) * sizeof(_VEKZPIXEL48)))
              << "line " << y;
        }
        // Each line of a whole read computed once, its call naming it (the line of its buffer).
        if (c.failAt == INT32_MIN && r.status == 0 && c.rect.left >= 0 && c.rect.top >= 0 && c.rect.right <= c.w &&
            c.rect.bottom <= c.h) {
          std::vector<int32_t> seen(static_cast<size_t>(c.rect.bottom - c.rect.top), 0);
          for (const FrameCallForTests& call : stage.m_Calls) {
            ASSERT_GE(call.line, c.rect.top);
            ASSERT_LT(call.line, c.rect.bottom);
            if (call.threadCount == 1) ++seen[call.line - c.rect.top];
          }
          if (c.threads == 2) {
            for (size_t y = 0; y < seen.size(); ++y) EXPECT_EQ(1, seen[y]) << "line " << y;
          }
        }
        // A failed read and a second read of the same stage: the whole part as before.
        if (c.failAt != INT32_MIN) {
          raw.m_FailAt = INT32_MIN;
          const ThreadStageReadForTests again = ReadThroughThreadStageForTests(&stage, c.rect, rows);
          EXPECT_EQ(0, again.status);
          EXPECT_EQ(trade && c.lent, again.tookLines);
          ASSERT_EQ(want.size(), again.pixels.size());
          EXPECT_EQ(0, std::memcmp(want.data(), again.pixels.data(), want.size() * sizeof(_VEKZPIXEL48)));
          raw.m_FailAt = c.failAt;
        }
        stage.SetSrc(nullptr);
      }
      EXPECT_EQ(got[0].status, got[1].status);
      if (c.failAt == INT32_MIN && got[0].pixels.size() == got[1].pixels.size() && c.lent) {
        EXPECT_EQ(0, std::memcmp(got[0].pixels.data(), got[1].pixels.data(), got[0].pixels.size() * sizeof(_VEKZPIXEL48)));
      }
    }
  }
  VekEISThread::s_bTradeSourceLines = saved;
}

// A second thread's read of the same stage waits until the first is closed; the same thread
// nests.
TEST(DemosaicFrameThreadTest, ASecondReadWaitsForTheFirstClose) {
  FrameRawForTests raw(8, 6, 0);
  FrameProbeStageForTests stage;
  ASSERT_EQ(0, stage.SetSrc(&raw));
  const _VEKZRECT rect{0, 0, 8, 6};
  ASSERT_EQ(0, stage.OpenSequentialRead(&rect, nullptr));
  std::atomic<bool> opened{false};
  std::thread other([&] {
    const int16_t st = stage.OpenSequentialRead(&rect, nullptr);
    opened.store(true);
    if (st == 0) stage.CloseSequentialRead();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(opened.load());
  EXPECT_EQ(0, stage.CloseSequentialRead());
  other.join();
  EXPECT_TRUE(opened.load());
}

}  // namespace
