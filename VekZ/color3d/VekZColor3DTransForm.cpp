// The tetrahedral transform: quantisation, border and weight point, perturbation of
// degenerate point sets, mesh growth, the search over alternative meshes and evaluation.
// The data files are in VekZColor3DTransFormFile.cpp.
//
// The face-step growth and the border growth run on explicit stacks that visit the faces in
// the depth-first order of a recursion (each step's growth completes before the next face is
// taken), so a large point set cannot exhaust the thread's stack.
#include "VekZColor3DTransForm.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

using VekZ3DGeometry::Det;
using VekZ3DGeometry::kBand;
using VekZ3DGeometry::Sub;

namespace {

// A snapshot of a point list, for the loops that read every point many times.
std::vector<VekZVector3> TransFormPoints(const VekZListTemplate<VekZVector3>& list) {
  // Positions in the snapshot equal list positions, so indexes stored in faces and tetrahedra are
  // valid for both. Later changes to the list do not show in it.
  std::vector<VekZVector3> points;
  const int32_t n = list.GetNum();
  points.reserve(static_cast<size_t>(n > 0 ? n : 0));
  for (int32_t i = 0; i < n; ++i) points.push_back(*list.GetValue(i));
  return points;
}

// Determinants of the mesh growth are flushed to 0 at or below 1e-8 in magnitude.
double FlushedDet(const VekZVector3& a, const VekZVector3& b, const VekZVector3& c) {
  // A determinant of 5e-9 counts as flat and returns 0; one of 2e-8 is returned unchanged.
  const double d = Det(a, b, c);
  return std::fabs(d) <= kBand ? 0.0 : d;
}

// The side test of a candidate border or hull face through p[a], p[b], p[c]: sets *above and
// *below from every other point (points on the plane inside or at the triangle set both).
void TransFormSideMarks(const std::vector<VekZVector3>& p, const VekZ3DPlaneEquation& f, int32_t a, int32_t b,
                        int32_t c, bool* above, bool* below) {
  *above = *below = false;
  // Callers reject a triangle only when both marks are set. A point inside the triangle sets both,
  // so a face with a further point on it is refused in favour of smaller triangles. If the
  // remaining points lie in the plane but outside the triangle, neither mark is set and the face
  // is accepted.
  const int32_t n = static_cast<int32_t>(p.size());
  for (int32_t j = 0; j < n; ++j) {
    if (j == a || j == b || j == c) continue;
    const double v = f.CalcEquValue(p[j]);
    if (v > 0.0) {
      *above = true;
    } else if (v < 0.0) {
      *below = true;
    } else if (VekZFigTetrahedron::CalcTriangleInternal3D(p[a], p[b], p[c], p[j], f.Normal()) != -1) {
      *above = *below = true;
    }
  }
}

// Moves a point by +-0.5 per coordinate, x then y then z, by the lowest bit of rand().
VekZVector3 TransFormJitter(const VekZVector3& v) {
  // A move of 0.5 is four steps of 1/8, so a point quantised by CutPt stays on that grid. Three
  // draws are used per point, which makes the outcome depend on the state of rand() and on the
  // order of the calls.
  VekZVector3 out = v;
  out.x += (std::rand() & 1) ? 0.5 : -0.5;
  out.y += (std::rand() & 1) ? 0.5 : -0.5;
  out.z += (std::rand() & 1) ? 0.5 : -0.5;
  return out;
}

}  // namespace

// One pending growth step: the face plane f with its corner indexes i0, i1, i2; s, the side of the
// plane that must not be grown into; k0, the first point to try as apex; and c, the rank of the
// candidate to take, 0 being the best.
struct VekZColor3DTransForm::SeekFrame {
  VekZ3DPlaneEquation f;
  int32_t s, i0, i1, i2, k0, c;
};

// ---- quantisation, border and weight point ----

VekZVector3 VekZColor3DTransForm::CutPt(const VekZVector3& v) {
  VekZVector3 out;
  for (int axis = 0; axis < 3; ++axis) {
    // Truncates towards zero to multiples of 1/8: 10.3 gives 82.4, then 82, then 10.25, and -10.3
    // gives -10.25.
    const double e = 8.0 * v[axis];
    int32_t t = 0;
    // The range is tested before the cast, since converting a double that does not fit is
    // undefined. Values out of range saturate, and a value that is not a number fails e == e and
    // leaves 0.
    if (e >= 2147483647.0) {
      t = INT32_MAX;
    } else if (e <= -2147483648.0) {
      t = INT32_MIN;
    } else if (e == e) {
      t = static_cast<int32_t>(e);
    }
    out[axis] = t / 8.0;
  }
  return out;
}

// Quantises the source points only; the destination colours keep their full precision.
int32_t VekZColor3DTransForm::Cut() {
  const int32_t n = m_srcPt.GetNum();
  for (int32_t i = 0; i < n; ++i) {
    VekZVector3* p = m_srcPt.GetValue(i);
    *p = CutPt(*p);
  }
  return n;
}

