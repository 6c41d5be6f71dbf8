// CRC-32 against zlib, byte-order helpers, object kinds, the status table and the storage
// line reader.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestMemoryStorage.h"
#include "VekZCRC32.h"
#include "VekZEndian.h"
#include "VekZObject.h"
#include "VekZStatus.h"
#include "VekZStorage.h"
#include "VekZStorageReader.h"
#include "VekZString.h"
#include "VekZStringEx2.h"

// Known answers and small hostile inputs check the basic helpers: checksum, byte order, object
// creator, status table and storage reading. Most tests build their input in memory, call the
// helper and compare the result with literal values or with zlib. ReadLines carries the
// line-reader tests: it runs a VekZStorageReader over a TestMemoryStorage until the first non-zero
// status and returns the lines it got. The creator registry is shared by the whole process, so the
// test that sets it must also clear it.
TEST(VekZCRC32, EqualsZlib) {
  EXPECT_EQ(VekZCRC32::CalcCRC32("123456789"), 0xCBF43926u);
  EXPECT_EQ(VekZCRC32::CalcCRC32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(VekZCRC32::CalcCRC32(""), 0u);
  // A length of zero or below counts as no data and gives the checksum of an empty text, 0,
  // although the pointer leads to readable bytes.
  EXPECT_EQ(VekZCRC32::CalcCRC32("abc", 0), 0u);
  EXPECT_EQ(VekZCRC32::CalcCRC32("abc", -4), 0u);
  // The fixed seed makes a failing block come back the same on the next run.
  std::mt19937 random(7);
  // The lengths lie around the 256 entries of the table and run past 4096, so a loop that handles
  // bytes in groups would show a wrong remainder.
  for (int length : {1, 2, 3, 255, 256, 4097}) {
    std::vector<unsigned char> block(static_cast<size_t>(length));
    for (auto& b : block) b = static_cast<unsigned char>(random());
    EXPECT_EQ(VekZCRC32::CalcCRC32(block.data(), length), crc32(0, block.data(), static_cast<uInt>(length))) << length;
  }
  EXPECT_EQ(VekZCRC32::m_crcTable[0], 0x00000000u);
  EXPECT_EQ(VekZCRC32::m_crcTable[1], 0x77073096u);
  EXPECT_EQ(VekZCRC32::m_crcTable[255], 0x2D02EF8Du);
}

TEST(VekZCRC32, FirstUseFromSeveralThreads) {
  std::vector<std::thread> threads;
  // Each thread writes its own element and the vector is read after the joins, so the test itself
  // needs no lock.
  std::vector<uint32_t> results(4);
  for (size_t t = 0; t < 4; ++t) threads.emplace_back([&, t] { results[t] = VekZCRC32::CalcCRC32("123456789"); });
  for (auto& th : threads) th.join();
  for (uint32_t r : results) EXPECT_EQ(r, 0xCBF43926u);
}

TEST(VekZEndian, FixedByteOrders) {
  const unsigned char be[] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(VekZEndianBig::GetDWORD(be), 0x12345678u);
  const unsigned char w[] = {0xFF, 0x01};
  // The first byte is the high one: 0xFF * 256 + 0x01 = 65281. With the top bit set, a signed
  // 16-bit result would come out negative and fail here.
  EXPECT_EQ(VekZEndianBig::GetWORD(w), 65281);
  unsigned char out[4] = {};
  // The type of the value selects how many bytes Set writes; 258 is 0x0102, so the bytes are 1 and
  // 2.
  VekZEndianBig::Set(out, uint16_t{258});
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  const unsigned char le[] = {0x01, 0x02};
  // Constructed with 0 the helper takes the low byte first, 0x0201 = 513; constructed with 1 it
  // takes the high byte first, 0x0102 = 258.
  EXPECT_EQ(VekZEndian(0).GetWORD(le), 513);
  EXPECT_EQ(VekZEndian(1).GetWORD(le), 258);
  VekZEndian(0).Set(out, uint32_t{1});
  EXPECT_EQ(std::vector<unsigned char>(out, out + 4), (std::vector<unsigned char>{1, 0, 0, 0}));
  VekZEndian(1).Set(out, uint32_t{1});
  EXPECT_EQ(std::vector<unsigned char>(out, out + 4), (std::vector<unsigned char>{0, 0, 0, 1}));
  EXPECT_EQ(VekZEndian(0).GetDWORD(be), 0x78563412u);
}

namespace {
// ClassID and Kind differ in their last byte, so the test can tell which of the two CreateObject
// was given and which one the object reports.
struct Area : VekZObject {
  uint32_t ClassID() const override { return 0x4152455A; }
  uint32_t Kind() const override { return 0x41524541; }
};
// Kind is left to the base class, whose default value the test reads through this object.
struct Creator : VekZObject {
  uint32_t ClassID() const override { return 0; }
  VekZObject* CreateFromData(uint32_t id) override { return id == 0x4152455A ? new Area : nullptr; }
};
}  // namespace

TEST(VekZObject, CreatorRegistry) {
  // Without a registered creator there is nobody to ask, and the answer is null.
  EXPECT_EQ(VekZObject::CreateObject(0x4152455A), nullptr);
  Creator creator;
  EXPECT_EQ(creator.Kind(), 0x5A4F424Au);  // "ZOBJ"
  // SetCreator hands back the creator that was registered before, here none.
  EXPECT_EQ(VekZObject::SetCreator(&creator), nullptr);
  VekZObject* area = VekZObject::CreateObject(0x4152455A);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->Kind(), 0x41524541u);
  // The created object belongs to the caller.
  delete area;
  EXPECT_EQ(VekZObject::CreateObject(1), nullptr);
  // The creator is a local object: it must be taken out of the registry before the test returns,
  // or the registry would keep a pointer to a dead object.
  EXPECT_EQ(VekZObject::SetCreator(nullptr), &creator);
}

