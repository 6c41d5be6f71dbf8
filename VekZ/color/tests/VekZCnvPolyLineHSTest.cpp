/*
 * Checks a polyline converter against hand-worked values and against a plain linear scan over the
 * same points. Beyond either end the curve must continue along its end segment, and fewer than two
 * points must give the identity. The random comparison varies the order of the calls, so a result
 * that depends on the preceding call would show.
 */
#include "VekZCnvPolyLineHS.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

struct Point {
  double x, y;
};

// Reference: the segment by a plain scan.
double Reference(const std::vector<Point>& p, double x) {
  // Among equal x values the last start point wins. Left of p[1] s stays 0, and on the right it
  // stops at the last segment, which extends both ends.
  size_t s = 0;
  for (size_t i = 1; i + 1 < p.size(); ++i) {
    if (x >= p[i].x) s = i;
  }
  const double dx = p[s + 1].x - p[s].x;
  const double slope = dx == 0 ? 0 : (p[s + 1].y - p[s].y) / dx;
  return (x - p[s].x) * slope + p[s].y;
}

TEST(VekZCnvPolyLineHS, ValuesInsideAndBeyondTheEdges) {
  const std::vector<Point> p = {{0, 0}, {100, 50}, {200, 250}};
  VekZCnvPolyLineHS curve;
  ASSERT_EQ(curve.SetPoints(3, p.data()), 0);
  struct Row {
    double x, y;
  } rows[] = {{50, 25}, {150, 150}, {-10, -5}, {300, 450}, {0, 0}, {100, 50}, {200, 250},
              {99.5, 49.75}};
  // 300 lies 100 past the last point at slope 2, giving 250 + 200 = 450.
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(curve.Convert(r.x), r.y) << r.x;
}

TEST(VekZCnvPolyLineHS, FewerThanTwoPointsIsTheIdentity) {
  const Point one[] = {{10, 20}};
  VekZCnvPolyLineHS curve;
  EXPECT_EQ(curve.SetPoints(1, one), 0);
  EXPECT_DOUBLE_EQ(curve.Convert(42.5), 42.5);
  EXPECT_EQ(curve.SetPoints<Point>(5, nullptr), 0);
  EXPECT_DOUBLE_EQ(curve.Convert(-3), -3);
}

TEST(VekZCnvPolyLineHS, AnyOrderOfCallsMatchesAPlainScan) {
  std::mt19937 rng(5);
  std::vector<Point> p;
  double x = -50;
  for (int i = 0; i < 40; ++i) {
    x += (i % 7 == 3) ? 0 : double(rng() % 20);  // some segments of zero width
    p.push_back({x, double(rng() % 1000) / 7});
  }
  VekZCnvPolyLineHS curve;
  ASSERT_EQ(curve.SetPoints(int32_t(p.size()), p.data()), 0);
  std::vector<double> xs;
  for (double v = -80; v < x + 30; v += 0.75) xs.push_back(v);           // rising
  for (double v = x + 30; v > -80; v -= 1.25) xs.push_back(v);           // falling
  for (int i = 0; i < 500; ++i) xs.push_back(double(rng() % 1200) / 1000 * (x + 100) - 90);
  for (double v : p.empty() ? std::vector<double>{} : std::vector<double>{p[0].x, p[5].x, x})
    xs.push_back(v);
  for (double v : xs) ASSERT_DOUBLE_EQ(curve.Convert(v), Reference(p, v)) << v;
}

}  // namespace
