// Run-time sized matrices with the pseudo-inverse, and the mesh transform built on them.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "VekZMatrixN.h"
#include "VekZMeshTransform.h"
#include "VekZString.h"

namespace {

// Fills row by row. The list must hold at least rows * cols values, since the iterator is not
// checked against its end.
VekZMatrixN Make(int32_t rows, int32_t cols, std::initializer_list<double> v) {
  VekZMatrixN m(rows, cols);
  auto it = v.begin();
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) m(r, c) = *it++;
  return m;
}

// A failed ASSERT leaves only this helper, not the calling test. It still keeps the loop from
// reading a matrix of the wrong shape.
void ExpectUnit(const VekZMatrixN& m, int32_t n, double tol) {
  ASSERT_EQ(m.GetRows(), n);
  ASSERT_EQ(m.GetColumns(), n);
  for (int32_t r = 0; r < n; ++r)
    for (int32_t c = 0; c < n; ++c) EXPECT_NEAR(m(r, c), r == c ? 1.0 : 0.0, tol) << r << "," << c;
}

TEST(VekZMatrixN, RevCases) {
  VekZMatrixN out;
  EXPECT_EQ(Make(1, 1, {2.0}).Rev(&out), 0);
  EXPECT_EQ(out(0, 0), 0.5);

  // The zero at the top left cannot serve as a pivot, so the rows must be exchanged. The matrix is
  // its own inverse.
  const VekZMatrixN swap = Make(2, 2, {0, 1, 1, 0});
  EXPECT_EQ(swap.Rev(&out), 0);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) EXPECT_EQ(out(r, c), swap(r, c));

  // The second row is twice the first, so nothing is left to pivot on after one step. The next
  // matrix is regular in theory, but its pivot of 1e-11 is treated as zero.
  EXPECT_EQ(Make(2, 2, {1, 2, 2, 4}).Rev(&out), -10101);
  EXPECT_EQ(Make(2, 2, {1e-11, 0, 0, 1}).Rev(&out), -10101);

  // A matrix that is not square gives -1 rather than -10101, and the output keeps its old shape
  // and value.
  VekZMatrixN kept = Make(1, 1, {9});
  EXPECT_EQ(Make(2, 3, {1, 2, 3, 4, 5, 6}).Rev(&kept), -1);
  EXPECT_EQ(kept.GetRows(), 1);
  EXPECT_EQ(kept(0, 0), 9);

  // Entries 2 and -2 in the pivot column: the first row is the pivot; the result is exact.
  EXPECT_EQ(Make(2, 2, {2, 1, -2, 3}).Rev(&out), 0);
  // The determinant is 2*3 - 1*(-2) = 8, so the first column of the inverse is 3/8 and 2/8.
  EXPECT_DOUBLE_EQ(out(0, 0), 3.0 / 8);
  EXPECT_DOUBLE_EQ(out(1, 0), 2.0 / 8);
}

TEST(VekZMatrixN, SetDimensionShapes) {
  VekZMatrixN m;
  // A negative column count takes the row count, giving 3 x 3 with zeroed elements. A negative row
  // count, below, becomes 0 rows.
  EXPECT_EQ(m.SetDimension(3, -1), 0);
  EXPECT_EQ(m.GetRows(), 3);
  EXPECT_EQ(m.GetColumns(), 3);
  EXPECT_EQ(m(2, 2), 0.0);
  EXPECT_EQ(m.SetDimension(-2, 5), 0);
  EXPECT_EQ(m.GetRows(), 0);
  EXPECT_EQ(m(4, 4), 0.0);  // no rows: a zero, never a null access
}

