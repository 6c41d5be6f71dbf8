// The polar polyline converters: counts and refusals, one control point, input order, the
// wrap of the angle offset, the centre, control points onto their targets, neutral factors for a
// control point at the centre or with z = 0, the diagnostic, and the curves and conversions
// against the numpy model of their description (tests/model/polar_model.py) within 1e-9.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "TestFolders.h"
#include "TestSkip.h"
#include "VekZCnvPolarPolyLine.h"

namespace {

constexpr double kPolarPi = 3.141592653589793;

// A point through the curves as their users convert it (the class keeps no routine of its own).
_VEKZVECTOR3 PolarConvert(const VekZCnvPolarPolyLine& p, const VekZCnvPolyLine* gain, const _VEKZVECTOR3& v) {
  if (p.m_RadiusCurve.GetCount() < 2) return v;
  const double dx = v.x - p.m_Center.x, dy = v.y - p.m_Center.y;
  const double r = std::sqrt(dx * dx + dy * dy);
  const double theta = r == 0 ? 0.0 : std::atan2(dy, dx);
  const double t = theta + p.m_AngleCurve.Convert(theta, 0);
  const double rr = r * p.m_RadiusCurve.Convert(theta, 0);
  const double C = std::cos(t);
  double S = (t >= -kPolarPi && t <= kPolarPi) ? std::sqrt(1 - C * C) : std::sin(t);
  if (t >= -kPolarPi && t <= kPolarPi && t < 0) S = -S;
  const double g = gain ? (gain->Convert(theta, 0) - 1) * r + 1 : 1.0;
  return _VEKZVECTOR3{C * rr + p.m_Center.x, S * rr + p.m_Center.y, v.z * g};
}

std::vector<_VEKZVECTOR2> PointsOf(const VekZCnvPolyLine& c) {
  return std::vector<_VEKZVECTOR2>(c.GetPoints(), c.GetPoints() + c.GetCount());
}

TEST(PolarPolyLine, CountsAndRefusals) {
  VekZCnvPolarPolyLine25D p;
  const VekZVector3 s[2] = {{10, 0, 5}, {0, 10, 5}}, t[2] = {{12, 1, 6}, {-1, 9, 4}};
  ASSERT_EQ(0, p.Set(VekZVector2(1, 2), s, t, 2));
  EXPECT_EQ(4, p.m_RadiusCurve.GetCount());
  EXPECT_EQ(4, p.m_AngleCurve.GetCount());
  EXPECT_EQ(4, p.m_GainCurve.GetCount());
  EXPECT_EQ(1, p.m_Center.x);
  const std::vector<_VEKZVECTOR2> before = PointsOf(p.m_AngleCurve);
  // Refusals leave every curve and the centre as they were.
  EXPECT_EQ(-1, p.Set(VekZVector2(7, 7), s, t, -1));
  EXPECT_EQ(-1, p.Set(VekZVector2(7, 7), nullptr, t, 2));
  EXPECT_EQ(-1, p.Set(VekZVector2(7, 7), s, nullptr, 1));
  EXPECT_EQ(1, p.m_Center.x);
  ASSERT_EQ(4, p.m_AngleCurve.GetCount());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(before[i].y, p.m_AngleCurve.GetPoint(int32_t(i)).y);
  // n = 0 empties all three curves, keeps the centre, and conversion becomes the identity.
  EXPECT_EQ(0, p.Set(VekZVector2(7, 7), nullptr, nullptr, 0));
  EXPECT_EQ(0, p.m_RadiusCurve.GetCount());
  EXPECT_EQ(0, p.m_AngleCurve.GetCount());
  EXPECT_EQ(0, p.m_GainCurve.GetCount());
  EXPECT_EQ(1, p.m_Center.x);
  const _VEKZVECTOR3 v = PolarConvert(p, &p.m_GainCurve, {3, -4, 9});
  EXPECT_EQ(3, v.x);
  EXPECT_EQ(-4, v.y);
  EXPECT_EQ(9, v.z);
  // A new object has no points and the centre at the origin.
  VekZCnvPolarPolyLine plain;
  EXPECT_EQ(0, plain.m_RadiusCurve.GetCount());
  EXPECT_EQ(0, plain.m_Center.x);
  EXPECT_EQ(0, plain.m_Center.y);
}

// One control point: three curve points of equal y; every point turns by the same angle and
// scales by the same factor.
TEST(PolarPolyLine, OneControlPoint) {
  VekZCnvPolarPolyLine p;
  const VekZVector2 s{3, 4}, t{0, 10};  // radius 5 -> 10, angle atan2(4, 3) -> pi/2
  ASSERT_EQ(0, p.Set(VekZVector2(0, 0), &s, &t, 1));
  ASSERT_EQ(3, p.m_RadiusCurve.GetCount());
  const double turn = kPolarPi / 2 - std::atan2(4, 3);
  for (int32_t k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(2, p.m_RadiusCurve.GetPoint(k).y);
    EXPECT_NEAR(turn, p.m_AngleCurve.GetPoint(k).y, 1e-15);
  }
  EXPECT_NEAR(std::atan2(4, 3) - 2 * kPolarPi, p.m_RadiusCurve.GetPoint(0).x, 1e-15);
  EXPECT_NEAR(std::atan2(4, 3) + 2 * kPolarPi, p.m_RadiusCurve.GetPoint(2).x, 1e-15);
  for (const _VEKZVECTOR3 q : {_VEKZVECTOR3{-7, 1, 0}, _VEKZVECTOR3{2, -9, 0}, _VEKZVECTOR3{0.5, 0.25, 0}}) {
    const _VEKZVECTOR3 v = PolarConvert(p, nullptr, q);
    const double r = std::hypot(q.x, q.y), a = std::atan2(q.y, q.x) + turn;
    EXPECT_NEAR(2 * r * std::cos(a), v.x, 1e-9);
    EXPECT_NEAR(2 * r * std::sin(a), v.y, 1e-9);
  }
}

// Control points of distinct angles give the same curves in any input order.
TEST(PolarPolyLine, InputOrderDoesNotMatter) {
  std::vector<VekZVector3> s = {{10, 1, 40}, {-3, 8, 50}, {-6, -6, 60}, {4, -9, 70}, {0.5, 12, 30}};
  std::vector<VekZVector3> t = {{11, 3, 45}, {-4, 7, 50}, {-5, -7, 66}, {5, -8, 60}, {-1, 13, 35}};
  VekZCnvPolarPolyLine25D first;
  ASSERT_EQ(0, first.Set(VekZVector2(0.5, -0.5), s.data(), t.data(), 5));
  std::vector<int> order = {0, 1, 2, 3, 4};
  std::mt19937 random(211);
  for (int round = 0; round < 6; ++round) {
    std::shuffle(order.begin(), order.end(), random);
    std::vector<VekZVector3> s2, t2;
    for (int i : order) {
      s2.push_back(s[i]);
      t2.push_back(t[i]);
    }
    VekZCnvPolarPolyLine25D other;
    ASSERT_EQ(0, other.Set(VekZVector2(0.5, -0.5), s2.data(), t2.data(), 5));
    const VekZCnvPolyLine* mine[3] = {&first.m_RadiusCurve, &first.m_AngleCurve, &first.m_GainCurve};
    const VekZCnvPolyLine* theirs[3] = {&other.m_RadiusCurve, &other.m_AngleCurve, &other.m_GainCurve};
    for (int curve = 0; curve < 3; ++curve) {
      const std::vector<_VEKZVECTOR2> a = PointsOf(*mine[curve]), b = PointsOf(*theirs[curve]);
      ASSERT_EQ(a.size(), b.size());
      for (size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].x, b[k].x);
        EXPECT_EQ(a[k].y, b[k].y);
      }
    }
  }
}

