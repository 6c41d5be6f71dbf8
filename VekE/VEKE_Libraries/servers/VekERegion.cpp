/*
 * Holds a polygon and answers geometric questions about it: equality, row crossings, and thinned,
 * densified, grown or distortion-mapped versions. The operations that produce a region read the
 * vertices into a local list, compute a new list and pass it to the output's Set, which accepts
 * either no vertices or at least three. Because the output is written last, it may be the region
 * being read. Inflate first runs Optimize, since its line intersections need neighbouring edges
 * that are not collinear.
 */
#include "VekERegion.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "VekZAffin.h"
#include "VekZCnvPolyLine.h"
#include "VekZDistortionCnvReader.h"
#include "VekZFig2LineP.h"
#include "VekZMath.h"
#include "VekZVector2.h"

namespace {

// Inflate treats margins as zero only when both are within this bound.
constexpr double kRegionTolerance = 1e-10;

// The status is that of Set: an empty list empties the output and gives 0, while one or two
// vertices give -1 and leave the output as it was.
int16_t RegionSetVertices(VekERegion* output, const std::vector<_VEKZVECTOR2>& vertices) {
  VekZPolygon2 polygon;
  for (const _VEKZVECTOR2& v : vertices) polygon.InsBottom(v);
  return output->Set(&polygon);
}

std::vector<_VEKZVECTOR2> RegionVertices(const VekZPolygon2& polygon) {
  std::vector<_VEKZVECTOR2> out;
  const int32_t n = polygon.GetCount();
  out.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) out.push_back(polygon.GetVertex(i));
  return out;
}

}  // namespace

VekERegion::VekERegion(const VekZPolygon2& polygon) { Set(&polygon); }

VekERegion::VekERegion(const VekERegion& other) : VekZObjContents(other), m_Polygon(other.m_Polygon) {}

VekERegion& VekERegion::operator=(const VekERegion& other) {
  if (this != &other) m_Polygon = other.m_Polygon;
  return *this;
}

int16_t VekERegion::Set(const VekZPolygon2* polygon) {
  if (polygon == nullptr || polygon->GetCount() == 0) {
    m_Polygon.DelAll();
    return 0;
  }
  // Tested before m_Polygon is touched, so a refused polygon leaves the old vertices in place.
  if (polygon->GetCount() < 3) return -1;
  if (polygon == &m_Polygon) return 0;
  m_Polygon = *polygon;
  return 0;
}

int16_t VekERegion::Get(VekZPolygon2* polygon) const {
  if (polygon == nullptr) return -1;
  if (polygon == &m_Polygon) return 0;
  *polygon = m_Polygon;
  return 0;
}

VekERegion* VekERegion::Dup() const { return new (std::nothrow) VekERegion(*this); }

uint8_t VekERegion::operator==(const VekERegion& other) const {
  const int32_t n = m_Polygon.GetCount();
  if (n == 0 || other.m_Polygon.GetCount() != n) return 0;
  const std::vector<_VEKZVECTOR2> a = RegionVertices(m_Polygon), b = RegionVertices(other.m_Polygon);
  // Tries each vertex of the other region as the start. With a = A,B,C and b = C,A,B, the shift s
  // = 1 pairs all three. A reversed order is not matched.
  for (int32_t s = 0; s < n; ++s) {
    bool all = true;
    for (int32_t j = 0; j < n && all; ++j) {
      const _VEKZVECTOR2& p = a[j];
      const _VEKZVECTOR2& q = b[(s + j) % n];
      const double distance = std::hypot(p.x - q.x, p.y - q.y);
      // The tolerance scales with the length of this region's vertex, so a vertex at the origin
      // needs an exact match.
      all = distance <= std::hypot(p.x, p.y) * VekZMath::m_allowance;
    }
    if (all) return 1;
  }
  return 0;
}

