// The capture-information builders: the text forms of the numeric items, the placeholder,
// the full and reduced records of the maker's VRW fixture (tools/fixtures/make_vrw.py) and of
// JPEG files that exiftool tagged (numbers checked against exiftool -n), the record of a
// file's TIFF/Exif container, and the refusals (GIF, missing files).
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CCaptureInfo.h"
#include "CCaptureInfoFormat.h"
#include "CCaptureInfoTexts.h"
#include "CCaptureInfoUtil.h"
#include "CPhotoBrowser.h"
#include "VekEImageInfo.h"
#include "VekEImageServerTccb.h"
#include "MakerLibraryTest.h"
#include "ShotInfoTestSupport.h"
#include "TestSkip.h"
#include "TfUtils.h"
#include "UiStrings.h"
#include "VekMFileUtil.h"

using shottest::Text;

namespace {

// Checks the capture-information builders from the small number formatters up to whole records.
// The fixture class loads the key table and makes the value texts load again. Its tests mostly
// write a VRW, JPEG or broken file under m_Root, turn the path into an FSSpec, build a record and
// compare its 36 items by index. The last test needs no file: it puts tags into a container, wraps
// that in an image info and an image, and builds from the image. This helper gives the expected
// date text through the program's own formatter, so the test fixes the date's fields and not its
// layout.
std::string DateText(int y, int mo, int d, int h, int mi, int s) {
  DateTimeRec date;
  date.year = int16_t(y);
  date.month = int16_t(mo);
  date.day = int16_t(d);
  date.hour = int16_t(h);
  date.minute = int16_t(mi);
  date.second = int16_t(s);
  return Text(TfUtils::DateTimeToPString(&date));
}

// Record tests derive from this class for the folder in m_Root and for value texts that do not
// depend on which test ran before.
class CaptureInfoBuild : public MakerLibraryTest {
 protected:
  CaptureInfoBuild() : MakerLibraryTest("capture-info") {}
  void SetUp() override {
    MakerLibraryTest::SetUp();
    // A fatal assertion in the base SetUp only leaves that function, so it must be looked for
    // here; otherwise the set-up would go on without a library.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(ui::LoadStringsTable(std::string(TAVRIN_SOURCE_DIR) + "/app/Resources/Localizable.strings"));
    // ReadLocalizeString does nothing while this flag is set. Clearing it after the table is
    // loaded makes the next call take its texts from this table, not keep those left by an earlier
    // test.
    s_DoneLocalizeStringRead = false;
  }
  // A failed conversion is recorded with EXPECT, because a fatal ASSERT cannot be used in a
  // function that returns a value. The test then goes on with whatever the spec holds.
  FSSpec Spec(const std::string& path) {
    FSSpec spec;
    EXPECT_EQ(noErr, UnixPathToFSSpec(path.c_str(), &spec)) << path;
    return spec;
  }
  // Every item of a record as "index=value" lines, for messages.
  static std::string Dump(CCaptureInfo* info) {
    std::string out;
    for (int16_t i = 0; i < CCaptureInfo::kItemCount; ++i)
      out += std::to_string(i) + "=" + Text(info->getItemValue(i)) + "\n";
    return out;
  }
};

}  // namespace

