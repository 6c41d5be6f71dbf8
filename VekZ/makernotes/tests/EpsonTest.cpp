// Epson's ERF container: header judgement, camera identifier and colour space, the
// screennail, reference black, the dump of the binary blocks, and the ERF checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "MakerNoteTestSupport.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifEpson.h"
#include "VekZTiffExifIFD.h"

using mntest::Bytes;

namespace {
// Fills e with an IFD 0 first and the maker-note tags after it. A null model still inserts IFD 0,
// just without tag 272, so the row without a model differs from the others by that one missing
// tag.
void EpsonBuild(VekZTiffExifEpson* e, const char* model, std::initializer_list<VekZTiffExifTag> tags) {
  VekZTiffExifIFD ifd0;
  if (model) ifd0.InsertTag(mntest::AsciiTag(272, model), -2);
  e->InsertIFD(ifd0, -1);
  for (const VekZTiffExifTag& t : tags) e->InsertOrReplaceMakerNoteTag(t, 0);
}
}  // namespace

TEST(Epson, HeaderJudgementAndWrittenHeader) {
  // The judged value is the header's length, 8. The letters match in either case and what follows
  // them is not compared, so "epson123" passes. Seven bytes fail although the letters are right,
  // because a full header has to be there.
  EXPECT_EQ(8, VekZTiffExifEpson::JudgeMakerNoteHeaderStatic("EPSON\0\1\0", 8));
  EXPECT_EQ(8, VekZTiffExifEpson::JudgeMakerNoteHeaderStatic("epson123", 8));
  EXPECT_EQ(-1, VekZTiffExifEpson::JudgeMakerNoteHeaderStatic("EPSON\0\1", 7));
  EXPECT_EQ(-1, VekZTiffExifEpson::JudgeMakerNoteHeaderStatic("EPSOM\0\1\0", 8));
  VekZTiffExifEpson e;
  e.InsertOrReplaceMakerNoteTag(mntest::ShortTag(0x020B, {3008}), 0);
  VekZBuffer<uint8_t> note;
  ASSERT_EQ(0, e.MakeMakerNote(&note, 0));
  // Stops the test before memcmp reads eight bytes from a shorter note. More than 8 also shows
  // that entries follow the header.
  ASSERT_GT(note.GetCount(), 8);
  EXPECT_EQ(0, std::memcmp(note.GetPtr(), "EPSON\0\0\0", 8));
  EXPECT_EQ(3008, e.GetOutputImageWidth());
  EXPECT_EQ(-1, e.GetOutputImageHeight());
}

TEST(Epson, CameraIdentifierAndColourSpace) {
  // The model has to match exactly: "R-D1" with a space behind it gives -2, like no model at all.
  // The same tag value depends on the model: 0xFFFF gives colour space 1 for the R-D1 and 2 for
  // the R-D1s. For the R-D1s a value of 3 or a missing tag gives -1, while without a model the
  // answer is 1.
  struct Row {
    const char* model;
    int32_t exifColorSpace;  // -1: no tag
    int32_t id, space;
  } rows[] = {
      {"R-D1", 0xFFFF, 0, 1}, {"R-D1 ", 1, -2, 1},     {"R-D1s", 0xFFFF, 1, 2},
      {"R-D1s", 1, 1, 1},     {"R-D1s", 3, 1, -1},     {"R-D1s", -1, 1, -1}, {nullptr, -1, -2, 1},
  };
  for (const Row& r : rows) {
    VekZTiffExifEpson e;
    EpsonBuild(&e, r.model, {});
    VekZTiffExifIFD exif;
    if (r.exifColorSpace >= 0) exif.InsertTag(mntest::ShortTag(40961, {uint16_t(r.exifColorSpace)}), -2);
    e.InsertExifIFD(exif, -1);
    EXPECT_EQ(r.id, e.GetCameraID()) << (r.model ? r.model : "none");
    EXPECT_EQ(r.space, e.GetColorSpace4Develop()) << (r.model ? r.model : "none");
  }
}

