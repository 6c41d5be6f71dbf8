// The ORF input on generated files (tools/fixtures/make_makernotes.py orf --sensor): 12-bit
// packed, 16-bit words and ten-in-sixteen data in one to three fields against the generator's
// samples, spans from odd columns, the valid area by camera type, the E-410/E-510 levels, the
// light-source switch, refused opens and the real header-only file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "OlympusTestEncoder.h"
#include "RawInputFixtures.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekEISInputBayerORF.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZGlobalFlags.h"
#include "VekZStorageMemory.h"

namespace {

// The generator's samples (make_makernotes.py: orf_sample).
uint16_t OrfSample(int32_t x, int32_t y) { return static_cast<uint16_t>((x * 29 + y * 173 + (x * y) % 13 * 11) % 4096); }

class OrfInput : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
  }
  void TearDown() override {
    if (input_) input_->Close();
    input_.reset();
    // The flag is static and outlives the fixture. Resetting it here, not at the end of the test
    // that sets it, keeps it from reaching later tests even when an assertion ends that test
    // early.
    VekZGlobalFlags::m_bORFWBCorrection = 0;
    InputEnvForTests::TearDown();
  }
  // An empty buffer gives the fixture's own code -100 and leaves input_ null. Otherwise the new
  // storage points into bytes_, which must stay unchanged until the next Open.
  int16_t Open(const std::vector<unsigned char>& bytes) {
    if (input_) input_->Close();
    input_.reset();
    if (bytes.empty()) return -100;
    bytes_ = bytes;
    storage_ = std::make_unique<VekZStorageMemory>(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    input_ = std::make_unique<VekEISInputBayerORF>();
    return input_->Open(storage_.get(), VekEImageTypeDefine::PF_CHOOSE);
  }
  int16_t OpenFixture(const std::string& arguments) {
    const std::string path = RawInputFixtureDir() + "/f.ORF";
    const std::string command = InputGeneratorCommand("make_makernotes.py", path, "orf " + arguments) + " >/dev/null 2>&1";
    // Leaves before Open, so an input from an earlier call stays in place; tests assert on 0
    // before they go on.
    if (std::system(command.c_str()) != 0) return -100;
    return Open(tavrintest::ReadFileBytes(path));
  }
  // The rectangle gives only the columns, right excluded; the row is passed as line. got[0] is
  // therefore column left, and the caller has to check status before trusting the samples.
  std::vector<uint16_t> Span(int32_t left, int32_t right, int32_t line, int16_t* status) {
    std::vector<uint16_t> out(static_cast<size_t>(right - left));
    *status = input_->GetLineInternal(storage_.get(), out.data(), VekEImageTypeDefine::_PIXEL_FORMAT(17),
                                      input_->GetImageRect(), VekZRect(left, 0, right, 1), {}, {}, line);
    return out;
  }
  std::vector<unsigned char> bytes_;
  std::unique_ptr<VekZStorageMemory> storage_;
  std::unique_ptr<VekEISInputBayerORF> input_;
};

TEST_F(OrfInput, WholeImagesEqualTheSamples) {
  const struct {
    const char* arguments;
    int32_t width, height;
  } cases[] = {
      {"--sensor 23x9", 23, 9},
      {"--sensor 23x9 --fields 3 --rows 2 --big", 23, 9},
      {"--sensor 20x8 --fields 2 --rows 3 --layout words", 20, 8},
      {"--sensor 21x7 --layout words --big", 21, 7},
      {"--sensor 25x9 --layout ten --camera-type S0004", 25, 9},                 // one strip: rows = height
      {"--sensor 30x9 --layout ten --camera-type D4041 --rows 4 --big", 30, 9},  // several strips
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ASSERT_EQ(OpenFixture(c.arguments), 0);
    ASSERT_EQ(input_->GetImageRect().right, c.width);
    ASSERT_EQ(input_->GetImageRect().bottom, c.height);
    EXPECT_FALSE(input_->IsOverheadPartialGet());
    ASSERT_EQ(input_->OpenSequentialRead(nullptr, nullptr), 0);
    std::vector<uint16_t> row(static_cast<size_t>(c.width));
    // The total of differing samples; the message is limited to the first five so that a wrong
    // layout does not flood the log.
    int differ = 0;
    for (int32_t y = 0; y < c.height; ++y) {
      ASSERT_EQ(input_->GetLine(row.data()), 0) << y;
      for (int32_t x = 0; x < c.width; ++x)
        if (row[x] != OrfSample(x, y) && differ++ < 5)
          ADD_FAILURE() << x << "," << y << ": " << row[x] << " for " << OrfSample(x, y);
    }
    input_->CloseSequentialRead();
    EXPECT_EQ(differ, 0);
  }
}