// The pseudo-inverse undoes its matrix on random matrices of many shapes.
TEST(VekZMatrixN, PseudoInverseTimesMatrixIsUnit) {
  struct Shape {
    int32_t rows, cols;
  } shapes[] = {{1, 1}, {3, 3}, {5, 5}, {3, 2}, {7, 3}, {12, 5}, {40, 9}, {2, 3}, {3, 7}, {5, 11}};
  // The fixed seed makes the engine produce the same sequence on each run, so a failing shape can
  // be repeated.
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> u(-3, 3);
  for (const Shape& s : shapes) {
    SCOPED_TRACE(testing::Message() << s.rows << "x" << s.cols);
    VekZMatrixN a(s.rows, s.cols);
    for (int32_t r = 0; r < s.rows; ++r)
      for (int32_t c = 0; c < s.cols; ++c) a(r, c) = u(rng);
    VekZMatrixN p;
    ASSERT_EQ(a.CalcPseudoInverse(&p), 0);
    EXPECT_EQ(p.GetRows(), s.cols);
    EXPECT_EQ(p.GetColumns(), s.rows);
    // The unit matrix appears only on the side of the smaller dimension. For 7 x 3 the inverse is
    // 3 x 7 and p * a is the 3 x 3 unit; for 3 x 7 it is a * p, since p * a would be 7 x 7 with a
    // rank of at most 3.
    if (s.rows >= s.cols) {
      ExpectUnit(p * a, s.cols, 1e-9);
      VekZMatrixN rp;
      ASSERT_EQ(a.CalcRightPseudoInverse(&rp), 0);
      ExpectUnit(rp * a, s.cols, 1e-9);
    } else {
      ExpectUnit(a * p, s.rows, 1e-9);
      // More columns than rows: the normal matrix is singular and the call refuses.
      VekZMatrixN kept;
      EXPECT_EQ(a.CalcRightPseudoInverse(&kept), -10101);
      // kept was never given a size, so 0 rows shows that the refused call did not touch it.
      EXPECT_EQ(kept.GetRows(), 0);
    }
  }
}

TEST(VekZMatrixN, PseudoInverseEqualsNumpyPinv) {
  // numpy.linalg.pinv([[1, 2], [3, 4.5], [-1, 7]])
  const double golden[2][3] = {{0.07668711656441714, 0.2474437627811861, -0.18098159509202455},
                               {0.01840490797546013, 0.03271983640081797, 0.1165644171779141}};
  VekZMatrixN p;
  // The two columns are independent, so inverting the normal matrix and multiplying by the
  // transpose gives the Moore-Penrose inverse, the same matrix pinv computes.
  ASSERT_EQ(Make(3, 2, {1, 2, 3, 4.5, -1, 7}).CalcRightPseudoInverse(&p), 0);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p(r, c), golden[r][c], 1e-14);
}

