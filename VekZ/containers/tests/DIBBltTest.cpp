// Transfers between bitmaps: copies with conversion, stretches, mirrors and rotations.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "VekZDIB.h"

namespace {

// A 24- or 32-bit bitmap whose pixel (x, y) is (x, y, 100 + x + 10 * y, 7).
void BltFill(VekZDIB& dib) {
  for (int32_t y = 0; y < dib.GetLineCount(); ++y) {
    for (int32_t x = 0; x < dib.GetWidth(); ++x) {
      dib.SetPixel(x, y, tagVEK_WRGBQUAD{uint8_t(x), uint8_t(y), uint8_t(100 + x + 10 * y), 7});
    }
  }
}

void BltClear(VekZDIB& dib, uint8_t v) {
  std::memset(dib.GetPixelPointer(), v, static_cast<size_t>(dib.GetImageBytes()));
}

// Source column and row that destination pixel (x, y) shows, or (-1, -1) when it holds the
// clear value 0xEE.
std::pair<int, int> BltOrigin(const VekZDIB& dib, int32_t x, int32_t y) {
  const tagVEK_WRGBQUAD q = dib.GetPixel(x, y);
  if (q.rgbRed == 0xEE) return {-1, -1};
  return {q.rgbBlue, q.rgbGreen};
}

TEST(DIBBitBlt, ClipsToBothBitmaps) {
  VekZDIB src(10, 10, 24), dst(10, -10, 24);
  BltFill(src);
  BltClear(dst, 0xEE);
  ASSERT_TRUE(dst.BitBlt(src, -5, -5, 10, 10, 0, 0));
  for (int32_t y = 0; y < 10; ++y) {
    for (int32_t x = 0; x < 10; ++x) {
      const auto o = BltOrigin(dst, x, y);
      if (x >= 5 && y >= 5) {
        EXPECT_EQ(std::make_pair(x - 5, y - 5), o) << x << "," << y;
      } else {
        EXPECT_EQ(-1, o.first) << x << "," << y;
      }
    }
  }
  // Entirely outside: nothing is copied.
  BltClear(dst, 0xEE);
  EXPECT_TRUE(dst.BitBlt(src, VekZRect(20, 0, 25, 5), VekZPoint(0, 0)));
  EXPECT_EQ(-1, BltOrigin(dst, 0, 0).first);
}

TEST(DIBBitBlt, ConversionsBetweenBitCounts) {
  VekZDIB s24(2, 1, 24);
  s24.SetPixel(0, 0, tagVEK_WRGBQUAD{255, 255, 255, 0});
  s24.SetPixel(1, 0, tagVEK_WRGBQUAD{8, 4, 8, 0});
  VekZDIB d16(2, 1, 16);
  ASSERT_TRUE(d16.BitBlt(s24, 0, 0, 2, 1, 0, 0));
  const unsigned char* w = d16.GetPixelPointer();
  EXPECT_EQ(0xFFFF, w[0] | (w[1] << 8));
  EXPECT_EQ(0x0821, w[2] | (w[3] << 8));

  VekZDIB d8(2, 1, 8);
  EXPECT_FALSE(d8.BitBlt(s24, 0, 0, 2, 1, 0, 0));

  VekZDIB s64(2, 1, 64), d24(2, 1, 24);
  BltClear(d24, 0xEE);
  EXPECT_TRUE(d24.BitBlt(s64, 0, 0, 2, 1, 0, 0));
  EXPECT_EQ(0xEE, d24.GetPixelPointer()[0]);

  // 48-bit samples reduce as everywhere: 255 above 4095, else s >> 4.
  VekZDIB s48(1, 1, 48);
  const uint16_t samples[3] = {4096, 16, 4095};
  std::memcpy(s48.GetPixelPointer(), samples, 6);
  ASSERT_TRUE(d24.BitBlt(s48, 0, 0, 1, 1, 1, 0));
  const tagVEK_WRGBQUAD q = d24.GetPixel(1, 0);
  EXPECT_EQ(255, q.rgbBlue);
  EXPECT_EQ(1, q.rgbGreen);
  EXPECT_EQ(255, q.rgbRed);

  // Palette sources go through their colours; 32 <- 24 gets a fourth byte 0.
  VekZDIB s8(1, 1, 8);
  s8.SetPalette(3, {10, 20, 30, 40});
  const unsigned char three = 3;
  s8.SetPixel(0, 0, &three);
  VekZDIB d32(1, 1, 32), d48(1, 1, 48);
  ASSERT_TRUE(d32.BitBlt(s8, 0, 0, 1, 1, 0, 0));
  EXPECT_EQ(40, d32.GetPixel(0, 0).rgbReserved);
  ASSERT_TRUE(d32.BitBlt(s24, 0, 0, 1, 1, 0, 0));
  EXPECT_EQ(0, d32.GetPixel(0, 0).rgbReserved);
  ASSERT_TRUE(d48.BitBlt(s8, 0, 0, 1, 1, 0, 0));
  uint16_t back[3];
  std::memcpy(back, d48.GetPixelPointer(), 6);
  EXPECT_EQ(160, back[0]);
  EXPECT_EQ(480, back[2]);
}

TEST(DIBBitBlt, PaletteIndicesAndSubBytePositions) {
  VekZDIB s8(3, 1, 8), d8(3, 1, 8);
  const unsigned char idx[3] = {7, 8, 9};
  std::memcpy(s8.GetPixelPointer(), idx, 3);
  s8.SetPalette(7, {1, 1, 1, 0});
  ASSERT_TRUE(d8.BitBlt(s8, 0, 0, 3, 1, 0, 0));
  EXPECT_EQ(0, std::memcmp(idx, d8.GetPixelPointer(), 3));

  // 1-bit rows copied from bit 3 of the source to bit 5 of the destination.
  VekZDIB s1(16, 1, 1), d1(16, 1, 1);
  std::memset(s1.GetPixelPointer(), 0, 4);
  std::memset(d1.GetPixelPointer(), 0, 4);
  s1.GetPixelPointer()[0] = 0x1A;  // pixels 3, 4, 6
  ASSERT_TRUE(d1.BitBlt(s1, 3, 0, 5, 1, 5, 0));
  std::vector<int> bits;
  for (int32_t x = 0; x < 16; ++x) {
    unsigned char b = 0;
    d1.GetPixel(x, 0, &b);
    if (b) bits.push_back(x);
  }
  EXPECT_EQ((std::vector<int>{5, 6, 8}), bits);

  VekZDIB s4(5, 1, 4), d4(5, 1, 4);
  s4.GetPixelPointer()[0] = 0x12;
  s4.GetPixelPointer()[1] = 0x34;
  std::memset(d4.GetPixelPointer(), 0xFF, 4);
  ASSERT_TRUE(d4.BitBlt(s4, 1, 0, 3, 1, 0, 0));
  EXPECT_EQ(0x23, d4.GetPixelPointer()[0]);
  EXPECT_EQ(0x4F, d4.GetPixelPointer()[1]);
}

TEST(DIBStretch, BlocksPhasesAndRefusals) {
  VekZDIB src(4, 2, 24), dst(5, 4, 32);
  BltFill(src);
  BltClear(dst, 0xEE);
  ASSERT_TRUE(dst.StretchBlt(src, VekZRect(0, 0, 2, 2), VekZRect(0, 0, 4, 4)));
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      EXPECT_EQ(std::make_pair(x / 2, y / 2), BltOrigin(dst, x, y));
    }
  }
  EXPECT_EQ(0, dst.GetPixel(0, 0).rgbReserved);
  // Source from column 1, scale 0.5: phase 0.5.
  // The accumulated phase reaches column 4, past the source's last: that pixel is left.
  VekZDIB row(6, 1, 24);
  BltClear(row, 0xEE);
  ASSERT_TRUE(row.StretchBlt(src, VekZRect(1, 0, 4, 1), VekZRect(0, 0, 6, 1)));
  std::vector<int> cols;
  for (int32_t x = 0; x < 6; ++x) cols.push_back(BltOrigin(row, x, 0).first);
  EXPECT_EQ((std::vector<int>{1, 2, 2, 3, 3, -1}), cols);
  BltClear(row, 0xEE);
  ASSERT_TRUE(row.StretchBlt(src, 1, 0, 2, 1, 0, 0, 4, 1));
  cols.clear();
  for (int32_t x = 0; x < 6; ++x) cols.push_back(BltOrigin(row, x, 0).first);
  EXPECT_EQ((std::vector<int>{1, 2, 2, 3, -1, -1}), cols);
  EXPECT_FALSE(dst.StretchBlt(src, VekZRect(10, 0, 12, 2), VekZRect(0, 0, 4, 4)));
  VekZDIB d8(4, 4, 8);
  EXPECT_FALSE(d8.StretchBlt(src, VekZRect(0, 0, 2, 2), VekZRect(0, 0, 4, 4)));
}

