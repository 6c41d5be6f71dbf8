// The cubic spline engine and its two-point straight form.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "VekZPolygon2.h"
#include "VekZSpline.h"
#include "VekZSpline2.h"

namespace {

// The array form of Init returns a point count, so its refusal is 0 where the size form gives
// false. Init(3) runs twice because setting up again must also succeed.
TEST(Spline, InitRefusesFewerThanThreePoints) {
  VekZSpline s;
  EXPECT_FALSE(s.Init(2));
  EXPECT_TRUE(s.Init(3));
  EXPECT_TRUE(s.Init(3));
  const double x[2] = {0, 1}, y[2] = {0, 1};
  EXPECT_EQ(s.Init(2, x, y, 0.1, 0), 0);
}

TEST(Spline, CollinearPointsGiveTheStraightLine) {
  VekZSpline s;
  const double x[3] = {0, 1, 3}, y[3] = {0, 2, 6};
  const double L = std::hypot(3.0, 6.0);
  ASSERT_GT(s.Init(3, x, y, 0.5, 0), 0);
  // L is sqrt(45), about 6.708. A spacing of 0.5 therefore becomes a parameter step of about
  // 0.0745, and ceil(13.42) + 1 gives 15 points.
  EXPECT_DOUBLE_EQ(s.GetParameterStep(), 0.5 / L);
  EXPECT_EQ(s.GetPointNum(), static_cast<int32_t>(std::ceil(L / 0.5)) + 1);
  for (double t = 0; t <= 1; t += 0.05) {
    VekZVector2 p;
    ASSERT_TRUE(s.SplineFor(t, p, nullptr, nullptr));
    EXPECT_NEAR(p.y, 2 * p.x, 1e-12);
    EXPECT_NEAR(p.x, 3 * t, 1e-12);
  }
  double Y = 0;
  // With a double pointer the first argument is an x coordinate, not a parameter, so 2.0 is in
  // range and gives y = 4.
  ASSERT_TRUE(s.SplineFor(2.0, &Y, nullptr, nullptr, nullptr, nullptr));
  EXPECT_NEAR(Y, 4, 1e-9);
}

struct WalkCase {
  bool closed;
  int32_t points;
  int32_t expected;
};

class SplineWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(SplineWalk, StepZeroSpacesThePointsEvenly) {
  const WalkCase& c = GetParam();
  const double x[4] = {0, 1, 2, 1}, y[4] = {0, 1, 0, -1};
  VekZSpline s;
  // With a step of 0 the last argument sets the number of points: 5 points give parameter steps of
  // 1 / 4.
  const int32_t n = c.closed ? s.Init2(4, x, y, 0, c.points) : s.Init(3, x, y, 0, c.points);
  ASSERT_EQ(n, c.expected);
  EXPECT_DOUBLE_EQ(s.GetParameterStep(), 1.0 / (c.points - 1));
  VekZVector2 first, p;
  ASSERT_TRUE(s.GetFirstPoint(first, nullptr, nullptr));
  EXPECT_DOUBLE_EQ(first.x, 0);
  EXPECT_DOUBLE_EQ(first.y, 0);
  // GetFirstPoint has already delivered one point, so the count starts at 1. The checks below read
  // p after the failing call, so that call must leave the last point in it.
  int32_t walked = 1;
  while (s.GetNextPoint(p, nullptr, nullptr)) ++walked;
  if (c.closed) {
    // The last point repeats the first.
    EXPECT_NEAR(p.x, first.x, 1e-12);
    EXPECT_NEAR(p.y, first.y, 1e-12);
    EXPECT_EQ(walked - 1, c.expected);
  } else {
    EXPECT_NEAR(p.x, 2, 1e-12);
    EXPECT_NEAR(p.y, 0, 1e-12);
    EXPECT_EQ(walked, c.expected);
  }
  EXPECT_FALSE(s.GetNextPoint(p, nullptr, nullptr));
}

INSTANTIATE_TEST_SUITE_P(OpenAndClosed, SplineWalk,
                         ::testing::Values(WalkCase{false, 5, 5}, WalkCase{true, 5, 4}, WalkCase{false, 3, 3}));

TEST(Spline, NaturalTableInterpolatesAndIsC2) {
  VekZSpline s;
  const double x[5] = {0, 1, 2.5, 3, 5}, y[5] = {1, -1, 2, 0, 3};
  ASSERT_TRUE(s.Init(5));
  double z[6];
  s.maketable(x, y, z);
  EXPECT_EQ(z[0], 0);
  EXPECT_EQ(z[4], 0);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(s.spline(x[i], x, y, z, nullptr), y[i], 1e-12);
  // Slope continuity at inner knots.
  for (int i = 1; i < 4; ++i) {
    double dl, dr;
    s.spline(x[i] - 1e-7, x, y, z, &dl);
    s.spline(x[i] + 1e-7, x, y, z, &dr);
    EXPECT_NEAR(dl, dr, 1e-5);
  }
}

TEST(Spline, PeriodicTableWrapsSmoothly) {
  VekZSpline s;
  ASSERT_TRUE(s.Init(4));
  // Four intervals need five entries: the last repeats the first y one period later, so the period
  // is 4 although Init gets 4 points.
  const double x[5] = {0, 1, 2, 3, 4}, y[5] = {0, 1, 0, -1, 0};
  double z[5];
  s.maketable3(x, y, z);
  for (int i = 0; i <= 4; ++i) EXPECT_NEAR(s.spline3(x[i], x, y, z, nullptr), y[i], 1e-12);
  // Periodic: t and t + period give the same value; both ends have the same slope.
  EXPECT_NEAR(s.spline3(0.3, x, y, z, nullptr), s.spline3(4.3, x, y, z, nullptr), 1e-12);
  EXPECT_NEAR(s.spline3(-0.7, x, y, z, nullptr), s.spline3(3.3, x, y, z, nullptr), 1e-12);
  // One-sided difference quotients at the two ends of the period; a kink at the seam would make
  // them differ.
  const double left = (s.spline3(1e-6, x, y, z, nullptr) - y[0]) / 1e-6;
  const double right = (y[4] - s.spline3(4 - 1e-6, x, y, z, nullptr)) / 1e-6;
  EXPECT_NEAR(left, right, 1e-4);
}

TEST(Spline, YOfXAtAndOutsideTheControlPoints) {
  VekZSpline s;
  const double x[4] = {0, 1, 2, 4}, y[4] = {0, 3, 1, 2};
  ASSERT_GT(s.Init(4, x, y, 0.01, 0), 0);
  for (int i = 0; i < 4; ++i) {
    double Y = -9;
    ASSERT_TRUE(s.SplineFor(x[i], &Y, nullptr, nullptr, nullptr, nullptr));
    EXPECT_NEAR(Y, y[i], 1e-9);
  }
  double Y = 0;
  ASSERT_TRUE(s.SplineFor(1.5, &Y, nullptr, nullptr, nullptr, nullptr));
  VekZVector2 a, b;
  // Outside the x range the call fails but hands back two points. On the left a is the first
  // control point and b the curve at parameter 0.01; on the right b is the last control point.
  EXPECT_FALSE(s.SplineFor(-0.5, &Y, nullptr, nullptr, &a, &b));
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(a.y, 0);
  VekZVector2 inside;
  s.SplineFor(0.01, inside, nullptr, nullptr);
  EXPECT_DOUBLE_EQ(b.x, inside.x);
  EXPECT_DOUBLE_EQ(b.y, inside.y);
  EXPECT_FALSE(s.SplineFor(4.5, &Y, nullptr, nullptr, &a, &b));
  EXPECT_EQ(b.x, 4);
  EXPECT_EQ(b.y, 2);
  // Returns the parameter of a control point, 0 for the first and 1 for the last, or -1 for an
  // index out of range.
  EXPECT_EQ(s.GetControlPoint(0), 0);
  EXPECT_EQ(s.GetControlPoint(3), 1);
  EXPECT_EQ(s.GetControlPoint(4), -1);
  EXPECT_EQ(s.GetControlPoint(-1), -1);
}

TEST(Spline, BoundingRectangleIncludesOvershoot) {
  // The middle segment is symmetric: its peak is where the slope's linear form vanishes.
  VekZSpline s;
  const double x[4] = {0, 1, 2, 3}, y[4] = {0, 1, 1, 0};
  ASSERT_GT(s.Init(4, x, y, 0.01, 0), 0);
  const _VEKZRECTW r = s.GetValidRectW();
  // bottom holds the largest y. The curve rises above both middle points, so a box around the
  // control points alone, ending at 1, would be too small.
  EXPECT_GT(r.bottom, 1.0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 3);
  // Walk the curve densely: nothing lies outside.
  VekZVector2 p;
  for (double t = 0; t <= 1; t += 0.001) {
    s.SplineFor(t, p, nullptr, nullptr);
    EXPECT_LE(p.y, r.bottom + 1e-12);
  }
  VekZSpline empty;
  EXPECT_EQ(empty.GetValidRectW().left, 2147483647.0);
  VekZVector2 q;
  EXPECT_FALSE(empty.GetFirstPoint(q, nullptr, nullptr));
}

TEST(Spline2, TwoPointsMakeAStraightSegment) {
  VekZSpline2 s;
  VekZPolygon2 poly;
  poly.InsBottom({0, 0});
  poly.InsBottom({3, 4});
  VekZVector2 p;
  double dx = 0, dy = 0;
  // A step of 1 over length 5 would call for more points; the straight form returns just its two
  // ends.
  ASSERT_EQ(s.Init(poly, 1, 0), 2);
  EXPECT_FALSE(s.GetNextPoint(p, &dx, &dy));  // no walk started
  EXPECT_EQ(s.calcTotalLength(), 5);
  EXPECT_EQ(s.GetTotalLength(), 5);
  EXPECT_EQ(s.GetPointCount(), 2);
  ASSERT_TRUE(s.GetFirstPoint(p, &dx, &dy));
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(dx, 3);
  EXPECT_EQ(dy, 4);
  ASSERT_TRUE(s.GetNextPoint(p, &dx, &dy));
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 4);
  EXPECT_FALSE(s.GetNextPoint(p, &dx, &dy));
  ASSERT_TRUE(s.SplineFor(0.5, p, nullptr, nullptr));
  EXPECT_EQ(p.x, 1.5);
  EXPECT_EQ(p.y, 2);
  EXPECT_FALSE(s.SplineFor(1.5, p, nullptr, nullptr));
  EXPECT_FALSE(s.SplineFor(-0.1, p, nullptr, nullptr));
  // NaN compares false with both limits, so this catches a check that only rejects t below 0 or
  // above 1.
  EXPECT_FALSE(s.SplineFor(std::nan(""), p, nullptr, nullptr));
  EXPECT_EQ(s.GetControlPoint(1), 1.0);
  EXPECT_EQ(s.GetControlPoint(2), -1.0);
  // Five points leave straight mode.
  const double x[5] = {0, 1, 2, 3, 4}, y[5] = {0, 1, 0, 1, 0};
  // The same object is set up again, so the straight state left from the two-point call has to be
  // cleared.
  EXPECT_GT(s.Init(5, x, y, 1, 0), 0);
  EXPECT_FALSE(s.IsStraight());
  // A closed curve of two points gets no straight form.
  EXPECT_EQ(s.Init2(2, x, y, 1, 0), 0);
  EXPECT_FALSE(s.IsStraight());
}

}  // namespace
