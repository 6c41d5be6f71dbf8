/*
 * Region set algebra on bands of rows. Combining two regions cuts them into strips at every band
 * edge of either, merges the spans of each strip with a sweep, and joins a strip to the band above
 * when they touch and match. Rows collected one at a time, as for polygons, go through the span
 * builder, which sorts and merges them and uses the same joining step. Equal areas therefore end
 * up as equal band lists, which the equality and emptiness tests rely on. The C functions at the
 * end check their region handles and pass the work to these helpers.
 */
#include <algorithm>
#include <cmath>
#include <new>

#include "QDPrivate.h"

namespace {

// The spans of band-set r at row y (empty when none).
const std::vector<int32_t>& RegionSpansAt(const MacRegion& r, int32_t y) {
  // Returned by reference for rows outside the region, so the result is valid without a copy;
  // otherwise it points into r and lasts only while r's bands stay unchanged.
  static const std::vector<int32_t> kNone;
  // Bands ascend, so the first one whose bottom lies below y is the only candidate; y may still
  // fall in the gap above it.
  auto it = std::upper_bound(r.bands.begin(), r.bands.end(), y,
                             [](int32_t yy, const QDBand& b) { return yy < b.bottom; });
  if (it == r.bands.end() || y < it->top) return kNone;
  return it->xs;
}

void CombineSpans(const std::vector<int32_t>& a, const std::vector<int32_t>& b, int op,
                  std::vector<int32_t>* out) {
  out->clear();
  // Both lists are a band's edges in ascending order: walked together, every edge of either
  // is met once, in order, and the state after it decides whether the result changes there.
  size_t ia = 0, ib = 0;
  bool inA = false, inB = false, inOut = false;
  while (ia < a.size() || ib < b.size()) {
    // The smaller of the two next edges, or the one left when the other list has run out.
    const int32_t x = ib >= b.size() || (ia < a.size() && a[ia] <= b[ib]) ? a[ia] : b[ib];
    // Edges of both lists at x are consumed before the result is tested, so touching spans join:
    // [0, 5) or [5, 9) gives 0, 9 with no edge at 5.
    while (ia < a.size() && a[ia] <= x) {
      inA = !inA;
      ++ia;
    }
    while (ib < b.size() && b[ib] <= x) {
      inB = !inB;
      ++ib;
    }
    bool v = false;
    switch (op) {
      case 0: v = inA && inB; break;
      case 1: v = inA || inB; break;
      case 2: v = inA != inB; break;
      default: v = inA && !inB; break;
    }
    if (v != inOut) {
      out->push_back(x);
      inOut = v;
    }
  }
}

// Whether a band of these edges from top continues the last band of out (then it is extended
// to bottom) or is empty; otherwise the caller appends it.
bool ExtendsLastBand(MacRegion* out, int32_t top, int32_t bottom, const std::vector<int32_t>& xs) {
  if (xs.empty() || bottom <= top) return true;
  // Without this join the same area could be held as different band lists, and EqualRgn would tell
  // them apart.
  if (!out->bands.empty() && out->bands.back().bottom == top && out->bands.back().xs == xs) {
    out->bands.back().bottom = bottom;
    return true;
  }
  return false;
}

// xs is moved from only when a band is really added; the check before it reads xs in place.
void AppendBand(MacRegion* out, int32_t top, int32_t bottom, std::vector<int32_t>&& xs) {
  if (!ExtendsLastBand(out, top, bottom, xs)) out->bands.push_back(QDBand{top, bottom, std::move(xs)});
}

}  // namespace

void QDSpanBuilder::Add(int32_t y, int32_t x0, int32_t x1) {
  if (x1 <= x0) return;
  // Each span takes three consecutive entries: row, left, right.
  m_rows.push_back(y);
  m_rows.push_back(x0);
  m_rows.push_back(x1);
}

void QDSpanBuilder::AddRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  for (int32_t y = top; y < bottom; ++y) Add(y, left, right);
}