TEST(CaptureInfoText, NumericItemForms) {
  using namespace captureinfo;
  // The bulb flag changes the form, not just the value: 0.2 s is "0.2sec" as bulb, while the last
  // test expects "1/5    sec" for the same time without it. In the fraction form the denominator
  // is padded to four places before " sec", so 4 is followed by four spaces and 8000 by one. Zero
  // and negative times give the placeholder, with bulb or without.
  struct Time {
    double seconds;
    bool bulb;
    const char* text;
  } times[] = {{1.0 / 125, false, "1/125  sec"}, {0.25, false, "1/4    sec"}, {0.3, false, "0.3sec"},
               {1, false, "1sec"},               {2, false, "2sec"},         {30, false, "30.0sec"},
               {0.2, true, "0.2sec"},            {0, false, "---"},          {-1, true, "---"},
               {1.0 / 8000, false, "1/8000 sec"}};
  for (const Time& t : times) EXPECT_EQ(t.text, ExposureTimeText(t.seconds, t.bulb)) << t.seconds;
  // A whole number keeps its decimal at 2 ("F2.0") but loses it at 11 ("F11"), while 22.5 still
  // shows its fraction.
  struct F {
    double number;
    const char* text;
  } fs[] = {{5.6, "F5.6"}, {2, "F2.0"}, {11, "F11"}, {0, "---"}, {22.5, "F22.5"}};
  for (const F& f : fs) EXPECT_EQ(f.text, FNumberText(f.number)) << f.number;
  // The form follows the denominator and not the value: 50/1 is "50mm" but 35000/1000 is "35.0mm".
  // A zero on either side gives the placeholder, so 50/0 must not reach a division. The two
  // trailing spaces belong to the text.
  struct Focal {
    unsigned long n, d;
    const char* text;
  } focals[] = {{50, 1, "50mm  "}, {185, 10, "18.5mm  "}, {0, 1, "---"}, {50, 0, "---"}, {35000, 1000, "35.0mm  "}};
  for (const Focal& f : focals) EXPECT_EQ(f.text, FocalLengthText(f.n, f.d)) << f.n << "/" << f.d;
  // Steps of 0.003, rounded away from zero: 0.003 is exactly 1, 0.0031 is already 2, and -0.0031
  // is -2. 1e30 would overflow a 64-bit integer, so the count is held at 9.2e18, a little below
  // that type's maximum of about 9.22e18.
  struct Shift {
    double value;
    const char* text;
  } cc[] = {{0.003, "1 "}, {0.0031, "2 "}, {-0.0031, "-2 "}, {0, "0 "}, {-0.003, "-1 "}, {1e30, "9200000000000000000 "}};
  for (const Shift& s : cc) EXPECT_EQ(s.text, CCShiftText(s.value)) << s.value;
  // The two cases fit a division by 5 that drops the fraction: 15 / 5 = 3, and -9 / 5 = -1.8
  // becomes -1, not -2.
  EXPECT_EQ("3 ", WBShiftText(15));
  EXPECT_EQ("-1 ", WBShiftText(-9));
  // The index is a place in the list of strobe texts and not the code itself. Code 8 has no text,
  // so the codes after it move down by one: 9 gives 8 and 11 gives 10. 17 and 25 are 1 and 9 with
  // 16 added, and 25 lands on the same text as 9. -1 means no text.
  struct Strobe {
    int32_t code, index;
  } strobes[] = {{17, 1}, {15, -1}, {0, 0}, {7, 7}, {8, -1}, {9, 8}, {11, 10}, {12, -1}, {14, -1}, {-1, -1}, {25, 8}};
  for (const Strobe& s : strobes) EXPECT_EQ(s.index, StrobeTextIndex(s.code)) << s.code;
  // The unit changes just above 1 MB: 1048576 bytes are still 1024.0KB, and one byte more is
  // 1.0MB. 24113 / 1024 = 23.55 is shown as 23.5. The carriage return is part of the text.
  EXPECT_EQ("1024.0KB\r", Text(CCaptureInfoUtil::FileSizeText(1048576)));
  EXPECT_EQ("1.0MB\r", Text(CCaptureInfoUtil::FileSizeText(1048577)));
  EXPECT_EQ("0.0KB\r", Text(CCaptureInfoUtil::FileSizeText(0)));
  EXPECT_EQ("23.5KB\r", Text(CCaptureInfoUtil::FileSizeText(24113)));
  // Date fields of "2008:05:17 13:45:09", and of texts that end early.
  const std::string date = "2008:05:17 13:45:09";
  // The arguments are the text, the start and the length of the field. Leading zeros do not make a
  // field octal, so "09" is 9. A field that starts past the end of the text gives 0 and is not
  // read.
  EXPECT_EQ(2008, NumberAt(date, 0, 4));
  EXPECT_EQ(5, NumberAt(date, 5, 2));
  EXPECT_EQ(17, NumberAt(date, 8, 2));
  EXPECT_EQ(13, NumberAt(date, 11, 2));
  EXPECT_EQ(45, NumberAt(date, 14, 2));
  EXPECT_EQ(9, NumberAt(date, 17, 2));
  EXPECT_EQ(0, NumberAt("2008", 5, 2));
  EXPECT_EQ(0, NumberAt("", 0, 4));
}

TEST(CaptureInfoText, PlaceholderRecord) {
  // The caller owns the record a builder returns, which is why the results in these tests go
  // straight into a unique_ptr.
  std::unique_ptr<CCaptureInfo> info(CCaptureInfoUtil::CreateCaptureInfo());
  ASSERT_TRUE(info);
  EXPECT_EQ("-- -- --", Text(info->getItemValue(0)));
  for (int16_t i = 1; i < CCaptureInfo::kItemCount; ++i) {
    // Empty and "---" are different results. These six items are empty in the placeholder record,
    // yet read "---" in the full record of a body 7 file in the next test.
    const bool empty = i == 11 || i == 12 || i == 21 || i == 23 || i == 25 || i == 26;
    EXPECT_EQ(empty ? "" : "---", Text(info->getItemValue(i))) << i;
  }
  EXPECT_EQ("", Text(info->m_FileName));
  EXPECT_EQ("", Text(info->m_FileSizeText));
  EXPECT_EQ(0, info->m_ExposureBias);
}