TEST_F(OrfInput, SpansAtAnyColumnEqualTheSamples) {
  for (const char* arguments : {"--sensor 33x5 --fields 2", "--sensor 33x5 --layout ten --camera-type S0003"}) {
    SCOPED_TRACE(arguments);
    ASSERT_EQ(OpenFixture(arguments), 0);
    // In the ten-sample layout blocks begin at columns 0, 10, 20 and 30. The span 9 to 21 takes
    // the last sample of one block, a whole block and the first sample of the next; 10 and 19 are
    // the two ends of one block, and 31 to 33 lies in the partly filled last one.
    const struct {
      int32_t left, right, line;
    } spans[] = {{1, 33, 0}, {1, 2, 3}, {9, 21, 4}, {10, 11, 1}, {19, 20, 2}, {31, 33, 4}, {3, 8, 1}};
    for (const auto& s : spans) {
      int16_t st = 0;
      const std::vector<uint16_t> got = Span(s.left, s.right, s.line, &st);
      ASSERT_EQ(st, 0) << s.left << ".." << s.right;
      for (int32_t x = s.left; x < s.right; ++x)
        EXPECT_EQ(got[static_cast<size_t>(x - s.left)], OrfSample(x, s.line)) << s.left << " at " << x;
    }
    int16_t st = 0;
    // Column 33 is the first one outside the 33-column image.
    Span(30, 34, 0, &st);
    EXPECT_EQ(st, -1);
  }
}

TEST(OrfFields, StripAndRowOfALine) {
  const struct {
    int64_t line, fields, rows, strips, strip, row;
  } cases[] = {
      {7, 3, 100, 4, 1, 2},  // strip 0 + (7 mod 3) x 4 / 3
      {8, 3, 100, 4, 2, 2}, {6, 3, 100, 4, 0, 2}, {5, 1, 2, 4, 2, 1}, {5, 2, 2, 4, 3, 0}, {4, 2, 2, 4, 1, 0},
  };
  for (const auto& c : cases) {
    // Preset to -1, a value no case expects, so an output that is not written fails the test.
    int64_t strip = -1, row = -1;
    VekEISInputBayerORF::StripAndRow(c.line, c.fields, c.rows, c.strips, &strip, &row);
    EXPECT_EQ(strip, c.strip) << c.line;
    EXPECT_EQ(row, c.row) << c.line;
  }
}

TEST_F(OrfInput, ValidAreaByCameraType) {
  // 64 x 40 image, output 40 x 24 (dx 12, dy 8), maker-note output offsets (8, 4).
  const struct {
    const char* type;
    VekZRect valid;
  } cases[] = {
      {"sx558", VekZRect(6, 8, 46, 32)},    {"SX756", VekZRect(5, 7, 45, 31)},  {"SX855", VekZRect(8, 2, 48, 26)},
      {"S0009", VekZRect(12, 8, 52, 32)},   {"D4040", VekZRect(10, 6, 50, 30)}, {"NEW-ONE", VekZRect(12, 8, 52, 32)},
      {"SX852", VekZRect(15, 7, 55, 31)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_EQ(OpenFixture(std::string("--sensor 64x40 --camera-type ") + c.type), 0);
    const VekZRect got = input_->GetImageValidRect();
    EXPECT_EQ(got.left, c.valid.left);
    EXPECT_EQ(got.top, c.valid.top);
    EXPECT_EQ(got.right, c.valid.right);
    EXPECT_EQ(got.bottom, c.valid.bottom);
  }
  // Clipped to the image.
  ASSERT_EQ(OpenFixture("--sensor 30x20 --camera-type SX855"), 0);
  EXPECT_EQ(input_->GetImageValidRect().right, 30);
  EXPECT_EQ(input_->GetImageValidRect().bottom, 20);
}

TEST_F(OrfInput, ReducedLevelsOfTheE410) {
  // Four rows per strip split the eight lines into two strips, which the decoder start below
  // depends on.
  ASSERT_EQ(OpenFixture("--sensor 16x8 --camera-type TYPE#1_E410 --rows 4"), 0);
  double factor = 0.0;
  EXPECT_EQ(input_->GetPixelMaxValueStatus(&factor), 1);
  EXPECT_EQ(factor, 0.95);
  const _VEKZPIXEL64 max = input_->GetPixelMaxValue();
  // 0.8 * 4095 = 3276 for the three colours, while alpha keeps the full 4095. The same 0.8 appears
  // in the develop gain below.
  EXPECT_EQ(max.b, 3276);
  EXPECT_EQ(max.g, 3276);
  EXPECT_EQ(max.r, 3276);
  EXPECT_EQ(max.a, 4095);
  const VekERawInfo* raw = input_->GetImageInfoPtr()->GetRawInfo();
  ASSERT_NE(raw, nullptr);
  EXPECT_DOUBLE_EQ(raw->m_DevelopGain, 0.8 * 1.5);  // the maker note's digital gain 1.5
  EXPECT_TRUE(input_->IsOverheadPartialGet());
  // Two strips: no decoder; every later start refuses at once.
  EXPECT_EQ(input_->OpenSequentialRead(nullptr, nullptr), -3);
  EXPECT_EQ(input_->OpenSequentialRead(nullptr, nullptr), -4);
  std::vector<uint16_t> row(16);
  int16_t st = 0;
  // With no decoder started, a compressed line cannot be read and the call reports -3.
  Span(0, 16, 0, &st);
  EXPECT_EQ(st, -3);
}

// E-410 data: the generator's file with its one strip replaced, seven bytes in, by the codec's
// test encoding of the samples.
TEST_F(OrfInput, CompressedDataReadForwardEqualTheSamples) {
  const int32_t width = 36, height = 10;
  // This first open only serves to learn where the strip begins. The offset is copied out before
  // the second Open destroys this input, and the single strip is asserted because everything
  // behind its seventh byte gets replaced.
  ASSERT_EQ(OpenFixture("--sensor 36x10 --camera-type TYPE#1_E410"), 0);
  ASSERT_EQ(input_->m_StripOffsets.GetCount(), 1);
  const size_t strip = input_->m_StripOffsets[0];
  std::vector<uint16_t> samples;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) samples.push_back(OrfSample(x, y));
  const std::vector<uint8_t> coded = tavrintest::OlympusEncode(samples.data(), width, height);
  std::vector<unsigned char> bytes(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(strip + 7));
  bytes.insert(bytes.end(), coded.begin(), coded.end());
  ASSERT_EQ(Open(bytes), 0);
  EXPECT_TRUE(input_->IsOverheadPartialGet());
  ASSERT_EQ(input_->OpenSequentialRead(nullptr, nullptr), 0);
  EXPECT_EQ(input_->OpenSequentialRead(nullptr, nullptr), -5);
  input_->CloseSequentialRead();
  ASSERT_EQ(input_->OpenSequentialRead(nullptr, nullptr), 0);
  int16_t st = 0;
  for (int32_t y : {0, 1, 4}) {  // 2 and 3 skipped
    const std::vector<uint16_t> got = Span(y % 2, width, y, &st);
    ASSERT_EQ(st, 0) << y;
    for (int32_t x = y % 2; x < width; ++x) EXPECT_EQ(got[static_cast<size_t>(x - y % 2)], OrfSample(x, y)) << x << "," << y;
  }
  Span(0, width, 3, &st);
  EXPECT_EQ(st, -1);  // before the decoder's line
  for (int32_t y = 5; y < height; ++y) {
    const std::vector<uint16_t> got = Span(0, width, y, &st);
    ASSERT_EQ(st, 0) << y;
    for (int32_t x = 0; x < width; ++x) EXPECT_EQ(got[static_cast<size_t>(x)], OrfSample(x, y)) << x << "," << y;
  }
  input_->CloseSequentialRead();
}

