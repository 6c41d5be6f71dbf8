// The automatic scan's 48-bit line pass, which adds a run of pixels of one cell at a time into
// bins held in one block for the grid, against VekZHistScan::AddPixel pixel by pixel into bins
// of each cell's own: every cell's sums, squares, counts and bins, for noise with the extremes,
// several rectangles and luminance weights (plain, negative, and summing beyond 4096 so that
// luminances leave the 16-bit range); and every statistic of the results, full size and
// merged, over scans one after the other (each reusing the bin block of the one before).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "VekEISScanAuto.h"

namespace {

// Gives every cell of the scan's grid that has a bin layout bins of its own, as a grid without
// the block holds them.
void GiveCellsTheirOwnBins(VekEISScanAuto* scan) {
  auto* grid = static_cast<VekEISScanAutoTmp*>(scan->m_Tmp.PeekContents());
  for (VekZHistScan& cell : grid->m_Area)
    if (cell.m_n > 0 && cell.m_bins.empty()) {
      ASSERT_EQ(0, cell.SetHistRange(cell.m_n, cell.m_lower, cell.m_upper));
    }
}

// Adds a line to the scan's cells pixel by pixel.
void AddLinePixelByPixel(VekEISScanAuto* scan, const std::vector<uint16_t>& line, const _VEKZRECT& rect, int32_t y) {
  auto* grid = static_cast<VekEISScanAutoTmp*>(scan->m_Tmp.PeekContents());
  VekZHistScan* row = grid->m_Area + scan->m_LUTY[y - rect.top] * VekEISScanAutoResult::kGrid;
  for (int32_t i = 0; i < rect.right - rect.left; ++i) {
    const uint16_t* p = &line[3 * static_cast<size_t>(i)];
    row[scan->m_LUTX[i]].AddPixel(p, static_cast<uint32_t>(std::max(scan->Luminance(p[0], p[1], p[2]), 0)));
  }
}

// Noise with the extremes: 0, the maximum and 65535 each a fifth of the values.
void FillLine(std::mt19937* random, uint16_t max, std::vector<uint16_t>* line) {
  for (uint16_t& v : *line) {
    const uint32_t pick = (*random)() % 5;
    v = pick == 0 ? 0 : pick == 1 ? max : pick == 2 ? 65535 : static_cast<uint16_t>((*random)() % (max + 1u));
  }
}

struct ScanLineCase {
  int32_t left, top, width, height;
  int32_t weights[3];
  uint16_t max;
};

TEST(ScanAutoLine, RunsEqualThePixelByPixelForm) {
  const ScanLineCase cases[] = {
      {0, 0, 997, 5, {1365, 1366, 1365}, 4095},   {13, 7, 321, 4, {1365, 1366, 1365}, 65535},
      {0, 0, 161, 3, {306, 601, 117}, 16383},     {5, 2, 2000, 2, {4000, 9000, 3000}, 65535},
      {0, 0, 150, 3, {-500, 3000, 1596}, 65535},  {3, 1, 40, 6, {0, 0, 0}, 4095},
  };
  std::mt19937 random(24108);
  // The fast form's bins in the grid's block, and in each cell's own (a grid without the block).
  for (const bool ownBins : {false, true})
  for (const ScanLineCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " weights " << c.weights[0] << ", "
                                    << c.weights[1] << ", " << c.weights[2] << (ownBins ? ", own bins" : ""));
    VekEISScanAuto fast, plain;
    for (VekEISScanAuto* s : {&fast, &plain}) {
      s->m_MaxPixel[0] = s->m_MaxPixel[1] = s->m_MaxPixel[2] = c.max;
      std::copy(c.weights, c.weights + 3, s->m_LumWeight);
    }
    const _VEKZRECT rect{c.left, c.top, c.left + c.width, c.top + c.height};
    const int16_t started = fast.StartScanning(rect, VekEImageTypeDefine::PF_48);
    ASSERT_EQ(started, plain.StartScanning(rect, VekEImageTypeDefine::PF_48));
    if (started != 0) continue;  // weights whose levels leave no range
    GiveCellsTheirOwnBins(&plain);
    if (ownBins) GiveCellsTheirOwnBins(&fast);
    auto* plainGrid = static_cast<VekEISScanAutoTmp*>(plain.m_Tmp.PeekContents());
    std::vector<uint16_t> line(static_cast<size_t>(c.width) * 3);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      FillLine(&random, c.max, &line);
      ASSERT_EQ(0, fast.ScanningLine(line.data(), rect, y, VekEImageTypeDefine::PF_48));
      AddLinePixelByPixel(&plain, line, rect, y);
    }
    const auto* fastGrid = static_cast<VekEISScanAutoTmp*>(fast.m_Tmp.PeekContents());
    int32_t filled = 0;
    for (int32_t cell = 0; cell < VekEISScanAutoResult::kGrid * VekEISScanAutoResult::kGrid; ++cell) {
      const VekZHistScan& a = fastGrid->m_Area[cell];
      const VekZHistScan& b = plainGrid->m_Area[cell];
      filled += b.m_counts[0] > 0;
      for (int32_t k = 0; k < 4; ++k) {
        ASSERT_EQ(a.m_sums[k], b.m_sums[k]) << cell;
        ASSERT_EQ(a.m_squares[k], b.m_squares[k]) << cell;
        ASSERT_EQ(a.m_counts[k], b.m_counts[k]) << cell;
      }
      const VekZHistScan::Bin* bins = fast.CellBins(cell);
      ASSERT_EQ(bins != nullptr, !b.m_bins.empty()) << cell;
      for (size_t bin = 0; bin < b.m_bins.size(); ++bin) {
        ASSERT_EQ(bins[bin].count, b.m_bins[bin].count) << cell << " bin " << bin;
        for (int32_t k = 0; k < 3; ++k) ASSERT_EQ(bins[bin].sum[k], b.m_bins[bin].sum[k]) << cell;
      }
    }
    EXPECT_GT(filled, 0);
  }
}

