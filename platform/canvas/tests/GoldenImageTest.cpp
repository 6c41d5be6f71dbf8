// Drawings saved as PNG files in the build folder beside their references. Axis-aligned
// drawings must equal a model exactly; the others are judged against ImageMagick's own
// drawing of the same shapes (compare -metric AE -fuzz 1%: at most 0.5 % of the pixels).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "CDC.h"
#include "CanvasTestSupport.h"
#include "Win32Gdi.h"
#include "TestSkip.h"

namespace {

constexpr int kGoldenSize = 200;

struct GoldenCanvas {
  explicit GoldenCanvas(int size = kGoldenSize)
      : world(static_cast<int16_t>(size), static_cast<int16_t>(size), keepLocal), dc(world.GetGWorld()) {}
  VekMGWorld32 world;
  CDC dc;
};

std::string GoldenPath(const std::string& name) { return TestFolder("golden") + "/" + name; }

// A white model world with the pixels set where paint says so.
template <typename F>
VekMGWorld32 ModelOf(F&& paint) {
  VekMGWorld32 w(static_cast<int16_t>(kGoldenSize), static_cast<int16_t>(kGoldenSize), keepLocal);
  for (int y = 0; y < kGoldenSize; ++y)
    for (int x = 0; x < kGoldenSize; ++x) {
      uint32_t rgb = paint(x, y);
      const uint8_t px[4] = {0, uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
      w.SetPixels(x, y, 1, px, kTransType_ARGB);
    }
  return w;
}

void ExpectExactly(const std::string& name, const VekMGWorld32& ours, const VekMGWorld32& model) {
  ASSERT_TRUE(WritePNG(ours, GoldenPath(name + ".png")));
  ASSERT_TRUE(WritePNG(model, GoldenPath(name + ".ref.png")));
  EXPECT_EQ(RGBOnly(WorldPixels(ours)), RGBOnly(WorldPixels(model))) << name;
}

// Pixels that differ by more than 1 % between our PNG and ImageMagick's drawing.
long DifferingPixels(const std::string& ours, const std::string& theirs) {
  std::string command = "compare -metric AE -fuzz 1% " + ours + " " + theirs + " null: 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[256] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  buf[n] = 0;
  return std::strtol(buf, nullptr, 10);
}

void ExpectNearImageMagick(const std::string& name, const VekMGWorld32& ours, const std::string& convertArgs) {
  TAVRIN_REQUIRE_TOOLS("compare", "convert");
  const std::string mine = GoldenPath(name + ".png"), theirs = GoldenPath(name + ".ref.png");
  ASSERT_TRUE(WritePNG(ours, mine));
  ASSERT_EQ(RunCommand("convert " + convertArgs + " " + theirs), 0) << convertArgs;
  long differing = DifferingPixels(mine, theirs);
  const long total = long(ours.GetWidth()) * ours.GetHeight();
  EXPECT_GE(differing, 0) << name;
  EXPECT_LE(differing * 200, total) << name << ": " << differing << " of " << total << " pixels differ";
}

std::string WhiteCanvasArgs(int size = kGoldenSize) {
  return "-size " + std::to_string(size) + "x" + std::to_string(size) + " xc:white +antialias";
}

}  // namespace

TEST(GoldenImages, FramesWithThinAndWidePens) {
  GoldenCanvas g;
  g.dc.Rectangle(10, 10, 50, 40);
  CPen wide(0, 3, 0x0000FF);
  CPen wide2;
  wide2.CreatePen(0, 3, 0x0000FF);
  g.dc.SelectObject(&wide);
  g.dc.Rectangle(100, 100, 150, 160);
  // Model: the thin frame covers 10..50 × 10..40 inclusive; the 3-pixel pen widens the
  // rectangle by 1 before and 2 after, and frames it 3 pixels deep.
  VekMGWorld32 model = ModelOf([](int x, int y) -> uint32_t {
    const bool inThin = x >= 10 && x <= 50 && y >= 10 && y <= 40;
    const bool thinInner = x >= 11 && x <= 49 && y >= 11 && y <= 39;
    if (inThin && !thinInner) return 0x000000;
    const bool inWide = x >= 99 && x < 152 && y >= 99 && y < 162;
    const bool wideInner = x >= 102 && x < 149 && y >= 102 && y < 159;
    if (inWide && !wideInner) return 0xFF0000;
    return 0xFFFFFF;
  });
  ExpectExactly("frames", g.world, model);
}

TEST(GoldenImages, FramesWithAThreeByTwoPen) {
  GoldenCanvas g;
  CPen pen;
  pen.CreatePen(0, 1, 0);
  g.dc.SelectObject(&pen);
  // A pen 3 wide and 2 high is not made by CreatePen: the frame is drawn through the port.
  {
    StGWorldDrawing drawing(g.world);
    PenSize(3, 2);
    Rect r{20, 30, 60, 90};
    FrameRect(&r);
  }
  VekMGWorld32 model = ModelOf([](int x, int y) -> uint32_t {
    const bool in = x >= 30 && x < 90 && y >= 20 && y < 60;
    const bool inner = x >= 33 && x < 87 && y >= 22 && y < 58;
    return in && !inner ? 0x000000 : 0xFFFFFF;
  });
  ExpectExactly("frame3x2", g.world, model);
}

TEST(GoldenImages, FocusRectangleTwiceLeavesNothing) {
  GoldenCanvas g;
  CRect r(20, 20, 120, 80);
  g.dc.DrawFocusRect(&r);
  VekMGWorld32 once = g.world;
  int dots = 0;
  for (uint8_t v : RGBOnly(WorldPixels(once))) dots += v == 0;
  EXPECT_GT(dots, 0);
  g.dc.DrawFocusRect(&r);
  VekMGWorld32 white = ModelOf([](int, int) -> uint32_t { return 0xFFFFFF; });
  ASSERT_TRUE(WritePNG(once, GoldenPath("focus_once.png")));
  ExpectExactly("focus_twice", g.world, white);
}

TEST(GoldenImages, ScaledBlitIsNearestNeighbour) {
  GoldenCanvas g;
  VekMGWorld32 src(int16_t(10), int16_t(10), keepLocal);
  FillWorldPattern(src, 11);
  CDC from(src.GetGWorld());
  g.dc.StretchBlt(20, 40, 50, 30, &from, 0, 0, 10, 10, 0xCC0020);
  std::vector<uint8_t> s = WorldPixels(src);
  VekMGWorld32 model = ModelOf([&](int x, int y) -> uint32_t {
    if (x < 20 || x >= 70 || y < 40 || y >= 70) return 0xFFFFFF;
    const int sx = (x - 20) * 10 / 50, sy = (y - 40) * 10 / 30;
    const uint8_t* p = &s[size_t(sy * 10 + sx) * 4];
    return (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  });
  ExpectExactly("scaled_blit", g.world, model);
}

TEST(GoldenImages, RoundRectangles) {
  GoldenCanvas g;
  CBrush brush(COLORREF(0x0000FF));
  g.dc.SelectObject(&brush);
  g.dc.RoundRect(20, 20, 120, 90, 15, 10);
  g.dc.RoundRect(40, 110, 180, 180, 30, 30);
  ExpectNearImageMagick("round_rects", g.world,
                        WhiteCanvasArgs() + " -fill red -stroke black -strokewidth 1 " +
                            "-draw 'roundrectangle 20,20 120,90 15,10' -draw 'roundrectangle 40,110 180,180 30,30'");
}

TEST(GoldenImages, LinesInEightDirections) {
  GoldenCanvas g;
  std::string draws;
  const int cx = 100, cy = 100;
  const int ends[8][2] = {{180, 100}, {160, 40}, {100, 20}, {40, 30}, {20, 100}, {30, 170}, {100, 185}, {175, 160}};
  for (const auto& e : ends) {
    g.dc.MoveTo(cx, cy);
    g.dc.LineTo(e[0], e[1]);
    draws += " -draw 'line " + std::to_string(cx) + "," + std::to_string(cy) + " " + std::to_string(e[0]) + "," +
             std::to_string(e[1]) + "'";
  }
  ExpectNearImageMagick("lines", g.world, WhiteCanvasArgs() + " -fill none -stroke black -strokewidth 1" + draws);
}

TEST(GoldenImages, PolygonFill) {
  // Twice the usual size: the two fillers differ only along the edges.
  GoldenCanvas g(2 * kGoldenSize);
  tagPOINT star[] = {{100, 10}, {125, 80}, {190, 80}, {135, 120}, {160, 190},
                     {100, 145}, {40, 190}, {65, 120}, {10, 80}, {75, 80}};
  for (tagPOINT& p : star) p = tagPOINT{p.x * 2, p.y * 2};
  CRgn rgn;
  ASSERT_TRUE(rgn.CreatePolygonRgn(star, 10, 1));
  CBrush green(COLORREF(0x00FF00));
  g.dc.FillRgn(&rgn, &green);
  // ImageMagick places a point at a pixel's centre, the port at its top-left corner.
  std::string points;
  for (const tagPOINT& p : star) points += " " + std::to_string(p.x - 0.5) + "," + std::to_string(p.y - 0.5);
  ExpectNearImageMagick("polygon", g.world,
                        WhiteCanvasArgs(2 * kGoldenSize) + " -fill lime -stroke none -draw 'polygon" + points + "'");
}

TEST(GoldenImages, ThirtyDegreeRotation) {
  VekMGWorld32 src(int16_t(80), int16_t(50), keepLocal);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 80; ++x) {
      // Large flat blocks, so that sampling differences stay on their edges.
      const uint8_t px[4] = {0, uint8_t((x / 20) * 60), uint8_t((y / 25) * 200), uint8_t(x < 40 ? 0 : 255)};
      src.SetPixels(x, y, 1, px, kTransType_ARGB);
    }
  VekMGWorld32 out;
  ASSERT_TRUE(src.RotateCopy(out, 30, 1.0, false, false));
  const std::string srcPath = GoldenPath("rotate_src.ppm");
  WritePPM(src, srcPath);
  // ImageMagick's rotation about the centre, sampled at pixel centres, in a viewport of our size.
  const std::string size = std::to_string(out.GetWidth()) + "x" + std::to_string(out.GetHeight());
  const double w = 80, h = 50, c = 0.8660254037844386, s = 0.5;
  const double minX = std::min({0.0, w * c, -h * s, w * c - h * s}), minY = std::min({0.0, w * s, h * c, w * s + h * c});
  const double offX = -minX + 40 * c - 25 * s, offY = -minY + 40 * s + 25 * c;  // where the centre goes
  char srt[160];
  std::snprintf(srt, sizeof srt, "-define distort:viewport=%s+0+0 -distort SRT '40,25 1 30 %.4f,%.4f'", size.c_str(),
                offX, offY);
  ExpectNearImageMagick("rotate30", out,
                        srcPath + " -virtual-pixel white -background white -interpolate nearest-neighbor -filter point " + std::string(srt) +
                            " +repage");
}
