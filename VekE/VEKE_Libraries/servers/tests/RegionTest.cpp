// The access region: set and compare, crossings of rows, removal of collinear vertices,
// densifying and growing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "VekERegion.h"
#include "VekZCnvPolyLine.h"
#include "VekZDistortionCnvReader.h"
#include "VekZObjContainer.h"

namespace {

// Checks VekERegion against vertex lists worked out by hand. RegionPolygon turns a point list into
// the polygon a region is built from, and RegionOf reads the region's vertices back in stored
// order, so the comparisons are exact in both order and coordinates. Most inputs are a square of
// side 10 or small variations of it. For the distortion mapping, RegionTestConverter supplies
// centres, angle, curve and scale from plain fields that the test changes between calls.
typedef std::vector<std::pair<double, double>> RegionPoints;

VekZPolygon2 RegionPolygon(const RegionPoints& points) {
  VekZPolygon2 polygon;
  for (const auto& p : points) polygon.InsBottom({p.first, p.second});
  return polygon;
}

RegionPoints RegionOf(const VekERegion& region) {
  RegionPoints out;
  for (int32_t i = 0; i < region.m_Polygon.GetCount(); ++i) {
    const _VEKZVECTOR2 v = region.m_Polygon.GetVertex(i);
    out.push_back({v.x, v.y});
  }
  return out;
}

const RegionPoints kSquare = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};

TEST(Region, SetGetAndDup) {
  VekERegion region;
  VekZPolygon2 two = RegionPolygon({{0, 0}, {1, 1}});
  VekZPolygon2 square = RegionPolygon(kSquare);
  EXPECT_EQ(region.Set(&square), 0);
  EXPECT_EQ(region.Set(&two), -1);
  EXPECT_EQ(RegionOf(region), kSquare);  // unchanged by the refused Set
  // The target starts with one vertex, so a count of 4 after Get shows that its old content is
  // replaced; appending would give 5.
  VekZPolygon2 got = RegionPolygon({{5, 5}});
  EXPECT_EQ(region.Get(&got), 0);
  EXPECT_EQ(got.GetCount(), 4);
  EXPECT_EQ(region.Get(nullptr), -1);

  VekZObjContainer<VekERegion> holder(region.Dup());
  {
    auto ref = holder.LockForReference(0);
    ASSERT_NE(ref.Get(), nullptr);
    EXPECT_EQ(RegionOf(*ref.Get()), kSquare);
  }
  EXPECT_EQ(region.GetIncludeRect().right, 10);

  // Null empties the region and succeeds, unlike a polygon of two vertices, which is refused with
  // -1.
  EXPECT_EQ(region.Set(nullptr), 0);
  EXPECT_EQ(region.GetPointCount(), 0);
  // A constructor has no status to return, so the refusal of two vertices shows as an empty
  // region.
  VekERegion fromTwo(two);
  EXPECT_EQ(fromTwo.GetPointCount(), 0);
}

TEST(Region, EqualityUpToStartVertex) {
  const struct {
    RegionPoints a, b;
    uint8_t equal;
  } cases[] = {
      {kSquare, kSquare, 1},
      {kSquare, {{10, 10}, {0, 10}, {0, 0}, {10, 0}}, 1},   // another start
      {kSquare, {{0, 10}, {10, 10}, {10, 0}, {0, 0}}, 0},   // reversed
      {kSquare, {{0, 0}, {10, 0}, {10, 10}}, 0},            // fewer vertices
      {kSquare, {{0, 0}, {10, 0}, {10, 10.001}, {0, 10}}, 0},
      {{}, {}, 0},                                          // empty regions
  };
  for (const auto& c : cases) {
    const VekERegion a(RegionPolygon(c.a)), b(RegionPolygon(c.b));
    // Vertices are compared in cyclic order: the second case matches when b is read from its third
    // vertex on. The direction must agree, a difference of 0.001 counts, and two empty regions are
    // not equal.
    EXPECT_EQ(a == b, c.equal);
  }
}

