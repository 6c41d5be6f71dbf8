// The Mamiya lens-compensation tables: the block's fields and signs, the shape of the curves,
// and whole tables against tests/mef_lens_model.py (written apart; the tangents solved densely
// with numpy) on random and chosen blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekEMamiyaLensCompensation.h"

namespace {

// A lens-data block built field by field (sign and magnitude for signed fields).
struct LensBlock {
  uint8_t bytes[kMamiyaLensDataBytes] = {};
  void Put(int32_t start, int32_t width, uint32_t value) {
    for (int32_t i = 0; i < width; ++i) {
      const int32_t b = start + i;
      const uint32_t bit = (value >> (width - 1 - i)) & 1u;
      bytes[b >> 3] = static_cast<uint8_t>((bytes[b >> 3] & ~(0x80 >> (b & 7))) | (bit << (7 - (b & 7))));
    }
  }
  void PutSigned(int32_t start, int32_t width, int32_t value) {
    Put(start, 1, value < 0 ? 1 : 0);
    Put(start + 1, width - 1, static_cast<uint32_t>(value < 0 ? -value : value));
  }
  // Distortion in steps of 0.02, chromatic in steps of 2, levels in 0.01, coefficients in 0.005.
  LensBlock& Dist(int32_t ratio, std::vector<int32_t> d) {
    Put(0, 3, ratio);
    for (int32_t i = 0; i < 4; ++i) PutSigned(3 + 9 * i, 9, d[i]);
    return *this;
  }
  LensBlock& Chro(int32_t ratio, std::vector<int32_t> c) {
    for (int32_t i = 0; i < 4; ++i) PutSigned(39 + 6 * i, 6, c[i]);
    Put(63, 3, ratio);
    return *this;
  }
  LensBlock& Vign(std::vector<int32_t> v, std::vector<int32_t> coef) {
    for (int32_t i = 0; i < 4; ++i) Put(66 + 7 * i, 7, v[i]);
    for (int32_t i = 0; i < 6; ++i) PutSigned(94 + 11 * i, 11, coef[i]);
    return *this;
  }
  std::string Hex() const {
    std::string s;
    char two[3];
    for (uint8_t b : bytes) {
      std::snprintf(two, sizeof two, "%02x", b);
      s += two;
    }
    return s;
  }
};

std::vector<double> TableOf(const LensBlock& block, double aperture, uint32_t circle = 0, int32_t points = 256) {
  s_convertcondition cond;
  cond.circle_sel = circle;
  cond.aperture = aperture;
  cond.num_points = points;
  std::vector<double> table(static_cast<size_t>(kMamiyaLensCurveCount) * points * 2, -7.0);
  get_lenscompensation_data(&cond, block.bytes, table.data());
  return table;
}

TEST(MamiyaLensData, FieldsAndSigns) {
  LensBlock block;
  block.Dist(5, {-128, 128, 1, -255}).Chro(7, {-31, 30, 2, -1}).Vign({127, 0, 64, 3}, {-1023, 1023, 0, 1, -2, 400});
  s_lensdata lens;
  convert_val(block.bytes, &lens);
  EXPECT_EQ(lens.dist_ratio, 5);
  const double dist[4] = {-2.56, 2.56, 0.02, -5.10};
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(lens.dist[i], dist[i]) << i;
  const int32_t chro[4] = {-62, 60, 4, -2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lens.chro[i], chro[i]) << i;
  EXPECT_EQ(lens.chro_ratio, 7);
  const double vign[4] = {1.27, 0.0, 0.64, 0.03};
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(lens.vign[i], vign[i]) << i;
  const double coef[6] = {-5.115, 5.115, 0.0, 0.005, -0.01, 2.0};
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(lens.vign_coef[i], coef[i]) << i;

  // The general field reader over three bytes: 1-based start at the top bit of the first.
  const uint8_t p[3] = {0xA5, 0x0F, 0x80};
  const struct {
    int32_t start, width, sign;
    double value;
  } fields[] = {{1, 1, 0, 1}, {1, 8, 0, 0xA5}, {1, 8, 1, -0x25}, {5, 8, 0, 0x50}, {13, 5, 0, 0x1F}, {13, 5, 1, -0x0F},
                {17, 8, 0, 0x80}, {2, 3, 1, 2}};
  for (const auto& f : fields) EXPECT_EQ(conv_nbit(p, f.start, f.width, f.sign), f.value) << f.start << "/" << f.width;
}

TEST(MamiyaLensData, CurveShapes) {
  LensBlock block;
  block.Dist(3, {-40, 25, 60, -12}).Chro(2, {-10, 14, 6, -20}).Vign({0, 0, 80, 55}, {-20, 30, 160, 10, -40, 120});
  const std::vector<double> t = TableOf(block, 4.5);
  const auto point = [&](int curve, int i) { return &t[(static_cast<size_t>(curve) * 256 + i) * 2]; };
  for (int curve = 0; curve < 4; ++curve) {
    SCOPED_TRACE(curve);
    EXPECT_EQ(point(curve, 0)[0], 0.0);
    EXPECT_EQ(point(curve, 0)[1], 0.0);
    EXPECT_NEAR(point(curve, 255)[0], 1.0, 1e-12);  // radius 30 of the span, inside the circle
    for (int i = 1; i < 256; ++i) EXPECT_GT(point(curve, i)[0], point(curve, i - 1)[0]);
  }
  for (int i = 0; i < 256; ++i) EXPECT_EQ(point(4, i)[1], 0.0) << i;  // chromatic type 0
  EXPECT_NE(point(5, 200)[1], 0.0);
  EXPECT_EQ(point(7, 0)[1], 1.0);  // vignetting starts at full illumination
}

// Both reference radii at the edge of the circle with equal values put two control points on
// one place: the curves are still finite (an all-zero block means no correction at all).
TEST(MamiyaLensData, CoincidentControlPointsGiveFiniteCurves) {
  const std::vector<double> t = TableOf(LensBlock{}, 3.0);
  for (size_t i = 0; i < t.size(); ++i) ASSERT_TRUE(std::isfinite(t[i])) << i;
  for (int curve = 0; curve < 7; ++curve)
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t[(static_cast<size_t>(curve) * 256 + i) * 2 + 1], 0.0) << curve << "," << i;
  for (int i = 1; i < 256; ++i) EXPECT_NEAR(t[(7 * 256 + i) * 2], i / 255.0, 1e-12);
}

