// The colour profile's conversion cache and its pixel conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TestSizes.h"
#include "VekZColorCIE.h"
#include "VekZColorPixel.h"
#include "VekZColorProfile.h"
#include "VekZColorProfileConvert.h"

#ifdef TAVRIN_HAVE_LCMS2
#include <lcms2.h>
#endif
#include "TestSkip.h"

namespace {

double Comp(const _VEKZVECTOR3& v, int i) { return i == 0 ? v.x : (i == 1 ? v.y : v.z); }

// A profile that uses every stage: gamma, tone curve, non-linear corrections, both matrices.
void SetUpRich(VekZColorProfile& p, double pointxMax) {
  VekZCnvPolyLine tone;
  tone.MakeContrastCurve(64, 1.3, 0.45, 1);
  p.SetEnvironment(2.2, pointxMax, &tone, 100, 1, 1, 1);
  VekZColorNonlinear n;
  n.m_PointxMax = pointxMax;
  const _VEKZVECTOR2 b[3] = {{0, 0}, {pointxMax / 2, pointxMax * 0.45}, {pointxMax, pointxMax}};
  const _VEKZVECTOR2 g[3] = {{0, 0}, {pointxMax / 3, pointxMax * 0.36}, {pointxMax, pointxMax}};
  n.SetPoint(b, 3, g, 3, b, 3);
  p.SetNonLinear(&n);
  p.SetAfterNonLinear0(&n);
  p.SetAfterNonLinear1(&n);
  const _VEKZMATRIX3 front = {{{1.1, -0.05, 0}, {-0.1, 1.05, -0.05}, {0, 0, 1.05}}};
  const _VEKZMATRIX3 after = {{{0.9, 0.05, 0.02}, {0.05, 0.95, 0.03}, {0.05, 0, 0.95}}};
  p.SetFrontMatrix(&front);
  p.SetAfterMatrix(&after);
}

TEST(ProfileCache, TableSizesFollowThePointxMax) {
  struct Case {
    double pointxMax;
    int32_t entries;
  };
  for (const Case& k : {Case{255, 256}, Case{4087, 4088}, Case{0, 1}, Case{-5, 1}, Case{70000, 65536},
                        Case{4095.00000000001, 4096}}) {
    VekZColorProfile p;
    p.SetPointxMax(k.pointxMax);
    p.MakeUpConvertCacheInternal();
    ASSERT_TRUE(p.IsCacheValid()) << k.pointxMax;
    EXPECT_EQ(p.m_FrontTable.GetCount(), k.entries) << k.pointxMax;
    EXPECT_EQ(p.m_AfterTable[2].GetCount(), k.entries);
    EXPECT_EQ(p.m_NonLinearTable[1].GetCount(), k.entries);
    EXPECT_EQ(p.m_AfterNonLinear0Table[0].GetCount(), k.entries);
  }
}

TEST(ProfileCache, FixedPointMatrices) {
  int32_t k[9];
  MakeUpIntegerMatrix(k, VekZMatrix3::m_unit);
  const int32_t unit[9] = {1024, 0, 0, 0, 1024, 0, 0, 0, 1024};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(k[i], unit[i]);
  VekZMatrix3 m;
  for (int c = 0; c < 3; ++c) {
    m(0, c) = c == 2 ? 0.3334 : 0.3333;
    m(1, c) = c == 0 ? 3e6 : 0;
    m(2, c) = c == 0 ? -0.4 : 0.7;
  }
  MakeUpIntegerMatrix(k, m);
  EXPECT_EQ(k[0], 341);
  EXPECT_EQ(k[1], 342);
  EXPECT_EQ(k[2], 341);
  EXPECT_EQ(k[3], 2147483647);
  // Every row sums to the rounded real row sum.
  EXPECT_EQ(k[6] + k[7] + k[8], static_cast<int32_t>(std::floor(1024 * 1.0 + 0.5)));
}

TEST(ProfileCache, TablesEqualTheDoubleChain) {
  VekZColorProfile p;
  SetUpRich(p, 4095);
  p.MakeUpConvertCacheInternal();
  ASSERT_TRUE(p.IsCacheValid());
  for (int32_t i = 0; i <= 4095; ++i) {
    const _VEKZVECTOR3 g = {double(i), double(i), double(i)};
    ASSERT_NEAR(p.m_FrontTable[i], p.ConvertFrontGammaTone(g).x, 0.5 + 1e-9) << i;
    const _VEKZVECTOR3 n = p.m_NonLinear.Convert(g), n0 = p.m_AfterNonLinear0.Convert(g);
    const _VEKZVECTOR3 a = p.ConvertAfterGammaToneNonLinear1(g);
    for (int c = 0; c < 3; ++c) {
      ASSERT_NEAR(p.m_NonLinearTable[c][i], std::clamp(Comp(n, c), 0.0, 65535.0), 0.5 + 1e-9);
      ASSERT_NEAR(p.m_AfterNonLinear0Table[c][i], std::clamp(Comp(n0, c), 0.0, 65535.0), 0.5 + 1e-9);
      ASSERT_NEAR(p.m_AfterTable[c][i], std::clamp(Comp(a, c), 0.0, 65535.0), 0.5 + 1e-9);
    }
  }
}

// An after tone at point x max 4095 that bends the blue channel alone.
void SetPartingAfterTone(VekZColorProfile& p) {
  VekZColorNonlinear t;
  t.m_PointxMax = 4095;
  const _VEKZVECTOR2 b[3] = {{0, 0}, {2000, 2400}, {4095, 4095}};
  const _VEKZVECTOR2 g[2] = {{0, 0}, {4095, 4095}};
  t.SetPoint(b, 3, g, 2, g, 2);
  p.SetAfterTone(&t);
}

// floor(v + 0.5) within 0 .. 65535, not-a-number 0: an entry made from a chain value.
uint16_t EntryOf(double v) {
  const double f = std::floor(v + 0.5);
  if (!(f >= 0)) return 0;
  return static_cast<uint16_t>(std::min(f, 65535.0));
}

// The table builds evaluate the chain a run of inputs at a time; every entry must still be
// exactly the rounded value of the chain for its one colour, for each shape the after part
// can take (exponent 1, below and above 1 with and without the slope limit, an after tone
// that parts the channels), and for the over-sampled tables with and without a scale.
TEST(ProfileCache, TablesAreTheRoundedChainExactly) {
  struct Case {
    const char* name;
    double afterGamma;  // 0: none
    bool afterTone;
    uint8_t slopeLimit;
    int32_t pixelMax;
    uint8_t dither;
  };
  const Case cases[] = {
      {"plain", 0, false, 1, -1, 0},           {"after gamma 1.8", 1.8, false, 1, 255, 0},
      {"after gamma 3, no limit", 3, false, 0, 1000, 0}, {"after gamma 2.2 = gamma", 2.2, false, 1, 255, 1},
      {"after tone", 1.2, true, 1, 255, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VekZColorProfile p;
    SetUpRich(p, 4095);
    if (k.afterGamma > 0) p.SetAfterGamma(k.afterGamma);
    if (k.afterTone) SetPartingAfterTone(p);
    p.m_GammaSlopeLimit = k.slopeLimit;
    p.m_OverSamplingRate = 16;
    p.m_PixelMaxValue = k.pixelMax;
    p.m_FinalDitherEnable = k.dither;
    p.DisposeCache();
    p.MakeUpConvertCacheInternal();
    ASSERT_TRUE(p.IsCacheValid());
    for (int32_t i = 0; i <= 4095; ++i) {
      const _VEKZVECTOR3 g = {double(i), double(i), double(i)};
      ASSERT_EQ(p.m_FrontTable[i], EntryOf(p.ConvertFrontGammaTone(g).x)) << i;
      const _VEKZVECTOR3 a = p.ConvertAfterGammaToneNonLinear1(g);
      for (int c = 0; c < 3; ++c) ASSERT_EQ(p.m_AfterTable[c][i], EntryOf(Comp(a, c))) << i << " " << c;
    }
    const int32_t S = p.m_AfterTable16[0].GetCount();
    ASSERT_EQ(S, (4095 + 2) * 16);
    const double r = k.pixelMax >= 1 ? k.pixelMax / 4095.0 : 1;
    const double scale = k.pixelMax >= 1 && !(r < 1 && k.dither) ? r : 1;
    auto entryIsTheChain = [&](int32_t j) {
      const double x = static_cast<double>(j) * 4095 / (S - 1);
      const _VEKZVECTOR3 a = p.ConvertAfterGammaToneNonLinear1({x, x, x});
      for (int c = 0; c < 3; ++c) ASSERT_EQ(p.m_AfterTable16[c][j], EntryOf(scale * Comp(a, c))) << j << " " << c;
    };
    // The tables are built whole in every build; the sanitizer builds check every seventh
    // over-sampled entry and the last.
    for (int32_t j = 0; j < S; j += tavrintest::FullOrSmall(1, 7)) entryIsTheChain(j);
    entryIsTheChain(S - 1);
  }
}

TEST(ProfileCache, PixelConversionsFollowTheDoubleChain) {
  VekZColorProfile p;
  SetUpRich(p, 4095);
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> value(0, 4095);
  int32_t worst = 0;
  for (int i = 0; i < 2000; ++i) {
    _VEKZPIXEL48 px = {uint16_t(value(rng)), uint16_t(value(rng)), uint16_t(value(rng))};
    const _VEKZPIXEL48 in = px;
    ASSERT_EQ(p.ConvertFrontInternal(&px, 1, px.b, 1, 1), 0);
    // The same chain in doubles, rounded where the tables round.
    _VEKZVECTOR3 v = {double(p.m_FrontTable[in.b]), double(p.m_FrontTable[in.g]), double(p.m_FrontTable[in.r])};
    v = VekZMatrix3(p.m_FrontMatrix).Mul(v);
    for (double* c : {&v.x, &v.y, &v.z}) *c = std::clamp(*c, 0.0, 4095.0);
    const _VEKZVECTOR3 ref = p.m_NonLinear.Convert(v);
    // Truncating the 1/1024 sum moves the table input by at most 1 plus the coefficients'
    // rounding; through curves of slope below 2 that is a few units.
    worst = std::max({worst, std::abs(px.b - int32_t(std::lround(ref.x))), std::abs(px.g - int32_t(std::lround(ref.y))),
                      std::abs(px.r - int32_t(std::lround(ref.z)))});
  }
  EXPECT_LE(worst, 3);
}

TEST(ProfileCache, DefaultProfileConvertsPixelsToThemselves) {
  const VekZColorProfile p;
  for (uint8_t matrix : {0, 1}) {
    std::vector<_VEKZPIXEL48> px;
    for (int v = 0; v <= 255; ++v) px.push_back({uint16_t(v), uint16_t(255 - v), uint16_t(v / 2)});
    const std::vector<_VEKZPIXEL48> in = px;
    ASSERT_EQ(p.ConvertFrontInternal(px.data(), int32_t(px.size()), px[0].b, matrix, matrix), 0);
    ASSERT_EQ(p.ConvertAfterInternal(px.data(), int32_t(px.size()), px[0].b, matrix, 0, 0), 0);
    ASSERT_EQ(p.ConvertAfterWithoutLimitInternal(px.data(), int32_t(px.size()), px[0].b, matrix, 0, 0), 0);
    for (size_t i = 0; i < px.size(); ++i) {
      EXPECT_EQ(px[i].b, in[i].b);
      EXPECT_EQ(px[i].g, in[i].g);
      EXPECT_EQ(px[i].r, in[i].r);
    }
  }
  // Inputs above the table clamp in the limiting forms.
  _VEKZPIXEL48 big = {300, 256, 65535};
  ASSERT_EQ(p.ConvertFrontInternal(&big, 1, big.b, 0, 0), 0);
  EXPECT_EQ(big.b, 255);
  EXPECT_EQ(big.r, 255);
  // The fourth channel of a 64-bit pixel is left alone.
  _VEKZPIXEL64 wide = {10, 20, 30, 12345};
  ASSERT_EQ(p.ConvertAfterInternal(&wide, 1, wide.b, 0, 0, 0), 0);
  EXPECT_EQ(wide.a, 12345);
  VekZPixel48 cls(1, 2, 3);
  ASSERT_EQ(p.ConvertFrontWithoutLimitInternal(&cls, 1, cls.b, 0, 0), 0);
  EXPECT_EQ(cls, VekZPixel48(1, 2, 3));
}

TEST(ProfileCache, SignedFrontAndNegativeSums) {
  VekZColorProfile p;
  p.SetPointxMax(1023);
  p.SetGamma(2.0);
  p.MakeUpConvertCacheInternal();
  _VEKZPIXEL48S s = {-5, 5, 2000};
  ASSERT_EQ(p.ConvertFrontSignedInternal(&s, 1, s.b, 0, 0), 0);
  EXPECT_EQ(s.b, 0);
  EXPECT_EQ(s.g, p.m_FrontTable[5]);
  EXPECT_EQ(s.r, 1023);
  // With a matrix the negative value enters the sum before the clamp: blue row (1, 1, 0)
  // gives -5 + 7, green row (-2, 3, 0) gives 10 + 21 (front table the identity at gamma 1).
  p.SetGamma(1.0);
  const _VEKZMATRIX3 m = {{{1, -2, 0}, {1, 3, 0}, {0, 0, 1}}};
  p.SetFrontMatrix(&m);
  _VEKZPIXEL48S t = {-5, 7, 0};
  ASSERT_EQ(p.ConvertFrontSignedInternal(&t, 1, t.b, 1, 0), 0);
  EXPECT_EQ(t.b, 2);
  EXPECT_EQ(t.g, 31);
  EXPECT_EQ(t.r, 0);
  // A row summing to -1023/1024 truncates to 0, never to -1.
  const _VEKZMATRIX3 neg = {{{-1023.0 / 1024, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  p.SetFrontMatrix(&neg);
  _VEKZPIXEL48 u = {1, 7, 9};
  ASSERT_EQ(p.ConvertFrontInternal(&u, 1, u.b, 1, 0), 0);
  EXPECT_EQ(u.b, 0);
  EXPECT_EQ(u.g, 7);
}

TEST(ProfileCache, MatrixSumsDoNotOverflow) {
  // A row whose absolute sum reaches 32: 40 * 65535 in 1/1024 units exceeds 32 bits.
  VekZColorProfile p;
  p.SetPointxMax(65535);
  const _VEKZMATRIX3 m = {{{40, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  p.SetFrontMatrix(&m);
  p.SetAfterMatrix(&m);
  _VEKZPIXEL48 a = {65535, 100, 200};
  ASSERT_EQ(p.ConvertFrontInternal(&a, 1, a.b, 1, 0), 0);
  EXPECT_EQ(a.b, 65535);
  EXPECT_EQ(a.g, 100);
  _VEKZPIXEL48 b = {60000, 100, 200};
  ASSERT_EQ(p.ConvertAfterInternal(&b, 1, b.b, 1, 0, 0), 0);
  EXPECT_EQ(b.b, 65535);
  p.m_ColorLimitLuminanceFact = 0;
  p.m_ColorLimitHueFact = 256;
  p.DisposeCache();
  _VEKZPIXEL48 c = {60000, 100, 200};
  ASSERT_EQ(p.ConvertAfterInternal(&c, 1, c.b, 1, 0, 0), 0);
  EXPECT_EQ(c.b, 65535);  // the largest channel becomes the maximum
}

TEST(ProfileCache, OverSampledTablesAndSteps) {
  struct Case {
    double pointxMax;
    int32_t step;
  };
  for (const Case& k : {Case{1023, 16}, Case{1024, 8}, Case{4095, 4}, Case{8191, 2}, Case{8192, 1}}) {
    VekZColorProfile p;
    p.SetPointxMax(k.pointxMax);
    p.m_OverSamplingRate = 16;
    p.MakeUpConvertCacheInternal();
    ASSERT_TRUE(p.IsCacheValid());
    EXPECT_EQ(p.m_OverSamplingStep, k.step) << k.pointxMax;
    EXPECT_EQ(p.m_OverSamplingMul, 16 / k.step);
    EXPECT_EQ(p.m_AfterTable16[1].GetCount(), (int32_t(k.pointxMax) + 2) * 16);
    EXPECT_EQ(p.m_DitherReduceTable.GetCount(), 0);  // no output maximum: no reduction
  }
}

TEST(ProfileCache, DitherOffsetsAndReduction) {
  VekZColorProfile p;
  p.SetPointxMax(4095);
  p.m_OverSamplingRate = 16;
  p.m_PixelMaxValue = 255;
  p.m_FinalDitherEnable = 1;
  p.MakeUpConvertCacheInternal();
  ASSERT_TRUE(p.IsCacheValid());
  const double r = 255.0 / 4095;
  for (int k = 0; k < 16; ++k) EXPECT_EQ(p.m_DitherOffset[1][k], std::lround(VekZColorProfile::m_DitherTbl44[1][k] / (16 * r)));
  // Largest entry 4095, largest offset round(15 / (16 r)) = 15.
  ASSERT_EQ(p.m_DitherReduceTable.GetCount(), 4095 + 15 + 1);
  for (int32_t k : {0, 16, 17, 1000, 4110}) EXPECT_EQ(p.m_DitherReduceTable[k], std::floor(k * r + 1e-10));
  // An output maximum above the input range scales the tables instead.
  VekZColorProfile q;
  q.SetPointxMax(4095);
  q.m_OverSamplingRate = 16;
  q.m_PixelMaxValue = 65535;
  q.m_FinalDitherEnable = 1;
  q.MakeUpConvertCacheInternal();
  EXPECT_EQ(q.m_DitherReduceTable.GetCount(), 0);
  EXPECT_EQ(q.m_AfterTable16[0][q.m_AfterTable16[0].GetCount() - 1], 65535);
  EXPECT_NEAR(q.m_AfterTable16[0][(4095 + 2) * 8], 16.0037 * (4095 + 2) * 8 * 4095.0 / ((4095 + 2) * 16 - 1), 1);
}

TEST(ProfileCache, DitherRunsAlongTheLine) {
  // Output maximum above the input range: no reduction, tables scaled by 257, so the table
  // index of each output can be read back.
  VekZColorProfile p;
  p.SetPointxMax(255);
  p.m_OverSamplingRate = 16;
  p.m_PixelMaxValue = 65535;
  const int32_t S = (255 + 2) * 16;
  const double unit = 257.0 * 255 / (S - 1);
  auto index = [&](uint16_t out) { return int32_t(std::lround(out / unit)); };
  for (int32_t line : {0, 1}) {
    std::vector<_VEKZPIXEL48> px(5, _VEKZPIXEL48{100, 100, 100});
    ASSERT_EQ(p.ConvertAfterInternal(px.data(), 5, px[0].b, 0, line, 0), 0);
    const int32_t want[2][5] = {{0, 8, 2, 10, 0}, {12, 4, 14, 6, 12}};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(index(px[i].g) - 1600, want[line][i]) << line << " " << i;
  }
  // The column of the first pixel continues the pattern.
  _VEKZPIXEL48 one = {100, 100, 100};
  ASSERT_EQ(p.ConvertAfterInternal(&one, 1, one.b, 0, 0, 3), 0);
  EXPECT_EQ(index(one.r) - 1600, 10);
}

TEST(ProfileCache, DitheredOutputStaysInTheOutputRange) {
  VekZColorProfile p;
  SetUpRich(p, 65535);
  p.m_OverSamplingRate = 16;
  p.m_PixelMaxValue = 255;
  p.m_FinalDitherEnable = 1;
  p.m_ColorLimitLuminanceFact = 64;
  p.m_ColorLimitHueFact = 256;
  std::mt19937 rng(9);
  std::vector<_VEKZPIXEL48> px(4096);
  for (_VEKZPIXEL48& x : px) x = {uint16_t(rng()), uint16_t(rng()), uint16_t(rng())};
  for (uint8_t matrix : {0, 1}) {
    std::vector<_VEKZPIXEL48> work = px;
    ASSERT_EQ(p.ConvertAfterInternal(work.data(), int32_t(work.size()), work[0].b, matrix, 5, 7), 0);
    for (const _VEKZPIXEL48& x : work) {
      ASSERT_LE(x.b, 255);
      ASSERT_LE(x.g, 255);
      ASSERT_LE(x.r, 255);
    }
  }
  // Without dither the over-sampled tables carry the output scale.
  p.m_FinalDitherEnable = 0;
  p.DisposeCache();
  p.MakeUpConvertCacheInternal();
  EXPECT_EQ(p.m_DitherReduceTable.GetCount(), 0);
  EXPECT_LE(p.m_AfterTable16[1][p.m_AfterTable16[1].GetCount() - 1], 255);
}

TEST(ProfileCache, ReductionTableCoversAFallingCurve) {
  // A tone curve that falls: the largest over-sampled entry is the first, not the last.
  VekZColorProfile p;
  const _VEKZVECTOR2 down[2] = {{0, 1}, {1, 0}};
  VekZCnvPolyLine tone;
  tone.SetPoint(down, 2, 0);
  p.SetEnvironment(1, 4095, &tone, 100, 1, 1, 1);
  p.m_OverSamplingRate = 16;
  p.m_PixelMaxValue = 255;
  p.m_FinalDitherEnable = 1;
  p.MakeUpConvertCacheInternal();
  ASSERT_TRUE(p.IsCacheValid());
  int32_t dmax = 0, highest = 0;
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < 16; ++k) dmax = std::max(dmax, p.m_DitherOffset[c][k]);
    for (int32_t j = 0; j < p.m_AfterTable16[c].GetCount(); ++j) highest = std::max<int32_t>(highest, p.m_AfterTable16[c][j]);
  }
  EXPECT_GT(p.m_DitherReduceTable.GetCount(), highest + dmax);
  _VEKZPIXEL48 black[4] = {};
  ASSERT_EQ(p.ConvertAfterInternal(black, 4, black[0].b, 0, 0, 0), 0);
  EXPECT_EQ(black[0].g, 255);
}

TEST(ProfileCache, NegativeHueFactorKeepsIndicesInTheTable) {
  // The limit switched on with the default hue factor -1.
  VekZColorProfile p;
  p.SetPointxMax(1000);
  p.m_ColorLimitLuminanceFact = 0;
  _VEKZPIXEL48 px[2] = {{0, 300, 5000}, {0, 900, 5000}};
  ASSERT_EQ(p.ConvertAfterInternal(px, 2, px[0].b, 0, 0, 0), 0);
  EXPECT_EQ(px[0].b, p.m_AfterTable[0][0]);
  EXPECT_EQ(px[0].r, p.m_AfterTable[2][1000]);
  EXPECT_EQ(px[1].b, p.m_AfterTable[0][0]);
}

TEST(ProfileCache, LimitOffMatchesTheUnlimitedForm) {
  VekZColorProfile p;
  SetUpRich(p, 4095);
  std::mt19937 rng(5);
  std::vector<_VEKZPIXEL48> a(1000);
  for (_VEKZPIXEL48& x : a) x = {uint16_t(rng() % 4096), uint16_t(rng() % 4096), uint16_t(rng() % 4096)};
  std::vector<_VEKZPIXEL48> b = a;
  for (uint8_t matrix : {0, 1}) {
    ASSERT_EQ(p.ConvertAfterInternal(a.data(), 1000, a[0].b, matrix, 2, 3), 0);
    ASSERT_EQ(p.ConvertAfterWithoutLimitInternal(b.data(), 1000, b[0].b, matrix, 2, 3), 0);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i].g, b[i].g);
  }
}

// The after conversion without matrix and colour limit (the tight lookup loop) against the
// general loop, each on a fresh profile so that both also make their table entries as they
// go: channels at and past the table's ends, every run length 0 to 9 and longer ones, both
// pixel forms (the fourth channel of the wide one untouched).
template <class Pixel>
void ExpectLookupRunMatchesTheGeneralLoop(double pointxMax) {
  const uint16_t top = static_cast<uint16_t>(std::min(pointxMax, 65535.0));
  const uint16_t edges[] = {0, 1, uint16_t(top - 1), top, uint16_t(std::min(top + 1, 65535)), 65535};
  std::mt19937 rng(11);
  std::vector<Pixel> source(1000);
  for (size_t i = 0; i < source.size(); ++i) {
    Pixel& x = source[i];
    x = {};
    if (i % 3 == 0) {
      x.b = edges[rng() % 6], x.g = edges[rng() % 6], x.r = edges[rng() % 6];
    } else {
      x.b = uint16_t(rng()), x.g = uint16_t(rng() % (top + 1u)), x.r = uint16_t(rng() % (top + 1u));
    }
  }
  if constexpr (sizeof(Pixel) == 8) {
    for (size_t i = 0; i < source.size(); ++i) source[i].a = uint16_t(40000 + i);
  }
  std::vector<Pixel> run[2] = {source, source};
  VekZColorProfile profile[2];
  for (bool lookupRun : {false, true}) {
    VekZColorProfile& p = profile[lookupRun];
    SetUpRich(p, pointxMax);
    ASSERT_LT(p.m_ColorLimitLuminanceFact, 0);
    VekZColorProfile::s_bAfterLookupRun.store(lookupRun);
    size_t at = 0;
    for (int32_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 64, 255, 257, 366}) {
      ASSERT_LE(at + n, source.size());
      ASSERT_EQ(p.ConvertAfterInternal(run[lookupRun].data() + at, n, source[0].b, 0, int32_t(at), 1), 0);
      at += n;
    }
  }
  VekZColorProfile::s_bAfterLookupRun.store(true);
  const uint16_t* A[3] = {profile[0].m_AfterTable[0].GetPtr(), profile[0].m_AfterTable[1].GetPtr(),
                          profile[0].m_AfterTable[2].GetPtr()};
  for (size_t i = 0; i < source.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "pixel " << i << " (" << source[i].b << ", " << source[i].g << ", "
                                    << source[i].r << ")");
    ASSERT_EQ(run[1][i].b, run[0][i].b);
    ASSERT_EQ(run[1][i].g, run[0][i].g);
    ASSERT_EQ(run[1][i].r, run[0][i].r);
    if constexpr (sizeof(Pixel) == 8) {
      ASSERT_EQ(run[1][i].a, source[i].a);
    }
  }
  // The ends: a channel past the table reads its last entry, 0 its first.
  Pixel ends[2] = {};
  ends[0].b = 65535, ends[0].g = top, ends[0].r = 0;
  ends[1].b = 0, ends[1].g = 65535, ends[1].r = top;
  ASSERT_EQ(profile[1].ConvertAfterInternal(ends, 2, ends[0].b, 0, 0, 0), 0);
  EXPECT_EQ(ends[0].b, A[0][top]);
  EXPECT_EQ(ends[0].g, A[1][top]);
  EXPECT_EQ(ends[0].r, A[2][0]);
  EXPECT_EQ(ends[1].b, A[0][0]);
  EXPECT_EQ(ends[1].g, A[1][top]);
}

TEST(ProfileCache, AfterLookupRunMatchesTheGeneralLoop) {
  for (double pointxMax : {4095.0, 65535.0}) {
    SCOPED_TRACE(pointxMax);
    ExpectLookupRunMatchesTheGeneralLoop<_VEKZPIXEL48>(pointxMax);
    ExpectLookupRunMatchesTheGeneralLoop<_VEKZPIXEL64>(pointxMax);
    ExpectLookupRunMatchesTheGeneralLoop<VekZPixel48>(pointxMax);
  }
}

TEST(ProfileCache, UnbuildableCacheLeavesPixelsAlone) {
  VekZColorProfile p;
  p.m_OverSamplingRate = 3;
  _VEKZPIXEL48 px = {300, 20, 10};
  _VEKZPIXEL48S s = {-3, 4, 5};
  _VEKZPIXEL64 w = {1, 2, 3, 4};
  EXPECT_EQ(p.ConvertFrontInternal(&px, 1, px.b, 1, 1), -1);
  EXPECT_EQ(p.ConvertFrontWithoutLimitInternal(&px, 1, px.b, 1, 1), -1);
  EXPECT_EQ(p.ConvertFrontSignedInternal(&s, 1, s.b, 1, 1), -1);
  EXPECT_EQ(p.ConvertAfterInternal(&w, 1, w.b, 1, 0, 0), -1);
  EXPECT_EQ(p.ConvertAfterWithoutLimitInternal(&px, 1, px.b, 1, 0, 0), -1);
  EXPECT_EQ(px.b, 300);
  EXPECT_EQ(s.b, -3);
  EXPECT_EQ(w.b, 1);
  EXPECT_FALSE(p.IsCacheValid());
  p.m_OverSamplingRate = 1;
  EXPECT_EQ(p.ConvertFrontInternal(&px, 0, px.b, 1, 1), 0);  // an empty run builds the cache
  EXPECT_TRUE(p.IsCacheValid());
}

TEST(ProfileCache, CopiesStartWithoutACache) {
  VekZColorProfile p;
  SetUpRich(p, 4095);
  p.MakeUpConvertCacheInternal();
  const VekZColorProfile copy(p);
  EXPECT_FALSE(copy.IsCacheValid());
  EXPECT_EQ(copy.m_FrontTable.GetCount(), 0);
  _VEKZPIXEL48 a = {100, 2000, 4000}, b = a;
  p.ConvertFrontInternal(&a, 1, a.b, 1, 1);
  copy.ConvertFrontInternal(&b, 1, b.b, 1, 1);
  EXPECT_EQ(a.b, b.b);
  EXPECT_EQ(a.g, b.g);
  EXPECT_EQ(a.r, b.r);
  EXPECT_EQ(p.GetCacheManKey(1), copy.GetCacheManKey(1));
  // Assignment takes the settings and drops the target's own cache.
  VekZColorProfile assigned;
  assigned.MakeUpConvertCacheInternal();
  assigned = p;
  EXPECT_FALSE(assigned.IsCacheValid());
  EXPECT_EQ(assigned.GetCacheManKey(1), p.GetCacheManKey(1));
  _VEKZPIXEL48 c = {100, 2000, 4000};
  assigned.ConvertFrontInternal(&c, 1, c.b, 1, 1);
  EXPECT_EQ(c.g, a.g);
}

TEST(ProfileCacheKey, WhatTheKeyCovers) {
  VekZColorProfile a, b;
  a.m_EnvLevel = 50;
  EXPECT_EQ(a.GetCacheManKey(0), b.GetCacheManKey(0));
  EXPECT_NE(a.GetCacheManKey(0).m_Key, 0u);
  // Output settings count only when asked for.
  b.m_FinalDitherEnable = 1;
  b.DisposeCache();
  EXPECT_EQ(a.GetCacheManKey(0), b.GetCacheManKey(0));
  EXPECT_NE(a.GetCacheManKey(1), b.GetCacheManKey(1));
  // Profiles whose limited after conversions differ never share a key: the hue factor is
  // folded as well as the luminance factor and the maximum.
  VekZColorProfile c, d;
  c.m_ColorLimitLuminanceFact = d.m_ColorLimitLuminanceFact = 0;
  c.m_ColorLimitHueFact = 128;
  d.m_ColorLimitHueFact = 256;
  EXPECT_NE(c.GetCacheManKey(0), d.GetCacheManKey(0));
  // The key is the documented fold order.
  VekZColorProfile e;
  VekZCacheManKey want;
  for (const _VEKZVECTOR3& col : VekZMatrix3::m_unit.v) {
    want.SetFLT64(col.x);
    want.SetFLT64(col.y);
    want.SetFLT64(col.z);
  }
  for (int i = 0; i < 3; ++i) want.SetFLT64(1.0);
  want.SetFLT64(255.0);
  want.SetFLT64(1.0);
  want.SetINT32(-1);
  want.SetINT32(2147483647);
  want.SetINT32(-1);
  EXPECT_EQ(e.GetCacheManKey(0), want);
  // A non-linear stage is folded when on.
  VekZColorNonlinear n;
  const _VEKZVECTOR2 pts[3] = {{0, 0}, {100, 50}, {255, 255}};
  n.SetPoint(pts, 3, pts, 3, pts, 3);
  e.SetNonLinear(&n);
  EXPECT_NE(e.GetCacheManKey(0), want);
}

TEST(ProfileCache, TwoThreadsBuildAStaleCacheOnce) {
  VekZColorProfile p;
  SetUpRich(p, 4095);
  std::vector<_VEKZPIXEL48> serial(2048);
  for (size_t i = 0; i < serial.size(); ++i) serial[i] = {uint16_t(i * 2), uint16_t(4095 - i), uint16_t(i)};
  const std::vector<_VEKZPIXEL48> source = serial;
  {
    VekZColorProfile reference(p);
    reference.ConvertFrontInternal(serial.data(), 2048, serial[0].b, 1, 1);
    reference.ConvertAfterInternal(serial.data(), 2048, serial[0].b, 1, 0, 0);
  }
  for (int round = 0; round < 5; ++round) {
    p.DisposeCache();
    std::atomic<int> ready{0};
    std::vector<std::vector<_VEKZPIXEL48>> out(4, source);
    std::vector<const uint16_t*> tables(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        ++ready;
        while (ready.load() < 4) std::this_thread::yield();
        p.ConvertFrontInternal(out[t].data(), 2048, out[t][0].b, 1, 1);
        tables[t] = p.m_FrontTable.GetPtr();
        p.ConvertAfterInternal(out[t].data(), 2048, out[t][0].b, 1, 0, 0);
      });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 4; ++t) {
      EXPECT_EQ(tables[t], tables[0]);  // one build: every thread read the same tables
      for (size_t i = 0; i < serial.size(); ++i) {
        ASSERT_EQ(out[t][i].g, serial[i].g);
        ASSERT_EQ(out[t][i].r, serial[i].r);
      }
    }
  }
}

