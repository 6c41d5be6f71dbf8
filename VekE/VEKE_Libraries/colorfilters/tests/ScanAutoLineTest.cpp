// The automatic scan's 48-bit line pass, which adds a run of pixels of one cell at a time into
// bins held in one block for the grid (straight, or through the grid row's 32-bit row bins, in
// vector lanes or not, a line in one pass (neighbouring runs two at once or one after the
// other) or run by run, in lanes with neighbouring pixels of one bin summed first or each
// pixel added on its own), against VekZHistScan::AddPixel pixel
// by pixel into bins of each cell's own: every cell's sums, squares, counts and bins, for
// noise with the extremes, several rectangles and luminance weights (plain, negative, and
// summing beyond 4096 so that luminances leave the 16-bit range), and a cell of another bin
// layout in the last grid row; the row bins against the straight form for cells of
// more pixels than the row bins hold between flushes and runs longer than one sum of squares
// takes; and every statistic of the results, full size and merged, over scans one after the
// other (each reusing the bin block of the one before), with the cells read where their bins
// lie and first copied with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <thread>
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

// Scans the lines of rect, noise of FillLine with the given maximum, as one scan line after line.
void ScanNoiseLines(VekEISScanAuto* scan, const _VEKZRECT& rect, uint16_t max, std::mt19937* random) {
  std::vector<uint16_t> line(static_cast<size_t>(rect.right - rect.left) * 3);
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    FillLine(random, max, &line);
    ASSERT_EQ(0, scan->ScanningLine(line.data(), rect, y, VekEImageTypeDefine::PF_48));
  }
}

// The forms of the 48-bit line pass.
struct LineForm {
  bool byRow, lanes, rowRuns, merge, twoRuns;
  const char* name;
};
constexpr LineForm kLineForms[] = {
    {true, true, true, true, true, "row bins in lanes, a line in one pass"},
    {true, true, false, true, true, "row bins in lanes, run by run"},
    {true, false, false, true, true, "row bins"},
    {false, false, false, true, true, "runs into the cells"},
    {true, true, true, true, false, "row bins in lanes, a line in one pass, one run after the other"}};
// The lanes forms with every pixel added into its bin on its own (no neighbours summed).
constexpr LineForm kEveryPixelForms[] = {
    {true, true, true, false, true, "row bins in lanes, a line in one pass, every pixel on its own"},
    {true, true, true, false, false,
     "row bins in lanes, a line in one pass, every pixel on its own, one run after the other"},
    {true, true, false, false, true, "row bins in lanes, run by run, every pixel on its own"}};

void SetLineForm(VekEISScanAuto* scan, const LineForm& form) {
  scan->m_BinsByRow = form.byRow;
  scan->m_BinLanes = form.lanes;
  scan->m_RowRuns = form.rowRuns;
  scan->m_MergeEqualBins = form.merge;
  scan->m_TwoRunsAtOnce = form.twoRuns;
}

void ExpectEqualBins(const VekZHistScan::Bin* a, const VekZHistScan::Bin* b, size_t count, int32_t cell) {
  for (size_t bin = 0; bin < count; ++bin) {
    const VekZHistScan::Bin &x = a[bin], &y = b[bin];
    if (x.count == y.count && x.sum[0] == y.sum[0] && x.sum[1] == y.sum[1] && x.sum[2] == y.sum[2]) continue;
    ASSERT_EQ(x.count, y.count) << cell << " bin " << bin;
    for (int32_t k = 0; k < 3; ++k) ASSERT_EQ(x.sum[k], y.sum[k]) << cell << " bin " << bin;
  }
}

// Every cell's sums, squares, counts and bins of two scans equal; the number of cells holding
// pixels in *filled.
void ExpectEqualGrids(VekEISScanAuto* fast, VekEISScanAuto* plain, int32_t* filled) {
  const auto* fastGrid = static_cast<VekEISScanAutoTmp*>(fast->m_Tmp.PeekContents());
  const auto& plainGrid = *static_cast<VekEISScanAutoTmp*>(plain->m_Tmp.PeekContents());
  *filled = 0;
  for (int32_t cell = 0; cell < VekEISScanAutoResult::kGrid * VekEISScanAutoResult::kGrid; ++cell) {
    const VekZHistScan& a = fastGrid->m_Area[cell];
    const VekZHistScan& b = plainGrid.m_Area[cell];
    *filled += b.m_counts[0] > 0;
    for (int32_t k = 0; k < 4; ++k) {
      if (a.m_sums[k] == b.m_sums[k] && a.m_squares[k] == b.m_squares[k] && a.m_counts[k] == b.m_counts[k]) continue;
      ASSERT_EQ(a.m_sums[k], b.m_sums[k]) << cell;
      ASSERT_EQ(a.m_squares[k], b.m_squares[k]) << cell;
      ASSERT_EQ(a.m_counts[k], b.m_counts[k]) << cell;
    }
    if (!a.m_bins.empty() && !b.m_bins.empty()) {  // own bins of any layout
      ASSERT_EQ(a.m_bins.size(), b.m_bins.size()) << cell;
      ExpectEqualBins(a.m_bins.data(), b.m_bins.data(), b.m_bins.size(), cell);
    }
    const VekZHistScan::Bin* bins = fast->CellBins(cell);
    const VekZHistScan::Bin* expected = plain->CellBins(cell);
    ASSERT_EQ(bins != nullptr, expected != nullptr) << cell;
    if (expected != nullptr) ExpectEqualBins(bins, expected, VekEISScanAutoTmp::kBins, cell);
  }
}

