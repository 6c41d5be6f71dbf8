// The storage interface: typed little-endian values and the portable double against a
// Python struct model, length-prefixed texts, the base marker rules, copies between
// storages and the end-of-line text.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "TestFolders.h"
#include "VekZDebug.h"
#include "VekZStatus.h"
#include "VekZStorage.h"
#include "VekZStorageMemory.h"
#include "VekZStringEx2.h"
#include "VekZString.h"
#include "TestSkip.h"

namespace {

// Writes the bytes in capitals with single blanks between them, the same form the Python model
// prints, so that the two texts can be compared directly.
std::string Hex(const unsigned char* p, int32_t n) {
  std::string s;
  char b[4];
  for (int32_t i = 0; i < n; ++i) {
    // Four characters are just enough: a blank, two digits and the terminating zero.
    snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}

std::string Hex(const VekZStorageMemoryWrite& s) { return Hex(s.GetPointer(), s.GetLength()); }

std::string Flt64Hex(double v) {
  VekZStorageMemoryWrite s;
  EXPECT_EQ(0, s.Write_FLT64(v));
  return Hex(s);
}

// Writes the value and reads it back through a view on the same bytes, so the storage has to
// outlive the view. The odd start value keeps a read that stored nothing from looking like a
// result.
double Flt64RoundTrip(double v) {
  VekZStorageMemoryWrite s;
  EXPECT_EQ(0, s.Write_FLT64(v));
  VekZStorageMemBrowse view(s.GetPointer(), static_cast<uint32_t>(s.GetLength()));
  double back = -12345;
  EXPECT_EQ(0, view.Read_FLT64(&back));
  return back;
}

// Runs a Python program and returns what it printed; empty when python3 is missing.
std::string RunPython(const std::string& program) {
  // A folder of this process: shards of this program run at once.
  static const std::string folder = tavrintest::MakeProcessFolder("/tmp/vekz-storage-model-XXXXXX");
  if (folder.empty()) return "";
  const std::string path = folder + "/model.py";
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return "";
  fputs(program.c_str(), f);
  fclose(f);
  // The shell's error text is thrown away. If python3 is missing, the pipe simply delivers
  // nothing, and the caller sees the empty result as the reason to skip.
  std::string command = "python3 '" + path + "' 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

const double kDoubles[] = {1.0,    -1.0,   0.0,     0.1,     -0.1,     0.5,      2.0,      3.141592653589793,
                           1e-20,  -1e20,  123456.789, 1e300, -1e-300, 65535.0, 0.999999, 7.25e-5};

}  // namespace

TEST(StorageTypedValues, DoublesHaveTheDocumentedBytes) {
  // The first two bytes are the signed binary exponent, low byte first; the next six are the
  // fraction times 10^14 with the sign in the top bit. 1.0 is 0.5 * 2^1: exponent 1 and
  // 50000000000000, which is 0x2D79883D2000. For -1.0 the top byte 2D becomes AD. 0.1 is 0.8 *
  // 2^-3, so its exponent is FFFD. Negative zero loses its sign.
  struct Row {
    double value;
    const char* bytes;
  } rows[] = {
      {1.0, "01 00 00 20 3D 88 79 2D"},
      {-1.0, "01 00 00 20 3D 88 79 AD"},
      {0.0, "00 00 00 00 00 00 00 00"},
      {-0.0, "00 00 00 00 00 00 00 00"},
      {0.1, "FD FF 00 00 95 73 C2 48"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.bytes, Flt64Hex(row.value)) << row.value;
    EXPECT_EQ(row.value, Flt64RoundTrip(row.value)) << row.value;
  }
}

TEST(StorageTypedValues, FractionRoundingToOneIsKeptBelowOne) {
  // The largest double below 1.0 has the fraction 0.99999999999999994..., which rounds to
  // 10^14: the mantissa is held at 99999999999999.
  const double below = std::nextafter(1.0, 0.0);
  // Exponent 0 and 0x5AF3107A3FFF, which is 99999999999999. One more would be a fraction of 1.0,
  // outside the range below one that the format keeps.
  EXPECT_EQ("00 00 FF 3F 7A 10 F3 5A", Flt64Hex(below));
  EXPECT_DOUBLE_EQ(0.99999999999999, Flt64RoundTrip(below));
}

TEST(StorageTypedValues, BytesEqualThePythonStructModel) {
  // The model works out the bytes independently of the storage: split into fraction and exponent,
  // round to 14 decimals, hold the mantissa below 10^14, set bit 47 for a negative value and clear
  // the exponent when the mantissa is zero.
  std::string program =
      "import math, struct\n"
      "def flt64(x):\n"
      "    m, e = math.frexp(x)\n"
      "    e = max(-32768, min(32767, e))\n"
      "    M = int(math.floor(abs(m) * 1e14 + 0.5))\n"
      "    M = min(M, 99999999999999)\n"
      "    if m < 0 and M: M |= 1 << 47\n"
      "    if M == 0: e = 0\n"
      "    return struct.pack('<h', e) + M.to_bytes(6, 'little')\n"
      "vals = [";
  char buf[64];
  for (double d : kDoubles) {
    // Seventeen significant digits are enough for Python to rebuild exactly the same double.
    snprintf(buf, sizeof buf, "%.17g,", d);
    program += buf;
  }
  program +=
      "]\n"
      "out = b''.join(flt64(v) for v in vals)\n"
      "out += struct.pack('<bBhHiI', -2, 200, -2, 65534, -123456789, 258) + bytes([7])\n"
      "out += struct.pack('<I', 3) + b'abc' + struct.pack('<ii', -5, 70000)\n"
      "print(' '.join('%02X' % b for b in out))\n";
  std::string expected = RunPython(program);
  if (expected.empty()) TAVRIN_SKIP_OR_FAIL("python3 is not available to compute the reference bytes");
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();

  VekZStorageMemoryWrite s;
  for (double d : kDoubles) ASSERT_EQ(0, s.Write_FLT64(d));
  // These writes must keep the order of the model's pack calls, since the bytes carry no type
  // marks. The text is a 32-bit length and its three characters without a terminating zero, and
  // the boolean keeps its 7 instead of becoming 1.
  ASSERT_EQ(0, s.Write_INT8S(-2));
  ASSERT_EQ(0, s.Write_INT8U(200));
  ASSERT_EQ(0, s.Write_INT16S(-2));
  ASSERT_EQ(0, s.Write_INT16U(65534));
  ASSERT_EQ(0, s.Write_INT32S(-123456789));
  ASSERT_EQ(0, s.Write_INT32U(258));
  ASSERT_EQ(0, s.Write_Boolean(7));
  ASSERT_EQ(0, s.Write_CString("abc"));
  ASSERT_EQ(0, s.Write_Point(VekZPoint{-5, 70000}));
  EXPECT_EQ(expected, Hex(s));

  // And everything reads back.
  ASSERT_EQ(0, s.SetMarker(0, STORAGE_FROM_BEGIN));
  for (double d : kDoubles) {
    double back = 0;
    ASSERT_EQ(0, s.Read_FLT64(&back));
    // Fourteen decimals of a fraction that is at least 0.5 give a relative error of about 10^-14,
    // well within the tolerance. For 0.0 the tolerance is zero, so it must come back exactly.
    EXPECT_NEAR(d, back, std::fabs(d) * 1e-13) << d;
  }
  int8_t i8;
  uint8_t u8, b;
  int16_t i16;
  uint16_t u16;
  int32_t i32;
  uint32_t u32;
  VekZString text;
  VekZPoint point;
  ASSERT_EQ(0, s.Read_INT8S(&i8));
  ASSERT_EQ(0, s.Read_INT8U(&u8));
  ASSERT_EQ(0, s.Read_INT16S(&i16));
  ASSERT_EQ(0, s.Read_INT16U(&u16));
  ASSERT_EQ(0, s.Read_INT32S(&i32));
  ASSERT_EQ(0, s.Read_INT32U(&u32));
  ASSERT_EQ(0, s.Read_Boolean(&b));
  ASSERT_EQ(0, s.Read_CString(text));
  ASSERT_EQ(0, s.Read_Point(&point));
  EXPECT_EQ(-2, i8);
  EXPECT_EQ(200, u8);
  EXPECT_EQ(-2, i16);
  EXPECT_EQ(65534, u16);
  EXPECT_EQ(-123456789, i32);
  EXPECT_EQ(258u, u32);
  EXPECT_EQ(7, b);
  EXPECT_STREQ("abc", text);
  EXPECT_EQ(-5, point.x);
  EXPECT_EQ(70000, point.y);
}

TEST(StorageTypedValues, ShortReadsLeaveTheDestination) {
  const unsigned char bytes[] = {1, 2, 3, 0x20, 0x3D, 0x88, 0x79};
  // Views of 0 to 6 bytes are all too short for a double, and those below 4 are also too short for
  // a 32-bit value. The destinations have to keep their 99 after each failure.
  for (int32_t n = 0; n < 7; ++n) {
    VekZStorageMemBrowse view(bytes, static_cast<uint32_t>(n));
    int32_t i32 = 99;
    double d = 99;
    EXPECT_NE(0, view.Read_FLT64(&d)) << n;
    EXPECT_EQ(99, d);
    // The failed read may have used up bytes, so the next one starts again from the front.
    view.SetMarker(0, STORAGE_FROM_BEGIN);
    if (n < 4) {
      EXPECT_NE(0, view.Read_INT32S(&i32));
      EXPECT_EQ(99, i32);
    }
  }
}

TEST(StorageTypedValues, NonFiniteDoublesStayFinite) {
  // NaN has no form in this format and is stored as zero. The infinities keep their sign and come
  // back either infinite or beyond 1e300.
  EXPECT_EQ(0.0, Flt64RoundTrip(NAN));
  EXPECT_TRUE(std::isinf(Flt64RoundTrip(INFINITY)) || Flt64RoundTrip(INFINITY) > 1e300);
  EXPECT_LT(Flt64RoundTrip(-INFINITY), -1e300);
}

TEST(StorageCString, EmptyTextAndEmbeddedZero) {
  VekZStorageMemoryWrite s;
  ASSERT_EQ(0, s.Write_CString(""));
  // An empty text is only its length prefix, with no terminating zero after it.
  EXPECT_EQ("00 00 00 00", Hex(s));

  const unsigned char bytes[] = {3, 0, 0, 0, 'a', 0, 'b'};
  VekZStorageMemBrowse view(bytes, sizeof bytes);
  VekZString text("old");
  // All three announced bytes belong to the text, but the zero in second place ends it for a
  // reader of C strings, so only "a" shows.
  ASSERT_EQ(0, view.Read_CString(text));
  EXPECT_STREQ("a", text);
}

TEST(StorageCString, HostileLengthsAreRefusedBeforeAllocating) {
  // The prefix is a signed 32-bit length, low byte first: four FF bytes are -1, and FF FF FF 7F is
  // 2147483647. Each must be refused with the old text kept, so the length has to be checked
  // before the text is touched.
  struct Row {
    std::vector<unsigned char> bytes;
    int16_t status;
    const char* why;
  } rows[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF, 'a'}, VEKZ_ERR_STORAGE_MEMORY, "negative length"},
      {{0xFF, 0xFF, 0xFF, 0x7F, 'a'}, VEKZ_ERR_STORAGE_EOD, "length far beyond the data"},
      {{5, 0, 0, 0, 'a', 'b'}, VEKZ_ERR_STORAGE_EOD, "length just beyond the data"},
      {{5, 0}, VEKZ_ERR_STORAGE_EOD, "truncated length prefix"},
  };
  for (const Row& row : rows) {
    VekZStorageMemBrowse view(row.bytes.data(), static_cast<uint32_t>(row.bytes.size()));
    VekZString text("keep");
    EXPECT_EQ(row.status, view.Read_CString(text)) << row.why;
    EXPECT_STREQ("keep", text) << row.why;
  }
}

