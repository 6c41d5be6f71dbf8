// The ARW Bayer input on generated files (tools/fixtures/make_makernotes.py arw): the fixed
// valid area, the white balance of the WBG record or 1.0 without one, formats, rows from the
// decompressor, a full-size sensor against dcraw, sub-images, the refused truncated ZV-E10
// file and the checker entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "RawInputFixtures.h"
#include "SonyTestEncoder.h"
#include "TestCommands.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekEISInputBayerARW.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZStorageMemory.h"

namespace {

// A file of the maker-note generator; its path, empty on failure.
std::string ArwFixture(const std::string& name, const std::string& arguments) {
  const std::string path = RawInputFixtureDir() + "/" + name + ".ARW";
  const std::string command = InputGeneratorCommand("make_makernotes.py", path, "arw " + arguments) + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 ? path : std::string();
}

class ArwInput : public InputEnvForTests {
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
  int16_t Open(const std::vector<unsigned char>& bytes,
               VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_CHOOSE) {
    bytes_ = bytes;
    storage_ = std::make_unique<VekZStorageMemory>(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    input_ = std::make_unique<VekEISInputBayerARW>();
    return input_->Open(storage_.get(), format);
  }
  std::vector<unsigned char> bytes_;
  std::unique_ptr<VekZStorageMemory> storage_;
  std::unique_ptr<VekEISInputBayerARW> input_;
};

// The generator's sensor samples (make_makernotes.py: arw_sample).
uint16_t ArwSample(int32_t x, int32_t y) { return static_cast<uint16_t>((x * 37 + y * 101 + (x * y) % 17 * 13) % 4096); }

// Coded sensor data of even and odd heights read through the input equal the samples they
// were coded from.
TEST_F(ArwInput, CodedSensorDataEqualTheSamples) {
  const struct {
    int32_t width, height;
  } sizes[] = {{64, 32}, {40, 17}};
  for (const auto& size : sizes) {
    const std::string path = ArwFixture("coded", "--coded " + std::to_string(size.width) + "x" + std::to_string(size.height));
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(Open(tavrintest::ReadFileBytes(path)), 0);
    const VekZRect image = input_->GetImageRect();
    ASSERT_EQ(image.right, size.width);
    ASSERT_EQ(image.bottom, size.height);
    // The valid area stays the camera's, whatever the raw size.
    EXPECT_EQ(input_->GetImageValidRect().right, 3876);
    ASSERT_EQ(input_->OpenSequentialRead(nullptr, nullptr), 0);
    std::vector<uint16_t> row(size.width);
    int64_t differ = 0;
    for (int32_t y = 0; y < size.height; ++y) {
      ASSERT_EQ(input_->GetLine(row.data()), 0) << y;
      // Rows never coded (the odd ones of an odd height) and the last row, which the coding
      // leaves out as dcraw's reading does.
      if ((size.height % 2 && y % 2) || y == size.height - 1) continue;
      for (int32_t x = 0; x < size.width; ++x)
        if (row[x] != ArwSample(x, y) && differ++ < 5) ADD_FAILURE() << x << "," << y << ": " << row[x];
    }
    input_->CloseSequentialRead();
    EXPECT_EQ(differ, 0);
    input_->Close();
    input_.reset();
  }
}

// A full-size sensor of the camera (3880 x 2600, coded here: the generator takes the coded
// data) in the form dcraw reads, the IFD 0 of the camera's files (its preview's width 3872
// and the MRI block as private data): every sample equals the one it was coded from and
// dcraw's. dcraw reads that sensor one column wider (3881) and one row shorter: the first
// coded column, our rightmost, is its column 3880, so our column x is its column x + 1, and
// its column 0 is decoded from the bytes behind our data. The pattern is dcraw's, moved by
// that column.
TEST_F(ArwInput, FullSizeSensorEqualsTheSamplesAndDcraw) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  constexpr int32_t kWidth = 3880, kHeight = 2600;
  std::vector<uint16_t> samples(static_cast<size_t>(kWidth) * kHeight);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) samples[static_cast<size_t>(y) * kWidth + x] = ArwSample(x, y);
  tavrintest::SonyTestEncoder encoder;
  encoder.Image(samples, kWidth, kHeight);
  // Zero differences behind the data for the column dcraw reads beyond it (3 bits a row).
  const std::vector<uint8_t> coded = encoder.Finish(kHeight);
  const std::string strip = RawInputFixtureDir() + "/full.coded";
  ASSERT_TRUE(tavrintest::WriteFileBytes(strip, coded));
  const std::string path = ArwFixture("full", "--coded 3880x2600 --as-camera --strip '" + strip + "'");
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(Open(tavrintest::ReadFileBytes(path)), 0);
  const VekZRect image = input_->GetImageRect();
  ASSERT_EQ(image.right, kWidth);
  ASSERT_EQ(image.bottom, kHeight);
  std::vector<uint16_t> ours(samples.size());
  ASSERT_EQ(input_->OpenSequentialRead(nullptr, nullptr), 0);
  for (int32_t y = 0; y < kHeight; ++y) ASSERT_EQ(input_->GetLine(ours.data() + static_cast<size_t>(y) * kWidth), 0) << y;
  input_->CloseSequentialRead();