// Adds a line to `fast` through its line pass and to `plain` pixel by pixel.
void AddLineToBoth(VekEISScanAuto* fast, VekEISScanAuto* plain, const std::vector<uint16_t>& line,
                   const _VEKZRECT& rect, int32_t y) {
  ASSERT_EQ(0, fast->ScanningLine(line.data(), rect, y, VekEImageTypeDefine::PF_48));
  AddLinePixelByPixel(plain, line, rect, y);
}

// Ends both scans and expects every cell of their grids equal, some of them holding pixels.
void EndAndExpectEqualGrids(VekEISScanAuto* fast, VekEISScanAuto* plain, const _VEKZRECT& rect) {
  ASSERT_EQ(0, fast->EndScanning(rect, VekEImageTypeDefine::PF_48));
  ASSERT_EQ(0, plain->EndScanning(rect, VekEImageTypeDefine::PF_48));
  int32_t filled = 0;
  ExpectEqualGrids(fast, plain, &filled);
  EXPECT_GT(filled, 0);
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
  for (const LineForm& form : kLineForms)
  for (const bool ownBins : {false, true})
  for (const ScanLineCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " weights " << c.weights[0] << ", "
                                    << c.weights[1] << ", " << c.weights[2] << (ownBins ? ", own bins" : "") << ", "
                                    << form.name);
    VekEISScanAuto fast, plain;
    SetLineForm(&fast, form);
    for (VekEISScanAuto* s : {&fast, &plain}) {
      s->m_MaxPixel[0] = s->m_MaxPixel[1] = s->m_MaxPixel[2] = c.max;
      std::copy(c.weights, c.weights + 3, s->m_LumWeight);
    }
    const _VEKZRECT rect{c.left, c.top, c.left + c.width, c.top + c.height};
    const int16_t started = fast.StartScanning(rect, VekEImageTypeDefine::PF_48);
    ASSERT_EQ(started, plain.StartScanning(rect, VekEImageTypeDefine::PF_48));
    if (started != 0) continue;  // weights whose levels leave no range
    GiveCellsTheirOwnBins(&plain);
    if (ownBins) {
      GiveCellsTheirOwnBins(&fast);
      // One cell of the last grid row with bins of another layout: that row's lines cannot all
      // go into row bins, though the rows before could.
      for (VekEISScanAuto* s : {&fast, &plain}) {
        VekZHistScan& odd =
            static_cast<VekEISScanAutoTmp*>(s->m_Tmp.PeekContents())
                ->m_Area[s->m_LUTY[c.height - 1] * VekEISScanAutoResult::kGrid + s->m_LUTX[c.width - 1]];
        ASSERT_EQ(0, odd.SetHistRange(16, odd.m_lower, odd.m_upper));
      }
    }
    std::vector<uint16_t> line(static_cast<size_t>(c.width) * 3);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      FillLine(&random, c.max, &line);
      ASSERT_EQ(0, fast.ScanningLine(line.data(), rect, y, VekEImageTypeDefine::PF_48));
      AddLinePixelByPixel(&plain, line, rect, y);
    }
    ASSERT_EQ(0, fast.EndScanning(rect, VekEImageTypeDefine::PF_48));  // the grid is whole from here
    int32_t filled = 0;
    ExpectEqualGrids(&fast, &plain, &filled);
    EXPECT_GT(filled, 0);
  }
}

