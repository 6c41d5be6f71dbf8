// The analysis tools: mask growth (regions as pictures, limits, a region the size of the
// buffer, a winding corridor), histograms, variance and centre of gravity against a numpy
// model, perimeter, area, and the marker lines.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TccbFixture.h"
#include "TccbModel.h"
#include "TestSizes.h"
#include "VekZTccbAnalyze.h"
#include "TestSkip.h"

namespace {

// The 4000 x 4000 cases run at 600 x 600 under the sanitizers: the same paths over 19 x 19
// blocks of 32 x 32 pixels, the last row and column of blocks partly covered.
constexpr int32_t kAnalyzeSide = tavrintest::FullOrSmall(4000, 600);

constexpr _VEKZPIXEL32 kAnalyzeInk{10, 20, 200, 255};

// Writes '#' of the rows as kAnalyzeInk with the top-left character at (x0, y0); other
// characters leave the default pixel.
void AnalyzeDraw(VekZTccb* t, const std::vector<std::string>& rows, int32_t x0 = 0, int32_t y0 = 0) {
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      if (rows[y][x] == '#') t->SetPixel(x0 + static_cast<int32_t>(x), y0 + static_cast<int32_t>(y), &kAnalyzeInk);
}

// The rectangle (x0, y0, x0 + w, y0 + h) as rows: '#' where pred(pixel).
template <class Pred>
std::vector<std::string> AnalyzePicture(VekZTccb* t, int32_t x0, int32_t y0, int32_t w, int32_t h, Pred pred) {
  std::vector<std::string> rows;
  for (int32_t y = y0; y < y0 + h; ++y) {
    std::string row;
    for (int32_t x = x0; x < x0 + w; ++x) {
      _VEKZPIXEL32 p{0, 0, 0, 0};
      t->GetPixel(x, y, &p);
      row += pred(p) ? '#' : '.';
    }
    rows.push_back(row);
  }
  return rows;
}

// Accepts opaque pixels; the mask pixel carries the source's red as its blue, so the test
// sees that the mask holds what the decision made.
uint8_t AnalyzeJudgeOpaque(const _VEKZPIXEL32& src, _VEKZPIXEL32* mask, void* user) {
  if (user) ++*static_cast<int64_t*>(user);
  if (src.a != 255) return 0;
  if (mask) *mask = _VEKZPIXEL32{src.r, 0, 0, 255};
  return 1;
}

bool AnalyzeMarked(const _VEKZPIXEL32& p) { return p.a == 255 && p.b == 200; }

struct AnalyzeGrowCase {
  const char* name;
  std::vector<std::string> source;
  _VEKZPOINT seed;
  _VEKZRECT limit;
  std::vector<std::string> mask;  // expected
  _VEKZRECT bounds;
};

TEST_F(TccbTest, MaskGrowthTakesTheConnectedRegionOfTheSeed) {
  const AnalyzeGrowCase cases[] = {
      {"rejected seed",
       {"##....", "##....", "......"},
       {4, 1},
       {0, 0, 6, 3},
       {"......", "......", "......"},
       VekZTccbAnalyze::kEmptyBounds},
      {"ring around a rejected centre, seeded on the ring",
       {"#####.", "#...#.", "#.#.#.", "#...#.", "#####."},
       {0, 4},
       {0, 0, 6, 5},
       {"#####.", "#...#.", "#...#.", "#...#.", "#####."},
       {0, 0, 5, 5}},
      {"regions touching only diagonally stay apart",
       {"##....", "##....", "..##..", "..##.."},
       {1, 1},
       {0, 0, 6, 4},
       {"##....", "##....", "......", "......"},
       {0, 0, 2, 2}},
      {"the limit cuts the region",
       {"######", "######", "######", "######"},
       {2, 1},
       {1, 1, 4, 3},
       {"......", ".###..", ".###..", "......"},
       {1, 1, 4, 3}},
      {"a region that winds back on itself",
       {"#######", "#.....#", "#.###.#", "#.#.#.#", "#.#...#", "#.#####", "#......", "#######"},
       {0, 0},
       {0, 0, 7, 8},
       {"#######", "#.....#", "#.###.#", "#.#.#.#", "#.#...#", "#.#####", "#......", "#######"},
       {0, 0, 7, 8}},
  };
  for (const AnalyzeGrowCase& c : cases) {
    VekZTccb* src = New4();
    VekZTccb* mask = New4();
    ASSERT_NE(nullptr, src);
    ASSERT_NE(nullptr, mask);
    AnalyzeDraw(src, c.source);
    _VEKZRECT bounds{1, 2, 3, 4};
    int64_t count = -5, decided = 0;
    EXPECT_EQ(0, VekZTccbAnalyze::CreateMaskTccb(c.seed.x, c.seed.y, src, c.limit, &bounds, mask, AnalyzeJudgeOpaque,
                                                 &decided, &count))
        << c.name;
    const int32_t w = static_cast<int32_t>(c.source[0].size()), h = static_cast<int32_t>(c.source.size());
    const std::vector<std::string> got = AnalyzePicture(mask, 0, 0, w, h, AnalyzeMarked);
    EXPECT_EQ(c.mask, got) << c.name;
    int64_t expected = 0, neighbours = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        expected += c.mask[y][x] == '#';
        // Positions examined: the seed, and the neighbours of accepted pixels inside the limit.
        const bool inLimit = x >= c.limit.left && x < c.limit.right && y >= c.limit.top && y < c.limit.bottom;
        const bool nextToMask = (x > 0 && c.mask[y][x - 1] == '#') || (x + 1 < w && c.mask[y][x + 1] == '#') ||
                                (y > 0 && c.mask[y - 1][x] == '#') || (y + 1 < h && c.mask[y + 1][x] == '#');
        neighbours += (x == c.seed.x && y == c.seed.y) || c.mask[y][x] == '#' || (inLimit && nextToMask);
      }
    EXPECT_EQ(expected, count) << c.name;
    EXPECT_EQ(neighbours, decided) << c.name << ": each position is decided once";
    EXPECT_TRUE(bounds == c.bounds) << c.name << ": " << bounds.left << "," << bounds.top << "," << bounds.right << ","
                                    << bounds.bottom;
    // The visit buffer is gone again.
    EXPECT_EQ(2, m_pSection->GetTccbNum()) << c.name;
    m_pSection->DisposeTccb(src);
    m_pSection->DisposeTccb(mask);
  }
}