TEST(StorageBase, MarkerAndLengthRules) {
  VekZStorage base;
  base.SetLength(10);
  // From the end, the base class subtracts the offset: 10 - 4 = 6. An offset of -4 would give 14
  // and is held at the length. The growable storage counts the other way and takes negative
  // offsets there.
  EXPECT_EQ(0, base.SetMarker(4, STORAGE_FROM_END));
  EXPECT_EQ(6, base.GetMarker());
  EXPECT_EQ(0, base.SetMarker(-4, STORAGE_FROM_END));
  EXPECT_EQ(10, base.GetMarker());
  EXPECT_EQ(0, base.SetMarker(-100, STORAGE_FROM_CURRENT));
  EXPECT_EQ(0, base.GetMarker());
  base.SetMarker(9, STORAGE_FROM_BEGIN);
  // Shortening the data pulls the marker from 9 to the new end, so it never stands beyond the
  // length.
  EXPECT_EQ(0, base.SetLength(5));
  EXPECT_EQ(5, base.GetMarker());

  char c;
  int32_t n = 1;
  // Reading needs a derived class. The refusal also sets the count to 0, so a caller that looks
  // only at the count sees no data.
  EXPECT_EQ(VEKZ_ERR_NOT_SUPPORTED, base.Read(&c, &n));
  EXPECT_EQ(0, n);
  n = 1;
  EXPECT_EQ(VEKZ_ERR_NOT_SUPPORTED, base.Write(&c, &n));
  EXPECT_EQ(227u, base.GetAttribute());
  EXPECT_EQ(-1, base.GetItsFileLocation(nullptr));
}

