// Page replacement of the manager: victims with and without clean-first, pages that are
// never taken, and resizing the frame pool.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "StoreFixture.h"
#include "VekZStatus.h"

namespace {

typedef VekZMemVirtualHandle H;

class ReplacementTest : public StoreTest {
 protected:
  // Six dirty pages p0..p5 made in that order, so that resident position i holds page 5 - i
  // (p0 at the tail); the pool of six frames is exhausted.
  void MakeSix() {
    InitManager(6);
    m_Store = NewStore(8);
    ASSERT_NE(nullptr, m_Store);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(i, NewPage(m_Store, static_cast<unsigned char>(0xC0 + i)));
    ASSERT_EQ(6, m_Manager.GetResidentCount());
  }
  static int32_t PageAt(int32_t position) { return 5 - position; }
  // Which page lost its frame to the victim search (-1: none).
  int32_t Victim(void** frame) {
    *frame = m_Manager.AllocRealMem();
    for (int32_t i = 0; i < 6; ++i)
      if (!Resident(m_Store, i)) return i;
    return -1;
  }
  VekZMemVirtual* m_Store = nullptr;
};

TEST_F(ReplacementTest, FreeFramesFirstThenNothingWithAnEmptyList) {
  InitManager(2);
  void* a = m_Manager.AllocRealMem();
  void* b = m_Manager.AllocRealMem();
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_NE(a, b);
  EXPECT_EQ(nullptr, m_Manager.AllocRealMem()) << "no free frame and an empty resident list";
  m_Manager.FreeRealMem(a);
  m_Manager.FreeRealMem(b);
  EXPECT_EQ(0u, m_Manager.GetFramesInUse());
}

struct VictimCase {
  const char* name;
  uint8_t cleanFirst;
  int32_t remembered;
  std::vector<int32_t> cleanPositions;  // made clean (written) before the search
  int32_t expectedPosition;             // whose page is taken
  bool expectWrittenBack;               // the victim was dirty and written first
  std::vector<int32_t> stillDirty;      // positions passed over without a write-back
  int32_t expectedRemembered;
};

void PrintTo(const VictimCase& c, std::ostream* os) { *os << c.name; }

class VictimTable : public ReplacementTest, public ::testing::WithParamInterface<VictimCase> {};

TEST_P(VictimTable, TakesTheExpectedPage) {
  const VictimCase& c = GetParam();
  MakeSix();
  for (int32_t pos : c.cleanPositions) ASSERT_EQ(0, m_Store->WriteBlock(PageAt(pos)));
  m_Manager.SetCleanFirst(c.cleanFirst);
  m_Manager.SetRememberedPosition(c.remembered);
  const int32_t dirtyBefore = m_Store->GetDirtyCount();
  void* frame = nullptr;
  const int32_t victim = Victim(&frame);
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ(PageAt(c.expectedPosition), victim);
  EXPECT_EQ(H::STATE_CLEAN, State(m_Store, victim));
  EXPECT_EQ(dirtyBefore - (c.expectWrittenBack ? 1 : 0), m_Store->GetDirtyCount());
  for (int32_t pos : c.stillDirty) EXPECT_EQ(H::STATE_DIRTY, State(m_Store, PageAt(pos))) << pos;
  EXPECT_EQ(c.expectedRemembered, m_Manager.GetRememberedPosition());
  // The victim's contents went to its slot before its frame was handed out.
  std::vector<unsigned char> slot(kPage);
  ASSERT_EQ(0, m_Store->ReadMemory(slot.data(), uint64_t{kPage} * static_cast<uint64_t>(victim)));
  EXPECT_EQ(Filled(static_cast<unsigned char>(0xC0 + victim)), slot);
  m_Manager.FreeRealMem(frame);
}

INSTANTIATE_TEST_SUITE_P(
    Replacement, VictimTable,
    ::testing::Values(
        // Without clean-first: the first page from the tail that is clean or can be written.
        VictimCase{"PlainDirtyTailWrittenBack", 0, 0, {}, 5, true, {}, 5},
        VictimCase{"PlainCleanTail", 0, 3, {5}, 5, false, {}, 5},
        // Clean-first, remembered position 4 lies in the last third of six (4 >= 4): the
        // search starts there and takes only a clean page, passing dirty ones unwritten.
        VictimCase{"CleanFirstInsideLastThird", 1, 4, {2}, 2, false, {5, 4, 3}, 2},
        // No clean page at all: a second pass from the tail writes one back; the remembered
        // position stays.
        VictimCase{"CleanFirstNoCleanPage", 1, 4, {}, 5, true, {4, 3}, 4},
        // Remembered position 2 is outside the last third: from the tail, as without the
        // mode, although a clean page waits at position 3.
        // Only a clean page taken moves the remembered position.
        VictimCase{"CleanFirstOutsideLastThird", 1, 2, {3}, 5, true, {}, 2},
        // A clean tail is taken at once.
        VictimCase{"CleanFirstCleanTail", 1, 4, {5, 3}, 5, false, {4}, 5}),
    [](const ::testing::TestParamInfo<VictimCase>& info) { return std::string(info.param.name); });

TEST_F(ReplacementTest, PagesNeverStoredAndLockedPagesAreNeverTaken) {
  InitManager(3);
  VekZMemVirtual* store = NewStore(4);
  const int32_t never = store->Alloc();
  ASSERT_NE(nullptr, store->LockForReference(never));
  ASSERT_EQ(0, store->UnlockForReference(never));
  const int32_t a = NewPage(store, 1);
  const int32_t b = NewPage(store, 2);
  ASSERT_NE(nullptr, store->LockForReference(a));
  ASSERT_NE(nullptr, store->LockForModify(b, 0));
  EXPECT_EQ(nullptr, m_Manager.AllocRealMem()) << "locked, locked, never stored";
  EXPECT_TRUE(Resident(store, never));
  EXPECT_TRUE(Resident(store, a));
  EXPECT_EQ(3, m_Manager.GetResidentCount());
  const int32_t fourth = store->Alloc();
  ASSERT_GE(fourth, 0);
  EXPECT_EQ(nullptr, store->LockForReference(fourth)) << "a fourth page gets no frame";
}

TEST_F(ReplacementTest, ShrinkingWritesBackCutFramesAndKeepsTheRest) {
  MakeSix();
  ASSERT_EQ(0, m_Store->WriteBlock(0));  // one clean page among the dirty ones
  // Pages took the lowest free frames: p0..p5 in frames 0..5.
  const int16_t result = m_Manager.ModifyRealMem(3);
  ASSERT_GE(result, 0);
  EXPECT_EQ(3u, m_Manager.GetFrameCount());
  EXPECT_EQ(3, m_Manager.GetResidentCount());
  for (int32_t page = 0; page < 6; ++page) {
    EXPECT_EQ(page < 3, Resident(m_Store, page)) << page;
    EXPECT_EQ(page == 1 || page == 2 ? H::STATE_DIRTY : H::STATE_CLEAN, State(m_Store, page)) << page;
  }
  EXPECT_EQ(2, m_Store->GetDirtyCount());
  for (int32_t page = 0; page < 6; ++page) {
    // Every page reads back what was written, from its frame or from its slot.
    EXPECT_EQ(Filled(static_cast<unsigned char>(0xC0 + page)), Bytes(m_Store, page)) << page;
  }
}

TEST_F(ReplacementTest, ResizingWithALockedPageChangesNothing) {
  MakeSix();
  ASSERT_NE(nullptr, m_Store->LockForReference(2));
  EXPECT_EQ(VEKZ_ERR_POOL_RESIZE, m_Manager.ModifyRealMem(3));
  EXPECT_EQ(VEKZ_ERR_POOL_RESIZE, m_Manager.ModifyRealMem(6)) << "the default pool may move";
  EXPECT_EQ(6u, m_Manager.GetFrameCount());
  EXPECT_EQ(6, m_Manager.GetResidentCount());
  ASSERT_EQ(0, m_Store->UnlockForReference(2));
  const int16_t same = m_Manager.ModifyRealMem(6);
  EXPECT_TRUE(same == 0 || same == 1);
  EXPECT_EQ(6, m_Manager.GetResidentCount()) << "the same size evicts nothing";
}

TEST_F(ReplacementTest, GrowingReaddressesEveryResidentFrame) {
  MakeSix();
  const int16_t result = m_Manager.ModifyRealMem(4096);
  ASSERT_GE(result, 0);
  EXPECT_EQ(4096u, m_Manager.GetFrameCount());
  const auto* base = static_cast<const unsigned char*>(m_Manager.GetFrameBase());
  for (int32_t page = 0; page < 6; ++page) {
    const auto* frame = static_cast<const unsigned char*>(m_Store->GetHandleInfo(page).m_pFrame);
    ASSERT_NE(nullptr, frame);
    EXPECT_GE(frame, base);
    EXPECT_LT(frame, base + 4096 * kPage);
    EXPECT_EQ(0u, static_cast<size_t>(frame - base) % kPage);
    EXPECT_EQ(static_cast<unsigned char>(0xC0 + page), frame[0]);
    EXPECT_EQ(static_cast<unsigned char>(0xC0 + page), frame[kPage - 1]);
  }
}

// An allocator whose one block never moves: room for 64 frames of the fixture's pages,
// handed out at any size up to that.
class FixedRoom : public VekZMemAlloc {
 public:
  void* AllocInternal(uint32_t size) override { return size <= sizeof m_Room ? m_Room : nullptr; }
  void* ReallocInternal(void* block, uint32_t newSize, uint32_t) override {
    return newSize <= sizeof m_Room ? block : nullptr;
  }
  void FreeInternal(void*, uint32_t) override {}
  bool IsAddressChangeIfModify() override { return m_Fixed; }
  ~FixedRoom() override { AutomaticAllFree(); }
  bool m_Fixed = false;

