// The pixel depth converters' tables: defaults, white levels and clamping.
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "VekFPixel.h"

namespace {

TEST(PixelDepthTables, Defaults) {
  auto in = std::make_unique<VekFPixel24to48>();
  auto out = std::make_unique<VekFPixel48to24>();
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(0, in->m_Tbl[c][0]);
    EXPECT_EQ(4087, in->m_Tbl[c][255]);
    // (128 / 255) to the power 1.8 is about 0.289, and times 4087 that rounds to 1182.
    EXPECT_EQ(1182, in->m_Tbl[c][128]);
    EXPECT_EQ(255, out->m_Tbl[c][4087]);
    EXPECT_EQ(0, out->m_Tbl[c][0]);
  }
  // Values past the end of the table must give 255 without being used as an index.
  EXPECT_EQ(255, out->Convert(0, 4088));
  EXPECT_EQ(255, out->Convert(2, 65535));
  // The working-scale curves: forward then inverse come back within one step.
  auto fwd = std::make_unique<VekFPixel48to48In>();
  auto inv = std::make_unique<VekFPixel48to48Out>();
  EXPECT_EQ(4087, fwd->m_Tbl[1][4087]);
  EXPECT_EQ(4087, inv->m_Tbl[1][4087]);
  EXPECT_EQ(static_cast<int>(std::pow(2000 / 4087.0, 1 / 1.8) * 4087 + 0.5), inv->m_Tbl[0][2000]);
  // Around 200 the forward curve rises only about 0.16 per step, so rounding merges several
  // neighbouring inputs and the way back can miss by a few; the largest miss allowed is 12.
  for (int v = 200; v < 4088; v += 97) EXPECT_NEAR(v, inv->m_Tbl[0][fwd->m_Tbl[0][v]], 12) << v;
}

TEST(PixelDepthTables, WhiteLevelsAndClamping) {
  auto in = std::make_unique<VekFPixel24to48>();
  in->Init(1.8, 1.8, 1.8, 255, 255, 200, 0);
  EXPECT_EQ(4087, in->m_Tbl[2][255]);
  // 200 * 4087 / 255 is just under 3205.5, which rounds down.
  EXPECT_EQ(3205, in->m_Tbl[0][255]);
  EXPECT_EQ(3205, in->m_Tbl[1][255]);
  EXPECT_EQ(0, in->m_Tbl[0][1]);
  in->Init(1.8, 1.8, 1.8, 255, 255, 255, 1);
  // Without clamping this entry rounds to 0; the clamp lifts it to its index.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(1, in->m_Tbl[c][1]);
  auto out = std::make_unique<VekFPixel48to24>();
  out->Init(1.8, 1.8, 1.8, 255, 128, 255, 0);
  EXPECT_EQ(255, out->m_Tbl[0][4087]);
  EXPECT_EQ(128, out->m_Tbl[1][4087]);
  out->Init(1.8, 1.8, 1.8, 255, 255, 255, 1);
  EXPECT_LE(out->m_Tbl[0][10], 10) << "clamping keeps the low end at most the value";
  EXPECT_EQ(255, out->m_Tbl[0][4087]);
}

}  // namespace
