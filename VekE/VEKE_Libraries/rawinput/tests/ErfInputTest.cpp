// The ERF Bayer input on generated R-D1 files (tools/fixtures/make_makernotes.py erf):
// packed sensor data against `dcraw -D -4` and the generator's samples, the groups a span
// reads, the centred and clipped valid area, the record, refused files, the IFD-0 image as
// sub-image and the checker entry.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "RawInputFixtures.h"
#include "TestCommands.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekEISInputBayerERF.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZStorageMemory.h"

namespace {

// Runs the generator through the shell with its output discarded and turns a non-zero exit into an
// empty path, so callers assert that the path is not empty before they read it. The path depends
// on the name alone: calls that share a name, as the three cases of RefusedFiles do, write to the
// same file, so its bytes have to be read before the next call.
std::string ErfFixture(const std::string& name, const std::string& arguments) {
  const std::string path = RawInputFixtureDir() + "/" + name + ".ERF";
  const std::string command = InputGeneratorCommand("make_makernotes.py", path, "erf " + arguments) + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? path : std::string();
}

// The generator's sensor samples (make_makernotes.py: erf_sample).
uint16_t ErfSample(int32_t x, int32_t y) { return static_cast<uint16_t>((x * 37 + y * 101 + (x * y) % 19 * 11) % 4096); }

// A memory storage that counts the bytes read from it.
class ErfCountingStorage : public VekZStorageMemory {
 public:
  using VekZStorageMemory::VekZStorageMemory;
  // count goes in as the size wanted, and it is added after the base class has run, so the sum
  // uses the value the base class leaves in it.
  int16_t Read(void* buffer, int32_t* count) override {
    const int16_t st = VekZStorageMemory::Read(buffer, count);
    m_Read += *count;
    return st;
  }
  // A running total that is not reset between reads; Span takes the difference around one call.
  int64_t m_Read = 0;
};

// Holds one open input at a time together with the bytes and the storage it reads, so that a test
// can use the normal line reads or go through Span and count bytes.
class ErfInput : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
  }
  // The input is closed and destroyed while its storage still exists, and before the base class
  // takes down the environment.
  void TearDown() override {
    if (input_) input_->Close();
    input_.reset();
    InputEnvForTests::TearDown();
  }
  // The old input goes first, because its storage points into bytes_, which the assignment below
  // may reallocate. A new input is left in input_ even when opening fails, so a test can go on to
  // question a refused one.
  int16_t Open(const std::vector<unsigned char>& bytes,
               VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_CHOOSE) {
    if (input_) input_->Close();
    input_.reset();
    bytes_ = bytes;
    storage_ = std::make_unique<ErfCountingStorage>(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    input_ = std::make_unique<VekEISInputBayerERF>();
    return input_->Open(storage_.get(), format);
  }
  // Columns [left, right) of one line read directly; the bytes it read.
  std::vector<uint16_t> Span(int32_t left, int32_t right, int32_t line, int16_t* status, int64_t* read) {
    // Sized to the span itself, so right must be greater than left. Column left of the image lands
    // in out[0].
    std::vector<uint16_t> out(static_cast<size_t>(right - left));
    // Taken just before the call, so that what Open read from the same storage is not counted.
    const int64_t before = storage_->m_Read;
    *status = input_->GetLineInternal(storage_.get(), out.data(), VekEImageTypeDefine::_PIXEL_FORMAT(17),
                                      input_->GetImageRect(), VekZRect(left, 0, right, 1), {}, {}, line);
    *read = storage_->m_Read - before;
    return out;
  }
  // The declaration order matters: members are destroyed in reverse, so the input goes before the
  // storage and the storage before the bytes it points to.
  std::vector<unsigned char> bytes_;
  std::unique_ptr<ErfCountingStorage> storage_;
  std::unique_ptr<VekEISInputBayerERF> input_;
};

