// The opaque block transfer with the page merge of block-optimisation modes 1 and 2 against
// its two steps done one after the other (BlockTransferOpaque, then the section's merge over
// the destination rectangle): the same pixels, the same pages shared, check codes that are
// those of the pages' bytes and no page left behind. Sources repeat every 32 pixels, so that
// many destination pages come out equal: some from one shared source page, some from source
// pages that differ only in alpha, and some with the code of another page but other bytes.
#include <cstring>
#include <map>
#include <vector>

#include "TccbFixture.h"
#include "VekZMem.h"
#include "VekZTccbTools.h"

namespace {

// Stores with frames for every page of the cases (merges of mode 1 pass over pages that are
// not in memory): blocks of 32 x 32, of 16 x 16, and of 64 x 19 short of their 5000-byte pages.
class TransferMergeTest : public TccbTest {
 protected:
  void SetUp() override {
    TccbTest::SetUp();
    ASSERT_EQ(0, m_Large.Init(4096, 2048, nullptr));
    ASSERT_EQ(0, m_Small.Init(1024, 4096, nullptr));
    ASSERT_EQ(0, m_Odd.Init(5000, 2048, nullptr));
    m_pLargeStore = m_Large.Create(64, VekZFileSpecify((m_Root + "/Large.tmp").c_str()), nullptr, 64, 4096);
    m_pSmallStore = m_Small.Create(64, VekZFileSpecify((m_Root + "/Small.tmp").c_str()), nullptr, 64, 8192);
    m_pOddStore = m_Odd.Create(64, VekZFileSpecify((m_Root + "/Odd.tmp").c_str()), nullptr, 64, 4096);
    ASSERT_TRUE(m_pLargeStore && m_pSmallStore && m_pOddStore);
    m_pLarge = new VekZTccbSection(m_pLargeStore);
    m_pSmall = new VekZTccbSection(m_pSmallStore);
    m_pOdd = new VekZTccbSection(m_pOddStore);
  }
  void TearDown() override {
    delete m_pLarge;
    delete m_pSmall;
    delete m_pOdd;
    m_Large.End();
    m_Small.End();
    m_Odd.End();
    TccbTest::TearDown();
  }

  // A source pixel: colours repeating every 32 pixels both ways, alphas by the 32 x 32 cell
  // (0, 255 or varying by pixel) so that cells differ in alpha alone; in some cells two
  // pixels of unequal colours change places (six ways), which keeps the cell's check code
  // and changes its bytes.
  static uint32_t SourcePixel(int32_t x, int32_t y) {
    const int32_t cx = VekZTccbFloorDiv(x, 32), cy = VekZTccbFloorDiv(y, 32);
    int32_t u = x - cx * 32, v = y - cy * 32;
    const int32_t swap = ((cx * 7 + cy * 3) % 5 + 5) % 5 == 0 ? ((cx + cy) % 6 + 6) % 6 : -1;
    if (swap >= 0) {
      const int32_t a = swap * 5 + 1, b = swap * 5 + 3;  // pixels (a, 2) and (b, 2) of the cell
      if (v == 2 && u == a)
        u = b;
      else if (v == 2 && u == b)
        u = a;
    }
    const uint32_t colour = (static_cast<uint32_t>(u * 37 + v * 11) * 2654435761u) >> 8;
    const int32_t kind = ((cx * 5 + cy * 11) % 3 + 3) % 3;
    const uint32_t alpha = kind == 0 ? 0u : kind == 1 ? 255u : static_cast<uint32_t>(u * 7 + v) & 0xFFu;
    return (colour & 0x00FFFFFFu) | (alpha << 24);
  }
  static void Fill(VekZTccb* t, const _VEKZRECT& r, uint32_t (*pixel)(int32_t, int32_t)) {
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    std::vector<uint32_t> p(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) p[static_cast<size_t>(y) * w + x] = pixel(r.left + x, r.top + y);
    ASSERT_EQ(0, t->SetPixel(r, _VEKZRECT{0, 0, w, h}, p.data(), _VEKZPOINT{w, h}));
  }
  static std::vector<uint32_t> Snapshot(VekZTccb* t, const _VEKZRECT& r) {
    const int32_t w = r.right - r.left, h = r.bottom - r.top;
    std::vector<uint32_t> out(static_cast<size_t>(w) * h);
    EXPECT_EQ(0, t->GetPixel(r, _VEKZRECT{0, 0, w, h}, out.data(), _VEKZPOINT{w, h}));
    return out;
  }
  // The section's merge of the buffer's equal pages (over rect, or everywhere).
  static void Merge(VekZTccb* t, const _VEKZRECT* rect, uint8_t load) {
    VekZTccbSection* section = t->m_pSection;
    VekZStBlock<VekZBlockSemaphore> sectionLock(section->GetLock());
    VekZStBlock<VekZBlockSemaphore> lock(t->GetLock());
    ASSERT_EQ(0, section->Optimize(t, nullptr, rect, 1, load, nullptr, nullptr));
  }
  // For each block of the range, the first block of the range holding the same page (-1: no
  // page): equal for two buffers when they share pages alike.
  static std::vector<int32_t> Sharing(VekZTccb* t, const _VEKZRECT& world) {
    const int32_t W = t->m_BlockWidth, H = t->m_BlockHeight;
    std::vector<int32_t> first;
    std::map<int32_t, int32_t> seen;
    for (int32_t by = VekZTccbFloorDiv(world.top, H); by * H < world.bottom; ++by)
      for (int32_t bx = VekZTccbFloorDiv(world.left, W); bx * W < world.right; ++bx) {
        const int32_t h = t->GetBlock(bx, by);
        first.push_back(h < 0 ? -1 : seen.emplace(h, static_cast<int32_t>(first.size())).first->second);
      }
    return first;
  }

