#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "VekMSimpleAllocator.h"
#include "VekYBase.h"
#include "VekZMemFix.h"
#include "Win32System.h"

namespace {

TEST(BaseText, NumbersFromText) {
  const std::pair<const char*, int32_t> hex[] = {
      {"0x1f", 31}, {"0X1F", 31}, {"1F", 0}, {"0X1G", 0}, {"0x", 0}, {"0xffffffff", -1}};
  for (const auto& [text, value] : hex) EXPECT_EQ(VekYBase::Str2Hex(text), value) << text;
  const std::pair<const char*, int32_t> bin[] = {{"0b101", 5}, {"0B", 0}, {"0b102", 0}, {"101", 0}};
  for (const auto& [text, value] : bin) EXPECT_EQ(VekYBase::Str2Bin(text), value) << text;
  EXPECT_EQ(VekYBase::xchg('a'), 10);
  EXPECT_EQ(VekYBase::xchg('G'), -1);
  int32_t values[5];
  VekYBase::Str2IntArray("1,2,3", values, 5);
  EXPECT_EQ(values[2], 3);
  EXPECT_EQ(values[4], 3);
  EXPECT_TRUE(VekYBase::Str2Rect("1,2,3") == (VekZRect(1, 2, 3, 3)));
  VekZPoint p = VekYBase::Str2Point("10,20");
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 20);
  std::string amp = "A&B&&";
  VekYBase::ExpandPrefix(&amp);
  EXPECT_EQ(amp, "A&&B&&&&");
}

TEST(BaseText, FittingRectangles) {
  const VekZRect target{0, 0, 100, 100};
  EXPECT_TRUE(VekYBase::GetMaxInsideRect(VekZRect(0, 0, 2, 1), target) == (VekZRect(0, 25, 100, 75)));
  EXPECT_TRUE(VekYBase::GetMinOutsideRect(VekZRect(0, 0, 2, 1), target) == (VekZRect(-50, 0, 150, 100)));
  EXPECT_TRUE(VekYBase::GetMaxInsideRect(VekZRect(0, 0, 1, 2), target) == (VekZRect(25, 0, 75, 100)));
  EXPECT_TRUE(VekYBase::GetMaxInsideRect(VekZRect(), target) == VekZRect());
  EXPECT_TRUE(VekYBase::GetCenteringRect(VekZSize(10, 20), VekZSize(31, 40)) == (VekZRect(10, 10, 20, 30)));
}

TEST(BaseText, BaseNamesAndExtensions) {
  EXPECT_STREQ(VekYBase::BaseName("a/b\\c"), "c");
  EXPECT_STREQ(VekYBase::BaseName("abc"), "abc");
  EXPECT_EQ(VekYBase::BaseName(static_cast<const char*>(nullptr)), nullptr);
  // Shift-JIS "ソ" (83 5C) is a name, not a separator.
  EXPECT_STREQ(VekYBase::BaseName("dir\\\x83\x5C.jpg"), "\x83\x5C.jpg");
  // UTF-8 "あ" before a separator: the separator is seen.
  EXPECT_STREQ(VekYBase::BaseName("\xE3\x81\x82/name"), "name");
  EXPECT_TRUE(VekYBase::CmpExt("x.tar.gz", ".gz", nullptr));
  EXPECT_TRUE(VekYBase::CmpExt("X.VLF", ".txt", ".vlf", nullptr));
  EXPECT_FALSE(VekYBase::CmpExt("readme", ".txt", nullptr));
}

TEST(BaseMemory, ClampedAndReserved) {
  const std::pair<int64_t, int32_t> cases[] = {
      {64LL << 20, 104857600},
      {512LL << 20, (512 << 20) - 104857600},
      {16LL << 30, 0x7FFFFFFF},
  };
  for (const auto& [physical, available] : cases) {
    VekYMem::SetPhysicalSizeForTesting(physical);
    EXPECT_EQ(VekYMem::GetAvailablePhysicalMemoryBytes(), available) << physical;
    EXPECT_EQ(VekYMem::GetFreePhysicalMemoryBytes(), available);
  }
  VekYMem::SetPhysicalSizeForTesting(0);
  EXPECT_GT(VekYMem::GetPhysicalMemoryBytes(), 0);
  EXPECT_EQ(VekYMem::GetMemoryLoad(), 50);
  EXPECT_EQ(VekYMem::GetWorkingSetMinBytes(), -21001);
  EXPECT_EQ(VekYMem::SetWorkingSetBytes(1, 2), -21000);
  EXPECT_STREQ(VekZStatusName(VekYMem::GetWorkingSetMinBytes()), "VEKZ_ERR_WORKING_SET_QUERY");
  EXPECT_STREQ(VekZStatusName(VekYMem::SetWorkingSetBytes(1, 2)), "VEKZ_ERR_WORKING_SET_SET");
  VekYMemAlloc_Mac alloc;
  void* block = alloc.AllocInternal(32);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(alloc.ReallocInternal(block, 64, 32), nullptr);
  alloc.FreeInternal(block, 32);
}

