// Writing dirty pages back in batches: what the page file holds after a flush or after victims
// are written back is what writing page by page gives, and a transfer that fails part way
// leaves dirty every page that did not reach its slot whole.
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "StoreFixture.h"
#include "VekZStatus.h"

namespace {

typedef VekZMemVirtualHandle H;

// Counts the page file's transfers (one Write or one WriteGather each).
class CountingFileIO : public VekZMemVirtualFileIO {
 public:
  int16_t Write(const void* buffer, uint32_t byteCount, uint64_t offset) override {
    ++m_Transfers;
    return VekZMemVirtualFileIO::Write(buffer, byteCount, offset);
  }
  int16_t WriteGather(const void* const* buffers, uint32_t count, uint32_t byteCount, uint64_t offset,
                      uint32_t* buffersWritten) override {
    ++m_Transfers;
    return VekZMemVirtualFileIO::WriteGather(buffers, count, byteCount, offset, buffersWritten);
  }
  int m_Transfers = 0;
};

// The process's file size limit for a scope, with the signal of a write past it ignored, so
// that such a write fails with EFBIG after writing what lies below the limit.
class StFileSizeLimit {
 public:
  explicit StFileSizeLimit(uint64_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_Old);
    m_OldSignal = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_Old;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    m_Set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~StFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_Old);
    signal(SIGXFSZ, m_OldSignal);
  }
  bool IsSet() const { return m_Set; }

 private:
  rlimit m_Old{};
  void (*m_OldSignal)(int) = nullptr;
  bool m_Set = false;
};

class WriteBackTest : public StoreTest {
 protected:
  // The bytes of page `index` in round `round`: differing in every byte, page and round.
  static std::vector<unsigned char> Pattern(int32_t index, int round, uint32_t page) {
    std::vector<unsigned char> bytes(page);
    for (uint32_t k = 0; k < page; ++k) bytes[k] = static_cast<unsigned char>(index * 31 + round * 101 + k * 7 + 1);
    return bytes;
  }
  static bool Put(VekZMemVirtual* store, int32_t index, const std::vector<unsigned char>& bytes) {
    void* frame = store->LockForModify(index, 1);
    if (!frame) return false;
    std::memcpy(frame, bytes.data(), bytes.size());
    return store->UnlockForModify(&index, frame, 1) == 0;
  }
  std::vector<unsigned char> PageFile(const std::string& name) const { return ReadFile(Path(name + ".vm0")); }
  // The slot of one page in the page file.
  std::vector<unsigned char> Slot(const std::string& name, int32_t index, uint32_t page) const {
    const std::vector<unsigned char> file = PageFile(name);
    const size_t at = size_t(index) * page;
    if (file.size() < at + page) return {};
    return std::vector<unsigned char>(file.begin() + long(at), file.begin() + long(at + page));
  }
};

struct FlushCase {
  const char* name;
  uint32_t page;
  int32_t pages;
  std::vector<int32_t> changed;  // pages written again after the first flush
  int32_t locked;                // a page locked for reading during the second flush, or -1
};

void PrintTo(const FlushCase& c, std::ostream* os) { *os << c.name; }

class FlushTable : public WriteBackTest, public ::testing::WithParamInterface<FlushCase> {};

