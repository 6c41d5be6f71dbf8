// Bands of rows written block by block against the row writer over the same buffer: the same
// pages byte for byte (tails past the pixels included), the same valid rectangle and page
// count, duplicates left alone, for pixel sizes whose blocks do and do not fill the page,
// bands on and off the block grid, with and without writes past the caches; and a store
// that runs out of pages part way.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TccbFixture.h"
#include "VekZStatus.h"
#include "VekZTccbPixelsIO.h"

namespace {

// Pixel bytes of rect, packed, with runs of 0 and 255 among the varied values.
std::vector<unsigned char> BandPixels(const _VEKZRECT& r, int32_t bytes, uint32_t seed) {
  std::vector<unsigned char> out(static_cast<size_t>(r.right - r.left) * (r.bottom - r.top) * bytes);
  uint32_t s = seed;
  for (size_t i = 0; i < out.size(); ++i) {
    s = s * 1664525u + 1013904223u;
    const uint32_t v = s >> 24;
    out[i] = static_cast<unsigned char>(v < 24 ? 0 : v > 232 ? 255 : v);
  }
  return out;
}

// The row writer's way: one run per row over rect.
int16_t WriteRows(VekZTccb* t, const _VEKZRECT& r, const std::vector<unsigned char>& pixels) {
  VekZTccbPixelsIO writer;
  int16_t st = writer.BeginAccess(t, 1, 1, &r, 0);
  const size_t rowBytes = static_cast<size_t>(r.right - r.left) * t->m_BytesPerPixel;
  for (int32_t y = r.top; y < r.bottom && st == 0; ++y)
    st = writer.SetPixels(pixels.data() + static_cast<size_t>(y - r.top) * rowBytes);
  const int16_t ended = writer.EndAccess(nullptr);
  return st != 0 ? st : ended;
}

// One pixel of a block written through a pixel block: the block gets a page of its own.
int16_t Touch(VekZTccb* t, int32_t bx, int32_t by, unsigned char value) {
  VekZTccbPixelBlock pb;
  int16_t st = t->LockPixelBlockForModify(&pb, bx, by, 0);
  if (st) return st;
  pb.m_pPixel[t->m_BytesPerPixel] = value;
  return t->UnlockPixelBlock(&pb, 1);
}

}  // namespace

class TccbBandTest : public TccbTest {
 protected:
  // A buffer over a default pattern that fills every page byte (so that a page's tail past
  // its block shows where it came from), with a block shared with a duplicate and one with a
  // page of its own inside rect, and one shared block at its top-left corner.
  VekZTccb* Prepared(int32_t bytes, const _VEKZRECT& r, VekZTccb** dup) {
    const unsigned char pattern[7] = {0x13, 0x57, 0x9b, 0xdf, 0x02, 0x46, 0x8a};
    VekZTccb* t = m_pSection->CreateTccb(bytes, pattern, 7, -1, 1, nullptr);
    if (!t) return nullptr;
    const int32_t W = t->m_BlockWidth, H = t->m_BlockHeight;
    const int32_t c0 = VekZTccbFloorDiv(r.left, W), r0 = VekZTccbFloorDiv(r.top, H);
    const int32_t c1 = VekZTccbFloorDiv(r.right - 1, W), r1 = VekZTccbFloorDiv(r.bottom - 1, H);
    EXPECT_EQ(0, Touch(t, c0, r0, 0x5a));
    EXPECT_EQ(0, Touch(t, c1, r1, 0x5b));
    *dup = t->DupTccb(-1, 1, nullptr);
    EXPECT_EQ(0, Touch(t, (c0 + c1) / 2, (r0 + r1) / 2, 0x5c));
    return t;
  }
  // The page bytes of block (bx, by); empty for a block without a page of its own.
  std::vector<unsigned char> Page(VekZTccb* t, int32_t bx, int32_t by) {
    const int32_t h = t->GetBlock(bx, by);
    if (h < 0) return {};
    const auto* p = static_cast<const unsigned char*>(m_pStore->LockForReference(h));
    if (!p) return {0xEE};
    std::vector<unsigned char> out(p, p + kPage);
    m_pStore->UnlockForReference(h);
    return out;
  }
  // Every block of a and b meeting rect widened by a block has the same page bytes.
  void ExpectSamePages(VekZTccb* a, VekZTccb* b, const _VEKZRECT& r, const std::string& what) {
    const int32_t W = a->m_BlockWidth, H = a->m_BlockHeight;
    for (int32_t by = VekZTccbFloorDiv(r.top, H) - 1; by <= VekZTccbFloorDiv(r.bottom - 1, H) + 1; ++by)
      for (int32_t bx = VekZTccbFloorDiv(r.left, W) - 1; bx <= VekZTccbFloorDiv(r.right - 1, W) + 1; ++bx)
        EXPECT_EQ(Page(a, bx, by), Page(b, bx, by)) << what << " block " << bx << "," << by;
  }
};