// A speckled picture over several blocks at negative and positive coordinates, grown
// against a plain flood fill pixel by pixel: the mask, the count, the bounds and the number
// of decisions agree, for limits and seeds that put runs across block edges, and with the
// source as its own mask.
struct AnalyzeSpeckleCase {
  const char* name;
  _VEKZPOINT seed;
  _VEKZRECT limit;
  bool selfMask;
};

TEST_F(TccbTest, MaskGrowthMatchesAPlainFloodFillAcrossBlocks) {
  const _VEKZRECT world{-45, -37, 61, 70};
  const int32_t ww = world.right - world.left, wh = world.bottom - world.top;
  // Opaque where a hash says so (seven in ten), red carrying the position.
  auto pixelAt = [](int32_t x, int32_t y) {
    const uint32_t h = (static_cast<uint32_t>(x) * 73856093u) ^ (static_cast<uint32_t>(y) * 19349663u);
    const bool opaque = (h * 2654435761u >> 16) % 10 < 7;
    return _VEKZPIXEL32{1, 2, static_cast<uint8_t>(x * 5 + y * 3), static_cast<uint8_t>(opaque ? 255 : 90)};
  };
  const AnalyzeSpeckleCase cases[] = {
      {"the whole picture", {0, 0}, world, false},
      {"a limit with edges inside blocks", {5, 7}, {-33, -31, 40, 45}, false},
      {"a limit of one block column across block rows", {-20, 10}, {-31, -37, -1, 70}, false},
      {"the source as its own mask", {-10, -5}, {-40, -30, 55, 66}, true},
  };
  for (const AnalyzeSpeckleCase& c : cases) {
    VekZTccb* src = New4();
    VekZTccb* mask = c.selfMask ? src : New4();
    std::vector<_VEKZPIXEL32> picture(static_cast<size_t>(ww) * wh);
    for (int32_t y = 0; y < wh; ++y)
      for (int32_t x = 0; x < ww; ++x) picture[static_cast<size_t>(y) * ww + x] = pixelAt(world.left + x, world.top + y);
    ASSERT_EQ(0, src->SetPixel(world, _VEKZRECT{0, 0, ww, wh}, picture.data(), _VEKZPOINT{ww, wh}));
    // The seed is accepted: it lies on an opaque pixel of the hash, or is made one.
    const size_t seedAt = static_cast<size_t>(c.seed.y - world.top) * ww + (c.seed.x - world.left);
    picture[seedAt].a = 255;
    ASSERT_EQ(0, src->SetPixel(c.seed.x, c.seed.y, &picture[seedAt]));

    // The model: a flood fill over 4 neighbours inside the limit.
    auto inLimit = [&](int32_t x, int32_t y) {
      return x >= c.limit.left && x < c.limit.right && y >= c.limit.top && y < c.limit.bottom;
    };
    auto at = [&](int32_t x, int32_t y) { return static_cast<size_t>(y - world.top) * ww + (x - world.left); };
    std::vector<uint8_t> state(picture.size(), 0);  // 0 open, 1 rejected, 2 accepted
    std::vector<_VEKZPOINT> todo{c.seed};
    int64_t accepted = 0, decisions = 0;
    _VEKZRECT box = VekZTccbAnalyze::kEmptyBounds;
    while (!todo.empty()) {
      const _VEKZPOINT p = todo.back();
      todo.pop_back();
      if (state[at(p.x, p.y)] != 0) continue;
      ++decisions;
      if (picture[at(p.x, p.y)].a != 255) {
        state[at(p.x, p.y)] = 1;
        continue;
      }
      state[at(p.x, p.y)] = 2;
      ++accepted;
      box = _VEKZRECT{std::min(box.left, p.x), std::min(box.top, p.y), std::max(box.right, p.x + 1),
                      std::max(box.bottom, p.y + 1)};
      for (const _VEKZPOINT n : {_VEKZPOINT{p.x - 1, p.y}, _VEKZPOINT{p.x + 1, p.y}, _VEKZPOINT{p.x, p.y - 1},
                                 _VEKZPOINT{p.x, p.y + 1}})
        if (inLimit(n.x, n.y)) todo.push_back(n);
    }
    ASSERT_GT(accepted, 2000) << c.name << ": the region spans many blocks";

    _VEKZRECT bounds{};
    int64_t count = 0, decided = 0;
    EXPECT_EQ(0, VekZTccbAnalyze::CreateMaskTccb(c.seed.x, c.seed.y, src, c.limit, &bounds, mask, AnalyzeJudgeOpaque,
                                                 &decided, &count))
        << c.name;
    EXPECT_EQ(accepted, count) << c.name;
    EXPECT_EQ(decisions, decided) << c.name << ": each position is decided once";
    EXPECT_TRUE(bounds == box) << c.name;
    if (!c.selfMask) {
      EXPECT_TRUE(mask->GetValidRect() == box) << c.name;
    }
    std::vector<_VEKZPIXEL32> got(picture.size());
    ASSERT_EQ(0, mask->GetPixel(world, _VEKZRECT{0, 0, ww, wh}, got.data(), _VEKZPOINT{ww, wh}));
    int64_t differing = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      const _VEKZPIXEL32& p = picture[i];
      const _VEKZPIXEL32 want = state[i] == 2 ? _VEKZPIXEL32{p.r, 0, 0, 255} : c.selfMask ? p : _VEKZPIXEL32{0, 0, 0, 0};
      differing += std::memcmp(&want, &got[i], 4) != 0;
    }
    EXPECT_EQ(0, differing) << c.name;
    if (!c.selfMask) m_pSection->DisposeTccb(mask);
    m_pSection->DisposeTccb(src);
  }
}

