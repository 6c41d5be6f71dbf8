// Integer and double rectangles, and the rectangle-list region with its union.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "VekZRect.h"
#include "VekZRectList.h"
#include "VekZRectW.h"

namespace {

std::vector<_VEKZRECT> Rects(const VekZRectList& l) {
  std::vector<_VEKZRECT> v;
  for (int32_t i = 0; i < l.GetCount(); ++i) v.push_back(l.Get(i));
  return v;
}

// InsBottom stores rectangles as given, so a list built here may hold overlaps and empty members,
// which AddRect would cut away.
VekZRectList ListOf(std::initializer_list<_VEKZRECT> rs) {
  VekZRectList l;
  for (const _VEKZRECT& r : rs) l.InsBottom(r);
  return l;
}

// Turns a list into one string, so a single comparison covers count, order and coordinates, and a
// failure prints readably.
std::string Show(const std::vector<_VEKZRECT>& v) {
  std::string s;
  for (const _VEKZRECT& r : v)
    s += "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
  return s;
}

TEST(VekZRect, AreaIsWide) {
  const VekZRect r(0, 0, 65536, 65536);  // 16-bit coordinates, 2^32 pixels
  EXPECT_EQ(r.Area(), int64_t{1} << 32);
  // The difference of the extreme coordinates is 2^32 - 1, which overflows if it is taken in 32
  // bits. The minimum is written as a subtraction because its positive literal does not fit an
  // int.
  EXPECT_EQ(VekZRect(-2147483647 - 1, 0, 2147483647, 1).Width(), 4294967295LL);
  EXPECT_EQ(VekZRect(5, 5, 5, 9).Area(), 0);
}

TEST(VekZRectW, IntegerConversions) {
  EXPECT_EQ(VekZRectW(0.5, 0.5, 2.5, 2.5).GetVekZRectInclude(), (_VEKZRECT{0, 0, 3, 3}));
  // Rounds inwards, the reverse of the line above: 0.5 goes up to 1 and 2.5 down to 2.
  EXPECT_EQ(VekZRectW(0.5, 0.5, 2.5, 2.5).GetVekZRectInside(), (_VEKZRECT{1, 1, 2, 2}));
  // Values a hair away from a whole number snap to it; plain outward rounding would give 0 and 3.
  EXPECT_EQ(VekZRectW(0.99999999999, 0, 2.00000000001, 1).GetVekZRectInclude(),
            (_VEKZRECT{1, 0, 2, 1}));
  // Coordinates beyond the int range are clamped, since converting such a double directly is
  // undefined.
  EXPECT_EQ(VekZRectW(-1e20, 0, 1e20, 1).GetVekZRectInclude(),
            (_VEKZRECT{-2147483647 - 1, 0, 2147483647, 1}));
}

TEST(VekZRectW, BoundingRectangleOfPoints) {
  // The sevens mark an untouched output: on -1 the caller's rectangle keeps its values.
  _VEKZRECTW out{7, 7, 7, 7};
  const _VEKZVECTOR2 one[1] = {{1, 1}};
  const _VEKZVECTOR2 flat[3] = {{0, 1}, {5, 1}, {9, 1}};
  // A width of 1e-11 counts as none, although the height is 5.
  const _VEKZVECTOR2 tiny[2] = {{0, 0}, {1e-11, 5}};
  EXPECT_EQ(VekZRectW::CalcIncludeRect(&out, one, 1), -1);
  EXPECT_EQ(VekZRectW::CalcIncludeRect(&out, flat, 3), -1);
  EXPECT_EQ(VekZRectW::CalcIncludeRect(&out, tiny, 2), -1);
  EXPECT_EQ(out.left, 7);
  const _VEKZVECTOR2 pts[3] = {{3, -1}, {-2, 4}, {1, 2}};
  ASSERT_EQ(VekZRectW::CalcIncludeRect(&out, pts, 3), 0);
  EXPECT_EQ(out.left, -2);
  EXPECT_EQ(out.top, -1);
  EXPECT_EQ(out.right, 3);
  EXPECT_EQ(out.bottom, 4);
}

TEST(VekZRectW, CutAtPointsInside) {
  const _VEKZRECTW start{0, 0, 10, 10};
  struct Case {
    _VEKZVECTOR2 p;
    // The cut that keeps the most area. For (5, 8), lowering the bottom leaves 80 against 50 for
    // either side; for (3, 6), moving the left edge leaves 70 against 60. At (5, 5) all four leave
    // 50 and the bottom moves.
    _VEKZRECTW expected;
  } cases[] = {
      {{5, 8}, {0, 0, 10, 8}},   {{3, 6}, {3, 0, 10, 10}}, {{5, 5}, {0, 0, 10, 5}},
      {{10, 5}, {0, 0, 10, 10}},  // on the right edge: outside, no cut
      {{5, 10}, {0, 0, 10, 10}},  // on the bottom edge
      {{0, 5}, {0, 0, 10, 10}},   // on the left edge: cuts without change
  };
  for (const Case& c : cases) {
    // The second point lies outside the start rectangle and must not cause a cut.
    const _VEKZVECTOR2 pts[2] = {c.p, {-50, -50}};
    _VEKZRECTW out;
    ASSERT_EQ(VekZRectW::CalcInsideRect(&out, pts, 2, &start), 0);
    EXPECT_EQ(out.left, c.expected.left) << c.p.x << "," << c.p.y;
    EXPECT_EQ(out.top, c.expected.top) << c.p.x << "," << c.p.y;
    EXPECT_EQ(out.right, c.expected.right) << c.p.x << "," << c.p.y;
    EXPECT_EQ(out.bottom, c.expected.bottom) << c.p.x << "," << c.p.y;
  }
}

TEST(VekZRectW, LargeRectangleInsideAPolygon) {
  const _VEKZVECTOR2 square[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  _VEKZRECTW out;
  ASSERT_EQ(VekZRectW::CalcInsideRect2(&out, square, 4, 1.0, nullptr), 0);
  EXPECT_NEAR(out.left, 0, 1e-9);
  EXPECT_NEAR(out.top, 0, 1e-9);
  EXPECT_NEAR(out.right, 10, 1e-9);
  EXPECT_NEAR(out.bottom, 10, 1e-9);
  EXPECT_EQ(VekZRectW::CalcInsideRect2(&out, square, 1, 1.0, nullptr), -1);
  // A given point outside the polygon makes the call fail; null in its place is accepted above.
  const _VEKZVECTOR2 far{100, 100};
  EXPECT_EQ(VekZRectW::CalcInsideRect2(&out, square, 4, 1.0, &far), -1);

  // A diamond: the rectangle found lies inside it and is not tiny.
  const _VEKZVECTOR2 diamond[4] = {{10, 0}, {20, 10}, {10, 20}, {0, 10}};
  ASSERT_EQ(VekZRectW::CalcInsideRect2(&out, diamond, 4, 2.0, nullptr), 0);
  const _VEKZVECTOR2 corners[4] = {{out.left, out.top}, {out.right, out.top},
                                   {out.right, out.bottom}, {out.left, out.bottom}};
  // The diamond is the set of points with |x - 10| + |y - 10| up to 10. It is convex, so checking
  // the four corners proves the whole rectangle lies inside.
  for (const _VEKZVECTOR2& c : corners)
    EXPECT_LE(std::fabs(c.x - 10) + std::fabs(c.y - 10), 10 + 1e-9);
  // The largest upright rectangle in this diamond measures 10 by 10, so the result must exceed
  // half of the best area.
  EXPECT_GT((out.right - out.left) * (out.bottom - out.top), 50);
}

TEST(VekZRectList, ListOperations) {
  VekZRectList l;
  EXPECT_EQ(l.InsBottom({0, 0, 1, 1}), 1);
  EXPECT_EQ(l.InsBottom({1, 1, 2, 2}), 2);
  EXPECT_EQ(l.InsBottom({2, 2, 3, 3}), 3);
  // Index 3 is one past the end. Elements come back by value, so a bad index yields a zero
  // rectangle, which a caller cannot tell from a stored one.
  EXPECT_EQ(l.Get(3), (_VEKZRECT{0, 0, 0, 0}));
  EXPECT_EQ(l.Get(-1), (_VEKZRECT{0, 0, 0, 0}));
  EXPECT_EQ(l.DelTop(), (_VEKZRECT{0, 0, 1, 1}));
  VekZRectList copy(l);
  l.DelAll();
  EXPECT_EQ(l.DelTop(), (_VEKZRECT{0, 0, 0, 0}));
  EXPECT_EQ(Show(Rects(copy)), "(1,1,2,2)(2,2,3,3)");
  l = copy;
  EXPECT_EQ(l.GetCount(), 2);
}

TEST(VekZRectList, AddAndExclude) {
  VekZRectList l;
  l.AddRect({0, 0, 10, 10});
  EXPECT_EQ(Show(Rects(l)), "(0,0,10,10)");
  l.AddRect({5, 5, 15, 15});
  // The older rectangle stays whole and the new one loses the shared 5 by 5 corner, leaving a
  // piece to the right and a band below. The members thus never overlap.
  EXPECT_EQ(Show(Rects(l)), "(0,0,10,10)(10,5,15,10)(5,10,15,15)");
  l.AddRect({2, 2, 4, 4});
  EXPECT_EQ(l.GetCount(), 3);
  l.AddRect({15, 0, 20, 5});  // touches at an edge only: added whole
  EXPECT_EQ(l.Get(3), (_VEKZRECT{15, 0, 20, 5}));

  VekZRectList e(_VEKZRECT{0, 0, 10, 10});
  e.ExcludeRect(_VEKZRECT{2, 2, 4, 4});
  // A hole leaves full-width bands above and below and a piece on either side: 20 + 4 + 12 + 60 =
  // 96, which is 100 minus the 4 removed.
  EXPECT_EQ(Show(Rects(e)), "(0,0,10,2)(0,2,2,4)(4,2,10,4)(0,4,10,10)");
  e.ExcludeRect(_VEKZRECT{-5, -5, 50, 50});
  EXPECT_EQ(e.GetCount(), 0);
}

TEST(VekZRectList, UniteCases) {
  VekZRectList d;
  ASSERT_EQ(VekZRectList::Unite(&d, ListOf({{0, 0, 10, 10}, {5, 5, 15, 15}})), 0);
  // Unite cuts into horizontal bands at each top and bottom, here at y 5 and 10, unlike AddRect,
  // which keeps the first rectangle whole.
  EXPECT_EQ(Show(Rects(d)), "(0,0,10,5)(0,5,15,10)(5,10,15,15)");
  // The target still holds the previous result; Unite replaces it instead of adding to it.
  VekZRectList::Unite(&d, ListOf({{0, 0, 10, 10}, {10, 0, 20, 10}}));
  EXPECT_EQ(Show(Rects(d)), "(0,0,20,10)");
  VekZRectList::Unite(&d, ListOf({{0, 0, 5, 5}, {5, 0, 10, 5}, {0, 5, 5, 10}, {5, 5, 10, 10}}));
  EXPECT_EQ(Show(Rects(d)), "(0,0,10,10)");
  VekZRectList::Unite(&d, VekZRectList());
  // The union of nothing is one zero rectangle, not an empty list, so a count of 1 does not prove
  // that anything is covered.
  EXPECT_EQ(Show(Rects(d)), "(0,0,0,0)");
  EXPECT_EQ(VekZRectList::Unite(nullptr, d), -1);

  // Merging regions of 16-bit size: the tiles' areas exceed 32 bits only when summed wide.
  VekZRectList::Unite(&d, ListOf({{0, 0, 40000, 60000}, {40000, 0, 80000, 60000}}));
  EXPECT_EQ(Show(Rects(d)), "(0,0,80000,60000)");
}

TEST(VekZRectList, BoundsInsideAndLargest) {
  // Members without width add nothing to the bounds, even though they have height.
  EXPECT_EQ(VekZRectList::CalcIncludeRect(ListOf({{10, 10, 10, 20}, {10, 30, 10, 40}})),
            (_VEKZRECT{0, 0, 0, 0}));
  EXPECT_EQ(VekZRectList::CalcIncludeRect(ListOf({{1, 2, 3, 4}, {-1, 5, 2, 9}})),
            (_VEKZRECT{-1, 2, 3, 9}));
  const VekZRectList halves = ListOf({{0, 0, 5, 10}, {5, 0, 10, 10}});
  // Neither half contains the probe alone; their joint coverage counts.
  EXPECT_TRUE(VekZRectList::IsInsideRect(halves, {2, 2, 8, 8}));
  // An empty probe is reported as not inside, although its position is covered.
  EXPECT_FALSE(VekZRectList::IsInsideRect(halves, {2, 2, 2, 8}));
  EXPECT_FALSE(VekZRectList::IsInsideRect(halves, {2, 2, 11, 8}));
  EXPECT_FALSE(VekZRectList::IsInsideRect(VekZRectList(), {2, 2, 8, 8}));
  // The member of largest area wins: 10 * 2 = 20 against 3 * 3 = 9.
  EXPECT_EQ(VekZRectList::CalcInsideRect(ListOf({{0, 0, 3, 3}, {10, 10, 20, 12}})),
            (_VEKZRECT{10, 10, 20, 12}));
  EXPECT_EQ(VekZRectList::CalcInsideRect(VekZRectList()), (_VEKZRECT{0, 0, 0, 0}));
}

// Region operations against a brute-force raster of the same rectangles.
class RegionRaster {
 public:
  static constexpr int kSize = 48;
  void Fill(const _VEKZRECT& r, int v) {
    // Right and bottom are exclusive, as in the rectangles themselves, and the range is clamped to
    // the grid.
    for (int y = std::max(0, r.top); y < std::min(kSize, r.bottom); ++y)
      for (int x = std::max(0, r.left); x < std::min(kSize, r.right); ++x) cell[y][x] = v;
  }
  // Adds each rectangle; returns false when two overlap.
  bool Paint(const VekZRectList& l, int counts[kSize][kSize]) {
    // Nothing is clamped here, so the list must lie within the grid; RandomRect guarantees that
    // for its input.
    for (int32_t i = 0; i < l.GetCount(); ++i) {
      const _VEKZRECT r = l.Get(i);
      for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
          if (++counts[y][x] > 1) return false;
    }
    return true;
  }
  int cell[kSize][kSize] = {};
};

_VEKZRECT RandomRect(std::mt19937& rng) {
  // Lengths start at 0, so empty rectangles occur as input too.
  std::uniform_int_distribution<int> pos(0, RegionRaster::kSize - 1), len(0, 20);
  const int l = pos(rng), t = pos(rng);
  return {l, t, std::min(RegionRaster::kSize, l + len(rng)), std::min(RegionRaster::kSize, t + len(rng))};
}

TEST(VekZRectList, UnionEqualsRasterisedUnion) {
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    std::uniform_int_distribution<int> howMany(0, 14);
    VekZRectList src;
    RegionRaster want;
    const int n = howMany(rng);
    for (int i = 0; i < n; ++i) {
      const _VEKZRECT r = RandomRect(rng);
      src.InsBottom(r);
      want.Fill(r, 1);
    }
    VekZRectList u;
    ASSERT_EQ(VekZRectList::Unite(&u, src), 0);
    int got[RegionRaster::kSize][RegionRaster::kSize] = {};
    ASSERT_TRUE(want.Paint(u, got)) << "overlapping pieces " << Show(Rects(u));
    // A single member is exempt because the union of nothing is one zero rectangle.
    for (int32_t i = 0; i < u.GetCount() && u.GetCount() > 1; ++i)
      EXPECT_FALSE(VekZRect::IsEmpty(u.Get(i)));
    for (int y = 0; y < RegionRaster::kSize; ++y)
      for (int x = 0; x < RegionRaster::kSize; ++x)
        ASSERT_EQ(got[y][x], want.cell[y][x]) << x << "," << y;

    // The coverage test agrees with the raster for a few probes.
    for (int p = 0; p < 5; ++p) {
      const _VEKZRECT probe = RandomRect(rng);
      // Starts false for an empty probe, matching the rule that such a probe is never inside.
      bool inside = !VekZRect::IsEmpty(probe);
      for (int y = probe.top; inside && y < probe.bottom; ++y)
        for (int x = probe.left; x < probe.right; ++x) inside = inside && want.cell[y][x];
      EXPECT_EQ(VekZRectList::IsInsideRect(src, probe), inside);
    }
  }
}

TEST(VekZRectList, AddAndExcludeEqualRaster) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    VekZRectList region;
    RegionRaster want;
    std::bernoulli_distribution exclude(0.3);
    for (int step = 0; step < 10; ++step) {
      const _VEKZRECT r = RandomRect(rng);
      if (exclude(rng)) {
        // Both models take the same steps in the same order; a later exclusion erases earlier
        // additions, so the order matters.
        region.ExcludeRect(r);
        want.Fill(r, 0);
      } else {
        region.AddRect(r);
        want.Fill(r, 1);
      }
    }
    int got[RegionRaster::kSize][RegionRaster::kSize] = {};
    // Checks more than coverage: it fails if AddRect ever left two members overlapping.
    ASSERT_TRUE(want.Paint(region, got));
    for (int y = 0; y < RegionRaster::kSize; ++y)
      for (int x = 0; x < RegionRaster::kSize; ++x) ASSERT_EQ(got[y][x], want.cell[y][x]);
  }
}

// Single accesses are atomic under the list's lock: readers and writers on other threads never
// see a torn rectangle or a broken list.
TEST(VekZRectList, SingleAccessesAreSafeAcrossThreads) {
  VekZRectList l;
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      l.InsBottom({i, i, i + 1, i + 1});
      if (i % 3 == 0) l.DelTop();
    }
  });
  std::thread reader([&] {
    for (int i = 0; i < 2000; ++i) {
      // The index may lie past the current end, which gives the zero rectangle accepted below. In
      // a stored one right is left + 1, so a copy mixing two members would show.
      const _VEKZRECT r = l.Get(i % 50);
      EXPECT_TRUE(r.right == r.left + 1 || (r.left == 0 && r.right == 0));
    }
  });
  writer.join();
  reader.join();
  // The top is removed at i = 0, 3, ..., 1998, which is 667 times, and always after an insertion,
  // so no removal meets an empty list.
  EXPECT_EQ(l.GetCount(), 2000 - 667);
}

}  // namespace
