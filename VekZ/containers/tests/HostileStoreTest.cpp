// Reopening refuses state and page files that do not describe a whole store, and page
// files past 4 GiB keep every page in its own slot.
#include <sys/statvfs.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "StoreFixture.h"
#include "VekZFileTesting.h"
#include "VekZStatus.h"

namespace {

// The count is passed apart from the slots so that a case can make the two disagree. StateFile(1,
// 3, {{1, 1}, {1, 1}}) gives 8 + 2 * 8 = 24 bytes, while a count of 3 calls for 32.
std::vector<unsigned char> StateFile(uint32_t version, uint32_t count, const std::vector<std::pair<uint32_t, uint32_t>>& slots) {
  std::vector<unsigned char> bytes;
  // Shifting writes the low byte first whatever the byte order of the host: 0x107 becomes 07 01 00
  // 00.
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  put(version);
  put(count);
  for (auto& s : slots) {
    put(s.first);
    put(s.second);
  }
  return bytes;
}

struct HostileCase {
  const char* name;
  std::vector<unsigned char> state;  // empty: no state file
  int64_t pageFileBytes;  // -1: no page file
  int16_t expected;
};

// GoogleTest finds this overload through the argument's type and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileStore : public StoreTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileStore, IsRefusedWithNothingOpened) {
  const HostileCase& c = GetParam();
  InitManager(4);
  if (!c.state.empty()) WriteFile(Path("Pages.vm1"), c.state);
  // Only the length of the page file matters to these cases, so its contents are one repeated
  // byte.
  if (c.pageFileBytes >= 0) WriteFile(Path("Pages.vm0"), std::vector<unsigned char>(size_t(c.pageFileBytes), 0x5A));
  // A store built directly on the manager shows the error code; Open on the manager, tried below
  // with the same files, answers a refusal with a null pointer alone.
  VekZMemVirtual store(&m_Manager);
  EXPECT_EQ(c.expected, store.Open(Spec(), nullptr, 0, 0));
  // After a refusal the object must look like one that was never opened: no pages, no handles, no
  // file, no page to lock.
  EXPECT_EQ(0, store.GetPageCount());
  EXPECT_EQ(0, store.GetHandleCapacity()) << "no handle array";
  EXPECT_EQ(VEKZ_ERR_PAGE_FILE_NOT_OPEN, store.FlushFileBuffers()) << "no page file open";
  EXPECT_EQ(nullptr, store.LockForReference(0));
  EXPECT_EQ(nullptr, m_Manager.Open(Spec(), nullptr, 0, 0));
  EXPECT_EQ(0, m_Manager.GetStoreCount());
  EXPECT_TRUE(c.pageFileBytes < 0 || Exists(Path("Pages.vm0"))) << "a refused store deletes nothing";
}

constexpr int64_t P = StoreTest::kPage;

