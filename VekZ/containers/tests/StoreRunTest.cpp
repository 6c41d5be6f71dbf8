// Runs of pages locked and given back for reading: the stretch-at-once bookkeeping leaves the
// store exactly as the page-by-page form does (resident order, frames, lock counts, the
// clean-unlocked count, statuses), over runs that meet the head page, repeated pages, pages
// to be made resident (with victims taken), clean pages, invalid indices and long runs; runs
// of shares, frees and write locks leave it as one call a page does.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "StoreFixture.h"
#include "VekZListMT.h"
#include "VekZStatus.h"

namespace {

typedef VekZMemVirtualHandle H;

// Sets the run form for the life of the object, the default restored after.
class RunsTogether {
 public:
  explicit RunsTogether(bool on) { VekZMemVirtual::SetRunsTogether(on); }
  ~RunsTogether() { VekZMemVirtual::SetRunsTogether(true); }
};

// Sets every fast form of the lock bookkeeping at once (runs together, the page record read
// once, the resident list relinked in place), the defaults restored after.
class LockForms {
 public:
  LockForms(bool together, bool readOnce, bool linksDirect) : m_Together(together) {
    VekZMemVirtual::SetRecordReadOnce(readOnce);
    VekZListMT::SetMoveLinksDirect(linksDirect);
  }
  ~LockForms() {
    VekZMemVirtual::SetRecordReadOnce(true);
    VekZListMT::SetMoveLinksDirect(true);
  }

 private:
  RunsTogether m_Together;
};

class StoreRunTest : public StoreTest {
 protected:
  static constexpr int32_t kPages = 12;

  // Everything a run can change, written as text: each page's residence, frame (as its
  // offset in the pool), lock count, lock mode and state; the resident list by page; the
  // clean-unlocked count.
  std::string Snapshot(VekZMemVirtual* store) {
    std::string s;
    const auto* base = static_cast<const unsigned char*>(m_Manager.GetFrameBase());
    std::vector<const void*> frames(kPages);
    for (int32_t p = 0; p < kPages; ++p) {
      const H h = store->GetHandleInfo(p);
      frames[size_t(p)] = h.m_pFrame;
      const long offset = h.m_pFrame ? long(static_cast<const unsigned char*>(h.m_pFrame) - base) : -1;
      s += "p" + std::to_string(p) + ":" + std::to_string(offset) + "," + std::to_string(h.m_LockCount) + "," +
           std::to_string(h.m_LockMode) + "," + std::to_string(h.m_State) + " ";
    }
    s += "| head";
    for (int32_t i = 0; i < m_Manager.GetResidentCount(); ++i) {
      const void* frame = m_Manager.GetResident(i)->m_pFrame;
      int32_t page = -1;
      for (int32_t p = 0; p < kPages; ++p)
        if (frames[size_t(p)] == frame) page = p;
      s += " " + std::to_string(page);
    }
    s += " | clean " + std::to_string(m_Manager.GetCleanUnlockedCount());
    return s;
  }

  // Twelve pages over eight frames: p0..p3 were written first and lost their frames; p8..p11
  // are clean (written to the page file); p11 is the head of the resident list.
  VekZMemVirtual* MakeStore() {
    InitManager(8);
    VekZMemVirtual* store = NewStore(kPages);
    if (!store) return nullptr;
    for (int32_t p = 0; p < kPages; ++p)
      if (NewPage(store, static_cast<unsigned char>(0x40 + p)) != p) return nullptr;
    for (int32_t p = 8; p < kPages; ++p)
      if (store->WriteBlock(p) != 0) return nullptr;
    return store;
  }

