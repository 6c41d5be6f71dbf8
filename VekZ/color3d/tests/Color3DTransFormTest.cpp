// The tetrahedral transform: geometry predicates, border triangles against scipy's convex
// hull, mesh growth and search, evaluation against numpy's affine map, the perturbation of
// degenerate point sets and the data files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestFolders.h"
#include "TestSizes.h"
#include "TestSkip.h"
#include "VekZ3DGeometry.h"
#include "VekZColor3DTransForm.h"

namespace {

using V = VekZVector3;

// Appends in vector order, so the list index of a point equals its position in the vector. The
// tests depend on this when they compare index triples and quadruples with positions in their own
// point sets.
VekZListTemplate<V> TfList(const std::vector<V>& points) {
  VekZListTemplate<V> list;
  for (const V& p : points) list.InsBottom(p);
  return list;
}

// Reads the points back out of a list. It matters after SetTransForm, which may have cut or moved
// the points: a hull to compare with a mesh must be built from the points the mesh really uses,
// not from those passed in.
std::vector<V> TfPoints(const VekZListTemplate<V>& list) {
  std::vector<V> out;
  for (int32_t i = 0; i < list.GetNum(); ++i) out.push_back(*list.GetValue(i));
  return out;
}

// The corner order is kept as stored, so tests that compare these directly also pin the order in
// which the code builds its tetrahedra and triangles. Sort the result first where only the set of
// corners matters.
std::vector<int32_t> TfIndices(const VekZ3DTetrahedronInfo& t) { return {t.m_index[0], t.m_index[1], t.m_index[2], t.m_index[3]}; }
std::vector<int32_t> TfIndices(const VekZ3DPlaneEquation& f) { return {f.m_index[0], f.m_index[1], f.m_index[2]}; }

// count points on the 1/8 grid, uniform in lo .. hi.
std::vector<V> TfGridPoints(size_t count, double lo, double hi, uint32_t seed) {
  // Draws whole numbers and divides by 8, so each coordinate is an exact double: 20 .. 235 becomes
  // 160 .. 1880 eighths. CutPt leaves such values unchanged, so these points can only be changed
  // by the perturbation.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(static_cast<int>(lo * 8), static_cast<int>(hi * 8));
  std::vector<V> out;
  for (size_t i = 0; i < count; ++i) out.push_back(V(d(rng) / 8.0, d(rng) / 8.0, d(rng) / 8.0));
  return out;
}

const std::string& TfFolder() {
  // Made once, on the first call, and shared by the whole process. The tests therefore write to
  // fixed file names in it and overwrite one another's files when run in sequence.
  static const std::string folder = tavrintest::MakeProcessFolder("/tmp/vekz-color3d-tf-XXXXXX");
  return folder;
}

// Ends in a space because callers append the subcommand, hull or affine, and then the quoted file
// names.
std::string TfModel() { return "/usr/bin/python3 '" TAVRIN_SOURCE_DIR "/VekZ/color3d/tests/hull_model.py' "; }

// scipy's hull of each point set: volume and facets as sorted index triples; false when the
// model could not run.
struct TfHull {
  double volume = 0;
  std::set<std::vector<int32_t>> facets;
};
// The input holds one point per line and a blank line after each set. In the output a line
// starting with V opens the next hull and gives its volume, and the lines after it are that hull's
// facets, three indices each.
bool TfScipyHulls(const std::vector<std::vector<V>>& sets, std::vector<TfHull>* hulls) {
  const std::string in = TfFolder() + "/hull_in.txt", out = TfFolder() + "/hull_out.txt";
  std::ostringstream text;
  // 17 significant digits bring every double back exactly, so the model works on the same
  // coordinates as the code under test.
  text.precision(17);
  for (const std::vector<V>& points : sets) {
    for (const V& p : points) text << p.x << ' ' << p.y << ' ' << p.z << '\n';
    text << '\n';
  }
  if (!tavrintest::WriteFileText(in, text.str())) return false;
  // Removes the result of an earlier run, which would otherwise be read as this run's answer if
  // the model ended without writing its file.
  std::remove(out.c_str());
  if (std::system((TfModel() + "hull '" + in + "' '" + out + "' 2>/dev/null").c_str()) != 0) return false;
  std::ifstream f(out);
  std::string word;
  hulls->clear();
  while (f >> word) {
    if (word == "V") {
      hulls->emplace_back();
      f >> hulls->back().volume;
      continue;
    }
    // A facet before the first V line has no hull to belong to, and back() on the empty vector
    // would be undefined.
    if (hulls->empty()) return false;
    // The loop has already taken the first index as a word, so only two numbers are left on the
    // line.
    int32_t b, c;
    f >> b >> c;
    hulls->back().facets.insert({std::stoi(word), b, c});
  }
  return hulls->size() == sets.size();
}

// Six times the volume enclosed by the border: each triangle forms a tetrahedron with source point
// 0, and the determinant is six times that tetrahedron's volume. Point 0 lies in the hull, so the
// absolute values add up without cancelling. For corners at the origin and at 8 on each axis, the
// three triangles through the origin give 0 and the fourth gives 512, six times 512 / 6. Needs at
// least one source point.
double TfBorderVolume(const VekZColor3DTransForm& tf) {
  const V O = *tf.m_srcPt.GetValue(0);
  double sum = 0.0;
  for (int32_t i = 0; i < tf.m_borderArea.GetNum(); ++i) {
    const VekZ3DPlaneEquation& f = *tf.m_borderArea.GetValue(i);
    const V& a = f.m_edge[0].m_start;
    sum += std::fabs(VekZ3DGeometry::Det(VekZ3DGeometry::Sub(f.m_edge[1].m_start, a),
                                         VekZ3DGeometry::Sub(f.m_edge[2].m_start, a), VekZ3DGeometry::Sub(O, a)));
  }
  return sum;
}

// Also six times the volume, but summed over the tetrahedra. Overlapping tetrahedra count twice,
// so an overlap could hide a gap of the same size. A matching sum shows a filled hull only
// together with a check that no two tetrahedra conflict.
double TfMeshVolume(const VekZColor3DTransForm& tf) {
  double sum = 0.0;
  for (int32_t i = 0; i < tf.m_triV.GetNum(); ++i) {
    const V* v = tf.m_triV.GetValue(i)->m_vertex;
    sum += std::fabs(VekZ3DGeometry::Det(VekZ3DGeometry::Sub(v[1], v[0]), VekZ3DGeometry::Sub(v[2], v[0]),
                                         VekZ3DGeometry::Sub(v[3], v[0])));
  }
  return sum;
}

// ---- geometry ----

TEST(Color3DGeometry, PlaneRecordAndSigns) {
  VekZ3DPlaneEquation f;
  // The normal is the cross product of the two edges leaving the first corner, (1,0,0) x (0,1,0) =
  // (0,0,1), so the order of the corners decides which side counts as up.
  ASSERT_EQ(0, f.CalcEquation(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), 4, 5, 6));
  EXPECT_EQ(0.0, f.m_a);
  EXPECT_EQ(0.0, f.m_b);
  EXPECT_EQ(1.0, f.m_c);
  EXPECT_EQ(0.0, f.m_d);
  EXPECT_EQ(1, f.CalcUpDown(V(0, 0, 5)));
  EXPECT_EQ(0, f.CalcUpDown(V(2, 2, 0)));
  EXPECT_EQ(-1, f.CalcUpDown(V(1, 1, -3)));
  // NaN compares as neither greater nor less than zero, so such a point is reported as lying on
  // the plane.
  EXPECT_EQ(0, f.CalcUpDown(V(0, 0, NAN)));
  // Edge k runs from corner k to the next one and the last edge closes the triangle: 4 to 5, 5 to
  // 6, 6 to 4.
  EXPECT_EQ(5, f.m_edge[0].m_endIndex);
  EXPECT_EQ(6, f.m_edge[2].m_startIndex);

