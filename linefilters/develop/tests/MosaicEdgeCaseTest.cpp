// The mosaic corrections' worked cases: leakage from each neighbour and the green balance, their
// ends and limits, and the statuses of the stages.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "DevelopTestSupport.h"

namespace {

using developtest::Chain;

// Raw lines from rows of samples, each sample in all three words unless told otherwise.
std::vector<_VEKZPIXEL48> SampleLines(const std::vector<std::vector<int32_t>>& rows) {
  std::vector<_VEKZPIXEL48> out;
  for (const auto& row : rows)
    for (int32_t v : row) {
      const uint16_t s = static_cast<uint16_t>(v);
      out.push_back({s, s, s});
    }
  return out;
}

struct Leakage {
  const char* what;
  const char* chain;
  std::vector<std::vector<int32_t>> rows;
  int32_t line;                   // the output line looked at
  std::vector<int32_t> expected;  // its samples
};

TEST(MosaicLeakage, WorkedCases) {
  const Leakage cases[] = {
      {"flat area", "tmc:0:64:0:0", {{1000, 1000}, {1000, 1000}, {1000, 1000}}, 1, {1000, 1000}},
      {"step from the line above", "tmc:0:64:0:0", {{1000, 1000}, {2000, 2000}, {0, 0}}, 1, {2250, 2250}},
      {"the line below stands in for the line above on the first line", "tmc:0:64:0:0", {{2000}, {1000}, {0}}, 0, {2250}},
      {"the line above stands in for the line below on the last line", "tmc:1:64:0:0", {{0}, {1000}, {2000}}, 2, {2250}},
      {"one line is its own neighbour", "tmc:0:64:0:0", {{2000, 1000}}, 0, {2000, 1000}},
      {"-100 limited to 0", "tmc:1:256:0:0", {{0, 0}, {100, 100}}, 0, {0, 0}},
      {"above 65535 limited", "tmc:0:256:0:0", {{0}, {40000}, {0}}, 1, {65535}},
      {"left neighbour: the first pixel kept, the last corrected", "tmc:2:64:0:0", {{2000, 1000, 2000}}, 0,
       {2000, 750, 2250}},
      {"right neighbour: the last pixel kept", "tmc:3:64:0:0", {{2000, 1000, 2000}}, 0, {2250, 750, 2000}},
      {"a factor whose products outgrow 32 bits", "tmc:3:1073741824:0:0", {{3, 1, 1}}, 0, {65535, 1, 1}},
      // Greens of a red line at its odd columns, of a blue line at its even ones; the above-left
      // green of line 0 is in line 1, which stands in for the line above.
      {"green 4056 takes the mean with its above-left green", "tmc:4:0:5000:5000",
       {{100, 4056, 100, 1000, 100}, {1000, 100, 1000, 100, 1000}, {100, 1000, 100, 1000, 100}}, 0,
       {100, (4056 + 1000) >> 1, 100, 1000, 100}},
      {"no factors: greens unchanged", "tmc:4:0:0:0",
       {{100, 2000, 300, 1000, 100}, {1000, 100, 1000, 100, 1000}, {100, 1000, 100, 1000, 100}}, 0,
       {100, 2000, 300, 1000, 100}},
      // Line 0, column 1: H = 100 + 300 (red), V = 100 + 100 (blue, the line below standing in above).
      {"green on a red line weighs red by fact_gb, blue by fact2", "tmc:4:0:8192:16384",
       {{100, 2000, 300, 1000, 100}, {1000, 100, 1000, 100, 1000}, {100, 1000, 100, 1000, 100}}, 0,
       {100, 2000 + (16384 * 400 - 8192 * 200) / 16384, 300, 1000 + (16384 * 400 - 8192 * 200) / 16384, 100}},
      // Line 1, column 2: H = 100 + 100 (blue), V = 300 + 300 (red, the line above standing in below).
      {"green on a blue line the other way round", "tmc:4:0:8192:16384",
       {{100, 1000, 300, 1000, 100}, {1000, 100, 2000, 100, 1000}}, 1,
       {1000, 100, 2000 + (8192 * 200 - 16384 * 600) / 16384, 100, 1000}},
      {"red and blue sites and the ends unchanged", "tmc:4:0:9000:9000", {{500, 0, 600}, {0, 700, 0}, {800, 0, 900}}, 1,
       {0, 700, 0}},
  };
  for (const Leakage& c : cases) {
    const int32_t width = static_cast<int32_t>(c.rows[0].size()), height = static_cast<int32_t>(c.rows.size());
    const std::vector<_VEKZPIXEL48> in = SampleLines(c.rows);
    Chain chain(c.chain, width, height);
    int16_t status = 0;
    const std::vector<unsigned char> out = chain.Run(in.data(), &status);
    ASSERT_EQ(0, status) << c.what;
    const auto* line = reinterpret_cast<const _VEKZPIXEL48*>(out.data()) + static_cast<size_t>(c.line) * width;
    for (int32_t x = 0; x < width; ++x) {
      EXPECT_EQ(c.expected[x], line[x].b) << c.what << ", pixel " << x;
      EXPECT_TRUE(line[x].g == line[x].b && line[x].r == line[x].b) << c.what << ", pixel " << x;
    }
  }
}

TEST(MosaicLeakage, TheSampleIsTheFirstWordAndKeptEndsKeepAllThree) {
  const std::vector<_VEKZPIXEL48> in = {{2000, 7, 8}, {1000, 9, 10}, {2000, 11, 12}};
  for (const char* c : {"tmc:2:64:0:0", "tmc:3:64:0:0"}) {
    Chain chain(c, 3, 1);
    const std::vector<unsigned char> out = chain.Run(in.data());
    ASSERT_EQ(18u, out.size());
    const auto* line = reinterpret_cast<const _VEKZPIXEL48*>(out.data());
    const int32_t kept = c[4] == '2' ? 0 : 2, changed = 2 - kept;
    EXPECT_EQ(in[kept].g, line[kept].g) << c;
    EXPECT_EQ(in[kept].r, line[kept].r) << c;
    EXPECT_EQ(2250, line[changed].g) << c;
  }
}

struct Pulled {
  int32_t lines = 0;
  std::vector<_VEKZPIXEL48> line = std::vector<_VEKZPIXEL48>(4, _VEKZPIXEL48{1000, 1000, 1000});
};

int16_t PullCounted(void* context, void* line) {
  auto* p = static_cast<Pulled*>(context);
  ++p->lines;
  std::memcpy(line, p->line.data(), p->line.size() * sizeof p->line[0]);
  return 0;
}

TEST(MosaicLeakage, UnknownMethodFailsEachLineAndGoesOn) {
  VekFDevelopTMC stage;
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = 4;
  info.height = info.image_height = 5;
  info.bits = 48;
  _VekFDevelopTMCParam param{7, 64, 0, 0};
  Pulled pulled;
  ASSERT_EQ(0, stage.Open(&info, nullptr, &PullCounted, &param));
  std::vector<_VEKZPIXEL48> out(4);
  for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(-1, stage.GetLine(&pulled, out.data())) << y;
  // The window moved a line per call: two lines for the first, one for each later.
  EXPECT_EQ(4, pulled.lines);
  EXPECT_EQ(0, stage.Close());
}

TEST(MosaicLeakage, InitDefaultsAndRefusals) {
  VekFDevelopTMC stage;
  _VekFInfo info{};
  ASSERT_EQ(0, stage.Init(&info));
  EXPECT_EQ(1, info.scan);
  EXPECT_EQ(static_cast<int32_t>(sizeof(_VekFDevelopTMCParam)), info.param_bytes);
  EXPECT_EQ(VEKF_ERR_NOT_SUPPORTED, stage.Scan(nullptr, nullptr, nullptr, nullptr, 0));
  _VekFDevelopTMCParam param{9, 9, 9, 9};
  EXPECT_EQ(0, VekFDevelopTMC::MakeDefaultParamStatic(&param));
  EXPECT_EQ(3, param.method);
  EXPECT_EQ(0, param.fact + param.fact2 + param.fact_gb);
  EXPECT_EQ(0, stage.IsPixelConvert());

  _VekFImageInfo src;
  VekFBase::VekFImageInfoInit(&src);
  src.width = src.image_width = 4;
  src.height = src.image_height = 2;
  src.bits = 64;
  EXPECT_EQ(VEKF_ERR_PIXEL_BITS, stage.Open(&src, nullptr, &PullCounted, nullptr));
  src.bits = 48;
  src.kind = 1;
  EXPECT_EQ(VEKF_ERR_RECORD_KIND, stage.Open(&src, nullptr, &PullCounted, nullptr));
  // A null record runs the defaults: right-neighbour leakage with factor 0 copies the line.
  src.kind = 0;
  _VekFImageInfo dst{};
  ASSERT_EQ(0, stage.Open(&src, &dst, &PullCounted, nullptr));
  EXPECT_EQ(4, dst.width);
  Pulled pulled;
  std::vector<_VEKZPIXEL48> out(4);
  ASSERT_EQ(0, stage.GetLine(&pulled, out.data()));
  EXPECT_EQ(1000, out[0].b);
  EXPECT_EQ(1000, out[3].r);
  EXPECT_EQ(0, stage.Close());
  EXPECT_EQ(0, stage.End());
}

// A defect table stage over rows of samples at (left, top) of the whole image; the output's
// samples (word 0), each checked to stand in all three words.
std::vector<std::vector<int32_t>> DefectTable(const std::string& defects, int32_t left, int32_t top,
                                              const std::vector<std::vector<int32_t>>& rows) {
  const int32_t width = static_cast<int32_t>(rows[0].size()), height = static_cast<int32_t>(rows.size());
  const std::vector<_VEKZPIXEL48> in = SampleLines(rows);
  Chain chain("dvek:" + std::to_string(left) + ":" + std::to_string(top) + defects, width, height);
  int16_t status = 0;
  const std::vector<unsigned char> out = chain.Run(in.data(), &status);
  EXPECT_EQ(0, status) << defects;
  std::vector<std::vector<int32_t>> samples(height);
  const auto* p = reinterpret_cast<const _VEKZPIXEL48*>(out.data());
  for (int32_t y = 0; y < height && !out.empty(); ++y)
    for (int32_t x = 0; x < width; ++x, ++p) {
      EXPECT_TRUE(p->g == p->b && p->r == p->b) << defects << " at " << x << ", " << y;
      samples[y].push_back(p->b);
    }
  return samples;
}

struct DefectCase {
  const char* what;
  std::string defects;  // ":column:row..." in whole-image coordinates
  int32_t left, top;
  std::vector<std::vector<int32_t>> rows, expected;
};

TEST(MosaicDefectTable, WorkedCases) {
  const std::vector<std::vector<int32_t>> ramp = {{10, 20, 30, 40, 50, 60, 70},
                                                  {11, 21, 31, 41, 51, 61, 71},
                                                  {12, 22, 32, 42, 52, 62, 72},
                                                  {13, 23, 33, 43, 53, 63, 73},
                                                  {14, 24, 34, 44, 54, 64, 74}};
  const DefectCase cases[] = {
      {"no defects", "", 0, 0, ramp, ramp},
      {"defects left of the lines' columns and at their end mark nothing", ":4:12:12:12:13:14", 5, 12, ramp, ramp},
      // Pixel (3, 2): rows 0, 2, 4 at columns 1, 3, 5, all good but itself.
      {"the mean of the eight same-colour neighbours", ":3:2", 0, 0,
       {{10, 20, 30, 40, 50, 60, 70}, {11, 21, 31, 41, 51, 61, 71}, {12, 22, 32, 999, 52, 62, 72},
        {13, 23, 33, 43, 53, 63, 73}, {14, 24, 34, 44, 54, 64, 74}},
       {{10, 20, 30, 40, 50, 60, 70}, {11, 21, 31, 41, 51, 61, 71},
        {12, 22, 32, (20 + 40 + 60 + 22 + 62 + 24 + 44 + 64) / 8, 52, 62, 72}, {13, 23, 33, 43, 53, 63, 73},
        {14, 24, 34, 44, 54, 64, 74}}},
      {"a table row 10 lower: top 10 asks for row 10 on row 0", ":13:12", 10, 10,
       {{10, 20, 30, 40, 50, 60, 70}, {11, 21, 31, 41, 51, 61, 71}, {12, 22, 32, 999, 52, 62, 72},
        {13, 23, 33, 43, 53, 63, 73}, {14, 24, 34, 44, 54, 64, 74}},
       {{10, 20, 30, 40, 50, 60, 70}, {11, 21, 31, 41, 51, 61, 71},
        {12, 22, 32, (20 + 40 + 60 + 22 + 62 + 24 + 44 + 64) / 8, 52, 62, 72}, {13, 23, 33, 43, 53, 63, 73},
        {14, 24, 34, 44, 54, 64, 74}}},
      // One line: the three rows are the line itself. Pixel 2 finds only column 0 among its own
      // (column 4 is listed too), so the first good pixel right of column 4, column 6, joins;
      // pixel 4 likewise takes column 0 beside its own column 6.
      {"a listed neighbour lets the next good one further out join", ":2:0:4:0", 0, 0,
       {{100, 1, 500, 1, 900, 1, 300}}, {{100, 1, (3 * 100 + 300) / 4, 1, (3 * 300 + 100) / 4, 1, 300}}},
      {"listed pixels without a good same-colour neighbour keep their values", ":0:0:2:0:4:0", 0, 0,
       {{100, 1, 500, 1, 900}}, {{100, 1, 500, 1, 900}}},
      // A row listing far more defects than the line has pixels.
      {"a row with more defects than pixels", ":1:0:2:0:3:0:4:0:5:0:6:0:7:0:8:0:9:0:14:0:15:0:16:0:17:0:18:0:19:0:20:0", 10, 0,
       {{100, 200, 300, 400}}, {{100, 200, 300, 400}}},
  };
  for (const DefectCase& c : cases) EXPECT_EQ(c.expected, DefectTable(c.defects, c.left, c.top, c.rows)) << c.what;
}

TEST(MosaicDefectTable, InitAndRefusals) {
  VekFDevelopDefectVEK stage;
  _VekFInfo info{9, 9};
  ASSERT_EQ(0, stage.Init(&info));
  EXPECT_EQ(0, info.scan);
  EXPECT_EQ(static_cast<int32_t>(sizeof(_VekFDevelopDefectVEKParam)), info.param_bytes);
  EXPECT_EQ(VEKF_ERR_NOT_SUPPORTED, stage.Scan(nullptr, nullptr, nullptr, nullptr, 0));
  _VekFImageInfo src;
  VekFBase::VekFImageInfoInit(&src);
  src.width = src.image_width = 4;
  src.height = src.image_height = 2;
  src.bits = 48;
  EXPECT_EQ(-1, stage.Open(&src, nullptr, &PullCounted, nullptr));
  _VekFDevelopDefectVEKParam param;
  src.bits = 64;
  EXPECT_EQ(VEKF_ERR_PIXEL_BITS, stage.Open(&src, nullptr, &PullCounted, &param));
  src.bits = 48;
  src.kind = 1;
  EXPECT_EQ(VEKF_ERR_RECORD_KIND, stage.Open(&src, nullptr, &PullCounted, &param));
  // A table never built lists nothing.
  src.kind = 0;
  ASSERT_EQ(0, stage.Open(&src, nullptr, &PullCounted, &param));
  Pulled pulled;
  std::vector<_VEKZPIXEL48> out(4);
  EXPECT_EQ(0, stage.GetLine(&pulled, out.data()));
  EXPECT_EQ(1000, out[2].b);
  EXPECT_EQ(0, stage.Close());
  EXPECT_EQ(0, stage.End());
}

// A w x h frame whose samples (in their own colour's word) fall from 2000 at the centre to
// 2000 / (1 + fall) at the corners, with the square of the distance.
std::vector<_VEKZPIXEL48> Vignetted(int32_t w, int32_t h, double fall) {
  std::vector<_VEKZPIXEL48> out;
  const double cx = w / 2.0, cy = h / 2.0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const double m2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (cx * cx + cy * cy);
      const uint16_t v = static_cast<uint16_t>(2000 / (1 + fall * m2));
      out.push_back({v, v, v});
    }
  return out;
}

