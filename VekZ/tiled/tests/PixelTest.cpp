// Pixel, point and rectangle access, the single-pixel reader and the palette scans.
#include <cstring>
#include <vector>

#include "TccbFixture.h"
#include "VekZDecolor.h"
#include "VekZStatus.h"
#include "VekZTccbGetPixel.h"
#include "VekZTccbTools.h"

namespace {

TEST_F(TccbTest, SinglePixels) {
  const unsigned char bgra[4] = {9, 8, 7, 6};
  VekZTccb* t = New4(bgra, 4);
  ASSERT_NE(nullptr, t);
  uint32_t v = 0;
  // No pixel is written yet, so the read falls back to the fill colour given to New4. Bytes 9, 8,
  // 7, 6 in memory order make 0x06070809 as a little-endian uint32_t.
  ASSERT_EQ(0, t->GetPixel(1234, -99, &v));
  EXPECT_EQ(0x06070809u, v);

  // Writing the value the pixel already has changes no page but widens the valid rectangle.
  ASSERT_EQ(0, t->SetPixel(5, 6, bgra));
  // The block index is still -1, meaning no page, although the valid rectangle has grown. Its
  // right and bottom are exclusive: y = 6 gives bottom 7.
  EXPECT_EQ(-1, t->GetBlock(0, 0));
  _VEKZRECT r = t->GetValidRect();
  EXPECT_EQ(5, r.left);
  EXPECT_EQ(7, r.bottom);

  const uint32_t px = 0x11223344;
  ASSERT_EQ(0, t->SetPixel(-1, -1, &px));
  EXPECT_GE(t->GetBlock(-1, -1), 0);
  VekZTccbPixelBlock pb;
  ASSERT_EQ(0, t->LockPixelBlockForReference(&pb, -1, -1));
  // Pixel (-1, -1) is the last one of block (-1, -1): local (31, 31), byte offset (31 * 32 + 31) *
  // 4 = 4092 in a page of 4096.
  EXPECT_EQ(0, std::memcmp(pb.m_pPixel + (31 * 32 + 31) * 4, &px, 4));
  t->UnlockPixelBlock(&pb, 0);
  r = t->GetValidRect();
  EXPECT_EQ(-1, r.left);
  EXPECT_EQ(-1, r.top);

  // Three points in three different blocks, (0, 0), (-1, -1) and (1, 1), so one call has to change
  // pages between points.
  const _VEKZPOINT pts[3] = {{0, 0}, {-1, -1}, {40, 40}};
  const uint32_t in[3] = {1, 2, 3};
  uint32_t out[3] = {};
  EXPECT_EQ(0, t->SetPixel(pts, 3, in));
  EXPECT_EQ(0, t->GetPixel(pts, 3, out));
  EXPECT_EQ(0, std::memcmp(in, out, sizeof in));
}

TEST_F(TccbTest, RectanglesRoundTripAcrossBlocks) {
  VekZTccb* t = New4();
  ASSERT_NE(nullptr, t);
  const _VEKZPOINT size{50, 40};
  std::vector<uint32_t> src(50 * 40), back(50 * 40, 0);
  // The odd multiplier gives each index its own 32-bit value, so a pixel copied to the wrong place
  // shows up as a mismatch.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint32_t>(i * 2654435761u);
  const _VEKZRECT at{-20, -7, 25, 30};  // 45 x 37 across negative blocks
  const _VEKZRECT from{3, 2, 48, 39};
  ASSERT_EQ(0, t->SetPixel(at, from, src.data(), size));
  _VEKZRECT v = t->GetValidRect();
  EXPECT_EQ(-20, v.left);
  EXPECT_EQ(30, v.bottom);
  ASSERT_EQ(0, t->GetPixel(at, from, back.data(), size));
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 50; ++x) {
      // The read may touch only the `from` part of the buffer; the margin around it must keep its
      // zeros.
      const bool in = x >= 3 && x < 48 && y >= 2 && y < 39;
      ASSERT_EQ(in ? src[y * 50 + x] : 0u, back[y * 50 + x]) << x << "," << y;
    }
  for (int32_t y = -7; y < 30; y += 5)
    for (int32_t x = -20; x < 25; x += 3) {
      uint32_t p;
      ASSERT_EQ(0, t->GetPixel(x, y, &p));
      // Undoes the shift from `from` to `at`: x + 20 + 3 and y + 7 + 2. Pixel (-20, -7) therefore
      // comes from src[2 * 50 + 3].
      ASSERT_EQ(src[(y + 9) * 50 + (x + 23)], p);
    }

