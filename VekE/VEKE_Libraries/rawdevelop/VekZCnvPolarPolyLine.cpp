/*
 * Bends the plane around a centre so that control points move towards their targets, and in the
 * 2.5D class scales z too. Both Set methods run Build, which takes the points to polar form,
 * orders them by control angle and gives each curve a value per angle: a radius factor, a turn
 * and, where asked, a gain. Convert looks these up at the input point's own angle and rebuilds the
 * point with FromPolar. It depends on a successful Set, and returns its input while the radius
 * curve has fewer than two points.
 */
#include "VekZCnvPolarPolyLine.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

namespace polar_polyline {

struct PolarEntry {
  double r, theta, z;
};

// The polar entry of point p around centre c (angle 0 at the centre).
template <typename P>
PolarEntry ToPolar(const P& p, const _VEKZVECTOR2& c, bool withZ) {
  const double dx = p.x - c.x, dy = p.y - c.y;
  const double r = std::sqrt(dx * dx + dy * dy);
  double z = 0;
  if constexpr (sizeof(P) == sizeof(_VEKZVECTOR3)) {
    if (withZ) z = p.z;
  }
  return PolarEntry{r, r == 0 ? 0.0 : std::atan2(dy, dx), z};
}

// The point at angle theta and radius r around c, the sine taken from the cosine within
// [-pi, pi].
_VEKZVECTOR2 FromPolar(double theta, double r, const _VEKZVECTOR2& c) {
  const double C = std::cos(theta);
  double S;
  if (theta >= -VekZCnvPolarPolyLine::kPi && theta <= VekZCnvPolarPolyLine::kPi) {
    // The root loses the sign, which is that of theta only within [-pi, pi]; a turned angle such
    // as 3.1 + 0.2 lies outside and takes the branch below.
    S = std::sqrt(1 - C * C);
    if (theta < 0) S = -S;
  } else {
    S = std::sin(theta);
  }
  return _VEKZVECTOR2{C * r + c.x, S * r + c.y};
}

// The shared body of both Set forms; gain is null in the plane class.
template <typename P>
int16_t Build(VekZCnvPolarPolyLine* self, const VekZVector2& centre, const P* src, const P* dst, int32_t n,
              VekZCnvPolyLine* gain) {
  if (n < 0) return -1;
  // An empty set is valid, even with null arrays, and clears the curves; m_Center keeps its old
  // value.
  if (n == 0) {
    self->m_RadiusCurve.SetPoint(nullptr, 0, 0);
    self->m_AngleCurve.SetPoint(nullptr, 0, 0);
    if (gain != nullptr) gain->SetPoint(nullptr, 0, 0);
    return 0;
  }
  if (src == nullptr || dst == nullptr) return -1;
  // Two more than n, for the wrapped copies at both ends.
  const size_t count = static_cast<size_t>(n) + 2;
  std::unique_ptr<PolarEntry[]> s(new (std::nothrow) PolarEntry[count]);
  std::unique_ptr<PolarEntry[]> t(new (std::nothrow) PolarEntry[count]);
  std::unique_ptr<_VEKZVECTOR2[]> points(new (std::nothrow) _VEKZVECTOR2[count * 3]);
  if (!s || !t || !points) return -1;
  const bool withZ = gain != nullptr;
  for (int32_t i = 1; i <= n; ++i) {
    s[i] = ToPolar(src[i - 1], centre, withZ);
    t[i] = ToPolar(dst[i - 1], centre, withZ);
  }
  // Exchange sort by control angle; equal angles keep their order.
  for (int32_t i = 1; i < n; ++i)
    for (int32_t j = i + 1; j <= n; ++j)
      if (s[i].theta > s[j].theta) {
        // Targets move with their control points, or the pairs would be mixed up.
        std::swap(s[i], s[j]);
        std::swap(t[i], t[j]);
      }
  constexpr double kTwoPi = VekZCnvPolarPolyLine::kTwoPi, kPi = VekZCnvPolarPolyLine::kPi;
  // The last point is repeated one turn lower and the first one turn higher, so the curves span
  // all of atan2's range. Control angles -3, 0 and 3 gain ends at -3.283 and 3.283.
  s[0] = s[n];
  s[0].theta -= kTwoPi;
  s[n + 1] = s[1];
  s[n + 1].theta += kTwoPi;
  // Target angles are not shifted here; the wrap of d below takes out the extra turn. For a
  // control at 3.0 and a target at 3.1, the copy at -3.283 gives d = 6.383, which becomes 0.1 as
  // for the original.
  t[0] = t[n];
  t[n + 1] = t[1];
  _VEKZVECTOR2* radius = points.get();
  _VEKZVECTOR2* angle = radius + count;
  _VEKZVECTOR2* gains = angle + count;
  for (size_t k = 0; k < count; ++k) {
    // A control point at the centre has no radius factor, one with z = 0 no gain: both neutral.
    const bool atCentre = s[k].r == 0;
    radius[k] = _VEKZVECTOR2{s[k].theta, atCentre ? 1.0 : t[k].r / s[k].r};
    double d = t[k].theta - s[k].theta;
    // Takes the short way across the cut at pi: a control at 3.1 with its target at -3.1 turns by
    // 0.083, not by -6.2.
    if (d <= -kPi) {
      d += kTwoPi;
    } else if (d > kPi) {
      d -= kTwoPi;
    }
    angle[k] = _VEKZVECTOR2{s[k].theta, d};
    // The gain is stored per unit of radius, and Convert multiplies it back by its own r. A
    // control with r 70 and z 70 and a target z of 85 store 1.00306, which scales z by 1.214 at r
    // 70, by 1.107 at r 35 and by 1 at the centre.
    gains[k] = _VEKZVECTOR2{s[k].theta, atCentre || s[k].z == 0 ? 1.0 : (t[k].z / s[k].z - 1) / s[k].r + 1};
  }
  const int32_t m = static_cast<int32_t>(count);
  int16_t st = self->m_RadiusCurve.SetPoint(radius, m, 1);
  if (st != 0) return st;
  st = self->m_AngleCurve.SetPoint(angle, m, 1);
  if (st != 0) return st;
  if (gain != nullptr) {
    st = gain->SetPoint(gains, m, 1);
    if (st != 0) return st;
  }
  self->m_Center = centre;
  return 0;
}

// A point through the curves as the class's users convert it; z scaled by the gain when a gain
// curve is given.
_VEKZVECTOR3 Convert(const VekZCnvPolarPolyLine& p, const VekZCnvPolyLine* gain, const _VEKZVECTOR3& v) {
  if (p.m_RadiusCurve.GetCount() < 2) return v;
  const double dx = v.x - p.m_Center.x, dy = v.y - p.m_Center.y;
  const double r = std::sqrt(dx * dx + dy * dy);
  const double theta = r == 0 ? 0.0 : std::atan2(dy, dx);
  // The curves are read at the source angle, the key Build stored them under, not at the turned
  // one.
  const double turned = theta + p.m_AngleCurve.Convert(theta, 0);
  const _VEKZVECTOR2 moved = FromPolar(turned, r * p.m_RadiusCurve.Convert(theta, 0), p.m_Center);
  const double g = gain != nullptr ? (gain->Convert(theta, 0) - 1) * r + 1 : 1.0;
  return _VEKZVECTOR3{moved.x, moved.y, v.z * g};
}

}  // namespace polar_polyline

