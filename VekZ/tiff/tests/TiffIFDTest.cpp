// IFDs: order rules, reading (lenient and strict), writing layouts, field getters and the
// valid length of one IFD.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "TestClocks.h"
#include "TiffTestSupport.h"
#include "VekZMatrix3.h"
#include "VekZTiffExifIFD.h"
#include "VekZTypes.h"

using tifftest::Builder;
using tifftest::Bytes;
using tifftest::Short;

namespace {

// Lists the tag numbers in the order the IFD holds them, so one comparison checks sorting,
// duplicates and skipped entries at once.
std::vector<uint16_t> Numbers(const VekZTiffExifIFD& ifd) {
  std::vector<uint16_t> v;
  for (int32_t i = 0; i < ifd.GetTagCount(); ++i) v.push_back(ifd.GetConstTagPtr(i)->GetTagNo());
  return v;
}

// Reads one IFD from bytes already in memory. The marker has to stand on the entry count before
// Read is called. The fixed arguments put the TIFF header at position 0 and ask for the values to
// be read too; lenient is on unless a test passes 0.
int16_t ReadIFD(VekZTiffExifIFD* ifd, const Bytes& b, int32_t at, bool big, uint8_t lenient = 1) {
  VekZStorageMemBrowse s(b.data(), static_cast<uint32_t>(b.size()));
  s.SetMarker(at, STORAGE_FROM_BEGIN);
  return ifd->Read(&s, big, 0, lenient, 0, 1);
}

}  // namespace

TEST(TiffIFD, ReadSortsByNumberAndWritesInThatOrder) {
  Builder b(true);
  b.header(8).u16(3);
  // The numbers are deliberately out of order. 271 and 272 hold at most four bytes, so their text
  // sits in the entry itself; the 20 bytes of 306 do not fit and are found at offset 50, which is
  // 8 + 2 + 3 * 12 + 4.
  b.entry(306, 2, 20, 50).entry(271, 2, 4, 0x41424300).entry(272, 2, 2, 0x5A000000).u32(0);
  b.pad(50).text("2026:01:02 03:04:05", 20);
  VekZTiffExifIFD ifd;
  ASSERT_EQ(0, ReadIFD(&ifd, b.b, 8, true));
  EXPECT_EQ((std::vector<uint16_t>{271, 272, 306}), Numbers(ifd));
  EXPECT_EQ(8, ifd.GetIFDOffset());
  EXPECT_STREQ("2026:01:02 03:04:05", ifd.GetDateTime());
  VekZBuffer<uint8_t> out;
  ASSERT_EQ(0, ifd.Write(&out, 1, 0, 1, 0));
  VekZTiffExifIFD again;
  // Written into an empty buffer, the IFD starts at byte 0 with no header before it, hence the
  // read at position 0.
  Bytes written(out.GetPtr(), out.GetPtr() + out.GetCount());
  ASSERT_EQ(0, ReadIFD(&again, written, 0, true));
  EXPECT_EQ((std::vector<uint16_t>{271, 272, 306}), Numbers(again));
  // Skips the two-byte entry count to look at the raw number of the first entry. This checks the
  // order of the written bytes themselves, which the second read could hide by sorting.
  EXPECT_EQ(271, VekZTiffExifBasicFunctions::Cnv_ShortToINT16U(out.GetPtr() + 2, 1));
}

TEST(TiffIFD, DuplicatesAreKeptInFileOrder) {
  Builder b(false);
  b.header(8).u16(2).shortEntry(274, 1).shortEntry(274, 2).u32(0);
  VekZTiffExifIFD ifd;
  ASSERT_EQ(0, ReadIFD(&ifd, b.b, 8, false));
  int32_t v = 0, pos = -1;
  VekZTiffExifTag t;
  ASSERT_EQ(0, ifd.SearchTag(&t, 274, &pos));
  EXPECT_EQ(0, pos);
  ASSERT_EQ(0, ifd.SearchSingleValue(&v, 274));
  EXPECT_EQ(1, v);
  // Deleting by number removes one tag at a time, the first of that number. Two calls are needed
  // here, and the third returns 1 because no 274 is left.
  EXPECT_EQ(0, ifd.SearchAndDeleteTag(274));
  ASSERT_EQ(0, ifd.SearchSingleValue(&v, 274));
  EXPECT_EQ(2, v);
  EXPECT_EQ(0, ifd.SearchAndDeleteTag(274));
  EXPECT_EQ(1, ifd.SearchAndDeleteTag(274));
}