TEST_F(CaptureInfoBuild, VrwFixtureFillsAll36Items) {
  TAVRIN_REQUIRE_TOOLS("/usr/bin/python3", "cjpeg", "exiftool");
  const std::string path = m_Root + "/FOTQ0001.VRW";
  ASSERT_TRUE(shottest::MakeVrw(path, "--body 7 --focal 50"));
  std::unique_ptr<CCaptureInfo> info(CCaptureInfoUtil::CreateCaptureInfo(Spec(path)));
  ASSERT_TRUE(info);
  const std::string dump = Dump(info.get());
  std::map<std::string, std::string> judge = shottest::ExiftoolNumbers(path);
  // exiftool's own reading is checked first, with assertions that stop the test. A mismatch here
  // points to the fixture file, before the builder's texts are compared with numbers the file does
  // not hold. 0.008 is the 1/125 s of item 2.
  ASSERT_EQ("0.008", judge["ExifIFD/ExposureTime"]);
  ASSERT_EQ("5.6", judge["ExifIFD/FNumber"]);
  ASSERT_EQ("100", judge["ExifIFD/ISO"]);
  ASSERT_EQ("50", judge["ExifIFD/FocalLength"]);
  // The fixture's maker note (body 7, tools/fixtures/make_vrw.py) and Exif IFD, in the
  // texts of the key table.
  const char* expected[CCaptureInfo::kItemCount] = {
      "-- -- --",               // 0 lens kind 4, number 513: no name
      "50.0mm  ",               // 1 50000/1000
      "1/125  sec",             // 2
      "F5.6",                   // 3
      "Hyper program (depth)",  // 4 exposure mode 1, program 2, body 7: 104
      "---",                    // 5 no metering mode
      "Tungsten",               // 6 user light 4
      "---",                    // 7 not by colour temperature
      "B 2",                    // 8 adjustment steps 2 and -1
      "M 1",                    // 9
      "100",                    // 10
      "---",                    // 11 new bodies only
      "---",                    // 12
      "48 x 40",                // 13 the valid raw area
      "Best",                   // 14 quality 2
      "---",                    // 15 no bias
      "Infinity",               // 16 AF setting 2
      "Spot",                   // 17 area 0xFFFE
      "Adobe RGB",              // 18 user-selected colour space 1
      "Vivid",                  // 19 finish 1
      "0",                      // 20 saturation 1
      "---",                    // 21 new bodies only
      "-3",                     // 22 sharpness 5
      "---",                    // 23
      "+2",                     // 24 contrast 2
      "---",                    // 25
      "---",                    // 26
      "Remote control",         // 27 remote 2
      "Off",                    // 28 strobe 1
      "---",                    // 29 no Exif exposure mode
      "WB M-G 5",               // 30 type 2, value 5
      "---",                    // 31 multiple-exposure byte 3
      "Off",                    // 32 byte 1 = 2: bit 0 clear
      "",                       // 33 no Software: its empty text
      "---",                    // 34 no DateTimeOriginal
      "Z41R",                   // 35
  };
  // EXPECT lets one run report all the items that differ, and the dump shows each of them beside
  // the whole record.
  for (int16_t i = 0; i < CCaptureInfo::kItemCount; ++i)
    EXPECT_EQ(expected[i], Text(info->getItemValue(i))) << "item " << i << "\n" << dump;
  EXPECT_EQ("FOTQ0001.VRW", Text(info->m_FileName));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // The expected text comes from FileSizeText itself, so this checks that the file's real size
  // reaches the record; the form of the text is covered by NumericItemForms.
  EXPECT_EQ(Text(CCaptureInfoUtil::FileSizeText(uint64_t(st.st_size))), Text(info->m_FileSizeText));
  // The lens number is kept as text even though no name was found for it and item 0 shows the
  // placeholder.
  EXPECT_EQ("513", Text(info->m_LensNumberText));
  EXPECT_EQ(7, info->m_ModelNumber);
  EXPECT_EQ(1, info->m_ExposureMode);
  EXPECT_EQ(2, info->m_ExposureProgram);
  EXPECT_EQ(1, info->m_CompletionPortrait);
  // v is the height and h the width, the reverse of the order in item 13's "48 x 40".
  EXPECT_EQ(40, info->m_ImageSize.v);
  EXPECT_EQ(48, info->m_ImageSize.h);
  // The level fields hold the signed level that the item shows, not the code in the maker note:
  // saturation code 1 is level 0 and sharpness code 5 is level -3.
  EXPECT_EQ(0, info->m_SaturationLevel);
  EXPECT_EQ(-3, info->m_SharpnessLevel);
  EXPECT_EQ(2, info->m_ContrastLevel);
  // A body without the filter item gets 65535 here, not the 0 of a newly made record, and item 25
  // reads "---".
  EXPECT_EQ(65535u, info->m_FilterCode);
  // The sign picks the letter in items 8 and 9: +2 on the first axis is "B 2", and -1 on the
  // second is "M 1".
  EXPECT_EQ(2, info->m_WBShiftAB);
  EXPECT_EQ(-1, info->m_WBShiftMG);
  EXPECT_EQ(1, info->m_ColorSpace);
  // Without a DateTimeOriginal the year is -1, which tells a date that was looked for and not
  // found from the 0 of a record that was never filled.
  EXPECT_EQ(-1, info->m_CaptureDateTime.year);

  // The reduced record: lens, size, date and camera only.
  std::unique_ptr<CCaptureInfo> reduced(CCaptureInfoUtil::CreateCaptureInfo2(Spec(path)));
  ASSERT_TRUE(reduced);
  for (int16_t i = 0; i < CCaptureInfo::kItemCount; ++i) {
    const bool kept = i == 0 || i == 13 || i == 34 || i == 35;
    // A dropped item is empty, while a kept item without data still shows its placeholder: item 34
    // is "---" here too.
    EXPECT_EQ(kept ? expected[i] : "", Text(reduced->getItemValue(i))) << "reduced item " << i;
  }
  EXPECT_EQ("", Text(reduced->m_FileName));
}

