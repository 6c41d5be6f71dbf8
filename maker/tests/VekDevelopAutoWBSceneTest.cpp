// vek-develop's automatic white balance on scenes the test lights itself: CFA DNGs of neutral
// and coloured surfaces under a light whose camera gains the tool's own calculator gives (the
// one it makes from the DNG's colour matrix). Grey surfaces at 3200, 5200 and 6500 K give the
// light's gains within 2 %, as dcraw -a's grey world does; saturated patches beside a white and
// a light grey one within 3 %; daylight under 300 of water through the under-water calculator
// within 5 %; a flat scene the defaults (5200 K). The two real camera DNGs, re-wrapped, give
// gains within a factor 1.3 of dcraw -v -a's.
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "TestCommands.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekDevelopWBCalc.h"
#include "VekZBase.h"
#include "VekZColorCIE.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifDNG.h"
#include "VekZWBCalc.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kSceneWidth = 1200, kSceneHeight = 800;
constexpr double kSceneWhite = 4095;

// A light's colour on the sensor: the camera gains that balance it (red and blue relative to
// green).
struct SceneLight {
  double gainR, gainB;
};

// The reflectance of a surface at a pixel, per channel (red, green, blue).
using SceneSurface = std::function<void(int32_t x, int32_t y, double rgb[3])>;

class VekDevelopAutoWBScenesFullSize : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVRIN_REQUIRE_TOOLS("/usr/bin/python3");
    ASSERT_EQ(0, VekZBase::Init());
    char pattern[] = "/tmp/tavrin-auto-wb-scenes-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    m_Root = pattern;
    // The calculator the tool makes for these DNGs: every file of the generator has the same
    // colour matrix and calibration illuminant.
    const std::string probe = m_Root + "/probe.dng";
    ASSERT_TRUE(Fixture("make_dng.py", "--out '" + probe + "' --width 64 --height 48"));
    std::string bytes = tavrintest::ReadFileText(probe);
    VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    VekZTiffExifDNG exif;
    ASSERT_EQ(0, exif.Read(&storage));
    ASSERT_EQ(0, VekDevelopWBCalcFromDng(exif, &m_Calc));
  }
  void TearDown() override {
    std::error_code ec;
    if (!m_Root.empty()) fs::remove_all(m_Root, ec);
  }

  static bool Fixture(const std::string& script, const std::string& arguments) {
    return std::system(("/usr/bin/python3 '" + std::string(TAVRIN_SOURCE_DIR) + "/tools/fixtures/" + script + "' " +
                        arguments + " >/dev/null 2>&1")
                           .c_str()) == 0;
  }

  SceneLight Planck(double kelvin, double tint) const {
    SceneLight light{0, 0};
    EXPECT_EQ(0, m_Calc.Kelvin2WB(&light.gainR, &light.gainB, kelvin, tint)) << kelvin;
    return light;
  }

  // An RGGB mosaic of the surfaces under the light, the brightest channel of a white surface
  // at 0.85 of the white level, as a 16-bit CFA DNG of white level 4095.
  std::string Scene(const std::string& name, const SceneLight& light, const SceneSurface& surface) const {
    const double response[3] = {1 / light.gainR, 1.0, 1 / light.gainB};
    const double exposure = 0.85 * kSceneWhite / *std::max_element(response, response + 3);
    std::vector<uint16_t> samples(static_cast<size_t>(kSceneWidth) * kSceneHeight);
    for (int32_t y = 0; y < kSceneHeight; ++y)
      for (int32_t x = 0; x < kSceneWidth; ++x) {
        double rgb[3];
        surface(x, y, rgb);
        const int c = (y & 1) + (x & 1);  // 0 red, 1 green, 2 blue
        const double v = std::floor(exposure * response[c] * rgb[c] + 0.5);
        samples[static_cast<size_t>(y) * kSceneWidth + static_cast<size_t>(x)] =
            static_cast<uint16_t>(std::clamp(v, 0.0, kSceneWhite));
      }
    const std::string raw = m_Root + "/" + name + ".bin", dng = m_Root + "/" + name + ".dng";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    EXPECT_TRUE(Fixture("make_dng.py", "--out '" + dng + "' --mosaic '" + raw + "' --bits 16 --little --white 4095" +
                                           " --width " + std::to_string(kSceneWidth) + " --height " +
                                           std::to_string(kSceneHeight)))
        << name;
    return dng;
  }

  // The gains the tool prints for the file; false when it failed or printed none.
  bool ToolGains(const std::string& dng, bool underWater, SceneLight* gains) const {
    const std::string log = m_Root + "/stderr.txt";
    const std::string command = "HOME='" + m_Root + "' XDG_CACHE_HOME= '" + std::string(TAVRIN_VEK_DEVELOP) + "' " +
                                (underWater ? "--auto-wb-underwater" : "--auto-wb") + " '" + dng + "' '" + m_Root +
                                "/out.jpg' 2>'" + log + "' </dev/null";
    const int status = std::system(command.c_str());
    const std::string errors = tavrintest::ReadFileText(log);
    const char* key = underWater ? "automatic white balance under water: red " : "automatic white balance: red ";
    const size_t at = errors.find(key);
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && at != std::string::npos &&
                    std::sscanf(errors.c_str() + at + std::string(key).size(), "%lf, blue %lf", &gains->gainR,
                                &gains->gainB) == 2;
    EXPECT_TRUE(ok) << errors;
    return ok;
  }

  // dcraw -v -a's grey-world multipliers as gains relative to green.
  static bool DcrawGains(const std::string& dng, SceneLight* gains) {
    bool ok = false;
    const std::string text = tavrintest::CommandOutput("dcraw -v -a -c '" + dng + "' 2>&1 >/dev/null", &ok);
    const size_t at = text.find("multipliers ");
    double m[4] = {0, 0, 0, 0};
    if (!ok || at == std::string::npos ||
        std::sscanf(text.c_str() + at, "multipliers %lf %lf %lf %lf", &m[0], &m[1], &m[2], &m[3]) != 4 ||
        !(m[1] > 0)) {
      ADD_FAILURE() << "dcraw -v -a printed no multipliers: " << text;
      return false;
    }
    *gains = {m[0] / m[1], m[2] / m[1]};
    return true;
  }

  VekZWBCalc m_Calc;
  std::string m_Root;
};