// Two stores go through the same pages: one writes each dirty page on its own (WriteBlock),
// the other flushes (adjacent pages in one transfer). Their page files agree after both rounds.
TEST_P(FlushTable, BatchedFlushWritesWhatPageByPageWritingWrites) {
  const FlushCase& c = GetParam();
  InitManager(uint32_t(2 * c.pages + 2), c.page);
  CountingFileIO batchedIO;
  VekZMemVirtual* batched = m_Manager.Create(c.pages, Spec("Batched.tmp"), &batchedIO, 0, 0);
  VekZMemVirtual* single = m_Manager.Create(c.pages, Spec("Single.tmp"), nullptr, 0, 0);
  ASSERT_NE(nullptr, batched);
  ASSERT_NE(nullptr, single);
  for (VekZMemVirtual* store : {batched, single}) {
    for (int32_t i = 0; i < c.pages; ++i) {
      ASSERT_EQ(i, store->Alloc());
      ASSERT_TRUE(Put(store, i, Pattern(i, 0, c.page)));
    }
  }
  EXPECT_EQ(c.pages, batched->FlushDirtyBlock(-1));
  for (int32_t i = 0; i < c.pages; ++i) ASSERT_EQ(0, single->WriteBlock(i)) << i;
  EXPECT_EQ(0, batched->GetDirtyCount());
  EXPECT_EQ(PageFile("Single"), PageFile("Batched")) << "first round";
  EXPECT_EQ((c.pages + VekZMemVirtual::kWriteBackRun - 1) / VekZMemVirtual::kWriteBackRun, batchedIO.m_Transfers)
      << "adjacent pages go in transfers of up to " << VekZMemVirtual::kWriteBackRun;

  for (VekZMemVirtual* store : {batched, single}) {
    for (int32_t i : c.changed) ASSERT_TRUE(Put(store, i, Pattern(i, 1, c.page)));
    if (c.locked >= 0) {
      ASSERT_NE(nullptr, store->LockForReference(c.locked));
    }
  }
  EXPECT_EQ(int32_t(c.changed.size()), batched->FlushDirtyBlock(-1)) << "a locked page counts although it stays dirty";
  for (int32_t i : c.changed) EXPECT_EQ(i == c.locked ? VEKZ_ERR_PAGE_LOCKED : 0, single->WriteBlock(i)) << i;
  EXPECT_EQ(PageFile("Single"), PageFile("Batched")) << "second round";
  EXPECT_EQ(size_t(c.pages) * c.page, PageFile("Batched").size());
  for (int32_t i = 0; i < c.pages; ++i) {
    EXPECT_EQ(State(single, i), State(batched, i)) << i;
    EXPECT_EQ(i == c.locked ? H::STATE_DIRTY : H::STATE_CLEAN, State(batched, i)) << i;
  }
  if (c.locked >= 0) {
    ASSERT_EQ(0, batched->UnlockForReference(c.locked));
    ASSERT_EQ(0, single->UnlockForReference(c.locked));
  }
  EXPECT_EQ(0, m_Manager.Dispose(batched));
  EXPECT_EQ(0, m_Manager.Dispose(single));
}

INSTANTIATE_TEST_SUITE_P(
    WriteBack, FlushTable,
    ::testing::Values(
        // Pages apart from each other, a run of three and the last page of the file.
        FlushCase{"ApartAndTheLastPage", 64, 12, {0, 2, 5, 6, 7, 11}, -1},
        // A page size that is no power of two: slots straddle the file's blocks.
        FlushCase{"OddPageSize", 1000, 9, {1, 3, 4, 8}, -1},
        // A run longer than one transfer takes is cut, the rest going in the next one.
        FlushCase{"LongerThanOneTransfer", 64, 150, {3, 4, 5, 70, 71, 72, 73, 148, 149}, -1},
        // A locked page inside a run splits it and stays dirty.
        FlushCase{"ALockedPageInARun", 64, 10, {2, 3, 4, 5, 6, 9}, 4}),
    [](const ::testing::TestParamInfo<FlushCase>& info) { return std::string(info.param.name); });

// A flush limited to fewer pages than are dirty writes those it counts and resumes after them.
TEST_F(WriteBackTest, ALimitedFlushWritesTheCountedPagesOnly) {
  InitManager(16);
  VekZMemVirtual* store = NewStore(8);
  ASSERT_NE(nullptr, store);
  for (int32_t i = 0; i < 8; ++i) ASSERT_EQ(i, NewPage(store, static_cast<unsigned char>(0x40 + i)));
  EXPECT_EQ(5, store->FlushDirtyBlock(5));
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(i < 5 ? H::STATE_CLEAN : H::STATE_DIRTY, State(store, i)) << i;
  EXPECT_EQ(Filled(0x44), Slot("Pages", 4, kPage));
  EXPECT_EQ(Filled(0), Slot("Pages", 5, kPage)) << "not counted, not written";
  EXPECT_EQ(3, store->FlushDirtyBlock(-1));
  EXPECT_EQ(Filled(0x47), Slot("Pages", 7, kPage));
  EXPECT_EQ(8, store->GetPagesWritten());
}

