// The raw line reader base: the storage helpers count from the marker the storage had when it
// was attached and give it back on Close; the base's own operations all fail; SkipLine.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "VekBRawReadBase.h"
#include "VekBRawReadFixed.h"
#include "VekZStorageMemory.h"

namespace rawreadbasetest {

std::vector<uint8_t> CountingBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

// Exposes the protected members for the checks.
class BareReader : public VekBRawReadBase {
 public:
  int32_t BasePos() const { return m_BasePos; }
};

}  // namespace rawreadbasetest

using rawreadbasetest::BareReader;
using rawreadbasetest::CountingBytes;

TEST(RawReadBase, HelpersCountFromTheAttachMarkerAndGiveItBack) {
  const std::vector<uint8_t> bytes = CountingBytes(300);
  VekZStorageMemBrowse storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  storage.SetMarker(100, STORAGE_FROM_BEGIN);
  BareReader reader;
  reader.AttachStorage(&storage);
  EXPECT_TRUE(reader.IsValidStorage());
  EXPECT_EQ(reader.BasePos(), 100);

  uint8_t buffer[10] = {};
  int32_t got = -1;
  ASSERT_EQ(reader.ReadStorage(buffer, 10, &got), 0);
  EXPECT_EQ(got, 10);
  EXPECT_EQ(buffer[0], 100);
  EXPECT_EQ(reader.TellStorage(), 110);  // from the storage's start, not from the attach marker

  // From the start counts from the attach marker; the other origins are the storage's own.
  ASSERT_EQ(reader.SeekStorage(20, STORAGE_FROM_BEGIN), 0);
  EXPECT_EQ(reader.TellStorage(), 120);
  ASSERT_EQ(reader.SeekStorage(5, STORAGE_FROM_CURRENT), 0);
  EXPECT_EQ(reader.TellStorage(), 125);
  ASSERT_EQ(reader.SeekStorage(10, STORAGE_FROM_END), 0);
  EXPECT_EQ(reader.TellStorage(), 290);
  // A position whose sum with the attach marker leaves the 32-bit range moves nothing.
  EXPECT_EQ(reader.SeekStorage(INT32_MAX - 50, STORAGE_FROM_BEGIN), -1);
  EXPECT_EQ(reader.TellStorage(), 290);

  reader.InvalidStorage();
  EXPECT_FALSE(reader.IsValidStorage());
  EXPECT_EQ(reader.BasePos(), 0);
  EXPECT_EQ(storage.GetMarker(), 100);

  // Destruction gives the storage back the same way.
  {
    BareReader scoped;
    scoped.AttachStorage(&storage);
    scoped.SeekStorage(50, STORAGE_FROM_BEGIN);
    EXPECT_EQ(storage.GetMarker(), 150);
  }
  EXPECT_EQ(storage.GetMarker(), 100);

  // Attaching null gives back the storage held and leaves none.
  reader.AttachStorage(&storage);
  reader.SeekStorage(7, STORAGE_FROM_BEGIN);
  reader.AttachStorage(nullptr);
  EXPECT_FALSE(reader.IsValidStorage());
  EXPECT_EQ(storage.GetMarker(), 100);
}

TEST(RawReadBase, HelpersWithoutStorageAnswerNoStorage) {
  BareReader reader;
  uint8_t buffer[4];
  int32_t got = 77;
  EXPECT_EQ(reader.ReadStorage(buffer, 4, &got), -10001);
  EXPECT_EQ(got, 77);
  EXPECT_EQ(reader.SeekStorage(0, STORAGE_FROM_BEGIN), -10001);
  EXPECT_EQ(reader.TellStorage(), -10001);
  reader.InvalidStorage();  // nothing to give back
  EXPECT_FALSE(reader.IsValidStorage());
}

// The memory storages answer 0 for a read cut short by the end of the data: the helper still
// reports it, so that no reader takes a partly stale row for a whole one.
TEST(RawReadBase, ShortReadIsAFailureWithTheBytesThatCame) {
  const std::vector<uint8_t> bytes = CountingBytes(16);
  VekZStorageMemBrowse storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  BareReader reader;
  reader.AttachStorage(&storage);
  uint8_t buffer[32] = {};
  int32_t got = 0;
  EXPECT_EQ(reader.ReadStorage(buffer, 10, &got), 0);
  EXPECT_EQ(got, 10);
  EXPECT_EQ(reader.ReadStorage(buffer, 10, &got), VekBRawReadBase::kShortRead);
  EXPECT_EQ(got, 6);
  EXPECT_EQ(buffer[5], 15);
  EXPECT_NE(reader.ReadStorage(buffer, 1, &got), 0);
  EXPECT_EQ(got, 0);
}