TEST(DIBStretch, Mirrors) {
  VekZDIB src(3, 1, 24), dst(3, 1, 24);
  BltFill(src);
  struct Case {
    VekZRect s, d;
    unsigned char strict;
    bool ok;
    std::vector<int> cols;
  } cases[] = {
      {VekZRect(0, 0, 3, 1), VekZRect(3, 0, 0, 1), 0, true, {2, 1, 0}},
      {VekZRect(3, 0, 0, 1), VekZRect(0, 0, 3, 1), 0, true, {2, 1, 0}},
      {VekZRect(3, 0, 0, 1), VekZRect(3, 0, 0, 1), 0, true, {0, 1, 2}},
      {VekZRect(0, 0, 3, 1), VekZRect(3, 0, 0, 1), 1, false, {}},
      {VekZRect(3, 0, 0, 1), VekZRect(3, 0, 0, 1), 1, false, {}},
  };
  for (const Case& c : cases) {
    BltClear(dst, 0xEE);
    EXPECT_EQ(c.ok, dst.StretchBltR(src, c.s, c.d, c.strict));
    if (!c.ok) continue;
    std::vector<int> cols;
    for (int32_t x = 0; x < 3; ++x) cols.push_back(BltOrigin(dst, x, 0).first);
    EXPECT_EQ(c.cols, cols);
  }
}