// ToPolar's size test relies on this too: a VekZVector3 of another size would leave z at 0 without
// any error.
static_assert(sizeof(VekZVector2) == sizeof(_VEKZVECTOR2) && sizeof(VekZVector3) == sizeof(_VEKZVECTOR3),
              "point arrays are read element by element");

int16_t VekZCnvPolarPolyLine::Set(const VekZVector2& centre, const VekZVector2* src, const VekZVector2* dst,
                                  int32_t n) {
  return polar_polyline::Build(this, centre, src, dst, n, nullptr);
}

int16_t VekZCnvPolarPolyLine25D::Set(const VekZVector2& centre, const VekZVector3* src, const VekZVector3* dst,
                                     int32_t n) {
  return polar_polyline::Build(this, centre, src, dst, n, &m_GainCurve);
}

_VEKZVECTOR3 VekZCnvPolarPolyLine25D::Convert(const _VEKZVECTOR3& v) const {
  return polar_polyline::Convert(*this, &m_GainCurve, v);
}

// Takes 6370 points on the line x = -100 to polar form and back, allowing an error of 1e-10 of the
// radius. The angles there lie on both sides of the cut at pi, where the sine drawn from the
// cosine is close to 0 and least exact.
int16_t VekZCnvPolarPolyLine::TestCode() const {
  const auto start = std::chrono::steady_clock::now();
  int32_t points = 0;
  for (int32_t k = 0;; ++k) {
    const double y = -100 + k * 0.0314;
    if (y > 100) break;
    ++points;
    const double r = std::sqrt(100.0 * 100.0 + y * y);
    const _VEKZVECTOR2 back = polar_polyline::FromPolar(std::atan2(y, -100.0), r, _VEKZVECTOR2{0, 0});
    if (std::hypot(back.x + 100, back.y - y) > r * 1e-10) {
      std::printf("ERROR\n");
      return -1;
    }
  }
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  std::printf("OK %.3f us, %d points\n", us, points);
  return 0;
}

// Replaces this object's curves and centre with the test's own, then prints a scene: each control
// point joined to its target, and a 16 x 16 grid at z 50 after conversion.
int16_t VekZCnvPolarPolyLine25D::TestCode() {
  VekZVector3 src[8], dst[8];
  for (int32_t i = 0; i < 8; ++i) {
    // Controls stand 40.5 degrees apart and targets 45, so the turn grows from 0 to 31.5 degrees
    // while the target radius goes from 50 to 85.
    const double a = i * kTwoPi * 0.9 / 8, b = i * kTwoPi / 8, rt = 50 + 5 * i;
    src[i] = VekZVector3(70 * std::cos(a), 70 * std::sin(a), 70);
    dst[i] = VekZVector3(rt * std::cos(b), rt * std::sin(b), rt);
  }
  const int16_t st = Set(VekZVector2(0, 0), src, dst, 8);
  if (st != 0) return st;
  std::printf("setup 640 480\neye 0 -300 300 0 0 50\nlight 100 -200 400\n");
  for (int32_t i = 0; i < 8; ++i)
    std::printf("line %g %g %g %g %g %g\n", src[i].x, src[i].y, src[i].z, dst[i].x, dst[i].y, dst[i].z);
  constexpr int32_t kSteps = 16;
  constexpr double kStep = 200.0 / kSteps;
  for (int32_t gy = 0; gy < kSteps; ++gy)
    for (int32_t gx = 0; gx < kSteps; ++gx) {
      std::printf("polygon 4");
      const int32_t corners[4][2] = {{gx, gy}, {gx + 1, gy}, {gx + 1, gy + 1}, {gx, gy + 1}};
      for (const auto& c : corners) {
        const _VEKZVECTOR3 v = polar_polyline::Convert(*this, &m_GainCurve,
                                                       _VEKZVECTOR3{-100 + c[0] * kStep, -100 + c[1] * kStep, 50});
        std::printf(" %g %g %g", v.x, v.y, v.z);
      }
      std::printf("\n");
    }
  return 0;
}