// Reading leaves an IFD already in number order as it is and sorts one out of order; the tags
// and their values come out as the stable sort of every IFD put them, in both byte orders.
TEST(TiffIFD, OrderedAndUnorderedIfdsReadAsTheStableSortPutsThem) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint16_t, uint16_t>> tags;  // number, value
  };
  const Case cases[] = {
      {"one tag", {{274, 1}}},
      {"in order", {{256, 1}, {257, 2}, {274, 3}, {305, 4}}},
      {"in order with equal numbers", {{256, 1}, {274, 2}, {274, 3}, {274, 4}, {305, 5}}},
      {"reversed", {{305, 1}, {274, 2}, {257, 3}, {256, 4}}},
      {"last one out of place", {{256, 1}, {257, 2}, {305, 3}, {274, 4}}},
      {"equal numbers out of order", {{274, 1}, {256, 2}, {274, 3}, {256, 4}, {274, 5}}},
  };
  // The switch is static and so shared by all IFDs in the process; its value is kept here to be
  // put back after both readings.
  const bool former = VekZTiffExifIFD::s_bSortOnlyUnordered.load();
  for (const Case& c : cases)
    for (bool big : {false, true}) {
      Builder b(big);
      b.header(8).u16(static_cast<uint16_t>(c.tags.size()));
      for (const auto& [number, value] : c.tags) b.shortEntry(number, value);
      b.u32(0);
      // Index 0 holds what comes out when every IFD is sorted, index 1 what comes out when only
      // unordered ones are.
      std::vector<std::pair<uint16_t, int32_t>> read[2];
      for (int fast = 0; fast < 2; ++fast) {
        VekZTiffExifIFD::s_bSortOnlyUnordered = fast != 0;
        VekZTiffExifIFD ifd;
        ASSERT_EQ(0, ReadIFD(&ifd, b.b, 8, big)) << c.name;
        for (int32_t i = 0; i < ifd.GetTagCount(); ++i) {
          const VekZTiffExifTag* tag = ifd.GetConstTagPtr(i);
          // The value is decoded as little-endian for both file orders, so a big-endian file
          // passes only if reading has already converted its values.
          read[fast].emplace_back(tag->GetTagNo(),
                                  VekZTiffExifBasicFunctions::Cnv_ShortToINT16U(tag->GetValuePtr(), 0));
        }
      }
      VekZTiffExifIFD::s_bSortOnlyUnordered = former;
      // The values are widened to int32_t so that the list has the same type as the lists read
      // back.
      auto want = std::vector<std::pair<uint16_t, int32_t>>(c.tags.begin(), c.tags.end());
      // Stability matters for equal numbers: 274/1, 256/2, 274/3, 256/4, 274/5 must become 256/2,
      // 256/4, 274/1, 274/3, 274/5, with the file order kept inside each number.
      std::stable_sort(want.begin(), want.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
      EXPECT_EQ(want, read[0]) << c.name << (big ? " big" : " little") << ", every IFD sorted";
      EXPECT_EQ(read[0], read[1]) << c.name << (big ? " big" : " little") << ", ordered IFDs left";
    }
}

TEST(TiffIFD, InsertPositions) {
  VekZTiffExifIFD ifd;
  // Position -2 means the place given by the tag number, -1 means the end, and 0 up to the tag
  // count is an explicit index.
  for (uint16_t n : {10, 50, 100}) ASSERT_EQ(0, ifd.InsertTag(Short(n, 1), -2));
  ASSERT_EQ(0, ifd.InsertTag(Short(50, 2), -2));
  EXPECT_EQ((std::vector<uint16_t>{10, 50, 50, 100}), Numbers(ifd));
  EXPECT_EQ(2, ifd.GetConstTagPtr(2)->GetValuePtr()[0]);  // the new 50 after the old one
  // An explicit index is obeyed even when it breaks the number order: the IFD is now 10, 50, 50,
  // 100, 5.
  EXPECT_EQ(0, ifd.InsertTag(Short(5, 1), ifd.GetTagCount()));
  EXPECT_EQ(5, Numbers(ifd).back());
  // One past the end is the last index allowed, so the tag count plus one is refused, as is any
  // negative position below -2 such as the -3 that follows.
  EXPECT_EQ(-1, ifd.InsertTag(Short(6, 1), ifd.GetTagCount() + 1));
  EXPECT_EQ(-1, ifd.InsertTag(Short(6, 1), -3));
  // A tag of this number being there already counts as success, and the old value 1 stays.
  EXPECT_EQ(0, ifd.InsertIfNoneTag(Short(10, 9)));
  EXPECT_EQ(1, ifd.GetConstTagPtr(0)->GetValuePtr()[0]);
  EXPECT_EQ(0, ifd.InsertOrReplaceTag(Short(100, 7)));
  // The 100 was replaced in place, so the count is still 5, although the 5 at the end leaves the
  // IFD out of order.
  EXPECT_EQ(3, ifd.GetTagCount() - 2);
  int32_t v = 0;
  ifd.SearchSingleValue(&v, 100);
  EXPECT_EQ(7, v);
  EXPECT_EQ(-1, ifd.DeleteTag(ifd.GetTagCount()));
  EXPECT_EQ(-1, ifd.SetTag(Short(1, 1), -1));
}