  EXPECT_EQ(VEKZ_ERR_TCCB_RECT_SIZE, t->GetPixel(_VEKZRECT{0, 0, 10, 1}, _VEKZRECT{0, 0, 11, 1}, back.data(), size));
  EXPECT_EQ(VEKZ_ERR_TCCB_RECT_SIZE, t->SetPixel(_VEKZRECT{0, 0, 10, 1}, _VEKZRECT{0, 0, 10, 2}, src.data(), size));
}

TEST_F(TccbTest, RectanglesRefuseOtherPixelSizes) {
  for (int32_t bytes : {1, 3, 8}) {
    VekZTccb* t = m_pSection->CreateTccb(bytes, nullptr, 0, -1, 1, nullptr);
    ASSERT_NE(nullptr, t);
    std::vector<uint32_t> src(64 * 64, 0xAB);
    const _VEKZRECT r{0, 0, 64, 64};
    // 4-byte copies into pages of smaller pixels would run past the page.
    EXPECT_EQ(VEKZ_ERR_TCCB_PIXEL_SIZE, t->SetPixel(r, r, src.data(), _VEKZPOINT{64, 64})) << bytes;
    // Reading 8-byte pixels is allowed, unlike writing them. The array is declared 32 wide because
    // 32 * 64 * 8 bytes is exactly the size of src.
    EXPECT_EQ(bytes == 8 ? 0 : VEKZ_ERR_TCCB_PIXEL_SIZE, t->GetPixel(r, r, src.data(), _VEKZPOINT{32, 64})) << bytes;
    EXPECT_EQ(-1, t->GetBlock(0, 0));
  }
}

TEST_F(TccbTest, SinglePixelReaderKeepsItsBlock) {
  VekZTccb* t = New4();
  ASSERT_NE(nullptr, t);
  const uint32_t a = 5, b = 6;
  t->SetPixel(6, 5, &a);
  t->SetPixel(40, 5, &b);
  VekZTccbGetPixel reader(t);
  uint32_t v = 0;
  ASSERT_EQ(0, reader.Get(5, 5, &v));
  EXPECT_EQ(0u, v);
  ASSERT_EQ(0, reader.Get(6, 5, &v));
  EXPECT_EQ(5u, v);
  // m_LockCount counts the locks taken so far, not those held: two reads in block (0, 0) share
  // one, and x = 40 needs a second.
  EXPECT_EQ(1, reader.m_LockCount);
  ASSERT_EQ(0, reader.Get(40, 5, &v));
  EXPECT_EQ(6u, v);
  EXPECT_EQ(2, reader.m_LockCount);
  EXPECT_EQ(32, reader.m_Rect.left);
  reader.End();
  // Nothing stays locked: the page can be written again.
  EXPECT_EQ(0, m_pStore->GetHandleInfo(t->GetBlock(1, 0)).m_LockCount);
}

