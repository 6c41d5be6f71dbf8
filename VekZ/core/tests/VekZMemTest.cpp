/*
 * Checks the memory layer from two sides: an allocator subclass that logs the frees and resizes
 * reaching the primitives, and the static scratch-block and check-code functions. The allocator
 * tests hand out blocks, then compare the log and the record count with what a free or resize
 * should have caused. The scratch block is shared by the whole process, so a test has to return
 * what it borrows or later pointer comparisons fail. Check codes are compared with an XOR computed
 * here word by word.
 */
#include "VekZMem.h"
#include "VekZMemAlloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Records what reaches the primitives; can be told to refuse resizing.
class CountingAlloc : public VekZMemAlloc {
 public:
  // Empties the records while the overrides and the log still exist; from the base destructor,
  // virtual calls would no longer reach this class.
  ~CountingAlloc() override { AutomaticAllFree(); }
  void FreeInternal(void* block, uint32_t size) override {
    freed.push_back(block);
    VekZMemAlloc::FreeInternal(block, size);
  }
  void* ReallocInternal(void* block, uint32_t newSize, uint32_t oldSize) override {
    // Noted before the refusal is decided, so a refused resize updates it too.
    lastOldSize = oldSize;
    return refuseRealloc ? nullptr : VekZMemAlloc::ReallocInternal(block, newSize, oldSize);
  }
  std::vector<void*> freed;
  bool refuseRealloc = false;
  uint32_t lastOldSize = 0;
};

TEST(VekZMemAlloc, FreeAndAutomaticAllFreeTouchOnlyRecordedBlocks) {
  CountingAlloc a;
  void* b1 = a.Alloc(16);
  void* b2 = a.Alloc(32);
  void* b3 = a.Alloc(48);
  ASSERT_TRUE(b1 && b2 && b3);
  EXPECT_EQ(a.GetBlockNum(), 3);
  a.Free(b2);
  EXPECT_EQ(a.freed, std::vector<void*>{b2});
  a.Free(b2);  // no longer recorded: ignored
  a.Free(nullptr);
  // Still one entry: neither the repeated free nor the null reached the primitive.
  EXPECT_EQ(a.freed.size(), 1u);
  a.AutomaticAllFree();
  // Most recent first.
  EXPECT_EQ(a.freed, (std::vector<void*>{b2, b3, b1}));
  EXPECT_EQ(a.GetBlockNum(), 0);
}

TEST(VekZMemAlloc, ReallocCases) {
  CountingAlloc a;
  void* foreign = std::malloc(8);
  std::memcpy(foreign, "foreign", 8);
  EXPECT_EQ(a.Realloc(foreign, 64), nullptr) << "a block the allocator did not hand out";
  // Seven letters and the terminator survive, so the refused block was left alone and the test
  // still has to free it.
  EXPECT_STREQ(static_cast<char*>(foreign), "foreign");
  std::free(foreign);

  void* b = a.Realloc(nullptr, 10);  // a null block allocates
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a.GetBlockNum(), 1);
  std::memcpy(b, "ten bytes", 10);

  a.refuseRealloc = true;
  EXPECT_EQ(a.Realloc(b, 1000), nullptr);
  EXPECT_EQ(a.GetBlockNum(), 1) << "a failed resize keeps the block and its record";
  EXPECT_STREQ(static_cast<char*>(b), "ten bytes");

  a.refuseRealloc = false;
  void* c = a.Realloc(b, 1000);
  ASSERT_NE(c, nullptr);
  // The old size comes from the allocator's record, since the caller passes just the new one. The
  // refused request must not have stored its 1000 there.
  EXPECT_EQ(a.lastOldSize, 10u);
  EXPECT_STREQ(static_cast<char*>(c), "ten bytes");
  EXPECT_EQ(a.GetBlockNum(), 1);
  void* e = a.Realloc(c, 20);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(a.Realloc(e, 30), nullptr);
  EXPECT_EQ(a.lastOldSize, 20u) << "the record follows the block";

  void* d = a.Alloc(4);
  a.freed.clear();
  EXPECT_EQ(a.Realloc(d, 0), nullptr) << "size 0 frees";
  EXPECT_EQ(a.freed, std::vector<void*>{d});
  EXPECT_EQ(a.GetBlockNum(), 1);
}