// Scans one after the other, each over rows the one before wrote, a large odd-sized one first:
// the results (full size and merged) equal, statistic by statistic, those of the same pixels
// added one by one into bins of each cell's own.
TEST(ScanAutoLine, ResultsEqualTheFormWithBinsInEachCell) {
  const ScanLineCase cases[] = {
      {0, 0, 801, 601, {1365, 1366, 1365}, 4095},   {7, 3, 997, 5, {1365, 1366, 1365}, 65535},
      {1, 0, 33, 1999, {306, 601, 117}, 16383},      {0, 0, 1, 1, {1365, 1366, 1365}, 4095},
      {2, 5, 641, 479, {-500, 3000, 1596}, 65535},   {0, 0, 301, 299, {1365, 1366, 1365}, 4095},
  };
  std::mt19937 random(64);
  for (const ScanLineCase& c : cases) {
    if (&c == &cases[3]) VekEISScanAutoTmp::ReleaseSpareBins();  // the later scans map afresh
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " max " << c.max);
    VekEISScanAuto fast, plain;
    for (VekEISScanAuto* s : {&fast, &plain}) {
      s->m_MaxPixel[0] = s->m_MaxPixel[1] = s->m_MaxPixel[2] = c.max;
      std::copy(c.weights, c.weights + 3, s->m_LumWeight);
    }
    const _VEKZRECT rect{c.left, c.top, c.left + c.width, c.top + c.height};
    ASSERT_EQ(0, fast.StartScanning(rect, VekEImageTypeDefine::PF_48));
    ASSERT_EQ(0, plain.StartScanning(rect, VekEImageTypeDefine::PF_48));
    GiveCellsTheirOwnBins(&plain);
    std::vector<uint16_t> line(static_cast<size_t>(c.width) * 3);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      FillLine(&random, c.max, &line);
      ASSERT_EQ(0, fast.ScanningLine(line.data(), rect, y, VekEImageTypeDefine::PF_48));
      AddLinePixelByPixel(&plain, line, rect, y);
    }
    ASSERT_EQ(0, fast.EndScanning(rect, VekEImageTypeDefine::PF_48));
    ASSERT_EQ(0, plain.EndScanning(rect, VekEImageTypeDefine::PF_48));
    for (const int32_t size : {160, 40, 4}) {
      SCOPED_TRACE(testing::Message() << "grid " << size);
      VekZObjContainer<VekEISScanAutoResult> a, b;
      ASSERT_EQ(0, fast.GetResult(&a, 8, size));
      ASSERT_EQ(0, plain.GetResult(&b, 8, size));
      const auto* ra = static_cast<const VekEISScanAutoResult*>(a.PeekContents());
      const auto* rb = static_cast<const VekEISScanAutoResult*>(b.PeekContents());
      EXPECT_EQ(ra->m_AreaRect.left, rb->m_AreaRect.left);
      EXPECT_EQ(ra->m_AreaRect.bottom, rb->m_AreaRect.bottom);
      int32_t valid = 0;
      for (int32_t i = 0; i < VekEISScanAutoResult::kGrid * VekEISScanAutoResult::kGrid; ++i) {
        const VekEISScanAutoResult::AreaStat& x = ra->m_Area[i];
        const VekEISScanAutoResult::AreaStat& y = rb->m_Area[i];
        valid += y.m_AvgValid + y.m_SpecularValid;
        for (int32_t k = 0; k < 4; ++k) {
          ASSERT_EQ(x.m_Sum[k], y.m_Sum[k]) << i;
          ASSERT_EQ(x.m_Count[k], y.m_Count[k]) << i;
          ASSERT_EQ(x.m_SpecularA[k], y.m_SpecularA[k]) << i;
          ASSERT_EQ(x.m_SpecularB[k], y.m_SpecularB[k]) << i;
        }
        ASSERT_EQ(x.m_StDev.c0, y.m_StDev.c0) << i;
        ASSERT_EQ(x.m_StDev.c1, y.m_StDev.c1) << i;
        ASSERT_EQ(x.m_StDev.c2, y.m_StDev.c2) << i;
        ASSERT_EQ(x.m_AvgPixel.b, y.m_AvgPixel.b) << i;
        ASSERT_EQ(x.m_AvgPixel.g, y.m_AvgPixel.g) << i;
        ASSERT_EQ(x.m_AvgPixel.r, y.m_AvgPixel.r) << i;
        ASSERT_EQ(x.m_AvgPixel.a, y.m_AvgPixel.a) << i;
        ASSERT_EQ(x.m_AvgValid, y.m_AvgValid) << i;
        ASSERT_EQ(x.m_SpecularValid, y.m_SpecularValid) << i;
      }
      if (c.width * c.height > 1) {
        EXPECT_GT(valid, 0);  // a single pixel may fall into an end bin
      }
    }
  }
}

}  // namespace