// A TIFF IFD stores its entry count in 16 bits, so an IFD with more tags could not be written. The
// limit has to hold for appending, for inserting by number, and for insert-or-replace when the
// number is new.
TEST(TiffIFD, The65536thTagIsRefused) {
  VekZTiffExifIFD ifd;
  VekZTiffExifTag t = Short(1, 1);
  for (int32_t i = 0; i < VekZTiffExifIFD::kMaxTags; ++i) ASSERT_EQ(0, ifd.InsertTag(t, -1));
  EXPECT_EQ(-1, ifd.InsertTag(t, -1));
  EXPECT_EQ(-1, ifd.InsertTag(t, -2));
  EXPECT_EQ(-1, ifd.InsertOrReplaceTag(Short(2, 1)));
  EXPECT_EQ(VekZTiffExifIFD::kMaxTags, ifd.GetTagCount());
}

// The IFD of a SHORT and a 20-character ASCII written at position 8, origin 0.
struct WriteLayoutCase {
  uint8_t isLast;
  // Bytes to be left free between the end of this IFD and the next one; they are not written, only
  // counted into the next-IFD offset.
  uint32_t gap;
  // Expected next-IFD offset: 0 for the last IFD, otherwise the end of this one plus the gap, so 8
  // + 50 = 58, or 158 with a gap of 100.
  uint32_t next;
};

class TiffIFDWriteLayout : public ::testing::TestWithParam<WriteLayoutCase> {};

TEST_P(TiffIFDWriteLayout, FiftyByteIfdAtPositionEight) {
  VekZTiffExifIFD ifd;
  VekZTiffExifTag ascii;
  ascii.SetASCII(305, "0123456789012345678");
  ASSERT_EQ(0, ifd.InsertTag(Short(274, 1), -2));
  ASSERT_EQ(0, ifd.InsertTag(ascii, -2));
  // 2 bytes of entry count, 2 * 12 of entries, 4 of next-IFD offset and 20 of text, the closing
  // NUL included. The SHORT adds nothing, as it lies in its entry.
  EXPECT_EQ(50, ifd.CalcWriteBytes());
  VekZStorageMemoryWrite s;
  const uint8_t head[8] = {'M', 'M', 0, 42, 0, 0, 0, 8};
  int32_t n = 8;
  // The eight header bytes move the write position to 8, where the IFD is then expected.
  s.Write(head, &n);
  ASSERT_EQ(0, ifd.Write(&s, 1, 0, GetParam().isLast, GetParam().gap));
  ASSERT_EQ(58, s.GetLength());
  const uint8_t* p = s.GetPointer();
  EXPECT_EQ(2, VekZTiffExifBasicFunctions::Cnv_ShortToINT16U(p + 8, 1));
  // The next-IFD offset follows the entries: 8 + 2 + 24 = 34.
  EXPECT_EQ(GetParam().next, VekZTiffExifBasicFunctions::Cnv_LongToINT32U(p + 34, 1));
  // The value field of the second entry: entries start at 10, each takes 12 bytes, and the value
  // or its offset is 8 bytes into an entry. It points at 38, right behind the next-IFD offset.
  EXPECT_EQ(38u, VekZTiffExifBasicFunctions::Cnv_LongToINT32U(p + 10 + 12 + 8, 1));
  EXPECT_EQ(0, std::memcmp(p + 38, "0123456789012345678", 20));
  VekZTiffExifTag t;
  // Write also records in the IFD's own tags where it put their values, so these offsets are taken
  // from the tags and not from the bytes.
  ifd.SearchTag(&t, 274, nullptr);
  EXPECT_EQ(18u, t.GetValueOffset());  // the SHORT's value inside its entry
  ifd.SearchTag(&t, 305, nullptr);
  EXPECT_EQ(38u, t.GetValueOffset());
}

INSTANTIATE_TEST_SUITE_P(Next, TiffIFDWriteLayout,
                         ::testing::Values(WriteLayoutCase{1, 0, 0}, WriteLayoutCase{0, 0, 58},
                                           WriteLayoutCase{0, 100, 158}));

