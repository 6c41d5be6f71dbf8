// Nikon's NEF container: the real D70 NEF against exiftool, the header judgement in both
// layouts and byte orders, the getters' tables, the checks, and derived containers written
// and read again in both layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "MakerNoteTestSupport.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifNikon.h"

using mntest::Bytes;

namespace {
// Returns Read's own status, 0 for success. The byte count is narrowed to 32 bits, so the helper
// suits test files well below 4 GB.
int16_t ReadNikon(VekZTiffExifNikon* e, const Bytes& file) {
  VekZStorageMemBrowse storage(file.data(), static_cast<uint32_t>(file.size()));
  return e->Read(&storage);
}
// A container with IFD 0's Model and the given maker-note tags.
void Build(VekZTiffExifNikon* e, const char* model, std::initializer_list<VekZTiffExifTag> tags) {
  // No header is judged here, so the getters tested through this helper work from tags alone. A
  // null model still inserts IFD 0 but leaves tag 272 out, which is how the "no model" row below
  // is made.
  VekZTiffExifIFD ifd0;
  if (model) ifd0.InsertTag(mntest::AsciiTag(272, model), -2);
  e->InsertIFD(ifd0, -1);
  for (const VekZTiffExifTag& t : tags) e->InsertOrReplaceMakerNoteTag(t, 0);
}
// "Nikon" header bytes with the given byte-order mark and IFD offset (big-endian value).
Bytes NikonHeader(const char* mark, uint32_t ifd, bool big) {
  // The mark sits at bytes 10 and 11 and the offset starts at byte 14, giving 18 bytes in all.
  // Bytes 12 and 13 stay zero where a TIFF header would hold 42, so the rows accepted below do not
  // depend on that number.
  Bytes b = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, uint8_t(mark[0]), uint8_t(mark[1]), 0, 0};
  // The first byte pushed is the top one for big-endian and the lowest for little-endian: 8
  // becomes 00 00 00 08 or 08 00 00 00. The cast drops the higher bits left after the shift.
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(big ? ifd >> (24 - 8 * i) : ifd >> (8 * i)));
  return b;
}
}  // namespace

TEST(Nikon, HeaderJudgement) {
  // Three outcomes are told apart: 18 for a header that was accepted, 0 for data without the
  // maker's name (the bare layout), and -1 for data that has the name but cannot be used. Four
  // letters of the name are not enough to count as a header, so that row is 0 and not -1.
  struct Row {
    const char* what;
    Bytes bytes;
    // Byte order of the surrounding file, 1 for big-endian. The mark inside the header has to
    // agree with it: the same MM header gives 18 in an MM file and -1 in an II file.
    uint8_t big;
    // An IFD offset of 8 counted from the mark at byte 10 lands on 18, just behind the header. The
    // far row's 0x7FFFFFFF plus 10 no longer fits a signed 32-bit number, so it must be refused
    // without relying on that sum.
    int32_t result;
  } rows[] = {
      {"bare", Bytes(30, 0), 1, 0},
      {"four bytes of Nikon", Bytes{'N', 'i', 'k', 'o'}, 1, 0},
      {"NIKON in capitals, II", NikonHeader("II", 8, false), 0, 18},
      {"Nikon MM in an MM file", NikonHeader("MM", 8, true), 1, 18},
      {"MM header in an II file", NikonHeader("MM", 8, true), 0, -1},
      {"unknown mark", NikonHeader("IM", 8, false), 0, -1},
      {"cut before the IFD offset", Bytes{'N', 'i', 'k', 'o', 'n', 0, 2, 0, 0, 0, 'I', 'I'}, 0, -1},
      {"far IFD offset", NikonHeader("MM", 0x7FFFFFFF, true), 1, -1},
  };
  // Only the name is overwritten; the zero after it, the mark and the offset stay as built. The
  // index is tied to the table's order, so a row inserted above "NIKON in capitals" would get the
  // wrong bytes patched.
  rows[2].bytes[0] = 'N', rows[2].bytes[1] = 'I', rows[2].bytes[2] = 'K', rows[2].bytes[3] = 'O', rows[2].bytes[4] = 'N';
  for (const Row& r : rows) {
    EXPECT_EQ(r.result, VekZTiffExifNikon::JudgeMakerNoteHeaderStatic(r.bytes.data(), int32_t(r.bytes.size()), r.big))
        << r.what;
  }
  // A container that has judged nothing reports -1, which is a different state from the 0 of a
  // judged bare layout. The writer depends on that difference: having a tag to write is not
  // enough.
  VekZTiffExifNikon fresh;
  EXPECT_EQ(-1, fresh.GetMakerNoteHeaderBytes());
  // Never judged: the writer gets no header and makes no maker note.
  fresh.InsertOrReplaceMakerNoteTag(mntest::ShortTag(2, {0, 200}), 0);
  VekZBuffer<uint8_t> note;
  EXPECT_NE(0, fresh.MakeMakerNote(&note, 0));
}

