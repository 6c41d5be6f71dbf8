// Olympus's ORF container: header forms, getters of both forms, the ORF tone curves, the
// first-bytes check, the two-field valid length, generated files against exiftool, a long
// form inside a JPEG-like storage, and derived containers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "MakerNoteTestSupport.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifOlympus.h"

using mntest::Bytes;

namespace {
// A container whose header judgement gave the short (false) or long (true) form.
void OlympusForm(VekZTiffExifOlympus* e, bool longForm) {
  // The lengths are passed explicitly because both headers contain zero bytes that would end a C
  // string early: 7 + 1 + 2 + 2 = 12 and 5 + 1 + 2 = 8. A failed ASSERT leaves only this helper,
  // not the test that called it. The forms get different versions, 3 and 1.
  if (longForm)
    ASSERT_EQ(12, e->JudgeMakerNoteHeader("OLYMPUS\0II\3\0", 12));
  else
    ASSERT_EQ(8, e->JudgeMakerNoteHeader("OLYMP\0\1\0", 8));
}

void OlympusModel(VekZTiffExifOlympus* e, const char* model) {
  VekZTiffExifIFD ifd0;
  // A null model leaves tag 272 out while IFD 0 is still inserted, which gives the "no model"
  // case.
  if (model) ifd0.InsertTag(mntest::AsciiTag(272, model), -2);
  e->InsertIFD(ifd0, -1);
}

// A little-endian "IIRO" file: IFD0 with the strips, Make and description, an Exif IFD whose
// short-form maker note holds the camera type (when given) and the field count.
Bytes OlympusStripFile(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts, uint16_t bits,
                       uint16_t fields, const char* cameraType, size_t fileLength) {
  // Everything is placed at fixed offsets: IFD 0 at 8, the Exif IFD at 300, IFD 0's longer values
  // from 400 and the maker note at 600. A longer table or more strips must not grow into the next
  // block.
  mntest::LE f;
  f.PutText(0, "IIRO");
  f.Put32(4, 8);
  const uint32_t n = uint32_t(offsets.size()), nc = uint32_t(counts.size());
  const uint32_t values = 400, exif = 300;
  // The strip tables are always written as offsets to values. TIFF keeps a single 32-bit value
  // inside the entry itself, so this helper needs at least two offsets and two counts. The bit
  // depth is one 16-bit value and sits in its entry.
  f.PutIFD(8, {{258, 3, 1, bits},
               {270, 2, 23, values},
               {271, 2, 8, values + 32},
               {273, 4, n, values + 48},
               {279, 4, nc, values + 48 + 4 * n},
               {34665, 4, 1, exif}});
  f.PutText(values, std::string("OLYMPUS DIGITAL CAMERA") + '\0');
  f.PutText(values + 32, std::string("OLYMPUS") + '\0');
  for (uint32_t i = 0; i < n; ++i) f.Put32(values + 48 + 4 * i, offsets[i]);
  // The counts follow directly behind the offsets, so their place moves with n: with three strips
  // they start at 448 + 12 = 460. The two lists may differ in length, which one row below uses.
  for (uint32_t i = 0; i < nc; ++i) f.Put32(values + 48 + 4 * n + 4 * i, counts[i]);
  const uint32_t note = 600;
  std::vector<std::array<uint32_t, 4>> entries;
  // Added before the field count because IFD entries are kept in ascending tag order, 0x0207
  // before 0x103F. A null type leaves the entry out.
  if (cameraType) entries.push_back({0x0207, 2, uint32_t(std::strlen(cameraType) + 1), note + 100});
  entries.push_back({0x103F, 3, 1, fields});
  f.PutText(note, std::string("OLYMP\0\1\0", 8));
  // The directory starts right behind the 8-byte short header, and the maker note's entry in the
  // Exif IFD points at that header.
  f.PutIFD(note + 8, entries);
  if (cameraType) f.PutText(note + 100, std::string(cameraType) + '\0');
  f.PutIFD(exif, {{37500, 7, 200, note}});
  // The strips have no content; what the length check needs is that the file reaches far enough.
  // Taking the larger size means the tables are never cut off by a small fileLength.
  f.b.resize(std::max(f.b.size(), fileLength), 0);
  return f.b;
}

int16_t OlympusValid(const Bytes& file, int32_t* length) {
  VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
  // A new container for each call, so one file's tags cannot influence the next result.
  VekZTiffExifOlympus e;
  return e.IsValidORF(&storage, length);
}
}  // namespace

