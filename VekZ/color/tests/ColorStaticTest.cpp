// The static colour conversions: HSV, HSL, YCC, grey, CMY and the skin judgement, against
// their worked examples, a numpy model of the integer formulas over every 8-bit colour,
// Python's colorsys for the double forms, float BT.601 for YCC, and the skin model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSizes.h"
#include "VekZCRC32.h"
#include "VekZColor.h"
#include "VekZDIB.h"
#include "VekZDIBTools.h"
#include "TestSkip.h"

namespace {

// Standard output of a command (empty when it fails).
std::string StaticRun(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // A non-zero exit status throws away what was already read, so a model that dies half way looks
  // the same as one that did not start, and callers need only test for an empty string.
  if (pclose(p) != 0) out.clear();
  return out;
}

// The system's python first: that is where the Debian package puts numpy.
std::string StaticPython(const std::string& args) {
  // The arguments go to the shell unquoted, so each caller quotes its own path or script. Error
  // output is dropped, and a script that fails under the first interpreter is run again under the
  // one on the path.
  std::string out = StaticRun("/usr/bin/python3 " + args + " 2>/dev/null");
  if (out.empty()) out = StaticRun("python3 " + args + " 2>/dev/null");
  return out;
}

// The conversions read tables that Init fills, so the suite fills them once before its first test.
// A fixture derived from this one inherits the same set-up.
class ColorStatic : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { VekZColor::Init(); }
};

// Converts one pixel in place through the three-byte form. The result replaces blue, green, red
// with hue, saturation, value in that order.
std::vector<uint8_t> Hsv(uint8_t b, uint8_t g, uint8_t r) {
  unsigned char p[3] = {b, g, r};
  VekZColor::BGR2HSV(p, 1, 3);
  return {p[0], p[1], p[2]};
}

// The byte hue spreads the full circle over 255, so 60 degrees is 42.5 and halves round up: yellow
// gives 43, green 85, cyan 127.5 and so 128, blue 170, magenta 212.5 and so 213. Greys have no hue
// and must report hue 0 and saturation 0.
TEST_F(ColorStatic, HsvExamples) {
  struct Row {
    uint8_t b, g, r, h, s, v;
  } rows[] = {{0, 0, 255, 0, 255, 255},   {0, 255, 255, 43, 255, 255},
              {255, 0, 255, 213, 255, 255}, {255, 255, 0, 128, 255, 255},
              {0, 255, 0, 85, 255, 255},   {255, 0, 0, 170, 255, 255},
              {77, 77, 77, 0, 0, 77},      {0, 0, 0, 0, 0, 0},
              {255, 255, 255, 0, 0, 255}};
  for (const Row& r : rows) {
    EXPECT_EQ((std::vector<uint8_t>{r.h, r.s, r.v}), Hsv(r.b, r.g, r.r))
        << int(r.b) << "," << int(r.g) << "," << int(r.r);
  }
  // Hue 255 is a whole turn, so it must come back to pure red just as hue 0 would.
  unsigned char red[3] = {255, 255, 255};
  VekZColor::HSV2BGR(red, 1, 3);
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 255}), std::vector<uint8_t>(red, red + 3));
  // With saturation 0 the hue of 9 must have no effect: all three channels take the value, 120.
  unsigned char grey[3] = {9, 0, 120};
  VekZColor::HSV2BGR(grey, 1, 3);
  EXPECT_EQ((std::vector<uint8_t>{120, 120, 120}), std::vector<uint8_t>(grey, grey + 3));
  // The RGB form writes red first, so pure red shows as 255 in byte 0 and 0 in byte 2, the reverse
  // of the BGR form above.
  unsigned char rgb[3] = {0, 255, 255};
  VekZColor::HSV2RGB(rgb, 1, 3);
  EXPECT_EQ(255, rgb[0]);
  EXPECT_EQ(0, rgb[2]);

  uint16_t h, s, v;
  // The 16-bit hue uses 65535 for the circle: yellow is 65535 / 6 = 10922.5, rounded up to 10923.
  // Blue, at two thirds, is exactly 43690, the hue used for the way back below.
  VekZColor::BGR2HSV16(0, 65535, 65535, &h, &s, &v);
  EXPECT_EQ(10923, h);
  VekZColor::BGR2HSV16(500, 500, 500, &h, &s, &v);
  EXPECT_EQ(0, h + s);
  EXPECT_EQ(500, v);
  uint16_t b16, g16, r16;
  VekZColor::HSV2BGR16(43690, 65535, 65535, &b16, &g16, &r16);
  EXPECT_EQ(65535, b16);
  EXPECT_EQ(0, g16 + r16);
  double hd, sd, vd;
  VekZColor::BGR2HSV_FLT64(0.25, 0.25, 0.25, &hd, &sd, &vd);
  EXPECT_EQ(0.0, hd + sd);
  EXPECT_EQ(0.25, vd);
}

