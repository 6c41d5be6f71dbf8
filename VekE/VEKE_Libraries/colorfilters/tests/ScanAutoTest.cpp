// Automatic scan statistics: the grid mapping of a 6000 x 4000 rectangle, the levels and the
// end bins, a raw scan, the result at full size and merged, and the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "TestCommands.h"
#include "TestFolders.h"
#include "TestSkip.h"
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


// What the grid model (tests/model/scan_grid_model.py) is asked: the scanned rectangle, its
// format, levels, weights and colour address, the specular percent and the grid sizes.
struct GridModelCase {
  const char* what;
  PF format;
  VekZRect rect;
  uint16_t max;
  int32_t weights[3];
  int32_t address;
  int32_t specular;
  std::vector<int32_t> sizes;
};

// The model's lines for the case over the samples (none: the geometry alone).
bool RunGridModel(const GridModelCase& c, const std::vector<unsigned char>* pixels, std::vector<std::string>* lines) {
  static const std::string folder = tavrintest::MakeProcessFolder("/tmp/veke-scan-grid-model-XXXXXX");
  const std::string header = folder + "/header", samples = folder + "/pixels", result = folder + "/result";
  {
    std::ofstream f(header);
    f << static_cast<int32_t>(c.format) << " " << c.rect.left << " " << c.rect.top << " " << c.rect.Width() << " "
      << c.rect.Height() << " " << c.max << " " << c.max << " " << c.max << " " << c.weights[0] << " " << c.weights[1]
      << " " << c.weights[2] << " " << c.address << " " << c.specular;
    for (int32_t size : c.sizes) f << " " << size;
    f << "\n";
  }
  if (pixels != nullptr) {
    std::ofstream f(samples, std::ios::binary);
    f.write(reinterpret_cast<const char*>(pixels->data()), static_cast<std::streamsize>(pixels->size()));
  }
  bool ok = false;
  tavrintest::CommandOutput(std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                                "/VekE/VEKE_Libraries/colorfilters/tests/model/scan_grid_model.py' '" + header + "' '" +
                                (pixels != nullptr ? samples : std::string("-")) + "' '" + result + "'",
                            &ok);
  lines->clear();
  std::ifstream f(result);
  for (std::string line; std::getline(f, line);) lines->push_back(line);
  return ok && lines->size() >= 3;
}

std::vector<double> Numbers(const std::string& line, size_t skip) {
  std::istringstream in(line);
  std::string word;
  for (size_t i = 0; i < skip; ++i) in >> word;
  std::vector<double> v;
  for (double d; in >> d;) v.push_back(d);
  return v;
}

