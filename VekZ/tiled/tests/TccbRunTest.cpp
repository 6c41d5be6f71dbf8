// Runs of blocks locked and given back for reading in one call: the same pages and frames as
// one lock a block, lock counts that come back to where they were, a run that stops at the
// first block without a frame, and the store's runs over invalid pages.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "TccbFixture.h"
#include "VekZStatus.h"

namespace {

uint32_t BlockValue(int32_t bx, int32_t by) { return 0x01000000u + uint32_t(by) * 0x100u + uint32_t(bx) + 1; }

uint32_t First(const VekZTccbPixelBlock& pb) {
  uint32_t v;
  std::memcpy(&v, pb.m_pPixel, 4);
  return v;
}

std::vector<VekZTccbPixelBlock> Blocks(const std::vector<std::pair<int32_t, int32_t>>& at) {
  std::vector<VekZTccbPixelBlock> pbs(at.size());
  for (size_t i = 0; i < at.size(); ++i) pbs[i].m_BlockX = at[i].first, pbs[i].m_BlockY = at[i].second;
  return pbs;
}

}  // namespace

TEST_F(TccbTest, RunsOfBlocksLockWhatSingleLocksDoAndGiveItBack) {
  VekZTccb* t = New4();
  ASSERT_NE(nullptr, t);
  const int32_t W = t->m_BlockWidth, H = t->m_BlockHeight;
  for (int32_t by = 0; by < 3; ++by)
    for (int32_t bx = 0; bx < 4; ++bx) {
      if (bx != 1 || by != 1) {
        ASSERT_EQ(0, Put(t, bx * W, by * H, BlockValue(bx, by)));
      }
    }
  const int32_t D = VekZTccb::kDefaultPageBlock;
  // Written blocks, one twice, and three that read the default page.
  std::vector<VekZTccbPixelBlock> pbs = Blocks({{0, 0}, {1, 0}, {1, 1}, {D, D}, {0, 0}, {3, 2}, {2, 1}, {-5, 7}});
  const int32_t clean = m_Manager.GetCleanUnlockedCount();
  ASSERT_EQ(8, t->LockPixelBlocksForReference(pbs.data(), 8));
  for (const VekZTccbPixelBlock& pb : pbs) {
    VekZTccbPixelBlock one;
    ASSERT_EQ(0, t->LockPixelBlockForReference(&one, pb.m_BlockX, pb.m_BlockY));
    EXPECT_EQ(one.m_Handle, pb.m_Handle);
    EXPECT_EQ(one.m_pPixel, pb.m_pPixel);
    EXPECT_EQ(0, pb.m_bModify);
    EXPECT_EQ(0, t->UnlockPixelBlock(&one, 0));
  }
  EXPECT_EQ(BlockValue(0, 0), First(pbs[0]));
  EXPECT_EQ(BlockValue(3, 2), First(pbs[5]));
  EXPECT_EQ(t->m_DefaultPage, pbs[2].m_Handle);
  EXPECT_EQ(2, m_pStore->GetHandleInfo(pbs[0].m_Handle).m_LockCount);
  EXPECT_EQ(3, m_pStore->GetHandleInfo(t->m_DefaultPage).m_LockCount);
  EXPECT_EQ(1, m_pStore->GetHandleInfo(pbs[6].m_Handle).m_LockCount);
  const std::vector<VekZTccbPixelBlock> locked = pbs;

  EXPECT_EQ(0, t->UnlockPixelBlocksForReference(pbs.data(), 8));
  for (const VekZTccbPixelBlock& pb : pbs) {
    EXPECT_EQ(-1, pb.m_Handle);
    EXPECT_EQ(nullptr, pb.m_pPixel);
  }
  for (const VekZTccbPixelBlock& pb : locked) {
    EXPECT_EQ(0, m_pStore->GetHandleInfo(pb.m_Handle).m_LockCount);
    EXPECT_EQ(VekZMemVirtualHandle::LOCK_NONE, m_pStore->GetHandleInfo(pb.m_Handle).m_LockMode);
  }
  EXPECT_EQ(clean, m_Manager.GetCleanUnlockedCount());
  // Given back already: skipped. Nothing asked: nothing done.
  EXPECT_EQ(0, t->UnlockPixelBlocksForReference(pbs.data(), 8));
  EXPECT_EQ(0, t->LockPixelBlocksForReference(nullptr, 3));
  EXPECT_EQ(0, t->LockPixelBlocksForReference(pbs.data(), 0));
  EXPECT_EQ(0, m_pStore->GetHandleInfo(locked[0].m_Handle).m_LockCount);
  m_pSection->DisposeTccb(t);
}