  // Collinear integer points: 1 and the record as it was.
  VekZ3DPlaneEquation kept = f;
  EXPECT_EQ(1, f.CalcEquation(V(1, 1, 1), V(2, 2, 2), V(4, 4, 4), 7, 8, 9));
  EXPECT_EQ(kept.m_c, f.m_c);
  EXPECT_EQ(kept.m_index[0], f.m_index[0]);
  // A tetrahedron whose face is degenerate keeps that face's previous contents.
  VekZ3DTetrahedronInfo t;
  t.CalcEquation(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(0, 0, 1), 0, 1, 2, 3);
  const VekZ3DPlaneEquation face1 = t.m_face[1];
  // The record is reused on purpose of the check: all four points lie on one line, so no face gets
  // a new plane, and face 1 must still hold what the first call stored.
  t.CalcEquation(V(0, 0, 0), V(1, 1, 1), V(2, 2, 2), V(3, 3, 3), 0, 1, 2, 3);
  EXPECT_EQ(face1.m_a, t.m_face[1].m_a);
  EXPECT_EQ(face1.m_index[2], t.m_face[1].m_index[2]);
}

TEST(Color3DGeometry, IsCrossAndIsCrossPoint) {
  VekZ3DPlaneEquation f;
  f.CalcEquation(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), 0, 1, 2);
  const struct {
    V p[4];
    // 13 needs all three corners of the face among the points. The second row also has three
    // points in the plane, but only (0,1,0) is a corner, which gives 10. Four points in the plane
    // give -1000. Otherwise -1 means that all points are strictly on one side, and 1 covers both a
    // single touching point and points on both sides.
    int32_t expected;
  } cases[] = {
      {{V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(0, 0, 1)}, 13},  // the face's corners, then its apex
      {{V(0, 0, 2), V(1, 1, 0), V(0, 1, 0), V(3, 0, 0)}, 10},
      {{V(1, 2, 0), V(5, 5, 0), V(7, 0, 0), V(-1, 0, 0)}, -1000},
      {{V(1, 2, 0), V(5, 5, 1), V(7, 0, 1), V(-1, 0, 3)}, 1},  // one on the plane, the rest above
      {{V(0, 0, 1), V(5, 5, 1), V(7, 0, 1), V(-1, 0, 3)}, -1},
      {{V(0, 0, -1), V(5, 5, -1), V(7, 0, -1), V(-1, 0, -3)}, -1},
      {{V(0, 0, -1), V(5, 5, 1), V(7, 0, 0), V(-1, 0, -3)}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, f.IsCross(c.p[0], c.p[1], c.p[2], c.p[3]));

  VekZ3DLine line;
  // 42 is a marker value: the parameter must be left alone when there is no single crossing point,
  // so callers may read it only after a result of 1.
  double t = 42.0;
  line.CalcEquation(V(1, 1, 0), V(3, 2, 0), 0, 1);  // in the plane
  EXPECT_EQ(0, f.IsCrossPoint(line, &t));
  EXPECT_EQ(42.0, t);
  line.CalcEquation(V(1, 1, 2), V(3, 2, 2), 0, 1);  // parallel above
  EXPECT_EQ(-1, f.IsCrossPoint(line, &t));
  EXPECT_EQ(42.0, t);
  // The line falls from z = 2 to z = -6, so it meets z = 0 after 2 of 8 units, at parameter 0.25
  // counted from its start.
  line.CalcEquation(V(1, 1, 2), V(1, 1, -6), 0, 1);
  EXPECT_EQ(1, f.IsCrossPoint(line, &t));
  EXPECT_EQ(0.25, t);
}

TEST(Color3DGeometry, TriangleLocationCodes) {
  // The normal has length 7, so the codes and the width of the band are checked with a normal that
  // is not of unit length.
  const V p0(0, 0, 0), p1(1, 0, 0), p2(0, 1, 0), n(0, 0, 7);
  const struct {
    V x;
    // 1 is inside, -1 outside and 0 exactly on the border. 10, 11 and 12 mean within the rounding
    // band of edge p0p1, p1p2 or p2p0. Only the exact zero is checked against the triangle's box,
    // which is why (2, 0, 0) is outside while (2, 1e-9, 0) still reports edge 0.
    int32_t expected;
  } cases[] = {
      {V(0, 0, 0), 0},           // corner
      {V(1, 0, 0), 0},           // corner
      {V(0.5, 0, 0), 0},         // edge midpoint, exact zero
      {V(0.25, 0.25, 0), 1},     // inside
      {V(0.5, 1e-9, 0), 10},     // next to p0p1 within the band
      {V(0.5 + 1e-9, 0.5, 0), 11},
      {V(1e-9, 0.5, 0), 12},
      {V(2, 0, 0), -1},          // on the extension of p0p1: exact zero, outside the box
      {V(2, 1e-9, 0), 10},       // on the extension within the band: the box is not checked
      {V(1, 1, 0), -1},          // outside
      {V(-0.5, -0.5, 0), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x.x << "," << c.x.y);
    EXPECT_EQ(c.expected, VekZFigTetrahedron::CalcTriangleInternal3D(p0, p1, p2, c.x, n));
  }
  EXPECT_EQ(0, VekZFigTetrahedron::CalcTriangleInternal3D(p0, p1, p2, V(0.2, 0.2, 0), V(0, 0, 0)));  // zero normal

  // The corners may come in any rotation, since p2, p0, p1 matches p0, p1, p2. A corner that is
  // off by 1e-3 is a different point.
  EXPECT_TRUE(VekZFigTetrahedron::IsPointMatch(p0, p1, p2, p2, p0, p1));
  EXPECT_FALSE(VekZFigTetrahedron::IsPointMatch(p0, p1, p2, p2, p0, V(1, 1e-3, 0)));
}

