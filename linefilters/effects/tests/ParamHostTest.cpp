// The filter parameter objects and the filter host: defaults made once, equality, copies, the
// setters, the creator table, the stored form against golden bytes (with shorter, longer and
// hostile headers and records) and runs through an installed runner, one by one and in
// packages.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "FilterHostForTests.h"
#include "RecordBytes.h"
#include "VekFCMY3ParamClass.h"
#include "VekFHost.h"
#include "VekFKaigaParamClass.h"
#include "VekFMetalParamClass.h"
#include "VekFMonoParamClass.h"
#include "VekFSepia2ParamClass.h"
#include "VekFSkinParamClass.h"
#include "VekFPGE7ParamClass.h"
#include "VekFSharpParamClass.h"
#include "VekZFileFormat.h"
#include "VekZFileFormatRecordStream.h"
#include "VekZRect.h"
#include "VekZStatus.h"
#include "VekZStorageMemory.h"

#if __has_include("VekFSharp.h")
// The value 0 leaves out just the test that expects the sharpen defaults; the other tests with
// VekFSharpParamClass give it a record or do without one.
#define PARAM_TEST_HAS_SHARPEN 1
#else
#define PARAM_TEST_HAS_SHARPEN 0
#endif

namespace {

// Offset of the first payload byte in a container with one session, where the stored form of a
// filter begins.
constexpr int32_t kSessionData = VekZFileFormat::kFileHeaderSize + VekZFileFormat::kSessionHeaderSize;
// Written straight after a record and read back next, so a reader that stops a byte early or late
// is noticed.
constexpr uint32_t kTrailer = 0xA5C3E10Fu;

// A container in memory with one session holding what write puts there.
std::vector<uint8_t> OneSession(const std::function<void(VekZFileFormat*)>& write) {
  // Declared outside the inner block because ff holds its address: ff must be gone before storage
  // is read and before storage itself goes.
  VekZStorageMemoryWrite storage;
  {
    VekZFileFormat_Storage ff(&storage);
    EXPECT_EQ(0, ff.Create(nullptr));
    EXPECT_EQ(0, ff.BeginSession(0x464C5452, 1));
    write(&ff);
    EXPECT_EQ(0, ff.EndSession());
    EXPECT_EQ(0, ff.Close());
  }
  // The bytes are copied out, since storage ends with this function.
  return std::vector<uint8_t>(storage.GetPointer(), storage.GetPointer() + storage.GetLength());
}

// Stores the payload as it is, without WriteTo, so a test can give the readers headers that
// WriteTo would not produce. A failed ASSERT inside the lambda leaves only the lambda; the session
// is still ended and closed.
std::vector<uint8_t> RawSession(const std::vector<uint8_t>& payload) {
  return OneSession([&](VekZFileFormat* ff) { ASSERT_EQ(0, ff->Write(payload.data(), int32_t(payload.size()))); });
}

// Reads the session of a container in memory (its own copy of the bytes).
struct SessionReader {
  // Moves past the session header, so that the first read by a test begins at the payload.
  explicit SessionReader(std::vector<uint8_t> file)
      : bytes(std::move(file)), view(bytes.data(), uint32_t(bytes.size())), ff(&view) {
    EXPECT_EQ(0, ff.ReadSessionHeader(nullptr, nullptr, nullptr));
  }
  int32_t Position() { return VekZFileFormatRecordStream(&ff).GetFilePointer(); }
  // Takes the four bytes in memory order, the way kTrailer was written. A failed read is recorded
  // as a test failure, and the word then has no meaning.
  uint32_t NextWord() {
    uint32_t w = 0;
    EXPECT_EQ(0, ff.Read(&w, 4));
    return w;
  }
  // The order of these three members matters: view points into bytes and ff into view, and members
  // are initialised in the order of declaration, not in that of the initialiser list.
  std::vector<uint8_t> bytes;
  VekZStorageMemBrowse view;
  VekZFileFormat_Storage ff;
};

// Builds the host's fixed header of 28 bytes: three 4-byte words and 16 zero bytes. headerSize is
// only the number written into it; the length made stays 28 whatever it says, which lets tests
// store a size that does not fit.
Bytes HostHeader(uint32_t version, uint32_t headerSize, int32_t id) {
  Bytes b;
  b << version << headerSize << id;
  b.b.insert(b.b.end(), 16, 0);
  return b;
}

// Builds the object's fixed header of 32 bytes: three 4-byte words, the flag byte and 19 zero
// bytes. As in HostHeader, neither headerSize nor n changes the length made; the caller appends
// the record.
Bytes ObjectHeader(uint32_t version, uint32_t headerSize, int32_t n, uint8_t valid) {
  Bytes b;
  b << version << headerSize << n << valid;
  b.b.insert(b.b.end(), 19, 0);
  return b;
}

// Byte i is seed + 37 * i + i / 8, modulo 256: seed 3 gives 3, 40, 77 and so on, and 44 at i = 8.
// Without the i / 8 term the pattern would repeat every 256 bytes, and data shifted by that much
// in the 2062-byte PGE7 record would pass unnoticed.
std::vector<uint8_t> Pattern(int32_t n, uint8_t seed) {
  std::vector<uint8_t> p(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) p[size_t(i)] = uint8_t(seed + i * 37 + (i >> 3));
  return p;
}

// Reads through GetParameter, so an object that has no record yet makes its defaults here and has
// one afterwards.
std::vector<uint8_t> RecordOf(const VekFBaseParamClass& p) {
  std::vector<uint8_t> r(size_t(p.GetParameterBytes()));
  EXPECT_EQ(0, p.GetParameter(r.data()));
  return r;
}

// Takes both sides as the base class, so an object can be compared with a duplicate known only by
// a base pointer.
bool Same(const VekFBaseParamClass& a, const VekFBaseParamClass& b) { return a == b; }

}  // namespace

