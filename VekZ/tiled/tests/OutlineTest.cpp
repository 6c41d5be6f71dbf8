// Outline tracing: known shapes (rectangles, a square with a hole, a disc, a ring, a filled
// 4000 x 4000 area) traced exactly; their areas and perimeters through the analysis tools;
// the picture handed to a layer.
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TccbFixture.h"
#include "TestSizes.h"
#include "VekZMapping2.h"
#include "VekZTccbAnalyze.h"

namespace {

// The 4000 x 4000 cases run at 600 x 600 under the sanitizers: the same paths over 19 x 19
// blocks of 32 x 32 pixels, the last row and column of blocks partly covered.
constexpr int32_t kOutlineSide = tavrintest::FullOrSmall(4000, 600);

using OutlineSet = std::set<std::pair<int32_t, int32_t>>;

constexpr _VEKZPIXEL32 kOutlineInk{0, 0, 90, 255};

uint8_t OutlineSelectOpaque(const _VEKZPIXEL32& p) { return p.a == 255; }

// Fills the pixels of (0, 0, w, h) for which inside(x, y) holds, one row write each.
void OutlinePaint(VekZTccb* t, int32_t w, int32_t h, const std::function<bool(int32_t, int32_t)>& inside) {
  std::vector<_VEKZPIXEL32> row(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    bool any = false;
    for (int32_t x = 0; x < w; ++x) {
      row[x] = inside(x, y) ? kOutlineInk : _VEKZPIXEL32{0, 0, 0, 0};
      any |= row[x].a != 0;
    }
    if (any) t->SetPixel(_VEKZRECT{0, y, w, y + 1}, _VEKZRECT{0, 0, w, 1}, row.data(), _VEKZPOINT{w, 1});
  }
}

std::vector<_VEKZPOINT> OutlinePoints(const VekZOutlinePoint& o) {
  std::vector<_VEKZPOINT> out;
  for (int32_t i = 0; i < o.GetNum(); ++i) out.push_back(*o.GetValue(i));
  return out;
}

OutlineSet OutlineAsSet(const std::vector<_VEKZPOINT>& points) {
  OutlineSet s;
  for (const _VEKZPOINT& p : points) s.insert({p.x, p.y});
  return s;
}

// The boundary pixels of a selection by their definition, over a plain grid: the selection
// opened by a 3 x 3 square, then its pixels with 4 to 6 opened neighbours, or 7 with the
// missing one straight above, below, left or right.
OutlineSet OutlineModelBoundary(int32_t w, int32_t h, const std::function<bool(int32_t, int32_t)>& inside) {
  auto sel = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < w && y < h && inside(x, y); };
  auto interior = [&](int32_t x, int32_t y) {
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx)
        if (!sel(x + dx, y + dy)) return false;
    return true;
  };
  auto opened = [&](int32_t x, int32_t y) {
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx)
        if (interior(x + dx, y + dy)) return true;
    return false;
  };
  OutlineSet out;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (!opened(x, y)) continue;
      int32_t n = 0;
      bool straightMissing = false;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          if (opened(x + dx, y + dy))
            ++n;
          else
            straightMissing = dx == 0 || dy == 0;
        }
      if ((n >= 4 && n <= 6) || (n == 7 && straightMissing)) out.insert({x, y});
    }
  return out;
}