// A target more than pi away in angle is reached the short way round; the centre stays put with
// gain 1; every control point lands on its target with its z scaled to the target's.
TEST(PolarPolyLine, WrapCentreAndTargets) {
  const double a = 170 * kPolarPi / 180, b = -170 * kPolarPi / 180;
  const VekZVector3 s[3] = {{20 * std::cos(a), 20 * std::sin(a), 50}, {15, 2, 40}, {-3, -14, 60}};
  const VekZVector3 t[3] = {{25 * std::cos(b), 25 * std::sin(b), 55}, {13, 6, 30}, {-1, -12, 90}};
  VekZCnvPolarPolyLine25D p;
  ASSERT_EQ(0, p.Set(VekZVector2(0, 0), s, t, 3));
  // The 170 degree control point is the last by angle: point 3, and the offset is +20 degrees.
  EXPECT_NEAR(a, p.m_AngleCurve.GetPoint(3).x, 1e-15);
  EXPECT_NEAR(20 * kPolarPi / 180, p.m_AngleCurve.GetPoint(3).y, 1e-12);
  EXPECT_NEAR(20 * kPolarPi / 180, p.m_AngleCurve.GetPoint(0).y, 1e-12);  // its sentinel
  for (int i = 0; i < 3; ++i) {
    const _VEKZVECTOR3 v = PolarConvert(p, &p.m_GainCurve, s[i]);
    EXPECT_NEAR(t[i].x, v.x, 1e-9) << i;
    EXPECT_NEAR(t[i].y, v.y, 1e-9) << i;
    EXPECT_NEAR(t[i].z, v.z, 1e-9) << i;
  }
  // The centre (here moved away from the origin) maps onto itself with gain 1.
  VekZCnvPolarPolyLine25D moved;
  VekZVector3 s2[3], t2[3];
  for (int i = 0; i < 3; ++i) {
    s2[i] = VekZVector3(s[i].x + 4, s[i].y - 3, s[i].z);
    t2[i] = VekZVector3(t[i].x + 4, t[i].y - 3, t[i].z);
  }
  ASSERT_EQ(0, moved.Set(VekZVector2(4, -3), s2, t2, 3));
  const _VEKZVECTOR3 c = PolarConvert(moved, &moved.m_GainCurve, {4, -3, 77});
  EXPECT_EQ(4, c.x);
  EXPECT_EQ(-3, c.y);
  EXPECT_EQ(77, c.z);
  for (int i = 0; i < 3; ++i) {
    const _VEKZVECTOR3 v = PolarConvert(moved, &moved.m_GainCurve, s2[i]);
    EXPECT_NEAR(t2[i].x, v.x, 1e-9) << i;
    EXPECT_NEAR(t2[i].y, v.y, 1e-9) << i;
    EXPECT_NEAR(t2[i].z, v.z, 1e-9) << i;
  }
}

