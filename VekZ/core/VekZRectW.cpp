/*
 * Rounds double rectangles to integer ones, bounds point sets and searches for a large rectangle
 * of a given ratio inside a polygon. The search casts four diagonal rays from a centre to get a
 * candidate, cuts it at the polygon points lying in it, and moves the centre in small steps while
 * the score grows enough. The geometric functions that can fail write their result only on
 * success.
 */
#include "VekZRectW.h"

#include <cmath>
#include <vector>

#include "VekZAlloc.h"
#include "VekZFig2LineP.h"
#include "VekZMath.h"
#include "VekZRecordStream.h"

namespace {

constexpr double kTol = VekZMath::m_allowance;

double Width(const _VEKZRECTW& r) { return r.right - r.left; }
double Height(const _VEKZRECTW& r) { return r.bottom - r.top; }

// The rectangle of ratio a seen from centre c: four diagonal rays cut by the polygon edges.
_VEKZRECTW RaysRect(const _VEKZVECTOR2& c, double a, const std::vector<VekZFig2LineP>& edges) {
  const double norm = std::sqrt(a * a + 1);
  const double dirs[4][2] = {{-a, -1}, {a, -1}, {a, 1}, {-a, 1}};
  _VEKZVECTOR2 hit[4];
  for (int k = 0; k < 4; ++k) {
    const double dx = dirs[k][0] / norm, dy = dirs[k][1] / norm;
    double best = 1000000.0;
    hit[k] = {0, 0};
    for (const VekZFig2LineP& e : edges) {
      // Solves centre + t * ray = edge start + s * edge direction by cross products. Both
      // directions are unit vectors, so t and s are lengths and s can be compared with e.length.
      const double A = dx * e.dy - dy * e.dx;
      const double wx = e.x - c.x, wy = e.y - c.y;
      const double cw = wx * e.dy - wy * e.dx;
      double t, s;
      if (A != 0.0) {
        t = cw / A;
        s = (wx * dy - wy * dx) / A;
      } else if (cw != 0.0) {
        continue;  // parallel
      } else {
        // The ray runs along the edge's own line, so the centre itself is the hit if s places it
        // within the edge. Dividing by the larger component avoids a zero divisor.
        t = 0.0;
        s = std::fabs(e.dx) > std::fabs(e.dy) ? (c.x - e.x) / e.dx : (c.y - e.y) / e.dy;
      }
      if (t >= 0 && s >= 0 && s <= e.length && t < best) {
        best = t;
        hit[k] = {c.x + t * dx, c.y + t * dy};
      }
    }
  }
  // Two rays bound each side; the tighter one wins, so no side passes either of its hits.
  return {std::fmax(hit[0].x, hit[3].x), std::fmax(hit[0].y, hit[1].y),
          std::fmin(hit[1].x, hit[2].x), std::fmin(hit[2].y, hit[3].y)};
}

bool TooSmall(const _VEKZRECTW& r) {
  return Width(r) <= 0 || Height(r) <= 0 || Width(r) <= kTol || Height(r) <= kTol;
}

// Area of the largest rectangle of ratio a that fits into r.
double Score(const _VEKZRECTW& r, double a) {
  const double w = Width(r), h = Height(r);
  // For a 10 x 4 rectangle and ratio 2, 10 > 8 means height is the limit: an 8 x 4 fit, area 32.
  return w > a * h ? h * h * a : w * w / a;
}

}  // namespace

int16_t VekZRectW::WriteTo(VekZRecordStream* s) const {
  const _VEKZRECTW r = *this;
  return VekZWriteRaw(s, r);
}

int16_t VekZRectW::ReadFrom(VekZRecordStream* s) {
  // Starts from the current value because r is stored back whatever the status: fields the read
  // leaves alone keep their contents.
  _VEKZRECTW r = *this;
  const int16_t st = VekZReadRaw(s, &r);
  static_cast<_VEKZRECTW&>(*this) = r;
  return st;
}

_VEKZRECT VekZRectW::CalcVekZRectInclude(const _VEKZRECTW& r) {
  // The tolerance moves each edge inwards before rounding outwards: a left edge just under 3 gives
  // 3, not 2.
  return {VekZMath::ClampToLong(std::floor(r.left + kTol)), VekZMath::ClampToLong(std::floor(r.top + kTol)),
          VekZMath::ClampToLong(std::ceil(r.right - kTol)), VekZMath::ClampToLong(std::ceil(r.bottom - kTol))};
}

_VEKZRECT VekZRectW::CalcVekZRectInside(const _VEKZRECTW& r) {
  // Here the tolerance moves edges outwards before rounding inwards, so a left edge just above 3
  // stays 3 instead of losing a pixel column.
  return {VekZMath::ClampToLong(std::ceil(r.left - kTol)), VekZMath::ClampToLong(std::ceil(r.top - kTol)),
          VekZMath::ClampToLong(std::floor(r.right + kTol)), VekZMath::ClampToLong(std::floor(r.bottom + kTol))};
}