// The pixels of a closed outline of 8-adjacent points and those it encloses, by crossing
// counts from the pixel centres (no centre off the outline lies on one of its segments).
int64_t OutlineModelArea(const std::vector<_VEKZPOINT>& p) {
  const OutlineSet on = OutlineAsSet(p);
  int32_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
  for (const _VEKZPOINT& q : p) {
    l = std::min(l, q.x);
    t = std::min(t, q.y);
    r = std::max(r, q.x);
    b = std::max(b, q.y);
  }
  int64_t area = static_cast<int64_t>(on.size());
  for (int32_t y = t; y <= b; ++y)
    for (int32_t x = l; x <= r; ++x) {
      if (on.count({x, y})) continue;
      bool in = false;
      for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
        if ((p[i].y > y) != (p[j].y > y) &&
            x < static_cast<double>(p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
          in = !in;
      area += in;
    }
  return area;
}

// Consecutive points (and the last and the first) are 8-neighbours, no point twice.
bool OutlineClosed(const std::vector<_VEKZPOINT>& p) {
  for (size_t i = 0; i < p.size(); ++i) {
    const _VEKZPOINT& a = p[i];
    const _VEKZPOINT& b = p[(i + 1) % p.size()];
    if (std::abs(a.x - b.x) > 1 || std::abs(a.y - b.y) > 1 || (a.x == b.x && a.y == b.y)) return false;
  }
  return OutlineAsSet(p).size() == p.size();
}

struct OutlineShape {
  const char* name;
  int32_t w, h;
  std::function<bool(int32_t, int32_t)> inside;
  VekZRect rect;
  int16_t status;
  std::vector<int32_t> sizes;  // points per outline
  std::vector<int32_t> holes;  // flag per outline
  std::vector<_VEKZPOINT> starts;
};

TEST_F(TccbTest, OutlinesOfKnownShapes) {
  const OutlineShape shapes[] = {
      {"a 10 x 10 square", 12, 12, [](int32_t x, int32_t y) { return x < 10 && y < 10; }, {0, 0, 12, 12}, 0, {32},
       {0}, {{1, 0}}},
      {"a 20 x 20 square with an 8 x 8 hole", 22, 22,
       [](int32_t x, int32_t y) { return x < 20 && y < 20 && !(x >= 6 && x < 14 && y >= 6 && y < 14); },
       {0, 0, 22, 22}, 1, {72, 32}, {0, 1}, {{1, 0}, {6, 5}}},
      {"a 40 x 25 rectangle away from the origin", 50, 40,
       [](int32_t x, int32_t y) { return x >= 5 && x < 45 && y >= 7 && y < 32; }, {0, 0, 50, 40}, 0, {122}, {0},
       {{6, 7}}},
      {"a 3 x 3 block has only four boundary pixels", 6, 6, [](int32_t x, int32_t y) { return x < 3 && y < 3; },
       {0, 0, 6, 6}, 0, {}, {}, {}},
      {"a bar two pixels thick is opened away", 30, 6, [](int32_t x, int32_t y) { return y == 2 || y == 3; },
       {0, 0, 30, 6}, 0, {}, {}, {}},
      {"a selection cut by the rectangle", 30, 30, [](int32_t, int32_t) { return true; }, {5, 5, 20, 20}, 0, {52},
       {0}, {{6, 5}}},
  };
  for (const OutlineShape& s : shapes) {
    VekZTccb* t = New4();
    OutlinePaint(t, s.w, s.h, s.inside);
    VekZListTemplate<VekZOutlinePoint> list;
    list.InsBottom(VekZOutlinePoint());  // emptied by the call
    EXPECT_EQ(s.status, VekZTccbAnalyze::CreateOutline(t, s.rect, OutlineSelectOpaque, list, nullptr)) << s.name;
    ASSERT_EQ(static_cast<int32_t>(s.sizes.size()), list.GetNum()) << s.name;
    for (int32_t i = 0; i < list.GetNum(); ++i) {
      const VekZOutlinePoint& o = *list.GetValue(i);
      const std::vector<_VEKZPOINT> p = OutlinePoints(o);
      EXPECT_EQ(s.sizes[i], static_cast<int32_t>(p.size())) << s.name << " outline " << i;
      EXPECT_EQ(s.holes[i], o.m_HoleFlag) << s.name << " outline " << i;
      ASSERT_FALSE(p.empty());
      EXPECT_EQ(s.starts[i].x, p[0].x) << s.name << " outline " << i;
      EXPECT_EQ(s.starts[i].y, p[0].y) << s.name << " outline " << i;
      EXPECT_TRUE(OutlineClosed(p)) << s.name << " outline " << i;
    }
    EXPECT_EQ(1, m_pSection->GetTccbNum()) << s.name << ": the working buffers are gone";
    m_pSection->DisposeTccb(t);
  }
}

TEST_F(TccbTest, SquareOutlineRunsClockwiseFromItsTopEdge) {
  VekZTccb* t = New4();
  OutlinePaint(t, 10, 10, [](int32_t, int32_t) { return true; });
  VekZListTemplate<VekZOutlinePoint> list;
  ASSERT_EQ(0, VekZTccbAnalyze::CreateOutline(t, VekZRect(0, 0, 10, 10), OutlineSelectOpaque, list, nullptr));
  ASSERT_EQ(1, list.GetNum());
  const std::vector<_VEKZPOINT> p = OutlinePoints(*list.GetValue(0));
  std::vector<_VEKZPOINT> want;
  for (int32_t x = 1; x <= 8; ++x) want.push_back({x, 0});
  for (int32_t y = 1; y <= 8; ++y) want.push_back({9, y});
  for (int32_t x = 8; x >= 1; --x) want.push_back({x, 9});
  for (int32_t y = 8; y >= 1; --y) want.push_back({0, y});
  ASSERT_EQ(want.size(), p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    EXPECT_EQ(want[i].x, p[i].x) << i;
    EXPECT_EQ(want[i].y, p[i].y) << i;
  }
  // Every boundary pixel of the source now has green 255; the corners and the inside not.
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      _VEKZPIXEL32 q{0, 0, 0, 0};
      t->GetPixel(x, y, &q);
      const bool edge = (x == 0 || x == 9 || y == 0 || y == 9) && !((x == 0 || x == 9) && (y == 0 || y == 9));
      EXPECT_EQ(edge ? 255 : 0, q.g) << x << "," << y;
      EXPECT_EQ(90, q.r) << x << "," << y;
    }
  // Measured by the analysis tools: the outline and what it encloses, 100 less the corners.
  EXPECT_EQ(96, VekZTccbAnalyze::CalcArea(p.data(), static_cast<int32_t>(p.size()), t, nullptr));
  EXPECT_DOUBLE_EQ(4 * 7 + 4 * 1.41421356, VekZTccbAnalyze::CalcPerimeter(p.data(), static_cast<int32_t>(p.size())));
}

struct OutlineRound {
  const char* name;
  int32_t side;
  std::function<bool(int32_t, int32_t)> inside;
  std::vector<int32_t> holes;
};

// Discs and rings: the outlines hold exactly the boundary pixels that the definition gives,
// closed, and their areas are the pixels on and inside them.
TEST_F(TccbTest, OutlinesOfDiscsAndRings) {
  const OutlineRound shapes[] = {
      {"disc of radius 20", 64, [](int32_t x, int32_t y) { return (x - 30) * (x - 30) + (y - 31) * (y - 31) <= 400; },
       {0}},
      {"disc of radius 7", 24, [](int32_t x, int32_t y) { return (x - 11) * (x - 11) + (y - 11) * (y - 11) <= 49; },
       {0}},
      {"ring of radii 30 and 12", 84,
       [](int32_t x, int32_t y) {
         const int32_t d = (x - 40) * (x - 40) + (y - 41) * (y - 41);
         return d <= 900 && d > 144;
       },
       {0, 1}},
  };
  for (const OutlineRound& s : shapes) {
    VekZTccb* t = New4();
    OutlinePaint(t, s.side, s.side, s.inside);
    VekZListTemplate<VekZOutlinePoint> list;
    const int16_t st =
        VekZTccbAnalyze::CreateOutline(t, VekZRect(0, 0, s.side, s.side), OutlineSelectOpaque, list, nullptr);
    EXPECT_EQ(s.holes.size() > 1 ? 1 : 0, st) << s.name;
    ASSERT_EQ(static_cast<int32_t>(s.holes.size()), list.GetNum()) << s.name;
    OutlineSet traced;
    for (int32_t i = 0; i < list.GetNum(); ++i) {
      const std::vector<_VEKZPOINT> p = OutlinePoints(*list.GetValue(i));
      EXPECT_EQ(s.holes[i], list.GetValue(i)->m_HoleFlag) << s.name << " outline " << i;
      EXPECT_TRUE(OutlineClosed(p)) << s.name << " outline " << i;
      EXPECT_EQ(OutlineModelArea(p), VekZTccbAnalyze::CalcArea(p.data(), static_cast<int32_t>(p.size()), t, nullptr))
          << s.name << " outline " << i;
      const OutlineSet mine = OutlineAsSet(p);
      traced.insert(mine.begin(), mine.end());
    }
    EXPECT_EQ(OutlineModelBoundary(s.side, s.side, s.inside), traced) << s.name;
    m_pSection->DisposeTccb(t);
  }
}

// Records what the layer classes were handed.
struct OutlineLayerRecord {
  int32_t calls = 0;
  std::string name;
  double factor = 0;
  std::vector<_VEKZPIXEL32> picture;
};

int16_t OutlineAddToLayer(VekZLayer* layer, VekZTccb* tccb, const char* name, const VekZMapping2& mapping) {
  auto* record = reinterpret_cast<OutlineLayerRecord*>(layer);
  ++record->calls;
  record->name = name ? name : "";
  record->factor = mapping.GetFactor();
  record->picture.assign(16, _VEKZPIXEL32{0, 0, 0, 0});
  tccb->GetPixel(_VEKZRECT{0, 0, 16, 1}, _VEKZRECT{0, 0, 16, 1}, record->picture.data(), _VEKZPOINT{16, 1});
  return tccb->DisposeMySelf();
}

TEST_F(TccbTest, OutlineGivesTheCleanedSelectionToALayer) {
  VekZTccb* t = New4();
  // A 10 x 10 square with a one-pixel spur at (12, 0) that the opening removes.
  OutlinePaint(t, 16, 12, [](int32_t x, int32_t y) { return (x < 10 && y < 10) || (x == 12 && y == 0); });
  OutlineLayerRecord record;
  VekZListTemplate<VekZOutlinePoint> list;
  VekZTccbAnalyze::SetAddBitmapLayerFunc(nullptr);
  EXPECT_EQ(0, VekZTccbAnalyze::CreateOutline(t, VekZRect(0, 0, 16, 12), OutlineSelectOpaque, list,
                                              reinterpret_cast<VekZLayer*>(&record)));
  EXPECT_EQ(0, record.calls) << "without layer classes nothing is handed over";
  EXPECT_EQ(1, m_pSection->GetTccbNum());

  VekZTccbAnalyze::SetAddBitmapLayerFunc(OutlineAddToLayer);
  EXPECT_EQ(0, VekZTccbAnalyze::CreateOutline(t, VekZRect(0, 0, 16, 12), OutlineSelectOpaque, list,
                                              reinterpret_cast<VekZLayer*>(&record)));
  VekZTccbAnalyze::SetAddBitmapLayerFunc(nullptr);
  ASSERT_EQ(1, record.calls);
  EXPECT_EQ("肌領域拡張: R:元, G:収縮, B:拡大", record.name);
  EXPECT_DOUBLE_EQ(8.0, record.factor);
  // Row 0: selected and core along the square (no pixel of row 0 is interior), the spur
  // selected only, the rest never selected.
  for (int32_t x = 0; x < 16; ++x) {
    const _VEKZPIXEL32& p = record.picture[x];
    const uint32_t got = uint32_t{p.b} | uint32_t{p.g} << 8 | uint32_t{p.r} << 16 | uint32_t{p.a} << 24;
    const uint32_t want = x < 10 ? 0xFFFF00FFu : x == 12 ? 0xFFFF0000u : 0u;
    EXPECT_EQ(want, got) << x;
  }
  EXPECT_EQ(1, m_pSection->GetTccbNum());
}

// A store with room for a 4000 x 4000 selection and its working buffers in memory.
class OutlineLargeTest : public TccbTest {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vekz-outline-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(nullptr, made);
    m_Root = made;
    ASSERT_EQ(0, m_Manager.Init(kPage, 50000, nullptr));
    m_pStore = m_Manager.Create(16, VekZFileSpecify((m_Root + "/Large.tmp").c_str()), nullptr, 4096, 60000);
    ASSERT_NE(nullptr, m_pStore);
    m_pSection = new VekZTccbSection(m_pStore);
  }
};

