// The automatic scan's 48-bit line pass, which adds a run of pixels of one cell at a time,
// against VekZHistScan::AddPixel pixel by pixel: every cell's sums, squares, counts and bins,
// for noise with the extremes, several rectangles and luminance weights (plain, negative, and
// summing beyond 4096 so that luminances leave the 16-bit range).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "VekEISScanAuto.h"

namespace {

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
  for (const ScanLineCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " weights " << c.weights[0] << ", "
                                    << c.weights[1] << ", " << c.weights[2]);
    VekEISScanAuto fast, plain;
    for (VekEISScanAuto* s : {&fast, &plain}) {
      s->m_MaxPixel[0] = s->m_MaxPixel[1] = s->m_MaxPixel[2] = c.max;
      std::copy(c.weights, c.weights + 3, s->m_LumWeight);
    }
    const _VEKZRECT rect{c.left, c.top, c.left + c.width, c.top + c.height};
    const int16_t started = fast.StartScanning(rect, VekEImageTypeDefine::PF_48);
    ASSERT_EQ(started, plain.StartScanning(rect, VekEImageTypeDefine::PF_48));
    if (started != 0) continue;  // weights whose levels leave no range
    auto* plainGrid = static_cast<VekEISScanAutoTmp*>(plain.m_Tmp.PeekContents());
    std::vector<uint16_t> line(static_cast<size_t>(c.width) * 3);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      for (uint16_t& v : line) {
        const uint32_t pick = random() % 5;
        v = pick == 0 ? 0 : pick == 1 ? c.max : pick == 2 ? 65535 : static_cast<uint16_t>(random() % (c.max + 1u));
      }
      ASSERT_EQ(0, fast.ScanningLine(line.data(), rect, y, VekEImageTypeDefine::PF_48));
      VekZHistScan* row = plainGrid->m_Area + plain.m_LUTY[y - rect.top] * VekEISScanAutoResult::kGrid;
      for (int32_t i = 0; i < c.width; ++i) {
        const uint16_t* p = &line[3 * static_cast<size_t>(i)];
        row[plain.m_LUTX[i]].AddPixel(p, static_cast<uint32_t>(std::max(plain.Luminance(p[0], p[1], p[2]), 0)));
      }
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
      ASSERT_EQ(a.m_bins.size(), b.m_bins.size()) << cell;
      for (size_t bin = 0; bin < a.m_bins.size(); ++bin) {
        ASSERT_EQ(a.m_bins[bin].count, b.m_bins[bin].count) << cell << " bin " << bin;
        for (int32_t k = 0; k < 3; ++k) ASSERT_EQ(a.m_bins[bin].sum[k], b.m_bins[bin].sum[k]) << cell;
      }
    }
    EXPECT_GT(filled, 0);
  }
}

}  // namespace