  VekZMemVirtualManager m_Large, m_Small, m_Odd;
  VekZMemVirtual* m_pLargeStore = nullptr;
  VekZMemVirtual* m_pSmallStore = nullptr;
  VekZMemVirtual* m_pOddStore = nullptr;
  VekZTccbSection* m_pLarge = nullptr;
  VekZTccbSection* m_pSmall = nullptr;
  VekZTccbSection* m_pOdd = nullptr;
};

TEST_F(TransferMergeTest, OpaqueTransferWithMergeEqualsTransferThenMerge) {
  struct Case {
    const char* what;
    bool srcSmall, dstSmall, sameBuffer, sharedSource, unwrittenSource, dstOdd;
    _VEKZRECT s;
    _VEKZPOINT p;
    uint8_t mode;
  } cases[] = {
      {"whole aligned blocks, source pages shared", false, false, false, true, false, false, {-64, -32, 96, 128}, {32, 0}, 1},
      {"whole aligned blocks, source pages apart", false, false, false, false, false, false, {-64, -32, 96, 128}, {32, 0}, 1},
      {"odd sizes over block edges", false, false, false, true, false, false, {-45, -19, 83, 101}, {-7, 13}, 1},
      {"odd sizes, mode 2", false, false, false, false, false, false, {-45, -19, 83, 101}, {-7, 13}, 2},
      {"into smaller blocks", false, true, false, true, false, false, {-40, -33, 70, 75}, {5, -3}, 1},
      {"into larger blocks", true, false, false, false, false, false, {-30, -30, 70, 70}, {-62, 34}, 1},
      {"onto itself, overlapping", false, false, true, false, false, false, {-64, -64, 64, 64}, {-32, 0}, 1},
      {"unwritten source blocks", false, false, false, false, true, false, {-96, -96, 96, 96}, {-64, -64}, 1},
      {"blocks short of their pages", false, false, false, true, false, true, {-64, -64, 96, 96}, {0, -19}, 1},
      {"mode 0 merges nothing", false, false, false, true, false, false, {-64, -32, 96, 128}, {32, 0}, 0},
  };
  const _VEKZRECT world{-128, -128, 160, 160};
  const _VEKZRECT written{-96, -96, 128, 128};
  const uint32_t fill = 0x40302010u;  // the source's colour where nothing was written
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t largePages = m_pLargeStore->GetAllocatedCount(), smallPages = m_pSmallStore->GetAllocatedCount();
    const int32_t oddPages = m_pOddStore->GetAllocatedCount();
    // Each form gets its own source and destination, made alike.
    auto make = [&](VekZTccb** src, VekZTccb** dst) {
      *src = (c.srcSmall ? m_pSmall : m_pLarge)->CreateTccb(4, &fill, 4, -1, 1, nullptr);
      ASSERT_NE(nullptr, *src);
      Fill(*src, c.unwrittenSource ? _VEKZRECT{0, 0, 64, 64} : written, SourcePixel);
      if (c.sharedSource) Merge(*src, nullptr, 0);
      VekZTccbSection* section = c.dstOdd ? m_pOdd : c.dstSmall ? m_pSmall : m_pLarge;
      *dst = c.sameBuffer ? *src : section->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
      ASSERT_NE(nullptr, *dst);
      // A destination that holds pixels already, some of them equal to what comes.
      if (!c.sameBuffer) Fill(*dst, _VEKZRECT{-100, -90, 90, 100}, [](int32_t x, int32_t y) {
          return (x + y) % 3 == 0 ? SourcePixel(x, y) | 0xFF000000u : static_cast<uint32_t>(x * 31 + y * 17);
        });
    };
    VekZTccb *srcA = nullptr, *dstA = nullptr, *srcB = nullptr, *dstB = nullptr;
    make(&srcA, &dstA);
    make(&srcB, &dstB);
    if (HasFatalFailure()) return;
    const std::vector<uint32_t> source = Snapshot(srcA, world), before = Snapshot(dstA, world);

    ASSERT_EQ(0, VekZTccbTools::BlockTransferOpaqueOptimize(srcA, c.s, dstA, c.p, c.mode));
    ASSERT_EQ(0, VekZTccbTools::BlockTransferOpaque(srcB, c.s, dstB, c.p));
    const _VEKZRECT D{c.p.x, c.p.y, c.p.x + c.s.right - c.s.left, c.p.y + c.s.bottom - c.s.top};
    if (c.mode != 0) Merge(dstB, &D, c.mode == 2 ? 1 : 0);

    // The pixels: the source made opaque over D, the destination as it was elsewhere.
    const int32_t W = world.right - world.left;
    std::vector<uint32_t> want = before;
    for (int32_t y = D.top; y < D.bottom; ++y)
      for (int32_t x = D.left; x < D.right; ++x) {
        const int32_t sx = x - c.p.x + c.s.left, sy = y - c.p.y + c.s.top;
        if (x < world.left || x >= world.right || y < world.top || y >= world.bottom) continue;
        ASSERT_TRUE(sx >= world.left && sx < world.right && sy >= world.top && sy < world.bottom);
        want[static_cast<size_t>(y - world.top) * W + (x - world.left)] =
            source[static_cast<size_t>(sy - world.top) * W + (sx - world.left)] | 0xFF000000u;
      }
    const std::vector<uint32_t> gotA = Snapshot(dstA, world), gotB = Snapshot(dstB, world);
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(want[i], gotB[i]) << "two steps, at " << static_cast<int32_t>(i % W) + world.left << ","
                                  << static_cast<int32_t>(i / W) + world.top;
      ASSERT_EQ(want[i], gotA[i]) << "with the merge, at " << static_cast<int32_t>(i % W) + world.left << ","
                                  << static_cast<int32_t>(i / W) + world.top;
    }