TEST(Color3DGeometry, CommonFaceAndCones) {
  VekZ3DTetrahedronInfo a, apart, same;
  // The reference is the corner tetrahedron at the origin. The next two share its face in z = 0:
  // one has its apex at z = -1 and only touches it, which is no conflict, while the other has its
  // apex at z = 0.5 and overlaps it.
  a.CalcEquation(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(0, 0, 1), 0, 1, 2, 3);
  apart.CalcEquation(V(1, 0, 0), V(0, 0, 0), V(0, 1, 0), V(0, 0, -1), 1, 0, 2, 4);  // opposite sides
  same.CalcEquation(V(1, 0, 0), V(0, 0, 0), V(0, 1, 0), V(0.2, 0.2, 0.5), 1, 0, 2, 5);  // same side
  EXPECT_EQ(-1, a.CompareArea(apart));
  EXPECT_EQ(0, a.CompareTriV(apart));
  EXPECT_EQ(1, a.CompareArea(same));
  EXPECT_EQ(1, a.CompareTriV(same));

  // Touching at the origin only: two of the other's vertices on two different faces of the
  // cone at the origin conflict; all on one cone face (and none inside) do not.
  VekZ3DTetrahedronInfo twoFaces, oneFace, far;
  // (0.25, 0.25, 0) lies on the cone's face z = 0 and (0, 0.25, 0.25) on its face x = 0. The edge
  // between them passes through (0.125, 0.25, 0.125), inside the cone, so the two solids overlap
  // although neither vertex is inside.
  twoFaces.CalcEquation(V(0, 0, 0), V(0.25, 0.25, 0), V(0, 0.25, 0.25), V(-1, -1, -1), 0, 6, 7, 8);
  // Here both touching vertices lie on the face z = 0 and the last one is below it, so the solids
  // share part of a plane but no volume.
  oneFace.CalcEquation(V(0, 0, 0), V(0.25, 0.25, 0), V(0.375, 0.125, 0), V(0.125, 0.125, -1), 0, 6, 9, 10);
  far.CalcEquation(V(5, 5, 5), V(6, 5, 5), V(5, 6, 5), V(5, 5, 6), 11, 12, 13, 14);
  // Without a common face CompareArea has nothing to decide and returns 0. The answer of
  // CompareTriV then agrees with the cone test at the shared vertex.
  EXPECT_EQ(0, a.CompareArea(twoFaces));
  EXPECT_EQ(1, a.IsCalcVector(twoFaces, V(0, 0, 0)));
  EXPECT_EQ(1, a.CompareTriV(twoFaces));
  EXPECT_EQ(-1, a.IsCalcVector(oneFace, V(0, 0, 0)));
  EXPECT_EQ(0, a.CompareTriV(oneFace));
  EXPECT_EQ(0, a.CompareTriV(far));
  EXPECT_EQ(1, a.CompareTriV(a));  // coinciding tetrahedra conflict

  VekZVector3 p, q;
  EXPECT_TRUE(a.IsPointMatch(twoFaces, &p));
  EXPECT_EQ(0.0, p.x);
  // The other tetrahedron lists (1,0,0) first, yet the first match reported is the origin, so
  // matches follow the order of the calling object's vertices. The sum below accepts either
  // remaining shared corner, (1,0,0) or (0,1,0), as the second match.
  EXPECT_TRUE(a.IsPointMatch(apart, &p, &q));
  EXPECT_EQ(V(0, 0, 0).x, p.x);
  EXPECT_EQ(1.0, q.x + q.y);
}

TEST(Color3DGeometry, Priorities) {
  VekZ3DTetrahedronInfo t;
  t.CalcEquation(V(0, 0, 0), V(1, 1, 1), V(1, 0, 0), V(0, 1, 0), 0, 1, 2, 3);
  // Each vertex with three equal coordinates counts 10. Here (0,0,0) and (1,1,1) do, which makes
  // 20.
  EXPECT_EQ(20, VekZ3DPriorityTetrahedron::CalcPriority(t));
  VekZListTemplate<VekZ3DTetrahedronInfo> list;
  EXPECT_EQ(0.0, VekZ3DPriorityTetrahedron::CalcPrioritySum(list));
  t.m_priority = 20;
  list.InsBottom(t);
  // The sum adds up the stored m_priority values and does not work them out again: this entry has
  // the same vertices as the one before but counts 10. Whoever adds a tetrahedron to a list must
  // therefore have set the field.
  t.m_priority = 10;
  list.InsBottom(t);
  EXPECT_EQ(30.0, VekZ3DPriorityTetrahedron::CalcPrioritySum(list));
  // The 3-4-5 triangle: cosines 0.6 at Q (+1), 0.8 at R (nothing), 0 at P (+1); a sliver:
  // two corners near 0 degrees and one near 180 (-1 each).
  VekZ3DPlaneEquation f;
  f.CalcEquation(V(0, 0, 0), V(3, 0, 0), V(0, 4, 0), 0, 1, 2);
  EXPECT_EQ(2, VekZ3DPriorityTetrahedron::CalcPriority(f));
  f.CalcEquation(V(0, 0, 0), V(10, 0, 0), V(5, 0.125, 0), 0, 1, 2);
  EXPECT_EQ(-3, VekZ3DPriorityTetrahedron::CalcPriority(f));
}

// ---- border ----

TEST(Color3DBorder, CutPtExamplesAndHostileValues) {
  // Each coordinate is cut towards zero to a multiple of 1/8: -3.3 * 8 = -26.4 becomes -26, or
  // -3.25, where rounding down would give -3.375. Values beyond the range of a 32-bit count of
  // eighths stop at its limits, and NaN becomes 0. The last value, 268435455.875, is exactly
  // INT32_MAX eighths and passes unchanged.
  const struct {
    V in, out;
  } cases[] = {
      {V(12.34, 0.06, -3.3), V(12.25, 0, -3.25)},
      {V(-0.1, 0.124, 7.999), V(0, 0, 7.875)},
      {V(1e300, -1e300, NAN), V(INT32_MAX / 8.0, INT32_MIN / 8.0, 0)},
      {V(INFINITY, -INFINITY, 268435455.875), V(INT32_MAX / 8.0, INT32_MIN / 8.0, 268435455.875)},
  };
  for (const auto& c : cases) {
    const V out = VekZColor3DTransForm::CutPt(c.in);
    EXPECT_EQ(c.out.x, out.x);
    EXPECT_EQ(c.out.y, out.y);
    EXPECT_EQ(c.out.z, out.z);
  }
}

TEST(Color3DBorder, FourCorners) {
  VekZColor3DTransForm tf;
  for (const V& p : {V(0, 0, 0), V(8, 0, 0), V(0, 8, 0), V(0, 0, 8)}) tf.m_srcPt.InsBottom(p);
  ASSERT_EQ(0, tf.CalcBorderArea());
  ASSERT_EQ(4, tf.m_borderArea.GetNum());
  // The four triangles are the runs of three successive indices, taken round the four points. The
  // order is compared as well as the set.
  const std::vector<std::vector<int32_t>> order = {{0, 1, 2}, {1, 2, 3}, {2, 3, 0}, {3, 0, 1}};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(order[i], TfIndices(*tf.m_borderArea.GetValue(i)));
  EXPECT_EQ(0, tf.CalcBorderAreaCheck());
  tf.CalcWeightPtIn();
  // The weight point is the mean of the border's corner points: on each axis one corner at 8 and
  // three at 0 give 8 / 4 = 2.
  EXPECT_EQ(2.0, tf.m_weightIn.x);
  EXPECT_EQ(2.0, tf.m_weightIn.y);
  EXPECT_EQ(2.0, tf.m_weightIn.z);
  // An empty mesh does not pair with four border triangles; the one tetrahedron does.
  EXPECT_TRUE(tf.CalcPair());
  EXPECT_EQ(0.0, tf.CalcNumScore());
  VekZ3DTetrahedronInfo t;
  t.CalcEquation(V(0, 0, 0), V(8, 0, 0), V(0, 8, 0), V(0, 0, 8), 0, 1, 2, 3);
  tf.m_triV.InsBottom(t);
  EXPECT_FALSE(tf.CalcPair());
  EXPECT_EQ(0, tf.CalcVol());
  // Dropping one border triangle breaks the edge matching.
  tf.m_borderArea.DelBottom();
  // Three triangles are left, and the three edges of the removed one now belong to a single
  // triangle each.
  EXPECT_EQ(1, tf.CalcBorderAreaCheck());
}

