// Standard spectra and colorimetry of spectra, judged against the published CIE and chart
// tables of the shared test data and a numpy model of L*u*v*.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SpectralTestSupport.h"
#include "VekZBase.h"
#include "VekZColorSpectre.h"

namespace {

// The library's start-up builds the shared D65 light through its start-up hook.
class SpectreStartUp : public ::testing::Environment {
 public:
  // A fatal failure here keeps googletest from running the tests, so none of them meets a library
  // whose start-up failed.
  void SetUp() override { ASSERT_EQ(VekZBase::Init(), 0); }
};
// googletest owns the registered environment and deletes it, so nothing here may. The static
// initializer registers it before main can start the run.
const auto* const kSpectreStartUpEnv = ::testing::AddGlobalTestEnvironment(new SpectreStartUp);

// Expected values for one illuminant. The three powers are compared for exact equality, x and y
// within 5e-4.
struct IlluminantCase {
  _STANDARD_ILLUMINANT illuminant;
  const char* name;
  // Column 0 of a row is the wavelength, so A is 1 and D75 is 6.
  int csvColumn;    // column of cie_illuminants_300_780_5nm.csv (A, C, D50, D55, D65, D75)
  double x, y;      // chromaticity with the 1931 observer, 380 to 780 nm at 5 nm
  double at380, at560, at780;
};

// The rows may stand in any order, since csvColumn ties each one to its column in the CSV file.
const IlluminantCase kIlluminantCases[] = {
    {STANDARD_ILLUMINANT_D65, "D65", 5, 0.31272, 0.32903, 49.98, 100, 63.38},
    {STANDARD_ILLUMINANT_C, "C", 2, 0.31006, 0.31616, 33, 105.3, 59.1},
    {STANDARD_ILLUMINANT_A, "A", 1, 0.44758, 0.40745, 9.8, 100, 241.68},
    {STANDARD_ILLUMINANT_D50, "D50", 3, 0.34567, 0.35851, 24.49, 100, 78.27},
    {STANDARD_ILLUMINANT_D55, "D55", 4, 0.33243, 0.34744, 32.58, 100, 71.82},
    {STANDARD_ILLUMINANT_D75, "D75", 6, 0.29903, 0.31488, 66.7, 100, 58.32},
};

}  // namespace

// Checks each table twice: sample by sample against the CSV file, then as a whole through the
// chromaticity of the light built from it.
TEST(SpectreStandard, IlluminantsAgainstCieTables) {
  const auto rows = spectraltest::ReadCsv("cie_illuminants_300_780_5nm.csv");
  // 300 to 780 nm at 5 nm is 480 / 5 + 1 = 97 rows. Without this check a truncated file would let
  // the loop below pass after few comparisons.
  TAVRIN_ASSERT_RUNS(spectraltest::RequireRows(rows, 97));
  for (const auto& c : kIlluminantCases) {
    VekZString name("kept");
    EXPECT_EQ(VekZColorSpectreBasicFunctions::GetStandardIlluminantSpectre(380, c.illuminant, &name), c.at380);
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ(VekZColorSpectreBasicFunctions::GetStandardIlluminantSpectre(560, c.illuminant, nullptr), c.at560);
    EXPECT_EQ(VekZColorSpectreBasicFunctions::GetStandardIlluminantSpectre(780, c.illuminant, nullptr), c.at780);
    // Every row is the CIE value to two decimals.
    for (const auto& r : rows) {
      // The CSV file starts at 300 nm, but the function gives 0 below 380 nm, so the earlier rows
      // would fail the comparison.
      if (r[0] < 380) continue;
      const double v = VekZColorSpectreBasicFunctions::GetStandardIlluminantSpectre(r[0], c.illuminant, nullptr);
      // Rounding to two decimals moves a value by at most 0.005. The extra 1e-9 leaves room for
      // binary error when the CSV value lies exactly halfway.
      EXPECT_LE(std::fabs(v - r[c.csvColumn]), 0.005 + 1e-9) << c.name << " " << r[0];
    }
    VekZColorSpectreLight light;
    ASSERT_EQ(light.SetStandardIlluminant(c.illuminant, 380, 780, 5), 0);
    EXPECT_STREQ(light.GetName(), c.name);
    // 81 samples from 380 to 780 nm, plus one zero guard at either end.
    EXPECT_EQ(light.GetSamples().GetCount(), 83);
    const VekZVector3 xyz = light;
    // Dividing by the sum cancels any common scale, so the chromaticity does not depend on how XYZ
    // is normalized.
    const double sum = xyz.x + xyz.y + xyz.z;
    EXPECT_NEAR(xyz.x / sum, c.x, 5e-4) << c.name;
    EXPECT_NEAR(xyz.y / sum, c.y, 5e-4) << c.name;
  }
  // The toolbox's XYZ is the plain mean of the weighted samples.
  VekZColorSpectreLight d65;
  ASSERT_EQ(d65.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380, 780, 5), 0);
  const VekZVector3 xyz = d65;
  EXPECT_NEAR(xyz.x, 24.79888, 1e-5);
  // Y is not scaled to 100. The sum over the samples is divided by their number, 81, which leaves
  // about 26.09 for D65.
  EXPECT_NEAR(xyz.y, 26.09234, 1e-5);
  EXPECT_NEAR(xyz.z, 28.40916, 1e-5);
  EXPECT_EQ(d65.Get(380), 49.98);
}

