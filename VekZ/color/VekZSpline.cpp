/*
 * Builds cubic splines and runs a smooth open or closed curve through 2-D control points. Setting
 * up a curve copies the points into the member arrays, derives a chord-length parameter from 0 to
 * 1 and solves one table for x and one for y over it. Evaluation then finds the knot interval by
 * bisection and computes a single cubic there. The arrays are sized by the knot count, so Init
 * must succeed before a table is made, and m_Mode stays 0 until a curve is complete.
 */
#include "VekZSpline.h"

#include <cmath>
#include <limits>

#include "VekZMath.h"
#include "VekZPolygon2.h"

namespace {

// ceil(v) as a count, saturated to the signed 32-bit range.
int32_t CeilCount(double v) {
  const double c = std::ceil(v);
  if (!(c < 2147483647.0)) return 2147483647;
  if (c < 0) return 0;
  return static_cast<int32_t>(c);
}

}  // namespace

bool VekZSpline::Init(int32_t n) {
  if (n < 3) return false;
  // The early return also keeps the old contents and m_Mode, so a caller that refills the arrays
  // has to reset the mode itself.
  if (n == m_Count) return true;
  Delete();
  try {
    m_Arrays.assign(static_cast<size_t>(n + 1) * 9, 0.0);
  } catch (...) {
    m_Arrays.clear();
    return false;
  }
  m_Count = n;
  return true;
}

void VekZSpline::Delete() {
  std::vector<double>().swap(m_Arrays);
  m_Count = 0;
  m_Mode = 0;
}

// Solves for z with zero curvature at both ends. x must be strictly increasing, as each interval
// width is a divisor. With x = 0, 1, 2 and y = 0, 1, 0 the slopes are 1 and -1, w[1] is 4, and
// z[1] starts as -2 and ends as -0.5, a second derivative of -3.
void VekZSpline::maketable(const double* x, const double* y, double* z) {
  const int32_t n = m_Count;
  if (n < 3) return;
  double* h = H();
  double* d = D();
  double* w = W();
  for (int32_t i = 0; i < n - 1; ++i) {
    h[i] = x[i + 1] - x[i];
    d[i + 1] = (y[i + 1] - y[i]) / h[i];
  }
  z[0] = 0;
  z[n - 1] = 0;
  // Forward elimination of the tridiagonal system of the inner knots.
  w[1] = 2 * (x[2] - x[0]);
  z[1] = d[2] - d[1];
  for (int32_t i = 2; i < n - 1; ++i) {
    const double t = h[i - 1] / w[i - 1];
    w[i] = 2 * (x[i + 1] - x[i - 1]) - t * h[i - 1];
    z[i] = d[i + 1] - d[i] - t * z[i - 1];
  }
  // Back substitution.
  z[n - 2] /= w[n - 2];
  for (int32_t i = n - 3; i >= 1; --i) z[i] = (z[i] - h[i] * z[i + 1]) / w[i];
}