TEST(Nikon, VersionWhiteBalanceAndCameraIdentifier) {
  // Four 16-bit numbers fill bytes 20 to 27: 2, 4, 3, 2. Red is 2 / 4 = 0.5 and blue is 3 / 2 =
  // 1.5. The block is as short as it can be, which is why the row with 27 bytes falls back to 1.0.
  const Bytes d70 = [] {
    Bytes b(28, 0);
    b[20] = 0x02, b[21] = 0x00;  // little-endian 2 / 4 and 3 / 2
    b[22] = 0x04, b[24] = 0x03, b[26] = 0x02;
    return b;
  }();
  // Versions come both as ASCII digits and as plain byte values, so {'0','1','0','0'} and
  // {0,1,0,0} both stand for 100. Some model names carry a trailing blank, which must not stop
  // them from matching.
  struct Row {
    const char* what;
    const char* model;
    Bytes version;
    std::vector<VekZTiffExifTag> tags;
    // 0 means the gains were determined, 1 means the model is known but the gains stay at 1.0. The
    // D50 row shows that gains of 1.0 can also come with 0, so a caller has to look at the result
    // and not at the values.
    int16_t result;
    // A zero denominator gives 0.0 and no infinity: in the gain rationals row 3/2 is red 1.5 and
    // 5/0 is blue 0.0. The D100 row fills its table with 0x80, so each 16-bit value is 0x8080 in
    // either byte order and 0x8080 / 256 is 128.5.
    double red, blue;
  } rows[] = {
      {"D1 at version 100", "NIKON D1 ", {'0', '1', '0', '0'}, {}, 0, 0.838, 1.095},
      {"D1X at version 100", "NIKON D1X", {0, 1, 0, 0}, {}, 1, 1.0, 1.0},
      {"gain rationals", "NIKON D1X", {0, 2, 1, 0}, {mntest::RationalTag(0x000C, {{3, 2}, {5, 0}})}, 0, 1.5, 0.0},
      {"no table", "NIKON D70", {'0', '2', '1', '0'}, {}, 1, 1.0, 1.0},
      {"D70 table", "NIKON D70", {'0', '2', '1', '0'}, {mntest::UndefTag(0x0097, d70)}, 0, 0.5, 1.5},
      {"D70s table", "NIKON D70s", {'0', '2', '1', '0'}, {mntest::UndefTag(0x0097, d70)}, 0, 0.5, 1.5},
      {"D70 table cut short", "NIKON D70", {'0', '2', '1', '0'}, {mntest::UndefTag(0x0097, Bytes(27, 1))}, 1, 1.0,
       1.0},
      {"D2X with NC4", "NIKON D2X", {'0', '2', '1', '0'},
       {mntest::UndefTag(0x0097, Bytes(600, 1)), mntest::UndefTag(0x0E01, Bytes(4, 0))}, 1, 1.0, 1.0},
      {"D2X coded", "NIKON D2X", {'0', '2', '1', '0'}, {mntest::UndefTag(0x0097, Bytes(600, 1))}, 1, 1.0, 1.0},
      {"D100 table", "NIKON D100 ", {'0', '2', '1', '0'}, {mntest::UndefTag(0x0097, Bytes(76, 0x80))}, 0,
       0x8080 / 256.0, 0x8080 / 256.0},
      {"D50", "NIKON D50", {'0', '2', '1', '0'}, {mntest::UndefTag(0x0097, Bytes(4, 0))}, 0, 1.0, 1.0},
  };
  for (const Row& r : rows) {
    // A new container for each row keeps a table inserted for one model from being found by the
    // next.
    VekZTiffExifNikon e;
    Build(&e, r.model, {mntest::UndefTag(0x0001, r.version)});
    for (const VekZTiffExifTag& t : r.tags) e.InsertOrReplaceMakerNoteTag(t, 0);
    // -7 is no possible gain here, so the checks below prove that the three outputs are written
    // even when the result is 1.
    double red = -7, blue = -7, green = -7;
    EXPECT_EQ(r.result, e.GetWhiteBalance(&red, &blue, &green)) << r.what;
    EXPECT_DOUBLE_EQ(r.red, red) << r.what;
    EXPECT_DOUBLE_EQ(r.blue, blue) << r.what;
    EXPECT_DOUBLE_EQ(1.0, green) << r.what;
  }
  // An unknown model stores nothing.
  VekZTiffExifNikon unknown;
  Build(&unknown, "NIKON D3", {mntest::UndefTag(0x0001, {'0', '2', '1', '0'}), mntest::UndefTag(0x0097, d70)});
  // Preset again to see the opposite case: with result -1 the caller's red must still be -7
  // afterwards.
  double red = -7, blue = -7, green = -7;
  EXPECT_EQ(-1, unknown.GetWhiteBalance(&red, &blue, &green));
  EXPECT_EQ(-7, red);
  // Reading the version does not depend on the model being supported. The digits "0210" give 210,
  // without the leading zero.
  EXPECT_EQ(210, unknown.GetMakerNoteVersion());

  // "NIKON D70" is the beginning of "NIKON D70s", so the rows for 9 and 6 fail if the shorter name
  // is matched as a prefix. The match respects case, and a model may have no identifier although
  // white balance knows it, as the D1 does.
  struct Id {
    const char* model;
    int32_t id;
  } ids[] = {{"NIKON D70s", 9}, {"NIKON D70", 6}, {"NIKON D1", -1}, {"E8800", 105}, {"nikon d70", -1}, {nullptr, -1}};
  for (const Id& i : ids) {
    VekZTiffExifNikon e;
    Build(&e, i.model, {});
    EXPECT_EQ(i.id, e.GetCameraID()) << (i.model ? i.model : "no model");
  }
}