// An unknown illuminant or patch gives 0 and leaves the caller's name alone, while a known
// illuminant asked outside its range gives 0 but still sets the name.
TEST(SpectreStandard, UnknownIlluminantsAndPatchesAreRefused) {
  VekZString name("kept");
  // Illuminant B has an enumerator but is refused just like the raw value 9. The name is checked
  // once after both calls.
  EXPECT_EQ(VekZColorSpectreBasicFunctions::GetStandardIlluminantSpectre(560, STANDARD_ILLUMINANT_B, &name), 0.0);
  EXPECT_EQ(VekZColorSpectreBasicFunctions::GetStandardIlluminantSpectre(560, static_cast<_STANDARD_ILLUMINANT>(9),
                                                                         &name),
            0.0);
  EXPECT_STREQ(name, "kept");
  VekZColorSpectreLight light;
  light.SetName("old");
  // A refused call must leave the light as it was: the old name stays, and so do the 3 samples a
  // default light has.
  EXPECT_EQ(light.SetStandardIlluminant(STANDARD_ILLUMINANT_B, 380, 780, 5), -1);
  EXPECT_STREQ(light.GetName(), "old");
  EXPECT_EQ(light.GetSamples().GetCount(), 3);
  // One past the last patch, one below the first, and a number so large that scaling it by 81
  // samples before the range check would overflow 32 bits.
  for (int32_t patch : {24, -1, 1 << 30}) {
    EXPECT_EQ(VekZColorSpectreBasicFunctions::GetMacbethSpectre(550, patch, &name), 0.0);
    VekZColorSpectreObject object;
    EXPECT_EQ(object.SetMacbeth(patch, 380, 780, 5), -1);
  }
  EXPECT_STREQ(name, "kept");
  // Outside the tables' range the values are 0, the name still given.
  EXPECT_EQ(VekZColorSpectreBasicFunctions::GetStandardIlluminantSpectre(375, STANDARD_ILLUMINANT_D65, &name), 0.0);
  EXPECT_STREQ(name, "D65");
}

// Patches count from 0, white being 18 and black 23. The reflectances must equal the file exactly,
// without the rounding allowed for the illuminants.
TEST(SpectreStandard, ChartPatchesAgainstPublishedReflectances) {
  const auto rows = spectraltest::ReadCsv("colorchecker24_reflectance.csv");
  // 380 to 780 nm at 5 nm gives 400 / 5 + 1 = 81 rows.
  TAVRIN_ASSERT_RUNS(spectraltest::RequireRows(rows, 81));
  // Column 0 holds the wavelength, so patch p is found in column p + 1.
  for (int32_t patch = 0; patch < 24; ++patch)
    for (const auto& r : rows)
      EXPECT_EQ(VekZColorSpectreBasicFunctions::GetMacbethSpectre(r[0], patch, nullptr), r[patch + 1]) << patch;
  VekZString name;
  EXPECT_EQ(VekZColorSpectreBasicFunctions::GetMacbethSpectre(550, 18, &name), 0.886);
  EXPECT_STREQ(name, "white");
  // 552.5 nm lies midway between the samples at 550 and 555 nm, so linear interpolation gives
  // their mean, 0.8865.
  EXPECT_NEAR(VekZColorSpectreBasicFunctions::GetMacbethSpectre(552.5, 18, nullptr), (0.886 + 0.887) / 2, 1e-15);
  VekZColorSpectreObject black;
  ASSERT_EQ(black.SetMacbeth(23, 380, 780, 5), 0);
  EXPECT_STREQ(black.GetName(), "black");
  EXPECT_EQ(black.Get(380), 0.032);
}