TEST_F(ColorStatic, PackedFormsTablesAndCounts) {
  // Two four-byte pixels, red and then blue, with 77 and 99 in the fourth bytes to show whether
  // those are carried along.
  const unsigned char src[8] = {0, 0, 255, 77, 255, 0, 0, 99};
  unsigned char dst[8];
  // The fill value reveals a write: pixel sizes other than 3 and 4 must be refused with -10002
  // before the first destination byte changes.
  std::memset(dst, 0xEE, 8);
  for (int32_t size : {2, 5}) {
    EXPECT_EQ(-10002, VekZColor::BGR2HSV(src, dst, 1, size));
    EXPECT_EQ(-10002, VekZColor::HSV2BGR(src, dst, 1, size));
    EXPECT_EQ(-10002, VekZColor::BGR2CMY(src, dst, 1, size));
  }
  EXPECT_EQ(0xEE, dst[0]);
  // Between separate buffers the fourth byte is copied from the source, so dst[3] and dst[7] hold
  // 77 and 99, while dst[4] is the hue of blue, 170.
  ASSERT_EQ(0, VekZColor::BGR2HSV(src, dst, 2, 4));
  EXPECT_EQ(77, dst[3]);
  EXPECT_EQ(99, dst[7]);
  EXPECT_EQ(170, dst[4]);
  // Each ink is 255 minus its opposite channel, stored cyan first: red (0, 0, 255) in BGR order
  // gives cyan 255 - 255 = 0, then magenta and yellow 255.
  ASSERT_EQ(0, VekZColor::BGR2CMY(src, dst, 2, 4));
  EXPECT_EQ((std::vector<uint8_t>{0, 255, 255, 77}), std::vector<uint8_t>(dst, dst + 4));
  // A count of zero or below is an empty line, not an error: the call returns 0 and leaves the
  // pixel as it was.
  unsigned char untouched[3] = {1, 2, 3};
  EXPECT_EQ(0, VekZColor::BGR2HSV(untouched, 0, 3));
  EXPECT_EQ(0, VekZColor::BGR2HSV(untouched, -2, 3));
  EXPECT_EQ(0, VekZColor::BGR2HSV(untouched, untouched, 0, 3));
  EXPECT_EQ(1, untouched[0]);

  // Tables that map each byte to itself must make the table-driven conversions equal the plain
  // ones, which checks their path without any gamma or other curve in the way.
  unsigned char id[256];
  for (int i = 0; i < 256; ++i) id[i] = static_cast<unsigned char>(i);
  std::vector<unsigned char> line(3 * 4096), a, b;
  for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<unsigned char>(i * 7919 >> 3);
  a = b = line;
  VekZColor::BGR2HSVwithHSVTbl(a.data(), id, id, id, 4096, 3);
  VekZColor::BGR2HSV(b.data(), 4096, 3);
  EXPECT_EQ(a, b);
  // The reference goes to HSV and back as well, because 8-bit HSV loses precision and the result
  // need not equal the original line.
  a = b = line;
  VekZColor::BGR2BGRwithHSVTbl(a.data(), id, id, id, 4096, 3);
  VekZColor::BGR2HSV(b.data(), 4096, 3);
  VekZColor::HSV2BGR(b.data(), 4096, 3);
  EXPECT_EQ(a, b);

  // Every step through a column of a 4-byte line: the fourth bytes stay.
  std::vector<unsigned char> column = {10, 20, 30, 1, 0, 0, 0, 2};
  // The grey is the weighted sum rounded: 0.114 x 10 + 0.587 x 20 + 0.299 x 30 = 21.85, so 22.
  VekZColor::BGR2MONO(column.data(), 2, 4);
  EXPECT_EQ((std::vector<unsigned char>{22, 22, 22, 1, 0, 0, 0, 2}), column);

  // The table is indexed by ten times the result, so entry 2550 is 255. A second Init must leave
  // the entry as it was.
  const uint8_t before = VekZColor::m_Div10Tbl[2550];
  VekZColor::Init();
  EXPECT_EQ(before, VekZColor::m_Div10Tbl[2550]);
  EXPECT_EQ(255, before);
}