TEST(VekZStatus, EveryCodeListedOnce) {
  struct {
    int32_t code;
    const char* name;
  } known[] = {{-10001, "VEKZ_ERR_FAILED"},
               {-10202, "VEKZ_ERR_LIST_NO_INSERT_POS"},
               {-10605, "VEKZ_ERR_STORAGE_EOD"},
               {-19000, "VEKZ_ERR_FIFO_ENDED"},
               {0, "VEKZ_OK"}};
  for (auto& k : known) EXPECT_STREQ(VekZStatusName(k.code), k.name);
  EXPECT_EQ(VekZStatusName(-12345), nullptr);
  EXPECT_STREQ(VekZStatusText(-12345), "unknown status");
  // Holds the values met so far; insert reports false in its second member when a value comes
  // twice, which fails the row.
  std::set<int32_t> seen;
// Expanded once for each row of VEKZ_STATUS_LIST. A row must have a new negative value and a text,
// and VekZStatusName must return its symbol. Success is 0 and so cannot be a row, yet the lookup
// above still has to name it.
#define VEKZ_CHECK_ROW(name, value, text)                                     \
  EXPECT_TRUE(seen.insert(value).second) << #name;                           \
  EXPECT_LT(value, 0);                                                       \
  EXPECT_GT(std::strlen(text), 0u);                                           \
  EXPECT_STREQ(VekZStatusName(value), #name);
  VEKZ_STATUS_LIST(VEKZ_CHECK_ROW)
#undef VEKZ_CHECK_ROW
}

TEST(VekZStorage, BaseDefaults) {
  VekZStorage base;
  // Starts at 7 so that the 0 stored by GetDataPtr can be seen.
  int32_t remaining = 7;
  EXPECT_EQ(base.GetDataPtr(&remaining), nullptr);
  EXPECT_EQ(remaining, 0);
  EXPECT_EQ(base.GetDataPtr(nullptr), nullptr);
  EXPECT_EQ(base.Flush(), 0);
  char byte;
  int32_t count = 1;
  EXPECT_EQ(base.Read(&byte, &count), VEKZ_ERR_NOT_SUPPORTED);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(base.GetAttribute(), 227u);
  base.SetLength(10);
  // A marker beyond the length is held at the length: 20 becomes 10.
  base.SetMarker(20, STORAGE_FROM_BEGIN);
  EXPECT_EQ(base.GetMarker(), 10);
  // The base counts a positive distance back from the end: 10 - 3 = 7.
  base.SetMarker(3, STORAGE_FROM_END);
  EXPECT_EQ(base.GetMarker(), 7);
  // Shortening to 5 pulls the marker back from 7, so it does not stand past the end.
  base.SetLength(5);
  EXPECT_EQ(base.GetMarker(), 5);
}

TEST(VekZStorage, CStringRoundTripAndHostileLengths) {
  TestMemoryStorage out("");
  ASSERT_EQ(out.Write_CString(""), 0);
  ASSERT_EQ(out.Write_CString("abc"), 0);
  // A text is stored as a four-byte length, low byte first, and its characters without an ending
  // zero: 4 + 4 + 3 = 11 bytes. The explicit 11 keeps the zeros that would otherwise end the
  // literal.
  EXPECT_EQ(out.Bytes(), std::string("\0\0\0\0\3\0\0\0abc", 11));
  out.SetMarker(0, STORAGE_FROM_BEGIN);
  VekZString text("x");
  ASSERT_EQ(out.Read_CString(text), 0);
  EXPECT_STREQ(text, "");
  ASSERT_EQ(out.Read_CString(text), 0);
  EXPECT_STREQ(text, "abc");

  struct {
    const char* why;
    // The literals are split before "abc" because a, b and c are hex digits and would be taken
    // into the \x escape.
    std::string bytes;
    bool hideLength;
    int16_t status;
    const char* text;
  } cases[] = {
      {"zero inside the text", std::string("\3\0\0\0a\0b", 7), false, 0, "a"},
      {"negative length", std::string("\xFF\xFF\xFF\xFF" "abc", 7), false, VEKZ_ERR_STORAGE_MEMORY, "keep"},
      {"length beyond the data", std::string("\x10\0\0\0" "abc", 7), false, VEKZ_ERR_STORAGE_EOD, "keep"},
      {"largest length, unknown storage length", std::string("\xFF\xFF\xFF\x7F" "abc", 7), true, VEKZ_ERR_STORAGE_EOD, "keep"},
      {"short prefix", std::string("\1\0", 2), false, VEKZ_ERR_STORAGE_EOD, "keep"},
  };
  for (auto& c : cases) {
    TestMemoryStorage in(c.bytes);
    if (c.hideLength) in.HideLength();
    // The old text shows that a refused read leaves the string untouched. A text with a zero
    // inside is accepted, but as a C string it ends at that zero.
    VekZString s("keep");
    EXPECT_EQ(in.Read_CString(s), c.status) << c.why;
    EXPECT_STREQ(s, c.text) << c.why;
  }
}

namespace {
std::vector<std::string> ReadLines(const std::string& bytes, int32_t announcedExtra = 0, int32_t* finalMarker = nullptr) {
  TestMemoryStorage storage(bytes, announcedExtra);
  std::vector<std::string> lines;
  {
    // The inner block destroys the reader before the marker is asked for, because the reader takes
    // whole windows and the storage may stand further on while it lives.
    VekZStorageReader reader(&storage);
    VekZStringEx2ST line("unchanged");
    while (reader.ReadString(&line) == 0) lines.emplace_back(static_cast<const char*>(line), line.GetLength());
    // The ReadString that ends the loop must not touch the line: it still holds the last one read,
    // or its start value if there was none.
    EXPECT_STREQ(line, lines.empty() ? "unchanged" : lines.back().c_str());
  }
  if (finalMarker) *finalMarker = storage.GetMarker();
  return lines;
}
typedef std::vector<std::string> Lines;
}  // namespace

// CR LF and LF CR are one end each, while the same character twice is two. So CR CR LF is an end,
// then a pair, with an empty line between. An end at the very end of the storage adds no empty
// line after it.
TEST(VekZStorageReader, LineEnds) {
  struct {
    const char* why;
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"CR LF, last line without end", "A\r\nB", {"A", "B"}},
      {"LF LF is two ends", "A\n\nB", {"A", "", "B"}},
      {"CR then CR LF", "A\r\r\nB", {"A", "", "B"}},
      {"LF CR is one end", "A\n\rB\n", {"A", "B"}},
      {"empty storage", "", {}},
      {"only line ends", "\r\n\n", {"", ""}},
  };
  for (auto& c : cases) EXPECT_EQ(ReadLines(c.bytes), c.lines) << c.why;
}