TEST_F(CaptureInfoBuild, NewBodyItems) {
  TAVRIN_REQUIRE_TOOLS("/usr/bin/python3", "cjpeg");
  const std::string path = m_Root + "/new.vrw";
  ASSERT_TRUE(shottest::MakeVrw(path, "--body 8 --flag638 1"));
  std::unique_ptr<CCaptureInfo> info(CCaptureInfoUtil::CreateCaptureInfo(Spec(path)));
  ASSERT_TRUE(info);
  const std::string dump = Dump(info.get());
  // The items only the newer bodies have, and those that read differently on them.
  struct ItemRow {
    int16_t item;
    // A std::string and not a pointer, because the lens row holds a text computed on the spot,
    // which must outlive the expression that made it.
    std::string text;
  };
  const ItemRow rows[] = {
      {0, Text(CCaptureInfoUtil::GetLenzName(4, 21))},
      {1, "---"},        // no focal length
      {11, "On"},        // dynamic-range expansion 1
      {12, "Low"},       // high-sensitivity NR 1
      {18, "sRGB"},      // user-selected colour space 0
      {21, "-1"},        // hue 3
      {23, "On"},        // fine sharpness 2
      {25, "Red"},       // filter 4
      {26, "-2"},        // colour tuning 2
      {27, "Remote control"},  // drive setting, remote 2
      {30, "---"},       // extended bracketing is body 7's
      {31, "---"},       // multiple exposure: bodies 1 and 7 only
  };
  for (const auto& r : rows) EXPECT_EQ(r.text, Text(info->getItemValue(r.item))) << "item " << r.item << "\n" << dump;
  EXPECT_EQ(8, info->m_ModelNumber);
  // Hue code 3 becomes level -1 and colour tuning code 2 becomes level -2, whereas the filter code
  // stays raw: 4 in the field, "Red" in item 25.
  EXPECT_EQ(-1, info->m_HueLevel);
  EXPECT_EQ(-2, info->m_TuneColorLevel);
  EXPECT_EQ(4u, info->m_FilterCode);
}

