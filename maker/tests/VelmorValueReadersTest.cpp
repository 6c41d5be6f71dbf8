// The facade's shooting-value readers: Exif readers on any block, maker-note readers only on
// the maker's, the translated kinds (take mode, drive mode, AF area, colour space, shake
// reduction) by table, and the Exif readers on JPEG files that exiftool tagged, judged by
// exiftool -n.
#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ShotInfoTestSupport.h"
#include "TestSkip.h"
#include "VekZStorageMemory.h"
#include "VekEVelmor.h"
#include "VekZString.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifVelmor.h"

using shottest::ByteTag;
using shottest::LongTag;
using shottest::RationalTag;
using shottest::ShortTag;
using shottest::UndefTag;
typedef VekZTiffExifVelmor Velmor;

namespace {

// Model IDs that Body() writes into maker-note tag 0x0005. The tables below give the same tag
// bytes to different bodies, because the translation of a value can depend on the body.
constexpr uint32_t kBody2 = 52340, kBody3 = 52390, kBody7 = 52533, kBody8 = 52580, kBody9 = 52620;

// A maker's block of one body (model ID; 0 leaves the model tag out); the body switches
// restored after each case.
class VelmorValues : public ::testing::Test {
 protected:
  // The two switches are static members of the facade class, so a value set by one case would stay
  // in force for the cases that run after it in the same process. They are saved here, before the
  // case can change them.
  void SetUp() override {
    m_Saved638 = Velmor::m_bValidZB638;
    m_Saved641 = Velmor::m_bValidZB641;
  }
  // Runs even when an assertion has ended the case early, so the switches go back on that path
  // too.
  void TearDown() override {
    Velmor::SetValidZB638(m_Saved638);
    Velmor::SetValidZB641(m_Saved641);
  }
  // With ID 0 nothing is inserted, which gives a block whose body is unknown. The last row of the
  // take-mode table relies on this.
  static void Body(Velmor* v, uint32_t id) {
    if (id != 0) v->InsertOrReplaceMakerNoteTag(LongTag(0x0005, id), 0);
  }

  uint8_t m_Saved638 = 0, m_Saved641 = 0;
};

// A plain block with the Exif values of a shot.
void PutShot(VekZTiffExif* exif) {
  exif->InsertIFD(VekZTiffExifIFD(), -1);
  exif->InsertExifIFD(VekZTiffExifIFD(), -1);
  exif->InsertOrReplaceExifTag(RationalTag(33434, 1, 125), 0);
  // 56/10 is the f-number 5.6 that the reader must return as a quotient.
  exif->InsertOrReplaceExifTag(RationalTag(33437, 56, 10), 0);
  exif->InsertOrReplaceExifTag(ShortTag(34855, {400}), 0);
  exif->InsertOrReplaceExifTag(ShortTag(37383, {5}), 0);
  exif->InsertOrReplaceExifTag(ShortTag(41986, {1}), 0);
  // Kept unreduced on purpose of the check: the focal length reader returns numerator and
  // denominator separately, and the test expects 185 and 10, not 37 and 2.
  exif->InsertOrReplaceExifTag(RationalTag(37386, 185, 10), 0);
  // A signed rational, since the bias can be negative: -7/10 must come back as -0.7.
  exif->InsertOrReplaceExifTag(shottest::SRationalTag(37380, -7, 10), 0);
  exif->InsertOrReplaceTag(shottest::AsciiTag(305, "Firmware 1.02"), 0);
  exif->InsertOrReplaceTag(shottest::AsciiTag(306, "2008:05:17 13:45:09"), 0);
  // Width and height are stored as 32-bit values, while the reader delivers them through unsigned
  // short outputs.
  exif->InsertOrReplaceTag(LongTag(256, 3000), 0);
  exif->InsertOrReplaceTag(LongTag(257, 2000), 0);
}

}  // namespace