TEST(VekZStorageReader, LinesAcrossWindows) {
  // 10000 characters need three windows of 4096, so the line has to be put together from parts.
  std::string longLine(10000, 'x');
  EXPECT_EQ(ReadLines(longLine + "\nend"), (Lines{longLine, "end"}));
  // A CR as the last byte of one window and an LF as the first of the next: one line end.
  std::string split = std::string(4095, 'a') + "\r\nnext";
  int32_t marker = -1;
  EXPECT_EQ(ReadLines(split, 0, &marker), (Lines{std::string(4095, 'a'), "next"}));
  // 4095 + 2 + 4 = 4101: both bytes of the split line end and the last line count as consumed.
  EXPECT_EQ(marker, static_cast<int32_t>(split.size()));
}

TEST(VekZStorageReader, MarkerStandsAfterTheConsumedLineEnd) {
  TestMemoryStorage storage("one\r\ntwo\n");
  {
    VekZStorageReader reader(&storage);
    VekZStringEx2ST line;
    ASSERT_EQ(reader.ReadString(&line), 0);
  }
  // "one" and its CR LF are 5 bytes; the second line, already in the reader's window, is given
  // back to the storage.
  EXPECT_EQ(storage.GetMarker(), 5);
}

// In the second case 5002 bytes are delivered and 5003 announced. The first window of 4096 is
// complete, the second is one byte short and is dropped whole, so neither the other 904 characters
// nor "B" come out.
TEST(VekZStorageReader, StorageShorterThanAnnounced) {
  // The storage claims more bytes than it delivers: the short read ends the reading with
  // -1 instead of a window of missing bytes.
  EXPECT_EQ(ReadLines("A\nB", 100), (Lines{}));
  // Cut inside a line: the part read so far is the last line, as at a real end.
  EXPECT_EQ(ReadLines(std::string(5000, 'a') + "\nB", 1), (Lines{std::string(4096, 'a')}));
  // A reader without a storage may be constructed; both ways of reading then answer -1.
  VekZStorageReader none(nullptr);
  VekZStringEx2ST line;
  EXPECT_EQ(none.ReadString(&line), -1);
  EXPECT_EQ(none.ReadToBuffer(), -1);
}
