// Scale-and-offset mappings, four-point projective transforms and radial distortion models.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "VekZAffin.h"
#include "VekZBuffer.h"
#include "VekZDistortion.h"
#include "VekZMapping2.h"

namespace {

// The EXPECT macros do not stop the test, so one failure reports all wrong edges together.
void ExpectRect(const _VEKZRECT& r, int32_t l, int32_t t, int32_t rr, int32_t b) {
  EXPECT_EQ(r.left, l);
  EXPECT_EQ(r.top, t);
  EXPECT_EQ(r.right, rr);
  EXPECT_EQ(r.bottom, b);
}

TEST(VekZMapping2, RectanglesBothWays) {
  const VekZMapping2 id;
  ExpectRect(id.Convert({0, 0, 10, 10}), 0, 0, 10, 10);
  ExpectRect(id.Rconvert({0, 0, 10, 10}), 0, 0, 10, 10);

  const VekZMapping2 half(0.5, {0, 0});
  ExpectRect(half.Convert({0, 0, 11, 11}), 0, 0, 6, 6);
  ExpectRect(half.Rconvert({0, 0, 6, 6}), 0, 0, 12, 12);
  EXPECT_EQ(half.Convert({-3, 0, 1, 1}).left, -2);  // towards minus infinity

  // The offset enters as the whole numbers 3 and -2. The left edge is 1 * 2 + 3 = 5 and the right
  // edge 2 * 2 + 3 = 7, while the top is 2 - 2 = 0 and the bottom 4 - 2 = 2.
  const VekZMapping2 two(2, {3.4, -1.6});
  EXPECT_EQ(two.GetIntOffsetX(), 3);
  EXPECT_EQ(two.GetIntOffsetY(), -2);
  ExpectRect(two.Convert({1, 1, 2, 2}), 5, 0, 7, 2);

  const VekZMapping2 third(1.0 / 3, {0, 0});
  // In 16.16 form 65536 / 3 is cut to 21845. The inverse is exactly 3 * 65536, so it must come
  // from the real factor; inverting 21845 would give 196611.
  EXPECT_EQ(third.GetFactor16(), 21845);
  EXPECT_EQ(third.GetInverse16(), 196608);

  // Edges of the 32-bit range stay clamped instead of wrapping.
  const _VEKZRECT far = two.Convert({0, 0, 2147483647, 2147483647});
  EXPECT_EQ(far.right, 2147483647);
}

TEST(VekZMapping2, RefusesBadFactors) {
  VekZMapping2 m(2, {1, 1});
  for (double f : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), HUGE_VAL}) {
    EXPECT_EQ(m.SetMapping(f, {5, 5}), -10002) << f;
    EXPECT_EQ(m.GetFactor(), 2);
    EXPECT_EQ(m.GetOffset().x, 1);
  }
  // A constructor cannot return the error, so a bad factor leaves it at 1.0, which is 65536 in
  // 16.16 form.
  EXPECT_EQ(VekZMapping2(std::nan(""), {4, 4}).GetFactor16(), 65536);
}

TEST(VekZMapping2, Composition) {
  // The left operand is applied first: 3 * (2x + 1) + 0 = 6x + 3 and 3 * (2y + 1) + 5 = 6y + 8.
  // Swapping the operands would change the offsets.
  const VekZMapping2 c = VekZMapping2(2, {1, 1}) * VekZMapping2(3, {0, 5});
  EXPECT_EQ(c.GetFactor(), 6);
  EXPECT_EQ(c.GetOffset().x, 3);
  EXPECT_EQ(c.GetOffset().y, 8);
}

std::vector<int32_t> Values(const VekZBuffer<int32_t>& b) {
  return std::vector<int32_t>(b.GetPtr(), b.GetPtr() + b.GetCount());
}