void QDSpanBuilder::Build(MacRegion* out) {
  out->bands.clear();
  size_t n = m_rows.size() / 3;
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  // Ordering by row, then by left edge, lets the merge below compare each span with the last right
  // edge alone.
  std::sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    if (m_rows[a * 3] != m_rows[b * 3]) return m_rows[a * 3] < m_rows[b * 3];
    return m_rows[a * 3 + 1] < m_rows[b * 3 + 1];
  });
  size_t i = 0;
  while (i < n) {
    int32_t y = m_rows[order[i] * 3];
    std::vector<int32_t> xs;
    while (i < n && m_rows[order[i] * 3] == y) {
      int32_t x0 = m_rows[order[i] * 3 + 1], x1 = m_rows[order[i] * 3 + 2];
      // Touching spans merge as well as overlapping ones, and the maximum keeps a contained span
      // from shortening the result: [2, 9) then [3, 5) stays [2, 9).
      if (!xs.empty() && x0 <= xs.back()) {
        xs.back() = std::max(xs.back(), x1);
      } else {
        xs.push_back(x0);
        xs.push_back(x1);
      }
      ++i;
    }
    AppendBand(out, y, y + 1, std::move(xs));
  }
  // The builder is left empty, ready to collect another region.
  m_rows.clear();
}

namespace qdi {

void SetRectRegion(MacRegion* r, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  r->bands.clear();
  if (right > left && bottom > top) r->bands.push_back(QDBand{top, bottom, {left, right}});
}

void Combine(const MacRegion& a, const MacRegion& b, int op, MacRegion* out) {
  // Between two neighbouring cuts neither region changes, so one row stands for the strip. Rows
  // [0, 10) and [5, 15) give the strips [0, 5), [5, 10) and [10, 15).
  std::vector<int32_t> ys;
  for (const QDBand& band : a.bands) {
    ys.push_back(band.top);
    ys.push_back(band.bottom);
  }
  for (const QDBand& band : b.bands) {
    ys.push_back(band.top);
    ys.push_back(band.bottom);
  }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  // Built apart from out, so out may be a or b itself.
  MacRegion result;
  std::vector<int32_t> spans;
  for (size_t i = 0; i + 1 < ys.size(); ++i) {
    CombineSpans(RegionSpansAt(a, ys[i]), RegionSpansAt(b, ys[i]), op, &spans);
    if (!ExtendsLastBand(&result, ys[i], ys[i + 1], spans)) result.bands.push_back(QDBand{ys[i], ys[i + 1], spans});
  }
  out->bands = std::move(result.bands);
}

void RegionBounds(const MacRegion& r, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  if (r.bands.empty()) {
    *left = *top = *right = *bottom = 0;
    return;
  }
  *top = r.bands.front().top;
  *bottom = r.bands.back().bottom;
  *left = INT32_MAX;
  *right = INT32_MIN;
  // Spans are sorted within a band, so its first and last edges are its extremes; this needs every
  // band to hold a span.
  for (const QDBand& b : r.bands) {
    *left = std::min(*left, b.xs.front());
    *right = std::max(*right, b.xs.back());
  }
}

}  // namespace qdi