int32_t VekERegion::CalcCrossPoint(double y, double* xs, int32_t capacity) const {
  const int32_t n = m_Polygon.GetCount();
  if (n < 3) return 0;
  const std::vector<_VEKZVECTOR2> v = RegionVertices(m_Polygon);
  int32_t count = 0;
  // Inserts x after the stored values not larger than it; false when there is no room.
  const auto insert = [&](double x) {
    if (count >= capacity) return false;
    int32_t at = count;
    // Equal positions are both kept, since the comparison is strict.
    while (at > 0 && xs[at - 1] > x) {
      xs[at] = xs[at - 1];
      --at;
    }
    xs[at] = x;
    ++count;
    return true;
  };
  _VEKZVECTOR2 cur = v[0];
  double e = cur.y - v[n - 1].y;  // slope of the edge arriving at cur
  // Running to n with the index wrapped includes the closing edge from the last vertex to the
  // first.
  for (int32_t i = 1; i <= n; ++i) {
    const _VEKZVECTOR2 next = v[i % n];
    double h = next.y - cur.y;
    if (y != cur.y) {
      // Strict comparisons leave out edges that end on the row; those vertices are handled by the
      // branches below, so a crossing at a vertex is not counted once per edge.
      if (y != next.y && ((cur.y < y && y < next.y) || (next.y < y && y < cur.y))) {
        // For the edge (0,0) to (10,10) and y = 4 this gives 10 + (-10)(-6)/(-10) = 4. The divisor
        // cannot be 0, as the ends lie on opposite sides of the row.
        if (!insert(next.x + (cur.x - next.x) * (y - next.y) / (cur.y - next.y))) return -1;
      }
    } else if (h == 0) {
      // A horizontal edge follows: it continues the arriving slope.
      h = -e;
      // h now has the sign opposite to the arriving edge. For the square
      // (0,0),(10,0),(10,10),(0,10) and y = 0, e = -10 becomes 10, so x = 0 is stored here and x =
      // 10 at the next vertex, whose leaving slope is also positive. If the outline went on in its
      // arriving direction after the flat edge, only the first end would be stored.
      if (!insert(cur.x)) return -1;
    } else if ((h < 0 && e < 0) || (h > 0 && e > 0)) {
      // The outline passes through the row at this vertex.
      if (!insert(cur.x)) return -1;
    }
    e = h;
    cur = next;
  }
  return count;
}

VekZString VekERegion::FormatString(const char* format) const {
  VekZString text;
  // The longest text, with an 11-character int, takes 22 bytes including the terminator.
  char head[32];
  std::snprintf(head, sizeof(head), "PointNum=%d\n", static_cast<int>(m_Polygon.GetCount()));
  text += head;
  for (int32_t i = 0; i < m_Polygon.GetCount(); ++i) {
    text += VekZVector2(m_Polygon.GetVertex(i)).FormatString(format);
    text += "\n";
  }
  return text;
}

int16_t VekERegion::Optimize(VekERegion* output) const {
  const std::vector<_VEKZVECTOR2> v = RegionVertices(m_Polygon);
  const size_t n = v.size();
  std::vector<_VEKZVECTOR2> kept;
  for (size_t i = 0; i < n; ++i) {
    const _VEKZVECTOR2& prev = v[i == 0 ? n - 1 : i - 1];
    const _VEKZVECTOR2& next = v[(i + 1) % n];
    // Tests against the original neighbours, not the ones kept so far, so dropping a vertex does
    // not affect the test of the next.
    if (!VekZVector2::IsExistOnLine(prev, v[i], next)) kept.push_back(v[i]);
  }
  return RegionSetVertices(output, kept);
}

int16_t VekERegion::Interpolate(VekERegion* output, int32_t n) const {
  const std::vector<_VEKZVECTOR2> v = RegionVertices(m_Polygon);
  const size_t count = v.size();
  std::vector<_VEKZVECTOR2> out;
  // With n = 3, k is 0.25 and the edge (0,0) to (8,4) gains (2,1), (4,2) and (6,3). The edge's end
  // is left to the next round, so four vertices become 16 without duplicates.
  const double k = n > 0 ? 1.0 / (n + 1) : 0.0;
  for (size_t i = 0; i < count; ++i) {
    out.push_back(v[i]);
    const _VEKZVECTOR2& a = v[i];
    const _VEKZVECTOR2& b = v[(i + 1) % count];
    for (int32_t m = 1; m <= n; ++m) {
      const double wa = (n + 1 - m) * k, wb = m * k;
      out.push_back({a.x * wa + b.x * wb, a.y * wa + b.y * wb});
    }
  }
  return RegionSetVertices(output, out);
}