// Runs the readers on a block that is not of the maker's class. The readers of standard Exif tags
// must succeed with the values from PutShot, and the maker-note readers must return -1 without
// needing a tag to be absent first.
TEST_F(VelmorValues, ExifReadersTakeAnyBlockMakerNoteReadersOnlyTheMakers) {
  VekZTiffExif plain;
  PutShot(&plain);
  double t = 0, f = 0, ev = 0;
  int32_t metering = 0, exposureMode = 0;
  long iso = 0;
  EXPECT_EQ(0, VekEVelmor::GetExposureTime(&t, &plain));
  EXPECT_DOUBLE_EQ(1.0 / 125, t);
  EXPECT_EQ(0, VekEVelmor::GetFNumber(&f, &plain));
  EXPECT_DOUBLE_EQ(5.6, f);
  EXPECT_EQ(0, VekEVelmor::GetMeteringMode(&metering, &plain));
  EXPECT_EQ(5, metering);
  EXPECT_EQ(0, VekEVelmor::GetISOSpeedRatings(&iso, &plain));
  EXPECT_EQ(400, iso);
  EXPECT_EQ(0, VekEVelmor::GetExposureBiasValue(&ev, &plain));
  EXPECT_DOUBLE_EQ(-0.7, ev);
  EXPECT_EQ(0, VekEVelmor::GetExposureMode(&exposureMode, &plain));
  EXPECT_EQ(1, exposureMode);
  unsigned long num = 0, den = 0;
  // Two integer outputs instead of one double, so the caller does the division and has to mind a
  // zero denominator.
  EXPECT_EQ(0, VekEVelmor::GetFocalLength(&num, &den, &plain));
  EXPECT_EQ(185u, num);
  EXPECT_EQ(10u, den);
  VekZString text;
  EXPECT_EQ(0, VekEVelmor::GetSoftware(&text, &plain));
  EXPECT_STREQ("Firmware 1.02", static_cast<const char*>(text));
  EXPECT_EQ(0, VekEVelmor::GetDateTime(&text, &plain));
  EXPECT_STREQ("2008:05:17 13:45:09", static_cast<const char*>(text));
  unsigned short w = 0, h = 0;
  // The third argument selects the size: 0 takes the one in tags 256 and 257, while 1 asks for the
  // raw size, which this block cannot supply.
  EXPECT_EQ(0, VekEVelmor::GetImageSize(&w, &h, 0, &plain));
  EXPECT_EQ(3000, w);
  EXPECT_EQ(2000, h);
  EXPECT_EQ(-1, VekEVelmor::GetImageSize(&w, &h, 1, &plain)) << "the raw size is the maker's";

  // Every maker-note reader refuses another maker's block.
  VekZTiffExifVelmor::_VRW_USERSET_LIGHT light;
  // The enum outputs stay uninitialised because only the status is checked for them; their values
  // must not be read after a refusal.
  VekEVelmor::_TAKEMODE take;
  VekEVelmor::_DRIVEMODE drive;
  VekEVelmor::_AF_AREA area;
  VekZTiffExifVelmor::_VRW_35MM_LENS_KIND kind;
  unsigned short number = 0;
  unsigned char on = 0, mode = 0;
  double kelvin = 0;
  EXPECT_EQ(-1, VekEVelmor::GetWhiteBalance(&light, &plain));
  EXPECT_EQ(-1, VekEVelmor::GetTakeMode(&take, &plain));
  EXPECT_EQ(-1, VekEVelmor::GetDriveMode(&drive, &plain));
  EXPECT_EQ(-1, VekEVelmor::GetAutoFocusArea(&area, &plain));
  EXPECT_EQ(-1, VekEVelmor::Get35mmLensInfo(&kind, &number, &plain));
  EXPECT_EQ(-1, VekEVelmor::GetVibrationInfo(&on, &plain, &mode));
  EXPECT_EQ(-1, VekEVelmor::GetSettingColorTemp(&kelvin, &plain));
  // Null arguments.
  EXPECT_EQ(-1, VekEVelmor::GetExposureTime(nullptr, &plain));
  EXPECT_EQ(-1, VekEVelmor::GetFNumber(&f, nullptr));
  EXPECT_EQ(-1, VekEVelmor::GetTakeMode(nullptr, &plain));

  // A block without a focal length or image size.
  VekZTiffExif empty;
  // Only a nonzero status is required here, while the image size below is held to exactly -1.
  EXPECT_NE(0, VekEVelmor::GetFocalLength(&num, &den, &empty));
  EXPECT_EQ(-1, VekEVelmor::GetImageSize(&w, &h, 0, &empty));
}