TEST(MosaicShading, UniformFrameGivesGainsOfOne) {
  const _VekFDevelopSTParam p = developtest::ShadingScan(Vignetted(40, 30, 0), 40, 30);
  for (const auto& [count, points] : {std::pair(p.blue_count, p.blue_points), std::pair(p.green_count, p.green_points),
                                      std::pair(p.red_count, p.red_points)}) {
    EXPECT_GT(count, 20);
    for (int32_t k = 0; k < count; ++k) EXPECT_EQ(1.0, points[k].gain) << k;
    for (int32_t k = 1; k < count; ++k) EXPECT_GT(points[k].radius, points[k - 1].radius) << k;
  }
}

TEST(MosaicShading, HalfBrightCornersAreDoubled) {
  const std::vector<_VEKZPIXEL48> frame = Vignetted(60, 40, 1.0);
  const _VekFDevelopSTParam p = developtest::ShadingScan(frame, 60, 40);
  ASSERT_GE(p.green_count, 30);
  EXPECT_NEAR(2.0, p.green_points[p.green_count - 1].gain, 0.1);
  EXPECT_NEAR(1.0, p.green_points[0].gain, 1e-12);
  // A bright corner pixel of an image of the same size doubles, clamped at 65535.
  std::vector<_VEKZPIXEL48> lines = frame;
  lines[0] = {1000, 1000, 1000};  // red site: the red word is its sample
  lines[1] = {40000, 40000, 40000};
  const std::vector<_VEKZPIXEL48> out = developtest::ShadingLines(lines, 60, 40, p, 0, 0, 60, 40);
  EXPECT_NEAR(2000, out[0].r, 150);
  EXPECT_EQ(65535, out[1].g);
  // The centre stays.
  EXPECT_NEAR(2000, out[20 * 60 + 30].g, 10);
}