// A pool full of dirty pages of one store: after a first write-back or two, each write-back
// takes the next victims along, adjacent slots in one transfer. Those stay dirty, with their
// slots current, until they are taken, which then needs no transfer. Every page written holds
// its bytes in its slot, none is written twice, and every page reads back as it was written.
TEST_F(WriteBackTest, AFullDirtyPoolWritesItsTailInBatches) {
  constexpr int32_t kFrames = 200;
  InitManager(kFrames);
  CountingFileIO io;
  VekZMemVirtual* store = m_Manager.Create(2 * kFrames, Spec(), &io, 0, 0);
  ASSERT_NE(nullptr, store);
  std::vector<std::vector<unsigned char>> bytes;
  for (int32_t i = 0; i < 2 * kFrames; ++i) {
    ASSERT_EQ(i, store->Alloc());
    bytes.push_back(Pattern(i, 0, kPage));
    ASSERT_TRUE(Put(store, i, bytes.back())) << i;
    if (i >= kFrames) {
      ASSERT_FALSE(Resident(store, i - kFrames)) << "one page taken for each new one";
      ASSERT_TRUE(Resident(store, i - kFrames + 1));
    }
  }
  EXPECT_EQ(kFrames, 2 * kFrames - store->GetDirtyCount()) << "the pages taken are clean, the rest dirty";
  int32_t written = 0;
  for (int32_t i = 0; i < 2 * kFrames; ++i) {
    const VekZMemVirtualHandle info = store->GetHandleInfo(i);
    if (i < kFrames) {
      EXPECT_EQ(H::STATE_CLEAN, info.m_State) << i;
    }
    if (info.m_State != H::STATE_CLEAN && !info.m_SlotCurrent) continue;
    ++written;
    EXPECT_EQ(bytes[size_t(i)], Slot("Pages", i, kPage)) << i;
  }
  EXPECT_EQ(written, store->GetPagesWritten()) << "no page written twice";
  EXPECT_LE(io.m_Transfers, 2 + kFrames / 32) << "in batches, not one transfer a page";
  for (int32_t i = 0; i < 2 * kFrames; ++i) EXPECT_EQ(bytes[size_t(i)], Bytes(store, i)) << i;
  EXPECT_EQ(0, m_Manager.Dispose(store)) << "before its file object goes";
}

// A page written ahead and then changed is written again when its turn comes; one written
// ahead and not changed is flushed without a transfer.
TEST_F(WriteBackTest, APageChangedAfterItWasWrittenAheadIsWrittenAgain) {
  constexpr int32_t kFrames = 8;
  InitManager(kFrames);
  CountingFileIO io;
  VekZMemVirtual* store = m_Manager.Create(2 * kFrames, Spec(), &io, 0, 0);
  ASSERT_NE(nullptr, store);
  for (int32_t i = 0; i < kFrames; ++i) ASSERT_EQ(i, NewPage(store, static_cast<unsigned char>(0x30 + i)));
  // Two single write-backs, then a batch with page 2 as the victim.
  void* held[3] = {m_Manager.AllocRealMem(), m_Manager.AllocRealMem(), m_Manager.AllocRealMem()};
  for (void* frame : held) ASSERT_NE(nullptr, frame);
  for (int32_t i = 3; i < kFrames; ++i) {
    ASSERT_EQ(H::STATE_DIRTY, State(store, i)) << i;
    ASSERT_EQ(1, store->GetHandleInfo(i).m_SlotCurrent) << i;
  }
  ASSERT_EQ(3, io.m_Transfers) << "two single write-backs and a batch";
  int32_t page = 3;
  ASSERT_TRUE(Write(store, &page, 0x99));
  EXPECT_EQ(0, store->GetHandleInfo(3).m_SlotCurrent);
  EXPECT_EQ(Filled(0x33), Slot("Pages", 3, kPage)) << "the slot holds the bytes written ahead";
  EXPECT_EQ(kFrames - 3, store->FlushDirtyBlock(-1));
  EXPECT_EQ(4, io.m_Transfers) << "only the changed page goes to the file";
  EXPECT_EQ(Filled(0x99), Slot("Pages", 3, kPage));
  EXPECT_EQ(0, store->GetDirtyCount());
  for (int32_t i = 4; i < kFrames; ++i) EXPECT_EQ(Filled(static_cast<unsigned char>(0x30 + i)), Slot("Pages", i, kPage)) << i;
  for (void* frame : held) m_Manager.FreeRealMem(frame);
  EXPECT_EQ(0, m_Manager.Dispose(store)) << "before its file object goes";
}

