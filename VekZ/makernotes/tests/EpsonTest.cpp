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
void EpsonBuild(VekZTiffExifEpson* e, const char* model, std::initializer_list<VekZTiffExifTag> tags) {
  VekZTiffExifIFD ifd0;
  if (model) ifd0.InsertTag(mntest::AsciiTag(272, model), -2);
  e->InsertIFD(ifd0, -1);
  for (const VekZTiffExifTag& t : tags) e->InsertOrReplaceMakerNoteTag(t, 0);
}
}  // namespace

TEST(Epson, HeaderJudgementAndWrittenHeader) {
  EXPECT_EQ(8, VekZTiffExifEpson::JudgeMakerNoteHeaderStatic("EPSON\0\1\0", 8));
  EXPECT_EQ(8, VekZTiffExifEpson::JudgeMakerNoteHeaderStatic("epson123", 8));
  EXPECT_EQ(-1, VekZTiffExifEpson::JudgeMakerNoteHeaderStatic("EPSON\0\1", 7));
  EXPECT_EQ(-1, VekZTiffExifEpson::JudgeMakerNoteHeaderStatic("EPSOM\0\1\0", 8));
  VekZTiffExifEpson e;
  e.InsertOrReplaceMakerNoteTag(mntest::ShortTag(0x020B, {3008}), 0);
  VekZBuffer<uint8_t> note;
  ASSERT_EQ(0, e.MakeMakerNote(&note, 0));
  ASSERT_GT(note.GetCount(), 8);
  EXPECT_EQ(0, std::memcmp(note.GetPtr(), "EPSON\0\0\0", 8));
  EXPECT_EQ(3008, e.GetOutputImageWidth());
  EXPECT_EQ(-1, e.GetOutputImageHeight());
}

TEST(Epson, CameraIdentifierAndColourSpace) {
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
  const uint32_t values[] = {0x10040, 64, 65, 66, 67};
  black.SetLONG(0x0401, values, 5);
  Bytes block(32);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7);
  EpsonBuild(&e, "R-D1", {mntest::ByteTag(0x0280, {0x00, 0xD8, 0xFF}), black, mntest::UndefTag(0x0480, block)});
  VekZBuffer<uint8_t> jpeg;
  ASSERT_EQ(0, e.GetScreennailJpegImage(&jpeg));
  ASSERT_EQ(3, jpeg.GetCount());
  EXPECT_EQ(0xFF, jpeg[0]);
  EXPECT_EQ(0xD8, jpeg[1]);
  int16_t ob[4] = {};
  ASSERT_EQ(0, e.GetOBCorrect(ob));
  EXPECT_EQ(0x40, ob[0]);
  EXPECT_EQ(66, ob[3]);
  // The 32-byte block: two lines of sixteen numbers and one holding only the line end.
  std::string text;
  ASSERT_EQ(0, e.Dump([](const char* line, void* c) { *static_cast<std::string*>(c) += line; }, &text));
  const size_t at = text.find("DEVELOP PARAMETER DUMP\n");
  ASSERT_NE(std::string::npos, at);
  EXPECT_EQ("DEVELOP PARAMETER DUMP\n00 07 0e 15 1c 23 2a 31 38 3f 46 4d 54 5b 62 69 \n"
            "70 77 7e 85 8c 93 9a a1 a8 af b6 bd c4 cb d2 d9 \n\n",
            text.substr(at));
  EXPECT_EQ(std::string::npos, text.find("DIAG INFO DUMP"));

  // An empty screennail, a short reference black, and none at all.
  VekZTiffExifEpson empty;
  VekZTiffExifTag four;
  four.SetLONG(0x0401, values, 3);
  EpsonBuild(&empty, "R-D1", {mntest::ByteTag(0x0280, {}), four});
  jpeg.DeleteFunc();
  EXPECT_EQ(-1, empty.GetScreennailJpegImage(&jpeg));
  EXPECT_EQ(0, jpeg.GetCount());
  ob[0] = 9;
  EXPECT_EQ(-1, empty.GetOBCorrect(ob));
  EXPECT_EQ(9, ob[0]);
  VekZTiffExifEpson none;
  EXPECT_NE(0, none.GetScreennailJpegImage(&jpeg));
}

TEST(Epson, FirstBytesCheck) {
  auto with = [](const char* order, std::initializer_list<std::pair<const char*, size_t>> words) {
    Bytes b(512, 0);
    std::memcpy(b.data(), order, 4);
    for (const auto& [word, at] : words) std::memcpy(&b[at], word, std::strlen(word));
    return b;
  };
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
  Bytes shortBuffer = rows[0].bytes;
  shortBuffer.pop_back();
  EXPECT_EQ(-1, VekZTiffExifEpson::PreCheckERF(mntest::ToBuffer(shortBuffer)));
}
