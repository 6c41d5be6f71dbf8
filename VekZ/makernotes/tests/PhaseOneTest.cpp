// Phase One's raw TIFF container: the block test, the directory in both byte orders, texts,
// floats, offsets counted from the MakerNote, damaged blocks, the camera id, the dump and
// the real Leaf file that it refuses.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>
#include <string>

#include "MakerNoteTestSupport.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekZRect.h"
#include "VekZStorageMemory.h"
#include "VekZTiffExifPhaseOne.h"

using mntest::Bytes;
using mntest::ReadInto;
using mntest::LE;

namespace {

// Copies the bits unchanged, so that Put32 can write a float in the byte order of the block, like
// an integer.
uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// A little-endian TIFF whose MakerNote (at 300) is a Phase One block in the given order:
// directory at block byte 64, data at block byte 512.
struct PhaseOneFile {
  // Affects the block alone; the TIFF around it stays little-endian, so a reader has to switch
  // order at the MakerNote.
  bool bigBlock = false;
  std::string mark;  // empty: "IIII" or "MMMM" by the order
  // Written at block byte 5, behind the 4-byte mark and one byte left at zero.
  std::string signature = "waR";
  const char* make = "Phase One A/S";
  const char* model = "P21";
  // Three floats of 4 bytes.
  uint32_t wbLength = 12;
  uint32_t noteBytes = 640;
  uint32_t declared = 0;  // non-zero: the MakerNote's count, the block written whole behind it
  std::string text102 = "plain";  // written with a zero byte unless unterminated
  bool unterminated = false;
  uint32_t textOffset = 512;  // in the block
  uint32_t textLength = 0;    // non-zero: the text entry's stated length
  uint32_t matrixOffset = 560;

  // Builds two buffers: f is the TIFF with its directories, and block is the MakerNote with
  // offsets counted from its own start and its own byte order. The block is copied into f at the
  // end. The default file has 940 bytes, so the raw data it names at 1000 lies beyond its end, and
  // Read still returns 0.
  Bytes Build() const {
    LE f;
    f.PutText(0, std::string("II*\0", 4));
    f.Put32(4, 8);
    // A Model of up to 4 bytes lies in its entry.
    const std::string modelText = std::string(model) + '\0';
    uint32_t modelValue = 240;
    // "P21" and its zero byte are exactly 4 bytes and go into the entry as 0x00313250. "P21 "
    // needs 5 bytes, so its entry points to 240.
    if (modelText.size() <= 4) {
      modelValue = 0;
      for (size_t i = 0; i < modelText.size(); ++i) modelValue |= uint32_t(uint8_t(modelText[i])) << (8 * i);
    }
    f.PutIFD(8, {{{271, 2, uint32_t(std::strlen(make) + 1), 200}}, {{272, 2, uint32_t(modelText.size()), modelValue}},
                 {{34665, 4, 1, 100}}});
    // A declared count shortens what the TIFF says about the note but not what is written, so the
    // directory can lie outside the stated note.
    f.PutIFD(100, {{{37500, 7, declared ? declared : noteBytes, 300}}});
    f.PutText(200, std::string(make) + '\0');
    f.PutText(240, std::string(model) + '\0');
    const size_t b = 300;
    // Mark and signature are plain bytes, the same in both orders, so they go straight into f.
    f.PutText(b, mark.empty() ? (bigBlock ? "MMMM" : "IIII") : mark);
    f.PutText(b + 5, signature);
    LE block;
    block.big = bigBlock;
    // The directory's offset fills block bytes 8 to 11, which makes 12 bytes the shortest note
    // that still holds it.
    block.Put32(8, 64);
    // Tag, length, and value or offset. Here the entries of length 4 carry the value itself,
    // though 0x21C and 0x223 hold offsets as values; the longer ones point into the block. The
    // tags are not in ascending order, and 0x999 is one that the checks do not use.
    const std::vector<std::array<uint32_t, 3>> entries = {
        {0x108, 4, 7240}, {0x109, 4, 5632}, {0x10A, 4, 8}, {0x10B, 4, 6}, {0x10C, 4, 7216}, {0x10D, 4, 5412},
        {0x10E, 4, 1},    {0x10F, 20000, 700}, {0x21C, 4, 720}, {0x21D, 4, 128}, {0x223, 4, 740}, {0x222, 4, 99},
        {0x102, textLength ? textLength : uint32_t(text102.size() + (unterminated ? 0 : 1)), textOffset}, {0x301, 6, 530},
        {0x107, wbLength, 540}, {0x106, 36, matrixOffset}, {0x999, 4, 0}};
    block.Put32(64, uint32_t(entries.size()));
    // The first entry starts 8 bytes behind the count, and each takes 16 bytes. The 17 entries end
    // at 72 + 17 * 16 = 344, well before the data at 512.
    size_t p = 72;
    for (const auto& e : entries) {
      block.Put32(p, e[0]);
      block.Put32(p + 4, 4);
      block.Put32(p + 8, e[1]);
      block.Put32(p + 12, e[2]);
      p += 16;
    }
    // The text has 18 bytes before the next item at 530.
    block.PutText(512, text102 + (unterminated ? "" : std::string(1, '\0')));
    block.PutText(530, std::string("P21\0\0\0", 6));
    const float wb[3] = {1.5f, 1.0f, 2.25f};
    for (int k = 0; k < 3; ++k) block.Put32(540 + 4 * size_t(k), FloatBits(wb[k]));
    // Element k is k + 0.5, so a shifted or swapped element shows: the last one must be 8.5.
    for (int k = 0; k < 9; ++k) block.Put32(560 + 4 * size_t(k), FloatBits(float(k) + 0.5f));
    // The test for more than 8 keeps the unsigned subtraction from wrapping round.
    block.b.resize(noteBytes > 8 ? noteBytes - 8 : 0);
    // Starts at 8 to keep the mark and the signature already written to f; the block buffer has
    // just zeros there.
    for (size_t i = 8; i < block.b.size(); ++i) f.Put8(b + i, block.b[i]);
    // Pads with zeros until the file holds the whole note.
    if (f.b.size() < b + noteBytes) f.b.resize(b + noteBytes, 0);
    return f.b;
  }
};


}  // namespace