// The double HSL form reports hue 1.0 for colours without a hue, where the HSV forms report 0.
// Code that moves between the two must not take hue 0 as the mark of a grey.
TEST_F(ColorStatic, HslYccGreyExamples) {
  double h, s, l;
  VekZColor::BGRtoHSL(0, 0, 0, &h, &s, &l);
  EXPECT_EQ((std::vector<double>{1.0, 0, 0}), (std::vector<double>{h, s, l}));
  VekZColor::BGRtoHSL(1, 1, 1, &h, &s, &l);
  EXPECT_EQ((std::vector<double>{1.0, 0, 1}), (std::vector<double>{h, s, l}));
  VekZColor::BGRtoHSL(0.3, 0.3, 0.3, &h, &s, &l);
  EXPECT_EQ(1.0, h);
  EXPECT_EQ(0.0, s);
  // Red also comes out at 1.0 and not 0, the upper end of the circle. Green and blue follow at one
  // third and two thirds.
  VekZColor::BGRtoHSL(0, 0, 1, &h, &s, &l);
  EXPECT_EQ((std::vector<double>{1.0, 1, 0.5}), (std::vector<double>{h, s, l}));
  VekZColor::BGRtoHSL(0, 1, 0, &h, &s, &l);
  EXPECT_NEAR(1.0 / 3, h, 1e-15);
  VekZColor::BGRtoHSL(1, 0, 0, &h, &s, &l);
  EXPECT_NEAR(2.0 / 3, h, 1e-15);
  double b0, g0, r0, b1, g1, r1;
  // Both ends of the hue circle must give identical doubles, since the forward conversion returns
  // 1.0 where other code may pass 0.
  VekZColor::HSLtoBGR(1.0, 0.7, 0.4, &b1, &g1, &r1);
  VekZColor::HSLtoBGR(0.0, 0.7, 0.4, &b0, &g0, &r0);
  EXPECT_EQ((std::vector<double>{b0, g0, r0}), (std::vector<double>{b1, g1, r1}));
  VekZColor::HSLtoBGR(0.3, 0.0, 0.4, &b0, &g0, &r0);
  EXPECT_NEAR(0.4, b0, 1e-15);
  EXPECT_NEAR(0.4, r0, 1e-15);

  uint8_t h8, s8, l8, b8, g8, r8;
  // Unlike the double form, the 8-bit form gives black and white hue 0. The bytes are unsigned, so
  // a sum of 0 proves that each of them is 0.
  VekZColor::BGRtoHSL8U(0, 0, 0, &h8, &s8, &l8);
  EXPECT_EQ(0, h8 + s8 + l8);
  VekZColor::BGRtoHSL8U(255, 255, 255, &h8, &s8, &l8);
  EXPECT_EQ(0, h8 + s8);
  EXPECT_EQ(255, l8);
  VekZColor::HSLtoBGR8U(100, 0, 90, &b8, &g8, &r8);
  EXPECT_TRUE(b8 == g8 && g8 == r8);
  VekZColor::HSLtoBGR8U(100, 200, 0, &b8, &g8, &r8);
  EXPECT_EQ(0, b8 + g8 + r8);

  unsigned char ycc[3] = {0, 0, 0};
  VekZColor::BGR2YCC(ycc);
  EXPECT_EQ((std::vector<uint8_t>{0, 128, 128}), std::vector<uint8_t>(ycc, ycc + 3));
  unsigned char white[3] = {255, 255, 255};
  // Source and destination may be the same pixel. White gives 253, 129, 129 and not the ideal 255,
  // 128, 128, because the integer formulas are slightly off; the float comparison further down
  // allows an error of up to 4.
  VekZColor::BGR2YCC(white, white);
  EXPECT_EQ((std::vector<uint8_t>{253, 129, 129}), std::vector<uint8_t>(white, white + 3));
  // Full luminance with the highest red difference asks for a red of about 255 + 1.402 x 127 =
  // 433, which must be held at 255 and not wrap.
  unsigned char hot[3] = {255, 128, 255};
  unsigned char bgr[3];
  VekZColor::YCC2BGR(hot, bgr);
  EXPECT_EQ(255, bgr[2]);
  // The last two arguments are the source and destination pixel sizes, 3 and 4, so the second
  // pixel's luminance lands in out[4].
  unsigned char two[6] = {0, 0, 0, 255, 255, 255}, out[8] = {};
  VekZColor::BGR2YCC(two, out, 2, 3, 4);
  EXPECT_EQ(253, out[4]);

  // The two depths round differently: a blue of 1 contributes 0.114, which the 8-bit form turns
  // into 1 and the 16-bit form into 0. Neither can stand in for the other.
  unsigned char blue[3] = {1, 0, 0};
  VekZColor::BGR2MONO(blue, 1, 3);
  EXPECT_EQ(1, blue[0]);
  uint16_t blue16[3] = {1, 0, 0};
  // The pixel size stays in bytes even for 16-bit channels, hence 6 for three words.
  VekZColor::BGR2MONO16(blue16, 1, 6);
  EXPECT_EQ(0, blue16[0]);
  uint16_t px16[6] = {3, 9, 4, 0, 0, 0};
  VekZColor::BGR2MONO_MAX16(px16, 1, 6);
  EXPECT_EQ(9, px16[2]);
  // This works on the output of the maximum above, so it averages 9, 9, 9 and not the original 3,
  // 9, 4.
  VekZColor::BGR2MONO_AVG16(px16, 1, 6);
  EXPECT_EQ(9, px16[0]);
}