TEST(Color3DBorder, FewPointsAndNoBorderKeepTheWeightPoint) {
  VekZColor3DTransForm tf;
  tf.m_srcPt.InsBottom(V(1, 2, 3));
  tf.m_srcPt.InsBottom(V(4, 2, 3));
  EXPECT_EQ(1, tf.CalcBorderArea());
  EXPECT_EQ(0, tf.m_borderArea.GetNum());
  tf.m_weightIn = V(7, 7, 7);
  tf.CalcWeightPtIn();  // no marked point: no division by zero, the point stays
  EXPECT_EQ(7.0, tf.m_weightIn.x);
  EXPECT_EQ(7.0, tf.m_weightIn.z);
  EXPECT_FALSE(std::isnan(tf.m_weightIn.y));
}

// Random points in general position: the border triangles are the facets of scipy's hull and
// enclose six times its volume.
TEST(Color3DBorder, EqualsScipyConvexHull) {
  std::mt19937 rng(8412);
  std::uniform_real_distribution<double> u(0.0, 255.0);
  std::uniform_int_distribution<int> size(8, 40);
  std::vector<std::vector<V>> sets(12);
  for (std::vector<V>& pts : sets) {
    pts.resize(static_cast<size_t>(size(rng)));
    for (V& p : pts) p = V(u(rng), u(rng), u(rng));
  }
  std::vector<TfHull> hulls;
  if (!TfScipyHulls(sets, &hulls)) TAVRIN_SKIP_OR_FAIL("python3 with numpy and scipy is needed (Debian python3-scipy)");
  for (size_t round = 0; round < sets.size(); ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << sets[round].size() << " points");
    VekZColor3DTransForm tf;
    // Set directly instead of through SetTransForm, so the points are neither cut to the 1/8 grid
    // nor moved, and the border is compared with the hull of exactly the same coordinates.
    tf.m_srcPt = TfList(sets[round]);
    ASSERT_EQ(0, tf.CalcBorderArea());
    std::set<std::vector<int32_t>> ours;
    for (int32_t i = 0; i < tf.m_borderArea.GetNum(); ++i) {
      std::vector<int32_t> idx = TfIndices(*tf.m_borderArea.GetValue(i));
      // Sorting removes the corner order so that a triangle can match the model's sorted facet.
      // Since a set swallows repeated triangles, the length of the list is compared separately
      // below.
      std::sort(idx.begin(), idx.end());
      ours.insert(idx);
    }
    EXPECT_EQ(hulls[round].facets, ours);
    EXPECT_EQ(hulls[round].facets.size(), static_cast<size_t>(tf.m_borderArea.GetNum()));  // no duplicates
    EXPECT_NEAR(6.0 * hulls[round].volume, TfBorderVolume(tf), 6.0 * hulls[round].volume * 1e-8);
  }
}

// ---- mesh ----

TEST(Color3DMesh, FourAndFivePointExamples) {
  VekZColor3DTransForm four;
  for (const V& p : {V(0, 0, 10), V(8, 0, 10), V(0, 8, 10), V(1, 2, 20)}) four.m_srcPt.InsBottom(p);
  four.MakeFastTriV(1);
  ASSERT_EQ(1, four.m_triV.GetNum());
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3}), TfIndices(*four.m_triV.GetValue(0)));
  EXPECT_EQ(0, four.m_triV.GetValue(0)->m_choice);
  // The border has to be built by hand before CalcVol, because SetTransForm, which also prepares
  // it, is not used here.
  ASSERT_EQ(0, four.CalcBorderArea());
  EXPECT_EQ(0, four.CalcVol());

  // A triangle (0, 1, 2), A (3) above and B (4) below, the segment A-B through its inside.
  for (uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
    VekZColor3DTransForm five;
    for (const V& p : {V(0, 0, 10), V(8, 0, 10), V(0, 8, 10), V(2, 2, 14), V(2, 2, 6)}) five.m_srcPt.InsBottom(p);
    five.MakeFastTriV(mode);
    ASSERT_EQ(2, five.m_triV.GetNum());
    EXPECT_EQ((std::vector<int32_t>{0, 1, 3, 2}), TfIndices(*five.m_triV.GetValue(0)));
    EXPECT_EQ((std::vector<int32_t>{2, 0, 1, 4}), TfIndices(*five.m_triV.GetValue(1)));
    ASSERT_EQ(0, five.CalcBorderArea());
    // The shape is a double pyramid: the middle triangle is inside, and each apex adds three outer
    // triangles. No point has three equal coordinates, so there is no priority to tell the modes
    // apart and both grow the same mesh.
    EXPECT_EQ(6, five.m_borderArea.GetNum());
    EXPECT_EQ(0, five.CalcVol());
  }

  VekZColor3DTransForm coplanar;
  for (const V& p : {V(0, 0, 1), V(8, 0, 1), V(0, 8, 1), V(8, 8, 1)}) coplanar.m_srcPt.InsBottom(p);
  // All points lie in z = 1, so no fourth vertex gives a tetrahedron with volume, and the mesh
  // stays empty.
  EXPECT_EQ(-1, coplanar.MakeFastTriV(1));
  EXPECT_EQ(0, coplanar.m_triV.GetNum());
}

TEST(Color3DMesh, RanksByModeAndRank) {
  // Base (0, 1, 2) in z = 0; apex 3 has priority 0, apex 4 lies on the grey axis (10).
  const std::vector<V> pts = {V(4, 0, 0), V(0, 4, 0), V(8, 8, 0), V(-6, -6, 2), V(12, 12, 12)};
  const struct {
    uint8_t mode;
    int32_t rank;
    int32_t apex;  // -1: nothing added
  } cases[] = {{0, 0, 3}, {1, 0, 4}, {1, 1, 3}, {1, 2, -1}, {0, 1, -1}};
  // Both candidate apexes lie on the same side of the base. Mode 0 offers only the first one
  // found, so rank 1 is already empty. Mode 1 orders them by falling priority: rank 0 takes apex 4
  // with 10, rank 1 takes apex 3 with 0, and rank 2 finds nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " rank " << c.rank);
    VekZColor3DTransForm tf;
    tf.m_srcPt = TfList(pts);
    tf.m_seekPriority = c.mode;
    VekZ3DPlaneEquation f;
    f.CalcEquation(pts[0], pts[1], pts[2], 0, 1, 2);
    // The side passed is the one to avoid, so the sign of the apex is negated. This base is wound
    // so that its normal points down (c = -48): point 3 at z = 2 gives -1 and the argument is 1.
    const int32_t result = tf.SeekTriV(f, -f.CalcUpDown(pts[3]), 0, 1, 2, 0, c.rank);
    if (c.apex < 0) {
      EXPECT_EQ(-1, result);
      EXPECT_EQ(0, tf.m_triV.GetNum());
      continue;
    }
    ASSERT_GE(tf.m_triV.GetNum(), 1);
    EXPECT_EQ(c.apex, tf.m_triV.GetValue(0)->m_index[3]);
    EXPECT_EQ(c.rank, tf.m_triV.GetValue(0)->m_choice);
    // In mode 1 the result is 5 whichever apex was taken, so the apex must be read from the new
    // tetrahedron and not from the result.
    EXPECT_EQ(c.mode ? 5 : c.apex, result);
  }
}