TEST(PhaseOne, BlocksInBothOrders) {
  for (bool big : {false, true}) {
    PhaseOneFile file;
    file.bigBlock = big;
    VekZTiffExifPhaseOne e;
    ASSERT_EQ(0, ReadInto(&e, file.Build())) << big;
    EXPECT_EQ(122, e.GetObjectType());
    EXPECT_TRUE(e.IsBlockValid());
    EXPECT_EQ(big, e.IsBlockBigEndian());
    EXPECT_EQ(300, e.m_MakerNoteOffset);
    EXPECT_EQ(7240, e.GetRawImageWidth());
    EXPECT_EQ(5632, e.GetRawImageHeight());
    VekZRect valid;
    ASSERT_EQ(0, e.GetRawValidImageRect(&valid));
    // The block stores left, top, width and height: 8 + 7216 gives right 7224 and 6 + 5412 gives
    // bottom 5418.
    EXPECT_EQ(VekZRect(8, 6, 7224, 5418), valid);
    // Offsets include the MakerNote's; values and the valid area do not.
    EXPECT_EQ(1000, e.GetRawImageOffset());
    // The size is the stated length of entry 0x10F, whose offset 700 plus the note's 300 gave the
    // 1000 above.
    EXPECT_EQ(20000, e.GetRawImageSize());
    // 720 + 300, and 740 + 300 for the black offset below.
    EXPECT_EQ(1020, e.m_StripOffset);
    EXPECT_EQ(1040, e.m_BlackOffset);
    EXPECT_EQ(128, e.m_Black);
    EXPECT_EQ(99, e.m_Tag222);
    EXPECT_EQ(1, e.GetFormatType());
    EXPECT_STREQ("plain", e.GetTag102Text());
    EXPECT_STREQ("P21", e.GetCameraInfo());
    double first = 0, second = 0;
    ASSERT_EQ(0, e.GetWhiteBalance(&first, &second));
    // The pair is made from the first and third of the three levels; the middle one is 1.0 here.
    EXPECT_DOUBLE_EQ(1.5, first);
    EXPECT_DOUBLE_EQ(2.25, second);
    EXPECT_DOUBLE_EQ(8.5, e.GetColorMatrix()[8]);
    EXPECT_EQ(1, e.GetCameraID());
    int32_t address = 0;
    EXPECT_EQ(0, e.GetColorAddress(&address));
    EXPECT_EQ(1, address);
    std::string dump;
    // The lambda captures nothing, so the string it appends to is passed as the context pointer.
    ASSERT_EQ(0, e.Dump([](const char* t, void* c) { *static_cast<std::string*>(c) += t; }, &dump));
    // The dump shows width and height as stored, not the right and bottom edges that the getter
    // returns.
    EXPECT_NE(std::string::npos, dump.find("ValidRect = (8,6,7216,5412)\n")) << dump;
    // 0x3e8 is 1000, so the dump gives the offset with the MakerNote's already added.
    EXPECT_NE(std::string::npos, dump.find("DataOffset = 0x000003e8\n"));
    EXPECT_NE(std::string::npos, dump.find("Tag102 = \"plain\"\n"));
    // Dup returns a new object that the caller owns, here through the unique_ptr.
    std::unique_ptr<VekZTiffExif> dup(e.Dup());
    auto* copy = static_cast<VekZTiffExifPhaseOne*>(dup.get());
    EXPECT_EQ(1000, copy->GetRawImageOffset());
    EXPECT_STREQ("plain", copy->GetTag102Text());
    // Assignment must carry the block's values as well, not just those of the base class.
    VekZTiffExifPhaseOne assigned;
    assigned = e;
    EXPECT_DOUBLE_EQ(2.25, assigned.GetWbLevels()[2]);
  }
}