// Every 8-bit colour through each conversion, against the numpy model of the formulas: the
// model gives checksums of all 2^24 results, so this runs in the plain build only.
class ColorStaticFullSize : public ColorStatic {};

TEST_F(ColorStaticFullSize, AllColoursMatchTheModel) {
  const std::string model =
      StaticPython("'" TAVRIN_SOURCE_DIR "/VekZ/color/tests/color_model.py'");
  if (model.empty()) TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  std::map<std::string, uint32_t> expected;
  std::istringstream in(model);
  std::string name;
  uint32_t crc;
  while (in >> name >> crc) expected[name] = crc;

  constexpr int32_t kAll = 1 << 24;
  // The pixel number itself is the colour: its low byte is blue, the next green, the third red.
  // The order matters, because the checksums depend on it and the model must walk the colours the
  // same way.
  std::vector<unsigned char> base(3 * static_cast<size_t>(kAll)), work;
  for (int32_t i = 0; i < kAll; ++i) {
    base[3 * i] = static_cast<unsigned char>(i), base[3 * i + 1] = static_cast<unsigned char>(i >> 8);
    base[3 * i + 2] = static_cast<unsigned char>(i >> 16);
  }
  // Each conversion starts from a fresh copy of all colours, so no result depends on the one
  // before it.
  auto check = [&](const char* what, auto convert) {
    work = base;
    convert(work.data());
    // A name the model did not print yields 0 from the map, so a missing line is compared with 0
    // and shows up as a mismatch, not as a skipped check.
    EXPECT_EQ(expected[what], VekZCRC32::CalcCRC32(work.data(), static_cast<int32_t>(work.size())))
        << what;
  };
  check("bgr2hsv", [](unsigned char* p) { VekZColor::BGR2HSV(p, kAll, 3); });
  check("hsv2bgr", [](unsigned char* p) { VekZColor::HSV2BGR(p, kAll, 3); });
  check("bgr2ycc", [](unsigned char* p) { VekZColor::BGR2YCC(p, kAll, 3); });
  check("ycc2bgr", [](unsigned char* p) { VekZColor::YCC2BGR(p, kAll, 3); });
  check("mono", [](unsigned char* p) { VekZColor::BGR2MONO(p, kAll, 3); });
  check("mono_avg", [](unsigned char* p) { VekZColor::BGR2MONO_AVG(p, kAll, 3); });
  check("mono_max", [](unsigned char* p) { VekZColor::BGR2MONO_MAX(p, kAll, 3); });
  // The 8-bit HSL functions take one colour at a time, so the loop steps through the buffer and
  // writes each result over its own source pixel.
  check("bgr2hsl8u", [](unsigned char* p) {
    for (int32_t i = 0; i < kAll; ++i, p += 3) VekZColor::BGRtoHSL8U(p[0], p[1], p[2], p, p + 1, p + 2);
  });
  check("hsl8u2bgr", [](unsigned char* p) {
    for (int32_t i = 0; i < kAll; ++i, p += 3) VekZColor::HSLtoBGR8U(p[0], p[1], p[2], p, p + 1, p + 2);
  });
  check("bgr2cmy", [](unsigned char* p) { VekZColor::BGR2CMY(p, p, kAll, 3); });
}