TEST(MosaicShading, CentreOfTheWholeImageForAPartOfIt) {
  // Gains 1 at the centre, 3 at squared distance 100 and, the curve going on, 5 at 200.
  _VekFDevelopSTParam p;
  VekFDevelopST::MakeDefaultParamStatic(&p);
  const double h = std::sqrt(20.0 * 20.0 + 10.0 * 10.0);  // half the diagonal of 40 x 20
  p.green_count = 2;
  p.green_points[0] = {0.0, 1.0};
  p.green_points[1] = {10.0 / h, 3.0};
  p.red_count = 1;  // a single point: left as it is
  p.red_points[0] = {0.5, 9.0};
  const std::vector<_VEKZPIXEL48> in(4, _VEKZPIXEL48{100, 100, 100});
  // Line 0 of the part is row 10 of the whole image, its columns 20 to 23 (the centre at 20, 10).
  const std::vector<_VEKZPIXEL48> out = developtest::ShadingLines(in, 4, 1, p, 20, 10, 40, 20);
  EXPECT_EQ(100, out[0].g);
  EXPECT_EQ(static_cast<uint16_t>((1.0 + 1 * 2.0 / 100) * 100), out[1].g);
  EXPECT_EQ(100, out[1].b);
  EXPECT_EQ(100, out[1].r);
  // Beyond the last point the curve goes on.
  const std::vector<_VEKZPIXEL48> far = developtest::ShadingLines(in, 4, 1, p, 30, 0, 40, 20);
  EXPECT_EQ(static_cast<uint16_t>((1.0 + 200 * 2.0 / 100) * 100), far[0].g);
}