// Threads converting through the after part alone fill the after tables entry by entry and
// then whole while the others read: every thread's pixels equal one thread's.
TEST(ProfileCache, ThreadsFillingTheAfterEntriesTogetherConvertAsOne) {
  VekZColorProfile p;
  SetUpRich(p, 4095);
  constexpr int kThreads = 4, kCalls = 24, kPixels = 48;
  std::vector<std::vector<_VEKZPIXEL48>> source(kThreads);
  std::mt19937 rng(7);
  for (auto& pixels : source)
    for (int i = 0; i < kCalls * kPixels; ++i)
      pixels.push_back({uint16_t(rng() % 4096), uint16_t(rng() % 4096), uint16_t(rng() % 4096)});
  std::vector<std::vector<_VEKZPIXEL48>> expected = source;
  {
    VekZColorProfile alone(p);
    for (auto& pixels : expected)
      for (int c = 0; c < kCalls; ++c) alone.ConvertAfterInternal(pixels.data() + c * kPixels, kPixels, pixels[0].b, 1, 0, 0);
  }
  for (int round = 0; round < 3; ++round) {
    VekZColorProfile::ClearSharedTables();
    p.DisposeCache();
    std::vector<std::vector<_VEKZPIXEL48>> out = source;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int c = 0; c < kCalls; ++c)
          EXPECT_EQ(0, p.ConvertAfterInternal(out[t].data() + c * kPixels, kPixels, out[t][0].b, 1, 0, 0));
      });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_TRUE(p.m_AfterTablesWhole.load());
    for (int t = 0; t < kThreads; ++t)
      for (size_t i = 0; i < out[t].size(); ++i) {
        ASSERT_EQ(out[t][i].b, expected[t][i].b) << "thread " << t << " pixel " << i;
        ASSERT_EQ(out[t][i].g, expected[t][i].g) << "thread " << t << " pixel " << i;
        ASSERT_EQ(out[t][i].r, expected[t][i].r) << "thread " << t << " pixel " << i;
      }
  }
}