// The double forms against Python's colorsys (hue compared modulo 1).
TEST_F(ColorStatic, DoublesMatchColorsys) {
  // The script is passed to the shell inside double quotes, so it may hold single quotes only. The
  // fixed seed repeats the same points, repr keeps every digit of a double, and the columns are
  // reordered because colorsys returns lightness before saturation.
  const char* script =
      "import colorsys, random\n"
      "random.seed(7)\n"
      "pts=[(random.random(),random.random(),random.random()) for _ in range(3000)]\n"
      "pts+=[(0,0,0),(1,1,1),(0.5,0.5,0.5),(1,0,0),(0,1,0),(0,0,1),(1,1,0),(0.2,0.2,0.9)]\n"
      "for r,g,b in pts:\n"
      "  h,s,v=colorsys.rgb_to_hsv(r,g,b); H,L,S=colorsys.rgb_to_hls(r,g,b)\n"
      "  print(' '.join(repr(float(x)) for x in (b,g,r,h,s,v,H,S,L)))\n";
  const std::string out = StaticPython("-c \"" + std::string(script) + "\"");
  if (out.empty()) TAVRIN_SKIP_OR_FAIL("python3 is needed (Debian python3)");
  std::istringstream in(out);
  double b, g, r, h, s, v, H, S, L;
  int rows = 0;
  // Hue is a circle, so 0 and 1 are the same: for red colorsys says 0 and BGRtoHSL says 1.0, d is
  // 1, and the smaller of 1 and 0 gives no difference.
  auto hueDiff = [](double a, double c) {
    const double d = std::fabs(a - c);
    return std::min(d, std::fabs(d - 1));
  };
  while (in >> b >> g >> r >> h >> s >> v >> H >> S >> L) {
    ++rows;
    double oh, os, ov, ob, og, orr;
    VekZColor::BGR2HSV_FLT64(b, g, r, &oh, &os, &ov);
    EXPECT_LE(hueDiff(h, oh), 1e-12) << b << " " << g << " " << r;
    EXPECT_NEAR(s, os, 1e-12);
    EXPECT_NEAR(v, ov, 1e-12);
    // The way back starts from the reference values, not from the results just computed, so an
    // error in one direction cannot hide one in the other.
    VekZColor::HSV2BGR_FLT64(h, s, v, &ob, &og, &orr);
    EXPECT_NEAR(b, ob, 1e-12);
    EXPECT_NEAR(g, og, 1e-12);
    EXPECT_NEAR(r, orr, 1e-12);
    VekZColor::BGRtoHSL(b, g, r, &oh, &os, &ov);
    // Near zero saturation the hue is only rounding noise, so it is not compared there.
    if (S > 1e-12) {
      EXPECT_LE(hueDiff(H, oh), 1e-12) << b << " " << g << " " << r;
    }
    EXPECT_NEAR(S, os, 1e-12);
    EXPECT_NEAR(L, ov, 1e-12);
    VekZColor::HSLtoBGR(H, S, L, &ob, &og, &orr);
    EXPECT_NEAR(b, ob, 1e-12);
    EXPECT_NEAR(g, og, 1e-12);
    EXPECT_NEAR(r, orr, 1e-12);
  }
  // 3000 random points and 8 fixed ones. Reading stops at the first token that does not parse, so
  // without this count a cut-off output would pass.
  EXPECT_EQ(3008, rows);
}

// Every colour; the sanitizer builds every fifth level of each channel (0, 5, ..., 255).
TEST_F(ColorStatic, YccWithinFourOfFloatBT601) {
  const int step = tavrintest::FullOrSmall(1, 5);
  int worst = 0;
  for (int r = 0; r < 256; r += step) {
    for (int g = 0; g < 256; g += step) {
      for (int b = 0; b < 256; b += step) {
        const unsigned char p[3] = {uint8_t(b), uint8_t(g), uint8_t(r)};
        unsigned char y[3];
        VekZColor::BGR2YCC(p, y);
        const double B = p[0], G = p[1], R = p[2];
        const double fy = 0.299 * R + 0.587 * G + 0.114 * B;
        const double fcb = 128 - 0.168736 * R - 0.331264 * G + 0.5 * B;
        const double fcr = 128 + 0.5 * R - 0.418688 * G - 0.081312 * B;
        const double d[3] = {std::fabs(y[0] - fy), std::fabs(y[1] - fcb), std::fabs(y[2] - fcr)};
        // Errors are rounded up to whole levels, so 3.2 counts as 4. The small subtraction keeps
        // floating-point noise just above a whole number from adding a level.
        for (double x : d) worst = std::max(worst, static_cast<int>(std::ceil(x - 1e-9)));
      }
    }
  }
  EXPECT_LE(worst, 4);
}

