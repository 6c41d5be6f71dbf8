// The MRW Bayer input on generated files (tools/fixtures/make_makernotes.py mrw --sensor):
// 12-bit packed and 16-bit Motorola-order data against the generator's samples, spans starting
// at odd columns, the valid area and colour address by camera, the white balance of the
// camera-setting block, refused opens and the checker entry.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "RawInputFixtures.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekEISInputBayerMRW.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZStorageMemory.h"

namespace {

// Returns the path of the generated file, or an empty string when the generator fails. A name used
// again, as in the table loops, overwrites the earlier file.
std::string MrwFixture(const std::string& name, const std::string& arguments) {
  const std::string path = RawInputFixtureDir() + "/" + name + ".MRW";
  const std::string command = InputGeneratorCommand("make_makernotes.py", path, "mrw " + arguments) + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? path : std::string();
}

// The generator's sensor samples (make_makernotes.py: mrw_sample).
uint16_t MrwSample(int32_t x, int32_t y, int32_t bits) {
  // For the sizes compared here the sum stays below 4096, so the modulo changes nothing: column 40
  // of row 6 gives 2120 + 1182 + (240 % 23) * 7 = 3372 at 12 and at 16 bits alike.
  return static_cast<uint16_t>((x * 53 + y * 197 + (x * y) % 23 * 7) % (1 << bits));
}

class MrwInput : public InputEnvForTests {
 protected:
  void SetUp() override {
    InputEnvForTests::SetUp();
    TAVRIN_REQUIRE_NOTHING_MISSING(InputGeneratorPythonMissing());
  }
  void TearDown() override {
    if (input_) input_->Close();
    input_.reset();
    InputEnvForTests::TearDown();
  }
  // The previous input has to go before bytes_ is reassigned, as its storage was built on that
  // buffer's address.
  int16_t Open(const std::vector<unsigned char>& bytes,
               VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_CHOOSE) {
    if (input_) input_->Close();
    input_.reset();
    bytes_ = bytes;
    storage_ = std::make_unique<VekZStorageMemory>(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    input_ = std::make_unique<VekEISInputBayerMRW>();
    return input_->Open(storage_.get(), format);
  }
  int16_t OpenFixture(const std::string& name, const std::string& arguments) {
    const std::string path = MrwFixture(name, arguments);
    // Returns without calling Open, so input_ still holds whatever was opened before; callers
    // assert on 0 before using it.
    if (path.empty()) return -100;
    return Open(tavrintest::ReadFileBytes(path));
  }
  // Reads columns left up to but not including right of one line, with no sequential read open.
  // The vector comes back at full length even on failure, so status has to be looked at first.
  std::vector<uint16_t> Span(int32_t left, int32_t right, int32_t line, int16_t* status) {
    std::vector<uint16_t> out(static_cast<size_t>(right - left));
    *status = input_->GetLineInternal(storage_.get(), out.data(), VekEImageTypeDefine::_PIXEL_FORMAT(17),
                                      input_->GetImageRect(), VekZRect(left, 0, right, 1), {}, {}, line);
    return out;
  }
  std::vector<unsigned char> bytes_;
  std::unique_ptr<VekZStorageMemory> storage_;
  std::unique_ptr<VekEISInputBayerMRW> input_;
};

TEST_F(MrwInput, WholeImagesEqualTheSamples) {
  const struct {
    const char* arguments;
    // The odd width matters for packed data: 41 samples of 12 bits are 492 bits, or 61.5 bytes, so
    // the last sample ends in the middle of a byte.
    int32_t width, height, bits, address;
  } cases[] = {
      {"--sensor 41x7", 41, 7, 12, 1},
      {"--sensor 40x8 --bits 16 --camera 8 --model 'DiMAGE 7'", 40, 8, 16, 0},
      {"--sensor 33x5 --bits 16 --camera 100", 33, 5, 16, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ASSERT_EQ(OpenFixture("whole", c.arguments), 0);
    const VekZRect image = input_->GetImageRect();
    ASSERT_EQ(image.right, c.width);
    ASSERT_EQ(image.bottom, c.height);
    EXPECT_EQ(input_->GetColorAddress(), VekZBV2TypeDefine::_COLORADDRESS(c.address));
    ASSERT_EQ(input_->OpenSequentialRead(nullptr, nullptr), 0);
    std::vector<uint16_t> row(static_cast<size_t>(c.width));
    int differ = 0;
    for (int32_t y = 0; y < c.height; ++y) {
      ASSERT_EQ(input_->GetLine(row.data()), 0) << y;
      for (int32_t x = 0; x < c.width; ++x)
        if (row[x] != MrwSample(x, y, c.bits) && differ++ < 5)
          ADD_FAILURE() << x << "," << y << ": " << row[x] << " for " << MrwSample(x, y, c.bits);
    }
    input_->CloseSequentialRead();
    EXPECT_EQ(differ, 0);
  }
}

TEST_F(MrwInput, PackedSpansAtAnyColumnEqualTheSamples) {
  ASSERT_EQ(OpenFixture("spans", "--sensor 41x7"), 0);
  // Two packed samples share three bytes, so an even column starts on a byte and an odd one in the
  // middle of a byte: column 1 begins at bit 12. The spans mix both starts with odd and even
  // lengths, down to single samples, and take the lines out of order.
  const struct {
    int32_t left, right, line;
  } spans[] = {{0, 41, 0}, {1, 41, 3}, {1, 2, 2}, {3, 8, 6}, {4, 9, 5}, {39, 41, 1}, {40, 41, 4}, {7, 30, 2}};
  for (const auto& s : spans) {
    int16_t st = 0;
    const std::vector<uint16_t> got = Span(s.left, s.right, s.line, &st);
    ASSERT_EQ(st, 0) << s.left << ".." << s.right;
    for (int32_t x = s.left; x < s.right; ++x)
      EXPECT_EQ(got[static_cast<size_t>(x - s.left)], MrwSample(x, s.line, 12)) << s.left << ".." << s.right << " at " << x;
  }
  int16_t st = 0;
  Span(40, 42, 0, &st);
  EXPECT_EQ(st, -1);  // beyond the image
  // The columns are valid this time and only the line is too large: rows run from 0 to 6. Just a
  // nonzero status is asked for, not a particular code.
  Span(0, 41, 7, &st);
  EXPECT_NE(st, 0);  // the row after the last lies beyond the file
}

TEST_F(MrwInput, ValidAreaByCameraAndSize) {
  const struct {
    const char* arguments;
    // In the first two rows left is 40 - 36 = 4 and top is half the spare height, rounded down: (8
    // - 5) / 2 = 1. Camera 100 starts at 14, 1 for both sizes, so 30 x 8 would reach 44, 9 before
    // clipping. For camera 1 the cut height is centred, (2000 - 1920) / 2 = 40; camera 2 keeps
    // 1944 lines and gets 28.
    VekZRect valid;
  } cases[] = {
      {"--sensor 40x8 --valid 36x4", VekZRect(4, 2, 40, 6)},
      {"--sensor 40x8 --valid 36x5", VekZRect(4, 1, 40, 6)},
      {"--sensor 40x8 --camera 100 --valid 20x6", VekZRect(14, 1, 34, 7)},
      {"--sensor 40x8 --camera 100 --valid 30x8", VekZRect(14, 1, 40, 8)},  // clipped to the image
      {"--sensor 40x2000 --camera 1 --valid 38x1944", VekZRect(2, 40, 40, 1960)},  // cut to 1920 lines
      {"--sensor 40x2000 --camera 2 --valid 38x1944", VekZRect(2, 28, 40, 1972)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ASSERT_EQ(OpenFixture("valid", c.arguments), 0);
    const VekZRect valid = input_->GetImageValidRect();
    EXPECT_EQ(valid.left, c.valid.left);
    EXPECT_EQ(valid.top, c.valid.top);
    EXPECT_EQ(valid.right, c.valid.right);
    EXPECT_EQ(valid.bottom, c.valid.bottom);
  }
}

TEST_F(MrwInput, WhiteBalanceOfTheCameraSettings) {
  ASSERT_EQ(OpenFixture("wb", "--sensor 40x8"), 0);
  const VekEImageInfo* info = input_->GetImageInfoPtr();
  ASSERT_NE(info, nullptr);
  const VekERawInfo* raw = info->GetRawInfo();
  ASSERT_NE(raw, nullptr);
  // Words 28, 29, 30: 512, 256, 384.
  EXPECT_TRUE(raw->m_bDevelopGainValid);
  EXPECT_DOUBLE_EQ(raw->m_DevelopGain, 1.0);
  EXPECT_TRUE(raw->m_AsShotWB.m_bValid);
  // The gains match the first and third word over the second: 512 / 256 = 2.0 and 384 / 256 = 1.5.
  EXPECT_DOUBLE_EQ(raw->m_AsShotWB.m_GainR, 2.0);
  EXPECT_DOUBLE_EQ(raw->m_AsShotWB.m_GainB, 1.5);
  EXPECT_TRUE(raw->m_bTMCValid);
  EXPECT_EQ(raw->m_TMCValue1, 0);
  EXPECT_TRUE(raw->m_CM[0].m_bValid);
}

TEST_F(MrwInput, RefusedOpens) {
  const std::string path = MrwFixture("refused", "--sensor 40x8");
  ASSERT_FALSE(path.empty());
  // The same generator arguments open with 0 in the white balance test, so each refusal below
  // comes from the one thing changed: the requested format, or the height in a copy of the bytes.
  const std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(path);
  EXPECT_EQ(Open(bytes, VekEImageTypeDefine::_PIXEL_FORMAT(48)), -1);
  std::vector<unsigned char> zeroValid = bytes;
  zeroValid[28] = zeroValid[29] = 0;  // PRD valid height
  EXPECT_EQ(Open(zeroValid), -1);
}

TEST_F(MrwInput, CheckerEntryAnswersAsDirectCalls) {
  const std::string plain = MrwFixture("check", "--sensor 40x8");
  ASSERT_FALSE(plain.empty());
  // The generated MRW file is paired with a file of another raw format, whose row expects false
  // and 0.
  ExpectCheckerAnswersAsDirectCalls<VekEISInputBayerMRW>(
      "MRW", 256,
      {{plain, true, 1, kFileLength},
       {tavrintest::TestDataPath("raw/crw-canon-eos-d30-real.crw"), false, 0, kAnyLength}});
}

}  // namespace

namespace {

TEST_F(MrwInput, RealFileOpensWithItsSizesAndFailsItsCutData) {
  const std::string path = tavrintest::TestDataPath("raw/mrw-minolta-dimage-a2-stripped.mrw");
  TAVRIN_REQUIRE_FILE(path);
  // exiftool: SensorWidth 3272, SensorHeight 2456; the file keeps only its header.
  ASSERT_EQ(Open(tavrintest::ReadFileBytes(path)), 0);
  EXPECT_EQ(input_->GetImageRect().right, 3272);
  EXPECT_EQ(input_->GetImageRect().bottom, 2456);
  int16_t st = 0;
  Span(0, 3272, 0, &st);
  EXPECT_NE(st, 0);
}

}  // namespace
