// The eight-pixel forms of the direction stages against their one-pixel forms, line by line,
// and the double quotient of the BV0 trimmed means against the integer one.
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DevelopTestSupport.h"
#include "VekFDevelopBV0.h"
#include "VekFDevelopDirectionLanes.h"
#include "VekFDevelopRD.h"

namespace {

// A five-line window of raw lines around line y: each sample in the word of its own colour, the
// other two words holding something else.
struct Window {
  int32_t width = 0;
  std::vector<std::vector<_VEKZPIXEL48>> lines;
  unsigned char* rows[5] = {};
};

using SampleFn = std::function<int32_t(int32_t x, int32_t r)>;

Window MakeWindow(int32_t y, int32_t width, const SampleFn& sample) {
  Window w;
  w.width = width;
  w.lines.assign(5, std::vector<_VEKZPIXEL48>(static_cast<size_t>(width)));
  for (int32_t r = 0; r < 5; ++r) {
    for (int32_t x = 0; x < width; ++x) {
      const uint16_t s = static_cast<uint16_t>(sample(x, r));
      uint16_t words[3] = {static_cast<uint16_t>(s ^ 0x5a5a), static_cast<uint16_t>(s * 7 + 11),
                           static_cast<uint16_t>(65535 - s)};
      words[VekFOwnWord(VekFSiteKind(y - 2 + r, x))] = s;
      w.lines[r][x] = {words[0], words[1], words[2]};
    }
    w.rows[r] = reinterpret_cast<unsigned char*>(w.lines[r].data());
  }
  return w;
}

// The sample kinds: random 12- and 16-bit, all 0 and all 65535, 0 against 65535, steps around
// the decisions' limits (64 and 128 apart), near-flat fields about the BV0 noise threshold, and
// blocks of edges.
struct Kind {
  std::string name;
  std::function<int32_t(std::mt19937&, int32_t x, int32_t r)> value;
};

std::vector<Kind> Kinds() {
  static constexpr int32_t kSteps[] = {0, 1, 32, 63, 64, 65, 66, 127, 128, 129, 200, 255, 256};
  return {
      {"random12", [](std::mt19937& g, int32_t, int32_t) { return static_cast<int32_t>(g() & 0xfff); }},
      {"random16", [](std::mt19937& g, int32_t, int32_t) { return static_cast<int32_t>(g() & 0xffff); }},
      {"zero", [](std::mt19937&, int32_t, int32_t) { return 0; }},
      {"top", [](std::mt19937&, int32_t, int32_t) { return 65535; }},
      {"extremes", [](std::mt19937& g, int32_t, int32_t) { return (g() & 1) != 0 ? 65535 : 0; }},
      {"steps", [](std::mt19937& g, int32_t, int32_t) { return 1000 + kSteps[g() % std::size(kSteps)]; }},
      {"nearflat", [](std::mt19937& g, int32_t, int32_t) { return 1000 + static_cast<int32_t>(g() % 90); }},
      {"nearflat4095", [](std::mt19937& g, int32_t, int32_t) { return 4095 - static_cast<int32_t>(g() % 160); }},
      {"edges", [](std::mt19937& g, int32_t x, int32_t r) {
         return ((x / 3 + r / 2) & 1) != 0 ? 4095 - static_cast<int32_t>(g() & 3) : static_cast<int32_t>(g() & 3);
       }},
  };
}

std::vector<int32_t> Widths() {
  std::vector<int32_t> widths;
  for (int32_t w = 1; w <= 41; ++w) widths.push_back(w);
  for (int32_t w : {63, 64, 65, 258, 259, 263, 531}) widths.push_back(w);
  return widths;
}

// Runs develop(dst, window) on lines filled beforehand with two different bytes, so that a pixel
// one form leaves unwritten shows.
template <typename Develop>
std::vector<_VekFDevelopPixel> RunLine(int32_t width, unsigned char fill, const Develop& develop) {
  std::vector<_VekFDevelopPixel> out(static_cast<size_t>(width));
  std::memset(out.data(), fill, out.size() * sizeof(_VekFDevelopPixel));
  develop(out.data());
  return out;
}

bool SameLine(const std::vector<_VekFDevelopPixel>& a, const std::vector<_VekFDevelopPixel>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(_VekFDevelopPixel)) == 0;
}

// The first column where two lines differ, for the failure message.
std::string FirstDifference(const std::vector<_VekFDevelopPixel>& a, const std::vector<_VekFDevelopPixel>& b) {
  for (size_t x = 0; x < a.size(); ++x)
    if (std::memcmp(&a[x], &b[x], sizeof(_VekFDevelopPixel)) != 0)
      return "column " + std::to_string(x) + ": vfact " + std::to_string(a[x].vfact) + "/" + std::to_string(b[x].vfact) +
             " dfact " + std::to_string(a[x].dfact) + "/" + std::to_string(b[x].dfact) + " edge " +
             std::to_string(a[x].edge) + "/" + std::to_string(b[x].edge) + " flat " + std::to_string(a[x].flat) + "/" +
             std::to_string(b[x].flat) + " words " + std::to_string(a[x].blue) + "," + std::to_string(a[x].green) + "," +
             std::to_string(a[x].red) + "/" + std::to_string(b[x].blue) + "," + std::to_string(b[x].green) + "," +
             std::to_string(b[x].red);
  return "none";
}