TEST_F(ColorStatic, SkinTablesHaveTheirShape) {
  const uint8_t* t0 = VekZColor::m_SkinJudgeTbl0;
  const uint8_t* t1 = VekZColor::m_SkinJudgeTbl1;
  // The tables hold 16 values x 16 saturations x 32 hues, hue running fastest: this returns the 32
  // hue cells of one value and saturation.
  auto row = [](const uint8_t* t, int v, int s) {
    return std::vector<int>(t + v * 512 + s * 32, t + v * 512 + s * 32 + 32);
  };
  // Six leading cells, zeros up to cell 23 and nine trailing cells make 32. Both ends are filled
  // because skin hues lie around red, where the hue circle closes.
  std::vector<int> r0 = {224, 255, 236, 131, 46, 9};
  r0.resize(23, 0);
  r0.insert(r0.end(), {2, 4, 4, 3, 2, 3, 11, 43, 120});
  std::vector<int> r1 = {235, 255, 255, 201, 121, 58, 22, 7, 2};
  r1.resize(23, 0);
  r1.insert(r1.end(), {1, 2, 3, 5, 9, 21, 47, 94, 162});
  EXPECT_EQ(r0, row(t0, 8, 6));
  EXPECT_EQ(r1, row(t1, 8, 6));
  const std::vector<int> pale1 = row(t1, 15, 0), pale0 = row(t0, 15, 0);
  EXPECT_EQ(67, pale1[1]);
  EXPECT_EQ(67, pale1[2]);
  EXPECT_EQ(41, pale1[17]);
  EXPECT_EQ(41, pale1[19]);
  EXPECT_EQ(65, pale1[31]);
  EXPECT_EQ(15, pale0[0]);
  EXPECT_EQ(15, pale0[1]);
  int nonzero0 = 0, nonzero1 = 0;
  for (int v = 0; v < 16; ++v) {
    for (int s = 0; s < 16; ++s) {
      for (int h = 0; h < 32; ++h) {
        const int i = v * 512 + s * 32 + h;
        nonzero0 += t0[i] != 0;
        nonzero1 += t1[i] != 0;
        // Full certainty is confined to hues just past red, middle saturations and the upper half
        // of the values.
        if (t0[i] == 255) {
          EXPECT_TRUE(h <= 2 && s >= 4 && s <= 10 && v >= 8) << v << "," << s << "," << h;
        }
        if (t1[i] == 255) {
          EXPECT_TRUE(h <= 3 && s >= 4 && s <= 10 && v >= 8) << v << "," << s << "," << h;
        }
        if ((h >= 10 && h <= 21) || v <= 1) {
          EXPECT_EQ(0, t0[i]);
        }
        if (h >= 10 && h <= 22 && v == 15 && s == 0) {
          EXPECT_EQ(0, t0[i]);
        }
        if (h >= 13 && h <= 19 && s >= 4) {
          EXPECT_EQ(0, t1[i]);
        }
      }
    }
  }
  // Exact counts catch a changed entry that still lies inside the regions allowed above.
  EXPECT_EQ(2125, nonzero0);
  EXPECT_EQ(3755, nonzero1);
  // The first 512 entries are the darkest value. The second table judges some of them as skin,
  // while the first is zero there.
  int lowValue = 0;
  for (int i = 0; i < 512; ++i) lowValue += t1[i] != 0;
  EXPECT_GT(lowValue, 0);

  // The stored tables are the model's.
  const std::string model = StaticPython("'" TAVRIN_SOURCE_DIR "/VekZ/color/tests/skin_model.py'");
  if (model.empty()) TAVRIN_SKIP_OR_FAIL("python3 is needed (Debian python3)");
  std::istringstream in(model);
  for (const uint8_t* t : {t0, t1}) {
    for (int i = 0; i < 8192; ++i) {
      // Output that ends early leaves x at -1, which no table byte can equal, so it fails instead
      // of matching a zero entry.
      int x = -1;
      in >> x;
      ASSERT_EQ(x, t[i]) << i;
    }
  }
}

