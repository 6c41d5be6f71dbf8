// The pixel depth converter.
#include <gtest/gtest.h>

#include <memory>

#include "VekZColorConvert.h"

namespace {

TEST(DepthConverter, LinearFrontRange) {
  VekZColorConvert c;
  // The arguments are the gamma, then the input range, then the output range.
  ASSERT_EQ(c.SetFrontGammaScale(1, 0, 65535, 0, 255), 0);
  EXPECT_EQ(c.ConvertTo32(_VEKZPIXEL64{65535, 65534, 0, 7}).b, 255);
  // Results are truncated, not rounded: 65534 * 255 / 65535 is about 254.996 and gives 254.
  EXPECT_EQ(c.ConvertTo32(_VEKZPIXEL64{65535, 65534, 0, 7}).g, 254);
  EXPECT_EQ(c.ConvertTo32(_VEKZPIXEL64{65535, 65534, 0, 7}).r, 0);
  ASSERT_EQ(c.SetFrontGammaScale(1, 4096, 65535, 0, 255), 0);
  // Input at or below the low end of the range gives the output's low end.
  for (uint16_t v : {uint16_t{0}, uint16_t{4096}}) EXPECT_EQ(c.ConvertTo32(_VEKZPIXEL64{v, v, v, 0}).g, 0);
  EXPECT_EQ(c.ConvertTo32(_VEKZPIXEL64{65535, 65535, 65535, 0}).g, 255);
  const uint16_t mid = 30000;
  // 25904 * 255 / 61439 is about 107.5, so the expected byte is 107.
  EXPECT_EQ(c.ConvertTo32(_VEKZPIXEL64{mid, mid, mid, 0}).g, static_cast<uint8_t>((mid - 4096) * 255.0 / 61439));
}

TEST(DepthConverter, GammaTable) {
  VekZGammaScaleConvert s;
  ASSERT_EQ(s.SetGammaScale(2, 0, 65535, 0, 255, 65536), 0);
  // The table holds whole numbers on the input scale: 32768 * 32768 / 65535 is about 16384.25,
  // stored as 16384. Scaling to the output range comes afterwards and gives about 63.75, which the
  // pixel conversion cuts to 63.
  EXPECT_EQ(s.m_table[32768], 16384);
  EXPECT_DOUBLE_EQ(s.Convert(32768), 16384 * 255.0 / 65535);
  VekZColorConvert c;
  ASSERT_EQ(c.SetFrontGammaScale(2, 0, 65535, 0, 255), 0);
  EXPECT_EQ(c.ConvertTo32(_VEKZPIXEL64{32768, 0, 0, 0}).b, 63);
  // An inactive stage only clamps.
  VekZGammaScaleConvert clampOnly;
  // Gamma 1 with equal input and output ranges leaves nothing to compute, so the stage stays
  // inactive.
  clampOnly.SetGammaScale(1, 0, 255, 0, 255, 256);
  EXPECT_EQ(clampOnly.m_active, 0);
  EXPECT_EQ(clampOnly.Convert(300), 255);
  EXPECT_EQ(clampOnly.Convert(-3), 0);
}

TEST(DepthConverter, NewConverterPassesThroughAndCopiesAreDeep) {
  VekZColorConvert c;
  const _VEKZPIXEL32 p = c.ConvertTo32(_VEKZPIXEL64{300, 10, 255, 256});
  EXPECT_EQ(p.b, 255);
  EXPECT_EQ(p.g, 10);
  EXPECT_EQ(p.r, 255);
  EXPECT_EQ(p.a, 255);
  const _VEKZPIXEL64 zero = c.ConvertTo64(p);
  // The fields are unsigned, so a zero sum means that each one is zero.
  EXPECT_EQ(zero.b + zero.g + zero.r + zero.a, 0);
  EXPECT_EQ(c.WriteTo(nullptr), -1);
  EXPECT_EQ(c.ReadFrom(nullptr), -1);

  c.SetFrontGammaScale(2, 0, 65535, 0, 255);
  c.SetScaleA(0, 65535, 0, 255);
  c.m_matrixEnabled = 1;
  c.m_matrix = {{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}};  // swaps blue and red
  std::unique_ptr<VekZColorConvert> copy(c.Dup());
  ASSERT_TRUE(copy);
  // Stages and their tables must both be separate objects, or changing one converter would change
  // the other.
  EXPECT_NE(copy->m_front[0], c.m_front[0]);
  EXPECT_NE(copy->m_front[0]->m_table, c.m_front[0]->m_table);
  const _VEKZPIXEL64 in[2] = {{65535, 0, 32768, 65535}, {0, 65535, 0, 0}};
  _VEKZPIXEL32 a[2], b[2];
  ASSERT_EQ(c.ConvertTo32(a, in, 2), 0);
  c.SetFrontGammaScale(1, 0, 1, 0, 1);  // the copy keeps its own stages
  ASSERT_EQ(copy->ConvertTo32(b, in, 2), 0);
  // Blue 65535 comes out as red 255, and red 32768 as blue 63 through the gamma table. Alpha has
  // its own scale and takes no part in the swap.
  EXPECT_EQ(b[0].r, 255);
  EXPECT_EQ(b[0].b, 63);
  EXPECT_EQ(b[0].a, 255);
  EXPECT_EQ(a[1].g, b[1].g);
}

}  // namespace
