// The RAF input on generated files (tools/fixtures/make_makernotes.py raf --sensor): plain and
// bzip2 blocks, one and two samples a site, against the generator's samples; the values of the
// rotated and the 0x3922xx families, layouts, refused blocks, and the real S5Pro file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "RawInputFixtures.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekEISInputBayerRAF.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZStorageMemory.h"

namespace {

// The generator's samples (make_makernotes.py: raf_sample, raf_sample2).
uint16_t RafSample(int32_t x, int32_t y) { return static_cast<uint16_t>((x * 131 + y * 71 + (x * y) % 17 * 3) % 16384); }
uint16_t RafSample2(int32_t x, int32_t y) { return static_cast<uint16_t>((RafSample(x, y) * 3 + 1000) % 16384); }

class RafInput : public InputEnvForTests {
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
  std::vector<unsigned char> Fixture(const std::string& arguments) {
    const std::string path = RawInputFixtureDir() + "/f.RAF";
    const std::string command = InputGeneratorCommand("make_makernotes.py", path, "raf " + arguments) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    return tavrintest::ReadFileBytes(path);
  }
  int16_t Open(const std::vector<unsigned char>& bytes,
               VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_CHOOSE) {
    if (input_) input_->Close();
    input_.reset();
    if (bytes.empty()) return -100;
    bytes_ = bytes;
    storage_ = std::make_unique<VekZStorageMemory>(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    input_ = std::make_unique<VekEISInputBayerRAF>();
    return input_->Open(storage_.get(), format);
  }
  int16_t Line(int32_t line, int32_t format, std::vector<uint16_t>* out) {
    const VekZRect image = input_->GetImageRect();
    out->assign(static_cast<size_t>(image.right) * (format == 47 ? 3 : 1), 0xABCD);
    return input_->GetLineInternal(storage_.get(), out->data(), VekEImageTypeDefine::_PIXEL_FORMAT(format), image,
                                   VekZRect(0, 0, image.right, 1), {}, {}, line);
  }
  std::vector<unsigned char> bytes_;
  std::unique_ptr<VekZStorageMemory> storage_;
  std::unique_ptr<VekEISInputBayerRAF> input_;
};

TEST_F(RafInput, WholeImagesEqualTheSamples) {
  const struct {
    const char* arguments;
    int32_t width, height, format;
  } cases[] = {
      {"--sensor 24x10", 24, 10, 17},
      {"--sensor 64x40 --bzip2", 64, 40, 17},  // compressed as its block is shorter than 2 x W x H
      {"--sensor 17x6 --extended", 17, 6, 47},
      {"--sensor 17x6 --extended --bzip2 --compat FF392200", 17, 6, 47},
      {"--sensor 20x5 --compat FF392001 --bzip2 --extended", 20, 5, 47},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ASSERT_EQ(Open(Fixture(c.arguments)), 0);
    ASSERT_EQ(static_cast<int32_t>(input_->GetPixelFormat()), c.format);
    ASSERT_EQ(input_->GetImageRect().right, c.width);
    ASSERT_EQ(input_->GetImageRect().bottom, c.height);
    int differ = 0;
    std::vector<uint16_t> row;
    for (int32_t y = c.height - 1; y >= 0; --y) {  // any order
      ASSERT_EQ(Line(y, c.format, &row), 0) << y;
      for (int32_t x = 0; x < c.width; ++x) {
        const bool sr = c.format == 47;
        const uint16_t a = row[static_cast<size_t>(sr ? 3 * x : x)];
        if (a != RafSample(x, y) && differ++ < 5) ADD_FAILURE() << x << "," << y << ": " << a;
        if (sr && (row[3 * x + 1] != RafSample2(x, y) || row[3 * x + 2] != 0xABCD) && differ++ < 5)
          ADD_FAILURE() << x << "," << y << ": " << row[3 * x + 1] << " " << row[3 * x + 2];
      }
    }
    EXPECT_EQ(differ, 0);
  }
}

TEST_F(RafInput, FamiliesAndLayouts) {
  // The rotated family: orientation 6, maximum 3723, black 127, its valid and active areas.
  ASSERT_EQ(Open(Fixture("--sensor 80x60")), 0);
  EXPECT_EQ(input_->GetImageInfoPtr()->GetOrientation(), 6);
  // 3723, lowered by the Bayer base for the develop gain 4 (factor 0.85), the gain with it.
  EXPECT_EQ(input_->GetPixelMaxValue().g, 3165);
  const VekERawInfo* raw = input_->GetImageInfoPtr()->GetRawInfo();
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->m_BlackLevel[2], 127);
  EXPECT_DOUBLE_EQ(raw->m_AsShotWB.m_GainR, 600 * 0.91 / 300);
  // Margins top 2, left 4, inner 56 x 72: (2 x 2 - 3, 4 / 2 + 6, + 2 x 56, + 72 / 2).
  EXPECT_EQ(input_->GetImageValidRect().left, 1);
  EXPECT_EQ(input_->GetImageValidRect().top, 8);
  EXPECT_EQ(input_->GetImageValidRect().right, 113);
  EXPECT_EQ(input_->GetImageValidRect().bottom, 44);
  EXPECT_EQ(input_->GetCFALayout(), 3);
  EXPECT_EQ(input_->GetAspectType(), 10);
  EXPECT_DOUBLE_EQ(raw->m_DevelopGain, 4.0 * 0.85);  // 4 without a second block
  // The 0x3922xx family with a second block.
  ASSERT_EQ(Open(Fixture("--sensor 80x60 --compat FF392200 --extended")), 0);
  EXPECT_EQ(input_->GetImageInfoPtr()->GetOrientation(), 1);
  EXPECT_EQ(input_->GetPixelMaxValue().g, 15553);
  raw = input_->GetImageInfoPtr()->GetRawInfo();
  EXPECT_EQ(raw->m_BlackLevel[2], 0);
  EXPECT_EQ(input_->GetImageValidRect().left, 5);
  EXPECT_EQ(input_->GetImageValidRect().right, 5 + 72);
  EXPECT_DOUBLE_EQ(raw->m_AsShotWB.m_GainB, 500.0 / 310);
  EXPECT_FALSE(raw->m_WBPreset[0].m_WB.m_bValid);  // the light-source switch is off
  EXPECT_TRUE(raw->m_WBPreset[VekERawInfo::WBP_SR2].m_WB.m_bValid);
  EXPECT_DOUBLE_EQ(raw->m_WBPreset[VekERawInfo::WBP_SR2].m_WB.m_GainR, (400 / 210.0) / (640 / 410.0));
  EXPECT_DOUBLE_EQ(raw->m_DevelopGain, 1.0);
  EXPECT_DOUBLE_EQ(raw->m_AsShotGain2, 4.0);  // dynamic-range setting 2 (S5Pro)
  // Layouts by bytes for a body other than the S5Pro.
  const struct {
    const char* bytes;
    int32_t layout;
    int16_t line;
  } layouts[] = {{"0,1,2,1", 3, 0}, {"0x80,0x81,0x82,0x83", 5, 0}, {"1,2,3,4", 5, -1}};
  for (const auto& l : layouts) {
    SCOPED_TRACE(l.bytes);
    ASSERT_EQ(Open(Fixture(std::string("--sensor 8x4 --model 'FinePix E900' --layout-bytes ") + l.bytes)), 0);
    EXPECT_EQ(input_->GetCFALayout(), l.layout);
    std::vector<uint16_t> row;
    EXPECT_EQ(Line(1, 17, &row), l.line);
  }
  EXPECT_EQ(Open(Fixture("--sensor 8x4"), VekEImageTypeDefine::_PIXEL_FORMAT(47)), -1);  // no second block
}

// Blocks that cannot hold a stream or reach beyond the file fail before memory is taken for
// them; a size whose plain block would need 2 x W x H bytes beyond 32 bits is compressed.
TEST_F(RafInput, RefusedBlocks) {
  std::vector<unsigned char> bytes = Fixture("--sensor 64x40 --bzip2");
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(Open(bytes), 0);
  const int32_t offset = input_->m_RawOffset, length = input_->m_RawLength;
  std::vector<uint16_t> row;
  const auto setLength = [&](std::vector<unsigned char>* b, uint32_t v) {
    (*b)[104] = static_cast<unsigned char>(v >> 24);
    (*b)[105] = static_cast<unsigned char>(v >> 16);
    (*b)[106] = static_cast<unsigned char>(v >> 8);
    (*b)[107] = static_cast<unsigned char>(v);
  };
  std::vector<unsigned char> shortBlock = bytes;
  setLength(&shortBlock, 4);
  ASSERT_EQ(Open(shortBlock), 0);
  EXPECT_EQ(Line(0, 17, &row), -1);
  EXPECT_EQ(input_->m_Plane.GetPtr(), nullptr);
  std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + offset + length - 1);
  ASSERT_EQ(Open(cut), 0);
  EXPECT_EQ(Line(0, 17, &row), -1);
  EXPECT_EQ(input_->m_Plane.GetPtr(), nullptr);
  // A damaged stream fails, and so does the next request, which tries again.
  std::vector<unsigned char> damaged = bytes;
  damaged[static_cast<size_t>(offset + 20)] ^= 0x55;
  ASSERT_EQ(Open(damaged), 0);
  EXPECT_EQ(Line(0, 17, &row), -1);
  EXPECT_EQ(Line(0, 17, &row), -1);
  // 65535 x 65535 sites: 2 x W x H is beyond 32 bits; the short block is compressed and fails.
  std::vector<unsigned char> huge = Fixture("--sensor 24x10");
  const unsigned char size[] = {0x01, 0x00, 0x00, 0x04, 0x00, 10, 0x00, 24};
  const auto at = std::search(huge.begin(), huge.end(), std::begin(size), std::end(size));
  ASSERT_NE(at, huge.end());
  std::memset(&*(at + 4), 0xFF, 4);
  ASSERT_EQ(Open(huge), 0);
  EXPECT_EQ(input_->m_CompressType, 1);
  EXPECT_EQ(Line(0, 17, &row), -1);
}

TEST_F(RafInput, RealS5ProOpensAndFailsItsCutData) {
  const std::string path = tavrintest::TestDataPath("raw/raf-fujifilm-s5pro-stripped.raf");
  TAVRIN_REQUIRE_FILE(path);
  // exiftool: RawImageFullSize 4352x1444, FujiLayout 1 2 1 0 (the S5Pro takes layout 0).
  ASSERT_EQ(Open(tavrintest::ReadFileBytes(path)), 0);
  EXPECT_EQ(input_->GetImageRect().right, 4352);
  EXPECT_EQ(input_->GetImageRect().bottom, 1444);
  EXPECT_EQ(static_cast<int32_t>(input_->GetPixelFormat()), 47);
  EXPECT_EQ(input_->GetCFALayout(), 3);
  std::vector<uint16_t> row;
  EXPECT_NE(Line(0, 47, &row), 0);
}

}  // namespace