// Two references check the same rows: the generator's formula covers all 3040 x 24 samples, and
// dcraw, an independent decoder, covers the part of the frame that it puts out.
TEST_F(ErfInput, PackedSensorDataEqualDcrawAndTheSamples) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  const std::string path = ErfFixture("sensor", "--sensor 3040x24");
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(Open(tavrintest::ReadFileBytes(path)), 0);
  const VekZRect image = input_->GetImageRect();
  ASSERT_EQ(image.right, 3040);
  ASSERT_EQ(image.bottom, 24);
  int dw = 0, dh = 0;
  std::vector<uint16_t> theirs;
  ASSERT_TRUE(RawInputDcrawSamples(path, &dw, &dh, &theirs));
  // dcraw's picture may be smaller than the sensor area but not larger. The loop compares with it
  // only inside dw x dh, counting from the same top left corner, and indexes it with its own width
  // dw as the stride.
  ASSERT_LE(dw, 3040);
  ASSERT_LE(dh, 24);
  ASSERT_EQ(input_->OpenSequentialRead(nullptr, nullptr), 0);
  std::vector<uint16_t> row(3040);
  // Counts mismatches against both references. The increment sits behind the comparison, so it
  // runs for wrong samples only, and the first five are reported one by one while the rest just
  // add to the total.
  int64_t differ = 0;
  for (int32_t y = 0; y < 24; ++y) {
    ASSERT_EQ(input_->GetLine(row.data()), 0) << y;
    for (int32_t x = 0; x < 3040; ++x) {
      if (row[x] != ErfSample(x, y) && differ++ < 5) ADD_FAILURE() << x << "," << y << ": " << row[x];
      if (x < dw && y < dh && row[x] != theirs[static_cast<size_t>(y) * dw + x] && differ++ < 5)
        ADD_FAILURE() << x << "," << y << ": " << row[x] << " against dcraw's " << theirs[static_cast<size_t>(y) * dw + x];
    }
  }
  input_->CloseSequentialRead();
  EXPECT_EQ(differ, 0);
  // The file's pattern RG/GB: red top left, address 0.
  bool ok = false;
  const std::string text = tavrintest::CommandOutput("dcraw -i -v '" + path + "' 2>/dev/null", &ok);
  ASSERT_TRUE(ok);
  EXPECT_NE(text.find("Filter pattern: RG/GB"), std::string::npos) << text;
  EXPECT_EQ(input_->GetColorAddress(), VekZBV2TypeDefine::_COLORADDRESS(0));
}

// Ten 12-bit samples take 120 bits and are stored in a group of 16 bytes. A span costs 16 bytes
// for each group from left / 10 to (right - 1) / 10: columns 9 and 10 touch groups 0 and 1, so 32
// bytes, and a full row of 40 costs 64.
TEST_F(ErfInput, SpansReadOnlyTheirGroups) {
  const std::string path = ErfFixture("spans", "--sensor 40x24");
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(Open(tavrintest::ReadFileBytes(path)), 0);
  const struct {
    int32_t left, right, line;
    int64_t bytes;
  } spans[] = {
      {15, 28, 3, 32},  // columns 15 to 27: groups of 10 to 29
      {12, 18, 5, 16},  // inside one group
      {0, 40, 23, 64},  {9, 11, 0, 32}, {39, 40, 7, 16}, {0, 1, 0, 16},
  };
  for (const auto& s : spans) {
    int16_t st = -1;
    int64_t read = 0;
    const std::vector<uint16_t> got = Span(s.left, s.right, s.line, &st, &read);
    ASSERT_EQ(st, 0) << s.left << "-" << s.right;
    EXPECT_EQ(read, s.bytes) << s.left << "-" << s.right;
    for (int32_t x = s.left; x < s.right; ++x) EXPECT_EQ(got[x - s.left], ErfSample(x, s.line)) << x << "," << s.line;
  }
  int16_t st = 0;
  int64_t read = 0;
  Span(0, 2, 24, &st, &read);  // past the one strip
  EXPECT_EQ(st, -1);
  Span(35, 41, 0, &st, &read);  // past the right edge
  EXPECT_EQ(st, -1);

  // A row narrower than one group still reads its whole group.
  const std::string narrow = ErfFixture("narrow", "--sensor 2x24");
  ASSERT_FALSE(narrow.empty());
  ASSERT_EQ(Open(tavrintest::ReadFileBytes(narrow)), 0);
  const std::vector<uint16_t> two = Span(0, 2, 4, &st, &read);
  ASSERT_EQ(st, 0);
  EXPECT_EQ(read, 16);
  EXPECT_EQ(two[0], ErfSample(0, 4));
  EXPECT_EQ(two[1], ErfSample(1, 4));
}