TEST(MosaicShading, StatusesAndHostileCounts) {
  VekFDevelopST stage;
  _VekFInfo info{};
  ASSERT_EQ(0, stage.Init(&info));
  EXPECT_EQ(1, info.scan);
  EXPECT_EQ(3360, info.param_bytes);
  _VekFImageInfo src = developtest::RawInfo(4, 2);
  _VekFDevelopSTParam p;
  VekFDevelopST::MakeDefaultParamStatic(&p);
  EXPECT_EQ(-100000.0, p.center_x);
  EXPECT_EQ(0, stage.Open(&src, nullptr, &PullCounted, &p));
  for (int32_t count : {65, 1000000}) {
    p.blue_count = count;
    EXPECT_EQ(-1, stage.Open(&src, nullptr, &PullCounted, &p)) << count;
  }
  p.blue_count = -5;  // below 2: no curve
  EXPECT_EQ(0, stage.Open(&src, nullptr, &PullCounted, &p));
  src.bits = 64;
  EXPECT_EQ(VEKF_ERR_PIXEL_BITS, stage.Open(&src, nullptr, &PullCounted, &p));
  src.bits = 48;
  src.kind = 1;
  EXPECT_EQ(VEKF_ERR_RECORD_KIND, stage.Open(&src, nullptr, &PullCounted, &p));
}