TEST_F(TccbTest, MaskGrowthRefusesAMaskWithOpaqueDefault) {
  const unsigned char opaque[4] = {0, 0, 0, 255};
  VekZTccb* src = New4();
  VekZTccb* mask = New4(opaque, 4);
  AnalyzeDraw(src, {"##", "##"});
  _VEKZRECT bounds{1, 2, 3, 4};
  int64_t count = 77;
  EXPECT_EQ(-2, VekZTccbAnalyze::CreateMaskTccb(0, 0, src, _VEKZRECT{0, 0, 2, 2}, &bounds, mask, AnalyzeJudgeOpaque,
                                                nullptr, &count));
  EXPECT_TRUE(bounds == (_VEKZRECT{1, 2, 3, 4}));
  EXPECT_EQ(77, count);
  EXPECT_EQ(2, m_pSection->GetTccbNum());
}

// A store with room for large regions in memory.
class AnalyzeLargeTest : public TccbTest {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vekz-analyze-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(nullptr, made);
    m_Root = made;
    ASSERT_EQ(0, m_Manager.Init(kPage, 36000, nullptr));
    m_pStore = m_Manager.Create(16, VekZFileSpecify((m_Root + "/Large.tmp").c_str()), nullptr, 4096, 40000);
    ASSERT_NE(nullptr, m_pStore);
    m_pSection = new VekZTccbSection(m_pStore);
  }
};

