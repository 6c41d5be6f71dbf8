/*
 * Decides how two tetrahedra in space meet, and scores tetrahedra and faces. CalcEquation must run
 * first on a tetrahedron: it copies the vertices and derives the four face planes and their edges,
 * which the tests read. CompareTriV then goes from a shared face to crossing coplanar faces, edges
 * that pierce faces, and last the corner at a single shared vertex, and stops at the first answer.
 * Vertices are matched with a relative tolerance, while the sides of a plane are told apart by
 * exact comparison with 0.
 */
#include "VekZ3DGeometry.h"

#include <cmath>
#include <initializer_list>

#include "VekZMath.h"

using VekZ3DGeometry::Cross;
using VekZ3DGeometry::Det;
using VekZ3DGeometry::Dot;
using VekZ3DGeometry::kBand;
using VekZ3DGeometry::Sub;

// The tolerance scales with the length of p alone, so swapping the arguments can change a
// borderline answer, and a p at the origin matches only a q equal to it.
bool VekZ3DSamePoint(const VekZVector3& p, const VekZVector3& q) {
  const VekZVector3 d = Sub(p, q);
  // Quick answer for points clearly apart: the distance is at least the largest coordinate
  // difference and |p| at most the sum of |p|'s coordinates, so a difference beyond twice the
  // tolerance of that sum decides as the full test would.
  const double apart = std::fmax(std::fabs(d.x), std::fmax(std::fabs(d.y), std::fabs(d.z)));
  if (apart > (std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z)) * (2.0 * VekZMath::m_allowance)) return false;
  return std::sqrt(Dot(d, d)) <= std::sqrt(Dot(p, p)) * VekZMath::m_allowance;
}

void VekZ3DLine::CalcEquation(const VekZVector3& start, const VekZVector3& end, int32_t startIndex, int32_t endIndex) {
  m_start = start;
  m_end = end;
  m_dir = Sub(end, start);
  m_startIndex = startIndex;
  m_endIndex = endIndex;
}

// ---- plane ----

int32_t VekZ3DPlaneEquation::CalcEquation(const VekZVector3& P, const VekZVector3& Q, const VekZVector3& R, int32_t i,
                                          int32_t j, int32_t k) {
  // The cross product (Q - P) x (R - P) and the determinant of the rows P, Q, R, expanded as
  // sums of products of the input coordinates.
  const double a = R.z * Q.y + R.y * P.z + Q.z * P.y - Q.y * P.z - R.z * P.y - R.y * Q.z;
  const double b = R.z * P.x + Q.x * P.z + R.x * Q.z - R.x * P.z - R.z * Q.x - Q.z * P.x;
  const double c = Q.y * P.x + R.y * Q.x + R.x * P.y - R.x * Q.y - Q.x * P.y - R.y * P.x;
  // d equals the dot product of the normal and P, so x lies on the plane when normal . x = d. For
  // (1, 0, 0), (0, 1, 0), (0, 0, 1) all four values are 1: the plane x + y + z = 1.
  const double d = P.x * Q.y * R.z + Q.x * P.z * R.y + Q.z * P.y * R.x - P.z * Q.y * R.x - P.y * Q.x * R.z -
                   P.x * Q.z * R.y;
  if (a == 0.0 && b == 0.0 && c == 0.0 && d == 0.0) return 1;
  m_a = a;
  m_b = b;
  m_c = c;
  m_d = d;
  m_index[0] = i;
  m_index[1] = j;
  m_index[2] = k;
  m_edge[0].CalcEquation(P, Q, i, j);
  m_edge[1].CalcEquation(Q, R, j, k);
  m_edge[2].CalcEquation(R, P, k, i);
  return 0;
}

int32_t VekZ3DPlaneEquation::CalcUpDown(const VekZVector3& p) const {
  const double v = CalcEquValue(p);
  if (v > 0.0) return 1;
  if (v < 0.0) return -1;
  return 0;
}

// Gives -1 when all four points lie strictly on one side, -1000 when all lie on the plane, 10 + n
// when point n alone is off it, otherwise 1. Signs 0, 0, 0, 1 give 13. The 1 also covers mere
// touching, such as signs 1, 1, 0, 0.
int32_t VekZ3DPlaneEquation::IsCross(const VekZVector3& p0, const VekZVector3& p1, const VekZVector3& p2,
                                     const VekZVector3& p3) const {
  const int32_t s[4] = {CalcUpDown(p0), CalcUpDown(p1), CalcUpDown(p2), CalcUpDown(p3)};
  if ((s[0] == 1 && s[1] == 1 && s[2] == 1 && s[3] == 1) || (s[0] == -1 && s[1] == -1 && s[2] == -1 && s[3] == -1))
    return -1;
  int32_t off = 0, which = -1;
  for (int32_t n = 0; n < 4; ++n) {
    if (s[n] != 0) {
      ++off;
      which = n;
    }
  }
  if (off == 0) return -1000;
  if (off == 1) return 10 + which;
  return 1;
}