TEST(MosaicResample, RedAt3500OfA4000PixelLine) {
  std::vector<_VEKZPIXEL48> src(4000), dst;
  for (int32_t x = 0; x < 4000; ++x) {
    const uint16_t v = static_cast<uint16_t>(x % 2 == 0 ? 1000 + x / 2 : 3000 - x / 4);
    src[x] = {static_cast<uint16_t>(v + 1), static_cast<uint16_t>(v + 2), v};  // red in the red word
  }
  dst = src;
  ResampleLineH_R(1.001, dst.data(), src.data(), 4000);
  // The centre keeps its value.
  EXPECT_EQ(src[2000].r, dst[2000].r);
  // Column 3500: c = 1500, q = 1000: e faded by 0.3 x 500 / 1000 of its deviation.
  double e = 1 / 1.001;
  e = e - (e - 1) * 0.3 * 500 / 1000;
  const double s = e * 1500 + 2000, w = (s - 3498) / 2;
  EXPECT_NEAR(3498.7263, s, 1e-4);
  EXPECT_NEAR(0.3631, w, 1e-4);
  const uint16_t want = static_cast<uint16_t>(std::trunc((1 - w) * src[3498].r + w * src[3500].r));
  EXPECT_EQ(want, dst[3500].r);
  EXPECT_EQ(want, dst[3500].b);
  EXPECT_EQ(want, dst[3500].g);
  // Green (odd) sites are never changed.
  for (int32_t x = 1; x < 4000; x += 2) ASSERT_EQ(0, std::memcmp(&src[x], &dst[x], sizeof src[x])) << x;
}