VekZVector3 VekZColor3DTransForm::IdouPt(const VekZVector3& v) { return TransFormJitter(v); }

// Wraps the point set in triangles that have no points on both sides. The first such triangle is
// the seed, and the rest is grown across its edges. Returns 0 for a closed surface, 1 when the
// check fails or no seed exists; in the latter case the list stays empty.
int32_t VekZColor3DTransForm::CalcBorderArea() {
  m_borderArea.DelAll();
  const std::vector<VekZVector3> p = TransFormPoints(m_srcPt);
  const int32_t n = static_cast<int32_t>(p.size());
  for (int32_t a = 0; a < n - 2; ++a)
    for (int32_t b = a + 1; b < n - 1; ++b)
      for (int32_t c = b + 1; c < n; ++c) {
        VekZ3DPlaneEquation f;
        // Three points that define no plane, such as collinear ones, cannot carry a face.
        if (f.CalcEquation(p[a], p[b], p[c], a, b, c) != 0) continue;
        bool above = false, below = false;
        TransFormSideMarks(p, f, a, b, c, &above, &below);
        if (above && below) continue;
        m_borderArea.InsBottom(f);
        // The last entry is popped first, so growth starts across (b, c), then (c, a), then (a,
        // b).
        std::vector<std::pair<int32_t, int32_t>> stack{{a, b}, {c, a}, {b, c}};
        while (!stack.empty()) {
          const std::pair<int32_t, int32_t> e = stack.back();
          stack.pop_back();
          CalcBorderAreaSeekStep(e.first, e.second, &stack);
        }
        return CalcBorderAreaCheck();
      }
  return 1;
}

// The same growth as in CalcBorderArea, started from a single edge and added to the faces already
// listed.
void VekZColor3DTransForm::CalcBorderAreaSeek(int32_t n, int32_t m) {
  std::vector<std::pair<int32_t, int32_t>> stack{{n, m}};
  while (!stack.empty()) {
    const std::pair<int32_t, int32_t> e = stack.back();
    stack.pop_back();
    CalcBorderAreaSeekStep(e.first, e.second, &stack);
  }
}

// Adds at most one face along the edge (n, m): the first triangle with a third point k that passes
// the side test and is not yet listed. Its two other edges go on the stack. When no such k exists
// nothing is pushed, which is how the growth comes to an end.
void VekZColor3DTransForm::CalcBorderAreaSeekStep(int32_t n, int32_t m,
                                                  std::vector<std::pair<int32_t, int32_t>>* stack) {
  const std::vector<VekZVector3> p = TransFormPoints(m_srcPt);
  const int32_t count = static_cast<int32_t>(p.size());
  if (n < 0 || m < 0 || n >= count || m >= count) return;
  for (int32_t k = 0; k < count; ++k) {
    if (k == n || k == m) continue;
    VekZ3DPlaneEquation f;
    if (f.CalcEquation(p[n], p[m], p[k], n, m, k) != 0) continue;
    bool above = false, below = false;
    TransFormSideMarks(p, f, n, m, k, &above, &below);
    if (above && below) continue;
    // Without this test the step would find the same face again on the way back across an edge,
    // and the stack would not run empty.
    bool known = false;
    const int32_t borders = m_borderArea.GetNum();
    for (int32_t t = 0; t < borders && !known; ++t) {
      const VekZ3DPlaneEquation& T = *m_borderArea.GetValue(t);
      if (VekZFigTetrahedron::IsPointMatch(T.m_edge[0].m_start, T.m_edge[1].m_start, T.m_edge[2].m_start, p[n], p[m],
                                           p[k]))
        known = true;
      else if (T.IsCross(p[n], p[m], p[k], p[k]) == -1000 && T.CompareEqu(f) == 1)
        known = true;
    }
    if (known) continue;
    m_borderArea.InsBottom(f);
    // The recursion's order: across (m, k) with all its growth first, then across (k, n).
    stack->push_back({k, n});
    stack->push_back({m, k});
    return;
  }
}

// The border is closed when each edge of each face is found exactly once among the other faces, in
// either direction. No match means a hole and two or more mean that extra faces meet there; both
// return 1. Edges are compared by coordinates, not by point index.
int32_t VekZColor3DTransForm::CalcBorderAreaCheck() const {
  const int32_t count = m_borderArea.GetNum();
  for (int32_t i = 0; i < count; ++i) {
    const VekZ3DPlaneEquation Ti = *m_borderArea.GetValue(i);
    for (int32_t e = 0; e < 3; ++e) {
      const VekZVector3& S = Ti.m_edge[e].m_start;
      const VekZVector3& E = Ti.m_edge[e].m_end;
      int32_t matches = 0;
      for (int32_t j = 0; j < count; ++j) {
        if (j == i) continue;
        const VekZ3DPlaneEquation& Tj = *m_borderArea.GetValue(j);
        for (int32_t g = 0; g < 3; ++g) {
          const VekZ3DLine& o = Tj.m_edge[g];
          if (VekZ3DSamePoint(S, o.m_start)) {
            if (VekZ3DSamePoint(E, o.m_end)) ++matches;
          } else if (VekZ3DSamePoint(S, o.m_end) && VekZ3DSamePoint(E, o.m_start)) {
            ++matches;
          }
        }
      }
      if (matches != 1) return 1;
    }
  }
  return 0;
}