// ---- parameter objects ----------------------------------------------------------------------

TEST(FilterParamObject, FreshObjectStoresItsDefaultsOnce) {
  TestAddParamClass p;
  EXPECT_TRUE(p.IsValid());
  EXPECT_FALSE(p.HasParameter());
  // The counter is static and other tests move it too, so only its increase is checked.
  const int32_t before = TestAddFilter::s_Defaults;
  _TestAddParam r{};
  ASSERT_EQ(0, p.GetParameter(&r));
  EXPECT_EQ(1, r.delta);
  EXPECT_EQ(16, r.fill[15]);
  EXPECT_TRUE(p.HasParameter());
  ASSERT_EQ(0, p.GetParameter(&r));
  EXPECT_EQ(before + 1, TestAddFilter::s_Defaults) << "the second read must not make a filter";
}

TEST(FilterParamObject, DefaultsThatCannotBeMadeLeaveNoRecord) {
  struct Case {
    bool filter;
    int16_t defaultStatus;
    int16_t expected;
  } cases[] = {{false, 0, VEKZ_ERR_NO_MEMORY}, {true, -7, -7}};
  // In the first case no filter can be had to ask for defaults; in the second the filter exists,
  // but its own status -7 must come through unchanged.
  for (const Case& c : cases) {
    TestAddParamClass p(7001, c.filter, c.defaultStatus);
    _TestAddParam r{};
    EXPECT_EQ(c.expected, p.GetParameter(&r));
    EXPECT_FALSE(p.HasParameter());
    // The setter changes one field of a whole record, so it has to get the defaults first and
    // fails as that read does.
    EXPECT_EQ(c.expected, p.SetDelta(3)) << "a setter returns the read's failure";
  }
}

