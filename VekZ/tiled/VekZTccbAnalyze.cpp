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

// The scan-line growth of _CreateMaskTccb over cursors on its three buffers (src and mask may
// be one buffer, read and written through one cursor). Positions are read and decided by
// address within a block, a block's worth at a time; a position whose block cannot be
// locked goes through the cursors' single-pixel access, whose failures the growth ignores.
class AnalyzeGrow {
 public:
  AnalyzeGrow(VekZTccb* src, VekZTccb* mask, VekZTccb* visit, const _VEKZRECT& limit, _VEKZRECT* bounds,
              VekZTccbAnalyze::JudgeFunc judge, void* user, int64_t* count)
      : m_Marks(visit, true),
        m_MaskCursor(mask, true),
        m_SrcCursor(src, false),
        m_Source(src == mask ? m_MaskCursor : m_SrcCursor),
        m_pVisit(visit),
        m_pMask(mask),
        m_Limit(limit),
        m_pBounds(bounds),
        m_Judge(judge),
        m_pUser(user),
        m_pCount(count) {}

  // The growth from the seed: 0 or -10003 when the work list cannot grow.
  int16_t Run(int32_t x, int32_t y) {
    if (!Step(x, y)) return VEKZ_ERR_NO_MEMORY;
    // The frames are visited in the order a recursive growth would take, each position of a
    // run's neighbouring rows in turn, without the depth of a call stack.
    while (!m_Frames.empty()) {
      AnalyzeGrowFrame& f = m_Frames.back();
      if (f.phase == 0) {
        if (int64_t{f.row} - 1 >= m_Limit.top) {
          Settle(f, f.row - 1);
          if (f.next <= f.right) {
            const int32_t sx = f.next++, sy = f.row - 1;
            if (!Step(sx, sy)) return VEKZ_ERR_NO_MEMORY;
            continue;
          }
        }
        f.phase = 1;
        f.next = f.left;
      }
      if (int64_t{f.row} + 1 < m_Limit.bottom) {
        Settle(f, f.row + 1);
        if (f.next <= f.right) {
          const int32_t sx = f.next++, sy = f.row + 1;
          if (!Step(sx, sy)) return VEKZ_ERR_NO_MEMORY;
          continue;
        }
      }
      m_Frames.pop_back();
    }
    return 0;
  }

 private:
  uint8_t Mark(int32_t px, int32_t py) {
    _VEKZPIXEL32 m{0, 0, 0, 0};
    m_Marks.Get(px, py, &m);
    return m.a;
  }
  static bool Examined(uint8_t mark) { return mark == 1 || mark == 255; }

