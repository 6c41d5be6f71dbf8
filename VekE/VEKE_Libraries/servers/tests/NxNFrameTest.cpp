// The neighbourhood frame: the row window a stage sees for each margin setting, the bare row
// of a stage without margins, the spans of an access region (none, a few, as many as a row
// can tell, more), failed opens, hooks and source rows, the close order, and two threads
// against one (either of them failing a line).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ServerTestSupport.h"
#include "VekEISFilterNxNBase.h"
#include "VekERegion.h"
#include "VekZGlobalFlags.h"

namespace {

// Writes for each output pixel the window's top-left pixel XOR its bottom-right one (the
// corners the stage's margins reach, at least one of each), and records every call.
class RecordingStageForTests : public VekEISFilterNxNBase {
 public:
  struct Call {
    int32_t line, offset, count;
    bool bare;
  };
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override {
    ++m_Starts;
    m_Width = width;
    *marginX = m_AskX;
    *marginY = m_AskY;
    return m_StartStatus;
  }
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override {
    const int32_t h = m_AskX > 0 ? m_AskX : (m_AskY > 0 ? 1 : 0);
    const int32_t v = m_AskY > 0 ? m_AskY : (m_AskX > 0 ? 1 : 0);
    auto* out = static_cast<uint16_t*>(dst);
    const auto* top = reinterpret_cast<const uint16_t*>(rows[-v]);
    const auto* bottom = reinterpret_cast<const uint16_t*>(rows[v]);
    ForEachItem(threadFlag, threadNum, [&](int32_t i) {
      out[i] = static_cast<uint16_t>(top[i - h] ^ bottom[i + h]);
      if (monitor != nullptr) monitor[i] = _VEKZPIXEL32{1, 2, 3, 4};
    });
    if (threadFlag == 0) {
      // A bare row is the frame's own copy; a window row is one of the window's buffers.
      const bool bare = rows[0] >= m_LineBuffer.GetPtr() &&
                        rows[0] < m_LineBuffer.GetPtr() + std::max<int32_t>(m_LineBuffer.GetCount(), 0);
      if (v > 0) m_EdgesNull = m_EdgesNull && rows[-v - 1] == nullptr && rows[v + 1] == nullptr;
      m_Calls.push_back({m_CurrentLine, m_CallOffsetX, count, bare});
      m_Threads = threadNum;
    }
    const bool fail = m_FailLine == m_CurrentLine && (m_FailThread < 0 || m_FailThread == threadFlag);
    return fail ? int16_t{-5} : int16_t{0};
  }
  int16_t EndFiltering() override {
    ++m_Ends;
    m_SourceClosedFirst = m_pSrcForTests != nullptr && m_pSrcForTests->m_Opens > 0 && m_pSrcForTests->m_Closes == m_pSrcForTests->m_Opens;
    return 0;
  }
  int32_t GetObjectType() const override { return 9002; }
  bool IsProcessRegionByNxNBase() const override { return m_bRegion; }
  int32_t GetMaxThreadAbility() const override { return m_Ability; }