// Valid meshes of random sets fill the hull exactly and hold no conflicting pair.
TEST(Color3DMesh, ValidMeshesFillTheHull) {
  std::vector<std::vector<V>> sets;
  std::vector<std::unique_ptr<VekZColor3DTransForm>> meshes;
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    const std::vector<V> pts = TfGridPoints(6 + 2 * seed, 0, 255, 700 + seed);
    auto tf = std::make_unique<VekZColor3DTransForm>();
    ASSERT_EQ(0, tf->SetTransForm(TfList(pts), TfList(pts)));
    // Not every random set ends in a valid mesh, so failures are passed over. The count after the
    // loop demands at least four of the eight, which keeps the test from succeeding with nothing
    // to check.
    if (tf->CalcTransForm(0) != 0) continue;
    sets.push_back(TfPoints(tf->m_srcPt));
    meshes.push_back(std::move(tf));
  }
  ASSERT_GE(meshes.size(), 4u);
  std::vector<TfHull> hulls;
  if (!TfScipyHulls(sets, &hulls)) TAVRIN_SKIP_OR_FAIL("python3 with numpy and scipy is needed (Debian python3-scipy)");
  for (size_t m = 0; m < meshes.size(); ++m) {
    SCOPED_TRACE(m);
    const VekZColor3DTransForm& tf = *meshes[m];
    EXPECT_NEAR(6.0 * hulls[m].volume, TfMeshVolume(tf), 6.0 * hulls[m].volume * 1e-8);
    // Pairs are tested in both orders, because CompareTriV is asked from the point of view of one
    // tetrahedron and the answer should not depend on which one that is.
    for (int32_t i = 0; i < tf.m_triV.GetNum(); ++i)
      for (int32_t j = 0; j < tf.m_triV.GetNum(); ++j)
        if (i != j) {
          EXPECT_EQ(0, tf.m_triV.GetValue(i)->CompareTriV(*tf.m_triV.GetValue(j))) << i << " " << j;
        }
  }
}

TEST(Color3DMesh, SearchCases) {
  // A valid first mesh with the flag 0 stays as grown; with the flag 1 and scores all equal
  // (no vertex on the grey axis) the first valid mesh stays the best.
  const std::vector<V> pts = {V(0, 0, 10), V(8, 0, 10), V(0, 8, 10), V(2, 2, 14), V(2, 2, 6), V(9, 7, 12)};
  for (uint8_t flag : {uint8_t{0}, uint8_t{1}}) {
    VekZColor3DTransForm tf;
    ASSERT_EQ(0, tf.SetTransForm(TfList(pts), TfList(pts)));
    // Grows the first mesh by hand to record it. CalcTransForm must then arrive at the same
    // tetrahedra in the same order.
    tf.MakeFastTriV(1);
    ASSERT_EQ(0, tf.CalcVol());
    std::vector<std::vector<int32_t>> first;
    for (int32_t i = 0; i < tf.m_triV.GetNum(); ++i) first.push_back(TfIndices(*tf.m_triV.GetValue(i)));
    ASSERT_EQ(0, tf.CalcTransForm(flag));
    std::vector<std::vector<int32_t>> final;
    for (int32_t i = 0; i < tf.m_triV.GetNum(); ++i) final.push_back(TfIndices(*tf.m_triV.GetValue(i)));
    EXPECT_EQ(first, final) << "flag " << int(flag);

    // A position of 0 ends the step at once and changes nothing.
    int32_t p = 0;
    EXPECT_EQ(-1000, tf.TotalSeekPriority(&p, 0, 3));
    EXPECT_EQ(static_cast<int32_t>(first.size()), tf.m_triV.GetNum());
  }

  // One tetrahedron that fails the check (a border triangle gone): no search, no mesh.
  VekZColor3DTransForm one;
  const std::vector<V> corners = {V(0, 0, 10), V(8, 0, 10), V(0, 8, 10), V(1, 2, 20)};
  ASSERT_EQ(0, one.SetTransForm(TfList(corners), TfList(corners)));
  // Removed after SetTransForm has built the border. The single tetrahedron is correct, but it no
  // longer pairs with the three triangles left, and the rejected mesh must not stay behind.
  one.m_borderArea.DelBottom();
  EXPECT_EQ(-11009, one.CalcTransForm(1));
  EXPECT_EQ(0, one.m_triV.GetNum());
}

// ---- evaluation ----