TEST(StorageBase, CacheManKeyReminderGoesToTheTraceRing) {
  VekZStorage base;
  VekZStringEx2ST before, after;
  // The trace log is shared by the whole program and may already hold entries, so the text is
  // taken before and after the call and the lengths are compared.
  VekZDebug::GetTraceLog(before);
  VekZCacheManKey key;
  EXPECT_EQ(-1, base.GetCacheManKey(&key));
  VekZDebug::GetTraceLog(after);
  EXPECT_GT(after.GetLength(), before.GetLength());
  EXPECT_NE(nullptr, strstr(after, "GetCacheManKey"));
}

TEST(StorageCopy, CopyFromKeepsBothMarkers) {
  const char text[] = "0123456789abcdef";
  VekZStorageMemBrowse source(text, 16);
  source.SetMarker(5, STORAGE_FROM_BEGIN);
  VekZStorageMemoryWrite target;
  int32_t two = 2;
  target.Write("xy", &two);  // marker 2, length 2
  // The chunk sizes cover zero, single bytes, one that does not divide 16, the exact length and
  // more than the whole. The target keeps its 16 bytes between rounds, so later copies must
  // overwrite and not append.
  for (int32_t chunk : {0, 1, 3, 16, 100}) {
    target.SetMarker(2, STORAGE_FROM_BEGIN);
    // The copy covers the whole source, although its marker stands at 5 and the target's at 2;
    // both are put back afterwards.
    ASSERT_EQ(0, target.CopyFrom(&source, chunk)) << chunk;
    ASSERT_EQ(16, target.GetLength());
    EXPECT_EQ(0, memcmp(target.GetPointer(), text, 16)) << chunk;
    EXPECT_EQ(5, source.GetMarker());
    EXPECT_EQ(2, target.GetMarker());
  }
}