// The row bins against the straight form where their limits bite: every pixel of a 700-pixel
// line in one cell (runs longer than one 32-bit sum of squares takes; the line's last pixel
// read on its own) for 200 lines (140,000 pixels, 100,000 of them white, where the cell's row
// bins must be flushed before a 32-bit sum wraps); four cells of 175-pixel runs, which the
// line in one pass adds two at once, for 600 lines (105,000 pixels a cell, 78,750 of them
// white, so that their row bins too must be flushed on the way); a 600-pixel run beside a
// 100-pixel one (too long a run to take with another: a lane of its squares would wrap); runs of
// one pixel in two cells and grid rows that change with every line; and a cell read through
// CellBins in the middle of a grid row.
TEST(ScanAutoLine, RowBinsEqualTheStraightFormForCellsOfAnySize) {
  enum class Layout { kOneCell, kFourCells, kWideRun, kAlternate, kReadMidRow };
  std::mt19937 random(65536);
  for (const LineForm& form : kLineForms)
  for (const Layout layout :
       {Layout::kOneCell, Layout::kFourCells, Layout::kWideRun, Layout::kAlternate, Layout::kReadMidRow}) {
    if (!form.byRow) continue;  // the straight form itself
    SCOPED_TRACE(testing::Message() << form.name << ", layout " << static_cast<int>(layout));
    const _VEKZRECT rect{0, 0, 700, layout == Layout::kOneCell ? 200 : layout == Layout::kFourCells ? 600 : 9};
    VekEISScanAuto fast, plain;
    SetLineForm(&fast, form);
    plain.m_BinsByRow = false;
    for (VekEISScanAuto* s : {&fast, &plain}) {
      s->m_MaxPixel[0] = s->m_MaxPixel[1] = s->m_MaxPixel[2] = 65535;
      ASSERT_EQ(0, s->StartScanning(rect, VekEImageTypeDefine::PF_48));
      for (int32_t i = 0; i < rect.right; ++i)
        s->m_LUTX[i] = layout == Layout::kAlternate   ? 80 + (i & 1)
                       : layout == Layout::kFourCells ? 80 + i / 175
                       : layout == Layout::kWideRun   ? 80 + (i >= 600)
                                                      : 80;
      for (int32_t y = 0; y < rect.bottom; ++y) s->m_LUTY[y] = layout == Layout::kAlternate ? 80 + (y & 1) : 80;
    }
    std::vector<uint16_t> line(static_cast<size_t>(rect.right) * 3);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      if (y % 2 == 0 || y % 4 == 1) {
        std::fill(line.begin(), line.end(), uint16_t{65535});
      } else {
        FillLine(&random, 65535, &line);
      }
      ASSERT_EQ(0, fast.ScanningLine(line.data(), rect, y, VekEImageTypeDefine::PF_48));
      ASSERT_EQ(0, plain.ScanningLine(line.data(), rect, y, VekEImageTypeDefine::PF_48));
      if (layout == Layout::kReadMidRow && y == 4) {
        const VekZHistScan::Bin* a = fast.CellBins(80 * 160 + 80);
        const VekZHistScan::Bin* b = plain.CellBins(80 * 160 + 80);
        ASSERT_TRUE(a != nullptr && b != nullptr);
        for (int32_t bin = 0; bin < VekEISScanAutoTmp::kBins; ++bin) {
          ASSERT_EQ(a[bin].count, b[bin].count) << bin;
          ASSERT_EQ(a[bin].sum[0], b[bin].sum[0]) << bin;
        }
      }
    }
    ASSERT_EQ(0, fast.EndScanning(rect, VekEImageTypeDefine::PF_48));
    ASSERT_EQ(0, plain.EndScanning(rect, VekEImageTypeDefine::PF_48));
    int32_t filled = 0;
    ExpectEqualGrids(&fast, &plain, &filled);
    EXPECT_EQ(layout == Layout::kAlternate || layout == Layout::kFourCells ? 4 : layout == Layout::kWideRun ? 2 : 1,
              filled);
  }
}

