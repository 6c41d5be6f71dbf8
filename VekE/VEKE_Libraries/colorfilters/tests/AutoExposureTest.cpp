// Automatic exposure: the calculator against the numpy model of its description
// (tests/model/auto_exposure_model.py) on generated scan results, its constants on a grey cell,
// the clamp, and the results it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestCommands.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEAutoExposureCalc0.h"
#include "VekEISScanAutoResult.h"

namespace {

struct ExposureScene {
  int32_t max[3], black[3];
  double gainR, gainB;
  _VEKZMATRIX3 matrix;
  double env[7];  // target, low and high percentile, highlight, highlight percentile, size, offset
  double lowest, highest;
};

// A result over a cell rectangle whose valid cells have random means (a few past saturation or
// below black), counts and deviations; every fifth cell is left invalid.
std::unique_ptr<VekEISScanAutoResult> MakeExposureResult(const ExposureScene& scene, _VEKZRECT area, uint32_t seed) {
  auto result = std::make_unique<VekEISScanAutoResult>();
  result->m_PixelFormat = 48;
  result->m_MaxPixel = {scene.max[0], scene.max[1], scene.max[2], 0};
  result->m_BlackPixel = {scene.black[0], scene.black[1], scene.black[2], 0};
  result->m_AreaRect = area;
  std::mt19937 random(seed);
  std::lognormal_distribution<double> level(-2.0, 1.2);
  std::uniform_real_distribution<double> tint(0.6, 1.4), spread(0, 300);
  for (int32_t y = area.top; y < area.bottom; ++y)
    for (int32_t x = area.left; x < area.right; ++x) {
      VekEISScanAutoResult::AreaStat& cell = result->Cell(x, y);
      if ((x + y) % 5 == 0) continue;
      const double base = level(random) * 4095;
      int32_t* mean = &cell.m_AvgPixel.b;
      for (int32_t c = 0; c < 3; ++c) {
        mean[c] = scene.black[c] + static_cast<int32_t>(std::min(70000.0, base * tint(random))) - 20;
        cell.m_Count[c] = 50 + static_cast<int32_t>(random() % 4000);
      }
      cell.m_StDev = {spread(random), spread(random), spread(random)};
      cell.m_AvgValid = 1;
    }
  return result;
}

// The model's eight numbers for a scene and its result.
bool RunExposureModel(const ExposureScene& scene, const VekEISScanAutoResult& result, std::vector<double>* out) {
  static const std::string folder = tavrintest::MakeProcessFolder("/tmp/veke-exposure-model-XXXXXX");
  const std::string in = folder + "/scene";
  {
    std::ofstream f(in);
    f.precision(17);
    for (int32_t c = 0; c < 3; ++c) f << scene.max[c] << " ";
    for (int32_t c = 0; c < 3; ++c) f << scene.black[c] << " ";
    f << scene.gainR << " " << scene.gainB << " ";
    for (const _VEKZVECTOR3& v : scene.matrix.v) f << v.x << " " << v.y << " " << v.z << " ";
    for (double e : scene.env) f << e << " ";
    f << scene.lowest << " " << scene.highest << "\n";
    const _VEKZRECT& r = result.m_AreaRect;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) {
        const VekEISScanAutoResult::AreaStat& cell = result.Cell(x, y);
        if (!cell.m_AvgValid) continue;
        f << cell.m_AvgPixel.b << " " << cell.m_AvgPixel.g << " " << cell.m_AvgPixel.r << " " << cell.m_Count[0] << " "
          << cell.m_Count[1] << " " << cell.m_Count[2] << " " << cell.m_StDev.c0 << " " << cell.m_StDev.c1 << " "
          << cell.m_StDev.c2 << "\n";
      }
  }
  bool ok = false;
  const std::string text = tavrintest::CommandOutput(std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                                                         "/VekE/VEKE_Libraries/colorfilters/tests/model/"
                                                         "auto_exposure_model.py' '" +
                                                         in + "'",
                                                     &ok);
  std::istringstream lines(text);
  out->clear();
  for (double v; lines >> v;) out->push_back(v);
  return ok && out->size() == 8;
}