TEST(TiffIFD, WritingRefusesEmptyAndCountZero) {
  VekZTiffExifIFD ifd;
  VekZStorageMemoryWrite s;
  // An entry count and a next-IFD offset make 6 bytes even without tags, so a size above zero does
  // not mean that Write will accept the IFD.
  EXPECT_EQ(6, ifd.CalcWriteBytes());
  EXPECT_EQ(-1, ifd.Write(&s, 1, 0, 1, 0));
  Builder b(true);
  // A count of zero is accepted when read and the tag is kept, but the same IFD can then no longer
  // be written.
  b.header(8).u16(1).entry(700, 1, 0, 0).u32(0);
  ASSERT_EQ(0, ReadIFD(&ifd, b.b, 8, true));
  EXPECT_EQ(1, ifd.GetTagCount());
  EXPECT_EQ(-1, ifd.Write(&s, 1, 0, 1, 0));
}

// An entry count of zero is a success and leaves the earlier contents alone, so a caller that
// reuses an IFD cannot take a return of 0 to mean that its tags came from this read.
TEST(TiffIFD, EntryCountZeroKeepsTheTags) {
  VekZTiffExifIFD ifd;
  ifd.InsertTag(Short(274, 1), -2);
  Builder b(true);
  b.header(8).u16(0).u32(0);
  EXPECT_EQ(0, ReadIFD(&ifd, b.b, 8, true));
  EXPECT_EQ(1, ifd.GetTagCount());
}

TEST(TiffIFD, LenientSkipsBadEntriesStrictStops) {
  Builder b(true);
  // The middle entry has field type 0, which is no TIFF type. Good entries on both sides show
  // whether reading goes on after it.
  b.header(8).u16(3).shortEntry(256, 10).entry(300, 0, 3, 0).shortEntry(257, 20).u32(0);
  VekZTiffExifIFD lenient, strict;
  EXPECT_EQ(0, ReadIFD(&lenient, b.b, 8, true, 1));
  EXPECT_EQ((std::vector<uint16_t>{256, 257}), Numbers(lenient));
  EXPECT_EQ(-1, ReadIFD(&strict, b.b, 8, true, 0));
  // A strict read that fails keeps the tags read before the bad entry; the IFD is not emptied.
  EXPECT_EQ((std::vector<uint16_t>{256}), Numbers(strict));
}

// Hostile counts and offsets: the value must lie inside the storage before memory is taken.
TEST(TiffIFD, ValuesOutsideTheStorageFailBeforeAllocating) {
  struct Case {
    const char* why;
    uint16_t type;
    uint32_t count;
    // In the third case 0xFFFFFFF0 + 0x7FFFFFF0 is 0x17FFFFFE0, which 32 bits would cut to
    // 0x7FFFFFE0. In the last, 0x0FFFFFFF doubles take 0x7FFFFFF8 bytes, a size that still fits a
    // signed 32-bit integer, so only a comparison with the storage length refuses it.
    uint32_t offset;
  } cases[] = {
      {"value offset past the end", 2, 10, 5000},
      {"count x size past the end", 4, 0x10000000, 26},
      {"offset + size wraps 32 bits", 1, 0x7FFFFFF0, 0xFFFFFFF0},
      {"huge double count", 12, 0x0FFFFFFF, 8},
  };
  for (const Case& c : cases) {
    Builder b(false);
    b.header(8).u16(1).entry(300, c.type, c.count, c.offset).u32(0).pad(64);
    VekZTiffExifIFD ifd;
    // These reads are lenient, yet a value outside the storage still makes the result -1. The tag
    // itself stays in the IFD without a value, so HasValue has to be asked before its bytes are
    // used.
    EXPECT_EQ(-1, ReadIFD(&ifd, b.b, 8, false)) << c.why;
    ASSERT_EQ(1, ifd.GetTagCount()) << c.why;
    EXPECT_FALSE(ifd.GetConstTagPtr(0)->HasValue()) << c.why;
  }
  // Entry count beyond the storage.
  Builder b(false);
  // 500 entries would take 6000 bytes, while only one 12-byte entry follows the count.
  b.header(8).u16(500).shortEntry(256, 1);
  VekZTiffExifIFD ifd;
  EXPECT_EQ(-1, ReadIFD(&ifd, b.b, 8, false));
}

// A storage that remembers the largest read it was asked for.
class CountingStorage : public VekZStorageMemBrowse {
 public:
  using VekZStorageMemBrowse::VekZStorageMemBrowse;
  int16_t Read(void* buffer, int32_t* count) override {
    // The request is noted before the base class runs, as count is passed by pointer and may come
    // back changed.
    if (*count > m_Largest) m_Largest = *count;
    return VekZStorageMemBrowse::Read(buffer, count);
  }
  int32_t m_Largest = 0;
};