TEST(DIBRotate, ZeroAngleHalfTurnAndOutsideTheSource) {
  VekZDIB src(4, 4, 24), a(4, 4, 24), b(4, 4, 24);
  BltFill(src);
  BltClear(a, 0xEE);
  BltClear(b, 0xEE);
  const VekZRect r(0, 0, 4, 4), mirrored(4, 0, 0, 4);
  ASSERT_TRUE(a.RotateBltR(src, r, mirrored, 0.0, 0));
  ASSERT_TRUE(b.StretchBltR(src, r, mirrored, 0));
  EXPECT_EQ(0, std::memcmp(a.GetPixelPointer(), b.GetPixelPointer(), 48));

  BltClear(a, 0xEE);
  ASSERT_TRUE(a.RotateBltR(src, r, r, 180.0, 0));
  // Every pixel maps into the source (positions are truncated, so a pixel may land one
  // step off where rounding noise meets an integer); the corners swap.
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 4; ++x) EXPECT_NE(-1, BltOrigin(a, x, y).first);
  }
  EXPECT_EQ(std::make_pair(3, 3), BltOrigin(a, 0, 0));
  EXPECT_EQ(std::make_pair(0, 0), BltOrigin(a, 3, 3));

  // A small source turned inside a larger destination: pixels that map outside the source
  // keep their contents.
  VekZDIB small(2, 2, 24), big(6, 6, 32);
  BltFill(small);
  BltClear(big, 0xEE);
  ASSERT_TRUE(big.RotateBltR(small, VekZRect(0, 0, 2, 2), VekZRect(2, 2, 4, 4), 90.0, 0));
  EXPECT_EQ(-1, BltOrigin(big, 0, 0).first);
  EXPECT_EQ(-1, BltOrigin(big, 5, 5).first);
  EXPECT_EQ(0xEE, big.GetPixel(2, 2).rgbReserved);  // 32 <- 24 keeps the fourth byte
  EXPECT_NE(-1, BltOrigin(big, 2, 2).first);

  VekZDIB d8(4, 4, 8);
  EXPECT_FALSE(d8.RotateBltR(src, r, r, 90.0, 0));
}

}  // namespace