TEST_F(TccbTest, ARunStopsAtTheFirstBlockWithoutAFrame) {
  // 10 x 8 written blocks in a pool of 64 frames: most live in the page file.
  VekZTccb* t = New4();
  ASSERT_NE(nullptr, t);
  const int32_t W = t->m_BlockWidth, H = t->m_BlockHeight;
  std::vector<std::pair<int32_t, int32_t>> all;
  for (int32_t by = 0; by < 8; ++by)
    for (int32_t bx = 0; bx < 10; ++bx) {
      ASSERT_EQ(0, Put(t, bx * W, by * H, BlockValue(bx, by)));
      all.push_back({bx, by});
    }
  std::vector<VekZTccbPixelBlock> pbs = Blocks(all);
  const int32_t n = t->LockPixelBlocksForReference(pbs.data(), 80);
  EXPECT_GT(n, 0);
  EXPECT_LT(n, 80);
  for (int32_t i = 0; i < 80; ++i) {
    SCOPED_TRACE(i);
    if (i < n) {
      ASSERT_NE(nullptr, pbs[size_t(i)].m_pPixel);
      EXPECT_EQ(BlockValue(all[size_t(i)].first, all[size_t(i)].second), First(pbs[size_t(i)]));
    } else {
      EXPECT_EQ(-1, pbs[size_t(i)].m_Handle);
      EXPECT_EQ(nullptr, pbs[size_t(i)].m_pPixel);
    }
  }
  EXPECT_EQ(0, t->UnlockPixelBlocksForReference(pbs.data(), 80));
  // Given back, every block can be had again in runs that fit, read back from the file.
  for (int32_t from = 0; from < 80; from += 16) {
    std::vector<VekZTccbPixelBlock> run = Blocks({all.begin() + from, all.begin() + from + 16});
    ASSERT_EQ(16, t->LockPixelBlocksForReference(run.data(), 16));
    for (int32_t i = 0; i < 16; ++i)
      EXPECT_EQ(BlockValue(all[size_t(from + i)].first, all[size_t(from + i)].second), First(run[size_t(i)]));
    EXPECT_EQ(0, t->UnlockPixelBlocksForReference(run.data(), 16));
    for (int32_t i = 0; i < 16; ++i) {
      const int32_t page = t->GetBlock(all[size_t(from + i)].first, all[size_t(from + i)].second);
      EXPECT_EQ(0, m_pStore->GetHandleInfo(page).m_LockCount);
    }
  }
  m_pSection->DisposeTccb(t);
}

TEST_F(TccbTest, StoreRunsStopAtAnInvalidPageAndReportTheFirstFailure) {
  const int32_t a = m_pStore->Alloc(), b = m_pStore->Alloc();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const int32_t locks[3] = {a, -1, b};
  void* frames[3] = {nullptr, nullptr, nullptr};
  EXPECT_EQ(1, m_pStore->LockForReferenceRun(locks, 3, frames));
  EXPECT_NE(nullptr, frames[0]);
  EXPECT_EQ(1, m_pStore->GetHandleInfo(a).m_LockCount);
  EXPECT_EQ(0, m_pStore->GetHandleInfo(b).m_LockCount);
  // b was never locked, 1 << 20 is no page: both fail, a is still given back.
  const int32_t unlocks[3] = {1 << 20, a, b};
  EXPECT_EQ(VEKZ_ERR_PAGE_INDEX, m_pStore->UnlockForReferenceRun(unlocks, 3));
  EXPECT_EQ(0, m_pStore->GetHandleInfo(a).m_LockCount);
  EXPECT_EQ(0, m_pStore->LockForReferenceRun(nullptr, 2, frames));
  EXPECT_EQ(0, m_pStore->UnlockForReferenceRun(unlocks, 0));
  EXPECT_EQ(0, m_pStore->Free(a));
  EXPECT_EQ(0, m_pStore->Free(b));
}
