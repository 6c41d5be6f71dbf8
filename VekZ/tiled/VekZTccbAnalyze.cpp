// Mask growth, histograms, centre of gravity, perimeter, area and marker drawing of the
// analysis tools. The outlines are in VekZTccbOutline.cpp.
#include "VekZTccbAnalyze.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "VekZStatus.h"
#include "VekZTccb.h"
#include "VekZTccbAnalyzeCursor.h"

std::atomic<VekZTccbAnalyze::AddBitmapLayerFunc> VekZTccbAnalyze::s_AddBitmapLayer{nullptr};

namespace {

// One pending row of a growth step: the steps at (i, row - 1) for i = next .. right (phase
// 0), then at (i, row + 1) for i = left .. right (phase 1).
struct AnalyzeGrowFrame {
  int32_t row;
  int32_t left;
  int32_t right;
  int32_t next;
  uint8_t phase;
};

}  // namespace

int16_t VekZTccbAnalyze::CreateMaskTccb(int32_t x, int32_t y, VekZTccb* src, const _VEKZRECT& limit,
                                        _VEKZRECT* bounds, VekZTccb* mask, JudgeFunc judge, void* user,
                                        int64_t* count) {
  if (!src || !mask || !bounds || !judge) return -1;
  VekZTccb* visit = mask->CreateCompatibleTccb(-1, 0, nullptr);
  if (!visit) return -1;
  _VEKZPIXEL32 def{0, 0, 0, 0};
  visit->GetPixel(0, 0, &def);
  int16_t st = 0;
  if (def.a != 0) {
    st = -2;
  } else {
    *bounds = kEmptyBounds;
    if (count) *count = 0;
    st = _CreateMaskTccb(x, y, src, limit, bounds, mask, judge, user, count, visit);
  }
  visit->DisposeMySelf();
  return st;
}