  int dw = 0, dh = 0;
  std::vector<uint16_t> theirs;
  ASSERT_TRUE(RawInputDcrawSamples(path, &dw, &dh, &theirs));
  ASSERT_EQ(dw, kWidth + 1);
  ASSERT_EQ(dh, kHeight - 1);
  int64_t fromDcraw = 0, fromSamples = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const uint16_t v = ours[static_cast<size_t>(y) * kWidth + x];
      // The last row: never coded into the image (the decompressor leaves it as dcraw does).
      if (y < kHeight - 1) fromSamples += v != ArwSample(x, y);
      if (y < dh && v != theirs[static_cast<size_t>(y) * dw + x + 1] && fromDcraw++ < 5)
        ADD_FAILURE() << x << "," << y << ": " << v << " against dcraw's " << theirs[static_cast<size_t>(y) * dw + x + 1];
    }
  }
  EXPECT_EQ(fromSamples, 0);
  EXPECT_EQ(fromDcraw, 0);

  bool ok = false;
  const std::string text = tavrintest::CommandOutput("dcraw -i -v '" + path + "' 2>/dev/null", &ok);
  ASSERT_TRUE(ok);
  EXPECT_NE(text.find("Camera: Sony DSLR-A100"), std::string::npos) << text;
  EXPECT_NE(text.find("Filter pattern: GR/BG"), std::string::npos) << text;
  // GR/BG (address 1) from dcraw's column 0; ours starts at its column 1: 1 XOR 1.
  EXPECT_EQ(input_->GetColorAddress(), VekZBV2TypeDefine::_COLORADDRESS(1 ^ 1));
}

