// Storages in front of another: the forwarding filter, the block cache and the text-line
// reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VekZStatus.h"
#include "VekZStorageFilter.h"
#include "VekZStorageMemory.h"
#include "VekZString.h"

namespace {
// Counts the moves and reads that reach the inner storage.
class CountingStorage : public VekZStorageMemoryWrite {
 public:
  // Fill also ends with a SetMarker, so moves is not zero once a storage has been filled; a test
  // has to compare against a value taken afterwards.
  int16_t SetMarker(int32_t offset, EStorageFrom from) override {
    ++moves;
    return VekZStorageMemoryWrite::SetMarker(offset, from);
  }
  // Records the count asked for, then overwrites it with the count the base class delivered. A
  // short read at the end therefore shows up in reads as its real size.
  int16_t Read(void* buffer, int32_t* count) override {
    reads.push_back(*count);
    int16_t status = VekZStorageMemoryWrite::Read(buffer, count);
    if (!reads.empty()) reads.back() = *count;
    return status;
  }
  int moves = 0;
  std::vector<int32_t> reads;
};

// Leaves the marker at the start, because writing moves it past the text and a reader would
// otherwise begin at the end.
void Fill(VekZStorageMemoryWrite& s, const std::string& text) {
  int32_t n = static_cast<int32_t>(text.size());
  s.Write(text.data(), &n);
  s.SetMarker(0, STORAGE_FROM_BEGIN);
}
}  // namespace

TEST(StorageFilter, ForwardsAndKeepsItsMarker) {
  VekZStorageMemoryWrite inner;
  Fill(inner, "abcdef");
  inner.SetMarker(2, STORAGE_FROM_BEGIN);
  // The filter is built while the inner marker stands at 2 and reports that position; reading 3
  // bytes then takes it to 5.
  VekZStorageFilter f(&inner);
  EXPECT_EQ(5, f.GetType());
  EXPECT_EQ(2, f.GetMarker());
  char buf[3];
  int32_t n = 3;
  EXPECT_EQ(0, f.Read(buf, &n));
  EXPECT_EQ(5, f.GetMarker());
  EXPECT_EQ(6, f.GetLength());
  EXPECT_EQ(227u, f.GetAttribute());

  // Without an inner storage, Read, GetMarker and Flush report an error, but GetLength and
  // GetAttribute give plain zeros. A length of 0 therefore does not tell an empty storage from an
  // absent one.
  VekZStorageFilter none(nullptr);
  n = 1;
  EXPECT_EQ(VEKZ_ERR_NO_OBJECT, none.Read(buf, &n));
  EXPECT_EQ(VEKZ_ERR_NO_OBJECT, none.GetMarker());
  EXPECT_EQ(0, none.GetLength());
  EXPECT_EQ(0u, none.GetAttribute());
  EXPECT_EQ(VEKZ_ERR_NO_OBJECT, none.Flush());
}

TEST(StorageCache, LoadsBlocksOfItsSize) {
  CountingStorage inner;
  Fill(inner, std::string(3000, 'q'));
  // Forget earlier reads so that the list holds only the block loads of the reader.
  inner.reads.clear();
  VekZStorageStrIO reader(&inner, 1, 0);
  int32_t bytes = 0;
  while (reader.GetC() >= 0) ++bytes;
  EXPECT_EQ(3000, bytes);
  // 3000 bytes arrive as 1024 + 1024 + 952. The end is noticed without a further read reaching the
  // inner storage.
  EXPECT_EQ((std::vector<int32_t>{1024, 1024, 952}), inner.reads);
  EXPECT_EQ(3000, reader.GetMarker()) << "the logical position at the end";
}

TEST(StorageCache, ReadShortAtTheEndThenEndOfData) {
  VekZStorageMemoryWrite inner;
  Fill(inner, "abcdefgh");
  VekZStorageCache cache(&inner, 1, 0);
  // From position 5 of 8 only 3 bytes remain: the short read still succeeds and lowers n, and the
  // next one reports the end of data.
  cache.SetMarker(5, STORAGE_FROM_BEGIN);
  char buf[5];
  int32_t n = 5;
  EXPECT_EQ(0, cache.Read(buf, &n));
  EXPECT_EQ(3, n);
  n = 5;
  EXPECT_EQ(VEKZ_ERR_STORAGE_EOD, cache.Read(buf, &n));
}

