// Memory storages: the read-only view, the fixed-size storage and the growable storage,
// with reads past the data of a growable storage whose marker was moved beyond its end.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "VekZStatus.h"
#include "VekZStorageMemory.h"

// The byte count is both request and result: a short read succeeds with the smaller count, and the
// end-of-data status comes only when nothing is left. The marker therefore decides every
// expectation here, and each step starts from where the last one left it.
TEST(MemoryView, ReadsToTheEndThenReportsEndOfData) {
  const char data[] = "0123456789";
  VekZStorageMemBrowse view(data, 10);
  EXPECT_EQ(6, view.GetType());
  EXPECT_EQ(161u, view.GetAttribute());
  view.SetMarker(8, STORAGE_FROM_BEGIN);
  char buf[4];
  int32_t n = 4;
  // With the marker at 8 of 10 only two bytes remain, so the request for four returns success with
  // n set to 2 and leaves the marker at 10.
  EXPECT_EQ(0, view.Read(buf, &n));
  EXPECT_EQ(2, n);
  // The last call overwrote n, so the request has to be set again before each call.
  n = 4;
  EXPECT_EQ(VEKZ_ERR_STORAGE_EOD, view.Read(buf, &n));
  EXPECT_EQ(0, n);
  n = 1;
  EXPECT_EQ(VEKZ_ERR_NOT_SUPPORTED, view.Write(buf, &n));
  EXPECT_EQ(VEKZ_ERR_STORAGE_MEMORY, view.SetLength(3));
  EXPECT_EQ(10, view.GetLength());

  VekZStorageMemBrowse nullView(nullptr, 5);
  EXPECT_EQ(0, nullView.GetLength());

  // The reads left the marker at 10; the new block of four bytes pulls it back to 4.
  EXPECT_EQ(0, view.SetBuffer(data, 4));
  EXPECT_EQ(4, view.GetMarker()) << "the marker is clamped to the new length";
  VekZCacheManKey key;
  EXPECT_EQ(-1, view.GetCacheManKey(&key));
  view.SetCacheManKey(VekZCacheManKey(0x0000000900000007u));
  EXPECT_EQ(0, view.GetCacheManKey(&key));
  EXPECT_EQ(0x0000000900000007u, key.m_Key);
}

TEST(MemoryFixed, WritesOverItsBytesAndOwnsANewBlock) {
  unsigned char block[4] = {0, 0, 0, 0};
  VekZStorageMemory s(block, 4);
  EXPECT_EQ(7, s.GetType());
  EXPECT_EQ(227u, s.GetAttribute());
  // Six bytes offered to a four-byte block still return success. Only the count of 4 tells the
  // caller that two were dropped.
  int32_t n = 6;
  EXPECT_EQ(0, s.Write("abcdef", &n));
  EXPECT_EQ(4, n);
  EXPECT_EQ(0, memcmp(block, "abcd", 4));
  n = 1;
  EXPECT_EQ(VEKZ_ERR_STORAGE_EOD, s.Write("x", &n));
  EXPECT_EQ(0, n);

  // Growing past the caller's block moves the data into a new one: the four old bytes are copied
  // and the added four are zero. From here on `block` no longer backs the storage.
  EXPECT_EQ(0, s.SetLength(8));
  EXPECT_EQ(8, s.GetLength());
  const unsigned char* own = static_cast<const unsigned char*>(s.GetBuffer());
  EXPECT_NE(block, own);
  EXPECT_EQ(0, memcmp(own, "abcd\0\0\0\0", 8));
  EXPECT_EQ(VEKZ_ERR_STORAGE_MEMORY, s.SetLength(-1));
  EXPECT_EQ(8, s.GetLength());
  // The writes left the marker at 4, so cutting the length to 2 moves it to 2.
  EXPECT_EQ(0, s.SetLength(2));
  EXPECT_EQ(2, s.GetMarker());
  EXPECT_EQ(0, s.SetLength(0));
  EXPECT_EQ(nullptr, s.GetBuffer());
}

