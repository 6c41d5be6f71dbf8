// The row window: every window pixel against a model of the padded image (replication by
// parity, the out-of-area pixel, outside mode), margin growth, failures and the row table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "FilterBufferModel.h"
#include "TestClocks.h"
#include "ServerTestSupport.h"
#include "VekEImageServerFilterBuffer.h"

namespace {

struct WindowCase {
  const char* name;
  VekZRect image;
  _VEKZRECT request;
  int32_t marginX, marginY;            // given to SetBufferSize
  int32_t wantMarginX, wantMarginY;    // after the open
  std::optional<uint16_t> outPixel;
  bool sourceOpened;
};

class FilterBufferWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(FilterBufferWindowTest, EveryWindowRowMatchesThePaddedImage) {
  const WindowCase& c = GetParam();
  MemorySourceForTests src(c.image, VekEImageTypeDefine::PF_16);
  src.FillPattern(7);
  WindowProbeForTests window;
  window.SetSrc(&src);
  ASSERT_EQ(0, window.SetBufferSize(c.marginX, c.marginY));
  if (c.outPixel) {
    window.SetOutOfPixelValue(&*c.outPixel);
    ASSERT_NE(nullptr, window.GetOutOfPixelValue());
  }
  ASSERT_EQ(0, window.OpenSequentialRead(&c.request, nullptr));
  EXPECT_EQ(c.wantMarginX, window.m_MarginX);
  EXPECT_EQ(c.wantMarginY, window.m_MarginY);
  EXPECT_EQ(c.sourceOpened ? 1 : 0, src.m_Opens);