TEST_F(ColorStatic, SkinJudgement) {
  uint8_t a = 1, b = 1;
  // Exactly on a cell: the entry itself.
  VekZColor::JudgeSkinBL_HSV(8, 96, 128, &a, &b);
  // A hue cell is 8 wide, a saturation or value cell 16, so 8, 96, 128 is hue cell 1 in the row of
  // saturation 6 and value 8, where both tables hold 255.
  EXPECT_EQ(255, a);
  EXPECT_EQ(255, b);
  // Hue 255 interpolates only within cell 31; S and V of 255 only within the last cells.
  VekZColor::JudgeSkinBL_HSV(255, 96, 128, &a, &b);
  // 120 and 162 are the last cells of their rows. Blending on towards cell 0, which holds 224 and
  // 235, would give more.
  EXPECT_EQ(120, a);
  EXPECT_EQ(162, b);
  VekZColor::JudgeSkinBL_HSV(0, 255, 255, &a, &b);
  EXPECT_EQ(VekZColor::m_SkinJudgeTbl0[15 * 512 + 15 * 32], a);
  // Half way between two hue cells.
  VekZColor::JudgeSkinBL_HSV(4, 96, 128, &a, nullptr);
  // Hue 4 lies midway between cells 0 and 1: (224 + 255) / 2 is 239 after truncation. Either
  // output pointer may be null when only one judgement is wanted.
  EXPECT_EQ((224 + 255) / 2, a);
  b = 0;
  VekZColor::JudgeSkinBL_HSV(4, 96, 128, nullptr, &b);
  // The second table has 235 and 255 in the same cells, hence 245.
  EXPECT_EQ(245, b);
}

// This case does without the fixture, so when it is run by itself no set-up has filled the tables
// before the threads start.
TEST(ColorStaticInit, ConcurrentFirstCallsSeeWholeTables) {
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start and each writes only its own element, so
  // no lock is needed.
  std::vector<int> seen(8, -1);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &seen] {
      VekZColor::Init();
      // One entry from each of three tables: 2550 / 10 = 255, the green share of luminance 0.587 x
      // 255 cut to 149, and 255 x 255 = 65025. A thread that saw an entry not yet filled would get
      // another sum.
      seen[t] = VekZColor::m_Div10Tbl[2550] + VekZColor::RGB2YCC_GTbl[255].y +
                VekZSpeed::m_MulTbl[255 * 256 + 255];
    });
  }
  for (std::thread& th : threads) th.join();
  for (int s : seen) EXPECT_EQ(255 + 149 + 65025, s);
}

// The bitmap tool's own copy of the HSV steps gives what the colour code gives.
TEST_F(ColorStatic, BitmapGammaOnHsvEqualsTheTableConversion) {
  VekZDIB dib(256, 64, 24);
  for (int32_t y = 0; y < 64; ++y) {
    unsigned char* row = dib.GetLineAddress(y);
    for (int32_t i = 0; i < 3 * 256; ++i) row[i] = static_cast<unsigned char>(i * 31 + y * 97);
  }
  VekZDIB copy;
  // The copy must be taken before the gamma call, which changes the bitmap in place.
  ASSERT_TRUE(copy.Create(dib));
  ASSERT_EQ(0, VekZDIBTools::DoGammaHSV(dib, 0.8, 1.3, 2.2));
  unsigned char th[256], ts[256], tv[256];
  // The tables must be built from the same gammas in the same order, hue, saturation, value, as
  // the call above.
  VekZDIBTools::MakeGammaTable(0.8, th);
  VekZDIBTools::MakeGammaTable(1.3, ts);
  VekZDIBTools::MakeGammaTable(2.2, tv);
  for (int32_t y = 0; y < 64; ++y) {
    VekZColor::BGR2BGRwithHSVTbl(copy.GetLineAddress(y), th, ts, tv, 256, 3);
    // 768 bytes are the 256 three-byte pixels of a row.
    EXPECT_EQ(0, std::memcmp(copy.GetLineAddress(y), dib.GetLineAddress(y), 768)) << y;
  }
}

}  // namespace