#if PARAM_TEST_HAS_SHARPEN
TEST(FilterParamObject, FreshSharpenObjectReadsAsTheSharpenDefaults) {
  VekFSharpParamClass p;
  _VekFSharpParam r;
  // The fill makes a field that the read leaves unwritten show up, above all one whose default is
  // 0.
  std::memset(&r, 0xEE, sizeof r);
  ASSERT_EQ(0, p.GetParameter(&r));
  EXPECT_EQ(96, r.radius);
  EXPECT_EQ(85, r.strength);
  EXPECT_EQ(1, r.sharpen);
  EXPECT_EQ(1, r.thin_blur);
  EXPECT_EQ(0, r.thin_sharpen);
  EXPECT_EQ(7, r.thin_blur_size);
  EXPECT_EQ(7, r.thin_sharpen_size);
  EXPECT_EQ(21, r.max_size);
  EXPECT_EQ(0, r.fixed_size);
  EXPECT_EQ(0, r.alpha_rule);
  EXPECT_EQ(0, r.reserved[226]);
  EXPECT_TRUE(Same(p, VekFSharpParamClass())) << "a fresh object equals one that stored its defaults";
}
#endif

TEST(FilterParamObject, EqualityTakesFlagIdAndRecord) {
  TestAddParamClass a, b;
  EXPECT_TRUE(Same(a, b)) << "two fresh objects";
  b.SetValid(0);
  EXPECT_FALSE(Same(a, b));
  // The flag goes back to its first value, so that the record is the only difference in the next
  // comparison.
  b.SetValid(1);
  ASSERT_EQ(0, b.SetDelta(2));
  EXPECT_FALSE(Same(a, b)) << "records differ";
  TestAddParamClass other(7002);
  EXPECT_FALSE(Same(a, other)) << "equal records, different ids";
  // Comparing needs both records; where one cannot be made, the answer is not equal, even though
  // the ids and flags agree.
  TestAddParamClass noDefaults(7001, false);
  EXPECT_FALSE(Same(a, noDefaults)) << "a record that cannot be had";
}

TEST(FilterParamObject, CopiesKeepFlagAndRecord) {
  TestAddParamClass fresh;
  // A fresh object is valid, so only a cleared flag can show that the copy took the flag over and
  // did not start with its own.
  fresh.SetValid(0);
  TestAddParamClass copyOfFresh(fresh);
  EXPECT_FALSE(copyOfFresh.HasParameter()) << "no record, none copied";
  EXPECT_EQ(0, copyOfFresh.IsValid());

  VekFSharpParamClass sharp;
  const std::vector<uint8_t> pattern = Pattern(256, 3);
  ASSERT_EQ(0, sharp.SetParameter(pattern.data()));
  sharp.SetValid(0);
  // Dup hands over a new object that the caller must delete, hence the unique_ptr.
  std::unique_ptr<VekFBaseParamClass> dup(sharp.Dup());
  ASSERT_NE(nullptr, dup);
  EXPECT_NE(nullptr, dynamic_cast<VekFSharpParamClass*>(dup.get()));
  EXPECT_TRUE(Same(sharp, *dup));
  EXPECT_EQ(pattern, RecordOf(*dup));
  // A source of another class than the id's makes nothing.
  EXPECT_EQ(nullptr, VekFHost::FPCreator(VekFPGE7ParamClass::kFilterID, &sharp));
  // A class the host does not know cannot be duplicated.
  EXPECT_EQ(nullptr, fresh.Dup());
}

