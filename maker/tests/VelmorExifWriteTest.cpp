// The Exif block of files written from the maker's images: the maker note and Exif tags
// rewritten from the develop settings, and the camera-JPEG block of a full-size JPEG.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MakerTestRecords.h"
#include "VekEVelmorImageInfo.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifIFD.h"
#include "VekZTiffExifTag.h"
#include "VekZTiffExifVelmor.h"

namespace {

// A maker's block with IFD0, an Exif IFD and the maker-note SHORT tags given.
std::unique_ptr<VekZTiffExifVelmor> MakerBlock(const std::vector<std::pair<uint16_t, std::vector<uint16_t>>>& shorts) {
  // Both IFDs go in before the tags, so the write under test finds a place for the IFD0, Exif and
  // maker-note changes it makes. The insert results are not checked here; a failed insert shows up
  // only in a test's expectations.
  auto block = std::make_unique<VekZTiffExifVelmor>();
  block->InsertIFD(VekZTiffExifIFD(), -1);
  block->InsertExifIFD(VekZTiffExifIFD(), -1);
  for (const auto& [number, values] : shorts) {
    VekZTiffExifTag tag;
    tag.SetSHORT(number, values.data(), static_cast<int32_t>(values.size()));
    block->InsertOrReplaceMakerNoteTag(tag, 0);
  }
  return block;
}

// A maker-note tag's values as numbers; empty when it is missing.
std::vector<int32_t> NoteValues(const VekZTiffExifVelmor& block, uint16_t number) {
  // A value that cannot be read is dropped, so the result gets shorter. Comparing the whole vector
  // therefore checks the tag's count as well as its numbers.
  VekZTiffExifTag tag;
  std::vector<int32_t> values;
  if (block.SearchMakerNoteTag(&tag, number) != 0) return values;
  for (uint32_t i = 0; i < tag.GetCount(); ++i) {
    int32_t v = 0;
    if (tag.GetSingleValue(&v, i) == 0) values.push_back(v);
  }
  return values;
}

// The first value of an Exif tag, or -1 when the tag is missing or its value cannot be read. A
// SHORT is unsigned and never reads as -1, so the tests also use -1 to expect that a tag is
// absent.
int32_t ExifValue(const VekZTiffExif& block, uint16_t number) {
  VekZTiffExifTag tag;
  int32_t v = -1;
  if (block.SearchExifTag(&tag, 0, number, nullptr) == 0) tag.GetSingleValue(&v, 0);
  return v;
}

// The first three characters of a text tag, enough for "R03" or "R98" without the closing zero
// byte. The length is fixed, so the tag's value must hold at least three bytes.
std::string IOText(const VekZTiffExif& block, uint16_t number) {
  VekZTiffExifTag tag;
  if (block.SearchIOTag(&tag, 0, number, nullptr) != 0 || !tag.HasValue()) return "";
  return std::string(reinterpret_cast<const char*>(tag.GetValuePtr()), 3);
}

// The seeded tags show three outcomes in one write: 25 is replaced (0 becomes 17), 9, 56 and 1024
// are removed, and tags such as 31 and 64, which were not there, are added.
TEST(VelmorExifWrite, DevelopSettingsIntoTheMakerNote) {
  VekEVelmorImageInfo info = MakerDevelopedRecord();
  auto block = MakerBlock({{9, {0x8025, 7}}, {25, {0}}, {56, {1}}, {1024, {1}}});
  ASSERT_EQ(0, info.ModifyTiffExifForWrite(block.get()));
  EXPECT_EQ((std::vector<int32_t>{2}), NoteValues(*block, 31));
  EXPECT_EQ((std::vector<int32_t>{3}), NoteValues(*block, 32));
  EXPECT_EQ((std::vector<int32_t>{6}), NoteValues(*block, 33));
  EXPECT_EQ((std::vector<int32_t>{9}), NoteValues(*block, 103));
  EXPECT_EQ((std::vector<int32_t>{65}), NoteValues(*block, 64));
  EXPECT_EQ((std::vector<int32_t>{46690}), NoteValues(*block, 80));
  EXPECT_EQ((std::vector<int32_t>{17}), NoteValues(*block, 25));
  // 514, 515 and 516 were never put in, so for them this checks that the write does not add them.
  for (uint16_t gone : {9, 56, 1024, 514, 515, 516}) {
    EXPECT_TRUE(NoteValues(*block, gone).empty()) << gone;
  }
  // The Exif tags know three states only: 0 normal, 1 for the lower side, 2 for the higher. Both
  // +2 and +3 therefore end up as 2, while the maker note keeps finer codes.
  EXPECT_EQ(2, ExifValue(*block, 0xA409));  // saturation +2
  EXPECT_EQ(1, ExifValue(*block, 0xA408));  // contrast -1
  EXPECT_EQ(2, ExifValue(*block, 0xA40A));  // sharpness +3
  EXPECT_EQ(1, ExifValue(*block, 0xA403));
}

// INT32_MIN has no positive counterpart in int32_t, so a step must be limited before it is negated
// or scaled. Steps 4 and 100 must give the same note code, 6, and -4 and INT32_MIN both give 5.
TEST(VelmorExifWrite, StepsOutsideTheirRangeTakeTheNearestEnd) {
  const struct {
    int32_t step, hue;
    int32_t noteStep, exifStep, noteHue;
  } cases[] = {
      {4, 7, 6, 2, 12}, {100, 1000, 6, 2, 12}, {-4, -7, 5, 1, 11}, {INT32_MIN, INT32_MIN, 5, 1, 11}, {0, 0, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    VekEVelmorImageInfo info = MakerDevelopedRecord();
    info.SetDevelopSaturation(c.step);
    info.SetDevelopContrast(c.step);
    info.SetDevelopSharpness(c.step);
    info.SetDevelopYCbCr_Hue(c.hue);
    // The note starts empty, so each code read back was added by this write.
    auto block = MakerBlock({});
    ASSERT_EQ(0, info.ModifyTiffExifForWrite(block.get()));
    for (uint16_t number : {31, 32, 33}) {
      EXPECT_EQ((std::vector<int32_t>{c.noteStep}), NoteValues(*block, number)) << number;
    }
    EXPECT_EQ((std::vector<int32_t>{c.noteHue}), NoteValues(*block, 103));
    for (uint16_t number : {0xA408, 0xA409, 0xA40A}) {
      EXPECT_EQ(c.exifStep, ExifValue(*block, number)) << number;
    }
  }
}

// The expected values of tag 64 fit ten counts per EV with 0 EV at 50: -5.0 gives 0, -6.0 would
// give -10 and stays at 0, and 1e300 stops at 65535, the largest SHORT. Such a double has to be
// limited before it becomes an integer, since converting it directly is undefined.
TEST(VelmorExifWrite, ExposureAndWhiteBalanceCodes) {
  const struct {
    double ev;
    VekEVelmorDevelopParameter::_WHITE_BALANCE wb;
    // The light source the camera left in note tag 25. With WB_CAMERA_DEFAULT it is kept (3 stays
    // 3) and decides the Exif white balance: 0 gives 0, 3 gives 1. The other modes tested replace
    // it with their own code.
    uint16_t cameraLight;
    int32_t tag64, tag25, tag80, exifWB;
  } cases[] = {
      {-5.0, VekEVelmorDevelopParameter::WB_CAMERA_DEFAULT, 0, 0, 0, -1, 0},
      {-6.0, VekEVelmorDevelopParameter::WB_CAMERA_DEFAULT, 3, 0, 3, -1, 1},
      {0.0, VekEVelmorDevelopParameter::WB_DIRECT, 0, 50, 16, 0, 1},
      {0.0, VekEVelmorDevelopParameter::WB_TUNGSTEN, 0, 50, 4, 0, 1},
      {1e300, VekEVelmorDevelopParameter::WB_FLASH, 0, 65535, 9, 0, 1},
  };
  for (const auto& c : cases) {
    // Two cases share 0.0 EV, so a failure traced with 0 has to be told apart by its expected tag
    // 25, 16 or 4.
    SCOPED_TRACE(c.ev);
    VekEVelmorImageInfo info = MakerDevelopedRecord();
    info.SetDevelopExposureBiasEV(c.ev);
    info.SetDevelopWhiteBalance(c.wb);
    auto block = MakerBlock({{25, {c.cameraLight}}});
    ASSERT_EQ(0, info.ModifyTiffExifForWrite(block.get()));
    EXPECT_EQ((std::vector<int32_t>{c.tag64}), NoteValues(*block, 64));
    EXPECT_EQ((std::vector<int32_t>{c.tag25}), NoteValues(*block, 25));
    // -1 in the table means that tag 80 must be missing, which differs from a tag holding 0.
    EXPECT_EQ(c.tag80 < 0 ? std::vector<int32_t>{} : std::vector<int32_t>{c.tag80}, NoteValues(*block, 80));
    EXPECT_EQ(c.exifWB, ExifValue(*block, 0xA403));
  }
}

// One record is changed step by step, so the order matters: the DNG step still has the trim, size
// and quality set before it.
TEST(VelmorExifWrite, SizeAndQualityCodesOfARecordNotDeveloped) {
  VekEVelmorImageInfo info;
  info.SetImageSize(VekZSize(3008, 2000));
  info.SetImageQuality(VekEVelmorImageInfo::IQ_JPEG_NORMAL);
  auto block = MakerBlock({{9, {1}}, {31, {4}}});
  ASSERT_EQ(0, info.ModifyTiffExifForWrite(block.get()));
  // Tag 9 was seeded with one value and comes back with two, the size code followed by 65535.
  EXPECT_EQ((std::vector<int32_t>{VekEVelmorImageInfo::CONVERT_IMAGESIZE_TO_VALUE(VekZSize(3008, 2000)), 65535}),
            NoteValues(*block, 9));
  EXPECT_EQ((std::vector<int32_t>{1}), NoteValues(*block, 8));
  EXPECT_EQ((std::vector<int32_t>{4}), NoteValues(*block, 31));  // not developed: untouched

  // Trimmed: tag 9 goes; quality of a trimmed record.
  info.SetTrim(1);
  // Tag 8 starts at 7, a value the write does not produce in this test, so 2 proves a replacement
  // here and 7 in the DNG step proves that the tag was left alone.
  auto trimmed = MakerBlock({{9, {1, 2}}, {8, {7}}});
  ASSERT_EQ(0, info.ModifyTiffExifForWrite(trimmed.get()));
  EXPECT_TRUE(NoteValues(*trimmed, 9).empty());
  EXPECT_EQ((std::vector<int32_t>{2}), NoteValues(*trimmed, 8));
  info.SetOrgFormat(VekEVelmorImageInfo::ORG_FORMAT_DNG);
  auto fromDng = MakerBlock({{8, {7}}});
  ASSERT_EQ(0, info.ModifyTiffExifForWrite(fromDng.get()));
  EXPECT_EQ((std::vector<int32_t>{7}), NoteValues(*fromDng, 8));
}

// The record is developed, yet a block of the base class gets no saturation tag; it only loses tag
// 50341. A null block is refused with -1.
TEST(VelmorExifWrite, OtherBlocksGetOnlyTheBaseChanges) {
  VekEVelmorImageInfo info = MakerDevelopedRecord();
  VekZTiffExif plain;
  plain.InsertIFD(VekZTiffExifIFD(), -1);
  VekZTiffExifTag tag;
  tag.SetSHORT(50341, 1);
  plain.InsertOrReplaceTag(tag, 0);
  ASSERT_EQ(0, info.ModifyTiffExifForWrite(&plain));
  EXPECT_NE(0, plain.SearchTag(&tag, 0, 50341, nullptr));
  EXPECT_EQ(-1, ExifValue(plain, 0xA409));
  EXPECT_EQ(-1, info.ModifyTiffExifForWrite(nullptr));
}

// A note without tag 55 is handled like Adobe RGB, not like sRGB.
TEST(VelmorExifFullJpeg, ColourSpaceCases) {
  const struct {
    const char* name;
    std::vector<std::pair<uint16_t, std::vector<uint16_t>>> note;
    int32_t colorSpace;
    const char* index;
    bool adobeTags;
  } cases[] = {
      {"no tag 55", {}, 65535, "R03", true},
      {"sRGB", {{55, {0}}}, 1, "R98", false},
      {"Adobe RGB", {{55, {1}}}, 65535, "R03", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VekEVelmorImageInfo info;
    auto block = MakerBlock(c.note);
    VekZTiffExifTag tag;
    tag.SetSHORT(256, 4000);
    block->InsertOrReplaceTag(tag, 0);
    tag.SetLONG(50740, 1);
    block->InsertOrReplaceTag(tag, 0);
    VekZTiffExifTag note9;
    note9.SetSHORT(9, 1);
    block->InsertOrReplaceMakerNoteTag(note9, 0);
    // The size 640 arrives in 0xA002, while the 0 leaves 0xA003 out instead of writing a zero.
    ASSERT_EQ(0, info.ModifyTiffExifForFullJPEGWrite(block.get(), nullptr, nullptr, 640, 0));
    EXPECT_EQ(c.colorSpace, ExifValue(*block, 0xA001));
    EXPECT_EQ(640, ExifValue(*block, 0xA002));
    EXPECT_EQ(-1, ExifValue(*block, 0xA003));
    EXPECT_EQ(c.index, IOText(*block, 1));
    // Comparing two booleans checks both directions: the tag must be there for Adobe RGB and must
    // be absent for sRGB.
    EXPECT_EQ(c.adobeTags, block->SearchTag(&tag, 0, 318, nullptr) == 0);
    EXPECT_EQ(c.adobeTags, block->SearchExifTag(&tag, 0, 0xA500, nullptr) == 0);
    EXPECT_EQ(0, block->SearchTag(&tag, 0, 531, nullptr));
    EXPECT_NE(0, block->SearchTag(&tag, 0, 256, nullptr));
    EXPECT_NE(0, block->SearchTag(&tag, 0, 50740, nullptr));
    EXPECT_EQ((std::vector<int32_t>{0}), NoteValues(*block, 8));
    EXPECT_TRUE(NoteValues(*block, 9).empty());
  }
}

// A single sub-IFD stays, but two are both removed. IFD0 and the two IFDs added here make three,
// of which two remain.
TEST(VelmorExifFullJpeg, SubIFDsAndIFD2) {
  VekEVelmorImageInfo info;
  auto one = MakerBlock({});
  one->InsertSubIFD(VekZTiffExifIFD(), -1);
  for (int i = 0; i < 2; ++i) one->InsertIFD(VekZTiffExifIFD(), -1);
  ASSERT_EQ(0, info.ModifyTiffExifForFullJPEGWrite(one.get(), nullptr, nullptr, 0, 0));
  EXPECT_EQ(1, one->GetSubIFDCount());
  EXPECT_EQ(2, one->GetIFDCount());

  auto two = MakerBlock({});
  two->InsertSubIFD(VekZTiffExifIFD(), -1);
  two->InsertSubIFD(VekZTiffExifIFD(), -1);
  ASSERT_EQ(0, info.ModifyTiffExifForFullJPEGWrite(two.get(), nullptr, nullptr, 0, 0));
  EXPECT_EQ(0, two->GetSubIFDCount());

  // A block with no IFDs at all still returns 0, and no IO IFD is created in it.
  VekZTiffExif plain;
  ASSERT_EQ(0, info.ModifyTiffExifForFullJPEGWrite(&plain, nullptr, nullptr, 640, 480));
  EXPECT_EQ(0, plain.GetIOIFDCount());
}

}  // namespace
