// A row's repair at once (CorrectDefects) against its defects repaired one by one
// (CorrectDefectAvarage for each listed column in the line, the status gathered the same way):
// scattered defects, clusters and whole runs (few usable neighbours), defects on every image
// edge, points listed twice, rows listed in falling order, windows of odd columns and widths,
// missing lines and a line repaired in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "VekZPixelDefects.h"

namespace {

struct RowCase {
  const char* name;
  int32_t width, height;
  int32_t scattered;  // random single defects
  bool clusters;      // squares, runs along rows and a column run
  bool edges;         // defects on the outermost two rows and columns
  bool twice;         // every third point listed a second time
  bool falling;       // each row's points registered right to left, no sorting
};

std::vector<std::pair<int32_t, int32_t>> RowCasePoints(const RowCase& c, std::mt19937* random) {
  std::vector<std::pair<int32_t, int32_t>> points;  // column, row
  for (int32_t i = 0; i < c.scattered; ++i)
    points.emplace_back(static_cast<int32_t>((*random)() % static_cast<uint32_t>(c.width)),
                        static_cast<int32_t>((*random)() % static_cast<uint32_t>(c.height)));
  if (c.clusters) {
    for (int32_t y = 4; y < 7 && y < c.height; ++y)
      for (int32_t x = 5; x < 8 && x < c.width; ++x) points.emplace_back(x, y);
    for (int32_t x = 2; x < c.width - 3; ++x) points.emplace_back(x, c.height / 2);
    for (int32_t y = 0; y < c.height; y += 2) points.emplace_back(c.width / 3, y);
    for (int32_t x = 1; x + 1 < c.width; x += 2) points.emplace_back(x, 1);
  }
  if (c.edges) {
    for (int32_t y : {0, 1, c.height - 2, c.height - 1})
      for (int32_t x : {0, 1, 2, c.width / 2, c.width - 3, c.width - 2, c.width - 1}) points.emplace_back(x, y);
    for (int32_t y = 0; y < c.height; y += 3)
      for (int32_t x : {0, 1, c.width - 2, c.width - 1}) points.emplace_back(x, y);
  }
  if (c.twice) {
    const size_t n = points.size();
    for (size_t i = 0; i < n; i += 3) points.push_back(points[i]);
  }
  // Rows in order; within a row left to right, or right to left for the unsorted table.
  std::sort(points.begin(), points.end(), [&](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second < b.second;
    return c.falling ? a.first > b.first : a.first < b.first;
  });
  return points;
}

// The row repaired one defect at a time, as the table's general rule does it.
int16_t RepairOneByOne(const VekZPixelDefects& table, uint16_t* out, const uint16_t* const* lines, int32_t first,
                       int32_t width, int32_t row) {
  const int32_t n = table.GetLineDefectsNum(row);
  if (n <= 0) return 1;
  std::vector<int32_t> columns(static_cast<size_t>(n));
  table.GetLineDefects(row, columns.data());
  int16_t status = 1;
  for (const int32_t column : columns) {
    const int64_t x = int64_t{column} - first;
    if (x < 0 || x >= width) continue;
    const int32_t xi = static_cast<int32_t>(x);
    if (table.CorrectDefectAvarage(out + xi, lines, xi, first, width, row) != 0)
      status = -1;
    else if (status == 1)
      status = 0;
  }
  return status;
}

class PixelDefectsRowTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(PixelDefectsRowTest, ARowAtOnceEqualsItsDefectsOneByOne) {
  const RowCase& c = GetParam();
  std::mt19937 random(static_cast<uint32_t>(c.width * 131 + c.height));
  std::vector<std::vector<uint16_t>> image(static_cast<size_t>(c.height), std::vector<uint16_t>(static_cast<size_t>(c.width)));
  for (auto& row : image)
    for (auto& v : row) {
      const uint32_t r = random();
      v = static_cast<uint16_t>(r % 9 == 0 ? (r % 2 ? 65535 : 0) : r % 4096);
    }
  const auto points = RowCasePoints(c, &random);
  VekZPixelDefects table;
  ASSERT_EQ(0, table.BeginRegistration(c.width - 1, c.height - 1, static_cast<int32_t>(points.size())));
  for (const auto& p : points) ASSERT_EQ(0, table.SetDefectPoint(p.first, p.second));
  ASSERT_EQ(0, c.falling ? table.MakeUpLineTbl() : table.EndRegistration());