void SkipWithoutLanes() {
#if VEKF_MOSAIC_LANES
  if (!VekFMosaicHasLanes()) GTEST_SKIP() << "the processor has no AVX2: only the one-pixel form runs";
#else
  GTEST_SKIP() << "built without the eight-pixel forms";
#endif
}

TEST(DirectionLanes, RDLinesEqualTheOnePixelForm) {
  TAVRIN_ASSERT_RUNS(SkipWithoutLanes());
  std::mt19937 random(7801);
  int64_t lanesColumns = 0;
  for (const Kind& kind : Kinds())
    for (int32_t width : Widths())
      for (int32_t y = 0; y < 4; ++y) {
        const Window w = MakeWindow(y, width, [&](int32_t x, int32_t r) { return kind.value(random, x, r); });
        const auto lanes = RunLine(width, 0xab, [&](_VekFDevelopPixel* dst) {
          VekFDevelopRD_DIR::DevelopRD_DIR_Line(y, dst, const_cast<unsigned char**>(w.rows), width, true);
        });
        const auto pixels = RunLine(width, 0xcd, [&](_VekFDevelopPixel* dst) {
          VekFDevelopRD_DIR::DevelopRD_DIR_Line(y, dst, const_cast<unsigned char**>(w.rows), width, false);
        });
        ASSERT_TRUE(SameLine(lanes, pixels))
            << kind.name << ", width " << width << ", line " << y << ": " << FirstDifference(lanes, pixels);
        if (width >= 10) lanesColumns += width;
      }
  EXPECT_GT(lanesColumns, 0);
}

TEST(DirectionLanes, BV0LinesEqualTheOnePixelForm) {
  TAVRIN_ASSERT_RUNS(SkipWithoutLanes());
  std::mt19937 random(7802);
  // Levels 0 to 32767 take the eight-pixel form, the others the pixel form in both.
  for (const int32_t level : {0, 1, 150, 4087, 32767, 32768, -5, INT_MAX})
    for (const Kind& kind : Kinds())
      for (int32_t width : Widths())
        for (int32_t y = 0; y < 4; ++y) {
          const Window w = MakeWindow(y, width, [&](int32_t x, int32_t r) { return kind.value(random, x, r); });
          VekFDevelopBV0_DIR lanesStage, pixelStage;
          lanesStage.m_avgLevel = pixelStage.m_avgLevel = level;
          pixelStage.m_lanes = false;
          const auto lanes = RunLine(width, 0xab, [&](_VekFDevelopPixel* dst) {
            lanesStage.DevelopBV0_DIR_Line(y, dst, const_cast<unsigned char**>(w.rows), width);
          });
          const auto pixels = RunLine(width, 0xcd, [&](_VekFDevelopPixel* dst) {
            pixelStage.DevelopBV0_DIR_Line(y, dst, const_cast<unsigned char**>(w.rows), width);
          });
          ASSERT_TRUE(SameLine(lanes, pixels)) << kind.name << ", level " << level << ", width " << width << ", line "
                                               << y << ": " << FirstDifference(lanes, pixels);
        }
}

// The stages switch the eight-pixel forms by their own flag: whole chains with the direction
// stage's lanes on and off give the same lines.
TEST(DirectionLanes, ChainsEqualTheOnePixelChains) {
  TAVRIN_ASSERT_RUNS(SkipWithoutLanes());
  std::mt19937 random(7803);
  std::vector<developtest::Mosaic> mosaics;
  mosaics.push_back(developtest::MakeMosaic("random16bit", 67, 9, [&](int32_t, int32_t) { return random() & 0xffff; }));
  mosaics.push_back(developtest::MakeMosaic("nearflat", 45, 8, [&](int32_t, int32_t) { return 2000 + random() % 120; }));
  for (const developtest::Mosaic& m : mosaics) {
    const std::vector<_VEKZPIXEL48> raw = developtest::RawLines(m);
    for (const std::string& stages : {std::string("rddir+rd:100:0"), std::string("rddir+bl"), std::string("bv0dir:150+bv0:200:8"),
                                    std::string("bv0dir:0+bv0:200:0")}) {
      developtest::Chain lanes(stages, m.width, m.height), pixels(stages, m.width, m.height);
      if (stages.rfind("rddir", 0) == 0)
        static_cast<VekFDevelopRD_DIR*>(pixels.Stage(0))->m_lanes = false;
      else
        static_cast<VekFDevelopBV0_DIR*>(pixels.Stage(0))->m_lanes = false;
      const std::vector<unsigned char> a = lanes.Run(raw.data()), b = pixels.Run(raw.data());
      ASSERT_FALSE(b.empty()) << stages;
      EXPECT_EQ(a, b) << m.name << ", " << stages;
    }
  }
}