// The calculator's correction and levels against the model's, within 1e-9.
void ExpectAsTheModel(const ExposureScene& scene, const VekEISScanAutoResult& result, double correction,
                      const VekEAutoExposureCalc0::CalcInfo& info) {
  std::vector<double> want;
  ASSERT_TRUE(RunExposureModel(scene, result, &want));
  EXPECT_NEAR(want[0], correction, 1e-9);
  for (int32_t c = 0; c < 3; ++c) {
    EXPECT_NEAR(want[1 + c], info.m_MeanEV[c], 1e-9) << c;
    EXPECT_NEAR(want[4 + c], info.m_HighlightEV[c], 1e-9) << c;
  }
  EXPECT_NEAR(want[7], info.m_Correction, 1e-9);
}

const _VEKZMATRIX3 kIdentity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
const _VEKZMATRIX3 kCameraMatrix{{{1.6, -0.3, 0.05}, {-0.5, 1.45, -0.6}, {-0.1, -0.15, 1.55}}};

// Scenes with the defaults and with other settings, balanced or not, through the identity and
// a camera matrix, over the whole grid and a part: the calculator agrees with the model in
// double within 1e-9.
TEST(AutoExposure, MatchesTheModel) {
  if (tavrintest::NumpyPython() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy (python3-numpy) is missing");
  const ExposureScene scenes[] = {
      {{4095, 4095, 4095}, {0, 0, 0}, 1, 1, kIdentity, {0.13, 0, 99, 0.85, 88, 64, 0.01}, -3, 3},
      {{4095, 4000, 4095}, {128, 128, 130}, 2.1, 1.4, kCameraMatrix, {0.13, 0, 99, 0.85, 88, 64, 0.01}, -3, 3},
      {{16383, 16383, 16383}, {512, 512, 512}, 1.8, 1.6, kCameraMatrix, {0.18, 5, 95, 0.9, 80, 32, 0.05}, -1, 1},
  };
  const _VEKZRECT areas[] = {{1, 27, 159, 133}, {10, 12, 31, 40}};
  uint32_t seed = 110;
  for (const ExposureScene& scene : scenes)
    for (const _VEKZRECT& area : areas) {
      SCOPED_TRACE(testing::Message() << "seed " << seed);
      const auto result = MakeExposureResult(scene, area, seed++);
      VekEAutoExposureCalc0 calc;
      ASSERT_EQ(0, calc.SetEnvironment(scene.env[0], static_cast<int32_t>(scene.env[1]),
                                       static_cast<int32_t>(scene.env[2]), scene.env[3],
                                       static_cast<int32_t>(scene.env[4]), static_cast<int32_t>(scene.env[5]),
                                       scene.env[6]));
      ASSERT_EQ(0, calc.SetCalcInfo(scene.gainR, scene.gainB, &scene.matrix));
      double correction = 99;
      VekEAutoExposureCalc0::CalcInfo info{};
      ASSERT_EQ(0, calc.CalcAE(&correction, result.get(), &info, scene.lowest, scene.highest));
      ExpectAsTheModel(scene, *result, correction, info);
      EXPECT_EQ(1, info.m_Valid);
    }
}

// Defaults and constants: no valid cell gives the candidates 0, 0, 0 and 2.7090 three times and
// the correction 0; a grey cell at 0.13 of the range sits near 0 EV in every channel and the
// correction undoes its small offset; a narrow clamp keeps the unclamped value in the record.
TEST(AutoExposure, DefaultsGreyAndClamp) {
  VekEAutoExposureCalc0 calc;
  EXPECT_DOUBLE_EQ(0.13, calc.m_Target);
  EXPECT_EQ(99, calc.m_MeanPctHigh);
  EXPECT_EQ(88, calc.m_HighlightPct);
  EXPECT_EQ(64, calc.m_HistSize);
  EXPECT_DOUBLE_EQ(1.0, calc.m_Matrix.v[1].y);
  EXPECT_NEAR(2.9434, std::log(1 / 0.13) / std::log(2), 5e-5);
  EXPECT_NEAR(2.7090, std::log(0.85 / 0.13) / std::log(2), 5e-5);

  auto result = std::make_unique<VekEISScanAutoResult>();
  result->m_PixelFormat = 48;
  result->m_MaxPixel = {4095, 4095, 4095, 0};
  result->m_AreaRect = {0, 0, 4, 4};
  double correction = 5;
  VekEAutoExposureCalc0::CalcInfo info{};
  ASSERT_EQ(0, calc.CalcAE(&correction, result.get(), &info, -2, 2));  // no valid cell
  EXPECT_EQ(0.0, correction);
  EXPECT_EQ(0.0, info.m_MeanEV[0]);
  EXPECT_EQ(0.0, info.m_HighlightEV[2]);

  const int32_t grey = static_cast<int32_t>(std::ceil(0.13 * 4095));  // 533: EV just above 0
  VekEISScanAutoResult::AreaStat& cell = result->Cell(1, 2);
  cell.m_AvgPixel = {grey, grey, grey, grey};
  cell.m_Count[0] = cell.m_Count[1] = cell.m_Count[2] = 100;
  cell.m_AvgValid = 1;
  ASSERT_EQ(0, calc.CalcAE(&correction, result.get(), &info, -2, 2));
  for (int32_t c = 0; c < 3; ++c) {
    EXPECT_NEAR(std::log(grey / 4095.0 / 0.13) / std::log(2), info.m_MeanEV[c], 1e-12);
    // One entry of weight 1: 88 % of it rounds down to 0, met by the first (empty) bin.
    EXPECT_EQ(0.0, info.m_HighlightEV[c]);
  }
  EXPECT_NEAR(-info.m_MeanEV[0], info.m_Correction, 1e-12);

  // A dark scene wants more than two stops: clamped to 2, the record keeps the computed value.
  cell.m_AvgPixel = {60, 60, 60, 60};
  ASSERT_EQ(0, calc.CalcAE(&correction, result.get(), &info, -2, 2));
  EXPECT_GT(info.m_Correction, 2.5);
  EXPECT_EQ(2.0, correction);
  cell.m_AvgPixel = {4095, 4095, 4095, 4095};
  ASSERT_EQ(0, calc.CalcAE(&correction, result.get(), &info, -2, 2));
  EXPECT_LT(info.m_Correction, -2.5);
  EXPECT_EQ(-2.0, correction);
}

// Refused: raw statistics, an empty cell rectangle, and a zero channel range (every relative
// level would be infinite); the output stays untouched.
TEST(AutoExposure, RefusedResults) {
  VekEAutoExposureCalc0 calc;
  auto result = std::make_unique<VekEISScanAutoResult>();
  result->m_PixelFormat = 48;
  result->m_MaxPixel = {4095, 4095, 4095, 0};
  result->m_AreaRect = {0, 0, 2, 2};
  result->Cell(0, 0).m_AvgPixel = {300, 300, 300, 300};
  result->Cell(0, 0).m_Count[0] = result->Cell(0, 0).m_Count[1] = result->Cell(0, 0).m_Count[2] = 10;
  result->Cell(0, 0).m_AvgValid = 1;
  double correction = 7;
  ASSERT_EQ(0, calc.CalcAE(&correction, result.get(), nullptr, -2, 2));

  correction = 7;
  result->m_PixelFormat = 17;
  EXPECT_EQ(-1, calc.CalcAE(&correction, result.get(), nullptr, -2, 2));
  result->m_PixelFormat = 48;
  result->m_AreaRect = {1, 1, 1, 2};
  EXPECT_EQ(-1, calc.CalcAE(&correction, result.get(), nullptr, -2, 2));
  result->m_AreaRect = {0, 0, 2, 2};
  result->m_BlackPixel = {0, 4095, 0, 0};
  EXPECT_EQ(-1, calc.CalcAE(&correction, result.get(), nullptr, -2, 2));
  EXPECT_EQ(7.0, correction);
  EXPECT_EQ(-1, calc.CalcAE(&correction, nullptr, nullptr, -2, 2));
}


// log2 as the calculator takes it, and the EV of a level relative to the range.
double Log2(double x) { return std::log(x) / std::log(2); }

// A cell of one mean colour (blue, green, red above black), the same count in every channel
// and no deviation.
void SetPlainCell(VekEISScanAutoResult* result, int32_t x, int32_t y, const int64_t bgr[3], int32_t count) {
  VekEISScanAutoResult::AreaStat& cell = result->Cell(x, y);
  cell.m_AvgPixel = {static_cast<int32_t>(result->m_BlackPixel.b + bgr[0]),
                     static_cast<int32_t>(result->m_BlackPixel.g + bgr[1]),
                     static_cast<int32_t>(result->m_BlackPixel.r + bgr[2]), 0};
  cell.m_Count[0] = cell.m_Count[1] = cell.m_Count[2] = count;
  cell.m_StDev = {0, 0, 0};
  cell.m_AvgValid = 1;
}

// A result over a wide range, so that cell means stand for levels to a few parts in 10^8.
std::unique_ptr<VekEISScanAutoResult> MakeWideResult(int32_t cells) {
  auto result = std::make_unique<VekEISScanAutoResult>();
  result->m_PixelFormat = 48;
  result->m_MaxPixel = {1 << 30, 1 << 30, 1 << 30, 0};
  result->m_BlackPixel = {0, 0, 0, 0};
  result->m_AreaRect = {0, 0, cells, 1};
  return result;
}

// The worked example: mean levels (-1, -0.5, -0.8) EV and highlight levels (2, 2.5, 3.2) EV give
// the candidates 1, 0.5, 0.8, 0.709, 0.209, -0.491; sorted, the second and third (0.209 and 0.5)
// make 0.3545 EV. The means come from one heavy cell, the highlights from three light ones that
// carry no level weight (their weight rounds to 0 against the heavy cell's) but enter the
// highlight histograms with their chroma; the matrix doubles, so that the bright cells need no
// clipping.
TEST(AutoExposure, WorkedExampleOfTheSortedCandidates) {
  auto result = MakeWideResult(4);
  const double L = 1 << 30, a = 0.13;
  const double meanEV[3] = {-1.0, -0.5, -0.8}, highEV[3] = {2.0, 2.5, 3.2};
  int64_t dark[3], bright[3];
  for (int32_t c = 0; c < 3; ++c) {
    dark[c] = std::llround(a * std::pow(2.0, meanEV[c]) * L / 2);
    bright[c] = std::llround(a * std::pow(2.0, highEV[c]) * L / 2);
  }
  SetPlainCell(result.get(), 0, 0, dark, 1000);  // weight 30
  for (int32_t x = 1; x < 4; ++x) SetPlainCell(result.get(), x, 0, bright, 1);  // weight 0
  const _VEKZMATRIX3 twice{{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}};
  VekEAutoExposureCalc0 calc;
  ASSERT_EQ(0, calc.SetCalcInfo(1, 1, &twice));
  double correction = 99;
  VekEAutoExposureCalc0::CalcInfo info{};
  ASSERT_EQ(0, calc.CalcAE(&correction, result.get(), &info, -2, 2));
  for (int32_t c = 0; c < 3; ++c) {
    EXPECT_NEAR(meanEV[c], info.m_MeanEV[c], 1e-6) << c;
    EXPECT_NEAR(highEV[c], info.m_HighlightEV[c], 1e-6) << c;
  }
  const double T = Log2(0.85 / 0.13);
  // The second and third smallest candidates: T - highlight 1 and -mean 1.
  EXPECT_NEAR(((T - info.m_HighlightEV[1]) + -info.m_MeanEV[1]) / 2, info.m_Correction, 1e-12);
  EXPECT_NEAR(0.3545, correction, 5e-5);
  EXPECT_EQ(info.m_Correction, correction);

  if (tavrintest::NumpyPython() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy (python3-numpy) is missing");
  ExposureScene scene{{1 << 30, 1 << 30, 1 << 30}, {0, 0, 0}, 1, 1, twice, {0.13, 0, 99, 0.85, 88, 64, 0.01}, -2, 2};
  ExpectAsTheModel(scene, *result, correction, info);
}

// The working quantities with the defaults, each seen in the calculator's results:
// - T (2.7090): a black cell has the mean level -5 and no highlight, so the candidates are
//   T, T, T, 5, 5, 5 and the correction is T;
// - Q (a / 32): a cell 1 % below it counts as -5 EV, one 1 % above it has its own level;
// - E (2.9434) and s (10.8717 bins per EV): the levels where the bin values 4 | 5 and 59 | 60
//   meet are a^2 * 2^((k - 0.5) / s); two neutral cells 2e-7 apart on either side of such a level
//   fall into two bins (the highlight is the darker cell's level), two on one side share a bin (the
//   highlight is their mean's level);
// - U (69.2 at L = 4095): a cell 10 above black divides its deviation by U, which sets its weight
//   against a bright cell's and so the weighted mean.
// Each within 1e-9 of the same quantities in double.
TEST(AutoExposure, WorkingQuantitiesInTheResults) {
  const double a = 0.13, E = Log2(1 / a), T = Log2(0.85 / a), s = 64 / (2 * E);
  EXPECT_NEAR(2.9434, E, 5e-5);
  EXPECT_NEAR(2.7090, T, 5e-5);
  EXPECT_NEAR(10.8717, s, 5e-5);
  VekEAutoExposureCalc0 calc;
  double correction = 0;
  VekEAutoExposureCalc0::CalcInfo info{};
  {
    auto result = MakeWideResult(1);
    const int64_t black[3] = {0, 0, 0};
    SetPlainCell(result.get(), 0, 0, black, 10);
    ASSERT_EQ(0, calc.CalcAE(&correction, result.get(), &info, -10, 10));
    EXPECT_EQ(-5.0, info.m_MeanEV[1]);
    EXPECT_EQ(0.0, info.m_HighlightEV[1]);
    EXPECT_NEAR(T, correction, 1e-9);
  }
  {
    const double L = 1 << 30;
    const int64_t q = static_cast<int64_t>(a / 32 * L);
    struct {
      int64_t level;
      double want;
    } const cases[] = {{q * 99 / 100, -5.0}, {q * 101 / 100, Log2(static_cast<double>(q * 101 / 100) / L / a)}};
    for (const auto& one : cases) {
      auto result = MakeWideResult(1);
      const int64_t grey[3] = {one.level, one.level, one.level};
      SetPlainCell(result.get(), 0, 0, grey, 10);
      ASSERT_EQ(0, calc.CalcAE(&correction, result.get(), &info, -10, 10));
      for (int32_t c = 0; c < 3; ++c) EXPECT_NEAR(one.want, info.m_MeanEV[c], 1e-9) << one.level;
    }
  }
  {
    const double L = 1 << 30, eps = 2e-7;
    for (const int32_t k : {5, 60}) {
      const double edge = a * a * std::pow(2.0, (k - 0.5) / s) * L;
      const double pairs[3][2] = {{1 - eps, 1 + eps}, {1 - 3 * eps, 1 - eps}, {1 + eps, 1 + 3 * eps}};
      for (int32_t p = 0; p < 3; ++p) {
        SCOPED_TRACE(testing::Message() << "bin value " << k << ", pair " << p);
        auto result = MakeWideResult(2);
        const int64_t x = std::llround(edge * pairs[p][0]), y = std::llround(edge * pairs[p][1]);
        const int64_t first[3] = {x, x, x}, second[3] = {y, y, y};
        SetPlainCell(result.get(), 0, 0, first, 10);
        SetPlainCell(result.get(), 1, 0, second, 10);
        ASSERT_EQ(0, calc.CalcAE(&correction, result.get(), &info, -10, 10));
        const double want = p == 0 ? Log2(x / L / a) : Log2(((x + y) / 2) / L / a);
        for (int32_t c = 0; c < 3; ++c) EXPECT_NEAR(want, info.m_HighlightEV[c], 1e-9) << c;
      }
    }
  }
  {
    auto result = std::make_unique<VekEISScanAutoResult>();
    result->m_PixelFormat = 48;
    result->m_MaxPixel = {4095, 4095, 4095, 0};
    result->m_AreaRect = {0, 0, 2, 1};
    const double L = 4095, U = L * a * a;
    EXPECT_NEAR(69.2, U, 0.01);
    const int64_t dim[3] = {10, 10, 10}, lit[3] = {1000, 1000, 1000};
    SetPlainCell(result.get(), 0, 0, dim, 100);
    SetPlainCell(result.get(), 1, 0, lit, 100);
    result->Cell(0, 0).m_StDev = {20, 20, 20};
    result->Cell(1, 0).m_StDev = {500, 500, 500};
    const int64_t wDim = static_cast<int64_t>(std::floor(300 * (20 / U + 0.01) + 0.5));
    const int64_t wLit = static_cast<int64_t>(std::floor(300 * (500 / 1000.0 + 0.01) + 0.5));
    ASSERT_LT(wDim, wLit);
    const double vDim = static_cast<double>(wDim * 256 / wLit), vLit = 256;
    const double want = (-5.0 * std::sqrt(vDim) + Log2(1000 / L / a) * std::sqrt(vLit)) / (std::sqrt(vDim) + std::sqrt(vLit));
    ASSERT_EQ(0, calc.CalcAE(&correction, result.get(), &info, -10, 10));
    for (int32_t c = 0; c < 3; ++c) EXPECT_NEAR(want, info.m_MeanEV[c], 1e-9) << c;
  }
}

}  // namespace
