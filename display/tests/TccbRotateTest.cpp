// The tiled rotation: right angles against numpy's rot90, the fixed-point nearest loop and its
// coarse mode against a numpy model of the same arithmetic, the destination rectangle's rules,
// progress, and the filter road against ImageMagick's -distort SRT.
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VekFTccbRotate.h"
#include "VekYTccb.h"
#include "VekZTccbSequential.h"
#include "TestSkip.h"

namespace {

typedef std::vector<uint8_t> RotatePixels;

// One call of the nearest loop (qualities 3 and 0) over a source picture at (0, 0).
struct RotateNearestCase {
  const char* name;
  VekZRect S;  // given source rectangle (empty: none)
  double cx, cy;
  VekZRect D;  // given destination rectangle (empty: none)
  VekZPoint p;
  double angle;
  uint32_t quality;
  bool background;
};

class TccbRotateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavrin-rotate-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(nullptr, made);
    m_Root = made;
    ASSERT_EQ(0, m_Manager.Init(1024 * 4096, nullptr, 0, 4096));
    m_pSection = static_cast<VekYTccbSection*>(
        m_Manager.Create(0, "Rotate", VekZFileSpecify((m_Root + "/x").c_str()), nullptr, 4096 * 4096));
    ASSERT_NE(nullptr, m_pSection);
  }
  void TearDown() override {
    m_Manager.End();
    std::error_code ec;
    std::filesystem::remove_all(m_Root, ec);
  }
  VekZTccb* New(int32_t bytes = 4) { return m_pSection->CreateTccb(bytes, nullptr, 0, -1, 1, nullptr); }
  // A w x h picture of random bytes at (0, 0).
  VekZTccb* Random(int32_t w, int32_t h, uint32_t seed, RotatePixels* px) {
    VekZTccb* t = New();
    std::mt19937 rng(seed);
    px->resize(size_t(w) * size_t(h) * 4);
    for (uint8_t& v : *px) v = uint8_t(rng());
    Write(t, {0, 0, w, h}, *px);
    return t;
  }
  static void Write(VekZTccb* t, const _VEKZRECT& r, const RotatePixels& px) {
    VekZTccbSequential* w = t->BeginSequentialAccess(r, 1);
    const size_t line = size_t(r.right - r.left) * 4;
    for (int32_t y = 0; y < r.bottom - r.top; ++y) w->SetLine(px.data() + size_t(y) * line);
    t->EndSequentialAccess(w);
  }
  static RotatePixels Read(VekZTccb* t, const _VEKZRECT& r) {
    VekZTccbSequential* rd = t->BeginSequentialAccess(r, 0);
    const size_t line = size_t(r.right - r.left) * 4;
    RotatePixels px(line * size_t(r.bottom - r.top));
    for (int32_t y = 0; y < r.bottom - r.top; ++y) std::memcpy(px.data() + size_t(y) * line, rd->GetLine(), line);
    t->EndSequentialAccess(rd);
    return px;
  }
  // Runs the model script with the arguments; its output, or false without numpy.
  bool Model(const std::string& args, const RotatePixels& in, RotatePixels* out) {
    const char* python = tavrintest::NumpyPython();
    if (python == nullptr) return false;
    const std::string inPath = m_Root + "/model.in", outPath = m_Root + "/model.out";
    std::ofstream(inPath, std::ios::binary).write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size()));
    const std::string command = std::string(python) + " '" + TAVRIN_SOURCE_DIR + "/display/tests/model/rotate_model.py' " +
                                args + " '" + inPath + "' '" + outPath + "'";
    if (std::system(command.c_str()) != 0) {
      ADD_FAILURE() << "the model failed: " << command;
      return false;
    }
    std::ifstream f(outPath, std::ios::binary);
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
  }

  // Rotates src (kW x kH, pixels px, at (0, 0)) as c says into a new buffer and expects the
  // written rectangle and its pixels of the fixed-point model.
  // Defined below, beside the cases it runs. check (may be null) looks at each call of
  // form(true) as it ends: the case's name, its destination, whether it was stopped and its
  // quality.
  typedef void (*FormCheck)(const std::string& what, VekZTccb* dst, bool stopped, uint32_t quality);
  void ExpectNearestFormsAgree(void (*form)(bool), FormCheck check = nullptr);
  void ExpectNearestModel(VekZTccb* src, int32_t kW, int32_t kH, const RotatePixels& px, const RotateNearestCase& c) {
    const _VEKZPIXEL32 blue{200, 10, 20, 255};
    VekZTccb* dst = New();
    const bool givenS = !c.S.IsEmpty(), givenD = !c.D.IsEmpty();
    ASSERT_TRUE(VekFTccbRotate::Rotate(src, givenS ? &c.S : nullptr, c.cx, c.cy, dst, givenD ? &c.D : nullptr, c.p,
                                       c.angle, c.quality, nullptr, nullptr, nullptr, c.background ? &blue : nullptr))
        << c.name;
    // What the call worked with: S widened by 3 and cut to the image; W, the written part.
    VekZRect S(0, 0, kW, kH);
    double cx = c.cx, cy = c.cy;
    if (givenS) {
      S = VekZRect(std::max(0, c.S.left - 3), std::max(0, c.S.top - 3), std::min(kW, c.S.right + 3),
                   std::min(kH, c.S.bottom + 3));
    } else {
      cx = kW * 0.5, cy = kH * 0.5;
    }
    const VekZPoint p = givenD ? c.p : VekZPoint(int32_t(cx), int32_t(cy));
    const int32_t F = VekFRotate::GetDiameter(S.right - S.left, S.bottom - S.top), G = F / 2;
    bool right = false;
    const double folded = VekFTccbRotate::NormalizeAngle(c.angle, &right);
    const VekZRect D = givenD ? c.D : VekFRotate::GetUpdateRect(S, cx, cy, folded);
    const VekZRect W(std::max(D.left, p.x - G), std::max(D.top, p.y - G), std::min(D.right, p.x - G + F),
                     std::min(D.bottom, p.y - G + F));
    const _VEKZRECT v = dst->GetValidRect();
    EXPECT_EQ(W.left, v.left) << c.name;
    EXPECT_EQ(W.top, v.top) << c.name;
    EXPECT_EQ(W.right, v.right) << c.name;
    EXPECT_EQ(W.bottom, v.bottom) << c.name;
    char args[512];
    std::snprintf(args, sizeof args, "nearest %d %d %d %d %d %d %d %d %d %d %d %d %.17g %.17g %.17g %d %d %d %d %d", kW,
                  kH, S.left, S.top, S.right, S.bottom, W.left, W.top, W.right, W.bottom, p.x, p.y, cx, cy, c.angle,
                  c.quality == 0 ? 1 : 0, c.background ? 200 : 255, c.background ? 10 : 255, c.background ? 20 : 255,
                  c.background ? 255 : 0);
    RotatePixels want;
    if (!Model(args, px, &want)) {
      TAVRIN_SKIP_OR_FAIL("python3 with numpy (Debian python3-numpy) is not available for the model");
    }
    const RotatePixels got = Read(dst, W);
    EXPECT_EQ(want, got) << c.name;
    if (c.quality == 0) {
      // Blocks of 4 x 4, shorter at the right and bottom.
      const int32_t w = W.right - W.left, h = W.bottom - W.top;
      int32_t off = 0;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          off += std::memcmp(&got[(size_t(y) * w + x) * 4], &got[(size_t(y & ~3) * w + (x & ~3)) * 4], 4) != 0;
      EXPECT_EQ(0, off) << c.name;
    }
  }

  std::string m_Root;
  VekYTccbManager m_Manager;
  VekYTccbSection* m_pSection = nullptr;
};