void VekZSpline::maketable3(const double* x, const double* y, double* z) {
  const int32_t n = m_Count;  // knots 0..n, the last one closing the period
  if (n < 3) return;
  double* h = H();
  double* d = D();
  for (int32_t i = 0; i < n; ++i) {
    h[i] = x[i + 1] - x[i];
    d[i + 1] = (y[i + 1] - y[i]) / h[i];
  }
  // Gives row 0 the last segment's slope as its left neighbour, since the period wraps there.
  d[0] = d[n];
  // Cyclic tridiagonal system in z_0..z_{n-1}: row i is
  // h_{i-1} z_{i-1} + 2 (h_{i-1} + h_i) z_i + h_i z_{i+1} = d_{i+1} - d_i (indices mod n),
  // solved as a plain tridiagonal system plus one correction column (Sherman-Morrison).
  std::vector<double> a(n), b(n), c(n), r(n), u(n), p(n), q(n);
  for (int32_t i = 0; i < n; ++i) {
    const double hp = i == 0 ? h[n - 1] : h[i - 1];
    a[i] = hp;
    b[i] = 2 * (hp + h[i]);
    c[i] = h[i];
    r[i] = d[i + 1] - d[i];
  }
  // This choice makes bb[0] twice b[0], so the first pivot is not lost to cancellation.
  const double gamma = -b[0];
  const double alpha = a[0];       // couples row 0 to z_{n-1}
  const double beta = c[n - 1];    // couples row n-1 to z_0
  std::vector<double> bb(b);
  bb[0] = b[0] - gamma;
  bb[n - 1] = b[n - 1] - alpha * beta / gamma;
  u.assign(n, 0.0);
  u[0] = gamma;
  u[n - 1] = beta;
  // Solves the system without its two corner entries. It runs once for the real right side and
  // once for the correction column u, and both runs must use the same bb.
  auto solve = [&](const std::vector<double>& rhs, std::vector<double>& out) {
    std::vector<double> cp(n), dp(n);
    cp[0] = c[0] / bb[0];
    dp[0] = rhs[0] / bb[0];
    for (int32_t i = 1; i < n; ++i) {
      const double m = bb[i] - a[i] * cp[i - 1];
      cp[i] = c[i] / m;
      dp[i] = (rhs[i] - a[i] * dp[i - 1]) / m;
    }
    out[n - 1] = dp[n - 1];
    for (int32_t i = n - 2; i >= 0; --i) out[i] = dp[i] - cp[i] * out[i + 1];
  };
  solve(r, p);
  solve(u, q);
  const double factor = (p[0] + alpha * p[n - 1] / gamma) / (1 + q[0] + alpha * q[n - 1] / gamma);
  for (int32_t i = 0; i < n; ++i) z[i] = p[i] - factor * q[i];
  z[n] = z[0];
}

// Returns the left knot of the interval for t, from 0 to hi - 1. The loop finds the first knot not
// below t and then steps back one, so with knots 0, 1, 2 a t of 1 belongs to interval 0. Values
// outside the knots get the first or last interval.
int32_t VekZSpline::Search(double t, const double* x, int32_t hi) const {
  int32_t lo = 0;
  while (lo < hi) {
    const int32_t mid = (lo + hi) / 2;
    if (t > x[mid]) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo > 0) --lo;
  return lo;
}

// Evaluates the cubic of interval lo from the distance s to its left knot. With knots 0, 1, 2,
// values 0, 1, 0 and z = 0, -0.5, 0, t = 0.5 gives 0.5 * (-0.125 + 1.5) = 0.6875.
static double Cubic(double t, const double* x, const double* y, const double* z, int32_t lo,
                    double* derivative) {
  const double h = x[lo + 1] - x[lo];
  const double s = t - x[lo];
  const double z0 = z[lo], z1 = z[lo + 1];
  const double slope = (y[lo + 1] - y[lo]) / h;
  if (derivative) *derivative = slope - (2 * z0 + z1) * h + (3 * (z1 - z0) / h * s + 6 * z0) * s;
  return y[lo] + s * (((z1 - z0) * s / h + 3 * z0) * s + (slope - h * (z1 + 2 * z0)));
}

double VekZSpline::spline(double t, const double* x, const double* y, const double* z, double* derivative) const {
  if (m_Count < 2) {
    if (derivative) *derivative = 0;
    return 0;
  }
  return Cubic(t, x, y, z, Search(t, x, m_Count - 1), derivative);
}

double VekZSpline::spline3(double t, const double* x, const double* y, const double* z, double* derivative) const {
  if (derivative) *derivative = 0;
  const int32_t n = m_Count;
  if (n < 2) return 0;
  const double period = x[n] - x[0];
  // Folds t into the base period: with knots from 0 to 1, 2.5 loses two periods and becomes 0.5,
  // and -0.25 becomes 0.75. Infinite or NaN input is not folded.
  if (period > 0 && std::isfinite(t)) {
    if (t > x[n]) t -= period * std::ceil((t - x[n]) / period);
    if (t < x[0]) t += period * std::ceil((x[0] - t) / period);
  }
  return Cubic(t, x, y, z, Search(t, x, n), nullptr);
}