// Everything a cache build leaves in a profile, in one list.
std::vector<int64_t> CacheSnapshot(const VekZColorProfile& p) {
  std::vector<int64_t> s;
  auto table = [&s](const VekZBuffer<uint16_t>& t) {
    s.push_back(t.GetCount());
    if (t.GetPtr() != nullptr) s.insert(s.end(), t.GetPtr(), t.GetPtr() + t.GetCount());
  };
  table(p.m_FrontTable);
  for (int c = 0; c < 3; ++c) {
    table(p.m_NonLinearTable[c]);
    table(p.m_AfterNonLinear0Table[c]);
    table(p.m_AfterTable[c]);
  }
  // The over-sampled tables and the dither are read (and made) only at a rate of 16.
  if (p.m_OverSamplingRate == 16) {
    for (int c = 0; c < 3; ++c) table(p.m_AfterTable16[c]);
    table(p.m_DitherReduceTable);
    if (p.m_DitherReduceTable.GetPtr() != nullptr)
      for (const auto& row : p.m_DitherOffset) s.insert(s.end(), row, row + 16);
  }
  for (const int32_t* m : {p.m_FrontIntMatrix, p.m_AfterIntMatrix, p.m_LinearIntMatrix}) s.insert(s.end(), m, m + 9);
  s.push_back(p.m_OverSamplingStep);
  s.push_back(p.m_OverSamplingMul);
  s.push_back(static_cast<int64_t>(p.GetCacheManKey(1).m_Key));
  return s;
}