 private:
  alignas(64) unsigned char m_Room[66 * 64] = {};
};

uint32_t g_GrowTo = 0;
int g_GrowCalls = 0;
uint32_t GrowTo(VekZMemVirtualManager* manager) {
  ++g_GrowCalls;
  manager->SetFrameLimit(g_GrowTo);
  return g_GrowTo;
}

// A full pool asks its growth function and grows in place before it takes a victim: the
// frames of locked pages stay where they are and nothing is written back; at the size the
// function gives, pages are written back as ever. A pool whose memory may move never grows
// so (its frames are held by callers) and never asks.
TEST_F(ReplacementTest, AFullPoolGrowsInPlaceAsItsGrowthFunctionAsks) {
  for (const bool moves : {false, true}) {
    SCOPED_TRACE(moves ? "memory that may move" : "memory in place");
    FixedRoom room;
    room.m_Fixed = moves;
    ASSERT_EQ(0, m_Manager.Init(kPage, 2, &room));
    m_Manager.SetGrowthFunc(&GrowTo);
    g_GrowTo = 5;
    g_GrowCalls = 0;
    VekZMemVirtual* store = NewStore(8);
    ASSERT_NE(nullptr, store);
    ASSERT_EQ(0, NewPage(store, 0xD0));
    const void* held = store->LockForReference(0);
    ASSERT_NE(nullptr, held);
    for (int i = 1; i < 6; ++i) ASSERT_EQ(i, NewPage(store, static_cast<unsigned char>(0xD0 + i)));
    EXPECT_EQ(moves ? 2u : 5u, m_Manager.GetFrameCount());
    EXPECT_EQ(moves ? 0 : 2, g_GrowCalls) << "asked once when the pool fills, once at its size";
    EXPECT_EQ(moves ? 4 : 1, store->GetPagesWritten());
    EXPECT_EQ(held, store->GetHandleInfo(0).m_pFrame) << "the locked page kept its frame";
    EXPECT_EQ(moves ? 2u : 5u, m_Manager.GetFrameLimit());
    EXPECT_EQ(0, store->UnlockForReference(0));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Filled(static_cast<unsigned char>(0xD0 + i)), Bytes(store, i)) << i;
    m_Manager.SetGrowthFunc(nullptr);
    EXPECT_EQ(0, m_Manager.End());
  }
}