// Fills t with the running chord length, then scales it so the last knot is 1. Points (0, 0), (3,
// 4), (3, 10) have chords 5 and 6, giving 0, 5/11 and 1. When closed, entry n of x and y must
// already repeat the first point.
bool VekZSpline::ParamTable(double* t, const double* x, const double* y, bool closed) {
  const int32_t n = m_Count;
  const int32_t last = closed ? n : n - 1;
  t[0] = 0;
  int32_t segments = 0;
  for (int32_t i = 1; i <= last; ++i) {
    const double len = std::hypot(x[i] - x[i - 1], y[i] - y[i - 1]);
    if (len != 0) ++segments;
    t[i] = t[i - 1] + len;
  }
  if (segments < (closed ? 3 : 2)) return false;
  m_TotalLength = t[last];
  if (m_TotalLength == 0 || !std::isfinite(m_TotalLength)) return false;
  for (int32_t i = 0; i <= last; ++i) t[i] /= m_TotalLength;
  return true;
}

bool VekZSpline::maketable2(double* t, const double* x, const double* y, double* zx, double* zy) {
  if (m_Count < 3 || !ParamTable(t, x, y, false)) return false;
  maketable(t, x, zx);
  maketable(t, y, zy);
  return true;
}

bool VekZSpline::maketable4(double* t, const double* x, const double* y, double* zx, double* zy) {
  if (m_Count < 3 || !ParamTable(t, x, y, true)) return false;
  maketable3(t, x, zx);
  maketable3(t, y, zy);
  return true;
}

// In open mode the derivatives are per unit of the 0 to 1 parameter, so they grow with the curve's
// length and are not unit tangents.
void VekZSpline::spline2(double t, double* X_, double* Y_, double* dX, double* dY) const {
  double x = 0, y = 0, dx = 0, dy = 0;
  if (m_Mode == 1) {
    x = spline(t, T(), X(), ZX(), &dx);
    y = spline(t, T(), Y(), ZY(), &dy);
  } else if (m_Mode == 2) {
    x = spline3(t, T(), X(), ZX(), &dx);
    y = spline3(t, T(), Y(), ZY(), &dy);
  }
  if (X_) *X_ = x;
  if (Y_) *Y_ = y;
  if (dX) *dX = dx;
  if (dY) *dY = dy;
}

// Common build for both curve forms. Arguments that fail the checks return 0 and leave an earlier
// curve usable, whereas a failure once the new points are copied leaves the object marked as not
// built.
int32_t VekZSpline::InitCurve(int32_t n, const double* xs, const double* ys, double step, int32_t points, bool closed) {
  if ((step == 0 && points <= 2) || step < 0 || !(step == step) || points < 0) return 0;
  if (!xs || !ys || !Init(n)) return 0;
  // Init keeps the old mode when n is unchanged, so it is cleared before the arrays are
  // overwritten.
  m_Mode = 0;
  m_StepLength = step;
  m_PointNum = points;
  double* x = X();
  double* y = Y();
  for (int32_t i = 0; i < n; ++i) {
    x[i] = xs[i];
    y[i] = ys[i];
  }
  if (closed) {
    x[n] = xs[0];
    y[n] = ys[0];
  }
  if (!(closed ? maketable4(T(), x, y, ZX(), ZY()) : maketable2(T(), x, y, ZX(), ZY()))) return 0;
  m_ParamStep = step != 0 ? step / m_TotalLength : 1.0 / (points - 1);
  if (!(m_ParamStep > 0)) return 0;
  // One step before the start, so a walk begun with GetNextPoint also starts at parameter 0.
  m_WalkParam = -m_ParamStep;
  m_Mode = closed ? 2 : 1;
  // With a length of 10 and a step of 3 the parameter step is 0.3 and c is 4. The open walk visits
  // 0, 0.3, 0.6, 0.9 and 1, five points; the closed one counts 4.
  const int32_t c = CeilCount(1.0 / m_ParamStep);
  m_PointNum = closed ? c : (c < 2147483647 ? c + 1 : c);
  return m_PointNum;
}