TEST_F(TccbBandTest, BandsLeavePagesAsTheRowWriterDoes) {
  for (int32_t bytes : {1, 3, 4, 6, 8}) {
    int32_t W = 0, H = 0;
    VekZTccb::CalcBlockSize(kPage, bytes, &W, &H);
    const _VEKZRECT rects[] = {
        {W, H, 4 * W, 3 * H},                          // whole blocks only
        {W / 2 + 1, H - 1, 3 * W + 5, 3 * H + 2},      // partial blocks round whole ones
        {-W - 3, -2 * H, W + 1, 1},                    // left of and above the origin
        {3, 5, 2 * W + 7, 6},                          // one row
        {2 * W, 0, 2 * W + 1, 2 * H},                  // one column
    };
    for (const _VEKZRECT& r : rects) {
      for (uint8_t stream : {0, 1}) {
        const std::string what = std::to_string(bytes) + " bytes, rect " + std::to_string(r.left) + "," +
                                 std::to_string(r.top) + "," + std::to_string(r.right) + "," +
                                 std::to_string(r.bottom) + (stream ? ", streamed" : "");
        VekZTccb *dupA = nullptr, *dupB = nullptr;
        VekZTccb* a = Prepared(bytes, r, &dupA);
        VekZTccb* b = Prepared(bytes, r, &dupB);
        ASSERT_TRUE(a && b && dupA && dupB) << what;
        const std::vector<unsigned char> pixels = BandPixels(r, bytes, 77u + bytes);
        const int32_t before = m_pStore->GetAllocatedCount();
        ASSERT_EQ(0, WriteRows(a, r, pixels)) << what;
        const int32_t rowPages = m_pStore->GetAllocatedCount() - before;
        ASSERT_EQ(0, b->WriteBand(r, pixels.data(), static_cast<size_t>(r.right - r.left) * bytes, stream)) << what;
        EXPECT_EQ(rowPages, m_pStore->GetAllocatedCount() - before - rowPages) << what;
        ExpectSamePages(a, b, r, what);
        ExpectSamePages(dupA, dupB, r, what + " (duplicate)");
        const _VEKZRECT va = a->GetValidRect(), vb = b->GetValidRect();
        EXPECT_TRUE(va.left == vb.left && va.top == vb.top && va.right == vb.right && va.bottom == vb.bottom) << what;
        // The pixels read back are the ones written.
        std::vector<unsigned char> px(static_cast<size_t>(bytes));
        for (int32_t y = r.top; y < r.bottom; y += 3)
          for (int32_t x = r.left; x < r.right; x += 5) {
            ASSERT_EQ(0, b->GetPixel(x, y, px.data()));
            const size_t off = (static_cast<size_t>(y - r.top) * (r.right - r.left) + (x - r.left)) * bytes;
            ASSERT_EQ(0, std::memcmp(px.data(), pixels.data() + off, px.size())) << what << " at " << x << "," << y;
          }
        for (VekZTccb* t : {a, b, dupA, dupB}) EXPECT_EQ(0, t->DisposeMySelf());
      }
    }
  }
}

TEST_F(TccbBandTest, EmptyBandsAndMissingPixelsAreRefused) {
  VekZTccb* t = New4();
  ASSERT_NE(nullptr, t);
  const unsigned char pixel[4] = {1, 2, 3, 4};
  EXPECT_EQ(-1, t->WriteBand(_VEKZRECT{5, 5, 5, 9}, pixel, 0, 0));
  EXPECT_EQ(-1, t->WriteBand(_VEKZRECT{5, 5, 6, 5}, pixel, 4, 0));
  EXPECT_EQ(-1, t->WriteBand(_VEKZRECT{5, 5, 6, 6}, nullptr, 4, 0));
  const _VEKZRECT v = t->GetValidRect();
  EXPECT_TRUE(v.left == 0 && v.top == 0 && v.right == 0 && v.bottom == 0);
  EXPECT_EQ(0, t->DisposeMySelf());
}

// A store of a few pages that cannot grow: the band stops at the first block without a page
// with the store's status, the blocks before it hold their rows, and no page is left without
// a holder, as the row writer ends over the same store.
TEST_F(TccbBandTest, StoreWithoutPagesStopsTheBandWhereTheRowWriterStops) {
  for (int way = 0; way < 2; ++way) {
    VekZMemVirtual* store = m_Manager.Create(
        4, VekZFileSpecify((m_Root + "/Small" + std::to_string(way) + ".tmp").c_str()), nullptr, 0, 4);
    ASSERT_NE(nullptr, store);
    {
      VekZTccbSection section(store);
      VekZTccb* t = section.CreateTccb(4, nullptr, 0, -1, 1, nullptr);
      ASSERT_NE(nullptr, t);
      const int32_t W = t->m_BlockWidth, H = t->m_BlockHeight;
      const _VEKZRECT r{0, 0, 5 * W, H};  // five whole blocks, three pages left
      const std::vector<unsigned char> pixels = BandPixels(r, 4, 5u);
      const int16_t st = way == 0 ? WriteRows(t, r, pixels)
                                  : t->WriteBand(r, pixels.data(), static_cast<size_t>(5 * W) * 4, 1);
      EXPECT_EQ(VEKZ_ERR_NO_FREE_PAGE, st) << way;
      EXPECT_EQ(4, store->GetAllocatedCount()) << way;
      for (int32_t bx = 0; bx < 5; ++bx) {
        uint32_t v = 0, want = 0;
        ASSERT_EQ(0, t->GetPixel(bx * W + 1, H - 1, &v));
        if (bx < 3) std::memcpy(&want, pixels.data() + (static_cast<size_t>(H - 1) * 5 * W + bx * W + 1) * 4, 4);
        EXPECT_EQ(want, v) << way << " block " << bx;
      }
      EXPECT_EQ(0, t->DisposeMySelf());
      EXPECT_EQ(0, store->GetAllocatedCount()) << way;
    }
    EXPECT_EQ(0, m_Manager.Dispose(store));
  }
}