// A control point at the centre, or with z = 0, has no finite factor: its factor and gain value
// are neutral, and every curve value stays finite.
TEST(PolarPolyLine, ControlPointsWithoutAFactorAreNeutral) {
  const VekZVector3 s[3] = {{0, 0, 50}, {10, 0, 0}, {0, 10, 20}};
  const VekZVector3 t[3] = {{2, 2, 60}, {12, 0, 30}, {0, 11, 40}};
  VekZCnvPolarPolyLine25D p;
  ASSERT_EQ(0, p.Set(VekZVector2(0, 0), s, t, 3));
  for (const VekZCnvPolyLine* curve : {&p.m_RadiusCurve, &p.m_AngleCurve, &p.m_GainCurve})
    for (int32_t k = 0; k < curve->GetCount(); ++k) EXPECT_TRUE(std::isfinite(curve->GetPoint(k).y)) << k;
  // The centre point has angle 0, as has the point on the x axis: points 1 and 2 of the curves.
  EXPECT_EQ(1.0, p.m_RadiusCurve.GetPoint(1).y);
  EXPECT_EQ(1.0, p.m_GainCurve.GetPoint(1).y);
  EXPECT_EQ(1.0, p.m_GainCurve.GetPoint(2).y);  // z = 0
  EXPECT_DOUBLE_EQ(1.2, p.m_RadiusCurve.GetPoint(2).y);
  EXPECT_DOUBLE_EQ((40.0 / 20 - 1) / 10 + 1, p.m_GainCurve.GetPoint(3).y);
}