TEST(Nikon, DecodeTable) {
  // Predictors 1..4, n curve values, the last one given.
  auto table = [](int32_t lead, int32_t n, uint16_t last, int32_t cut = 0) {
    // The leading bytes before the predictors differ by tag: 2 for 0x0096 and 2112 for 0x008C in
    // the rows below. Their content is zero, as only the position of what follows matters.
    Bytes b(size_t(lead), 0);
    mntest::PutBE16(&b, 1), mntest::PutBE16(&b, 2), mntest::PutBE16(&b, 3), mntest::PutBE16(&b, 4);
    mntest::PutBE16(&b, uint32_t(n));
    // Values rise in tens until the last one: n = 5 with last = 4095 gives 0, 10, 20, 30, 4095.
    // With n = 0 nothing is written and the block ends at its count.
    for (int32_t i = 0; i < n; ++i) mntest::PutBE16(&b, i + 1 == n ? last : uint32_t(i * 10));
    // Removing bytes from the end leaves the stored count as it was, so the block promises more
    // values than it holds.
    b.resize(b.size() - size_t(cut));
    return b;
  };
  struct Row {
    const char* what;
    uint16_t tag;
    Bytes bytes;
    int32_t entries;  // -1: record unchanged
    // The curve has to end at 4095. A table whose last value is 4000 gets one more entry, 5
    // becoming 6, and three values ending at 4094 become four; a table already at 4095 keeps its
    // count.
    uint16_t end;
  } rows[] = {
      {"ends at 4095", 0x0096, table(2, 5, 4095), 5, 4095},
      {"ends at 4000", 0x0096, table(2, 5, 4000), 6, 4095},
      {"curve tag at 2112", 0x008C, table(2112, 3, 4094), 4, 4095},
      {"one byte short", 0x0096, table(2, 5, 4095, 1), -1, 0},
      {"header only", 0x0096, table(2, 0, 0, 0), -1, 0},
  };
  for (const Row& r : rows) {
    VekZTiffExifNikon e;
    // The tables are built with PutBE16, so the container is set to big-endian to match them.
    e.SetIndeanBig(1);
    Build(&e, "NIKON D70", {mntest::UndefTag(r.tag, r.bytes)});
    VekZTiffExifNikonDecodeData data;
    // The result is 0 even for the rows whose table is refused. A caller therefore has to check
    // the curve's count before using it; a non-zero result is expected when the tag is missing
    // altogether, as tested at the end.
    EXPECT_EQ(0, e.GetDecodeData(&data)) << r.what;
    if (r.entries < 0) {
      EXPECT_EQ(0, data.m_Curve.GetCount()) << r.what;
      EXPECT_EQ(0, data.m_PredictorStart[0]) << r.what;
      continue;
    }
    // This has to stop the test on a mismatch, because the next line indexes the curve with the
    // expected count.
    ASSERT_EQ(r.entries, data.m_Curve.GetCount()) << r.what;
    EXPECT_EQ(r.end, data.m_Curve[r.entries - 1]) << r.what;
    // The second value is 10 in each accepted row, so a wrong start position or byte order shows
    // here even if the count and the end happen to fit.
    EXPECT_EQ(10, data.m_Curve[1]) << r.what;
    EXPECT_EQ(4, data.m_PredictorStart[3]) << r.what;
  }
  VekZTiffExifNikon none;
  VekZTiffExifNikonDecodeData data;
  EXPECT_NE(0, none.GetDecodeData(&data));
}