  int32_t m_AskX = 0, m_AskY = 0;
  int16_t m_StartStatus = 0;
  int32_t m_FailLine = INT32_MIN;
  int32_t m_FailThread = -1;  // the thread whose call fails on m_FailLine; -1 both
  bool m_bRegion = false;
  int32_t m_Ability = 1;
  int32_t m_Starts = 0, m_Ends = 0, m_Width = -1, m_Threads = 0;
  bool m_EdgesNull = true, m_SourceClosedFirst = false;
  std::vector<Call> m_Calls;
  MemorySourceForTests* m_pSrcForTests = nullptr;
};

// Window position p of an image n long, filled by alternating the two outermost pixels.
int32_t FillIndex(int32_t p, int32_t n) {
  if (p < 0) return (p & 1) != 0 ? 1 : 0;
  if (p >= n) return n - 2 + ((p - n) & 1);
  return p;
}

uint16_t Sample(const MemorySourceForTests& src, int32_t x, int32_t y) {
  const VekZRect r = src.GetImageRect();
  uint16_t v;
  std::memcpy(&v, src.PixelAt(r.left + FillIndex(x - r.left, r.Width()), r.top + FillIndex(y - r.top, r.Height())),
              2);
  return v;
}

class NxNFrame : public ServerEnvForTests {
 protected:
  void TearDown() override {
    VekZGlobalFlags::m_bSupportVekERegion = 0;
    ServerEnvForTests::TearDown();
  }
};

TEST_F(NxNFrame, EachMarginSettingSeesItsWindow) {
  struct Case {
    int32_t mx, my;
    VekZRect rect;
  };
  const Case cases[] = {
      {0, 0, VekZRect(0, 0, 11, 7)}, {0, 0, VekZRect(3, 2, 4, 3)},  {0, 2, VekZRect(0, 0, 11, 7)},
      {3, 0, VekZRect(0, 0, 11, 7)}, {3, 0, VekZRect(2, 1, 9, 5)},  {2, 3, VekZRect(0, 0, 11, 7)},
      {1, 1, VekZRect(5, 6, 11, 7)}, {4, 4, VekZRect(-2, -1, 13, 9)}, {0, 0, VekZRect(-2, -1, 13, 9)},
      {0, 2, VekZRect(-3, 4, 8, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "margins " << c.mx << "/" << c.my << " rect " << c.rect.left << ","
                                    << c.rect.top << "," << c.rect.right << "," << c.rect.bottom);
    MemorySourceForTests src(VekZRect(0, 0, 11, 7), VekEImageTypeDefine::PF_16);
    src.FillPattern(7);
    RecordingStageForTests stage;
    stage.m_AskX = c.mx;
    stage.m_AskY = c.my;
    ASSERT_EQ(0, stage.SetSrc(&src));
    const int32_t w = c.rect.Width(), h = c.rect.Height();
    std::vector<unsigned char> lines;
    ASSERT_EQ(0, ReadLines(&stage, &c.rect, w, h, &lines));
    EXPECT_EQ(w, stage.m_Width);
    EXPECT_TRUE(VekZRect(stage.GetFilteringRect()) == c.rect);  // as asked, kept after the close
    EXPECT_EQ(0, stage.m_CurrentLine);
    const bool bare = c.mx == 0 && c.my == 0;
    const int32_t hx = bare ? 0 : std::max(c.mx, 1), vy = bare ? 0 : std::max(c.my, 1);
    ASSERT_EQ(static_cast<size_t>(h), stage.m_Calls.size());
    for (int32_t y = 0; y < h; ++y) {
      EXPECT_EQ(c.rect.top + y, stage.m_Calls[y].line);
      EXPECT_EQ(bare, stage.m_Calls[y].bare);
      for (int32_t x = 0; x < w; ++x) {
        const int32_t sx = c.rect.left + x, sy = c.rect.top + y;
        const uint16_t want = Sample(src, sx - hx, sy - vy) ^ Sample(src, sx + hx, sy + vy);
        uint16_t got;
        std::memcpy(&got, &lines[(static_cast<size_t>(y) * w + x) * 2], 2);
        ASSERT_EQ(want, got) << "x " << x << " y " << y;
      }
    }
    EXPECT_TRUE(stage.m_EdgesNull);
  }
}

// A comb of `teeth` teeth 2 pixels wide (spans of 4 pixels, 6 apart) on rows 1 to 6 over a bar
// on rows 7 and 8 that reaches past both sides of an image `width` wide; rows 0 and 9 lie
// outside. The bar keeps the whole image's width in the window.
VekERegion Comb(int32_t teeth, int32_t width) {
  VekZPolygon2 polygon;
  for (int32_t t = 0; t < teeth; ++t) {
    polygon.InsBottom({6.0 * t + 0.5, 0.5});
    polygon.InsBottom({6.0 * t + 2.5, 0.5});
    polygon.InsBottom({6.0 * t + 2.5, 6.5});
    polygon.InsBottom({t + 1 < teeth ? 6.0 * t + 6.5 : width + 1.0, 6.5});
  }
  polygon.InsBottom({width + 1.0, 8.5});
  polygon.InsBottom({-1.0, 8.5});
  polygon.InsBottom({-1.0, 6.5});
  polygon.InsBottom({0.5, 6.5});
  return VekERegion(polygon);
}

TEST_F(NxNFrame, RegionSpansAreComputedAndTheRestLeftAsItWas) {
  struct Case {
    int32_t teeth, mx, my;
    bool stageWantsSpans;
  };
  // 16 teeth are as many spans as a row can tell; 17 teeth cross rows 1 to 6 34 times, more
  // than that, so those rows are computed whole (as are the rows of 40 teeth). A stage that
  // keeps the frame's answer computes every row whole.
  const Case cases[] = {{3, 1, 1, true},   {3, 0, 0, true},  {3, 2, 0, true},  {3, 3, 0, true},
                        {3, 0, 2, true},   {16, 1, 1, true}, {16, 0, 0, true}, {17, 1, 1, true},
                        {17, 0, 0, true},  {40, 2, 1, true}, {3, 1, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.teeth << " teeth, margins " << c.mx << "/" << c.my
                                    << (c.stageWantsSpans ? "" : ", whole rows"));
    const int32_t width = std::max(104, 6 * c.teeth + 8), height = 10;
    MemorySourceForTests src(VekZRect(0, 0, width, height), VekEImageTypeDefine::PF_16);
    src.FillPattern(3);
    RecordingStageForTests stage;
    stage.m_AskX = c.mx;
    stage.m_AskY = c.my;
    stage.m_bRegion = c.stageWantsSpans;
    ASSERT_EQ(0, stage.SetSrc(&src));
    VekZGlobalFlags::m_bSupportVekERegion = 1;
    const VekERegion region = Comb(c.teeth, width);
    ASSERT_EQ(0, stage.SetAccessRegion(&region));
    const VekZRect rect(0, 0, width, height);
    std::vector<uint16_t> lines(static_cast<size_t>(width) * height, 0xABCD);
    ASSERT_EQ(0, stage.OpenSequentialRead(&rect, nullptr));
    for (int32_t y = 0; y < height; ++y) ASSERT_EQ(0, stage.GetLine(&lines[static_cast<size_t>(y) * width])) << y;
    ASSERT_EQ(0, stage.CloseSequentialRead());
    const bool bare = c.mx == 0 && c.my == 0;
    const int32_t hx = bare ? 0 : std::max(c.mx, 1), vy = bare ? 0 : std::max(c.my, 1);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        bool inside = true;
        if (c.stageWantsSpans) {
          if (y == 0 || y == 9) inside = false;
          else if (y <= 6 && c.teeth <= 16) inside = x % 6 <= 3 && x < 6 * c.teeth;
        }
        const uint16_t want = inside ? static_cast<uint16_t>(Sample(src, x - hx, y - vy) ^ Sample(src, x + hx, y + vy))
                                     : uint16_t{0xABCD};
        ASSERT_EQ(want, lines[static_cast<size_t>(y) * width + x]) << "x " << x << " y " << y;
      }
    if (c.stageWantsSpans) {
      // Row 1: one call per tooth at its own column, or one call for the whole row; rows 0
      // and 9 no call at all.
      std::vector<std::vector<int32_t>> row1, want1;
      for (const auto& call : stage.m_Calls)
        if (call.line == 1) row1.push_back({call.offset, call.count});
      if (c.teeth <= 16) {
        for (int32_t t = 0; t < c.teeth; ++t) want1.push_back({6 * t, 4});
      } else {
        want1.push_back({0, width});
      }
      EXPECT_EQ(want1, row1);
      for (const auto& call : stage.m_Calls) EXPECT_TRUE(call.line != 0 && call.line != 9);
    }
  }
}

TEST_F(NxNFrame, FailedOpensAndHooks) {
  MemorySourceForTests src(VekZRect(0, 0, 8, 6), VekEImageTypeDefine::PF_16);
  src.FillPattern(5);
  RecordingStageForTests stage;
  stage.m_pSrcForTests = &src;
  ASSERT_EQ(0, stage.SetSrc(&src));
  ASSERT_EQ(0, stage.SetMonitoring(1));
  const VekZRect rect(0, 0, 8, 6);

  // The stage's own refusal comes back unchanged; a negative margin is -1; an empty rectangle
  // fails the window's open. None of them ends the stage's filtering, and nothing stays open.
  stage.m_StartStatus = -9;
  EXPECT_EQ(-9, stage.OpenSequentialRead(&rect, nullptr));
  stage.m_StartStatus = 0;
  stage.m_AskX = -1;
  EXPECT_EQ(-1, stage.OpenSequentialRead(&rect, nullptr));
  for (const int32_t margin : {0, 2}) {
    stage.m_AskX = margin;
    stage.m_AskY = margin;
    const VekZRect empty(3, 3, 3, 5);
    EXPECT_EQ(-1, stage.OpenSequentialRead(&empty, nullptr));
    EXPECT_EQ(nullptr, stage.m_LineBuffer.GetPtr());
  }
  EXPECT_EQ(0, stage.m_Ends);
  EXPECT_EQ(0, src.m_Opens);
  VekZObjContainer<VekZTccb> image;
  EXPECT_EQ(-1, stage.GetMonitoringResult(&image));

  // A failing hook: the status comes back, the row counter stays on the failed row and its
  // monitoring line is not written; the next rows go on.
  stage.m_AskX = 1;
  stage.m_AskY = 1;
  stage.m_FailLine = 2;
  std::vector<uint16_t> line(8);
  ASSERT_EQ(0, stage.OpenSequentialRead(&rect, nullptr));
  EXPECT_EQ(0, stage.GetLine(line.data()));
  EXPECT_EQ(0, stage.GetLine(line.data()));
  EXPECT_EQ(-5, stage.GetLine(line.data()));
  EXPECT_EQ(2, stage.m_CurrentLine);
  stage.m_FailLine = INT32_MIN;
  EXPECT_EQ(0, stage.GetLine(line.data()));
  EXPECT_EQ(3, stage.m_CurrentLine);
  EXPECT_EQ(0, stage.CloseSequentialRead());
  // The close ends the stage's filtering once, after the source's pull has closed.
  EXPECT_EQ(1, stage.m_Ends);
  EXPECT_TRUE(stage.m_SourceClosedFirst);
  EXPECT_EQ(0, stage.m_CurrentLine);
  EXPECT_EQ(nullptr, stage.m_MonitoringLine.GetPtr());
  ASSERT_EQ(0, stage.GetMonitoringResult(&image));

  // A source row that fails: its status comes back unchanged, with or without margins, the
  // row counter stays on the first row not delivered and the stage saw only the rows before.
  for (const int32_t margin : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "margins " << margin);
    RecordingStageForTests reader;
    reader.m_AskX = margin;
    reader.m_AskY = margin;
    MemorySourceForTests failing(VekZRect(0, 0, 8, 6), VekEImageTypeDefine::PF_16);
    failing.m_FailAt = 3;
    ASSERT_EQ(0, reader.SetSrc(&failing));
    ASSERT_EQ(0, reader.OpenSequentialRead(&rect, nullptr));
    int16_t st = 0;
    int32_t delivered = 0;
    while (delivered < 6 && (st = reader.GetLine(line.data())) == 0) ++delivered;
    EXPECT_EQ(-7, st);
    EXPECT_LE(delivered, 3);
    EXPECT_EQ(delivered, reader.m_CurrentLine);
    EXPECT_EQ(static_cast<size_t>(delivered), reader.m_Calls.size());
    EXPECT_EQ(0, reader.CloseSequentialRead());
    EXPECT_EQ(1, reader.m_Ends);
  }
}