TEST_F(ArwInput, OpensWithFixedValidAreaAndWhiteBalance) {
  const std::string path = ArwFixture("plain", "--coded 5616x8");
  ASSERT_FALSE(path.empty());
  const std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(path);
  EXPECT_EQ(Open(bytes, VekEImageTypeDefine::_PIXEL_FORMAT(48)), -1);
  input_.reset();
  ASSERT_EQ(Open(bytes), 0);
  EXPECT_EQ(input_->GetObjectType(), 2140);
  EXPECT_EQ(input_->GetPixelFormat(), VekEImageTypeDefine::_PIXEL_FORMAT(17));
  const VekZRect image = input_->GetImageRect();
  EXPECT_EQ(image.right, 5616);  // the PRD record's size, not the valid area's
  EXPECT_EQ(image.bottom, 8);
  const VekZRect valid = input_->GetImageValidRect();
  EXPECT_EQ(valid.left, 4);
  EXPECT_EQ(valid.top, 4);
  EXPECT_EQ(valid.right, 3876);
  EXPECT_EQ(valid.bottom, 2596);
  const _VEKZPIXEL64 top = input_->GetPixelMaxValue();
  EXPECT_EQ(top.r, 4095);
  EXPECT_EQ(top.a, 4095);
  const VekERawInfo* raw = input_->GetImageInfoPtr()->GetRawInfo();
  ASSERT_NE(raw, nullptr);
  // Levels 0x300 / (64 << 1) over 0x100 / 64, and 0x800 / (64 << 2) over 0x100 / 64.
  EXPECT_DOUBLE_EQ(raw->m_AsShotWB.m_GainR, 1.5);
  EXPECT_DOUBLE_EQ(raw->m_AsShotWB.m_GainB, 2.0);
  EXPECT_TRUE(raw->m_AsShotWB.m_bValid);
  EXPECT_TRUE(raw->m_CM[0].m_bValid);
  EXPECT_DOUBLE_EQ(raw->m_CM[0].m_Matrix[0], 1.0);
  EXPECT_DOUBLE_EQ(raw->m_CM[0].m_Matrix[1], 0.0);

  // Rows in any order from the one decoded image.
  std::vector<uint16_t> a(16), b(16);
  const VekZRect span(8, 0, 24, 1);
  ASSERT_EQ(input_->GetLineInternal(storage_.get(), a.data(), VekEImageTypeDefine::_PIXEL_FORMAT(17), image, span, {},
                                    {}, 7),
            0);
  ASSERT_EQ(input_->GetLineInternal(storage_.get(), b.data(), VekEImageTypeDefine::_PIXEL_FORMAT(17), image, span, {},
                                    {}, 3),
            0);
  EXPECT_EQ(input_->GetLineInternal(storage_.get(), b.data(), VekEImageTypeDefine::_PIXEL_FORMAT(17), image, span, {},
                                    {}, image.bottom),
            -1);

  // The thumbnail of IFD 1; a kind outside both masks gives nothing.
  VekZObjContainer<VekEImageServer> thumb = input_->CreateSubImageIS(VekEImageTypeDefine::_SUBIMAGE_KIND(0x1), 0);
  ASSERT_NE(thumb.PeekContents(), nullptr);
  EXPECT_GT(thumb.PeekContents()->GetImageRect().right, 0);
  VekZObjContainer<VekEImageServer> none = input_->CreateSubImageIS(VekEImageTypeDefine::_SUBIMAGE_KIND(0x1000), 0);
  EXPECT_EQ(none.PeekContents(), nullptr);
}

TEST_F(ArwInput, RefusedFiles) {
  const std::string path = tavrintest::TestDataPath("raw/arw-sony-zv-e10-truncated.arw");
  TAVRIN_REQUIRE_FILE(path);
  EXPECT_NE(Open(tavrintest::ReadFileBytes(path)), 0);
  input_.reset();
  // The generated file cut before its raw data: the offset lies beyond the end.
  const std::string plain = ArwFixture("cut", "");
  ASSERT_FALSE(plain.empty());
  std::vector<unsigned char> bytes = tavrintest::ReadFileBytes(plain);
  VekZStorageMemory whole(bytes.data(), static_cast<uint32_t>(bytes.size()));
  VekEISInputBayerARW probe;
  uint64_t length = 0;
  ASSERT_NE(probe.FukkatsuCheckSelf(whole, length), 0);
  ASSERT_EQ(length, bytes.size());  // the valid length ends with the raw data
  bytes.resize(bytes.size() - 512);
  EXPECT_NE(Open(bytes), 0);
}

TEST_F(ArwInput, CheckerEntryAnswersAsDirectCalls) {
  const std::string plain = ArwFixture("check", "");
  ASSERT_FALSE(plain.empty());
  ExpectCheckerAnswersAsDirectCalls<VekEISInputBayerARW>(
      "ARW", 512,
      {{plain, true, 1, kAnyLength},
       {tavrintest::TestDataPath("raw/arw-sony-zv-e10-truncated.arw"), false, 0, kAnyLength},
       {tavrintest::TestDataPath("raw/crw-canon-eos-d30-real.crw"), false, 0, kAnyLength}});
}

}  // namespace