int16_t VekERegion::Inflate(VekERegion* output, double dx, double dy) const {
  VekERegion optimized;
  // Two neighbouring edges on one line would make den 0 further down, where a rounding error in
  // num is enough to end in -1.
  const int16_t st = Optimize(&optimized);
  if (st != 0) return st;
  const std::vector<_VEKZVECTOR2> v = RegionVertices(optimized.m_Polygon);
  const size_t n = v.size();
  if (n <= 2 || (std::fabs(dx) <= kRegionTolerance && std::fabs(dy) <= kRegionTolerance)) {
    if (output == this) return 0;
    // Passes on the original vertices, including those Optimize dropped.
    return RegionSetVertices(output, RegionVertices(m_Polygon));
  }

  // Turning of the outline: positive when the stored order runs clockwise on the screen.
  _VEKZVECTOR2 prev = {v[0].x - v[n - 1].x, v[0].y - v[n - 1].y};
  double total = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const _VEKZVECTOR2 d = {v[(i + 1) % n].x - v[i].x, v[(i + 1) % n].y - v[i].y};
    const double cross = prev.x * d.y - prev.y * d.x, dot = prev.x * d.x + prev.y * d.y;
    // Signed angles are summed because a concave corner turns the other way; one corner alone
    // would not tell the direction. The square (0,0),(10,0),(10,10),(0,10) adds four quarter
    // turns, a positive total.
    total += (cross == 0.0 && dot == 0.0) ? 0.0 : std::atan2(cross, dot);
    prev = d;
  }
  const bool asStored = total > 0;

  // Each edge moved outwards by the margins, as a point and a unit direction.
  std::vector<VekZFig2Line> lines(n);
  for (size_t i = 0; i < n; ++i) {
    _VEKZVECTOR2 a = v[i], b = v[(i + 1) % n];
    // Gives every edge the clockwise direction, which the two sign choices below rely on: an edge
    // running right moves up, and one running down moves right.
    if (!asStored) std::swap(a, b);
    const double oy = a.x < b.x ? -dy : dy;
    a.y += oy;
    b.y += oy;
    // A flat edge also shifts sideways, but only along its own line, so the intersections do not
    // change.
    const double ox = b.y > a.y ? dx : -dx;
    a.x += ox;
    b.x += ox;
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    if (length == 0.0) return -1;
    lines[i] = {a.x, a.y, (b.x - a.x) / length, (b.y - a.y) / length};
  }

  std::vector<_VEKZVECTOR2> out(n);
  for (size_t i = 0; i < n; ++i) {
    const VekZFig2Line& q = lines[i];
    // Edges i - 1 and i share vertex i, so the output keeps the order of the vertices. With dx = 2
    // and dy = 1 the square's corner (0,0) becomes (-2,-1) and (10,10) becomes (12,11).
    const VekZFig2Line& r = lines[i == 0 ? n - 1 : i - 1];
    const double den = r.dy * q.dx - r.dx * q.dy;
    const double num = (r.x - q.x) * r.dy - r.dx * (r.y - q.y);
    double t = 0.0;
    if (den != 0.0) {
      t = num / den;
    } else if (num != 0.0) {
      // Parallel and apart, so there is no meeting point; when num is 0 as well, both are the same
      // line and its stored point is used.
      return -1;
    }
    out[i] = {q.x + t * q.dx, q.y + t * q.dy};
  }
  return RegionSetVertices(output, out);
}

int16_t VekERegion::CnvDistortionDst2Src(VekERegion* output, const VekZDistortionCnvReader* converter) const {
  if (converter == nullptr) return -1;
  const _VEKZVECTOR2 dstCenter = converter->GetDstCenter(), srcCenter = converter->GetSrcCenter();
  const VekZAffin* affin = converter->GetAffin();
  double angle = 0.0;
  const bool rotates = converter->GetRotateAngle(&angle);
  const VekZCnvPolyLine* curve = converter->GetCurve();
  std::vector<_VEKZVECTOR2> out = RegionVertices(m_Polygon);
  for (_VEKZVECTOR2& p : out) {
    // The steps must keep this order: offset from the destination centre, affine, rotation by the
    // negative angle, scale, then the source centre.
    _VEKZVECTOR2 d = {p.x - dstCenter.x, p.y - dstCenter.y};
    if (affin != nullptr) d = affin->Rconvert(d);
    if (rotates) {
      const double c = std::cos(-angle), s = std::sin(-angle);
      d = {d.x * c - d.y * s, d.x * s + d.y * c};
    }
    // The curve is looked up by squared radius, with no root taken: d = (3,4) asks for 25. The
    // radius is measured after the affine step, which may have changed it.
    const double scale = curve != nullptr ? curve->Convert(d.x * d.x + d.y * d.y, 0) : converter->GetScale();
    p = {scale * d.x + srcCenter.x, scale * d.y + srcCenter.y};
  }
  return RegionSetVertices(output, out);
}
