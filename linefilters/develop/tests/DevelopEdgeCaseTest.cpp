// The demosaic stages' worked cases: direction measures, flat fills, factor and edge smoothing,
// the trimmed means' thresholds, the zipper stage's steps and running thresholds, refine, the
// chroma clean-up, the statuses of every stage, and input that must not divide by zero.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "DevelopTestSupport.h"

#include "ArrayAllocationFailures.h"

namespace {

using developtest::Chain;

_VekFDevelopPixel Pixel(int32_t b, int32_t g, int32_t r, uint8_t vfact = 128, uint8_t dfact = 128, uint8_t edge = 0,
                        uint8_t flat = 0) {
  _VekFDevelopPixel p{};
  p.blue = static_cast<uint16_t>(b);
  p.green = static_cast<uint16_t>(g);
  p.red = static_cast<uint16_t>(r);
  p.vfact = vfact;
  p.dfact = dfact;
  p.edge = edge;
  p.flat = flat;
  return p;
}

struct Direction {
  const char* what;
  VekFNeighbours n;
  bool green;
  uint8_t vfact, dfact, edge;
};

TEST(DevelopDirection, RDNeighbourhoods) {
  const Direction cases[] = {
      {"flat", {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, false, 128, 128, 0},
      {"vertical pair inside the horizontal one", {1000, 1000, 1000, 500, 1500, 500, 1500, 500, 1500}, false, 255, 128, 0},
      {"horizontal pair inside the vertical one", {1000, 500, 1500, 1000, 1000, 500, 500, 1500, 1500}, false, 1, 128, 0},
      {"green 200 above its diagonals", {1200, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, true, 128, 128, 200},
      // Strong separations where no direction rule applies: Lap, down to 1 and up to 255.
      {"Lap low", {519, 3948, 3960, 725, 2818, 545, 3362, 1235, 164}, false, 1, 128, 255},
      {"Lap high", {2407, 3499, 3401, 974, 362, 368, 3094, 2711, 2286}, false, 255, 128, 255},
  };
  for (const Direction& c : cases) {
    uint8_t dfact = 128, edge = 0;
    const uint8_t vfact = c.green ? VekFDevelopRD_DIR::CalcVirticalFact1(&dfact, &edge, c.n)
                                  : VekFDevelopRD_DIR::CalcVirticalFact0(&dfact, &edge, c.n);
    EXPECT_EQ(c.vfact, vfact) << c.what;
    EXPECT_EQ(c.dfact, dfact) << c.what;
    EXPECT_EQ(c.edge, edge) << c.what;
  }
}

TEST(DevelopDirection, BV0FlatSitesAndTheDiagonalMeasure) {
  VekFDevelopBV0_DIR stage;
  struct Case {
    const char* what;
    int32_t avgLevel;
    int32_t kind;
    VekFNeighbours n;
    uint8_t flat, vfact, edge;
    int32_t blue, green, red;  // -1: left as it came in (7)
  };
  const Case cases[] = {
      {"flat red site", 150, 3, {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}, 1, 128, 0, 1000, 1000, 7},
      {"flat green site smooths its own green", 150, 1, {1008, 900, 900, 1100, 1100, 1000, 1000, 1000, 1000}, 1, 128, 0,
       900, 1004, 1100},
      {"avg_level 0: equal diagonals and crosses are flat", 0, 0, {50, 300, 300, 300, 300, 90, 90, 90, 90}, 1, 128, 0,
       7, 300, 90},
      {"avg_level 0: one step apart is not", 0, 0, {50, 300, 300, 300, 301, 90, 90, 90, 90}, 0, 128, 0, 7, 7, 7},
      {"Dg held at 65", 0, 3, {519, 3948, 3960, 725, 2818, 545, 3362, 1235, 164}, 0, 65, 255, 7, 7, 7},
      {"Dg held at 191", 0, 3, {2407, 3499, 3401, 974, 362, 368, 3094, 2711, 2286}, 0, 191, 255, 7, 7, 7},
  };
  for (const Case& c : cases) {
    stage.m_avgLevel = c.avgLevel;
    uint16_t words[3] = {7, 7, 7};
    uint8_t dfact = 128, edge = 0, flat = 1;
    const uint8_t vfact = c.kind == 1 || c.kind == 2 ? stage.CalcVirticalFact1(&dfact, &edge, &flat, c.kind, c.n, words)
                                                     : stage.CalcVirticalFact0(&dfact, &edge, &flat, c.kind, c.n, words);
    EXPECT_EQ(c.flat, flat) << c.what;
    EXPECT_EQ(c.vfact, vfact) << c.what;
    EXPECT_EQ(c.edge, edge) << c.what;
    EXPECT_EQ(c.blue < 0 ? 7 : c.blue, words[0]) << c.what;
    EXPECT_EQ(c.green < 0 ? 7 : c.green, words[1]) << c.what;
    EXPECT_EQ(c.red < 0 ? 7 : c.red, words[2]) << c.what;
  }
}

TEST(DevelopSmoothing, FactorsAndEdge) {
  struct FactorCase {
    uint8_t v, d, wantV, wantD;
  };
  for (const FactorCase& c : {FactorCase{200, 100, 200, 128}, FactorCase{100, 156, 100, 128}, FactorCase{120, 60, 128, 60}}) {
    std::vector<_VekFDevelopPixel> px(16, Pixel(0, 0, 0, c.v, c.d));
    std::vector<const _VekFDevelopPixel*> block;
    for (auto& p : px) block.push_back(&p);
    for (int32_t count : {9, 16}) {
      uint8_t v = 0, d = 0;
      VekFSmoothFactors(block.data(), count, &v, &d);
      EXPECT_EQ(c.wantV, v) << int(c.v) << "/" << int(c.d) << " over " << count;
      EXPECT_EQ(c.wantD, d) << int(c.v) << "/" << int(c.d) << " over " << count;
    }
  }
  // n values of `high`, the rest `low`: under 6 the plain mean, 6 to 8 the blend, over 8 the
  // mean of the high ones; 41 counts as high, 40 does not.
  struct EdgeCase {
    int32_t n, high, low, want;
  };
  const EdgeCase edges[] = {{5, 200, 40, 72},  {6, 200, 40, 108}, {7, 200, 40, 142}, {8, 200, 40, 172},
                            {9, 200, 40, 200}, {9, 41, 0, 41},    {9, 40, 0, 14}};
  for (const EdgeCase& c : edges) {
    std::vector<_VekFDevelopPixel> px(25, Pixel(0, 0, 0, 128, 128, static_cast<uint8_t>(c.low)));
    for (int32_t i = 0; i < c.n; ++i) px[i * 2].edge = static_cast<uint8_t>(c.high);
    std::vector<const _VekFDevelopPixel*> block;
    for (auto& p : px) block.push_back(&p);
    EXPECT_EQ(c.want, VekFSmoothEdge(block.data())) << c.n << " of " << c.high;
  }
}

// A 5 x 5 sample window whose sites with (dy + dx) even hold `even` and the others `odd`: at a
// green centre every pair of geometry P or Q differs by odd - even.
std::vector<int32_t> CheckerWindow(int32_t even, int32_t odd) {
  std::vector<int32_t> w(25);
  for (int32_t i = 0; i < 25; ++i) w[i] = ((i / 5 + i % 5) & 1) == 0 ? even : odd;
  return w;
}

TEST(DevelopRD, CalcColorPaths) {
  VekFDevelopRD rd;
  struct Case {
    const char* what;
    int32_t rdLevel;
    uint8_t scale;
    int32_t even, odd, base, v, e, want;
  };
  const Case cases[] = {
      {"spread below rd_level: the weighted mean", 100, 0, 1000, 1040, 1000, 128, 0, 1040},
      {"rd_level 0: the middle four", 0, 0, 1000, 1040, 1000, 128, 0, 1040},
      {"ratios with references floored at 400", 0, 1, 100, 140, 1000, 128, 0, 1100},
      {"ratios of references above 400", 0, 1, 500, 540, 1000, 128, 0, 1080},
      {"edge 255: the weighted mean whatever rd_level", 0, 1, 100, 140, 1000, 128, 255, 1040},
  };
  for (const Case& c : cases) {
    rd.m_rdLevel = c.rdLevel;
    rd.m_colorDiffScale = c.scale;
    const std::vector<int32_t> w = CheckerWindow(c.even, c.odd);
    EXPECT_EQ(c.want, rd.CalcColor(w.data(), 5, g_pairP, c.base, c.v, c.e)) << c.what;
  }
}

TEST(DevelopBV0, TrimmedMeanThresholdAtFullEdge) {
  VekFDevelopBV0 bv0;
  bv0.m_rdLevel = 200;
  // Targets at window positions 0..7, references at 8..15, all references 1000.
  VekFPair pairs[8];
  for (uint8_t k = 0; k < 8; ++k) pairs[k] = {k, static_cast<uint8_t>(8 + k)};
  struct Case {
    int32_t d[8];
    int32_t want;  // over the base 1000
  };
  // mean8 = 0 with e = 255 gives the threshold 200 + 4087 = 4287: a spread of 4286 keeps the
  // mean of eight (0), one of 4287 drops the extremes (mean of the six left: 1).
  const Case cases[] = {{{-2145, 2141, 6, 0, 0, 0, 0, 0}, 0}, {{-2146, 2141, 6, 0, 0, 0, 0, 0}, 1}};
  for (const Case& c : cases) {
    int32_t w[25] = {};
    for (int32_t k = 0; k < 8; ++k) {
      w[k] = 1000 + c.d[k];
      w[8 + k] = 1000;
    }
    EXPECT_EQ(1000 + c.want, bv0.TrimmedMean(w, 5, pairs, 1000, 255)) << c.d[0];
  }
}

TEST(DevelopBV0, AFivePixelLineDevelopsOnlyColumnTwo) {
  const developtest::Mosaic m = developtest::MakeMosaic("five", 5, 6, [](int32_t x, int32_t y) {
    return (x * 977 + y * 1511) % 4096;
  });
  const std::vector<_VEKZPIXEL48> raw = developtest::RawLines(m);
  Chain dir("bv0dir:0", 5, 6), both("bv0dir:0+bv0:200:0", 5, 6);
  const std::vector<unsigned char> a = dir.Run(raw.data()), b = both.Run(raw.data());
  ASSERT_EQ(a.size(), b.size());
  const auto* pa = reinterpret_cast<const _VekFDevelopPixel*>(a.data());
  const auto* pb = reinterpret_cast<const _VekFDevelopPixel*>(b.data());
  bool columnTwoChanged = false;
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 5; ++x) {
      const bool same = std::memcmp(&pa[y * 5 + x], &pb[y * 5 + x], 14) == 0;
      if (x == 2) {
        columnTwoChanged = columnTwoChanged || !same;
      } else {
        EXPECT_TRUE(same) << x << ", " << y;
      }
    }
  EXPECT_TRUE(columnTwoChanged);
}

TEST(DevelopNR, Sort4) {
  struct Case {
    int32_t src[4], want[4];
  };
  for (const Case& c : {Case{{1, 2, 3, 4}, {4, 3, 1, 2}}, Case{{1, 3, 2, 4}, {3, 4, 1, 2}}, Case{{4, 3, 2, 1}, {4, 3, 2, 1}}}) {
    int32_t dst[4];
    sort4(c.src, dst);
    EXPECT_EQ(std::vector<int32_t>(c.want, c.want + 4), std::vector<int32_t>(dst, dst + 4)) << c.src[0] << c.src[1];
  }
}

// Five window lines of width pixels, every word 1000, no preference.
std::vector<std::vector<_VekFDevelopPixel>> NRWindow(int32_t width) {
  return std::vector<std::vector<_VekFDevelopPixel>>(5, std::vector<_VekFDevelopPixel>(width, Pixel(1000, 1000, 1000)));
}

std::vector<_VekFDevelopPixel> RunV(std::vector<std::vector<_VekFDevelopPixel>>& window, int32_t threshold,
                                    int32_t diagonal, bool full) {
  unsigned char* lines[5];
  for (int32_t i = 0; i < 5; ++i) lines[i] = reinterpret_cast<unsigned char*>(window[i].data());
  const int32_t width = static_cast<int32_t>(window[0].size());
  std::vector<_VekFDevelopPixel> out(width);
  VekFDevelopNR::DevelopNRLineV(threshold, diagonal, 255, 0, out.data(), lines, width, full);
  return out;
}

TEST(DevelopNR, VerticalStepOnAGreenSite) {
  struct Case {
    const char* what;
    uint8_t edge;
    bool full;
    int32_t threshold;
    int32_t blue;
    uint8_t mark;
  };
  const Case cases[] = {
      {"site-aware: the mean of the blue samples", 0, false, 15, 1100, 1},
      {"full: smoothed 1, 2, 1", 0, true, 15, 1050, 1},
      {"edge 32: part of the way toward the full smoothing", 32, false, 15, 1074, 1},
      {"edge 63", 63, false, 15, 1050, 1},
      {"edge 64: the full smoothing", 64, false, 15, 1050, 1},
      {"a gap equal to the threshold changes nothing", 0, false, 100, 1000, 0},
      {"one below it does", 0, false, 99, 1100, 1},
  };
  for (const Case& c : cases) {
    auto window = NRWindow(5);
    const int32_t blues[4] = {1100, 1000, 1100, 1000};  // rows -1 to +2 of column 1
    for (int32_t r = 0; r < 4; ++r) window[1 + r][1].blue = static_cast<uint16_t>(blues[r]);
    window[2][1].vfact = 200;
    window[2][1].edge = c.edge;
    const auto out = RunV(window, c.threshold, INT_MAX, c.full);
    EXPECT_EQ(c.blue, out[1].blue) << c.what;
    EXPECT_EQ(1000, out[1].green) << c.what << ": the own channel stays";
    EXPECT_EQ(c.mark, out[1].reserved[1]) << c.what;
  }
}

TEST(DevelopNR, RunningDiagonalThresholds) {
  for (const int32_t gap : {208, 200}) {
    auto window = NRWindow(9);
    // Green at column 3 (line 0: a green site) alternates by 100 along the main diagonal: its
    // threshold rises to 15 + 400; the calm green at column 5 halves it to 207.
    const int32_t greens[4] = {1100, 1000, 1100, 1000};
    for (int32_t r = 0; r < 4; ++r) window[1 + r][2 + r].green = static_cast<uint16_t>(greens[r]);
    // The red site at column 6 prefers the main diagonal, where blue alternates by `gap`.
    for (int32_t r = 0; r < 4; ++r) window[1 + r][5 + r].blue = static_cast<uint16_t>(r % 2 == 0 ? 1000 + gap : 1000);
    window[2][6].dfact = 200;
    const auto out = RunV(window, 15, 15, false);
    EXPECT_EQ(gap > 207 ? 1000 + gap : 1000, out[6].blue) << gap;
    EXPECT_EQ(gap > 207 ? 1 : 0, out[6].reserved[3]) << gap;
    EXPECT_EQ(1000, out[6].red) << "the own channel stays";
  }
}

TEST(DevelopNR, EdgeColumnsNeverTakeAStep) {
  std::mt19937 random(5);
  const int32_t width = 8;
  auto window = NRWindow(width);
  // A zigzag in every direction, so that every inner pixel has something to take.
  for (int32_t r = 0; r < 5; ++r)
    for (int32_t x = 0; x < width; ++x) {
      const int32_t base = (r + x) % 2 != 0 ? 3000 : 500;
      const int32_t b = base + static_cast<int32_t>(random() % 100);
      const int32_t g = 3500 - base + static_cast<int32_t>(random() % 100);
      const int32_t red = base + static_cast<int32_t>(random() % 100);
      const uint8_t vfact = static_cast<uint8_t>(random() % 128);
      const uint8_t dfact = static_cast<uint8_t>(129 + random() % 127);
      window[r][x] = Pixel(b, g, red, vfact, dfact, static_cast<uint8_t>(random() % 256));
    }
  for (bool full : {false, true}) {
    std::vector<_VekFDevelopPixel> h(width);
    VekFDevelopNR::DevelopNRLineH(0, 0, h.data(), window[2].data(), width, full);
    for (int32_t x : {0, width - 2, width - 1}) EXPECT_EQ(0, std::memcmp(&h[x], &window[2][x], 14)) << "along the line " << x;
    int32_t changed = 0;
    for (int32_t x = 1; x < width - 2; ++x) changed += std::memcmp(&h[x], &window[2][x], 14) != 0;
    EXPECT_GT(changed, 0);
    const auto v = RunV(window, 0, 0, full);
    for (int32_t x : {0, 1, width - 2, width - 1}) EXPECT_EQ(0, std::memcmp(&v[x], &window[2][x], 14)) << "diagonals " << x;
  }
}

TEST(DevelopNR, VfactAndDfact128KeepAPixelOut) {
  auto window = NRWindow(9);
  for (int32_t r = 1; r <= 4; ++r)
    for (int32_t x = 0; x < 9; ++x) window[r][x] = Pixel((r + x) % 2 ? 3000 : 100, (r + x) % 2 ? 100 : 3000, 2000);
  for (bool full : {false, true}) {
    const auto v = RunV(window, 0, 0, full);
    for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(0, std::memcmp(&v[x], &window[2][x], 14)) << x;
    std::vector<_VekFDevelopPixel> h(9);
    VekFDevelopNR::DevelopNRLineH(0, 0, h.data(), window[2].data(), 9, full);
    for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(0, std::memcmp(&h[x], &window[2][x], 14)) << x;
  }
}

TEST(DevelopRefine, TakesTheNeighboursColourDifference) {
  // Line 1, column 1: a blue site. Every green sample is 100 above the blue beside it.
  std::vector<std::vector<_VekFDevelopPixel>> rows(3, std::vector<_VekFDevelopPixel>(3, Pixel(500, 600, 450)));
  rows[1][1] = Pixel(700, 0, 0);
  unsigned char* lines[3];
  for (int32_t i = 0; i < 3; ++i) lines[i] = reinterpret_cast<unsigned char*>(rows[i].data());
  std::vector<_VekFDevelopPixel> out(3);
  VekFDevelopRefine::DevelopRefineLine(1, out.data(), lines, 3);
  EXPECT_EQ(700, out[1].blue) << "the own word never changes";
  EXPECT_EQ(800, out[1].green);
  EXPECT_EQ(650, out[1].red);
}

TEST(DevelopCC, GreyLevelsAndNearNeighbours) {
  for (const auto& [level, want] : std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {2, 1}, {1000, 1000}, {0, 0}}) {
    std::vector<uint16_t> lines(3 * 3 * 3, static_cast<uint16_t>(level));
    Chain chain("cc", 3, 3);
    const auto out = chain.Run(lines.data());
    ASSERT_EQ(lines.size() * 2, out.size());
    const auto* words = reinterpret_cast<const uint16_t*>(out.data());
    for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(want, words[i]) << "grey " << level;
  }
  // A grey centre with n grey neighbours among red ones: with 3 it takes the red ones' chroma,
  // with 4 it stays grey.
  for (int32_t near : {3, 4}) {
    std::vector<uint16_t> lines;
    for (int32_t i = 0; i < 9; ++i) {
      const int32_t order[9] = {0, 1, 2, 3, -1, 4, 5, 6, 7};  // neighbour index by position
      const bool grey = order[i] < near;
      lines.insert(lines.end(), {1000, 1000, static_cast<uint16_t>(grey ? 1000 : 3000)});
    }
    Chain chain("cc", 3, 3);
    const auto out = chain.Run(lines.data());
    const auto* centre = reinterpret_cast<const uint16_t*>(out.data()) + 4 * 3;
    if (near == 4)
      EXPECT_EQ((std::vector<uint16_t>{1000, 1000, 1000}), std::vector<uint16_t>(centre, centre + 3));
    else
      EXPECT_GT(centre[2], centre[1] + 500) << "the red of the five far neighbours";
  }
  // 64-bit lines: the same colours, the fourth word of each pixel kept.
  std::vector<uint16_t> l48, l64;
  for (int32_t i = 0; i < 12; ++i) {
    const uint16_t b = static_cast<uint16_t>(i * 900), g = static_cast<uint16_t>(5000 - i * 300), r = static_cast<uint16_t>(i * i * 100);
    l48.insert(l48.end(), {b, g, r});
    l64.insert(l64.end(), {b, g, r, static_cast<uint16_t>(40000 + i)});
  }
  Chain c48("cc", 4, 3), c64("cc64", 4, 3);
  const auto o48 = c48.Run(l48.data()), o64 = c64.Run(l64.data());
  const auto* w48 = reinterpret_cast<const uint16_t*>(o48.data());
  const auto* w64 = reinterpret_cast<const uint16_t*>(o64.data());
  for (int32_t i = 0; i < 12; ++i) {
    for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(w48[i * 3 + c], w64[i * 4 + c]) << i;
    EXPECT_EQ(40000 + i, w64[i * 4 + 3]) << i;
  }
}

TEST(DevelopStages, Statuses) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<VekFBase>()> make;
    int32_t bits;       // accepted
    int32_t refused[2];
  };
  const Case cases[] = {
      {"NN", [] { return std::make_unique<VekFDevelopNN>(); }, 48, {112, 64}},
      {"BL", [] { return std::make_unique<VekFDevelopBL>(); }, 112, {48, 64}},
      {"CC", [] { return std::make_unique<VekFDevelopCC>(); }, 64, {112, 32}},
      {"RD_DIR", [] { return std::make_unique<VekFDevelopRD_DIR>(); }, 48, {112, 64}},
      {"RD", [] { return std::make_unique<VekFDevelopRD>(); }, 112, {48, 64}},
      {"BV0_DIR", [] { return std::make_unique<VekFDevelopBV0_DIR>(); }, 48, {112, 64}},
      {"BV0", [] { return std::make_unique<VekFDevelopBV0>(); }, 112, {48, 64}},
      {"Refine", [] { return std::make_unique<VekFDevelopRefine>(); }, 112, {48, 64}},
      {"NR", [] { return std::make_unique<VekFDevelopNR>(); }, 112, {48, 64}},
  };
  struct Failing {
    static int16_t Read(void*, void*) { return -4321; }
  };
  for (const Case& c : cases) {
    auto f = c.make();
    _VekFInfo info{7, 7};
    EXPECT_EQ(0, f->Init(&info)) << c.what;
    EXPECT_EQ(0, info.scan) << c.what;
    EXPECT_EQ(std::string(c.what) == "NR" ? 260 : 0, info.param_bytes) << c.what;
    EXPECT_EQ(-30002, f->Scan(nullptr, nullptr, nullptr, nullptr, 0)) << c.what;
    EXPECT_EQ(0, f->IsPixelConvert()) << c.what;
    _VekFImageInfo src;
    VekFBase::VekFImageInfoInit(&src);
    src.width = 6;
    src.height = 4;
    for (int32_t bits : c.refused) {
      src.bits = bits;
      EXPECT_EQ(-30001, f->Open(&src, nullptr, &Failing::Read, nullptr)) << c.what << " " << bits;
    }
    src.bits = c.bits;
    src.kind = 1;
    EXPECT_EQ(-30006, f->Open(&src, nullptr, &Failing::Read, nullptr)) << c.what;
    src.kind = 0;
    _VekFImageInfo dst{};
    ASSERT_EQ(0, f->Open(&src, &dst, &Failing::Read, nullptr)) << c.what;
    EXPECT_EQ(0, std::memcmp(&src, &dst, sizeof src)) << c.what;
    std::vector<unsigned char> line(6 * 14);
    EXPECT_EQ(-4321, f->GetLine(nullptr, line.data())) << c.what << ": the source's status";
    EXPECT_EQ(0, f->Close()) << c.what;
    EXPECT_EQ(0, f->End()) << c.what;
  }
}

