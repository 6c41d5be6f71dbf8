/*
 * Exercises block-paged virtual memory backed by a temporary file, comparing what a lock gives in
 * memory with the bytes read straight from that file. The fixture gives a test its own base folder
 * and a pool of two 64-byte blocks, so locking a third block forces one out. Helpers lock, fill,
 * mark dirty and unlock; eviction, a flush or idle time then moves the block to the file. The pool
 * and the base folder are shared by the objects, so results hang on the exact order of locks, and
 * a probe such as Purge can change the state it asks about.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "PowerPlant.h"
#include "VekMVirtualMemory.h"
#include "VekYFileGuard.h"
#include "VekYFolderRegistry.h"
#include "tOSXFileSpec.h"
#include "TestFiles.h"

namespace {

// Must stay within 255, because the serialisation test lists it as one byte of the header, and
// stay 32 bits wide, because it is streamed directly as the four-byte block length.
constexpr uint32_t kVmTestBlock = 64;

// The bytes of block i of a file (empty when the file is shorter).
std::vector<uint8_t> VmTestFileBlock(const std::string& path, uint32_t i) {
  std::vector<uint8_t> all = tavrintest::ReadFileBytes(path);
  // Block 2 needs a file of at least 192 bytes. An empty result never equals a 64-byte
  // expectation, so a short file fails the comparison instead of being read past its end.
  if (all.size() < (i + 1) * kVmTestBlock) return {};
  return std::vector<uint8_t>(all.begin() + i * kVmTestBlock, all.begin() + (i + 1) * kVmTestBlock);
}

std::vector<uint8_t> VmTestFilled(uint8_t value) { return std::vector<uint8_t>(kVmTestBlock, value); }

// Locks block i, fills it with value, marks it dirty and unlocks it.
void VmTestWrite(VekMVirtualMemory& vm, uint32_t i, uint8_t value) {
  void* p = vm.Lock(i);
  ASSERT_NE(p, nullptr);
  std::memset(p, value, kVmTestBlock);
  vm.Dirty(i, true);
  vm.Unlock(i);
}

std::vector<uint8_t> VmTestBlockBytes(VekMVirtualMemory& vm, uint32_t i) {
  void* p = vm.Lock(i);
  if (!p) return {};
  std::vector<uint8_t> out(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + kVmTestBlock);
  vm.Unlock(i);
  return out;
}

uint32_t VmTestSerialOf(const VekMVirtualMemory& vm) {
  const std::string& path = vm.GetPath();
  const size_t at = path.find("CanvasTemp#");
  // The searched text is 11 characters long, so the digits start at at + 11.
  return at == std::string::npos ? 0xFFFFFFFFu : uint32_t(std::stoul(path.substr(at + 11)));
}

void VmTestIdle() {
  EventRecord event{};
  LPeriodical::DevoteTimeToIdlers(event);
}

// A pool of `capacity` blocks of 64 bytes, and a base folder of its own registered with the
// folder registry.
class VirtualMemoryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vekm-vm-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_folder = pattern;
    FSRef ref;
    ASSERT_TRUE(vekyplatform::MakeFSRef(m_folder, &ref));
    int16_t vRefNum = 0;
    int32_t dirID = 0;
    ASSERT_TRUE(VekYFolderRegistry::GetFolderNumbers(ref, &vRefNum, &dirID));
    VekMVirtualMemory::SetBaseFolder(vRefNum, dirID);
    Install(2);
  }
  void TearDown() override {
    VekMVirtualMemory::UninstallMemoryAllocator();
    VekMVirtualMemory::SetBaseFolder(0, 0);
    ::rmdir(m_folder.c_str());  // fails, and the test says so, when a file was left
    struct stat st;
    EXPECT_NE(::stat(m_folder.c_str(), &st), 0) << "temporary files left in " << m_folder;
  }
  void Install(uint32_t capacity) {
    // No pointer is kept here, so the allocator belongs to the class from this call on. A test may
    // call Install again to swap the pool from SetUp for one of another size.
    VekMVirtualMemory::InstallMemoryAllocator(new VekMSimpleAllocator(kVmTestBlock, capacity));
  }
  std::string m_folder;
};

// Gives the code of an LException, or 0 when the call returns normally, so comparing with a
// nonzero code also fails if nothing was thrown. Other exceptions pass through.
int32_t VmTestCode(const std::function<void()>& call) {
  try {
    call();
  } catch (const LException& e) {
    return e.GetErrorCode();
  }
  return 0;
}

TEST(VirtualMemoryPool, ConstructingWithoutAPoolThrowsNilP) {
  VekMVirtualMemory::UninstallMemoryAllocator();
  EXPECT_EQ(VmTestCode([] { VekMVirtualMemory vm(4); }), kPPErrNilP);
}

TEST_F(VirtualMemoryFixture, EveryBlockOperationRefusesABlockPastTheCount) {
  VekMVirtualMemory vm(3);
  // Block 3 is the first past a count of 3. 0xFFFFFFFF catches a check written as i + 1 <= count,
  // where the sum wraps to 0.
  const std::vector<std::function<void()>> calls = {
      [&] { vm.Lock(3); },  [&] { vm.Unlock(3); },       [&] { vm.Dirty(3, true); },
      [&] { vm.Flush(3); }, [&] { vm.Purge(3); },        [&] { vm.Lock(0xFFFFFFFFu); },
  };
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(VmTestCode(calls[i]), kPPErrAssert) << "call " << i;
}

TEST_F(VirtualMemoryFixture, TheFileLivesInTheBaseFolderWithTheBlocksLength) {
  std::string path;
  {
    VekMVirtualMemory vm(5);
    path = vm.GetPath();
    EXPECT_EQ(path.rfind(m_folder + "/\rCanvasTemp#", 0), 0u) << path;
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5 * off_t(kVmTestBlock));
    EXPECT_EQ(st.st_mode & 077, 0u) << "the file is private";
    EXPECT_EQ(VmTestBlockBytes(vm, 4), VmTestFilled(0));
    // Numbers go on from one object to the next.
    VekMVirtualMemory next(1);
    EXPECT_EQ(VmTestSerialOf(next), VmTestSerialOf(vm) + 1);
  }
  struct stat st;
  EXPECT_NE(::stat(path.c_str(), &st), 0) << "the destructor deletes the file";
}

TEST_F(VirtualMemoryFixture, AFileAlreadyUnderTheNextNameIsLeftAlone) {
  uint32_t serial;
  {
    VekMVirtualMemory first(1);
    serial = VmTestSerialOf(first);
  }
  const std::string leftover = m_folder + "/\rCanvasTemp#" + std::to_string(serial + 1);
  {
    std::ofstream out(leftover, std::ios::binary);
    out << "user data";
  }
  {
    VekMVirtualMemory vm(2);
    EXPECT_EQ(VmTestSerialOf(vm), serial + 1);
    EXPECT_NE(vm.GetPath(), leftover);
    VmTestWrite(vm, 0, 0xAB);
  }
  // Read after the object is gone, so damage done by its destructor would show too. The leftover
  // must then be removed, or TearDown could not remove the folder.
  const std::vector<uint8_t> bytes = tavrintest::ReadFileBytes(leftover);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "user data");
  ::unlink(leftover.c_str());
}

TEST_F(VirtualMemoryFixture, TheBaseFolderComesFromTheFolderRegistry) {
  VekMVirtualMemory::SetBaseFolder(30000, 987654);
  EXPECT_EQ(VmTestCode([] { VekMVirtualMemory vm(1); }), kPPErrAssert) << "unknown numbers";
  VekMVirtualMemory::SetBaseFolder(0, 0);
  const std::string work = vekyplatform::PrivateWorkFolder();
  ASSERT_FALSE(work.empty());
  VekMVirtualMemory vm(1);
  EXPECT_EQ(vm.GetPath().rfind(work + "/\rCanvasTemp#", 0), 0u) << "0, 0 is the private work folder";
}

TEST_F(VirtualMemoryFixture, AnObjectThatOutlivesItsPoolLeavesTheNewPoolAlone) {
  auto vm = std::make_unique<VekMVirtualMemory>(2);
  ASSERT_NE(vm->Lock(0), nullptr);
  vm->Unlock(0);
  Install(2);
  // The object stays tied to the pool it was made under, so block 1 gets no memory although the
  // new pool is free.
  EXPECT_EQ(vm->Lock(1), nullptr);
  vm.reset();  // gives nothing back to the new pool
  VekMVirtualMemory fresh(2);
  EXPECT_NE(fresh.Lock(0), nullptr);
  EXPECT_NE(fresh.Lock(1), nullptr);
  fresh.Unlock(0);
  fresh.Unlock(1);
}

TEST_F(VirtualMemoryFixture, ADirtyBlockIsWrittenAtTheNextIdleTimeAndNotBefore) {
  VekMVirtualMemory vm(3);
  // Block 2 is written before block 1, so that flushing by number can be told from flushing by
  // age. Both fit in the pool, so neither is forced out early.
  VmTestWrite(vm, 2, 0x22);
  VmTestWrite(vm, 1, 0x11);
  EXPECT_EQ(VmTestFileBlock(vm.GetPath(), 1), VmTestFilled(0));
  EXPECT_EQ(VmTestFileBlock(vm.GetPath(), 2), VmTestFilled(0));
  // One block an idle call, the lowest-numbered first.
  VmTestIdle();
  EXPECT_EQ(VmTestFileBlock(vm.GetPath(), 1), VmTestFilled(0x11));
  EXPECT_EQ(VmTestFileBlock(vm.GetPath(), 2), VmTestFilled(0));
  VmTestIdle();
  EXPECT_EQ(VmTestFileBlock(vm.GetPath(), 2), VmTestFilled(0x22));
  // A locked dirty block waits for its unlock.
  void* p = vm.Lock(0);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0x33, kVmTestBlock);
  vm.Dirty(0, true);
  EXPECT_FALSE(vm.Flush(0));
  VmTestIdle();
  EXPECT_EQ(VmTestFileBlock(vm.GetPath(), 0), VmTestFilled(0));
  vm.Unlock(0);
  EXPECT_TRUE(vm.AutoFlush());
  EXPECT_EQ(VmTestFileBlock(vm.GetPath(), 0), VmTestFilled(0x33));
  EXPECT_FALSE(vm.AutoFlush()) << "nothing left to write";
}

TEST_F(VirtualMemoryFixture, APoolOfTwoDropsTheLeastRecentlyLockedBlockWritingItFirst) {
  VekMVirtualMemory vm(3);
  VmTestWrite(vm, 0, 0xA0);
  VmTestWrite(vm, 1, 0xA1);
  EXPECT_EQ(VmTestFileBlock(vm.GetPath(), 0), VmTestFilled(0));
  ASSERT_NE(vm.Lock(2), nullptr);
  vm.Unlock(2);
  // Block 0 went out (written first); 1 and 2 are in memory.
  EXPECT_EQ(VmTestFileBlock(vm.GetPath(), 0), VmTestFilled(0xA0));
  EXPECT_FALSE(vm.Purge(0)) << "not in memory any more";
  EXPECT_EQ(VmTestFileBlock(vm.GetPath(), 1), VmTestFilled(0)) << "block 1 is still only in memory";
  // Locking it again reads it back from the file.
  EXPECT_EQ(VmTestBlockBytes(vm, 0), VmTestFilled(0xA0));
  // Reading block 0 back pushed out block 1, the older of 1 and 2, so 0xA1 was written then and
  // comes from the file now.
  EXPECT_EQ(VmTestBlockBytes(vm, 1), VmTestFilled(0xA1));
}

TEST_F(VirtualMemoryFixture, LockingAgainMovesABlockToTheFrontOfTheHistory) {
  VekMVirtualMemory vm(3);
  VmTestWrite(vm, 0, 1);
  VmTestWrite(vm, 1, 2);
  EXPECT_EQ(VmTestBlockBytes(vm, 0), VmTestFilled(1));  // 0 is now the most recent
  ASSERT_NE(vm.Lock(2), nullptr);
  vm.Unlock(2);
  // Without the move, block 0 would be the oldest and would have gone instead. Purge answers false
  // for a block that is not in memory, which makes it usable as a probe, but a true answer means
  // the block has just been dropped.
  EXPECT_FALSE(vm.Purge(1)) << "block 1 was the one dropped";
  EXPECT_TRUE(vm.Purge(0));
  EXPECT_EQ(VmTestBlockBytes(vm, 1), VmTestFilled(2));
}

TEST_F(VirtualMemoryFixture, APoolOfOneWithItsBlockLockedGivesNoOther) {
  Install(1);
  VekMVirtualMemory vm(2);
  ASSERT_NE(vm.Lock(0), nullptr);
  EXPECT_EQ(vm.Lock(1), nullptr);
  vm.Unlock(0);
  EXPECT_NE(vm.Lock(1), nullptr);
  vm.Unlock(1);
}

TEST_F(VirtualMemoryFixture, PurgingAcrossObjects) {
  VekMVirtualMemory a(2), b(2);
  EXPECT_FALSE(VekMVirtualMemory::AutoPurge()) << "nothing in memory";
  VmTestWrite(a, 0, 0x5A);
  VmTestWrite(b, 1, 0x5B);
  // b's lock of another block drops a's, the least recent of any object.
  EXPECT_NE(b.Lock(0), nullptr);
  b.Unlock(0);
  EXPECT_EQ(VmTestFileBlock(a.GetPath(), 0), VmTestFilled(0x5A));
  EXPECT_FALSE(a.Purge(0));
  EXPECT_TRUE(VekMVirtualMemory::AutoPurge());  // b's block 1, written first
  EXPECT_EQ(VmTestFileBlock(b.GetPath(), 1), VmTestFilled(0x5B));
  EXPECT_FALSE(b.Purge(1));
  // A locked block is not purged.
  ASSERT_NE(b.Lock(1), nullptr);
  EXPECT_FALSE(b.Purge(1));
  b.Unlock(1);
  EXPECT_TRUE(b.Purge(1));
  // Only b's block 0 is left, so this call takes it and the next one finds nothing.
  EXPECT_TRUE(VekMVirtualMemory::AutoPurge());
  EXPECT_FALSE(VekMVirtualMemory::AutoPurge());
}

TEST_F(VirtualMemoryFixture, AStreamOfAnotherBlockSizeIsSteppedOver) {
  LDataStream stream;
  // Block size 32 does not match the pool's 64. The three blocks of 32 make 96 bytes, which must
  // be skipped along with the 8-byte header, so that the reader resumes at 104.
  stream << uint32_t(32) << uint32_t(3);
  std::vector<uint8_t> blocks(96, 7);
  stream.WriteBlock(blocks.data(), 96);
  stream << uint32_t(0xFEEDFACE);
  stream.SetMarker(0, fsFromStart);
  EXPECT_EQ(VekMVirtualMemory::CreateFromStream(stream), nullptr);
  EXPECT_EQ(stream.GetMarker(), 8 + 96);
  uint32_t after = 0;
  stream >> after;
  EXPECT_EQ(after, 0xFEEDFACEu);
}

TEST_F(VirtualMemoryFixture, SerialisedObjectsComeBackEqualWhereverTheirBlocksWere) {
  Install(3);
  VekMVirtualMemory vm(5);
  for (uint32_t i = 0; i < 5; ++i) VmTestWrite(vm, i, uint8_t(0x10 + i));
  // Now blocks 0 and 1 are only in the file, 2 to 4 in memory and dirty; write one back.
  EXPECT_TRUE(vm.Flush(3));
  LDataStream stream;
  vm.Serialize(stream);
  ASSERT_EQ(stream.GetLength(), int32_t(8 + 5 * kVmTestBlock));
  const std::vector<uint8_t>& bytes = stream.GetBytesVector();
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
            (std::vector<uint8_t>{0, 0, 0, kVmTestBlock, 0, 0, 0, 5}));
  stream.SetMarker(0, fsFromStart);
  std::unique_ptr<VekMVirtualMemory> back(VekMVirtualMemory::CreateFromStream(stream));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetBlockCount(), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    // The file is compared before anything is locked, because a lock would bring the block into
    // memory and the Purge check would no longer mean anything.
    EXPECT_EQ(VmTestFileBlock(back->GetPath(), i), VmTestFilled(uint8_t(0x10 + i))) << "the blocks are in its file";
    EXPECT_FALSE(back->Purge(i)) << "and not in memory";
  }
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(VmTestBlockBytes(*back, i), VmTestFilled(uint8_t(0x10 + i)));
}

TEST_F(VirtualMemoryFixture, AStreamShorterThanItsBlocksMakesNothing) {
  uint32_t serial;
  {
    VekMVirtualMemory first(1);
    serial = VmTestSerialOf(first);
  }
  struct Case {
    uint32_t count;
    uint32_t present;  // blocks of bytes actually in the stream
  };
  // The streams promise 192, 64 and 67,108,864 bytes but hold 128, 0 and 256. The last shows that
  // a huge count is refused by length and not by trying to make the file.
  for (const Case& c : {Case{3, 2}, Case{1, 0}, Case{0x00100000u, 4}}) {
    LDataStream stream;
    stream << kVmTestBlock << c.count;
    std::vector<uint8_t> bytes(c.present * kVmTestBlock, 9);
    if (!bytes.empty()) stream.WriteBlock(bytes.data(), int32_t(bytes.size()));
    stream.SetMarker(0, fsFromStart);
    EXPECT_EQ(VmTestCode([&] { delete VekMVirtualMemory::CreateFromStream(stream); }), eofErr) << c.count;
  }
  VekMVirtualMemory next(1);
  EXPECT_EQ(VmTestSerialOf(next), serial + 1) << "no temporary file was made for a short stream";
}

TEST_F(VirtualMemoryFixture, DuplicateCopiesEveryBlockWhereverItWas) {
  VekMVirtualMemory vm(4);
  for (uint32_t i = 0; i < 4; ++i) VmTestWrite(vm, i, uint8_t(0xC0 + i));
  // The pool is full here, with blocks 2 and 3 dirty and 0 and 1 in the file. The copy must be
  // made without displacing those two, or the flushes at the end would find the source already
  // written out.
  std::unique_ptr<VekMVirtualMemory> copy(vm.Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetBlockCount(), 4u);
  EXPECT_NE(copy->GetPath(), vm.GetPath());
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(VmTestFileBlock(copy->GetPath(), i), VmTestFilled(uint8_t(0xC0 + i)));
    EXPECT_FALSE(copy->Flush(i)) << "the copy's blocks are clean";
  }
  // The source still has its two dirty blocks in memory.
  EXPECT_TRUE(vm.Flush(2));
  EXPECT_TRUE(vm.Flush(3));
}

TEST_F(VirtualMemoryFixture, InstallingAgainDeletesEveryTemporaryFile) {
  std::string path;
  // No object owns this file, so no destructor would delete it; its removal below can come only
  // from the install.
  ASSERT_TRUE(VekMVirtualMemory::CreateAndGetTemporaryFile(path, false));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  Install(2);
  EXPECT_NE(::stat(path.c_str(), &st), 0);
}

}  // namespace