TEST(MemoryGrowable, GrowsInSteps) {
  {
    VekZStorageMemoryWrite s;
    EXPECT_EQ(nullptr, s.GetPointer());
    int32_t n = 10;
    EXPECT_EQ(0, s.Write("0123456789", &n));
    EXPECT_EQ(153600, s.GetCapacity());
    std::vector<char> big(153600, 'x');
    n = 153600;
    EXPECT_EQ(0, s.Write(big.data(), &n));
    // The second write starts at marker 10 and ends at 153610, ten bytes past the first step of
    // 153600, so a second step is added.
    EXPECT_EQ(307200, s.GetCapacity());
    EXPECT_EQ(153610, s.GetLength());
  }
  {
    VekZStorageMemoryWrite s;
    s.SetEstimateSize(0);
    // One byte more than a single step needs two steps at once: 2 * 153600 = 307200.
    std::vector<char> big(153601, 'y');
    int32_t n = 153601;
    EXPECT_EQ(0, s.Write(big.data(), &n));
    EXPECT_EQ(307200, s.GetCapacity());
  }
  {
    VekZStorageMemoryWrite s;
    EXPECT_EQ(0, s.SetLength(153600));
    // Setting the length to exactly one step still reserves another, unlike a plain rounding up,
    // which would stay at 153600.
    EXPECT_EQ(307200, s.GetCapacity());
    // Looks at one byte in every 4096 up to the capacity, so the half beyond the length must be
    // zero as well.
    for (int32_t i = 0; i < 307200; i += 4096) ASSERT_EQ(0, s.GetPointer()[i]);
  }
}

TEST(MemoryGrowable, MarkerRulesAndShrink) {
  VekZStorageMemoryWrite s;
  EXPECT_EQ(0, s.SetMarker(100, STORAGE_FROM_BEGIN));
  EXPECT_EQ(100, s.GetLength());
  s.SetLength(10);
  // From the end, this storage adds the signed offset: 10 - 4 = 6. The next move would reach -44
  // and is held at 0.
  EXPECT_EQ(0, s.SetMarker(-4, STORAGE_FROM_END));
  EXPECT_EQ(6, s.GetMarker());
  EXPECT_EQ(0, s.SetMarker(-50, STORAGE_FROM_CURRENT));
  EXPECT_EQ(0, s.GetMarker());

  VekZStorageMemoryWrite w;
  std::vector<unsigned char> data(1000);
  // The cast keeps the low byte, for example 37 * 7 = 259 becomes 3. Neighbouring bytes differ, so
  // a shifted copy would show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  int32_t n = 1000;
  ASSERT_EQ(0, w.Write(data.data(), &n));
  w.Shrink();
  EXPECT_EQ(1000, w.GetCapacity());
  EXPECT_EQ(0, memcmp(w.GetPointer(), data.data(), 1000));
}

TEST(MemoryGrowable, ReadingPastTheWrittenDataStaysInBounds) {
  // The length may run far past the block once the marker was moved beyond the end: reads
  // and the data pointer never reach outside the block.
  VekZStorageMemoryWrite s;
  int32_t n = 4;
  ASSERT_EQ(0, s.Write("abcd", &n));
  ASSERT_EQ(0, s.SetMarker(1000000, STORAGE_FROM_BEGIN));
  EXPECT_EQ(1000000, s.GetLength());
  // Ten bytes before the block's end at 153600: a read of 64 takes ten bytes from the block, and
  // the other 54 lie past it and must come out as zeros. The 0xEE filling shows any byte left
  // unwritten.
  ASSERT_EQ(0, s.SetMarker(153590, STORAGE_FROM_BEGIN));
  std::vector<unsigned char> buf(64, 0xEE);
  n = 64;
  EXPECT_EQ(0, s.Read(buf.data(), &n));
  EXPECT_EQ(64, n);
  for (unsigned char c : buf) EXPECT_EQ(0, c);
  int32_t remaining = -1;
  // The read moved the marker to 153654, past the block, so there is no address to hand out even
  // though the length is 1000000.
  EXPECT_EQ(nullptr, s.GetDataPtr(&remaining));
  EXPECT_EQ(0, remaining);
  s.SetMarker(2, STORAGE_FROM_BEGIN);
  const unsigned char* p = static_cast<const unsigned char*>(s.GetDataPtr(&remaining));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(153598, remaining) << "only the bytes the block holds";
  EXPECT_EQ('c', p[0]);

  VekZStorageMemoryWrite empty;
  // Gives the storage a length of 10 without any data written, then goes back to the start.
  empty.SetMarker(10, STORAGE_FROM_BEGIN);
  empty.SetMarker(0, STORAGE_FROM_BEGIN);
  n = 5;
  EXPECT_EQ(0, empty.Read(buf.data(), &n)) << "no block yet";
  EXPECT_EQ(0, n);
  EXPECT_EQ(nullptr, empty.GetDataPtr(&remaining));
}

TEST(MemoryGrowable, RefusesToPassTwoGigabytes) {
  VekZStorageMemoryWrite s;
  ASSERT_EQ(0, s.SetMarker(INT32_MAX - 2, STORAGE_FROM_BEGIN));
  // Ten bytes from INT32_MAX - 2 would end past the largest 32-bit length. The write is refused
  // whole, even the two bytes that would fit.
  int32_t n = 10;
  EXPECT_EQ(VEKZ_ERR_STORAGE_MEMORY, s.Write("0123456789", &n));
  EXPECT_EQ(0, n);
}
