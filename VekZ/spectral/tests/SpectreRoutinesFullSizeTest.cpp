// The long research routines, run to their end (apart from the quick tests, as the
// "fullsize" test of this program): their reports are compared with golden text and their
// bands with golden images (tests/golden; TAVRIN_WRITE_GOLDEN=1 writes them afresh).
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "SpectralTestSupport.h"
#include "TestFiles.h"
#include "VekZColorChart.h"
#include "VekZColorSpectre.h"

namespace {

void ExpectGoldenText(const std::string& output, const std::string& name) {
  const std::string path = std::string(TAVRIN_SPECTRAL_TESTS_DIR) + "/golden/" + name;
  const char* write = std::getenv("TAVRIN_WRITE_GOLDEN");
  if (write && std::string(write) == "1") {
    ASSERT_TRUE(tavrintest::WriteFileText(path, output));
    return;
  }
  const std::string golden = tavrintest::ReadFileText(path);
  ASSERT_FALSE(golden.empty()) << "missing golden " << path;
  EXPECT_EQ(output, golden) << name;
}

}  // namespace

TEST(SpectreRoutinesFullSize, MetamerismInWater) {
  testing::internal::CaptureStdout();
  const int16_t status = VekZColorSpectreBasicFunctions::CalcMetamerismInWater(500, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0);
  ExpectGoldenText(out, "metamerism_in_water.txt");
}

TEST(SpectreRoutinesFullSize, MatchingColorsOnWater) {
  testing::internal::CaptureStdout();
  const int16_t status = VekZColorSpectreBasicFunctions::CalcMatchingColorsOnWater(nullptr, 1000, 3.0, 6.0, true);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0);
  ExpectGoldenText(out, "matching_colors_on_water.txt");
  // Without a buffer and without text the routine has no visible effect.
  testing::internal::CaptureStdout();
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcMatchingColorsOnWater(nullptr, 1000, 3.0, 6.0, false), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SpectreRoutinesFullSize, FarNearAndSearch) {
  testing::internal::CaptureStdout();
  const int16_t status = VekZColorSpectreBasicFunctions::CalcNearFarColor4();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0);
  ExpectGoldenText(out, "near_far_color4.txt");
}

TEST(SpectreRoutinesFullSize, SimulatedUnderWaterReport) {
  const VekZColorChart chart = spectraltest::MakeColorChecker();
  VekZColorSpectreObject camera[3];
  spectraltest::MakeCamera(camera);
  VekZStringEx2 text;
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrix(&text, chart, camera), 0);
  const std::string report = static_cast<const char*>(text);
  // Header, reference block, eight depths and nine GF values of four lines each.
  size_t lines = 0;
  for (char c : report) lines += c == '\n';
  EXPECT_EQ(lines, 2u + 4u + 17u * 4u);
  ExpectGoldenText(report, "under_water_simulated.csv");
}