TEST(VekZMapping2, LookupTables) {
  const VekZMapping2 m(0.5, {10, 0});
  VekZBuffer<int32_t> t;
  // Both ends of the range are included, so 0 to 3 gives four entries. Each is the floor of half
  // the index plus 10; in the Y table below, -1 maps to floor(-0.5) = -1.
  ASSERT_EQ(m.MakeLUTConvertX(&t, 0, 3), 0);
  EXPECT_EQ(Values(t), (std::vector<int32_t>{10, 10, 11, 11}));
  ASSERT_EQ(m.MakeLUTRconvertX(&t, 10, 13), 0);
  EXPECT_EQ(Values(t), (std::vector<int32_t>{0, 2, 4, 6}));
  ASSERT_EQ(m.MakeLUTConvertY(&t, -2, 1), 0);
  EXPECT_EQ(Values(t), (std::vector<int32_t>{-1, -1, 0, 0}));
  EXPECT_EQ(m.MakeLUTConvertX(&t, 4, 3), -1);
  EXPECT_EQ(m.MakeLUTRconvertY(&t, 2147483647, -2147483647 - 1), -1);
  // The whole 32-bit range is more than one table can hold: refused, not wrapped.
  EXPECT_EQ(m.MakeLUTRconvertY(&t, -2147483647 - 1, 2147483647), -1);
}

TEST(VekZAffin, HomographyEqualsNumpy) {
  const VekZVector2 src[4] = {{0, 0}, {100, 0}, {100, 80}, {0, 80}};
  const VekZVector2 dst[4] = {{12.5, 7.25}, {110.0, 3.0}, {95.5, 90.75}, {-4.0, 70.0}};
  // Solved with numpy.linalg.solve from the eight DLT equations, normalised to H(2, 2) = 1.
  const double golden[3][3] = {
      {0.6771036315323294, -0.2032717006200177, 12.5},
      {-0.050624446412754646, 0.7322547608503099, 7.25},
      {-0.00270814880425155, -0.0007445748449955714, 1.0}};
  VekZMatrix3 h;
  // A projective matrix is defined only up to a common factor, so the entries are divided by h(2,
  // 2) before they are compared.
  ASSERT_EQ(VekZAffin::CalcMatrix(&h, src, dst), 0);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(h(r, c) / h(2, 2), golden[r][c], 1e-12 * (1 + std::fabs(golden[r][c])));

  VekZAffin a;
  ASSERT_EQ(a.SetMapping(src, dst), 0);
  EXPECT_TRUE(a.IsActive());
  const VekZVector2 q = a.Convert({37, 61});
  EXPECT_NEAR(q.x, 29.4403865355321, 1e-10);
  EXPECT_NEAR(q.y, 58.574017835217006, 1e-10);
  for (int i = 0; i < 4; ++i) {
    const VekZVector2 back = a.Rconvert(a.Convert(src[i]));
    EXPECT_NEAR(back.x, src[i].x, 1e-9);
    EXPECT_NEAR(back.y, src[i].y, 1e-9);
  }
  // The integer form of the inverse reproduces Rconvert in 16.16 for a destination pixel, to
  // the precision of its integer constant terms (well within half a pixel here).
  const int64_t x = 60, y = 40;
  // The shift gives X and Y 16 fraction bits and the constant terms are added after it, so those
  // already carry that scale. Dividing by w keeps the scale, and 65536 then removes it. 64-bit
  // arithmetic leaves room for the shifted sums.
  const int64_t w = x * a.m_a20 + y * a.m_a21 + static_cast<int32_t>(a.m_b22);
  const int64_t X = ((x * a.m_a00 + y * a.m_a01) << 16) + a.m_b02;
  const int64_t Y = ((x * a.m_a10 + y * a.m_a11) << 16) + a.m_b12;
  const VekZVector2 s = a.Rconvert({60, 40});
  EXPECT_NEAR(static_cast<double>(X / w) / 65536, s.x, 0.5);
  EXPECT_NEAR(static_cast<double>(Y / w) / 65536, s.y, 0.5);
}