TEST_F(OrfInput, LightSourceBalancesOnlyWithTheSwitch) {
  ASSERT_EQ(OpenFixture("--sensor 16x8"), 0);
  const VekERawInfo* raw = input_->GetImageInfoPtr()->GetRawInfo();
  ASSERT_NE(raw, nullptr);
  EXPECT_FALSE(raw->m_WBPreset[0].m_WB.m_bValid);
  EXPECT_TRUE(raw->m_AsShotWB.m_bValid);
  EXPECT_TRUE(raw->m_bBlackLevelValid);
  EXPECT_TRUE(raw->m_CM[0].m_bValid && raw->m_CM[7].m_bValid);
  // The switch is set before the file is opened again, since the presets are expected in the info
  // of the new input. raw has to be fetched anew, because OpenFixture destroys the input it came
  // from.
  VekZGlobalFlags::m_bORFWBCorrection = 1;
  ASSERT_EQ(OpenFixture("--sensor 16x8"), 0);
  raw = input_->GetImageInfoPtr()->GetRawInfo();
  ASSERT_NE(raw, nullptr);
  // The filled entries are not contiguous: 0, 1, 2 and 6 are valid while 3 stays invalid, so a
  // reader has to test m_bValid for each entry.
  for (int entry : {0, 1, 2, 6}) EXPECT_TRUE(raw->m_WBPreset[entry].m_WB.m_bValid) << entry;
  EXPECT_EQ(raw->m_WBPreset[0].m_WB.m_ColorTemp, 5300);
  EXPECT_EQ(raw->m_WBPreset[1].m_WB.m_ColorDeviation, 0.003);
  EXPECT_EQ(raw->m_WBPreset[6].m_WB.m_ColorTemp, 3000);
  EXPECT_FALSE(raw->m_WBPreset[3].m_WB.m_bValid);
}

// Unlike the stripped MRW file, which opens and fails only on reading, this one is refused by Open
// itself. The exact code is left open.
TEST_F(OrfInput, RealHeaderOnlyFileIsRefused) {
  const std::string path = tavrintest::TestDataPath("raw/orf-unknown-header-only.orf");
  TAVRIN_REQUIRE_FILE(path);
  EXPECT_NE(Open(tavrintest::ReadFileBytes(path)), 0);
}

}  // namespace