int16_t VekZTccbAnalyze::_CreateMaskTccb(int32_t x, int32_t y, VekZTccb* src, const _VEKZRECT& limit,
                                         _VEKZRECT* bounds, VekZTccb* mask, JudgeFunc judge, void* user,
                                         int64_t* count, VekZTccb* visit) {
  if (!src || !mask || !bounds || !judge || !visit) return -1;
  // src and mask may be one buffer: it is then read and written through the one cursor.
  VekZTccbAnalyzeCursor marks(visit, true);
  VekZTccbAnalyzeCursor maskCursor(mask, true);
  VekZTccbAnalyzeCursor srcCursor(src, false);
  VekZTccbAnalyzeCursor& source = src == mask ? maskCursor : srcCursor;

  auto markAt = [&](int32_t px, int32_t py) -> uint8_t {
    _VEKZPIXEL32 m{0, 0, 0, 0};
    marks.Get(px, py, &m);
    return m.a;
  };
  auto setMark = [&](int32_t px, int32_t py, uint8_t value) { marks.SetAlpha(px, py, value); };
  // Decides an unexamined position: true when accepted (mark 255, mask written, counted).
  auto decide = [&](int32_t px, int32_t py) -> bool {
    _VEKZPIXEL32 s{0, 0, 0, 0}, out{0, 0, 0, 0};
    source.Get(px, py, &s);
    if (!judge(s, &out, user)) {
      setMark(px, py, 1);
      return false;
    }
    setMark(px, py, 255);
    maskCursor.Set(px, py, out);
    if (count) ++*count;
    return true;
  };

  std::vector<AnalyzeGrowFrame> frames;
  // One step at (sx, sy): the run of accepted positions around it; a run that accepted
  // something new leaves a frame for its neighbouring rows. False when memory ran out.
  auto step = [&](int32_t sx, int32_t sy) -> bool {
    const uint8_t mark = markAt(sx, sy);
    if (mark == 1) return true;
    bool fresh = false;
    if (mark == 0) {
      if (!decide(sx, sy)) return true;
      fresh = true;
    }
    int32_t runLeft = sx, runRight = sx;
    for (int64_t i = int64_t{sx} - 1; i >= limit.left; --i) {
      const uint8_t m = markAt(static_cast<int32_t>(i), sy);
      if (m == 1 || m == 255 || !decide(static_cast<int32_t>(i), sy)) break;
      fresh = true;
      runLeft = static_cast<int32_t>(i);
    }
    for (int64_t i = int64_t{sx} + 1; i < limit.right; ++i) {
      const uint8_t m = markAt(static_cast<int32_t>(i), sy);
      if (m == 1 || m == 255 || !decide(static_cast<int32_t>(i), sy)) break;
      fresh = true;
      runRight = static_cast<int32_t>(i);
    }
    bounds->left = std::min(bounds->left, runLeft);
    bounds->right = std::max(bounds->right, runRight + 1);
    if (!fresh) return true;
    bounds->top = std::min(bounds->top, sy);
    bounds->bottom = std::max(bounds->bottom, sy + 1);
    try {
      frames.push_back(AnalyzeGrowFrame{sy, runLeft, runRight, runLeft, 0});
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  };

  // The frames are visited in the order a recursive growth would take, each position of a
  // run's neighbouring rows in turn, without the depth of a call stack.
  if (!step(x, y)) return VEKZ_ERR_NO_MEMORY;
  while (!frames.empty()) {
    AnalyzeGrowFrame& f = frames.back();
    if (f.phase == 0) {
      if (int64_t{f.row} - 1 >= limit.top && f.next <= f.right) {
        const int32_t sx = f.next++, sy = f.row - 1;
        if (!step(sx, sy)) return VEKZ_ERR_NO_MEMORY;
        continue;
      }
      f.phase = 1;
      f.next = f.left;
    }
    if (int64_t{f.row} + 1 < limit.bottom && f.next <= f.right) {
      const int32_t sx = f.next++, sy = f.row + 1;
      if (!step(sx, sy)) return VEKZ_ERR_NO_MEMORY;
      continue;
    }
    frames.pop_back();
  }
  return 0;
}

int32_t VekZTccbAnalyze::CreateHistogram(VekZTccb* tccb, const _VEKZRECT& rect, ValueFunc value,
                                         VekZBuffer<int32_t>* hist, int32_t* mean, int32_t first, int32_t last) {
  if (!hist) return 0;
  const int64_t len = int64_t{last} - first;
  if (len < 0 || len + 3 > INT32_MAX) return 0;
  int32_t* h = hist->Alloc(static_cast<int32_t>(len + 3));
  if (!h) return 0;
  std::fill(h, h + len + 3, 0);
  if (!tccb || !value || rect.top >= rect.bottom) return 0;
  // The sum is kept in 64 bits: 24 million pixels of value 255 overflow 32.
  int64_t sum = 0;
  int32_t inRange = 0;
  VekZTccbAnalyzeEachPixel(tccb, rect, [&](int32_t, int32_t, const _VEKZPIXEL32& p) {
    const int32_t v = value(p);
    if (v >= first && v <= last) {
      ++h[v - first];
      sum += v;
      ++inRange;
    } else if (v > last) {
      ++h[len + 2];
    } else if (v != kNoValue) {
      ++h[len + 1];
    }
  });
  if (inRange > 0 && mean) *mean = static_cast<int32_t>(sum / inRange);
  return inRange;
}

double VekZTccbAnalyze::CalcValiance(const int32_t* counters, int32_t n, int32_t mean, int32_t first) {
  if (!counters || n < 1) return std::nan("");
  // Sums in 64 bits: a 24-megapixel histogram overflows 32-bit sums of squares.
  int64_t weighted = 0, total = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t d = int64_t{first} + i - mean;
    weighted += int64_t{counters[i]} * d * d;
    total += counters[i];
  }
  return static_cast<double>(weighted) / static_cast<double>(total);
}

VekZPoint VekZTccbAnalyze::CalcCenterOfGravity(VekZTccb* tccb, const _VEKZRECT& rect, ValueFunc value) {
  const VekZPoint none(INT32_MIN, INT32_MIN);
  if (!tccb || !value || rect.top >= rect.bottom) return none;
  double sw = 0, sx = 0, sy = 0;
  VekZTccbAnalyzeEachPixel(tccb, rect, [&](int32_t x, int32_t y, const _VEKZPIXEL32& p) {
    const int32_t w = value(p);
    if (w < 0) return;
    // Products in 64 bits: a large weight far from the origin overflows 32.
    sw += w;
    sx += static_cast<double>(int64_t{x} * w);
    sy += static_cast<double>(int64_t{y} * w);
  });
  if (sw == 0) return none;
  return VekZPoint(static_cast<int32_t>(sx / sw), static_cast<int32_t>(sy / sw));
}

double VekZTccbAnalyze::CalcPerimeter(const _VEKZPOINT* points, int32_t count) {
  if (!points || count < 1) return 0;
  int32_t n = count;
  if (n > 1 && points[n - 1].x == points[0].x && points[n - 1].y == points[0].y) --n;
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    const _VEKZPOINT& p = points[i];
    const _VEKZPOINT& q = points[i + 1 < n ? i + 1 : 0];
    const int64_t a = std::llabs(int64_t{q.x} - p.x), b = std::llabs(int64_t{q.y} - p.y);
    if (a == 0)
      sum += static_cast<double>(b);
    else if (b == 0)
      sum += static_cast<double>(a);
    else if (a == b)
      sum += static_cast<double>(a) * 1.41421356;
    else
      sum += std::sqrt(static_cast<double>(a) * a + static_cast<double>(b) * b);
  }
  return sum;
}