// Sources on the 1/8 grid in general position and destinations A x + b: the transform is that
// affine map inside the hull (result 0) and in every cone (result 1), as numpy computes it.
TEST(Color3DEvaluation, AffineMapEqualsNumpy) {
  // Linear interpolation within a tetrahedron reproduces an affine map whichever tetrahedra the
  // mesh consists of, so the expected values do not depend on how the points were joined.
  std::mt19937 rng(2084);
  std::uniform_real_distribution<double> coef(-1.5, 1.5);
  double A[9], b[3];
  for (double& a : A) a = coef(rng);
  for (double& v : b) v = 40 * coef(rng);
  const std::vector<V> src = TfGridPoints(24, 20, 235, 55);
  std::vector<V> dst;
  for (const V& s : src)
    dst.push_back(V(A[0] * s.x + A[1] * s.y + A[2] * s.z + b[0], A[3] * s.x + A[4] * s.y + A[5] * s.z + b[1],
                    A[6] * s.x + A[7] * s.y + A[8] * s.z + b[2]));
  VekZColor3DTransForm tf;
  ASSERT_EQ(0, tf.SetTransForm(TfList(src), TfList(dst)));
  // The destinations were computed from the original sources. If the preparation moved a source,
  // the pairs would no longer follow A x + b and the comparison below would mean nothing.
  for (int32_t i = 0; i < tf.m_srcPt.GetNum(); ++i) {  // the preparation moved nothing
    EXPECT_EQ(src[i].x, tf.m_srcPt.GetValue(i)->x);
    EXPECT_EQ(src[i].z, tf.m_srcPt.GetValue(i)->z);
  }
  ASSERT_EQ(0, tf.CalcTransForm(0));

  // Corners give their destinations.
  for (size_t i = 0; i < src.size(); ++i) {
    V y;
    // Corners of the hull lie on its border, where rounding may give either 0 or 1, so only
    // errors, which are negative, are refused.
    ASSERT_LE(0, tf.TransForm(src[i], &y));
    EXPECT_NEAR(dst[i].x, y.x, 1e-9 * std::max(1.0, std::fabs(dst[i].x)));
    EXPECT_NEAR(dst[i].y, y.y, 1e-9 * std::max(1.0, std::fabs(dst[i].y)));
  }

  const size_t count = tavrintest::FullOrSmall<size_t>(10000, 2000);
  std::uniform_real_distribution<double> pos(-200, 450), inner(20, 235);
  std::vector<V> xs, ys;
  std::vector<int32_t> codes;
  std::ostringstream text;
  text.precision(17);
  for (double a : A) text << a << ' ';
  text << '\n' << b[0] << ' ' << b[1] << ' ' << b[2] << '\n';
  for (size_t i = 0; i < count; ++i) {
    // Even points come from the sources' box and odd ones from a much wider cube. The box fills
    // about 3.6 percent of that cube, so nearly all odd points fall outside the hull and both
    // branches get plenty of samples.
    const V x = i % 2 ? V(pos(rng), pos(rng), pos(rng)) : V(inner(rng), inner(rng), inner(rng));
    V y;
    const int32_t code = tf.TransForm(x, &y);
    ASSERT_TRUE(code == 0 || code == 1) << code;
    xs.push_back(x);
    ys.push_back(y);
    codes.push_back(code);
    text << x.x << ' ' << x.y << ' ' << x.z << '\n';
  }
  const std::string in = TfFolder() + "/affine_in.txt", out = TfFolder() + "/affine_out.txt";
  ASSERT_TRUE(tavrintest::WriteFileText(in, text.str()));
  std::remove(out.c_str());
  if (std::system((TfModel() + "affine '" + in + "' '" + out + "' 2>/dev/null").c_str()) != 0)
    TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  std::ifstream f(out);
  size_t inside = 0, outside = 0;
  for (size_t i = 0; i < count; ++i) {
    double e[3];
    ASSERT_TRUE(f >> e[0] >> e[1] >> e[2]);
    // The tolerance grows with the largest component of the result, because points far outside
    // give larger values with larger rounding errors; the 1 keeps it from vanishing near zero.
    const double scale = std::max({1.0, std::fabs(e[0]), std::fabs(e[1]), std::fabs(e[2])});
    EXPECT_NEAR(e[0], ys[i].x, 1e-9 * scale);
    EXPECT_NEAR(e[1], ys[i].y, 1e-9 * scale);
    EXPECT_NEAR(e[2], ys[i].z, 1e-9 * scale);
    // Inside the hull (every border plane on the weight point's side, with a margin) is 0,
    // clearly outside is 1.
    int32_t side = 0;  // 1 inside, -1 outside, 0 near a plane
    bool in = true, near = false;
    for (int32_t t = 0; t < tf.m_borderArea.GetNum(); ++t) {
      const VekZ3DPlaneEquation& p = *tf.m_borderArea.GetValue(t);
      // Dividing by the length of the normal turns the plane values into distances, so the 1e-6
      // margin means the same for large and small triangles. The sign at the weight point shows
      // which side is inside, whatever the winding. Points within the margin are not checked for
      // their code.
      const double n = std::sqrt(p.m_a * p.m_a + p.m_b * p.m_b + p.m_c * p.m_c);
      const double w = p.CalcEquValue(tf.m_weightIn) / n, v = p.CalcEquValue(xs[i]) / n;
      if (std::fabs(v) < 1e-6) near = true;
      if ((w > 0) != (v > 0)) in = false;
    }
    side = near ? 0 : (in ? 1 : -1);
    if (side == 1) {
      EXPECT_EQ(0, codes[i]);
      ++inside;
    } else if (side == -1) {
      EXPECT_EQ(1, codes[i]);
      ++outside;
    }
  }
  EXPECT_GT(inside, count / 20);
  EXPECT_GT(outside, count / 4);
}

TEST(Color3DEvaluation, ToleranceAtTheFaces) {
  const std::vector<V> src = {V(0, 0, 10), V(8, 0, 10), V(0, 8, 10), V(1, 2, 20)};
  const std::vector<V> dst = {V(1, 0, 0), V(0, 1, 0), V(0, 0, 1), V(5, 5, 5)};
  VekZColor3DTransForm tf;
  ASSERT_EQ(0, tf.SetTransForm(TfList(src), TfList(dst)));
  ASSERT_EQ(0, tf.CalcTransForm(0));
  // Vertices are taken from the mesh and not from src, as the mesh may hold them in another order.
  // The point is V0 plus l1, l2 and l3 times the edges to V1, V2 and V3, so l3 = 0 is the face V0
  // V1 V2.
  const V* A = tf.m_triV.GetValue(0)->m_vertex;
  auto at = [&](double l1, double l2, double l3) {
    V x;
    for (int axis = 0; axis < 3; ++axis)
      x[axis] = A[0][axis] + l1 * (A[1][axis] - A[0][axis]) + l2 * (A[2][axis] - A[0][axis]) + l3 * (A[3][axis] - A[0][axis]);
    return x;
  };
  V y;
  EXPECT_EQ(0, tf.TransForm(at(0.25, 0.25, -5e-9), &y));  // just outside face 0: still inside
  EXPECT_EQ(1, tf.TransForm(at(0.25, 0.25, -1e-6), &y));
  // The coordinates add up to 1 + 1e-9, which is already outside, although a single coordinate of
  // -5e-9 was accepted above: the slack does not extend to the limit on the sum.
  EXPECT_EQ(1, tf.TransForm(at(0.4, 0.4, 0.2 + 1e-9), &y));  // just beyond the face opposite V0
  // The weight point maps to m_weightOut; an empty mesh maps through the cones only.
  EXPECT_EQ(0, tf.TransForm(tf.m_weightIn, &y));
  EXPECT_EQ(tf.m_weightOut.x, y.x);
  tf.m_triV.DelAll();
  EXPECT_EQ(1, tf.TransForm(tf.m_weightIn, &y));
  EXPECT_EQ(tf.m_weightOut.y, y.y);
  tf.m_borderArea.DelAll();
  y = V(9, 9, 9);
  // With neither mesh nor border there is nothing to map through. The call fails and leaves the
  // output as it was, which the value 9 shows.
  EXPECT_EQ(-11010, tf.TransForm(V(1, 1, 1), &y));
  EXPECT_EQ(9.0, y.x);
}

// ---- perturbation ----

TEST(Color3DPerturbation, ExactCrossingsAndGeneralPositionStay) {
  // The diagonals of the square base cross exactly at (4, 4, 0). SortPt still returns 0, so an
  // exact crossing is not one that needs points to be moved.
  const std::vector<V> square = {V(0, 0, 0), V(8, 0, 0), V(8, 8, 0), V(0, 8, 0), V(4, 4, 8)};
  VekZColor3DTransForm tf;
  tf.m_srcPt = TfList(square);
  EXPECT_EQ(0, tf.SortPt(0));
  const std::vector<V> general = TfGridPoints(14, 0, 255, 31);
  tf.m_srcPt = TfList(general);
  EXPECT_EQ(0, tf.SortPt(0));
  for (size_t i = 0; i < general.size(); ++i) EXPECT_EQ(general[i].y, tf.m_srcPt.GetValue(i)->y);
  tf.m_srcPt = TfList({V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(0, 0, 1)});
  EXPECT_EQ(0, tf.SortPt(0));  // fewer than five points
}

