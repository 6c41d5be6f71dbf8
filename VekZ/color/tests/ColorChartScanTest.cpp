// Scanning a colour chart in an image: patch mapping, sums and counts, clipping, coverage.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "TestCommands.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekZColorChart.h"
#include "VekZColorProfileConvert.h"
#include "VekZStorageMemory.h"
#include "VekZTypes.h"

namespace {

constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();

// A chart of columns x rows patches of size w x h, centres from (x0, y0) to (x1, y1).
VekZColorChart MakeScanChart(int32_t right, int32_t bottom, int columns, int rows, int x0, int y0, int x1, int y1,
                             int w, int h) {
  std::ostringstream text;
  text << "ChartRect=0,0," << right << "," << bottom << "\nPatchCount=" << columns << "," << rows
       << "\nPatchCenterTopLeft=" << x0 << "," << y0 << "\nPatchCenterBottomRight=" << x1 << "," << y1
       << "\nPatchWidthHeight=" << w << "," << h << "\n";
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) text << "TargetColor=1," << c << "," << r << ",10,20,30\n";
  const std::string s = text.str();
  VekZColorChart chart;
  VekZStorageMemBrowse view(s.data(), static_cast<uint32_t>(s.size()));
  EXPECT_EQ(chart.ReadFromTextFile(&view), 0);
  return chart;
}

// The corners of the chart rectangle scaled by k and moved by (dx, dy).
std::vector<VekZVector2> Area(const VekZColorChart& c, double k = 1, double dx = 0, double dy = 0) {
  return {VekZVector2(c.m_ChartLeft * k + dx, c.m_ChartTop * k + dy),
          VekZVector2(c.m_ChartRight * k + dx, c.m_ChartTop * k + dy),
          VekZVector2(c.m_ChartRight * k + dx, c.m_ChartBottom * k + dy),
          VekZVector2(c.m_ChartLeft * k + dx, c.m_ChartBottom * k + dy)};
}

// A 32-bit image of a chart: patch i in its own colour with a small texture, a grey ground.
struct ChartImage {
  int32_t width, height;
  std::vector<_VEKZPIXEL32> px;
  _VEKZPIXEL32& At(int32_t x, int32_t y) { return px[static_cast<size_t>(y) * width + x]; }
};

ChartImage DrawChartImage(const VekZColorChart& chart, int32_t width, int32_t height, double k, double dx, double dy) {
  ChartImage img{width, height, std::vector<_VEKZPIXEL32>(static_cast<size_t>(width) * height)};
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) img.At(x, y) = {128, 128, 128, 255};
  for (int32_t i = 0; i < chart.GetColorPatchCount(); ++i) {
    const VekZColorPatch& p = chart.m_Patches[i];
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const double cx = (x - dx) / k, cy = (y - dy) / k;
        if (cx < p.m_Left || cx >= p.m_Right || cy < p.m_Top || cy >= p.m_Bottom) continue;
        const int t = (x * 7 + y * 3) % 11;
        img.At(x, y) = {static_cast<uint8_t>(20 + 15 * i + t), static_cast<uint8_t>(200 - 9 * i + t % 3),
                        static_cast<uint8_t>(60 + 5 * i + 2 * t), 255};
      }
  }
  return img;
}

int16_t FeedLines(VekZColorChart& chart, const VekZRect& rect, const std::vector<VekZVector2>& area, int32_t bits,
                  const VekZColorProfile* profile, const unsigned char* pixels, size_t stride) {
  int16_t st = chart.BeginLineScan(rect, area.data(), bits, profile);
  if (st != 0) return st;
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    st = chart.ScanLine(pixels + static_cast<size_t>(y - rect.top) * stride);
    if (st != 0) return st;
  }
  return chart.EndLineScan();
}

// Exact sums and counts of the pixels of rect (inside the image) in the drawn image.
void ExpectExactRecord(const VekZColorPatchScan& rec, ChartImage& img) {
  double sum[3] = {0, 0, 0};
  int32_t n = 0;
  for (int32_t y = rec.m_Patch.m_Top; y < rec.m_Patch.m_Bottom; ++y)
    for (int32_t x = rec.m_Patch.m_Left; x < rec.m_Patch.m_Right; ++x) {
      const _VEKZPIXEL32 p = img.At(x, y);
      sum[0] += p.b;
      sum[1] += p.g;
      sum[2] += p.r;
      ++n;
    }
  EXPECT_EQ(rec.m_Count, n);
  EXPECT_EQ(rec.m_Clipped, 0);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(rec.m_Sum[c], sum[c]) << "component " << c;
}