  // One step at (sx, sy): the run of accepted positions around it; a run that accepted
  // something new leaves a frame for its neighbouring rows. False when memory ran out.
  bool Step(int32_t sx, int32_t sy) {
    const uint8_t mark = Mark(sx, sy);
    if (mark == 1) return true;
    bool fresh = false;
    if (mark == 0) {
      if (Walk(sx, sy, 1, 1) == 0) return true;
      fresh = true;
    }
    const int64_t left = Walk(int64_t{sx} - 1, sy, -1, int64_t{sx} - m_Limit.left);
    const int64_t right = Walk(int64_t{sx} + 1, sy, 1, int64_t{m_Limit.right} - 1 - sx);
    const int32_t runLeft = static_cast<int32_t>(sx - left), runRight = static_cast<int32_t>(sx + right);
    fresh = fresh || left > 0 || right > 0;
    m_pBounds->left = std::min(m_pBounds->left, runLeft);
    m_pBounds->right = std::max(m_pBounds->right, runRight + 1);
    if (!fresh) return true;
    m_pBounds->top = std::min(m_pBounds->top, sy);
    m_pBounds->bottom = std::max(m_pBounds->bottom, sy + 1);
    try {
      m_Frames.push_back(AnalyzeGrowFrame{sy, runLeft, runRight, runLeft, 0});
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // Decides up to n positions from x on row y going by d (1 or -1), stopping at a position
  // examined before or rejected (which is marked 1): the number accepted (each marked 255,
  // its mask pixel written and counted).
  int64_t Walk(int64_t x, int32_t y, int32_t d, int64_t n) {
    int64_t done = 0;
    while (done < n) {
      const int32_t px = static_cast<int32_t>(x + d * done);
      unsigned char *pm, *ps, *pk;
      int32_t rm, rs, rk;
      if (m_Marks.Reach(px, y, &pm, &rm) || m_Source.Reach(px, y, &ps, &rs) || m_MaskCursor.Reach(px, y, &pk, &rk)) {
        // Through the single-pixel access, as far as it goes.
        const uint8_t m = Mark(px, y);
        if (Examined(m) || !DecidePixel(px, y)) return done;
        ++done;
        continue;
      }
      // Positions left in all three blocks in the walk's direction.
      int64_t avail = d > 0 ? std::min({rm, rs, rk})
                            : std::min({m_Marks.BlockWidth() - rm, m_Source.BlockWidth() - rs,
                                        m_MaskCursor.BlockWidth() - rk}) + 1;
      avail = std::min(avail, n - done);
      bool marksChanged = false, maskChanged = false, stop = false;
      int64_t k = 0, accepted = 0;
      for (; k < avail; ++k, pm += 4 * d, ps += 4 * d, pk += 4 * d) {
        if (Examined(pm[3])) {
          stop = true;
          break;
        }
        _VEKZPIXEL32 s, out{0, 0, 0, 0};
        std::memcpy(&s, ps, 4);
        const uint8_t verdict = m_Judge(s, &out, m_pUser) ? 255 : 1;
        marksChanged |= pm[3] != verdict;
        pm[3] = verdict;
        if (verdict == 1) {
          ++k;
          stop = true;
          break;
        }
        if (std::memcmp(pk, &out, 4) != 0) {
          std::memcpy(pk, &out, 4);
          maskChanged = true;
        }
        ++accepted;
        if (m_pCount) ++*m_pCount;
      }
      // k positions were decided (the last one rejected when accepted < k).
      Touch(&m_Marks, m_pVisit, px, y, d, k, marksChanged);
      Touch(&m_MaskCursor, m_pMask, px, y, d, accepted, maskChanged);
      done += accepted;
      if (stop) return done;
    }
    return done;
  }

  // The old single-pixel decision: true when accepted.
  bool DecidePixel(int32_t px, int32_t py) {
    _VEKZPIXEL32 s{0, 0, 0, 0}, out{0, 0, 0, 0};
    m_Source.Get(px, py, &s);
    if (!m_Judge(s, &out, m_pUser)) {
      m_Marks.SetAlpha(px, py, 1);
      return false;
    }
    m_Marks.SetAlpha(px, py, 255);
    m_MaskCursor.Set(px, py, out);
    if (m_pCount) ++*m_pCount;
    return true;
  }

  // After n pixels from px by d were written through an address: the valid rectangle takes
  // them, and their block is given back modified when one changed.
  static void Touch(VekZTccbCursor* cursor, VekZTccb* tccb, int32_t px, int32_t y, int32_t d, int64_t n,
                    bool changed) {
    if (n <= 0) return;
    const int32_t last = static_cast<int32_t>(px + d * (n - 1));
    const _VEKZRECT r{std::min(px, last), y, std::max(px, last) + 1, y + 1};
    const _VEKZRECT& v = tccb->m_ValidRect;
    if (r.left < v.left || r.right > v.right || r.top < v.top || r.bottom > v.bottom) tccb->UpdateValidRect(r);
    unsigned char* p;
    if (changed) cursor->Reach(px, y, &p, nullptr, true);
  }

  // Passes over the positions of the frame's row (row y) from f.next whose step would change
  // nothing: those rejected, and those accepted whose neighbours in the row are examined or
  // outside the limit (they only widen the bounds by themselves). Stops at the first other
  // position (or past f.right).
  void Settle(AnalyzeGrowFrame& f, int32_t y) {
    while (f.next <= f.right) {
      const int32_t x = f.next;
      unsigned char* p;
      int32_t run;
      if (m_Marks.Reach(x, y, &p, &run)) return;
      const int32_t offset = m_Marks.BlockWidth() - run;
      const int64_t n = std::min<int64_t>(run, int64_t{f.right} - x + 1);
      bool leftBlock = false;
      for (int64_t i = 0; i < n; ++i) {
        const uint8_t m = p[i * 4 + 3];
        const int32_t px = static_cast<int32_t>(x + i);
        if (m == 1) continue;
        if (m == 0) {
          f.next = px;
          return;
        }
        bool outside = false;
        if (px - int64_t{1} >= m_Limit.left) {
          const bool inBlock = offset + i > 0;
          outside |= !inBlock;
          if (!Examined(inBlock ? p[i * 4 - 1] : Mark(px - 1, y))) {
            f.next = px;
            return;
          }
        }
        if (px + int64_t{1} < m_Limit.right) {
          const bool inBlock = i + 1 < run;
          outside |= !inBlock;
          if (!Examined(inBlock ? p[i * 4 + 7] : Mark(px + 1, y))) {
            f.next = px;
            return;
          }
        }
        m_pBounds->left = std::min(m_pBounds->left, px);
        m_pBounds->right = std::max(m_pBounds->right, px + 1);
        if (outside) {
          // Another block was reached: this one is reached again.
          f.next = px + 1;
          leftBlock = true;
          break;
        }
      }
      if (!leftBlock) f.next = static_cast<int32_t>(x + n);
    }
  }

  VekZTccbCursor m_Marks;
  VekZTccbCursor m_MaskCursor;
  VekZTccbCursor m_SrcCursor;
  VekZTccbCursor& m_Source;
  VekZTccb* m_pVisit;
  VekZTccb* m_pMask;
  const _VEKZRECT m_Limit;
  _VEKZRECT* m_pBounds;
  VekZTccbAnalyze::JudgeFunc m_Judge;
  void* m_pUser;
  int64_t* m_pCount;
  std::vector<AnalyzeGrowFrame> m_Frames;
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
  AnalyzeGrow grow(src, mask, visit, limit, bounds, judge, user, count);
  return grow.Run(x, y);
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
  // The other coordinate rounds half up on both sides of the origin (the floor, not a cast
  // toward zero), so that every end point is drawn where it lies.
  const int64_t dx = int64_t{from.x} - to.x, dy = int64_t{from.y} - to.y;
  if (std::llabs(dx) < std::llabs(dy)) {
    const _VEKZPOINT& a = from.y < to.y ? from : to;
    const _VEKZPOINT& b = from.y < to.y ? to : from;
    const double slope = static_cast<double>(dx) / static_cast<double>(dy);
    double x = a.x;
    for (int64_t y = a.y; y <= b.y; ++y, x += slope)
      tccb->SetPixel(static_cast<int32_t>(std::floor(x + 0.5)), static_cast<int32_t>(y), &colour);
  } else {
    const _VEKZPOINT& a = from.x < to.x ? from : to;
    const _VEKZPOINT& b = from.x < to.x ? to : from;
    const double slope = dx != 0 ? static_cast<double>(dy) / static_cast<double>(dx) : 0.0;
    double y = a.y;
    for (int64_t x = a.x; x <= b.x; ++x, y += slope)
      tccb->SetPixel(static_cast<int32_t>(x), static_cast<int32_t>(std::floor(y + 0.5)), &colour);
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
