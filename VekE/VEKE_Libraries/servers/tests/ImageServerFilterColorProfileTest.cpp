// The colour-profile server: the linear stage in fixed point with its clamps, the source's
// format check, the settings copy, and the test chain over a tiled buffer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ServerTestSupport.h"
#include "VekEImageServerFilterColorProfile.h"
#include "VekETestTiles.h"
#include "VekZColorProfile.h"
#include "VekZTccb.h"

namespace {

// Exercises the filter server at three depths: lines pulled through it from an in-memory source, a
// whole tiled buffer run through its static test entry, and its static line routine called on bare
// arrays. Where lines are pulled, the source is attached first, and a profile is set only when the
// unit default is not wanted. Sources sit on the test's stack and the server hands back the same
// pointer, so a source is declared ahead of the server that uses it. Expected values come from
// hand-worked tables, from the source itself or from a 64-bit reference sum.
_VEKZMATRIX3 ColorProfileMatrix(double a00, double a01, double a02, double a10, double a11, double a12, double a20,
                                double a21, double a22) {
  // Columns weigh the inputs: column j holds the weights of input j for outputs 0, 1, 2.
  _VEKZMATRIX3 m;
  // Arguments arrive row by row and are stored by column, so a01 lands in v[1].x. With a01 = -1,
  // input 1 is subtracted from output 0: 100 - 5000 gives -4900, which the "negative" case expects
  // as 0.
  m.v[0] = {a00, a10, a20};
  m.v[1] = {a01, a11, a21};
  m.v[2] = {a02, a12, a22};
  return m;
}

struct ColorProfileLineCase {
  const char* name;
  _VEKZMATRIX3 matrix;
  uint16_t in[3];
  uint16_t out[3];
};

using ImageServerFilterColorProfileTest = ServerEnvForTests;

TEST_F(ImageServerFilterColorProfileTest, LinearStageTable) {
  // Fractions are cut, not rounded: in "half", 3 * 0.5 = 1.5 gives 1 and 65535 * 0.5 gives 32767.
  // In "forty back" the result 30000 fits a channel, but with 1024 as the unit the first product
  // alone is 40960 * 60000 = 2457600000, past a signed 32-bit integer.
  const ColorProfileLineCase cases[] = {
      {"unit", ColorProfileMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1), {40000, 20000, 1}, {40000, 20000, 1}},
      {"double", ColorProfileMatrix(2, 0, 0, 0, 2, 0, 0, 0, 2), {40000, 20000, 0}, {65535, 40000, 0}},
      {"negative", ColorProfileMatrix(1, -1, 0, 0, 1, 0, 0, 0, 1), {100, 5000, 7}, {0, 5000, 7}},
      {"swap", ColorProfileMatrix(0, 0, 1, 0, 1, 0, 1, 0, 0), {1, 2, 3}, {3, 2, 1}},
      {"half", ColorProfileMatrix(0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5), {3, 65535, 1023}, {1, 32767, 511}},
      // Sums beyond 32 bits.
      {"forty", ColorProfileMatrix(40, 0, 0, 0, 40, 0, -40, 0, 0), {65535, 1000, 0}, {65535, 40000, 0}},
      {"forty back", ColorProfileMatrix(40, -39.5, 0, 0, 1, 0, 0, 0, 1), {60000, 60000, 9}, {30000, 60000, 9}},
  };
  for (const ColorProfileLineCase& c : cases) {
    MemorySourceForTests src(VekZRect(0, 0, 5, 2), VekEImageTypeDefine::PF_48);
    uint16_t* px = reinterpret_cast<uint16_t*>(src.m_Pixels.data());
    // Six bytes are one pixel of three 16-bit channels. The ten pixels are filled as one run,
    // which relies on the source's rows having no padding.
    for (int i = 0; i < 10; ++i) std::memcpy(px + i * 3, c.in, 6);
    VekZColorProfile profile;
    profile.SetLinear(&c.matrix, nullptr, nullptr, nullptr);
    VekEImageServerFilterColorProfile server;
    ASSERT_EQ(0, server.SetParameter(profile));
    ASSERT_EQ(0, server.SetSrc(&src));
    std::vector<unsigned char> lines;
    ASSERT_EQ(0, ReadLines(&server, nullptr, 5, 2, &lines)) << c.name;
    const uint16_t* out = reinterpret_cast<const uint16_t*>(lines.data());
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(c.out[0], out[i * 3]) << c.name;
      EXPECT_EQ(c.out[1], out[i * 3 + 1]) << c.name;
      EXPECT_EQ(c.out[2], out[i * 3 + 2]) << c.name;
    }
    // Reading through the linear stage alone must not leave the profile's conversion cache marked
    // valid.
    EXPECT_FALSE(server.m_Profile.IsCacheValid());
  }
}