TEST(RawReadBase, ItsOwnOperationsFail) {
  const std::vector<uint8_t> bytes = CountingBytes(64);
  VekZStorageMemBrowse storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  BareReader reader;
  int32_t w = 0;
  int32_t h = 0;
  EXPECT_EQ(reader.Open(&storage, &w, &h, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(reader.Close(), -1);
  EXPECT_EQ(reader.ReadLine(), nullptr);
  EXPECT_EQ(reader.GetSize(&w, &h), -1);
  EXPECT_EQ(reader.GetWholeSize(&w, &h), -1);
  EXPECT_EQ(reader.GetType(), -1);
  VekBRawReadTypeDefine::_COLORSPACE colorSpace = VekBRawReadTypeDefine::CS_NONE;
  EXPECT_EQ(reader.MakeUpDevelopParam(nullptr, nullptr, &colorSpace), -1);
  EXPECT_EQ(reader.SkipLine(0), 0);
  EXPECT_EQ(reader.SkipLine(1), -1);
}

// A headerless reader of 3072-sample rows over a storage of k whole rows.
TEST(RawReadBase, SkipLineReadsUntilTheDataEnds) {
  const int32_t rowBytes = 2 * 3072;
  struct Case {
    int32_t rows;   // whole rows in the storage
    int32_t skip;   // lines to skip
    int16_t status;
    int32_t lineAfter;
  };
  const Case cases[] = {{3, 0, 0, 0}, {3, -2, 0, 0}, {3, 2, 0, 2}, {3, 3, 0, 3}, {3, 5, -1, 3}, {0, 1, -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, skip " << c.skip);
    std::vector<uint8_t> bytes(static_cast<size_t>(rowBytes) * static_cast<size_t>(c.rows) + 1, 0);
    VekZStorageMemBrowse storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    VekBRawReadVelmor1 reader;
    ASSERT_EQ(reader.Open(&storage, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(reader.SkipLine(c.skip), c.status);
    EXPECT_EQ(reader.GetLineNumber(), c.lineAfter);
    EXPECT_EQ(reader.TellStorage(), static_cast<int32_t>(c.lineAfter * rowBytes) + (c.status != 0 ? 1 : 0));
  }
}

TEST(RawReadBase, ReaderReadsFromTheAttachMarkerAndRestoresIt) {
  // 100 bytes before the data; two rows of Panasonic0 behind its 12,288-byte header.
  const int32_t header = 12288;
  const int32_t rowBytes = 2 * 1632;
  std::vector<uint8_t> bytes(static_cast<size_t>(100 + header + 2 * rowBytes), 0xEE);
  for (int32_t row = 0; row < 2; ++row) {
    uint8_t* p = bytes.data() + 100 + header + row * rowBytes;
    for (int32_t x = 0; x < 1632; ++x) {
      p[2 * x] = static_cast<uint8_t>(x);
      p[2 * x + 1] = static_cast<uint8_t>(row);
    }
  }
  VekZStorageMemBrowse storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  storage.SetMarker(100, STORAGE_FROM_BEGIN);
  VekBRawReadPanasonic0 reader;
  int32_t w = 0;
  int32_t h = 0;
  ASSERT_EQ(reader.Open(&storage, &w, &h, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(reader.TellStorage(), 100 + header);
  const uint16_t* line = reader.ReadLine();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line[0], 0);
  EXPECT_EQ(line[300], 300 & 255);
  line = reader.ReadLine();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line[1], 0x0101);
  EXPECT_EQ(reader.ReadLine(), nullptr);
  EXPECT_EQ(reader.GetLineNumber(), 2);
  EXPECT_EQ(reader.Close(), 0);
  EXPECT_EQ(storage.GetMarker(), 100);
  // Closed: no lines, no size.
  EXPECT_EQ(reader.ReadLine(), nullptr);
  EXPECT_EQ(reader.GetSize(&w, &h), -1);
}

TEST(RawReadBase, OpeningAnOpenReaderGivesBackTheFirstStorage) {
  std::vector<uint8_t> first(4 * 3072, 0);
  std::vector<uint8_t> second(4 * 3072, 0);
  second[4] = 200;  // sample 2 of the first line: 200 - 130
  VekZStorageMemBrowse a(first.data(), static_cast<uint32_t>(first.size()));
  VekZStorageMemBrowse b(second.data(), static_cast<uint32_t>(second.size()));
  a.SetMarker(8, STORAGE_FROM_BEGIN);
  VekBRawReadVelmor1 reader;
  ASSERT_EQ(reader.Open(&a, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_NE(reader.ReadLine(), nullptr);
  EXPECT_EQ(a.GetMarker(), 8 + 2 * 3072);
  ASSERT_EQ(reader.Open(&b, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(a.GetMarker(), 8);
  EXPECT_EQ(reader.GetLineNumber(), 0);
  const uint16_t* line = reader.ReadLine();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line[2], 70);
  EXPECT_EQ(line[0], 70);  // the edge repeats sample 2

  // The host's scanning pass: close, set the marker back, open the same reader again.
  ASSERT_EQ(reader.Close(), 0);
  ASSERT_EQ(reader.Open(&b, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  line = reader.ReadLine();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line[2], 70);
}