int16_t VekZRectW::CalcIncludeRect(_VEKZRECTW* out, const _VEKZVECTOR2* p, int32_t count) {
  if (count <= 1 || !p) return kVekZFailed;
  _VEKZRECTW r{p[0].x, p[0].y, p[0].x, p[0].y};
  for (int32_t i = 1; i < count; ++i) {
    r.left = std::fmin(r.left, p[i].x);
    r.top = std::fmin(r.top, p[i].y);
    r.right = std::fmax(r.right, p[i].x);
    r.bottom = std::fmax(r.bottom, p[i].y);
  }
  // Written as a negated test so that a NaN span fails too.
  if (!(Width(r) > kTol && Height(r) > kTol)) return kVekZFailed;
  *out = r;
  return VEKZ_OK;
}

int16_t VekZRectW::CalcInsideRect(_VEKZRECTW* out, const _VEKZVECTOR2* p, int32_t count,
                                  const _VEKZRECTW* start) {
  if (count < 2 || !p) return kVekZFailed;
  _VEKZRECTW r;
  if (start) {
    r = *start;
  } else {
    const int16_t st = CalcIncludeRect(&r, p, count);
    if (st != VEKZ_OK) return st;
  }
  for (int32_t i = 0; i < count; ++i) {
    const double x = p[i].x, y = p[i].y;
    // Tests against the rectangle as already cut, so the order of the points affects the result.
    if (!(r.left <= x && x < r.right && r.top <= y && y < r.bottom)) continue;
    const double w = Width(r), h = Height(r);
    // Areas left above, below, left and right of the point; ties go to the earlier one. In a 10 x
    // 10 rectangle at the origin, point (3, 5) gives 50, 50, 30 and 70, so left becomes 3.
    const double keep[4] = {(y - r.top) * w, (r.bottom - y) * w, (x - r.left) * h, (r.right - x) * h};
    int best = 0;
    for (int k = 1; k < 4; ++k)
      if (keep[k] > keep[best]) best = k;
    switch (best) {
      case 0: r.bottom = y; break;
      case 1: r.top = y; break;
      case 2: r.right = x; break;
      default: r.left = x; break;
    }
  }
  *out = r;
  return VEKZ_OK;
}

int16_t VekZRectW::CalcInsideRect2(_VEKZRECTW* out, const _VEKZVECTOR2* p, int32_t count,
                                   double ratio, const _VEKZVECTOR2* centre) {
  if (count < 2 || !p) return kVekZFailed;
  _VEKZRECTW bounds;
  int16_t st = CalcIncludeRect(&bounds, p, count);
  if (st != VEKZ_OK) return st;
  _VEKZVECTOR2 c = centre ? *centre
                          : _VEKZVECTOR2{(bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2};
  std::vector<VekZFig2LineP> edges;
  if (!VekZTryAssign(edges, static_cast<size_t>(count))) return kVekZFailed;
  for (int32_t i = 0; i < count; ++i) {
    const _VEKZVECTOR2& a = p[i];
    const _VEKZVECTOR2& b = p[(i + 1) % count];
    const double ex = b.x - a.x, ey = b.y - a.y, len = std::sqrt(ex * ex + ey * ey);
    // A last point that repeats the first would give a meaningless closing edge; the tolerance
    // scales with the first point's distance from the origin.
    if (i == count - 1 && len <= std::sqrt(p[0].x * p[0].x + p[0].y * p[0].y) * kTol) continue;
    if (len == 0.0) continue;
    edges[i] = {a.x, a.y, ex / len, ey / len, len};
  }
  const _VEKZRECTW r0 = RaysRect(c, ratio, edges);
  if (TooSmall(r0)) return kVekZFailed;
  _VEKZRECTW r;
  st = CalcInsideRect(&r, p, count, &r0);
  if (st != VEKZ_OK) return st;

  double s = Score(r, ratio);
  for (;;) {
    const double w = Width(r), h = Height(r), m = std::fmax(w, h);
    // A rectangle shrunk to nothing cannot lead anywhere: stop with it.
    if (!(m > 0) || !(s > 0)) break;
    // The step is 1 along the longer side and proportionally less along the other. At 200 x 100
    // the steps are 1 and 0.5, and the score must grow by a factor of 1.005.
    const double dx = w / m, dy = h / m, growth = 1 + 1 / m;
    const _VEKZVECTOR2 next[4] = {{c.x, c.y - dy}, {c.x, c.y + dy}, {c.x - dx, c.y}, {c.x + dx, c.y}};
    double best = s;
    _VEKZRECTW bestRect = r;
    _VEKZVECTOR2 bestCentre = c;
    for (const _VEKZVECTOR2& n : next) {
      const _VEKZRECTW rn = RaysRect(n, ratio, edges);
      if (TooSmall(rn)) continue;
      _VEKZRECTW cut;
      if (CalcInsideRect(&cut, p, count, &rn) != VEKZ_OK) continue;
      const double sc = Score(cut, ratio);
      if (sc > best) {
        best = sc;
        bestRect = cut;
        bestCentre = n;
      }
    }
    // Without a better neighbour the quotient is 1 and the search ends. Each accepted move
    // strictly raises the score, so it cannot circle between centres.
    if (best / s < growth) break;
    c = bestCentre;
    r = bestRect;
    s = best;
  }
  *out = r;
  return VEKZ_OK;
}


// The same in a container's session.
int16_t VekZRectW::WriteTo(VekZRecordContainer* f) const {
  return VekZInSession(f, [&](VekZRecordStream* s) { return WriteTo(s); });
}

int16_t VekZRectW::ReadFrom(VekZRecordContainer* f) {
  return VekZInSession(f, [&](VekZRecordStream* s) { return ReadFrom(s); });
}