// A 4000 x 4000 region whose rows are all accepted: the growth is not bounded by the call
// stack and counts every pixel.
TEST_F(AnalyzeLargeTest, MaskGrowthFillsAFourThousandSquare) {
  const unsigned char opaque[4] = {0, 0, 200, 255};
  VekZTccb* src = New4(opaque, 4);
  VekZTccb* mask = New4();
  ASSERT_NE(nullptr, src);
  ASSERT_NE(nullptr, mask);
  _VEKZRECT bounds{};
  int64_t count = 0;
  const int32_t n = kAnalyzeSide;
  ASSERT_EQ(0, VekZTccbAnalyze::CreateMaskTccb(n / 2, n / 2, src, _VEKZRECT{0, 0, n, n}, &bounds, mask,
                                               AnalyzeJudgeOpaque, nullptr, &count));
  EXPECT_EQ(int64_t{n} * n, count);
  EXPECT_TRUE(bounds == (_VEKZRECT{0, 0, n, n}));
  EXPECT_TRUE(mask->GetValidRect() == (_VEKZRECT{0, 0, n, n}));
  for (const _VEKZPOINT p : {_VEKZPOINT{0, 0}, _VEKZPOINT{n - 1, 0}, _VEKZPOINT{0, n - 1}, _VEKZPOINT{n - 1, n - 1}}) {
    _VEKZPIXEL32 m{0, 0, 0, 0};
    mask->GetPixel(p.x, p.y, &m);
    EXPECT_TRUE(AnalyzeMarked(m)) << p.x << "," << p.y;
  }
}

// A corridor one pixel wide that winds up and down through 1000 x 1000 pixels: a growth
// that recursed per run would nest once per row of the corridor, half a million deep.
TEST_F(AnalyzeLargeTest, MaskGrowthFollowsAWindingCorridor) {
  constexpr int32_t kSide = 1000;
  VekZTccb* src = New4();
  VekZTccb* mask = New4();
  std::vector<_VEKZPIXEL32> row(kSide);
  int64_t corridor = 0;
  for (int32_t y = 0; y < kSide; ++y) {
    for (int32_t x = 0; x < kSide; ++x) {
      // Even columns are corridor; odd columns join them at the top or the bottom in turn.
      const bool open = x % 2 == 0 || (y == 0 && x % 4 == 1) || (y == kSide - 1 && x % 4 == 3);
      row[x] = open ? kAnalyzeInk : _VEKZPIXEL32{0, 0, 0, 0};
      corridor += open;
    }
    ASSERT_EQ(0, src->SetPixel(_VEKZRECT{0, y, kSide, y + 1}, _VEKZRECT{0, 0, kSide, 1}, row.data(),
                               _VEKZPOINT{kSide, 1}));
  }
  _VEKZRECT bounds{};
  int64_t count = 0;
  ASSERT_EQ(0, VekZTccbAnalyze::CreateMaskTccb(0, kSide - 1, src, _VEKZRECT{0, 0, kSide, kSide}, &bounds, mask,
                                               AnalyzeJudgeOpaque, nullptr, &count));
  EXPECT_EQ(corridor, count);
  EXPECT_TRUE(bounds == (_VEKZRECT{0, 0, kSide, kSide}));
}

// ---- statistics ----

