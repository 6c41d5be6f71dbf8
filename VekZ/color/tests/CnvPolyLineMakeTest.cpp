// The curve makers against their closed forms, smoothing and thinning.
#include <gtest/gtest.h>

#include <cmath>

#include "VekZCnvPolyLine.h"
#include "VekZMath.h"

namespace {

// Each count is one below a size that a test below accepts or, for the dynamic range, one that is
// refused there too; a refusal leaves the empty curve empty.
TEST(CurveMakers, CountsBelowTheMinimumAreRefused) {
  VekZCnvPolyLine c;
  EXPECT_EQ(c.MakeGammaCurve(15, 2.2, 0, 1), -1);
  EXPECT_EQ(c.MakesRGBCurve(15, 1), -1);
  EXPECT_EQ(c.MakeITU_R_BT_709(15, 1), -1);
  EXPECT_EQ(c.MakeContrastCurve(3, 2, 0.5, 1), -1);
  EXPECT_EQ(c.MakeDynamicRangeConvertCurve(15, 2, nullptr, nullptr, 1), -1);
  EXPECT_EQ(c.GetCount(), 0);
}

TEST(CurveMakers, SrgbAndBt709) {
  VekZCnvPolyLine c;
  ASSERT_EQ(c.MakesRGBCurve(16, 1), 0);
  ASSERT_EQ(c.GetCount(), 16);
  EXPECT_EQ(c.GetPoint(0).y, 0);
  EXPECT_NEAR(c.GetPoint(15).y, 1, 1e-15);
  // Both ends are points, so 16 points lie 1/15 apart and only point 0 falls on the linear branch;
  // the 5001-point curve below tests the join.
  for (int i = 0; i < 16; ++i) {
    const double t = i / 15.0;
    EXPECT_DOUBLE_EQ(c.GetPoint(i).y, t <= 0.0034 ? 12.92 * t : 1.055 * std::pow(t, 1 / 2.4) - 0.055);
  }
  // 5001 points put t = 17/5000 = 0.0034 on a point: the linear branch, 0.043928.
  ASSERT_EQ(c.MakesRGBCurve(5001, 1), 0);
  EXPECT_DOUBLE_EQ(c.GetPoint(17).y, 12.92 * 0.0034);
  // t = 18/5000 = 0.0036 is the first point past the join, on the power branch.
  EXPECT_DOUBLE_EQ(c.GetPoint(18).y, 1.055 * std::pow(18 / 5000.0, 1 / 2.4) - 0.055);
  // t = 0.018 lies on the power branch of BT.709 (501 points: t = 9/500).
  ASSERT_EQ(c.MakeITU_R_BT_709(501, 1), 0);
  EXPECT_DOUBLE_EQ(c.GetPoint(9).y, 1.099 * std::pow(9 / 500.0, 0.45) - 0.099);
  // t = 8/500 = 0.016 is the last point on the linear branch: 4.5 * 0.016 = 0.072.
  EXPECT_DOUBLE_EQ(c.GetPoint(8).y, 4.5 * 8 / 500.0);
  ASSERT_EQ(c.MakesRGBCurve(16, 255), 0);
  EXPECT_NEAR(c.GetPoint(15).x, 255, 1e-12);
  EXPECT_NEAR(c.GetPoint(15).y, 255, 1e-12);
}

TEST(CurveMakers, ContrastCurvePoints) {
  VekZCnvPolyLine c;
  ASSERT_EQ(c.MakeContrastCurve(4, 2, 0.5, 1), 0);
  // Squares about the middle 0.5: x = 1/3 is 2/3 of the way there, so y = 0.5 * (2/3)^2 = 2/9, and
  // x = 2/3 mirrors it as 1 - 2/9 = 7/9.
  const double want[4][2] = {{0, 0}, {1.0 / 3, 2.0 / 9}, {2.0 / 3, 7.0 / 9}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(c.GetPoint(i).x, want[i][0], 1e-15);
    EXPECT_NEAR(c.GetPoint(i).y, want[i][1], 1e-15);
  }
}

TEST(CurveMakers, GammaWithToe) {
  VekZCnvPolyLine c;
  ASSERT_EQ(c.MakeGammaCurve(256, 1 / 2.2, 4.5, 1), 0);
  // Near 0 the toe 4.5 t, further up the (table) power.
  EXPECT_DOUBLE_EQ(c.GetPoint(1).y, 4.5 / 255);
  EXPECT_NEAR(c.GetPoint(200).y, std::pow(200 / 255.0, 1 / 2.2), 1e-4);
  ASSERT_EQ(c.MakeGammaCurve(256, 1 / 2.2, 0, 1), 0);
  EXPECT_NEAR(c.GetPoint(1).y, std::pow(1 / 255.0, 1 / 2.2), 2e-3);
  ASSERT_EQ(c.MakeGammaCurve(256, 2.2, 4.5, 1), 0);
  // With an exponent above 1 the toe divides instead of multiplying, which makes this start the
  // inverse of the one above.
  EXPECT_DOUBLE_EQ(c.GetPoint(1).y, 1 / 255.0 / 4.5);
}

TEST(CurveMakers, DynamicRange) {
  VekZCnvPolyLine c;
  double gain = 0, knee = 0;
  ASSERT_EQ(c.MakeDynamicRangeConvertCurve(256, 2, &gain, &knee, 1), 0);
  EXPECT_NEAR(gain, 1.2292558824, 1e-10);
  EXPECT_NEAR(knee, 0.40675, 5e-6);
  EXPECT_DOUBLE_EQ(c.GetPoint(255).x, 1);
  EXPECT_NEAR(c.GetPoint(255).y, 2, 1e-12);
  // The tolerance is wide because 0.5 falls halfway between points 127 and 128 of 256, so the
  // value is interpolated.
  EXPECT_NEAR(c.Convert(0.5, 0), 0.50308, 1e-3);
  // Exactly on the polynomial at t = 0.5 (a sample of a 257-point curve).
  ASSERT_EQ(c.MakeDynamicRangeConvertCurve(257, 2, nullptr, nullptr, 1), 0);
  EXPECT_NEAR(c.GetPoint(128).y, 0.50308, 5e-6);
  // The join at the knee is smooth: equal value and slope on both sides.
  const double h = 1e-6;
  // The two samples straddle the knee, so a jump in value there would be divided by 2e-6 and show
  // up as a huge slope.
  EXPECT_NEAR((c.Convert(knee + h, 0) - c.Convert(knee - h, 0)) / (2 * h), 1, 0.02);
  // A range of 1 leaves nothing to compress: whatever count is asked for, the curve is two points
  // ending at 1.
  ASSERT_EQ(c.MakeDynamicRangeConvertCurve(256, 1, nullptr, nullptr, 1), 0);
  ASSERT_EQ(c.GetCount(), 2);
  EXPECT_EQ(c.GetPoint(1).y, 1);
  // The same short count returns 1 when a gain pointer is given and -1 without one, so callers
  // must not test for -1 alone.
  EXPECT_EQ(c.MakeDynamicRangeConvertCurve(15, 2, &gain, nullptr, 1), 1);
  EXPECT_EQ(c.MakeDynamicRangeConvertCurve(15, 2, nullptr, nullptr, 1), -1);
  EXPECT_EQ(c.MakeDynamicRangeConvertCurve(256, 0.5, &gain, nullptr, 1), 1);
  EXPECT_EQ(c.GetCount(), 2);  // unchanged
}

TEST(CurveMakers, SplineCurveAndRawDeveloperTones) {
  VekZCnvPolyLine c;
  const double xs[4] = {0, 0.3, 0.7, 1}, ys[4] = {0, 0.2, 0.8, 1};
  ASSERT_EQ(c.MakeSplineCurve(101, xs, ys, 4, 1), 0);
  ASSERT_EQ(c.GetCount(), 101);
  // With 101 points the step is 0.01, so the knots at 0.3 and 0.7 land on points 30 and 70 and
  // must come back exactly.
  EXPECT_NEAR(c.GetPoint(30).y, 0.2, 1e-9);
  EXPECT_NEAR(c.GetPoint(70).y, 0.8, 1e-9);
  // Two knots are too few for the spline, and a scale of 0 is refused as well.
  EXPECT_EQ(c.MakeSplineCurve(101, xs, ys, 2, 1), -1);
  EXPECT_EQ(c.MakeSplineCurve(101, xs, ys, 4, 0), -1);

  ASSERT_EQ(c.MakeBRENVOSS3Tone4sRGB(1, 1, 0.5), 0);
  EXPECT_EQ(c.GetCount(), 768);
  // Gamma factor 1 and contrast power 1: plain sRGB encoding.
  for (double x : {0.01, 0.2, 0.6}) EXPECT_NEAR(c.Convert(x, 0), 1.055 * std::pow(x, 1 / 2.4) - 0.055, 2e-3);
  ASSERT_EQ(c.MakeBRENVOSS3Tone4adobeRGB(1, 1, 0.5), 0);
  EXPECT_EQ(c.GetCount(), 512);
  EXPECT_NEAR(c.Convert(0.5, 0), std::pow(0.5, 1 / 2.2), 2e-3);
}

TEST(CurveMakers, SmoothingALineKeepsTheLineAndThinsIt) {
  VekZCnvPolyLine c;
  const _VEKZVECTOR2 line[2] = {{0, 0}, {1, 1}};
  ASSERT_EQ(c.SetPoint(line, 2, 0), 0);
  ASSERT_EQ(c.Smoothing(0.1, 0.01, 1e-6), 0);
  ASSERT_EQ(c.GetCount(), 5);
  for (int i = 0; i < c.GetCount(); ++i) EXPECT_NEAR(c.GetPoint(i).y, c.GetPoint(i).x, 1e-12);
  // The result starts 0.1 before the first input point, the first argument, and its next point is
  // one step of 0.01 further on, even though thinning leaves just 5 points.
  EXPECT_NEAR(c.GetPoint(0).x, -0.1, 1e-12);
  EXPECT_NEAR(c.GetPoint(1).x, -0.09, 1e-12);
}

TEST(CurveMakers, OptimizeKeepsEndsAndBends) {
  VekZCnvPolyLine c;
  const _VEKZVECTOR2 four[4] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
  ASSERT_EQ(c.SetPoint(four, 4, 0), 0);
  // The two inner points lie on the line and could go, yet a curve this short is left whole and
  // still reports success.
  EXPECT_EQ(c.Optimize(0.1), 0);
  EXPECT_EQ(c.GetCount(), 4);
  _VEKZVECTOR2 bent[12];
  // Rises to (5, 5) and stays flat from there, so point 5 is the only bend.
  for (int i = 0; i < 12; ++i) bent[i] = {double(i), i < 6 ? double(i) : 5.0};
  ASSERT_EQ(c.SetPoint(bent, 12, 0), 0);
  // A tolerance of 0 removes nothing, not even points exactly on a line.
  EXPECT_EQ(c.Optimize(0), 0);
  EXPECT_EQ(c.GetCount(), 12);
  ASSERT_EQ(c.Optimize(0.01), 0);
  EXPECT_LT(c.GetCount(), 12);
  // The thinned curve still follows the bend exactly.
  for (double x = 0; x <= 11; x += 0.25) EXPECT_NEAR(c.Convert(x, 0), x < 5 ? x : 5, 1e-12) << x;
}

}  // namespace