// The platform allocator is the library's allocator: the base records its blocks, resizing
// fails and keeps the block, and what is left is freed with the allocator.
TEST(BaseMemory, PlatformAllocatorThroughTheLibraryInterface) {
  auto alloc = std::make_unique<VekYMemAlloc_Mac>();
  VekZMemAlloc& base = *alloc;
  auto* block = static_cast<uint8_t*>(base.Alloc(16));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5A, 16);
  EXPECT_EQ(base.GetBlockNum(), 1);
  EXPECT_EQ(base.Realloc(block, 64), nullptr);
  EXPECT_EQ(base.GetBlockNum(), 1);
  EXPECT_EQ(block[15], 0x5A);
  void* fromNull = base.Realloc(nullptr, 8);
  EXPECT_NE(fromNull, nullptr);
  EXPECT_EQ(base.GetBlockNum(), 2);
  EXPECT_EQ(base.Realloc(fromNull, 0), nullptr);
  EXPECT_EQ(base.GetBlockNum(), 1);
  alloc.reset();  // frees the block still recorded (the leak check would see it otherwise)
}

// The in-place allocator's blocks grow and shrink where they are, keeping their bytes, so
// that a frame pool over it grows without moving the frames its users hold.
TEST(BaseMemory, InPlaceBlocksGrowAndShrinkWhereTheyAre) {
  auto alloc = std::make_unique<VekYMemAllocInPlace>();
  VekZMemAlloc& base = *alloc;
  EXPECT_FALSE(base.IsAddressChangeIfModify());
  auto* block = static_cast<uint8_t*>(base.Alloc(4096));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5A, 4096);
  constexpr uint32_t kLarge = 48u << 20;
  ASSERT_EQ(base.Realloc(block, kLarge), block);
  EXPECT_EQ(block[4095], 0x5A);
  block[kLarge - 1] = 0xA5;  // the grown part is memory to write into
  ASSERT_EQ(base.Realloc(block, 8192), block);
  EXPECT_EQ(block[0], 0x5A);
  ASSERT_EQ(base.Realloc(block, kLarge), block);
  EXPECT_EQ(block[4095], 0x5A);
  EXPECT_EQ(block[kLarge - 1], 0) << "memory given back comes again empty";
  EXPECT_EQ(base.GetBlockNum(), 1);

  // A pool of frames over it: growing with frames in use keeps them where they are.
  VekZMemFix pool;
  ASSERT_EQ(pool.Init(4096, 4, &base, 1), 0);
  void* frame = pool.Alloc();
  ASSERT_NE(frame, nullptr);
  std::memset(frame, 0x3C, 4096);
  EXPECT_EQ(pool.ModifyBlockNum(5000), 0) << "grown, nothing moved";
  EXPECT_EQ(pool.UpdateAddress(frame), frame);
  EXPECT_EQ(static_cast<uint8_t*>(frame)[4095], 0x3C);
  pool.Free(frame);
  EXPECT_EQ(pool.End(), 0);
  alloc.reset();
}

TEST(BlockPool, AllocAndFreePatterns) {
  VekMSimpleAllocator pool(16, 3);
  char* area = static_cast<char*>(pool.GetArea());
  EXPECT_EQ(pool.Alloc(), area);
  EXPECT_EQ(pool.Alloc(), area + 16);
  EXPECT_EQ(pool.Alloc(), area + 32);
  EXPECT_EQ(pool.Alloc(), nullptr);
  pool.Free(area + 16);
  EXPECT_EQ(pool.Alloc(), area + 16);
  // Stack order: the last block given back is the next handed out.
  pool.Free(area);
  pool.Free(area + 32);
  EXPECT_EQ(pool.Alloc(), area + 32);
  EXPECT_EQ(pool.Alloc(), area);
  EXPECT_EQ(pool.GetUsedCount(), 3u);
  // Foreign or misaligned blocks are refused, and nothing changes.
  char foreign[16];
  EXPECT_THROW(pool.Free(foreign), VekMException);
  EXPECT_THROW(pool.Free(area + 8), VekMException);
  EXPECT_EQ(pool.GetUsedCount(), 3u);

  VekMSimpleAllocator fresh(16, 3);
  try {
    fresh.Free(fresh.GetArea());
    ADD_FAILURE() << "Free on a fresh pool must throw";
  } catch (const VekMException& e) {
    EXPECT_EQ(e.GetErrorCode(), kVekMErrAssert);
  }
  VekMSimpleAllocator empty(16, 0);
  EXPECT_EQ(empty.Alloc(), nullptr);

  // Blocks given back before the pool was ever full go out again first, last in first out,
  // and the blocks never handed out follow in address order.
  VekMSimpleAllocator partly(16, 5);
  char* base = static_cast<char*>(partly.GetArea());
  EXPECT_EQ(partly.Alloc(), base);
  EXPECT_EQ(partly.Alloc(), base + 16);
  partly.Free(base);
  EXPECT_EQ(partly.Alloc(), base);
  EXPECT_EQ(partly.Alloc(), base + 32);
  partly.Free(base + 16);
  partly.Free(base + 32);
  EXPECT_EQ(partly.Alloc(), base + 32);
  EXPECT_EQ(partly.Alloc(), base + 16);
  EXPECT_EQ(partly.Alloc(), base + 48);
  EXPECT_EQ(partly.Alloc(), base + 64);
  EXPECT_EQ(partly.Alloc(), nullptr);
  EXPECT_EQ(partly.GetUsedCount(), 5u);
}

