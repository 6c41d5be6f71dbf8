/*
 * Exercises a pool of equal-sized blocks: taking and giving back, resizing, alignment, refusals
 * and use by several threads. Many tests fill blocks with known bytes and read them back later, so
 * overlapping blocks or a bad copy show up as changed contents. A resize that returns 1 has moved
 * blocks in use, and each held address must then go through UpdateAddress before it is used again.
 * MovingAlloc sits beneath the pool to force such moves and to simulate failed resizes or scarce
 * memory.
 */
#include "VekZMemFix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

// An allocator that moves every block it resizes, and hands out areas whose start varies
// by a few words, so that an aligned pool finds its block 0 at another offset after a move.
class MovingAlloc : public VekZMemAlloc {
 public:
  // Called here, while m_real still exists and virtual calls still reach this class; in the base
  // destructor neither would hold.
  ~MovingAlloc() override { AutomaticAllFree(); }
  void* AllocInternal(uint32_t size) override {
    // The offset runs through 4, 8, ... 28 bytes and starts again. The 64 extra bytes below leave
    // room for it behind the requested size.
    const size_t pad = 4 * (1 + (m_calls++ % 7));
    auto* real = static_cast<unsigned char*>(std::malloc(size + 64));
    if (!real) return nullptr;
    // free needs the address malloc returned, not the shifted one, so the map leads from one to
    // the other.
    m_real[real + pad] = real;
    return real + pad;
  }
  void* ReallocInternal(void* block, uint32_t newSize, uint32_t oldSize) override {
    if (refuse) return nullptr;
    // The new area is taken while the old one still exists, so the two cannot share an address. On
    // failure the old block stays valid, as with realloc.
    void* moved = AllocInternal(newSize);
    if (!moved) return nullptr;
    std::memcpy(moved, block, oldSize < newSize ? oldSize : newSize);
    FreeInternal(block, oldSize);
    return moved;
  }
  void FreeInternal(void* block, uint32_t) override {
    auto it = m_real.find(block);
    // An address this allocator did not hand out fails the test, and ASSERT returns before the
    // iterator is used.
    ASSERT_NE(it, m_real.end());
    std::free(it->second);
    m_real.erase(it);
  }
  int32_t GetAvailablePhysicalMemoryBytes() override { return available; }

  // Makes later resizes fail, while first allocations still succeed.
  bool refuse = false;
  int32_t available = -1;

 private:
  std::map<void*, void*> m_real;
  size_t m_calls = 0;
};

// Integers allow remainders, and differences between addresses that do not belong to one array.
uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(VekZMemFix, SmallPoolAllocFreeAndReuse) {
  VekZMemFix pool;
  // A block size of 10 is rounded up to the next multiple of 4, so neighbours lie 12 bytes apart.
  ASSERT_EQ(pool.Init(10, 3, nullptr, 0), VEKZ_OK);
  EXPECT_EQ(pool.GetBlockSize(), 12u);
  void* b0 = pool.Alloc();
  void* b1 = pool.Alloc();
  void* b2 = pool.Alloc();
  ASSERT_TRUE(b0 && b1 && b2);
  EXPECT_EQ(Addr(b1) - Addr(b0), 12u);
  EXPECT_EQ(Addr(b2) - Addr(b1), 12u);
  EXPECT_EQ(pool.Alloc(), nullptr) << "the pool is full";
  pool.Free(b1);
  EXPECT_EQ(pool.GetUseNum(), 2u);
  EXPECT_EQ(pool.Alloc(), b1) << "the freed block is taken again";

  // Addresses that are not blocks in use change nothing.
  int outside = 0;
  // Three addresses outside the area: a foreign variable, one byte before the first block, and the
  // first byte past the last one.
  pool.Free(&outside);
  pool.Free(static_cast<char*>(b0) - 1);
  pool.Free(static_cast<char*>(b2) + 12);
  EXPECT_EQ(pool.GetUseNum(), 3u);
  pool.Free(b2);
  // The second Free of the same block must not count: use drops from 3 to 2, not to 1.
  pool.Free(b2);
  EXPECT_EQ(pool.GetUseNum(), 2u);
}

TEST(VekZMemFix, AlignedPoolsStartAtAMultipleOfTheBlockSize) {
  // 12 and 100 are not powers of two, so the start has to be found by a remainder, not by masking
  // bits.
  for (uint32_t size : {4u, 12u, 64u, 100u, 4096u}) {
    MovingAlloc alloc;
    VekZMemFix pool;
    ASSERT_EQ(pool.Init(size, 5, &alloc, 1), VEKZ_OK) << size;
    EXPECT_EQ(Addr(pool.GetBase()) % pool.GetBlockSize(), 0u) << size;
    for (int i = 0; i < 5; ++i) {
      void* b = pool.Alloc();
      ASSERT_NE(b, nullptr);
      std::memset(b, 0xEE, pool.GetBlockSize());  // the sanitizer checks the area's end
    }
  }
}