  const int32_t h = window.m_MarginX, v = window.m_MarginY;
  std::vector<unsigned char> got;
  for (int32_t y = c.request.top; y < c.request.bottom; ++y) {
    ASSERT_EQ(0, window.PullWindow(&got)) << "row " << y;
    std::vector<unsigned char> want;
    for (int32_t wy = y - v; wy <= y + v; ++wy) {
      for (int32_t x = c.request.left - h; x < c.request.right + h; ++x) {
        const std::vector<unsigned char> p = ExpectedWindowPixel(src, x, wy, c.outPixel);
        want.insert(want.end(), p.begin(), p.end());
      }
    }
    ASSERT_EQ(want, got) << "window of output row " << y;
  }
  EXPECT_EQ(0, window.CloseSequentialRead());
  EXPECT_EQ(c.sourceOpened ? 1 : 0, src.m_Closes);
  EXPECT_EQ(0, window.m_BufferReadLock.GetCount());
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, FilterBufferWindowTest,
    ::testing::Values(
        WindowCase{"Inside", {0, 0, 12, 10}, {3, 3, 8, 7}, 1, 1, 1, 1, std::nullopt, true},
        // (0, 0) is stored as (1, 1).
        WindowCase{"ZeroMarginsStoredAsOne", {0, 0, 12, 10}, {0, 0, 12, 10}, 0, 0, 1, 1, std::nullopt, true},
        // The first window column is a copy of image column 1.
        WindowCase{"LeftEdgeOneColumn", {0, 0, 12, 10}, {0, 2, 6, 5}, 1, 1, 1, 1, std::nullopt, true},
        // Two columns wider on the left: (pixel 0, pixel 1) reading from the left.
        WindowCase{"LeftEdgeTwoColumns", {0, 0, 12, 10}, {0, 2, 6, 5}, 2, 1, 2, 1, std::nullopt, true},
        WindowCase{"RightEdgeThreeColumns", {0, 0, 12, 10}, {7, 2, 12, 5}, 3, 1, 3, 1, std::nullopt, true},
        // Columns beyond the image keep their parity when the request starts (ends) one column
        // inside it.
        WindowCase{"LeftEdgeFromAnOddColumn", {0, 0, 12, 10}, {1, 2, 6, 5}, 3, 1, 3, 1, std::nullopt, true},
        WindowCase{"RightEdgeFromAnOddColumn", {0, 0, 12, 10}, {6, 2, 11, 5}, 3, 1, 3, 1, std::nullopt, true},
        // The bottom 5 rows below the image: V rises from 2 to 5; the last two image rows
        // alternate downwards.
        WindowCase{"BelowTheImage", {0, 0, 12, 10}, {2, 6, 9, 15}, 1, 2, 1, 5, std::nullopt, true},
        WindowCase{"BelowTheImageFromAnOddBottom", {0, 0, 12, 10}, {2, 4, 9, 9}, 1, 2, 1, 2, std::nullopt, true},
        // Rows above the image copy the first and second image rows alternately, row -1 the
        // second: whether the requested top lies above the image, at an odd row or at an even
        // one inside it, each filled row keeps its parity.
        WindowCase{"AboveTheImage", {0, 0, 12, 10}, {2, -3, 9, 4}, 1, 1, 1, 3, std::nullopt, true},
        WindowCase{"AboveTheImageFromAnOddTop", {0, 0, 12, 10}, {2, 1, 9, 4}, 1, 2, 1, 2, std::nullopt, true},
        WindowCase{"AboveTheImageFromAnEvenTop", {0, 0, 12, 10}, {2, 2, 9, 4}, 1, 3, 1, 3, std::nullopt, true},
        WindowCase{"AboveAnOffOriginImageFromAnOddTop", {5, 7, 17, 15}, {5, 8, 17, 12}, 1, 2, 1, 2, std::nullopt,
                   true},
        WindowCase{"TopEdgeWideMargins", {0, 0, 12, 10}, {0, 0, 12, 3}, 3, 3, 3, 3, std::nullopt, true},
        WindowCase{"OffOrigin", {5, 7, 17, 15}, {5, 7, 17, 15}, 2, 2, 2, 2, std::nullopt, true},
        WindowCase{"TwoByTwoImage", {0, 0, 2, 2}, {0, 0, 2, 2}, 3, 3, 3, 3, std::nullopt, true},
        // One column or one row has nothing to alternate with: it is repeated outwards.
        WindowCase{"OneColumnImage", {0, 0, 1, 8}, {0, 0, 1, 8}, 2, 2, 2, 2, std::nullopt, true},
        WindowCase{"OneRowImage", {0, 0, 8, 1}, {0, 0, 8, 1}, 2, 2, 2, 2, std::nullopt, true},
        WindowCase{"OnePixelImage", {3, 3, 4, 4}, {3, 3, 4, 4}, 1, 3, 1, 3, std::nullopt, true},
        WindowCase{"OnePixelImageOutOfAreaPixel", {3, 3, 4, 4}, {3, 3, 4, 4}, 2, 2, 2, 2, uint16_t{0xBEEF}, true},
        // Requests beside a one-column image and above and below a one-row image: the margins
        // grow until the window meets it (and V reaches every requested row from the image).
        WindowCase{"BesideAOneColumnImage", {0, 0, 1, 6}, {-2, 1, -1, 4}, 1, 1, 2, 5, std::nullopt, true},
        WindowCase{"BelowAOneRowImage", {0, 0, 6, 1}, {1, 2, 4, 4}, 1, 1, 1, 4, std::nullopt, true},
        WindowCase{"AboveAOneRowImage", {0, 0, 6, 1}, {0, -3, 6, -2}, 1, 1, 1, 3, std::nullopt, true},
        WindowCase{"OutOfAreaPixel", {0, 0, 12, 10}, {0, -2, 12, 12}, 2, 2, 2, 2, uint16_t{0xBEEF}, true},
        // Wholly outside with a pixel: the source is never opened, every row is the pixel.
        WindowCase{"OutsideMode", {0, 0, 12, 10}, {20, 20, 26, 24}, 1, 1, 1, 1, uint16_t{0x1234}, false}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

class FilterBufferTest : public ::testing::Test {
 protected:
  FilterBufferTest() : m_Src(VekZRect(0, 0, 9, 7), VekEImageTypeDefine::PF_32) {
    m_Src.FillPattern(3);
    m_Window.SetSrc(&m_Src);
  }
  MemorySourceForTests m_Src;
  WindowProbeForTests m_Window;
};

TEST_F(FilterBufferTest, MarginsRefuseNegativesAndKeepTheirValues) {
  struct {
    int32_t x, y;
    int16_t status;
    int32_t wantX, wantY;
  } const cases[] = {{3, 4, 0, 3, 4}, {-1, 2, -1, 3, 4}, {2, -5, -1, 3, 4}, {0, 0, 0, 1, 1}, {0, 6, 0, 1, 6}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.status, m_Window.SetBufferSize(c.x, c.y)) << c.x << "," << c.y;
    EXPECT_EQ(c.wantX, m_Window.m_MarginX);
    EXPECT_EQ(c.wantY, m_Window.m_MarginY);
  }
}

TEST_F(FilterBufferTest, PlainConsumerReceivesTheSourceRows) {
  m_Window.SetBufferSize(2, 2);
  const _VEKZRECT rects[] = {{0, 0, 9, 7}, {1, 2, 5, 6}, {0, 5, 9, 7}};
  for (const _VEKZRECT& r : rects) {
    std::vector<unsigned char> got;
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    ASSERT_EQ(0, ServerEnvForTests::ReadLines(&m_Window, &r, w, h, &got));
    std::vector<unsigned char> want;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) want.insert(want.end(), m_Src.PixelAt(x, y), m_Src.PixelAt(x, y) + 4);
    EXPECT_EQ(want, got) << r.left << "," << r.top;
  }
}

// A stage that never set margins passes rows through; a request reaching past the image's
// left side keeps its pixels at their own columns.
TEST_F(FilterBufferTest, PassThroughRowsLandAtTheirColumns) {
  const _VEKZRECT r{-2, 1, 6, 5};
  ASSERT_EQ(0, m_Window.OpenSequentialRead(&r, nullptr));
  ASSERT_EQ(0, m_Window.m_bWindow);
  std::vector<unsigned char> line(8 * 4);
  for (int32_t y = r.top; y < r.bottom; ++y) {
    std::fill(line.begin(), line.end(), 0xEE);
    ASSERT_EQ(0, m_Window.GetLine(line.data()));
    for (int32_t x = 0; x < 6; ++x) {
      ASSERT_EQ(0, std::memcmp(&line[(x + 2) * 4], m_Src.PixelAt(x, y), 4)) << x << "," << y;
    }
    EXPECT_EQ(0xEE, line[0]);
  }
  EXPECT_EQ(0, m_Window.CloseSequentialRead());
}

// A stage that never set margins reads a single column or a single row as its source has it:
// nothing needs filling, so the margins do not grow into a window (whose rows it would then
// refuse to hand out).
TEST_F(FilterBufferTest, PassThroughReadsOneColumnOrOneRow) {
  const _VEKZRECT rects[] = {{4, 1, 5, 6}, {8, 0, 9, 7}, {0, 3, 9, 4}, {2, 6, 3, 7}};
  for (const _VEKZRECT& r : rects) {
    SCOPED_TRACE(testing::Message() << r.left << "," << r.top << " - " << r.right << "," << r.bottom);
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    std::vector<unsigned char> got;
    ASSERT_EQ(0, ServerEnvForTests::ReadLines(&m_Window, &r, w, h, &got));
    std::vector<unsigned char> want;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) want.insert(want.end(), m_Src.PixelAt(x, y), m_Src.PixelAt(x, y) + 4);
    EXPECT_EQ(want, got);
    EXPECT_EQ(0, m_Window.m_MarginX);
    EXPECT_EQ(0, m_Window.m_MarginY);
  }
}