// A read failing while a stage's window first fills starts the window again at its first line:
// the stage's own line numbers (raw sharpening's site parities, the defect table's rows) start
// again with it, so the lines equal those of a run without the failure.
TEST(DevelopStages, FailedFirstFillStartsTheLineNumbersAgain) {
  const developtest::Mosaic m = developtest::MakeMosaic("ramps", 12, 7, [](int32_t x, int32_t y) {
    return 400 + ((x * 37 + y * 91) % 23) * 130 + (x == 5 && y == 1 ? 9000 : 0);
  });
  const std::vector<_VEKZPIXEL48> raw = developtest::RawLines(m);
  for (const char* chain : {"rs:1500000:700000", "dvek:0:0:5:1:8:4"})
    for (const int32_t failAt : {1, 2}) {
      Chain plain(chain, m.width, m.height), failing(chain, m.width, m.height);
      failing.FailSourceOnce(failAt);
      int16_t status = 0;
      const std::vector<unsigned char> expected = plain.Run(raw.data());
      const std::vector<unsigned char> got = failing.Run(raw.data(), &status);
      EXPECT_EQ(0, status) << chain << ", read " << failAt;
      EXPECT_EQ(expected, got) << chain << ", read " << failAt << " failing";
    }
}

TEST(DevelopStages, AStoreThatCannotBeAllocatedFailsOpen) {
#ifdef TAVRIN_NO_ARRAY_ALLOCATION_FAILURES
  GTEST_SKIP() << "allocation failures are not simulated under the thread sanitizer";
#else
  constexpr int32_t kWidth = 6;
  struct Case {
    const char* what;
    std::function<std::unique_ptr<VekFBase>()> make;
    size_t bytes;  // the size of the allocation that fails
    int32_t skip;  // allocations of that size that succeed first
  };
  // The zipper stage's window holds five develop lines before its own two of the same size.
  const Case cases[] = {
      {"NR, the window", [] { return std::make_unique<VekFDevelopNR>(); }, kWidth * 14, 0},
      {"NR, the source line", [] { return std::make_unique<VekFDevelopNR>(); }, kWidth * 14, 5},
      {"NR, the column pass line", [] { return std::make_unique<VekFDevelopNR>(); }, kWidth * 14, 6},
      {"RD, the sample rows", [] { return std::make_unique<VekFDevelopRD>(); }, (kWidth + 4) * 5 * 4, 0},
      {"BV0, the sample rows", [] { return std::make_unique<VekFDevelopBV0>(); }, (kWidth + 4) * 5 * 4, 0},
  };
  struct Source {
    static int16_t Read(void*, void*) { return 0; }
  };
  for (const Case& c : cases) {
    auto f = c.make();
    f->Init(nullptr);
    _VekFImageInfo src;
    VekFBase::VekFImageInfoInit(&src);
    src.width = kWidth;
    src.height = 4;
    src.bits = 112;
    tavrintest::g_arrayFailures.skip = c.skip;
    tavrintest::g_arrayFailures.bytes = c.bytes;
    const int16_t status = f->Open(&src, nullptr, &Source::Read, nullptr);
    tavrintest::g_arrayFailures.bytes = 0;
    EXPECT_EQ(-1, status) << c.what;
    f->Close();
    // With the memory there, the stage opens and develops.
    ASSERT_EQ(0, f->Open(&src, nullptr, &Source::Read, nullptr)) << c.what;
    std::vector<unsigned char> line(kWidth * 14);
    EXPECT_EQ(0, f->GetLine(nullptr, line.data())) << c.what;
    f->Close();
    f->End();
  }
#endif
}