// Wrong sizes give the length code, wrong values the version code, and an absent file the missing
// code. HugeCount times eight bytes per slot does not fit in 32 bits, so a size check done in 32
// bits would wrap. NegativeCount is -16 when read as signed.
INSTANTIATE_TEST_SUITE_P(
    Reopen, HostileStore,
    ::testing::Values(
        // Why each is refused:
        HostileCase{"NoStateFile", {}, -1, VEKZ_ERR_PAGE_FILE_MISSING},
        HostileCase{"HeaderCutShort", {1, 0, 0, 0, 2, 0}, 2 * P, VEKZ_ERR_PAGE_FILE_LENGTH},
        HostileCase{"Version2", StateFile(2, 0, {}), 0, VEKZ_ERR_STATE_VERSION},
        HostileCase{"EntriesCutShort", StateFile(1, 3, {{1, 1}, {1, 1}}), 3 * P, VEKZ_ERR_PAGE_FILE_LENGTH},
        HostileCase{"TrailingBytes", [] { auto s = StateFile(1, 1, {{1, 1}}); s.push_back(0); return s; }(), P,
                    VEKZ_ERR_PAGE_FILE_LENGTH},
        HostileCase{"HugeCount", StateFile(1, 0x7FFFFFFF, {{1, 1}}), P, VEKZ_ERR_PAGE_FILE_LENGTH},
        HostileCase{"NegativeCount", StateFile(1, 0xFFFFFFF0u, {}), 0, VEKZ_ERR_STATE_VERSION},
        HostileCase{"StateThree", StateFile(1, 2, {{1, 1}, {3, 1}}), 2 * P, VEKZ_ERR_STATE_VERSION},
        HostileCase{"StateByteSeven", StateFile(1, 1, {{0x107, 1}}), P, VEKZ_ERR_STATE_VERSION},
        HostileCase{"NegativeReferences", StateFile(1, 2, {{1, 1}, {1, 0xFFFFFFFFu}}), 2 * P, VEKZ_ERR_STATE_VERSION},
        HostileCase{"PageFileOnePageShort", StateFile(1, 3, {{1, 1}, {1, 1}, {0, 0}}), 2 * P, VEKZ_ERR_PAGE_FILE_LENGTH},
        HostileCase{"PageFileOnePageLong", StateFile(1, 1, {{1, 1}}), 2 * P, VEKZ_ERR_PAGE_FILE_LENGTH},
        HostileCase{"NoPageFile", StateFile(1, 1, {{1, 1}}), -1, VEKZ_ERR_PAGE_FILE_MISSING}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// The counterpart to the refused cases: a table whose size and values agree is accepted. The
// capacity asked for, 4, is larger than the two slots in the file and decides the handle capacity.
TEST_F(StoreTest, AStateByteWithZeroUpperBytesIsRead) {
  InitManager(4);
  WriteFile(Path("Pages.vm1"), StateFile(1, 2, {{1, 2}, {0, 0}}));
  WriteFile(Path("Pages.vm0"), std::vector<unsigned char>(2 * kPage, 0x33));
  VekZMemVirtual* store = m_Manager.Open(Spec(), nullptr, 0, 4);
  ASSERT_NE(nullptr, store);
  EXPECT_EQ(4, store->GetHandleCapacity());
  EXPECT_EQ(1, store->GetAllocatedCount());
  EXPECT_EQ(2, store->GetHandleInfo(0).m_RefCount);
  EXPECT_EQ(Filled(0x33), Bytes(store, 0));
}

// Room for a sparse file just past 4 GiB in the test folder.
bool SparseRoom(const std::string& folder) {
  struct statvfs st;
  // Holes in a sparse file take no blocks, so 64 MiB free is enough and 4 GiB is not asked for.
  // The cast comes before the multiplication so that the product is formed in 64 bits.
  return statvfs(folder.c_str(), &st) == 0 && uint64_t(st.f_bavail) * st.f_frsize > (64u << 20);
}

TEST_F(StoreTest, PagesPast4GiBKeepTheirOwnSlots) {
  if (!SparseRoom(m_Root)) GTEST_SKIP() << "no room for a sparse file in " << m_Root;
  // The low 32 bits of this value are zero, so an offset cut to 32 bits would land on slot 0.
  const uint64_t fourGiB = uint64_t{1} << 32;
  VekZMemVirtualFileIO io;
  // Create turns down a starting size of 4 GiB, so the file starts with one page and is grown. The
  // second Create under the same name also shows that the refused one left no file behind, since
  // an existing file is refused.
  ASSERT_EQ(VEKZ_ERR_PAGE_FILE_TOO_LARGE, io.Create(Spec("big"), fourGiB));
  ASSERT_EQ(0, io.Create(Spec("big"), kPage));
  if (io.Expand(fourGiB + 2 * kPage) != 0) GTEST_SKIP() << "the file system refuses a file past 4 GiB";
  EXPECT_EQ(fourGiB + 2 * kPage, io.GetSize());
  EXPECT_EQ(fourGiB + 2 * kPage, std::filesystem::file_size(Path("big")));
  EXPECT_EQ(VEKZ_ERR_PAGE_FILE_SHRINK, io.Expand(fourGiB));
  std::vector<unsigned char> low = Filled(0x01), high = Filled(0x02), back(kPage);
  ASSERT_EQ(0, io.Write(low.data(), kPage, 0));
  // With a truncated offset this write would replace the page at 0, and the read of slot 0 below
  // would return 0x02 bytes.
  ASSERT_EQ(0, io.Write(high.data(), kPage, fourGiB));
  ASSERT_EQ(0, io.Read(back.data(), kPage, 0));
  EXPECT_EQ(low, back) << "slot 0 is not slot 4 GiB";
  ASSERT_EQ(0, io.Read(back.data(), kPage, fourGiB));
  EXPECT_EQ(high, back);
  ASSERT_EQ(0, io.Close());

  VekZMemVirtualFileIO reopened;
  EXPECT_EQ(VEKZ_ERR_PAGE_FILE_LENGTH, reopened.Open(Spec("big"), 2 * kPage))
      << "a length 4 GiB longer is not the same length";
  EXPECT_FALSE(reopened.IsOpen());
  // The object whose Open was just refused can be used again for a correct one.
  EXPECT_EQ(0, reopened.Open(Spec("big"), fourGiB + 2 * kPage));
  reopened.Close();
  unlink(Path("big").c_str());
}

TEST_F(StoreTest, BackingFileBasics) {
  VekZMemVirtualFileIO io;
  std::vector<unsigned char> buf(8);
  EXPECT_EQ(VEKZ_ERR_PAGE_FILE_NOT_OPEN, io.Read(buf.data(), 8, 0));
  EXPECT_EQ(VEKZ_ERR_PAGE_FILE_NOT_OPEN, io.Expand(8));
  EXPECT_EQ(VEKZ_ERR_PAGE_FILE_NOT_OPEN_CLOSE, io.Close());
  EXPECT_EQ(VEKZ_ERR_PAGE_FILE_MISSING, io.Open(Spec("none"), VekZMemVirtualFileIO::kAnySize));
  WriteFile(Path("kept"), {1, 2, 3});
  EXPECT_EQ(VEKZ_ERR_PAGE_FILE_EXISTS, io.Create(Spec("kept"), 8));
  EXPECT_EQ((std::vector<unsigned char>{1, 2, 3}), ReadFile(Path("kept")));
  ASSERT_EQ(0, io.Open(Spec("kept"), VekZMemVirtualFileIO::kAnySize));
  EXPECT_EQ(3u, io.GetSize());
  EXPECT_EQ(VEKZ_ERR_PAGE_FILE_OPEN, io.Open(Spec("kept"), 3));
  // Growing to the present size is accepted; only a smaller size counts as shrinking.
  EXPECT_EQ(0, io.Expand(3));
  // Sequential transfers at the current position.
  unsigned char one = 0;
  ASSERT_EQ(0, io.Read(&one, 1, 0));
  ASSERT_EQ(0, io.Read(&one, 1, VekZMemVirtualFileIO::kCurrentPosition));
  EXPECT_EQ(2, one);
  const unsigned char tail[2] = {8, 9};
  // The two one-byte reads left the position at 2, so this write replaces the byte 3 and adds one
  // more, making the file four bytes long.
  ASSERT_EQ(0, io.Write(tail, 2, VekZMemVirtualFileIO::kCurrentPosition));
  EXPECT_EQ((std::vector<unsigned char>{1, 2, 8, 9}), ReadFile(Path("kept")));
  EXPECT_EQ(VEKZ_ERR_FILE_EOF, io.Read(buf.data(), 8, 0));

  // Copies in 16384-byte chunks; an empty file gives an empty copy.
  VekZMemVirtualFileIO big;
  // 40000 bytes are two full chunks of 16384 and a last one of 7232, so the copy loop meets both a
  // full and a partial chunk.
  ASSERT_EQ(0, big.Create(Spec("40000"), 40000));
  std::vector<unsigned char> pattern(40000);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<unsigned char>(i * 7);
  ASSERT_EQ(0, big.Write(pattern.data(), 40000, 0));
  ASSERT_EQ(0, big.CopyToFile(Spec("copy")));
  EXPECT_EQ(pattern, ReadFile(Path("copy")));
  VekZMemVirtualFileIO empty;
  ASSERT_EQ(0, empty.Create(Spec("empty"), 0));
  // The target still holds the 40000 bytes of the first copy. Unlike Create, CopyToFile replaces
  // an existing file, and nothing of the old contents may remain.
  ASSERT_EQ(0, empty.CopyToFile(Spec("copy")));
  EXPECT_TRUE(ReadFile(Path("copy")).empty());
  EXPECT_TRUE(Exists(Path("copy")));
  // A copy whose close reports a lost write is a failure, and the copy goes.
  vekzfiletesting::FailNextClose(-36);
  // The result is kept in a variable so that the close hook is reset before anything is checked or
  // closed.
  const int16_t lost = big.CopyToFile(Spec("lost"));
  vekzfiletesting::FailNextClose(0);
  EXPECT_NE(0, lost);
  EXPECT_FALSE(Exists(Path("lost")));
  // The failed copy must leave its source open and at its full size.
  EXPECT_EQ(0, big.Refresh());
  EXPECT_EQ(40000u, big.GetSize());
}

}  // namespace
