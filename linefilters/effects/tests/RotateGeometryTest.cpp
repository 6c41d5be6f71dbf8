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