TEST(DevelopStages, VfactZeroIsTakenAsOne) {
  // Develop pixels from elsewhere with vfact 0 everywhere: the developers hold it to 1, so no
  // weight sum is 0 and the result is that of vfact 1.
  const developtest::Mosaic m = developtest::MakeMosaic("steep", 11, 9, [](int32_t x, int32_t y) {
    return ((x * 7 + y * 13) % 5) * 900 + (x > 5 ? 300 : 0);
  });
  const std::vector<_VEKZPIXEL48> raw = developtest::RawLines(m);
  Chain dir("rddir", 11, 9), bdir("bv0dir:0", 11, 9);
  for (Chain* source : {&dir, &bdir}) {
    std::vector<unsigned char> dev = source->Run(raw.data());
    auto* px = reinterpret_cast<_VekFDevelopPixel*>(dev.data());
    std::vector<unsigned char> one = dev;
    auto* px1 = reinterpret_cast<_VekFDevelopPixel*>(one.data());
    for (int32_t i = 0; i < 99; ++i) {
      px[i].vfact = 0;
      px[i].dfact = 128;
      px[i].flat = 0;
      px1[i].vfact = 1;
      px1[i].dfact = 128;
      px1[i].flat = 0;
    }
    for (const char* c : {"rd:0:0", "rd:0:1", "bv0:0:0"}) {
      Chain a(c, 11, 9), b(c, 11, 9);
      int16_t sa = 0, sb = 0;
      auto oa = a.Run(dev.data(), &sa);
      const auto ob = b.Run(one.data(), &sb);
      EXPECT_EQ(0, sa);
      EXPECT_EQ(0, sb);
      // Border columns pass their pixel through as it came.
      for (size_t i = 8; i < oa.size(); i += 14) oa[i] = oa[i] == 0 ? 1 : oa[i];
      EXPECT_EQ(ob, oa) << c;
    }
  }
}