// Averages the source points that are corners of border faces. The marks make a corner count once
// however many faces share it, and points inside the border have no influence. The result is the
// apex from which TransForm extrapolates beyond the border, so the border must be built first.
void VekZColor3DTransForm::CalcWeightPtIn() {
  const std::vector<VekZVector3> p = TransFormPoints(m_srcPt);
  std::vector<uint8_t> marked(p.size(), 0);
  const int32_t borders = m_borderArea.GetNum();
  for (int32_t t = 0; t < borders; ++t) {
    const VekZ3DPlaneEquation& T = *m_borderArea.GetValue(t);
    for (const VekZ3DLine& e : T.m_edge)
      for (size_t k = 0; k < p.size(); ++k)
        if (VekZ3DSamePoint(p[k], e.m_start) || VekZ3DSamePoint(p[k], e.m_end)) marked[k] = 1;
  }
  VekZVector3 sum;
  int32_t count = 0;
  for (size_t k = 0; k < p.size(); ++k) {
    if (!marked[k]) continue;
    sum.x += p[k].x;
    sum.y += p[k].y;
    sum.z += p[k].z;
    ++count;
  }
  if (count == 0) return;  // no border: the weight point stays as it was
  m_weightIn = CutPt(VekZVector3(sum.x / count, sum.y / count, sum.z / count));
}

// Counts the open faces of the mesh and returns true when their number differs from the number of
// border faces. Two tetrahedra sharing one face have s = 1 each, so u = 3 + 3 = 6, which has to
// match six border faces.
bool VekZColor3DTransForm::CalcPair() const {
  const int32_t t = m_triV.GetNum();
  std::vector<VekZ3DTetrahedronInfo> mesh;
  mesh.reserve(static_cast<size_t>(t));
  for (int32_t i = 0; i < t; ++i) mesh.push_back(*m_triV.GetValue(i));
  int64_t u = 0;
  for (int32_t i = 0; i < t; ++i) {
    const VekZVector3* v = mesh[i].m_vertex;
    int32_t s = 0;
    for (int32_t j = 0; j < t; ++j) {
      if (j == i) continue;
      const VekZVector3* w = mesh[j].m_vertex;
      // The triples f, f + 1, f + 2 modulo 4 are 012, 123, 230 and 301, the four faces of a
      // tetrahedron.
      for (int32_t f = 0; f < 4; ++f)
        for (int32_t g = 0; g < 4; ++g)
          if (VekZFigTetrahedron::IsPointMatch(v[f], v[(f + 1) & 3], v[(f + 2) & 3], w[g], w[(g + 1) & 3],
                                               w[(g + 2) & 3]))
            ++s;
    }
    if (s != 4) u += 4 - s;
  }
  return u != m_borderArea.GetNum();
}

double VekZColor3DTransForm::CalcNumScore() const { return VekZ3DPriorityTetrahedron::CalcPrioritySum(m_triV); }

// ---- perturbation ----

int32_t VekZColor3DTransForm::SortPt(int32_t first) {
  // Looks for segments between two points that cross a triangle of three others exactly on one of
  // its sides, and moves the points involved. Returns the number of such crossings, 0 meaning that
  // nothing was moved. Triangles times segments make the cost grow with the fifth power of the
  // number of points.
  std::vector<VekZVector3> p = TransFormPoints(m_srcPt);
  const int32_t n = static_cast<int32_t>(p.size());
  int32_t count = 0;
  // Points before index first stay in place, though crossings that involve them are still counted.
  auto jitter = [&](int32_t index) {
    if (index >= first) p[index] = TransFormJitter(p[index]);
  };
  for (int32_t i0 = 0; i0 < n - 2; ++i0)
    for (int32_t i1 = i0 + 1; i1 < n - 1; ++i1)
      for (int32_t i2 = i1 + 1; i2 < n; ++i2) {
        // Computed once per triangle; collinear points leave it all 0 (no crossing).
        VekZ3DPlaneEquation plane;
        plane.CalcEquation(p[i0], p[i1], p[i2], i0, i1, i2);
        for (int32_t K = 0; K < n - 1; ++K) {
          if (K == i0 || K == i1 || K == i2) continue;
          for (int32_t L = K + 1; L < n; ++L) {
            if (L == i0 || L == i1 || L == i2) continue;
            VekZ3DLine line;
            line.CalcEquation(p[L], p[K], L, K);
            double t = 0.0;
            // Only crossings strictly between the ends count; a segment that merely touches the
            // plane with an end point is passed over.
            if (plane.IsCrossPoint(line, &t) != 1 || !(0.0 < t && t < 1.0)) continue;
            const VekZVector3 x{line.m_start.x + t * line.m_dir.x, line.m_start.y + t * line.m_dir.y,
                                line.m_start.z + t * line.m_dir.z};
            const int32_t code = VekZFigTetrahedron::CalcTriangleInternal3D(p[i0], p[i1], p[i2], x, plane.Normal());
            if (code < 10 || code > 12) continue;
            ++count;
            jitter(K);
            jitter(L);
            // The code names the side that was hit: 10 is i0-i1, 11 is i1-i2 and 12 is i2-i0. The
            // two ends of that side move along with the two ends of the segment.
            if (code == 10) {
              jitter(i0);
              jitter(i1);
            } else if (code == 11) {
              jitter(i1);
              jitter(i2);
            } else {
              jitter(i2);
              jitter(i0);
            }
          }
        }
      }
  if (count > 0) {
    for (int32_t i = 0; i < n; ++i) *m_srcPt.GetValue(i) = p[i];
  }
  return count;
}