TEST_F(CaptureInfoBuild, ExiftoolTaggedJpegAgreesWithExiftool) {
  TAVRIN_REQUIRE_TOOLS("cjpeg", "exiftool");
  const std::string path = m_Root + "/shot.JPG";
  // The # after a tag name makes exiftool take the value as the raw number and not as its printed
  // description.
  ASSERT_TRUE(shottest::MakeTaggedJpeg(path, "-ExposureTime=1/250 -FNumber=8 -ISO=200 -MeteringMode#=2 "
      "-ExposureCompensation=-0.7 -ExposureMode#=1 -FocalLength=35 -Software='Fw 2.0' -Model='Z63R' "
      "-DateTimeOriginal='2008:05:17 13:45:09' -ColorSpace#=1"));
  std::map<std::string, std::string> judge = shottest::ExiftoolNumbers(path);
  ASSERT_EQ("0.004", judge["ExifIFD/ExposureTime"]);
  ASSERT_EQ("8", judge["ExifIFD/FNumber"]);
  ASSERT_EQ("200", judge["ExifIFD/ISO"]);
  ASSERT_EQ("2", judge["ExifIFD/MeteringMode"]);
  ASSERT_EQ("-0.7", judge["ExifIFD/ExposureCompensation"]);
  ASSERT_EQ("1", judge["ExifIFD/ExposureMode"]);
  ASSERT_EQ("35", judge["ExifIFD/FocalLength"]);
  ASSERT_EQ("2008:05:17 13:45:09", judge["ExifIFD/DateTimeOriginal"]);
  std::unique_ptr<CCaptureInfo> info(CCaptureInfoUtil::CreateCaptureInfo(Spec(path)));
  ASSERT_TRUE(info);
  const std::string dump = Dump(info.get());
  // A JPEG without the maker's note: its Exif items, and the maker's items missing.
  const char* expected[CCaptureInfo::kItemCount] = {
      "-- -- --", "35mm  ", "1/250  sec", "F8.0", "---", "Centre-weighted", "---", "---", "0", "0",
      "200",      "---",    "---",        "16 x 8", "---", "-0.7",          "---", "---", "sRGB", "-----",
      "---",      "---",    "---",        "---",  "---", "---",             "---", "---", "---", "Manual exposure",
      "---",      "---",    "---",        "Fw 2.0", "",  "Z63R"};
  // The null entry makes the loop below pass over the date, whose text is compared with the
  // formatter's result after it.
  expected[34] = nullptr;
  for (int16_t i = 0; i < CCaptureInfo::kItemCount; ++i)
    if (expected[i]) {
      EXPECT_EQ(expected[i], Text(info->getItemValue(i))) << "item " << i << "\n" << dump;
    }
  EXPECT_EQ(DateText(2008, 5, 17, 13, 45, 9), Text(info->getItemValue(34)));
  const DateTimeRec& d = info->m_CaptureDateTime;
  EXPECT_EQ(2008, d.year);
  EXPECT_EQ(5, d.month);
  EXPECT_EQ(17, d.day);
  EXPECT_EQ(13, d.hour);
  EXPECT_EQ(45, d.minute);
  EXPECT_EQ(9, d.second);
  // The bias is stored as a signed rational and divided when read, so it is compared with a small
  // tolerance.
  EXPECT_NEAR(-0.7, info->m_ExposureBias, 1e-9);
  EXPECT_EQ("shot.JPG", Text(info->m_FileName));
}