// ImageMagick's means of each channel (b, g, r, in 0..255) over rectangles of a PPM file,
// three numbers per rectangle, in one run.
std::vector<double> MagickMeans(const std::string& ppm, const std::vector<VekZColorPatch>& rects) {
  std::ostringstream cmd;
  cmd << "convert '" << ppm << "' -write mpr:chart +delete";
  for (const VekZColorPatch& r : rects)
    cmd << " '(' mpr:chart -crop " << (r.m_Right - r.m_Left) << "x" << (r.m_Bottom - r.m_Top) << "+" << r.m_Left
        << "+" << r.m_Top << " +repage ')'";
  cmd << " -format '%[fx:mean.b*255] %[fx:mean.g*255] %[fx:mean.r*255]\\n' info:";
  bool ok = false;
  std::istringstream out(tavrintest::CommandOutput(cmd.str(), &ok));
  std::vector<double> v;
  double d;
  while (ok && out >> d) v.push_back(d);
  return v;
}

std::string WritePpm(const ChartImage& img, const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << img.width << " " << img.height << "\n255\n";
  for (const _VEKZPIXEL32& p : img.px) {
    const char rgb[3] = {static_cast<char>(p.r), static_cast<char>(p.g), static_cast<char>(p.b)};
    f.write(rgb, 3);
  }
  return path;
}

TEST(ChartLineScan, DrawnChartSumsExactlyAndAgreesWithImageMagick) {
  // A 4 x 3 chart of 30 x 20 patches on a 400 x 300 chart rectangle, drawn once as it is and
  // once at 0.6 of its size moved by (31, 17).
  VekZColorChart chart = MakeScanChart(400, 300, 4, 3, 60, 50, 340, 250, 30, 20);
  ASSERT_EQ(chart.GetColorPatchCount(), 12);
  struct Case {
    double k, dx, dy;
  } cases[] = {{1, 0, 0}, {0.6, 31, 17}};
  const std::string dir = tavrintest::MakeProcessFolder("/tmp/vekz-chartscan-XXXXXX");
  ASSERT_FALSE(dir.empty());
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.k);
    ChartImage img = DrawChartImage(chart, 420, 320, cs.k, cs.dx, cs.dy);
    const VekZRect rect(0, 0, img.width, img.height);
    ASSERT_EQ(FeedLines(chart, rect, Area(chart, cs.k, cs.dx, cs.dy), 32, nullptr,
                        reinterpret_cast<const unsigned char*>(img.px.data()), img.width * 4u),
              0);
    ASSERT_EQ(chart.GetColorPatchScanCount(), 12);
    for (int32_t i = 0; i < 12; ++i) {
      const VekZColorPatchScan& rec = chart.m_Scans[i];
      const VekZColorPatch& p = chart.m_Patches[i];
      EXPECT_EQ(rec.m_Patch.m_Right - rec.m_Patch.m_Left, static_cast<int32_t>(std::floor(30 * cs.k + 0.5)));
      EXPECT_EQ(rec.m_Patch.m_Bottom - rec.m_Patch.m_Top, static_cast<int32_t>(std::floor(20 * cs.k + 0.5)));
      EXPECT_EQ(rec.m_Patch.m_Color[0], p.m_Color[0]);
      ExpectExactRecord(rec, img);
    }
  }

  // The means over the mapped rectangles against an independent reader of the image.
  TAVRIN_REQUIRE_TOOLS("convert");
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.k);
    ChartImage img = DrawChartImage(chart, 420, 320, cs.k, cs.dx, cs.dy);
    const std::string ppm = WritePpm(img, dir + "/chart.ppm");
    ASSERT_EQ(FeedLines(chart, VekZRect(0, 0, img.width, img.height), Area(chart, cs.k, cs.dx, cs.dy), 32, nullptr,
                        reinterpret_cast<const unsigned char*>(img.px.data()), img.width * 4u),
              0);
    std::vector<VekZColorPatch> rects;
    for (int32_t i = 0; i < 12; ++i) rects.push_back(chart.m_Scans[i].m_Patch);
    const std::vector<double> means = MagickMeans(ppm, rects);
    ASSERT_EQ(means.size(), 36u) << "convert failed";
    for (int32_t i = 0; i < 12; ++i) {
      const VekZColorPatchScan& rec = chart.m_Scans[i];
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(rec.m_Sum[c] / rec.m_Count, means[3 * i + c], 0.5) << "patch " << i << " c " << c;
    }
  }
}