TEST(StorageCopy, CopyFromRefusalsAndEmptySource) {
  VekZStorageMemBrowse empty(nullptr, 0);
  VekZStorageMemoryWrite target;
  // Copying nothing counts as success and leaves the target empty.
  EXPECT_EQ(0, target.CopyFrom(&empty, 4));
  EXPECT_EQ(0, target.GetLength());
  const char text[] = "abc";
  VekZStorageMemBrowse view(text, 3);
  VekZStorageMemBrowse readOnly(text, 3);
  EXPECT_EQ(1, readOnly.CopyFrom(&view, 4)) << "a view cannot be written";
  VekZStorage unreadable;
  // The length makes the copy try to read; without it this source would pass as an empty one.
  unreadable.SetLength(3);
  EXPECT_EQ(VEKZ_ERR_NOT_SUPPORTED, target.CopyFrom(&unreadable, 2)) << "the source's read failure";
}

// A source that announces more bytes than it delivers.
class ShortSource : public VekZStorageMemBrowse {
 public:
  ShortSource(const void* p, uint32_t have, int32_t announced) : VekZStorageMemBrowse(p, have), m_Announced(announced) {}
  int32_t GetLength() const override { return m_Announced; }
  int16_t Read(void* buffer, int32_t* count) override {
    // Read goes by the real bytes and returns 0 even when it delivers fewer than asked, so a copy
    // can notice the shortage only by the count. A negative remainder is held at 0, because memcpy
    // would take it as a huge size.
    int32_t have = m_Length - m_Marker;
    if (*count > have) *count = have < 0 ? 0 : have;
    memcpy(buffer, m_pBlock + m_Marker, static_cast<size_t>(*count));
    m_Marker += *count;
    return 0;
  }
  int32_t m_Announced;
};