// Each row changes one default file and states what Read returns. Damage to the text or the white
// balance leaves that value empty or neutral and the rest readable, while a matrix out of reach
// makes the whole Read fail.
TEST(PhaseOne, EdgeCases) {
  struct Row {
    const char* what;
    std::function<void(PhaseOneFile*)> change;
    int16_t status;
    std::function<void(const VekZTiffExifPhaseOne&)> check;
  };
  const Row rows[] = {
      {"no waR, full Make", [](PhaseOneFile* f) { f->signature = "xyz"; }, 0,
       [](const VekZTiffExifPhaseOne& e) {
         // Without the signature the block counts as not valid, yet the full Make is enough for
         // its directory to be read.
         EXPECT_FALSE(e.IsBlockValid());
         EXPECT_EQ(7240, e.GetRawImageWidth());
       }},
      {"no waR, short Make",
       [](PhaseOneFile* f) {
         // Takes away both grounds for accepting the file: the signature and the full Make. The
         // next row shows that the signature does not help when the Make is "Leaf".
         f->signature = "xyz";
         f->make = "Phase One";
       },
       -1, nullptr},
      {"Leaf's Make", [](PhaseOneFile* f) { f->make = "Leaf"; }, -1, nullptr},
      {"foreign byte-order mark", [](PhaseOneFile* f) { f->mark = "IMIM"; }, 0,
       [](const VekZTiffExifPhaseOne& e) { EXPECT_FALSE(e.IsBlockBigEndian()); }},
      {"white balance of length 16", [](PhaseOneFile* f) { f->wbLength = 16; }, 0,
       [](const VekZTiffExifPhaseOne& e) {
         // A length other than 12 leaves the levels neutral: the getter succeeds with 1.0 twice
         // instead of failing.
         double a = 0, b = 0;
         EXPECT_EQ(0, e.GetWhiteBalance(&a, &b));
         EXPECT_EQ(1.0, a);
         EXPECT_EQ(1.0, b);
       }},
      {"P21 and a space", [](PhaseOneFile* f) { f->model = "P21 "; }, 0,
       [](const VekZTiffExifPhaseOne& e) {
         // The Model must match exactly; one space behind "P21" loses both the camera id and the
         // colour address.
         int32_t address = 7;
         EXPECT_EQ(-2, e.GetCameraID());
         EXPECT_EQ(-1, e.GetColorAddress(&address));
       }},
      // The directory lies behind a MakerNote of 12 bytes, which holds its offset.
      {"12-byte maker note", [](PhaseOneFile* f) { f->declared = 12; }, 0,
       [](const VekZTiffExifPhaseOne& e) { EXPECT_EQ(7240, e.GetRawImageWidth()); }},
      {"11-byte maker note", [](PhaseOneFile* f) { f->declared = 11; }, -2, nullptr},
      {"text without a zero byte", [](PhaseOneFile* f) { f->unterminated = true; }, 0,
       [](const VekZTiffExifPhaseOne& e) { EXPECT_STREQ("plain", e.GetTag102Text()); }},
      {"text beyond the file", [](PhaseOneFile* f) { f->textOffset = 0x7FFFFF00; }, 0,
       [](const VekZTiffExifPhaseOne& e) {
         // Adding the note's 300 to 0x7FFFFF00 gives 0x8000002C, more than a signed 32-bit offset
         // can hold, so the bounds test has to cope with that sum.
         EXPECT_STREQ("", e.GetTag102Text());
         EXPECT_EQ(7240, e.GetRawImageWidth());
       }},
      {"text length beyond the file", [](PhaseOneFile* f) { f->textLength = 0x7FFFFF00; }, 0,
       [](const VekZTiffExifPhaseOne& e) { EXPECT_STREQ("", e.GetTag102Text()); }},
      {"matrix beyond the file", [](PhaseOneFile* f) { f->matrixOffset = 0x7FFFFF00; }, -1, nullptr},
  };
  for (const Row& r : rows) {
    PhaseOneFile file;
    r.change(&file);
    // Kept in a variable because the storage is given a pointer to these bytes, which must outlive
    // it.
    const Bytes bytes = file.Build();
    mntest::WatchedStorage storage(bytes.data(), uint32_t(bytes.size()));
    VekZTiffExifPhaseOne e;
    EXPECT_EQ(r.status, e.Read(&storage)) << r.what;
    // The largest size the storage has seen must stay within the file, even in the row that states
    // a text of 0x7FFFFF00 bytes.
    EXPECT_LE(storage.m_Largest, int32_t(bytes.size())) << r.what;
    // Rows with nullptr have nothing more to check, and calling an empty std::function would
    // throw.
    if (r.check) r.check(e);
  }
}