TEST(Olympus, HeaderJudgementAndWrittenHeader) {
  struct Row {
    const char* what;
    // Kept as a string with an explicit length, since the headers contain zero bytes. The version
    // is read from the byte behind "II" in the long form and from the byte behind the zero in the
    // short form.
    std::string bytes;
    // The form is 1 for long, 0 for short and -1 when nothing was accepted, and a refused header
    // leaves the version at 0. The form must be told apart from the version, as a short header has
    // form 0 with any version.
    int32_t length, version, form;
  } rows[] = {
      {"long", std::string("OLYMPUS\0II\7\0", 12), 12, 7, 1},
      {"short", std::string("OLYMP\0\5\0", 8), 8, 5, 0},
      {"long followed by a blank", std::string("OLYMPUS II\7\0", 12), -1, 0, -1},
      {"seven bytes", std::string("OLYMP\0\5", 7), -1, 0, -1},
      {"long form cut before its version", std::string("OLYMPUS\0II", 10), -1, 0, -1},
      {"other maker", std::string("NIKON\0\2\0", 8), -1, 0, -1},
  };
  for (const Row& r : rows) {
    VekZTiffExifOlympus e;
    EXPECT_EQ(r.length, e.JudgeMakerNoteHeader(r.bytes.data(), int32_t(r.bytes.size()))) << r.what;
    EXPECT_EQ(r.version, e.GetMakerNoteVersion()) << r.what;
    EXPECT_EQ(r.form, e.GetHeaderForm()) << r.what;
    uint8_t version = 0;
    // The static judgement is run on the same bytes and has to give the same length and version as
    // the member, which additionally stores them.
    EXPECT_EQ(r.length, VekZTiffExifOlympus::JudgeMakerNoteHeaderStatic(r.bytes.data(), int32_t(r.bytes.size()),
                                                                         &version))
        << r.what;
    EXPECT_EQ(r.version, version) << r.what;
  }
  // The long form's origin is the maker note's first byte; the short form's the TIFF header.
  VekZTiffExifOlympus longForm, shortForm;
  OlympusForm(&longForm, true);
  OlympusForm(&shortForm, false);
  // With the TIFF header at 100 and the maker note 2000 bytes further on, the long form counts its
  // offsets from 2100 and the short form from 100. Mixing the two up shifts each value that is
  // stored by offset.
  EXPECT_EQ(100 + 2000, longForm.GetMakerNoteDefineOrigin(100, 2000));
  EXPECT_EQ(100, shortForm.GetMakerNoteDefineOrigin(100, 2000));
  // Written always in the short form with the version.
  uint8_t header[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // 8 although the judged header had 12 bytes: the number is the size of the header to be written.
  // The version 3 from the long header is carried into the short one.
  EXPECT_EQ(8, longForm.GetMakerNoteHeaderBytes());
  ASSERT_EQ(0, longForm.MakeMakerNoteHeader(header));
  EXPECT_EQ(0, std::memcmp(header, "OLYMP\0\3\0", 8));
}

TEST(Olympus, MatrixToneDistortionAndBlack) {
  // The short form is used, where these getters take their values from the maker note's own tags.
  VekZTiffExifOlympus e;
  OlympusForm(&e, false);
  // Identity and default tone mode without tags.
  _VEKZMATRIX3 m;
  ASSERT_EQ(0, e.GetColorMatrix(&m));
  EXPECT_EQ(1.0, m.v[0].x);
  EXPECT_EQ(0.0, m.v[0].y);
  EXPECT_EQ(1.0, m.v[2].z);
  int16_t mode = 0;
  ASSERT_EQ(0, e.GetToneMode(&mode));
  EXPECT_EQ(1, mode);
  // The nines show that the fallback really writes zeros and does not just leave the caller's
  // array as it was.
  int16_t ob[4] = {9, 9, 9, 9};
  ASSERT_EQ(0, e.GetOBCorrect(ob));
  EXPECT_EQ(0, ob[0]);
  EXPECT_EQ(0, ob[3]);

  // The values are signed with 8 fraction bits: 0x0200 is 512 / 256 = 2.0, and 0xFF00 is -256 /
  // 256 = -1.0. The stored order is reversed and transposed; reading m5 and not m7 for the first
  // row's y is what tells this from a plain reversal.
  e.InsertOrReplaceMakerNoteTag(mntest::ShortTag(0x1011, {0xFF00, 2, 3, 4, 5, 6, 7, 8, 0x0200}), 0);
  e.InsertOrReplaceMakerNoteTag(mntest::ShortTag(0x1029, {5}), 0);
  // Six signed factors in units of 1/10000: -600 becomes -0.06. Which half is used for the curve
  // depends on macro mode.
  e.InsertOrReplaceMakerNoteTag(mntest::SShortTag(0x0206, {100, 200, 300, -400, -500, -600}), 0);
  e.InsertOrReplaceMakerNoteTag(mntest::ShortTag(0x1012, {1, 2, 3}), 0);  // too short: the fallback
  ASSERT_EQ(0, e.GetColorMatrix(&m));
  EXPECT_EQ(2.0, m.v[0].x);  // m8
  EXPECT_EQ(6.0 / 256, m.v[0].y);  // m5
  EXPECT_EQ(-1.0, m.v[2].z);  // m0 = 0xFF00
  ASSERT_EQ(0, e.GetToneMode(&mode));
  EXPECT_EQ(5, mode);
  ASSERT_EQ(0, e.GetOBCorrect(ob));
  EXPECT_EQ(0, ob[0]);

  // Macro off or missing: the last three factors; on: the first three.
  VekZCnvPolyLine curve;
  ASSERT_EQ(0, e.GetDistortion(&curve));
  // At 0.9 the curve gives the middle factor of the chosen half: -500 / 10000 = -0.05 here and 200
  // / 10000 = 0.02 once macro is on.
  EXPECT_NEAR(-0.05, curve.Convert(0.9, 0), 1e-12);
  e.InsertOrReplaceMakerNoteTag(mntest::ShortTag(0x0202, {1}), 0);
  VekZCnvPolyLine macro;
  ASSERT_EQ(0, e.GetDistortion(&macro));
  EXPECT_NEAR(0.02, macro.Convert(0.9, 0), 1e-12);
  _VEKZVECTOR2 first[3], second[3];
  int32_t n1 = -1, n2 = -1;
  // This overload hands out both halves at once, independent of macro mode, so the second set can
  // be checked although macro is on by now.
  ASSERT_EQ(0, e.GetDistortion(first, &n1, second, &n2));
  EXPECT_EQ(3, n1);
  EXPECT_EQ(0.6, second[0].x);
  EXPECT_EQ(-0.06, second[2].y);
  // Five factors are not the six the tag holds: no points.
  e.InsertOrReplaceMakerNoteTag(mntest::SShortTag(0x0206, {1, 2, 3, 4, 5}), 0);
  // The call still returns 0, so the counts are what tells a caller that there are no points. n1
  // was 3 before and has to be reset, and the second array may be null.
  ASSERT_EQ(0, e.GetDistortion(first, &n1, nullptr, &n2));
  EXPECT_EQ(0, n1);
  EXPECT_EQ(0, n2);
}

TEST(Olympus, WhiteBalanceGainsAndGeometryByForm) {
  // Short form: tags 0x1017 and 0x1018, a / 256 * b / 64.
  VekZTiffExifOlympus s;
  OlympusForm(&s, false);
  double red = 0, blue = 0;
  // Without tags the call fails but still stores 1.0, so a caller that goes on regardless
  // multiplies by a neutral gain.
  EXPECT_EQ(-1, s.GetWhiteBalance(&red, &blue));
  EXPECT_EQ(1.0, red);
  // Red is 512 / 256 * 32 / 64 = 1.0 and blue is 256 / 256 * 128 / 64 = 2.0. Each colour uses both
  // of its values; leaving out the second would give 2.0 and 1.0.
  s.InsertOrReplaceMakerNoteTag(mntest::ShortTag(0x1017, {512, 32}), 0);
  s.InsertOrReplaceMakerNoteTag(mntest::ShortTag(0x1018, {256, 128}), 0);
  s.InsertOrReplaceMakerNoteTag(mntest::LongTag(0x102E, 3000), 0);
  ASSERT_EQ(0, s.GetWhiteBalance(&red, &blue));
  EXPECT_EQ(1.0, red);
  EXPECT_EQ(2.0, blue);
  EXPECT_EQ(3000, s.GetOutputImageWidth());
  EXPECT_EQ(-1, s.GetOutputImageHeight());
  // Long form: the ImageProcessor IFD, absent here: every gain -1, white balance 1.0.
  VekZTiffExifOlympus l;
  OlympusForm(&l, true);
  // The same tag that gives 3000 in the short form is present here, yet the width below stays -1:
  // in the long form this tag is not consulted.
  l.InsertOrReplaceMakerNoteTag(mntest::LongTag(0x102E, 3000), 0);
  // Preset to 7 so that the 1.0 below is seen to be written by the failing call.
  red = blue = 7;
  EXPECT_EQ(-1, l.GetWhiteBalance(&red, &blue));
  EXPECT_EQ(1.0, blue);
  EXPECT_EQ(-1, l.GetCameraGain(&red, &blue));
  EXPECT_EQ(-1, l.GetOutputImageWidth());
  double gain = 0;
  EXPECT_EQ(-1, l.GetDigitalGain(&gain));
  // No header judged: -1 everywhere.
  VekZTiffExifOlympus none;
  // The tag alone does not help. Until a header has been judged the form is unknown, and with it
  // the place to look for the width.
  none.InsertOrReplaceMakerNoteTag(mntest::LongTag(0x102E, 3000), 0);
  EXPECT_EQ(-1, none.GetOutputImageWidth());
  EXPECT_EQ(-1, none.GetWhiteBalance(&red, &blue));
}

TEST(Olympus, CameraTypeAndIdentifier) {
  struct Row {
    const char* what;
    bool longForm;
    const char* model;
    const char* typeTag;
    // -1 means there was nothing to derive a type from, -2 that a model was there in the long form
    // but not recognised. The comparison is exact to the padding: "E-410" filled up with blanks is
    // known, without them it is not.
    int16_t result;
    const char* text;
  } rows[] = {
      {"E-510 long, no tag", true, "E-510           ", nullptr, 0, "TYPE#1_E510"},
      {"E-410 long, no tag", true, "E-410           ", nullptr, 0, "TYPE#1_E410"},
      {"E-410 unpadded", true, "E-410", nullptr, -2, ""},
      {"E-410 short, no tag", false, "E-410           ", nullptr, -1, ""},
      {"long, no model", true, nullptr, nullptr, -1, ""},
      {"tag wins", false, "E-410", "SX753", 0, "SX753"},
  };
  for (const Row& r : rows) {
    VekZTiffExifOlympus e;
    OlympusForm(&e, r.longForm);
    OlympusModel(&e, r.model);
    if (r.typeTag) e.InsertOrReplaceMakerNoteTag(mntest::AsciiTag(0x0207, r.typeTag), 0);
    VekZString text;
    EXPECT_EQ(r.result, e.GetCameraTYPE(&text)) << r.what;
    // The text is compared only on success; the failing rows are judged by their status alone.
    if (r.result == 0) {
      EXPECT_STREQ(r.text, text) << r.what;
    }
  }
  VekZTiffExifOlympus e;
  VekZString id;
  EXPECT_EQ(-1, e.GetCameraID(&id));
  // The value is raw bytes and not a terminated string. Here it ends at the zero inside, so 'C' is
  // dropped; "XY" below has no zero at all and must end with the tag's length.
  e.InsertOrReplaceMakerNoteTag(mntest::UndefTag(0x0209, {'A', 'B', 0, 'C'}), 0);
  ASSERT_EQ(0, e.GetCameraID(&id));
  EXPECT_STREQ("AB", id);
  e.InsertOrReplaceMakerNoteTag(mntest::UndefTag(0x0209, {'X', 'Y'}), 0);
  ASSERT_EQ(0, e.GetCameraID(&id));
  EXPECT_STREQ("XY", id);
}

// The three curves are fixed: their telling rows, monotony, and their sums.
TEST(Olympus, ToneCurvesAreFixed) {
  // No header is judged and no tags are set: the curves do not depend on anything read from a
  // file.
  VekZTiffExifOlympus e;
  int32_t count = 0, maximum = 0;
  const uint16_t* c[3];
  for (int mode = 0; mode < 3; ++mode) c[mode] = e.GetToneTbl(&count, &maximum, mode);
  EXPECT_EQ(1024, count);
  EXPECT_EQ(65535, maximum);
  // This compares addresses, not contents. A mode outside 0 to 2, above or below, gets curve 1.
  EXPECT_EQ(c[1], e.GetToneTbl(nullptr, nullptr, 5));
  EXPECT_EQ(c[1], e.GetToneTbl(nullptr, nullptr, -1));
  // Curves 1 and 2 are equal at 256 and part by 512, so the first row alone could not tell them
  // apart.
  const uint16_t at256[3] = {23829, 23504, 23504}, at512[3] = {45025, 43654, 41862};
  // The sums guard the entries between the sampled ones: a single changed value in a curve changes
  // its sum.
  const uint64_t sums[3] = {41561820, 40709463, 39633347};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(0, c[k][0]) << k;
    EXPECT_EQ(65535, c[k][1023]) << k;
    EXPECT_EQ(at256[k], c[k][256]) << k;
    EXPECT_EQ(at512[k], c[k][512]) << k;
    uint64_t sum = 0;
    for (int i = 0; i < 1024; ++i) {
      sum += c[k][i];
      if (i > 0) {
        // Equal neighbours are allowed because a curve may reach its maximum early and stay there.
        EXPECT_LE(c[k][i - 1], c[k][i]) << k << " at " << i;
      }
    }
    EXPECT_EQ(sums[k], sum) << k;
  }
  // Curve 0 reaches 65535 at 995 and stays flat from there to 1023, while curve 1 gets there only
  // with its last entry.
  EXPECT_LT(c[0][994], 65535);
  EXPECT_EQ(65535, c[0][995]);
  EXPECT_LT(c[1][1022], 65535);
}