TEST(MosaicResample, GreenAndUnitFactorsPassThrough) {
  std::mt19937 random(140);
  std::vector<_VEKZPIXEL48> in(13 * 9);
  for (auto& p : in) p = {static_cast<uint16_t>(random() & 0xfff), static_cast<uint16_t>(random() & 0xfff),
                          static_cast<uint16_t>(random() & 0xfff)};
  struct Case {
    const char* chain;
    bool red, blue;  // the colours whose sites may change
  };
  for (const Case& c : {Case{"rs:1000000:1000000", false, false}, Case{"rs:1002000:1000000", true, false},
                        Case{"rs:1000000:998000", false, true}, Case{"rs:1100000:900000", true, true}}) {
    Chain chain(c.chain, 13, 9);
    const std::vector<unsigned char> out = chain.Run(in.data());
    ASSERT_EQ(in.size() * 6, out.size()) << c.chain;
    const auto* o = reinterpret_cast<const _VEKZPIXEL48*>(out.data());
    int32_t changed = 0;
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 13; ++x) {
        const int32_t kind = VekFSiteKind(y, x);
        const bool same = std::memcmp(&in[y * 13 + x], &o[y * 13 + x], 6) == 0;
        changed += same ? 0 : 1;
        if (!((kind == 3 && c.red) || (kind == 0 && c.blue))) {
          EXPECT_TRUE(same) << c.chain << " at " << x << ", " << y;
        }
      }
    EXPECT_EQ(c.red || c.blue, changed > 0) << c.chain;
  }
}