// Whole rows, and rows of three spans each (the worker's share is set up per span), over
// the image, one column (one thread may get no pixel) and two.
TEST_F(NxNFrame, TwoThreadsGiveTheLinesOfOne) {
  MemorySourceForTests src(VekZRect(0, 0, 37, 9), VekEImageTypeDefine::PF_16);
  src.FillPattern(11);
  const std::pair<int32_t, VekZRect> cases[] = {
      {0, VekZRect(0, 0, 37, 9)}, {3, VekZRect(0, 0, 37, 9)}, {0, VekZRect(5, 0, 6, 9)}, {3, VekZRect(12, 2, 14, 9)}};
  for (const auto& c : cases) {
    const int32_t teeth = c.first;
    const VekZRect rect = c.second;
    const int32_t width = rect.Width(), height = rect.Height();
    VekZGlobalFlags::m_bSupportVekERegion = teeth > 0 ? 1 : 0;
    const VekERegion region = Comb(teeth, 37);
    auto setUp = [&](RecordingStageForTests* stage) {
      stage->m_AskX = 2;
      stage->m_AskY = 1;
      stage->m_bRegion = teeth > 0;
      ASSERT_EQ(0, stage->SetSrc(&src));
      if (teeth > 0) {
        ASSERT_EQ(0, stage->SetAccessRegion(&region));
      }
    };
    std::vector<unsigned char> one;
    {
      RecordingStageForTests stage;
      setUp(&stage);
      ASSERT_EQ(0, ReadLines(&stage, &rect, width, height, &one));
      EXPECT_EQ(1, stage.m_Threads);
    }
    for (const auto division : {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE}) {
      for (const int32_t ability : {1, 2}) {
        SCOPED_TRACE(testing::Message() << teeth << " teeth, width " << width << ", division " << division
                                        << " ability " << ability);
        RecordingStageForTests stage;
        setUp(&stage);
        stage.m_Ability = ability;
        int32_t granted = 0;
        stage.SetUseThreadNum(2, &granted);
        EXPECT_EQ(ability, granted);
        stage.SetThreadDivAlgolithm(division);
        std::vector<unsigned char> two;
        ASSERT_EQ(0, ReadLines(&stage, &rect, width, height, &two));
        EXPECT_EQ(ability, stage.m_Threads);
        EXPECT_EQ(one, two);
      }
    }
  }
}

