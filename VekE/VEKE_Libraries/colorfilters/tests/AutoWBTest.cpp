// Automatic white balance: the light classes and their mixing on cells whose difference colours
// have known temperatures, the checks that keep a cell out, defaults and clamping, and the
// under-water variant with its model and fallback.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "VekEAutoWBCalc0.h"
#include "VekEISScanAutoResult.h"
#include "VekZBase.h"
#include "VekZColorCIE.h"
#include "VekZWBCalc.h"

namespace {

// The colour of one cell's specular difference (blue, green, red) and its luminance fraction.
struct CellColour {
  double d[3];
  double lumFraction = 0.2;  // (A - B) / A of the luminance
};

class AutoWB : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(VekZBase::Init(), 0); }
  void SetUp() override {
    auto* calc = new VekZWBCalc;
    ASSERT_EQ(calc->Init({2.0, 1.5}, 5000, 0, VekZColorCIE::m_V3sRGB, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, 0, nullptr, nullptr, nullptr),
              0);
    m_Calc.ReleaseAndSet(calc);
  }

  // The difference colour of a temperature and tint, green = green.
  CellColour Colour(double kelvin, double tint, double green = 1000) const {
    double r = 0, b = 0;
    EXPECT_EQ(m_Calc.PeekContents()->Kelvin2WB(&r, &b, kelvin, tint), 0) << kelvin << " K " << tint;
    return {{green / b, green, green / r}};
  }

  // A 12-bit result whose cells (left to right on row 0) carry the colours.
  static std::unique_ptr<VekEISScanAutoResult> Result(const std::vector<CellColour>& cells) {
    auto result = std::make_unique<VekEISScanAutoResult>();
    result->m_PixelFormat = 48;
    result->m_MaxPixel = {4095, 4095, 4095, 4095};
    result->m_BlackPixel = {64, 64, 64, 64};
    result->m_AreaRect = {0, 0, static_cast<int32_t>(cells.size()), 1};
    for (size_t i = 0; i < cells.size(); ++i) {
      VekEISScanAutoResult::AreaStat& cell = result->Cell(static_cast<int32_t>(i), 0);
      const double dL = (cells[i].d[0] + cells[i].d[1] + cells[i].d[2]) / 3;
      for (int c = 0; c < 3; ++c) {
        cell.m_SpecularB[c] = 64 + 300;
        cell.m_SpecularA[c] = 64 + 300 + cells[i].d[c];
      }
      // A - kL = dL / fraction, B = A - dL.
      cell.m_SpecularA[3] = 64 + dL / cells[i].lumFraction;
      cell.m_SpecularB[3] = cell.m_SpecularA[3] - dL;
      cell.m_SpecularValid = 1;
    }
    return result;
  }

  VekZObjContainer<VekZWBCalc> m_Calc;
};

// Two cells: 6000 K with offset 0.003 enters classes 0, 1 and 2 with the weights
// 22.01 + 39.23 + 0.7 * 52.47 * 0.96; 3000 K with offset 0 only class 3, 0.1 * 101.45.
TEST_F(AutoWB, ClassesWeighAndMixTheCells) {
  const CellColour a = Colour(6000, 0.003), b = Colour(3000, 0.0, 700);
  const double wa = 22.0126 + 39.2305 + 0.7 * 52.4708 * 0.96, wb = 0.1 * 101.4493;
  const double g = wa * a.d[1] + wb * b.d[1];
  const double expectR = g / (wa * a.d[2] + wb * b.d[2]), expectB = g / (wa * a.d[0] + wb * b.d[0]);

  VekEAutoWBCalc0 calc;
  ASSERT_EQ(calc.SetCalcInfo(m_Calc), 0);
  auto result = Result({a, b});
  double r = 0, bl = 0;
  VekEAutoWBCalc0::CalcInfo info{};
  ASSERT_EQ(calc.CalcAWB(&r, &bl, result.get(), &info, 0.1, 9.9), 0);
  EXPECT_NEAR(r, expectR, expectR * 2e-4);
  EXPECT_NEAR(bl, expectB, expectB * 2e-4);
  EXPECT_EQ(info.m_Valid, 1);
  // The cell order does not matter; a cell alone gives its own gains.
  auto swapped = Result({b, a});
  double r2 = 0, b2 = 0;
  ASSERT_EQ(calc.CalcAWB(&r2, &b2, swapped.get(), nullptr, 0.1, 9.9), 0);
  EXPECT_NEAR(r2, r, 1e-12);
  auto alone = Result({a});
  ASSERT_EQ(calc.CalcAWB(&r2, &b2, alone.get(), nullptr, 0.1, 9.9), 0);
  EXPECT_NEAR(r2, a.d[1] / a.d[2], 1e-9);
  EXPECT_NEAR(b2, a.d[1] / a.d[0], 1e-9);
}