// Covers the water transmittance, its sampled form with the optional extra term, and black body
// radiation.
TEST(SpectreStandard, WaterAndBlackBody) {
  // At depth 0 nothing is absorbed, so the transmittance is exactly 1 throughout the range.
  for (double w = 380; w <= 780; w += 5) EXPECT_EQ(VekZColorSpectreBasicFunctions::GetWaterSpectre(w, 0), 1.0) << w;
  for (double w : {379.9, 780.1, -1.0}) EXPECT_EQ(VekZColorSpectreBasicFunctions::GetWaterSpectre(w, 0), 0.0) << w;
  // This is about 2e-8 nm below 380 nm. The limits have a small relative tolerance, so rounding in
  // a computed wavelength does not turn 1 into 0.
  EXPECT_EQ(VekZColorSpectreBasicFunctions::GetWaterSpectre(380 * (1 - 5e-11), 0), 1.0);
  // 10^-2.5211 is about 0.00301, so one unit of depth passes about 0.99699 of the light.
  EXPECT_DOUBLE_EQ(VekZColorSpectreBasicFunctions::GetWaterSpectre(470, 1), 1 - std::pow(10.0, -2.5211));
  // Depth acts as an exponent: three units pass 0.99699^3, about 0.991.
  EXPECT_DOUBLE_EQ(VekZColorSpectreBasicFunctions::GetWaterSpectre(470, 3), std::pow(1 - std::pow(10.0, -2.5211), 3));
  // The pieces meet at the break points.
  for (double b : {581.017571979542, 599.264089567768})
    EXPECT_NEAR(VekZColorSpectreBasicFunctions::GetWaterSpectre(b - 1e-9, 100),
                VekZColorSpectreBasicFunctions::GetWaterSpectre(b, 100), 1e-9);

  VekZColorSpectreObject water;
  ASSERT_EQ(water.SetWater(10, false, 380, 780, 5), 0);
  EXPECT_STREQ(water.GetName(), "Water Spectre - depth   10cm");
  EXPECT_DOUBLE_EQ(water.Get(600), VekZColorSpectreBasicFunctions::GetWaterSpectre(600, 10));
  // Depth 0 makes the water factor 1, so the contribution of the true flag can be read by itself.
  // The name is empty in this case.
  ASSERT_EQ(water.SetWater(0, true, 380, 780, 5), 0);
  EXPECT_STREQ(water.GetName(), "");
  for (double w : {380.0, 400.0, 555.0, 780.0}) {
    // A bell centred at 340 nm with sigma 35 nm. At 380 nm the exponent is -1600 / 2450, so g is
    // about 0.520 and the expected value about 1.208.
    const double g = std::pow(2.718281828459045, -(w - 340) * (w - 340) / (2 * 35.0 * 35.0));
    EXPECT_NEAR(water.Get(w), 1 + 0.4 * g, 1e-15) << w;
  }
  water.SetName("old");
  // A negative depth, or a range reaching past 380 to 780 nm on either side, is refused and the
  // name stays. The single-value function returns 0 out there instead.
  EXPECT_EQ(water.SetWater(-1, false, 380, 780, 5), -1);
  EXPECT_EQ(water.SetWater(1, false, 375, 780, 5), -1);
  EXPECT_EQ(water.SetWater(1, false, 380, 785, 5), -1);
  EXPECT_STREQ(water.GetName(), "old");

  // Planck's law: the shape of the radiation with c2 = 0.014388 m K.
  const double t = 5000;
  // Leaves out the constant factor of the law, so its results are meaningful only as ratios or
  // after scaling.
  const auto planck = [t](double nm) {
    const double l = nm * 1e-9;
    return 1.0 / (std::pow(l, 5) * (std::exp(0.014388 / (l * t)) - 1));
  };
  const double b500 = VekZColorSpectreBasicFunctions::GetBlackBodySpectre(500, t);
  // The ratio of two wavelengths cancels the constant factor and tests the shape alone; the next
  // check then fixes the absolute scale.
  EXPECT_NEAR(VekZColorSpectreBasicFunctions::GetBlackBodySpectre(700, t) / b500, planck(700) / planck(500), 1e-12);
  EXPECT_NEAR(b500, 4.44468746125664e-26 * planck(500), b500 * 1e-14);
  VekZColorSpectreLight body;
  ASSERT_EQ(body.SetBlackBodyRadiation(t, 380, 780, 5), 0);
  EXPECT_STREQ(body.GetName(), "BlackBodyRadiation - 5000.000K");
  EXPECT_DOUBLE_EQ(body.Get(500), b500);
}