TEST(PolarPolyLine, Diagnostics) {
  VekZCnvPolarPolyLine plain;
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, plain.TestCode());
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_EQ(0u, text.rfind("OK", 0)) << text;
  EXPECT_NE(std::string::npos, text.find("6370 points")) << text;
  VekZCnvPolarPolyLine25D surface;
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, surface.TestCode());
  const std::string scene = testing::internal::GetCapturedStdout();
  for (const char* word : {"setup", "eye", "light", "line", "polygon"}) EXPECT_NE(std::string::npos, scene.find(word));
  EXPECT_EQ(10, surface.m_GainCurve.GetCount());
}

// Random control sets (distinct angles) and a grid of points: the curves and the conversions
// equal the model's within 1e-9.
TEST(PolarPolyLine, MatchesTheModel) {
  if (tavrintest::NumpyPython() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy (python3-numpy) is missing");
  const std::string folder = tavrintest::MakeProcessFolder("/tmp/vekz-polar-model-XXXXXX");
  std::mt19937 random(23211);
  std::uniform_real_distribution<double> coord(-120, 120), light(5, 95);
  for (int32_t n : {1, 2, 5, 9}) {
    SCOPED_TRACE(n);
    const VekZVector2 centre(coord(random) / 10, coord(random) / 10);
    std::vector<VekZVector3> s, t;
    for (int32_t i = 0; i < n; ++i) {
      s.emplace_back(coord(random), coord(random), light(random));
      t.emplace_back(coord(random), coord(random), light(random));
    }
    std::vector<_VEKZVECTOR3> queries;
    for (int32_t y = -100; y <= 100; y += 20)
      for (int32_t x = -100; x <= 100; x += 20) queries.push_back({x + 0.37, y - 0.21, 50});
    for (const VekZVector3& q : s) queries.push_back(q);
    const std::string in = folder + "/polar.in", out = folder + "/polar.out";
    {
      std::ofstream f(in);
      f.precision(17);
      f << centre.x << " " << centre.y << "\n" << n << "\n";
      for (int32_t i = 0; i < n; ++i)
        f << s[i].x << " " << s[i].y << " " << s[i].z << " " << t[i].x << " " << t[i].y << " " << t[i].z << "\n";
      f << queries.size() << "\n";
      for (const _VEKZVECTOR3& q : queries) f << q.x << " " << q.y << " " << q.z << "\n";
    }
    const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                                "/VekE/VEKE_Libraries/rawdevelop/tests/model/polar_model.py' '" + in + "' '" + out + "'";
    ASSERT_EQ(0, std::system(command.c_str()));
    VekZCnvPolarPolyLine25D p;
    ASSERT_EQ(0, p.Set(centre, s.data(), t.data(), n));
    std::ifstream f(out);
    for (const VekZCnvPolyLine* curve : {&p.m_RadiusCurve, &p.m_AngleCurve, &p.m_GainCurve}) {
      ASSERT_EQ(n + 2, curve->GetCount());
      for (int32_t k = 0; k < n + 2; ++k) {
        double x = 0, y = 0;
        ASSERT_TRUE(f >> x >> y);
        EXPECT_NEAR(x, curve->GetPoint(k).x, 1e-9) << k;
        EXPECT_NEAR(y, curve->GetPoint(k).y, 1e-9 * std::max(1.0, std::fabs(y))) << k;
      }
    }
    for (size_t i = 0; i < queries.size(); ++i) {
      double x = 0, y = 0, z = 0;
      ASSERT_TRUE(f >> x >> y >> z);
      const _VEKZVECTOR3 v = PolarConvert(p, &p.m_GainCurve, queries[i]);
      EXPECT_NEAR(x, v.x, 1e-9) << i;
      EXPECT_NEAR(y, v.y, 1e-9) << i;
      EXPECT_NEAR(z, v.z, 1e-9 * std::max(1.0, std::fabs(z))) << i;
      if (i >= queries.size() - s.size()) {  // a control point lands on its target
        const VekZVector3& target = t[i - (queries.size() - s.size())];
        EXPECT_NEAR(target.x, v.x, 1e-9);
        EXPECT_NEAR(target.y, v.y, 1e-9);
        EXPECT_NEAR(target.z, v.z, 1e-9);
      }
    }
  }
}

}  // namespace