TEST(ChartLineScan, PartCases) {
  // Pixel sizes other than 32 and 64, and a chart without patches.
  {
    VekZColorChart chart = MakeScanChart(100, 100, 2, 2, 20, 20, 80, 80, 10, 10);
    const auto area = Area(chart);
    EXPECT_EQ(chart.BeginLineScan(VekZRect(0, 0, 100, 100), area.data(), 24, nullptr), -1);
    EXPECT_EQ(chart.BeginLineScan(VekZRect(0, 0, 100, 100), area.data(), 48, nullptr), -1);
    VekZColorChart empty;
    EXPECT_EQ(empty.BeginLineScan(VekZRect(0, 0, 100, 100), area.data(), 32, nullptr), -1);
    EXPECT_EQ(empty.ScanLine(nullptr), -1);
  }
  // Identity mapping: rectangles as the chart's, sizes below 3 become 3 around the centre.
  struct Size {
    int w, h;
    int32_t left, top, right, bottom;  // patch 0 (centre 20, 20) in the image
  } sizes[] = {{10, 6, 15, 17, 25, 23}, {1, 1, 19, 19, 22, 22}, {2, 5, 19, 18, 22, 23}, {3, 3, 19, 19, 22, 22}};
  for (const Size& s : sizes) {
    VekZColorChart chart = MakeScanChart(100, 100, 2, 2, 20, 20, 80, 80, s.w, s.h);
    const auto area = Area(chart);
    ASSERT_EQ(chart.BeginLineScan(VekZRect(0, 0, 100, 100), area.data(), 32, nullptr), 0);
    const VekZColorPatch& r = chart.m_Scans[0].m_Patch;
    EXPECT_EQ(r.m_Left, s.left) << s.w;
    EXPECT_EQ(r.m_Top, s.top) << s.h;
    EXPECT_EQ(r.m_Right, s.right) << s.w;
    EXPECT_EQ(r.m_Bottom, s.bottom) << s.h;
    if (s.w >= 3 && s.h >= 3) {
      EXPECT_EQ(r.m_Left, chart.m_Patches[0].m_Left);
      EXPECT_EQ(r.m_Bottom, chart.m_Patches[0].m_Bottom);
    }
  }
  // Half scale: a 40 x 40 patch centred at (100, 100) becomes 20 x 20 around (50, 50).
  {
    VekZColorChart chart = MakeScanChart(400, 400, 2, 2, 100, 100, 300, 300, 40, 40);
    const auto area = Area(chart, 0.5);
    ASSERT_EQ(chart.BeginLineScan(VekZRect(0, 0, 200, 200), area.data(), 32, nullptr), 0);
    const VekZColorPatch& r = chart.m_Scans[0].m_Patch;
    EXPECT_EQ(r.m_Left, 40);
    EXPECT_EQ(r.m_Top, 40);
    EXPECT_EQ(r.m_Right, 60);
    EXPECT_EQ(r.m_Bottom, 60);
  }
  // A patch half outside the scanned rectangle gives no measurement; the others do.
  {
    VekZColorChart chart = MakeScanChart(100, 100, 2, 2, 20, 20, 80, 80, 10, 10);
    std::vector<_VEKZPIXEL32> img(static_cast<size_t>(100) * 100, _VEKZPIXEL32{50, 60, 70, 0});
    // The scanned rectangle ends at column 80, through the middle of the right-hand patches.
    ASSERT_EQ(FeedLines(chart, VekZRect(0, 0, 80, 100), Area(chart), 32, nullptr,
                        reinterpret_cast<const unsigned char*>(img.data()), 80 * 4),
              0);
    EXPECT_EQ(chart.m_Scans[0].m_Count, 100);
    EXPECT_EQ(chart.m_Scans[0].m_Sum[2], 7000);
    EXPECT_EQ(chart.m_Scans[1].m_Count, 0);
    EXPECT_EQ(chart.m_Scans[1].m_Sum[0], 50 * 50);  // sums stay
    EXPECT_EQ(chart.m_Scans[3].m_Count, 0);
    EXPECT_EQ(chart.m_Scans[2].m_Count, 100);
  }
  // A 32-bit image at the clip level: every pixel clipped, every count 0.
  {
    VekZColorChart chart = MakeScanChart(100, 100, 2, 2, 20, 20, 80, 80, 10, 10);
    std::vector<_VEKZPIXEL32> img(static_cast<size_t>(100) * 100, _VEKZPIXEL32{10, 255, 10, 0});
    ASSERT_EQ(FeedLines(chart, VekZRect(0, 0, 100, 100), Area(chart), 32, nullptr,
                        reinterpret_cast<const unsigned char*>(img.data()), 400),
              0);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(chart.m_Scans[i].m_Clipped, 100);
      EXPECT_EQ(chart.m_Scans[i].m_Count, 0);
    }
  }
  // 64 bits with a profile of point x max 65535: 65534 is accepted, 65535 clipped.
  {
    VekZColorChart chart = MakeScanChart(100, 100, 2, 2, 20, 20, 80, 80, 10, 10);
    VekZColorProfile profile;
    profile.SetPointxMax(65535);
    std::vector<_VEKZPIXEL64> img(static_cast<size_t>(100) * 100, _VEKZPIXEL64{65534, 1000, 65534, 0});
    img[static_cast<size_t>(20) * 100 + 20].g = 65535;  // one pixel of patch 0
    ASSERT_EQ(FeedLines(chart, VekZRect(0, 0, 100, 100), Area(chart), 64, &profile,
                        reinterpret_cast<const unsigned char*>(img.data()), 800),
              0);
    EXPECT_EQ(chart.m_Scans[0].m_Clipped, 1);
    EXPECT_EQ(chart.m_Scans[0].m_Count, 99);
    EXPECT_EQ(chart.m_Scans[0].m_Sum[0], 99.0 * 65534);
    EXPECT_EQ(chart.m_Scans[1].m_Count, 100);
    EXPECT_EQ(chart.m_Scans[1].m_Sum[1], 100.0 * 1000);
  }
}