// Lines of neighbouring pixels that share a bin, which the lanes forms sum before adding them
// into the bin, against the pixel-by-pixel form: runs of one bin 1 to 33 pixels long and about
// 64, 128, 256 and 300 (crossing cell edges, ending on the line's last pixel, starting on
// either pixel of a pair, longer than the 256 pixels the lanes take at a time),
// two bins alternating pixel by pixel and pair by pair, runs of one bin broken by one pixel of
// another, and noise between them; smooth lines and noisy ones taking turns, so that columns
// start and stop summing neighbours; lines of one cell whose single run is longer than a sum
// of squares takes and, over 100 lines, than the row bins hold between flushes.
TEST(ScanAutoLine, NeighboursOfOneBinEqualThePixelByPixelForm) {
  enum class Pattern { kRuns, kAlternate, kAlternatePairs, kBroken, kOneRun, kSmoothThenNoise };
  struct Case {
    Pattern pattern;
    int32_t width, height;
    bool oneCell;  // every pixel in grid cell (80, 80)
    const char* name;
  };
  const Case cases[] = {{Pattern::kRuns, 997, 8, false, "runs of the lengths in turn"},
                        {Pattern::kRuns, 159, 5, false, "runs across cells of one pixel"},
                        {Pattern::kAlternate, 321, 4, false, "two bins alternating"},
                        {Pattern::kAlternatePairs, 322, 4, false, "two bins alternating pair by pair"},
                        {Pattern::kBroken, 700, 4, false, "runs broken by one pixel"},
                        {Pattern::kOneRun, 700, 100, true, "one run a line in one cell"},
                        {Pattern::kSmoothThenNoise, 1000, 30, false, "six lines of one run, then four of noise"},
                        {Pattern::kRuns, 700, 10, true, "runs of the lengths in turn in one cell"}};
  // kRuns: run lengths in turn.
  std::vector<int32_t> runLengths;
  for (const int32_t from : {1, 62, 126, 250, 300})
    for (int32_t length = from; length <= (from == 1 ? 33 : from == 250 ? 262 : from + 4); ++length)
      runLengths.push_back(length);
  std::mt19937 random(24108);
  // Pixel values of a bin: luminance bins are 64 wide for levels 0 .. 4095, so that values
  // within 0 .. 15 of one of these levels keep their bin; 4095 and 0 the end bins.
  const uint16_t levels[] = {100, 1000, 1031, 2000, 4095, 0};
  const auto pixelNear = [&](uint16_t level, uint16_t* px) {
    for (int32_t c = 0; c < 3; ++c)
      px[c] = level == 0 || level == 4095 ? level : static_cast<uint16_t>(level + random() % 16);
  };
  std::vector<LineForm> forms;
  for (const LineForm& form : kLineForms)
    if (form.lanes) forms.push_back(form);  // only the lanes forms sum neighbours
  forms.insert(forms.end(), std::begin(kEveryPixelForms), std::end(kEveryPixelForms));
  for (const LineForm& form : forms)
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ", " << form.name);
    const _VEKZRECT rect{0, 0, c.width, c.height};
    VekEISScanAuto fast, plain;
    SetLineForm(&fast, form);
    for (VekEISScanAuto* s : {&fast, &plain}) {
      s->m_MaxPixel[0] = s->m_MaxPixel[1] = s->m_MaxPixel[2] = 4095;
      ASSERT_EQ(0, s->StartScanning(rect, VekEImageTypeDefine::PF_48));
      if (c.oneCell) {
        for (int32_t i = 0; i < rect.right; ++i) s->m_LUTX[i] = 80;
        for (int32_t y = 0; y < rect.bottom; ++y) s->m_LUTY[y] = 80;
      }
    }
    GiveCellsTheirOwnBins(&plain);
    std::vector<uint16_t> line(static_cast<size_t>(c.width) * 3);
    size_t nextRun = 0;
    for (int32_t y = 0; y < rect.bottom; ++y) {
      for (int32_t i = 0; i < c.width;) {
        const uint16_t a = levels[random() % 6], b = levels[random() % 6];
        int32_t length = 1;
        switch (c.pattern) {
          case Pattern::kRuns:
            length = runLengths[nextRun++ % runLengths.size()];
            break;
          case Pattern::kOneRun:
            length = c.width;
            break;
          case Pattern::kSmoothThenNoise:
            length = y % 10 < 6 ? c.width : 1;
            break;
          default:
            length = 1 + static_cast<int32_t>(random() % 40);
        }
        for (int32_t k = 0; k < length && i < c.width; ++k, ++i) {
          uint16_t level = a;
          if (c.pattern == Pattern::kAlternate) level = k % 2 == 0 ? a : b;
          if (c.pattern == Pattern::kAlternatePairs) level = k / 2 % 2 == 0 ? a : b;
          if (c.pattern == Pattern::kBroken && k == length / 2) level = b;
          pixelNear(level, &line[3 * static_cast<size_t>(i)]);
        }
        if (c.pattern == Pattern::kRuns && i < c.width && random() % 4 == 0) {  // a little noise between
          pixelNear(static_cast<uint16_t>(random() % 4096), &line[3 * static_cast<size_t>(i)]);
          ++i;
        }
      }
      AddLineToBoth(&fast, &plain, line, rect, y);
    }
    EndAndExpectEqualGrids(&fast, &plain, rect);
  }
}