TEST(Nikon, SerialShotsColourSpaceAndLensName) {
  VekZTiffExifNikon e;
  // The serial number is text and the number given is 2^32 + 1, one more than a full 32-bit cycle.
  // The colour space is taken from the digit inside "MODE2b".
  Build(&e, "NIKON D2X", {mntest::AsciiTag(0x001D, "4294967297"), mntest::LongTag(0x00A7, 77), mntest::AsciiTag(0x008D, "MODE2b")});
  EXPECT_EQ(1, e.GetSerialNumber());  // modulo 2^32
  EXPECT_EQ(77, e.GetShotCount());
  EXPECT_EQ(2, e.GetColorSpace4Develop());
  // The text tag 0x008D stays in place, so the change from 2 to 1 shows that 0x001E takes
  // precedence over it.
  e.InsertOrReplaceMakerNoteTag(mntest::ShortTag(0x001E, {1}), 0);
  EXPECT_EQ(1, e.GetColorSpace4Develop());
  VekZTiffExifNikon none;
  EXPECT_EQ(-1, none.GetSerialNumber());
  EXPECT_EQ(-1, none.GetShotCount());
  EXPECT_EQ(-1, none.GetColorSpace4Develop());

  // The type value decides the letters: 2 adds D, 6 gives G in place of D, 10 adds VR in front as
  // well as D, and 0 adds nothing. The four rationals are the shortest and longest focal length
  // and the F-number at each.
  struct Row {
    int32_t type;
    std::vector<VekZTiffExifRational> values;
    // Equal ends are written once, so 50 and 50 give "50mm" and 14/10 twice gives "F/1.4", while
    // 35/10 and 56/10 give "3.5-5.6". A zero F-number or a zero denominator makes the whole name
    // fail.
    int16_t result;
    const char* name;
  } rows[] = {
      {6, {{50, 1}, {50, 1}, {14, 10}, {14, 10}}, 0, "50mm F/1.4 G"},
      {10, {{18, 1}, {200, 1}, {35, 10}, {56, 10}}, 0, "VR 18-200mm F/3.5-5.6 D"},
      {2, {{85, 1}, {85, 1}, {18, 10}, {18, 10}}, 0, "85mm F/1.8 D"},
      {0, {{24, 1}, {70, 1}, {28, 10}, {28, 10}}, 0, "24-70mm F/2.8"},
      {6, {{24, 1}, {70, 1}, {0, 10}, {28, 10}}, -1, "unchanged"},
      {6, {{24, 0}, {70, 1}, {28, 10}, {28, 10}}, -1, "unchanged"},
  };
  for (const Row& r : rows) {
    VekZTiffExifNikon lens;
    Build(&lens, "NIKON D70", {mntest::ShortTag(0x0083, {uint16_t(r.type)}), mntest::RationalTag(0x0084, r.values)});
    // The preset text lets the failing rows prove that the caller's string is left alone when no
    // name can be made.
    VekZString name("unchanged");
    EXPECT_EQ(r.result, lens.GetLensName(&name)) << r.name;
    EXPECT_STREQ(r.name, name);
  }
  VekZTiffExifNikon three;
  // Three rationals where four are needed must give -1 and not a name from the values that are
  // there.
  Build(&three, "NIKON D70", {mntest::ShortTag(0x0083, {6}), mntest::RationalTag(0x0084, {{1, 1}, {1, 1}, {1, 1}})});
  VekZString name;
  EXPECT_EQ(-1, three.GetLensName(&name));
  EXPECT_NE(0, none.GetLensName(&name));
}