// ---- mesh growth ----

namespace {

// True when a source point other than the four lies in the candidate with base p[i0], p[i1],
// p[i2] and apex p[i] (faces through p[i0] with a tolerance of 1e-8, the far face without).
bool TransFormCandidateNotEmpty(const std::vector<VekZVector3>& p, int32_t i0, int32_t i1, int32_t i2, int32_t i) {
  // Solves for the weights of p[j] along the three edges from p[i0] by Cramer's rule. With edges
  // of length 8 along the axes, the point (2, 2, 2) has weights 0.25 each; their sum 0.75 is at
  // most 1, so it lies inside. Both callers reject flat candidates beforehand, so the early return
  // for D = 0 is not what decides there.
  const VekZVector3 e1 = Sub(p[i1], p[i0]), e2 = Sub(p[i2], p[i0]), e3 = Sub(p[i], p[i0]);
  const double D = FlushedDet(e1, e2, e3);
  if (D == 0.0) return false;
  const int32_t n = static_cast<int32_t>(p.size());
  for (int32_t j = 0; j < n; ++j) {
    if (j == i0 || j == i1 || j == i2 || j == i) continue;
    const VekZVector3 v = Sub(p[j], p[i0]);
    const double l1 = Det(v, e2, e3) / D;
    const double l2 = Det(e1, v, e3) / D;
    const double l3 = Det(e1, e2, v) / D;
    if (l1 >= -kBand && l2 >= -kBand && l3 >= -kBand && l1 + l2 + l3 <= 1.0) return true;
  }
  return false;
}

}  // namespace

// Grows one tetrahedron over the face in fr. Points on the open side that give a solid, empty
// candidate without conflict with the mesh are collected; the one of rank c is added and its three
// new faces are pushed. Returns the index where the scan stopped, or -1 with mesh and stack
// unchanged when there is no candidate of that rank.
int32_t VekZColor3DTransForm::SeekTriVStep(const SeekFrame& fr, std::vector<SeekFrame>* stack) {
  const std::vector<VekZVector3> p = TransFormPoints(m_srcPt);
  const int32_t n = static_cast<int32_t>(p.size());
  for (int32_t idx : {fr.i0, fr.i1, fr.i2})
    if (idx < 0 || idx >= n) return -1;
  std::vector<VekZ3DTetrahedronInfo> candidates;
  int32_t i = fr.k0 < 0 ? 0 : fr.k0;
  const int32_t meshCount = m_triV.GetNum();
  for (; i < n; ++i) {
    if (i == fr.i0 || i == fr.i1 || i == fr.i2) continue;
    const int32_t side = fr.f.CalcUpDown(p[i]);
    // Side 0 lies in the plane and would give a flat tetrahedron; side fr.s is the one to be left
    // alone.
    if (side == 0 || side == fr.s) continue;
    // Written as a negated comparison so that a determinant that is not a number is rejected too.
    if (!(std::fabs(Det(Sub(p[fr.i1], p[fr.i0]), Sub(p[fr.i2], p[fr.i0]), Sub(p[i], p[fr.i0]))) > kBand)) continue;
    if (TransFormCandidateNotEmpty(p, fr.i0, fr.i1, fr.i2, i)) continue;
    VekZ3DTetrahedronInfo T;
    T.CalcEquation(p[fr.i0], p[fr.i1], p[fr.i2], p[i], fr.i0, fr.i1, fr.i2, i);
    bool conflict = false;
    for (int32_t t = 0; t < meshCount && !conflict; ++t) conflict = m_triV.GetValue(t)->CompareTriV(T) != 0;
    if (conflict) continue;
    T.m_priority = VekZ3DPriorityTetrahedron::CalcPriority(T);
    candidates.push_back(T);
    // With m_seekPriority 0 the first acceptable point wins, so there is at most one candidate and
    // only rank 0 can succeed. Otherwise the scan runs through to n and the priorities decide.
    if (m_seekPriority == 0) break;
  }
  const int32_t stop = i;
  const int32_t c = fr.c;
  if (c < 0 || static_cast<size_t>(c) >= candidates.size()) return -1;
  // A partial selection sort, highest priority first: only places 0 to c need their final order.
  // For c = 1 the two best candidates are brought to the front.
  for (int32_t a = 0; a <= c; ++a)
    for (size_t b = static_cast<size_t>(a) + 1; b < candidates.size(); ++b)
      if (candidates[a].m_priority < candidates[b].m_priority) std::swap(candidates[a], candidates[b]);
  VekZ3DTetrahedronInfo chosen = candidates[c];
  // The rank is kept with the tetrahedron so that TotalSeekPriority can later ask for the next
  // one.
  chosen.m_choice = c;
  m_triV.InsBottom(chosen);
  // Growth from faces 1, 2 and 3 (popped in that order), each towards the side away from the
  // vertex opposite it.
  for (int32_t face = 3; face >= 1; --face) {
    // Face number face has the corners face, face + 1 and face + 2 modulo 4, so the opposite
    // vertex is face - 1: face 2 has corners 2, 3, 0 and lies opposite vertex 1. Face 0 is the one
    // just grown over and is not pushed.
    const VekZ3DPlaneEquation& F = chosen.m_face[face];
    SeekFrame child{F, F.CalcUpDown(chosen.m_vertex[face - 1]), chosen.m_index[face], chosen.m_index[(face + 1) & 3],
                    chosen.m_index[(face + 2) & 3], 0, 0};
    stack->push_back(child);
  }
  return stop;
}