TEST(MosaicResample, ScanOfNarrowImageGivesOne) {
  std::vector<_VEKZPIXEL48> in(24 * 10, _VEKZPIXEL48{500, 700, 900});
  VekFDevelopRS stage;
  _VekFDevelopRSParam p{0.5, 0.5, {}};
  developtest::MemoryLines lines{in.data(), 24};
  const _VekFImageInfo info = developtest::RawInfo(24, 10);
  ASSERT_EQ(0, stage.Scan(&info, &developtest::MemoryLines::Pull, &lines, &p, 0));
  EXPECT_EQ(1.0, p.red_scale);
  EXPECT_EQ(1.0, p.blue_scale);
  EXPECT_EQ(10, lines.next);
}

int16_t FailAtThird(void* context, void* line) {
  auto* p = static_cast<Pulled*>(context);
  if (++p->lines == 3) return -43;
  std::memcpy(line, p->line.data(), p->line.size() * sizeof p->line[0]);
  return 0;
}

TEST(MosaicResample, StatusesAndAFailingSource) {
  VekFDevelopRS stage;
  _VekFInfo info{};
  ASSERT_EQ(0, stage.Init(&info));
  EXPECT_EQ(1, info.scan);
  EXPECT_EQ(272, info.param_bytes);
  _VekFImageInfo src = developtest::RawInfo(4, 6);
  src.kind = 1;
  EXPECT_EQ(VEKF_ERR_RECORD_KIND, stage.Open(&src, nullptr, &FailAtThird, nullptr));
  src.kind = 0;
  src.bits = 64;
  EXPECT_EQ(VEKF_ERR_PIXEL_BITS, stage.Open(&src, nullptr, &FailAtThird, nullptr));
  src.bits = 48;
  // The window reads five lines for the first output line: the third fails, and so does GetLine.
  _VekFDevelopRSParam p{1.001, 0.999, {}};
  ASSERT_EQ(0, stage.Open(&src, nullptr, &FailAtThird, &p));
  Pulled pulled;
  std::vector<_VEKZPIXEL48> out(4);
  EXPECT_EQ(-43, stage.GetLine(&pulled, out.data()));
  EXPECT_EQ(0, stage.Close());
  // A factor far from 1 on a tall image asks for a line more than four lines away.
  std::vector<_VEKZPIXEL48> tall(4 * 100, _VEKZPIXEL48{100, 100, 100});
  Chain chain("rs:2000000:1000000", 4, 100);
  int16_t status = 0;
  chain.Run(tall.data(), &status);
  EXPECT_EQ(-1, status);
}

}  // namespace