TEST(Nikon, FirstBytesCheck) {
  auto with = [](const char* order, const char* word, size_t at, size_t size = 512) {
    // Only the mark and the word are set. Bytes 2 and 3 stay zero, so the accepted rows show that
    // the check does not ask for TIFF's 42.
    Bytes b(size, 0);
    std::memcpy(b.data(), order, 2);
    // The guard keeps the copy inside the buffer. It still lets the word in at 507, since 507 + 5
    // = 512, so that row is refused although the whole word is present: the last start that counts
    // is 506.
    if (at + std::strlen(word) <= size) std::memcpy(&b[at], word, std::strlen(word));
    return b;
  };
  struct Row {
    const char* what;
    Bytes bytes;
    int16_t result;
  } rows[] = {
      {"NIKON at 506", with("II", "NIKON", 506), 0}, {"NIKON at 507", with("II", "NIKON", 507), -1},
      {"NIKON at 2", with("MM", "NIKON", 2), 0},     {"lower case", with("II", "nikon", 100), -1},
      {"no TIFF mark", with("IM", "NIKON", 100), -1}, {"511 bytes", with("II", "NIKON", 100, 511), -1},
  };
  for (const Row& r : rows) EXPECT_EQ(r.result, VekZTiffExifNikon::PreCheckNEF(mntest::ToBuffer(r.bytes))) << r.what;
}

TEST(NikonRealFiles, D70AgainstExiftool) {
  const std::string path = mntest::RawFile("nef-nikon-d70-stripped.nef");
  TAVRIN_REQUIRE_FILE(path);
  const Bytes file = tavrintest::ReadFileBytes(path);
  VekZTiffExifNikon e;
  ASSERT_EQ(0, ReadNikon(&e, file));
  // 50 is the type number that marks a container as Nikon's. The casts after Dup and the DupFor
  // calls rely on it.
  EXPECT_EQ(50, e.GetObjectType());
  EXPECT_EQ(18, e.GetMakerNoteHeaderBytes());
  EXPECT_EQ(210, e.GetMakerNoteVersion());
  EXPECT_EQ(6, e.GetCameraID());
  double red = 0, blue = 0, green = 0;
  EXPECT_EQ(0, e.GetWhiteBalance(&red, &blue, &green));
  // The file stores 478 265 493 265. Red and blue are each divided by the green value of 265,
  // giving about 1.804 and 1.860, and exiftool's output below is compared with the same four
  // numbers.
  EXPECT_DOUBLE_EQ(478.0 / 265.0, red);
  EXPECT_DOUBLE_EQ(493.0 / 265.0, blue);
  EXPECT_EQ(2, e.GetColorSpace4Develop());
  VekZString lens;
  ASSERT_EQ(0, e.GetLensName(&lens));
  EXPECT_STREQ("18-70mm F/3.5-4.5 G", lens);
  EXPECT_EQ(3619, e.GetShotCount());
  int32_t origin = -1;
  const VekZTiffExifIFD* preview = e.GetConstSubImageIFDPtr(&origin, 0);
  ASSERT_NE(nullptr, preview);
  // Offsets in the preview IFD count from the maker note's origin, not from the start of the file,
  // so the getter hands that origin out along with the IFD. A caller that does not need it may
  // pass null, as the next check does.
  EXPECT_EQ(e.GetMakerNoteOrigin(), origin);
  EXPECT_EQ(nullptr, e.GetConstSubImageIFDPtr(nullptr, 1));
  EXPECT_EQ(0, VekZTiffExifNikon::PreCheckNEF(mntest::ToBuffer(Bytes(file.begin(), file.begin() + 512))));
  // Dup returns the base type, so the object type is checked before the cast down. The shot count
  // shows that the maker note came along with the copy.
  std::unique_ptr<VekZTiffExif> copy(e.Dup());
  ASSERT_EQ(50, copy->GetObjectType());
  EXPECT_EQ(3619, static_cast<VekZTiffExifNikon*>(copy.get())->GetShotCount());

  // Placed after the getters' checks so that these have run even on a machine without exiftool.
  TAVRIN_REQUIRE_TOOLS("exiftool");
  auto values = mntest::ExiftoolValues(path);
  EXPECT_EQ("478 265 493 265", values["Nikon/WB_RGBGLevels"]);
  EXPECT_EQ("3619", values["Nikon/ShutterCount"]);
  EXPECT_EQ("18 70 3.5 4.5", values["Nikon/Lens"]);
  // The preview IFD of tag 0x0011 as exiftool reads it.
  EXPECT_EQ(6, preview->GetTagCount());
  int32_t value = 0;
  EXPECT_EQ(0, e.SearchSubImageSingleValue(&value, 0, 0x0103));
  EXPECT_EQ(values["PreviewIFD/Compression"], std::to_string(value));
  int32_t previewStart = 0;
  EXPECT_EQ(0, e.SearchSubImageSingleValue(&previewStart, 0, 0x0201));
  // exiftool prints the position in the file, while the tag holds it relative to the origin, so
  // the two agree only after the origin is added.
  EXPECT_EQ(values["PreviewIFD/PreviewImageStart"], std::to_string(origin + previewStart));
  EXPECT_EQ(-1, e.SearchSubImageSingleValue(&previewStart, 1, 0x0201));
}