TEST(Olympus, FirstBytesCheck) {
  auto with = [](const char* magic, const char* text, size_t at) {
    Bytes b(512, 0);
    std::memcpy(b.data(), magic, 4);
    // There is no bounds guard here, so the text has to fit: it has 22 characters, and starting at
    // 490 it ends exactly at 512.
    if (text) std::memcpy(&b[at], text, std::strlen(text));
    return b;
  };
  // "IIRO" and "MMOR" are enough by themselves. "IIRS" needs the maker's text as well, in exact
  // case, and "MMRS" is refused even with it. The last start that counts is 489, although at 490
  // the text is still complete in the buffer.
  struct Row {
    const char* what;
    Bytes bytes;
    int16_t result;
  } rows[] = {
      {"IIRO", with("IIRO", nullptr, 0), 0},
      {"MMOR", with("MMOR", nullptr, 0), 0},
      {"IIRS alone", with("IIRS", nullptr, 0), -1},
      {"IIRS with the text at 4", with("IIRS", "OLYMPUS DIGITAL CAMERA", 4), 0},
      {"IIRS with the text at 489", with("IIRS", "OLYMPUS DIGITAL CAMERA", 489), 0},
      {"IIRS with the text at 490", with("IIRS", "OLYMPUS DIGITAL CAMERA", 490), -1},
      {"IIRS, lower case", with("IIRS", "olympus digital camera", 100), -1},
      {"MMRS", with("MMRS", "OLYMPUS DIGITAL CAMERA", 100), -1},
      {"TIFF", with("II*\0", "OLYMPUS DIGITAL CAMERA", 100), -1},
  };
  for (const Row& r : rows) EXPECT_EQ(r.result, VekZTiffExifOlympus::PreCheckORF(mntest::ToBuffer(r.bytes))) << r.what;
  // One byte fewer than the 512 the check needs.
  EXPECT_EQ(-1, VekZTiffExifOlympus::PreCheckORF(mntest::ToBuffer(Bytes(511, 'I'))));
}