// A count whose bytes the storage cannot hold is refused before anything is allocated or
// asked of the storage for it.
TEST(TiffIFD, HugeCountsAreRefusedBeforeReading) {
  for (uint32_t count : {0x7FFFFFF0u, 0x10000000u, 5000u}) {
    Builder b(false);
    // Offset 26 lies inside the 64 bytes, so the start of the value is valid and only its length
    // is not. The type has one byte per item, so the count is also the size in bytes.
    b.header(8).u16(1).entry(700, 1, count, 26).u32(0).pad(64);
    CountingStorage s(b.b.data(), static_cast<uint32_t>(b.size()));
    s.SetMarker(8, STORAGE_FROM_BEGIN);
    VekZTiffExifIFD ifd;
    EXPECT_EQ(-1, ifd.Read(&s, 0, 0, 1, 0, 1)) << count;
    // No request may exceed the whole storage, which shows that the size was checked before the
    // read and not by a read that came up short.
    EXPECT_LE(s.m_Largest, 64) << count;
  }
}

// Value offsets are added to the header position in 64 bits: an offset near 2^32 from a
// header at position 100 does not wrap around to a place inside the storage.
TEST(TiffIFD, ValueOffsetsDoNotWrap) {
  Builder b(true);
  b.header(8).u16(1).entry(700, 1, 8, 0xFFFFFFF0u).u32(0).pad(64);
  Bytes stream = b.b;
  // Moves the whole file 100 bytes back. Offsets inside it still count from the header, so Read is
  // told 100 as the header position and the marker goes to 108.
  stream.insert(stream.begin(), 100, 0x55);
  VekZStorageMemBrowse s(stream.data(), static_cast<uint32_t>(stream.size()));
  s.SetMarker(108, STORAGE_FROM_BEGIN);
  VekZTiffExifIFD ifd;
  // 100 + 0xFFFFFFF0 is 0x100000054. Cut to 32 bits it would be 84, and eight bytes from there lie
  // inside the 164-byte stream, so a wrapped sum would quietly read the 0x55 filling as the value.
  EXPECT_EQ(-1, ifd.Read(&s, 1, 100, 1, 0, 1));
  ASSERT_EQ(1, ifd.GetTagCount());
  EXPECT_FALSE(ifd.GetConstTagPtr(0)->HasValue());
}

// A tag whose out-of-line value was never read cannot be written (there are no bytes to
// write), and the IFD says so instead of writing what it does not hold.
TEST(TiffIFD, UnreadValuesAreNotWritten) {
  Builder b(true);
  b.header(8).u16(1).entry(305, 2, 10, 26).u32(0).text("abcdefghi", 10);
  VekZStorageMemBrowse s(b.b.data(), static_cast<uint32_t>(b.size()));
  s.SetMarker(8, STORAGE_FROM_BEGIN);
  VekZTiffExifIFD ifd;
  ASSERT_EQ(0, ifd.Read(&s, 1, 0, 1, 0, 0));  // values not read
  VekZStorageMemoryWrite out;
  EXPECT_EQ(-1, ifd.Write(&out, 1, 0, 1, 0));
}

TEST(TiffIFD, SixtyFiveThousandEntriesReadQuickly) {
  Builder b(true);
  b.header(8).u16(65535);
  // Numbers run from 65535 down to 1, the worst order for a simple insertion sort, which would
  // need about two thousand million moves.
  for (uint32_t i = 0; i < 65535; ++i) b.shortEntry(static_cast<uint16_t>(65535 - i), 1);  // reverse order
  b.u32(0);
  VekZTiffExifIFD ifd;
  // CPU time of this thread is measured, so other work on the machine does not count against the
  // limit.
  const double t0 = tavrintest::ThreadCpuSeconds();
  ASSERT_EQ(0, ReadIFD(&ifd, b.b, 8, true));
  const double ms = (tavrintest::ThreadCpuSeconds() - t0) * 1000;
  EXPECT_EQ(65535, ifd.GetTagCount());
  EXPECT_EQ(1, ifd.GetConstTagPtr(0)->GetTagNo());
  EXPECT_LT(ms, 1000 * tifftest::kTimeScale);
}