// The scan's cell rectangle and lookup tables, then every cell of the result at each grid size,
// against the model: the rectangle, sums, counts, deviations, mean and both specular colours
// exactly, and every cell outside the rectangle zero.
void ExpectGridAsModelled(VekEISScanAuto& scan, const GridModelCase& c, const std::vector<std::string>& lines,
                          bool cells) {
  const std::vector<double> area = Numbers(lines[0], 1);
  ASSERT_EQ(4u, area.size());
  EXPECT_EQ(area[0], scan.m_AreaRect.left);
  EXPECT_EQ(area[1], scan.m_AreaRect.top);
  EXPECT_EQ(area[2], scan.m_AreaRect.right);
  EXPECT_EQ(area[3], scan.m_AreaRect.bottom);
  const std::vector<double> lutx = Numbers(lines[1], 1), luty = Numbers(lines[2], 1);
  ASSERT_EQ(static_cast<size_t>(c.rect.Width()), lutx.size());
  ASSERT_EQ(static_cast<size_t>(c.rect.Height()), luty.size());
  for (size_t i = 0; i < lutx.size(); ++i) ASSERT_EQ(lutx[i], scan.m_LUTX[static_cast<int32_t>(i)]) << "column " << i;
  for (size_t i = 0; i < luty.size(); ++i) ASSERT_EQ(luty[i], scan.m_LUTY[static_cast<int32_t>(i)]) << "row " << i;

  size_t at = 3;
  int32_t averaged = 0, speculars = 0, greensOfRedRows = 0;  // over every size
  for (const int32_t size : c.sizes) {
    SCOPED_TRACE(testing::Message() << "grid size " << size);
    VekZObjContainer<VekEISScanAutoResult> holder;
    ASSERT_EQ(0, scan.GetResult(&holder, c.specular, size));
    const auto* result = static_cast<const VekEISScanAutoResult*>(holder.PeekContents());
    ASSERT_LT(at, lines.size());
    const std::vector<double> head = Numbers(lines[at++], 1);
    ASSERT_EQ(5u, head.size());
    ASSERT_EQ(head[0], size);
    const _VEKZRECT r = result->m_AreaRect;
    ASSERT_EQ(head[1], r.left);
    ASSERT_EQ(head[2], r.top);
    ASSERT_EQ(head[3], r.right);
    ASSERT_EQ(head[4], r.bottom);
    if (!cells) continue;
    int32_t mismatches = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) {
        ASSERT_LT(at, lines.size());
        const std::vector<double> want = Numbers(lines[at++], 0);
        ASSERT_EQ(27u, want.size());
        ASSERT_EQ(want[0], x);
        ASSERT_EQ(want[1], y);
        const VekEISScanAutoResult::AreaStat& cell = result->Cell(x, y);
        averaged += cell.m_AvgValid;
        speculars += cell.m_SpecularValid;
        greensOfRedRows += cell.m_Count[3] > 0 ? 1 : 0;
        const double got[25] = {
            double(cell.m_Sum[0]),   double(cell.m_Sum[1]),   double(cell.m_Sum[2]),   double(cell.m_Sum[3]),
            double(cell.m_Count[0]), double(cell.m_Count[1]), double(cell.m_Count[2]), double(cell.m_Count[3]),
            cell.m_StDev.c0,         cell.m_StDev.c1,         cell.m_StDev.c2,         double(cell.m_AvgValid),
            double(cell.m_AvgPixel.b), double(cell.m_AvgPixel.g), double(cell.m_AvgPixel.r),
            double(cell.m_AvgPixel.a), double(cell.m_SpecularValid), cell.m_SpecularA[0], cell.m_SpecularA[1],
            cell.m_SpecularA[2],     cell.m_SpecularA[3],     cell.m_SpecularB[0],     cell.m_SpecularB[1],
            cell.m_SpecularB[2],     cell.m_SpecularB[3]};
        for (int32_t k = 0; k < 25; ++k)
          if (got[k] != want[2 + k] && ++mismatches <= 10)
            ADD_FAILURE() << "cell (" << x << ", " << y << ") value " << k << ": " << got[k] << ", model "
                          << want[2 + k];
      }
    EXPECT_EQ(0, mismatches);
    for (int32_t y = 0; y < VekEISScanAutoResult::kGrid; ++y)
      for (int32_t x = 0; x < VekEISScanAutoResult::kGrid; ++x) {
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) continue;
        const VekEISScanAutoResult::AreaStat& cell = result->Cell(x, y);
        ASSERT_TRUE(cell.m_Count[0] == 0 && cell.m_Count[1] == 0 && cell.m_Count[2] == 0 && cell.m_Count[3] == 0 &&
                    cell.m_Sum[0] == 0 && cell.m_AvgValid == 0 && cell.m_SpecularValid == 0)
            << "cell (" << x << ", " << y << ") outside the rectangle";
      }
  }
  // The images reach every part of the statistics.
  if (!cells) return;
  if (c.format == VekEImageTypeDefine::PF_48) {
    EXPECT_GT(averaged, 0);
    EXPECT_GT(speculars, 0);
  } else {
    EXPECT_GT(greensOfRedRows, 0);
  }
}