TEST(FilterParamObject, SettersReplaceTheirFieldsOnly) {
  VekFSharpParamClass sharp;
  std::vector<uint8_t> pattern = Pattern(256, 9);
  // With the whole record filled by the pattern, a setter that touches a byte outside its own
  // fields fails the memcmp below.
  ASSERT_EQ(0, sharp.SetParameter(pattern.data()));
  ASSERT_EQ(0, sharp.SetToBokashi(96, 85, 0, 2));
  _VekFSharpParam s;
  ASSERT_EQ(0, sharp.GetParameter(&s));
  _VekFSharpParam want;
  std::memcpy(&want, pattern.data(), sizeof want);
  // SetToBokashi has no argument for sharpen, yet it clears that field as well as storing its four
  // arguments.
  want.sharpen = 0, want.radius = 96, want.strength = 85, want.fixed_size = 0, want.alpha_rule = 2;
  EXPECT_EQ(0, std::memcmp(&want, &s, sizeof s));

  VekFPGE7ParamClass pge;
  pattern = Pattern(2062, 5);
  ASSERT_EQ(0, pge.SetParameter(pattern.data()));
  // The value 65535 is the largest the field holds and must be stored as given, without being
  // limited to a smaller range.
  ASSERT_EQ(0, pge.Set(1, 2, 3, 4, 5, 6, 65535));
  auto g = std::make_unique<_VekFPGE7Param>();
  ASSERT_EQ(0, pge.GetParameter(g.get()));
  const uint16_t strengths[7] = {1, 2, 3, 4, 5, 6, 65535};
  EXPECT_EQ(0, std::memcmp(strengths, g->strength, sizeof strengths));
  // The seven 2-byte strengths take the first 14 bytes; the 2048 bytes behind them must still be
  // the pattern.
  EXPECT_EQ(0, std::memcmp(pattern.data() + 14, g->config, 2062 - 14)) << "paths and reserved kept";

  VekFCMY3ParamClass cmy;
  pattern = Pattern(280, 1);
  ASSERT_EQ(0, cmy.SetParameter(pattern.data()));
  ASSERT_EQ(0, cmy.SetCMY(-10, 20, 30));
  // The second setter runs on the result of the first, so the comparison also shows that SetBC
  // leaves the three colour values alone.
  ASSERT_EQ(0, cmy.SetBC(100, 512, 2043));
  _VekFCMYParam c;
  ASSERT_EQ(0, cmy.GetParameter(&c));
  _VekFCMYParam wantC;
  std::memcpy(&wantC, pattern.data(), sizeof wantC);
  wantC.cyan = -10, wantC.magenta = 20, wantC.yellow = 30;
  wantC.brightness = 100, wantC.contrast = 512, wantC.contrast_center = 2043;
  EXPECT_EQ(0, std::memcmp(&wantC, &c, sizeof c));
}

// ---- the host's table and stored form -------------------------------------------------------

TEST(FilterHost, CreatorKnowsItsIds) {
  struct Row {
    int32_t id;
    int32_t bytes;  // 0: no class
  } rows[] = {{VekFCMY3ParamClass::kFilterID, 280},
              {VekFPGE7ParamClass::kFilterID, 2062},
              {VekFSharpParamClass::kFilterID, 256},
              {VekFMonoParamClass::kFilterID, 260},
              {VekFSepia2ParamClass::kFilterID, 268},
              {VekFMetalParamClass::kFilterID, 260},
              {VekFKaigaParamClass::kFilterID, 272},
              {VekFSkinParamClass::kFilterID, 260},
              {0, 0},
              {2400, 0},
              {-1, 0}};
  for (const Row& r : rows) {
    // A null source asks for a fresh object of the id's class. An id without a class gives null,
    // which callers have to check for.
    std::unique_ptr<VekFBaseParamClass> p(VekFHost::FPCreator(r.id, nullptr));
    if (r.bytes == 0) {
      EXPECT_EQ(nullptr, p) << r.id;
      continue;
    }
    ASSERT_NE(nullptr, p) << r.id;
    EXPECT_EQ(r.id, p->GetFilterID());
    EXPECT_EQ(r.bytes, p->GetParameterBytes());
    EXPECT_TRUE(p->IsValid());
    EXPECT_FALSE(p->HasParameter());
  }
}