// The manager's count of clean unlocked pages is what a walk of the resident list counts,
// after every step of a mixed history on two stores sharing a pool too small for them:
// pages made, read, shared and written through copies, written back, made clean unwritten,
// read ahead, evicted and freed.
TEST_F(ReplacementTest, TheCleanUnlockedCountFollowsEveryPage) {
  InitManager(12);
  VekZMemVirtual* stores[2] = {NewStore(24, 0, 0, "A.tmp"), NewStore(24, 0, 0, "B.tmp")};
  ASSERT_NE(nullptr, stores[0]);
  ASSERT_NE(nullptr, stores[1]);
  auto walked = [this] {
    int32_t n = 0;
    for (int32_t i = 0; i < m_Manager.GetResidentCount(); ++i) {
      const H* h = m_Manager.GetResident(i);
      n += h->m_pFrame && h->m_State == H::STATE_CLEAN && h->m_LockMode == H::LOCK_NONE;
    }
    return n;
  };
  std::vector<int32_t> pages[2];
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int step = 0; step < 3000; ++step) {
    VekZMemVirtual* store = stores[step % 2];
    std::vector<int32_t>& held = pages[step % 2];
    const uint32_t what = next(10);
    const int32_t pick = held.empty() ? -1 : static_cast<int32_t>(next(static_cast<uint32_t>(held.size())));
    if (what == 0 || pick < 0) {
      const int32_t page = NewPage(store, static_cast<unsigned char>(step));
      if (page >= 0) held.push_back(page);
    } else if (what == 1) {
      const void* frame = store->LockForReference(held[size_t(pick)]);
      if (frame && next(2) == 0) {
        // Two locks at once: the page counts again only when both are gone.
        ASSERT_NE(nullptr, store->LockForReference(held[size_t(pick)]));
        EXPECT_EQ(walked(), m_Manager.GetCleanUnlockedCount()) << step;
        store->UnlockForReference(held[size_t(pick)]);
      }
      EXPECT_EQ(walked(), m_Manager.GetCleanUnlockedCount()) << step;
      if (frame) store->UnlockForReference(held[size_t(pick)]);
    } else if (what == 2) {
      // A second holder written through its own copy (or the copy dropped).
      int32_t copy = store->Dup(held[size_t(pick)]);
      void* frame = store->LockForModify(copy, 0);
      if (frame) {
        EXPECT_EQ(walked(), m_Manager.GetCleanUnlockedCount()) << step;
        // A full store cannot give the copy a page: it is dropped.
        if (store->UnlockForModify(&copy, frame, static_cast<uint8_t>(next(2))) != 0) {
          ASSERT_EQ(0, store->UnlockForModify(&copy, frame, 0));
        }
      }
      if (copy != held[size_t(pick)]) {
        held.push_back(copy);
      } else {
        store->Free(copy);
      }
    } else if (what == 3) {
      int32_t index = held[size_t(pick)];
      void* frame = store->LockForModify(index, 0);
      if (frame) store->UnlockForModify(&index, frame, static_cast<uint8_t>(next(2)));
    } else if (what == 4) {
      store->WriteBlock(held[size_t(pick)]);
    } else if (what == 5) {
      store->ResetDirtyFlg(held[size_t(pick)]);
    } else if (what == 6) {
      store->FlushDirtyBlock(static_cast<int32_t>(next(4)));
    } else if (what == 7) {
      store->SwapInBlock(static_cast<int32_t>(next(3)) - 1);
    } else if (what == 8) {
      store->Free(held[size_t(pick)]);
      held.erase(held.begin() + pick);
    } else {
      m_Manager.SetCleanFirst(static_cast<uint8_t>(next(2)));
      if (void* frame = m_Manager.AllocRealMem()) m_Manager.FreeRealMem(frame);
    }
    ASSERT_EQ(walked(), m_Manager.GetCleanUnlockedCount()) << "after step " << step << ", operation " << what;
  }
  EXPECT_GE(m_Manager.ModifyRealMem(6), 0);
  EXPECT_EQ(walked(), m_Manager.GetCleanUnlockedCount()) << "after shrinking";
  ASSERT_EQ(0, m_Manager.Dispose(stores[0]));
  EXPECT_EQ(walked(), m_Manager.GetCleanUnlockedCount()) << "after disposing of a store";
  ASSERT_EQ(0, m_Manager.Close(stores[1]));
  EXPECT_EQ(0, m_Manager.GetCleanUnlockedCount());
}