  // The runs of the table, each locked, looked at, then given back; the trace of all.
  // heldForModify >= 0: that page is locked for modify through all the runs (the runs' locks
  // on it are counted beside the write lock), then given back unmodified.
  std::string Trace(const std::vector<std::vector<int32_t>>& runs, int32_t heldForModify = -1) {
    VekZMemVirtual* store = MakeStore();
    if (!store) return "no store";
    if (heldForModify >= 0 && !store->LockForModify(heldForModify, 0)) return "no write lock";
    std::string trace = Snapshot(store) + "\n";
    for (const std::vector<int32_t>& run : runs) {
      std::vector<void*> frames(run.size(), nullptr);
      const int32_t locked = store->LockForReferenceRun(run.data(), int32_t(run.size()), frames.data());
      trace += "locked " + std::to_string(locked) + ": ";
      const auto* base = static_cast<const unsigned char*>(m_Manager.GetFrameBase());
      for (int32_t i = 0; i < locked; ++i)
        trace += std::to_string(static_cast<const unsigned char*>(frames[size_t(i)]) - base) + " ";
      trace += Snapshot(store) + "\n";
      const int16_t status = store->UnlockForReferenceRun(run.data(), locked);
      trace += "unlocked " + std::to_string(status) + ": " + Snapshot(store) + "\n";
      // Given back twice: the pages are no longer locked, the first failure is reported.
      trace += "again " + std::to_string(store->UnlockForReferenceRun(run.data(), locked)) + "\n";
    }
    if (heldForModify >= 0) {
      int32_t page = heldForModify;
      trace += "write lock given back " + std::to_string(store->UnlockForModify(&page, nullptr, 0)) + ": ";
    }
    trace += Snapshot(store);
    m_Manager.End();
    return trace;
  }
};

TEST_F(StoreRunTest, RunsOfStretchesLeaveTheStoreAsPageByPage) {
  std::vector<int32_t> longRun;
  for (int32_t i = 0; i < 150; ++i) longRun.push_back((i * 5) % 7);
  const std::vector<std::vector<int32_t>> runs = {
      {11, 10, 9, 8},                 // resident, the head first: left in place
      {4, 5, 6, 7},                   // resident, each relinked
      {7, 7, 7, 4},                   // one page three times: the head after the first
      {8, 0, 9, 1, 10},               // pages made resident between stretches, victims taken
      {2, 3, 11, 8, 2},               // clean pages counted, a page made resident then reused
      {5, -1, 6},                     // an invalid index ends the run after one page
      {6, 7, kPages + 3, 4},          // so does an index past the pages
      longRun,                        // beyond one batch of handles, seven pages over and over
      {},                             // nothing
  };
  std::string together, apart;
  {
    RunsTogether set(true);
    together = Trace(runs);
  }
  {
    RunsTogether set(false);
    apart = Trace(runs);
  }
  EXPECT_EQ(apart, together);
  // The table reaches what it is meant to: victims, clean pages, a short run.
  EXPECT_NE(std::string::npos, apart.find("locked 1:")) << apart;
  EXPECT_NE(std::string::npos, apart.find("locked 150:")) << apart;
  EXPECT_NE(std::string::npos, apart.find("clean 0")) << apart;
  EXPECT_NE(apart.find("p0:-1"), std::string::npos) << apart;
}

TEST_F(StoreRunTest, EveryFormOfTheLockStepsLeavesTheStoreAsTheFormer) {
  const std::vector<std::vector<int32_t>> runs = {
      {11, 10, 9, 8},         // resident, the head first
      {4, 5, 6, 7, 5},        // resident, relinked; the held page among them
      {8, 0, 9, 1, 10},       // pages made resident, victims taken
      {2, 3, 11, 8, 2, 11},   // clean pages counted, repeats
      {5, 5, 5},              // the held page again and again
      {5, -1, 6},             // an invalid index part way
      {6, 7, kPages + 3, 4},  // an index past the pages part way
  };
  // The page held for modify (-1: none) and what the former form shows of it while a run
  // counts its reference locks beside the write lock (frame, lock count, lock mode, state).
  const std::vector<std::pair<int32_t, std::string>> holds = {{-1, ""}, {5, "p5:320,3,2,2"}, {9, "p9:64,2,2,1"}};
  for (const auto& [held, shown] : holds) {
    std::string former;
    {
      LockForms set(false, false, false);
      former = Trace(runs, held);
    }
    EXPECT_EQ(std::string::npos, former.find("no ")) << former;
    EXPECT_NE(std::string::npos, former.find(shown)) << former;
    for (int forms = 1; forms < 8; ++forms) {
      LockForms set((forms & 1) != 0, (forms & 2) != 0, (forms & 4) != 0);
      EXPECT_EQ(former, Trace(runs, held)) << "held " << held << ", forms " << forms;
    }
  }
}

// Runs of shares, frees and write locks against the same steps one call a page: the same
// statuses, frames, new pages and store after every step, over shared and own pages, pages
// to be made resident, copies taken from free frames and from victims, copies without the
// old contents, modified and unmodified releases, invalid indices part way, a release whose
// new page cannot be had (the store full: given back unmodified) and a run whose copies find
// no frame part way.
class StoreWriteRunTest : public StoreTest {
 protected:
  static constexpr int32_t kSlots = 20;
  enum Kind { kDup, kFree, kWrite, kAlloc };
  struct Step {
    Kind kind;
    std::vector<int32_t> pages;
    std::vector<uint8_t> noCopy;  // kWrite: empty for none
    uint8_t modified = 1;         // kWrite
  };