// The profile's linear and non-linear stages are left out of the measurement.
TEST(ChartLineScan, LinearStageIsLeftOut) {
  VekZColorChart chart = MakeScanChart(100, 100, 2, 2, 20, 20, 80, 80, 10, 10);
  VekZColorProfile profile;
  profile.SetLinearWhiteBalance(2.0, 0.5);
  std::vector<_VEKZPIXEL32> img(static_cast<size_t>(100) * 100, _VEKZPIXEL32{40, 50, 60, 0});
  ASSERT_EQ(FeedLines(chart, VekZRect(0, 0, 100, 100), Area(chart), 32, &profile,
                      reinterpret_cast<const unsigned char*>(img.data()), 400),
            0);
  EXPECT_EQ(chart.m_Scans[0].m_Sum[0], 4000);
  EXPECT_EQ(chart.m_Scans[0].m_Sum[2], 6000);
  EXPECT_EQ(chart.m_Profile.m_LinearBalance[2], 1.0);
}

// Coordinates far out and areas beyond 32 bits are computed in 64 bits.
TEST(ChartLineScan, FarAndLargeAreasStayWithin32Bits) {
  // A patch of 65536 x 65536: its area is 2^32. Only 16 x 16 of it is scanned, so it must
  // give no measurement.
  {
    VekZColorChart chart = MakeScanChart(200000, 200000, 2, 2, 40000, 40000, 150000, 150000, 65536, 65536);
    std::vector<_VEKZPIXEL32> img(16 * 16, _VEKZPIXEL32{1, 2, 3, 0});
    ASSERT_EQ(FeedLines(chart, VekZRect(40000, 40000, 40016, 40016), Area(chart), 32, nullptr,
                        reinterpret_cast<const unsigned char*>(img.data()), 64),
              0);
    EXPECT_EQ(chart.m_Scans[0].m_Patch.m_Right - chart.m_Scans[0].m_Patch.m_Left, 65536);
    EXPECT_EQ(chart.m_Scans[0].m_Count, 0);
    EXPECT_EQ(chart.m_Scans[0].m_Sum[2], 3 * 256);
  }
  // A scan area far beyond the 32-bit range: rectangles saturate, never wrap.
  {
    VekZColorChart chart = MakeScanChart(100, 100, 2, 2, 20, 20, 80, 80, 10, 10);
    const auto area = Area(chart, 4e7, 0, 0);
    ASSERT_EQ(chart.BeginLineScan(VekZRect(0, 0, 100, 100), area.data(), 32, nullptr), 0);
    for (int i = 0; i < 4; ++i) {
      const VekZColorPatch& r = chart.m_Scans[i].m_Patch;
      EXPECT_LE(r.m_Left, r.m_Right) << i;
      EXPECT_LE(r.m_Top, r.m_Bottom) << i;
    }
    EXPECT_EQ(chart.m_Scans[3].m_Patch.m_Right, kMax32);
    std::vector<_VEKZPIXEL32> line(100, _VEKZPIXEL32{1, 2, 3, 0});
    for (int y = 0; y < 100; ++y) ASSERT_EQ(chart.ScanLine(line.data()), 0);
    EXPECT_EQ(chart.EndLineScan(), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(chart.m_Scans[i].m_Count, 0);
  }
}

}  // namespace