// The stored value comes through unchanged for a RAW or JPEG file. With an unknown file type the
// result is -1 whatever the tag says, yet the status is still 0, so a caller has to look at the
// value and not just at the status.
TEST_F(VelmorValues, ColorSpaceNeedsAFileType) {
  struct Row {
    uint16_t select;  // maker-note tag 0x0037
    VekEVelmor::_FILETYPE type;
    int32_t expected;
  } rows[] = {
      {0, VekEVelmor::FILETYPE_RAW, 0},     {1, VekEVelmor::FILETYPE_JPEG, 1},
      {1, VekEVelmor::FILETYPE_UNKNOWN, -1}, {0, VekEVelmor::FILETYPE_UNKNOWN, -1},
  };
  for (const Row& r : rows) {
    Velmor v;
    v.InsertOrReplaceMakerNoteTag(ShortTag(0x0037, {r.select}), 0);
    // 99 is not an expected result, so a reader that returned 0 without writing its output would
    // be caught.
    int32_t space = 99;
    EXPECT_EQ(0, VekEVelmor::GetColorSpace(&space, &v, r.type));
    EXPECT_EQ(r.expected, space) << r.select << " " << r.type;
  }
}

// The take mode is worked out from the first two bytes of tag 0x0033, here e and p, together with
// the body. Both body switches are turned on first, so the rows do not depend on the state left in
// the process; TearDown puts the old values back.
TEST_F(VelmorValues, TakeModeByBodyModeAndProgram) {
  Velmor::SetValidZB638(1);
  Velmor::SetValidZB641(1);
  // For e from 0 to 2 the second byte matters and the body can change its meaning: e 0 with p 5
  // gives 11 on kBody3 but 1 on kBody7. In the rows with e from 3 up p is 0 and e decides. On
  // kBody7 e 10 to 15 gives e - 7, so 12 becomes 5, then 16 and 17 jump to 110 and 111. Codes
  // without a translation, such as e 18, give -1.
  struct Row {
    uint32_t body;
    int e, p;
    int32_t expected;
  } rows[] = {
      {kBody3, 0, 5, 11},   {kBody7, 0, 5, 1},    {kBody2, 0, 1, 100},  {kBody2, 0, 12, 28},
      {kBody2, 0, 19, -1},  {kBody3, 1, 4, 20},   {kBody3, 1, 9, -1},   {kBody7, 1, 9, 1},
      {kBody3, 2, 3, 102},  {kBody3, 2, 7, 1},    {kBody8, 3, 0, 0},    {kBody8, 6, 0, 2},
      {kBody9, 7, 0, 3},    {kBody7, 10, 0, 3},   {kBody7, 11, 0, 4},   {kBody7, 12, 0, 5},
      {kBody7, 13, 0, 6},   {kBody7, 14, 0, 7},   {kBody7, 15, 0, 8},   {kBody7, 16, 0, 110},
      {kBody7, 17, 0, 111}, {kBody7, 18, 0, -1},  {0, 4, 0, 2},
  };
  for (const Row& r : rows) {
    Velmor v;
    Body(&v, r.body);
    v.InsertOrReplaceMakerNoteTag(ByteTag(0x0033, {uint8_t(r.e), uint8_t(r.p), 0}), 0);
    VekEVelmor::_TAKEMODE mode = VekEVelmor::_TAKEMODE(99);
    // The status is 0 even for the rows that expect -1: an untranslatable code is a result, not a
    // failure.
    EXPECT_EQ(0, VekEVelmor::GetTakeMode(&mode, &v));
    EXPECT_EQ(r.expected, mode) << "body " << r.body << " e " << r.e << " p " << r.p;
  }
  // No exposure setting: unknown, status 0.
  Velmor none;
  // The body is known here, so the missing tag 0x0033 alone accounts for the -1.
  Body(&none, kBody7);
  VekEVelmor::_TAKEMODE mode = VekEVelmor::_TAKEMODE(99);
  EXPECT_EQ(0, VekEVelmor::GetTakeMode(&mode, &none));
  EXPECT_EQ(-1, mode);
}