TEST(VekZVectorN, TextForms) {
  VekZVectorN v(3);
  v[0] = 1;
  v[1] = 2.5;
  v[2] = -3;
  EXPECT_EQ(v.FormatString(nullptr), "(   1.000,    2.500,   -3.000)");
  // The format applies to each element; the brackets and the separators are added around it.
  EXPECT_EQ(v.FormatString("%.1f"), "(1.0, 2.5, -3.0)");
  VekZVectorN two(2);
  two[0] = 1;
  two[1] = 2.5;
  // The default of this form drops trailing zeros and ends the line with a newline.
  EXPECT_EQ(two.FormatStringTabSeparated(nullptr), "1\t2.5\n");
  EXPECT_EQ(v[7], 1.0);  // beyond the count: element 0

  char buf[40];
  // An empty vector still writes its two brackets.
  EXPECT_EQ(VekZVectorN().FormatStr(buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "()");
  EXPECT_EQ(v.FormatStr(buf, sizeof buf), 30);
  EXPECT_STREQ(buf, "(   1.000,    2.500,   -3.000)");
  // A value wider than eight characters and a small buffer: the text is cut, never overrun.
  v[1] = 123456789.0;
  char small[12];
  std::memset(small, 'x', sizeof small);
  // 123456789.000 takes 13 characters instead of 8, so the full length grows from 30 to 35. Size 8
  // keeps seven characters and the terminator.
  EXPECT_EQ(v.FormatStr(small, 8), 35);
  EXPECT_STREQ(small, "(   1.0");
  EXPECT_EQ(small[8], 'x');
}

VekZVector3 Add(const VekZVector3& a, const VekZVector3& b) {
  return VekZVector3(a.x + b.x, a.y + b.y, a.z + b.z);
}

TEST(VekZMeshTransform, FitsAndExactSamples) {
  const VekZVector3 centre(0.5, 0.25, -1);
  const VekZVector3 src[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  VekZVector3 abs[4], twice[4];
  for (int i = 0; i < 4; ++i) {
    // Sources and destinations are absolute positions, so the centre is added to both. In twice
    // only the offset from the centre is doubled.
    abs[i] = Add(src[i], centre);
    twice[i] = Add(VekZVector3(2 * src[i].x, 2 * src[i].y, 2 * src[i].z), centre);
  }
  VekZMeshTransform3D m;
  ASSERT_EQ(m.SetSamples(centre, abs, abs, 4), 0);
  VekZVector3 out;
  ASSERT_EQ(m.Convert(VekZVector3(0.3, -2, 4), &out), 0);
  EXPECT_NEAR(out.x, 0.3, 1e-12);
  EXPECT_NEAR(out.y, -2, 1e-12);
  EXPECT_NEAR(out.z, 4, 1e-12);

  // A second SetSamples replaces the first fit. Doubling about the centre takes (0.3, -2, 4) to
  // (0.1, -4.25, 9).
  ASSERT_EQ(m.SetSamples(centre, abs, twice, 4), 0);
  ASSERT_EQ(m.Convert(VekZVector3(0.3, -2, 4), &out), 0);
  EXPECT_NEAR(out.x, centre.x + 2 * (0.3 - centre.x), 1e-12);
  EXPECT_NEAR(out.y, centre.y + 2 * (-2 - centre.y), 1e-12);
  EXPECT_NEAR(out.z, centre.z + 2 * (4 - centre.z), 1e-12);
  // A point on a sample source goes exactly to its destination.
  ASSERT_EQ(m.Convert(Add(abs[2], VekZVector3(1e-6, 0, 0)), &out), 0);
  EXPECT_EQ(out.z, twice[2].z);
  EXPECT_EQ(out.x, twice[2].x);
}

// Of two samples on one source, the first in index order gives the destination.
TEST(VekZMeshTransform, FirstOfCoincidentSamplesDecides) {
  const VekZVector3 centre(0, 0, 0);
  const VekZVector3 src[4] = {{1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {0, 0, 1}};
  const VekZVector3 dst[4] = {{2, 0, 0}, {0, 5, 0}, {0, 7, 0}, {0, 0, 2}};
  VekZMeshTransform3D m;
  ASSERT_EQ(m.SetSamples(centre, src, dst, 4), 0);
  VekZVector3 out;
  ASSERT_EQ(m.Convert(VekZVector3(0, 1, 0), &out), 0);
  EXPECT_EQ(out.y, 5);
  // Only the destinations of the coincident samples trade places. The answer changes from 5 to 7,
  // so it depends on the index and not on the values.
  const VekZVector3 swapped[4] = {dst[0], dst[2], dst[1], dst[3]};
  ASSERT_EQ(m.SetSamples(centre, src, swapped, 4), 0);
  ASSERT_EQ(m.Convert(VekZVector3(0, 1, 0), &out), 0);
  EXPECT_EQ(out.y, 7);
}

TEST(VekZMeshTransform, FewSamplesAndSingularFits) {
  VekZMeshTransform3D m;
  const VekZVector3 two[2] = {{1, 0, 0}, {0, 1, 0}};
  // Two samples are refused, and Convert on this object then returns the point as it came.
  EXPECT_EQ(m.SetSamples(VekZVector3(), two, two, 2), -1);
  VekZVector3 out;
  EXPECT_EQ(m.Convert(VekZVector3(1, 2, 3), &out), 0);
  EXPECT_EQ(out.y, 2);
  // All sources lie on the x axis, so no unique 3 x 3 fit exists. SetSamples still answers 0; the
  // failure is reported by Convert, which leaves out unchanged.
  const VekZVector3 line[3] = {{1, 0, 0}, {2, 0, 0}, {-3, 0, 0}};
  ASSERT_EQ(m.SetSamples(VekZVector3(), line, line, 3), 0);
  out = VekZVector3(7, 7, 7);
  EXPECT_EQ(m.Convert(VekZVector3(0, 1, 0), &out), -10101);
  EXPECT_EQ(out.x, 7);
}

}  // namespace

namespace {
// Converting writes no member: threads may share one transform once it is set up.
TEST(VekZMeshTransform, ThreadsConvertThroughOneObject) {
  const VekZVector3 src[5] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {0.5, 0.2, 0.9}};
  const VekZVector3 dst[5] = {{1.1, 0, 0}, {0, 0.9, 0.1}, {0, 0, 1.2}, {1, 1.05, 1}, {0.4, 0.2, 1}};
  VekZMeshTransform3D m;
  ASSERT_EQ(m.SetSamples(VekZVector3(), src, dst, 5), 0);
  // Computed by one thread before the others start and only read afterwards, so sharing it needs
  // no lock.
  std::vector<VekZVector3> expected;
  for (int i = 0; i < 50; ++i) {
    VekZVector3 out;
    ASSERT_EQ(m.Convert(VekZVector3(i * 0.02, 1 - i * 0.02, 0.5), &out), 0);
    expected.push_back(out);
  }
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        VekZVector3 out;
        m.Convert(VekZVector3(i * 0.02, 1 - i * 0.02, 0.5), &out);
        // Compared exactly, because the same operations on the same inputs must give the same bits
        // in each thread.
        if (out.x != expected[i].x || out.y != expected[i].y || out.z != expected[i].z) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0);
}
}  // namespace