// A two-field 12-bit read-out: three strips round the end up to 4096 bytes past the first;
// four strips end at twice the third strip less the first.
TEST(Olympus, ValidLengthOfTwoFieldFiles) {
  // Three strips: the last ends at 10000, which is 9900 past the first; rounded up to a multiple
  // of 4096 that is 12288, and adding 100 gives 12388. Four strips: 2 * 5000 - 100 = 9900,
  // whatever the fourth strip says. With one field or eight bits the plain end of the last strip,
  // 9000 + 1000, applies.
  struct Row {
    const char* what;
    std::vector<uint32_t> offsets, counts;
    uint16_t bits, fields;
    const char* type;
    int16_t status;
    int32_t length;
  } rows[] = {
      {"three strips", {100, 2000, 9000}, {100, 100, 1000}, 12, 2, "SX", 0, 12388},
      {"four strips", {100, 2500, 5000, 8000}, {100, 100, 100, 1000}, 12, 2, "SX", 0, 9900},
      {"one field", {100, 2000, 9000}, {100, 100, 1000}, 12, 1, "SX", 0, 10000},
      {"eight bits", {100, 2000, 9000}, {100, 100, 1000}, 8, 2, "SX", 0, 10000},
      {"no camera type in the short form", {100, 2000, 9000}, {100, 100, 1000}, 12, 2, nullptr, -1, -1},
      {"counts differ", {100, 2000, 9000}, {100, 100}, 12, 2, "SX", -1, -1},
  };
  for (const Row& r : rows) {
    // Rows that must fail get the longest file used in this table, so the refusal cannot come from
    // missing bytes.
    const size_t fileLength = r.length > 0 ? size_t(r.length) : 12388;
    int32_t length = -1;
    EXPECT_EQ(r.status, OlympusValid(OlympusStripFile(r.offsets, r.counts, r.bits, r.fields, r.type, fileLength),
                                     &length))
        << r.what;
    EXPECT_EQ(r.length, length) << r.what;
    if (r.status != 0) continue;
    // One byte short of the valid length: its last byte cannot be read.
    length = -1;
    EXPECT_NE(0, OlympusValid(OlympusStripFile(r.offsets, r.counts, r.bits, r.fields, r.type, fileLength - 1), &length))
        << r.what;
  }
  // Offsets near 2^32 would wrap a 32-bit end.
  int32_t length = -1;
  // 0xFFFFF000 + 0x2000 is 0x100001000, which cut to 32 bits is 4096. That lies well inside the
  // 12388 bytes, so a wrapped end would make this file look complete.
  EXPECT_EQ(-1, OlympusValid(OlympusStripFile({100, 200, 0xFFFFF000u}, {100, 100, 0x2000}, 12, 2, "SX", 12388),
                             &length));
  EXPECT_EQ(-1, length);
}

