// Near and far colours, the routines that print them and the depth meters. The printed
// reports are compared with golden text (tests/golden; written afresh with
// TAVRIN_WRITE_GOLDEN=1 and then read by the developer).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "SpectralTestSupport.h"
#include <filesystem>

#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "TestFiles.h"
#include "VekZColorSpectre.h"
#include "VekZTccbPixelsIO.h"

namespace {

// Compares a routine's standard output with its golden text.
void ExpectGolden(const std::string& output, const std::string& name) {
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

VekZColorSpectreObject Patch(int32_t i) {
  VekZColorSpectreObject o;
  o.SetMacbeth(i, 380, 780, 5);
  return o;
}

VekZColorSpectreLight Illuminant(_STANDARD_ILLUMINANT i) {
  VekZColorSpectreLight l;
  l.SetStandardIlluminant(i, 380, 780, 5);
  return l;
}

VekZColorSpectreLight UnderWater(double depth) {
  VekZColorSpectreObject water;
  water.SetWater(depth, true, 380, 780, 5);
  return water * Illuminant(STANDARD_ILLUMINANT_D65);
}

}  // namespace

TEST(SpectreNearFar, SphereSearch) {
  const VekZColorSpectreLight d65 = Illuminant(STANDARD_ILLUMINANT_D65), deep = UnderWater(500);
  const VekZColorSpectreObject base = Patch(11);
  // Radius 0: the only candidate is the base's own colour.
  VekZColorSpectreObject nearS, farS;
  double nearD = -1, farD = -1;
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcNearFarColor(&nearS, &nearD, &farS, &farD, base, d65, deep, 0, 1, 1), 0);
  EXPECT_EQ(nearD, farD);
  EXPECT_EQ(nearS.GetSamples().GetCount(), 83);
  // A sphere of radius 6: the near colour is nearer the base under water than the far one.
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcNearFarColor(&nearS, &nearD, &farS, &farD, base, d65, deep, 6, 2, 0), 0);
  EXPECT_LT(nearD, farD);
  // Black: no candidate has a lightness above 0.
  VekZColorSpectreObject black;
  ASSERT_EQ(black.Set(380, 780, 5, nullptr), 0);
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcNearFarColor(&nearS, &nearD, &farS, &farD, black, d65, deep, 0, 1, 1), 0);
  EXPECT_EQ(nearD, 100000.0);
  EXPECT_EQ(farD, 0.0);
  EXPECT_EQ(nearS.GetSamples().GetCount(), 3);
  // A grid step that does not advance.
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcNearFarColor(&nearS, &nearD, &farS, &farD, base, d65, deep, 5, 0, 1), -1);
}

TEST(SpectreNearFar, RadiusSearches) {
  const VekZColorSpectreLight d65 = Illuminant(STANDARD_ILLUMINANT_D65), deep = UnderWater(700);
  const VekZColorSpectreObject base = Patch(2);
  VekZColorSpectreObject nearS, farS, farNearS;
  double nearD = -1, radius = -1, farD = -1, farNearD = -1;
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcNearFarColor3(&nearS, &nearD, &radius, &farS, &farD, &farNearS,
                                                              &farNearD, base, d65, deep, 4.0, 0),
            0);
  EXPECT_LE(nearD, 4.0);
  EXPECT_GT(radius, 0.0);
  EXPECT_LE(farNearD, 4.0);
  double far2 = -1, radius2 = -1;
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcNearFarColor2F(&farS, &far2, &radius2, base, d65, deep, 6.0, 0), 0);
  EXPECT_GE(far2, 6.0);
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcNearFarColor3(&nearS, &nearD, &radius, nullptr, nullptr, nullptr,
                                                              nullptr, base, d65, deep, 4.0, 0),
            -1);
}

TEST(SpectreNearFar, MetamerTripleAndPixelForm) {
  const VekZColorSpectreLight d65 = Illuminant(STANDARD_ILLUMINANT_D65), deep = UnderWater(1000);
  VekZColorSpectreObject nearS;
  double nearD = -1, farD = 123;
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcNearFarColors(&nearS, &nearD, nullptr, &farD, nullptr, nullptr,
                                                              Patch(5), d65, deep, 3.0, 0),
            0);
  EXPECT_GE(nearD, 0.0);
  EXPECT_EQ(farD, 123);
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcNearFarColors(nullptr, &nearD, nullptr, &farD, nullptr, nullptr,
                                                              Patch(5), d65, deep, 3.0, 0),
            -1);
  _VEKZPIXEL32 pixel{};
  pixel.r = 200;
  pixel.g = 120;
  pixel.b = 60;
  pixel.a = 255;
  testing::internal::CaptureStdout();
  const int16_t status = VekZColorSpectreBasicFunctions::CalcNearFarColors(pixel, 300, 600, 900, 3.0, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0);
  ExpectGolden(out, "near_far_pixel.txt");
}