TEST_F(CaptureInfoBuild, RefusalsAndPlaceholders) {
  TAVRIN_REQUIRE_TOOLS("cjpeg", "exiftool");
  // GIF files give no record, whatever the case of their extension.
  for (const char* name : {"photo.GIF", "photo.gif", "photo.Gif"}) {
    const std::string path = m_Root + "/" + name;
    ASSERT_TRUE(tavrintest::WriteFileText(path, "GIF89a"));
    // A GIF gives a null pointer, unlike the unreadable JPEG below, which still gives a record.
    // Callers have to expect both.
    EXPECT_EQ(nullptr, CCaptureInfoUtil::CreateCaptureInfo(Spec(path))) << name;
  }
  // A file that does not read as an image: the placeholder, without name or size.
  const std::string broken = m_Root + "/broken.jpg";
  ASSERT_TRUE(tavrintest::WriteFileText(broken, "not a picture"));
  std::unique_ptr<CCaptureInfo> placeholder(CCaptureInfoUtil::CreateCaptureInfo(Spec(broken)));
  ASSERT_TRUE(placeholder);
  EXPECT_EQ("-- -- --", Text(placeholder->getItemValue(0)));
  EXPECT_EQ("---", Text(placeholder->getItemValue(35)));
  EXPECT_EQ("", Text(placeholder->m_FileName));
  std::unique_ptr<CCaptureInfo> reduced(CCaptureInfoUtil::CreateCaptureInfo2(Spec(broken)));
  ASSERT_TRUE(reduced);
  // In a reduced record of a readable file item 1 is empty; "---" here shows that the whole
  // placeholder record came back instead.
  EXPECT_EQ("---", Text(reduced->getItemValue(1)));
  // A missing file: no size, no record.
  FSSpec missing = Spec(m_Root + "/broken.jpg");
  // The spec above is made while the file still exists, since Spec expects the conversion to
  // succeed; only then is the file removed.
  ASSERT_EQ(0, std::remove(broken.c_str()));
  EXPECT_EQ(nullptr, CCaptureInfoUtil::CreateCaptureInfo(missing));
  // An image the caller read: its record; under a DNG's name (the object not a DNG's) only
  // the name.
  const std::string jpeg = m_Root + "/shot.jpg";
  ASSERT_TRUE(shottest::MakeTaggedJpeg(jpeg, "-Model=Z63R"));
  const FSSpec jpegSpec = Spec(jpeg);
  std::unique_ptr<VekEImageServerTccb> image(
      CPhotoBrowser::Read(&jpegSpec, nullptr, 0, 0, VekEImageTypeDefine::_PIXEL_FORMAT(-2), 0, 0, nullptr, 1));
  ASSERT_TRUE(image);
  // The test keeps ownership of the image. The builder gets a plain pointer, and the same image is
  // used again for the DNG name below.
  std::unique_ptr<CCaptureInfo> own(CCaptureInfoUtil::CreateCaptureInfo(jpegSpec, image.get()));
  ASSERT_TRUE(own);
  EXPECT_EQ("Z63R", Text(own->getItemValue(35)));
  EXPECT_EQ("shot.jpg", Text(own->m_FileName));
  const std::string dng = m_Root + "/shot.dng";
  // The DNG has the JPEG's very bytes, so a different result can only come from its name.
  ASSERT_TRUE(tavrintest::WriteFileBytes(dng, tavrintest::ReadFileBytes(jpeg)));
  std::unique_ptr<CCaptureInfo> nameOnly(CCaptureInfoUtil::CreateCaptureInfo(Spec(dng), image.get()));
  ASSERT_TRUE(nameOnly);
  EXPECT_EQ("shot.dng", Text(nameOnly->m_FileName));
  // These items are empty and not "---": the record has its file name but was neither filled from
  // the image nor replaced by the placeholder.
  for (int16_t i = 0; i < CCaptureInfo::kItemCount; ++i) EXPECT_EQ("", Text(nameOnly->getItemValue(i))) << i;
  // Read as a DNG from its own name, the JPEG does not read: the placeholder.
  std::unique_ptr<CCaptureInfo> unread(CCaptureInfoUtil::CreateCaptureInfo(Spec(dng)));
  ASSERT_TRUE(unread);
  EXPECT_EQ("-- -- --", Text(unread->getItemValue(0)));
}

TEST_F(CaptureInfoBuild, TiffExifContainerRecord) {
  TAVRIN_REQUIRE_TOOLS("/usr/bin/python3", "cjpeg", "exiftool");
  const std::string vrw = m_Root + "/FOTQ0002.VRW";
  ASSERT_TRUE(shottest::MakeVrw(vrw, "--body 7"));
  std::unique_ptr<CCaptureInfo> info(CCaptureInfoUtil::CreateCaptureInfoTfTagInfo(Spec(vrw)));
  ASSERT_TRUE(info);
  // The margin takes 32 from the width and 16 from the height: 64 - 32 = 32 and 48 - 16 = 32. The
  // full builder takes its size from the valid raw area instead.
  EXPECT_EQ("32 x 32", Text(info->getItemValue(13))) << "IFD 0's 64 x 48 less the VRW margin";
  EXPECT_EQ("FOTQ0002.VRW", Text(info->m_FileName));
  struct stat st;
  ASSERT_EQ(0, stat(vrw.c_str(), &st));
  EXPECT_EQ(Text(CCaptureInfoUtil::FileSizeText(uint64_t(st.st_size))), Text(info->m_FileSizeText));
  EXPECT_NE("", Text(info->getItemValue(34)));
  EXPECT_EQ("", Text(info->getItemValue(0)));
  const std::string jpeg = m_Root + "/dims.jpg";
  // The tagged size is far from the 16 x 8 that the helper's JPEG showed in the exiftool test, so
  // a result of 3000 x 2000 must come from the Exif tags.
  ASSERT_TRUE(shottest::MakeTaggedJpeg(jpeg, "-ExifImageWidth=3000 -ExifImageHeight=2000"));
  std::unique_ptr<CCaptureInfo> dims(CCaptureInfoUtil::CreateCaptureInfoTfTagInfo(Spec(jpeg)));
  ASSERT_TRUE(dims);
  EXPECT_EQ("3000 x 2000", Text(dims->getItemValue(13)));
  // A file that is gone: its dates cannot be read.
  FSSpec gone = Spec(jpeg);
  ASSERT_EQ(0, std::remove(jpeg.c_str()));
  // This builder throws for a missing file, where CreateCaptureInfo returns null.
  EXPECT_THROW(CCaptureInfoUtil::CreateCaptureInfoTfTagInfo(gone), LException);
}

