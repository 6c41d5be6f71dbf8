// Geometry records through a real container file: written in sessions, read back, golden
// session bytes, and a record that would run into the next session.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "VekZArea.h"
#include "VekZFileFormat.h"
#include "VekZMapping2.h"
#include "VekZPolygon2.h"
#include "VekZRectW.h"
#include "VekZStorageMemory.h"
#include "VekZVector2.h"
#include "RecordBytes.h"

namespace {

constexpr uint32_t kAreaKind = 10;

TEST(VekZContainerRecords, AreaPolygonAndMappingRoundTrip) {
  VekZStorageMemoryWrite storage;
  VekZArea area;
  // These coordinates and the mapping's factor are all exact in binary, so the byte comparison and
  // the equality test below need no rounding tolerance.
  area.SetValidRect({1.5, 2, 30, 40.25});
  area.SetMapping(VekZMapping2(0.5, {4, 6}), nullptr);
  VekZPolygon2 polygon;
  polygon.InsBottom({0, 0});
  polygon.InsBottom({4, 1});
  polygon.InsBottom({2, 3});
  {
    // The writer lives in its own block, closed and destroyed before the storage is rewound and
    // read.
    VekZFileFormat_Storage writer(&storage);
    ASSERT_EQ(writer.Create(nullptr), 0);
    ASSERT_EQ(writer.BeginSession(kAreaKind, VekZArea::kClassID), 0);
    ASSERT_EQ(area.WriteTo(&writer, 1), 0);
    ASSERT_EQ(writer.EndSession(), 0);
    ASSERT_EQ(writer.BeginSession(20, 0), 0);
    ASSERT_EQ(polygon.WriteTo(&writer), 0);
    ASSERT_EQ(VekZMapping2(3, {1, 2}).WriteTo(&writer), 0);
    ASSERT_EQ(VekZVector2(7, 8).WriteTo(&writer), 0);
    ASSERT_EQ(VekZRectW(1, 2, 3, 4).WriteTo(&writer), 0);
    ASSERT_EQ(writer.EndSession(), 0);
    ASSERT_EQ(writer.Close(), 0);
  }
  // The area session's data is the golden area record.
  const uint8_t* data = storage.GetPointer();
  // Four 32-bit integers (16 bytes) and seven doubles (56 bytes) make 72 bytes, the value in the
  // second integer. The doubles are the mapping's factor and offset, then the valid rectangle.
  const std::vector<uint8_t> golden = (Bytes() << int32_t{1} << int32_t{72} << int32_t{0}
                                              << int32_t{32} << 0.5 << 4.0 << 6.0 << 1.5 << 2.0
                                              << 30.0 << 40.25)
                                          .b;
  // The area data starts at byte 96 (76 + 20) and ends at 168. This must stop the test when it
  // fails, since the next line reads that range through a raw pointer.
  ASSERT_GE(storage.GetLength(), 76 + 20 + 72);
  EXPECT_EQ(std::vector<uint8_t>(data + 96, data + 96 + 72), golden);

  // Rewind before constructing the reader: it is expected to be open right after construction,
  // with no separate open call.
  storage.SetMarker(0, STORAGE_FROM_BEGIN);
  VekZFileFormat_Storage reader(&storage);
  ASSERT_TRUE(reader.IsOpen());
  uint32_t kind = 0, version = 0;
  int32_t length = 0;
  ASSERT_EQ(reader.ReadSessionHeader(&kind, &version, &length), 0);
  EXPECT_EQ(kind, kAreaKind);
  EXPECT_EQ(version, VekZArea::kClassID);
  EXPECT_EQ(length, 72);
  VekZArea back;
  ASSERT_EQ(back.ReadFrom(&reader, 1), 0);
  EXPECT_TRUE(back == area);
  ASSERT_EQ(reader.ReadSessionHeader(&kind, &version, &length), 0);
  VekZPolygon2 p;
  VekZMapping2 m;
  VekZVector2 v;
  VekZRectW r;
  // The reads must follow the order of the writes in this session, since each record starts where
  // the one before it ended.
  ASSERT_EQ(p.ReadFrom(&reader), 0);
  ASSERT_EQ(m.ReadFrom(&reader), 0);
  ASSERT_EQ(v.ReadFrom(&reader), 0);
  ASSERT_EQ(r.ReadFrom(&reader), 0);
  EXPECT_EQ(p.GetCount(), 3);
  EXPECT_EQ(p.GetVertex(1).x, 4);
  EXPECT_EQ(m.GetFactor(), 3);
  EXPECT_EQ(v.y, 8);
  EXPECT_EQ(r.right, 3);
}

// A polygon whose count claims more vertices than its session holds is refused, even though
// the container goes on with another session after it.
TEST(VekZContainerRecords, ARecordNeverReadsIntoTheNextSession) {
  VekZStorageMemoryWrite storage;
  {
    VekZFileFormat_Storage writer(&storage);
    ASSERT_EQ(writer.Create(nullptr), 0);
    ASSERT_EQ(writer.BeginSession(20, 0), 0);
    // The record holds a count and one vertex, 4 + 16 = 20 bytes, while a count of 4 would need 4
    // + 64 = 68.
    const std::vector<uint8_t> rec = (Bytes() << int32_t{4} << 1.0 << 2.0).b;
    ASSERT_EQ(writer.Write(rec.data(), static_cast<int32_t>(rec.size())), 0);
    ASSERT_EQ(writer.EndSession(), 0);
    ASSERT_EQ(writer.BeginSession(21, 0), 0);
    // These 200 bytes exceed the 48 the polygon lacks, so a check against the end of the storage
    // alone would let the read through. Only the session's own length can refuse it.
    const std::vector<uint8_t> more(200, 0x11);
    ASSERT_EQ(writer.Write(more.data(), 200), 0);
    ASSERT_EQ(writer.EndSession(), 0);
    ASSERT_EQ(writer.Close(), 0);
  }
  storage.SetMarker(0, STORAGE_FROM_BEGIN);
  VekZFileFormat_Storage reader(&storage);
  ASSERT_EQ(reader.ReadSessionHeader(nullptr, nullptr, nullptr), 0);
  VekZPolygon2 p;
  EXPECT_EQ(p.ReadFrom(&reader), VEKZ_ERR_FAILED);
  // A refused read must leave no partly read vertices behind.
  EXPECT_EQ(p.GetCount(), 0);
  uint32_t kind = 0;
  ASSERT_EQ(reader.ReadSessionHeader(&kind, nullptr, nullptr), 0);
  EXPECT_EQ(kind, 21u);  // the next session is still found where it is
}

}  // namespace