// Families of bells with evenly spread centres, the first and last on the given limits.
TEST(SpectreStandard, GaussianFamilies) {
  VekZColorSpectreObject bells[8];
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcSpctreNormalDistributionSets(bells, 8, 430, 780, true, 380, 780, 5), 0);
  EXPECT_EQ(bells[0].Get(430), 1.0);
  EXPECT_NEAR(bells[7].Get(780), 1.0, 1e-12);
  // The last bell must still be rising at 775 nm, which shows that its peak is not reached early.
  EXPECT_LT(bells[7].Get(775), bells[7].Get(780));
  // Three bells from 400 to 600 nm are centred at 400, 500 and 600 nm. 550 nm is thus one sigma of
  // 50 nm from the middle one, where the bell has fallen to exp(-0.5), about 0.607.
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcSpctreNormalDistributionSets(bells, 3, 400, 600, false, 380, 780, 5), 0);
  EXPECT_EQ(bells[1].Get(500), 1.0);
  EXPECT_NEAR(bells[1].Get(550), std::exp(-0.5), 1e-15);  // sigma = half the spacing of 100 nm
  // A single bell has no spacing to derive a sigma from, so at least two are needed.
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcSpctreNormalDistributionSets(bells, 1, 400, 600, false, 380, 780, 5), -1);
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcSpctreNormalDistributionSets(nullptr, 3, 400, 600, false, 380, 780, 5),
            -1);
}

TEST(SpectreStandard, InitAndSRGB) {
  EXPECT_TRUE(VekZColorSpectreBasicFunctions::m_bInit);
  EXPECT_STREQ(VekZColorSpectreBasicFunctions::m_LightD65.GetName(), "D65");
  const VekZVector3 before = VekZColorSpectreBasicFunctions::m_XYZLightD65;
  // Init answers 1 when the work is already done and leaves the shared light's XYZ unchanged.
  // VekZBase::Init must not pass that 1 on as an error.
  EXPECT_EQ(VekZColorSpectreBasicFunctions::Init(), 1);
  EXPECT_EQ(VekZColorSpectreBasicFunctions::m_XYZLightD65.y, before.y);
  // A second library start-up is no failure.
  EXPECT_EQ(VekZBase::Init(), 0);

  VekZColorSpectreObject white;
  // Set takes the 81 values without the guards, which it adds itself.
  std::vector<double> ones(81, 1.0);
  ASSERT_EQ(white.Set(380, 780, 5, ones.data()), 0);
  const _VEKZPIXEL32 p = VekZColorSpectreBasicFunctions::Spectre2sRGBPixel(white);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&p);
  // A reflectance of 1 everywhere gives the white of the light, so all four bytes are 255 and the
  // channel order does not matter.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[i], 255) << i;
  const VekZVector3 rgb = VekZColorSpectreBasicFunctions::Spectre2sRGB(white, false);
  EXPECT_NEAR(rgb.x, 1, 1e-12);
  EXPECT_NEAR(rgb.y, 1, 1e-12);
  EXPECT_NEAR(rgb.z, 1, 1e-12);
  VekZColorSpectreObject grey;
  std::vector<double> half(81, 0.2);
  ASSERT_EQ(grey.Set(380, 780, 5, half.data()), 0);
  // A flat 0.2 scales XYZ by 0.2, so the linear channels are 0.2 too. The flag chooses between
  // linear and gamma-encoded output.
  const VekZVector3 linear = VekZColorSpectreBasicFunctions::Spectre2sRGB(grey, false);
  EXPECT_NEAR(linear.y, 0.2, 1e-12);
  const VekZVector3 encoded = VekZColorSpectreBasicFunctions::Spectre2sRGB(grey, true);
  // 0.2 lies on the power branch of the sRGB curve: 1.055 * 0.5114 - 0.055 is about 0.4845.
  EXPECT_NEAR(encoded.y, 1.055 * std::pow(0.2, 1 / 2.4) - 0.055, 1e-9);
}