// Settings that each change the tables (some of them outside the profile's own key).
void SetUpCase(VekZColorProfile& p, int which) {
  if (which <= 2) SetUpRich(p, 4095);
  if (which == 1) p.m_GammaSlopeLimit = 0;
  if (which == 2) p.SetAfterGamma(0.8);
  if (which >= 3) {
    p.SetPointxMax(4095);
    p.m_OverSamplingRate = 16;
    p.m_PixelMaxValue = 255;
    p.m_FinalDitherEnable = which == 3 ? 1 : 0;
  }
  if (which == 5) p.m_NonLinear.m_LineG.SetPoint(std::vector<_VEKZVECTOR2>{{0, 0}, {0.5, 0.6}, {1, 1}}.data(), 3, 0);
  // An after tone that parts the channels: three different over-sampled tables.
  if (which == 6) SetPartingAfterTone(p);
  p.DisposeCache();
}
constexpr int kProfileCases = 7;

// Each case's cache built alone, with nothing kept from before.
std::vector<std::vector<int64_t>> LoneSnapshots() {
  std::vector<std::vector<int64_t>> lone;
  for (int i = 0; i < kProfileCases; ++i) {
    VekZColorProfile::ClearSharedTables();
    VekZColorProfile p;
    SetUpCase(p, i);
    p.MakeUpConvertCacheInternal();
    EXPECT_TRUE(p.IsCacheValid()) << i;
    lone.push_back(CacheSnapshot(p));
  }
  return lone;
}