int32_t AnalyzeValueRed(const _VEKZPIXEL32& p) { return p.a == 255 ? p.r : VekZTccbAnalyze::kNoValue; }
int32_t AnalyzeValueGreen40(const _VEKZPIXEL32& p) { return p.g - 40; }
int32_t AnalyzeWeightBlue100(const _VEKZPIXEL32& p) { return p.b - 100; }

// Runs the numpy model; its numbers, or empty when it failed.
std::vector<double> AnalyzeRunModel(const std::string& arguments) {
  const std::string cmd = std::string(TccbModel::Python()) + " '" + TAVRIN_SOURCE_DIR +
                          "/VekZ/tiled/tests/model/analyze_model.py' " + arguments;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  if (pclose(p) != 0) return {};
  std::istringstream in(text);
  std::vector<double> out;
  std::string word;
  while (in >> word) out.push_back(word == "nan" ? std::nan("") : std::stod(word));
  return out;
}

TEST_F(TccbTest, StatisticsMatchTheNumpyModel) {
  if (!TccbModel::Available()) TAVRIN_SKIP_OR_FAIL("python3 with numpy is not installed (Debian package python3-numpy)");
  constexpr int32_t kW = 53, kH = 41;
  std::vector<uint32_t> pixels(kW * kH);
  uint32_t seed = 12345;
  for (uint32_t& p : pixels) {
    seed = seed * 1103515245u + 12345u;
    p = seed >> 3;
    if ((seed >> 29) == 0) p &= 0x00FFFFFFu;  // some pixels not opaque
    else p |= 0xFF000000u;
  }
  VekZTccb* t = New4();
  ASSERT_EQ(0, t->SetPixel(_VEKZRECT{0, 0, kW, kH}, _VEKZRECT{0, 0, kW, kH}, pixels.data(), _VEKZPOINT{kW, kH}));
  const TccbModel files(m_Root);
  const std::string path = files.Write("stats.raw", pixels);

  struct Row {
    const char* value;
    VekZTccbAnalyze::ValueFunc func;
    int32_t first, last;
    _VEKZRECT rect;
  };
  const Row rows[] = {
      {"red", AnalyzeValueRed, 0, 255, {0, 0, kW, kH}},
      {"red", AnalyzeValueRed, 50, 180, {3, 5, 40, 33}},
      {"green40", AnalyzeValueGreen40, 0, 150, {0, 0, kW, kH}},
      {"green40", AnalyzeValueGreen40, -40, 215, {10, 1, 11, 41}},
  };
  for (const Row& r : rows) {
    std::ostringstream args;
    args << "'" << path << "' " << kW << ' ' << kH << ' ' << r.rect.left << ' ' << r.rect.top << ' ' << r.rect.right
         << ' ' << r.rect.bottom << ' ' << r.value << ' ' << r.first << ' ' << r.last << " blue100";
    const std::vector<double> want = AnalyzeRunModel(args.str());
    const int32_t len = r.last - r.first;
    ASSERT_EQ(static_cast<size_t>(len + 1 + 2 + 2 + 3), want.size()) << args.str();

    VekZBuffer<int32_t> hist;
    int32_t mean = -99;
    const int32_t inRange = VekZTccbAnalyze::CreateHistogram(t, r.rect, r.func, &hist, &mean, r.first, r.last);
    ASSERT_EQ(len + 3, hist.GetCount());
    for (int32_t i = 0; i < len + 3; ++i) EXPECT_EQ(want[i], hist[i]) << r.value << " counter " << i;
    EXPECT_EQ(want[len + 3], inRange) << r.value;
    EXPECT_EQ(want[len + 4], mean) << r.value;
    EXPECT_DOUBLE_EQ(want[len + 5], VekZTccbAnalyze::CalcValiance(hist.GetPtr(), len + 1, mean, r.first)) << r.value;
    const VekZPoint c = VekZTccbAnalyze::CalcCenterOfGravity(t, r.rect, AnalyzeWeightBlue100);
    EXPECT_EQ(want[len + 6], c.x) << r.value;
    EXPECT_EQ(want[len + 7], c.y) << r.value;
  }
}

// Red x 10 - green of a pixel that is not transparent.
int32_t AnalyzeValueRedGreen(const _VEKZPIXEL32& p) { return p.a == 0 ? VekZTccbAnalyze::kNoValue : p.r * 10 - p.g; }