TEST(Epson, ScreennailReferenceBlackAndDump) {
  VekZTiffExifEpson e;
  VekZTiffExifTag black;
  // The first value needs more than 16 bits, and the getter fills int16_t: 0x10040 comes back as
  // its low half, 0x40. The result is taken from index 0 on, so ob[3] is 66 and the fifth value,
  // 67, is left out.
  const uint32_t values[] = {0x10040, 64, 65, 66, 67};
  black.SetLONG(0x0401, values, 5);
  Bytes block(32);
  // The largest value is 31 * 7 = 217, or 0xd9, so no byte wraps and no two are equal. A swapped
  // or dropped byte would show in the dump text below.
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7);
  EpsonBuild(&e, "R-D1", {mntest::ByteTag(0x0280, {0x00, 0xD8, 0xFF}), black, mntest::UndefTag(0x0480, block)});
  VekZBuffer<uint8_t> jpeg;
  ASSERT_EQ(0, e.GetScreennailJpegImage(&jpeg));
  ASSERT_EQ(3, jpeg.GetCount());
  // The tag's data starts with 0x00, yet the getter answers 0xFF there: 00 D8 FF becomes FF D8 FF,
  // the start of a JPEG, with the length unchanged.
  EXPECT_EQ(0xFF, jpeg[0]);
  EXPECT_EQ(0xD8, jpeg[1]);
  int16_t ob[4] = {};
  ASSERT_EQ(0, e.GetOBCorrect(ob));
  EXPECT_EQ(0x40, ob[0]);
  EXPECT_EQ(66, ob[3]);
  // The 32-byte block: two lines of sixteen numbers and one holding only the line end.
  std::string text;
  // The lambda captures nothing, so it can be passed as a plain function pointer. The string to
  // append to travels through the void pointer argument instead.
  ASSERT_EQ(0, e.Dump([](const char* line, void* c) { *static_cast<std::string*>(c) += line; }, &text));
  const size_t at = text.find("DEVELOP PARAMETER DUMP\n");
  ASSERT_NE(std::string::npos, at);
  // The comparison runs from the heading to the end of the text, so anything dumped after this
  // block would fail it too.
  EXPECT_EQ("DEVELOP PARAMETER DUMP\n00 07 0e 15 1c 23 2a 31 38 3f 46 4d 54 5b 62 69 \n"
            "70 77 7e 85 8c 93 9a a1 a8 af b6 bd c4 cb d2 d9 \n\n",
            text.substr(at));
  EXPECT_EQ(std::string::npos, text.find("DIAG INFO DUMP"));

  // An empty screennail, a short reference black, and none at all.
  VekZTiffExifEpson empty;
  VekZTiffExifTag four;
  // Three values, whatever the variable is called, which is one less than the four the getter has
  // to fill.
  four.SetLONG(0x0401, values, 3);
  EpsonBuild(&empty, "R-D1", {mntest::ByteTag(0x0280, {}), four});
  jpeg.DeleteFunc();
  EXPECT_EQ(-1, empty.GetScreennailJpegImage(&jpeg));
  EXPECT_EQ(0, jpeg.GetCount());
  // A marker value: the failing call has to leave the caller's array untouched, so 9 must still be
  // there afterwards.
  ob[0] = 9;
  EXPECT_EQ(-1, empty.GetOBCorrect(ob));
  EXPECT_EQ(9, ob[0]);
  VekZTiffExifEpson none;
  // Here the tag is missing altogether, not empty. The test asks for a failure but for no
  // particular status.
  EXPECT_NE(0, none.GetScreennailJpegImage(&jpeg));
}

TEST(Epson, FirstBytesCheck) {
  // Builds a 512-byte block of zeros. The byte order mark is copied with a fixed length of 4,
  // because it contains a zero byte at which strlen would stop. The words are copied without their
  // terminators.
  auto with = [](const char* order, std::initializer_list<std::pair<const char*, size_t>> words) {
    Bytes b(512, 0);
    std::memcpy(b.data(), order, 4);
    for (const auto& [word, at] : words) std::memcpy(&b[at], word, std::strlen(word));
    return b;
  };
  // The two texts may come in either order but both are needed. The limit is traced with the 17
  // letters of "EPSON DSC Picture": at 494 they end at 511 and pass, at 495 they end at 512,
  // exactly the block's size, and the expected status is -1.
  struct Row {
    const char* what;
    Bytes bytes;
    int16_t result;
  } rows[] = {
      {"maker first", with("MM\0*", {{"SEIKO EPSON CORP", 30}, {"EPSON DSC Picture", 60}}), 0},
      {"picture first", with("MM\0*", {{"EPSON DSC Picture", 30}, {"SEIKO EPSON CORP", 60}}), 0},
      {"picture at 494", with("MM\0*", {{"SEIKO EPSON CORP", 30}, {"EPSON DSC Picture", 494}}), 0},
      {"picture at 495", with("MM\0*", {{"SEIKO EPSON CORP", 30}, {"EPSON DSC Picture", 495}}), -1},
      {"only one", with("MM\0*", {{"SEIKO EPSON CORP", 30}}), -1},
      {"little-endian", with("II*\0", {{"SEIKO EPSON CORP", 30}, {"EPSON DSC Picture", 60}}), -1},
  };
  for (const Row& r : rows) EXPECT_EQ(r.result, VekZTiffExifEpson::PreCheckERF(mntest::ToBuffer(r.bytes))) << r.what;
  // Takes the accepted first row and drops its last byte. Both texts lie far from the end, so the
  // length of 511 alone causes the failure.
  Bytes shortBuffer = rows[0].bytes;
  shortBuffer.pop_back();
  EXPECT_EQ(-1, VekZTiffExifEpson::PreCheckERF(mntest::ToBuffer(shortBuffer)));
}