TEST_F(FilterBufferTest, AFailedSourceRowStopsTheWindowUntilTheNextOpen) {
  m_Window.SetBufferSize(1, 2);
  m_Src.m_FailAt = 4;
  ASSERT_EQ(0, m_Window.OpenSequentialRead(nullptr, nullptr));
  // Rows 0 and 1 need source rows up to 3; row 2 needs row 4.
  EXPECT_EQ(0, m_Window.GetLine(nullptr));
  EXPECT_EQ(0, m_Window.GetLine(nullptr));
  EXPECT_EQ(-7, m_Window.GetLine(nullptr));
  EXPECT_EQ(VEKZ_ERR_FIFO_ENDED, m_Window.GetLine(nullptr));
  EXPECT_EQ(VEKZ_ERR_FIFO_ENDED, m_Window.StartReference());
  EXPECT_EQ(0, m_Window.CloseSequentialRead());

  m_Src.m_FailAt = INT32_MIN;
  std::vector<unsigned char> got;
  EXPECT_EQ(0, ServerEnvForTests::ReadLines(&m_Window, nullptr, 9, 7, &got));
  EXPECT_EQ(m_Src.m_Pixels, got);
}

// A source of one column or one row opens with the margins asked for (its column or row is
// repeated); a source without pixels leaves nothing to fill from and is refused.
TEST_F(FilterBufferTest, ASourceOfOneColumnOrOneRowOpensAndAnEmptyOneIsRefused) {
  struct {
    VekZRect image;
    int16_t status;
  } const cases[] = {{{0, 0, 1, 8}, 0}, {{0, 0, 8, 1}, 0}, {{3, 3, 4, 4}, 0}, {{0, 0, 0, 8}, -1}, {{2, 2, 6, 2}, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.image.left << "," << c.image.top << " - " << c.image.right << ","
                                    << c.image.bottom);
    MemorySourceForTests thin(c.image, VekEImageTypeDefine::PF_16);
    WindowProbeForTests window;
    window.SetSrc(&thin);
    window.SetBufferSize(1, 1);
    const _VEKZRECT request{c.image.left, c.image.top, c.image.left + 1, c.image.top + 1};
    // Refused at once, not after growing the margins to the limits of the coordinates.
    const double from = tavrintest::ThreadCpuSeconds();
    EXPECT_EQ(c.status, window.OpenSequentialRead(&request, nullptr));
    EXPECT_LT(tavrintest::ThreadCpuSeconds() - from, 2.0);
    if (c.status == 0) {
      EXPECT_EQ(1, window.m_MarginX);
      EXPECT_EQ(1, window.m_MarginY);
      EXPECT_EQ(0, window.CloseSequentialRead());
    }
    EXPECT_EQ(c.status == 0 ? 1 : 0, thin.m_Opens);
    EXPECT_EQ(0, window.m_BufferReadLock.GetCount());
  }
}