// Profiles of different settings built one after another, in either order, leave what lone
// builds leave: the tables kept from an earlier build are only ever those of equal settings.
TEST(ProfileCache, KeptTablesEqualLoneBuilds) {
  const std::vector<std::vector<int64_t>> lone = LoneSnapshots();
  for (int i = 0; i < kProfileCases; ++i)
    for (int j = 0; j < i; ++j) EXPECT_NE(lone[i], lone[j]) << i << " " << j;
  for (const std::vector<int>& order : {std::vector<int>{0, 1, 2, 3, 4, 5, 6, 0, 3, 6},
                                     std::vector<int>{6, 5, 4, 3, 2, 1, 0, 4, 1, 6}}) {
    VekZColorProfile::ClearSharedTables();
    VekZColorProfile reused;  // one profile through every setting, as a develop's copy is
    for (const int i : order) {
      VekZColorProfile p;
      SetUpCase(p, i);
      p.MakeUpConvertCacheInternal();
      EXPECT_EQ(lone[i], CacheSnapshot(p)) << "setting " << i;
      reused = p;
      reused.MakeUpConvertCacheInternal();
      EXPECT_EQ(lone[i], CacheSnapshot(reused)) << "setting " << i << " (reused profile)";
    }
  }
}

// The switch's two forms of a cache build (runs of inputs with one channel's after entries
// copied, and entry by entry) leave the same cache, each built with nothing kept from before,
// and the same again after a rebuild on a setting change into the tables of the build before.
// Cases: each gamma with and without a tone curve at each given point x max, at rates 1, 4 (no
// cache) and 16 with and without the dither; with edges, also the empty and negative point x
// max (whose chain values are not numbers), an output scale above 1 and none, the slope limit
// off, an after gamma below and above the gamma, after curves, an after tone (which part the
// channels), and a lone highest over-sampled entry (which sizes the dither's reduction table)
// at each place of a group of four.
struct RunBuildCase {
  double gamma;
  bool tone;
  double pointxMax;
  int32_t rate, pixelMax;
  uint8_t dither, slopeLimit;
  int extra;  // 0 none, 1 after gamma 0.8, 2 after gamma 3, 3 after curves, 4 after tone,
             // 5 a tone curve of one peak above 1 at over-sampled entry peak alone
  int32_t peak = 0;
};

