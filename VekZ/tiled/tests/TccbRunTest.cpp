// Runs of blocks locked and given back for reading in one call: the same pages and frames as
// one lock a block, lock counts that come back to where they were, a run that stops at the
// first block without a frame, and the store's runs over invalid pages.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TccbFixture.h"
#include "VekZTccbPixelsIO.h"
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

namespace {

// Sets the page runs for the life of the object, the default restored after.
class PageRuns {
 public:
  explicit PageRuns(bool on) { VekZTccb::s_bPageRuns = on; }
  ~PageRuns() { VekZTccb::s_bPageRuns = true; }
};

// Rows of a rectangle written through a writer, the row values a hash of the position and the
// pass.
int16_t WriteRows(VekZTccb* t, const _VEKZRECT& r, uint8_t whole, uint8_t stream, uint32_t pass, std::string* trace) {
  const int32_t B = t->m_BytesPerPixel;
  const size_t rowBytes = static_cast<size_t>(r.right - r.left) * B;
  std::vector<unsigned char> row(rowBytes);
  VekZTccbPixelsIO io;
  int16_t st = io.BeginAccess(t, 1, 1, &r, whole);
  if (st) return st;
  io.m_bStreamWrites = stream;
  for (int32_t y = r.top; y < r.bottom && st == 0; ++y) {
    for (size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<unsigned char>(((i + 131u * y + pass) * 2654435761u) >> 11);
    st = io.SetPixels(row.data());
  }
  const int16_t end = io.EndAccess(nullptr);
  *trace += " set " + std::to_string(st) + " end " + std::to_string(end) + " locks " + std::to_string(io.m_LocksTaken) +
            " nocopy " + std::to_string(io.m_NoCopyLocks);
  return st ? st : end;
}

// The bytes of a rectangle of a buffer, read row by row.
std::vector<unsigned char> ReadRows(VekZTccb* t, const _VEKZRECT& r) {
  const size_t rowBytes = static_cast<size_t>(r.right - r.left) * t->m_BytesPerPixel;
  std::vector<unsigned char> bytes(rowBytes * static_cast<size_t>(r.bottom - r.top));
  VekZTccbPixelsIO io;
  if (io.BeginAccess(t, 1, 0, &r, 0)) return {};
  for (int32_t y = r.top; y < r.bottom; ++y)
    if (io.GetPixels(bytes.data() + rowBytes * static_cast<size_t>(y - r.top))) return {};
  io.EndAccess(nullptr);
  return bytes;
}

// Each block's page and its holders over the blocks of a rectangle, in a buffer and in its
// duplicate.
std::string Pages(VekZMemVirtual* store, VekZTccb* t, VekZTccb* d, const _VEKZRECT& r) {
  std::string s;
  const int32_t W = t->m_BlockWidth, H = t->m_BlockHeight;
  for (int32_t by = VekZTccbFloorDiv(r.top, H); by <= VekZTccbFloorDiv(r.bottom - 1, H); ++by)
    for (int32_t bx = VekZTccbFloorDiv(r.left, W); bx <= VekZTccbFloorDiv(r.right - 1, W); ++bx) {
      const int32_t a = t->GetBlock(bx, by), b = d ? d->GetBlock(bx, by) : -2;
      s += " " + std::to_string(a) + "/" + std::to_string(b) + ":" +
           std::to_string(a >= 0 ? store->GetHandleInfo(a).m_RefCount : 0);
    }
  return s;
}

}  // namespace

// The writer's block rows locked and given back as runs, a duplicate's shares and a disposed
// buffer's frees as runs, against one store call a block: the same bytes in the buffer and in
// a duplicate sharing its pages, the same pages and holders, lock counts, statuses and pages
// left, for every pixel size, widths 1 to 17 and wider odd ones at odd and negative origins,
// whole-block writers with and without streaming stores, over blocks written before (shared
// with the duplicate: copied) and blocks never written (the default page's).
TEST_F(TccbTest, WriteRunsOfBlocksLeaveWhatOneCallABlockLeaves) {
  std::vector<_VEKZRECT> rects;
  for (int32_t w = 1; w <= 17; ++w) rects.push_back(_VEKZRECT{61 - w, 3, 61, 40});
  rects.push_back(_VEKZRECT{-37, -21, 263, 70});
  rects.push_back(_VEKZRECT{0, 0, 129, 97});
  const unsigned char pattern[3] = {0xA5, 0x3C, 0x0F};
  const auto trace = [&](bool runs) {
    PageRuns set(runs);
    VekZMemVirtual* store = m_Manager.Create(
        16, VekZFileSpecify((m_Root + (runs ? "/Runs.tmp" : "/Calls.tmp")).c_str()), nullptr, 64, 4096);
    if (!store) return std::string("no store");
    std::string s;
    {
      VekZTccbSection section(store);
      int32_t k = 0;
      for (const int32_t bytes : {1, 2, 3, 4, 6, 8}) {
        for (const _VEKZRECT& r : rects) {
          ++k;
          VekZTccb* t = section.CreateTccb(bytes, pattern, 3, -1, 1, nullptr);
          if (!t) return s + " no buffer";
          const int32_t W = t->m_BlockWidth, H = t->m_BlockHeight;
          // Blocks written before over the rectangle's left part and above it, then shared.
          const _VEKZRECT before{r.left - W, r.top - H, r.left + (r.right - r.left) / 2 + 1, r.top + H};
          s += "\n" + std::to_string(bytes) + "/" + std::to_string(k) + ":";
          WriteRows(t, before, 0, 0, 1, &s);
          VekZTccb* d = section.DupTccb(t, -1, 2, nullptr);
          if (!d) return s + " no duplicate";
          WriteRows(t, r, uint8_t(k % 2), uint8_t(k % 3 == 0), 2, &s);
          const _VEKZRECT all{r.left - W, r.top - H, r.right + W, r.bottom + H};
          s += Pages(store, t, d, all) + " allocated " + std::to_string(store->GetAllocatedCount());
          const std::vector<unsigned char> a = ReadRows(t, all), b = ReadRows(d, all);
          s += " bytes " + std::to_string(a.size()) + "," + std::to_string(b.size()) + "," +
               std::to_string(std::hash<std::string>()(std::string(a.begin(), a.end()))) + "," +
               std::to_string(std::hash<std::string>()(std::string(b.begin(), b.end())));
          section.DisposeTccb(d);
          s += " then " + std::to_string(store->GetAllocatedCount()) + Pages(store, t, nullptr, all);
          section.DisposeTccb(t);
          s += " then " + std::to_string(store->GetAllocatedCount());
        }
      }
    }
    m_Manager.Dispose(store);
    return s;
  };
  const std::string former = trace(false);
  EXPECT_EQ(std::string::npos, former.find("no ")) << former;
  EXPECT_EQ(former, trace(true));
  // Each case's writes copied shared pages and reached pages never written.
  EXPECT_NE(std::string::npos, former.find(":2 ")) << former;
}

// A store that runs out part way through a block row: the runs lose the same writes, report
// them the same way and leave the same pages, holders and default-page references, for row
// writers and for whole-block writers. Rows of 256 pixels (eight blocks) into a store of at most
// 64 pages, a filler leaving room for some.
TEST_F(TccbTest, WriteRunsMeetAFullStoreAsOneCallABlockDoes) {
  const auto trace = [&](bool runs) {
    PageRuns set(runs);
    VekZMemVirtual* small = m_Manager.Create(
        16, VekZFileSpecify((m_Root + (runs ? "/SmallRuns.tmp" : "/SmallCalls.tmp")).c_str()), nullptr, 16, 64);
    if (!small) return std::string("no store");
    std::string s;
    {
      VekZTccbSection section(small);
      for (const int32_t room : {3, 12, 21}) {
        for (const uint8_t whole : {uint8_t{0}, uint8_t{1}}) {
          VekZTccb* filler = section.CreateTccb(4, nullptr, 0, -1, 1, nullptr);
          VekZTccb* t = section.CreateTccb(4, nullptr, 0, -1, 1, nullptr);
          if (!filler || !t) return s + " no buffer";
          int32_t k = 0;
          while (small->GetAllocatedCount() < 64 - room && Put(filler, 0, k * 32, uint32_t(k + 1)) == 0) ++k;
          s += "\nroom " + std::to_string(room) + " whole " + std::to_string(whole) + ":";
          const _VEKZRECT r{0, 0, 256, 70};
          s += " status " + std::to_string(WriteRows(t, r, whole, whole, 3, &s));
          const int32_t def = t->m_DefaultPage;
          s += Pages(small, t, nullptr, r) + " allocated " + std::to_string(small->GetAllocatedCount()) + " default " +
               std::to_string(small->GetHandleInfo(def).m_RefCount) + " locks " +
               std::to_string(small->GetHandleInfo(def).m_LockCount);
          const std::vector<unsigned char> a = ReadRows(t, r);
          s += " bytes " + std::to_string(std::hash<std::string>()(std::string(a.begin(), a.end())));
          section.DisposeTccb(t);
          section.DisposeTccb(filler);
          s += " then " + std::to_string(small->GetAllocatedCount());
        }
      }
    }
    m_Manager.Dispose(small);
    return s;
  };
  const std::string former = trace(false);
  EXPECT_EQ(std::string::npos, former.find("no ")) << former;
  EXPECT_NE(std::string::npos, former.find("status -10")) << former;
  EXPECT_EQ(former, trace(true));
}

// A block row wider than the pool's frames, some of which a reader of another buffer holds:
// its write locks run out of frames for their copies part way through a run; the runs stop at
// the same block with the same status and give back every default-page reference and lock the
// single calls would, so that the buffer, the pool and the store are left as they were. Then a
// narrower row fits.
TEST_F(TccbTest, WriteRunsThatRunOutOfFramesGiveBackWhatTheyTook) {
  const auto trace = [&](bool runs) {
    PageRuns set(runs);
    VekZMemVirtual* store = m_Manager.Create(
        16, VekZFileSpecify((m_Root + (runs ? "/WideRuns.tmp" : "/WideCalls.tmp")).c_str()), nullptr, 64, 4096);
    if (!store) return std::string("no store");
    std::string s;
    {
      VekZTccbSection section(store);
      VekZTccb* other = section.CreateTccb(4, nullptr, 0, -1, 1, nullptr);
      if (!other) return s + " no buffer";
      std::vector<std::pair<int32_t, int32_t>> at;
      for (int32_t bx = 0; bx < 11; ++bx) {
        if (Put(other, bx * other->m_BlockWidth, 0, uint32_t(bx + 1)) != 0) return s + " no block";
        at.push_back({bx, 0});
      }
      std::vector<VekZTccbPixelBlock> held = Blocks(at);
      if (other->LockPixelBlocksForReference(held.data(), 11) != 11) return s + " no reader";
      for (const uint8_t whole : {uint8_t{0}, uint8_t{1}}) {
        VekZTccb* t = section.CreateTccb(4, nullptr, 0, -1, 1, nullptr);
        if (!t) return s + " no buffer";
        const int32_t W = t->m_BlockWidth;
        const int32_t def = t->m_DefaultPage;
        for (const int32_t blocks : {80, 20}) {
          const _VEKZRECT r{-3, 5, blocks * W - 3, 9};
          s += "\n" + std::to_string(whole) + "/" + std::to_string(blocks) + ": status " +
               std::to_string(WriteRows(t, r, whole, 0, 4, &s));
          s += Pages(store, t, nullptr, r) + " allocated " + std::to_string(store->GetAllocatedCount()) +
               " default " + std::to_string(store->GetHandleInfo(def).m_RefCount) + "," +
               std::to_string(store->GetHandleInfo(def).m_LockCount) + " frames " +
               std::to_string(m_Manager.GetFramesInUse());
        }
        section.DisposeTccb(t);
        s += " then " + std::to_string(store->GetAllocatedCount()) + " frames " +
             std::to_string(m_Manager.GetFramesInUse());
      }
      s += " reader " + std::to_string(other->UnlockPixelBlocksForReference(held.data(), 11));
      section.DisposeTccb(other);
    }
    m_Manager.Dispose(store);
    return s;
  };
  const std::string former = trace(false);
  EXPECT_EQ(std::string::npos, former.find("no ")) << former;
  EXPECT_NE(std::string::npos, former.find("status -10403")) << former;
  EXPECT_EQ(former, trace(true));
}
