#include <gtest/gtest.h>

#include "VekFRotate.h"

namespace {

struct Rotate90Case {
  int32_t angle;
  VekZRect expected;
};

// (0, 0, 4, 2) about (0, 0): a 4 x 2 area turned by each right angle, and anything else empty.
TEST(RotateGeometry, RightAnglesAboutTheOrigin) {
  const Rotate90Case cases[] = {{0, {0, 0, 4, 2}},  {90, {0, -4, 2, 0}}, {180, {-4, -2, 0, 0}},
                                {270, {-2, 0, 0, 4}}, {45, {0, 0, 0, 0}},  {-90, {0, 0, 0, 0}}};
  for (const Rotate90Case& c : cases) {
    EXPECT_EQ(c.expected, VekFRotate::GetUpdateRect90(VekZRect(0, 0, 4, 2), 0, 0, c.angle)) << c.angle;
  }
}

// Four quarter turns about any centre give the rectangle back; a half turn is two quarter
// turns; a quarter turn keeps the area and swaps width and height.
TEST(RotateGeometry, TurnsCompose) {
  const VekZRect r(3, -7, 40, 12);
  const int32_t centres[][2] = {{0, 0}, {5, 5}, {50, 25}, {-13, 8}};
  for (const auto& c : centres) {
    VekZRect q = r;
    for (int i = 0; i < 4; ++i) q = VekFRotate::GetUpdateRect90(q, c[0], c[1], 90);
    EXPECT_EQ(r, q);
    EXPECT_EQ(VekFRotate::GetUpdateRect90(VekFRotate::GetUpdateRect90(r, c[0], c[1], 90), c[0], c[1], 90),
              VekFRotate::GetUpdateRect90(r, c[0], c[1], 180));
    EXPECT_EQ(VekFRotate::GetUpdateRect90(VekFRotate::GetUpdateRect90(r, c[0], c[1], 270), c[0], c[1], 90), r);
    const VekZRect t = VekFRotate::GetUpdateRect90(r, c[0], c[1], 90);
    EXPECT_EQ(r.Width(), t.Height());
    EXPECT_EQ(r.Height(), t.Width());
  }
}

// Pixel areas, not pixel positions: (0, 0, 10, 10) about (5, 5) stays where it is.
TEST(RotateGeometry, SquareAboutItsCentreStays) {
  for (int32_t a : {90, 180, 270}) {
    EXPECT_EQ(VekZRect(0, 0, 10, 10), VekFRotate::GetUpdateRect90(VekZRect(0, 0, 10, 10), 5, 5, a)) << a;
  }
}

}  // namespace

namespace {

TEST(RotateGeometry, RadiansAreReducedToHalfATurn) {
  const double pi = 3.14159265358979323846;
  const struct {
    double degrees, radians;
  } rows[] = {{270, -pi / 2}, {-450, -pi / 2}, {180, pi}, {-180, -pi}, {-90, -pi / 2}, {0, 0}, {45, pi / 4}, {720, 0}};
  for (const auto& row : rows) EXPECT_NEAR(row.radians, VekFRotate::GetRadian(row.degrees), 1e-12) << row.degrees;
}

TEST(RotateGeometry, DiameterIsTheDiagonalRoundedUp) {
  const struct {
    int32_t w, h, d;
  } rows[] = {{3, 4, 5}, {1, 1, 2}, {300, 400, 500}, {0, 0, 0}, {6000, 4000, 7212},
              {2147483647, 2147483647, 2147483647}};
  for (const auto& row : rows) EXPECT_EQ(row.d, VekFRotate::GetDiameter(row.w, row.h)) << row.w << "x" << row.h;
}

// GetUpdateRect maps pixel positions, GetUpdateRect90 pixel areas: about (5, 5) a quarter turn
// of (0, 0, 10, 10) moves it down by one here and leaves it in place there.
TEST(RotateGeometry, AnyAngleBounds) {
  const struct {
    double angle;
    VekZRect expected;
  } rows[] = {{90, {0, 1, 10, 11}}, {45, {-3, -2, 12, 13}}, {0, {0, 0, 10, 10}}, {180, {1, 1, 11, 11}}};
  for (const auto& row : rows)
    EXPECT_EQ(row.expected, VekFRotate::GetUpdateRect(VekZRect(0, 0, 10, 10), 5, 5, row.angle)) << row.angle;
  EXPECT_EQ(VekZRect(0, 0, 10, 10), VekFRotate::GetUpdateRect90(VekZRect(0, 0, 10, 10), 5, 5, 90));
  double w[4];
  VekFRotate::GetUpdateRectW(VekZRect(0, 0, 10, 10), 5, 5, 90, w);
  EXPECT_NEAR(0, w[0], 1e-9);
  EXPECT_NEAR(1, w[1], 1e-9);
  EXPECT_NEAR(9, w[2], 1e-9);
  EXPECT_NEAR(10, w[3], 1e-9);
  // Far beyond the 32-bit range the edges saturate.
  const VekZRect huge = VekFRotate::GetUpdateRect(VekZRect(-2147483647, -2147483647, 2147483647, 2147483647), 0, 0, 45);
  EXPECT_EQ(INT32_MIN, huge.left);
  EXPECT_EQ(INT32_MAX, huge.right);
}

}  // namespace
