// The paged store: files, pages, copy on write, flushing, read-ahead, merging, reopening.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "StoreFixture.h"
#include "VekZMem.h"
#include "VekZStatus.h"
#include "VekZTccbSaveTbl.h"
#include "TestMemory.h"
#include "TestSkip.h"

namespace {

typedef VekZMemVirtualHandle H;

// What Python's struct module makes of the state-file table: version, count, then a
// (state, reference count) pair per slot, all little-endian 32-bit.
std::vector<unsigned char> PythonStateModel(const std::vector<std::pair<int, int>>& slots) {
  // Each pair is followed by a comma, which Python accepts at the end of a list. The script
  // contains only single quotes, so the shell can take it whole inside double quotes.
  std::string script = "import struct,sys\nslots=[";
  for (auto& s : slots) script += "(" + std::to_string(s.first) + "," + std::to_string(s.second) + "),";
  script += "]\nsys.stdout.buffer.write(struct.pack('<II',1,len(slots))+b''.join(struct.pack('<Ii',s,r) for s,r in slots))\n";
  std::string command = "python3 -c \"" + script + "\" 2>/dev/null";
  std::vector<unsigned char> bytes;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return bytes;
  int c;
  while ((c = fgetc(pipe)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
  // A failed run may have printed part of its output; clearing it gives an empty result, which
  // cannot equal a state file, as that has at least its eight-byte head.
  if (pclose(pipe) != 0) bytes.clear();
  return bytes;
}

bool HavePython() { return std::system("python3 -c 'import struct' >/dev/null 2>&1") == 0; }

// Even with no slots a flush writes the head, version 1 and count 0, and the page file exists with
// length zero. Closing through the manager keeps the files.
TEST_F(StoreTest, EmptyStoreWritesAnEightByteStateFile) {
  InitManager(4);
  VekZMemVirtual* store = NewStore(0);
  ASSERT_NE(nullptr, store);
  EXPECT_EQ(0, store->FlushAll());
  EXPECT_EQ((std::vector<unsigned char>{1, 0, 0, 0, 0, 0, 0, 0}), ReadFile(Path("Pages.vm1")));
  EXPECT_TRUE(ReadFile(Path("Pages.vm0")).empty());
  EXPECT_EQ(0, m_Manager.Close(store));
  EXPECT_TRUE(Exists(Path("Pages.vm0")));
}

TEST_F(StoreTest, StateFileEqualsTheStructModelAndSlotsLieAtIndexTimesPage) {
  if (!HavePython()) TAVRIN_SKIP_OR_FAIL("python3 is not installed (Debian package python3)");
  InitManager(8);
  VekZMemVirtual* store = NewStore(6);
  ASSERT_NE(nullptr, store);
  const int32_t a = NewPage(store, 0xA1);
  const int32_t b = NewPage(store, 0xB2);
  // An allocated page that was never stored has state 0 but one holder, which tells it apart from
  // a free slot with 0 and 0.
  const int32_t c = store->Alloc();  // never stored
  ASSERT_EQ(0, a);
  ASSERT_EQ(1, b);
  ASSERT_EQ(2, c);
  ASSERT_EQ(b, store->Dup(b));
  ASSERT_EQ(b, store->Dup(b));
  ASSERT_EQ(0, store->FlushAll());
  // Page b dirty again after the flush: the state file records it as such.
  void* frame = store->LockForModify(a, 0);
  // UnlockForModify takes the index by pointer because writing a shared page moves the caller to
  // another slot. This page has one holder, so the index stays 0.
  int32_t ia = a;
  ASSERT_EQ(0, store->UnlockForModify(&ia, frame, 1));
  // This writes the table without flushing pages first, so the dirty state of slot 0 reaches the
  // file.
  ASSERT_EQ(0, store->WriteVMSFile(nullptr));
  // A head of eight bytes and eight per slot, as the model packs them (one Python process:
  // its start costs more than the packing).
  const std::vector<unsigned char> state = ReadFile(Path("Pages.vm1"));
  EXPECT_EQ(8u + 6u * 8u, state.size());
  // Slot 0 is dirty with one holder, slot 1 clean with three after two Dups, slot 2 allocated but
  // never stored, and the last three are free.
  EXPECT_EQ(PythonStateModel({{2, 1}, {1, 3}, {0, 1}, {0, 0}, {0, 0}, {0, 0}}), state);

  const std::vector<unsigned char> pageFile = ReadFile(Path("Pages.vm0"));
  // The page file has room for all six slots although only two pages were ever written.
  ASSERT_EQ(6u * kPage, pageFile.size());
  EXPECT_EQ(Filled(0xA1), std::vector<unsigned char>(pageFile.begin(), pageFile.begin() + kPage));
  EXPECT_EQ(Filled(0xB2), std::vector<unsigned char>(pageFile.begin() + kPage, pageFile.begin() + 2 * kPage));
}

// Six pages pass through three frames, so some reach the page file by eviction and the rest only
// when the store is closed. Reopening must find both kinds.
TEST_F(StoreTest, CloseAndReopenKeepIndicesCountsAndContents) {
  InitManager(3);
  VekZMemVirtual* store = NewStore(8);
  ASSERT_NE(nullptr, store);
  std::vector<int32_t> pages;
  for (int i = 0; i < 6; ++i) pages.push_back(NewPage(store, static_cast<unsigned char>(0x10 + i)));
  ASSERT_EQ(0, store->Free(pages[2]));
  ASSERT_EQ(pages[4], store->Dup(pages[4]));
  ASSERT_EQ(0, m_Manager.Close(store));

  // No capacity is asked for here; the eight slots come from the state file.
  VekZMemVirtual* reopened = m_Manager.Open(Spec(), nullptr, 0, 0);
  ASSERT_NE(nullptr, reopened);
  EXPECT_EQ(8, reopened->GetPageCount());
  EXPECT_EQ(5, reopened->GetAllocatedCount());
  EXPECT_EQ(0, reopened->GetDirtyCount());
  for (int i = 0; i < 6; ++i) {
    // The handle is copied before Bytes is called, because reading the contents loads the page and
    // gives it a frame.
    const VekZMemVirtualHandle info = reopened->GetHandleInfo(pages[i]);
    EXPECT_EQ(i == 2 ? 0 : (i == 4 ? 2 : 1), info.m_RefCount) << i;
    EXPECT_EQ(nullptr, info.m_pFrame);
    if (i != 2) {
      EXPECT_EQ(Filled(static_cast<unsigned char>(0x10 + i)), Bytes(reopened, pages[i])) << i;
    }
  }
  EXPECT_EQ(0, m_Manager.Close(reopened));
}

// A store still registered when the manager ends loses both its files, as does one passed to
// Dispose. Only Close keeps them for a later Open.
TEST_F(StoreTest, StoresNotClosedLoseTheirFiles) {
  InitManager(2);
  VekZMemVirtual* store = NewStore(2);
  ASSERT_NE(nullptr, store);
  NewPage(store, 1);
  ASSERT_EQ(0, store->FlushAll());
  ASSERT_TRUE(Exists(Path("Pages.vm0")));
  ASSERT_TRUE(Exists(Path("Pages.vm1")));
  EXPECT_EQ(0, m_Manager.End());
  EXPECT_FALSE(Exists(Path("Pages.vm0")));
  EXPECT_FALSE(Exists(Path("Pages.vm1")));

  // After End the same manager can be initialised again.
  InitManager(2);
  VekZMemVirtual* disposed = NewStore(2, 0, 0, "Other");
  ASSERT_NE(nullptr, disposed);
  EXPECT_TRUE(Exists(Path("Other.vm0")));
  EXPECT_EQ(0, m_Manager.Dispose(disposed));
  EXPECT_FALSE(Exists(Path("Other.vm0")));
}

TEST_F(StoreTest, ManagerRefusals) {
  // Before Init there is no frame pool, so calls that need one are refused with a code or a null
  // pointer.
  VekZMemVirtualManager uninitialised;
  EXPECT_EQ(VEKZ_ERR_NO_POOL_MEMORY, uninitialised.End());
  EXPECT_EQ(nullptr, uninitialised.Create(1, Spec(), nullptr, 0, 0));
  EXPECT_EQ(VEKZ_ERR_NO_POOL_MEMORY, uninitialised.ModifyRealMem(4));
  InitManager(2);
  EXPECT_EQ(VEKZ_ERR_ALREADY_INITIALISED, m_Manager.Init(kPage, 2, nullptr));

  VekZMemVirtualManager other;
  ASSERT_EQ(0, other.Init(kPage, 2, nullptr));
  VekZMemVirtual* foreign = other.Create(1, Spec("Foreign"), nullptr, 0, 0);
  ASSERT_NE(nullptr, foreign);
  // A manager closes only stores in its own list. The refused call must leave the foreign store
  // registered with its owner, which then closes it normally.
  EXPECT_EQ(VEKZ_ERR_STORE_NOT_REGISTERED, m_Manager.Close(foreign));
  EXPECT_EQ(1, other.GetStoreCount()) << "the store of another manager is left alone";
  EXPECT_EQ(0, other.Close(foreign));

  ASSERT_NE(nullptr, NewStore(1, 0, 0, "Twice"));
  EXPECT_EQ(nullptr, NewStore(1, 0, 0, "Twice")) << "the page file exists";
  EXPECT_EQ(1, m_Manager.GetStoreCount());
}

// The page starts with two holders and each round adds a third through Dup. That holder takes a
// modify lock, gets a private frame, and either keeps the change in a new slot or drops it. Each
// round must end with the original page back at two holders.
TEST_F(StoreTest, CopyOnWriteAcrossDup) {
  InitManager(8);
  VekZMemVirtual* store = NewStore(4);
  const int32_t page = NewPage(store, 0x11);
  ASSERT_EQ(page, store->Dup(page));

  struct Case {
    uint8_t modified;
    uint8_t noCopy;
  };
  // The rounds are a kept change, a dropped change, and a kept change whose frame is not filled
  // from the old page.
  for (Case c : {Case{1, 0}, Case{0, 0}, Case{1, 1}}) {
    SCOPED_TRACE(testing::Message() << "modified " << int(c.modified) << " noCopy " << int(c.noCopy));
    const int32_t dirtyBefore = store->GetDirtyCount();
    int32_t mine = store->Dup(page);
    const H before = store->GetHandleInfo(page);
    auto* copy = static_cast<unsigned char*>(store->LockForModify(mine, c.noCopy));
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(before.m_pFrame, copy) << "a shared page is written through a private copy";
    // With noCopy set, the contents of the frame are not to be relied on, so the writer has to
    // fill the whole page, as the memset below does.
    if (!c.noCopy) {
      EXPECT_EQ(Filled(0x11), std::vector<unsigned char>(copy, copy + kPage));
    }
    std::memset(copy, 0x77, kPage);
    // A kept change moves this holder to a new slot, stores its number in mine and lowers the old
    // page from three holders to two. A dropped change leaves mine and the count as they were.
    ASSERT_EQ(0, store->UnlockForModify(&mine, copy, c.modified));
    if (c.modified) {
      EXPECT_NE(page, mine);
      EXPECT_EQ(H::STATE_DIRTY, State(store, mine));
      EXPECT_EQ(1, store->GetHandleInfo(mine).m_RefCount);
      // The original page has not been flushed and is still dirty, so the new slot adds to it.
      EXPECT_EQ(dirtyBefore + 1, store->GetDirtyCount());
      EXPECT_EQ(Filled(0x77), Bytes(store, mine));
      ASSERT_EQ(0, store->Free(mine));
    } else {
      EXPECT_EQ(page, mine);
      EXPECT_EQ(before.m_RefCount, store->GetHandleInfo(page).m_RefCount);
      // The change was dropped, so mine still names the shared page, and this Free gives back the
      // holder added by Dup.
      ASSERT_EQ(0, store->Free(mine));
    }
    EXPECT_EQ(Filled(0x11), Bytes(store, page)) << "the other holders still read the old contents";
    EXPECT_EQ(H::LOCK_NONE, store->GetHandleInfo(page).m_LockMode);
    EXPECT_EQ(2, store->GetHandleInfo(page).m_RefCount);
  }
  EXPECT_EQ(1u, m_Manager.GetFramesInUse()) << "every copy's frame came back";

  // A shared page is written only through the copy it handed out.
  int32_t mine = store->Dup(page);
  void* copy = store->LockForModify(mine, 0);
  ASSERT_NE(nullptr, copy);
  // The refusal must leave the lock and the private frame in place, since the same copy is handed
  // back correctly two lines below.
  EXPECT_EQ(VEKZ_ERR_PAGE_INDEX, store->UnlockForModify(&mine, nullptr, 1));
  EXPECT_EQ(page, mine);
  EXPECT_EQ(0, store->UnlockForModify(&mine, copy, 0));
  EXPECT_EQ(0, store->Free(mine));
  EXPECT_EQ(1u, m_Manager.GetFramesInUse());
}

TEST_F(StoreTest, LockingAPageNeverStoredDoesNotReadTheFile) {
  InitManager(2);
  VekZMemVirtual* store = NewStore(1);
  const int32_t page = store->Alloc();
  ASSERT_EQ(0, page);
  // Put bytes into the slot behind the store's back: a page never stored must not see them.
  std::vector<unsigned char> junk = Filled(0xEE);
  // WriteMemory puts bytes into the page file but leaves the slot's state alone, so the page still
  // counts as never stored.
  ASSERT_EQ(0, store->WriteMemory(junk.data(), 0));
  auto* frame = static_cast<unsigned char*>(store->LockForModify(page, 0));
  ASSERT_NE(nullptr, frame);
  // The frame of such a page has no defined contents, so it is filled before anything reads it.
  std::memset(frame, 0, kPage);
  int32_t index = page;
  ASSERT_EQ(0, store->UnlockForModify(&index, frame, 0));
  EXPECT_EQ(Filled(0), Bytes(store, page));
}

// The first half follows a page from two holders to none and then tries the freed index on each
// operation. The second half follows how lock modes rise and fall on another page.
TEST_F(StoreTest, FreeAndTheLockOperations) {
  InitManager(4);
  VekZMemVirtual* store = NewStore(4);
  const int32_t page = NewPage(store, 3);
  ASSERT_EQ(page, store->Dup(page));
  EXPECT_EQ(0, store->Free(page));
  EXPECT_EQ(1, store->GetHandleInfo(page).m_RefCount) << "two holders: only the count drops";
  EXPECT_EQ(1, store->GetDirtyCount());

  ASSERT_NE(nullptr, store->LockForModify(page, 0));
  // Freeing the last holder does not wait for an unlock: the dirty count, the frame and the place
  // in the resident list must all go with the page.
  EXPECT_EQ(0, store->Free(page)) << "the last holder of a locked, dirty, resident page";
  EXPECT_EQ(0, store->GetDirtyCount());
  EXPECT_EQ(0, store->GetAllocatedCount());
  EXPECT_EQ(0u, m_Manager.GetFramesInUse());
  EXPECT_EQ(0, m_Manager.GetResidentCount());

  EXPECT_EQ(VEKZ_ERR_PAGE_INDEX, store->Free(page));
  EXPECT_EQ(VEKZ_ERR_PAGE_INDEX, store->Dup(page));
  EXPECT_EQ(VEKZ_ERR_PAGE_INDEX, store->Dup(-1));
  // Four slots have the indices 0 to 3, so 4 is the first index past the end.
  EXPECT_EQ(VEKZ_ERR_PAGE_INDEX, store->Dup(4));
  EXPECT_EQ(nullptr, store->LockForReference(page));
  EXPECT_EQ(nullptr, store->LockForModify(7, 0));
  EXPECT_EQ(VEKZ_ERR_PAGE_INDEX, store->UnlockForReference(page));
  int32_t index = page;
  EXPECT_EQ(VEKZ_ERR_PAGE_INDEX, store->UnlockForModify(&index, nullptr, 0));

  const int32_t other = NewPage(store, 4);
  ASSERT_NE(nullptr, store->LockForReference(other));
  index = other;
  EXPECT_EQ(VEKZ_ERR_PAGE_INDEX, store->UnlockForModify(&index, nullptr, 0)) << "locked for reading only";
  // A modify lock on top of a read lock raises the mode. The page now holds two locks and the next
  // read lock makes three; the unlocks below take them to two, one and none.
  ASSERT_NE(nullptr, store->LockForModify(other, 0));
  EXPECT_EQ(H::LOCK_MODIFY, store->GetHandleInfo(other).m_LockMode);
  ASSERT_NE(nullptr, store->LockForReference(other));
  EXPECT_EQ(H::LOCK_MODIFY, store->GetHandleInfo(other).m_LockMode) << "a read lock leaves a write lock";
  EXPECT_EQ(0, store->UnlockForReference(other));
  // A page with a single holder is changed in its own frame, so no private copy needs to be passed
  // in, unlike for a shared page.
  EXPECT_EQ(0, store->UnlockForModify(&index, nullptr, 0));
  EXPECT_EQ(H::LOCK_MODIFY, store->GetHandleInfo(other).m_LockMode) << "the mode falls only with the last lock";
  EXPECT_EQ(0, store->UnlockForReference(other));
  EXPECT_EQ(H::LOCK_NONE, store->GetHandleInfo(other).m_LockMode);
}

// If the two locks outlived the freed page, one lock and one unlock on its successor would still
// leave two, and the mode would never return to LOCK_NONE.
TEST_F(StoreTest, FreeingASlotDropsAllItsLocks) {
  InitManager(2);
  VekZMemVirtual* store = NewStore(1);
  const int32_t page = NewPage(store, 1);
  ASSERT_NE(nullptr, store->LockForReference(page));
  ASSERT_NE(nullptr, store->LockForReference(page));
  ASSERT_EQ(0, store->Free(page));
  const int32_t again = NewPage(store, 2);
  ASSERT_EQ(page, again) << "the same slot is reused";
  ASSERT_NE(nullptr, store->LockForReference(again));
  ASSERT_EQ(0, store->UnlockForReference(again));
  EXPECT_EQ(H::LOCK_NONE, store->GetHandleInfo(again).m_LockMode)
      << "no lock of the freed page is left on the slot's new page";
  EXPECT_LE(0, m_Manager.ModifyRealMem(2)) << "nothing is locked";
}

TEST_F(StoreTest, WriteAndReadBlockRefusals) {
  InitManager(4);
  VekZMemVirtual* store = NewStore(2);
  const int32_t page = NewPage(store, 9);
  EXPECT_EQ(VEKZ_ERR_PAGE_INDEX, store->WriteBlock(2));
  EXPECT_EQ(VEKZ_ERR_PAGE_INDEX, store->ReadBlock(-1));
  ASSERT_NE(nullptr, store->LockForReference(page));
  // Even a read lock bars both directions, since the holder is using the frame.
  EXPECT_EQ(VEKZ_ERR_PAGE_LOCKED, store->WriteBlock(page));
  EXPECT_EQ(VEKZ_ERR_PAGE_LOCKED, store->ReadBlock(page));
  ASSERT_EQ(0, store->UnlockForReference(page));
  EXPECT_EQ(0, store->WriteBlock(page));
  // The first write made the page clean, and a clean page is not written again.
  EXPECT_EQ(VEKZ_ERR_PAGE_NOT_DIRTY, store->WriteBlock(page));
  // ReadBlock fills the frame a page already has and does not allot one, so slot 1, which has no
  // frame, is refused below.
  EXPECT_EQ(0, store->ReadBlock(page));
  EXPECT_EQ(VEKZ_ERR_PAGE_NOT_RESIDENT, store->ReadBlock(1));

  // Written once, clean: the second write left the slot alone.
  std::vector<unsigned char> slot(kPage);
  ASSERT_EQ(0, store->ReadMemory(slot.data(), 0));
  EXPECT_EQ(Filled(9), slot);
  EXPECT_EQ(VEKZ_ERR_NOT_SUPPORTED, store->CopyToFile(Spec("copy")));
}

// The arguments of NewStore are the first slot count, the growth step and the capacity. Room below
// the capacity is of no use without a step, as the first store shows.
TEST_F(StoreTest, AllocGrowsThePageFile) {
  InitManager(4);
  VekZMemVirtual* fixed = NewStore(1, 0, 8, "Fixed");
  ASSERT_EQ(0, fixed->Alloc());
  EXPECT_EQ(VEKZ_ERR_NO_FREE_PAGE, fixed->Alloc()) << "growth step 0";

  VekZMemVirtual* growing = NewStore(1, 3, 5, "Growing");
  ASSERT_EQ(0, growing->Alloc());
  // The store grows by min(3, 5 - 1) = 3 slots, from 1 to 4.
  EXPECT_EQ(1, growing->Alloc()) << "the first new slot";
  EXPECT_EQ(4, growing->GetPageCount());
  EXPECT_EQ(4u * kPage, ReadFile(Path("Growing.vm0")).size());
  EXPECT_EQ(2, growing->Alloc());
  EXPECT_EQ(3, growing->Alloc());
  // Only min(3, 5 - 4) = 1 slot can still be added, which takes the store to its capacity of 5.
  EXPECT_EQ(4, growing->Alloc()) << "by min(step, capacity - count)";
  EXPECT_EQ(5, growing->GetPageCount());
  EXPECT_EQ(VEKZ_ERR_NO_FREE_PAGE, growing->Alloc()) << "the capacity is reached";
}

// The store takes a plain function pointer, so the handler has no object to keep its state in. The
// tests set both globals before each use.
int g_HandlerCalls = 0;
int16_t g_HandlerAnswer = 0;
int16_t Handler() {
  ++g_HandlerCalls;
  return g_HandlerAnswer;
}

// A backing file whose growth fails while its flag is set.
class RefusingFileIO : public VekZMemVirtualFileIO {
 public:
  // Each refused growth uses up one of m_Refuse, so a value of 2 fails two attempts and lets the
  // third through. A call that asks for no more than the present size is passed on and not
  // counted.
  int16_t Expand(uint64_t size) override {
    if (size > GetSize() && m_Refuse > 0) {
      --m_Refuse;
      return VEKZ_ERR_FILE_DISK_FULL;
    }
    return VekZMemVirtualFileIO::Expand(size);
  }
  int m_Refuse = 0;
};

// A failed growth has three outcomes: without a handler Alloc reports that no page is free, a
// nonzero answer becomes the result of Alloc, and an answer of 0 tries the growth again.
TEST_F(StoreTest, CannotExpandHandlerRetriesOrAnswers) {
  InitManager(4);
  RefusingFileIO io;
  VekZMemVirtual* store = m_Manager.Create(1, Spec(), &io, 2, 8);
  ASSERT_NE(nullptr, store);
  ASSERT_EQ(0, store->Alloc());

  io.m_Refuse = 1;
  EXPECT_EQ(VEKZ_ERR_NO_FREE_PAGE, store->Alloc()) << "no handler";
  // The failed growth must not change the slot count, or slots would exist without space in the
  // file.
  EXPECT_EQ(1, store->GetPageCount());

  g_HandlerCalls = 0;
  g_HandlerAnswer = -1234;
  store->SetErrFuncCannotExpand(&Handler);
  io.m_Refuse = 1;
  EXPECT_EQ(-1234, store->Alloc()) << "the handler's code";
  EXPECT_EQ(1, g_HandlerCalls);

  g_HandlerCalls = 0;
  g_HandlerAnswer = 0;
  // Two refusals mean two handler calls, and the third attempt adds the growth step of two slots
  // to the one present.
  io.m_Refuse = 2;
  EXPECT_EQ(1, store->Alloc()) << "0 asks for another try";
  EXPECT_EQ(2, g_HandlerCalls);
  EXPECT_EQ(3, store->GetPageCount());
  // The store works on io, a local object, while the manager belongs to the fixture and lives
  // longer. Closing here ends the store while its file object still exists.
  EXPECT_EQ(0, m_Manager.Close(store));
}

TEST_F(StoreTest, FlushDirtyBlockResumesWhereItStopped) {
  InitManager(8);
  VekZMemVirtual* store = NewStore(6);
  for (int i = 0; i < 5; ++i) NewPage(store, static_cast<unsigned char>(i + 1));
  EXPECT_EQ(5, store->GetDirtyCount());
  // The argument limits how many pages are written, and -1 sets no limit. The next call starts
  // after the last slot handled, so repeated small flushes reach every slot in turn.
  EXPECT_EQ(2, store->FlushDirtyBlock(2));
  EXPECT_EQ((std::vector<uint8_t>{1, 1, 2, 2, 2}),
            (std::vector<uint8_t>{State(store, 0), State(store, 1), State(store, 2), State(store, 3), State(store, 4)}));
  EXPECT_EQ(2, store->FlushDirtyBlock(2));
  EXPECT_EQ(H::STATE_CLEAN, State(store, 2)) << "it went on with the third";
  EXPECT_EQ(H::STATE_CLEAN, State(store, 3));
  EXPECT_EQ(H::STATE_DIRTY, State(store, 4));

  ASSERT_NE(nullptr, store->LockForReference(4));
  // The page stays dirty because a locked page is not written, yet it is included in the result.
  EXPECT_EQ(1, store->FlushDirtyBlock(-1)) << "a locked dirty page is counted";
  EXPECT_EQ(H::STATE_DIRTY, State(store, 4));
  ASSERT_EQ(0, store->UnlockForReference(4));
  EXPECT_EQ(0, store->FlushDirtyBlock(0));
}

TEST_F(StoreTest, SwapInBlockFillsFreeFramesAtTheTail) {
  InitManager(4);
  VekZMemVirtual* store = NewStore(6);
  for (int i = 0; i < 6; ++i) NewPage(store, static_cast<unsigned char>(0x40 + i));
  ASSERT_EQ(0, m_Manager.Close(store));
  store = m_Manager.Open(Spec(), nullptr, 0, 0);
  ASSERT_NE(nullptr, store);
  // Nothing is resident after reopening, so this lock takes one of the four frames and leaves
  // three for read-ahead.
  const void* used = store->LockForReference(5);
  ASSERT_NE(nullptr, used);
  ASSERT_EQ(0, store->UnlockForReference(5));

  EXPECT_EQ(3, store->SwapInBlock(-1)) << "exactly the free frames";
  EXPECT_EQ(4u, m_Manager.GetFramesInUse());
  EXPECT_EQ(4, m_Manager.GetResidentCount());
  // Position 0 in the resident list is the most recently used. Pages read ahead go behind it, so
  // they are evicted before a page that was really asked for.
  EXPECT_EQ(store->GetHandleInfo(5).m_pFrame, m_Manager.GetResident(0)->m_pFrame)
      << "the page in use stays the most recently used";
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(Resident(store, i));
  }
  // Read-ahead uses free frames only and never evicts a page to make room.
  EXPECT_EQ(0, store->SwapInBlock(-1)) << "no free frame";
  EXPECT_EQ(Filled(0x41), Bytes(store, 1));
}

TEST_F(StoreTest, ResetDirtyFlgMakesThePageTheFirstToGo) {
  InitManager(2);
  VekZMemVirtual* store = NewStore(3);
  const int32_t a = NewPage(store, 1);
  const int32_t b = NewPage(store, 2);
  store->ResetDirtyFlg(b);
  EXPECT_EQ(H::STATE_CLEAN, State(store, b));
  EXPECT_EQ(1, store->GetDirtyCount());
  // Position 1 is the end of this two-frame list, so b is now next to leave although it was used
  // after a.
  EXPECT_EQ(store->GetHandleInfo(b).m_pFrame, m_Manager.GetResident(1)->m_pFrame);
  // The third page needs a frame. Taking b's costs no write because it is clean, while taking a's
  // would have forced one.
  const int32_t c = NewPage(store, 3);
  ASSERT_GE(c, 0);
  EXPECT_FALSE(Resident(store, b));
  EXPECT_TRUE(Resident(store, a));
  EXPECT_EQ(H::STATE_DIRTY, State(store, a)) << "the dirty page was not written";
}

// The check code is the exclusive-or of the page's 32-bit words. The second argument allows it to
// be computed and the third allows the page to be loaded for that.
TEST_F(StoreTest, CheckCodes) {
  InitManager(4);
  VekZMemVirtual* store = NewStore(4);
  const int32_t zero = NewPage(store, 0);
  int32_t page = NewPage(store, 0);
  auto* frame = static_cast<uint32_t*>(store->LockForModify(page, 0));
  frame[0] = 0x12345678;
  frame[3] = 0x00FF00FF;
  ASSERT_EQ(0, store->UnlockForModify(&page, frame, 1));
  EXPECT_EQ(0u, store->GetCheckCode(zero, 0, 0)) << "not computed yet";
  // The words of this page cancel to 0. Since 0 means that no code is known, it is stored as 1.
  EXPECT_EQ(1u, store->GetCheckCode(zero, 1, 0)) << "a code of 0 is stored as 1";
  // The other words are zero, so the code is 0x12345678 ^ 0x00FF00FF = 0x12CB5687.
  EXPECT_EQ(0x12345678u ^ 0x00FF00FFu, store->GetCheckCode(page, 1, 0));
  EXPECT_EQ(0u, store->GetCheckCode(3, 1, 1)) << "a free slot";
  // Modification clears the cached code.
  Write(store, &page, 0);
  EXPECT_EQ(0u, store->GetCheckCode(page, 0, 0));

  ASSERT_EQ(0, m_Manager.Close(store));
  store = m_Manager.Open(Spec(), nullptr, 0, 0);
  EXPECT_EQ(0u, store->GetCheckCode(zero, 1, 0)) << "not resident, loading not allowed";
  EXPECT_EQ(1u, store->GetCheckCode(zero, 1, 1));
  // Loading a page to compute its code must not leave a lock on it.
  EXPECT_FALSE(Resident(store, zero) && store->GetHandleInfo(zero).m_LockMode != H::LOCK_NONE);
}

// A code recorded by the writer of a page is the page's code until the page is written
// again; none is taken while the page is locked for modify. Merges go by the recorded code
// and the bytes: a code that does not fit keeps equal pages apart, equal codes never merge
// pages that differ.
TEST_F(StoreTest, RecordedCheckCodes) {
  InitManager(8);
  VekZMemVirtual* store = NewStore(8);
  int32_t page = NewPage(store, 0x21);
  const int32_t same = NewPage(store, 0x21), other = NewPage(store, 0x22);
  // The recorded value is taken as given and not compared with the contents, which is why a wrong
  // code can be set up further down.
  store->SetCheckCode(page, 0x1234);
  EXPECT_EQ(0x1234u, store->GetCheckCode(page, 0, 0));
  store->SetCheckCode(page, 0);
  EXPECT_EQ(1u, store->GetCheckCode(page, 0, 0)) << "0 is kept as 1";
  store->SetCheckCode(7, 5);
  EXPECT_EQ(0u, store->GetCheckCode(7, 0, 0)) << "a free slot takes none";
  // An index out of range is ignored; the function returns nothing that could report it.
  store->SetCheckCode(-1, 5);

  void* frame = store->LockForModify(page, 0);
  ASSERT_NE(nullptr, frame);
  store->SetCheckCode(page, 0x55);
  EXPECT_EQ(1u, store->GetCheckCode(page, 0, 0)) << "not taken while locked for modify";
  ASSERT_EQ(0, store->UnlockForModify(&page, frame, 1));
  EXPECT_EQ(0u, store->GetCheckCode(page, 0, 0)) << "the write clears it";

  // Every page here has code 1 (an even count of equal words).
  store->SetCheckCode(page, 7);
  // The bytes are equal, but the recorded 7 differs from the computed 1, and that alone prevents
  // the merge.
  EXPECT_EQ(VEKZ_ERR_CHECK_CODE, store->Optimize(page, same, 0, nullptr));
  EXPECT_EQ(VEKZ_ERR_CHECK_CODE, store->Optimize(same, other, 0, nullptr)) << "same code, other bytes";
  store->SetCheckCode(page, 1);
  // With matching codes and equal bytes the merge goes through. Both pages have one holder, and on
  // a tie the second argument is kept.
  EXPECT_EQ(same, store->Optimize(page, same, 0, nullptr));
  EXPECT_EQ(2, store->GetHandleInfo(same).m_RefCount);
}

// A merge never gives up a page that is locked and has no other holder (its frame would
// leave under the lock): the locked page is kept whatever the holders' counts say, and two
// such pages are not merged. A locked page with other holders may be given up: it keeps its
// frame for them.
TEST_F(StoreTest, OptimizeKeepsALockedPage) {
  InitManager(8);
  VekZMemVirtual* store = NewStore(8);
  const int32_t locked = NewPage(store, 9), shared = NewPage(store, 9);
  store->Dup(shared);
  const void* frame = store->LockForReference(locked);
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ(locked, store->Optimize(locked, shared, 0, nullptr)) << "shared has 2 holders, locked 1";
  EXPECT_EQ(2, store->GetHandleInfo(locked).m_RefCount) << "one holder moves";
  // A merge moves a single holder, so the given-up page stays in use for its remaining one.
  EXPECT_EQ(1, store->GetHandleInfo(shared).m_RefCount);
  EXPECT_EQ(frame, store->GetHandleInfo(locked).m_pFrame);
  // Reading through the pointer from the earlier lock shows that the frame still holds the page
  // after the merge.
  EXPECT_EQ(9, static_cast<const unsigned char*>(frame)[kPage - 1]);
  EXPECT_EQ(0, store->UnlockForReference(locked));

  const int32_t a = NewPage(store, 4), b = NewPage(store, 4);
  ASSERT_NE(nullptr, store->LockForReference(a));
  ASSERT_NE(nullptr, store->LockForReference(b));
  // Each page is locked and has one holder, so neither can be given up, and both counts stay as
  // they were.
  EXPECT_EQ(VEKZ_ERR_PAGE_LOCKED, store->Optimize(a, b, 0, nullptr));
  EXPECT_EQ(1, store->GetHandleInfo(a).m_RefCount);
  EXPECT_EQ(1, store->GetHandleInfo(b).m_RefCount);
  EXPECT_EQ(0, store->UnlockForReference(a));
  EXPECT_EQ(b, store->Optimize(a, b, 0, nullptr)) << "one of the two unlocked: the locked one kept";
  EXPECT_EQ(0, store->UnlockForReference(b));
  EXPECT_EQ(2, store->GetHandleInfo(b).m_RefCount);
}

TEST_F(StoreTest, OptimizeKeepsThePageWithMoreHolders) {
  InitManager(8);
  VekZMemVirtual* store = NewStore(8);
  const int32_t a = NewPage(store, 5);
  const int32_t b = NewPage(store, 5);
  store->Dup(b);
  store->Dup(b);
  const int32_t c = NewPage(store, 6);
  const int32_t never = store->Alloc();

  VekZTccbSaveTbl table;
  // The table links a to location 1000. Optimize is given the table so that it can move this entry
  // to whichever page is kept.
  ASSERT_EQ(0, table.SetElement(a, 1000));
  EXPECT_EQ(b, store->Optimize(a, b, 0, &table)) << "b has 3 holders, a 1";
  EXPECT_EQ(0, store->GetHandleInfo(a).m_RefCount);
  EXPECT_EQ(4, store->GetHandleInfo(b).m_RefCount);
  int32_t handle = -1;
  ASSERT_EQ(0, table.ScanHandle(1000, &handle));
  EXPECT_EQ(b, handle) << "the written page keeps its file location";

  const int32_t d = NewPage(store, 5);
  store->Dup(d);
  store->Dup(d);
  store->Dup(d);
  // Three Dups give d four holders, the same as b after the first merge. One moves across, leaving
  // 3 and 5.
  EXPECT_EQ(b, store->Optimize(d, b, 0, nullptr)) << "a tie keeps the second";
  EXPECT_EQ(3, store->GetHandleInfo(d).m_RefCount);
  EXPECT_EQ(5, store->GetHandleInfo(b).m_RefCount);

  EXPECT_EQ(VEKZ_ERR_CHECK_CODE, store->Optimize(b, c, 0, nullptr));
  EXPECT_EQ(VEKZ_ERR_PAGE_INDEX, store->Optimize(b, 99, 0, nullptr));
  EXPECT_EQ(c, store->Optimize(c, c, 0, nullptr));
  const int32_t e = NewPage(store, 0);
  // A page never stored is refused whatever its undefined bytes would give as a code.
  void* frame0 = store->LockForModify(never, 0);
  ASSERT_NE(nullptr, frame0);
  std::memset(frame0, 0, kPage);
  // The page would now fail the code comparison as well. The expected PAGE_INDEX therefore shows
  // that the never-stored state is tested before any code.
  static_cast<unsigned char*>(frame0)[5] = 0x5A;  // a code other than e's
  int32_t neverIndex = never;
  // Unlocking with 0 for modified leaves the page as never stored although its frame has been
  // filled.
  ASSERT_EQ(0, store->UnlockForModify(&neverIndex, frame0, 0));
  EXPECT_EQ(VEKZ_ERR_PAGE_INDEX, store->Optimize(never, e, 1, nullptr)) << "a page never stored";
  EXPECT_EQ(VEKZ_ERR_PAGE_INDEX, store->Optimize(e, never, 1, nullptr));
  EXPECT_EQ(1, store->GetHandleInfo(e).m_RefCount);
  // Equal codes, different bytes: words that exclusive-or alike.
  int32_t g = NewPage(store, 0);
  auto* frame = static_cast<uint32_t*>(store->LockForModify(g, 0));
  frame[0] = 1;
  frame[1] = 1;
  ASSERT_EQ(0, store->UnlockForModify(&g, frame, 1));
  // The words 1 and 1 cancel, so g has the same code as the all-zero page e. Only the comparison
  // of the bytes keeps them apart.
  EXPECT_EQ(VEKZ_ERR_CHECK_CODE, store->Optimize(e, g, 0, nullptr));
}

TEST_F(StoreTest, OptimizeWithoutLoadingRefusesPagesOnDisk) {
  InitManager(8);
  VekZMemVirtual* store = NewStore(4);
  const int32_t a = NewPage(store, 7);
  const int32_t b = NewPage(store, 7);
  ASSERT_EQ(0, m_Manager.Close(store));
  store = m_Manager.Open(Spec(), nullptr, 0, 0);
  // Both pages are on disk and loading is not allowed, so no code can be had for them. The refusal
  // must not bring them into memory either.
  EXPECT_EQ(VEKZ_ERR_CHECK_CODE, store->Optimize(a, b, 0, nullptr));
  EXPECT_FALSE(Resident(store, a));
  EXPECT_EQ(b, store->Optimize(a, b, 1, nullptr));
  EXPECT_EQ(2, store->GetHandleInfo(b).m_RefCount);
}

TEST_F(StoreTest, ReopeningADirtySlotKeepsTheDirtyCountInStep) {
  InitManager(4);
  VekZMemVirtual* store = NewStore(2);
  const int32_t page = NewPage(store, 1);
  ASSERT_EQ(0, store->WriteVMSFile(nullptr)) << "written while the page is dirty";
  // The contents have to be in the page file before the store is reopened, because the dirty state
  // restored below comes without a frame to take them from.
  ASSERT_EQ(0, store->WriteBlock(page));
  const std::vector<unsigned char> state = ReadFile(Path("Pages.vm1"));
  // Byte 8 is the low byte of slot 0's state, directly after the eight-byte head; 2 is the dirty
  // state.
  ASSERT_EQ(2, state[8]);
  // Close writes a clean state file; put the dirty one back as if the run had ended early.
  ASSERT_EQ(0, m_Manager.Close(store));
  WriteFile(Path("Pages.vm1"), state);

  store = m_Manager.Open(Spec(), nullptr, 0, 0);
  ASSERT_NE(nullptr, store);
  EXPECT_EQ(Filled(1), Bytes(store, page)) << "loaded from the page file";
  // The slot was recorded as dirty by an earlier run. If Free subtracted it from a count that
  // never included it, the count would fall to -1.
  EXPECT_EQ(0, store->Free(page));
  EXPECT_EQ(0, store->GetDirtyCount()) << "never below zero";
  EXPECT_EQ(0, store->FlushDirtyBlock(-1));
}

// The page file's traffic as the store counts it: a pool of two frames, a third page
// written and one read back.
TEST_F(StoreTest, PageFileTrafficIsCounted) {
  InitManager(2);
  VekZMemVirtual* store = NewStore(8);
  const int32_t a = NewPage(store, 0xA1);
  ASSERT_EQ(1, NewPage(store, 0xB2));
  EXPECT_EQ(0, store->GetPagesWritten()) << "pages that fit the pool stay in memory";
  EXPECT_EQ(0, store->GetPagesRead());
  ASSERT_EQ(2, NewPage(store, 0xC3));
  EXPECT_EQ(1, store->GetPagesWritten()) << "the least recently used page written back";
  EXPECT_EQ(0, store->GetPagesRead()) << "a new page is not read";
  // Reading a back needs a frame, and the page of 0xB2 is now the least recently used. It is
  // dirty, so one write goes before the one read.
  EXPECT_EQ(Filled(0xA1), Bytes(store, a));
  EXPECT_EQ(2, store->GetPagesWritten());
  EXPECT_EQ(1, store->GetPagesRead());
  // Only the page of 0xC3 is still dirty, since a was loaded clean.
  EXPECT_EQ(1, store->FlushDirtyBlock(-1));
  EXPECT_EQ(3, store->GetPagesWritten());
}

// A store that may grow to millions of pages costs memory for the pages it has: its start
// does not make handles for pages that may never come. Resident memory is measured around
// the creation; a handle array made whole would take the capacity times its size.
TEST_F(StoreTest, AStoreTakesMemoryForThePagesItHas) {
  constexpr int64_t kWhole = int64_t{256} << 20;
  // The capacity is chosen so that a full handle array would take about 256 MiB, whatever the size
  // of one handle.
  const int32_t capacity = static_cast<int32_t>(kWhole / static_cast<int64_t>(sizeof(H)));
  InitManager(4);
  // The measurement starts after the manager is set up, so the frame pool is not charged to the
  // store.
  const int64_t before = tavrintest::ResidentBytes();
  if (before < 0) TAVRIN_SKIP_OR_FAIL("/proc/self/statm cannot be read");
  VekZMemVirtual* store = NewStore(2, 64, capacity);
  ASSERT_NE(nullptr, store);
  EXPECT_EQ(capacity, store->GetHandleCapacity());
  // The limit of 64 MiB lies far below the full array, which leaves room for unrelated changes in
  // the memory of the process.
  EXPECT_LT(tavrintest::ResidentBytes() - before, kWhole / 4);
  // Pages beyond the first slots get handles as the page file grows.
  std::vector<int32_t> pages;
  for (int i = 0; i < 200; ++i) {
    const int32_t page = NewPage(store, static_cast<unsigned char>(i));
    // New slots must be handed out in order across each growth of the file, so page i has index i.
    ASSERT_EQ(i, page);
    pages.push_back(page);
  }
  // Three growths give 2 + 3 * 64 = 194 slots, too few for 200 pages, so a fourth takes the count
  // to 258.
  EXPECT_EQ(2 + 4 * 64, store->GetPageCount());
  // The pool has four frames, so most of these samples come back from the page file, from slots
  // added by different growths.
  for (int i = 0; i < 200; i += 37) EXPECT_EQ(Filled(static_cast<unsigned char>(i)), Bytes(store, pages[i])) << i;
}

}  // namespace
