// The test-pattern generators: the chart's and the diagram's geometry and hand-worked pixels,
// the bar list's rules, reads of parts of the image, arrangements that cannot be laid out, and
// both generators against the numpy model of their description (tests/model/generate_model.py)
// in every gradation and circle mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ServerTestSupport.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEISGenerate.h"

namespace {

const _VEKZMATRIX3 kGenerateIdentity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
const _VEKZPIXEL64 kGenerateDevelopMax{2047, 2047, 2047, 4095};  // as the synthetic inputs set them

// The whole image (or rect) of a generator, row by row.
std::vector<_VEKZPIXEL48> ReadGenerated(VekEISGenerate* g, const _VEKZRECT* rect = nullptr) {
  const VekZRect r = rect ? VekZRect(*rect) : g->GetImageRect();
  std::vector<unsigned char> bytes;
  EXPECT_EQ(0, ServerEnvForTests::ReadLines(g, rect, r.Width(), r.Height(), &bytes));
  std::vector<_VEKZPIXEL48> out(bytes.size() / 6);
  std::memcpy(out.data(), bytes.data(), out.size() * 6);
  return out;
}

bool SameGeneratedPixel(const _VEKZPIXEL48& a, const _VEKZPIXEL48& b) { return a.b == b.b && a.g == b.g && a.r == b.r; }

TEST(Generate, DefaultChartGeometry) {
  VekEISGenerateColorBar chart;
  EXPECT_EQ(6030, chart.GetObjectType());
  EXPECT_STREQ("VekEISGenerateColorBar", chart.GetClassNameString());
  EXPECT_EQ(VekEImageTypeDefine::PF_48, chart.GetPixelFormat());
  EXPECT_EQ(48, chart.GetPixelBits());
  EXPECT_EQ(6, chart.GetPixelBytes());
  EXPECT_EQ(VekZRect(0, 0, 1824, 1288), chart.GetImageRect());
  const std::vector<_VEKZPIXEL48> image = ReadGenerated(&chart);
  ASSERT_EQ(1824u * 1288u, image.size());
  const _VEKZPIXEL48 back = image[0];
  // Background: level 0.05 of the white (X + Y + Z = 3), which the default matrix maps to 1 in
  // each channel: 0.05 x 4095 = 204.75.
  EXPECT_EQ(205, back.b);
  EXPECT_EQ(205, back.g);
  EXPECT_EQ(205, back.r);
  for (int32_t x = 0; x < 1824; ++x) ASSERT_TRUE(SameGeneratedPixel(back, image[x])) << x;
  // Row 72 holds six bars of 256 pixels from these columns.
  const _VEKZPIXEL48* row = &image[72 * 1824];
  const int32_t starts[] = {44, 340, 636, 932, 1228, 1524};
  for (int32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(SameGeneratedPixel(back, row[starts[i] - 1]));
    EXPECT_FALSE(SameGeneratedPixel(back, row[starts[i]]));
    EXPECT_TRUE(SameGeneratedPixel(row[starts[i]], row[starts[i] + 255]));
    EXPECT_TRUE(SameGeneratedPixel(back, row[starts[i] + 256]));
  }
  // The gap between the first two rows of bars.
  for (int32_t y = 328; y < 368; ++y)
    for (int32_t x = 0; x < 1824; x += 7) ASSERT_TRUE(SameGeneratedPixel(back, image[y * 1824 + x])) << x << ", " << y;
  EXPECT_FALSE(SameGeneratedPixel(back, image[368 * 1824 + 44]));
  // The bar pixels go with the read.
  EXPECT_EQ(nullptr, chart.m_BarPixels.GetPtr());

  // The synthetic input's "-grad" arrangement with 19 bars.
  ASSERT_EQ(-1, chart.SetColorBar(nullptr, 0));
  EXPECT_EQ(0, chart.m_BarColors.GetCount());
  EXPECT_EQ(-1, chart.OpenSequentialRead(nullptr, nullptr));
  ASSERT_EQ(0, chart.SetColorBar(nullptr, 19));
  ASSERT_EQ(0, chart.SetColorBarArrenge(44, 72, 44, 72, 40, 512, 128, 3));
  EXPECT_EQ(VekZRect(0, 0, 1704, 1280), chart.GetImageRect());
}

TEST(Generate, BarList) {
  VekEISGenerateColorBar chart;
  ASSERT_EQ(24, chart.m_BarColors.GetCount());
  EXPECT_DOUBLE_EQ(3 * 0.03269, chart.m_BarColors[0].x);
  EXPECT_DOUBLE_EQ(3 * 0.011371, chart.m_BarColors[23].z);
  EXPECT_EQ(0, chart.SetColorBar(nullptr, 30));  // at most the 24 patches
  EXPECT_EQ(24, chart.m_BarColors.GetCount());
  // The generator's own list: nothing copied; only its own count is accepted.
  EXPECT_EQ(0, chart.SetColorBar(chart.m_BarColors.GetPtr(), 24));
  EXPECT_EQ(-1, chart.SetColorBar(chart.m_BarColors.GetPtr(), 5));
  EXPECT_EQ(24, chart.m_BarColors.GetCount());
  const _VEKZVECTOR3 mine[2] = {{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}};
  EXPECT_EQ(-1, chart.SetColorBar(mine, 0));
  EXPECT_EQ(24, chart.m_BarColors.GetCount());
  ASSERT_EQ(0, chart.SetColorBar(mine, 2));
  ASSERT_EQ(2, chart.m_BarColors.GetCount());
  EXPECT_EQ(0.4, chart.m_BarColors[1].x);
  // Two bars: one row of the six columns.
  EXPECT_EQ(VekZRect(0, 0, 1824, 400), chart.GetImageRect());
}

TEST(Generate, PixelsFromXYZ) {
  // With the identity matrix and maxima 2047, XYZ (0.1, 0.2, 0.3) becomes red 205, green 409,
  // blue 614.
  VekEISGenerateColorBar chart;
  ASSERT_EQ(0, chart.SetPixelMaxValue(&kGenerateDevelopMax));
  ASSERT_EQ(0, chart.SetXYZ2TargetMatrix(&kGenerateIdentity, nullptr));
  const _VEKZVECTOR3 one{0.1, 0.2, 0.3};
  ASSERT_EQ(0, chart.SetColorBar(&one, 1));
  ASSERT_EQ(0, chart.SetColorBarArrenge(0, 0, 0, 0, 0, 2, 1, 1));
  const std::vector<_VEKZPIXEL48> image = ReadGenerated(&chart);
  ASSERT_EQ(2u, image.size());
  EXPECT_EQ(205, image[1].r);
  EXPECT_EQ(409, image[1].g);
  EXPECT_EQ(614, image[1].b);
  // Values beyond 16 bits are held at 65535, negative ones at 0.
  const _VEKZVECTOR3 wild{100, -1, 0.5};
  ASSERT_EQ(0, chart.SetColorBar(&wild, 1));
  const std::vector<_VEKZPIXEL48> held = ReadGenerated(&chart);
  EXPECT_EQ(65535, held[0].r);
  EXPECT_EQ(0, held[0].g);
  EXPECT_EQ(1024, held[0].b);
  // Null maxima are 4095 each.
  ASSERT_EQ(0, chart.SetPixelMaxValue(nullptr));
  EXPECT_EQ(4095, chart.GetPixelMaxValue().a);
}

TEST(Generate, GradationEnds) {
  VekEISGenerateColorBar chart;
  ASSERT_EQ(0, chart.SetPixelMaxValue(&kGenerateDevelopMax));
  ASSERT_EQ(0, chart.SetXYZ2TargetMatrix(&kGenerateIdentity, nullptr));
  ASSERT_EQ(0, chart.SetColorBarArrenge(0, 0, 0, 0, 0, 64, 1, 24));
  const std::vector<_VEKZPIXEL48> flat = ReadGenerated(&chart);
  // Mode 1: the leftmost pixel of a bar is black; mode 2 the rounded mean of the bar pixel.
  ASSERT_EQ(0, chart.SetColorBarGradation(VekEISGenerateColorBar::GRADATION_RGB_L));
  const std::vector<_VEKZPIXEL48> ramp = ReadGenerated(&chart);
  ASSERT_EQ(0, chart.SetColorBarGradation(VekEISGenerateColorBar::GRADATION_RGB_S));
  const std::vector<_VEKZPIXEL48> grey = ReadGenerated(&chart);
  for (int32_t bar = 0; bar < 24; ++bar) {
    SCOPED_TRACE(bar);
    const _VEKZPIXEL48 p = flat[bar * 64];
    EXPECT_TRUE(SameGeneratedPixel(_VEKZPIXEL48{0, 0, 0}, ramp[bar * 64]));
    const uint16_t mean = static_cast<uint16_t>(std::floor((p.b + p.g + p.r) / 3.0 + 0.5));
    EXPECT_TRUE(SameGeneratedPixel(_VEKZPIXEL48{mean, mean, mean}, grey[bar * 64]));
  }
  // Modes 7 and above are flat.
  for (int32_t mode : {7, 12}) {
    ASSERT_EQ(0, chart.SetColorBarGradation(static_cast<VekEISGenerateColorBar::_GRADATION_MODE>(mode)));
    const std::vector<_VEKZPIXEL48> same = ReadGenerated(&chart);
    EXPECT_EQ(0, std::memcmp(flat.data(), same.data(), flat.size() * 6)) << mode;
  }
}

TEST(Generate, CircleGeometryAndPixels) {
  VekEISGenerateColorCircle circle;
  EXPECT_EQ(6040, circle.GetObjectType());
  EXPECT_STREQ("VekEISGenerateColorCircle", circle.GetClassNameString());
  EXPECT_EQ(VekZRect(0, 0, 545, 545), circle.GetImageRect());
  const std::vector<_VEKZPIXEL48> image = ReadGenerated(&circle);
  const _VEKZPIXEL48 back = image[0];
  // (D, y) = (0, 0): x = 0, y' = 1, z = 0 is the pixel of XYZ (0, 1, 0).
  EXPECT_TRUE(SameGeneratedPixel(circle.XYZ2Pixel({0, 1, 0}), image[16 * 545 + 16]));
  EXPECT_FALSE(SameGeneratedPixel(back, image[16 * 545 + 16]));
  // (512, 256): z < 0 keeps the background.
  EXPECT_TRUE(SameGeneratedPixel(back, image[(16 + 256) * 545 + 16 + 512]));
  // The plane: its centre is the neutral colour of L* 50 against the white.
  ASSERT_EQ(0, circle.SetCircleMode(VekEISGenerateColorCircle::CIRCLE_LUV_PLANE));
  const std::vector<_VEKZPIXEL48> plane = ReadGenerated(&circle);
  const double y = std::pow((50.0 + 16) / 116, 3);
  const _VEKZVECTOR3 neutral{y * circle.m_White.x, y * circle.m_White.y, y * circle.m_White.z};
  const _VEKZPIXEL48 want = circle.XYZ2Pixel(neutral), got = plane[(16 + 256) * 545 + 16 + 256];
  EXPECT_NEAR(want.b, got.b, 0);
  EXPECT_NEAR(want.g, got.g, 0);
  EXPECT_NEAR(want.r, got.r, 0);
  ASSERT_EQ(0, circle.SetColorCircle(10, 70));
  EXPECT_EQ(VekZRect(0, 0, 53, 53), circle.GetImageRect());
}

// A part read equals the same part of the whole read; a null buffer only advances; an empty
// rectangle is refused.
TEST(Generate, PartsAndRefusals) {
  VekEISGenerateColorBar chart;
  ASSERT_EQ(0, chart.SetColorBarArrenge(3, 2, 4, 1, 2, 5, 3, 4));
  ASSERT_EQ(0, chart.SetColorBarGradation(VekEISGenerateColorBar::GRADATION_LAB_S));
  VekEISGenerateColorCircle circle;
  ASSERT_EQ(0, circle.SetColorCircle(6, 50));
  for (VekEISGenerate* g : {static_cast<VekEISGenerate*>(&chart), static_cast<VekEISGenerate*>(&circle)}) {
    const VekZRect whole = g->GetImageRect();
    const std::vector<_VEKZPIXEL48> all = ReadGenerated(g);
    const _VEKZRECT part{2, 3, whole.right - 1, whole.bottom - 2};
    const std::vector<_VEKZPIXEL48> some = ReadGenerated(g, &part);
    const int32_t w = part.right - part.left;
    for (int32_t yy = part.top; yy < part.bottom; ++yy)
      EXPECT_EQ(0, std::memcmp(&some[(yy - part.top) * w], &all[yy * whole.Width() + part.left], w * 6)) << yy;
    // Beyond the image on every side: background, no failure.
    const _VEKZRECT outside{-5, -5, whole.right + 5, whole.bottom + 5};
    const std::vector<_VEKZPIXEL48> wide = ReadGenerated(g, &outside);
    EXPECT_TRUE(SameGeneratedPixel(all[0], wide[0]));
    ASSERT_EQ(0, g->OpenSequentialRead(nullptr, nullptr));
    std::vector<_VEKZPIXEL48> line(static_cast<size_t>(whole.Width()));
    EXPECT_EQ(0, g->GetLine(nullptr));
    EXPECT_EQ(0, g->GetLine(line.data()));
    EXPECT_EQ(0, std::memcmp(line.data(), &all[whole.Width()], line.size() * 6));
    EXPECT_EQ(0, g->CloseSequentialRead());
    const _VEKZRECT empty{4, 4, 4, 9};
    EXPECT_EQ(-1, g->OpenSequentialRead(&empty, nullptr));
  }
}

// An arrangement with no bars per row or no cell width or height cannot be laid out: an empty
// image and a refused open, never a division by zero.
TEST(Generate, ArrangementsThatCannotBeLaidOut) {
  struct Arrange {
    int32_t gap, width, height, perRow;
  };
  const Arrange cases[] = {{40, 256, 256, 0}, {40, 256, 256, -3}, {0, 0, 256, 6}, {-10, 10, 256, 6}, {5, 20, -5, 2}};
  for (const Arrange& a : cases) {
    SCOPED_TRACE(testing::Message() << a.gap << " " << a.width << " " << a.height << " " << a.perRow);
    VekEISGenerateColorBar chart;
    ASSERT_EQ(0, chart.SetColorBarArrenge(44, 72, 44, 72, a.gap, a.width, a.height, a.perRow));
    EXPECT_EQ(VekZRect(0, 0, 0, 0), chart.GetImageRect());
    EXPECT_EQ(-1, chart.OpenSequentialRead(nullptr, nullptr));
    const _VEKZRECT rect{0, 0, 8, 80};
    EXPECT_EQ(-1, chart.OpenSequentialRead(&rect, nullptr));
    std::vector<_VEKZPIXEL48> line(8);
    EXPECT_EQ(0, chart.GenerateLine(line.data(), 0, 75, 8));
  }
  // Sizes beyond 32 bits give an empty image too.
  VekEISGenerateColorBar huge;
  ASSERT_EQ(0, huge.SetColorBarArrenge(0, 0, 0, 0, 0, 1 << 30, 1, 6));
  EXPECT_EQ(VekZRect(0, 0, 0, 0), huge.GetImageRect());
  VekEISGenerateColorCircle circle;
  ASSERT_EQ(0, circle.SetColorCircle(-1, 50));
  EXPECT_EQ(VekZRect(0, 0, 0, 0), circle.GetImageRect());
  ASSERT_EQ(0, circle.SetColorCircle(1 << 30, 50));
  EXPECT_EQ(VekZRect(0, 0, 0, 0), circle.GetImageRect());
}

// Runs the model; false when it could not run.
bool RunGenerateModel(const std::string& folder, const std::string& args, size_t pixels, std::vector<_VEKZPIXEL48>* out) {
  const std::string result = folder + "/generate.out";
  const std::string command = std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/colorfilters/tests/model/generate_model.py' '" + result + "' " + args;
  if (std::system(command.c_str()) != 0) return false;
  std::ifstream f(result, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.size() != pixels * 6) return false;
  out->resize(pixels);
  std::memcpy(out->data(), bytes.data(), bytes.size());
  return true;
}

// Every gradation mode on a small chart and every circle mode on a small diagram, with the
// synthetic inputs' identity matrix and maxima: equal to the model, within one step where the
// pixel goes through L*u*v* or L*a*b* and back.
TEST(Generate, MatchesTheModel) {
  if (tavrintest::NumpyPython() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy (python3-numpy) is missing");
  const std::string folder = tavrintest::MakeProcessFolder("/tmp/veke-generate-model-XXXXXX");
  for (int32_t mode = 0; mode <= 7; ++mode) {
    SCOPED_TRACE(testing::Message() << "bar mode " << mode);
    VekEISGenerateColorBar chart;
    ASSERT_EQ(0, chart.SetPixelMaxValue(&kGenerateDevelopMax));
    ASSERT_EQ(0, chart.SetXYZ2TargetMatrix(&kGenerateIdentity, nullptr));
    ASSERT_EQ(0, chart.SetColorBarArrenge(4, 6, 3, 5, 2, 23, 2, 5));
    ASSERT_EQ(0, chart.SetColorBar(nullptr, 24));
    ASSERT_EQ(0, chart.SetBackColor(nullptr, 0.18));
    ASSERT_EQ(0, chart.SetColorBarGradation(static_cast<VekEISGenerateColorBar::_GRADATION_MODE>(mode)));
    const std::vector<_VEKZPIXEL48> got = ReadGenerated(&chart);
    std::vector<_VEKZPIXEL48> want;
    ASSERT_TRUE(RunGenerateModel(folder, "bar " + std::to_string(mode) + " 2047 2047 2047 4 6 3 5 2 23 2 5 24 0.18",
                                 got.size(), &want));
    const int tolerance = mode >= 3 && mode <= 6 ? 1 : 0;
    int32_t off = 0;
    for (size_t i = 0; i < got.size(); ++i)
      if (std::abs(got[i].b - want[i].b) > tolerance || std::abs(got[i].g - want[i].g) > tolerance ||
          std::abs(got[i].r - want[i].r) > tolerance)
        if (++off <= 3) ADD_FAILURE() << "pixel " << i << ": " << got[i].r << " " << got[i].g << " " << got[i].b
                                      << " against " << want[i].r << " " << want[i].g << " " << want[i].b;
    EXPECT_EQ(0, off);
  }
  for (int32_t mode = 0; mode <= 3; ++mode) {
    SCOPED_TRACE(testing::Message() << "circle mode " << mode);
    VekEISGenerateColorCircle circle;
    ASSERT_EQ(0, circle.SetPixelMaxValue(&kGenerateDevelopMax));
    ASSERT_EQ(0, circle.SetXYZ2TargetMatrix(&kGenerateIdentity, nullptr));
    ASSERT_EQ(0, circle.SetColorCircle(20, 60));
    ASSERT_EQ(0, circle.SetCircleMode(static_cast<VekEISGenerateColorCircle::_CIRCLE_MODE>(mode)));
    const std::vector<_VEKZPIXEL48> got = ReadGenerated(&circle);
    std::vector<_VEKZPIXEL48> want;
    ASSERT_TRUE(RunGenerateModel(folder, "circle " + std::to_string(mode) + " 2047 2047 2047 20 60 0.05", got.size(),
                                 &want));
    const int tolerance = mode == 3 ? 1 : 0;
    int32_t off = 0;
    for (size_t i = 0; i < got.size(); ++i)
      if (std::abs(got[i].b - want[i].b) > tolerance || std::abs(got[i].g - want[i].g) > tolerance ||
          std::abs(got[i].r - want[i].r) > tolerance)
        if (++off <= 3) ADD_FAILURE() << "pixel " << i << ": " << got[i].r << " " << got[i].g << " " << got[i].b
                                      << " against " << want[i].r << " " << want[i].g << " " << want[i].b;
    EXPECT_EQ(0, off);
  }
}

}  // namespace