// A scan over grid rows an earlier scan wrote, stopped after half its lines: the bins the
// earlier scan left in the block are emptied at the start (the former form) or as each cell is
// reached, its first flush writing them whole. Every cell, reached or not, equals the same
// pixels added one by one into bins of each cell's own, in every line form, with weights
// that send the lines straight into the cells too.
TEST(ScanAutoLine, BinsAnEarlierScanWroteAreEmptiedForTheNext) {
  std::mt19937 random(2112);
  const int32_t kPlain[3] = {1365, 1366, 1365}, kNegative[3] = {-500, 3000, 1596};
  const struct {
    const LineForm& form;
    const int32_t* weights;
    bool clearAtStart;
  } cases[] = {{kLineForms[0], kPlain, false},    {kLineForms[1], kPlain, false}, {kLineForms[2], kPlain, false},
               {kLineForms[3], kPlain, false},    {kLineForms[0], kNegative, false},
               {kLineForms[0], kPlain, true},     {kLineForms[2], kPlain, true}};
  for (const auto& [form, weights, clearAtStart] : cases) {
    SCOPED_TRACE(testing::Message() << form.name << (clearAtStart ? ", emptied at the start" : "")
                                    << ", weights " << weights[0]);
    {
      // The earlier scan: most cells of grid rows 68 .. 91 written; its block stays as the spare.
      VekEISScanAuto earlier;
      earlier.m_MaxPixel[0] = earlier.m_MaxPixel[1] = earlier.m_MaxPixel[2] = 65535;
      const _VEKZRECT rect{0, 0, 400, 60};
      ASSERT_EQ(0, earlier.StartScanning(rect, VekEImageTypeDefine::PF_48));
      std::vector<uint16_t> line(static_cast<size_t>(rect.right) * 3);
      for (int32_t y = rect.top; y < rect.bottom; ++y) {
        FillLine(&random, 65535, &line);
        ASSERT_EQ(0, earlier.ScanningLine(line.data(), rect, y, VekEImageTypeDefine::PF_48));
      }
      ASSERT_EQ(0, earlier.EndScanning(rect, VekEImageTypeDefine::PF_48));
    }
    VekEISScanAuto fast, plain;
    SetLineForm(&fast, form);
    fast.m_ClearBinsAtStart = clearAtStart;
    for (VekEISScanAuto* s : {&fast, &plain}) {
      s->m_MaxPixel[0] = s->m_MaxPixel[1] = s->m_MaxPixel[2] = 4095;
      std::copy(weights, weights + 3, s->m_LumWeight);
    }
    // Narrow and tall: grid columns 67 .. 91 of rows 0 .. 157, of which the lines below reach
    // rows 0 .. 78 (some rows the earlier scan wrote reached, others not).
    const _VEKZRECT rect{3, 1, 43, 260};
    ASSERT_EQ(0, fast.StartScanning(rect, VekEImageTypeDefine::PF_48));  // takes the spare block
    ASSERT_EQ(0, plain.StartScanning(rect, VekEImageTypeDefine::PF_48));
    GiveCellsTheirOwnBins(&plain);
    std::vector<uint16_t> line(static_cast<size_t>(rect.right - rect.left) * 3);
    for (int32_t y = rect.top; y < rect.top + (rect.bottom - rect.top) / 2; ++y) {
      FillLine(&random, 4095, &line);
      AddLineToBoth(&fast, &plain, line, rect, y);
    }
    EndAndExpectEqualGrids(&fast, &plain, rect);
  }
}

// A scan over the storage of a grid an earlier scan filled and left (kept for the next grid, and
// given back to the allocator, the former form), while a second scan's grid is alive beside
// it: every cell equals the same pixels added one by one into a grid of its own, and with the
// storage kept the first grid made after the earlier one lies in its storage and the second
// one elsewhere.
TEST(ScanAutoLine, GridsInKeptStorageStartEmpty) {
  std::mt19937 random(4097);
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "storage kept" : "storage given back");
    VekEISScanAutoTmp::s_KeepStorage = keep;
    VekEISScanAutoTmp::ReleaseKeptStorage();
    const void* earlierGrid = nullptr;
    {
      // Every cell of grid rows 68 .. 91 with sums, counts and bins of its own (as a grid
      // without the block holds them), and the row bins written.
      VekEISScanAuto earlier;
      earlier.m_MaxPixel[0] = earlier.m_MaxPixel[1] = earlier.m_MaxPixel[2] = 65535;
      const _VEKZRECT rect{0, 0, 400, 60};
      ASSERT_EQ(0, earlier.StartScanning(rect, VekEImageTypeDefine::PF_48));
      GiveCellsTheirOwnBins(&earlier);
      ASSERT_NO_FATAL_FAILURE(ScanNoiseLines(&earlier, rect, 65535, &random));
      earlierGrid = earlier.m_Tmp.PeekContents();
    }
    VekEISScanAuto fast, beside, plain;
    for (VekEISScanAuto* s : {&fast, &beside, &plain}) s->m_MaxPixel[0] = s->m_MaxPixel[1] = s->m_MaxPixel[2] = 4095;
    const _VEKZRECT rect{2, 1, 301, 41};
    ASSERT_EQ(0, fast.StartScanning(rect, VekEImageTypeDefine::PF_48));
    ASSERT_EQ(0, beside.StartScanning(rect, VekEImageTypeDefine::PF_48));
    ASSERT_EQ(0, plain.StartScanning(rect, VekEImageTypeDefine::PF_48));
    if (keep) {
      EXPECT_EQ(earlierGrid, fast.m_Tmp.PeekContents());
    }
    EXPECT_NE(fast.m_Tmp.PeekContents(), beside.m_Tmp.PeekContents());
    GiveCellsTheirOwnBins(&plain);
    std::vector<uint16_t> line(static_cast<size_t>(rect.right - rect.left) * 3), other(line.size());
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      FillLine(&random, 4095, &line);
      FillLine(&random, 65535, &other);
      AddLineToBoth(&fast, &plain, line, rect, y);
      ASSERT_EQ(0, beside.ScanningLine(other.data(), rect, y, VekEImageTypeDefine::PF_48));
    }
    EndAndExpectEqualGrids(&fast, &plain, rect);
  }
  VekEISScanAutoTmp::s_KeepStorage = true;
}