// A pool full of dirty pages in clean-first mode, its remembered position at the tail, gives
// up its pages as the search of both passes does (the least recently used page, written
// back first, every time), but finds each without walking the pool for clean pages that are
// not there: one position looked at per frame taken, against the whole pool and one more.
TEST_F(ReplacementTest, AFullDirtyPoolGivesItsTailWithoutWalkingThePool) {
  constexpr int32_t kFrames = 256;
  InitManager(kFrames);
  VekZMemVirtual* store = NewStore(2 * kFrames);
  ASSERT_NE(nullptr, store);
  for (int32_t i = 0; i < kFrames; ++i) ASSERT_EQ(i, NewPage(store, static_cast<unsigned char>(i)));
  m_Manager.SetCleanFirst(1);
  m_Manager.SetRememberedPosition(kFrames - 1);
  ASSERT_EQ(0, m_Manager.GetCleanUnlockedCount());
  const int64_t visitsBefore = m_Manager.GetVictimVisits();
  for (int32_t i = 0; i < kFrames; ++i) {
    // A new page takes the frame of the oldest one, which goes to its slot first.
    ASSERT_EQ(kFrames + i, NewPage(store, static_cast<unsigned char>(0x80 ^ i)));
    ASSERT_FALSE(Resident(store, i)) << i;
    ASSERT_EQ(H::STATE_CLEAN, State(store, i)) << i;
    if (i + 1 < kFrames) {
      ASSERT_TRUE(Resident(store, i + 1)) << i;
    }
  }
  EXPECT_EQ(kFrames, store->GetPagesWritten());
  EXPECT_EQ(kFrames - 1, m_Manager.GetRememberedPosition()) << "no clean page was taken";
  // Step 4's look at the tail and the write-back pass's first look, for each frame.
  EXPECT_LE(m_Manager.GetVictimVisits() - visitsBefore, 2 * int64_t{kFrames});
  for (int32_t i = 0; i < 2 * kFrames; ++i) {
    const unsigned char fill = static_cast<unsigned char>(i < kFrames ? i : 0x80 ^ (i - kFrames));
    EXPECT_EQ(Filled(fill), Bytes(store, i)) << i;
  }
}

}  // namespace