TEST_F(TccbTest, HistogramCountsOutsideValuesApart) {
  VekZTccb* t = New4();
  // 300 (above), -5 (below), 120 twice, and a transparent pixel left out.
  const _VEKZPIXEL32 above{0, 0, 30, 255}, below{0, 5, 0, 255}, in{0, 0, 12, 255};
  t->SetPixel(0, 0, &above);
  t->SetPixel(1, 0, &below);
  t->SetPixel(2, 0, &in);
  t->SetPixel(3, 0, &in);
  VekZBuffer<int32_t> hist;
  int32_t mean = -1;
  EXPECT_EQ(2, VekZTccbAnalyze::CreateHistogram(t, _VEKZRECT{0, 0, 5, 1}, AnalyzeValueRedGreen, &hist, &mean, 0, 255));
  ASSERT_EQ(258, hist.GetCount());
  EXPECT_EQ(1, hist[257]);
  EXPECT_EQ(1, hist[256]);
  EXPECT_EQ(2, hist[120]);
  EXPECT_EQ(4, hist[256] + hist[257] + hist[120]) << "the left-out pixel counts nowhere";
  EXPECT_EQ(120, mean);

  mean = 42;
  EXPECT_EQ(0, VekZTccbAnalyze::CreateHistogram(t, _VEKZRECT{0, 0, 2, 1}, AnalyzeValueRedGreen, &hist, &mean, 0, 255));
  EXPECT_EQ(42, mean) << "no value in range leaves the mean";
  // An empty rectangle still allocates and clears the counters.
  EXPECT_EQ(0, VekZTccbAnalyze::CreateHistogram(t, _VEKZRECT{0, 5, 3, 5}, AnalyzeValueRedGreen, &hist, &mean, 0, 9));
  ASSERT_EQ(12, hist.GetCount());
  for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(0, hist[i]);
}

TEST(VekZTccbAnalyzeMaths, VarianceOfNoCountsIsNotANumber) {
  const int32_t zeros[4] = {0, 0, 0, 0};
  EXPECT_TRUE(std::isnan(VekZTccbAnalyze::CalcValiance(zeros, 4, 0, 0)));
  EXPECT_TRUE(std::isnan(VekZTccbAnalyze::CalcValiance(zeros, 0, 0, 0)));
}

// Nine million pixels of 0 and 255, half each: the sums of the variance pass 32 bits.
TEST(VekZTccbAnalyzeMaths, VarianceOfALargeHistogram) {
  std::vector<int32_t> counters(256, 0);
  counters[0] = 4500000;
  counters[255] = 4500000;
  EXPECT_DOUBLE_EQ(16256.5, VekZTccbAnalyze::CalcValiance(counters.data(), 256, 127, 0));
}

int32_t AnalyzeValueOpaque255(const _VEKZPIXEL32& p) { return p.a == 255 ? 255 : VekZTccbAnalyze::kNoValue; }

// Three thousand squared pixels of value 255: their sum passes 32 bits.
TEST_F(TccbTest, HistogramMeanOfALargeRectangle) {
  const unsigned char opaque[4] = {0, 0, 0, 255};
  VekZTccb* t = New4(opaque, 4);
  VekZBuffer<int32_t> hist;
  int32_t mean = 0;
  EXPECT_EQ(9000000, VekZTccbAnalyze::CreateHistogram(t, _VEKZRECT{0, 0, 3000, 3000}, AnalyzeValueOpaque255, &hist,
                                                      &mean, 0, 255));
  EXPECT_EQ(255, mean);
  EXPECT_EQ(9000000, hist[255]);
}

int32_t AnalyzeWeightRedThousand(const _VEKZPIXEL32& p) { return p.a == 255 ? p.r * 1000 : -1; }