TEST(Region, CrossingsOfRows) {
  const RegionPoints triangle = {{0, 0}, {10, 10}, {0, 10}};
  // At y = 7 the slopes beside the tip lie at x = 3 and x = 7, so the row is inside from 0 to 3
  // and from 7 to 10. At y = 5 both slopes meet at x = 5, and that touch adds no crossing.
  const RegionPoints notch = {{0, 0}, {10, 0}, {10, 10}, {5, 5}, {0, 10}};  // its inner tip touches y = 5
  const struct {
    RegionPoints polygon;
    double y;
    int32_t capacity;
    std::vector<double> xs;  // expected; empty with result 0 or -1
    // The number of crossings, or -1 when they exceed the capacity: the square has two at y = 5,
    // which do not fit in 1.
    int32_t result;
  } cases[] = {
      {kSquare, 5, 32, {0, 10}, 2},
      {kSquare, 0, 32, {0, 10}, 2},   // the top edge
      {kSquare, 10, 32, {0, 10}, 2},  // the bottom edge
      {kSquare, 11, 32, {}, 0},
      {kSquare, 5, 1, {}, -1},
      {triangle, 0, 32, {}, 0},       // touches only at its top vertex
      {triangle, 5, 32, {0, 5}, 2},
      {notch, 5, 32, {0, 10}, 2},
      {notch, 7, 32, {0, 3, 7, 10}, 4},
      {{{0, 0}, {1, 1}}, 0.5, 32, {}, 0},
  };
  for (const auto& c : cases) {
    const VekERegion region(RegionPolygon(c.polygon));
    double xs[32] = {};
    const int32_t got = region.CalcCrossPoint(c.y, xs, c.capacity);
    EXPECT_EQ(got, c.result) << "y " << c.y;
    // The array is compared only when crossings were found; nothing is required of its content
    // after 0 or -1.
    if (got > 0) {
      EXPECT_EQ(std::vector<double>(xs, xs + got), c.xs) << "y " << c.y;
    }
  }
}

