// Runs of pages locked and given back for reading: the stretch-at-once bookkeeping leaves the
// store exactly as the page-by-page form does (resident order, frames, lock counts, the
// clean-unlocked count, statuses), over runs that meet the head page, repeated pages, pages
// to be made resident (with victims taken), clean pages, invalid indices and long runs.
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

}  // namespace