TEST(MamiyaLensData, TablesEqualTheModel) {
  TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
  struct Case {
    LensBlock block;
    double aperture;
    uint32_t circle;
    int32_t points;
  };
  std::vector<Case> cases;
  // Chosen: the level below the stored one with the quadratic falling at the aperture (its
  // vertex used), rising (its value used), a blend in the middle, the other circle, few points.
  cases.push_back({LensBlock().Dist(2, {10, -20, 5, 5}).Chro(1, {4, -4, 2, 2}).Vign({0, 0, 90, 80}, {40, -400, 200, 0, 0, 60}),
                   3.0, 0, 256});
  cases.push_back({LensBlock().Dist(4, {-30, 50, 0, 1}).Chro(3, {0, 8, -8, 0}).Vign({0, 0, 90, 80}, {0, 40, 10, 0, 20, 100}),
                   2.0, 0, 256});
  cases.push_back({LensBlock().Dist(1, {0, 3, 7, -7}).Chro(6, {30, -30, 12, 10}).Vign({0, 0, 60, 95}, {0, 0, 100, 0, 0, 5}),
                   5.0, 1, 256});
  cases.push_back({LensBlock().Dist(7, {255, -255, 128, -128}).Chro(0, {-31, 31, 31, -31}).Vign({5, 5, 127, 1}, {1, 2, 3, 4, 5, 6}),
                   -1.5, 0, 17});
  cases.push_back({LensBlock{}, 3.0, 0, 256});
  std::mt19937 random(76);
  for (int k = 0; k < 40; ++k) {
    Case c;
    for (uint8_t& b : c.block.bytes) b = static_cast<uint8_t>(random());
    c.aperture = static_cast<int32_t>(random() % 100) / 10.0 - 1.0;
    c.circle = random() % 3 == 0 ? 1 : 0;
    c.points = k % 5 == 0 ? 64 : 256;
    cases.push_back(c);
  }
  const std::string input = std::string(TAVRIN_BINARY_DIR) + "/mef_lens_model_input_" + std::to_string(getpid());
  std::string text;
  for (const Case& c : cases)
    text += c.block.Hex() + " " + std::to_string(c.aperture) + " " + std::to_string(c.circle) + " " +
            std::to_string(c.points) + "\n";
  ASSERT_TRUE(tavrintest::WriteFileText(input, text));
  const std::string command = "/usr/bin/python3 " + std::string(TAVRIN_SOURCE_DIR) +
                              "/VekE/VEKE_Libraries/rawinput/tests/mef_lens_model.py < " + input;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  int differ = 0;
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    // The text handed to the model holds the aperture to six decimals: ours uses the same.
    const std::vector<double> ours = TableOf(c.block, std::stod(std::to_string(c.aperture)), c.circle, c.points);
    for (size_t i = 0; i < ours.size(); ++i) {
      double model = 0.0;
      ASSERT_EQ(std::fscanf(pipe, "%lf", &model), 1) << "case " << k;
      if (!(std::fabs(ours[i] - model) <= 1e-9) && differ++ < 8)
        ADD_FAILURE() << "case " << k << " (" << c.block.Hex() << ") curve " << i / (2 * c.points) << " value "
                      << i % (2 * c.points) << ": " << ours[i] << " against " << model;
    }
  }
  EXPECT_EQ(pclose(pipe), 0);
  std::remove(input.c_str());
  EXPECT_EQ(differ, 0);
}

}  // namespace
