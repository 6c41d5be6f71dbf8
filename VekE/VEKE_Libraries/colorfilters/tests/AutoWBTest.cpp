// Automatic white balance: the light classes and their mixing on cells whose difference colours
// have known temperatures, the checks that keep a cell out, defaults and clamping, and the
// under-water variant with its model and fallback; both calculators against the numpy model of
// their description (tests/model/auto_wb_model.py) on tables of scenes.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestCommands.h"
#include "TestFolders.h"
#include "TestSkip.h"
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


// The model's comparison: one scene of cells (A and B colours), its levels, limits and defaults.
struct ModelCell {
  double a[4], b[4];
  bool valid = true;
};

struct ModelScene {
  std::string name;
  bool water = false;
  double lowest = 0.1, highest = 9.9;
  bool defaultGain = false;
  double defaults[2] = {5200, 0.003};  // gains, or a temperature and black-body offset
  int32_t max = 4095, black = 64;
  std::vector<ModelCell> cells;
};

class AutoWBModel : public AutoWBWater {
 protected:
  // A cell of the difference colour above a B colour of the given level (above black).
  static ModelCell Cell(const CellColour& colour, const ModelScene& scene, double level = 300) {
    ModelCell cell{};
    const double dL = (colour.d[0] + colour.d[1] + colour.d[2]) / 3;
    for (int c = 0; c < 3; ++c) {
      cell.b[c] = scene.black + level;
      cell.a[c] = cell.b[c] + colour.d[c];
    }
    cell.a[3] = scene.black + dL / colour.lumFraction;
    cell.b[3] = cell.a[3] - dL;
    return cell;
  }

  static std::unique_ptr<VekEISScanAutoResult> Result(const ModelScene& scene) {
    auto result = std::make_unique<VekEISScanAutoResult>();
    result->m_PixelFormat = 48;
    result->m_MaxPixel = {scene.max, scene.max, scene.max, scene.max};
    result->m_BlackPixel = {scene.black, scene.black, scene.black, scene.black};
    // Rows of 100 cells, one grid row short of the cells at each end, so that the area's
    // bounds are read.
    const int32_t n = static_cast<int32_t>(scene.cells.size());
    result->m_AreaRect = {2, 3, 2 + std::min(n, 100), 3 + (n + 99) / 100};
    for (int32_t i = 0; i < n; ++i) {
      VekEISScanAutoResult::AreaStat& cell = result->Cell(2 + i % 100, 3 + i / 100);
      for (int c = 0; c < 4; ++c) {
        cell.m_SpecularA[c] = scene.cells[static_cast<size_t>(i)].a[c];
        cell.m_SpecularB[c] = scene.cells[static_cast<size_t>(i)].b[c];
      }
      cell.m_SpecularValid = scene.cells[static_cast<size_t>(i)].valid ? 1 : 0;
    }
    // A cell outside the area that would change every result.
    VekEISScanAutoResult::AreaStat& outside = result->Cell(1, 3);
    outside = result->Cell(2, 3);
    for (int c = 0; c < 3; ++c) outside.m_SpecularA[c] += (c + 1) * 500;
    outside.m_SpecularValid = 1;
    return result;
  }