// BV0 takes its trimmed means eight pixels of one column parity at a time: whole chains equal
// to the pixel form on 12- and 16-bit mosaics (16-bit greens beyond the word range take the pixel
// form for the other colour), 0 against 65535, near-flat fields where flat pixels keep their
// fill, widths around the eight-pixel groups, and spread thresholds across the lanes' range.
TEST(DevelopBV0, EightPixelFormEqualsThePixelForm) {
  TAVRIN_ASSERT_RUNS(SkipWithoutLanes());
  std::mt19937 random(7805);
  std::vector<developtest::Mosaic> mosaics;
  for (int32_t w : {19, 20, 21, 35, 36, 37, 52, 53, 263})
    mosaics.push_back(developtest::MakeMosaic("random16bit" + std::to_string(w), w, 7,
                                              [&](int32_t, int32_t) { return random() & 0xffff; }));
  mosaics.push_back(developtest::MakeMosaic("random12bit", 64, 6, [&](int32_t, int32_t) { return random() & 0xfff; }));
  mosaics.push_back(developtest::MakeMosaic("extremes", 41, 8, [&](int32_t x, int32_t y) {
    return ((x / 3 + y / 2) & 1) != 0 ? 65535 - (random() & 3) : (random() & 3);
  }));
  mosaics.push_back(developtest::MakeMosaic("zeroTop", 39, 6, [&](int32_t, int32_t) { return (random() & 1) != 0 ? 65535 : 0; }));
  mosaics.push_back(developtest::MakeMosaic("nearflat", 45, 8, [&](int32_t, int32_t) { return 2000 + random() % 120; }));
  mosaics.push_back(developtest::MakeMosaic("ratios", 43, 7, [&](int32_t, int32_t) {
    return (random() & 3) == 0 ? static_cast<int32_t>(random() % 300) : 30000 + static_cast<int32_t>(random() % 35000);
  }));
  for (const developtest::Mosaic& m : mosaics) {
    const std::vector<_VEKZPIXEL48> raw = developtest::RawLines(m);
    for (const int32_t level : {0, 200, 100000, -7, 1 << 30, (1 << 30) + 1})
      for (const int32_t nr : {0, 8}) {
        const std::string stages = "bv0dir:150+bv0:" + std::to_string(level) + ":" + std::to_string(nr);
        developtest::Chain lanes(stages, m.width, m.height), pixels(stages, m.width, m.height);
        static_cast<VekFDevelopBV0*>(pixels.Stage(1))->m_lanes = false;
        const std::vector<unsigned char> a = lanes.Run(raw.data()), b = pixels.Run(raw.data());
        ASSERT_FALSE(b.empty()) << stages;
        EXPECT_EQ(a, b) << m.name << ", " << stages;
      }
  }
}

// The trimmed means' ratios divide through doubles: the truncated double quotient equals the
// integer one up to 2^53 and past it (where the integer division takes over), for either sign.
TEST(DevelopBV0, DoubleQuotientEqualsTheIntegerQuotient) {
  constexpr int64_t k53 = int64_t{1} << 53;
  const std::vector<int64_t> numerators = {0,          1,           255,         256,        65535,
                                           65535 * 65535LL, 65535LL * INT_MAX, k53 - 1,  k53,       k53 + 1,
                                           (k53 - 1) / 3 * 3, INT64_MAX,  INT64_MAX - 1, int64_t{1} << 62};
  const std::vector<int64_t> divisors = {1, 2, 3, 255, 256, 257, 4087, 65535, INT_MAX, k53 - 1, k53 + 1, INT64_MAX};
  for (int64_t n : numerators)
    for (int64_t sign : {1, -1})
      for (int64_t d : divisors) EXPECT_EQ(VekZTruncDiv(sign * n, d), sign * n / d) << sign * n << " / " << d;
  // Products of a 17-bit difference and a 31-bit base by 16-bit samples, as the means form them.
  std::mt19937_64 random(7804);
  for (int32_t i = 0; i < 200000; ++i) {
    const int64_t n = static_cast<int64_t>(random() % (int64_t{1} << 48)) - (int64_t{1} << 47);
    const int64_t d = 256 + static_cast<int64_t>(random() % 65280);
    ASSERT_EQ(VekZTruncDiv(n, d), n / d) << n << " / " << d;
    // Exact multiples, where a quotient rounded down by one would show.
    ASSERT_EQ(VekZTruncDiv(n / d * d, d), n / d) << n / d * d << " / " << d;
  }
}

}  // namespace
