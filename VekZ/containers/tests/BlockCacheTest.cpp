// The block cache over a storage: reads and writes across blocks, eviction, the end.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "VekZStatus.h"
#include "VekZStorageCacheBlock.h"
#include "VekZStorageMemory.h"

namespace {

// Counts the reads that reach the inner storage.
class Counting : public VekZStorageFilter {
 public:
  explicit Counting(VekZStorage* inner) : VekZStorageFilter(inner) {}
  // The request is noted before the call is forwarded, because count is both input and output: the
  // inner read may replace it with the bytes delivered.
  int16_t Read(void* buffer, int32_t* count) override {
    ++reads;
    lastCount = *count;
    return VekZStorageFilter::Read(buffer, count);
  }
  int reads = 0;
  int32_t lastCount = -1;
};

// Each member is built over the one declared before it: memory points into bytes, counting wraps
// memory, and cache wraps counting. The declaration order therefore has to stay as it is, and
// bytes must not be resized while the fixture lives.
struct Fixture {
  explicit Fixture(size_t size, int32_t block, int32_t maxBlocks)
      : bytes(Pattern(size)), memory(bytes.data(), static_cast<uint32_t>(size)), counting(&memory),
        cache(&counting, block, maxBlocks) {}
  static std::vector<unsigned char> Pattern(size_t size) {
    std::vector<unsigned char> v(size);
    // The i >> 8 term makes neighbouring 256-byte stretches differ: byte 0 is 0 but byte 256 is 1,
    // where i * 31 alone would repeat.
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<unsigned char>((i * 31) ^ (i >> 8));
    return v;
  }
  // Reads n bytes at pos; returns the bytes delivered.
  std::vector<unsigned char> ReadAt(int32_t pos, int32_t n, int16_t* status = nullptr) {
    cache.SetMarker(pos, STORAGE_FROM_BEGIN);
    std::vector<unsigned char> out(static_cast<size_t>(n), 0xEE);
    int32_t count = n;
    int16_t s = cache.Read(out.data(), &count);
    if (status) *status = s;
    // count now holds what was delivered, so the 0xEE filler behind a short read is cut off before
    // the caller compares.
    out.resize(static_cast<size_t>(count));
    return out;
  }
  std::vector<unsigned char> Expected(size_t pos, size_t n) const {
    // Copies from the live buffer, so earlier writes show up here. pos + n must not exceed the
    // fixture's size.
    return std::vector<unsigned char>(bytes.begin() + pos, bytes.begin() + pos + n);
  }
  std::vector<unsigned char> bytes;
  VekZStorageMemory memory;
  Counting counting;
  VekZStorageCacheBlock cache;
};

TEST(BlockCache, ReadAcrossTwoBlocksThenFromMemory) {
  Fixture f(2 * 65536, 65536, 512);
  EXPECT_EQ(2, f.cache.GetType());
  // Block 0 ends at 65536, so 36 bytes come from it and the other 64 from block 1.
  EXPECT_EQ(f.Expected(65500, 100), f.ReadAt(65500, 100));
  EXPECT_EQ(2, f.counting.reads) << "each whole block read once";
  EXPECT_EQ(65600, f.cache.GetMarker());
  EXPECT_EQ(f.Expected(65500, 100), f.ReadAt(65500, 100));
  EXPECT_EQ(2, f.counting.reads) << "served from the cache";
  EXPECT_EQ(f.Expected(0, 65536), f.ReadAt(0, 65536));
  EXPECT_EQ(2, f.counting.reads);
}

TEST(BlockCache, LeastRecentlyUsedBlockGoes) {
  Fixture f(64, 16, 2);
  f.ReadAt(0, 16);
  f.ReadAt(16, 16);
  // Reading block 0 again makes it more recent than block 1, so with two slots the read of block 2
  // pushes out block 1.
  f.ReadAt(0, 16);
  f.ReadAt(32, 16);
  EXPECT_EQ(2, f.cache.GetCachedCount());
  EXPECT_EQ(-1, f.cache.SearchCache(1));
  // SearchCache takes a block number and returns its position in the list, most recent first:
  // block 2 is at 0, block 0 at 1.
  EXPECT_EQ(0, f.cache.SearchCache(2));
  EXPECT_EQ(1, f.cache.SearchCache(0));
  EXPECT_EQ(0, f.cache.MoveCacheTop(0));
  // Two entries occupy positions 0 and 1, so position 2 is refused. Moving position 1 then brings
  // block 0 to the front.
  EXPECT_EQ(VEKZ_ERR_LIST_NO_INSERT_POS, f.cache.MoveCacheTop(2));
  EXPECT_EQ(0, f.cache.MoveCacheTop(1));
  EXPECT_EQ(0, f.cache.SearchCache(0));
}

TEST(BlockCache, WritesGoThroughAndUpdateCopies) {
  struct Case {
    const char* what;
    int32_t pos, n;
    uint8_t cacheOnWrite;
    bool cached;
  };
  // Bytes 16..31 are block 1, so SearchCache(1) tells whether the write left a copy behind.
  // Nothing was read beforehand, so a copy can come from the write alone.
  for (Case c : {Case{"whole aligned block", 16, 16, 1, true}, Case{"cache-on-write off", 16, 16, 0, false},
                 Case{"half a block", 16, 8, 1, false}}) {
    Fixture f(64, 16, 8);
    f.cache.SetCacheOnWrite(c.cacheOnWrite);
    std::vector<unsigned char> data(static_cast<size_t>(c.n), 0x5C);
    f.cache.SetMarker(c.pos, STORAGE_FROM_BEGIN);
    int32_t n = c.n;
    EXPECT_EQ(0, f.cache.Write(data.data(), &n)) << c.what;
    EXPECT_EQ(c.n, n);
    EXPECT_EQ(0x5C, f.bytes[size_t(c.pos)]) << "written through at once";
    EXPECT_EQ(c.cached, f.cache.SearchCache(1) >= 0) << c.what;
  }

  Fixture f(512, 256, 4);
  // Loads block 0 first, so that the write at 100 has a cached copy to update.
  f.ReadAt(0, 256);
  const unsigned char ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  f.cache.SetMarker(100, STORAGE_FROM_BEGIN);
  int32_t n = 10;
  ASSERT_EQ(0, f.cache.Write(ten, &n));
  std::vector<unsigned char> copy(256);
  ASSERT_EQ(0, f.cache.GetCached(0)->Read(copy.data(), 256, 0));
  // The pattern is generated afresh because f.bytes already contains the written bytes.
  std::vector<unsigned char> expected = Fixture::Pattern(512);
  std::memcpy(&expected[100], ten, 10);
  EXPECT_EQ(std::vector<unsigned char>(expected.begin(), expected.begin() + 256), copy)
      << "exactly bytes 100..109 changed";

  // A write that ends on a block boundary touches nothing beyond it.
  f.ReadAt(256, 256);
  const std::vector<unsigned char> before = f.Expected(256, 256);
  // Bytes 250..255 are the last six of block 0. Block 1 is cached as well, so a spill past the
  // boundary would show in its copy.
  f.cache.SetMarker(250, STORAGE_FROM_BEGIN);
  n = 6;
  ASSERT_EQ(0, f.cache.Write(ten, &n));
  ASSERT_EQ(0, f.cache.GetCached(f.cache.SearchCache(1))->Read(copy.data(), 256, 0));
  EXPECT_EQ(before, copy);
}

TEST(BlockCache, ZeroCountAndTheEnd) {
  Fixture f(100, 64, 4);
  // The marker stands at the end of the 100 bytes. lastCount starts at -1, so finding 0 there
  // proves that the empty request was passed on.
  f.cache.SetMarker(100, STORAGE_FROM_BEGIN);
  int32_t n = 0;
  f.cache.Read(nullptr, &n);
  EXPECT_EQ(1, f.counting.reads) << "a read of 0 bytes goes to the inner storage";
  EXPECT_EQ(0, f.counting.lastCount);

  int16_t status = 0;
  EXPECT_TRUE(f.ReadAt(100, 10, &status).empty());
  EXPECT_EQ(-1, status);
  EXPECT_EQ(100, f.cache.GetMarker()) << "the marker stays";
}

TEST(BlockCache, AShortLastBlockIsCachedShort) {
  Fixture f(100, 64, 4);
  // Block 1 holds bytes 64..99 only.
  EXPECT_EQ(f.Expected(64, 36), f.ReadAt(64, 64));
  ASSERT_GE(f.cache.SearchCache(1), 0);
  // 100 - 64 = 36, the length the storage could supply rather than the block size of 64.
  EXPECT_EQ(36, f.cache.GetCached(f.cache.SearchCache(1))->GetLength());
  // A later read past the end gets a short count, not bytes the storage never had.
  int16_t status = -5;
  EXPECT_EQ(f.Expected(90, 10), f.ReadAt(90, 20, &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ(100, f.cache.GetMarker());
  // Through the scratch buffer too.
  Fixture g(100, 64, 4);
  EXPECT_EQ(g.Expected(80, 20), g.ReadAt(80, 30));
  // Just 20 bytes were delivered, yet the whole of block 1 from byte 64 on is kept.
  EXPECT_EQ(36, g.cache.GetCached(0)->GetLength());
  EXPECT_EQ(g.Expected(70, 30), g.ReadAt(70, 40));
  // Reads inside the short block still come from memory.
  const int reads = g.counting.reads;
  // Bytes 70..89 lie inside the cached 64..99, so the inner read count must not move.
  EXPECT_EQ(g.Expected(70, 20), g.ReadAt(70, 20));
  EXPECT_EQ(reads, g.counting.reads);
}

TEST(BlockCache, WithoutInnerStorage) {
  VekZStorageCacheBlock cache(nullptr, 16, 4);
  unsigned char buf[4];
  int32_t n = 4;
  EXPECT_EQ(-1, cache.Read(buf, &n));
  EXPECT_EQ(0, n);
  // The failed read set n to 0, so it is restored to make the write a real request of 4 bytes.
  n = 4;
  EXPECT_EQ(VEKZ_ERR_NO_OBJECT, cache.Write(buf, &n));
  EXPECT_EQ(0, cache.InvalidateCache());
}

}  // namespace