// RD develops eight pixels of one column parity at a time where the processor can: lines equal
// to the pixel-by-pixel form on random 12- and 16-bit mosaics, blocks of 0 and 65535 and
// widths around the eight-pixel groups, for spreads that take the mean, the middle four and
// both.
TEST(DevelopRD, EightPixelFormEqualsThePixelForm) {
  std::mt19937 random(7878);
  std::vector<developtest::Mosaic> mosaics;
  mosaics.push_back(developtest::MakeMosaic("random16bit", 61, 7, [&](int32_t, int32_t) { return random() & 0xffff; }));
  mosaics.push_back(developtest::MakeMosaic("random12bit", 64, 6, [&](int32_t, int32_t) { return random() & 0xfff; }));
  mosaics.push_back(developtest::MakeMosaic("extremes", 37, 8, [&](int32_t x, int32_t y) {
    return ((x / 3 + y / 2) & 1) != 0 ? 65535 - (random() & 3) : (random() & 3);
  }));
  mosaics.push_back(developtest::MakeMosaic("short", 17, 5, [&](int32_t, int32_t) { return random() & 0xffff; }));
  for (const developtest::Mosaic& m : mosaics) {
    const std::vector<_VEKZPIXEL48> raw = developtest::RawLines(m);
    for (const int32_t level : {0, 100, 100000, -1}) {
      const std::string rd = "rddir+rd:" + std::to_string(level) + ":0";
      Chain lanes(rd, m.width, m.height), pixels(rd, m.width, m.height);
      static_cast<VekFDevelopRD*>(pixels.Stage(1))->m_lanes = false;
      const std::vector<unsigned char> a = lanes.Run(raw.data()), b = pixels.Run(raw.data());
      ASSERT_FALSE(b.empty());
      EXPECT_EQ(a, b) << m.name << ", rd_level " << level;
    }
  }
}