TEST(VekZMemFix, InitRefusals) {
  struct Row {
    uint32_t size, count;
    const char* why;
  } rows[] = {
      {0, 3, "zero block size"},
      {10, 0, "zero block count"},
      {0xFFFFFFFFu, 1, "block size beyond 32 bits once rounded"},
      {0x10000000u, 16, "area beyond 32 bits"},
  };
  for (const Row& r : rows) {
    VekZMemFix pool;
    EXPECT_EQ(pool.Init(r.size, r.count, nullptr, 0), VEKZ_ERR_POOL_NOT_SET_UP) << r.why;
    EXPECT_EQ(pool.Alloc(), nullptr) << r.why;
    EXPECT_EQ(pool.ModifyBlockNum(4), VEKZ_ERR_NO_POOL_MEMORY) << r.why;
  }
  VekZMemFix pool;
  ASSERT_EQ(pool.Init(16, 4, nullptr, 0), VEKZ_OK);
  ASSERT_NE(pool.Alloc(), nullptr);
  EXPECT_EQ(pool.Init(16, 4, nullptr, 0), VEKZ_ERR_POOL_NOT_SET_UP);
  EXPECT_EQ(pool.GetBase(), nullptr) << "a second Init leaves the pool empty";
  EXPECT_EQ(pool.GetUseNum(), 0u);
}

TEST(VekZMemFix, ShrinkIsRefusedWhileACutBlockIsInUse) {
  VekZMemFix pool;
  ASSERT_EQ(pool.Init(8, 4, nullptr, 0), VEKZ_OK);
  void* b0 = pool.Alloc();
  void* b1 = pool.Alloc();
  void* b2 = pool.Alloc();
  // Shrinking to 2 would cut off b2, which is in use, so the call must fail with both counts
  // unchanged.
  EXPECT_EQ(pool.ModifyBlockNum(2), VEKZ_ERR_POOL_RESIZE);
  EXPECT_EQ(pool.GetBlockNum(), 4u);
  EXPECT_EQ(pool.GetUseNum(), 3u);
  pool.Free(b2);
  const VEKZSTATUS shrunk = pool.ModifyBlockNum(2);
  ASSERT_GE(shrunk, 0);
  EXPECT_EQ(pool.GetBlockNum(), 2u);
  EXPECT_EQ(pool.Alloc(), nullptr);
  EXPECT_EQ(pool.ModifyBlockNum(0), VEKZ_ERR_POOL_RESIZE) << "a count of 0 is refused";
  // The base allocator may shrink in place or move the area, so both 0 and 1 are valid. Only after
  // a 1 do b0 and b1 need new addresses, and they need them before Free, which ignores addresses
  // that are not blocks.
  if (shrunk == 1) {
    b0 = pool.UpdateAddress(b0);
    b1 = pool.UpdateAddress(b1);
  }
  pool.Free(b0);
  pool.Free(b1);
  EXPECT_EQ(pool.GetUseNum(), 0u);
}

// Growth through an allocator that moves the area: every block keeps its contents at the
// address UpdateAddress gives, for plain and aligned pools of several block sizes.
TEST(VekZMemFix, GrowthWithAMovingAreaKeepsEveryBlock) {
  struct Row {
    uint32_t size;
    uint8_t aligned;
  } rows[] = {{12, 0}, {12, 1}, {64, 1}, {100, 1}, {40, 0}};
  for (const Row& r : rows) {
    MovingAlloc alloc;
    VekZMemFix pool;
    ASSERT_EQ(pool.Init(r.size, 6, &alloc, r.aligned), VEKZ_OK);
    const uint32_t size = pool.GetBlockSize();
    std::vector<unsigned char*> blocks;
    for (int i = 0; i < 6; ++i) blocks.push_back(static_cast<unsigned char*>(pool.Alloc()));
    // Leaves a hole, so the move is also tried with a free block between used ones. Five blocks
    // stay in use, filled with 1 to 5.
    pool.Free(blocks[2]);
    blocks.erase(blocks.begin() + 2);
    for (size_t i = 0; i < blocks.size(); ++i) std::memset(blocks[i], int(i + 1), size);

    // Three growths and one shrink. The blocks in use come from the first six, so the shrink from
    // 100 to 33 cuts none of them.
    for (uint32_t count : {7u, 40u, 100u, 33u}) {
      const void* oldBase = pool.GetBase();
      ASSERT_EQ(pool.ModifyBlockNum(count), 1) << "blocks in use moved";
      EXPECT_NE(pool.GetBase(), oldBase);
      // The allocator's shifting offset can put the first aligned address elsewhere in the new
      // area, so the blocks may have to be moved again after the copy.
      if (r.aligned) {
        EXPECT_EQ(Addr(pool.GetBase()) % size, 0u);
      }
      for (size_t i = 0; i < blocks.size(); ++i) {
        // The new address replaces the old one at once, because the next resize translates from
        // the area as it is now.
        blocks[i] = static_cast<unsigned char*>(pool.UpdateAddress(blocks[i]));
        for (uint32_t k = 0; k < size; ++k) {
          ASSERT_EQ(blocks[i][k], i + 1) << "size " << r.size << " aligned " << int(r.aligned)
                                          << " count " << count << " block " << i;
        }
      }
    }
    // New blocks come from the new area and overlap none of the old ones.
    std::set<uintptr_t> seen;
    for (auto* b : blocks) seen.insert(Addr(b));
    while (void* b = pool.Alloc()) {
      EXPECT_TRUE(seen.insert(Addr(b)).second);
      EXPECT_GE(Addr(b), Addr(pool.GetBase()));
      EXPECT_LT(Addr(b), Addr(pool.GetBase()) + 33 * size);
      std::memset(b, 0x55, size);
    }
    // Five blocks kept plus 28 new ones make up all 33.
    EXPECT_EQ(seen.size(), 33u);
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i][0], i + 1);
  }
}