TEST(FilterHost, StoredFormRoundTripsAsGoldenBytes) {
  const int32_t ids[] = {VekFCMY3ParamClass::kFilterID, VekFPGE7ParamClass::kFilterID, VekFSharpParamClass::kFilterID,
                         VekFMonoParamClass::kFilterID, VekFSepia2ParamClass::kFilterID,
                         VekFMetalParamClass::kFilterID, VekFKaigaParamClass::kFilterID,
                         VekFSkinParamClass::kFilterID};
  // Toggled before each use, so the flag is stored as 0 for the first id, 1 for the second and so
  // on; both values pass through the file.
  uint8_t valid = 1;
  for (int32_t id : ids) {
    std::unique_ptr<VekFBaseParamClass> p(VekFHost::FPCreator(id, nullptr));
    ASSERT_NE(nullptr, p);
    const int32_t n = p->GetParameterBytes();
    const std::vector<uint8_t> record = Pattern(n, uint8_t(id));
    ASSERT_EQ(0, p->SetParameter(record.data()));
    valid ^= 1;
    p->SetValid(valid);

    const std::vector<uint8_t> file = OneSession([&](VekZFileFormat* ff) {
      ASSERT_EQ(0, VekFHost::WriteTo(p.get(), ff, nullptr));
      ASSERT_EQ(0, ff->Write(&kTrailer, 4));
    });
    // The expected bytes are put together without WriteTo: host header, object header, record. For
    // the sharpen id that is 28 + 32 + 256 = 316 bytes.
    Bytes golden = HostHeader(1, 28, id);
    const Bytes object = ObjectHeader(1, 32, n, valid);
    golden.b.insert(golden.b.end(), object.b.begin(), object.b.end());
    golden.b.insert(golden.b.end(), record.begin(), record.end());
    // This has to stop the test on a wrong size, because the iterators of the next comparison
    // assume that the file reaches past kSessionData and the trailer.
    ASSERT_EQ(size_t(kSessionData) + golden.b.size() + 4, file.size());
    EXPECT_EQ(golden.b, std::vector<uint8_t>(file.begin() + kSessionData, file.end() - 4)) << id;
    if (id == VekFPGE7ParamClass::kFilterID) {
      // The size is written out as a number because n comes from the object and enters both the
      // stored and the expected bytes: a changed record size would alter both sides alike and go
      // unseen.
      EXPECT_EQ(28u + 32u + 2062u, golden.b.size());
    }
    if (id == VekFMonoParamClass::kFilterID) {
      EXPECT_EQ(28u + 32u + 260u, golden.b.size());
    }
    if (id == VekFSepia2ParamClass::kFilterID) {
      EXPECT_EQ(28u + 32u + 268u, golden.b.size());
    }
    if (id == VekFKaigaParamClass::kFilterID) {
      EXPECT_EQ(28u + 32u + 272u, golden.b.size());
    }

    SessionReader reader(file);
    std::unique_ptr<VekFBaseParamClass> back(VekFHost::ReadFrom(&reader.ff, nullptr));
    ASSERT_NE(nullptr, back) << id;
    EXPECT_EQ(id, back->GetFilterID());
    EXPECT_TRUE(Same(*p, *back));
    EXPECT_EQ(kTrailer, reader.NextWord()) << "the file is left after the record";
  }
}

TEST(FilterHost, OtherVersionsAndUnknownIdsReadAsNothing) {
  const int32_t sharp = VekFSharpParamClass::kFilterID;
  struct Case {
    const char* what;
    uint32_t hostVersion;
    int32_t id;
    uint32_t objectVersion;
  } cases[] = {{"host version 0", 0, sharp, 1},
               {"host version 2", 2, sharp, 1},
               {"id 0", 1, 0, 1},
               {"id 2400", 1, 2400, 1},
               {"object version 2", 1, sharp, 2}};
  // Each case spoils one field and keeps the rest well formed, so a null result can come only from
  // that field.
  for (const Case& c : cases) {
    Bytes b = HostHeader(c.hostVersion, 28, c.id);
    const Bytes o = ObjectHeader(c.objectVersion, 32, 256, 1);
    b.b.insert(b.b.end(), o.b.begin(), o.b.end());
    b.b.insert(b.b.end(), 256, 7);
    SessionReader reader(RawSession(b.b));
    EXPECT_EQ(nullptr, VekFHost::ReadFrom(&reader.ff, nullptr)) << c.what;
  }
  // The object's own reader: another version is -10708 and leaves the object as it was.
  Bytes o = ObjectHeader(2, 32, 256, 0);
  o.b.insert(o.b.end(), 256, 7);
  SessionReader reader(RawSession(o.b));
  VekFSharpParamClass p;
  EXPECT_EQ(VEKZ_ERR_FF_FORMAT, p.ReadFrom(&reader.ff, nullptr));
  EXPECT_FALSE(p.HasParameter());
  // The stored flag is 0 but the object still says valid, so the version is checked before the
  // flag is taken over.
  EXPECT_TRUE(p.IsValid());
}