// Either thread's failure fails its line; the worker is then gone, so the pull's next line
// fails too; the next pull starts a new worker and delivers every line.
TEST_F(NxNFrame, AFailingThreadFailsTheLineAndTheNextPullWorks) {
  const int32_t width = 23, height = 6;
  MemorySourceForTests src(VekZRect(0, 0, width, height), VekEImageTypeDefine::PF_16);
  src.FillPattern(13);
  const VekZRect rect(0, 0, width, height);
  std::vector<unsigned char> one;
  {
    RecordingStageForTests stage;
    stage.m_AskX = 1;
    stage.m_AskY = 2;
    ASSERT_EQ(0, stage.SetSrc(&src));
    ASSERT_EQ(0, ReadLines(&stage, &rect, width, height, &one));
  }
  for (const int32_t failing : {0, 1}) {
    for (const auto division : {VekEThread::ODD_EVEN, VekEThread::LEFT_RIGHT, VekEThread::MTDA_SIMPLE}) {
      SCOPED_TRACE(testing::Message() << "thread " << failing << " fails, division " << division);
      RecordingStageForTests stage;
      stage.m_AskX = 1;
      stage.m_AskY = 2;
      stage.m_Ability = 2;
      ASSERT_EQ(0, stage.SetSrc(&src));
      ASSERT_EQ(0, stage.SetMonitoring(1));
      stage.SetUseThreadNum(2, nullptr);
      stage.SetThreadDivAlgolithm(division);
      stage.m_FailLine = 3;
      stage.m_FailThread = failing;
      std::vector<uint16_t> line(width);
      ASSERT_EQ(0, stage.OpenSequentialRead(&rect, nullptr));
      for (int32_t y = 0; y < 3; ++y) ASSERT_EQ(0, stage.GetLine(line.data())) << y;
      EXPECT_EQ(-5, stage.GetLine(line.data()));
      EXPECT_EQ(3, stage.m_CurrentLine);
      EXPECT_EQ(-1, stage.GetLine(line.data()));
      EXPECT_EQ(3, stage.m_CurrentLine);
      EXPECT_EQ(0, stage.CloseSequentialRead());
      EXPECT_EQ(1, stage.m_Ends);

      stage.m_FailLine = INT32_MIN;
      std::vector<unsigned char> again;
      ASSERT_EQ(0, ReadLines(&stage, &rect, width, height, &again));
      EXPECT_EQ(2, stage.m_Threads);
      EXPECT_EQ(one, again);
      // The monitoring image of the second pull has every row the stage filled.
      VekZObjContainer<VekZTccb> result;
      ASSERT_EQ(0, stage.GetMonitoringResult(&result));
      VekZObjContainer<VekZTccb>::Reference image = result.LockForReference(0);
      ASSERT_NE(nullptr, image.Get());
      const std::vector<unsigned char> px = ReadTccb(image.Get(), rect);
      ASSERT_EQ(static_cast<size_t>(width) * height * 4, px.size());
      for (size_t i = 0; i < px.size(); i += 4) {
        ASSERT_EQ((std::vector<unsigned char>{1, 2, 3, 4}), std::vector<unsigned char>(&px[i], &px[i + 4])) << i / 4;
      }
    }
  }
}

}  // namespace