// Dense small-integer sets hold crossings that rounding puts next to an edge: the preparation
// moves their points by whole multiples of 0.5 and then finds none.
TEST(Color3DPerturbation, MovedPointsDifferByHalfUnits) {
  int moved = 0;
  for (uint32_t seed = 1; seed <= 40 && moved == 0; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, 6);
    std::vector<V> pts;
    for (int i = 0; i < 9; ++i) pts.push_back(V(d(rng) / 3.0 * 1.125, d(rng) * 0.375, d(rng) / 7.0 * 2.5));
    std::vector<V> cut;
    // Movement is measured from the cut points, since the preparation cuts to the 1/8 grid first.
    // A step of 0.5 is four eighths, so moved points stay on the grid and the division below is
    // exact.
    for (const V& p : pts) cut.push_back(VekZColor3DTransForm::CutPt(p));
    // Seeds the C library's generator so that moves drawn from rand repeat from run to run.
    std::srand(seed);
    VekZColor3DTransForm tf;
    const int32_t status = tf.SetTransForm(TfList(pts), TfList(pts));
    // Giving up with -11008 is allowed here, because a perturbation is not certain to settle
    // within its passes. Other codes are failures.
    if (status != 0 && status != -11008) ADD_FAILURE() << status;
    for (size_t i = 0; i < pts.size(); ++i) {
      const V& p = *tf.m_srcPt.GetValue(static_cast<int32_t>(i));
      for (int axis = 0; axis < 3; ++axis) {
        const double steps = (p[axis] - cut[i][axis]) / 0.5;
        EXPECT_EQ(steps, std::round(steps));
        if (steps != 0) ++moved;
      }
    }
    if (moved) {
      EXPECT_EQ(0, tf.SortPt(0));
    }
  }
  EXPECT_GT(moved, 0) << "no degenerate crossing met";
}

// The preparation gives up with -11008 when the perturbation has not settled within its
// passes, so a hostile point set cannot hold it for ever.
TEST(Color3DPerturbation, PassesAreBounded) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, 6);
    std::vector<V> pts;
    for (int i = 0; i < 9; ++i) pts.push_back(V(d(rng) / 3.0 * 1.125, d(rng) * 0.375, d(rng) / 7.0 * 2.5));
    VekZColor3DTransForm probe;
    for (const V& p : pts) probe.m_srcPt.InsBottom(VekZColor3DTransForm::CutPt(p));
    // The probe repeats the first part of the preparation, cut and then search, to find a set that
    // really needs a move; with others the limit on passes would never be reached.
    if (probe.SortPt(0) == 0) continue;
    VekZColor3DTransForm tf;
    tf.m_maxSortPasses = 1;
    std::srand(seed);
    EXPECT_EQ(-11008, tf.SetTransForm(TfList(pts), TfList(pts)));
    // Starts again from the original points, as the failed call may have moved them, and takes the
    // two preparation steps one by one to show that the code comes from ElimDangerPt.
    tf.m_srcPt = TfList(pts);
    tf.Cut();
    EXPECT_EQ(-11008, tf.ElimDangerPt());
    return;
  }
  ADD_FAILURE() << "no degenerate crossing met";
}

// ---- data files ----

std::string TfPath(const char* name) { return TfFolder() + "/" + name; }

TEST(Color3DDataFile, ThreePointsSaveAsFiveSections) {
  VekZColor3DTransForm tf;
  for (const V& p : {V(1, 0.125, 2.5), V(3, 4, 5), V(6, 7, 8)}) {
    tf.m_srcPt.InsBottom(p);
    tf.m_dstPt.InsBottom(V(p.x + 1, p.y, p.z));
  }
  tf.m_weightIn = V(0.1, 0.2, 0.3);
  const std::string path = TfPath("three.ini");
  ASSERT_EQ(0, tf.Save3DTransFormData(path.c_str()));
  // The five sections are written in this order even when they are empty. Numbers carry 15
  // significant digits, so 0.1 stays 0.1, where 17 digits would print 0.10000000000000001.
  EXPECT_EQ(
      "[SRC_PT]\nSRC_CNT=3\nSRC0=1,0.125,2.5\nSRC1=3,4,5\nSRC2=6,7,8\n"
      "[DST_PT]\nDST_CNT=3\nDST0=2,0.125,2.5\nDST1=4,4,5\nDST2=7,7,8\n"
      "[OBJ_PT]\nOBJ_CNT=0\n[BOR_PT]\nBOR_CNT=0\n[WEIGHT]\nWEIGHT_IN=0.1,0.2,0.3\nWEIGHT_OUT=0,0,0\n",
      tavrintest::ReadFileText(path));
}

TEST(Color3DDataFile, ShortFilesRebuildFullFilesKeep) {
  const std::vector<V> src = {V(0, 0, 10), V(8, 0, 10), V(0, 8, 10), V(2, 2, 14), V(2, 2, 6)};
  std::string text = "[SRC_PT]\nSRC_CNT=5\n";
  for (size_t i = 0; i < src.size(); ++i)
    text += "SRC" + std::to_string(i) + "=" + std::to_string(int(src[i].x)) + "," + std::to_string(int(src[i].y)) +
            "," + std::to_string(int(src[i].z)) + "\n";
  text += "[DST_PT]\nDST_CNT=5\n";
  for (size_t i = 0; i < src.size(); ++i) text += "DST" + std::to_string(i) + "=1,2,3\n";
  const std::string path = TfPath("short.ini");
  ASSERT_TRUE(tavrintest::WriteFileText(path, text));
  VekZColor3DTransForm tf;
  ASSERT_EQ(0, tf.Read3DTransFormData(path.c_str()));
  // With only the two point sections the reader builds border and mesh itself, with the same
  // counts as in the five-point example above. Equal destinations do no harm, as the mesh is built
  // from the sources.
  EXPECT_EQ(2, tf.m_triV.GetNum());
  EXPECT_EQ(6, tf.m_borderArea.GetNum());

  // The same points with a stored mesh of one (odd) tetrahedron, one border triangle and
  // weights: taken as they stand.
  const std::string full = text + "[OBJ_PT]\nOBJ_CNT=1\nOBJ0=4,3,1,0\n[BOR_PT]\nBOR_CNT=1\nBOR0=2,1,0\n"
                                  "[WEIGHT]\nWEIGHT_IN=1,2,3\nWEIGHT_OUT=4,5,6\n[EXTRA]\nX=1\n";
  ASSERT_TRUE(tavrintest::WriteFileText(path, full));
  // The same object reads again, so the two tetrahedra and six triangles of the first read must be
  // replaced and not added to. The unknown section after the five is ignored.
  ASSERT_EQ(0, tf.Read3DTransFormData(path.c_str()));
  ASSERT_EQ(1, tf.m_triV.GetNum());
  EXPECT_EQ((std::vector<int32_t>{4, 3, 1, 0}), TfIndices(*tf.m_triV.GetValue(0)));
  EXPECT_EQ(2.0, tf.m_triV.GetValue(0)->m_vertex[0].x);
  ASSERT_EQ(1, tf.m_borderArea.GetNum());
  EXPECT_EQ((std::vector<int32_t>{2, 1, 0}), TfIndices(*tf.m_borderArea.GetValue(0)));
  EXPECT_EQ(3.0, tf.m_weightIn.z);
  EXPECT_EQ(4.0, tf.m_weightOut.x);
}

