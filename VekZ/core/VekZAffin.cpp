/*
 * Maps points between two planes by a 3 x 3 projective matrix and its inverse, both found from
 * four point pairs. Matrices act on column vectors (x, y, 1), and a result is divided by its third
 * component. SetMapping stores both directions and decides whether the mapping is active; Convert
 * and Rconvert then use them together with the zoom. A change of mapping or zoom also recomputes
 * the fixed-point coefficients, which describe the inverse direction with the zoom included.
 */
#include "VekZAffin.h"

#include <algorithm>
#include <cmath>

#include "VekZGeom.h"
#include "VekZMath.h"

namespace {
double Cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

VekZMatrix3 PointColumns(const VekZVector2* p) {
  return VekZMatrix3({p[0].x, p[0].y, 1}, {p[1].x, p[1].y, 1}, {p[2].x, p[2].y, 1});
}

VekZMatrix3 Translation(double tx, double ty) {
  return VekZMatrix3({1, 0, 0}, {0, 1, 0}, {tx, ty, 1});
}

// A zero vector stays zero, so the matrix built from it in SetMapping is singular and reported by
// Rev, instead of filling with NaN.
void Normalise(double& x, double& y) {
  const double len = std::sqrt(x * x + y * y);
  if (len != 0.0) {
    x /= len;
    y /= len;
  }
}
}  // namespace

VekZAffin::VekZAffin() : m_forward(VekZMatrix3::m_unit), m_inverse(VekZMatrix3::m_unit) {}

int16_t VekZAffin::CalcMatrix(VekZMatrix3* out, const VekZVector2* src, const VekZVector2* dst) {
  const VekZMatrix3 b = PointColumns(dst), a = PointColumns(src);
  VekZMatrix3 binv, ainv;
  int16_t st = a.Rev(&ainv);
  if (st == VEKZ_OK) st = b.Rev(&binv);
  if (st != VEKZ_OK) return st;
  // lambda and mu express the fourth point as a combination of the first three, in the source and
  // in the target.
  const VekZVector3 lambda = ainv.Mul({src[3].x, src[3].y, 1});
  const VekZVector3 mu = binv.Mul({dst[3].x, dst[3].y, 1});
  // A zero here means the fourth source point lies on a line through two of the others. SetMapping
  // calls again with the roles swapped, which applies the same test to the target points.
  if (lambda.x == 0.0 || lambda.y == 0.0 || lambda.z == 0.0) return VEKZ_ERR_SINGULAR_MATRIX;
  VekZMatrix3 k;
  // Scaling the target columns by mu / lambda leaves the first three points where they are after
  // the division, and sends the fourth source point, a * lambda, to b * mu, the fourth target
  // point.
  k(0, 0) = mu.x / lambda.x;
  k(1, 1) = mu.y / lambda.y;
  k(2, 2) = mu.z / lambda.z;
  *out = b * k * ainv;
  return VEKZ_OK;
}

int16_t VekZAffin::SetMapping(const VekZVector2* src, const VekZVector2* dst) {
  VekZMatrix3 fwd, inv;
  int16_t st = CalcMatrix(&fwd, src, dst);
  if (st == VEKZ_OK) m_forward = fwd;
  if (st == VEKZ_OK) st = CalcMatrix(&inv, dst, src);
  m_active = 0;
  if (st != VEKZ_OK) return st;
  m_inverse = inv;
  // The mapping counts as active once a column differs from the unit matrix by more than the
  // allowance relative to that column's length.
  for (int c = 0; c < 3; ++c) {
    double d2 = 0.0, l2 = 0.0;
    for (int r = 0; r < 3; ++r) {
      const double e = m_forward(r, c) - VekZMatrix3::m_unit(r, c);
      d2 += e * e;
      l2 += m_forward(r, c) * m_forward(r, c);
    }
    if (std::sqrt(d2) > VekZMath::m_allowance * std::sqrt(l2)) m_active = 1;
  }
  return CalcIntegerConvert();
}

// Straightens a quadrilateral given in corner order. The summed opposite edges give two mean
// directions, which are turned onto the axes about the centre; the bounding box of the result is
// the target. Corners (0, 0), (4, 0), (5, 2), (1, 2) become a box 4 wide and 2.236 high, their
// true edge lengths.
int16_t VekZAffin::SetMapping(const VekZVector2* p) {
  const double cx = (p[0].x + p[1].x + p[2].x + p[3].x) / 4;
  const double cy = (p[0].y + p[1].y + p[2].y + p[3].y) / 4;
  double hx = (p[1].x - p[0].x) + (p[2].x - p[3].x), hy = (p[1].y - p[0].y) + (p[2].y - p[3].y);
  double vx = (p[2].x - p[1].x) + (p[3].x - p[0].x), vy = (p[2].y - p[1].y) + (p[3].y - p[0].y);
  Normalise(hx, hy);
  Normalise(vx, vy);
  const VekZMatrix3 r({hx, hy, 0}, {vx, vy, 0}, {0, 0, 1});
  VekZMatrix3 rinv;
  const int16_t st = r.Rev(&rinv);
  if (st != VEKZ_OK) {
    m_active = 0;
    return st;
  }
  const VekZMatrix3 m = Translation(cx, cy) * rinv * Translation(-cx, -cy);
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (int i = 0; i < 4; ++i) {
    const VekZVector3 q = m.Mul({p[i].x, p[i].y, 1});
    if (i == 0 || q.x < minX) minX = q.x;
    if (i == 0 || q.x > maxX) maxX = q.x;
    if (i == 0 || q.y < minY) minY = q.y;
    if (i == 0 || q.y > maxY) maxY = q.y;
  }
  const VekZVector2 dst[4] = {{minX, minY}, {maxX, minY}, {maxX, maxY}, {minX, maxY}};
  return SetMapping(p, dst);
}