TEST(Region, OptimizeInterpolateFormat) {
  VekERegion region(RegionPolygon({{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}));
  VekERegion out;
  EXPECT_EQ(region.Optimize(&out), 0);
  EXPECT_EQ(RegionOf(out), kSquare);
  // Collinear runs: each inner vertex goes.
  VekERegion run(RegionPolygon({{0, 0}, {2, 0}, {4, 0}, {6, 0}, {6, 6}}));
  // Source and target are the same object, so the result must not depend on the target being
  // separate. Both (2, 0) and (4, 0) go, although each has a collinear neighbour that is itself
  // removed.
  EXPECT_EQ(run.Optimize(&run), 0);
  EXPECT_EQ(RegionOf(run), (RegionPoints{{0, 0}, {6, 0}, {6, 6}}));

  const VekERegion square(RegionPolygon(kSquare));
  // With 1 each edge gains its midpoint, including the closing edge from (0, 10) to (0, 0), which
  // gives the last vertex (0, 5). With 0 the vertices are copied unchanged.
  EXPECT_EQ(square.Interpolate(&out, 1), 0);
  EXPECT_EQ(RegionOf(out), (RegionPoints{{0, 0}, {5, 0}, {10, 0}, {10, 5}, {10, 10}, {5, 10}, {0, 10}, {0, 5}}));
  EXPECT_EQ(square.Interpolate(&out, 0), 0);
  EXPECT_EQ(RegionOf(out), kSquare);

  EXPECT_EQ(std::string(static_cast<const char*>(square.FormatString(nullptr))),
            "PointNum=4\n(   0.000,    0.000)\n(  10.000,    0.000)\n(  10.000,   10.000)\n(   0.000,   10.000)\n");
  // The format is applied to each vertex, x before y. The parentheses belong to the default
  // format, while the count line and the line breaks are added in either case.
  EXPECT_EQ(std::string(static_cast<const char*>(square.FormatString("%.0f;%.0f"))),
            "PointNum=4\n0;0\n10;0\n10;10\n0;10\n");
}

TEST(Region, Inflate) {
  const struct {
    RegionPoints polygon;
    double dx, dy;
    RegionPoints expected;
    int16_t result;
  } cases[] = {
      {kSquare, 2, 3, {{-2, -3}, {12, -3}, {12, 13}, {-2, 13}}, 0},
      {{{0, 10}, {10, 10}, {10, 0}, {0, 0}}, 2, 3, {{-2, 13}, {12, 13}, {12, -3}, {-2, -3}}, 0},
      {kSquare, -1, -1, {{1, 1}, {9, 1}, {9, 9}, {1, 9}}, 0},
      // Margins 0: the vertices as they are, collinear ones kept.
      {{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}, 0, 0, {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}, 0},
      // A collinear vertex is dropped before growing.
      {{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}, 1, 1, {{-1, -1}, {11, -1}, {11, 11}, {-1, 11}}, 0},
  };
  for (const auto& c : cases) {
    const VekERegion region(RegionPolygon(c.polygon));
    VekERegion out;
    // Positive margins move edges outward whichever way the vertices run: in the reversed square
    // (0, 10) becomes (-2, 13). Negative ones shrink it, and the order of the vertices is kept.
    EXPECT_EQ(region.Inflate(&out, c.dx, c.dy), c.result);
    EXPECT_EQ(RegionOf(out), c.expected);
  }
  // In place.
  VekERegion region(RegionPolygon(kSquare));
  EXPECT_EQ(region.Inflate(&region, 1, 1), 0);
  EXPECT_EQ(RegionOf(region), (RegionPoints{{-1, -1}, {11, -1}, {11, 11}, {-1, 11}}));
  EXPECT_EQ(region.Inflate(&region, 0, 0), 0);
  EXPECT_EQ(RegionOf(region), (RegionPoints{{-1, -1}, {11, -1}, {11, 11}, {-1, 11}}));
}

// A least converter: centres, an optional angle, a curve or a fixed scale.
class RegionTestConverter : public VekZDistortionCnvReader {
 public:
  _VEKZVECTOR2 GetDstCenter() const override { return m_dst; }
  _VEKZVECTOR2 GetSrcCenter() const override { return m_src; }
  const VekZAffin* GetAffin() const override { return nullptr; }
  // The angle is written even when the result is false, so the result alone tells whether it
  // applies.
  bool GetRotateAngle(double* angle) const override {
    *angle = m_angle;
    return m_rotates;
  }
  const VekZCnvPolyLine* GetCurve() const override { return m_useCurve ? &m_curve : nullptr; }
  double GetScale() const override { return m_scale; }

  _VEKZVECTOR2 m_dst{5, 5}, m_src{50, 60};
  bool m_rotates = false, m_useCurve = false;
  double m_angle = 0.0, m_scale = 2.0;
  VekZCnvPolyLine m_curve;
};

TEST(Region, DistortionMapsEveryVertex) {
  const VekERegion square(RegionPolygon(kSquare));
  RegionTestConverter cnv;
  VekERegion out;
  // Each vertex is taken relative to the destination centre, scaled, and added to the source
  // centre: (0, 0) gives (-5, -5), then (-10, -10), then (40, 50).
  EXPECT_EQ(square.CnvDistortionDst2Src(&out, &cnv), 0);  // fixed scale 2 about the centres
  EXPECT_EQ(RegionOf(out), (RegionPoints{{40, 50}, {60, 50}, {60, 70}, {40, 70}}));

  // A quarter turn: the mapped points turn by -90 degrees about the centre.
  cnv.m_rotates = true;
  cnv.m_angle = 1.5707963267948966;
  cnv.m_scale = 1.0;
  EXPECT_EQ(square.CnvDistortionDst2Src(&out, &cnv), 0);
  const RegionPoints turned = RegionOf(out);
  ASSERT_EQ(turned.size(), 4u);
  // Compared with a tolerance because the cosine of the rounded angle is not exactly zero. Adding
  // the source centre (50, 60) to (-5, 5) gives (45, 65).
  EXPECT_NEAR(turned[0].first, 45, 1e-9);  // (-5, -5) -> (-5, 5)
  EXPECT_NEAR(turned[0].second, 65, 1e-9);

  // The curve maps the squared distance (50 for every corner) to the scale.
  cnv.m_rotates = false;
  // The angle stays at a quarter turn and the fixed scale at 1, so the result below also shows
  // that a false m_rotates disables the angle and that the curve takes precedence over the scale.
  cnv.m_useCurve = true;
  // Halfway between the two points, at 50, the scale is 1 + (3 - 1) * 50 / 100 = 2, which takes
  // the corner offset (5, 5) to (10, 10).
  const _VEKZVECTOR2 points[] = {{0, 1}, {100, 3}};
  ASSERT_EQ(cnv.m_curve.SetPoint(points, 2, 0), 0);
  EXPECT_EQ(square.CnvDistortionDst2Src(&out, &cnv), 0);
  EXPECT_EQ(RegionOf(out)[2], (std::pair<double, double>{60, 70}));  // scale 2 at 50
  EXPECT_EQ(square.CnvDistortionDst2Src(&out, nullptr), -1);
}

}  // namespace
