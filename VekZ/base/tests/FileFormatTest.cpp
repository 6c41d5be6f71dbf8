// The multi-purpose container file: golden bytes, reading back, the writer's byte order,
// undo, copies, the container over a storage and damaged containers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "VekZDateTime.h"
#include "VekZFileFormat.h"
#include "VekZStatus.h"
#include "VekZStorageMemory.h"

namespace {
// Containers are built here byte by byte and compared with what VekZFileFormat writes, or handed
// to it for reading. Header makes the 76 opening bytes and Session appends a 20-byte session
// header and its data, in either byte order and, on request, with a false size. ReadAll walks the
// sessions as a program would and returns the status that stopped it. One group of tests works on
// files in a temporary folder, the others on VekZFileFormat_Storage over memory. Writing follows a
// fixed order: create or open, begin a session, write, end it, close.
typedef std::vector<unsigned char> Bytes;

// Takes the bytes from the top or from the bottom: 76 becomes 0, 0, 0, 76 with big set and 76, 0,
// 0, 0 without it.
void Put32(Bytes& b, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(big ? v >> (24 - 8 * i) : v >> (8 * i)));
}

// A container as a writer of either byte order makes it.
Bytes Header(bool big, uint32_t version = 1, uint32_t first = 76) {
  // The text with its \x1A is 31 bytes; one zero and 32 more make 64. The three numbers that
  // follow bring the header to 76, the default place of the first session.
  const std::string start = std::string("VEK Multi purpose file format.\x1A") + '\0' + std::string(32, '\0');
  Bytes b(start.begin(), start.end());
  // The byte-order mark is itself written in the writer's order, 0 for low byte first and 1 for
  // high byte first.
  Put32(b, big ? 1 : 0, big);
  Put32(b, version, big);
  Put32(b, first, big);
  return b;
}

// Without a given size the field is 20 plus the data, for ten bytes 30. A given size is written
// unchecked, which is how the damaged sessions are made; the parameter has 64 bits so that
// 0xFFFFFFF0 is not mistaken for the negative default.
void Session(Bytes& b, bool big, uint32_t kind, uint32_t version, const Bytes& data, int64_t size = -1) {
  Put32(b, size < 0 ? static_cast<uint32_t>(20 + data.size()) : static_cast<uint32_t>(size), big);
  Put32(b, 1, big);
  Put32(b, kind, big);
  Put32(b, version, big);
  Put32(b, 20, big);
  b.insert(b.end(), data.begin(), data.end());
}

struct SessionSeen {
  uint32_t kind, version;
  int32_t length;
  Bytes data;
};

// Reads every session; stops at the first failure, with a guard against endless reading.
int16_t ReadAll(VekZFileFormat& ff, std::vector<SessionSeen>* seen) {
  for (int guard = 0; guard < 10000; ++guard) {
    SessionSeen s{};
    int16_t status = ff.ReadSessionHeader(&s.kind, &s.version, &s.length);
    if (status != 0) return status;
    // Relies on ReadSessionHeader to refuse lengths that are negative or run past the container;
    // such a length would become a huge allocation here.
    s.data.resize(static_cast<size_t>(s.length));
    // A session without data is valid and is recorded without a read.
    if (s.length > 0 && (status = ff.Read(s.data.data(), s.length)) != 0) return status;
    seen->push_back(s);
  }
  ADD_FAILURE() << "reading did not stop";
  return 0;
}

class ContainerFileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "vekzffXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    m_Dir = pattern;
  }
  void TearDown() override {
    // The quotes keep a temporary path with spaces in it one argument of the command.
    std::string command = "rm -rf '" + m_Dir + "'";
    ASSERT_EQ(0, system(command.c_str()));
  }
  VekZFileSpecify Spec(const char* name) const { return VekZFileSpecify((m_Dir + "/" + name).c_str()); }
  // A missing file gives no bytes, the same as an empty one.
  Bytes Get(const char* name) const {
    Bytes out;
    FILE* f = fopen((m_Dir + "/" + name).c_str(), "rb");
    if (!f) return out;
    // An int, so that EOF stays different from the byte 0xFF.
    int c;
    while ((c = fgetc(f)) != EOF) out.push_back(static_cast<unsigned char>(c));
    fclose(f);
    return out;
  }
  void Put(const char* name, const Bytes& b) const {
    FILE* f = fopen((m_Dir + "/" + name).c_str(), "wb");
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
  }
  std::string m_Dir;
};
}  // namespace