uint8_t VekZTccbAnalyze::Jugde4CalcArea(const _VEKZPIXEL32& src, _VEKZPIXEL32* mask, void*) {
  if (!mask || src.a != 0) return 0;
  *mask = _VEKZPIXEL32{255, 0, 0, 255};
  return 1;
}

int32_t VekZTccbAnalyze::Jugde4CenterOfGravity(const _VEKZPIXEL32& pixel) {
  return pixel.b == 255 && pixel.a == 255 ? 0 : 1;
}

int64_t VekZTccbAnalyze::CalcArea(const _VEKZPOINT* points, int32_t count, VekZTccb* tccb, VekZPoint* centre) {
  if (!points || count < 1 || !tccb) return 0;
  VekZTccb* work = tccb->CreateCompatibleTccb(-1, 0, nullptr);
  if (!work) return -1;
  _VEKZPIXEL32 def{0, 0, 0, 0};
  work->GetPixel(0, 0, &def);
  if (def.a != 0) {
    work->DisposeMySelf();
    return -2;
  }
  // A polygon of one point (or of one point repeated) is that pixel: a single point is
  // kept though it equals the last.
  int32_t n = count;
  if (n > 1 && points[n - 1].x == points[0].x && points[n - 1].y == points[0].y) --n;
  const _VEKZPIXEL32 outline{0, 0, 255, 255};
  for (int32_t i = 0; i < n; ++i) DrawLine(work, points[i], points[i + 1 < n ? i + 1 : 0], outline);

  // The fill from a corner of the grown valid rectangle marks everything outside the
  // outline; a 4-connected fill cannot cross a line drawn one pixel per step.
  const _VEKZRECT v = work->GetValidRect();
  const _VEKZRECT grown{v.left - 1, v.top - 1, v.right + 1, v.bottom + 1};
  int64_t outside = 0;
  _VEKZRECT filled = kEmptyBounds;
  const int16_t st =
      CreateMaskTccb(grown.left, grown.top, work, grown, &filled, work, Jugde4CalcArea, nullptr, &outside);
  int64_t area = st;
  if (st == 0) {
    area = VekZRect::Width(grown) * VekZRect::Height(grown) - outside;
    if (centre) *centre = CalcCenterOfGravity(work, filled, Jugde4CenterOfGravity);
  }
  work->DisposeMySelf();
  return area;
}

void VekZTccbAnalyze::DrawLine(VekZTccb* tccb, const _VEKZPOINT& from, const _VEKZPOINT& to,
                               const _VEKZPIXEL32& colour) {
  if (!tccb) return;
  const int64_t dx = int64_t{from.x} - to.x, dy = int64_t{from.y} - to.y;
  if (std::llabs(dx) < std::llabs(dy)) {
    const _VEKZPOINT& a = from.y < to.y ? from : to;
    const _VEKZPOINT& b = from.y < to.y ? to : from;
    const double slope = static_cast<double>(dx) / static_cast<double>(dy);
    double x = a.x;
    for (int64_t y = a.y; y <= b.y; ++y, x += slope)
      tccb->SetPixel(static_cast<int32_t>(x + 0.5), static_cast<int32_t>(y), &colour);
  } else {
    const _VEKZPOINT& a = from.x < to.x ? from : to;
    const _VEKZPOINT& b = from.x < to.x ? to : from;
    const double slope = dx != 0 ? static_cast<double>(dy) / static_cast<double>(dx) : 0.0;
    double y = a.y;
    for (int64_t x = a.x; x <= b.x; ++x, y += slope)
      tccb->SetPixel(static_cast<int32_t>(x), static_cast<int32_t>(y + 0.5), &colour);
  }
}

void VekZTccbAnalyze::DrawRect(VekZTccb* tccb, const _VEKZRECT& rect, const _VEKZPIXEL32& colour) {
  const _VEKZPOINT lt{rect.left, rect.top}, lb{rect.left, rect.bottom};
  const _VEKZPOINT rb{rect.right, rect.bottom}, rt{rect.right, rect.top};
  DrawLine(tccb, lt, lb, colour);
  DrawLine(tccb, lb, rb, colour);
  DrawLine(tccb, rb, rt, colour);
  DrawLine(tccb, rt, lt, colour);
}

void VekZTccbAnalyze::DrawCross(VekZTccb* tccb, const _VEKZPOINT& centre, const _VEKZPIXEL32& colour,
                                int32_t radius) {
  const int32_t x = centre.x, y = centre.y, r = radius;
  DrawLine(tccb, _VEKZPOINT{x - r, y - r}, _VEKZPOINT{x + r, y + r}, colour);
  DrawLine(tccb, _VEKZPOINT{x - r, y + r}, _VEKZPOINT{x + r, y - r}, colour);
}