// The white-balance adjustment record (tag 0x0222): eight factors, then the two steps.
static shottest::Bytes AdjustmentBytes(int8_t first, int8_t second) {
  // Eight factors of two bytes fill the first 16 bytes, so the steps land at offsets 16 and 17.
  // The value of the filler does not matter to the rows below, which look only at the steps.
  shottest::Bytes bytes(16, 0x20);
  // The cast keeps the two's complement bits: a step of -2 is written as 0xFE and has to be read
  // back as signed to give "A 2".
  bytes.push_back(uint8_t(first));
  bytes.push_back(uint8_t(second));
  return bytes;
}

// The full builder on an image whose maker note the test writes: the white-balance,
// exposure, metering, flash and setting items, one case a record.
TEST_F(CaptureInfoBuild, MakerNoteItemsOfAnImage) {
  typedef VekZTiffExifVelmor Velmor;
  // In the kelvin rows the temperature is 53190 less the value of tag 0x0050: 47690 gives 5500,
  // and 47634 gives 5556, which the record then shows as its step's 5560 K.
  struct Row {
    const char* what;
    std::vector<VekZTiffExifTag> makerTags, exifTags;
    int16_t item;
    // Null stands for the lens row, whose expected name is looked up when the row is checked.
    const char* text;
  };
  // The model ID that GetTakeMode's test lists as body 7. Rows without it run as an unknown body,
  // which changes the result: finish 5 is "Monochrome" with it and "-----" without. In the shake
  // reduction rows bit 0 of byte 1 means on, so 1 is plain "On"; 5 adds bit 2 for a known state,
  // and 7 adds bit 1 for active. In the bracketing rows the high byte is the type and the low byte
  // the value: 0x0302 is "Saturation 2", while type 9 has no name and leaves " 2".
  const uint32_t body7 = 52533;
  const std::vector<Row> rows = {
      {"5500 K by colour temperature", {shottest::ShortTag(0x0019, {17}), shottest::ShortTag(0x0050, {47690})}, {}, 7,
       "5500 K"},
      {"5556 K shows its step's 5560 K", {shottest::ShortTag(0x0019, {17}), shottest::ShortTag(0x0050, {47634})}, {},
       7, "5560 K"},
      {"a kelvin without colour-temperature white balance", {shottest::ShortTag(0x0019, {1}),
       shottest::ShortTag(0x0050, {47690})}, {}, 7, "---"},
      {"grey point", {shottest::ShortTag(0x0019, {16})}, {}, 6, "Grey point"},
      {"auto white balance", {shottest::ShortTag(0x0019, {0})}, {}, 6, "Auto"},
      {"white balance 12", {shottest::ShortTag(0x0019, {12})}, {}, 6, "---"},
      {"amber 2", {shottest::UndefTag(0x0222, AdjustmentBytes(-2, 0))}, {}, 8, "A 2"},
      {"magenta-green 0", {shottest::UndefTag(0x0222, AdjustmentBytes(-2, 0))}, {}, 9, "0"},
      {"blue 3, green 1", {shottest::UndefTag(0x0222, AdjustmentBytes(3, 1))}, {}, 8, "B 3"},
      {"green 1", {shottest::UndefTag(0x0222, AdjustmentBytes(3, 1))}, {}, 9, "G 1"},
      {"magenta 4", {shottest::UndefTag(0x0222, AdjustmentBytes(0, -4))}, {}, 9, "M 4"},
      {"strobe 17", {shottest::ShortTag(0x000C, {17})}, {}, 28, "Off"},
      {"strobe 15", {shottest::ShortTag(0x000C, {15})}, {}, 28, "---"},
      {"strobe 9", {shottest::ShortTag(0x000C, {9})}, {}, 28, "Slow sync"},
      {"metering 7", {}, {shottest::ShortTag(37383, {7})}, 5, ""},
      {"metering 255", {}, {shottest::ShortTag(37383, {255})}, 5, "---"},
      {"metering 3", {}, {shottest::ShortTag(37383, {3})}, 5, "Spot"},
      {"bulb 0.2 s", {shottest::LongTag(0x0005, body7), shottest::ByteTag(0x0033, {9, 0, 0})},
       {shottest::RationalTag(33434, 2, 10)}, 2, "0.2sec"},
      {"bulb shooting mode", {shottest::LongTag(0x0005, body7), shottest::ByteTag(0x0033, {9, 0, 0})}, {}, 4, "Bulb"},
      {"0.2 s without bulb", {shottest::LongTag(0x0005, body7), shottest::ByteTag(0x0033, {3, 0, 0})},
       {shottest::RationalTag(33434, 2, 10)}, 2, "1/5    sec"},
      {"exposure bias -1.3", {}, {shottest::SRationalTag(37380, -13, 10)}, 15, "-1.3"},
      {"lens number", {shottest::ByteTag(0x003F, {3, 21})}, {}, 0, nullptr},
      {"finish 5", {shottest::LongTag(0x0005, body7), shottest::ShortTag(0x004F, {5})}, {}, 19, "Monochrome"},
      {"finish -1 of an unknown body", {shottest::ShortTag(0x004F, {5})}, {}, 19, "-----"},
      {"saturation 7 on body 7", {shottest::LongTag(0x0005, body7), shottest::ShortTag(0x001F, {7})}, {}, 20, "---"},
      {"shake reduction active", {shottest::ByteTag(0x005C, {0, 7, 0, 0})}, {}, 32, "On (active)"},
      {"shake reduction inactive", {shottest::ByteTag(0x005C, {0, 5, 0, 0})}, {}, 32, "On (inactive)"},
      {"shake reduction on", {shottest::ByteTag(0x005C, {0, 1, 0, 0})}, {}, 32, "On"},
      {"AF area missing", {}, {}, 17, "---"},
      {"AF area select", {shottest::ShortTag(0x000E, {3})}, {}, 17, "Select"},
      {"multiple exposure on body 7", {shottest::LongTag(0x0005, body7), shottest::ByteTag(0x0034, {0, 0, 0, 1})}, {},
       31, "On"},
      {"drive continuous", {shottest::ByteTag(0x0034, {1, 0, 0, 0})}, {}, 27, "Continuous"},
      {"bracketing", {}, {shottest::ShortTag(41986, {2})}, 29, "Auto bracketing"},
      {"extended bracketing type 3", {shottest::LongTag(0x0005, body7), shottest::ShortTag(0x0018, {3, 0x0302})}, {},
       30, "Saturation 2"},
      {"extended bracketing type 9", {shottest::LongTag(0x0005, body7), shottest::ShortTag(0x0018, {3, 0x0902})}, {},
       30, " 2"},
  };
  for (const Row& r : rows) {
    // A new container for each row, so that no tag of one case is left for the next.
    Velmor note;
    // An empty IFD and Exif IFD go in first, so that the Exif tags have a directory to enter and a
    // row without tags still has both.
    note.InsertIFD(VekZTiffExifIFD(), -1);
    note.InsertExifIFD(VekZTiffExifIFD(), -1);
    for (const VekZTiffExifTag& t : r.makerTags) note.InsertOrReplaceMakerNoteTag(t, 0);
    for (const VekZTiffExifTag& t : r.exifTags) note.InsertOrReplaceExifTag(t, 0);
    VekEImageInfo imageInfo;
    ASSERT_EQ(0, imageInfo.SetTiffExif(&note));
    VekEImageServerTccb image;
    // The container, the image info and the image are declared in the order they are nested. They
    // are destroyed in reverse, so whatever the image was given by pointer outlives it.
    ASSERT_EQ(0, image.SetImageInfo(&imageInfo));
    // This overload takes the name and the extension as texts, and no x.vrw exists on disk; the
    // items come from the image.
    std::unique_ptr<CCaptureInfo> info(CCaptureInfoUtil::CreateCaptureInfo(1, LStr255("x.vrw"), VekZString("vrw"),
                                                                           &image));
    ASSERT_TRUE(info) << r.what;
    // 3 and 21 are the two bytes of the lens row's tag 0x003F, so the two must be changed
    // together.
    const std::string text = r.text ? r.text : Text(CCaptureInfoUtil::GetLenzName(3, 21));
    EXPECT_EQ(text, Text(info->getItemValue(r.item))) << r.what << "\n" << Dump(info.get());
  }
}