// Only the first step's result is returned. A later step that finds no candidate merely ends its
// branch, as happens at the border. If the first step gives -1, the mesh has not changed.
int32_t VekZColor3DTransForm::SeekTriV(VekZ3DPlaneEquation f, int32_t s, int32_t i0, int32_t i1, int32_t i2,
                                       int32_t k0, int32_t c) {
  std::vector<SeekFrame> stack;
  const int32_t result = SeekTriVStep(SeekFrame{f, s, i0, i1, i2, k0, c}, &stack);
  while (!stack.empty()) {
    const SeekFrame fr = stack.back();
    stack.pop_back();
    SeekTriVStep(fr, &stack);
  }
  return result;
}

// Rebuilds the mesh from the first border triangle found. Mode becomes m_seekPriority: 0 takes the
// first fitting apex, other values the one of highest priority. Without a start triangle the mesh
// stays empty and n - 2 is returned, so the return value alone does not tell success.
int32_t VekZColor3DTransForm::MakeFastTriV(uint8_t mode) {
  m_seekPriority = mode;
  m_triV.DelAll();
  const std::vector<VekZVector3> p = TransFormPoints(m_srcPt);
  const int32_t n = static_cast<int32_t>(p.size());
  for (int32_t a = 0; a < n - 2; ++a)
    for (int32_t b = a + 1; b < n - 1; ++b)
      for (int32_t c = b + 1; c < n; ++c) {
        VekZ3DPlaneEquation f;
        if (f.CalcEquation(p[a], p[b], p[c], a, b, c) != 0) continue;
        bool above = false, below = false;
        TransFormSideMarks(p, f, a, b, c, &above, &below);
        if (above && below) continue;
        // The side to avoid is the one without points: with nothing above the face s is 1, and the
        // growth goes below.
        const int32_t s = !above ? 1 : -1;
        return SeekTriV(f, s, a, b, c, 0, 0);
      }
  return n - 2;
}

// Builds a mesh without growing from face to face: each index triple a < b < c may gain one
// tetrahedron on either side of its plane. The apex index starts at c + 1, so a set of four points
// is tried only once. Earlier triples take precedence, as later candidates that conflict with the
// mesh are dropped.
int32_t VekZColor3DTransForm::MakeTriV() {
  m_triV.DelAll();
  const std::vector<VekZVector3> p = TransFormPoints(m_srcPt);
  const int32_t n = static_cast<int32_t>(p.size());
  for (int32_t a = 0; a < n - 3; ++a)
    for (int32_t b = a + 1; b < n - 2; ++b)
      for (int32_t c = b + 1; c < n - 1; ++c) {
        VekZ3DPlaneEquation f;
        if (f.CalcEquation(p[a], p[b], p[c], a, b, c) != 0) continue;
        bool positive = false, negative = false;
        for (int32_t j = c + 1; j < n && !(positive && negative); ++j) {
          const int32_t side = f.CalcUpDown(p[j]);
          if (side == 0 || (side > 0 && positive) || (side < 0 && negative)) continue;
          if (std::fabs(Det(Sub(p[b], p[a]), Sub(p[c], p[a]), Sub(p[j], p[a]))) <= kBand) continue;
          if (TransFormCandidateNotEmpty(p, a, b, c, j)) continue;
          VekZ3DTetrahedronInfo T;
          T.CalcEquation(p[a], p[b], p[c], p[j], a, b, c, j);
          bool conflict = false;
          const int32_t meshCount = m_triV.GetNum();
          for (int32_t t = 0; t < meshCount && !conflict; ++t) conflict = m_triV.GetValue(t)->CompareTriV(T) != 0;
          if (conflict) continue;
          m_triV.InsBottom(T);
          (side > 0 ? positive : negative) = true;
        }
      }
  return n - 3;
}