TEST_F(OutlineLargeTest, OutlineAndAreaOfAFilledFourThousandSquare) {
  const unsigned char ink[4] = {0, 0, 90, 255};
  VekZTccb* t = m_pSection->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
  ASSERT_NE(nullptr, t);
  // The square is written block by block as whole rows.
  const int32_t n = kOutlineSide;
  std::vector<uint32_t> row(static_cast<size_t>(n));
  for (uint32_t& v : row) std::memcpy(&v, ink, 4);
  for (int32_t y = 0; y < n; ++y)
    ASSERT_EQ(0, t->SetPixel(_VEKZRECT{0, y, n, y + 1}, _VEKZRECT{0, 0, n, 1}, row.data(), _VEKZPOINT{n, 1}));
  VekZListTemplate<VekZOutlinePoint> list;
  ASSERT_EQ(0, VekZTccbAnalyze::CreateOutline(t, VekZRect(0, 0, n, n), OutlineSelectOpaque, list, nullptr));
  ASSERT_EQ(1, list.GetNum());
  const std::vector<_VEKZPOINT> p = OutlinePoints(*list.GetValue(0));
  EXPECT_EQ(4 * n - 8, static_cast<int32_t>(p.size()));
  EXPECT_EQ(0, list.GetValue(0)->m_HoleFlag);
  EXPECT_TRUE(OutlineClosed(p));
  VekZPoint centre;
  EXPECT_EQ(int64_t{n} * n - 4, VekZTccbAnalyze::CalcArea(p.data(), static_cast<int32_t>(p.size()), t, &centre));
  EXPECT_EQ(n / 2 - 1, centre.x);
  EXPECT_EQ(n / 2 - 1, centre.y);
}

}  // namespace