// Generated ERF files of both models: every getter equals the generator's values, exiftool
// reads them without warnings and gives the same maker-note values.
TEST(EpsonFixtures, GettersEqualTheGeneratorsValues) {
  TAVRIN_REQUIRE_NOTHING_MISSING(mntest::GeneratorMissing());
  // The exiftool comparisons are optional. The getter checks run for both models first, and the
  // requirement is stated after the loop, so a machine without the tool still gets those results.
  const bool judges = tavrintest::HasTool("exiftool");
  const std::string dir = mntest::TempDir("epson-fixtures");
  for (const char* model : {"R-D1", "R-D1s"}) {
    const std::string name = std::string(model) + ".erf";
    mntest::GeneratedFixture fixture;
    VekZTiffExifEpson e;
    ASSERT_TRUE(mntest::ReadGeneratedFixture(dir, name, std::string("erf --model ") + model, &fixture, &e));
    const auto& [path, file, info] = fixture;
    const mntest::Json& g = fixture.Getters();
    EXPECT_EQ(g["makerNoteTags"].number, e.GetMakerNoteTagCount()) << model;
    EXPECT_EQ(g["cameraID"].number, e.GetCameraID()) << model;
    EXPECT_EQ(g["outputWidth"].number, e.GetOutputImageWidth());
    EXPECT_EQ(g["outputHeight"].number, e.GetOutputImageHeight());
    EXPECT_EQ(g["colorSpace4Develop"].number, e.GetColorSpace4Develop()) << model;
    VekZBuffer<uint8_t> jpeg;
    ASSERT_EQ(0, e.GetScreennailJpegImage(&jpeg));
    const std::vector<double> screennail = g["screennail"].Numbers();
    // The sizes are compared with ASSERT so that the loop below cannot index past the end of jpeg.
    ASSERT_EQ(screennail.size(), size_t(jpeg.GetCount()));
    for (size_t i = 0; i < screennail.size(); ++i) EXPECT_EQ(screennail[i], jpeg[int32_t(i)]) << i;
    int16_t ob[4] = {};
    ASSERT_EQ(0, e.GetOBCorrect(ob));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g["obCorrect"].Numbers()[size_t(i)], ob[i]);
    EXPECT_EQ(g["preCheckERF"].number,
              VekZTiffExifEpson::PreCheckERF(mntest::ToBuffer(Bytes(file.begin(), file.begin() + 512))));
    VekZStorageMemBrowse storage(file.data(), uint32_t(file.size()));
    // A separate object, so the validity check starts without anything that reading the fixture
    // left in e.
    VekZTiffExifEpson check;
    int32_t valid = -1;
    EXPECT_EQ(info["valid"]["status"].number, check.IsValidERF(&storage, &valid)) << model;
    EXPECT_EQ(info["valid"]["length"].number, valid) << model;
    // With the last byte gone the check has to fail, which shows that the valid length reaches the
    // very end of the file.
    const Bytes cut(file.begin(), file.end() - 1);
    VekZStorageMemBrowse shorter(cut.data(), uint32_t(cut.size()));
    VekZTiffExifEpson checkCut;
    EXPECT_NE(0, checkCut.IsValidERF(&shorter, &valid)) << model;

    if (!judges) continue;
    std::string report;
    mntest::RunCommand("exiftool -validate -warning -error -a '" + path + "'", &report);
    EXPECT_EQ(std::string::npos, report.find("Warning")) << model << report;
    auto values = mntest::ExiftoolValues(path);
    EXPECT_EQ(std::to_string(e.GetOutputImageWidth()), values["Olympus/EpsonImageWidth"]) << model;
    EXPECT_EQ(std::to_string(e.GetOutputImageHeight()), values["Olympus/EpsonImageHeight"]) << model;
    // Compared with fixed text, not with ob, so exiftool's reading is an independent check of the
    // black levels.
    EXPECT_EQ("64 65 66 67", values["Olympus/BlackLevel"]) << model;
    std::string length;
    mntest::RunCommand("exiftool -b -PreviewImage '" + path + "' | wc -c", &length);
    // The wc output ends with a line break, so only the text before the first space or line break
    // is compared.
    EXPECT_EQ(std::to_string(jpeg.GetCount()), length.substr(0, length.find_first_of(" \n"))) << model;
  }
  if (!judges) TAVRIN_REQUIRE_TOOLS("exiftool");
}