// The grid and its result at full size and merged (to 159, 40, 7 and 4 cells: 159 spreads the
// cells, the others gather them), against the numpy
// model, on generated images: 12-bit pixels with dark and saturated patches on a rectangle
// that does not start at the origin (cells of about 16 pixels, the specular walk over full bins),
// a small 16-bit image whose pixels have cells of their own (gaps between them) with other
// luminance weights, and raw data of odd width at an odd origin. Then the geometry of 6000 x 4000
// alone: the tables, the cell rectangle (1, 27, 159, 133) and the merged rectangles. A near-square
// image spread to 159 cells has its merged rectangle end where the rectangle's end maps.
TEST(ScanAuto, GridAndResultsAsTheModel) {
  if (tavrintest::NumpyPython() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy (python3-numpy) is missing");
  const GridModelCase cases[] = {
      {"12-bit, patches", VekEImageTypeDefine::PF_48, VekZRect(3, 5, 643, 485), 4095, {1365, 1366, 1365}, 0, 8,
       {160, 159, 40, 7, 4}},
      {"16-bit, gaps", VekEImageTypeDefine::PF_48, VekZRect(0, 0, 100, 60), 65535, {1000, 2500, 596}, 0, 20,
       {160, 40}},
      {"raw, odd width", VekEImageTypeDefine::PF_BAYER, VekZRect(1, 2, 322, 203), 4095, {1365, 1366, 1365}, 2, 8,
       {160, 40}},
      // Cell rows (columns) 2 .. 157: spread to 159 cells, the last one's cell skips one, so the
      // bottom (right) is the mapped end of the rectangle, not the mapped last row plus one.
      {"near square, spread", VekEImageTypeDefine::PF_48, VekZRect(0, 0, 160, 158), 4095, {1365, 1366, 1365}, 0, 8,
       {159}},
      {"near square on end, spread", VekEImageTypeDefine::PF_48, VekZRect(0, 0, 158, 160), 4095, {1365, 1366, 1365}, 0,
       8, {159}},
  };
  uint32_t seed = 108;
  for (const GridModelCase& c : cases) {
    SCOPED_TRACE(c.what);
    AutoScanSource src(c.rect, c.format);
    src.m_Max = {c.max, c.max, c.max, c.max};
    src.m_Address = c.address;
    std::mt19937 random(seed++);
    std::uniform_int_distribution<int32_t> noise(-150, 150);
    const int32_t channels = c.format == VekEImageTypeDefine::PF_48 ? 3 : 1;
    std::vector<uint16_t> samples(static_cast<size_t>(c.rect.Width()) * c.rect.Height() * channels);
    for (int32_t y = 0; y < c.rect.Height(); ++y)
      for (int32_t x = 0; x < c.rect.Width(); ++x)
        for (int32_t k = 0; k < channels; ++k) {
          // A slope per channel, a dark patch and a saturated one, and noise.
          double v = c.max * (0.05 + 0.8 * ((x * (k + 1) + 2 * y) % 311) / 311.0);
          if ((x / 37 + y / 23) % 7 == 0) v = c.max * 0.001;
          if ((x / 29 + y / 31) % 9 == 0) v = c.max;
          v += noise(random) * (c.max / 4095.0);
          samples[(static_cast<size_t>(y) * c.rect.Width() + x) * channels + k] =
              static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
        }
    std::memcpy(src.m_Pixels.data(), samples.data(), samples.size() * 2);
    VekEISScanAuto scan;
    std::copy(c.weights, c.weights + 3, scan.m_LumWeight);
    ASSERT_EQ(0, scan.SetSrc(&src));
    ASSERT_EQ(0, scan.DoScan(nullptr, nullptr));
    std::vector<std::string> lines;
    ASSERT_TRUE(RunGridModel(c, &src.m_Pixels, &lines));
    ExpectGridAsModelled(scan, c, lines, true);
  }

  const GridModelCase big{"6000 x 4000", VekEImageTypeDefine::PF_48, VekZRect(0, 0, 6000, 4000), 4095,
                          {1365, 1366, 1365}, 0, 8, {160, 40, 4}};
  AutoScanSource src(VekZRect(0, 0, 4, 4), VekEImageTypeDefine::PF_48);
  VekEISScanAuto scan;
  ASSERT_EQ(0, scan.SetSrc(&src));
  const _VEKZRECT rect{0, 0, 6000, 4000};
  ASSERT_EQ(0, scan.StartScanning(rect, VekEImageTypeDefine::PF_48));
  ASSERT_EQ(0, scan.EndScanning(rect, VekEImageTypeDefine::PF_48));
  std::vector<std::string> lines;
  ASSERT_TRUE(RunGridModel(big, nullptr, &lines));
  EXPECT_EQ("area 1 27 159 133", lines[0]);
  ExpectGridAsModelled(scan, big, lines, false);
}

}  // namespace