// The three bytes of tag 0x0034 are reduced to one drive mode. Remote 2 wins over a running timer,
// so {0, 1, 2} gives 3, and {0, 1, 0} falls through to the timer's 2. An unknown remote code does
// not fall through: {0, 1, 5} gives -1, not 2. With the other two at zero, continuous 1, 2 and 3
// give 1, 5 and 6.
TEST_F(VelmorValues, DriveModeRemoteBeforeTimerBeforeContinuous) {
  struct Row {
    uint8_t continuous, timer, remote;
    int32_t expected;
  } rows[] = {
      {0, 1, 2, 3}, {0, 1, 0, 2}, {2, 0, 0, 5}, {3, 0, 0, 6}, {1, 0, 0, 1},
      {0, 0, 0, 0}, {0, 0, 4, 4}, {0, 1, 5, -1}, {9, 0, 0, -1},
  };
  for (const Row& r : rows) {
    Velmor v;
    v.InsertOrReplaceMakerNoteTag(ByteTag(0x0034, {r.continuous, r.timer, r.remote, 0}), 0);
    VekEVelmor::_DRIVEMODE mode = VekEVelmor::_DRIVEMODE(99);
    EXPECT_EQ(0, VekEVelmor::GetDriveMode(&mode, &v));
    // The casts make the message print numbers; a uint8_t would be streamed as a character.
    EXPECT_EQ(r.expected, mode) << int(r.continuous) << int(r.timer) << int(r.remote);
  }
}

TEST_F(VelmorValues, AutoFocusAreaCodes) {
  struct Row {
    // Wider than the 16-bit tag so that -1 can mean an absent tag. As a uint16_t it would be the
    // same as 0xFFFF, which is a real code with the result 0.
    int code;  // -1: no tag
    int32_t expected;
  } rows[] = {{0xFFFE, 1}, {0xFFFF, 0}, {0, -1}, {-1, -1}, {5, 2}};
  for (const Row& r : rows) {
    Velmor v;
    // A stored 0 and an absent tag must end alike, with status 0 and area -1.
    if (r.code >= 0) v.InsertOrReplaceMakerNoteTag(ShortTag(0x000E, {uint16_t(r.code)}), 0);
    VekEVelmor::_AF_AREA area = VekEVelmor::_AF_AREA(99);
    EXPECT_EQ(0, VekEVelmor::GetAutoFocusArea(&area, &v));
    EXPECT_EQ(r.expected, area) << r.code;
  }
}