TEST(TiffIFD, ValidLengthOfOneIfd) {
  Builder b(true);
  b.header(8).u16(10);
  for (uint16_t i = 0; i < 10; ++i) b.shortEntry(static_cast<uint16_t>(300 + i), 1);
  b.u32(0);
  VekZTiffExifIFD ifd;
  ASSERT_EQ(0, ReadIFD(&ifd, b.b, 8, true));
  int32_t end = 0;
  ASSERT_EQ(0, ifd.GetValidDataLangth(&end));
  // 8 + 2 + 10 * 12 + 4; the SHORT values lie in their entries and add nothing.
  EXPECT_EQ(134, end);
  // Strips: the last strip's end counts; mismatched counts fail; a new empty IFD has no end.
  VekZTiffExifTag offsets, counts;
  const uint32_t o[2] = {1000, 5000}, c[2] = {10, 20};
  offsets.SetLONG(273, o, 2);
  counts.SetLONG(279, c, 2);
  ifd.InsertTag(offsets, -2);
  ifd.InsertTag(counts, -2);
  ASSERT_EQ(0, ifd.GetValidDataLangth(&end));
  // The strips end at 1000 + 10 and 5000 + 20; the larger end wins over the IFD's own 134.
  EXPECT_EQ(5020, end);
  counts.SetLONG(279, c, 1);
  ifd.InsertOrReplaceTag(counts);
  // Two offsets now face one byte count, so the end of the second strip is unknown.
  EXPECT_EQ(-1, ifd.GetValidDataLangth(&end));
  // An end beyond 32 bits is no end.
  const uint32_t far[2] = {0xFFFFFFF0u, 0xFFFFFFF0u};
  offsets.SetLONG(273, far, 2);
  counts.SetLONG(279, c, 2);
  ifd.InsertOrReplaceTag(offsets);
  ifd.InsertOrReplaceTag(counts);
  EXPECT_EQ(-1, ifd.GetValidDataLangth(&end));
  VekZTiffExifIFD fresh;
  // The result -2 keeps an IFD with nothing in it apart from one whose data is wrong, which gives
  // -1.
  EXPECT_EQ(-2, fresh.GetValidDataLangth(&end));
}

TEST(TiffIFD, MatrixAndPairGetters) {
  VekZTiffExifIFD ifd;
  VekZBuffer<VekZTiffExifSrational> nine;
  nine.Alloc(9);
  // Nine different values, 1 to 9, show the order: the matrix is filled row by row, so the fourth
  // value lands at (1, 0) and the seventh at (2, 0).
  for (int i = 0; i < 9; ++i) nine[i] = {i + 1, 1};
  VekZTiffExifTag t;
  t.SetSRATIONAL(50721, nine);
  ifd.InsertTag(t, -2);
  VekZMatrix3 m;
  ASSERT_EQ(0, ifd.GetDNGColorMatrix1(&m));
  EXPECT_EQ(2.0, m(0, 1));
  EXPECT_EQ(3.0, m(0, 2));
  EXPECT_EQ(4.0, m(1, 0));
  EXPECT_EQ(7.0, m(2, 0));
  VekZBuffer<VekZTiffExifSrational> eight;
  eight.Alloc(8);
  for (int i = 0; i < 8; ++i) eight[i] = {1, 1};
  t.SetSRATIONAL(50722, eight);
  ifd.InsertTag(t, -2);
  VekZMatrix3 untouched;
  // Eight values do not fill a 3 x 3 matrix; the call fails and leaves the caller's matrix as it
  // was.
  EXPECT_EQ(-1, ifd.GetDNGColorMatrix2(&untouched));
  EXPECT_EQ(0.0, untouched(0, 0));

  // Stored as top, left, bottom, right, so the getter has to swap each pair to fill the rectangle.
  // Four different numbers make a mix-up visible.
  const uint16_t area[4] = {10, 20, 3010, 4020};
  t.SetSHORT(50829, area, 4);
  ifd.InsertTag(t, -2);
  _VEKZRECT r{0, 0, 0, 0};
  ASSERT_EQ(0, ifd.GetDNGActiveArea(&r));
  EXPECT_EQ(20, r.left);
  EXPECT_EQ(10, r.top);
  EXPECT_EQ(4020, r.right);
  EXPECT_EQ(3010, r.bottom);

  VekZTiffExifTag x;
  x.SetRATIONAL(282, 72, 1);
  ifd.InsertTag(x, -2);
  EXPECT_EQ(72.0, ifd.GetXResolution());
  // A denominator of zero gives the marker value -10000000000.0 and no division, so callers must
  // compare with it before using a resolution.
  x.SetRATIONAL(283, 72, 0);
  ifd.InsertTag(x, -2);
  EXPECT_EQ(-10000000000.0, ifd.GetYResolution());
}

TEST(TiffIFD, StripAndSampleGettersCheckTheirTypes) {
  VekZTiffExifIFD ifd;
  VekZTiffExifTag t;
  t.SetSHORT(273, 8);
  ifd.InsertTag(t, -2);
  t.SetSHORT(279, 99);
  ifd.InsertTag(t, -2);
  t.SetRATIONAL(532, 0, 1);
  ifd.InsertTag(t, -2);
  VekZBuffer<uint32_t> v;
  // The two strip getters differ: offsets held as SHORT are refused, while byte counts held as
  // SHORT are accepted and widened to 32 bits.
  EXPECT_EQ(-1, ifd.GetStripOffsets(&v));
  ASSERT_EQ(0, ifd.GetStripByteCounts(&v));
  EXPECT_EQ(99u, v[0]);
  EXPECT_EQ(-1, ifd.GetReferenceBlackWhite(&v));
}