// The bilinear fill's inner form against its pixel form on random develop pixels (every byte
// random, colour words also at 0 and 65535): lines of 1 to 9, 16, 64 and 65 pixels, the four
// line phases, whole pixels compared.
TEST(DevelopBL, InnerFormEqualsThePixelForm) {
  uint32_t state = 91;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (const int32_t width : {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 64, 65})
    for (int32_t y = 0; y < 4; ++y) {
      std::vector<_VekFDevelopPixel> rows[3];
      for (std::vector<_VekFDevelopPixel>& row : rows) {
        row.resize(static_cast<size_t>(width));
        for (_VekFDevelopPixel& p : row) {
          auto* bytes = reinterpret_cast<unsigned char*>(&p);
          for (size_t i = 0; i < sizeof p; ++i) bytes[i] = static_cast<unsigned char>(next());
          for (int32_t c = 0; c < 3; ++c) {
            const uint32_t r = next();
            VekFSetWord(p, c, r % 9 == 0 ? 65535 : r % 11 == 0 ? 0 : static_cast<int32_t>(r & 0xffff));
          }
        }
      }
      std::vector<_VekFDevelopPixel> want(static_cast<size_t>(width)), got(static_cast<size_t>(width));
      std::memset(want.data(), 0x5A, want.size() * sizeof want[0]);
      std::memset(got.data(), 0x5A, got.size() * sizeof got[0]);
      VekFDevelopBL::DevelopBLLine(y, want.data(), rows[0].data(), rows[1].data(), rows[2].data(), width);
      VekFDevelopBL::DevelopBLLineInner(y, got.data(), rows[0].data(), rows[1].data(), rows[2].data(), width);
      ASSERT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof want[0]))
          << "width " << width << " line " << y;
    }
}

}  // namespace