TEST_F(FilterBufferTest, EmptyRequestsAreRefusedWithTheLockReleased) {
  m_Window.SetBufferSize(1, 1);
  const _VEKZRECT rects[] = {{2, 2, 2, 5}, {2, 5, 6, 5}, {4, 4, 1, 1}};
  for (const _VEKZRECT& r : rects) {
    EXPECT_EQ(-1, m_Window.OpenSequentialRead(&r, nullptr));
    EXPECT_EQ(0, m_Window.m_BufferReadLock.GetCount());
  }
  EXPECT_EQ(0, m_Src.m_Opens);
}

// A window whose rows cannot be made (here: wider than a row can address) fails the open and
// leaves neither the source nor a lock taken.
TEST_F(FilterBufferTest, AWindowThatCannotBeMadeLeavesNothingOpen) {
  m_Window.SetBufferSize(1, 1);
  const _VEKZRECT wide{-600000000, 0, 600000000, 7};
  EXPECT_EQ(-1, m_Window.OpenSequentialRead(&wide, nullptr));
  EXPECT_EQ(1, m_Src.m_Opens);
  EXPECT_EQ(m_Src.m_Opens, m_Src.m_Closes);
  EXPECT_EQ(0, m_Window.m_BufferReadLock.GetCount());
  EXPECT_EQ(0, m_Window.m_ReadLock.GetCount());
  std::vector<unsigned char> got;
  EXPECT_EQ(0, ServerEnvForTests::ReadLines(&m_Window, nullptr, 9, 7, &got));
  EXPECT_EQ(m_Src.m_Pixels, got);
}

TEST_F(FilterBufferTest, ShiftedTableMovesEveryRowAndKeepsTheEnds) {
  m_Window.SetBufferSize(2, 1);
  ASSERT_EQ(0, m_Window.OpenSequentialRead(nullptr, nullptr));
  ASSERT_EQ(0, m_Window.GetLine(nullptr));
  EXPECT_EQ(nullptr, m_Window.ReferenceLine(0));  // no reference yet
  ASSERT_EQ(0, m_Window.StartReference());
  unsigned char** plain = m_Window.ReferenceLine(0);
  ASSERT_NE(nullptr, plain);
  std::vector<unsigned char*> rows(plain - 3, plain + 4);
  unsigned char** shifted = m_Window.ReferenceLine(3);
  ASSERT_NE(nullptr, shifted);
  for (int32_t k = -3; k <= 3; ++k) {
    if (rows[k + 3] == nullptr) {
      EXPECT_EQ(nullptr, shifted[k]) << k;
    } else {
      EXPECT_EQ(rows[k + 3] + 3 * 4, shifted[k]) << k;
    }
  }
  EXPECT_EQ(nullptr, m_Window.ReferenceLine(-1));
  EXPECT_EQ(0, m_Window.EndReference());
  EXPECT_EQ(nullptr, m_Window.ReferenceLine(0));
  EXPECT_EQ(0, m_Window.CloseSequentialRead());
  EXPECT_EQ(-1, m_Window.StartReference());  // no window
}

}  // namespace