TEST(OlympusRealFiles, HeaderOnlyFileIsRefused) {
  const std::string path = mntest::RawFile("orf-unknown-header-only.orf");
  TAVRIN_REQUIRE_FILE(path);
  const Bytes file = tavrintest::ReadFileBytes(path);
  // Pins the sample's size: at 128 bytes it is shorter than the 512 the first-bytes check needs.
  ASSERT_EQ(128u, file.size());
  EXPECT_EQ(-1, VekZTiffExifOlympus::PreCheckORF(mntest::ToBuffer(file)));
  VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
  VekZTiffExifOlympus e;
  int32_t length = -1;
  EXPECT_NE(0, e.IsValidORF(&storage, &length));
  EXPECT_EQ(-1, length);
}

namespace {
void OlympusPair(const mntest::Json& j, double a, double b, const std::string& what) {
  // The generator gives red first and blue second. The count is asserted before indexing, and a
  // failure there ends only this helper, so the calling test goes on.
  const std::vector<double> v = j.Numbers();
  ASSERT_EQ(2u, v.size()) << what;
  EXPECT_DOUBLE_EQ(v[0], a) << what;
  EXPECT_DOUBLE_EQ(v[1], b) << what;
}
}  // namespace

// Generated ORF files of both forms and byte orders: every getter equals the generator's
// values, exiftool reads them without warnings and gives the same values.
TEST(OlympusFixtures, GettersEqualTheGeneratorsValues) {
  TAVRIN_REQUIRE_NOTHING_MISSING(mntest::GeneratorMissing());
  // Only the checks against exiftool depend on this; the comparison with the generator's values
  // runs for each row either way.
  const bool judges = tavrintest::HasTool("exiftool");
  const std::string dir = mntest::TempDir("olympus-fixtures");
  // The rows combine both header forms with both byte orders, and the two-field rows cover three
  // and four strips. Tone modes 2 and 5 are there for the choice of curve.
  const mntest::FixtureRow rows[] = {
      {"long-ii.orf", "orf"},
      {"long-mm-two-fields-four.orf", "orf --big --fields 2 --strips 4 --tone-mode 2"},
      {"short-mm-two-fields-three.orf", "orf --form short --big --fields 2 --strips 3 --tone-mode 5"},
      {"short-ii.orf", "orf --form short --model E-300"},
  };
  for (const auto& r : rows) {
    mntest::GeneratedFixture fixture;
    VekZTiffExifOlympus e;
    ASSERT_TRUE(mntest::ReadGeneratedFixture(dir, r.name, r.arguments, &fixture, &e));
    const auto& [path, file, info] = fixture;
    const mntest::Json& g = fixture.Getters();
    EXPECT_EQ(g["headerForm"].number, e.GetHeaderForm()) << r.name;
    EXPECT_EQ(g["version"].number, e.GetMakerNoteVersion()) << r.name;
    int16_t mode = -1;
    ASSERT_EQ(0, e.GetToneMode(&mode));
    EXPECT_EQ(g["toneMode"].number, mode) << r.name;
    // The profile holds the curve of the mode (modes above 2 take curve 2) and the matrix.
    const uint16_t* curve = e.GetToneTbl(nullptr, nullptr, mode > 2 ? 2 : mode);
    // The profile holds the curve the other way round: feeding in the output at entry 512 has to
    // return that entry's position, 512 of 1023.
    EXPECT_NEAR(512 / 1023.0, e.GetProfile().ToneReverse().Convert(curve[512] / 65535.0, 0), 1e-6) << r.name;
    _VEKZMATRIX3 m, after = e.GetProfile().GetAfterMatrix();
    ASSERT_EQ(0, e.GetColorMatrix(&m));
    const std::vector<double> matrix = g["matrix"].Numbers();
    for (int k = 0; k < 9; ++k) {
      // The nine values run row by row: k = 5 is the third component of the second row. The matrix
      // from the getter and the one in the profile are both held against the same list.
      EXPECT_DOUBLE_EQ(matrix[size_t(k)], VekZVector3Component(m.v[k / 3], k % 3)) << r.name << " " << k;
      EXPECT_DOUBLE_EQ(matrix[size_t(k)], VekZVector3Component(after.v[k / 3], k % 3)) << r.name << " " << k;
    }
    double red = 0, blue = 0;
    ASSERT_EQ(0, e.GetWhiteBalance(&red, &blue)) << r.name;
    OlympusPair(g["whiteBalance"], red, blue, r.name);
    ASSERT_EQ(0, e.GetCameraGain(&red, &blue)) << r.name;
    OlympusPair(g["cameraGain"], red, blue, r.name);
    ASSERT_EQ(0, e.Get3000KGain(&red, &blue));
    OlympusPair(g["gain3000K"], red, blue, r.name);
    ASSERT_EQ(0, e.Get5300KGain(&red, &blue));
    OlympusPair(g["gain5300K"], red, blue, r.name);
    ASSERT_EQ(0, e.Get6000KGain(&red, &blue));
    OlympusPair(g["gain6000K"], red, blue, r.name);
    ASSERT_EQ(0, e.Get7300KGain(&red, &blue));
    OlympusPair(g["gain7300K"], red, blue, r.name);
    double gain = 0;
    ASSERT_EQ(0, e.GetDigitalGain(&gain));
    EXPECT_EQ(g["digitalGain"].number, gain) << r.name;
    int16_t ob[4] = {};
    ASSERT_EQ(0, e.GetOBCorrect(ob));
    const std::vector<double> black = g["obCorrect"].Numbers();
    for (int k = 0; k < 4; ++k) EXPECT_EQ(black[size_t(k)], ob[k]) << r.name;
    EXPECT_EQ(g["outputWidth"].number, e.GetOutputImageWidth()) << r.name;
    EXPECT_EQ(g["outputHeight"].number, e.GetOutputImageHeight()) << r.name;
    EXPECT_EQ(g["offsetX"].number, e.GetOutputImageOffsetX()) << r.name;
    EXPECT_EQ(g["offsetY"].number, e.GetOutputImageOffsetY()) << r.name;
    EXPECT_EQ(g["numOfField"].number, e.GetNumOfField()) << r.name;
    EXPECT_EQ(g["validBits"].number, e.GetValidBitsPerPixel()) << r.name;
    EXPECT_EQ(g["screennailOffset"].number, e.GetScreennailJpegOffset()) << r.name;
    VekZString text;
    ASSERT_EQ(0, e.GetLensName(&text)) << r.name;
    EXPECT_EQ(g["lensName"].text, std::string(text)) << r.name;
    ASSERT_EQ(0, e.GetCameraTYPE(&text)) << r.name;
    EXPECT_EQ(g["cameraType"].text, std::string(text)) << r.name;
    ASSERT_EQ(0, e.GetCameraID(&text)) << r.name;
    EXPECT_EQ(g["cameraID"].text, std::string(text)) << r.name;
    int16_t macro = 0, focus = 0;
    ASSERT_EQ(0, e.GetMacroMode(&macro));
    EXPECT_EQ(g["macro"].number, macro);
    ASSERT_EQ(0, e.GetFocus_Mode(&focus));
    EXPECT_EQ(g["focusMode"].number, focus);
    int32_t sf[3] = {};
    ASSERT_EQ(0, e.GetSpecialFunction(&sf[0], &sf[1], &sf[2]));
    EXPECT_EQ(g["specialFunction"].Numbers()[2], sf[2]) << r.name;
    uint32_t num = 0, den = 0;
    ASSERT_EQ(0, e.GetAngleOfView(&num, &den));
    EXPECT_EQ(g["angleOfView"].Numbers()[0], num);
    EXPECT_EQ(g["angleOfView"].Numbers()[1], den);
    _VEKZVECTOR2 first[3], second[3];
    int32_t n1 = 0, n2 = 0;
    ASSERT_EQ(0, e.GetDistortion(first, &n1, second, &n2));
    // Has to hold before the loop reads three points from each array.
    ASSERT_EQ(3, n1);
    for (int k = 0; k < 3; ++k) {
      EXPECT_DOUBLE_EQ(g["distortionFirst"].Numbers()[size_t(k)], first[k].y) << r.name;
      EXPECT_DOUBLE_EQ(g["distortionSecond"].Numbers()[size_t(k)], second[k].y) << r.name;
    }
    VekZBuffer<uint8_t> thumb;
    const int16_t thumbStatus = e.GetThumbnail(&thumb);
    // A failed call counts as 0 bytes, so a fixture without a thumbnail can be described by the
    // same number.
    EXPECT_EQ(g["thumbnailBytes"].number, thumbStatus == 0 ? thumb.GetCount() : 0) << r.name;
    EXPECT_EQ(g["colorSpace4Develop"].number, e.GetColorSpace4Develop()) << r.name;
    int32_t temp = 0;
    EXPECT_EQ(0, e.GetApplicationModeIFD().SearchSingleValue(&temp, 0x0101));
    EXPECT_EQ(g["appColorTemp"].number, temp);
    EXPECT_EQ(g["preCheckORF"].number,
              VekZTiffExifOlympus::PreCheckORF(mntest::ToBuffer(Bytes(file.begin(), file.begin() + 512))));
    std::string dump;
    // The lambda captures nothing, so it can be passed as a plain callback; the string to collect
    // the lines in travels through the context pointer.
    ASSERT_EQ(0, e.Dump([](const char* line, void* c) { *static_cast<std::string*>(c) += line; }, &dump));
    EXPECT_NE(std::string::npos, dump.find("ImageProcessor IFD (Tag Count = 12)")) << r.name;
    EXPECT_NE(std::string::npos, dump.find("LensWideFocalLength")) << r.name;

    VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
    // A new container, so the valid length is worked out from the bytes and not from what e has
    // already read.
    VekZTiffExifOlympus check;
    int32_t valid = -1;
    EXPECT_EQ(info["valid"]["status"].number, check.IsValidORF(&storage, &valid)) << r.name;
    EXPECT_EQ(info["valid"]["length"].number, valid) << r.name;
    const Bytes cut(file.begin(), file.end() - 1);
    VekZStorageMemBrowse shorter(cut.data(), uint32_t(cut.size()));
    VekZTiffExifOlympus checkCut;
    // With the last byte gone the file must be refused. Only the status is checked here, not the
    // length.
    EXPECT_NE(0, checkCut.IsValidORF(&shorter, &valid)) << r.name;

    // The same file behind 100 other bytes (as in a JPEG): the sub-IFDs are found again.
    Bytes behind(100, 0xAB);
    behind.insert(behind.end(), file.begin(), file.end());
    VekZStorageMemBrowse later(behind.data(), uint32_t(behind.size()));
    // Read starts from the storage's marker, so the TIFF header is found at 100. Offsets into the
    // file then need those 100 bytes added, and the camera gain and the lens name below show
    // whether that was done.
    ASSERT_EQ(0, later.SetMarker(100, STORAGE_FROM_BEGIN));
    VekZTiffExifOlympus moved;
    ASSERT_EQ(0, moved.Read(&later)) << r.name;
    ASSERT_EQ(0, moved.GetCameraGain(&red, &blue)) << r.name;
    OlympusPair(g["cameraGain"], red, blue, r.name);
    ASSERT_EQ(0, moved.GetLensName(&text)) << r.name;
    EXPECT_EQ(g["lensName"].text, std::string(text)) << r.name;

    if (!judges) continue;
    std::string report;
    mntest::RunCommand("exiftool -validate -warning -error -a '" + path + "'", &report);
    EXPECT_EQ(std::string::npos, report.find("Warning")) << r.name << report;
    auto values = mntest::ExiftoolValues(path);
    // These values are written as literals because they are the same in each generated file,
    // whatever its form and byte order.
    EXPECT_EQ("476 380", values["Olympus/WB_RBLevels"]) << r.name;
    EXPECT_EQ("64 65 66 67", values["Olympus/BlackLevel2"]) << r.name;
    EXPECT_EQ("60 61 62 63", values["Olympus/BlackLevel"]) << r.name;
    EXPECT_EQ("14", values["Olympus/MinFocalLength"]) << r.name;
    EXPECT_EQ("42", values["Olympus/MaxFocalLength"]) << r.name;
    EXPECT_EQ(std::to_string(e.GetOutputImageOffsetX()), values["Olympus/CropLeft"]) << r.name;
    EXPECT_EQ(std::to_string(int(g["screennailStart"].number)), values["Olympus/PreviewImageStart"]) << r.name;
    EXPECT_EQ("OLYMPUS-ID", values["Olympus/CameraID"]) << r.name;
    EXPECT_EQ(std::to_string(mode), values["Olympus/Contrast"]) << r.name;
    // exiftool's red balance is the first value / 256; the second is 64 here.
    EXPECT_EQ(std::to_string(470 / 256.0).substr(0, 6), values["Olympus/RedBalance"].substr(0, 6)) << r.name;
  }
  if (!judges) TAVRIN_REQUIRE_TOOLS("exiftool");
}