// The second byte of tag 0x005C holds the flags, and their reading depends on the body. On kBody7
// the rows follow the lowest bit: 0x05 and 0x03 are on, 0x02 is off, and the mode is not written.
// On kBody8 the same 0x05 means off with mode 0, and 0x07 means on with mode 2.
TEST_F(VelmorValues, VibrationReductionOnNewerAndOlderBodies) {
  Velmor::SetValidZB638(1);
  struct Row {
    uint32_t body;
    uint8_t f;
    uint8_t on, mode;  // mode 9: untouched
  } rows[] = {
      {kBody8, 0x07, 1, 2}, {kBody8, 0x05, 0, 0}, {kBody8, 0x01, 1, 9}, {kBody8, 0x06, 0, 9},
      {kBody7, 0x05, 1, 9}, {kBody7, 0x03, 1, 9}, {kBody7, 0x02, 0, 9},
  };
  for (const Row& r : rows) {
    Velmor v;
    Body(&v, r.body);
    v.InsertOrReplaceMakerNoteTag(ByteTag(0x005C, {0, r.f, 0, 0}), 0);
    // Both seeds lie outside the results the reader can give in these rows, so a 9 left in mode
    // proves that it was not written.
    unsigned char on = 7, mode = 9;
    EXPECT_EQ(0, VekEVelmor::GetVibrationInfo(&on, &v, &mode));
    EXPECT_EQ(r.on, on) << r.body << " " << int(r.f);
    EXPECT_EQ(r.mode, mode) << r.body << " " << int(r.f);
  }
  // A block without the tag is a failure here, unlike take mode, drive mode and AF area, which
  // report an unknown value with status 0.
  Velmor none;
  unsigned char on = 0, mode = 0;
  EXPECT_EQ(-1, VekEVelmor::GetVibrationInfo(&on, &none, &mode));
  EXPECT_EQ(-1, VekEVelmor::GetVibrationInfo(nullptr, &none, &mode));
}

// None of the three stored numbers is returned as it stands: 47690 is read as 5500 kelvin and 103
// as a shift of 3. The four bytes FF FF FF 06 form a signed 32-bit number, highest byte first,
// which is -250; divided by 10000 it gives -0.025.
TEST_F(VelmorValues, WhiteBalanceValuesOfTheMakerNote) {
  Velmor v;
  v.InsertOrReplaceMakerNoteTag(ShortTag(0x0050, {47690}), 0);
  v.InsertOrReplaceMakerNoteTag(ShortTag(0x0051, {103}), 0);
  v.InsertOrReplaceMakerNoteTag(UndefTag(0x0052, {0xFF, 0xFF, 0xFF, 0x06}), 0);
  double kelvin = 0, wb = 0, cc = 0;
  EXPECT_EQ(0, VekEVelmor::GetSettingColorTemp(&kelvin, &v));
  EXPECT_DOUBLE_EQ(5500, kelvin);
  EXPECT_EQ(0, VekEVelmor::GetWBShift(&wb, &v));
  EXPECT_DOUBLE_EQ(3, wb);
  EXPECT_EQ(0, VekEVelmor::GetCCShift(&cc, &v));
  EXPECT_DOUBLE_EQ(-250 / 10000.0, cc);
  // A stored 0 is a valid answer of 0 with status 0. It must stay distinct from a missing tag,
  // which fails and leaves the output alone.
  Velmor zero;
  zero.InsertOrReplaceMakerNoteTag(ShortTag(0x0050, {0}), 0);
  EXPECT_EQ(0, VekEVelmor::GetSettingColorTemp(&kelvin, &zero));
  EXPECT_EQ(0, kelvin);
  Velmor none;
  kelvin = 12;
  EXPECT_NE(0, VekEVelmor::GetSettingColorTemp(&kelvin, &none));
  EXPECT_EQ(12, kelvin) << "set only on success";
}