TEST(TccbBlit, ClipsToBothArrays) {
  const uint32_t src[4 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  uint32_t dst[3 * 3] = {};
  // Clipping the source at x = -1 does not move the target: the clipped corner, value 5, still
  // lands on (1, 1). Value 7 falls off the right edge, and the rows end with the source at y = 3.
  VekZTccbTools::BlockBitBlt(src, _VEKZPOINT{4, 3}, _VEKZRECT{-1, 1, 3, 9}, dst, _VEKZPOINT{3, 3}, _VEKZPOINT{1, 1});
  const uint32_t want[9] = {0, 0, 0, 0, 5, 6, 0, 9, 10};
  EXPECT_EQ(0, std::memcmp(want, dst, sizeof want));
}

TEST_F(TccbTest, DecolorChecksAndCallbacks) {
  VekZTccb* t = New4();
  ASSERT_NE(nullptr, t);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      // Column 0 gets alpha 0 and the other five columns alpha 200, which makes 4 transparent and
      // 20 other pixels in a valid area of 6 x 4.
      const uint32_t px = (x == 0 ? 0u : 200u) << 24 | 0x010203;
      ASSERT_EQ(0, t->SetPixel(x, y, &px));
    }
  VekZDecolor reducer;
  EXPECT_EQ(VEKZ_ERR_PAL_CHANNELS, t->DecolorScan(&reducer, nullptr, 0, 0, 0, -1, -1, 2));
  // Left 6 is one past the last valid column.
  EXPECT_EQ(VEKZ_ERR_PAL_EXTENT, t->DecolorScan(&reducer, nullptr, 0, 6, 0, -1, -1, 3));
  EXPECT_EQ(VEKZ_ERR_PAL_EXTENT, t->DecolorScan(&reducer, nullptr, 0, 0, -1, -1, -1, 3));
  // The histogram's total weight tells which pixels the scan read.
  auto counted = [&reducer]() {
    uint64_t sum = 0;
    for (auto& plane : reducer.m_hist)
      for (auto& row : plane)
        for (auto& h : row) sum += h.count;
    // PreScan comes after the summing; the next total, 28, must hold nothing of the 105 before it.
    reducer.PreScan();
    return sum;
  };
  ASSERT_EQ(0, t->DecolorScanHist(&reducer, nullptr, 0, 1, 1, 100, -1, 3));
  // Each pixel read adds 7 to the sum. Starting at (1, 1), the width of 100 is cut to 5 and the
  // height of -1 runs to the end, 3 rows.
  EXPECT_EQ(7u * 5 * 3, counted());  // area cut to the valid size
  ASSERT_EQ(0, t->DecolorScanHist(&reducer, nullptr, 0, 0, 0, -1, -1, 4));
  EXPECT_EQ(7u * 4, counted());  // only alpha-0 pixels count
  ASSERT_EQ(0, t->DecolorScanHist2(&reducer, nullptr, 0, 0, 0, -1, -1, 4, 1));
  // The second variant takes the complement with 4 channels: the 24 - 4 pixels whose alpha is not
  // 0.
  EXPECT_EQ(7u * 20, counted());
  ASSERT_EQ(0, t->DecolorScan(&reducer, nullptr, 0, 0, 0, -1, -1, 4));

  int32_t r, g, b;
  // These static readers take no image, so they depend on the scan just before. 0x7fff marks a
  // pixel that is left out, yet its colour is still delivered, as (1, 0) shows.
  EXPECT_EQ(7, VekZTccb::ImageReadFunc(0, 0, &r, &g, &b));  // source: last scan, channels 4, alpha 0
  EXPECT_EQ(0x7fff, VekZTccb::ImageReadFunc2(0, 0, &r, &g, &b));
  EXPECT_EQ(0x7fff, VekZTccb::ImageReadFunc(1, 0, &r, &g, &b));
  EXPECT_EQ(1, r);
  EXPECT_EQ(2, g);
  EXPECT_EQ(3, b);

  VekZTccb* idx = m_pSection->CreateTccb(1, "\x05", 1, -1, 1, nullptr);
  ASSERT_NE(nullptr, idx);
  EXPECT_EQ(VEKZ_ERR_PAL_EXTENT, idx->Decolor(&reducer, t, nullptr, 3, 0, 0, 0, -1, -1, 0, 0, 0));
  const unsigned char five = 5;
  // Both writes store the fill value, so they serve to stretch the valid rectangle to 7 x 5. The 6
  // x 4 source placed at (1, 1) then ends exactly at its edge.
  idx->SetPixel(0, 0, &five);
  idx->SetPixel(6, 4, &five);
  ASSERT_EQ(0, idx->Decolor(&reducer, t, nullptr, 3, 0, 0, 0, -1, -1, 0, 1, 1));
  unsigned char v = 9;
  idx->GetPixel(1, 1, &v);
  // The only colour in the source gets index 0, while (0, 0), outside the target area, keeps its
  // 5.
  EXPECT_EQ(0, v);
  idx->GetPixel(0, 0, &v);
  EXPECT_EQ(5, v);
}

}  // namespace