// Both forms, derived for TIFF and JPEG, written and read again, keep their maker-note tags;
// exiftool reads the written TIFF without warnings.
TEST(OlympusFixtures, DerivedContainersKeepTheMakerNote) {
  TAVRIN_REQUIRE_NOTHING_MISSING(mntest::GeneratorMissing());
  const std::string dir = mntest::TempDir("olympus-derived");
  for (const char* form : {"long", "short"}) {
    const std::string name = std::string(form) + ".orf";
    ASSERT_TRUE(mntest::MakeFixtureWith("make_makernotes.py", dir, name, std::string("orf --form ") + form));
    VekZTiffExifOlympus source;
    ASSERT_EQ(0, mntest::ReadInto(&source, tavrintest::ReadFileBytes(dir + "/" + name))) << form;
    for (bool tiff : {true, false}) {
      const std::string what = std::string(form) + (tiff ? " TIFF" : " JPEG");
      // Both calls hand over a new object as the base type, and the pointer frees it at the end of
      // each round. The type number 20 is asserted before the cast down to the Olympus class.
      std::unique_ptr<VekZTiffExif> copy(
          tiff ? source.DupForTIFF(64, 48, 8, 3, nullptr, nullptr, 72, 72, 0, 0, nullptr, 0, 1, 0, 0x0221, 0, nullptr)
               : source.DupForJPEG(64, 48, 72, 72, 0, 0, nullptr, 0, 1, 0, 1, 0x0221, nullptr));
      ASSERT_TRUE(copy) << what;
      ASSERT_EQ(20, copy->GetObjectType()) << what;
      auto* out = static_cast<VekZTiffExifOlympus*>(copy.get());
      const Bytes file = mntest::WriteDerived(out, tiff);
      ASSERT_FALSE(file.empty()) << what;
      VekZTiffExifOlympus back;
      ASSERT_EQ(0, mntest::ReadInto(&back, file)) << what;
      // 0 for both sources: even a container read from a long header is written with the short
      // one, so its tags have to be laid out for the short form's origin.
      EXPECT_EQ(0, back.GetHeaderForm()) << what;
      mntest::ExpectSameMakerNoteTags(*out, back, what);
      double red = 0, blue = 0;
      // For the long source this shows that the white balance can still be found after the change
      // of form, where it is looked up in other tags.
      EXPECT_EQ(0, back.GetWhiteBalance(&red, &blue)) << what;
      // Only the TIFF is judged by exiftool; for the JPEG case the comparison after reading it
      // again is the whole test.
      if (!tiff) continue;
      const std::string written = dir + "/derived-" + form + ".tif";
      Bytes padded = file;
      // Adds 9216 zero bytes, 64 x 48 pixels of 3 bytes, in place of the image data that
      // WriteDerived does not supply.
      padded.resize(padded.size() + 64 * 48 * 3, 0);
      tavrintest::WriteFileBytes(written, padded);
      TAVRIN_REQUIRE_TOOLS("exiftool");
      std::string report;
      // The error stream is joined to the output, so messages printed there are searched as well.
      mntest::RunCommand("exiftool -validate -warning -error -a '" + written + "' 2>&1", &report);
      // The image part is left out here; the maker note must draw no warning.
      for (const char* word : {"aker note", "MakerNote", "Olympus", "IFD directory", "Error"})
        EXPECT_EQ(std::string::npos, report.find(word)) << what << report;
    }
  }
}