TEST(StorageCache, MovesInsideTheBlockStayInTheCache) {
  CountingStorage inner;
  Fill(inner, "0123456789");
  VekZStorageCache cache(&inner, 1, 0);
  // Taken after the cache is built, so moves made by Fill or during construction do not count.
  const int before = inner.moves;
  EXPECT_EQ(0, cache.SetMarker(7, STORAGE_FROM_BEGIN));
  EXPECT_EQ(0, cache.SetMarker(0, STORAGE_FROM_CURRENT));
  EXPECT_EQ(7, cache.GetMarker());
  // The digits equal their offsets, so the character read proves the position.
  EXPECT_EQ('7', cache.GetC());
  EXPECT_EQ(before, inner.moves);
}

TEST(StorageCache, WritesBackAndStopsAtTheEndOfTheBlock) {
  VekZStorageMemoryWrite inner;
  {
    // The cache lives in a scope of its own, so it is gone before the inner storage is checked.
    VekZStorageCache cache(&inner, 1, 0);
    std::string text(1024, 'w');
    int32_t n = 1024;
    EXPECT_EQ(0, cache.Write(text.data(), &n));
    n = 1;
    EXPECT_EQ(VEKZ_ERR_STORAGE_WRITE, cache.Write("x", &n)) << "no data follows the full block";
    EXPECT_EQ(0, n);
  }
  EXPECT_EQ(1024, inner.GetLength());
  EXPECT_EQ('w', inner.GetPointer()[1023]);
}

TEST(StorageCache, AutoDeleteOwnsTheInnerStorage) {
  auto* inner = new VekZStorageMemoryWrite;
  Fill(*inner, "abc");
  VekZStorageCache cache(inner, 1, 1);  // freed with the cache (the leak checker tells)
  EXPECT_EQ('a', cache.GetC());
  // A cache on no storage can be built, but its calls fail with differing codes: read, missing
  // object and seek errors, and -1 from GetC.
  VekZStorageCache none(nullptr, 1, 0);
  char c;
  int32_t n = 1;
  EXPECT_EQ(VEKZ_ERR_STORAGE_READ, none.Read(&c, &n));
  EXPECT_EQ(VEKZ_ERR_NO_OBJECT, none.Write(&c, &n));
  EXPECT_EQ(VEKZ_ERR_STORAGE_SEEK, none.SetMarker(0, STORAGE_FROM_BEGIN));
  EXPECT_EQ(-1, none.GetC());
}

TEST(StorageStrIO, LinesWithAnyEnds) {
  struct Row {
    std::string text;
    std::vector<std::string> lines;
  } rows[] = {
      {"a\r\n\r\nb", {"a", "b"}},
      {"\n\n\0\0x\ry\n", {"x", "y"}},
      {std::string(100, 'L'), {std::string(100, 'L')}},
      {"", {}},
  };
  // A string built from a plain literal stops at the first zero byte, so the table row holds just
  // two line ends. The explicit length of 8 keeps the zeros and what follows.
  rows[1].text = std::string("\n\n\0\0x\ry\n", 8);
  for (const Row& row : rows) {
    VekZStorageMemoryWrite inner;
    Fill(inner, row.text);
    VekZStorageStrIO reader(&inner, 1, 0);
    std::vector<std::string> got;
    VekZString line;
    while (reader.GetString(&line) == 1) got.push_back(std::string(line));
    // Empty lines are dropped: "a\r\n\r\nb" gives two lines, not three.
    EXPECT_EQ(row.lines, got);
  }
}

TEST(StorageStrIO, BorrowedStorageIsHandedBackAfterTheLastLine) {
  VekZStorageMemoryWrite inner;
  Fill(inner, "first\nsecond\nthird");
  {
    VekZStorageStrIO reader(&inner, 10, 0);
    VekZString line;
    ASSERT_EQ(1, reader.GetString(&line));
    EXPECT_STREQ("first", line);
  }
  // "first" and its line end take 6 bytes, so the marker stands on the "s" of "second", whatever
  // the reader had loaded ahead.
  EXPECT_EQ(6, inner.GetMarker());
}