struct CfaCase {
  std::vector<uint16_t> dim;  // rows, columns as stored
  std::vector<uint8_t> pattern;
  // Expected result, -1 when there is none. It is not simply the first pattern value: {3, 4, 5, 1}
  // gives 4 and {1, 4, 5, 3} gives 11.
  int32_t code;
};

class TiffIFDCfa : public ::testing::TestWithParam<CfaCase> {};

TEST_P(TiffIFDCfa, TopLeftColor) {
  VekZTiffExifIFD ifd;
  VekZTiffExifTag t;
  t.SetSHORT(33421, GetParam().dim.data(), static_cast<int32_t>(GetParam().dim.size()));
  ifd.InsertTag(t, -2);
  // The tag gets exactly as many bytes as the case lists, so the short patterns reach the getter
  // with counts of 3 and 1.
  t.SetBYTE(33422, GetParam().pattern.data(), static_cast<int32_t>(GetParam().pattern.size()));
  ifd.InsertTag(t, -2);
  EXPECT_EQ(GetParam().code, ifd.GetCFATopLeftColor());
}

INSTANTIATE_TEST_SUITE_P(Patterns, TiffIFDCfa,
                         ::testing::Values(CfaCase{{2, 2}, {1, 0, 2, 1}, 1}, CfaCase{{2, 2}, {0, 1, 1, 2}, 0},
                                           CfaCase{{2, 2}, {1, 1, 1, 1}, -1}, CfaCase{{2, 4}, {0, 1, 1, 2}, -1},
                                           CfaCase{{2, 2}, {3, 4, 5, 1}, 4}, CfaCase{{2, 2}, {1, 4, 5, 3}, 11},
                                           // fewer than four values describe no 2 x 2 cell
                                           CfaCase{{2, 2}, {0, 1, 1}, -1}, CfaCase{{2, 2}, {0}, -1}));

TEST(TiffIFD, RepeatPatternDimComesOutColumnsFirst) {
  VekZTiffExifIFD ifd;
  VekZTiffExifTag t;
  // Rows and columns must differ here, because the 2 x 2 cases above would pass with either order.
  const uint16_t dim[2] = {2, 4};
  t.SetSHORT(33421, dim, 2);
  ifd.InsertTag(t, -2);
  int32_t first = 0, second = 0;
  ASSERT_EQ(0, ifd.GetCFARepeatPatternDim(&first, &second));
  EXPECT_EQ(4, first);
  EXPECT_EQ(2, second);
}

TEST(TiffIFD, OrientationSoftwareAndDateTime) {
  VekZTiffExifIFD ifd;
  // Replacing does not insert: without an orientation tag the result is 1 and the IFD stays empty.
  EXPECT_EQ(1, ifd.ReplaceOrientation(6));
  EXPECT_EQ(0, ifd.GetTagCount());
  VekZTiffExifTag t;
  // The old tag is a LONG with a value offset. Replacing turns it into a single SHORT but keeps
  // the offset 40, so the place of the value in the file is not lost.
  t.SetLONG(274, 1u);
  t.SetValueOffset(40);
  ifd.InsertTag(t, -2);
  ASSERT_EQ(0, ifd.ReplaceOrientation(6));
  ASSERT_EQ(0, ifd.SearchTag(&t, 274, nullptr));
  EXPECT_EQ(VekZTiffExifTypeDefine::FT_SHORT, t.GetFieldType());
  EXPECT_EQ(1u, t.GetCount());
  EXPECT_EQ(40u, t.GetValueOffset());
  int32_t v = 0;
  ifd.SearchSingleValue(&v, 274);
  EXPECT_EQ(6, v);
  ASSERT_EQ(0, ifd.InsertOrReplaceDateTime(nullptr));
  ASSERT_EQ(0, ifd.SearchTag(&t, 306, nullptr));
  // A null date still produces a tag: 19 characters in the TIFF date form and the closing NUL. A
  // null software name is refused instead.
  EXPECT_EQ(20u, t.GetCount());
  ASSERT_EQ(0, ifd.InsertOrReplaceSoftware("tool"));
  EXPECT_STREQ("tool", ifd.GetSoftware());
  EXPECT_EQ(-1, ifd.InsertOrReplaceSoftware(nullptr));
}