TEST(VekZMemAlloc, BaseAnswers) {
  VekZMemAlloc a;
  EXPECT_TRUE(a.IsAddressChangeIfModify());
  EXPECT_EQ(a.SetReserveFact(0.5, 1), -1);
  EXPECT_EQ(a.GetMaxAllocSpace(), 0u);
  EXPECT_EQ(a.GetAvailablePhysicalMemoryBytes(), -1);
  // Blocks still recorded are freed by the destructor (the leak checker watches).
  a.Alloc(100);
  a.Alloc(200);
}

TEST(VekZMem, ScratchBlockIsLentToOneCallerAtATime) {
  unsigned char* scratch = VekZMem::AllocTemp(4096);
  ASSERT_NE(scratch, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(scratch) % 32, 0u);
  unsigned char* second = VekZMem::AllocTemp(16);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, scratch) << "a second request while lent gets heap memory";
  std::memset(scratch, 1, 4096);
  std::memset(second, 2, 16);
  VekZMem::FreeTemp(second);
  VekZMem::FreeTemp(scratch);

  // The scratch block is free here, so size alone sends this to the heap: 4096 bytes fitted above,
  // 4097 do not.
  unsigned char* big = VekZMem::AllocTemp(4097);
  ASSERT_NE(big, nullptr);
  EXPECT_NE(big, scratch);
  std::memset(big, 3, 4097);
  unsigned char* again = VekZMem::AllocTemp(1);
  EXPECT_EQ(again, scratch) << "returned scratch is available again";
  VekZMem::FreeTemp(again);
  VekZMem::FreeTemp(big);
  VekZMem::FreeTemp(nullptr);
}

TEST(VekZMem, ScratchBlockUnderThreads) {
  std::vector<std::thread> threads;
  std::vector<int> errors(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &errors] {
      for (int i = 0; i < 2000; ++i) {
        unsigned char* p = VekZMem::AllocTemp(256);
        std::memset(p, t + 1, 256);
        // Gives other threads a chance to write between this fill and its check; a block lent
        // twice would then show a foreign value.
        std::this_thread::yield();
        for (int k = 0; k < 256; ++k) {
          if (p[k] != t + 1) ++errors[size_t(t)];
        }
        VekZMem::FreeTemp(p);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(errors, std::vector<int>(4, 0));
}

TEST(VekZMem, CheckCodeIsTheXorOfWholeWords) {
  const unsigned char bytes[] = {1, 2, 3, 4, 0x10, 0x20, 0x30, 0x40, 0xFF, 0xFF};
  uint32_t w0, w1;
  std::memcpy(&w0, bytes, 4);
  std::memcpy(&w1, bytes + 4, 4);
  struct Row {
    uint32_t bytes;
    uint32_t code;
  } rows[] = {{0, 0}, {3, 0}, {4, w0}, {6, w0}, {8, w0 ^ w1}, {10, w0 ^ w1}};
  // Tail bytes that fill no word are ignored: 3 bytes give 0, and 10 bytes give the same code as
  // 8.
  for (const Row& r : rows) EXPECT_EQ(VekZMem::CalcCheckCode(bytes, r.bytes), r.code) << r.bytes;
}

// Page-sized blocks at odd offsets and lengths against the word-by-word definition.
TEST(VekZMem, CheckCodeOfLongBlocksMatchesTheWordByWordXor) {
  // The slack covers the furthest read, offset 3 plus 4099 bytes, ending at 4102 of 4160.
  std::vector<unsigned char> bytes(4096 + 64);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
  for (uint32_t offset : {0u, 1u, 3u}) {
    for (uint32_t length : {31u, 32u, 33u, 36u, 63u, 100u, 4096u, 4099u}) {
      uint32_t expected = 0;
      for (uint32_t i = 0; i + 4 <= length; i += 4) {
        uint32_t w;
        std::memcpy(&w, bytes.data() + offset + i, 4);
        expected ^= w;
      }
      EXPECT_EQ(VekZMem::CalcCheckCode(bytes.data() + offset, length), expected) << offset << "+" << length;
    }
  }
}

}  // namespace