  // Windows: the whole row, odd columns and widths inside, and one reaching past both sides.
  const struct {
    int32_t first, width;
  } windows[] = {{0, c.width}, {1, c.width - 2}, {3, c.width / 2 + 1}, {c.width - 5, 5}, {-3, c.width + 6}, {2, 3}};
  int32_t repaired = 0, fast = 0;
  for (const auto& w : windows) {
    if (w.width <= 0 || w.first + w.width <= 0) continue;
    // Each row's lines, padded so that the wider window reads within its own storage.
    for (int32_t row = 0; row < c.height; ++row)
      for (int missing = 0; missing < 3; ++missing)
        for (int inPlace = 0; inPlace < 2; ++inPlace) {
          SCOPED_TRACE("window " + std::to_string(w.first) + "+" + std::to_string(w.width) + " row " +
                       std::to_string(row) + " missing " + std::to_string(missing) + " in place " +
                       std::to_string(inPlace));
          std::vector<std::vector<uint16_t>> padded(5);
          const uint16_t* lines[5] = {};
          for (int32_t k = 0; k < 5; ++k) {
            const int32_t y = row - 2 + k;
            // missing 1: the row two above is not given; 2: the row two below.
            if (y < 0 || y >= c.height || (missing == 1 && k == 0) || (missing == 2 && k == 4)) continue;
            padded[static_cast<size_t>(k)].assign(static_cast<size_t>(w.width), 0x5A5A);
            for (int32_t x = 0; x < w.width; ++x) {
              const int32_t col = w.first + x;
              if (col >= 0 && col < c.width)
                padded[static_cast<size_t>(k)][static_cast<size_t>(x)] =
                    image[static_cast<size_t>(y)][static_cast<size_t>(col)];
            }
            lines[k] = padded[static_cast<size_t>(k)].data();
          }
          if (lines[2] == nullptr) continue;
          std::vector<uint16_t> oneByOne(lines[2], lines[2] + w.width), atOnce = oneByOne;
          std::vector<uint16_t> centre = oneByOne;
          int16_t want = 0, got = 0;
          if (inPlace == 0) {
            want = RepairOneByOne(table, oneByOne.data(), lines, w.first, w.width, row);
            got = table.CorrectDefects(atOnce.data(), lines, w.first, w.width, row);
          } else {
            // The line repaired is the centre line itself: later defects see earlier repairs.
            lines[2] = oneByOne.data();
            want = RepairOneByOne(table, oneByOne.data(), lines, w.first, w.width, row);
            lines[2] = atOnce.data();
            got = table.CorrectDefects(atOnce.data(), lines, w.first, w.width, row);
          }
          ASSERT_EQ(want, got);
          ASSERT_EQ(oneByOne, atOnce);
          if (oneByOne != centre) ++repaired;
          if (want == 0 && row >= 2 && row + 2 < c.height && missing == 0) ++fast;
        }
  }
  // The table repairs something in every case, and rows with all their lines given.
  EXPECT_GT(repaired, 0);
  EXPECT_GT(fast, 0);
}

INSTANTIATE_TEST_SUITE_P(
    TablesAndWindows, PixelDefectsRowTest,
    ::testing::Values(RowCase{"Scattered", 41, 23, 90, false, false, false, false},
                      RowCase{"DenseScattered", 17, 13, 80, false, false, false, false},
                      RowCase{"Clusters", 33, 19, 20, true, false, false, false},
                      RowCase{"Edges", 29, 15, 10, false, true, false, false},
                      RowCase{"ListedTwice", 31, 17, 60, true, true, true, false},
                      RowCase{"RowsFalling", 27, 15, 50, true, true, false, true},
                      RowCase{"NarrowImage", 6, 11, 12, false, true, false, false}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

}  // namespace