TEST_F(TccbRotateTest, AnglesFoldIntoRightAngles) {
  struct Case {
    double angle;
    bool right;
    double folded;
  } cases[] = {{90, true, 90},     {-90, true, 270},           {450, true, 90},  {89.999999999, true, 90},
               {-180, true, 180},  {270.00000002, true, 270},  {30, false, 30},  {-30, false, 330},
               {89.99, false, 89.99}, {0, false, 0},           {720, false, 0}};
  for (const Case& c : cases) {
    bool right = !c.right;
    EXPECT_DOUBLE_EQ(c.folded, VekFTccbRotate::NormalizeAngle(c.angle, &right)) << c.angle;
    EXPECT_EQ(c.right, right) << c.angle;
  }
}

TEST_F(TccbRotateTest, RightAnglesEqualNumpyRot90) {
  // Odd and even sides, larger than one tile block in height.
  constexpr int32_t kW = 37, kH = 150;
  RotatePixels px;
  VekZTccb* src = Random(kW, kH, 7, &px);
  struct Case {
    double angle;
    int k;
  } cases[] = {{90, 1}, {180, 2}, {270, 3}, {-90, 3}, {450, 1}, {89.999999999, 1}, {-270.0000000001, 1}};
  for (const Case& c : cases) {
    RotatePixels want;
    if (!Model("rot90 " + std::to_string(kW) + " " + std::to_string(kH) + " " + std::to_string(c.k), px, &want))
      TAVRIN_SKIP_OR_FAIL("python3 with numpy (Debian python3-numpy) is not available for the model");
    VekZTccb* dst = New();
    int16_t status = -99;
    ASSERT_TRUE(VekFTccbRotate::Rotate(src, nullptr, 0, 0, dst, nullptr, {}, c.angle, 3, nullptr, nullptr, &status,
                                       nullptr))
        << c.angle;
    EXPECT_EQ(0, status);
    const _VEKZRECT v = dst->GetValidRect();
    const bool quarter = c.k != 2;
    ASSERT_EQ(quarter ? kH : kW, v.right - v.left) << c.angle;
    ASSERT_EQ(quarter ? kW : kH, v.bottom - v.top) << c.angle;
    EXPECT_EQ(want, Read(dst, v)) << c.angle;
  }
  // Half turn of an even-sided valid rectangle without rectangles lands on itself.
  RotatePixels even;
  VekZTccb* evenSrc = Random(20, 14, 8, &even);
  VekZTccb* dst = New();
  ASSERT_TRUE(VekFTccbRotate::Rotate(evenSrc, nullptr, 0, 0, dst, nullptr, {}, 180, 1, nullptr, nullptr, nullptr, nullptr));
  const _VEKZRECT v = dst->GetValidRect();
  EXPECT_EQ(0, v.left);
  EXPECT_EQ(0, v.top);
  EXPECT_EQ(20, v.right);
  EXPECT_EQ(14, v.bottom);
}