// Returns 0 when the mesh fills the border, else 1. The border's volume is summed from tetrahedra
// between the first source point and each border face. Both sums are six times the volume, so the
// factor cancels out. Equal volumes alone do not suffice; CalcPair must also find as many open
// faces as border faces.
int32_t VekZColor3DTransForm::CalcVol() const {
  const VekZVector3 O = m_srcPt.GetNum() > 0 ? *m_srcPt.GetValue(0) : VekZVector3();
  double border = 0.0;
  const int32_t borders = m_borderArea.GetNum();
  for (int32_t t = 0; t < borders; ++t) {
    const VekZ3DPlaneEquation& T = *m_borderArea.GetValue(t);
    const VekZVector3 &Pa = T.m_edge[0].m_start, &Pb = T.m_edge[1].m_start, &Pc = T.m_edge[2].m_start;
    border += std::fabs(FlushedDet(Sub(Pb, Pa), Sub(Pc, Pa), Sub(O, Pa)));
  }
  double mesh = 0.0;
  const int32_t count = m_triV.GetNum();
  for (int32_t t = 0; t < count; ++t) {
    const VekZVector3* V = m_triV.GetValue(t)->m_vertex;
    mesh += std::fabs(FlushedDet(Sub(V[1], V[0]), Sub(V[2], V[0]), Sub(V[3], V[0])));
  }
  // The tolerance is relative: a mesh sum of 6000000 allows a difference of 0.06.
  const double tolerance = std::fabs(mesh * 1e-8);
  if (mesh - tolerance <= border && border <= mesh + tolerance) return CalcPair() ? 1 : 0;
  return 1;
}

// ---- mesh construction and search ----

int32_t VekZColor3DTransForm::ApexSide(const VekZ3DTetrahedronInfo& t) {
  // Gives the side of the base away from the apex. SeekTriVStep skips the side it is given, so a
  // new search over the base looks on the same side as the old apex.
  const double v = t.m_face[0].CalcEquValue(t.m_vertex[3]);
  if (v > 0.0) return -1;
  if (v < 0.0) return 1;
  return 0;
}

// Tries the outer faces of the tetrahedra before position d again, from the latest to the first.
// Cutting the list at d may have removed their neighbours, and the growth of the replacement need
// not reach those gaps.
void VekZColor3DTransForm::Regrow(int32_t d) {
  for (int32_t pos = d - 1; pos >= 0; --pos) {
    const VekZ3DTetrahedronInfo T = *m_triV.GetValue(pos);
    for (int32_t face = 1; face <= 3; ++face) {
      const VekZ3DPlaneEquation& F = T.m_face[face];
      SeekTriV(F, F.CalcUpDown(T.m_vertex[face - 1]), T.m_index[face], T.m_index[(face + 1) & 3],
               T.m_index[(face + 2) & 3], 0, 0);
    }
  }
}

// Replaces one tetrahedron by the next lower-ranked candidate on the same base and regrows what
// followed it. Returns -1 with the old mesh restored when no candidate is left or the new mesh
// does not fill the border, and -1000 when no position remains. Since *position keeps its
// progress, the caller can simply call again after -1.
int32_t VekZColor3DTransForm::TotalSeekPriority(int32_t* position, int32_t lo, int32_t rankLimit) {
  m_seekPriority = 1;
  const int32_t count = m_triV.GetNum();
  if (*position > count) *position = count;
  const VekZListTemplate<VekZ3DTetrahedronInfo> copy(m_triV);
  int32_t d = 0;
  for (;;) {
    if (*position < 1) return -1000;
    --*position;
    d = *position;
    // With rankLimit 3, tetrahedra of rank 0 to 2 qualify, so rank 3 is the last one tried.
    if (d < lo || m_triV.GetValue(d)->m_choice > rankLimit - 1) continue;
    break;
  }
  const VekZ3DTetrahedronInfo T = *m_triV.GetValue(d);
  while (m_triV.GetNum() > d) m_triV.DelBottom();
  const int32_t result = SeekTriV(T.m_face[0], ApexSide(T), T.m_index[0], T.m_index[1], T.m_index[2], 0,
                                  T.m_choice + 1);
  if (result == -1) {
    m_triV = copy;
    return -1;
  }
  // The gaps are closed with the first fitting apex; ranking applies only to the replacement and
  // the growth from it.
  m_seekPriority = 0;
  Regrow(d);
  if ((CalcVol() & 0xFF) != 0) {
    m_triV = copy;
    return -1;
  }
  return result;
}