void ExpectRunBuildEqualsTheEntryByEntryBuild(const std::vector<double>& sizes, bool edges) {
  struct Restore {
    ~Restore() { VekZColorProfile::s_bCacheBuildRuns.store(true); }
  } restore;
  using Case = RunBuildCase;
  std::vector<Case> cases;
  for (const double gamma : {1.0, 1.8, 2.2, 2.4})
    for (const bool tone : {false, true})
      for (const double size : sizes) {
        cases.push_back({gamma, tone, size, 1, -1, 0, 1, 0});
        cases.push_back({gamma, tone, size, 4, 255, 1, 1, 0});
        cases.push_back({gamma, tone, size, 16, 255, 1, 1, 0});
        cases.push_back({gamma, tone, size, 16, 255, 0, 1, 0});
      }
  if (edges) {
    for (const double size : {0.0, -5.0})
      for (const int32_t rate : {1, 16}) cases.push_back({2.2, true, size, rate, 255, 1, 1, 0});
    cases.push_back({2.2, true, 4095, 16, 65535, 1, 1, 0});
    cases.push_back({2.2, true, 4095, 16, 0, 1, 1, 0});
    for (const uint8_t limit : {0, 1})
      for (int extra = 0; extra <= 4; ++extra) {
        cases.push_back({2.2, true, 4095, 1, -1, 0, limit, extra});
        cases.push_back({1.8, true, 4095, 16, 255, 1, limit, extra});
      }
    for (const double size : {255.0, 4095.0})
      for (int32_t peak = 2049; peak <= 2052; ++peak) cases.push_back({2.2, true, size, 16, 100, 1, 1, 5, peak});
  }
  auto setUp = [](VekZColorProfile& p, const Case& k) {
    VekZCnvPolyLine tone;
    if (k.tone) tone.MakeContrastCurve(64, 1.3, 0.45, 1);
    p.SetEnvironment(k.gamma, k.pointxMax, k.tone ? &tone : nullptr, 100, 1, 1, 1);
    if (k.extra == 1) p.SetAfterGamma(0.8);
    if (k.extra == 2) p.SetAfterGamma(3);
    const double m = k.pointxMax;
    const _VEKZVECTOR2 b[3] = {{0, 0}, {m / 2, m * 0.45}, {m, m}};
    const _VEKZVECTOR2 g[2] = {{0, 0}, {m, m}};
    VekZColorNonlinear n;
    n.m_PointxMax = m;
    n.SetPoint(b, 3, g, 2, g, 2);
    if (k.extra == 3) p.SetAfterNonLinear1(&n);
    if (k.extra == 4) p.SetAfterTone(&n);
    if (k.extra == 5) {
      // The over-sampled entry's input exactly as the build takes it.
      const int32_t N = static_cast<int32_t>(m), S = (N + 2) * 16;
      const double u = static_cast<double>(k.peak) * N / (S - 1) / m;
      const _VEKZVECTOR2 peak[5] = {{0, 0}, {u - 1e-9, 0}, {u, 1.2}, {u + 1e-9, 0}, {1, 0}};
      VekZCnvPolyLine t;
      t.SetPoint(peak, 5, 0);
      p.SetTone(&t);
    }
    p.m_GammaSlopeLimit = k.slopeLimit;
    p.m_OverSamplingRate = k.rate;
    p.m_PixelMaxValue = k.pixelMax;
    p.m_FinalDitherEnable = k.dither;
    p.DisposeCache();
  };
  // The cache of one form: the build, then the rebuild after a change of gamma (and of the
  // tone curve, which the kept tables' key covers) into the same profile.
  auto build = [&](const Case& k, bool runs) {
    VekZColorProfile::s_bCacheBuildRuns.store(runs);
    VekZColorProfile::ClearSharedTables();
    VekZColorProfile p;
    setUp(p, k);
    p.MakeUpConvertCacheInternal();
    std::vector<std::vector<int64_t>> made = {CacheSnapshot(p), {p.IsCacheValid()}};
    VekZColorProfile::ClearSharedTables();
    p.SetGamma(k.gamma == 2.4 ? 1.0 : k.gamma + 0.2);
    VekZCnvPolyLine tone;
    tone.MakeContrastCurve(32, 1.6, 0.5, 1);
    p.SetTone(k.tone ? nullptr : &tone);
    p.MakeUpConvertCacheInternal();
    made.push_back(CacheSnapshot(p));
    made.push_back({p.IsCacheValid()});
    return made;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "gamma " << k.gamma << " tone " << k.tone << " point x max " << k.pointxMax
                                    << " rate " << k.rate << " pixel max " << k.pixelMax << " dither " << int(k.dither)
                                    << " slope limit " << int(k.slopeLimit) << " extra " << k.extra << " peak "
                                    << k.peak);
    const auto former = build(k, false), runs = build(k, true);
    EXPECT_EQ(former[1][0], k.rate == 4 ? 0 : 1);
    if (k.extra == 5) {
      VekZColorProfile p;
      setUp(p, k);
      p.MakeUpConvertCacheInternal();
      const uint16_t* t = p.m_AfterTable16[0].GetPtr();
      const int32_t S = p.m_AfterTable16[0].GetCount();
      ASSERT_GT(S, k.peak);
      EXPECT_EQ(std::max_element(t, t + S) - t, k.peak);
      EXPECT_EQ(std::count(t, t + S, t[k.peak]), 1);
    }
    EXPECT_TRUE(former == runs);
  }
}