// Quarter turns read a block column of the source at once and turn it in memory: source
// rectangles that start and end inside blocks, one pixel wide or high, and wider than two
// block columns give line k = column right - 1 - k top to bottom (90) or column left + k
// bottom to top (270).
TEST_F(TccbRotateTest, QuarterTurnsOfOddRectanglesTakeWholeColumns) {
  constexpr int32_t kW = 101, kH = 53;
  RotatePixels px;
  VekZTccb* src = Random(kW, kH, 17, &px);
  ASSERT_EQ(32, src->m_BlockWidth) << "the rectangles below are chosen for blocks 32 wide";
  const VekZRect rects[] = {VekZRect(0, 0, kW, kH), VekZRect(5, 3, 82, 44), VekZRect(31, 0, 32, kH),
                            VekZRect(0, 20, kW, 21),  VekZRect(33, 7, 40, 16), VekZRect(63, 1, 96, 34)};
  for (const VekZRect& S : rects)
    for (const int angle : {90, 270}) {
      const int32_t sw = S.right - S.left, sh = S.bottom - S.top;
      const VekZRect D(2, 3, 2 + sh, 3 + sw);
      VekZTccb* dst = New();
      const double cx = S.left + sw * 0.5, cy = S.top + sh * 0.5;
      ASSERT_TRUE(VekFTccbRotate::Rotate(src, &S, cx, cy, dst, &D, {0, 0}, angle, 3, nullptr, nullptr, nullptr,
                                         nullptr));
      RotatePixels want(size_t(sw) * size_t(sh) * 4);
      for (int32_t k = 0; k < sw; ++k)
        for (int32_t i = 0; i < sh; ++i) {
          const int32_t x = angle == 90 ? S.right - 1 - k : S.left + k, y = angle == 90 ? S.top + i : S.bottom - 1 - i;
          std::memcpy(&want[(size_t(k) * size_t(sh) + size_t(i)) * 4], &px[(size_t(y) * kW + size_t(x)) * 4], 4);
        }
      EXPECT_EQ(want, Read(dst, D)) << angle << " of " << S.left << "," << S.top << "," << S.right << "," << S.bottom;
    }
}

// Quarter turns move squares of 4 x 4 pixels at once and the rest pixel by pixel: every
// remainder of the band's width and of the line length by 4, bands and lines that start inside
// a block (at each remainder too), and lines longer than two blocks give the plain turn's
// pixels.
TEST_F(TccbRotateTest, QuarterTurnsAtEveryTailOfTheirSquares) {
  constexpr int32_t kW = 99, kH = 97;  // room for every rectangle below
  RotatePixels px;
  VekZTccb* src = Random(kW, kH, 23, &px);
  ASSERT_EQ(32, src->m_BlockWidth) << "the sizes below are chosen for blocks 32 wide";
  ASSERT_EQ(32, src->m_BlockHeight);
  VekZTccb* dst = New();
  for (const int32_t left : {0, 1, 2, 3, 29})
    for (const int32_t top : {0, 1, 2, 3, 30})
      for (const int32_t sw : {1, 2, 3, 4, 5, 6, 7, 8, 36, 69})
        for (const int32_t sh : {1, 2, 3, 4, 5, 6, 7, 9, 38, 66}) {
          const VekZRect S(left, top, left + sw, top + sh);
          // Destination lines that start inside their blocks.
          const VekZRect D(5, 7, 5 + sh, 7 + sw);
          for (const int angle : {90, 270}) {
            ASSERT_TRUE(VekFTccbRotate::Rotate(src, &S, left + sw * 0.5, top + sh * 0.5, dst, &D, {0, 0}, angle, 3,
                                               nullptr, nullptr, nullptr, nullptr));
            RotatePixels want(size_t(sw) * size_t(sh) * 4);
            for (int32_t k = 0; k < sw; ++k)
              for (int32_t i = 0; i < sh; ++i) {
                const int32_t x = angle == 90 ? S.right - 1 - k : S.left + k;
                const int32_t y = angle == 90 ? S.top + i : S.bottom - 1 - i;
                std::memcpy(&want[(size_t(k) * size_t(sh) + size_t(i)) * 4], &px[(size_t(y) * kW + size_t(x)) * 4], 4);
              }
            ASSERT_EQ(want, Read(dst, D)) << angle << " of " << left << "," << top << " " << sw << " x " << sh;
          }
        }
}