  std::string Snapshot(VekZMemVirtual* store) {
    std::string s;
    const auto* base = static_cast<const unsigned char*>(m_Manager.GetFrameBase());
    std::vector<const void*> frames(kSlots);
    for (int32_t p = 0; p < kSlots; ++p) {
      const H h = store->GetHandleInfo(p);
      frames[size_t(p)] = h.m_pFrame;
      const long offset = h.m_pFrame ? long(static_cast<const unsigned char*>(h.m_pFrame) - base) : -1;
      const int first = h.m_pFrame ? *static_cast<const unsigned char*>(h.m_pFrame) : -1;
      s += "p" + std::to_string(p) + ":" + std::to_string(h.m_RefCount) + "," + std::to_string(offset) + "," +
           std::to_string(first) + "," + std::to_string(h.m_LockCount) + "," + std::to_string(h.m_LockMode) + "," +
           std::to_string(h.m_State) + " ";
    }
    s += "| head";
    for (int32_t i = 0; i < m_Manager.GetResidentCount(); ++i) {
      const void* frame = m_Manager.GetResident(i)->m_pFrame;
      int32_t page = -1;
      for (int32_t p = 0; p < kSlots; ++p)
        if (frames[size_t(p)] == frame) page = p;
      s += " " + std::to_string(page);
    }
    s += " | clean " + std::to_string(m_Manager.GetCleanUnlockedCount()) + " allocated " +
         std::to_string(store->GetAllocatedCount()) + " dirty " + std::to_string(store->GetDirtyCount()) +
         " frames " + std::to_string(m_Manager.GetFramesInUse());
    return s;
  }