// Returns 1 with the crossing at start + t * dir, 0 for a line in the plane and -1 for a parallel
// line off it. Only the first case writes t, which may lie outside the edge.
int32_t VekZ3DPlaneEquation::IsCrossPoint(const VekZ3DLine& line, double* t) const {
  const VekZVector3 n = Normal();
  const double e = Dot(n, line.m_dir);
  if (e != 0.0) {  // a value that is not a number counts as not 0
    *t = (m_d - Dot(n, line.m_start)) / e;
    return 1;
  }
  return CalcEquValue(line.m_start) != 0.0 ? -1 : 0;
}

// Looks for two edges that cross strictly inside both. The third coordinate is not checked, so the
// answer holds only for coplanar triangles, which CompareTriV ensures beforehand. One triangle
// wholly inside the other gives 0.
int32_t VekZ3DPlaneEquation::CompareEqu(const VekZ3DPlaneEquation& other) const {
  for (int32_t e1 = 0; e1 < 3; ++e1) {
    const VekZ3DLine& l1 = m_edge[e1];
    for (int32_t e2 = 0; e2 < 3; ++e2) {
      const VekZ3DLine& l2 = other.m_edge[e2];
      // The first projection (x, y), (y, z), (z, x) in which the two directions are not
      // parallel.
      for (int32_t proj = 0; proj < 3; ++proj) {
        const int u = proj, v = (proj + 1) % 3;
        const double du1 = l1.m_dir[u], dv1 = l1.m_dir[v], du2 = l2.m_dir[u], dv2 = l2.m_dir[v];
        const double det = du1 * (-dv2) - dv1 * (-du2);
        if (det == 0.0) continue;
        // start1 + s dir1 = start2 + t dir2.
        const double ru = l2.m_start[u] - l1.m_start[u], rv = l2.m_start[v] - l1.m_start[v];
        // Cramer's rule for s and t. Edges (0, 0) to (2, 0) and (1, -1) to (1, 1) give det = -4
        // and s = t = 0.5, a crossing.
        const double s = (ru * (-dv2) - rv * (-du2)) / det;
        const double t = (du1 * rv - dv1 * ru) / det;
        if (0.0 < s && s < 1.0 && 0.0 < t && t < 1.0) return 1;
        break;
      }
    }
  }
  return 0;
}

// ---- tetrahedron ----

void VekZ3DTetrahedronInfo::CalcEquation(const VekZVector3& v0, const VekZVector3& v1, const VekZVector3& v2,
                                         const VekZVector3& v3, int32_t i0, int32_t i1, int32_t i2, int32_t i3) {
  m_vertex[0] = v0;
  m_vertex[1] = v1;
  m_vertex[2] = v2;
  m_vertex[3] = v3;
  m_index[0] = i0;
  m_index[1] = i1;
  m_index[2] = i2;
  m_index[3] = i3;
  // Face k takes vertices k, k + 1, k + 2 modulo 4, so the vertex opposite it is k + 3. The
  // normals of successive faces alternate between inward and outward, so callers have to compare
  // sides, not assume a direction.
  for (int32_t k = 0; k < 4; ++k) {
    m_face[k].CalcEquation(m_vertex[k], m_vertex[(k + 1) & 3], m_vertex[(k + 2) & 3], m_index[k], m_index[(k + 1) & 3],
                           m_index[(k + 2) & 3]);
  }
}

bool VekZ3DTetrahedronInfo::IsPointMatch(const VekZ3DTetrahedronInfo& other, VekZVector3* p) const {
  int32_t count = 0;
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t j = 0; j < 4; ++j)
      if (VekZ3DSamePoint(m_vertex[i], other.m_vertex[j])) {
        ++count;
        *p = m_vertex[i];
      }
  return count == 1;
}