TEST(StorageCopy, ShortTransfersAreFailures) {
  const char text[] = "abcdef";
  {
    ShortSource source(text, 4, 6);
    VekZStorageMemoryWrite target;
    EXPECT_NE(0, target.CopyFrom(&source, 2)) << "the copy fell short of the source's length";
  }
  {
    ShortSource source(text, 4, 6);
    VekZStorageMemoryWrite target;
    // The copy gets four of six bytes and then a count of 0 with a good status; that has to end it
    // as a failure and not as an endless loop.
    EXPECT_EQ(-1, target.WriteFrom(&source, 6, 2)) << "the source ran dry";
  }
  {
    VekZStorageMemBrowse source(text, 6);
    source.SetMarker(2, STORAGE_FROM_BEGIN);
    VekZStorageMemoryWrite target;
    // With the marker at 2 only four bytes remain. The request for five is refused before anything
    // is written, which the length of 0 confirms.
    EXPECT_EQ(-1, target.WriteFrom(&source, 5, 0)) << "more than remains after the marker";
    EXPECT_EQ(0, target.GetLength());
    // A count of 0 means everything from the marker to the end, here the four bytes "cdef".
    EXPECT_EQ(0, target.WriteFrom(&source, 0, 3));
    EXPECT_EQ(4, target.GetLength());
    EXPECT_EQ(0, memcmp(target.GetPointer(), "cdef", 4));
  }
  {
    ShortSource source(text, 4, 6);
    VekZStorageMemoryWrite target;
    EXPECT_EQ(-1, VekZStorageTools::CopyStorage(&source, &target, 6, 4));
    VekZStorageMemBrowse full(text, 6);
    // CopyStorage refuses a chunk size of 0, while CopyFrom above accepts it.
    EXPECT_EQ(-1, VekZStorageTools::CopyStorage(&full, &target, 6, 0));
    EXPECT_EQ(-1, VekZStorageTools::CopyStorage(&full, nullptr, 6, 4));
    // Five bytes in chunks of two end with a chunk of one.
    EXPECT_EQ(0, VekZStorageTools::CopyStorage(&full, &target, 5, 2));
  }
  {
    // A fixed-size destination that takes fewer bytes than it is given.
    char small[3];
    VekZStorageMemory target(small, 3);
    VekZStorageMemBrowse source(text, 6);
    // The storage itself reports success with a count of 3; the tool compares that with the six
    // given and turns it into a failure.
    EXPECT_EQ(-1, VekZStorageTools::WriteStorage(&target, text, 6));
    target.SetMarker(0, STORAGE_FROM_BEGIN);
    EXPECT_EQ(-1, target.WriteFrom(&source, 6, 0));
  }
}