  // The table's steps on a store of twenty slots over eight frames, twelve pages written
  // (p0..p3 lost their frames, p8..p11 clean), through the runs or one call a page.
  std::string Trace(const std::vector<Step>& steps, bool runs) {
    InitManager(8);
    VekZMemVirtual* store = NewStore(kSlots);
    if (!store) return "no store";
    for (int32_t p = 0; p < 12; ++p)
      if (NewPage(store, static_cast<unsigned char>(0x40 + p)) != p) return "no page";
    for (int32_t p = 8; p < 12; ++p)
      if (store->WriteBlock(p) != 0) return "no write";
    const auto* base = static_cast<const unsigned char*>(m_Manager.GetFrameBase());
    std::string trace = Snapshot(store) + "\n";
    unsigned char fill = 0x80;
    for (const Step& step : steps) {
      std::vector<int32_t> pages = step.pages;
      const int32_t n = int32_t(pages.size());
      if (step.kind == kDup) {
        int32_t passed = n;
        if (runs) {
          passed = store->DupRun(pages.data(), n);
        } else {
          for (int32_t i = 0; i < n; ++i)
            if (pages[size_t(i)] >= 0 && store->Dup(pages[size_t(i)]) < 0) {
              passed = i;
              break;
            }
        }
        trace += "dup " + std::to_string(passed);
      } else if (step.kind == kFree) {
        int16_t first = 0;
        if (runs) {
          first = store->FreeRun(pages.data(), n);
        } else {
          for (int32_t page : pages) {
            if (page < 0) continue;
            const int16_t st = store->Free(page);
            if (st != 0 && first == 0) first = st;
          }
        }
        trace += "free " + std::to_string(first);
      } else if (step.kind == kAlloc) {
        for (int32_t i = 0; i < n; ++i) trace += "alloc " + std::to_string(store->Alloc()) + " ";
      } else {
        std::vector<void*> frames(size_t(n), nullptr);
        const uint8_t* noCopy = step.noCopy.empty() ? nullptr : step.noCopy.data();
        int32_t locked = n;
        if (runs) {
          locked = store->LockForModifyRun(pages.data(), n, noCopy, frames.data());
        } else {
          for (int32_t i = 0; i < n; ++i) {
            frames[size_t(i)] = store->LockForModify(pages[size_t(i)], noCopy ? noCopy[i] : 0);
            if (!frames[size_t(i)]) {
              locked = i;
              break;
            }
          }
        }
        trace += "locked " + std::to_string(locked) + ":";
        for (int32_t i = 0; i < locked; ++i) {
          const auto* f = static_cast<unsigned char*>(frames[size_t(i)]);
          trace += " " + std::to_string(f - base) + "=" + std::to_string(int{*f});
          if (step.modified) std::memset(frames[size_t(i)], fill++, store->GetPageSize());
        }
        trace += "\n" + Snapshot(store) + "\n";
        std::vector<int16_t> statuses(size_t(n), 7);
        int16_t first = 0;
        if (runs) {
          first = store->UnlockForModifyRun(pages.data(), frames.data(), locked, step.modified, statuses.data());
        } else {
          for (int32_t i = 0; i < locked; ++i) {
            const int16_t st = store->UnlockForModify(&pages[size_t(i)], frames[size_t(i)], step.modified);
            if (st != 0) {
              store->UnlockForModify(&pages[size_t(i)], frames[size_t(i)], 0);
              if (first == 0) first = st;
            }
            statuses[size_t(i)] = st;
          }
        }
        trace += "unlocked " + std::to_string(first) + ":";
        for (int32_t i = 0; i < locked; ++i)
          trace += " " + std::to_string(pages[size_t(i)]) + "/" + std::to_string(statuses[size_t(i)]);
      }
      trace += "\n" + Snapshot(store) + "\n";
    }
    m_Manager.End();
    return trace;
  }
};

TEST_F(StoreWriteRunTest, RunsOfSharesFreesAndWriteLocksLeaveTheStoreAsOneCallAPage) {
  const std::vector<Step> steps = {
      {kFree, {6, 7}, {}, 1},                 // two frames free
      {kDup, {9, 0}, {}, 1},
      {kWrite, {9, 0}, {}, 0},                // a page to be made resident after a copy's frame
      {kFree, {9, 0}, {}, 1},
      {kDup, {8, 9, -1, 10, 10, 11}, {}, 1},  // resident clean pages shared, one twice, a gap
      {kWrite, {8, 9, 10, 11}, {}, 1},        // copies from the two free frames, then victims
      {kWrite, {10, 10, 11, 4}, {1, 0, 0, 0}, 0},  // copies dropped unmodified, one without contents
      {kDup, {0, 2, 5, -1}, {}, 1},                // pages without frames among them
      {kWrite, {0, 2, 3, 5, 9}, {0, 1, 0, 0, 0}, 1},  // made resident in their turn, victims taken
      {kFree, {1, -1, 4, 4, 40, 12, 13}, {}, 1},      // freed, then twice and past the slots: -10302
      {kDup, {5, 99, 3}, {}, 1},                      // stops at the invalid page
      {kDup, {0, 2, 14}, {}, 1},
      {kWrite, {5, 0, 2, 14}, {}, 1},  // a page to be made resident among shared ones, frames free
      {kWrite, {3, -1, 9}, {}, 1},     // an invalid page part way
      {kAlloc, {0, 0, 0, 0, 0, 0, 0, 0}, {}, 1},  // the store full
      {kDup, {9, 11}, {}, 1},
      {kWrite, {9, 3, 11}, {}, 1},  // new pages not to be had: given back unmodified
      {kDup, {2, 3, 5, 8, 9, 10, 11}, {}, 1},
      {kWrite, {2, 3, 5, 8, 9, 10, 11}, {}, 0},  // more copies than frames: the run stops part way
      {kFree, {9, 11, 2, 3, 5, 8, 10}, {}, 1},
  };

  const std::string former = Trace(steps, false);
  EXPECT_EQ(std::string::npos, former.find("no ")) << former;
  // The table reaches what it is meant to: a short share, a failed free, a failed release, a
  // short write run.
  EXPECT_NE(std::string::npos, former.find("dup 1")) << former;
  EXPECT_NE(std::string::npos, former.find("free -10302")) << former;
  EXPECT_NE(std::string::npos, former.find("unlocked -10316")) << former;
  EXPECT_NE(std::string::npos, former.find("locked 1:")) << former;
  for (const bool together : {true, false}) {
    RunsTogether set(together);
    EXPECT_EQ(former, Trace(steps, true)) << "together " << together;
  }
}

}  // namespace