// A transfer that stops part way (the file size limit falls inside a page): the pages below
// the limit are clean, the page cut and those after it stay dirty, and a later flush writes
// them; the file then holds every page.
TEST_F(WriteBackTest, AFlushThatFailsPartWayLeavesTheRestDirty) {
  constexpr int32_t kPages = 20;
  InitManager(kPages);
  VekZMemVirtual* store = NewStore(kPages);
  ASSERT_NE(nullptr, store);
  for (int32_t i = 0; i < kPages; ++i) ASSERT_EQ(i, NewPage(store, static_cast<unsigned char>(0x10 + i)));
  {
    StFileSizeLimit limit(7 * kPage + 10);
    ASSERT_TRUE(limit.IsSet());
    EXPECT_EQ(kPages, store->FlushDirtyBlock(-1));
  }
  for (int32_t i = 0; i < kPages; ++i) EXPECT_EQ(i < 7 ? H::STATE_CLEAN : H::STATE_DIRTY, State(store, i)) << i;
  EXPECT_EQ(kPages - 7, store->GetDirtyCount());
  EXPECT_EQ(Filled(0x16), Slot("Pages", 6, kPage));
  EXPECT_EQ(kPages - 7, store->FlushDirtyBlock(-1));
  EXPECT_EQ(0, store->GetDirtyCount());
  for (int32_t i = 0; i < kPages; ++i) EXPECT_EQ(Filled(static_cast<unsigned char>(0x10 + i)), Slot("Pages", i, kPage)) << i;
}

// A victim whose write-back fails is not taken, and the batch it leads marks only the pages
// that reached their slots whole: with the limit below the victim's slot nothing is taken and
// nothing is marked; with it inside the batch the victim is taken and only the pages below
// the limit have current slots.
TEST_F(WriteBackTest, AVictimWhoseWriteBackFailsIsNotTaken) {
  constexpr int32_t kFrames = 16;
  InitManager(kFrames);
  VekZMemVirtual* store = NewStore(2 * kFrames);
  ASSERT_NE(nullptr, store);
  for (int32_t i = 0; i < kFrames; ++i) ASSERT_EQ(i, NewPage(store, static_cast<unsigned char>(0x20 + i)));
  // Two single write-backs, their frames kept: the next one takes the following victims along.
  void* held[2] = {m_Manager.AllocRealMem(), m_Manager.AllocRealMem()};
  ASSERT_NE(nullptr, held[0]);
  ASSERT_NE(nullptr, held[1]);
  ASSERT_FALSE(Resident(store, 0));
  ASSERT_FALSE(Resident(store, 1));
  const int32_t dirty = store->GetDirtyCount();
  ASSERT_EQ(kFrames - 2, dirty);
  {
    StFileSizeLimit limit(2 * kPage);  // the oldest resident page is page 2
    ASSERT_TRUE(limit.IsSet());
    EXPECT_EQ(nullptr, m_Manager.AllocRealMem()) << "no page could be written back";
  }
  EXPECT_EQ(dirty, store->GetDirtyCount()) << "nothing counted as written";
  for (int32_t i = 2; i < kFrames; ++i) EXPECT_TRUE(Resident(store, i)) << i;
  {
    StFileSizeLimit limit(5 * kPage + 1);  // pages 2, 3 and 4 reach their slots
    ASSERT_TRUE(limit.IsSet());
    void* frame = m_Manager.AllocRealMem();
    ASSERT_NE(nullptr, frame);
    m_Manager.FreeRealMem(frame);
  }
  EXPECT_FALSE(Resident(store, 2));
  EXPECT_EQ(H::STATE_CLEAN, State(store, 2));
  EXPECT_EQ(dirty - 1, store->GetDirtyCount());
  for (int32_t i = 3; i < kFrames; ++i) {
    EXPECT_EQ(H::STATE_DIRTY, State(store, i)) << i;
    EXPECT_EQ(i < 5 ? 1 : 0, store->GetHandleInfo(i).m_SlotCurrent) << i << ": only pages written whole are current";
  }
  for (int32_t i = 2; i < 5; ++i) EXPECT_EQ(Filled(static_cast<unsigned char>(0x20 + i)), Slot("Pages", i, kPage)) << i;
  m_Manager.FreeRealMem(held[0]);
  m_Manager.FreeRealMem(held[1]);
  for (int32_t i = 0; i < kFrames; ++i) EXPECT_EQ(Filled(static_cast<unsigned char>(0x20 + i)), Bytes(store, i)) << i;
}

}  // namespace