  // The model's status and four gains for the scene; false when it did not run.
  bool RunModel(const ModelScene& scene, const VekEISScanAutoResult& result, std::vector<double>* out) const {
    static const std::string folder = tavrintest::MakeProcessFolder("/tmp/veke-autowb-model-XXXXXX");
    const std::string in = folder + "/scene";
    const VekZWBCalc& calc = *m_Calc.PeekContents();
    {
      std::ofstream f(in);
      f.precision(17);
      const VekEAutoWBCalc0 plain;
      const VekEAutoWBCalcUW0 water;
      const VekEAutoWBCalc0& environment = scene.water ? water : plain;
      for (int c = 0; c < 3; ++c) f << scene.max << " ";
      for (int c = 0; c < 4; ++c) f << scene.black << " ";
      f << environment.m_EnvDark << " " << environment.m_EnvDiffMin << " " << environment.m_EnvDiffMax << " "
        << scene.lowest << " " << scene.highest << " " << (scene.water ? 1 : 0) << " ";
      double r = scene.defaults[0], b = scene.defaults[1];
      const int16_t st = scene.defaultGain ? 0 : calc.Kelvin2WB(&r, &b, scene.defaults[0], scene.defaults[1]);
      f << st << " " << r << " " << b << "\n";
      const _VEKZRECT& area = result.m_AreaRect;
      for (int32_t y = area.top; y < area.bottom; ++y)
        for (int32_t x = area.left; x < area.right; ++x) {
          const VekEISScanAutoResult::AreaStat& cell = result.Cell(x, y);
          if (!cell.m_SpecularValid) continue;
          for (double v : cell.m_SpecularA) f << v << " ";
          for (double v : cell.m_SpecularB) f << v << " ";
          // What the converters answer for the cell's gains (only asked for gains within the
          // limits, as the calculators ask).
          const double dB = cell.m_SpecularA[0] - cell.m_SpecularB[0], dG = cell.m_SpecularA[1] - cell.m_SpecularB[1],
                       dR = cell.m_SpecularA[2] - cell.m_SpecularB[2];
          const double rR = dG / dR, rB = dG / dB;
          double kelvin = 0, tint = 0, depth = 0, shape = 0, fitKelvin = 0, fitTint = 0;
          int16_t kelvinSt = -1, fitSt = -1;
          if (rR >= scene.lowest && rR <= scene.highest && rB >= scene.lowest && rB <= scene.highest) {
            kelvinSt = calc.WB2Kelvin(&kelvin, rR, rB, &tint);
            _VEKZVECTOR2 xy{0, 0};
            fitSt = calc.WB2xy(&xy, rR, rB);
            if (fitSt == 0) fitSt = VekZColorCIE::Calcxy2DaylightWDGF(&depth, &shape, &fitKelvin, &fitTint, xy, 7);
          }
          f << kelvinSt << " " << kelvin << " " << tint << " " << fitSt << " " << depth << " " << shape << " "
            << fitKelvin << "\n";
        }
    }
    bool ok = false;
    const std::string text = tavrintest::CommandOutput(std::string(tavrintest::NumpyPython()) + " '" +
                                                           TAVRIN_SOURCE_DIR +
                                                           "/VekE/VEKE_Libraries/colorfilters/tests/model/"
                                                           "auto_wb_model.py' '" +
                                                           in + "'",
                                                       &ok);
    std::istringstream lines(text);
    out->clear();
    for (double v; lines >> v;) out->push_back(v);
    return ok && (out->size() == 5 || (out->size() == 1 && (*out)[0] != 0));
  }

  // Cells of random light: black-body and daylight colours over 2000 to 12500 K and offsets
  // beyond every class, daylight under water of any depth, colours of no light, dark cells,
  // luminance differences inside and outside the window, and cells without specular colours.
  std::vector<ModelCell> RandomCells(const ModelScene& scene, uint32_t seed, int count) const {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> mired(80, 500), tint(-0.015, 0.02), unit(0, 1);
    std::vector<ModelCell> cells;
    while (static_cast<int>(cells.size()) < count) {
      const double kind = unit(random);
      const double green = 4 + 600 * unit(random) * unit(random);
      CellColour colour{};
      if (kind < 0.55) {
        double r = 0, b = 0;
        if (m_Calc.PeekContents()->Kelvin2WB(&r, &b, 1e6 / mired(random), tint(random)) != 0) continue;
        colour = {{green / b, green, green / r}};
      } else if (kind < 0.8) {
        // Daylight under water; the deepest lights lie outside the camera's gains.
        _VEKZVECTOR2 day{}, xy{};
        double r = 0, b = 0;
        if (VekZColorCIE::CalcxyDaylight(&day, 4000 + 6000 * unit(random)) != 0 ||
            VekZColorCIE::CalcWDGF2xy(&xy, day, 1800 * unit(random), 0) != 0 ||
            m_Calc.PeekContents()->xy2WB(&r, &b, xy, false) != 0)
          continue;
        colour = {{green / b, green, green / r}};
      } else {
        colour = {{green * (0.2 + 2 * unit(random)), green, green * (0.2 + 2 * unit(random))}};
      }
      colour.lumFraction = 0.01 + 0.4 * unit(random);
      ModelCell cell = Cell(colour, scene, 50 + 1500 * unit(random));
      cell.valid = unit(random) > 0.1;
      cells.push_back(cell);
    }
    return cells;
  }
};