// A paged store in a private folder and a section for the strip images.
class SpectreDepthMeter : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vekz-spectral-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(nullptr, made);
    m_Root = made;
    ASSERT_EQ(0, m_Manager.Init(4096, 64, nullptr));
    m_pStore = m_Manager.Create(16, VekZFileSpecify((m_Root + "/Section.tmp").c_str()), nullptr, 64, 1024);
    ASSERT_NE(nullptr, m_pStore);
    m_pSection = new VekZTccbSection(m_pStore);
  }
  void TearDown() override {
    delete m_pSection;
    m_Manager.End();
    std::error_code ec;
    std::filesystem::remove_all(m_Root, ec);
  }
  // Row y of a 256-pixel strip.
  static std::vector<_VEKZPIXEL32> Row(VekZTccb* image, int32_t y) {
    std::vector<_VEKZPIXEL32> row(256);
    VekZTccbPixelsIO io;
    if (io.BeginAccess(image, 0, y, 256, 1, 0, 1) == 0) {
      io.GetPixels(row.data());
      io.EndAccess(nullptr);
    }
    return row;
  }

  std::string m_Root;
  VekZMemVirtualManager m_Manager;
  VekZMemVirtual* m_pStore = nullptr;
  VekZTccbSection* m_pSection = nullptr;
};

TEST_F(SpectreDepthMeter, StripsPerDepth) {
  _VEKZPIXEL32 pixel{};
  pixel.r = 90;
  pixel.g = 140;
  pixel.b = 170;
  pixel.a = 255;
  // No depth at all: -1 without an image, 0 with one and nothing drawn.
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcDepthMeter1(nullptr, pixel, 3, -1, 100, 0), -1);
  VekZTccb* image = m_pSection->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcDepthMeter1(image, pixel, 3, -1, 100, 0), 0);
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcDepthMeter1(image, pixel, 3, 100, 0, 0), -1);

  testing::internal::CaptureStdout();
  const int16_t status = VekZColorSpectreBasicFunctions::CalcDepthMeter1(image, pixel, 3, 400, 200, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0);
  ExpectGolden(out, "depth_meter1.txt");
  const _VEKZRECT valid = image->GetValidRect();
  EXPECT_EQ(valid.left, 0);
  EXPECT_EQ(valid.top, 0);
  EXPECT_EQ(valid.right, 256);
  EXPECT_EQ(valid.bottom, 48);  // depths 0, 200 and 400
  // At depth 0 all three bands show the base colour.
  const auto first = Row(image, 0), last = Row(image, 15);
  for (int x : {0, 84, 170, 255}) {
    EXPECT_EQ(std::memcmp(&first[x], &first[100], 4), 0) << x;
    EXPECT_EQ(std::memcmp(&last[x], &first[100], 4), 0) << x;
  }
  EXPECT_EQ(first[100].a, 255);
  m_pSection->DisposeTccb(image);

  const VekZColorSpectreObject patch = Patch(3);
  testing::internal::CaptureStdout();
  const int16_t status0 = VekZColorSpectreBasicFunctions::CalcDepthMeter0(nullptr, patch, 3.0, 200, 0, 1);
  const std::string out0 = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status0, 0);
  ExpectGolden(out0, "depth_meter0.txt");
}

// The exhaustive searches, run to their end (apart from the quick tests, as full-size cases).
class SpectreSearchFullSize : public SpectreDepthMeter {};

TEST_F(SpectreSearchFullSize, NearFarSearchOverTheLuvGrid) {
  testing::internal::CaptureStdout();
  const int16_t status = VekZColorSpectreBasicFunctions::SearchNearFarColors(1000, 7.0, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0);
  // The seconds since the start lead each progress line; the rest does not depend on time.
  ExpectGolden(std::regex_replace(out, std::regex("(^|\n) *[0-9]+sec "), "$1     0sec "), "search_near_far.txt");
}

TEST_F(SpectreSearchFullSize, PairsThatSeparateUnderWater) {
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcDifferentColorsOnWater(nullptr, 1000, 6.0, 3.0), 0);
  // 95 bands of 32 blocks each: a store with room for them.
  VekZMemVirtual* store = m_Manager.Create(16, VekZFileSpecify((m_Root + "/Bands.tmp").c_str()), nullptr, 64, 4096);
  ASSERT_NE(store, nullptr);
  VekZTccbSection section(store);
  VekZTccb* image = section.CreateTccb(4, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcDifferentColorsOnWater(image, 1000, 6.0, 3.0), 0);
  const _VEKZRECT valid = image->GetValidRect();
  EXPECT_EQ(valid.right, 256);
  ASSERT_EQ(valid.bottom % 128, 0);
  // At 10 m, pairs within 3 of each other in air and more than 6 apart under water: 95 of
  // them, one band of 128 rows a pair: the air colour on the left half, its partner on the right.
  std::string pairs;
  for (int32_t y = 0; y < valid.bottom; y += 128) {
    const std::vector<_VEKZPIXEL32> top = Row(image, y), bottom = Row(image, y + 127);
    ASSERT_EQ(std::memcmp(top.data(), bottom.data(), 256 * sizeof(_VEKZPIXEL32)), 0) << y;
    ASSERT_EQ(std::memcmp(&top[0], &top[127], 4), 0) << y;
    ASSERT_EQ(std::memcmp(&top[128], &top[255], 4), 0) << y;
    char line[64];
    std::snprintf(line, sizeof(line), "%3d %3d %3d  %3d %3d %3d\n", top[0].r, top[0].g, top[0].b, top[128].r,
                  top[128].g, top[128].b);
    pairs += line;
  }
  EXPECT_GT(valid.bottom, 0);
  ExpectGolden(pairs, "different_colors_on_water.txt");
  section.DisposeTccb(image);
  m_Manager.Dispose(store);
}