// L*u*v* of the chart patches under D65 and A against a numpy model of the Parts' formulas
// built from the CSV tables (illuminants rounded to two decimals as the toolbox holds them).
TEST(SpectreStandard, LuvOfChartPatchesMatchesModel) {
  const std::string dir = tavrintest::TestDataPath("spectral");
  TAVRIN_REQUIRE_FILE(dir + "/colorchecker24_reflectance.csv");
  // The script rounds the decimal text itself, half up, so binary error cannot shift a second
  // decimal. Its rows drop the wavelength, so columns 4 and 0 are D65 and A. It prints 17
  // significant digits, enough to restore each double exactly.
  const std::string model =
      "import numpy as np\n"
      "from decimal import Decimal, ROUND_HALF_UP\n"
      "d = '" + dir + "'\n"
      "def load(n):\n"
      "    rows = [l.strip().split(',') for l in open(d + '/' + n)][1:]\n"
      "    return rows\n"
      "obs = {int(r[0]): [float(x) for x in r[1:]] for r in load('cie1931_2deg_5nm.csv')}\n"
      "ill = {int(r[0]): r[1:] for r in load('cie_illuminants_300_780_5nm.csv')}\n"
      "mac = {int(r[0]): [float(x) for x in r[1:]] for r in load('colorchecker24_reflectance.csv')}\n"
      "w = list(range(380, 785, 5))\n"
      "cmf = np.array([obs[x] for x in w])\n"
      "def two(t): return float(Decimal(t).quantize(Decimal('0.01'), rounding=ROUND_HALF_UP))\n"
      "def luv(xyz, white):\n"
      "    def up(v):\n"
      "        s = v[0] + 15 * v[1] + 3 * v[2]\n"
      "        return 4 * v[0] / s, 9 * v[1] / s\n"
      "    t = xyz[1] / white[1]\n"
      "    L = 116 * t ** (1 / 3) - 16 if t > 0.008856 else 903.296295513077 * t\n"
      "    u, v = up(xyz); un, vn = up(white)\n"
      "    return L, 13 * L * (u - un), 13 * L * (v - vn)\n"
      "for col in (4, 0):\n"
      "    light = np.array([two(ill[x][col]) for x in w])\n"
      "    white = (light[:, None] * cmf).mean(axis=0)\n"
      "    for p in range(24):\n"
      "        refl = np.array([mac[x][p] for x in w])\n"
      "        xyz = ((refl * light)[:, None] * cmf).mean(axis=0)\n"
      "        print('%.17g %.17g %.17g' % luv(xyz, white))\n";
  const auto want = spectraltest::RunPython(model);
  // Two illuminants, 24 patches and three values make 144 numbers; another count means that the
  // script did not run to its end.
  if (want.size() != 2 * 24 * 3) TAVRIN_SKIP_OR_FAIL("python3 with numpy is missing (Debian package python3-numpy)");
  int k = 0;
  // The order must match the script's (4, 0), because the results are matched by position only.
  for (_STANDARD_ILLUMINANT illuminant : {STANDARD_ILLUMINANT_D65, STANDARD_ILLUMINANT_A}) {
    VekZColorSpectreLight light;
    ASSERT_EQ(light.SetStandardIlluminant(illuminant, 380, 780, 5), 0);
    // k runs on across both illuminants: D65 patch 1 starts at 3 and A patch 0 at 72.
    for (int32_t patch = 0; patch < 24; ++patch, k += 3) {
      VekZColorSpectreObject object;
      ASSERT_EQ(object.SetMacbeth(patch, 380, 780, 5), 0);
      _VEKZVECTOR3 luv{};
      ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcLUV(&luv, object, light), 0);
      // The absolute part of the bound matters for near-neutral patches, whose u* and v* are close
      // to 0 and would leave a relative bound almost no width.
      EXPECT_NEAR(luv.x, want[k], 1e-9 * std::fabs(want[k]) + 1e-9) << patch;
      EXPECT_NEAR(luv.y, want[k + 1], 1e-9 * std::fabs(want[k + 1]) + 1e-9) << patch;
      EXPECT_NEAR(luv.z, want[k + 2], 1e-9 * std::fabs(want[k + 2]) + 1e-9) << patch;
    }
  }
  VekZColorSpectreObject object;
  VekZColorSpectreLight light;
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcLUV(nullptr, object, light), -1);
}
