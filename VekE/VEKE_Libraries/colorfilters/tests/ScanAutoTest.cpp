// Automatic scan statistics: the grid mapping of a 6000 x 4000 rectangle, the levels and the
// end bins, a raw scan, the result at full size and merged, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ServerTestSupport.h"
#include "VekEISScanAuto.h"

namespace {

using PF = VekEImageTypeDefine::_PIXEL_FORMAT;

// A memory source with a 12-bit range and a chosen colour address.
class AutoScanSource : public MemorySourceForTests {
 public:
  AutoScanSource(const VekZRect& rect, PF format) : MemorySourceForTests(rect, format) {
    m_Max = {4095, 4095, 4095, 4095};
  }
  VekZBV2TypeDefine::_COLORADDRESS GetColorAddress() const override {
    return static_cast<VekZBV2TypeDefine::_COLORADDRESS>(m_Address);
  }
  void Set48(int32_t x, int32_t y, uint16_t b, uint16_t g, uint16_t r) {
    const uint16_t v[3] = {b, g, r};
    std::memcpy(m_Pixels.data() + (static_cast<size_t>(y - m_Rect.top) * m_Rect.Width() + (x - m_Rect.left)) * 6, v, 6);
  }
  int32_t m_Address = 0;
};

// A 6000 x 4000 rectangle maps its columns to cells 1 .. 158 and its rows to 27 .. 132; the
// default levels give low 10 and high 4085.
TEST(ScanAuto, GridMappingAndLevels) {
  AutoScanSource src(VekZRect(0, 0, 4, 4), VekEImageTypeDefine::PF_48);
  VekEISScanAuto scan;
  EXPECT_EQ(5030, scan.GetObjectType());
  ASSERT_EQ(0, scan.SetSrc(&src));
  const _VEKZRECT big{0, 0, 6000, 4000};
  ASSERT_EQ(0, scan.StartScanning(big, VekEImageTypeDefine::PF_48));
  EXPECT_EQ(1, scan.m_LUTX[0]);
  EXPECT_EQ(158, scan.m_LUTX[5999]);
  EXPECT_EQ(27, scan.m_LUTY[0]);
  EXPECT_EQ(132, scan.m_LUTY[3999]);
  ASSERT_EQ(0, scan.EndScanning(big, VekEImageTypeDefine::PF_48));
  EXPECT_EQ(1, scan.m_AreaRect.left);
  EXPECT_EQ(27, scan.m_AreaRect.top);
  EXPECT_EQ(159, scan.m_AreaRect.right);
  EXPECT_EQ(133, scan.m_AreaRect.bottom);
  const VekZHistScan& cell = static_cast<VekEISScanAutoTmp*>(scan.m_Tmp.PeekContents())->m_Area[27 * 160 + 1];
  EXPECT_EQ(10u, cell.m_lower);
  EXPECT_EQ(4085u, cell.m_upper);
  EXPECT_EQ(64, cell.m_n);

  // Refusals: another format, an empty rectangle, levels within 20 of each other.
  EXPECT_EQ(-1, scan.StartScanning(big, VekEImageTypeDefine::PF_64));
  EXPECT_EQ(-1, scan.StartScanning(_VEKZRECT{0, 0, 0, 10}, VekEImageTypeDefine::PF_48));
  scan.m_MaxPixel[0] = scan.m_MaxPixel[1] = scan.m_MaxPixel[2] = 20;  // luminance 20: high 10, low 10
  EXPECT_EQ(-1, scan.StartScanning(big, VekEImageTypeDefine::PF_48));
  EXPECT_EQ(-1, scan.DoScan(nullptr, nullptr));
  EXPECT_EQ(0, src.m_Opens);
}

// Luminance 4090 falls into the top end bin and 5 into the bottom one, neither enters the mean;
// 300 pixels of 65535 add floor(65535 * 65535 / 256) = 16776704 each to every sum of squares
// without wrapping.
TEST(ScanAuto, EndBinsMeansAndSquares) {
  AutoScanSource src(VekZRect(0, 0, 2, 2), VekEImageTypeDefine::PF_48);
  src.Set48(0, 0, 4090, 4090, 4090);
  src.Set48(1, 0, 5, 5, 5);
  src.Set48(0, 1, 1000, 2000, 3000);
  src.Set48(1, 1, 1002, 2002, 3002);
  VekEISScanAuto scan;
  ASSERT_EQ(0, scan.SetSrc(&src));
  ASSERT_EQ(0, scan.DoScan(nullptr, nullptr));
  VekZObjContainer<VekEISScanAutoResult> holder;
  ASSERT_EQ(0, scan.GetResult(&holder, 8, 160));
  const auto* result = static_cast<const VekEISScanAutoResult*>(holder.PeekContents());
  ASSERT_NE(nullptr, result);
  EXPECT_EQ(48, result->m_PixelFormat);
  EXPECT_EQ(4095, result->m_MaxPixel.b);
  EXPECT_EQ((4095 * 4096) / 4096, result->m_MaxPixel.a);
  // The 2 x 2 image spans 158 cells: every pixel has its own cell.
  const _VEKZRECT r = result->m_AreaRect;
  EXPECT_EQ(r.right, scan.m_AreaRect.right);
  const VekZHistScan::Bin* bright = scan.CellBins(scan.m_LUTY[0] * 160 + scan.m_LUTX[0]);
  const VekZHistScan::Bin* dark = scan.CellBins(scan.m_LUTY[0] * 160 + scan.m_LUTX[1]);
  ASSERT_NE(nullptr, bright);
  ASSERT_NE(nullptr, dark);
  EXPECT_EQ(1, bright[65].count);
  EXPECT_EQ(1, dark[0].count);
  EXPECT_EQ(0, result->Cell(scan.m_LUTX[0], scan.m_LUTY[0]).m_AvgValid);
  EXPECT_EQ(0, result->Cell(scan.m_LUTX[1], scan.m_LUTY[0]).m_AvgValid);
  const VekEISScanAutoResult::AreaStat& mid = result->Cell(scan.m_LUTX[0], scan.m_LUTY[1]);
  EXPECT_EQ(1, mid.m_AvgValid);
  EXPECT_EQ(1000, mid.m_AvgPixel.b);
  EXPECT_EQ(3000, mid.m_AvgPixel.r);
  EXPECT_EQ((1000 * 1365 + 2000 * 1366 + 3000 * 1365) / 4096, mid.m_AvgPixel.a);

  AutoScanSource white(VekZRect(0, 0, 300, 1), VekEImageTypeDefine::PF_48);
  white.m_Max = {65535, 65535, 65535, 65535};
  for (int32_t x = 0; x < 300; ++x) white.Set48(x, 0, 65535, 65535, 65535);
  VekEISScanAuto whiteScan;
  ASSERT_EQ(0, whiteScan.SetSrc(&white));
  ASSERT_EQ(0, whiteScan.DoScan(nullptr, nullptr));
  int64_t squares = 0, count = 0;
  const VekZHistScan* whiteGrid = static_cast<VekEISScanAutoTmp*>(whiteScan.m_Tmp.PeekContents())->m_Area;
  for (int32_t i = 0; i < 160 * 160; ++i) {
    squares += whiteGrid[i].m_squares[1];
    count += whiteGrid[i].m_counts[1];
  }
  EXPECT_EQ(300, count);
  EXPECT_EQ(int64_t{300} * 16776704, squares);
  const VekZHistScan& one = whiteGrid[whiteScan.m_LUTY[0] * 160 + whiteScan.m_LUTX[0]];
  EXPECT_EQ(one.m_counts[0] * int64_t{16776704}, one.m_squares[0]);
}

// A raw scan fills the four colour slots in pairs (an odd last sample alone), fills no bins and
// leaves every mean and specular flag at 0; colour addresses outside 0 .. 3 fail.
TEST(ScanAuto, RawScan) {
  AutoScanSource src(VekZRect(0, 0, 5, 2), VekEImageTypeDefine::PF_BAYER);
  for (size_t i = 0; i < src.m_Pixels.size() / 2; ++i) {
    const uint16_t v = static_cast<uint16_t>(100 + i);
    std::memcpy(&src.m_Pixels[2 * i], &v, 2);
  }
  VekEISScanAuto scan;
  ASSERT_EQ(0, scan.SetSrc(&src));
  ASSERT_EQ(0, scan.DoScan(nullptr, nullptr));
  const VekZHistScan* grid = static_cast<VekEISScanAutoTmp*>(scan.m_Tmp.PeekContents())->m_Area;
  int64_t counts[4] = {}, sums[4] = {};
  for (int32_t i = 0; i < 160 * 160; ++i)
    for (int32_t k = 0; k < 4; ++k) {
      counts[k] += grid[i].m_counts[k];
      sums[k] += grid[i].m_sums[k];
    }
  // Address 0: row 0 is R Gr R Gr R (values 100 .. 104), row 1 Gb B Gb B Gb (105 .. 109).
  EXPECT_EQ(3, counts[2]);
  EXPECT_EQ(100 + 102 + 104, sums[2]);
  EXPECT_EQ(2, counts[3]);
  EXPECT_EQ(101 + 103, sums[3]);
  EXPECT_EQ(3, counts[1]);
  EXPECT_EQ(105 + 107 + 109, sums[1]);
  EXPECT_EQ(2, counts[0]);
  EXPECT_EQ(106 + 108, sums[0]);
  // The pair (R 100, Gr 101) shares the cell of its first pixel; the odd last R 104 is alone.
  const VekZHistScan& first = grid[scan.m_LUTY[0] * 160 + scan.m_LUTX[0]];
  EXPECT_EQ(100, first.m_sums[2]);
  EXPECT_EQ(101, first.m_sums[3]);
  const VekZHistScan& last = grid[scan.m_LUTY[0] * 160 + scan.m_LUTX[4]];
  EXPECT_EQ(104, last.m_sums[2]);
  EXPECT_EQ(0, last.m_counts[3]);

  VekZObjContainer<VekEISScanAutoResult> holder;
  ASSERT_EQ(0, scan.GetResult(&holder, 8, 160));
  const auto* result = static_cast<const VekEISScanAutoResult*>(holder.PeekContents());
  EXPECT_EQ(17, result->m_PixelFormat);
  for (int32_t i = 0; i < 160 * 160; ++i) {
    EXPECT_EQ(0, result->m_Area[i].m_AvgValid);
    EXPECT_EQ(0, result->m_Area[i].m_SpecularValid);
  }
  src.m_Address = 4;
  EXPECT_EQ(-1, scan.DoScan(nullptr, nullptr));
}

// Grid sizes 3 and 161 are refused (container unchanged); 40 merges the grid into at most
// 40 x 40 cells keeping every count, and cells outside the rectangle stay zero.
TEST(ScanAuto, ResultSizes) {
  AutoScanSource src(VekZRect(0, 0, 64, 48), VekEImageTypeDefine::PF_48);
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x)
      src.Set48(x, y, static_cast<uint16_t>(200 + 30 * x), static_cast<uint16_t>(300 + 40 * y),
                static_cast<uint16_t>(1000 + x * y));
  VekEISScanAuto scan;
  VekZObjContainer<VekEISScanAutoResult> holder;
  EXPECT_EQ(-1, scan.GetResult(&holder, 8, 160));  // no grid yet
  ASSERT_EQ(0, scan.SetSrc(&src));
  ASSERT_EQ(0, scan.DoScan(nullptr, nullptr));
  EXPECT_EQ(-1, scan.GetResult(&holder, 8, 3));
  EXPECT_EQ(-1, scan.GetResult(&holder, 8, 161));
  EXPECT_EQ(-1, scan.GetResult(nullptr, 8, 40));
  EXPECT_EQ(nullptr, holder.PeekContents());
  for (int32_t size : {160, 40, 4}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(0, scan.GetResult(&holder, 8, size));
    const auto* result = static_cast<const VekEISScanAutoResult*>(holder.PeekContents());
    const _VEKZRECT r = result->m_AreaRect;
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.right, size);
    EXPECT_LE(r.bottom, size);
    EXPECT_LT(r.left, r.right);
    int64_t count = 0, sum = 0;
    for (int32_t y = 0; y < 160; ++y)
      for (int32_t x = 0; x < 160; ++x) {
        const VekEISScanAutoResult::AreaStat& cell = result->Cell(x, y);
        const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        if (!inside) {
          EXPECT_EQ(0, cell.m_Count[0]);
          continue;
        }
        count += cell.m_Count[0];
        sum += cell.m_Sum[2];
      }
    if (size != 4) {
      EXPECT_EQ(64 * 48, count);
    }
    EXPECT_GT(sum, 0);
  }
}

}  // namespace