TEST(Color3DDataFile, RefusedFiles) {
  // Has no section header, so the rows can place these lines under a right or a wrong name. The
  // first line is 10 characters long, which is why substr(10) below drops the count and keeps the
  // four points.
  const std::string points = "SRC_CNT=4\nSRC0=0,0,10\nSRC1=8,0,10\nSRC2=0,8,10\nSRC3=1,2,20\n";
  const std::string dst = "[DST_PT]\nDST_CNT=4\nDST0=0,0,0\nDST1=1,0,0\nDST2=0,1,0\nDST3=0,0,1\n";
  const std::string rest = "[OBJ_PT]\nOBJ_CNT=1\nOBJ0=0,1,2,3\n[BOR_PT]\nBOR_CNT=1\nBOR0=0,1,2\n"
                           "[WEIGHT]\nWEIGHT_IN=1,1,1\nWEIGHT_OUT=0,0,0\n";
  // The first row is the control that must load. Below it, -11004 is a wrong number of sections,
  // -11006 a wrong name or order, -11007 a missing or unusable value, -11002 unequal point counts
  // and -11008 points from which nothing can be built. A point with too few fields is refused,
  // while a surplus field is ignored.
  const struct {
    const char* what;
    std::string text;
    int32_t expected;
  } cases[] = {
      {"complete", "[SRC_PT]\n" + points + dst + rest, 0},
      {"one section", "[SRC_PT]\n" + points, -11004},
      {"first section named DST_PT", "[DST_PT]\n" + points + "[SRC_PT]\nSRC_CNT=0\n", -11006},
      {"second section misnamed", "[SRC_PT]\n" + points + "[DST]\nDST_CNT=0\n" + rest, -11006},
      {"third section misnamed", "[SRC_PT]\n" + points + dst + "[OBJ]\nOBJ_CNT=0\n[BOR_PT]\nBOR_CNT=0\n[WEIGHT]\n", -11006},
      {"no count key", "[SRC_PT]\nSRC0=1,2,3\n" + dst + rest, -11007},
      {"SRC2 with two fields", "[SRC_PT]\nSRC_CNT=4\nSRC0=0,0,10\nSRC1=8,0,10\nSRC2=0,8\nSRC3=1,2,20\n" + dst + rest, -11007},
      {"SRC2 with four fields", "[SRC_PT]\nSRC_CNT=4\nSRC0=0,0,10\nSRC1=8,0,10\nSRC2=0,8,10,99\nSRC3=1,2,20\n" + dst + rest, 0},
      {"missing point key", "[SRC_PT]\nSRC_CNT=5\n" + points.substr(10) + dst + rest, -11007},
      {"empty counts count 0", "[SRC_PT]\nSRC_CNT=\n[DST_PT]\nDST_CNT=\n", -11008},
      {"counts differ", "[SRC_PT]\n" + points + "[DST_PT]\nDST_CNT=3\nDST0=0,0,0\nDST1=1,0,0\nDST2=0,1,0\n" + rest, -11002},
      {"tetrahedron index beyond the points", "[SRC_PT]\n" + points + dst + "[OBJ_PT]\nOBJ_CNT=1\nOBJ0=0,1,2,4\n[BOR_PT]\nBOR_CNT=0\n[WEIGHT]\nWEIGHT_IN=1,1,1\nWEIGHT_OUT=0,0,0\n", -11007},
      {"negative border index", "[SRC_PT]\n" + points + dst + "[OBJ_PT]\nOBJ_CNT=0\n[BOR_PT]\nBOR_CNT=1\nBOR0=0,-1,2\n[WEIGHT]\nWEIGHT_IN=1,1,1\nWEIGHT_OUT=0,0,0\n", -11007},
      {"tetrahedron with three indices", "[SRC_PT]\n" + points + dst + "[OBJ_PT]\nOBJ_CNT=1\nOBJ0=0,1,2\n[BOR_PT]\nBOR_CNT=0\n[WEIGHT]\nWEIGHT_IN=1,1,1\nWEIGHT_OUT=0,0,0\n", -11007},
      {"coordinate not a number", "[SRC_PT]\nSRC_CNT=4\nSRC0=0,0,10\nSRC1=8,nan,10\nSRC2=0,8,10\nSRC3=1,2,20\n" + dst + rest, -11007},
      {"infinite destination", "[SRC_PT]\n" + points + "[DST_PT]\nDST_CNT=4\nDST0=0,0,0\nDST1=1e999,0,0\nDST2=0,1,0\nDST3=0,0,1\n" + rest, -11007},
      {"weight short", "[SRC_PT]\n" + points + dst + "[OBJ_PT]\nOBJ_CNT=0\n[BOR_PT]\nBOR_CNT=0\n[WEIGHT]\nWEIGHT_IN=1,1\nWEIGHT_OUT=0,0,0\n", -11007},
      {"collinear points only", "[SRC_PT]\nSRC_CNT=3\nSRC0=0,0,0\nSRC1=1,1,1\nSRC2=2,2,2\n[DST_PT]\nDST_CNT=3\nDST0=0,0,0\nDST1=0,0,0\nDST2=0,0,0\n", -11008},
  };
  const std::string path = TfPath("refused.ini");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(tavrintest::WriteFileText(path, c.text));
    VekZColor3DTransForm tf;
    EXPECT_EQ(c.expected, tf.Read3DTransFormData(path.c_str()));
  }
  VekZColor3DTransForm tf;
  EXPECT_NE(0, tf.Read3DTransFormData((TfFolder() + "/missing.ini").c_str()));
}

TEST(Color3DDataFile, SavedAndReadMapsBitForBit) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> u(-30, 300);
  const std::vector<V> src = TfGridPoints(18, 0, 255, 91);
  // The destinations are drawn independently of the sources, so the map is not affine and its
  // result depends on which tetrahedron a point falls in. A mesh read back differently would show.
  const std::vector<V> dst = TfGridPoints(18, -30, 300, 92);
  VekZColor3DTransForm tf;
  ASSERT_EQ(0, tf.SetTransForm(TfList(src), TfList(dst)));
  ASSERT_EQ(0, tf.CalcTransForm(0));
  const std::string path = TfPath("round.ini");
  ASSERT_EQ(0, tf.Save3DTransFormData(path.c_str()));
  VekZColor3DTransForm back;
  ASSERT_EQ(0, back.Read3DTransFormData(path.c_str()));
  ASSERT_EQ(tf.m_triV.GetNum(), back.m_triV.GetNum());
  // Points on the 1/8 grid survive "%.15g" exactly; the computed image of the weight point
  // keeps 15 significant digits only, so the cones are compared with that value.
  EXPECT_NEAR(tf.m_weightOut.x, back.m_weightOut.x, 1e-12 * std::max(1.0, std::fabs(tf.m_weightOut.x)));
  tf.m_weightOut = back.m_weightOut;
  for (int i = 0; i < 3000; ++i) {
    const V x(u(rng), u(rng), u(rng));
    // The two outputs start with different values, so a call that wrote nothing would fail the
    // comparison. memcmp compares the bits, which also tells 0 from -0.
    V a(1, 1, 1), b(2, 2, 2);
    ASSERT_EQ(tf.TransForm(x, &a), back.TransForm(x, &b));
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
  }
}

}  // namespace
