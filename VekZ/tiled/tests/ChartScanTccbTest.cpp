// The colour chart's scan of a tiled buffer equals feeding it the same lines.
#include <sstream>
#include <string>
#include <vector>

#include "TccbFixture.h"
#include "VekZColorChart.h"
#include "VekZStorageMemory.h"
#include "VekZTccbSequential.h"

namespace {

VekZColorChart ThreeByTwoChart() {
  std::ostringstream text;
  text << "ChartRect=0,0,300,200\nPatchCount=3,2\nPatchCenterTopLeft=50,50\nPatchCenterBottomRight=250,150\n"
          "PatchWidthHeight=40,30\n";
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) text << "TargetColor=1," << c << "," << r << ",1,2,3\n";
  const std::string s = text.str();
  VekZColorChart chart;
  VekZStorageMemBrowse view(s.data(), static_cast<uint32_t>(s.size()));
  EXPECT_EQ(chart.ReadFromTextFile(&view), 0);
  return chart;
}

uint32_t ChartPixel(int32_t x, int32_t y) {
  // Blue and red vary across the image; green reaches 255 in one band (clipped pixels).
  const uint32_t b = (x * 3 + y) & 0xFF, g = y >= 140 && y < 144 ? 255 : (x + 2 * y) % 200, r = (x ^ y) & 0xFF;
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

TEST_F(TccbTest, ChartScanFromTccbEqualsLineFeeding) {
  VekZTccb* t = New4();
  ASSERT_NE(nullptr, t);
  // The chart lies at 0.8 of its size, moved by (13, 9), in an image of 270 x 190 at (5, 3).
  const _VEKZRECT rect{5, 3, 275, 193};
  std::vector<uint32_t> image;
  {
    VekZTccbSequential* w = t->BeginSequentialAccess(rect, 1);
    ASSERT_NE(nullptr, w);
    std::vector<uint32_t> line(rect.right - rect.left);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      for (int32_t x = rect.left; x < rect.right; ++x) line[x - rect.left] = ChartPixel(x, y);
      image.insert(image.end(), line.begin(), line.end());
      ASSERT_EQ(0, w->SetLine(line.data()));
    }
    ASSERT_EQ(0, t->EndSequentialAccess(w));
  }
  const VekZVector2 area[4] = {VekZVector2(13, 9), VekZVector2(253, 9), VekZVector2(253, 169), VekZVector2(13, 169)};

  VekZColorChart fromTccb = ThreeByTwoChart();
  ASSERT_EQ(fromTccb.ScanFromTccb(t, area, nullptr), 0);

  VekZColorChart fed = ThreeByTwoChart();
  ASSERT_EQ(fed.BeginLineScan(VekZRect(rect), area, 32, nullptr), 0);
  for (int32_t y = rect.top; y < rect.bottom; ++y)
    ASSERT_EQ(fed.ScanLine(image.data() + static_cast<size_t>(y - rect.top) * (rect.right - rect.left)), 0);
  ASSERT_EQ(fed.EndLineScan(), 0);

  ASSERT_EQ(fromTccb.GetColorPatchScanCount(), 6);
  int32_t measured = 0, clipped = 0;
  for (int32_t i = 0; i < 6; ++i) {
    const VekZColorPatchScan& a = fromTccb.m_Scans[i];
    const VekZColorPatchScan& b = fed.m_Scans[i];
    EXPECT_EQ(a.m_Patch.m_Left, b.m_Patch.m_Left);
    EXPECT_EQ(a.m_Patch.m_Bottom, b.m_Patch.m_Bottom);
    EXPECT_EQ(a.m_Count, b.m_Count) << i;
    EXPECT_EQ(a.m_Clipped, b.m_Clipped) << i;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(a.m_Sum[c], b.m_Sum[c]) << i;
    measured += a.m_Count > 0;
    clipped += a.m_Clipped;
  }
  EXPECT_EQ(measured, 6);  // the band clips fewer than 10 % of the lower patches' pixels
  EXPECT_GT(clipped, 0);

  // A null buffer and an empty one.
  EXPECT_EQ(fed.ScanFromTccb(nullptr, area, nullptr), -1);
  VekZTccb* empty = New4();
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(fed.ScanFromTccb(empty, area, nullptr), -1);
  m_pSection->DisposeTccb(empty);
  m_pSection->DisposeTccb(t);
}

}  // namespace