TEST(ProfileCache, RunBuildEqualsTheEntryByEntryBuild) { ExpectRunBuildEqualsTheEntryByEntryBuild({255, 4095}, true); }

TEST(ProfileCacheFullSize, RunBuildEqualsTheEntryByEntryBuild) { ExpectRunBuildEqualsTheEntryByEntryBuild({65535}, false); }

// Threads building profiles of several settings at once (the kept tables dropped under them)
// all get the lone builds' tables.
TEST(ProfileCache, KeptTablesAcrossThreads) {
  const std::vector<std::vector<int64_t>> lone = LoneSnapshots();
  constexpr int kThreads = 4;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (int k = 0; k < kProfileCases; ++k) {
          const int i = (k + t) % kProfileCases;
          if (t == 0 && k == 3) VekZColorProfile::ClearSharedTables();
          VekZColorProfile p;
          SetUpCase(p, i);
          p.MakeUpConvertCacheInternal();
          if (CacheSnapshot(p) != lone[i]) ++wrong[t];
        }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, wrong[t]) << "thread " << t;
}

// The after conversions build only the after part of the cache and, at a rate of 1, make only
// the table entries they read until a quarter of them are made; with the switch set they build
// the whole cache as before. Both give the same pixels, and the whole cache built later on top
// of an after part (partly made, made whole, or taken from the kept tables of another profile)
// equals a lone build's. Cases: the six settings above, each with and without the colour
// limit, the kept tables cleared first or left from the case before.
TEST(ProfileCache, AfterPartAloneEqualsTheWholeCache) {
  const std::vector<std::vector<int64_t>> lone = LoneSnapshots();
  struct Restore {
    ~Restore() { VekZColorProfile::SetAfterConversionsBuildTheWholeCache(false); }
  } restore;
  std::mt19937 rng(93);
  // A few pixels (a few entries: the tables stay partly made): both ends of the 4095 tables,
  // past them and the 16-bit top. Then many, which make the tables whole.
  std::vector<_VEKZPIXEL48> few, many;
  for (uint16_t v : {0, 1, 4094, 4095, 4096, 65535}) few.push_back({v, uint16_t(v / 2), uint16_t(65535 - v)});
  many = few;
  while (many.size() < 300) many.push_back({uint16_t(rng() % 4200), uint16_t(rng() % 4200), uint16_t(rng() % 4200)});
  auto convert = [](const VekZColorProfile& p, const std::vector<_VEKZPIXEL48>& source) {
    std::vector<_VEKZPIXEL48> out;
    for (int y = 0; y < 4; ++y) {
      for (uint8_t matrix : {0, 1}) {
        for (bool unlimitedForm : {false, true}) {
          std::vector<_VEKZPIXEL48> line = source;
          // The unlimited form reads inputs at most the table maximum.
          if (unlimitedForm)
            for (_VEKZPIXEL48& x : line)
              x = {std::min<uint16_t>(x.b, 4095), std::min<uint16_t>(x.g, 4095), std::min<uint16_t>(x.r, 4095)};
          const int32_t n = int32_t(line.size());
          const int16_t st = unlimitedForm ? p.ConvertAfterWithoutLimitInternal(line.data(), n, line[0].b, matrix, y, y + 1)
                                           : p.ConvertAfterInternal(line.data(), n, line[0].b, matrix, y, y + 1);
          EXPECT_EQ(st, 0);
          out.insert(out.end(), line.begin(), line.end());
        }
      }
    }
    return out;
  };
  auto same = [](const std::vector<_VEKZPIXEL48>& a, const std::vector<_VEKZPIXEL48>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].b != b[i].b || a[i].g != b[i].g || a[i].r != b[i].r) return false;
    return true;
  };
  for (bool clear : {true, false}) {
    for (int i = 0; i < kProfileCases; ++i) {
      for (bool limit : {false, true}) {
        const std::string what = "setting " + std::to_string(i) + (limit ? " limited" : "") + (clear ? " cleared" : "");
        if (clear) VekZColorProfile::ClearSharedTables();
        VekZColorProfile alone, whole, partly;
        for (VekZColorProfile* p : {&alone, &whole, &partly}) {
          SetUpCase(*p, i);
          if (limit) {
            p->m_ColorLimitLuminanceFact = 128;
            p->m_ColorLimitHueFact = 64;
            p->m_ColorLimitMax = 4000;
          }
        }
        VekZColorProfile::SetAfterConversionsBuildTheWholeCache(false);
        // Entries not made yet hold a mark (a freed table of the same settings may lie there).
        for (const VekZColorProfile* p : {&alone, &partly}) {
          p->MakeUpAfterCacheInternal();
          if (p->m_AfterTablesWhole.load()) continue;
          for (int32_t e = 0; e < p->m_AfterEntryMade.GetCount(); ++e)
            if (!p->m_AfterEntryMade[e])
              for (int c = 0; c < 3; ++c) p->m_AfterTable[c][e] = 0xBEEF;
        }
        const std::vector<_VEKZPIXEL48> a1 = convert(alone, few);
        EXPECT_TRUE(alone.IsAfterCacheValid()) << what;
        EXPECT_FALSE(alone.IsCacheValid()) << what;
        EXPECT_EQ(alone.m_FrontTable.GetCount(), 0) << what;
        // At a rate of 1 (settings 0 to 2) a few pixels leave the after tables partly made
        // (unless whole ones were kept).
        if (clear) {
          EXPECT_EQ(alone.m_AfterTablesWhole.load() != 0, i >= 3) << what;
        }
        const std::vector<_VEKZPIXEL48> a2 = convert(alone, many);
        convert(partly, few);
        VekZColorProfile::SetAfterConversionsBuildTheWholeCache(true);
        const std::vector<_VEKZPIXEL48> b1 = convert(whole, few), b2 = convert(whole, many);
        EXPECT_TRUE(whole.IsCacheValid()) << what;
        EXPECT_TRUE(same(a1, b1)) << what << ": a few pixels";
        EXPECT_TRUE(same(a2, b2)) << what << ": many pixels";
        if (limit) continue;
        // The rest of the cache on top of an after part partly made and one made whole.
        for (VekZColorProfile* p : {&partly, &alone}) {
          p->MakeUpConvertCacheInternal();
          EXPECT_TRUE(p->IsCacheValid()) << what;
          EXPECT_EQ(lone[i], CacheSnapshot(*p)) << what << (p == &partly ? ": partly made" : ": made whole");
        }
        // A fresh profile of the same settings after the kept tables of an after part alone.
        VekZColorProfile::SetAfterConversionsBuildTheWholeCache(false);
        VekZColorProfile::ClearSharedTables();
        VekZColorProfile first, later;
        SetUpCase(first, i);
        SetUpCase(later, i);
        convert(first, many);
        later.MakeUpConvertCacheInternal();
        EXPECT_EQ(lone[i], CacheSnapshot(later)) << what << ": after the kept after part";
      }
    }
  }
}