TEST(StorageTools, EndOfLineText) {
  VekZStorageMemoryWrite s;
  // The end-of-line text is shared by all storages, so the order of these calls matters, and the
  // last one set stays in force after the test.
  ASSERT_EQ(0, VekZStorageTools::SetEOL("\r\n"));
  ASSERT_EQ(0, VekZStorageTools::WriteStringWithEOL(&s, "ab"));
  // Three characters are too long. The refusal keeps the former "\r\n", which the next write
  // shows: a null text writes the line end alone.
  EXPECT_EQ(-1, VekZStorageTools::SetEOL("abc"));
  ASSERT_EQ(0, VekZStorageTools::WriteStringWithEOL(&s, nullptr));
  // Null means no line end, so "c" and the "d" written later stand side by side. In all 4 + 2 + 1
  // + 2 = 9 bytes are written.
  ASSERT_EQ(0, VekZStorageTools::SetEOL(nullptr));
  ASSERT_EQ(0, VekZStorageTools::WriteStringWithEOL(&s, "c"));
  ASSERT_EQ(0, VekZStorageTools::SetEOL("\n"));
  ASSERT_EQ(0, VekZStorageTools::WriteStringWithEOL(&s, "d"));
  EXPECT_EQ(std::string("ab\r\n\r\ncd\n"), std::string(reinterpret_cast<const char*>(s.GetPointer()), 9));
  EXPECT_EQ(9, s.GetLength());
}

namespace {

// A storage that records where the marker was sent and answers a set status.
class SeekAtProbeStorage : public VekZStorage {
 public:
  int16_t SetMarker(int32_t offset, EStorageFrom from) override {
    m_Target = offset;
    m_From = from;
    return m_Status;
  }
  int16_t m_Status = 0;
  // Starts at -1, which no accepted position can equal, so it shows whether SetMarker was called
  // at all.
  int32_t m_Target = -1;
  EStorageFrom m_From = STORAGE_FROM_CURRENT;
};

}  // namespace

TEST(StorageTools, SeekStorageAtStaysInTheStoragesRange) {
  // The sum of base and offset has to fit a signed 32-bit marker: 0x7fff0000 + 0xffff is exactly
  // 0x7fffffff and passes, one more is refused. Sums that wrap round in 64 bits must be refused
  // too, although their result looks small.
  const struct {
    uint64_t base, offset;
    int16_t storageStatus;
    int16_t status;
    int32_t target;  // -1: the storage was not asked
  } rows[] = {
      {0, 0, 0, 0, 0},
      {100, 28, 0, 0, 128},
      {0x7fff0000u, 0xffffu, 0, 0, 0x7fffffff},
      {0x7fff0000u, 0x10000u, 0, -1, -1},     // one past the range
      {0xffffffffu, 0xffffffffu, 0, -1, -1},  // two 32-bit offsets from a file
      {~uint64_t{0}, 1, 0, -1, -1},           // a sum that wraps round to 0
      {1, ~uint64_t{0}, 0, -1, -1},
      {8, 8, VEKZ_ERR_NOT_SUPPORTED, VEKZ_ERR_NOT_SUPPORTED, 16},  // the storage's own status
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.base << " + " << row.offset);
    SeekAtProbeStorage storage;
    storage.m_Status = row.storageStatus;
    EXPECT_EQ(VekZStorageTools::SeekStorageAt(&storage, row.base, row.offset), row.status);
    EXPECT_EQ(storage.m_Target, row.target);
    // The origin is checked only when the storage was asked, since otherwise the member still has
    // its start value.
    if (row.target >= 0) {
      EXPECT_EQ(storage.m_From, STORAGE_FROM_BEGIN);
    }
  }
}
