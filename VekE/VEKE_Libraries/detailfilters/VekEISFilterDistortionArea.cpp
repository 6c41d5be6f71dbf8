/*
 * Estimates how far the conversion shifts pixels within a destination rectangle, so that a pull
 * can size its source window. CalcSrcReferenceArea collects tracer points on the rectangle's
 * outline and on circles about the destination centre, using the nearest and farthest squared
 * distances to choose the radii. It then maps each point to the source and keeps the extremes of
 * source minus destination. The result is a sample, not a proof, so the pull still checks each
 * position against its window.
 */
#include <algorithm>
#include <cmath>

#include "VekEISFilterDistortion.h"
#include "VekZFig2PolyLine.h"

void VekEISFilterDistortion::AddTracerPoint(VekZListTemplate<VekZVector2>* list, const _VEKZVECTOR2& centre,
                                            const double& radius, const VekZRectW& rect) {
  const double r = radius;
  const auto inside = [&rect](double x, double y) {
    // Half open, like pixel rectangles: a point on the right or bottom edge is not inside.
    return rect.left <= x && x < rect.right && rect.top <= y && y < rect.bottom;
  };
  const VekZVector2 axis[4] = {{centre.x - r, centre.y}, {centre.x + r, centre.y}, {centre.x, centre.y - r},
                               {centre.x, centre.y + r}};
  for (const VekZVector2& p : axis)
    if (inside(p.x, p.y)) list->InsBottom(p);
  // A circle of radius 0 is just its centre, already handled by the axis points.
  if (!(r > 0)) return;
  const VekZFig2PolyLine outline(rect);
  for (int32_t i = 0; i < outline.GetCount(); ++i) {
    const VekZFig2LineP e = outline.GetSegment(i);
    const double ox = e.x - centre.x, oy = e.y - centre.y;
    // Solves for the distance along the edge at which it meets the circle. An edge from (0, 0)
    // along x, centre (10, 3) and r = 5 give b = -20, delta = 64 and roots 6 and 14.
    const double b = 2.0 * (e.dx * ox + e.dy * oy);
    const double delta = b * b - 4.0 * (ox * ox + oy * oy - r * r);
    double roots[2];
    int32_t n = 0;
    if (delta > 0) {
      const double s = std::sqrt(delta);
      roots[n++] = (-b - s) / 2.0;
      roots[n++] = (s - b) / 2.0;
    } else if (delta == 0) {
      roots[n++] = -b / 2.0;
    }
    for (int32_t k = 0; k < n; ++k)
      if (roots[k] >= 0 && roots[k] <= e.length) list->InsBottom(VekZVector2(e.x + roots[k] * e.dx, e.y + roots[k] * e.dy));
  }
}

double VekEISFilterDistortion::CalcNearestLen2(const VekZVector2& p, const VekZListTemplate<VekZVector2>& list) {
  const int32_t n = list.GetNum();
  if (n <= 0) return -1.0;
  double best = 0;
  for (int32_t i = 0; i < n; ++i) {
    const VekZVector2& q = *list.GetValue(i);
    const double d = (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y);
    if (i == 0 || d < best) best = d;
  }
  return best;
}

double VekEISFilterDistortion::CalcFarestLen2(const VekZVector2& p, const VekZListTemplate<VekZVector2>& list) {
  const int32_t n = list.GetNum();
  if (n <= 0) return -1.0;
  double best = 0;
  for (int32_t i = 0; i < n; ++i) {
    const VekZVector2& q = *list.GetValue(i);
    best = std::max(best, (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y));
  }
  return best;
}

void VekEISFilterDistortion::CalcSrcReferenceArea(const VekZDistortionCnv& cnv, const VekZRectW& rect, double* minDx,
                                                  double* maxDx, double* minDy, double* maxDy) {
  const _VEKZVECTOR2 c = cnv.m_od;
  VekZListTemplate<VekZVector2> list;
  list.InsBottom(VekZVector2(rect.left, rect.top));
  list.InsBottom(VekZVector2(rect.right, rect.top));
  list.InsBottom(VekZVector2(rect.right, rect.bottom));
  list.InsBottom(VekZVector2(rect.left, rect.bottom));
  if (rect.left < c.x && c.x < rect.right) {
    list.InsBottom(VekZVector2(c.x, rect.top));
    list.InsBottom(VekZVector2(c.x, rect.bottom));
  }
  if (rect.top < c.y && c.y < rect.bottom) {
    list.InsBottom(VekZVector2(rect.left, c.y));
    list.InsBottom(VekZVector2(rect.right, c.y));
  }
  const bool centreInside = rect.left <= c.x && c.x < rect.right && rect.top <= c.y && c.y < rect.bottom;
  // With the centre inside, circles start at radius 0; the outline points alone would miss the
  // middle.
  const double near2 = centreInside ? 0.0 : CalcNearestLen2(VekZVector2(c), list);
  const double far2 = CalcFarestLen2(VekZVector2(c), list);
  if (cnv.m_bValidConvert) {
    const VekZCnvPolyLine& table = cnv.m_Dst2SrcCurve;
    for (int32_t i = 0; i < table.GetCount(); ++i) {
      const double x = table.GetPoint(i).x;
      // Table positions are squared radii, hence the root.
      if (near2 <= x && x <= far2) AddTracerPoint(&list, c, std::sqrt(x), rect);
    }
  }
  const double nearR = std::sqrt(near2), farR = std::sqrt(far2);
  // Counted steps: the radii are nearR + 32 k, and a huge rectangle still ends.
  for (int64_t k = 0; nearR + 32.0 * static_cast<double>(k) <= farR && k < (int64_t{1} << 24); ++k)
    AddTracerPoint(&list, c, nearR + 32.0 * static_cast<double>(k), rect);

  double lx = 0, hx = 0, ly = 0, hy = 0;
  for (int32_t i = 0; i < list.GetNum(); ++i) {
    const VekZVector2& p = *list.GetValue(i);
    const _VEKZVECTOR2 s = cnv.PointDst2Src(p);
    const double dx = s.x - p.x, dy = s.y - p.y;
    // The first point sets all four limits; starting from 0 would widen the range when every shift
    // has the same sign.
    if (i == 0) {
      lx = hx = dx;
      ly = hy = dy;
    } else {
      lx = std::min(lx, dx);
      hx = std::max(hx, dx);
      ly = std::min(ly, dy);
      hy = std::max(hy, dy);
    }
  }
  *minDx = lx;
  *maxDx = hx;
  *minDy = ly;
  *maxDy = hy;
}