// FindTag by halves finds what the search tag by tag finds (the first tag of the number, or
// none) after every kind of change: inserts in order, at the end and at a place out of order,
// tags of one number twice, a tag replaced by one of another number, deletes, an IFD read out
// of order and sorted, and an emptied one.
TEST(TiffIFD, FindByHalvesFindsWhatTheSearchTagByTagFinds) {
  const bool saved = VekZTiffExifIFD::s_bFindByHalves.load();
  const auto tagOf = [](uint16_t number, uint16_t value) {
    VekZTiffExifTag t;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a lambda
    // that returns a tag.
    EXPECT_EQ(t.SetSHORT(number, value), 0);
    return t;
  };
  VekZTiffExifIFD ifd;
  // Runs both searches for each number and compares the pointers, so an equal tag at another place
  // does not pass and a missing number must give null both ways. It leaves the switch on, so the
  // changes between steps run with searching by halves enabled.
  const auto same = [&](const char* step) {
    SCOPED_TRACE(step);
    // Numbers present at some step are mixed with absent ones, and 0 and 65535 test both ends of
    // the range.
    for (uint16_t n : {0, 1, 5, 6, 7, 9, 10, 12, 20, 30, 40, 271, 272, 306, 65535}) {
      VekZTiffExifIFD::s_bFindByHalves = false;
      const VekZTiffExifTag* want = ifd.FindTag(n);
      VekZTiffExifIFD::s_bFindByHalves = true;
      EXPECT_EQ(ifd.FindTag(n), want) << n;
    }
  };
  same("empty");
  for (uint16_t n : {20, 5, 40, 10, 30}) ASSERT_EQ(ifd.InsertTag(tagOf(n, n), -2), 0);
  same("inserted in order");
  ASSERT_EQ(ifd.InsertTag(tagOf(10, 1), -2), 0);  // after the first 10
  // The IFD is now 5, 10, 10, 10, 20, 30, 40. Halving may hit any of the three, so it has to go on
  // to the first, at index 1.
  ASSERT_EQ(ifd.InsertTag(tagOf(10, 2), 1), 0);   // before it, still in order
  same("one number three times");
  // With 7 behind 40, plain halving would look between 5 and 10 and miss it, so the order has to
  // be known before halving is used.
  ASSERT_EQ(ifd.InsertTag(tagOf(7, 7), -1), 0);  // at the end: out of order
  same("appended out of order");
  ASSERT_EQ(ifd.DeleteTag(ifd.GetTagCount() - 1), 0);
  same("the tag out of order deleted");
  ASSERT_EQ(ifd.DeleteTagAll(), 0);
  for (uint16_t n : {5, 10, 20}) ASSERT_EQ(ifd.InsertTag(tagOf(n, n), -1), 0);
  // In 12, 10, 20 a search for 12 by halves would meet 10 in the middle, turn right and find
  // nothing. Replacing a tag can break the order just as inserting can.
  ASSERT_EQ(ifd.SetTag(tagOf(12, 12), 0), 0);  // 12, 10, 20
  same("a tag replaced by one of a higher number");
  ASSERT_EQ(ifd.DeleteTagAll(), 0);
  for (uint16_t n : {5, 10, 20}) ASSERT_EQ(ifd.InsertTag(tagOf(n, n), -1), 0);
  ASSERT_EQ(ifd.InsertTag(tagOf(30, 30), 1), 0);  // 5, 30, 10, 20
  same("inserted at a place out of order");
  ASSERT_EQ(ifd.InsertOrReplaceTag(tagOf(10, 99)), 0);
  // Removing the 30 leaves 5, 10, 20, in order again.
  ASSERT_EQ(ifd.SearchAndDeleteTag(30), 0);
  same("replaced and deleted by number");

  // An IFD read out of order is sorted, and searched by halves again.
  Builder b(true);
  b.header(8).u16(4);
  // A big-endian SHORT takes the first two bytes of the value field, so 0x00010000 holds the value
  // 1.
  b.entry(306, 3, 1, 0x00010000).entry(271, 3, 1, 0x00020000).entry(272, 3, 1, 0x00030000);
  b.entry(271, 3, 1, 0x00040000).u32(0);
  ASSERT_EQ(ReadIFD(&ifd, b.b, 8, true), 0);
  same("read out of order");
  // Stops the test before the next line would use a null pointer.
  ASSERT_NE(ifd.FindTag(271), nullptr);
  int32_t first = 0;
  ASSERT_EQ(ifd.FindTag(271)->GetSingleValue(&first, 0), 0);
  EXPECT_EQ(first, 2);  // the first 271 of the file, kept first by the stable sort
  VekZTiffExifIFD::s_bFindByHalves = saved;
}
