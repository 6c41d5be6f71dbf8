// The manager's automatic results: the exposure by average on planted scan results (channels,
// limits, the fallback to green, refusals), the caches and their markers, the scan weights, the
// calculators it prepares, and one scan of a real DNG input serving all three results.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "GraphTestStandIns.h"
#include "GraphTestSupport.h"
#include "InputTestSupport.h"
#include "TestFiles.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEDevelopISManager.h"
#include "VekEISInputJpeg4Develop.h"
#include "VekEISScanAutoResult.h"
#include "VekYPathSpec.h"
#include "VekZBase.h"
#include "VekZColorCIE.h"
#include "VekZGlobalFlags.h"
#include "VekZStorageMemory.h"
#include "VekZWBCalc.h"

using M = VekEDevelopISManager;

namespace {

// A white-balance calculator whose reference is gains (r, b) at a temperature and tint.
VekZObjContainer<VekZWBCalc> Calculator(double r, double b, double kelvin, double tint) {
  EXPECT_EQ(VekZBase::Init(), 0);
  auto* calc = new VekZWBCalc();
  EXPECT_EQ(calc->Init({r, b}, kelvin, tint, VekZColorCIE::m_V3sRGB, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, 0, nullptr, nullptr, nullptr),
            0);
  return VekZObjContainer<VekZWBCalc>(calc);
}

// A scan result of 2 x 2 cells, each with the channel means (blue, green, red) over 100
// pixels; raw results carry the four colour sites instead.
VekZObjContainer<VekEISScanAutoResult> Planted(int32_t format, int32_t max, int32_t black, const double mean[3]) {
  auto* result = new VekEISScanAutoResult();
  result->m_PixelFormat = format;
  result->m_MaxPixel = {max, max, max, max};
  result->m_BlackPixel = {black, black, black, black};
  result->m_AreaRect = {3, 5, 5, 7};
  for (int32_t y = 5; y < 7; ++y)
    for (int32_t x = 3; x < 5; ++x) {
      VekEISScanAutoResult::AreaStat& cell = result->Cell(x, y);
      if (format == VekEImageTypeDefine::PF_BAYER) {
        // Sites 0 and 2 the outer channels, 1 and 3 the two greens (one brighter, one darker).
        const double site[4] = {mean[0], mean[1] + 10, mean[2], mean[1] - 10};
        for (int k = 0; k < 4; ++k) {
          cell.m_Sum[k] = static_cast<int32_t>(std::lround(site[k] * 25));
          cell.m_Count[k] = 25;
        }
      } else {
        for (int k = 0; k < 3; ++k) {
          cell.m_Sum[k] = static_cast<int32_t>(std::lround(mean[k] * 100));
          cell.m_Count[k] = 100;
        }
      }
    }
  return VekZObjContainer<VekEISScanAutoResult>(result);
}

TEST(DevelopISManagerAutoResults, ExposureByAverage) {
  const double log2of = 1.0 / std::log(2.0);
  struct Case {
    const char* name;
    int32_t format, max, black;
    double mean[3];
    bool calculator;
    double lowest, highest;
    int16_t status;
    double ev;
  };
  // Headroom 4000 above black 95; without a calculator green alone: log2(4000 * 0.18 / m).
  const Case cases[] = {
      {"green alone, one stop", 48, 4095, 95, {999, 95 + 360, 3000}, false, -2, 2, 0, 1.0},
      {"raw sites, greens 1 and 3", 17, 4095, 95, {999, 95 + 360, 3000}, false, -2, 2, 0, 1.0},
      {"above the upper limit", 48, 4095, 95, {999, 95 + 360 / 8.574, 3000}, false, -2, 2, 0, 2.0},
      {"below the lower limit", 48, 4095, 95, {999, 95 + 360 * 32, 3000}, false, -2, 2, 0, -2.0},
      {"no level above black: the upper limit", 48, 4095, 95, {999, 95, 3000}, false, -2, 2, 0, 2.0},
      {"with the calculator's 5200 K gains (2, 1.5)", 48, 4095, 95, {95 + 400, 95 + 360, 95 + 200}, true, -9, 9, 0,
       std::log(4000 * 0.18 / (600 * 0.1 + 360 * 0.6 + 400 * 0.3)) * log2of},
      {"balanced levels clipped at the headroom", 48, 4095, 95, {95 + 3900, 95 + 360, 95 + 3000}, true, -9, 9, 0,
       std::log(4000 * 0.18 / (4000 * 0.1 + 360 * 0.6 + 4000 * 0.3)) * log2of},
      {"black at saturation: no white level", 48, 4095, 4095, {4100, 4100, 4100}, false, -2, 2, -1, 0},
      {"black above saturation: no white level", 48, 4095, 5000, {5100, 5100, 5100}, true, -2, 2, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    M manager;
    if (c.calculator)
      manager.SetAutoCalcInfo(Calculator(2.0, 1.5, 5200, 0.003), manager.m_AutoCalcMatrix, manager.m_AutoCalcRatio, 8,
                              160);
    manager.m_spScanAutoResult = Planted(c.format, c.max, c.black, c.mean);
    double ev = 77;
    EXPECT_EQ(manager.CalcAutoExposureAvg(&ev, c.lowest, c.highest), c.status);
    if (c.status == 0) {
      EXPECT_NEAR(ev, c.ev, 1e-6);
      EXPECT_EQ(manager.m_AutoExposureAvg, ev);
    } else {
      EXPECT_EQ(ev, 77);
      EXPECT_EQ(manager.m_AutoExposureAvg, 100.0);
    }
  }
}

TEST(DevelopISManagerAutoResults, EmptyScansAreRefused) {
  const double mean[3] = {500, 500, 500};
  M manager;
  double ev = 77;
  manager.m_spScanAutoResult = Planted(48, 4095, 0, mean);
  const_cast<VekEISScanAutoResult*>(manager.m_spScanAutoResult.PeekContents())->m_AreaRect = {3, 6, 5, 6};
  EXPECT_EQ(manager.CalcAutoExposureAvg(&ev, -2, 2), -1);
  manager.m_spScanAutoResult = Planted(48, 4095, 0, mean);
  for (int32_t y = 5; y < 7; ++y)
    for (int32_t x = 3; x < 5; ++x) manager.m_spScanAutoResult.PeekContents()->Cell(x, y).m_Count[2] = 0;
  EXPECT_EQ(manager.CalcAutoExposureAvg(&ev, -2, 2), -1);
  EXPECT_EQ(ev, 77);
  EXPECT_EQ(manager.GetAutoExposureResult(&ev, -2, 2, static_cast<M::_AE_METHOD>(5)), -1);
  // Without a calculator the white balance and the calculator's exposure fail.
  double r = 0, b = 0;
  EXPECT_EQ(manager.CalcAutoWhiteBalance(&r, &b, 0.1, 9.9, 0), -1);
  EXPECT_EQ(manager.CalcAutoWhiteBalance(&r, &b, 0.1, 9.9, 1), -1);
  EXPECT_EQ(manager.CalcAutoExposureIR0(&ev, -2, 2), -1);
  EXPECT_EQ(manager.m_AutoWB[0], -1.0);
  // Without an input there is no chain to ask for its highlight.
  EXPECT_EQ(manager.GetHilightValue(), -1);
}

TEST(DevelopISManagerAutoResults, CachesHoldUntilFlushedAndCopied) {
  M manager;
  // Markers after construction.
  EXPECT_EQ(manager.m_AutoExposureAvg, 100.0);
  EXPECT_EQ(manager.m_AutoExposureIR0, 100.0);
  EXPECT_EQ(manager.m_AutoWB[0], -1.0);
  EXPECT_EQ(manager.m_AutoWBUnderWater[1], -1.0);
  double ev = 0, r = 0, b = 0;
  struct Row {
    const char* name;
    double* cache;
    int16_t (*ask)(M*, double*);
  };
  const Row rows[] = {
      {"average", &manager.m_AutoExposureAvg, [](M* m, double* v) { return m->GetAutoExposureResult(v, -2, 2, M::AE_METHOD_AVG); }},
      {"IR0", &manager.m_AutoExposureIR0, [](M* m, double* v) { return m->GetAutoExposureResult(v, -2, 2, M::AE_METHOD_IR0); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    *row.cache = 0.75;  // computed: served whatever the limits
    EXPECT_EQ(row.ask(&manager, &ev), 0);
    EXPECT_EQ(ev, 0.75);
    *row.cache = 100.0;  // the marker: computed again (no input: the scan fails)
    EXPECT_NE(row.ask(&manager, &ev), 0);
  }
  manager.m_AutoWB[0] = 1.7;
  manager.m_AutoWB[1] = 1.3;
  EXPECT_EQ(manager.CalcAutoWhiteBalance(&r, &b, 5, 9, 0), 0);
  EXPECT_EQ(r, 1.7);
  EXPECT_EQ(b, 1.3);
  EXPECT_EQ(manager.GetAutoWhiteBalanceResult(&r, &b, 5, 9, 0), 0);
  EXPECT_NE(manager.CalcAutoWhiteBalance(&r, &b, 5, 9, 1), 0);  // the under-water pair is apart
  manager.m_AutoWB[1] = -1.0;  // one marker: computed again
  EXPECT_NE(manager.CalcAutoWhiteBalance(&r, &b, 5, 9, 0), 0);

  // A copy takes the caches, Flush and Init forget them but not the settings.
  manager.m_AutoWB[1] = 1.3;
  manager.m_AutoExposureAvg = 0.5;
  manager.SetAutoCalcInfo(Calculator(2.0, 1.5, 5200, 0.003), manager.m_AutoCalcMatrix, manager.m_AutoCalcRatio, 8, 160);
  const double mean[3] = {500, 500, 500};
  manager.m_spScanAutoResult = Planted(48, 4095, 0, mean);
  // (the copy that Dup and Import make)
  std::unique_ptr<M> copy(manager.Dup());
  M& other = *copy;
  EXPECT_EQ(other.m_AutoWB[1], 1.3);
  EXPECT_EQ(other.m_AutoExposureAvg, 0.5);
  EXPECT_EQ(other.m_spScanAutoResult.PeekContents(), manager.m_spScanAutoResult.PeekContents());
  EXPECT_EQ(manager.FlushAutoResult(), 0);
  EXPECT_EQ(manager.m_spScanAutoResult.PeekContents(), nullptr);
  EXPECT_EQ(manager.m_AutoWB[1], -1.0);
  EXPECT_EQ(manager.m_AutoExposureAvg, 100.0);
  EXPECT_NE(manager.m_spWBCalc.PeekContents(), nullptr);
  EXPECT_EQ(other.Init(), 0);
  EXPECT_EQ(other.m_spScanAutoResult.PeekContents(), nullptr);
  EXPECT_EQ(other.m_AutoWB[1], -1.0);
  EXPECT_EQ(other.m_AutoExposureAvg, 100.0);
}

TEST(DevelopISManagerAutoResults, ScanWeightsAndCalculators) {
  M manager;
  int32_t w[3] = {1365, 1366, 1365};
  EXPECT_EQ(manager.CalcAutoScanWeight(w), -1);
  EXPECT_EQ(w[0], 1365);
  // 6500 K gains of 1, the identity and 0.1, 0.6, 0.3: 410, 2457, 1229.
  manager.SetAutoCalcInfo(Calculator(1.0, 1.0, 6500, 0.003), manager.m_AutoCalcMatrix, manager.m_AutoCalcRatio, 8, 160);
  ASSERT_EQ(manager.CalcAutoScanWeight(w), 0);
  EXPECT_EQ(w[0], 410);
  EXPECT_EQ(w[1], 2457);
  EXPECT_EQ(w[2], 1229);

  // The calculators get the manager's calculator and default white point.
  VekZObjContainer<VekEAutoWBCalc0> normal;
  VekZObjContainer<VekEAutoWBCalcUW0> water;
  manager.SetAutoWBDefaultGain(1.8, 1.4);
  ASSERT_EQ(manager.GetAutoWBCalc0(&normal), 0);
  ASSERT_EQ(manager.GetAutoWBCalcUW0(&water), 0);
  EXPECT_EQ(normal.PeekContents()->m_WBCalc.PeekContents(), manager.m_spWBCalc.PeekContents());
  EXPECT_EQ(normal.PeekContents()->m_UseDefaultGain, 1);
  EXPECT_EQ(water.PeekContents()->m_DefaultGain[1], 1.4);
  EXPECT_EQ(water.PeekContents()->m_EnvDark, 0.003);
  manager.SetAutoWBDefaultKelvin(3200, 0.001);
  ASSERT_EQ(manager.GetAutoWBCalc0(&normal), 0);
  EXPECT_EQ(normal.PeekContents()->m_UseDefaultGain, 0);
  EXPECT_EQ(normal.PeekContents()->m_DefaultKelvin, 3200);

  // A planted scan without specular colours: the default temperature's gains, cached.
  const double mean[3] = {500, 500, 500};
  manager.m_spScanAutoResult = Planted(48, 4095, 0, mean);
  double r = 0, b = 0, kr = 0, kb = 0;
  ASSERT_EQ(manager.m_spWBCalc.PeekContents()->Kelvin2WB(&kr, &kb, 3200, 0.001), 0);
  ASSERT_EQ(manager.CalcAutoWhiteBalance(&r, &b, 0.1, 9.9, 0), 0);
  EXPECT_DOUBLE_EQ(r, kr);
  EXPECT_DOUBLE_EQ(manager.m_AutoWB[1], kb);
  // The exposure calculator takes those gains and the matrix.
  VekZObjContainer<VekEAutoExposureCalc0> exposure;
  ASSERT_EQ(manager.GetAutoExposureCalc0(&exposure), 0);
  EXPECT_DOUBLE_EQ(exposure.PeekContents()->m_GainR, kr);
  EXPECT_DOUBLE_EQ(exposure.PeekContents()->m_GainB, kb);
}

class DevelopISManagerAutoScan : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    RegisterGraphStandIns();
    TAVRIN_REQUIRE_NOTHING_MISSING(GraphFixtureMissing());
  }
};

// One scan of a 12-bit CFA DNG serves the white balance, both exposures and the under-water
// pair; after a flush the next request scans again.
TEST_F(DevelopISManagerAutoScan, OneScanServesEveryResult) {
  const std::string path = GraphFixture("make_dng.py", "autoscan.dng", "--bits 12 --width 400 --height 300");
  ASSERT_FALSE(path.empty());
  std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(path);
  ASSERT_FALSE(bytes.empty());
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  M manager;
  VekYPathSpecA spec;
  spec.Set("/nowhere/autoscan.dng");
  manager.DisableMultiThread();
  ASSERT_EQ(manager.Open(&spec, &storage, 0), 0);
  manager.SetAutoCalcInfo(Calculator(2.0, 1.5, 5200, 0.003), manager.m_AutoCalcMatrix, manager.m_AutoCalcRatio, 8, 160);

  VekZObjContainer<VekEISScanAutoResult> scan;
  ASSERT_EQ(manager.GetISScanAutoResult(&scan), 0);
  const VekEISScanAutoResult* first = scan.PeekContents();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->m_PixelFormat, 48);  // demosaiced for the scan
  EXPECT_EQ(first->m_MaxPixel.g, 4095);
  EXPECT_LT(first->m_AreaRect.left, first->m_AreaRect.right);

  double r = 0, b = 0, rw = 0, bw = 0, avg = 0, ir0 = 0;
  ASSERT_EQ(manager.CalcAutoWhiteBalance(&r, &b, 0.1, 9.9, 0), 0);
  ASSERT_EQ(manager.CalcAutoWhiteBalance(&rw, &bw, 0.1, 9.9, 1), 0);
  ASSERT_EQ(manager.CalcAutoExposureAvg(&avg, -2, 2), 0);
  ASSERT_EQ(manager.CalcAutoExposureIR0(&ir0, -2, 2), 0);
  for (double g : {r, b, rw, bw}) EXPECT_TRUE(g >= 0.1 && g <= 9.9) << g;
  for (double e : {avg, ir0}) EXPECT_TRUE(e >= -2 && e <= 2) << e;
  EXPECT_EQ(manager.m_spScanAutoResult.PeekContents(), first);

  ASSERT_EQ(manager.FlushAutoResult(), 0);
  double again = 0;
  ASSERT_EQ(manager.CalcAutoExposureAvg(&again, -2, 2), 0);
  EXPECT_EQ(again, avg);
  EXPECT_NE(manager.m_spScanAutoResult.PeekContents(), nullptr);
}

// A JPEG develop input is scanned through its gradation stage with the gradation off and no
// colour space of its own, whatever the input was last handed. (The switch's wide-gamut mode
// stays that of the input's first open, which the input requires of every later one.)
TEST_F(DevelopISManagerAutoScan, AJpegInputIsScannedWithoutItsGradation) {
  TAVRIN_REQUIRE_TOOLS("cjpeg");
  const std::string dir = tavrintest::MakeProcessFolder("/tmp/veke-autoscan-jpeg-XXXXXX");
  ASSERT_FALSE(dir.empty());
  std::string ppm = "P6\n48 32\n255\n";
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 48; ++x) {
      ppm += static_cast<char>(0x40 + x * 2);
      ppm += static_cast<char>(0x60 + y * 2);
      ppm += static_cast<char>(0x50 + (x + y));
    }
  const std::string source = dir + "/scene.ppm", jpeg = dir + "/scene.jpg";
  FILE* out = std::fopen(source.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(std::fwrite(ppm.data(), 1, ppm.size(), out), ppm.size());
  std::fclose(out);
  ASSERT_EQ(std::system(("cjpeg -quality 95 -outfile " + jpeg + " " + source + " > /dev/null 2>&1").c_str()), 0);

  auto* input = new VekEISInputJpeg4Develop();
  VekZObjContainer<VekEImageServerInput> held;
  held.ReleaseAndSet(static_cast<VekEImageServerInput*>(input));
  ASSERT_EQ(input->OpenFile(jpeg.c_str(), VekEImageTypeDefine::PF_CHOOSE, 0), 0);
  M manager;
  manager.DisableMultiThread();
  manager.m_spInputIS = held;
  // What a develop pull would have handed the input before.
  input->SetInterGrad(1);
  input->SetInputCS(VekEImageTypeDefine::CS_ADOBERGB);
  VekZObjContainer<VekEISScanAutoResult> scan;
  ASSERT_EQ(manager.GetISScanAutoResult(&scan), 0);
  ASSERT_NE(scan.PeekContents(), nullptr);
  EXPECT_EQ(scan.PeekContents()->m_PixelFormat, 48);
  EXPECT_EQ(input->m_bInterGrad, 0);
  EXPECT_EQ(static_cast<int32_t>(input->m_InputColorSpace), -1);
  EXPECT_EQ(input->m_bWideGamutMode, VekZGlobalFlags::m_bInputJPEGsYCC);
}

// A honeycomb DNG is scanned through its own short chain (bilinear demosaic on the grid, then
// the square-grid conversion): the scan succeeds on 48-bit pixels.
TEST_F(DevelopISManagerAutoScan, HoneycombIsScanned) {
  const std::string path = GraphFixture("make_dng.py", "autoscan-honeycomb1.dng",
                                        "--bits 16 --white 4095 --width 64 --height 48 "
                                        "--cfa-layout 2 --scene flat:1000,2000,1500");
  ASSERT_FALSE(path.empty());
  std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(path);
  ASSERT_FALSE(bytes.empty());
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  VekZGlobalFlags::m_bSupportHoneycombDNG = 1;
  M manager;
  VekYPathSpecA spec;
  spec.Set("/nowhere/autoscan-honeycomb1.dng");
  manager.DisableMultiThread();
  const int16_t opened = manager.Open(&spec, &storage, 0);
  VekZGlobalFlags::m_bSupportHoneycombDNG = 0;
  ASSERT_EQ(opened, 0);
  VekZObjContainer<VekEISScanAutoResult> scan;
  ASSERT_EQ(manager.GetISScanAutoResult(&scan), 0);
  const VekEISScanAutoResult* result = scan.PeekContents();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->m_PixelFormat, 48);
  EXPECT_LT(result->m_AreaRect.left, result->m_AreaRect.right);
}

}  // namespace