// The same bytes are first refused in pixel format 48 and then opened with the format left to the
// input, so the refusal comes from the format and not from the file.
TEST_F(ErfInput, OpensWithCentredValidAreaAndRecord) {
  const std::string path = ErfFixture("plain", "--sensor 3040x24");
  ASSERT_FALSE(path.empty());
  const std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(path);
  EXPECT_EQ(Open(bytes, VekEImageTypeDefine::_PIXEL_FORMAT(48)), -1);
  ASSERT_EQ(Open(bytes), 0);
  EXPECT_EQ(input_->GetObjectType(), 2080);
  EXPECT_EQ(input_->GetPixelFormat(), VekEImageTypeDefine::_PIXEL_FORMAT(17));
  EXPECT_EQ(input_->m_BitsPerSample, 12);
  // Output size 3024 x 2016 centred: left 8; its top (24 - 2016) / 2 lies outside, clipped.
  const VekZRect valid = input_->GetImageValidRect();
  // Horizontally the centred area fits, ending at 8 + 3024 = 3032. Vertically it would run from
  // -996 to 1020 and is cut to the 24 rows there are.
  EXPECT_EQ(valid.left, 8);
  EXPECT_EQ(valid.top, 0);
  EXPECT_EQ(valid.right, 3032);
  EXPECT_EQ(valid.bottom, 24);
  const VekERawInfo* raw = input_->GetImageInfoPtr()->GetRawInfo();
  ASSERT_NE(raw, nullptr);
  EXPECT_TRUE(raw->m_bTMCValid);
  EXPECT_EQ(raw->m_TMCValue1, 0);
  EXPECT_EQ(raw->m_TMCValue2, 0);
  EXPECT_TRUE(raw->m_bDevelopGainValid);
  EXPECT_TRUE(raw->m_AsShotWB.m_bValid);
  EXPECT_DOUBLE_EQ(raw->m_AsShotWB.m_GainR, 1.0);
  EXPECT_DOUBLE_EQ(raw->m_AsShotWB.m_GainB, 1.0);
  ASSERT_TRUE(raw->m_bBlackLevelValid);
  // Four different values, so that swapped or repeated channels would show.
  const uint16_t black[4] = {64, 65, 66, 67};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(raw->m_BlackLevel[i], black[i]);
  // IFD 0's uncompressed 4 x 4 image as the thumbnail; a kind outside the mask gives none.
  VekZObjContainer<VekEImageServer> thumb = input_->CreateSubImageIS(VekEImageTypeDefine::_SUBIMAGE_KIND(0x1), -1);
  ASSERT_NE(thumb.PeekContents(), nullptr);
  EXPECT_EQ(thumb.PeekContents()->GetImageRect().right, 4);
  EXPECT_EQ(input_->CreateSubImageIS(VekEImageTypeDefine::_SUBIMAGE_KIND(0x100), -1).PeekContents(), nullptr);
}

TEST_F(ErfInput, RefusedFiles) {
  const struct {
    const char* name;
    std::string arguments;
    int32_t cut;  // bytes taken off the end
  } cases[] = {
      {"compression 1", "--sensor 40x24 --compression 1", 0},
      {"16-bit samples", "", 0},
      {"strip past the end", "--sensor 40x24", 16},
  };
  for (const auto& c : cases) {
    const std::string path = ErfFixture("refused", c.arguments);
    ASSERT_FALSE(path.empty()) << c.name;
    std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(path);
    bytes.resize(bytes.size() - static_cast<size_t>(c.cut));
    EXPECT_EQ(Open(bytes), -1) << c.name;
    int16_t st = 0;
    int64_t read = 0;
    // A refused open may leave an empty image rectangle or one already filled in. In the second
    // case a direct line read has to fail as well.
    if (input_->GetImageRect().right > 0) {
      Span(0, 1, 0, &st, &read);
      EXPECT_EQ(st, -1) << c.name;  // no row buffer after a refused open
    }
  }
}

// The generated file stands for the accepted case, and two files of other raw formats, one of them
// cut short, for the refused one.
TEST_F(ErfInput, CheckerEntryAnswersAsDirectCalls) {
  const std::string plain = ErfFixture("check", "--sensor 40x24");
  ASSERT_FALSE(plain.empty());
  ExpectCheckerAnswersAsDirectCalls<VekEISInputBayerERF>(
      "ERF", 512,
      {{plain, true, 1, kFileLength},
       {tavrintest::TestDataPath("raw/crw-canon-eos-d30-real.crw"), false, 0, kAnyLength},
       {tavrintest::TestDataPath("raw/arw-sony-zv-e10-truncated.arw"), false, 0, kAnyLength}});
}

}  // namespace