// Finds an edge whose two ends both occur in the other tetrahedron, in either order. Further
// shared vertices are not looked for, so true also covers a shared face.
bool VekZ3DTetrahedronInfo::IsPointMatch(const VekZ3DTetrahedronInfo& other, VekZVector3* p, VekZVector3* q) const {
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t k = i + 1; k < 4; ++k)
      for (int32_t a = 0; a < 4; ++a)
        for (int32_t c = a + 1; c < 4; ++c) {
          const VekZVector3 &vi = m_vertex[i], &vk = m_vertex[k], &wa = other.m_vertex[a], &wc = other.m_vertex[c];
          if ((VekZ3DSamePoint(vi, wa) && VekZ3DSamePoint(vk, wc)) ||
              (VekZ3DSamePoint(vi, wc) && VekZ3DSamePoint(vk, wa))) {
            *p = vi;
            *q = vk;
            return true;
          }
        }
  return false;
}

namespace {
bool SameLine(const VekZ3DLine& a, const VekZ3DLine& b) {
  return a.m_start.x == b.m_start.x && a.m_start.y == b.m_start.y && a.m_start.z == b.m_start.z &&
         a.m_dir.x == b.m_dir.x && a.m_dir.y == b.m_dir.y && a.m_dir.z == b.m_dir.z;
}
}  // namespace

// Tests only the other tetrahedron's edges against this one's faces; the reverse case needs the
// reverse call, which CompareTriV makes.
bool VekZ3DTetrahedronInfo::IsCrossInrernal(const VekZ3DTetrahedronInfo& other) const {
  for (int32_t k = 0; k < 4; ++k) {
    const VekZ3DPlaneEquation& face = m_face[k];
    for (int32_t g = 0; g < 4; ++g)
      for (int32_t e = 0; e < 3; ++e) {
        const VekZ3DLine& line = other.m_face[g].m_edge[e];
        // Edge 0 of face g runs as edge 1 of face g - 1 (V_g -> V_(g+1) in both): the same
        // line gives the same answer, so a copy that matches exactly is not tested twice.
        if (e == 0 && g > 0 && SameLine(line, other.m_face[g - 1].m_edge[1])) continue;
        if (e == 1 && g == 3 && SameLine(line, other.m_face[0].m_edge[0])) continue;
        double t = 0.0;
        if (face.IsCrossPoint(line, &t) != 1 || !(0.0 < t && t < 1.0)) continue;
        const VekZVector3 x{line.m_start.x + t * line.m_dir.x, line.m_start.y + t * line.m_dir.y,
                            line.m_start.z + t * line.m_dir.z};
        const int32_t code = VekZFigTetrahedron::CalcTriangleInternal3D(m_vertex[k], m_vertex[(k + 1) & 3],
                                                                        m_vertex[(k + 2) & 3], x, face.Normal());
        // An edge that passes through the rim of the face (0) or close to one of its edge lines
        // (10 to 12) counts as much as one through the inside.
        if (code == 0 || code == 1 || code == 10 || code == 11 || code == 12) return true;
      }
  }
  return false;
}

// With a shared face, the bodies overlap when their fourth vertices lie on the same side of it: 1.
// Opposite sides or a fourth vertex in the plane of the face give -1, no shared face 0.
int32_t VekZ3DTetrahedronInfo::CompareArea(const VekZ3DTetrahedronInfo& other) const {
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t j = 0; j < 4; ++j) {
      if (!VekZFigTetrahedron::IsPointMatch(m_vertex[i], m_vertex[(i + 1) & 3], m_vertex[(i + 2) & 3],
                                            other.m_vertex[j], other.m_vertex[(j + 1) & 3],
                                            other.m_vertex[(j + 2) & 3]))
        continue;
      const int32_t s1 = m_face[i].CalcUpDown(m_vertex[(i + 3) & 3]);
      const int32_t s2 = m_face[i].CalcUpDown(other.m_vertex[(j + 3) & 3]);
      return (s1 == s2 && s1 != 0) ? 1 : -1;
    }
  return 0;
}

bool VekZ3DTetrahedronInfo::IsCalcVector(const VekZ3DTetrahedronInfo& other, const VekZVector3& p,
                                         const VekZVector3& q) const {
  const VekZVector3 d = Sub(q, p);
  VekZVector3 a[2], b[2];
  int32_t na = 0, nb = 0;
  for (int32_t i = 0; i < 4 && na < 2; ++i)
    if (!VekZ3DSamePoint(m_vertex[i], p) && !VekZ3DSamePoint(m_vertex[i], q)) a[na++] = Sub(m_vertex[i], p);
  for (int32_t i = 0; i < 4 && nb < 2; ++i)
    if (!VekZ3DSamePoint(other.m_vertex[i], p) && !VekZ3DSamePoint(other.m_vertex[i], q))
      b[nb++] = Sub(other.m_vertex[i], p);
  // Cramer's rule writes each other vertex, seen from p, as lambda * d + mu1 * a[0] + mu2 * a[1];
  // with no negative factor it points into the corner these three span. A det of 0, a flat
  // tetrahedron, always ends in false.
  const double det = Det(d, a[0], a[1]);
  for (int32_t n = 0; n < nb; ++n) {
    if (det == 0.0) continue;
    const double lambda = Det(b[n], a[0], a[1]) / det;
    const double mu1 = Det(d, b[n], a[1]) / det;
    const double mu2 = Det(d, a[0], b[n]) / det;
    if (lambda >= 0.0 && mu1 >= 0.0 && mu2 >= 0.0) return true;
  }
  return false;
}