TEST_F(ContainerFileTest, GoldenBytesAndReadingBack) {
  const VekZFileSpecify spec = Spec("c.vek");
  {
    VekZFileFormat ff;
    ASSERT_EQ(0, ff.Create(&spec));
    // Data can be written just between BeginSession and EndSession, and a session that was not
    // begun cannot be ended.
    EXPECT_EQ(VEKZ_ERR_FF_WRITE, ff.Write("x", 1));
    EXPECT_EQ(VEKZ_ERR_FF_END_SESSION, ff.EndSession());
    ASSERT_EQ(0, ff.Close());
  }
  EXPECT_EQ(Header(false), Get("c.vek")) << "an empty container is its header";

  const Bytes data = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  {
    VekZFileFormat ff;
    ASSERT_EQ(0, ff.OpenForWrite(&spec));
    ASSERT_EQ(0, ff.BeginSession(7, 2));
    // Sessions do not nest; the refused call leaves the first one usable, as the following write
    // shows.
    EXPECT_EQ(VEKZ_ERR_FF_BEGIN_SESSION, ff.BeginSession(7, 2));
    ASSERT_EQ(0, ff.Write(data.data(), 10));
    ASSERT_EQ(0, ff.EndSession());
    ASSERT_EQ(0, ff.Close());
  }
  Bytes golden = Header(false);
  Session(golden, false, 7, 2, data);
  ASSERT_EQ(golden, Get("c.vek"));

  VekZFileFormat reader;
  ASSERT_EQ(0, reader.OpenForRead(&spec));
  // The mark in the header says low byte first, so no number needs turning round.
  EXPECT_FALSE(reader.IsNeedLBConv());
  std::vector<SessionSeen> seen;
  // Over a file the regular end is the file's own status; over a storage it is
  // VEKZ_ERR_STORAGE_EOD.
  EXPECT_EQ(VEKZ_ERR_FILE_EOF, ReadAll(reader, &seen));
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(7u, seen[0].kind);
  EXPECT_EQ(2u, seen[0].version);
  EXPECT_EQ(data, seen[0].data);
  // An object with an open container refuses a second one, even after reading has reached the end.
  EXPECT_EQ(VEKZ_ERR_FF_OPEN, reader.OpenForRead(&spec));
}

TEST_F(ContainerFileTest, CreateRefusesAnExistingFile) {
  Put("c.vek", {1, 2, 3});
  const VekZFileSpecify spec = Spec("c.vek");
  VekZFileFormat ff;
  EXPECT_EQ(VEKZ_ERR_FILE_EXISTS, ff.Create(&spec));
  EXPECT_EQ((Bytes{1, 2, 3}), Get("c.vek"));
  // The second attempt on the same object gets another status than the first: it fails on the
  // object's state, before the existing file matters.
  EXPECT_EQ(VEKZ_ERR_FF_CREATE, ff.Create(&spec)) << "the file object stays attached";
  VekZFileFormat other;
  ASSERT_EQ(0, other.OpenForWrite(&spec));
  // OpenForWrite replaces the three old bytes with a new header instead of adding to them, which
  // would give 79.
  EXPECT_EQ(76, other.GetFileSize());
}

TEST_F(ContainerFileTest, UndoAndCopyTheSession) {
  const VekZFileSpecify a = Spec("a.vek"), b = Spec("b.vek");
  {
    VekZFileFormat ff;
    ASSERT_EQ(0, ff.Create(&a));
    // Makes two sessions whose values can be told apart: kind 1 with version 11 and time 1000,
    // kind 2 with version 12 and time 2000.
    for (uint32_t kind = 1; kind <= 2; ++kind) {
      ASSERT_EQ(0, ff.BeginSession(kind, 10 + kind));
      VekZDateTime t;
      t.SetValue(static_cast<int32_t>(1000 * kind));
      ASSERT_EQ(0, t.WriteTo(&ff, nullptr));
      ASSERT_EQ(0, ff.EndSession());
    }
  }
  VekZFileFormat source;
  ASSERT_EQ(0, source.OpenForRead(&a));
  uint32_t kind = 0;
  ASSERT_EQ(0, source.ReadSessionHeader(&kind, nullptr, nullptr));
  EXPECT_EQ(1u, kind);
  EXPECT_EQ(0, source.UndoReadSessionHeader());
  // One header can be taken back, not two in a row; a new ReadSessionHeader makes the undo
  // possible again.
  EXPECT_EQ(VEKZ_ERR_FF_NO_UNDO, source.UndoReadSessionHeader());
  ASSERT_EQ(0, source.ReadSessionHeader(&kind, nullptr, nullptr));
  EXPECT_EQ(1u, kind);
  // The data of the first session was not read. Reading the next header skips it and goes by the
  // session's size, not by the current position.
  ASSERT_EQ(0, source.ReadSessionHeader(&kind, nullptr, nullptr));
  EXPECT_EQ(2u, kind);

  VekZFileFormat target;
  // An object without a container has no session to copy.
  EXPECT_EQ(VEKZ_ERR_FF_NO_SESSION, target.CopyTheSession(&target));
  ASSERT_EQ(0, target.Create(&b));
  // Copies the session whose header the source read last, here the second. The target gets a
  // complete session, so no BeginSession or EndSession stands around the call.
  ASSERT_EQ(0, target.CopyTheSession(&source));
  ASSERT_EQ(0, target.Close());
  VekZFileFormat check;
  ASSERT_EQ(0, check.OpenForRead(&b));
  uint32_t version = 0;
  int32_t length = 0;
  ASSERT_EQ(0, check.ReadSessionHeader(&kind, &version, &length));
  EXPECT_EQ(2u, kind);
  EXPECT_EQ(12u, version);
  EXPECT_EQ(16, length);
  VekZDateTime t;
  ASSERT_EQ(0, t.ReadFrom(&check, nullptr));
  EXPECT_EQ(2000, t.GetValue());
}