// Every cell's sums, squares, counts and bins of a scan's grid, cell after cell.
std::vector<int64_t> GridStatistics(VekEISScanAuto* scan) {
  std::vector<int64_t> out;
  const auto* grid = static_cast<VekEISScanAutoTmp*>(scan->m_Tmp.PeekContents());
  for (int32_t cell = 0; cell < VekEISScanAutoResult::kGrid * VekEISScanAutoResult::kGrid; ++cell) {
    const VekZHistScan& c = grid->m_Area[cell];
    for (int32_t k = 0; k < 4; ++k) out.insert(out.end(), {c.m_sums[k], c.m_squares[k], c.m_counts[k]});
    if (const VekZHistScan::Bin* bins = scan->CellBins(cell))
      for (int32_t bin = 0; bin < VekEISScanAutoTmp::kBins; ++bin)
        out.insert(out.end(), {bins[bin].sum[0], bins[bin].sum[1], bins[bin].sum[2], bins[bin].count});
  }
  return out;
}

// Scans on two threads at once, whose grids take and leave the one kept storage (and the one
// spare bin block) in turn: each thread's grids equal those of the same scans on one thread.
TEST(ScanAutoLine, ScansOnTwoThreadsEqualThemOnOne) {
  constexpr int32_t kScans = 6;
  const auto scanAll = [](uint32_t seed, std::vector<std::vector<int64_t>>* grids) {
    std::mt19937 random(seed);
    for (int32_t n = 0; n < kScans; ++n) {
      VekEISScanAuto scan;
      scan.m_MaxPixel[0] = scan.m_MaxPixel[1] = scan.m_MaxPixel[2] = 4095;
      const _VEKZRECT rect{0, 0, 97 + 40 * n, 23 + 7 * n};
      if (scan.StartScanning(rect, VekEImageTypeDefine::PF_48) != 0) return;
      std::vector<uint16_t> line(static_cast<size_t>(rect.right) * 3);
      for (int32_t y = rect.top; y < rect.bottom; ++y) {
        FillLine(&random, 4095, &line);
        if (scan.ScanningLine(line.data(), rect, y, VekEImageTypeDefine::PF_48) != 0) return;
      }
      if (scan.EndScanning(rect, VekEImageTypeDefine::PF_48) != 0) return;
      grids->push_back(GridStatistics(&scan));
    }
  };
  std::vector<std::vector<int64_t>> one[2], two[2];
  scanAll(1, &one[0]);
  scanAll(2, &one[1]);
  std::thread other([&] { scanAll(2, &two[1]); });
  scanAll(1, &two[0]);
  other.join();
  for (int32_t t = 0; t < 2; ++t) {
    ASSERT_EQ(static_cast<size_t>(kScans), one[t].size()) << t;
    ASSERT_EQ(one[t].size(), two[t].size()) << t;
    for (size_t n = 0; n < one[t].size(); ++n) EXPECT_TRUE(one[t][n] == two[t][n]) << "thread " << t << ", scan " << n;
  }
}