TEST(VekZMemFix, GrowthWithoutBlocksInUseAnswersZero) {
  MovingAlloc alloc;
  VekZMemFix pool;
  ASSERT_EQ(pool.Init(16, 2, &alloc, 0), VEKZ_OK);
  pool.Free(pool.Alloc());
  // The area moves here as well, but with no block in use there is no address to translate, so the
  // answer is 0 and not 1.
  EXPECT_EQ(pool.ModifyBlockNum(10), VEKZ_OK);
  void* b = pool.Alloc();
  EXPECT_EQ(b, pool.GetBase()) << "later blocks come from the new area";
  alloc.refuse = true;
  EXPECT_EQ(pool.ModifyBlockNum(20), VEKZ_ERR_POOL_RESIZE);
  EXPECT_EQ(pool.GetBlockNum(), 10u) << "a refused resize changes nothing";
  EXPECT_EQ(pool.GetBase(), b);
}

TEST(VekZMemFix, RandomPatternsNeverOverlap) {
  std::mt19937 rng(11);
  MovingAlloc alloc;
  VekZMemFix pool;
  ASSERT_EQ(pool.Init(20, 50, &alloc, 1), VEKZ_OK);
  std::map<uintptr_t, unsigned char> live;  // address -> fill byte
  for (int step = 0; step < 3000; ++step) {
    const unsigned action = rng() % 10;
    // Of ten values five allocate, four free and one resizes. With no live block, the four freeing
    // values resize as well.
    if (action < 5) {
      void* b = pool.Alloc();
      if (live.size() < pool.GetBlockNum()) {
        ASSERT_NE(b, nullptr) << "a free block exists";
      }
      if (!b) continue;
      ASSERT_EQ((Addr(b) - Addr(pool.GetBase())) % 20, 0u);
      ASSERT_TRUE(live.find(Addr(b)) == live.end()) << "handed out twice";
      const auto fill = static_cast<unsigned char>(rng());
      std::memset(b, fill, 20);
      live[Addr(b)] = fill;
    } else if (action < 9 && !live.empty()) {
      auto it = live.begin();
      std::advance(it, long(rng() % live.size()));
      const auto* p = reinterpret_cast<unsigned char*>(it->first);
      // Read before Free, since the bytes are only sure to be kept while the block is in use.
      for (int k = 0; k < 20; ++k) ASSERT_EQ(p[k], it->second) << "overwritten block";
      pool.Free(reinterpret_cast<void*>(it->first));
      live.erase(it);
    } else {
      // Counts run from 40 to 79. A smaller count may be refused because a block at the end is in
      // use; live then stays as it is.
      const uint32_t count = 40 + rng() % 40;
      const VEKZSTATUS st = pool.ModifyBlockNum(count);
      ASSERT_TRUE(st == 0 || st == 1 || st == VEKZ_ERR_POOL_RESIZE);
      if (st == 1) {
        // A second map is needed because the addresses are the keys, and a new address may equal
        // an old one not yet translated.
        std::map<uintptr_t, unsigned char> moved;
        for (auto& [a, f] : live) moved[Addr(pool.UpdateAddress(reinterpret_cast<void*>(a)))] = f;
        live.swap(moved);
      }
    }
    ASSERT_EQ(pool.GetUseNum(), live.size());
  }
}