int32_t VekZSpline::InitCurve(const VekZPolygon2& polygon, double step, int32_t points, bool closed) {
  const int32_t n = polygon.GetCount();
  if (n < 3) return 0;
  std::vector<double> xs(n), ys(n);
  for (int32_t i = 0; i < n; ++i) {
    const _VEKZVECTOR2 p = polygon.GetVertex(i);
    xs[i] = p.x;
    ys[i] = p.y;
  }
  return InitCurve(n, xs.data(), ys.data(), step, points, closed);
}

int32_t VekZSpline::Init(int32_t n, const double* xs, const double* ys, double step, int32_t points) {
  return InitCurve(n, xs, ys, step, points, false);
}
int32_t VekZSpline::Init(const VekZPolygon2& polygon, double step, int32_t points) {
  return InitCurve(polygon, step, points, false);
}
int32_t VekZSpline::Init2(int32_t n, const double* xs, const double* ys, double step, int32_t points) {
  return InitCurve(n, xs, ys, step, points, true);
}
int32_t VekZSpline::Init2(const VekZPolygon2& polygon, double step, int32_t points) {
  return InitCurve(polygon, step, points, true);
}

bool VekZSpline::GetFirstPoint(double* X_, double* Y_, double* dX, double* dY) const {
  if (m_Mode == 0) return false;
  m_WalkParam = 0;
  spline2(0, X_, Y_, dX, dY);
  return true;
}
bool VekZSpline::GetFirstPoint(VekZVector2& p, double* dX, double* dY) const {
  return GetFirstPoint(&p.x, &p.y, dX, dY);
}

// Advances one step and stops exactly on 1, so the last step may be shorter: 0.9 plus 0.3 gives 1.
// After that it answers false until GetFirstPoint restarts the walk.
bool VekZSpline::GetNextPoint(double* X_, double* Y_, double* dX, double* dY) const {
  if (m_Mode == 0 || m_WalkParam >= 1) return false;
  m_WalkParam += m_ParamStep;
  if (m_WalkParam > 1) m_WalkParam = 1;
  spline2(m_WalkParam, X_, Y_, dX, dY);
  return true;
}
bool VekZSpline::GetNextPoint(VekZVector2& p, double* dX, double* dY) const {
  return GetNextPoint(&p.x, &p.y, dX, dY);
}

bool VekZSpline::SplineFor(double t, double* X_, double* Y_, double* dX, double* dY) const {
  if (!(t >= 0 && t <= 1)) return false;
  spline2(t, X_, Y_, dX, dY);
  return true;
}
bool VekZSpline::SplineFor(double t, VekZVector2& p, double* dX, double* dY) const {
  return SplineFor(t, &p.x, &p.y, dX, dY);
}