// The unit stage passes every line as the source delivers it, also a part read.
TEST_F(ImageServerFilterColorProfileTest, UnitStageLeavesLinesAlone) {
  MemorySourceForTests src(VekZRect(0, 0, 23, 9), VekEImageTypeDefine::PF_48);
  src.FillPattern(11);
  // No SetParameter call here: the server's default profile has to act as the unit stage.
  VekEImageServerFilterColorProfile server;
  ASSERT_EQ(0, server.SetSrc(&src));
  // Right and bottom are exclusive, so the read is 20 - 3 = 17 pixels wide and 9 - 2 = 7 lines
  // high.
  const _VEKZRECT r{3, 2, 20, 9};
  std::vector<unsigned char> got, want;
  ASSERT_EQ(0, ReadLines(&server, &r, 17, 7, &got));
  ASSERT_EQ(0, ReadLines(&src, &r, 17, 7, &want));
  EXPECT_EQ(want, got);
}

TEST_F(ImageServerFilterColorProfileTest, SourceMustBe48Bits) {
  MemorySourceForTests good(VekZRect(0, 0, 4, 4), VekEImageTypeDefine::PF_48);
  VekEImageServerFilterColorProfile server;
  ASSERT_EQ(0, server.SetSrc(&good));
  for (VekEImageTypeDefine::_PIXEL_FORMAT format :
       {VekEImageTypeDefine::PF_24, VekEImageTypeDefine::PF_32, VekEImageTypeDefine::PF_64}) {
    MemorySourceForTests bad(VekZRect(0, 0, 4, 4), format);
    EXPECT_EQ(-1, server.SetSrc(&bad)) << format;
    // A refused source must leave the earlier one attached, not clear it.
    EXPECT_EQ(&good, server.GetSrc());
  }
  // Null is no format error: it is accepted and detaches the source.
  EXPECT_EQ(0, server.SetSrc(nullptr));
  EXPECT_EQ(nullptr, server.GetSrc());
}

TEST(ImageServerFilterColorProfile, SettingsCopyBack) {
  VekZColorProfile profile;
  profile.SetLinearSaturation(1.7);
  profile.SetGamma(2.2);
  VekEImageServerFilterColorProfile server;
  // Called ahead of SetParameter so that the validity check below tests whether new settings
  // discard earlier tables, not just whether a new server starts without them.
  server.m_Profile.MakeUpConvertCacheInternal();
  ASSERT_EQ(0, server.SetParameter(profile));
  EXPECT_FALSE(server.m_Profile.IsCacheValid());
  const VekZColorProfile back = server.GetParameter();
  EXPECT_EQ(2.2, back.m_Gamma);
  EXPECT_EQ(1, back.m_LinearEnable);
  for (int j = 0; j < 3; ++j) {
    // Exact comparison of the coefficients is intended: the settings are copied through, not
    // recomputed.
    EXPECT_EQ(profile.m_ConvertMatrix.v[j].x, back.m_ConvertMatrix.v[j].x);
    EXPECT_EQ(profile.m_ConvertMatrix.v[j].y, back.m_ConvertMatrix.v[j].y);
    EXPECT_EQ(profile.m_ConvertMatrix.v[j].z, back.m_ConvertMatrix.v[j].z);
  }
}

// The test chain saturates a coloured picture and keeps greys grey.
TEST_F(ImageServerFilterColorProfileTest, TestChainsOverABuffer) {
  VekETestTiles tiles;
  std::vector<uint8_t> bgra(static_cast<size_t>(16) * 4 * 4);
  for (size_t i = 0; i < 16 * 4; ++i) {
    uint8_t* p = &bgra[i * 4];
    // The width is even, so grey and coloured pixels alternate in the same columns on every row;
    // pixel 0 is grey and pixel 1 coloured, which the checks at the end rely on.
    const bool grey = i % 2 == 0;
    p[0] = grey ? 128 : 90;
    p[1] = grey ? 128 : 128;
    p[2] = grey ? 128 : 170;
    p[3] = 255;
  }
  VekZTccb* tccb = tiles.FromPixels(bgra, 16, 4);
  ASSERT_NE(nullptr, tccb);
  // The refused calls come before the successful one, on the same buffer, because TestCode changes
  // the picture in place.
  EXPECT_EQ(-1, VekEImageServerFilterColorProfile::TestCode2(tccb, nullptr));
  EXPECT_EQ(-1, VekEImageServerFilterColorProfile::TestCode(nullptr));
  ASSERT_EQ(0, VekEImageServerFilterColorProfile::TestCode(tccb));
  const std::vector<uint8_t> after = VekETestTiles::Pixels(tccb, {0, 0, 16, 4});
  ASSERT_EQ(bgra.size(), after.size());
  // One step of drift in level is allowed, but the three channels must stay exactly equal, or the
  // grey would take on a tint.
  EXPECT_LE(std::abs(after[0] - 128), 1);
  EXPECT_EQ(after[0], after[1]);
  EXPECT_EQ(after[1], after[2]);
  EXPECT_LT(after[4], 90);   // blue of the coloured pixel further from grey
  EXPECT_GT(after[6], 170);  // and red
}