// Both calculators against the model: the description's cases (the two cells of 6000 K and
// 3000 K, offsets 0.016 and 0.011, the 12-bit dark thresholds, clamped defaults, a default
// temperature without gains, the under-water fallback before and after a strictly fitted cell)
// and random scenes. Gains agree within 1e-9 of their size.
TEST_F(AutoWBModel, MatchesTheModel) {
  if (tavrintest::NumpyPython() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy (python3-numpy) is missing");
  std::vector<ModelScene> scenes;
  auto add = [&](ModelScene scene, const std::vector<CellColour>& colours) {
    for (const CellColour& colour : colours) scene.cells.push_back(Cell(colour, scene));
    scenes.push_back(scene);
  };
  auto smallest = [](CellColour colour, double to) {
    const double m = std::min({colour.d[0], colour.d[1], colour.d[2]});
    for (double& v : colour.d) v *= to / m;
    return colour;
  };
  add({"6000 K at 0.003 and 3000 K at 0"}, {Colour(6000, 0.003), Colour(3000, 0.0, 700)});
  add({"offset 0.016 in no class, 0.011 near 5300 K in class 2"}, {Colour(5000, 0.016), Colour(5300, 0.011, 500)});
  add({"offset 0.016 alone gives the defaults"}, {Colour(5000, 0.016)});
  add({"12-bit dark threshold 32"}, {smallest(Colour(5300, 0.005), 32), smallest(Colour(3300, 0.0), 33)});
  add({"under water: 12-bit dark threshold 12", true},
      {smallest(WaterColour(300), 12), smallest(WaterColour(200), 13)});
  {
    ModelScene clamp{"defaults 12 and 0.05 clamped"};
    clamp.defaultGain = true;
    clamp.defaults[0] = 12;
    clamp.defaults[1] = 0.05;
    add(clamp, {});
    clamp.name = "defaults 1.8 and 1.4 unchanged";
    clamp.defaults[0] = 1.8;
    clamp.defaults[1] = 1.4;
    add(clamp, {Colour(5000, 0.016)});
    ModelScene none{"a default temperature without gains"};
    none.defaults[0] = 500;
    none.defaults[1] = 0;
    add(none, {Colour(5800, 0.003)});
  }
  {
    ModelScene limits{"gain limits keep cells out"};
    limits.lowest = 0.9;
    limits.highest = 1.6;
    add(limits, {Colour(6500, 0.003), Colour(3000, 0.0), Colour(9000, 0.003), Colour(5200, 0.003)});
  }
  const CellColour dark = smallest(WaterColour(300), 10);
  add({"under water: the fallback alone", true}, {dark});
  add({"under water: a fitted cell after the fallback", true}, {dark, WaterColour(150)});
  add({"under water: a fitted cell before the fallback", true}, {WaterColour(150), dark});
  add({"under water: air at 5800 K", true}, {Colour(5800, 0.003)});
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    ModelScene random{"random scene " + std::to_string(seed), seed % 2 == 0};
    if (seed > 4) {
      random.max = 16383;
      random.black = 512;
      random.lowest = 0.3;
      random.highest = 4;
    }
    random.cells = RandomCells(random, 560 + seed, 450);
    scenes.push_back(random);
  }

  for (const ModelScene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    const auto result = Result(scene);
    std::vector<double> want;
    ASSERT_TRUE(RunModel(scene, *result, &want));
    double r = -7, b = -7;
    VekEAutoWBCalc0::CalcInfo info{};
    int16_t st = 0;
    if (scene.water) {
      VekEAutoWBCalcUW0 calc;
      ASSERT_EQ(0, calc.SetCalcInfo(m_Calc));
      if (scene.defaultGain) calc.SetDefaultGain(scene.defaults[0], scene.defaults[1]);
      else calc.SetDefaultKelvin(scene.defaults[0], scene.defaults[1]);
      st = calc.CalcAWB(&r, &b, result.get(), &info, scene.lowest, scene.highest);
    } else {
      VekEAutoWBCalc0 calc;
      ASSERT_EQ(0, calc.SetCalcInfo(m_Calc));
      if (scene.defaultGain) calc.SetDefaultGain(scene.defaults[0], scene.defaults[1]);
      else calc.SetDefaultKelvin(scene.defaults[0], scene.defaults[1]);
      st = calc.CalcAWB(&r, &b, result.get(), &info, scene.lowest, scene.highest);
    }
    ASSERT_EQ(want[0], st);
    if (st != 0) {
      EXPECT_EQ(-7, r);
      continue;
    }
    EXPECT_NEAR(want[1], r, 1e-9 * want[1]);
    EXPECT_NEAR(want[2], b, 1e-9 * want[2]);
    EXPECT_NEAR(want[3], info.m_GainR, 1e-9 * std::fabs(want[3]));
    EXPECT_NEAR(want[4], info.m_GainB, 1e-9 * std::fabs(want[4]));
  }
}

}  // namespace