bool SameCell(const VekEISScanAutoResult::AreaStat& a, const VekEISScanAutoResult::AreaStat& b) {
  for (int32_t k = 0; k < 4; ++k)
    if (a.m_Sum[k] != b.m_Sum[k] || a.m_Count[k] != b.m_Count[k] || a.m_SpecularA[k] != b.m_SpecularA[k] ||
        a.m_SpecularB[k] != b.m_SpecularB[k])
      return false;
  return a.m_StDev.c0 == b.m_StDev.c0 && a.m_StDev.c1 == b.m_StDev.c1 && a.m_StDev.c2 == b.m_StDev.c2 &&
         a.m_AvgPixel.b == b.m_AvgPixel.b && a.m_AvgPixel.g == b.m_AvgPixel.g && a.m_AvgPixel.r == b.m_AvgPixel.r &&
         a.m_AvgPixel.a == b.m_AvgPixel.a && a.m_AvgValid == b.m_AvgValid && a.m_SpecularValid == b.m_SpecularValid;
}

// Every field of every cell of two results equal.
void ExpectEqualResults(const VekEISScanAutoResult& x, const VekEISScanAutoResult& y, int32_t* valid) {
  EXPECT_EQ(x.m_AreaRect.left, y.m_AreaRect.left);
  EXPECT_EQ(x.m_AreaRect.top, y.m_AreaRect.top);
  EXPECT_EQ(x.m_AreaRect.right, y.m_AreaRect.right);
  EXPECT_EQ(x.m_AreaRect.bottom, y.m_AreaRect.bottom);
  *valid = 0;
  for (int32_t i = 0; i < VekEISScanAutoResult::kGrid * VekEISScanAutoResult::kGrid; ++i) {
    const VekEISScanAutoResult::AreaStat& a = x.m_Area[i];
    const VekEISScanAutoResult::AreaStat& b = y.m_Area[i];
    *valid += b.m_AvgValid + b.m_SpecularValid;
    if (SameCell(a, b)) continue;
    for (int32_t k = 0; k < 4; ++k) {
      ASSERT_EQ(a.m_Sum[k], b.m_Sum[k]) << i;
      ASSERT_EQ(a.m_Count[k], b.m_Count[k]) << i;
      ASSERT_EQ(a.m_SpecularA[k], b.m_SpecularA[k]) << i;
      ASSERT_EQ(a.m_SpecularB[k], b.m_SpecularB[k]) << i;
    }
    ASSERT_EQ(a.m_StDev.c0, b.m_StDev.c0) << i;
    ASSERT_EQ(a.m_StDev.c1, b.m_StDev.c1) << i;
    ASSERT_EQ(a.m_StDev.c2, b.m_StDev.c2) << i;
    ASSERT_EQ(a.m_AvgPixel.b, b.m_AvgPixel.b) << i;
    ASSERT_EQ(a.m_AvgPixel.g, b.m_AvgPixel.g) << i;
    ASSERT_EQ(a.m_AvgPixel.r, b.m_AvgPixel.r) << i;
    ASSERT_EQ(a.m_AvgPixel.a, b.m_AvgPixel.a) << i;
    ASSERT_EQ(a.m_AvgValid, b.m_AvgValid) << i;
    ASSERT_EQ(a.m_SpecularValid, b.m_SpecularValid) << i;
    FAIL() << i;  // a difference the lines above do not show
  }
}

