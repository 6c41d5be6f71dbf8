// The mosaic corrections' worked cases: leakage from each neighbour and the green balance, their
// ends and limits, and the statuses of the stages.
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

}  // namespace