TEST(FilterParamObject, ShorterRecordsTakeDefaultsLongerOnesAreCut) {
  struct Case {
    int32_t stored;
    uint32_t headerSize;
  } cases[] = {{8, 32}, {24, 32}, {40, 32}, {24, 44}, {1, 32}};
  // The test record has 24 bytes. Of 8 stored bytes all are used and bytes 8 to 23 come from the
  // defaults; of 40 the last 16 are dropped but still have to be passed over in the file. A single
  // stored byte shows that the filling goes by bytes, not by fields.
  for (const Case& c : cases) {
    const std::vector<uint8_t> stored = Pattern(c.stored, 200);
    Bytes b = ObjectHeader(1, c.headerSize, c.stored, 1);
    // A header size of 44 puts 12 bytes between the fixed header and the record. The reader must
    // skip them by the stored size; a 0xCC in the record would show that it did not.
    b.b.insert(b.b.end(), c.headerSize - 32, 0xCC);  // a later version's longer header
    b.b.insert(b.b.end(), stored.begin(), stored.end());
    b << kTrailer;
    SessionReader reader(RawSession(b.b));
    TestAddParamClass p;
    ASSERT_EQ(0, p.ReadFrom(&reader.ff, nullptr)) << c.stored;
    EXPECT_EQ(kTrailer, reader.NextWord()) << "left after the record of " << c.stored;
    std::vector<uint8_t> want = stored;
    // Cuts a longer record to 24 bytes, or lengthens a shorter one with zeros that the defaults
    // then replace.
    want.resize(24);
    if (c.stored < 24) {
      _TestAddParam defaults;
      TestAddFilter().MakeDefaultParam(&defaults);
      std::memcpy(want.data() + c.stored, reinterpret_cast<uint8_t*>(&defaults) + c.stored, size_t(24 - c.stored));
    }
    EXPECT_EQ(want, RecordOf(p)) << c.stored;
  }
}

// Hostile headers: a header shorter than the fixed one, or a record beyond the bytes left,
// is refused before anything is allocated for it.
TEST(FilterParamObject, HostileObjectHeadersAreRefused) {
  constexpr int32_t kLeft = 24;  // record bytes actually present after the header
  struct Case {
    uint32_t headerSize;
    int32_t stored;
    int16_t expected;
  } cases[] = {{8, 24, -1},          {31, 24, -1},         {32, 0, -1},          {32, -5, -1},
               {32, kLeft + 1, -1},  {32, 0x7FFFFFF0, -1}, {0xFFFFFFF0u, 24, -1}, {32, kLeft, 0}};
  // The cases lie on both sides of each limit: header sizes 8 and 31 are below 32, counts 0 and -5
  // are no record, and 25 is one byte more than the 24 present. Exactly 24 is accepted.
  for (const Case& c : cases) {
    Bytes b = ObjectHeader(1, c.headerSize, c.stored, 0);
    b.b.insert(b.b.end(), size_t(kLeft), 0x42);
    SessionReader reader(RawSession(b.b));
    TestAddParamClass p;
    EXPECT_EQ(c.expected, p.ReadFrom(&reader.ff, nullptr)) << c.headerSize << " " << c.stored;
    EXPECT_EQ(c.expected == 0, p.HasParameter());
    // The header carries 0 while a fresh object has 1, so the change is visible even in the cases
    // that return -1.
    EXPECT_EQ(0, p.IsValid()) << "the flag is taken before anything can fail";
  }
}