TEST(PhaseOne, HeaderWrittenInItsEightBytes) {
  VekZTiffExifPhaseOne e;
  EXPECT_EQ(8, e.GetMakerNoteHeaderBytes());
  // Larger than the 8 header bytes, so that the comparison below can also look behind them.
  uint8_t header[VekZTiffExifWithMakerNote::kMakerNoteHeaderScratchBytes] = {};
  ASSERT_EQ(0, e.MakeMakerNoteHeader(header));
  // The two zeros behind the 8 letters show that nothing else was left in the next bytes.
  EXPECT_EQ(0, std::memcmp(header, "Phase On\0\0", 10));
}

TEST(PhaseOneRealFile, LeafCredoIsRefused) {
  const std::string path = mntest::RawTestDataDir() + "/iiq-leaf-credo-40-stripped.iiq";
  TAVRIN_REQUIRE_FILE(path);
  const Bytes file = tavrintest::ReadFileBytes(path);
  VekZTiffExifPhaseOne e;
  EXPECT_EQ(-1, ReadInto(&e, file));
  VekZString make;
  // The Make can still be read after the refusal, so a caller can see whose file it was.
  ASSERT_EQ(0, e.GetMake(&make, 0));
  EXPECT_STREQ("Leaf", make);
}

// Generated Phase One raw TIFF files with either block order: every getter equals the
// generator's values; exiftool reads the "IIII" block (it takes "MMMM" blocks only in
// another layout) with the same values and no warnings.
TEST(PhaseOneFixtures, GettersEqualTheGeneratorsValues) {
  TAVRIN_REQUIRE_NOTHING_MISSING(mntest::GeneratorMissing());
  // Kept as a flag so that the comparison with the generator runs without exiftool too.
  const bool judge = tavrintest::HasTool("exiftool");
  const std::string dir = mntest::TempDir("phaseone-fixtures");
  const mntest::FixtureRow rows[] = {
      {"p21-iiii.tif", "phaseone"}, {"p21-mmmm.tif", "phaseone --big-block"}, {"p25-iiii.tif", "phaseone --model P25"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    mntest::GeneratedFixture fixture;
    VekZTiffExifPhaseOne e;
    ASSERT_TRUE(mntest::ReadGeneratedFixture(dir, r.name, r.arguments, &fixture, &e));
    const auto& [path, file, info] = fixture;
    const mntest::Json& g = fixture.Getters();
    EXPECT_TRUE(e.IsBlockValid());
    // The kind is tested as well, so a JSON value that is not a boolean counts as false.
    EXPECT_EQ(g["blockBigEndian"].kind == mntest::Json::kBool && g["blockBigEndian"].number != 0, e.IsBlockBigEndian());
    EXPECT_EQ(g["rawWidth"].number, e.GetRawImageWidth());
    EXPECT_EQ(g["rawHeight"].number, e.GetRawImageHeight());
    VekZRect valid;
    ASSERT_EQ(0, e.GetRawValidImageRect(&valid));
    // The generator gives edges here, not the width and height stored in the block.
    EXPECT_EQ(g["validRect"].Numbers(),
              (std::vector<double>{double(valid.left), double(valid.top), double(valid.right), double(valid.bottom)}));
    EXPECT_EQ(g["formatType"].number, e.GetFormatType());
    EXPECT_EQ(g["dataOffset"].number, e.GetRawImageOffset());
    EXPECT_EQ(g["dataLength"].number, e.GetRawImageSize());
    EXPECT_EQ(g["black"].number, e.m_Black);
    EXPECT_EQ(g["serial"].text, std::string(static_cast<const char*>(e.GetTag102Text())));
    EXPECT_EQ(g["cameraInfo"].text, std::string(static_cast<const char*>(e.GetCameraInfo())));
    const std::vector<double> levels = g["wbLevels"].Numbers(), matrix = g["colorMatrix"].Numbers();
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(levels[k], e.GetWbLevels()[k]);
    for (size_t k = 0; k < 9; ++k) EXPECT_EQ(matrix[k], e.GetColorMatrix()[k]);
    double red = 0, blue = 0;
    EXPECT_EQ(0, e.GetWhiteBalance(&red, &blue));
    EXPECT_DOUBLE_EQ(g["whiteBalance"].Numbers()[0], red);
    EXPECT_DOUBLE_EQ(g["whiteBalance"].Numbers()[1], blue);
    EXPECT_EQ(g["cameraID"].number, e.GetCameraID());
    int32_t address = -5;
    // The generator writes -1 for a camera without a colour address, so a failing getter is turned
    // into -1 before comparing.
    EXPECT_EQ(g["colorAddress"].number, e.GetColorAddress(&address) == 0 ? address : -1);
    // The raw data the block names: bytes 0, 1, 2 ... at the offset.
    ASSERT_LE(size_t(e.GetRawImageOffset() + e.GetRawImageSize()), file.size());
    // Byte 7 must be 7, which fails if the offset is wrong by even one byte; the assertion before
    // it keeps the index inside the file.
    EXPECT_EQ(7, file[size_t(e.GetRawImageOffset()) + 7]);

    if (!judge) continue;
    const std::string report = mntest::ExiftoolReport(path);
    EXPECT_EQ(std::string::npos, report.find("Warning")) << report;
    // A big-endian block is checked for warnings only, as exiftool gives no values to compare for
    // it.
    if (e.IsBlockBigEndian()) continue;
    auto values = mntest::ExiftoolValues(path);
    EXPECT_EQ(std::to_string(e.GetRawImageWidth()), values["PhaseOne/SensorWidth"]);
    EXPECT_EQ(std::to_string(e.GetRawImageHeight()), values["PhaseOne/SensorHeight"]);
    EXPECT_EQ(std::to_string(valid.left), values["PhaseOne/SensorLeftMargin"]);
    EXPECT_EQ(std::to_string(valid.top), values["PhaseOne/SensorTopMargin"]);
    EXPECT_EQ(std::to_string(e.m_Black), values["PhaseOne/BlackLevel"]);
    EXPECT_EQ(std::string(static_cast<const char*>(e.GetTag102Text())), values["PhaseOne/SerialNumber"]);
    EXPECT_EQ(std::string(static_cast<const char*>(e.GetCameraInfo())), values["PhaseOne/FirmwareVersions"]);
    std::istringstream wb(values["PhaseOne/WB_RGBLevels"]);
    for (int k = 0; k < 3; ++k) {
      double v = 0;
      wb >> v;
      // Compared as floats, since the text that exiftool prints need not carry all the digits of a
      // double.
      EXPECT_EQ(float(v), float(e.GetWbLevels()[k]));
    }
  }
  // Asked for last, so a missing tool does not stop the checks above.
  if (!judge) TAVRIN_REQUIRE_TOOLS("exiftool");
}