TEST(ProfileCache, AdobeToSrgbAgreesWithLcms2) {
#ifndef TAVRIN_HAVE_LCMS2
  TAVRIN_SKIP_OR_FAIL("lcms2 is needed (Debian liblcms2-dev)");
#else
  _VEKZVECTOR2 adobe[3], srgb[3], white;
  VekZColorCIE::GetadobeRGB(adobe, &white);
  VekZColorCIE::GetsRGB(srgb, nullptr);
  _VEKZMATRIX3 rgb;
  ASSERT_EQ(VekZColorCIE::CalcColorMatrix(&rgb, adobe, white, srgb, white), 0);
  // The profile works in blue, green, red order: reverse rows and columns.
  VekZMatrix3 bgr;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) bgr(r, c) = VekZMatrix3(rgb)(2 - r, 2 - c);
  }
  VekZColorProfile p;
  p.SetPointxMax(65535);
  p.SetFrontMatrix(&bgr);
  p.MakeUpConvertCacheInternal();

  cmsCIExyY wp = {white.x, white.y, 1};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {linear, linear, linear};
  const cmsCIExyYTRIPLE pa = {{adobe[0].x, adobe[0].y, 1}, {adobe[1].x, adobe[1].y, 1}, {adobe[2].x, adobe[2].y, 1}};
  const cmsCIExyYTRIPLE ps = {{srgb[0].x, srgb[0].y, 1}, {srgb[1].x, srgb[1].y, 1}, {srgb[2].x, srgb[2].y, 1}};
  cmsHPROFILE in = cmsCreateRGBProfile(&wp, &pa, curves);
  cmsHPROFILE out = cmsCreateRGBProfile(&wp, &ps, curves);
  cmsFreeToneCurve(linear);
  cmsHTRANSFORM xf = cmsCreateTransform(in, TYPE_BGR_16, out, TYPE_BGR_16, INTENT_RELATIVE_COLORIMETRIC, 0);
  ASSERT_NE(xf, nullptr);

  std::mt19937 rng(11);
  std::uniform_int_distribution<int> value(0, 65535);
  int compared = 0, worst = 0;
  for (int i = 0; i < 20000; ++i) {
    const uint16_t src[3] = {uint16_t(value(rng)), uint16_t(value(rng)), uint16_t(value(rng))};
    _VEKZPIXEL48 ours = {src[0], src[1], src[2]};
    p.ConvertFrontInternal(&ours, 1, ours.b, 1, 0);
    uint16_t ref[3];
    cmsDoTransform(xf, src, ref, 1);
    for (int c = 0; c < 3; ++c) {
      // Away from clipping only.
      double exact = 0;
      for (int j = 0; j < 3; ++j) exact += bgr(c, j) * src[j];
      if (exact < 64 || exact > 65535 - 64) continue;
      // One unit of rounding on each side (our sum truncates, lcms2 rounds), plus what the
      // 1/1024 coefficients themselves allow: |k - 1024 m| v / 1024.
      double allowance = 2;
      for (int j = 0; j < 3; ++j) allowance += std::fabs(p.m_FrontIntMatrix[3 * c + j] - 1024 * bgr(c, j)) * src[j] / 1024;
      const int32_t got = c == 0 ? ours.b : (c == 1 ? ours.g : ours.r);
      EXPECT_LE(std::abs(got - int32_t(ref[c])), allowance) << i << " channel " << c;
      worst = std::max(worst, std::abs(got - int32_t(ref[c])));
      ++compared;
    }
  }
  EXPECT_GT(compared, 20000);
  RecordProperty("largest_difference", worst);
  cmsDeleteTransform(xf);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
#endif
}

}  // namespace