// Neutral surfaces of every lightness, varying within each cell of the scan.
void GreySurfaces(int32_t x, int32_t y, double rgb[3]) {
  const double pi2 = 6.283185307179586;
  const double v = 0.5 + 0.3 * std::sin(pi2 * x / 71.0 + 0.7 * std::sin(pi2 * y / 97.0)) * std::cos(pi2 * y / 59.0) +
                   0.1 * std::sin(pi2 * (x + 2 * y) / 151.0);
  rgb[0] = rgb[1] = rgb[2] = v;
}

// Patches of 100 x 100 in six saturated colours, each of one colour; one white and one light
// grey patch among them, textured as the grey surfaces are.
void PatchSurfaces(int32_t x, int32_t y, double rgb[3]) {
  static const double kColours[6][3] = {{0.60, 0.05, 0.03}, {0.06, 0.45, 0.08}, {0.03, 0.08, 0.50},
                                        {0.60, 0.50, 0.03}, {0.50, 0.04, 0.45}, {0.03, 0.40, 0.50}};
  double grey[3];
  GreySurfaces(x, y, grey);
  const double texture = 0.55 + 0.5 * grey[0];  // 0.75 .. 1.2
  const int32_t px = x / 100, py = y / 100;
  const double* colour = kColours[(px + 2 * py) % 6];
  double white = 0;
  if (px == 3 && py == 3) white = 0.8;
  if (px == 8 && py == 5) white = 0.6;
  for (int c = 0; c < 3; ++c) rgb[c] = white > 0 ? white * texture : colour[c];
}

void ExpectWithin(const SceneLight& want, const SceneLight& got, double fraction, const char* what) {
  EXPECT_NEAR(want.gainR, got.gainR, fraction * want.gainR) << what << ": red";
  EXPECT_NEAR(want.gainB, got.gainB, fraction * want.gainB) << what << ": blue";
}