// A pool of a megabyte or more takes its area (and its list) from pages of its own: every
// block is writable to its last byte, blocks come back and go out again as in a small pool, and
// the address just past the area is refused.
TEST(BlockPool, LargePoolsHandOutEveryBlock) {
  constexpr uint32_t kBlock = 4096, kCount = 1024;
  VekMSimpleAllocator pool(kBlock, kCount);
  char* area = static_cast<char*>(pool.GetArea());
  ASSERT_NE(area, nullptr);
  for (uint32_t i = 0; i < kCount; ++i) {
    char* block = static_cast<char*>(pool.Alloc());
    ASSERT_EQ(block, area + uint64_t{i} * kBlock);
    block[0] = static_cast<char>(i);
    block[kBlock - 1] = static_cast<char>(~i);
  }
  EXPECT_EQ(pool.Alloc(), nullptr);
  EXPECT_THROW(pool.Free(area + uint64_t{kCount} * kBlock), VekMException);
  for (uint32_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(area[uint64_t{i} * kBlock], static_cast<char>(i));
    EXPECT_EQ(area[uint64_t{i} * kBlock + kBlock - 1], static_cast<char>(~i));
  }
  // Every block back, in address order: they go out again last in first out.
  for (uint32_t i = 0; i < kCount; ++i) pool.Free(area + uint64_t{i} * kBlock);
  EXPECT_EQ(pool.GetUsedCount(), 0u);
  EXPECT_EQ(pool.Alloc(), area + uint64_t{kCount - 1} * kBlock);
  EXPECT_EQ(pool.Alloc(), area + uint64_t{kCount - 2} * kBlock);

  // Many small blocks: the list of blocks to hand out is itself over a megabyte.
  VekMSimpleAllocator many(16, 300000);
  char* base = static_cast<char*>(many.GetArea());
  for (uint32_t i = 0; i < 300000; ++i) ASSERT_EQ(many.Alloc(), base + uint64_t{i} * 16);
  for (uint32_t i = 0; i < 300000; ++i) many.Free(base + uint64_t{i} * 16);
  EXPECT_EQ(many.Alloc(), base + uint64_t{299999} * 16);
}

TEST(Win32, FixedAnswersAndCounters) {
  const std::pair<int, BOOL> lead[] = {{0x81, 1}, {0x9F, 1}, {0xE0, 1}, {0xFC, 1},
                                       {0x80, 0}, {0xA0, 0}, {0xDF, 0}, {0xFD, 0}};
  for (const auto& [byte, result] : lead) EXPECT_EQ(IsDBCSLeadByte(static_cast<uint8_t>(byte)), result) << byte;
  EXPECT_EQ(stricmp("abc", "abc"), 0);
  EXPECT_EQ(stricmp("abc", "ABC"), 1);
  LARGE_INTEGER frequency;
  EXPECT_EQ(QueryPerformanceFrequency(&frequency), 1);
  EXPECT_EQ(frequency.LowPart, 1000u);
  LARGE_INTEGER a;
  LARGE_INTEGER b;
  QueryPerformanceCounter(&a);
  Sleep(20);
  QueryPerformanceCounter(&b);
  EXPECT_GE(b.LowPart - a.LowPart, 19u);
  DWORD t0 = GetTickCount();
  Sleep(50);
  EXPECT_GE(GetTickCount() - t0, 30u);
  EXPECT_EQ(GetFullPathName(".", 0, nullptr, nullptr), 0u);
  EXPECT_EQ(CreateFileA("x", 0, 0, nullptr, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  char buffer[4] = "abc";
  EXPECT_EQ(wsprintf(buffer, "%d", 5), 0);
  EXPECT_STREQ(buffer, "abc");
  VekYBase::StartTimer(16);
  Sleep(2);
  EXPECT_GE(VekYBase::EndTimer(nullptr, nullptr), 1000);
}

}  // namespace