// Works like TotalSeekPriority, but takes the next apex in index order: the scan resumes after the
// old apex, with rank 0. It leaves out the CalcVol test, so a result other than -1 and -1000 does
// not mean that the mesh fills the border.
int32_t VekZColor3DTransForm::TotalSeek(int32_t* position, uint8_t mode) {
  m_seekPriority = mode;
  const int32_t count = m_triV.GetNum();
  if (*position > count - 1) *position = count - 1;
  const VekZListTemplate<VekZ3DTetrahedronInfo> copy(m_triV);
  const int32_t n = m_srcPt.GetNum();
  int32_t d = 0;
  for (;;) {
    if (*position < 1) return -1000;
    --*position;
    d = *position;
    // An apex that is already the last point has no successor to try.
    if (m_triV.GetValue(d)->m_index[3] + 1 >= n) continue;
    break;
  }
  const VekZ3DTetrahedronInfo T = *m_triV.GetValue(d);
  while (m_triV.GetNum() > d) m_triV.DelBottom();
  const int32_t result = SeekTriV(T.m_face[0], ApexSide(T), T.m_index[0], T.m_index[1], T.m_index[2],
                                  T.m_index[3] + 1, 0);
  if (result == -1) {
    m_triV = copy;
    return -1;
  }
  Regrow(d);
  return result;
}

// Keeps the fast mesh when it fills the border and flag is 0. Otherwise alternatives are tried in
// a window of four positions that slides along the mesh. With flag 0 the search ends once a window
// has given a valid mesh; with flag set, it goes on and keeps the highest score. Needs the source
// points, border and weight point to be set up.
int32_t VekZColor3DTransForm::CalcTransForm(uint8_t flag) {
  MakeFastTriV(1);
  int32_t valid = CalcVol() & 0xFF;
  VekZListTemplate<VekZ3DTetrahedronInfo> best;
  // This start value matters only when the fast mesh fails: an alternative must then score above
  // -150 to be kept.
  double bestScore = -150.0;
  if (valid == 0) {
    best = m_triV;
    bestScore = VekZ3DPriorityTetrahedron::CalcPrioritySum(m_triV);
  }
  if ((flag != 0 || valid != 0) && m_triV.GetNum() >= 2) {
    // The window covers positions i to e - 1, tried from the top: first 3, 2, 1, 0, then 4, 3, 2,
    // 1.
    int32_t i = 0, e = 4;
    for (;;) {
      int32_t p = e;
      int32_t result = 0;
      do {
        result = TotalSeekPriority(&p, i, 3);
      } while (result == -1);
      if (result != -1000) {
        valid = 0;
        const double score = VekZ3DPriorityTetrahedron::CalcPrioritySum(m_triV);
        if (score > bestScore) {
          best = m_triV;
          bestScore = score;
        }
        if (flag != 0) continue;  // the next alternative in the same window
      }
      // The next window starts from the best mesh so far. If none has been found, best is empty,
      // the size test below ends the search and kErrNoMesh is returned.
      m_triV = best;
      if (flag == 0 && valid == 0) break;
      ++i;
      if (i >= m_triV.GetNum() - 1) break;
      e = i + 4;
    }
  }
  m_triV = best;
  if (m_triV.GetNum() == 0) return kErrNoMesh;
  // Must follow the choice of the mesh, which supplies the image. Only 0, a hit inside a
  // tetrahedron, is accepted; 1 would mean an extrapolation that itself relies on m_weightOut.
  if (TransForm(m_weightIn, &m_weightOut) != 0) return kErrWeightOutside;
  return 0;
}

// ---- evaluation ----

