// Fixed-size vectors and matrices, the maths helpers and the cached fast power.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include "VekZMath.h"
#include "VekZMatrix3.h"
#include "VekZMatrix3INT32S.h"
#include "VekZMatrix4.h"
#include "VekZString.h"
#include "VekZVector2.h"

namespace {

// Only the diagonal is written here. The other six elements come from the default constructor, and
// the tolerance 0 comparisons below need them to be zero.
VekZMatrix3 Diag(double a, double b, double c) {
  VekZMatrix3 m;
  m(0, 0) = a;
  m(1, 1) = b;
  m(2, 2) = c;
  return m;
}

// Compares by flat index. A tolerance of 0 demands equal values, yet 0 and -0 still match, so a
// sign on a zero element of an inverse does not matter.
void ExpectMatrixNear(const VekZMatrix3& a, const VekZMatrix3& b, double tol) {
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(a.At(k), b.At(k), tol) << "element " << k;
}

TEST(VekZMatrix3, MulAppliesColumns) {
  const VekZVector3 v(1, 2, 3);
  const VekZVector3 u = VekZMatrix3::m_unit.Mul(v);
  EXPECT_EQ(u.x, 1);
  EXPECT_EQ(u.y, 2);
  EXPECT_EQ(u.z, 3);
  // The braces are columns: 1*(1,0,0) + 2*(1,1,0) + 3*(0,0,1) = (3,2,3). Read as rows they would
  // give (1,3,3), so the expected values tell the two layouts apart.
  const VekZMatrix3 m({1, 0, 0}, {1, 1, 0}, {0, 0, 1});
  const VekZVector3 w = m.Mul(v);
  EXPECT_EQ(w.x, 3);
  EXPECT_EQ(w.y, 2);
  EXPECT_EQ(w.z, 3);
}

TEST(VekZMatrix3, RevExactAndTolerant) {
  VekZMatrix3 out = VekZMatrix3::m_unit;
  // A zero column makes the determinant exactly 0, which Rev answers with -10101 without writing
  // its output.
  VekZMatrix3 zeroColumn({1, 2, 3}, {0, 0, 0}, {4, 5, 6});
  EXPECT_EQ(zeroColumn.Rev(&out), -10101);
  ExpectMatrixNear(out, VekZMatrix3::m_unit, 0);  // untouched

  // The determinant is 1e-12, small but not zero. Rev accepts it, while RevAllowance refuses the
  // same matrix and leaves its output alone.
  const VekZMatrix3 tiny = Diag(1e-12, 1, 1);
  EXPECT_EQ(tiny.Rev(&out), 0);
  EXPECT_NEAR(out(0, 0), 1e12, 1);
  VekZMatrix3 kept = VekZMatrix3::m_zero;
  EXPECT_EQ(tiny.RevAllowance(&kept), -10101);
  ExpectMatrixNear(kept, VekZMatrix3::m_zero, 0);

  // Powers of two have exact reciprocals in binary, which is why a tolerance of 0 can be used.
  EXPECT_EQ(Diag(2, 4, 8).Rev(&out), 0);
  ExpectMatrixNear(out, Diag(0.5, 0.25, 0.125), 0);

  // A general matrix times its inverse is the unit matrix.
  const VekZMatrix3 g({2, -1, 0.5}, {3, 4, -2}, {0.25, 1, 5});
  // ASSERT stops the test on a failure, because out would otherwise still hold the previous
  // inverse.
  ASSERT_EQ(g.Rev(&out), 0);
  ExpectMatrixNear(g * out, VekZMatrix3::m_unit, 1e-12);
  ExpectMatrixNear(out * g, VekZMatrix3::m_unit, 1e-12);
}

TEST(VekZMatrix3, FormatIsBoundedByTheCallersBuffer) {
  EXPECT_EQ(VekZMatrix3::m_unit.FormatString(nullptr),
            "|    1.000    0.000    0.000 |\n|    0.000    1.000    0.000 |\n"
            "|    0.000    0.000    1.000 |\n");
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  const int n = VekZMatrix3::m_unit.FormatStr(buf, 10, nullptr);
  // Three rows of 31 characters, newlines included. Size 10 leaves room for nine characters and
  // the terminator, so the cut falls inside "1.000".
  EXPECT_EQ(n, 93);                 // full length reported
  EXPECT_STREQ(buf, "|    1.00");  // cut at the given size and terminated
  EXPECT_EQ(buf[10], 'x');          // nothing beyond it touched

  VekZMatrix4 m4 = VekZMatrix4::m_unit;
  const std::string t(m4.FormatString(nullptr));
  EXPECT_EQ(t.substr(0, 40), "|    1.000    0.000    0.000    0.000 |\n");
  EXPECT_EQ(t.size(), 160u);
  EXPECT_EQ(m4.FormatStr(buf, sizeof buf, nullptr), 160);
  EXPECT_EQ(std::strlen(buf), sizeof buf - 1);

  const VekZVector2 v(1, 2);
  EXPECT_EQ(v.FormatString(nullptr), "(   1.000,    2.000)");
  EXPECT_EQ(v.FormatString("%g;%g"), "1;2");
  // The full text has 1 + 8 + 2 + 8 + 1 = 20 characters, and size 4 keeps the first three of them.
  EXPECT_EQ(v.FormatStr(buf, 4, nullptr), 20);
  EXPECT_STREQ(buf, "(  ");
}

TEST(VekZMatrix3, Saturation) {
  // For a factor f of 0 or more the rows follow diag = (1 + 2f) / 3 and off = (1 - f) / 3, so each
  // matrix row sums to 1. Factor 2 gives 5/3 and -1/3. Factor -2 expects the values of factor 0,
  // so negative factors are clamped.
  struct Case {
    double factor, diag, off;
  } cases[] = {{1.0, 1, 0}, {0.0, 1.0 / 3, 1.0 / 3}, {-2.0, 1.0 / 3, 1.0 / 3}, {2.0, 5.0 / 3, -1.0 / 3}};
  for (const Case& c : cases) {
    VekZMatrix3 m;
    EXPECT_EQ(m.MakeUpSaturation(c.factor), 0);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(m(r, k), r == k ? c.diag : c.off, 1e-15) << c.factor;
  }
}

TEST(VekZMatrix3, ColorMatchingBlend) {
  const _VEKZMATRIX3 mats[3] = {Diag(1, 1, 1), Diag(2, 2, 2), Diag(7, 7, 7)};
  const _VEKZVECTOR2 pts[3] = {{1, 0}, {0, 2}, {5, 5}};
  VekZMatrix3 m = VekZMatrix3::m_zero;
  // On a sample point that point's matrix, even when other points come first.
  EXPECT_EQ(m.MakeUpColorMatchingMatrix({5, 5}, mats, pts, 3), 0);
  EXPECT_EQ(m(0, 0), 7);
  // Squared distances 1 and 4: weights 0.8 and 0.2.
  EXPECT_EQ(m.MakeUpColorMatchingMatrix({0, 0}, mats, pts, 2), 0);
  // The weights are inverse squared distances, 1 and 1/4, divided by their sum 1.25. The count of
  // 2 keeps the third matrix out, and the result is 1.2.
  EXPECT_NEAR(m(1, 1), 0.8 * 1 + 0.2 * 2, 1e-15);
  EXPECT_NEAR(m(0, 1), 0, 1e-15);
  VekZMatrix3 kept = VekZMatrix3::m_unit;
  EXPECT_EQ(kept.MakeUpColorMatchingMatrix({0, 0}, mats, pts, 0), -1);
  ExpectMatrixNear(kept, VekZMatrix3::m_unit, 0);
}

TEST(VekZMatrix3INT32S, FixedPointConversion) {
  VekZMatrix3INT32S q;
  // One is stored as 65536. This assignment also sets the values that the refused elements of the
  // second assignment must keep.
  q = VekZMatrix3::m_unit;
  for (int k = 0; k < 9; ++k) EXPECT_EQ(q.m[k], k % 4 == 0 ? 65536 : 0);
  VekZMatrix3 m;
  m(0, 1) = 0.5;
  m(1, 0) = -0.5;
  // 40000 * 65536 = 2621440000 exceeds the largest signed 32-bit value, 2147483647, so this
  // element cannot be converted.
  m(2, 2) = 40000.0;
  m(2, 1) = std::nan("");
  q = m;
  EXPECT_EQ(q.m[1], 32768);   // row 0, column 1
  EXPECT_EQ(q.m[3], -32768);  // row 1, column 0
  EXPECT_EQ(q.m[8], 65536);   // out of range: kept
  EXPECT_EQ(q.m[7], 0);       // NaN: kept
}

TEST(VekZMatrix4, SolveByCramer) {
  _VEKZVECTOR4 x;
  // The caller passes the determinant as the last argument, and for the unit matrix it is 1.
  VekZMatrix4::m_unit.SolveInternal(&x, {1, 2, 3, 4}, 1.0);
  EXPECT_EQ(x.x, 1);
  EXPECT_EQ(x.y, 2);
  EXPECT_EQ(x.z, 3);
  EXPECT_EQ(x.w, 4);
  VekZMatrix4 a;
  // The values are symmetric, so the raw copy yields the same matrix whether m is stored by rows
  // or by columns.
  const double vals[16] = {4, 1, 0, 2, 1, 3, 1, 0, 0, 1, 5, 1, 2, 0, 1, 6};
  std::memcpy(a.m, vals, sizeof vals);
  const _VEKZVECTOR4 b{1, -2, 3, 0.5};
  a.SolveInternal(&x, b, a.Det());
  const double xs[4] = {x.x, x.y, x.z, x.w}, bs[4] = {b.x, b.y, b.z, b.w};
  // Multiplies the solution back by the matrix, which must give the right-hand side again within
  // rounding.
  for (int r = 0; r < 4; ++r) {
    double s = 0;
    for (int c = 0; c < 4; ++c) s += a(r, c) * xs[c];
    EXPECT_NEAR(s, bs[r], 1e-12);
  }
}

TEST(VekZVector2, AnglesAndLines) {
  const double q = std::numbers::pi / 4;
  EXPECT_DOUBLE_EQ(VekZVector2(1, 1).XangMin(), q);
  EXPECT_DOUBLE_EQ(VekZVector2(1, 1).YangMin(), -q);
  EXPECT_DOUBLE_EQ(VekZVector2(1, 1).XYangMin(), q);
  EXPECT_EQ(VekZVector2(0, 0).XangMin(), 0);
  EXPECT_EQ(VekZVector2(0, 0).YangMin(), 0);
  EXPECT_EQ(VekZVector2(0, 0).XYangMin(), 0);
  // The direction along an axis does not count: a vector pointing backwards on the x axis also has
  // angle 0.
  EXPECT_EQ(VekZVector2(-1, 0).XangMin(), 0);
  // (1, 10) lies nearer to the y axis, so the angle is measured from there: -atan(1/10), about
  // -0.0997.
  EXPECT_NEAR(VekZVector2(1, 10).XYangMin(), -std::atan(0.1), 1e-15);

  const _VEKZVECTOR2 a{0, 0}, b{10, 0};
  EXPECT_TRUE(VekZVector2::IsExistOnLine(a, a, a));
  // The point lies beyond b and still counts, so the test is against the endless line and not the
  // segment. In the next check an offset of 1e-9 is already too much.
  EXPECT_TRUE(VekZVector2::IsExistOnLine(a, {25, 0}, b));
  EXPECT_FALSE(VekZVector2::IsExistOnLine(a, {5, 1e-9}, b));
}

TEST(VekZMath, IntersectOval) {
  // -7 is no possible result here, so finding it again later shows that a failed call left the
  // output alone.
  double out = -7;
  // With half axes 2 and 4 the result is 2 * sqrt(1 - y*y/16): 0 at y = -4 and 2 at y = 0. At 4.5
  // there is no intersection, and a negative half axis is refused.
  EXPECT_EQ(VekZMath::IntersectOval(&out, 2, 4, -4), 1);
  EXPECT_EQ(out, 0);
  out = -7;
  EXPECT_EQ(VekZMath::IntersectOval(&out, 2, 4, 4.5), 0);
  EXPECT_EQ(out, -7);
  EXPECT_EQ(VekZMath::IntersectOval(&out, -1, 4, 0), 0);
  EXPECT_EQ(VekZMath::IntersectOval(&out, 2, 4, 0), 1);
  EXPECT_EQ(out, 2);
}

TEST(VekZMath, RoundToLongClamps) {
  // Halves go upwards, as floor(x + 0.5) does: 2.5 becomes 3 and -2.5 becomes -2.
  EXPECT_EQ(VekZMath::RoundToLong(2.5), 3);
  EXPECT_EQ(VekZMath::RoundToLong(-2.5), -2);
  EXPECT_EQ(VekZMath::RoundToLong(1e12), 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int literal before the minus sign
  // is applied.
  EXPECT_EQ(VekZMath::RoundToLong(-1e12), -2147483647 - 1);
}

// The table interpolates 512 samples of pow linearly.
double TableValue(double x, double p) {
  // 512 samples bound 511 segments, numbered 0 to 510, so x = 1 belongs to the last one. The
  // product x * 511 can round across a segment border; the two loops then correct j against the
  // borders themselves.
  int j = std::min(510, static_cast<int>(x * 511));
  while (j > 0 && x < j / 511.0) --j;
  while (j < 510 && x >= (j + 1) / 511.0) ++j;
  const double x0 = j / 511.0, x1 = (j + 1) / 511.0;
  const double y0 = std::pow(x0, p), y1 = std::pow(x1, p);
  // The tests compare this with PowHS for exact equality, so the order of operations matters: an
  // algebraically equal form could round differently.
  return y0 + (x - x0) * ((y1 - y0) / (x1 - x0));
}

TEST(VekZMath, PowHSTableAndFallbacks) {
  EXPECT_EQ(VekZMath::PowHS(0.25, 1.0), 0.25);
  // Outside [0, 1] the result is that of pow itself, here 1.5 squared and, next, -0.5 squared.
  EXPECT_EQ(VekZMath::PowHS(1.5, 2.0), 2.25);
  EXPECT_EQ(VekZMath::PowHS(-0.5, 2.0), 0.25);
  EXPECT_EQ(VekZMath::PowHS(0.0, 2.2), 0.0);
  EXPECT_NEAR(VekZMath::PowHS(1.0, 2.2), 1.0, 1e-15);
  for (double x : {0.001, 0.1, 0.3333, 0.5, 0.77, 0.999}) {
    EXPECT_EQ(VekZMath::PowHS(x, 2.2), TableValue(x, 2.2)) << x;
    // Linear pieces are close to pow away from the steep start of a gamma below 1.
    if (x >= 0.1) {
      // At 0.001, inside the first segment, the straight piece gives about 0.031 where pow gives
      // about 0.045, hence the lower limit of 0.1.
      EXPECT_NEAR(VekZMath::PowHS(x, 0.45), std::pow(x, 0.45), 1e-4) << x;
    }
  }
}

TEST(VekZMath, PowHSReplacesTheOldestOfEightTables) {
  const double base = 3.125;  // exponents not used by other tests
  // Eight new exponents fill all eight slots, whatever earlier tests left there. The ninth then
  // has to push out the first.
  for (int i = 0; i < 8; ++i) VekZMath::PowHS(0.5, base + i);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(VekZMath::PowHSIsCached(base + i)) << i;
  VekZMath::PowHS(0.5, base + 8);
  EXPECT_FALSE(VekZMath::PowHSIsCached(base));
  for (int i = 1; i <= 8; ++i) EXPECT_TRUE(VekZMath::PowHSIsCached(base + i)) << i;
  // An exponent within its relative tolerance reuses the slot.
  EXPECT_TRUE(VekZMath::PowHSIsCached((base + 8) * (1 + 1e-12)));
}

// The array form gives each element exactly what PowHS gives it: rising runs (the segment
// walk), jumps both ways, both ends, values outside [0, 1] and exponent 1; with the segment
// tried in line and without.
TEST(VekZMath, PowHSArrayEqualsPowHS) {
  // The flag is static and outlives this test, so the destructor turns it on again however the
  // body is left.
  struct Restore {
    ~Restore() { VekZMath::s_bPowHSArrayStepInLine.store(true); }
  } restore;
  std::vector<double> xs;
  for (int i = 0; i <= 4000; ++i) xs.push_back(i / 4000.0);
  for (double x : {0.9, 0.1, 1.0, 0.0, 1.5, -0.25, 0.5, 0.50001, 0.999, 2e-9}) xs.push_back(x);
  for (int i = 4000; i >= 0; i -= 3) xs.push_back(i / 4000.0);
  for (const bool inLine : {true, false}) {
    VekZMath::s_bPowHSArrayStepInLine.store(inLine);
    for (double p : {2.2, 0.45, 1.0, 1.0 + 1e-12, 3.0}) {
      std::vector<double> out(xs.size());
      VekZMath::PowHSArray(xs.data(), out.data(), static_cast<int32_t>(xs.size()), p);
      for (size_t i = 0; i < xs.size(); ++i) {
        // Bit for bit: a negative x gives not-a-number on both paths.
        EXPECT_EQ(std::bit_cast<uint64_t>(out[i]), std::bit_cast<uint64_t>(VekZMath::PowHS(xs[i], p)))
            << "x " << xs[i] << " p " << p << " in line " << inLine;
      }
    }
  }
  // Source and destination are the same array here, so converting in place must work too.
  std::vector<double> same = {0.25, 0.5};
  VekZMath::PowHSArray(same.data(), same.data(), 2, 2.2);
  EXPECT_EQ(same[1], TableValue(0.5, 2.2));
  VekZMath::PowHSArray(same.data(), same.data(), 0, 2.2);  // nothing to do
}

// Many threads with many exponents: the lock is often busy, yet every result equals the one
// a lone caller gets.
TEST(VekZMath, PowHSResultDoesNotDependOnContention) {
  std::vector<double> xs, ps;
  // 37 and 200 share no factor, so i * 37 % 200 visits each of 0 to 199 once, in jumps. Dividing
  // by 199 covers 0 to 1 with both ends.
  for (int i = 0; i < 200; ++i) xs.push_back((i * 37 % 200) / 199.0);
  // Twelve exponents compete for eight tables, so tables keep being replaced while the threads
  // run.
  for (int i = 0; i < 12; ++i) ps.push_back(0.3 + 0.21 * i);
  std::vector<double> expected;
  for (double p : ps)
    for (double x : xs) expected.push_back(TableValue(x, p));
  std::vector<std::thread> threads;
  // One counter per thread needs no lock, as each thread writes its own and the totals are read
  // after the joins.
  std::vector<int> mismatches(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Restarts with each round and relies on the loops below running in the order that filled
        // expected: exponents outside, x inside.
        size_t e = 0;
        for (double p : ps)
          for (double x : xs)
            if (VekZMath::PowHS(x, p) != expected[e++]) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