    // The same pages shared: some in the merging cases, none in mode 0.
    const std::vector<int32_t> sharingA = Sharing(dstA, world), sharingB = Sharing(dstB, world);
    EXPECT_EQ(sharingB, sharingA);
    size_t pages = 0, blocks = 0;
    for (size_t i = 0; i < sharingA.size(); ++i) {
      blocks += sharingA[i] >= 0;
      pages += sharingA[i] == static_cast<int32_t>(i);
    }
    if (c.mode != 0) {
      EXPECT_LT(pages, blocks);
    } else {
      EXPECT_EQ(pages, blocks);
    }

    // Cached check codes are those of the pages' bytes.
    VekZMemVirtual* store = dstA->GetStore();
    const uint32_t pageBytes = store->GetPageSize();
    int32_t coded = 0;
    for (int32_t by = VekZTccbFloorDiv(world.top, dstA->m_BlockHeight); by * dstA->m_BlockHeight < world.bottom; ++by)
      for (int32_t bx = VekZTccbFloorDiv(world.left, dstA->m_BlockWidth); bx * dstA->m_BlockWidth < world.right; ++bx) {
        const int32_t h = dstA->GetBlock(bx, by);
        const uint32_t cached = h >= 0 ? store->GetCheckCode(h, 0, 0) : 0;
        if (cached == 0) continue;
        VekZTccbPixelBlock pb;
        ASSERT_EQ(0, dstA->LockPixelBlockForReference(&pb, bx, by));
        const uint32_t code = VekZMem::CalcCheckCode(pb.m_pPixel, pageBytes);
        ASSERT_EQ(0, dstA->UnlockPixelBlock(&pb, 0));
        EXPECT_EQ(code != 0 ? code : 1, cached) << "block " << bx << "," << by;
        ++coded;
      }
    if (c.mode != 0) {
      EXPECT_GT(coded, 0);
    }

    // Every page goes with the buffers.
    for (VekZTccb* t : {srcA, srcB}) EXPECT_EQ(0, t->DisposeMySelf());
    if (!c.sameBuffer) {
      for (VekZTccb* t : {dstA, dstB}) EXPECT_EQ(0, t->DisposeMySelf());
    }
    EXPECT_EQ(largePages, m_pLargeStore->GetAllocatedCount());
    EXPECT_EQ(smallPages, m_pSmallStore->GetAllocatedCount());
    EXPECT_EQ(oddPages, m_pOddStore->GetAllocatedCount());
  }
}

}  // namespace