TEST_F(TccbRotateTest, RightAngleRefusesADestinationOfAnotherSize) {
  RotatePixels px;
  VekZTccb* src = Random(12, 8, 3, &px);
  VekZTccb* dst = New();
  const VekZRect S(0, 0, 12, 8), unturned(0, 0, 12, 8), turned(5, 5, 13, 17);
  EXPECT_FALSE(VekFTccbRotate::Rotate(src, &S, 6, 4, dst, &unturned, {6, 4}, 90, 3, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(VekZTccb::IsEmptyValidRect(dst->GetValidRect()));
  ASSERT_TRUE(VekFTccbRotate::Rotate(src, &S, 6, 4, dst, &turned, {6, 4}, 90, 3, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(turned.left, dst->GetValidRect().left);
  EXPECT_EQ(turned.bottom, dst->GetValidRect().bottom);
}

TEST_F(TccbRotateTest, NearestLoopEqualsTheFixedPointModel) {
  constexpr int32_t kW = 70, kH = 50;
  RotatePixels px;
  VekZTccb* src = Random(kW, kH, 11, &px);
  const RotateNearestCase cases[] = {
      {"whole, 30", VekZRect(), 0, 0, VekZRect(), {}, 30, 3, false},
      {"part, -17.5, blue", VekZRect(10, 5, 50, 40), 31.25, 20.75, VekZRect(), {}, -17.5, 3, true},
      {"coarse 123", VekZRect(), 0, 0, VekZRect(), {}, 123, 0, false},
      {"cut D, 200", VekZRect(0, 0, 60, 50), 30, 25, VekZRect(-7, 3, 41, 29), {10, 12}, 200, 3, true},
      {"coarse cut D", VekZRect(0, 0, 60, 50), 30, 25, VekZRect(-7, 3, 41, 29), {10, 12}, 341, 0, false},
      {"coarse 10 x 10", VekZRect(0, 0, 60, 50), 30, 25, VekZRect(100, 100, 110, 110), {104, 105}, 45, 0, false},
      // Written in tiles of 32 x 32 lines and columns: widths and heights with tails.
      {"33 wide, 7", VekZRect(), 0, 0, VekZRect(-3, -2, 30, 75), {12, 20}, 7, 3, true},
      {"coarse, 77 x 65", VekZRect(3, 1, 66, 49), 34.5, 25, VekZRect(0, 0, 77, 65), {40, 30}, 250, 0, false},
  };
  for (const auto& c : cases) ExpectNearestModel(src, kW, kH, px, c);
}

// The nearest loop samples through copies of the source blocks, tile by tile: angles in every
// octant and near the axes (rows that meet block edges in each direction), the picture's edges
// and a destination whose lines start left of and above 0 (source positions there truncate
// toward zero) all give the pixel-by-pixel fixed-point sampling's pixels.
TEST_F(TccbRotateTest, NearestTilesAtEveryAngleEqualTheSampleBySampleLoop) {
  constexpr int32_t kW = 83, kH = 71;
  RotatePixels px;
  VekZTccb* src = Random(kW, kH, 29, &px);
  const uint8_t bg[4] = {200, 10, 20, 255};
  const _VEKZPIXEL32 blue{200, 10, 20, 255};
  // Source rectangle S (widened by the call's margin of 3), centre, destination rectangle and point.
  const VekZRect S(0, 0, kW, kH), D(-45, -38, 40, 44);
  const double cx = 1.5, cy = 2.25;
  const VekZPoint p(0, 0);
  for (const double angle : {0.3, 1.0, 14.0, 30.0, 45.0, 59.5, 88.9, 91.2, 120.0, 135.0, 179.7, 180.4, 211.0, 250.0,
                             269.6, 300.0, 315.0, 346.0, 359.8, -7.25}) {
    VekZTccb* dst = New();
    const VekZRect given(3, 3, kW - 3, kH - 3);
    ASSERT_TRUE(VekFTccbRotate::Rotate(src, &given, cx, cy, dst, &D, p, angle, 3, nullptr, nullptr, nullptr, &blue));
    const int32_t F = VekFRotate::GetDiameter(kW, kH), G = F / 2;
    const VekZRect W(std::max(D.left, p.x - G), std::max(D.top, p.y - G), std::min(D.right, p.x - G + F),
                     std::min(D.bottom, p.y - G + F));
    const double theta = VekFRotate::GetRadian(angle);
    const int64_t s = int64_t(std::sin(-theta) * 1024), c = int64_t(std::cos(theta) * 1024);
    const int64_t x0 = int64_t(cx * 32768), y0 = int64_t(cy * 32768);
    RotatePixels want;
    for (int32_t y = W.top; y < W.bottom; ++y)
      for (int32_t x = W.left; x < W.right; ++x) {
        const int64_t dx = x - p.x, dy = y - p.y;
        const int64_t sx = (x0 + 32 * (c * dx + s * dy)) / 32768, sy = (y0 + 32 * (c * dy - s * dx)) / 32768;
        const bool inside = sx >= S.left && sx < S.right && sy >= S.top && sy < S.bottom;
        const uint8_t* from = inside ? &px[(size_t(sy) * kW + size_t(sx)) * 4] : bg;
        want.insert(want.end(), from, from + 4);
      }
    EXPECT_EQ(want, Read(dst, W)) << "angle " << angle;
  }
}

// Over a source of several blocks each way (placed at negative coordinates too, where
// positions truncate toward zero), angles whose steps are 0 in x or y, near the axes and in
// every octant, destinations cut on each side and the coarse mode, with and without a stop by
// the progress callback, the nearest loop with form(true) gives the pixels, progress and
// status of form(false); every switch is back on afterwards.
void TccbRotateTest::ExpectNearestFormsAgree(void (*form)(bool), FormCheck check) {
  struct FormsGuard {
    ~FormsGuard() {
      VekFTccbRotate::SetNearestRuns(true);
      VekFTccbRotate::SetNearestGathers(true);
      VekFTccbRotate::SetNearestFillBlocks(true);
      VekFTccbRotate::SetNearestPrefetch(true);
      VekFTccbRotate::SetNearestThreads(true);
      VekFTccbRotate::SetNearestThreadsMinPixels(int64_t{1} << 20);
      VekFTccbRotate::SetNearestThreadsForTesting(-1, -1);
    }
  } guard;
  struct Case {
    const char* name;
    VekZRect at;  // where the picture lies
    const VekZRect* S;
    double cx, cy;
    const VekZRect* D;
    VekZPoint p;
  };
  const VekZRect part(7, 5, 131, 97), cut(-60, -41, 90, 200), low(-31, -20, 20, 30);
  const Case cases[] = {
      {"whole, lines wider than 256", VekZRect(0, 0, 300, 100), nullptr, 0, 0, nullptr, {}},
      {"whole at negative coordinates", VekZRect(-40, -33, 110, 77), nullptr, 0, 0, nullptr, {}},
      {"part, cut destination", VekZRect(0, 0, 150, 110), &part, 70.25, 51.5, &cut, {3, 4}},
      {"around the origin", VekZRect(-40, -33, 110, 77), &low, 0.5, -0.75, &cut, {-2, 1}},
      {"one pixel", VekZRect(5, 3, 6, 4), nullptr, 0, 0, &cut, {-20, 37}},
      {"one pixel high, 301 wide", VekZRect(-7, 9, 294, 10), nullptr, 0, 0, nullptr, {}},
      {"one pixel wide, 133 high", VekZRect(11, -50, 12, 83), nullptr, 0, 0, &cut, {0, 5}},
  };
  const _VEKZPIXEL32 blue{200, 10, 20, 255};
  // Progress that answers the second report with a stop (5).
  const VekFTccbProgressFunc StopAtTheSecond = [](void* user, const _VEKZRECT& r, const _VEKZRECT&) -> int16_t {
    auto* reports = static_cast<std::vector<_VEKZRECT>*>(user);
    reports->push_back(r);
    return reports->size() == 2 ? 5 : 0;
  };
  uint32_t seed = 41;
  const _VEKZPIXEL32 clear{0, 0, 0, 0};
  for (const Case& c : cases) {
    // Blue for every case; for the thin sources also the default (white, alpha 0) and a
    // transparent black.
    std::vector<const _VEKZPIXEL32*> backgrounds{&blue};
    if (&c - cases >= 4) backgrounds.insert(backgrounds.end(), {nullptr, &clear});
    RotatePixels px;
    VekZTccb* src = New();
    std::mt19937 rng(seed++);
    px.resize(size_t(c.at.Width()) * size_t(c.at.Height()) * 4);
    for (uint8_t& v : px) v = uint8_t(rng());
    Write(src, c.at, px);
    for (const double angle : {0.01, 0.5, 30.0, 45.0, 89.99, 100.0, 135.0, 179.99, 200.0, 269.99, 300.0, 333.3, -7.25})
      for (const uint32_t quality : {3u, 0u})
        for (const _VEKZPIXEL32* background : backgrounds) {
        for (const bool stop : {false, true}) {
          RotatePixels got[2];
          _VEKZRECT valid[2];
          int16_t status[2] = {-1, -1};
          std::vector<_VEKZRECT> reports[2];
          for (const int k : {0, 1}) {
            form(k == 1);
            VekZTccb* dst = New();
            ASSERT_TRUE(VekFTccbRotate::Rotate(src, c.S, c.cx, c.cy, dst, c.D, c.p, angle, quality, &reports[k],
                                               stop ? StopAtTheSecond : nullptr, &status[k], background))
                << c.name << ", " << angle;
            valid[k] = dst->GetValidRect();
            got[k] = Read(dst, valid[k]);
            if (k == 1 && check) check(c.name + std::string(", ") + std::to_string(angle), dst, stop, quality);
            ASSERT_EQ(0, m_pSection->DisposeTccb(dst));
          }
          const std::string what = std::string(c.name) + ", " + std::to_string(angle) + ", quality " +
                                   std::to_string(quality) + (stop ? ", stopped" : "") +
                                   (background == &blue ? "" : background ? ", black" : ", default background");
          EXPECT_EQ(status[0], status[1]) << what;
          ASSERT_EQ(reports[0].size(), reports[1].size()) << what;
          for (size_t r = 0; r < reports[0].size(); ++r)
            EXPECT_TRUE(reports[0][r].left == reports[1][r].left && reports[0][r].top == reports[1][r].top &&
                        reports[0][r].right == reports[1][r].right && reports[0][r].bottom == reports[1][r].bottom)
                << what << ", report " << r;
          EXPECT_EQ(valid[0].left, valid[1].left) << what;
          EXPECT_EQ(valid[0].top, valid[1].top) << what;
          EXPECT_EQ(valid[0].right, valid[1].right) << what;
          EXPECT_EQ(valid[0].bottom, valid[1].bottom) << what;
          EXPECT_TRUE(got[0] == got[1]) << what;
        }
      }
  }
}

// The nearest loop copies runs of samples within one source block without checking each,
// fills tile rows that lie wholly beside the source and makes its lines in the writer's line
// buffer: the same as the form that checks every sample.
TEST_F(TccbRotateTest, NearestRunsEqualTheCheckedForm) { ExpectNearestFormsAgree(VekFTccbRotate::SetNearestRuns); }

// The runs read eight samples a gather give what sample-by-sample reads give: runs of every
// length within a block, near the axes (long runs along a block's row or column) and across.
// Whole blocks of the destination that no line of their row samples within the source are
// handed to the writer as background blocks instead of being made: the same pixels, progress
// and status as making them, with destinations cut so that rows and columns of blocks are
// partial, a one-pixel source and sources one pixel wide or high.
TEST_F(TccbRotateTest, NearestFillBlocksEqualTheMadeBlocks) {
  ExpectNearestFormsAgree(VekFTccbRotate::SetNearestFillBlocks);
}

TEST_F(TccbRotateTest, NearestGathersEqualSampleBySample) {
  if (!__builtin_cpu_supports("avx2")) TAVRIN_SKIP_OR_FAIL("the processor has no AVX2: the gathers are not used");
  ExpectNearestFormsAgree(VekFTccbRotate::SetNearestGathers);
}

// The gathers that ask for the source lines a few lines further down give what the gathers
// without them give: every angle's offsets ahead (back and across for the steep ones), at
// blocks on the source's edges, where the lines asked for lie outside the source.
TEST_F(TccbRotateTest, NearestPrefetchEqualsTheGathersWithout) {
  if (!__builtin_cpu_supports("avx2")) TAVRIN_SKIP_OR_FAIL("the processor has no AVX2: the gathers are not used");
  ExpectNearestFormsAgree(VekFTccbRotate::SetNearestPrefetch);
}

// The bands of a turn shared with a second thread (every size of turn here: no threshold)
// give one thread's pixels, valid rectangle, progress reports and status: with the cut
// between the threads' parts moving as they wait, fixed anywhere from the left edge of the
// columns made to the right edge, and with the second thread's first or second band refused
// as a refused buffer would be (the calling thread then makes that band and every band after
// whole). Without a stop the second thread takes part in every band up to the refused one.
struct RotateThreadsMode {
  const char* name;
  int32_t share;  // the second thread's part in 1/64, -1 moving
  int32_t refuseAt;
};
RotateThreadsMode g_RotateThreadsMode{};

TEST_F(TccbRotateTest, NearestTwoThreadsEqualOneThread) {
  const RotateThreadsMode modes[] = {{"moving cut", -1, -1}, {"the second thread makes all", 64, -1},
                                     {"the second thread makes none", 0, -1}, {"cut at 27/64", 27, -1},
                                     {"first refused", 32, 0}, {"second refused", 32, 1}};
  for (const RotateThreadsMode& mode : modes) {
    SCOPED_TRACE(mode.name);
    g_RotateThreadsMode = mode;
    ExpectNearestFormsAgree(
        [](bool two) {
          VekFTccbRotate::SetNearestThreads(two);
          VekFTccbRotate::SetNearestThreadsMinPixels(0);
          VekFTccbRotate::SetNearestThreadsForTesting(g_RotateThreadsMode.share, g_RotateThreadsMode.refuseAt);
        },
        [](const std::string& what, VekZTccb* dst, bool stopped, uint32_t quality) {
          // The coarse mode stays on one thread.
          if (quality == 0) {
            EXPECT_EQ(0, VekFTccbRotate::GetNearestWorkerBands()) << what;
            return;
          }
          const _VEKZRECT v = dst->GetValidRect();
          if (stopped || v.bottom <= v.top) return;
          // The rows of the destination's blocks that the written rectangle meets.
          const int32_t bh = dst->m_BlockHeight;
          const auto row = [bh](int32_t y) { return y >= 0 ? y / bh : -((-y + bh - 1) / bh); };
          int32_t bands = row(v.bottom - 1) - row(v.top) + 1;
          if (g_RotateThreadsMode.refuseAt >= 0) bands = std::min(bands, g_RotateThreadsMode.refuseAt);
          EXPECT_EQ(bands, VekFTccbRotate::GetNearestWorkerBands()) << what;
        });
  }
}

TEST_F(TccbRotateTest, DestinationRectangleRules) {
  RotatePixels px;
  VekZTccb* src = Random(16, 12, 5, &px);
  const VekZRect S(0, 0, 16, 12);
  // Fill a destination so that untouched pixels can be told apart.
  VekZTccb* dst = New();
  const VekZRect D(-30, -30, 60, 60);
  RotatePixels grey(size_t(D.Width() * D.Height()) * 4, 77);
  Write(dst, D, grey);
  // A free angle whose destination point is outside D: false, nothing written.
  for (const VekZPoint p : {VekZPoint(60, 0), VekZPoint(0, -31), VekZPoint(-31, 0), VekZPoint(0, 60)}) {
    EXPECT_FALSE(VekFTccbRotate::Rotate(src, &S, 8, 6, dst, &D, p, 33, 3, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(VekFTccbRotate::Rotate(src, &S, 8, 6, dst, &D, p, 33, 2, nullptr, nullptr, nullptr, nullptr));
  }
  EXPECT_EQ(grey, Read(dst, D));
  // D larger than the F x F square: only W = [p - G, p - G + F) is written. F = 20 (S widened
  // by 3 and cut to the image stays 16 x 12), G = 10.
  for (const uint32_t quality : {3u, 2u}) {
    Write(dst, D, grey);
    ASSERT_TRUE(VekFTccbRotate::Rotate(src, &S, 8, 6, dst, &D, {5, 5}, 33, quality, nullptr, nullptr, nullptr, nullptr));
    const RotatePixels after = Read(dst, D);
    int32_t changedOutside = 0, untouchedInside = 0;
    for (int32_t y = D.top; y < D.bottom; ++y)
      for (int32_t x = D.left; x < D.right; ++x) {
        const uint8_t* q = &after[(size_t(y - D.top) * size_t(D.Width()) + size_t(x - D.left)) * 4];
        const bool inW = x >= -5 && x < 15 && y >= -5 && y < 15;
        const bool same = q[0] == 77 && q[1] == 77 && q[2] == 77 && q[3] == 77;
        changedOutside += !inW && !same;
        untouchedInside += inW && same;
      }
    EXPECT_EQ(0, changedOutside) << quality;
    EXPECT_EQ(0, untouchedInside) << quality;
  }
  // Missing buffers and buffers that are not 32-bit.
  VekZTccb* wide = New(8);
  EXPECT_FALSE(VekFTccbRotate::Rotate(nullptr, &S, 8, 6, dst, &D, {5, 5}, 90, 3, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(VekFTccbRotate::Rotate(src, &S, 8, 6, nullptr, &D, {5, 5}, 90, 3, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(VekFTccbRotate::Rotate(src, &S, 8, 6, wide, nullptr, {5, 5}, 30, 3, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(VekFTccbRotate::Rotate(wide, nullptr, 8, 6, dst, nullptr, {5, 5}, 30, 3, nullptr, nullptr, nullptr, nullptr));
}

struct RotateProgressLog {
  std::vector<_VEKZRECT> done;
  int16_t stopAt = -1;  // the report number that answers 5
  static int16_t Report(void* user, const _VEKZRECT& r, const _VEKZRECT& whole) {
    auto* log = static_cast<RotateProgressLog*>(user);
    log->done.push_back(r);
    EXPECT_EQ(0, whole.left);
    return int16_t(log->done.size()) - 1 == log->stopAt ? 5 : 0;
  }
};

TEST_F(TccbRotateTest, ProgressStripsAndStop) {
  RotatePixels px;
  VekZTccb* src = Random(200, 10, 9, &px);
  for (const double angle : {90.0, 20.0}) {
    VekZTccb* dst = New();
    RotateProgressLog log;
    const VekZRect S(0, 0, 200, 10);
    const VekZRect D(0, 0, angle == 90 ? 10 : 300, 200);
    int16_t status = -99;
    ASSERT_TRUE(VekFTccbRotate::Rotate(src, &S, 100, 5, dst, &D, {5, 100}, angle, 3, &log, RotateProgressLog::Report,
                                       &status, nullptr));
    EXPECT_EQ(0, status);
    ASSERT_GE(log.done.size(), 2u) << angle;
    EXPECT_EQ(0, log.done[0].top);
    EXPECT_EQ(32, log.done[0].bottom);
    EXPECT_EQ(32, log.done[1].top);
    // A stop answer ends the run there; it is the status, the lines written stay.
    RotateProgressLog stop;
    stop.stopAt = 0;
    VekZTccb* dst2 = New();
    EXPECT_TRUE(VekFTccbRotate::Rotate(src, &S, 100, 5, dst2, &D, {5, 100}, angle, 3, &stop, RotateProgressLog::Report,
                                       &status, nullptr));
    EXPECT_EQ(5, status);
    EXPECT_EQ(1u, stop.done.size());
    EXPECT_LT(dst2->GetValidRect().bottom, D.bottom) << angle;
  }
}

TEST_F(TccbRotateTest, ObjectFormHandsOutTheSquareLineByLine) {
  RotatePixels px;
  VekZTccb* src = Random(30, 20, 4, &px);
  const VekZRect S(0, 0, 30, 20);
  const int F = VekFRotate::GetDiameter(30, 20);
  VekFTccbRotate whole;
  ASSERT_TRUE(whole.Init(src, S, F, 15, 10, 25, 1, nullptr));
  EXPECT_FALSE(whole.Init(src, S, F, 15, 10, 25, 1, nullptr)) << "a second Init without End";
  VekFTccbRotate narrow;
  VekZTccb* wide = New(8);
  wide->UpdateValidRect({0, 0, 30, 20});
  EXPECT_FALSE(narrow.Init(wide, S, F, 15, 10, 25, 1, nullptr)) << "a 64-bit source";
  std::vector<_VEKZPIXEL32> line(static_cast<size_t>(F));
  std::vector<std::vector<_VEKZPIXEL32>> lines;
  while (VekFTccbRotate::GetLine(&whole, line.data())) lines.push_back(line);
  EXPECT_EQ(size_t(F), lines.size());
  whole.End();
  whole.End();
  EXPECT_FALSE(VekFTccbRotate::GetLine(&whole, line.data()));
  EXPECT_EQ(0, whole.Skip(3));
  // Skipping lands on the same lines; never past the last.
  VekFTccbRotate skipped;
  ASSERT_TRUE(skipped.Init(src, S, F, 15, 10, 25, 1, nullptr));
  EXPECT_EQ(10, skipped.Skip(10));
  ASSERT_TRUE(VekFTccbRotate::GetLine(&skipped, line.data()));
  EXPECT_EQ(0, std::memcmp(lines[10].data(), line.data(), line.size() * 4));
  EXPECT_EQ(F - 11, skipped.Skip(1000));
  EXPECT_FALSE(VekFTccbRotate::GetLine(&skipped, line.data()));
  // The source callback runs dry with -10409.
  VekFTccbRotate dry;
  EXPECT_EQ(-10409, VekFTccbRotate::GetLineFunc(static_cast<void*>(&dry), line.data()));
}

// The filter road against ImageMagick. Pixel centres lie at i + 0.5 there and at i here;
// positive angles turn clockwise there. Destination pixel X takes filter column
// X - (px - G), whose offset from the square's centre is X - px + G - F / 2.
TEST_F(TccbRotateTest, FilterRoadAgreesWithImageMagickDistortSRT) {
  TAVRIN_REQUIRE_TOOLS("convert");
  constexpr int32_t kN = 96;
  RotatePixels px(size_t(kN) * kN * 4);
  for (int32_t y = 0; y < kN; ++y)
    for (int32_t x = 0; x < kN; ++x) {
      uint8_t* q = &px[(size_t(y) * kN + x) * 4];
      q[0] = uint8_t(128 + 100 * std::sin(x * 0.21 + y * 0.05));
      q[1] = uint8_t(128 + 100 * std::cos(y * 0.17 - x * 0.08));
      q[2] = uint8_t((x * 2 + y) & 0xFF);
      q[3] = 255;
    }
  VekZTccb* src = New();
  Write(src, {0, 0, kN, kN}, px);
  const std::string in = m_Root + "/in.ppm", out = m_Root + "/out.ppm";
  {
    std::ofstream f(in, std::ios::binary);
    f << "P6\n" << kN << " " << kN << "\n255\n";
    for (size_t i = 0; i < px.size(); i += 4) f.put(char(px[i + 2])).put(char(px[i + 1])).put(char(px[i]));
  }
  const VekZRect D(0, 0, kN, kN);
  const VekZPoint p(kN / 2, kN / 2);
  const double cx = kN / 2, cy = kN / 2;
  struct Case {
    double angle;
    uint32_t quality;
    const char* interpolate;
  } cases[] = {{30, 1, "bilinear"}, {30, 2, "catrom"}, {-47.5, 2, "catrom"}, {200, 1, "bilinear"}};
  for (const Case& c : cases) {
    VekZTccb* dst = New();
    ASSERT_TRUE(VekFTccbRotate::Rotate(src, nullptr, 0, 0, dst, &D, p, c.angle, c.quality, nullptr, nullptr, nullptr,
                                       nullptr));
    const int32_t F = VekFRotate::GetDiameter(kN, kN), G = F / 2;
    const double shift = G - F * 0.5;  // destination X = px - shift + offset
    char srt[160];
    std::snprintf(srt, sizeof srt, "%.6f,%.6f 1 %.6f %.6f,%.6f", cx + 0.5, cy + 0.5, -c.angle, p.x + 0.5 - shift,
                  p.y + 0.5 - shift);
    const std::string cmd = "convert '" + in + "' -virtual-pixel black -filter point -interpolate " + c.interpolate +
                            " -distort SRT '" + srt + "' -depth 8 '" + out + "'";
    ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;
    std::ifstream f(out, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    f >> magic >> w >> h >> max;
    f.get();
    ASSERT_EQ(kN, w);
    ASSERT_EQ(kN, h);
    std::vector<uint8_t> want(size_t(w) * size_t(h) * 3);
    f.read(reinterpret_cast<char*>(want.data()), std::streamsize(want.size()));
    const RotatePixels got = Read(dst, D);
    // Inside the turned frame: pixels whose source lies 3 pixels or more inside the source.
    const double rad = c.angle * M_PI / 180, co = std::cos(rad), si = std::sin(rad);
    double sum = 0;
    int64_t count = 0;
    for (int32_t y = 0; y < kN; ++y)
      for (int32_t x = 0; x < kN; ++x) {
        const double dx = x + shift - p.x, dy = y + shift - p.y;
        const double sx = cx + co * dx - si * dy, sy = cy + si * dx + co * dy;
        if (sx < 3 || sy < 3 || sx > kN - 4 || sy > kN - 4) continue;
        for (int k = 0; k < 3; ++k) {
          const double d = double(got[(size_t(y) * kN + x) * 4 + size_t(2 - k)]) - want[(size_t(y) * kN + x) * 3 + k];
          sum += d * d;
        }
        ++count;
      }
    ASSERT_GT(count, kN * kN / 3);
    const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(sum / (3.0 * count), 1e-9));
    EXPECT_GE(psnr, 35.0) << c.angle << " quality " << c.quality;
  }
}

}  // namespace