// zoom must not be 0. Both values are set first because CalcIntegerConvert reads m_invZoom.
int16_t VekZAffin::SetZoom(double zoom) {
  m_zoom = zoom;
  m_invZoom = 1.0 / zoom;
  return CalcIntegerConvert();
}

VekZVector2 VekZAffin::Convert(const _VEKZVECTOR2& p) const {
  if (!m_active) return p;
  const VekZVector3 h = m_forward.Mul({p.x, p.y, 1});
  return {h.x * m_zoom / h.z, h.y * m_zoom / h.z};
}

VekZVector2 VekZAffin::Rconvert(const _VEKZVECTOR2& q) const {
  if (!m_active) return q;
  // Undoes Convert in reverse order: the zoom comes off before the inverse matrix is applied.
  const VekZVector3 h = m_inverse.Mul({q.x / m_zoom, q.y / m_zoom, 1});
  return {h.x / h.z, h.y / h.z};
}

int16_t VekZAffin::CalcIntegerConvert() {
  VekZMatrix3 n = m_inverse;
  for (int r = 0; r < 3; ++r) {
    n(r, 0) *= m_invZoom;
    n(r, 1) *= m_invZoom;
  }
  double big01 = 0.0, big2 = 0.0;
  for (int r = 0; r < 3; ++r) {
    big01 = std::max({big01, std::fabs(n(r, 0)), std::fabs(n(r, 1))});
    big2 = std::max(big2, std::fabs(n(r, 2)));
  }
  // Candidates with a zero denominator impose no limit.
  double s = HUGE_VAL;
  // A common factor cancels in the division, so s is chosen as large as the limits allow. 32000 *
  // 65536 = 2097152000 still fits 32 signed bits, and the denominator stays within 32000 for
  // coordinates up to 32768 either way. The unit matrix at zoom 1 gives s = 32000.
  if (big01 > 0) s = std::min(s, 32000.0 / big01);
  if (big2 > 0) s = std::min(s, 2097152000.0 / big2);
  const double den = 32768.0 * std::fabs(n(2, 0)) + 32768.0 * std::fabs(n(2, 1)) + std::fabs(n(2, 2));
  if (den > 0) s = std::min(s, 32000.0 / den);
  if (!std::isfinite(s)) s = 1.0;
  for (int k = 0; k < 9; ++k) n.At(k) *= s;
  const auto q = [](double v) { return VekZMath::RoundToLong(v * 65536.0); };
  m_a00 = q(n(0, 0));
  m_a10 = q(n(1, 0));
  m_a20 = q(n(2, 0));
  m_a01 = q(n(0, 1));
  m_a11 = q(n(1, 1));
  m_a21 = q(n(2, 1));
  // Shifts of possibly negative values written as multiplications.
  m_b02 = int64_t{VekZMath::RoundToLong(n(0, 2))} * (int64_t{1} << 32);
  // The largest value, 2097152000 * 2^32, is about 9.007e18 and just fits 64 signed bits.
  m_b12 = int64_t{VekZMath::RoundToLong(n(1, 2))} * (int64_t{1} << 32);
  m_b22 = int64_t{VekZMath::RoundToLong(n(2, 2))} * (int64_t{1} << 16);
  return VEKZ_OK;
}

// Cross product of the first two matrix columns, their third components weighted by scale, brought
// to length 1. The unit matrix gives (0, 0, -1); a zero product is returned as it is.
VekZVector3 VekZAffin::GetHosenVector(double scale) const {
  const double ux = m_forward(0, 0), uy = m_forward(1, 0), uz = scale * m_forward(2, 0);
  const double vx = m_forward(0, 1), vy = m_forward(1, 1), vz = scale * m_forward(2, 1);
  VekZVector3 n(vy * uz - vz * uy, vz * ux - vx * uz, vx * uy - vy * ux);
  const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  if (len != 0.0) n = VekZVector3(n.x / len, n.y / len, n.z / len);
  return n;
}

// Accepts strictly convex corners in either winding, since the ratios cancel the sign. Corner 2
// must lie inside the angle at corner 0, and corner 3 inside the angle at corner 1. For (0, 0),
// (4, 0), (1, 1), (0, 4) the first test passes with 0.25 and 0.25, but gamma is 8 / -4 = -2, so
// the dent is refused.
bool VekZAffin::IsValidBox(const VekZVector2* p) {
  const auto d = [&](int a, int b, int o) {
    return Cross(p[a].x - p[o].x, p[a].y - p[o].y, p[b].x - p[o].x, p[b].y - p[o].y);
  };
  const double d0 = d(1, 3, 0);
  if (d0 == 0) return false;
  const double alpha = d(2, 3, 0) / d0, beta = d(1, 2, 0) / d0;
  if (!(alpha > 0 && beta > 0)) return false;
  const double e = d(0, 2, 1);
  if (e == 0) return false;
  const double gamma = d(3, 2, 1) / e, delta = d(0, 3, 1) / e;
  return gamma > 0 && delta > 0;
}
