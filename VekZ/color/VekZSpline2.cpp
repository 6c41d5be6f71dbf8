/*
 * Adds a straight two-point segment to the spline curve, with m_bStraight choosing between the
 * stored end points and the base class. The functions hide the base ones and do not override them,
 * so the segment is served only to calls made through VekZSpline2 itself. A segment walk is
 * GetFirstPoint followed by GetNextPoint, linked by m_bEndPending.
 */
#include "VekZSpline2.h"

#include <cmath>

#include "VekZPolygon2.h"

bool VekZSpline2::Init(int32_t count) {
  // Cleared before the base is asked, so even a failed set-up leaves segment mode.
  m_bStraight = false;
  return VekZSpline::Init(count);
}

// Leaves the spline tables alone. With m_bEndPending cleared, GetNextPoint answers false until
// GetFirstPoint has been called, unlike a curve, whose walk may begin with either.
void VekZSpline2::SetStraight(const _VEKZVECTOR2& a, const _VEKZVECTOR2& b) {
  m_bStraight = true;
  m_bEndPending = false;
  m_Start = a;
  m_End = b;
  m_TotalLength = calcTotalLength();
}

int32_t VekZSpline2::Init(const VekZPolygon2& polygon, double step, int32_t points) {
  if (polygon.GetCount() == 2) {
    SetStraight(polygon.GetVertex(0), polygon.GetVertex(1));
    return 2;
  }
  m_bStraight = false;
  return VekZSpline::Init(polygon, step, points);
}

int32_t VekZSpline2::Init(int32_t count, const double* xs, const double* ys, double step, int32_t points) {
  if (count == 2 && xs && ys) {
    SetStraight({xs[0], ys[0]}, {xs[1], ys[1]});
    return 2;
  }
  m_bStraight = false;
  return VekZSpline::Init(count, xs, ys, step, points);
}

int32_t VekZSpline2::Init2(const VekZPolygon2& polygon, double step, int32_t points) {
  m_bStraight = false;
  return VekZSpline::Init2(polygon, step, points);
}

int32_t VekZSpline2::Init2(int32_t count, const double* xs, const double* ys, double step, int32_t points) {
  m_bStraight = false;
  return VekZSpline::Init2(count, xs, ys, step, points);
}

bool VekZSpline2::GetFirstPoint(double* x, double* y, double* dx, double* dy) const {
  if (!m_bStraight) return VekZSpline::GetFirstPoint(x, y, dx, dy);
  if (x) *x = m_Start.x;
  if (y) *y = m_Start.y;
  getDelta(dx, dy);
  m_bEndPending = true;
  return true;
}
bool VekZSpline2::GetFirstPoint(VekZVector2& p, double* dx, double* dy) const {
  return GetFirstPoint(&p.x, &p.y, dx, dy);
}

bool VekZSpline2::GetNextPoint(double* x, double* y, double* dx, double* dy) const {
  if (!m_bStraight) return VekZSpline::GetNextPoint(x, y, dx, dy);
  if (!m_bEndPending) return false;
  // The end point is handed out once for each GetFirstPoint.
  m_bEndPending = false;
  if (x) *x = m_End.x;
  if (y) *y = m_End.y;
  getDelta(dx, dy);
  return true;
}
bool VekZSpline2::GetNextPoint(VekZVector2& p, double* dx, double* dy) const {
  return GetNextPoint(&p.x, &p.y, dx, dy);
}

bool VekZSpline2::SplineFor(double t, double* x, double* y, double* dx, double* dy) const {
  if (!m_bStraight) return VekZSpline::SplineFor(t, x, y, dx, dy);
  if (!(t >= 0 && t <= 1)) return false;
  // From (2, 0) to (6, 8), t = 0.25 gives (3, 2), and the derivative is (4, 8) for every accepted
  // t.
  if (x) *x = m_Start.x + (m_End.x - m_Start.x) * t;
  if (y) *y = m_Start.y + t * (m_End.y - m_Start.y);
  getDelta(dx, dy);
  return true;
}
bool VekZSpline2::SplineFor(double t, VekZVector2& p, double* dx, double* dy) const {
  return SplineFor(t, &p.x, &p.y, dx, dy);
}

double VekZSpline2::GetControlPoint(int32_t i) const {
  if (!m_bStraight) return VekZSpline::GetControlPoint(i);
  return i == 0 ? 0.0 : (i == 1 ? 1.0 : -1.0);
}

int32_t VekZSpline2::GetPointCount() const {
  if (m_bStraight) return 2;
  // The parameter step is 0 until a curve has been set up, so this test also prevents a division
  // by zero.
  if (!(m_ParamStep > 0)) return 0;
  const double c = std::ceil(1.0 / m_ParamStep);
  return c < 2147483647.0 ? static_cast<int32_t>(c) : 2147483647;
}

double VekZSpline2::calcTotalLength() const { return std::hypot(m_End.x - m_Start.x, m_End.y - m_Start.y); }

void VekZSpline2::getDelta(double* dx, double* dy) const {
  if (dx) *dx = m_End.x - m_Start.x;
  if (dy) *dy = m_End.y - m_Start.y;
}