TEST_F(TccbTest, CentreOfGravityEdges) {
  VekZTccb* t = New4();
  EXPECT_EQ(INT32_MIN, VekZTccbAnalyze::CalcCenterOfGravity(t, _VEKZRECT{0, 0, 5, 5}, AnalyzeWeightRedThousand).x)
      << "all weights negative";
  EXPECT_EQ(INT32_MIN, VekZTccbAnalyze::CalcCenterOfGravity(t, _VEKZRECT{0, 3, 5, 3}, AnalyzeWeightRedThousand).y)
      << "no rows";
  // One pixel of weight 100000 at x = 100000: the product x w passes 32 bits.
  const _VEKZPIXEL32 heavy{0, 0, 100, 255};
  t->SetPixel(100000, 3, &heavy);
  const VekZPoint c = VekZTccbAnalyze::CalcCenterOfGravity(t, _VEKZRECT{99990, 0, 100010, 6}, AnalyzeWeightRedThousand);
  EXPECT_EQ(100000, c.x);
  EXPECT_EQ(3, c.y);
}

// ---- geometry ----

TEST(VekZTccbAnalyzeMaths, PerimeterOfPolygons) {
  struct Row {
    const char* name;
    std::vector<_VEKZPOINT> points;
    double perimeter;
  };
  const Row rows[] = {
      {"square with its first point repeated", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 40},
      {"triangle with a diagonal", {{0, 0}, {3, 3}, {0, 3}}, 3 * 1.41421356 + 3 + 3},
      {"other slopes are Euclidean", {{0, 0}, {3, 4}}, 10},
      {"a single point", {{5, 5}}, 0},
  };
  for (const Row& r : rows)
    EXPECT_DOUBLE_EQ(r.perimeter,
                     VekZTccbAnalyze::CalcPerimeter(r.points.data(), static_cast<int32_t>(r.points.size())))
        << r.name;
}

// The pixels a buffer holds with alpha 255 inside its valid rectangle.
std::set<std::pair<int32_t, int32_t>> AnalyzeDrawn(VekZTccb* t) {
  std::set<std::pair<int32_t, int32_t>> out;
  const _VEKZRECT v = t->GetValidRect();
  for (int32_t y = v.top; y < v.bottom; ++y)
    for (int32_t x = v.left; x < v.right; ++x) {
      _VEKZPIXEL32 p{0, 0, 0, 0};
      t->GetPixel(x, y, &p);
      if (p.a == 255) out.insert({x, y});
    }
  return out;
}