int32_t VekZColor3DTransForm::TransForm(VekZVector3 x, VekZVector3* out) const {
  // Returns 0 for a point in the mesh, 1 for one extrapolated beyond the border, and kErrNotMapped
  // with *out untouched otherwise. Tetrahedra are searched in list order and the first hit wins,
  // which settles points on shared faces.
  const int32_t count = m_triV.GetNum();
  const int32_t points = m_dstPt.GetNum();
  for (int32_t t = 0; t < count; ++t) {
    const VekZ3DTetrahedronInfo& T = *m_triV.GetValue(t);
    const VekZVector3* A = T.m_vertex;
    const VekZVector3 e1 = Sub(A[1], A[0]), e2 = Sub(A[2], A[0]), e3 = Sub(A[3], A[0]), d = Sub(x, A[0]);
    const double delta = Det(e1, e2, e3);
    if (delta == 0.0) continue;
    const double l1 = Det(d, e2, e3) / delta;
    const double l2 = Det(e1, d, e3) / delta;
    const double l3 = Det(e1, e2, d) / delta;
    // The negated form also skips weights that are not numbers.
    if (!(l1 >= -kBand && l2 >= -kBand && l3 >= -kBand && l1 + l2 + l3 <= 1.0)) continue;
    bool indexed = true;
    for (int32_t k = 0; k < 4; ++k) indexed = indexed && T.m_index[k] >= 0 && T.m_index[k] < points;
    if (!indexed) continue;
    const VekZVector3 U0 = *m_dstPt.GetValue(T.m_index[0]);
    const VekZVector3 U1 = *m_dstPt.GetValue(T.m_index[1]);
    const VekZVector3 U2 = *m_dstPt.GetValue(T.m_index[2]);
    const VekZVector3 U3 = *m_dstPt.GetValue(T.m_index[3]);
    VekZVector3 y;
    // Vertex 0 takes the remaining weight. With weights of 0.25 each and values 10, 20, 30, 40 the
    // result is 10 + 2.5 + 5 + 7.5 = 25.
    for (int axis = 0; axis < 3; ++axis)
      y[axis] = ((l2 * (U2[axis] - U0[axis]) + l1 * (U1[axis] - U0[axis])) + l3 * (U3[axis] - U0[axis])) + U0[axis];
    *out = y;
    return 0;
  }
  const int32_t borders = m_borderArea.GetNum();
  for (int32_t b = 0; b < borders; ++b) {
    const VekZ3DPlaneEquation& T = *m_borderArea.GetValue(b);
    const VekZVector3 &Pa = T.m_edge[0].m_start, &Pb = T.m_edge[1].m_start, &Pc = T.m_edge[2].m_start;
    // Outside the mesh the weight point replaces vertex 0, and three weights that are not negative
    // place x in the cone from it through the border face. Beyond the face their sum exceeds 1 and
    // the same formula extrapolates: weights 2, 0, 0 give W + 2 (U1 - W).
    const VekZVector3 e1 = Sub(Pa, m_weightIn), e2 = Sub(Pb, m_weightIn), e3 = Sub(Pc, m_weightIn),
                      d = Sub(x, m_weightIn);
    const double delta = Det(e1, e2, e3);
    if (delta == 0.0) continue;
    const double l1 = Det(d, e2, e3) / delta;
    const double l2 = Det(e1, d, e3) / delta;
    const double l3 = Det(e1, e2, d) / delta;
    if (l1 < -kBand || l2 < -kBand || l3 < -kBand) continue;
    const double sum = l1 + l2 + l3;
    // A sum of at most 1 lies on the near side of the face, where a tetrahedron should have
    // matched. It is accepted only on a side of the cone, within 1e-8, where rounding can make the
    // mesh search miss.
    if (!(sum > 1.0 || sum != sum)) {
      const bool onSide = (-kBand <= l1 && l1 <= kBand) || (-kBand <= l2 && l2 <= kBand) || (-kBand <= l3 && l3 <= kBand);
      if (!onSide) continue;
    }
    const int32_t ia = T.m_edge[0].m_startIndex, ib = T.m_edge[1].m_startIndex, ic = T.m_edge[2].m_startIndex;
    if (ia < 0 || ib < 0 || ic < 0 || ia >= points || ib >= points || ic >= points) continue;
    // CalcTransForm passes m_weightOut as the output, so W is copied and the result is completed
    // in y before *out is written.
    const VekZVector3 W = m_weightOut;
    const VekZVector3 U1 = *m_dstPt.GetValue(ia);
    const VekZVector3 U2 = *m_dstPt.GetValue(ib);
    const VekZVector3 U3 = *m_dstPt.GetValue(ic);
    VekZVector3 y;
    for (int axis = 0; axis < 3; ++axis)
      y[axis] = ((l2 * (U2[axis] - W[axis]) + l1 * (U1[axis] - W[axis])) + l3 * (U3[axis] - W[axis])) + W[axis];
    *out = y;
    return 1;
  }
  return kErrNotMapped;
}

int32_t VekZColor3DTransForm::CalcWeightPtOut() { return TransForm(m_weightIn, &m_weightOut); }

// ---- set-up ----

int32_t VekZColor3DTransForm::ElimDangerPt() {
  // A pass that returns 0 has moved nothing, so its tests all saw the final positions. Moving
  // points may create new crossings, hence the repetition, up to m_maxSortPasses passes.
  for (int32_t pass = 0; pass < m_maxSortPasses; ++pass)
    if (SortPt(0) == 0) return 0;
  return kErrNoBorder;
}

// The order matters: the points are quantised, then moved until no crossing is left, and only then
// is the border built, because its faces hold copies of the coordinates. The weight point in turn
// is taken from the border corners.
int32_t VekZColor3DTransForm::Prepare() {
  Cut();
  if (ElimDangerPt() != 0) return kErrNoBorder;
  if ((CalcBorderArea() & 0xFF) != 0) return kErrNoBorder;
  CalcWeightPtIn();
  return 0;
}

int32_t VekZColor3DTransForm::PreCalc() { return Prepare(); }

// Takes the control colours, paired by position, and prepares everything but the mesh, which stays
// empty until CalcTransForm runs. The lists are cleared before the checks, so a refused call
// leaves no colours behind, and the arguments must not be this object's own lists. Preparation may
// shift the source points; the destinations stay as given.
int32_t VekZColor3DTransForm::SetTransForm(const VekZListTemplate<VekZVector3>& src,
                                           const VekZListTemplate<VekZVector3>& dst) {
  m_srcPt.DelAll();
  m_dstPt.DelAll();
  m_triV.DelAll();
  if (src.GetNum() == 0) return kErrNoSource;
  if (src.GetNum() != dst.GetNum()) return kErrCountMismatch;
  m_srcPt.InsBottom(src);
  m_dstPt.InsBottom(dst);
  return Prepare();
}