TEST(ContainerStorage, OtherByteOrderReadsTheSameValues) {
  for (bool big : {false, true}) {
    Bytes b = Header(big);
    Bytes record;
    // The date record is 16 bytes: a version, the time and 8 more bytes, which are zero here.
    Put32(record, 1, big);
    Put32(record, 1234567, big);
    record.insert(record.end(), 8, 0);
    Session(b, big, 0x41524541, 3, record);
    Session(b, big, 9, 1, {});
    VekZStorageMemBrowse view(b.data(), static_cast<uint32_t>(b.size()));
    VekZFileFormat_Storage ff(&view);
    ASSERT_TRUE(ff.IsOpen());
    EXPECT_EQ(big, ff.IsNeedLBConv());
    uint32_t kind = 0, version = 0;
    int32_t length = 0;
    ASSERT_EQ(0, ff.ReadSessionHeader(&kind, &version, &length));
    // The kind is turned round like the sizes, so both writers give the same number, and ReadFrom
    // does the same for the numbers inside the record.
    EXPECT_EQ(0x41524541u, kind);
    EXPECT_EQ(3u, version);
    EXPECT_EQ(16, length);
    VekZDateTime t;
    ASSERT_EQ(0, t.ReadFrom(&ff, nullptr));
    EXPECT_EQ(1234567, t.GetValue());
    ASSERT_EQ(0, ff.ReadSessionHeader(&kind, &version, &length));
    EXPECT_EQ(9u, kind);
    EXPECT_EQ(0, length);
    EXPECT_EQ(VEKZ_ERR_STORAGE_EOD, ff.ReadSessionHeader(&kind, &version, &length));
  }
}

TEST(ContainerStorage, StartsAtTheMarkerAndCloseLeavesTheFurthestByte) {
  VekZStorageMemoryWrite s;
  int32_t n = 5;
  s.Write("junk!", &n);
  {
    // The constructor looks for a container at the marker, which stands at 5 behind the junk.
    // Finding none is no obstacle to creating one there.
    VekZFileFormat_Storage writer(&s);
    EXPECT_FALSE(writer.IsOpen()) << "no container at the marker yet";
    EXPECT_EQ(VEKZ_ERR_FF_NO_SESSION, writer.ReadSessionHeader(nullptr, nullptr, nullptr));
    // The storage is already known, so no file has to be named.
    ASSERT_EQ(0, writer.Create(nullptr));
    ASSERT_EQ(0, writer.BeginSession(5, 1));
    ASSERT_EQ(0, writer.Write("abc", 3));
    ASSERT_EQ(0, writer.EndSession());
    ASSERT_EQ(0, writer.Close());
  }
  // 5 bytes of junk, 76 of header and a session of 20 + 3.
  EXPECT_EQ(5 + 76 + 23, s.GetLength());
  n = 3;
  // Goes behind the container because Close left the marker at its end; the reader below must not
  // take these bytes for another session.
  s.Write("end", &n);
  s.SetMarker(5, STORAGE_FROM_BEGIN);
  VekZFileFormat_Storage reader(&s);
  ASSERT_TRUE(reader.IsOpen());
  int32_t length = 0;
  ASSERT_EQ(0, reader.ReadSessionHeader(nullptr, nullptr, &length));
  EXPECT_EQ(3, length);
  char data[3];
  ASSERT_EQ(0, reader.Read(data, 3));
  // Reading the header again moves back; Close returns to the furthest byte read.
  ASSERT_EQ(0, reader.UndoReadSessionHeader());
  ASSERT_EQ(0, reader.ReadSessionHeader(nullptr, nullptr, &length));
  EXPECT_EQ(5 + 76 + 20, s.GetMarker());
  ASSERT_EQ(0, reader.Close());
  EXPECT_EQ(5 + 76 + 23, s.GetMarker());
  EXPECT_EQ(VEKZ_ERR_BAD_ARGUMENT, reader.Delete(nullptr));
}