TEST(VekZMemFix, CanExpandRealMemKeepsHundredMebibytes) {
  VekZMemFix plain;
  EXPECT_TRUE(plain.CanExpandRealMem(1000)) << "no allocator";
  ASSERT_EQ(plain.Init(1 << 20, 1, nullptr, 0), VEKZ_OK);
  EXPECT_TRUE(plain.CanExpandRealMem(1000000)) << "the base allocator does not know";

  MovingAlloc alloc;
  VekZMemFix pool;
  ASSERT_EQ(pool.Init(1 << 20, 1, &alloc, 0), VEKZ_OK);
  // With 150 MiB free, 50 blocks of 1 MiB leave exactly 100 MiB and are allowed; 51 would leave
  // 99.
  alloc.available = 150 << 20;
  EXPECT_TRUE(pool.CanExpandRealMem(50));
  EXPECT_FALSE(pool.CanExpandRealMem(51));
  // 2^20 blocks of 2^20 bytes are 2^40 bytes, whose low 32 bits are all zero. A 32-bit product
  // would look like no request at all.
  EXPECT_FALSE(pool.CanExpandRealMem(1 << 20)) << "the product does not wrap";
  alloc.available = 0;
  EXPECT_FALSE(pool.CanExpandRealMem(1));
}

TEST(VekZMemFix, ThreadsTakeAndGiveBackBlocks) {
  VekZMemFix pool;
  ASSERT_EQ(pool.Init(64, 32, nullptr, 1), VEKZ_OK);
  std::vector<std::thread> threads;
  std::vector<int> errors(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &pool, &errors] {
      for (int i = 0; i < 3000; ++i) {
        auto* b = static_cast<unsigned char*>(pool.Alloc());
        if (!b) continue;
        // Each thread writes its own number and then yields. A block handed to two threads at once
        // would likely show the other's number.
        std::memset(b, t + 1, 64);
        std::this_thread::yield();
        for (int k = 0; k < 64; ++k) {
          if (b[k] != t + 1) ++errors[size_t(t)];
        }
        pool.Free(b);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(errors, std::vector<int>(4, 0));
  EXPECT_EQ(pool.GetUseNum(), 0u);
}

}  // namespace

// Large pages are only advice: the same blocks, offsets from block 0 and bytes as without
// them, through growth (the area moving or not), shrinking, and advice given to a pool that
// already holds data.
TEST(VekZMemFix, LargePagesKeepEveryBlockAndItsBytes) {
  constexpr uint32_t kSize = 4096;
  // Returns a history that can be compared between runs. A failed step returns a single negative
  // number, which the size check at the end catches.
  auto run = [](bool large, bool moving, bool adviseLate) {
    // Declared before the pool and so destroyed after it, which keeps it available to the pool's
    // destructor.
    MovingAlloc movingAlloc;
    VekZMemFix pool;
    std::vector<long> seen;  // each block's offset from block 0 after each step; -9 for lost bytes
    if (!adviseLate) pool.SetLargePages(large);
    if (pool.Init(kSize, 300, moving ? &movingAlloc : nullptr, 1) != VEKZ_OK) return std::vector<long>{-2};
    std::vector<unsigned char*> blocks;
    auto fillNew = [&] {
      while (void* b = pool.Alloc()) {
        blocks.push_back(static_cast<unsigned char*>(b));
        // The block's position, counted from 1, times 7 and cut to a byte. The check below
        // computes the same value from i + 1.
        std::memset(b, int(blocks.size() * 7), kSize);
      }
    };
    fillNew();
    if (adviseLate) pool.SetLargePages(large);
    for (uint32_t count : {900u, 1200u, 700u}) {
      // Before the shrink from 1200 to 700 the last 500 blocks handed out are freed. The resize
      // succeeds only if no block in use lies in the part cut off.
      while (blocks.size() > count) {
        pool.Free(blocks.back());
        blocks.pop_back();
      }
      const VEKZSTATUS moved = pool.ModifyBlockNum(count);
      if (moved < 0) return std::vector<long>{-3};
      for (size_t i = 0; i < blocks.size(); ++i) {
        if (moved == 1) blocks[i] = static_cast<unsigned char*>(pool.UpdateAddress(blocks[i]));
        // Offsets are recorded because the absolute addresses differ from run to run.
        seen.push_back(long(blocks[i] - static_cast<unsigned char*>(pool.GetBase())));
        for (uint32_t k = 0; k < kSize; k += 97)
          if (blocks[i][k] != uint8_t((i + 1) * 7)) seen.push_back(-9);
      }
      fillNew();
    }
    return seen;
  };
  for (bool moving : {false, true})
    for (bool late : {false, true}) {
      const std::vector<long> plain = run(false, moving, late), large = run(true, moving, late);
      // Each step checks the blocks held before it refills: 300, then 900, then 700. A lost byte
      // adds a -9 and makes the list longer.
      ASSERT_EQ(plain.size(), size_t(300 + 900 + 700)) << "every block once a step, every byte kept";
      EXPECT_EQ(plain, large) << "moving " << moving << " advised late " << late;
    }
}