TEST(VekZAffin, UnitSquareAndZoom) {
  const VekZVector2 sq[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const VekZVector2 big[4] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  VekZMatrix3 h;
  ASSERT_EQ(VekZAffin::CalcMatrix(&h, sq, sq), 0);
  // Indices 0, 4 and 8 are the diagonal. Comparing them with At(0) accepts any multiple of the
  // identity.
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(h.At(k), k % 4 == 0 ? h.At(0) : 0.0, 1e-15);
  VekZAffin a;
  ASSERT_EQ(a.SetMapping(sq, sq), 0);
  EXPECT_FALSE(a.IsActive());
  ASSERT_EQ(a.SetMapping(sq, big), 0);
  VekZVector2 p = a.Convert({0.5, 0.5});
  EXPECT_NEAR(p.x, 1, 1e-12);
  EXPECT_NEAR(p.y, 1, 1e-12);
  // The zoom scales the converted result, so 1 becomes 2. Rconvert has to undo it as well, taking
  // 2 back to 0.5.
  a.SetZoom(2);
  p = a.Convert({0.5, 0.5});
  EXPECT_NEAR(p.x, 2, 1e-12);
  p = a.Rconvert({2, 2});
  EXPECT_NEAR(p.x, 0.5, 1e-12);

  const VekZVector2 collinear[4] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}};
  // Three source points on one line do not determine a projective transform. The failed call also
  // leaves the mapping inactive.
  EXPECT_EQ(a.SetMapping(collinear, sq), -10101);
  EXPECT_FALSE(a.IsActive());
  const VekZVector2 rect[4] = {{3, 4}, {13, 4}, {13, 9}, {3, 9}};
  ASSERT_EQ(a.SetMapping(rect), 0);
  EXPECT_FALSE(a.IsActive());
}

TEST(VekZAffin, ConvexBoxes) {
  const VekZVector2 square[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // These are the corners of the same square in another order, so the outline crosses itself; the
  // order of the points matters.
  const VekZVector2 crossed[4] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
  const VekZVector2 threeOnLine[4] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}};
  EXPECT_TRUE(VekZAffin::IsValidBox(square));
  EXPECT_FALSE(VekZAffin::IsValidBox(crossed));
  EXPECT_FALSE(VekZAffin::IsValidBox(threeOnLine));
}

TEST(VekZAffin, NormalOfAPlainScaleIsTheZAxis) {
  const VekZVector2 sq[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const VekZVector2 big[4] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  VekZAffin a;
  ASSERT_EQ(a.SetMapping(sq, big), 0);
  const VekZVector3 n = a.GetHosenVector(1.0);
  // Only the magnitude of z is checked, so the normal may point either way along the axis.
  EXPECT_NEAR(std::fabs(n.z), 1.0, 1e-12);
  EXPECT_NEAR(n.x, 0.0, 1e-12);
}

TEST(VekZDistortion2, TwoPairModel) {
  VekZDistortion2 d;
  const _VEKZVECTOR2 a[2] = {{1, 0}, {1.1, 0}}, b[2] = {{2, 0}, {2.4, 0}};
  // Each pair holds a radius and its distorted radius. The ratios are 1.1 / 1 = 1.1 and 2.4 / 2 =
  // 1.2 at squared radii 1 and 4, so the slope is (1.2 - 1.1) / (4 - 1) = 1 / 30. DistortionFunc
  // takes the squared radius.
  ASSERT_EQ(d.SetMapping({0, 0}, a, b), 0);
  EXPECT_NEAR(d.m_slope, 1.0 / 30, 1e-15);
  EXPECT_NEAR(d.m_intercept, 1.1 - 1.0 / 30, 1e-15);
  // Calling through the base class shows that the function is virtual, as the base version would
  // return something else.
  const VekZDistortion& base = d;
  EXPECT_NEAR(base.DistortionFunc(1), 1.1, 1e-15);
  EXPECT_NEAR(base.DistortionFunc(4), 1.2, 1e-15);
  // A first point at the centre has radius 0, which leaves no ratio to form.
  const _VEKZVECTOR2 atCentre[2] = {{0, 0}, {1, 1}};
  EXPECT_EQ(d.SetMapping({0, 0}, atCentre, b), -1);
  // This radius is 1, the same as in a, so the slope would divide by 1 - 1 = 0. The earlier model
  // must survive the refusal.
  const _VEKZVECTOR2 same[2] = {{0, 1}, {0, 3}};
  EXPECT_EQ(d.SetMapping({0, 0}, a, same), -1);
  EXPECT_NEAR(d.m_slope, 1.0 / 30, 1e-15);
  EXPECT_EQ(VekZDistortion().DistortionFunc(2.5), 2.5);
}

}  // namespace
