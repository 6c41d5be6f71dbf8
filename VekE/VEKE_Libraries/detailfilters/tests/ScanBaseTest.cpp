// The neighbourhood scan base: every row of the rectangle reaches ScanningLine once, top to
// bottom, with its window; an empty rectangle scans nothing; a failing row or start ends the
// scan with its status, and the end of the scan follows every open that reached the frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ServerTestSupport.h"
#include "VekEISScanNxNBase.h"

namespace {

// Sums the 16-bit samples of the current row and, with a window, of the rows above and below;
// records the calls it gets and can fail at a row or at the start.
class RowSumScanForTests : public VekEISScanNxNBase {
 public:
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override {
    if (m_Window) {
      *marginX = 1;
      *marginY = 1;
    }
    return 0;
  }
  int16_t StartScanning(const _VEKZRECT& rect, VekEImageTypeDefine::_PIXEL_FORMAT format) override {
    ++m_Starts;
    m_Format = format;
    m_Rect = rect;
    return m_StartStatus;
  }
  int16_t EndScanning(const _VEKZRECT&, VekEImageTypeDefine::_PIXEL_FORMAT) override {
    ++m_Ends;
    return -9;  // ignored
  }
  int16_t ScanningLine(unsigned char** rows, int32_t width) override {
    if (m_Rows == m_FailAtRow) return -5;
    int64_t sum = 0;
    for (int32_t k = m_Window ? -1 : 0; k <= (m_Window ? 1 : 0); ++k) {
      const auto* row = reinterpret_cast<const uint16_t*>(rows[k]);
      for (int32_t i = 0; i < width; ++i) sum += row[i];
    }
    m_Sums.push_back(sum);
    m_Widths.push_back(width);
    ++m_Rows;
    return 0;
  }
  bool m_Window = false;
  int16_t m_StartStatus = 0;
  int32_t m_FailAtRow = -1;
  int32_t m_Starts = 0, m_Ends = 0, m_Rows = 0;
  VekEImageTypeDefine::_PIXEL_FORMAT m_Format{};
  _VEKZRECT m_Rect{0, 0, 0, 0};
  std::vector<int64_t> m_Sums;
  std::vector<int32_t> m_Widths;
};

class ScanBase : public ServerEnvForTests {};

// The sum of source samples of columns [l, r) in row y, rows outside the image repeating the
// nearest two image rows alternately.
int64_t ScanRowSum(const MemorySourceForTests& src, int32_t y, int32_t l, int32_t r) {
  int64_t sum = 0;
  for (int32_t x = l; x < r; ++x) sum += *reinterpret_cast<const uint16_t*>(src.PixelAt(x, y));
  return sum;
}

TEST_F(ScanBase, EveryRowOfTheRectangleOnceWithOrWithoutAWindow) {
  MemorySourceForTests src(VekZRect(0, 0, 12, 9), VekEImageTypeDefine::PF_16);
  src.FillPattern(3);
  for (const bool window : {false, true}) {
    SCOPED_TRACE(window ? "window" : "bare row");
    RowSumScanForTests scan;
    scan.m_Window = window;
    ASSERT_EQ(0, scan.SetSrc(&src));
    EXPECT_EQ(5030, scan.GetObjectType());
    const _VEKZRECT rect{2, 1, 10, 8};
    ASSERT_EQ(0, scan.DoScan(&rect, nullptr));
    EXPECT_EQ(1, scan.m_Starts);
    EXPECT_EQ(1, scan.m_Ends);
    EXPECT_EQ(VekEImageTypeDefine::PF_16, scan.m_Format);
    EXPECT_EQ(2, scan.m_Rect.left);
    EXPECT_EQ(8, scan.m_Rect.bottom);
    ASSERT_EQ(7u, scan.m_Sums.size());
    for (int32_t y = 1; y < 8; ++y) {
      int64_t want = ScanRowSum(src, y, 2, 10);
      if (window) want += ScanRowSum(src, y - 1, 2, 10) + ScanRowSum(src, y + 1, 2, 10);
      EXPECT_EQ(want, scan.m_Sums[y - 1]) << "row " << y;
      EXPECT_EQ(8, scan.m_Widths[y - 1]);
    }
  }
}

TEST_F(ScanBase, NoRectangleScansTheValidRectangle) {
  MemorySourceForTests src(VekZRect(0, 0, 6, 4), VekEImageTypeDefine::PF_16);
  src.FillPattern(5);
  RowSumScanForTests scan;
  ASSERT_EQ(0, scan.SetSrc(&src));
  ASSERT_EQ(0, scan.DoScan(nullptr, nullptr));
  ASSERT_EQ(4u, scan.m_Sums.size());
  EXPECT_EQ(ScanRowSum(src, 3, 0, 6), scan.m_Sums[3]);
}

// Statuses and the pairing of start and end, as a table.
TEST_F(ScanBase, EmptyRectangleFailingRowAndFailingStart) {
  struct Case {
    const char* name;
    _VEKZRECT rect;
    int16_t startStatus;
    int32_t failAtRow;
    int16_t want;
    int32_t rows, ends;
  };
  const Case cases[] = {
      {"empty rectangle", {1, 3, 5, 3}, 0, -1, 0, 0, 1},
      {"first row fails", {0, 0, 6, 4}, 0, 0, -5, 0, 1},
      {"third row fails", {0, 0, 6, 4}, 0, 2, -5, 2, 1},
      {"start fails", {0, 0, 6, 4}, -3, -1, -3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySourceForTests src(VekZRect(0, 0, 6, 4), VekEImageTypeDefine::PF_16);
    RowSumScanForTests scan;
    scan.m_StartStatus = c.startStatus;
    scan.m_FailAtRow = c.failAtRow;
    ASSERT_EQ(0, scan.SetSrc(&src));
    EXPECT_EQ(c.want, scan.DoScan(&c.rect, nullptr));
    EXPECT_EQ(c.rows, scan.m_Rows);
    EXPECT_EQ(c.ends, scan.m_Ends);
    EXPECT_EQ(src.m_Opens, src.m_Closes);
  }
}

}  // namespace