TEST(NikonRealFiles, ScannerAndHeaderOnlyFilesAreRefused) {
  const std::string path = mntest::RawFile("nef-nikon-coolscan-iv-ed-scanner-rgb-real.nef");
  TAVRIN_REQUIRE_FILE(path);
  const Bytes file = tavrintest::ReadFileBytes(path);
  EXPECT_EQ(-1, VekZTiffExifNikon::PreCheckNEF(mntest::ToBuffer(Bytes(file.begin(), file.begin() + 512))));
  VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
  VekZTiffExifNikon e;
  // The preset -1 must still be there after the refusal, so a caller never sees a length for a
  // file that was not accepted.
  int32_t length = -1;
  EXPECT_NE(0, e.IsValidNEF(&storage, &length));
  EXPECT_EQ(-1, length);
}

// Both layouts, derived for TIFF and JPEG, written and read again, keep their tags; a
// "Nikon" maker note keeps its header and its offsets.
TEST(NikonRealFiles, DerivedContainersKeepTheMakerNote) {
  const std::string path = mntest::RawFile("nef-nikon-d70-stripped.nef");
  TAVRIN_REQUIRE_FILE(path);
  VekZTiffExifNikon nikonLayout;
  ASSERT_EQ(0, ReadNikon(&nikonLayout, tavrintest::ReadFileBytes(path)));
  // Guards against an empty success: with no tags read, the comparison of tags further down would
  // have nothing to compare.
  ASSERT_GT(nikonLayout.GetMakerNoteTagCount(), 20);
  // The bare layout: the same tags under a container that judged no header.
  VekZTiffExifNikon bare;
  // Six zero bytes carry no maker's name, so the judgement gives 0. It cannot be left out: a
  // container that was never judged makes no maker note at all when written.
  ASSERT_EQ(0, bare.JudgeMakerNoteHeader("\0\0\0\0\0\0", 6));
  // The cast selects assignment from the base type and not the Nikon-to-Nikon one. The maker-note
  // tags are then put in one by one by the loop below.
  bare = static_cast<const VekZTiffExif&>(nikonLayout);
  for (int32_t i = 0; i < nikonLayout.GetMakerNoteTagCount(); ++i) {
    VekZTiffExifTag t;
    ASSERT_EQ(0, nikonLayout.GetMakerNoteTag(&t, i));
    bare.InsertOrReplaceMakerNoteTag(t, 0);
  }
  for (VekZTiffExifNikon* source : {&nikonLayout, &bare}) {
    for (bool tiff : {true, false}) {
      const std::string what = std::string(source == &bare ? "bare " : "Nikon ") + (tiff ? "TIFF" : "JPEG");
      std::unique_ptr<VekZTiffExif> copy(
          tiff ? source->DupForTIFF(64, 48, 8, 3, nullptr, nullptr, 72, 72, 0, 0, nullptr, 0, 1, 0, 0x0221, 0, nullptr)
               : source->DupForJPEG(64, 48, 72, 72, 0, 0, nullptr, 0, 1, 0, 1, 0x0221, nullptr));
      ASSERT_TRUE(copy) << what;
      ASSERT_EQ(50, copy->GetObjectType()) << what;
      // The cast down is valid only because the object type was asserted just above.
      auto* out = static_cast<VekZTiffExifNikon*>(copy.get());
      const Bytes file = mntest::WriteDerived(out, tiff);
      ASSERT_FALSE(file.empty()) << what;
      VekZTiffExifNikon back;
      ASSERT_EQ(0, ReadNikon(&back, file)) << what;
      // 18 for the Nikon layout and 0 for the bare one, so writing must not turn one layout into
      // the other.
      EXPECT_EQ(source->GetMakerNoteHeaderBytes(), back.GetMakerNoteHeaderBytes()) << what;
      mntest::ExpectSameMakerNoteTags(*out, back, what);
      EXPECT_EQ(3619, back.GetShotCount()) << what;
      if (tiff) {
        // The flag becomes 0 or 1 in the name, which keeps the two layouts from overwriting each
        // other's file.
        const std::string written = mntest::TempDir("nikon") + "/derived-" + std::to_string(source == &bare) + ".tif";
        Bytes padded = file;
        // 64 x 48 pixels of 3 bytes need 9216 bytes. The zeros stand in for the image data, so
        // exiftool does not find a file that ends before its pixels.
        padded.resize(padded.size() + 64 * 48 * 3, 0);
        tavrintest::WriteFileBytes(written, padded);
        TAVRIN_REQUIRE_TOOLS("exiftool");
        std::string report;
        mntest::RunCommand("exiftool -validate -warning -error -a '" + written + "' 2>&1", &report);
        // Maker-note warnings are only those the camera's file gives too (its Nikon Capture
        // data holds non-standard IPTC).
        std::string original;
        mntest::RunCommand("exiftool -validate -warning -error -a '" + path + "' 2>&1", &original);
        std::istringstream lines(report);
        for (std::string line; std::getline(lines, line);)
          if (line.find("MakerNote") != std::string::npos) {
            // Compared from the colon on, so only the message counts and not the label in front of
            // it.
            EXPECT_NE(std::string::npos, original.find(line.substr(line.find(':')))) << what << report;
          }
        EXPECT_EQ(std::string::npos, report.find("Error")) << what << report;
        std::string shots;
        // Three times -s prints the bare value and -n keeps it numeric, so the expected text is
        // the number with its line end.
        mntest::RunCommand("exiftool -s -s -s -ShutterCount -n '" + written + "'", &shots);
        EXPECT_EQ("3619\n", shots) << what;
      }
    }
  }
}