// JPEG files that exiftool tagged: every Exif reader agrees with exiftool -n.
TEST(VelmorValueReadersOnFiles, ExiftoolTaggedJpegs) {
  TAVRIN_REQUIRE_TOOLS("exiftool", "cjpeg");
  const std::string dir = shottest::ProcessFolder();
  ASSERT_FALSE(dir.empty());
  struct Row {
    const char* name;
    // The # after a tag name makes exiftool take the raw number instead of its printed wording.
    // The second row adds values the first lacks: an exposure longer than a second, a fractional
    // bias and a focal length of 18.5.
    const char* tags;
  } rows[] = {
      {"a.jpg", "-ExposureTime=1/250 -FNumber=8 -ISO=200 -MeteringMode#=2 -ExposureCompensation=-1 "
                "-ExposureMode#=1 -FocalLength=35 -Software='Fw 2.0' -ModifyDate='2010:01:02 03:04:05'"},
      {"b.jpg", "-ExposureTime=2 -FNumber=2.8 -ISO=3200 -MeteringMode#=5 -ExposureCompensation=0.7 "
                "-ExposureMode#=0 -FocalLength=18.5 -Software=Other"},
  };
  for (const Row& r : rows) {
    const std::string path = dir + "/" + r.name;
    ASSERT_TRUE(shottest::MakeTaggedJpeg(path, r.tags)) << r.name;
    // exiftool reads the finished file back, so the comparison is with what was really stored, not
    // with the text of the arguments.
    std::map<std::string, std::string> judge = shottest::ExiftoolNumbers(path);
    // The lookups below use operator[], which creates an empty string for a missing key, and atof
    // or atoi turns that into 0. A missing ExposureMode would then agree with the 0 expected for
    // b.jpg, so the keys are checked first.
    for (const char* key : {"ExifIFD/ExposureTime", "ExifIFD/FNumber", "ExifIFD/ISO", "ExifIFD/MeteringMode",
                            "ExifIFD/ExposureCompensation", "ExifIFD/ExposureMode", "ExifIFD/FocalLength",
                            "IFD0/Software"})
      ASSERT_TRUE(judge.count(key)) << r.name << ": exiftool shows no " << key;
    // Declared before the storage and the block, the bytes outlive both.
    shottest::Bytes file = tavrintest::ReadFileBytes(path);
    VekZStorageMemory storage(file.data(), uint32_t(file.size()));
    VekZTiffExif exif;
    ASSERT_EQ(0, exif.Read(&storage)) << r.name;
    double t = 0, f = 0, ev = 0;
    int32_t metering = 0, mode = 0;
    long iso = 0;
    unsigned long num = 0, den = 1;
    VekZString software;
    // Fatal checks, so that no comparison below runs on the initial zeros. A failure also ends the
    // loop over the remaining files.
    ASSERT_EQ(0, VekEVelmor::GetExposureTime(&t, &exif));
    ASSERT_EQ(0, VekEVelmor::GetFNumber(&f, &exif));
    ASSERT_EQ(0, VekEVelmor::GetISOSpeedRatings(&iso, &exif));
    ASSERT_EQ(0, VekEVelmor::GetMeteringMode(&metering, &exif));
    ASSERT_EQ(0, VekEVelmor::GetExposureBiasValue(&ev, &exif));
    ASSERT_EQ(0, VekEVelmor::GetExposureMode(&mode, &exif));
    ASSERT_EQ(0, VekEVelmor::GetFocalLength(&num, &den, &exif));
    ASSERT_EQ(0, VekEVelmor::GetSoftware(&software, &exif));
    EXPECT_NEAR(std::atof(judge["ExifIFD/ExposureTime"].c_str()), t, 1e-9) << r.name;
    EXPECT_NEAR(std::atof(judge["ExifIFD/FNumber"].c_str()), f, 1e-9) << r.name;
    EXPECT_EQ(std::atol(judge["ExifIFD/ISO"].c_str()), iso) << r.name;
    EXPECT_EQ(std::atoi(judge["ExifIFD/MeteringMode"].c_str()), metering) << r.name;
    // The bias gets a wider tolerance, 1e-6, than the 1e-9 of the other fractions.
    EXPECT_NEAR(std::atof(judge["ExifIFD/ExposureCompensation"].c_str()), ev, 1e-6) << r.name;
    EXPECT_EQ(std::atoi(judge["ExifIFD/ExposureMode"].c_str()), mode) << r.name;
    // Guards the division in the next check.
    ASSERT_NE(0u, den);
    // The quotient is compared, not the pair, because 18.5 may be stored as 37/2 as well as
    // 185/10.
    EXPECT_NEAR(std::atof(judge["ExifIFD/FocalLength"].c_str()), double(num) / double(den), 1e-9) << r.name;
    EXPECT_EQ(judge["IFD0/Software"], std::string(static_cast<const char*>(software))) << r.name;
    // Not the maker's block: the maker-note readers refuse it.
    VekEVelmor::_TAKEMODE take;
    EXPECT_EQ(-1, VekEVelmor::GetTakeMode(&take, &exif));
  }
}