int32_t VekZ3DTetrahedronInfo::IsCalcVector(const VekZ3DTetrahedronInfo& other, const VekZVector3& p) const {
  VekZVector3 a[3], b[3];
  int32_t na = 0, nb = 0;
  for (int32_t i = 0; i < 4 && na < 3; ++i)
    if (!VekZ3DSamePoint(m_vertex[i], p)) a[na++] = Sub(m_vertex[i], p);
  for (int32_t i = 0; i < 4 && nb < 3; ++i)
    if (!VekZ3DSamePoint(other.m_vertex[i], p)) b[nb++] = Sub(other.m_vertex[i], p);
  const double det = Det(a[0], a[1], a[2]);
  int32_t sum = 0;
  for (int32_t n = 0; n < nb; ++n) {
    if (det == 0.0) continue;
    const double c1 = Det(b[n], a[1], a[2]) / det;
    const double c2 = Det(a[0], b[n], a[2]) / det;
    const double c3 = Det(a[0], a[1], b[n]) / det;
    if (!(c1 >= 0.0 && c2 >= 0.0 && c3 >= 0.0)) continue;
    if (c1 != 0.0 && c2 != 0.0 && c3 != 0.0) return 1;
    // A ray on one side face of the corner adds that face's digit; a ray along an edge has two
    // zeros and adds nothing. Rays on two different faces, 100 + 10 = 110, have the inside between
    // them and count; two on the same face, 200, do not.
    if (c3 == 0.0 && c1 != 0.0 && c2 != 0.0) sum += 100;
    else if (c2 == 0.0 && c1 != 0.0 && c3 != 0.0) sum += 10;
    else if (c1 == 0.0 && c2 != 0.0 && c3 != 0.0) sum += 1;
  }
  return (sum == 11 || sum == 101 || sum == 110 || sum == 111) ? 1 : -1;
}

int32_t VekZ3DTetrahedronInfo::CompareTriV(const VekZ3DTetrahedronInfo& other) const {
  const int32_t area = CompareArea(other);
  if (area == 1) return 1;
  if (area == -1) return 0;
  for (int32_t f = 0; f < 4; ++f)
    for (int32_t g = 0; g < 4; ++g) {
      // 13 means that vertex g + 3 alone is off the plane, so face g of the other lies in the
      // plane of face f, as CompareEqu needs.
      if (m_face[f].IsCross(other.m_vertex[g], other.m_vertex[(g + 1) & 3], other.m_vertex[(g + 2) & 3],
                            other.m_vertex[(g + 3) & 3]) == 13 &&
          m_face[f].CompareEqu(other.m_face[g]) == 1)
        return 1;
    }
  if (IsCrossInrernal(other)) return 1;
  if (other.IsCrossInrernal(*this)) return 1;
  int32_t count = 0;
  VekZVector3 p;
  for (int32_t i = 0; i < 4; ++i)
    for (int32_t j = 0; j < 4; ++j)
      if (VekZ3DSamePoint(m_vertex[i], other.m_vertex[j])) {
        ++count;
        p = m_vertex[i];
      }
  if (count != 1) return 0;
  if (IsCalcVector(other, p) == 1) return 1;
  if (other.IsCalcVector(*this, p) == 1) return 1;
  return 0;
}

// ---- priorities ----

int32_t VekZ3DPriorityTetrahedron::CalcPriority(const VekZ3DTetrahedronInfo& t) {
  // Counts the vertices on the diagonal x = y = z at 10 points each: (0, 0, 0) and (255, 255, 255)
  // with two vertices off the diagonal give 20.
  int32_t count = 0;
  for (const VekZVector3& v : t.m_vertex) {
    if (std::fabs(v.x - v.y) <= std::fabs(v.y) * VekZMath::m_allowance &&
        std::fabs(v.y - v.z) <= std::fabs(v.z) * VekZMath::m_allowance)
      ++count;
  }
  return 10 * count;
}