// Generated NEF files in both layouts and byte orders: every getter equals the generator's
// values; exiftool reads the same maker note without warnings, and tiffdump reads the file.
TEST(NikonFixtures, GettersEqualTheGeneratorsValues) {
  TAVRIN_REQUIRE_NOTHING_MISSING(mntest::GeneratorMissing());
  // Both tools are needed for the outside checks. Without them the loop still compares the getters
  // with the generator's values for every row.
  const bool judges = tavrintest::HasTool("exiftool") && tavrintest::HasTool("tiffdump");
  const std::string dir = mntest::TempDir("nikon-fixtures");
  const mntest::FixtureRow rows[] = {
      {"d70-nikon-mm.nef", "nef"},
      {"d70-bare-ii.nef", "nef --layout bare --little"},
      {"d2h-bare-ii-curve.nef", "nef --layout bare --little --model D2H --decode-tag 008c --curve-end 4000"},
      {"d1-nikon-ii.nef", "nef --model D1 --little"},
      {"d100-bare-mm.nef", "nef --model D100 --layout bare --curve-end 4000"},
  };
  for (const auto& r : rows) {
    mntest::GeneratedFixture fixture;
    VekZTiffExifNikon e;
    ASSERT_TRUE(mntest::ReadGeneratedFixture(dir, r.name, r.arguments, &fixture, &e));
    const auto& [path, file, info] = fixture;
    // The expected values come from the generator's own description of the file, so a new row
    // needs only a name and arguments here.
    const mntest::Json& g = fixture.Getters();
    EXPECT_EQ(g["headerBytes"].number, e.GetMakerNoteHeaderBytes()) << r.name;
    EXPECT_EQ(g["makerNoteTags"].number, e.GetMakerNoteTagCount()) << r.name;
    EXPECT_EQ(g["version"].number, e.GetMakerNoteVersion()) << r.name;
    EXPECT_EQ(g["cameraID"].number, e.GetCameraID()) << r.name;
    double red = 0, blue = 0, green = 0;
    EXPECT_EQ(g["whiteBalance"]["result"].number, e.GetWhiteBalance(&red, &blue, &green)) << r.name;
    EXPECT_DOUBLE_EQ(g["whiteBalance"]["red"].number, red) << r.name;
    EXPECT_DOUBLE_EQ(g["whiteBalance"]["blue"].number, blue) << r.name;
    VekZTiffExifNikonDecodeData decode;
    ASSERT_EQ(0, e.GetDecodeData(&decode)) << r.name;
    const std::vector<double> predictors = g["decode"]["predictors"].Numbers();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(predictors[size_t(i)], decode.m_PredictorStart[i]) << r.name;
    // The count has to match before the last entry is indexed. The rows with --curve-end 4000 also
    // cover the entry added to reach 4095.
    ASSERT_EQ(g["decode"]["entries"].number, decode.m_Curve.GetCount()) << r.name;
    EXPECT_EQ(g["decode"]["last"].number, decode.m_Curve[decode.m_Curve.GetCount() - 1]) << r.name;
    EXPECT_EQ(g["serial"].number, e.GetSerialNumber()) << r.name;
    EXPECT_EQ(g["shots"].number, e.GetShotCount()) << r.name;
    EXPECT_EQ(g["colorSpace4Develop"].number, e.GetColorSpace4Develop()) << r.name;
    VekZString lens;
    ASSERT_EQ(0, e.GetLensName(&lens)) << r.name;
    EXPECT_EQ(g["lensName"].text, std::string(lens)) << r.name;
    EXPECT_EQ(g["exifISO"].number, e.GetExifISOSpeedRatings()) << r.name;
    int32_t origin = 0, start = 0, length = 0;
    ASSERT_NE(nullptr, e.GetConstSubImageIFDPtr(&origin, 0)) << r.name;
    ASSERT_EQ(0, e.SearchSubImageSingleValue(&start, 0, 0x0201)) << r.name;
    ASSERT_EQ(0, e.SearchSubImageSingleValue(&length, 0, 0x0202)) << r.name;
    EXPECT_EQ(g["preview"]["jpegStart"].number, origin + start) << r.name;
    EXPECT_EQ(g["preview"]["jpegLength"].number, length) << r.name;
    EXPECT_EQ(g["preCheckNEF"].number,
              VekZTiffExifNikon::PreCheckNEF(mntest::ToBuffer(Bytes(file.begin(), file.begin() + 512))))
        << r.name;
    VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
    // A separate container makes the length check start from the bytes alone, without anything
    // that the earlier read left in e.
    VekZTiffExifNikon check;
    int32_t valid = -1;
    EXPECT_EQ(info["valid"]["status"].number, check.IsValidNEF(&storage, &valid)) << r.name;
    EXPECT_EQ(info["valid"]["length"].number, valid) << r.name;
    // Cut inside the raw strip: the last byte cannot be read.
    const Bytes cut(file.begin(), file.end() - 1);
    VekZStorageMemBrowse shorter(cut.data(), uint32_t(cut.size()));
    VekZTiffExifNikon checkCut;
    EXPECT_NE(0, checkCut.IsValidNEF(&shorter, &valid)) << r.name;

    if (!judges) continue;
    std::string report;
    mntest::RunCommand("exiftool -validate -warning -error -a '" + path + "'", &report);
    EXPECT_EQ(std::string::npos, report.find("Warning")) << r.name << report;
    auto values = mntest::ExiftoolValues(path);
    // The generator's numbers are held as floating point. Going through int gives "77" where
    // to_string on a double would give "77.000000".
    EXPECT_EQ(std::to_string(int(g["shots"].number)), values["Nikon/ShutterCount"]) << r.name;
    EXPECT_EQ(std::to_string(int(g["serial"].number)), values["Nikon/SerialNumber"]) << r.name;
    EXPECT_EQ("18 70 3.5 4.5", values["Nikon/Lens"]) << r.name;
    EXPECT_EQ(std::to_string(int(g["preview"]["jpegStart"].number)), values["PreviewIFD/PreviewImageStart"])
        << r.name;
    std::string dump;
    EXPECT_TRUE(mntest::RunCommand("tiffdump '" + path + "'", &dump)) << r.name;
    EXPECT_NE(std::string::npos, dump.find("Directory 0")) << r.name;
  }
  // The getters ran; the judges' part is a skip (or a failure under CI) without them.
  if (!judges) TAVRIN_REQUIRE_TOOLS("exiftool", "tiffdump");
}
