// Pixel defects, histogram statistics and the sample smoother, against numpy on fixed data.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "VekZHistScan.h"
#include "VekZPixelDefects.h"
#include "VekZSmooth.h"

namespace {

// A 16 x 12 raw image with a fixed pattern, and its defects.
constexpr int kW = 16, kH = 12;
uint16_t Pixel(int r, int c) { return static_cast<uint16_t>((r * 37 + c * 101 + ((r * c) % 7) * 13) % 4096); }

struct DefectImage {
  std::vector<std::vector<uint16_t>> rows;
  VekZPixelDefects table;
  DefectImage() : rows(kH, std::vector<uint16_t>(kW)) {
    for (int r = 0; r < kH; ++r)
      for (int c = 0; c < kW; ++c) rows[r][c] = Pixel(r, c);
    EXPECT_EQ(table.BeginRegistration(kW - 1, kH - 1, 20), 0);
    for (const _VEKZPOINT p : {_VEKZPOINT{15, 11}, {5, 3}, {0, 0}, {7, 3}, {3, 9}, {14, 0}, {12, 0}})
      EXPECT_EQ(table.SetDefectPoint(p), 0);
    EXPECT_EQ(table.SetDefectRect({8, 6, 10, 8}), 0);
    EXPECT_EQ(table.EndRegistration(), 0);
  }
  // The five lines around row, offset to firstColumn; rows outside the image are null.
  std::vector<const uint16_t*> Lines(int row, int firstColumn) const {
    std::vector<const uint16_t*> l;
    for (int r = row - 2; r <= row + 2; ++r)
      l.push_back(r >= 0 && r < kH ? rows[r].data() + firstColumn : nullptr);
    return l;
  }
};

TEST(VekZPixelDefects, CorrectedRowsEqualNumpyReference) {
  // Each defect replaced by the integer mean of its usable same-colour neighbours (ring of
  // eight, then widening along the row), computed with numpy from the same image.
  const struct {
    int row;
    uint16_t expected[kW];
  } golden[] = {
      {0, {252, 101, 202, 303, 404, 505, 606, 707, 808, 909, 1010, 1111, 1246, 1313, 1246, 1515}},
      {3, {111, 251, 391, 440, 580, 615, 769, 884, 958, 1098, 1147, 1287, 1336, 1476, 1525, 1665}},
      {6, {222, 401, 489, 577, 665, 753, 841, 929, 1073, 1150, 1284, 1372, 1460, 1548, 1636, 1815}},
      {7, {259, 360, 461, 562, 663, 764, 865, 966, 1101, 1190, 1269, 1370, 1471, 1572, 1673, 1774}},
      {9, {333, 460, 587, 668, 750, 877, 1004, 1040, 1167, 1294, 1421, 1457, 1584, 1711, 1747, 1874}},
      {11, {407, 560, 622, 775, 837, 990, 1052, 1114, 1267, 1329, 1482, 1544, 1697, 1759, 1821, 1722}},
  };
  DefectImage im;
  for (const auto& g : golden) {
    SCOPED_TRACE(g.row);
    std::vector<uint16_t> out = im.rows[g.row];
    EXPECT_EQ(im.table.CorrectDefects(out.data(), im.Lines(g.row, 0).data(), 0, kW, g.row), 0);
    EXPECT_EQ(out, std::vector<uint16_t>(g.expected, g.expected + kW));
  }
  // A window of columns 4 .. 11: candidates outside it do not count.
  std::vector<uint16_t> out(im.rows[3].begin() + 4, im.rows[3].begin() + 12);
  EXPECT_EQ(im.table.CorrectDefects(out.data(), im.Lines(3, 4).data(), 4, 8, 3), 0);
  EXPECT_EQ(out, (std::vector<uint16_t>{580, 746, 769, 884, 958, 1098, 1147, 1287}));
}

TEST(VekZPixelDefects, TableQueries) {
  DefectImage im;
  int32_t cols[8];
  EXPECT_EQ(im.table.GetLineDefects(0, cols), 3);
  EXPECT_EQ(cols[0], 0);
  EXPECT_EQ(cols[1], 12);
  EXPECT_EQ(cols[2], 14);
  EXPECT_EQ(im.table.GetLineDefectsNum(6), 2);
  EXPECT_EQ(im.table.GetLineDefectsNum(1), 0);
  EXPECT_EQ(im.table.GetLineDefectsNum(12), -1);
  EXPECT_EQ(im.table.GetLineDefectsNum(-1), -1);
  // A row without defects or outside the table leaves the line untouched.
  std::vector<uint16_t> out(kW, 7);
  EXPECT_EQ(im.table.CorrectDefects(out.data(), im.Lines(1, 0).data(), 0, kW, 1), 1);
  EXPECT_EQ(im.table.CorrectDefects(out.data(), im.Lines(1, 0).data(), 0, kW, 40), 1);
  // A defect column outside the window is ignored.
  EXPECT_EQ(im.table.CorrectDefects(out.data(), im.Lines(9, 4).data(), 4, 8, 9), 1);
  EXPECT_EQ(out, std::vector<uint16_t>(kW, 7));
}

TEST(VekZPixelDefects, RegistrationLimits) {
  VekZPixelDefects t;
  EXPECT_EQ(t.BeginRegistration(65536, 10, 5), -1);
  EXPECT_EQ(t.BeginRegistration(10, 65536, 5), -1);
  EXPECT_EQ(t.BeginRegistration(10, 10, 0), -1);
  EXPECT_EQ(t.SetDefectPoint(1, 1), -1);  // empty table
  EXPECT_EQ(t.GetLineDefectsNum(1), -1);
  ASSERT_EQ(t.BeginRegistration(65535, 65535, 3), 0);
  EXPECT_EQ(t.SetDefectPoint(65535, 65535), 0);
  EXPECT_EQ(t.SetDefectPoint(65536, 0), -1);
  EXPECT_EQ(t.SetDefectRect({10, 10, 10, 20}), 0);  // empty
  EXPECT_EQ(t.SetDefectRect({0, 0, 3, 1}), -1);     // room for two more only
  EXPECT_EQ(t.GetCount(), 3);
  EXPECT_EQ(t.GetLineDefectsNum(0), -1);  // not indexed yet
  ASSERT_EQ(t.EndRegistration(), 0);
  EXPECT_EQ(t.GetLineDefectsNum(0), 2);
  EXPECT_EQ(t.GetLineDefectsNum(65535), 1);

  // A rectangle reaching outside the image registers up to the first pixel outside.
  ASSERT_EQ(t.BeginRegistration(3, 3, 50), 0);
  EXPECT_EQ(t.SetDefectRect({2, 2, 5, 4}), -1);
  EXPECT_EQ(t.GetCount(), 2);
}

TEST(VekZPixelDefects, HopelessDefectIsLeftAndReported) {
  // Every same-colour neighbour of (2, 2) in a 5 x 5 image is itself a defect.
  VekZPixelDefects t;
  ASSERT_EQ(t.BeginRegistration(4, 4, 20), 0);
  for (int r = 0; r <= 4; r += 2)
    for (int c = 0; c <= 4; c += 2) ASSERT_EQ(t.SetDefectPoint(c, r), 0);
  ASSERT_EQ(t.SetDefectPoint(1, 2), 0);
  ASSERT_EQ(t.EndRegistration(), 0);
  std::vector<std::vector<uint16_t>> img(5, std::vector<uint16_t>(5, 100));
  img[2][3] = 900;
  const uint16_t* lines[5] = {img[0].data(), img[1].data(), img[2].data(), img[3].data(), img[4].data()};
  std::vector<uint16_t> out = img[2];
  out[2] = 5;
  EXPECT_EQ(t.CorrectDefects(out.data(), lines, 0, 5, 2), -1);
  EXPECT_EQ(out[2], 5);    // kept
  EXPECT_EQ(out[1], (4 * 100 + 900) / 5);  // the other defect of the row is still replaced
}

// Histogram of 300 fixed 16-bit pixels over 16 inner bins.
struct Hist {
  VekZHistScan h;
  Hist() {
    EXPECT_EQ(h.SetHistRange(16, 4096, 61439), 0);
    for (int64_t i = 0; i < 300; ++i) {
      uint16_t c[3];
      for (int k = 0; k < 3; ++k)
        c[k] = static_cast<uint16_t>((i * 7919 + k * 104729 + (i * i) % 977 * 31) % 65536);
      h.AddPixel(c, (c[0] * 2u + c[1] * 5u + c[2]) / 8);
    }
  }
};

TEST(VekZHistScan, StatisticsEqualNumpy) {
  Hist hs;
  // numpy: ch.std(axis=0, ddof=1)
  const double golden[3] = {18743.649740352867, 19106.01330993985, 19092.052000783584};
  _VEKZPIXEL192F sd;
  ASSERT_EQ(hs.h.GetStDev(&sd), 0);
  const double got[3] = {sd.c0, sd.c1, sd.c2};
  const double m = 300;
  for (int k = 0; k < 3; ++k) {
    // Squares are summed in units of 256 with half a unit added back per sample.
    EXPECT_LE(std::fabs(got[k] * got[k] - golden[k] * golden[k]), 128 * m / (m - 1)) << k;
  }

  // numpy: ch[inner].sum(axis=0) // inner.sum()
  _VEKZPIXEL96 mean;
  ASSERT_EQ(hs.h.GetHistAvgPixel(&mean, 0, 100), 0);
  EXPECT_EQ(mean.c0, 32512);
  EXPECT_EQ(mean.c1, 31728);
  EXPECT_EQ(mean.c2, 32473);

  // numpy: first inner bin whose cumulative count reaches N * p / 100
  const struct {
    int32_t percent, bin;
  } points[] = {{0, 0}, {10, 3}, {25, 6}, {50, 7}, {75, 9}, {90, 11}, {100, 13}};
  for (const auto& p : points) EXPECT_EQ(hs.h.GetHistPoint(p.percent), p.bin) << p.percent;
  EXPECT_EQ(hs.h.GetHistPoint(101), -1);
  EXPECT_EQ(hs.h.GetHistPoint(-1), -1);
}

TEST(VekZHistScan, RefusesUnusableHistograms) {
  Hist hs;
  _VEKZPIXEL96 mean{1, 2, 3};
  EXPECT_EQ(hs.h.GetHistAvgPixel(&mean, 50, 50), -1);
  EXPECT_EQ(hs.h.GetHistAvgPixel(&mean, 60, 40), -1);
  hs.h.AddSample(1, 5);  // slot counts now differ
  EXPECT_EQ(hs.h.GetHistAvgPixel(&mean, 0, 100), -1);
  EXPECT_EQ(hs.h.GetHistPoint(50), -1);
  EXPECT_EQ(mean.c0, 1);
  VekZHistScan empty;
  EXPECT_EQ(empty.GetHistPoint(50), -1);
  _VEKZPIXEL192F sd{9, 9, 9};
  EXPECT_EQ(empty.GetStDev(&sd), 0);
  EXPECT_EQ(sd.c0, 0);
}

TEST(VekZHistScan, SumsOf16BitSamplesAreWide) {
  VekZHistScan h;
  for (int i = 0; i < 70000; ++i) h.AddSample(0, 65535);
  EXPECT_EQ(h.m_sums[0], int64_t{70000} * 65535);
  EXPECT_EQ(h.m_squares[0], int64_t{70000} * (int64_t{65535} * 65535 / 256));
  h.AddSample(0, 65535 - 1);
  _VEKZPIXEL192F sd;
  h.GetStDev(&sd);
  // Nearly constant data: only the rounding of the squares shows, never overflow noise.
  EXPECT_LT(sd.c0, std::sqrt(128.0 * 70001 / 70000) + 1e-6);
}

TEST(VekZHistScan, MergeAddsSumsAndBins) {
  Hist a, b;
  VekZHistScan sum;
  sum += a.h;  // takes the bins
  sum += b.h;  // adds them
  EXPECT_EQ(sum.m_counts[0], 600);
  EXPECT_EQ(sum.m_sums[2], 2 * a.h.m_sums[2]);
  _VEKZPIXEL96 mean;
  ASSERT_EQ(sum.GetHistAvgPixel(&mean, 0, 100), 0);
  EXPECT_EQ(mean.c0, 32512);
  EXPECT_EQ(sum.GetHistPoint(50), 7);
}

TEST(VekZHistScan, BrightestPixels) {
  // Four inner bins: bin 3 holds 2 pixels of (30, 30, 30), bin 2 holds 4 of (20, ...), bin 1
  // holds 4 of (10, ...); bin 4 (the top inner bin) is never used.
  VekZHistScan h;
  ASSERT_EQ(h.SetHistRange(4, 0, 399), 0);
  const auto add = [&](uint16_t v, uint32_t lum, int times) {
    const uint16_t c[3] = {v, v, v};
    for (int i = 0; i < times; ++i) h.AddPixel(c, lum);
  };
  add(30, 250, 2);
  add(20, 150, 4);
  add(10, 50, 4);
  add(99, 350, 5);
  _VEKZPIXEL192F a, b;
  // N = 15, 20 percent: k = 3. A: bin 3 (2); bin 2 would make 6: stop there. B: bins from 2 down.
  ASSERT_EQ(h.GetSpecularAB(20, &a, &b), 0);
  EXPECT_EQ(a.c0, 30);
  EXPECT_EQ(b.c1, 20);
  // So large a percent that A takes every bin down to 1: B is empty.
  EXPECT_EQ(h.GetSpecularAB(100, &a, &b), -1);
  EXPECT_EQ(h.GetSpecularAB(20, nullptr, &b), 0);
}

TEST(VekZSmooth, WindowFollowsTheRate) {
  VekZSmooth s;
  int32_t x = 100, y = 50;
  s.Smoothing(&x, &y, 1000, true);
  EXPECT_EQ(x, 100);  // the restart sample comes back unchanged
  EXPECT_EQ(s.GetWindow(), 4);
  // Many samples per time span: the window grows by one per sample.
  uint32_t t = 1000;
  for (int i = 0; i < 10; ++i) {
    s.Progress();
    t += 1;
    x = 100;
    y = 50;
    s.Smoothing(&x, &y, t, false);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(s.GetWindow(), 5 + i);
  }
  // A slow stream: the window shrinks by a third of the excess, never below 2.
  const int32_t before = s.GetWindow();
  s.Progress();
  t += 100000;
  x = 400;
  y = 50;
  s.Smoothing(&x, &y, t, false);
  EXPECT_EQ(s.GetWindow(), before - (before - 2) / 3);
  EXPECT_GT(x, 100);
  EXPECT_LT(x, 400);
  for (int i = 0; i < 20; ++i) {
    s.Progress();
    t += 100000;
    s.Smoothing(&x, &y, t, false);
  }
  EXPECT_EQ(s.GetWindow(), 2);
  // The same time again with nothing elapsed changes nothing in the window.
  VekZSmooth still;
  x = 5;
  still.Smoothing(&x, &y, 10, true);
  still.Smoothing(&x, &y, 10, false);
  EXPECT_EQ(still.GetWindow(), 4);
}

}  // namespace

namespace {
// Users copy the table by value: the copy answers the same, also after the original goes.
TEST(VekZPixelDefects, ACopyAnswersTheSame) {
  auto* original = new DefectImage;
  const VekZPixelDefects copy = original->table;
  const std::vector<uint16_t> row3 = original->rows[3];
  std::vector<std::vector<uint16_t>> rows = original->rows;
  delete original;
  int32_t cols[4];
  EXPECT_EQ(copy.GetLineDefects(3, cols), 2);
  EXPECT_EQ(cols[1], 7);
  std::vector<uint16_t> out = row3;
  const uint16_t* lines[5] = {rows[1].data(), rows[2].data(), rows[3].data(), rows[4].data(), rows[5].data()};
  EXPECT_EQ(copy.CorrectDefects(out.data(), lines, 0, kW, 3), 0);
  EXPECT_EQ(out[5], 615);
}
}  // namespace