int32_t VekZ3DPriorityTetrahedron::CalcPriority(const VekZ3DPlaneEquation& f) {
  double len[3];
  for (int32_t e = 0; e < 3; ++e) len[e] = std::sqrt(Dot(f.m_edge[e].m_dir, f.m_edge[e].m_dir));
  int32_t score = 0;
  // Corners between edges 0 and 1 (at Q), 1 and 2 (at R), 2 and 0 (at P).
  for (int32_t corner = 0; corner < 3; ++corner) {
    const double a = len[corner], b = len[(corner + 1) % 3], c = len[(corner + 2) % 3];
    // Law of cosines, with c opposite the corner. Sides 3, 4, 5 give 0, 0.8 and 0.6, so the score
    // is 2. Corners of about 46 to 90 degrees gain a point, those under about 30 or over about 150
    // lose one.
    const double cosine = (a * a + b * b - c * c) / (2.0 * a * b);
    if (0.0 <= cosine && cosine <= 0.7) score += 1;
    else if (cosine <= -0.87 || cosine >= 0.87) score -= 1;
  }
  return score;
}

double VekZ3DPriorityTetrahedron::CalcPrioritySum(const VekZListTemplate<VekZ3DTetrahedronInfo>& list) {
  double sum = 0.0;
  const int32_t n = list.GetNum();
  for (int32_t i = 0; i < n; ++i) sum += list.GetValue(i)->m_priority;
  return sum;
}

// ---- triangle location ----

int32_t VekZFigTetrahedron::CalcTriangleInternal3D(const VekZVector3& p0, const VekZVector3& p1, const VekZVector3& p2,
                                                   const VekZVector3& x, const VekZVector3& normal) {
  VekZVector3 n = normal;
  const double length = std::sqrt(Dot(n, n));
  if (length == 0.0) {
    n = VekZVector3();
  } else {
    n = VekZVector3(n.x / length, n.y / length, n.z / length);
  }
  // Each product is twice the signed area of the triangle from one edge to x. For corners (0, 0),
  // (2, 0), (0, 2) in the xy plane and x = (0.5, 0.5) they are 1, 2 and 1, all of one sign:
  // inside.
  const double B = Dot(Cross(Sub(p1, p0), Sub(x, p0)), n);
  const double C = Dot(Cross(Sub(p2, p1), Sub(x, p1)), n);
  const double D = Dot(Cross(Sub(p0, p2), Sub(x, p2)), n);
  const int32_t zeros = (B == 0.0) + (C == 0.0) + (D == 0.0);
  if (zeros >= 2) return 0;
  if (zeros == 1) {
    const VekZVector3& s = B == 0.0 ? p0 : (C == 0.0 ? p1 : p2);
    const VekZVector3& e = B == 0.0 ? p1 : (C == 0.0 ? p2 : p0);
    for (int axis = 0; axis < 3; ++axis) {
      const double lo = s[axis] < e[axis] ? s[axis] : e[axis];
      const double hi = s[axis] < e[axis] ? e[axis] : s[axis];
      if (!(lo <= x[axis] && x[axis] <= hi)) return -1;
    }
    return 0;
  }
  // The band follows the edge's whole line, so 10 to 12 can also come for an x beyond its ends.
  if (-kBand <= B && B <= kBand) return 10;
  if (-kBand <= C && C <= kBand) return 11;
  if (-kBand <= D && D <= kBand) return 12;
  if ((B > 0.0 && C > 0.0 && D > 0.0) || (B < 0.0 && C < 0.0 && D < 0.0)) return 1;
  return -1;
}

// Compares the corners in any order. A matched corner is taken out of rest, so one b cannot serve
// two a's, and a2 has just one candidate left.
bool VekZFigTetrahedron::IsPointMatch(const VekZVector3& a0, const VekZVector3& a1, const VekZVector3& a2,
                                      const VekZVector3& b0, const VekZVector3& b1, const VekZVector3& b2) {
  const VekZVector3* rest[3] = {&b0, &b1, &b2};
  int32_t left = 3;
  for (const VekZVector3* a : {&a0, &a1}) {
    int32_t found = -1;
    for (int32_t i = 0; i < left; ++i)
      if (VekZ3DSamePoint(*a, *rest[i])) {
        found = i;
        break;
      }
    if (found < 0) return false;
    for (int32_t i = found; i + 1 < left; ++i) rest[i] = rest[i + 1];
    --left;
  }
  return VekZ3DSamePoint(a2, *rest[0]);
}