TEST_F(TccbTest, MarkersWriteTheirPixels) {
  using Set = std::set<std::pair<int32_t, int32_t>>;
  const _VEKZPIXEL32 c{1, 2, 3, 255};
  struct Row {
    const char* name;
    void (*draw)(VekZTccb*, const _VEKZPIXEL32&);
    Set pixels;
  };
  const Row rows[] = {
      {"a point", [](VekZTccb* t, const _VEKZPIXEL32& k) { VekZTccbAnalyze::DrawLine(t, {4, 4}, {4, 4}, k); },
       {{4, 4}}},
      {"a shallow line", [](VekZTccb* t, const _VEKZPIXEL32& k) { VekZTccbAnalyze::DrawLine(t, {3, 1}, {0, 0}, k); },
       {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {"a steep line", [](VekZTccb* t, const _VEKZPIXEL32& k) { VekZTccbAnalyze::DrawLine(t, {0, 0}, {1, 3}, k); },
       {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
      {"a line into negative coordinates",
       [](VekZTccb* t, const _VEKZPIXEL32& k) { VekZTccbAnalyze::DrawLine(t, {-2, 1}, {1, 1}, k); },
       {{-2, 1}, {-1, 1}, {0, 1}, {1, 1}}},
      // Left of and above the origin a line rounds as it does right of and below it: its end
      // points are its own pixels.
      {"a steep line left of the origin",
       [](VekZTccb* t, const _VEKZPIXEL32& k) { VekZTccbAnalyze::DrawLine(t, {-1, 0}, {-2, 3}, k); },
       {{-1, 0}, {-1, 1}, {-2, 2}, {-2, 3}}},
      {"a shallow line above the origin",
       [](VekZTccb* t, const _VEKZPIXEL32& k) { VekZTccbAnalyze::DrawLine(t, {0, -1}, {3, -2}, k); },
       {{0, -1}, {1, -1}, {2, -2}, {3, -2}}},
      {"a rectangle includes its right and bottom",
       [](VekZTccb* t, const _VEKZPIXEL32& k) { VekZTccbAnalyze::DrawRect(t, {2, 2, 5, 4}, k); },
       {{2, 2}, {3, 2}, {4, 2}, {5, 2}, {2, 3}, {5, 3}, {2, 4}, {3, 4}, {4, 4}, {5, 4}}},
      {"a cross is an X",
       [](VekZTccb* t, const _VEKZPIXEL32& k) { VekZTccbAnalyze::DrawCross(t, {5, 5}, k, 2); },
       {{3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {3, 7}, {4, 6}, {6, 4}, {7, 3}}},
  };
  for (const Row& r : rows) {
    VekZTccb* t = New4();
    r.draw(t, c);
    EXPECT_EQ(r.pixels, AnalyzeDrawn(t)) << r.name;
    m_pSection->DisposeTccb(t);
  }
}

TEST_F(TccbTest, AreaOfPolygons) {
  struct Row {
    const char* name;
    std::vector<_VEKZPOINT> points;
    int64_t area;
    VekZPoint centre;
  };
  const Row rows[] = {
      {"square", {{0, 0}, {9, 0}, {9, 9}, {0, 9}}, 100, {4, 4}},
      {"square with its first point repeated", {{0, 0}, {9, 0}, {9, 9}, {0, 9}, {0, 0}}, 100, {4, 4}},
      {"triangle", {{0, 0}, {4, 0}, {0, 4}}, 15, {1, 1}},
      {"a single point", {{-7, 3}}, 1, {-7, 3}},
      {"one point three times", {{2, 2}, {2, 2}, {2, 2}}, 1, {2, 2}},
      {"a line there and back", {{0, 0}, {5, 0}}, 6, {2, 0}},
      // Its outline drawn where its corners lie; the centre -7.5 truncated toward zero.
      {"square left of and above the origin", {{-12, -12}, {-3, -12}, {-3, -3}, {-12, -3}}, 100, {-7, -7}},
  };
  for (const Row& r : rows) {
    VekZTccb* t = New4();
    VekZPoint centre(-1, -1);
    EXPECT_EQ(r.area, VekZTccbAnalyze::CalcArea(r.points.data(), static_cast<int32_t>(r.points.size()), t, &centre))
        << r.name;
    EXPECT_EQ(r.centre.x, centre.x) << r.name;
    EXPECT_EQ(r.centre.y, centre.y) << r.name;
    EXPECT_FALSE(t->GetValidRect().right > 0) << r.name << ": the buffer itself is not drawn on";
    EXPECT_EQ(1, m_pSection->GetTccbNum()) << r.name << ": the working buffer is gone";
    m_pSection->DisposeTccb(t);
  }
  const unsigned char opaque[4] = {0, 0, 0, 255};
  VekZTccb* t = New4(opaque, 4);
  const _VEKZPOINT square[4] = {{0, 0}, {9, 0}, {9, 9}, {0, 9}};
  EXPECT_EQ(-2, VekZTccbAnalyze::CalcArea(square, 4, t, nullptr));
  EXPECT_EQ(0, VekZTccbAnalyze::CalcArea(square, 0, t, nullptr));
}

TEST_F(AnalyzeLargeTest, AreaOfAFourThousandSquare) {
  VekZTccb* t = New4();
  const int32_t n = kAnalyzeSide;
  const _VEKZPOINT square[4] = {{0, 0}, {n - 1, 0}, {n - 1, n - 1}, {0, n - 1}};
  VekZPoint centre;
  EXPECT_EQ(int64_t{n} * n, VekZTccbAnalyze::CalcArea(square, 4, t, &centre));
  EXPECT_EQ(n / 2 - 1, centre.x);
  EXPECT_EQ(n / 2 - 1, centre.y);
}

// A square whose area passes 2^31 pixels: only its outline and the ring around it are
// touched, and the count is 64-bit. Its outline alone is too long for the sanitizer passes,
// which measure the same path on the square above.
class AnalyzeLargeTestFullSize : public AnalyzeLargeTest {};

TEST_F(AnalyzeLargeTestFullSize, AreaBeyondThirtyTwoBits) {
  VekZTccb* t = New4();
  const _VEKZPOINT square[4] = {{0, 0}, {46399, 0}, {46399, 46399}, {0, 46399}};
  EXPECT_EQ(int64_t{46400} * 46400, VekZTccbAnalyze::CalcArea(square, 4, t, nullptr));
}

}  // namespace