// The line in groups of eight pixels gives the values of the pixel-by-pixel form and of the
// formula itself, on random lines of every short length and a camera's width, for matrices
// with negative, zero and largest allowed coefficients and several tops.
TEST(ImageServerFilterColorProfile, GroupedLineMatchesPixelByPixel) {
  // The fixed seed repeats the same data on every run. Values are taken with a remainder rather
  // than a library distribution, whose results may differ between standard libraries.
  std::mt19937 random(55);
  // Neighbours of the coefficient unit 1024, of the 16-bit sign boundary and of both ends of the
  // range.
  const int32_t edges[] = {0, 1, 2, 1023, 1024, 1025, 32767, 32768, 65534, 65535};
  std::vector<std::vector<int32_t>> matrices = {
      {1024, 0, 0, 0, 1024, 0, 0, 0, 1024},
      {1536, -256, -256, -256, 1536, -256, -256, -256, 1536},
      {-1024, 0, 0, 0, -1, 0, 0, 0, 0},
      {32768, 0, 0, -16384, 16383, 0, 0, 0, -32768},  // rows at the 32-bit bound
      {32767, 1, 0, -32767, 0, 0, 0, 16384, 16383},   // the same with 16-bit coefficients
  };
  for (int32_t m = 0; m < 40; ++m) {
    std::vector<int32_t> k(9);
    // The cast comes before the subtraction because the generator's values are unsigned; the
    // result lies in -2000 to 2000.
    for (int32_t& v : k) v = static_cast<int32_t>(random() % 4001) - 2000;
    matrices.push_back(k);
  }
  const int32_t tops[] = {65535, 4095, 255, 0};
  std::vector<int64_t> widths;
  // Covers an empty line, lines shorter than one group of eight, and every remainder after up to
  // five full groups.
  for (int64_t n = 0; n <= 40; ++n) widths.push_back(n);
  widths.push_back(6000);
  for (const std::vector<int32_t>& k : matrices) {
    for (int32_t r = 0; r < 3; ++r) {
      // Precondition of the 32-bit routine: a row's absolute coefficients may add up to at most
      // 32768, since 32768 * 65535 = 2147450880 still fits and 32769 * 65535 does not. A new
      // matrix in the list must keep to this.
      ASSERT_LE((int64_t{std::abs(k[3 * r])} + std::abs(k[3 * r + 1]) + std::abs(k[3 * r + 2])) * 65535, INT32_MAX);
    }
    for (const int32_t top : tops) {
      for (const int64_t n : widths) {
        std::vector<uint16_t> line(static_cast<size_t>(3 * n));
        for (uint16_t& v : line) {
          v = random() % 4 == 0 ? static_cast<uint16_t>(edges[random() % std::size(edges)])
                                : static_cast<uint16_t>(random());
        }
        // MatrixLine32 overwrites its input, so each form gets its own copy, while the untouched
        // line feeds the reference sum.
        std::vector<uint16_t> grouped = line, single = line, formula = line;
        VekEImageServerFilterColorProfile::MatrixLine32(grouped.data(), n, k.data(), top, true);
        VekEImageServerFilterColorProfile::MatrixLine32(single.data(), n, k.data(), top, false);
        for (int64_t i = 0; i < 3 * n; ++i) {
          const int64_t row = i % 3, base = i - row;
          const int64_t sum = int64_t{k[3 * row]} * line[base] + int64_t{k[3 * row + 1]} * line[base + 1] +
                              int64_t{k[3 * row + 2]} * line[base + 2];
          // Division cuts towards zero where a right shift would round down, but the two differ
          // only for negative sums, and the clamp turns those into 0 either way.
          formula[i] = static_cast<uint16_t>(std::clamp<int64_t>(sum / 1024, 0, top));
        }
        // The pixel-by-pixel form is checked first, so a failure on the next line alone points to
        // the grouping.
        ASSERT_EQ(formula, single) << "width " << n << " top " << top;
        ASSERT_EQ(formula, grouped) << "width " << n << " top " << top;
      }
    }
  }
}

}  // namespace