// One cell of a scene: whether it counts (the result is its own colour) or the defaults come
// back (1.8, 1.4 set as gains).
TEST_F(AutoWB, CellChecks) {
  struct Case {
    const char* name;
    double kelvin, tint;
    double smallest;  // the smallest channel difference; 0: as Colour gives it
    double lumFraction;
    double lowest, highest;
    bool counts;
  };
  const Case cases[] = {
      {"offset 0.016 is in no class", 5000, 0.016, 0, 0.2, 0.1, 9.9, false},
      {"offset 0.011 near 5300 K counts in class 2", 5300, 0.011, 0, 0.2, 0.1, 9.9, true},
      {"12-bit dark threshold 32: 32 is too dark", 5300, 0.005, 32, 0.2, 0.1, 9.9, false},
      {"12-bit dark threshold 32: 33 counts", 5300, 0.005, 33, 0.2, 0.1, 9.9, true},
      {"luminance difference 0.029 too small", 5800, 0.003, 0, 0.029, 0.1, 9.9, false},
      {"luminance difference 0.03 counts", 5800, 0.003, 0, 0.03, 0.1, 9.9, true},
      {"luminance difference 0.33 counts", 5800, 0.003, 0, 0.33, 0.1, 9.9, true},
      {"luminance difference 0.34 too large", 5800, 0.003, 0, 0.34, 0.1, 9.9, false},
      {"gains beyond the highest limit", 5800, 0.003, 0, 0.2, 0.1, 1.0, false},
      {"gains below the lowest limit", 5800, 0.003, 0, 0.2, 3.0, 9.9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CellColour colour = Colour(c.kelvin, c.tint);
    if (c.smallest > 0) {
      const double m = std::min({colour.d[0], colour.d[1], colour.d[2]});
      for (double& v : colour.d) v = (v == m) ? c.smallest : v * c.smallest / m;
    }
    colour.lumFraction = c.lumFraction;
    VekEAutoWBCalc0 calc;
    ASSERT_EQ(calc.SetCalcInfo(m_Calc), 0);
    ASSERT_EQ(calc.SetDefaultGain(1.8, 1.4), 0);
    auto result = Result({colour});
    double r = 0, b = 0;
    ASSERT_EQ(calc.CalcAWB(&r, &b, result.get(), nullptr, c.lowest, c.highest), 0);
    if (c.counts) {
      EXPECT_NEAR(r, colour.d[1] / colour.d[2], 1e-9);
      EXPECT_NEAR(b, colour.d[1] / colour.d[0], 1e-9);
    } else {
      EXPECT_DOUBLE_EQ(r, std::clamp(1.8, c.lowest, c.highest));
      EXPECT_DOUBLE_EQ(b, std::clamp(1.4, c.lowest, c.highest));
    }
  }
}

TEST_F(AutoWB, DefaultsClampingAndRefusals) {
  auto flat = Result({});
  VekEAutoWBCalc0 calc;
  double r = -5, b = -5;
  // No calculator: -1, outputs untouched.
  EXPECT_EQ(calc.CalcAWB(&r, &b, flat.get(), nullptr, 0.1, 9.9), -1);
  EXPECT_EQ(r, -5);
  ASSERT_EQ(calc.SetCalcInfo(m_Calc), 0);
  EXPECT_EQ(calc.CalcAWB(nullptr, &b, flat.get(), nullptr, 0.1, 9.9), -1);
  EXPECT_EQ(calc.CalcAWB(&r, &b, nullptr, nullptr, 0.1, 9.9), -1);

  // The default temperature's gains.
  double kr = 0, kb = 0;
  ASSERT_EQ(m_Calc.PeekContents()->Kelvin2WB(&kr, &kb, 5200, 0.003), 0);
  ASSERT_EQ(calc.CalcAWB(&r, &b, flat.get(), nullptr, 0.1, 9.9), 0);
  EXPECT_DOUBLE_EQ(r, kr);
  EXPECT_DOUBLE_EQ(b, kb);

  // Default gains within the limits come back unchanged; a red gain of 12 is clamped to 9.9
  // while the record keeps 12.
  ASSERT_EQ(calc.SetDefaultGain(1.8, 1.4), 0);
  ASSERT_EQ(calc.CalcAWB(&r, &b, flat.get(), nullptr, 0.1, 9.9), 0);
  EXPECT_EQ(r, 1.8);
  EXPECT_EQ(b, 1.4);
  ASSERT_EQ(calc.SetDefaultGain(12, 0.05), 0);
  VekEAutoWBCalc0::CalcInfo info{};
  ASSERT_EQ(calc.CalcAWB(&r, &b, flat.get(), &info, 0.1, 9.9), 0);
  EXPECT_EQ(r, 9.9);
  EXPECT_EQ(b, 0.1);
  EXPECT_EQ(info.m_GainR, 12);
  EXPECT_EQ(info.m_GainB, 0.05);
  EXPECT_EQ(info.m_Valid, 1);

  // A default temperature without gains fails even when cells were found.
  ASSERT_EQ(calc.SetDefaultKelvin(500, 0), 0);
  auto scene = Result({Colour(5800, 0.003)});
  EXPECT_EQ(calc.CalcAWB(&r, &b, scene.get(), nullptr, 0.1, 9.9), -1);
  VekEAutoWBCalcUW0 water;
  ASSERT_EQ(water.SetCalcInfo(m_Calc), 0);
  ASSERT_EQ(water.SetDefaultKelvin(500, 0), 0);
  EXPECT_EQ(water.CalcAWB(&r, &b, scene.get(), nullptr, 0.1, 9.9), -1);

  // Cells without specular colours (a raw scan) give the defaults.
  auto raw = Result({Colour(5800, 0.003)});
  raw->Cell(0, 0).m_SpecularValid = 0;
  ASSERT_EQ(calc.SetDefaultGain(1.8, 1.4), 0);
  ASSERT_EQ(calc.CalcAWB(&r, &b, raw.get(), nullptr, 0.1, 9.9), 0);
  EXPECT_EQ(r, 1.8);
}

// Daylight seen through water: the chromaticity of 6500 K daylight moved by depth 300.
class AutoWBWater : public AutoWB {
 protected:
  CellColour WaterColour(double depth, double green = 1000) const {
    _VEKZVECTOR2 day{}, xy{};
    EXPECT_EQ(VekZColorCIE::CalcxyDaylight(&day, 6500), 0);
    EXPECT_EQ(VekZColorCIE::CalcWDGF2xy(&xy, day, depth, 0), 0);
    double r = 0, b = 0;
    EXPECT_EQ(m_Calc.PeekContents()->xy2WB(&r, &b, xy, false), 0);
    return {{green / b, green, green / r}};
  }
};

TEST_F(AutoWBWater, UnderWaterModelAndFallback) {
  VekEAutoWBCalcUW0 water;
  EXPECT_EQ(water.m_EnvDark, 0.003);
  EXPECT_EQ(water.m_EnvDiffMin, 0.02);
  EXPECT_EQ(water.m_EnvDiffMax, 0.33);
  ASSERT_EQ(water.SetCalcInfo(m_Calc), 0);
  ASSERT_EQ(water.SetDefaultGain(1.8, 1.4), 0);
  const CellColour deep = WaterColour(300);
  double r = 0, b = 0;

  // A cell that fits the model strictly gives its own colour.
  auto scene = Result({deep});
  ASSERT_EQ(water.CalcAWB(&r, &b, scene.get(), nullptr, 0.1, 9.9), 0);
  EXPECT_NEAR(r, deep.d[1] / deep.d[2], 1e-9);
  EXPECT_NEAR(b, deep.d[1] / deep.d[0], 1e-9);

  // Too dark for the strict checks (the under-water threshold of 12 bits is 12), still fitted
  // by the fallback; method 0 finds nothing in it.
  CellColour dark = deep;
  const double m = std::min({dark.d[0], dark.d[1], dark.d[2]});
  for (double& v : dark.d) v *= 10.0 / m;
  auto darkScene = Result({dark});
  ASSERT_EQ(water.CalcAWB(&r, &b, darkScene.get(), nullptr, 0.1, 9.9), 0);
  EXPECT_NEAR(r, deep.d[1] / deep.d[2], 1e-9);
  EXPECT_NEAR(b, deep.d[1] / deep.d[0], 1e-9);
  VekEAutoWBCalc0 plain;
  ASSERT_EQ(plain.SetCalcInfo(m_Calc), 0);
  ASSERT_EQ(plain.SetDefaultGain(1.8, 1.4), 0);
  ASSERT_EQ(plain.CalcAWB(&r, &b, darkScene.get(), nullptr, 0.1, 9.9), 0);
  EXPECT_EQ(r, 1.8);

  // A strictly fitted cell outweighs the fallback whatever the order.
  const CellColour deeper = WaterColour(150);
  for (auto cells : {std::vector<CellColour>{dark, deeper}, std::vector<CellColour>{deeper, dark}}) {
    auto mixed = Result(cells);
    ASSERT_EQ(water.CalcAWB(&r, &b, mixed.get(), nullptr, 0.1, 9.9), 0);
    EXPECT_NEAR(r, deeper.d[1] / deeper.d[2], 1e-9);
  }

  // Daylight in air at 5800 K passes the model at depth 0 or the classes: its own gains within
  // 5 %.
  const CellColour air = Colour(5800, 0.003);
  auto airScene = Result({air});
  ASSERT_EQ(water.CalcAWB(&r, &b, airScene.get(), nullptr, 0.1, 9.9), 0);
  EXPECT_NEAR(r, air.d[1] / air.d[2], 0.05 * r);
}

}  // namespace