// Scans one after the other, each over rows the one before wrote, a large odd-sized one first:
// the results (full size and merged, with two specular percents) equal, statistic by
// statistic, those of the same pixels added one by one into bins of each cell's own; read
// where the bins lie (the means from the sums the flush kept, and from the bins) and as the
// former form read them, each cell first copied with its bins. One scan sends every other
// line straight into the cells, so that its cells' kept sums miss those lines.
TEST(ScanAutoLine, ResultsEqualTheFormWithBinsInEachCell) {
  const ScanLineCase cases[] = {
      {0, 0, 801, 601, {1365, 1366, 1365}, 4095},   {7, 3, 997, 5, {1365, 1366, 1365}, 65535},
      {1, 0, 33, 1999, {306, 601, 117}, 16383},      {0, 0, 1, 1, {1365, 1366, 1365}, 4095},
      {2, 5, 641, 479, {-500, 3000, 1596}, 65535},   {0, 0, 301, 299, {1365, 1366, 1365}, 4095},
  };
  std::mt19937 random(64);
  for (const ScanLineCase& c : cases) {
    if (&c == &cases[3]) VekEISScanAutoTmp::ReleaseSpareBins();  // the later scans map afresh
    const bool ownBins = &c == &cases[5];                         // as a grid without the block
    const bool alternate = &c == &cases[1];                       // row bins on every other line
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
    if (ownBins) GiveCellsTheirOwnBins(&fast);
    std::vector<uint16_t> line(static_cast<size_t>(c.width) * 3);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      FillLine(&random, c.max, &line);
      fast.m_BinsByRow = !alternate || y % 2 == 0;
      ASSERT_EQ(0, fast.ScanningLine(line.data(), rect, y, VekEImageTypeDefine::PF_48));
      AddLinePixelByPixel(&plain, line, rect, y);
    }
    ASSERT_EQ(0, fast.EndScanning(rect, VekEImageTypeDefine::PF_48));
    ASSERT_EQ(0, plain.EndScanning(rect, VekEImageTypeDefine::PF_48));
    const struct {
      int32_t size, percent;
    } reads[] = {{160, 8}, {159, 50}, {4, 8}};
    for (const auto [size, percent] : reads) {
      SCOPED_TRACE(testing::Message() << "grid " << size << ", specular " << percent << " %");
      VekZObjContainer<VekEISScanAutoResult> a, b;
      fast.m_ResultCopiesCells = false;
      ASSERT_EQ(0, fast.GetResult(&a, percent, size));
      ASSERT_EQ(0, plain.GetResult(&b, percent, size));
      const auto* rb = static_cast<const VekEISScanAutoResult*>(b.PeekContents());
      int32_t valid = 0;
      ExpectEqualResults(*static_cast<const VekEISScanAutoResult*>(a.PeekContents()), *rb, &valid);
      if (size != 159) {  // the full grid and a merged one as the former form reads them
        VekZObjContainer<VekEISScanAutoResult> copied;
        fast.m_ResultCopiesCells = true;
        ASSERT_EQ(0, fast.GetResult(&copied, percent, size));
        ExpectEqualResults(*static_cast<const VekEISScanAutoResult*>(copied.PeekContents()), *rb, &valid);
      }
      if (size == 160 && (&c == &cases[0] || alternate)) {  // the means from the bins, though kept
        VekZObjContainer<VekEISScanAutoResult> fromBins;
        fast.m_ResultCopiesCells = false;
        fast.m_MeanFromBins = true;
        ASSERT_EQ(0, fast.GetResult(&fromBins, percent, size));
        fast.m_MeanFromBins = false;
        ExpectEqualResults(*static_cast<const VekEISScanAutoResult*>(fromBins.PeekContents()), *rb, &valid);
      }
      if (c.width * c.height > 1) {
        EXPECT_GT(valid, 0);  // a single pixel may fall into an end bin
      }
    }
  }
}

// Results made in the storage an earlier result (merged into 40 x 40 cells, other statistics)
// left, kept for the next record and given back to the allocator, while another result is
// alive beside them: every field of every cell equals that of a result made first in storage
// of its own; with the storage kept the first result after the earlier one lies in its storage.
TEST(ScanAutoLine, ResultsInKeptStorageEqualOnesInStorageOfTheirOwn) {
  std::mt19937 random(160);
  VekEISScanAuto scan;
  scan.m_MaxPixel[0] = scan.m_MaxPixel[1] = scan.m_MaxPixel[2] = 4095;
  const _VEKZRECT rect{0, 0, 301, 299};
  ASSERT_EQ(0, scan.StartScanning(rect, VekEImageTypeDefine::PF_48));
  ASSERT_NO_FATAL_FAILURE(ScanNoiseLines(&scan, rect, 4095, &random));
  ASSERT_EQ(0, scan.EndScanning(rect, VekEImageTypeDefine::PF_48));
  VekEISScanAutoResult::s_KeepStorage = false;
  VekEISScanAutoResult::ReleaseKeptStorage();
  VekZObjContainer<VekEISScanAutoResult> own;
  ASSERT_EQ(0, scan.GetResult(&own, 8, VekEISScanAutoResult::kGrid));
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "storage kept" : "storage given back");
    VekEISScanAutoResult::s_KeepStorage = keep;
    const void* earlier = nullptr;
    {
      VekZObjContainer<VekEISScanAutoResult> merged;
      ASSERT_EQ(0, scan.GetResult(&merged, 50, 40));
      earlier = merged.PeekContents();
    }
    VekZObjContainer<VekEISScanAutoResult> a, b;
    ASSERT_EQ(0, scan.GetResult(&a, 8, VekEISScanAutoResult::kGrid));
    ASSERT_EQ(0, scan.GetResult(&b, 8, VekEISScanAutoResult::kGrid));
    if (keep) {
      EXPECT_EQ(earlier, a.PeekContents());
    }
    EXPECT_NE(a.PeekContents(), b.PeekContents());
    const auto& expected = *static_cast<const VekEISScanAutoResult*>(own.PeekContents());
    for (const auto* made : {&a, &b}) {
      int32_t valid = 0;
      ExpectEqualResults(*static_cast<const VekEISScanAutoResult*>(made->PeekContents()), expected, &valid);
      EXPECT_GT(valid, 0);
    }
  }
  VekEISScanAutoResult::s_KeepStorage = true;
}

}  // namespace
