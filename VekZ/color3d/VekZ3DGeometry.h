// The geometry of the tetrahedral 3D transform (VekZColor3DTransForm): an indexed edge
// (VekZ3DLine), an indexed triangle with its plane and edges (VekZ3DPlaneEquation), a
// tetrahedron with its four face planes (VekZ3DTetrahedronInfo), the overlap tests between two
// tetrahedra, the location of a point against a triangle (VekZFigTetrahedron) and the priority
// scores that rank candidate tetrahedra (VekZ3DPriorityTetrahedron).
//
// All tests work on doubles with exact comparisons unless a tolerance is named. The choice of
// tetrahedra hangs on exact zeros, so this folder is built without floating-point contraction
// and every expression is evaluated in the order written here. Two tolerances appear:
// - the same-point test (VekZ3DSamePoint): Q is the same point as P when |P - Q| is at most
//   |P| x VekZMath::m_allowance (1e-10), relative to the first point of the pair;
// - an absolute band of 1e-8 (VekZ3DGeometry::kBand) on the 0 .. 255 scale of transform space.
//
// The records are plain values with no allocation, copied whole.
#pragma once

#include <cstdint>

#include "VekZList.h"
#include "VekZVector3.h"

namespace VekZ3DGeometry {
constexpr double kBand = 1e-8;

inline VekZVector3 Sub(const VekZVector3& a, const VekZVector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline double Dot(const VekZVector3& a, const VekZVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline VekZVector3 Cross(const VekZVector3& a, const VekZVector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// det(a, b, c) = a . (b x c).
inline double Det(const VekZVector3& a, const VekZVector3& b, const VekZVector3& c) { return Dot(a, Cross(b, c)); }
}  // namespace VekZ3DGeometry

// True when q is the same point as p (tolerance relative to p; a point at the origin matches
// only itself).
bool VekZ3DSamePoint(const VekZVector3& p, const VekZVector3& q);

// An edge between two indexed points; m_dir is always m_end - m_start.
class VekZ3DLine {
 public:
  void CalcEquation(const VekZVector3& start, const VekZVector3& end, int32_t startIndex, int32_t endIndex);

  VekZVector3 m_start;
  VekZVector3 m_end;
  VekZVector3 m_dir;
  int32_t m_startIndex = 0;
  int32_t m_endIndex = 0;
};

// An indexed triangle (P, Q, R) with indices (i, j, k) and its plane a x + b y + c z - d.
// Edge 0 runs P -> Q (i, j), edge 1 Q -> R (j, k), edge 2 R -> P (k, i): the start of edge n
// is the triangle's n-th point. A counter-clockwise (P, Q, R) seen from a point gives that
// point a positive plane value.
class VekZ3DPlaneEquation {
 public:
  // 1, with the record unchanged, when a, b, c and d all come out exactly 0 (collinear
  // points); else 0 with the plane, the indices and the edges stored.
  int32_t CalcEquation(const VekZVector3& p, const VekZVector3& q, const VekZVector3& r, int32_t i, int32_t j,
                       int32_t k);
  double CalcEquValue(const VekZVector3& p) const { return m_a * p.x + m_b * p.y + m_c * p.z - m_d; }
  // +1 above, -1 below, 0 exactly on the plane (or not a number).
  int32_t CalcUpDown(const VekZVector3& p) const;
  // The four points by their signs: -1 all strictly on one side; 10 + n when only point n is
  // off the plane; -1000 all on it; 1 otherwise (straddling or touching).
  int32_t IsCross(const VekZVector3& p0, const VekZVector3& p1, const VekZVector3& p2, const VekZVector3& p3) const;
  // 1 with *t the crossing parameter (start + t dir) when the line is not parallel; -1 when
  // parallel off the plane, 0 when it lies in the plane (*t not written then).
  int32_t IsCrossPoint(const VekZ3DLine& line, double* t) const;
  // 1 when an edge of this triangle and an edge of the other cross strictly inside both (for
  // two triangles of one plane: only a coordinate projection is compared); else 0.
  int32_t CompareEqu(const VekZ3DPlaneEquation& other) const;
  VekZVector3 Normal() const { return {m_a, m_b, m_c}; }

  double m_a = 0.0;
  double m_b = 0.0;
  double m_c = 0.0;
  double m_d = 0.0;
  VekZ3DLine m_edge[3];
  int32_t m_index[3] = {0, 0, 0};
};

// One tetrahedron V0..V3 with indices i0..i3. Face k is (V_k, V_(k+1), V_(k+2)) (indices
// modulo 4), opposite V_(k+3); face 0 is the face it was grown from, V3 its apex.
class VekZ3DTetrahedronInfo {
 public:
  // Stores indices and vertices and computes the four faces; a degenerate face keeps its
  // previous contents.
  void CalcEquation(const VekZVector3& v0, const VekZVector3& v1, const VekZVector3& v2, const VekZVector3& v3,
                    int32_t i0, int32_t i1, int32_t i2, int32_t i3);
  // True when exactly one (vertex of this, vertex of other) pair is the same point; *p gets
  // this tetrahedron's vertex of the last matching pair.
  bool IsPointMatch(const VekZ3DTetrahedronInfo& other, VekZVector3* p) const;
  // True when the two share an edge; *p and *q get its two vertices of this tetrahedron.
  bool IsPointMatch(const VekZ3DTetrahedronInfo& other, VekZVector3* p, VekZVector3* q) const;
  // True when an edge of the other pierces a face of this one (ends on a face do not count).
  bool IsCrossInrernal(const VekZ3DTetrahedronInfo& other) const;
  // Common face: 1 when both lie on the same side of it, -1 when not, 0 when none.
  int32_t CompareArea(const VekZ3DTetrahedronInfo& other) const;
  // Cone tests at a common edge (p, q) and at a common vertex p (1 or -1). Only the first two
  // (three) vertices that are not p (or q) are used.
  bool IsCalcVector(const VekZ3DTetrahedronInfo& other, const VekZVector3& p, const VekZVector3& q) const;
  int32_t IsCalcVector(const VekZ3DTetrahedronInfo& other, const VekZVector3& p) const;
  // 1 when the two conflict (overlap or coincide), 0 when compatible neighbours or apart.
  int32_t CompareTriV(const VekZ3DTetrahedronInfo& other) const;

  int32_t m_priority = 0;
  int32_t m_choice = 0;
  int32_t m_index[4] = {0, 0, 0, 0};
  VekZVector3 m_vertex[4];
  VekZ3DPlaneEquation m_face[4];
};

class VekZ3DPriorityTetrahedron {
 public:
  // 10 x the number of vertices on the grey axis (|x - y| <= |y| 1e-10, |y - z| <= |z| 1e-10).
  static int32_t CalcPriority(const VekZ3DTetrahedronInfo& t);
  // The triangle's angle score, -3 .. 3.
  static int32_t CalcPriority(const VekZ3DPlaneEquation& f);
  // The sum of m_priority; 0 for an empty list.
  static double CalcPrioritySum(const VekZListTemplate<VekZ3DTetrahedronInfo>& list);
};

class VekZFigTetrahedron {
 public:
  // Locates x, a point of the triangle's plane (normal n, any length): 1 strictly inside; 0
  // exactly on an edge or a corner, or degenerate; 10, 11, 12 within 1e-8 of the line of edge
  // p0p1, p1p2, p2p0; -1 outside.
  static int32_t CalcTriangleInternal3D(const VekZVector3& p0, const VekZVector3& p1, const VekZVector3& p2,
                                        const VekZVector3& x, const VekZVector3& n);
  // True when the two triangles consist of the same three points in any order (tolerances
  // relative to the a points).
  static bool IsPointMatch(const VekZVector3& a0, const VekZVector3& a1, const VekZVector3& a2, const VekZVector3& b0,
                           const VekZVector3& b1, const VekZVector3& b2);
};