// Inverts x(t): finds the control interval holding x, bisects the parameter inside it and
// evaluates y there. This relies on x rising with t within the interval, as the comparison at the
// midpoint decides which half is kept.
bool VekZSpline::SplineFor(double x, double* Y_, double* dX, double* dY, VekZVector2* a, VekZVector2* b) const {
  const int32_t n = m_Count;
  if (m_Mode == 0 || n < 2) return false;
  const double* cx = X();
  const double* cy = Y();
  const double* t = T();
  const double s = m_StepLength > 0 ? m_StepLength : 0.01;
  if (!(x >= cx[0])) {
    if (a && b) {
      *a = VekZVector2(cx[0], cy[0]);
      spline2(s, &b->x, &b->y, nullptr, nullptr);
    }
    return false;
  }
  if (x > cx[n - 1]) {
    if (a && b) {
      spline2(t[n - 1] - s, &a->x, &a->y, nullptr, nullptr);
      *b = VekZVector2(cx[n - 1], cy[n - 1]);
    }
    return false;
  }
  const int32_t k = Search(x, cx, n - 1);
  double p;
  if (std::fabs(x - cx[k]) <= std::fabs(cx[k] * VekZMath::m_allowance)) {
    p = t[k];
  } else if (std::fabs(x - cx[k + 1]) <= std::fabs(cx[k + 1] * VekZMath::m_allowance)) {
    p = t[k + 1];
  } else {
    double lo = t[k], hi = t[k + 1];
    p = (lo + hi) / 2;
    bool hit = false;
    // Bounds the search when the tolerance, which scales with the value itself, is never met.
    for (int i = 0; i < 100; ++i) {
      double X_p = 0;
      X_p = spline(p, t, cx, ZX(), dX);
      if (std::fabs(x - X_p) <= std::fabs(X_p * VekZMath::m_allowance)) {
        hit = true;
        break;
      }
      if (x > X_p) {
        lo = p;
      } else {
        hi = p;
      }
      p = (lo + hi) / 2;
    }
    if (!hit) {
      if (a && b) {
        *a = VekZVector2(cx[k], cy[k]);
        *b = VekZVector2(cx[k + 1], cy[k + 1]);
      }
      return false;
    }
  }
  const double y = spline(p, t, cy, ZY(), dY);
  if (Y_) *Y_ = y;
  return true;
}

double VekZSpline::GetControlPoint(int32_t i) const {
  if (m_Count == 0 || i < 0 || i >= m_Count) return -1;
  return T()[i];
}

_VEKZRECTW VekZSpline::GetValidRectW() const {
  // Starts inside out so that the first point sets all four sides; an unbuilt curve returns it
  // unchanged, with left greater than right.
  _VEKZRECTW r{2147483647.0, 2147483647.0, -2147483648.0, -2147483648.0};
  if (m_Mode == 0) return r;
  const int32_t n = m_Count;
  const double* x = X();
  const double* y = Y();
  const double* t = T();
  auto include = [&](double px, double py) {
    r.left = std::fmin(r.left, px);
    r.right = std::fmax(r.right, px);
    r.top = std::fmin(r.top, py);
    r.bottom = std::fmax(r.bottom, py);
  };
  for (int32_t i = 0; i < n; ++i) include(x[i], y[i]);
  const int32_t segments = m_Mode == 2 ? n : n - 1;
  for (int32_t k = 0; k < segments; ++k) {
    const double h = t[k + 1] - t[k];
    if (!(h > 0)) continue;
    for (int axis = 0; axis < 2; ++axis) {
      const double* v = axis == 0 ? x : y;
      const double* z = axis == 0 ? ZX() : ZY();
      const double z0 = z[k], z1 = z[k + 1];
      // The slope along the segment is a * s * s + b * s + c, with s measured from t[k]; the
      // coordinate can only turn at its roots.
      const double a = 3 * (z1 - z0) / h;
      const double b = 6 * z0;
      const double c = (v[k + 1] - v[k]) / h - (z1 + 2 * z0) * h;
      double roots[2];
      int count = 0;
      if (a == 0) {
        // Equal second derivatives at both ends: the slope is linear in s and still has a
        // root (a segment symmetric about its middle peaks there).
        if (b != 0) roots[count++] = -c / b;
      } else {
        const double disc = b * b - 4 * a * c;
        // At a double root the slope touches zero without changing sign, so it is no extremum.
        if (!(disc > 0)) continue;
        // The cancellation-free form: with nearly equal ends (a close to 0) the textbook
        // formula loses the root near the segment's middle.
        const double q = -0.5 * (b + std::copysign(std::sqrt(disc), b));
        roots[count++] = q / a;
        if (q != 0) roots[count++] = c / q;
      }
      for (int ri = 0; ri < count; ++ri) {
        const double s = roots[ri];
        // The segment ends are already included as control points, and roots beyond them are not
        // on this piece of the curve.
        if (!(s > 0 && s < h)) continue;
        double px, py;
        spline2(t[k] + s, &px, &py, nullptr, nullptr);
        include(px, py);
      }
    }
  }
  return r;
}