namespace {

// With front stages that change values (a gamma, with and without the front matrix), the sums
// are those of the profile's own front conversion of each pixel.
TEST(ChartLineScan, FrontStagesAsTheProfileConverts) {
  const _VEKZMATRIX3 mix = {{{0.9, 0.1, 0.0}, {0.05, 0.9, 0.05}, {0.0, 0.2, 0.8}}};
  for (int withMatrix = 0; withMatrix < 2; ++withMatrix) {
    SCOPED_TRACE(withMatrix);
    VekZColorChart chart = MakeScanChart(100, 100, 2, 2, 20, 20, 80, 80, 10, 10);
    VekZColorProfile profile;
    profile.SetGamma(2.2);
    if (withMatrix) profile.SetFrontMatrix(&mix);
    std::vector<_VEKZPIXEL32> img(static_cast<size_t>(100) * 100);
    for (size_t i = 0; i < img.size(); ++i)
      img[i] = {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13 % 250), static_cast<uint8_t>(i % 256), 0};
    ASSERT_EQ(FeedLines(chart, VekZRect(0, 0, 100, 100), Area(chart), 32, &profile,
                        reinterpret_cast<const unsigned char*>(img.data()), 400),
              0);
    ASSERT_EQ(chart.m_Profile.m_FrontMatrixEnable, withMatrix);
    for (int p = 0; p < 4; ++p) {
      const VekZColorPatchScan& rec = chart.m_Scans[p];
      double sum[3] = {0, 0, 0};
      int32_t count = 0, clipped = 0;
      for (int32_t y = rec.m_Patch.m_Top; y < rec.m_Patch.m_Bottom; ++y)
        for (int32_t x = rec.m_Patch.m_Left; x < rec.m_Patch.m_Right; ++x) {
          _VEKZPIXEL32 px = img[static_cast<size_t>(y) * 100 + x];
          ASSERT_EQ(chart.m_Profile.ConvertFrontInternal(&px, 1, px.b, chart.m_Profile.m_FrontMatrixEnable,
                                                         chart.m_Profile.m_NonLinearEnable),
                    0);
          if (px.b >= 255 || px.g >= 255 || px.r >= 255) {
            ++clipped;
            continue;
          }
          sum[0] += px.b;
          sum[1] += px.g;
          sum[2] += px.r;
          ++count;
        }
      EXPECT_EQ(rec.m_Clipped, clipped) << p;
      EXPECT_EQ(rec.m_Count, count >= 90 ? count : 0) << p;
      for (int c = 0; c < 3; ++c) EXPECT_EQ(rec.m_Sum[c], sum[c]) << p << " " << c;
    }
  }
}

}  // namespace