TEST(ContainerDamage, BrokenContainersEndWithAnError) {
  struct Row {
    const char* why;
    Bytes bytes;
    // The loop just asks whether this is zero, so the value of a failure documents the case and is
    // not compared.
    int16_t open;      // status of opening
    int16_t reading;   // status that ends the reading
  };
  std::vector<Row> rows;
  {
    Bytes b = Header(false);
    b.resize(40);
    rows.push_back({"truncated header", b, -1, 0});
  }
  rows.push_back({"unsupported version", Header(false, 2), VEKZ_ERR_FF_FORMAT, 0});
  {
    Bytes b = Header(false);
    Session(b, false, 1, 1, {1, 2}, 0);
    rows.push_back({"session never ended (size 0)", b, 0, VEKZ_ERR_FF_BAD_SESSION});
  }
  {
    Bytes b = Header(false);
    // A session holds at least its own header of 20 bytes, so 19 would place the next session
    // inside this one.
    Session(b, false, 1, 1, {1, 2}, 19);
    rows.push_back({"session size below its header", b, 0, VEKZ_ERR_FF_BAD_SESSION});
  }
  {
    Bytes b = Header(false);
    Session(b, false, 1, 1, {1, 2}, 0x7FFFFFF0);
    rows.push_back({"session runs past the file", b, 0, VEKZ_ERR_FF_BAD_SESSION});
  }
  {
    Bytes b = Header(false);
    // Computed in 32 bits, 76 + 0xFFFFFFF0 wraps to 60 and would lead back into the header, where
    // a plain comparison with the length finds nothing wrong.
    Session(b, false, 1, 1, {1, 2}, 0xFFFFFFF0);
    rows.push_back({"session size wraps a 32-bit offset", b, 0, VEKZ_ERR_FF_BAD_SESSION});
  }
  rows.push_back({"first session inside the header", Header(false, 1, 0), 0, VEKZ_ERR_FF_BAD_SESSION});
  rows.push_back({"first session far away", Header(false, 1, 0xFFFFFFFF), 0, VEKZ_ERR_FF_BAD_SESSION});
  {
    Bytes b = Header(false);
    Session(b, false, 1, 1, {1, 2, 3, 4});
    // The session claims 24 bytes and 22 are left. It is refused at its header, before any data is
    // read.
    b.resize(b.size() - 2);
    rows.push_back({"truncated session data", b, 0, VEKZ_ERR_FF_BAD_SESSION});
  }
  {
    Bytes b = Header(false);
    Session(b, false, 1, 1, {});
    // 13 of the 20 header bytes remain. The size cannot be judged without a full header, so this
    // ends as a short read and not as a bad session.
    b.resize(b.size() - 7);
    rows.push_back({"truncated session header", b, 0, VEKZ_ERR_STORAGE_EOD});
  }
  for (const Row& row : rows) {
    VekZStorageMemBrowse view(row.bytes.data(), static_cast<uint32_t>(row.bytes.size()));
    VekZFileFormat_Storage ff(&view);
    if (row.open != 0) {
      EXPECT_FALSE(ff.IsOpen()) << row.why;
      EXPECT_EQ(VEKZ_ERR_FF_NO_SESSION, ff.ReadSessionHeader(nullptr, nullptr, nullptr)) << row.why;
      continue;
    }
    ASSERT_TRUE(ff.IsOpen()) << row.why;
    std::vector<SessionSeen> seen;
    EXPECT_EQ(row.reading, ReadAll(ff, &seen)) << row.why;
    // A failure must not move the reader on to something that looks valid: the next call gives the
    // same status.
    EXPECT_EQ(row.reading, ff.ReadSessionHeader(nullptr, nullptr, nullptr)) << row.why << ": asked again";
  }
}

TEST(ContainerDamage, DateTimeRecordOfAnotherVersion) {
  Bytes b = Header(false);
  Bytes record;
  Put32(record, 2, false);
  // The record keeps its full 16 bytes, so the version 2 is the sole reason for the refusal.
  record.insert(record.end(), 12, 0);
  Session(b, false, 1, 1, record);
  VekZStorageMemBrowse view(b.data(), static_cast<uint32_t>(b.size()));
  VekZFileFormat_Storage ff(&view);
  ASSERT_EQ(0, ff.ReadSessionHeader(nullptr, nullptr, nullptr));
  VekZDateTime t;
  EXPECT_EQ(VEKZ_ERR_FF_FORMAT, t.ReadFrom(&ff, nullptr));
  // A refused record leaves the time at -1, the value for no time.
  EXPECT_EQ(-1, t.GetValue());
}