TEST(FilterHost, HostileHostHeadersReadAsNothing) {
  const int32_t sharp = VekFSharpParamClass::kFilterID;
  struct Case {
    uint32_t headerSize;
    bool readable;
  } cases[] = {{12, false}, {27, false}, {0x7FFFFFF0u, false}, {28, true}, {36, true}};
  for (const Case& c : cases) {
    // The object's stored form where the header size points (over the header's zero bytes
    // for a short one), or after the header for a size beyond the file.
    Bytes b = HostHeader(1, 28, sharp);
    // The size is the second word, behind the version. It is overwritten afterwards so that the
    // rest of the header stays well formed.
    std::memcpy(b.b.data() + 4, &c.headerSize, 4);
    // For size 12 the header is cut to 12 bytes and a complete object follows there. A reader that
    // merely followed the size would find it and return a filter, so null shows that the size
    // itself was refused. For 36 the header gains 8 zero bytes to skip.
    b.b.resize(c.headerSize < 64 ? c.headerSize : 28, 0);
    const Bytes o = ObjectHeader(1, 32, 256, 1);
    b.b.insert(b.b.end(), o.b.begin(), o.b.end());
    b.b.insert(b.b.end(), 256, 9);
    SessionReader reader(RawSession(b.b));
    std::unique_ptr<VekFBaseParamClass> p(VekFHost::ReadFrom(&reader.ff, nullptr));
    EXPECT_EQ(c.readable, p != nullptr) << c.headerSize;
  }
}

// ---- runs ------------------------------------------------------------------------------------

namespace {

// Records what the host hands over and answers with the statuses it is given, in turn.
class RecordingRunner : public VekFHostRunner {
 public:
  // Keeps the pointers as they come, for comparing identity only; they are not copied and may
  // outlive what they point to.
  int16_t ExecFilter(VekZTccb* image, VekFBase* filter, void* param, const VekZRect* rect, void* context,
                     VekFHostProgressFunc, int32_t alphaMode, VekZTccb* mask, uint8_t widen,
                     VekZTccb* secondMask) override {
    EXPECT_NE(nullptr, filter);
    EXPECT_EQ(nullptr, secondMask);
    m_Images.push_back(image);
    m_Rects.push_back(rect);
    m_Contexts.push_back(context);
    m_Modes.push_back(alphaMode);
    m_Masks.push_back(mask);
    m_Widen.push_back(widen);
    _TestAddParam p;
    // Reads a _TestAddParam whatever the filter is, so this runner may be used only with
    // TestAddParamClass objects.
    std::memcpy(&p, param, sizeof p);
    m_Deltas.push_back(p.delta);
    const size_t i = m_Deltas.size() - 1;
    // The run just recorded picks its status by position. Runs beyond the end of m_Results get 0,
    // so an empty list means that every run succeeds.
    return i < m_Results.size() ? m_Results[i] : int16_t{0};
  }
  std::vector<int16_t> m_Results;
  std::vector<VekZTccb*> m_Images, m_Masks;
  std::vector<const VekZRect*> m_Rects;
  std::vector<void*> m_Contexts;
  std::vector<int32_t> m_Modes, m_Deltas;
  std::vector<uint8_t> m_Widen;
};

// Installs a runner for one test and puts back what was there.
struct RunnerScope {
  // SetRunner returns the runner it replaces, and the destructor installs that one again, also
  // when a failed ASSERT leaves the test early. Scopes that are nested must end in reverse order,
  // as blocks do.
  explicit RunnerScope(VekFHostRunner* r) : before(VekFHost::SetRunner(r)) {}
  ~RunnerScope() { VekFHost::SetRunner(before); }
  VekFHostRunner* before;
};

}  // namespace