extern "C" {

// Answers null when memory runs out; the caller owns the region and frees it with DisposeRgn.
RgnHandle NewRgn() { return new (std::nothrow) MacRegion; }
void DisposeRgn(RgnHandle rgn) { delete rgn; }
void SetEmptyRgn(RgnHandle rgn) {
  if (rgn) rgn->bands.clear();
}
void RectRgn(RgnHandle rgn, const Rect* r) {
  if (rgn && r) qdi::SetRectRegion(rgn, r->left, r->top, r->right, r->bottom);
}
void SetRectRgn(RgnHandle rgn, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  if (rgn) qdi::SetRectRegion(rgn, left, top, right, bottom);
}
void CopyRgn(RgnHandle src, RgnHandle dst) {
  if (src && dst && src != dst) dst->bands = src->bands;
}
void SectRgn(RgnHandle a, RgnHandle b, RgnHandle dst) {
  if (a && b && dst) qdi::Combine(*a, *b, 0, dst);
}
void UnionRgn(RgnHandle a, RgnHandle b, RgnHandle dst) {
  if (a && b && dst) qdi::Combine(*a, *b, 1, dst);
}
void XorRgn(RgnHandle a, RgnHandle b, RgnHandle dst) {
  if (a && b && dst) qdi::Combine(*a, *b, 2, dst);
}
void DiffRgn(RgnHandle a, RgnHandle b, RgnHandle dst) {
  if (a && b && dst) qdi::Combine(*a, *b, 3, dst);
}
void OffsetRgn(RgnHandle rgn, int16_t dh, int16_t dv) {
  if (!rgn) return;
  // Shifting everything by the same amount keeps order and gaps, so no rebuilding is needed.
  for (QDBand& b : rgn->bands) {
    b.top += dv;
    b.bottom += dv;
    for (int32_t& x : b.xs) x += dh;
  }
}
Boolean PtInRgn(Point pt, RgnHandle rgn) {
  if (!rgn) return false;
  const std::vector<int32_t>& xs = RegionSpansAt(*rgn, pt.v);
  for (size_t i = 0; i + 1 < xs.size(); i += 2) {
    if (pt.h >= xs[i] && pt.h < xs[i + 1]) return true;
  }
  return false;
}
// True when at least one pixel is shared; an empty rectangle is in no region.
Boolean RectInRgn(const Rect* r, RgnHandle rgn) {
  if (!r || !rgn) return false;
  MacRegion rr, out;
  qdi::SetRectRegion(&rr, r->left, r->top, r->right, r->bottom);
  qdi::Combine(rr, *rgn, 0, &out);
  return !out.bands.empty();
}
Boolean EqualRgn(RgnHandle a, RgnHandle b) {
  if (!a || !b) return false;
  if (a->bands.size() != b->bands.size()) return false;
  for (size_t i = 0; i < a->bands.size(); ++i) {
    const QDBand &x = a->bands[i], &y = b->bands[i];
    if (x.top != y.top || x.bottom != y.bottom || x.xs != y.xs) return false;
  }
  return true;
}
Boolean EmptyRgn(RgnHandle rgn) { return !rgn || rgn->bands.empty(); }
Rect* GetRegionBounds(RgnHandle rgn, Rect* bounds) {
  // A null or empty region answers the all-zero rectangle. Edges are held in 32 bits and are
  // clamped to fit the 16-bit fields.
  int32_t l = 0, t = 0, r = 0, b = 0;
  if (rgn) qdi::RegionBounds(*rgn, &l, &t, &r, &b);
  bounds->left = int16_t(qdi::Clamp16(l));
  bounds->top = int16_t(qdi::Clamp16(t));
  bounds->right = int16_t(qdi::Clamp16(r));
  bounds->bottom = int16_t(qdi::Clamp16(b));
  return bounds;
}

void PolygonRgn(RgnHandle rgn, const Point* points, int32_t count) {
  if (!rgn) return;
  rgn->bands.clear();
  if (!points || count < 3) return;
  int32_t minY = INT32_MAX, maxY = INT32_MIN;
  for (int32_t i = 0; i < count; ++i) {
    minY = std::min<int32_t>(minY, points[i].v);
    maxY = std::max<int32_t>(maxY, points[i].v);
  }
  QDSpanBuilder builder;
  std::vector<double> crossings;
  for (int32_t y = minY; y < maxY; ++y) {
    // Vertices have whole coordinates, so a row's centre never meets one, and the closed outline
    // crosses it an even number of times.
    double yc = y + 0.5;
    crossings.clear();
    for (int32_t i = 0; i < count; ++i) {
      const Point& p = points[i];
      // The remainder joins the last point back to the first.
      const Point& q = points[(i + 1) % count];
      if (p.v == q.v) continue;
      double y0 = p.v, y1 = q.v;
      if ((yc >= y0 && yc < y1) || (yc >= y1 && yc < y0)) {
        // Linear interpolation along the edge: from (h 0, v 0) to (h 10, v 4), row 1 has its
        // centre at 1.5 and crosses at 3.75.
        crossings.push_back(p.h + (yc - y0) * (q.h - p.h) / (y1 - y0));
      }
    }
    std::sort(crossings.begin(), crossings.end());
    // Pairs of sorted crossings bound the inside, which is the even-odd rule. Crossings 2.5 and
    // 4.6 give the span [2, 5), pixels 2 to 4.
    for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
      // A pixel is inside when its centre is.
      builder.Add(y, int32_t(std::ceil(crossings[i] - 0.5)), int32_t(std::ceil(crossings[i + 1] - 0.5)));
    }
  }
  builder.Build(rgn);
}

int32_t GetRegionRects(RgnHandle rgn, Rect* rects, int32_t max) {
  if (!rgn) return 0;
  int32_t n = 0;
  for (const QDBand& b : rgn->bands) {
    // n keeps counting past max, so a call with null rects answers the size of the array needed.
    for (size_t i = 0; i + 1 < b.xs.size(); i += 2, ++n) {
      if (rects && n < max) {
        rects[n] = Rect{int16_t(qdi::Clamp16(b.top)), int16_t(qdi::Clamp16(b.xs[i])),
                        int16_t(qdi::Clamp16(b.bottom)), int16_t(qdi::Clamp16(b.xs[i + 1]))};
      }
    }
  }
  return n;
}

}  // extern "C"