TEST_F(VekDevelopAutoWBScenesFullSize, GreyAndWhitePatchScenesGiveTheLight) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  const struct {
    double kelvin, tint;
  } lights[] = {{3200, 0.0}, {5200, 0.003}, {6500, 0.003}};
  for (const auto& l : lights) {
    SCOPED_TRACE(testing::Message() << l.kelvin << " K");
    const SceneLight light = Planck(l.kelvin, l.tint);
    const std::string grey = Scene("grey", light, GreySurfaces);
    SceneLight ours{0, 0}, dcraw{0, 0};
    ASSERT_TRUE(ToolGains(grey, false, &ours));
    ASSERT_TRUE(DcrawGains(grey, &dcraw));
    ExpectWithin(light, dcraw, 0.02, "dcraw -a against the light");
    ExpectWithin(light, ours, 0.02, "ours against the light");
    ExpectWithin(dcraw, ours, 0.02, "ours against dcraw -a");
    const SceneLight greyOurs = ours;
    const std::string patches = Scene("patches", light, PatchSurfaces);
    ASSERT_TRUE(ToolGains(patches, false, &ours));
    ExpectWithin(light, ours, 0.03, "white patch");
    std::printf("%.0f K: light red %.4f blue %.4f; grey: ours %.4f %.4f, dcraw -a %.4f %.4f; patches: ours %.4f %.4f\n",
                l.kelvin, light.gainR, light.gainB, greyOurs.gainR, greyOurs.gainB, dcraw.gainR, dcraw.gainB, ours.gainR,
                ours.gainB);
  }
}

TEST_F(VekDevelopAutoWBScenesFullSize, UnderWaterAndFlatScenes) {
  // Daylight of 6500 K under 300 of water.
  _VEKZVECTOR2 day{0, 0}, xy{0, 0};
  ASSERT_EQ(0, VekZColorCIE::CalcxyDaylight(&day, 6500));
  ASSERT_EQ(0, VekZColorCIE::CalcWDGF2xy(&xy, day, 300, 0));
  SceneLight water{0, 0};
  ASSERT_EQ(0, m_Calc.xy2WB(&water.gainR, &water.gainB, xy, false));
  SceneLight ours{0, 0};
  ASSERT_TRUE(ToolGains(Scene("water", water, GreySurfaces), true, &ours));
  ExpectWithin(water, ours, 0.05, "under water");
  std::printf("under water: light red %.4f blue %.4f, ours %.4f %.4f\n", water.gainR, water.gainB, ours.gainR,
              ours.gainB);

  // One value per channel everywhere: no cell has two groups, so the defaults come back (the
  // gains of 5200 K at 0.003, printed to four places).
  const std::string flat = Scene("flat", Planck(3200, 0.0), [](int32_t, int32_t, double rgb[3]) {
    rgb[0] = rgb[1] = rgb[2] = 0.5;
  });
  const SceneLight defaults = Planck(5200, 0.003);
  for (bool underWater : {false, true}) {
    SCOPED_TRACE(underWater ? "under water" : "normal");
    ASSERT_TRUE(ToolGains(flat, underWater, &ours));
    EXPECT_NEAR(defaults.gainR, ours.gainR, 6e-5);
    EXPECT_NEAR(defaults.gainB, ours.gainB, 6e-5);
  }
}

// The two real camera DNGs, re-wrapped as plain CFA DNGs (the central 1024 x 768): each gain
// within a factor 1.3 of dcraw -v -a's.
TEST_F(VekDevelopAutoWBScenesFullSize, RealCameraDngsNearDcraw) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  for (const char* name : {"dng-canon-eos-kiss-x4-magiclantern-real", "dng-blackmagic-pocket-4k-ljpeg-real"}) {
    SCOPED_TRACE(name);
    const std::string source = tavrintest::TestDataPath(std::string("raw/") + name + ".dng");
    TAVRIN_REQUIRE_FILE(source);
    const std::string dng = m_Root + "/" + name + ".dng";
    ASSERT_TRUE(Fixture("rewrap_dng.py", "'" + source + "' '" + dng + "'"));
    SceneLight ours{0, 0}, dcraw{0, 0};
    ASSERT_TRUE(ToolGains(dng, false, &ours));
    ASSERT_TRUE(DcrawGains(dng, &dcraw));
    for (const auto& [mine, theirs, what] : {std::tuple{ours.gainR, dcraw.gainR, "red"},
                                             std::tuple{ours.gainB, dcraw.gainB, "blue"}}) {
      EXPECT_LE(mine, theirs * 1.3) << what << ": dcraw " << theirs;
      EXPECT_GE(mine, theirs / 1.3) << what << ": dcraw " << theirs;
    }
    std::printf("%s: ours red %.4f blue %.4f, dcraw -a red %.4f blue %.4f\n", name, ours.gainR, ours.gainB,
                dcraw.gainR, dcraw.gainB);
  }
}

}  // namespace