TEST(FilterHost, RunsOneObjectThroughTheRunner) {
  // Made-up addresses that are compared but must not be read through; the recorder only stores
  // them.
  auto* image = reinterpret_cast<VekZTccb*>(uintptr_t{0x1000});
  auto* mask = reinterpret_cast<VekZTccb*>(uintptr_t{0x2000});
  const VekZRect rect(1, 2, 3, 4);
  int context = 0;
  TestAddParamClass p;
  ASSERT_EQ(0, p.SetDelta(9));
  {
    // The scope ends with its block, so the recorder below is installed after the earlier runner
    // is back.
    RunnerScope none(nullptr);
    EXPECT_EQ(-1, VekFHost::ExecFilter(image, &p, &rect, &context, nullptr, 1, mask, 1)) << "no runner";
  }
  RecordingRunner runner;
  RunnerScope scope(&runner);
  runner.m_Results = {-77};
  // The runner's status has to reach the caller unchanged, and each argument must arrive as it was
  // passed.
  EXPECT_EQ(-77, VekFHost::ExecFilter(image, &p, &rect, &context, nullptr, 2, mask, 1));
  ASSERT_EQ(1u, runner.m_Deltas.size());
  EXPECT_EQ(9, runner.m_Deltas[0]);
  EXPECT_EQ(image, runner.m_Images[0]);
  EXPECT_EQ(&rect, runner.m_Rects[0]);
  EXPECT_EQ(&context, runner.m_Contexts[0]);
  EXPECT_EQ(2, runner.m_Modes[0]);
  EXPECT_EQ(mask, runner.m_Masks[0]);
  EXPECT_EQ(1, runner.m_Widen[0]);

  // Not valid: nothing done. No filter: -1. Defaults that fail: their status. None runs.
  p.SetValid(0);
  // An object that is not valid counts as success with nothing to do, which is what lets a package
  // go on past it.
  EXPECT_EQ(0, VekFHost::ExecFilter(image, &p, nullptr, nullptr, nullptr, 0, nullptr, 0));
  TestAddParamClass noFilter(7001, false);
  EXPECT_EQ(-1, VekFHost::ExecFilter(image, &noFilter, nullptr, nullptr, nullptr, 0, nullptr, 0));
  TestAddParamClass badDefaults(7001, true, -7);
  EXPECT_EQ(-7, VekFHost::ExecFilter(image, &badDefaults, nullptr, nullptr, nullptr, 0, nullptr, 0));
  // Still the one run from above: none of the three calls got as far as the runner.
  EXPECT_EQ(1u, runner.m_Deltas.size());
}

TEST(FilterHost, PackageStopsAtTheFirstFailureAndSkipsObjectsNotValid) {
  RecordingRunner runner;
  RunnerScope scope(&runner);
  struct Case {
    std::vector<uint8_t> valid;
    std::vector<int16_t> results;
    int16_t expected;
    std::vector<int32_t> ran;  // deltas of the filters the runner saw
  } cases[] = {{{1, 1, 1}, {0, -5, 0}, -5, {1, 2}},
               {{1, 0, 1}, {0, 0}, 0, {1, 3}},
               {{1, 1, 1}, {}, 0, {1, 2, 3}},
               {{}, {}, 0, {}}};
  // In the first case the second filter returns -5, so the third does not run. In the second case
  // the object that is skipped uses up no status, so two statuses serve filters 1 and 3. An empty
  // package returns 0.
  for (const Case& c : cases) {
    // Assigning clears the records but keeps the address, so the runner installed by the scope
    // remains the right one.
    runner = RecordingRunner();
    runner.m_Results = c.results;
    VekFPackage package;
    package.m_List.m_bDeleteElements = 1;
    for (size_t i = 0; i < c.valid.size(); ++i) {
      auto* p = new TestAddParamClass;
      // The delta is the object's place in the package counted from 1, so the recorded deltas tell
      // which filters ran and in what order.
      ASSERT_EQ(0, p->SetDelta(int32_t(i) + 1));
      p->SetValid(c.valid[i]);
      package.m_List.InsBottom(p);
    }
    EXPECT_EQ(c.expected, VekFHost::ExecFilter(nullptr, &package, nullptr, nullptr, nullptr, 0, nullptr, 0));
    EXPECT_EQ(c.ran, runner.m_Deltas);
  }
}
