// The MEF input on generated files (tools/fixtures/make_makernotes.py mef --sensor): the packed
// 12-bit CFA image and the two RGB images against the generator's samples through the level
// table, spans from odd columns over several strips, the valid area, refused opens, and the
// lens-compensation curves the open puts into the raw information.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "RawInputFixtures.h"
#include "TestFiles.h"
#include "TestSkip.h"
#include "VekEISInputBayerMEF.h"
#include "VekEImageInfo.h"
#include "VekEMamiyaLensCompensation.h"
#include "VekERawInfo.h"
#include "VekZStorageMemory.h"

namespace {

// The generator's samples (make_makernotes.py: mef_sample, mef_rgb_sample).
uint16_t MefSample(int32_t x, int32_t y) { return static_cast<uint16_t>((x * 37 + y * 211 + (x * y) % 19 * 5) % 4096); }
// The c and k terms keep channels and sub images apart even at 8 bits: 12345 and 777 leave 57 and
// 9 modulo 256, so a swapped channel or a wrong sub image changes the values.
uint32_t MefRgbSample(int32_t x, int32_t y, int32_t k, int32_t c, int32_t bits) {
  return static_cast<uint32_t>((x * 997 + y * 331 + c * 12345 + k * 777 + (x * y) % 7) % (1 << bits));
}
// The level table of a white level (truncated stretch to 4095, 4095 above it).
uint16_t Level(uint32_t v, uint32_t white) {
  // The comparison with white has to come first: with white 1000 a sample of 4095 would otherwise
  // become 16769. Up to white the fraction is dropped, so 500 of 1000 is 2047.5 and gives 2047.
  return v > white ? 4095 : static_cast<uint16_t>(static_cast<double>(v) * 4095.0 / white);
}

// Opens MEF files that a Python generator writes for each case and compares what the input
// delivers with the sample formulas above. OpenFixture does the whole path: close the old input,
// generate, load the bytes, wrap them in a storage, choose the sub image, open. Sub image 0 is the
// one-sample CFA image, 1 and 2 are the RGB images. Raw looks up the raw information of the input
// opened last, so tests call it again after another open.
class MefInput : public InputEnvForTests {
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
  // The codes -100 for a failed generator and -101 for a refused sub image number differ from the
  // -1 that the refusal tests expect, so a fixture that could not be generated does not pass for a
  // refused open.
  int16_t OpenFixture(const std::string& arguments, int32_t subImage = 0,
                      VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_CHOOSE) {
    // The old input goes first because bytes_ and storage_, on which it was opened, are replaced
    // below.
    if (input_) input_->Close();
    input_.reset();
    const std::string path = RawInputFixtureDir() + "/f.MEF";
    const std::string command = InputGeneratorCommand("make_makernotes.py", path, "mef " + arguments) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return -100;
    bytes_ = tavrintest::ReadFileBytes(path);
    storage_ = std::make_unique<VekZStorageMemory>(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    input_ = std::make_unique<VekEISInputBayerMEF>();
    if (input_->SetIntermediateSubImageNo(subImage) != 0) return -101;
    return input_->Open(storage_.get(), format);
  }
  const VekERawInfo* Raw() {
    const VekEImageInfo* info = input_->GetImageInfoPtr();
    return info ? info->GetRawInfo() : nullptr;
  }
  std::vector<unsigned char> bytes_;
  std::unique_ptr<VekZStorageMemory> storage_;
  std::unique_ptr<VekEISInputBayerMEF> input_;
};

TEST_F(MefInput, WholeImagesEqualTheSamples) {
  const struct {
    const char* arguments;
    int32_t subImage, width, height, white, rgbBits;
  } cases[] = {
      {"--sensor 41x9 --wt-level 4095", 0, 41, 9, 4095, 0},
      {"--sensor 40x6 --wt-level 1000 --rows-per-strip 4 --little", 0, 40, 6, 1000, 0},
      {"--sensor 41x9", 0, 41, 9, 4000, 0},
      {"--sensor 13x5 --wt-level 4095", 1, 13, 5, 4095, 16},
      {"--sensor 13x5 --wt-level 3000 --little --rows-per-strip 2", 2, 13, 5, 3000, 16},
      {"--sensor 13x5 --wt-level 2000 --rgb-bits 8", 1, 13, 5, 2000, 8},
      {"--sensor 13x5 --wt-level 5000 --rgb-bits 8 --little", 2, 13, 5, 4095, 8},  // above 4095: kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.arguments) + " sub image " + std::to_string(c.subImage));
    ASSERT_EQ(OpenFixture(c.arguments, c.subImage, VekEImageTypeDefine::_PIXEL_FORMAT(c.subImage ? 48 : -2)), 0);
    ASSERT_EQ(input_->GetImageRect().right, c.width);
    ASSERT_EQ(input_->GetImageRect().bottom, c.height);
    const int32_t channels = c.subImage ? 3 : 1;
    ASSERT_EQ(input_->OpenSequentialRead(nullptr, nullptr), 0);
    std::vector<uint16_t> row(static_cast<size_t>(c.width * channels));
    int differ = 0;
    for (int32_t y = 0; y < c.height; ++y) {
      ASSERT_EQ(input_->GetLine(row.data()), 0) << y;
      for (int32_t x = 0; x < c.width; ++x)
        for (int32_t ch = 0; ch < channels; ++ch) {
          uint16_t want = 0;
          if (c.subImage == 0) {
            want = Level(MefSample(x, y), c.white);
          } else {
            const uint32_t stored = MefRgbSample(x, y, c.subImage, 2 - ch, c.rgbBits);  // channels reversed
            // Eight-bit samples stretch straight to 4095 and ignore the white level: 100 gives
            // 1605. Sixteen-bit samples are brought to 12 bits first and then go through Level,
            // dropping the fraction twice: 32768 gives 2047, and with white 3000 that gives 2794.
            // Merging the two steps can change results.
            want = c.rgbBits == 8 ? static_cast<uint16_t>(stored * 4095 / 255) : Level(stored * 4095 / 65535, c.white);
          }
          // The counter moves only on a mismatch. Every mismatch counts towards the check below,
          // but only the first five are printed.
          if (row[static_cast<size_t>(x * channels + ch)] != want && differ++ < 5)
            ADD_FAILURE() << x << "," << y << "/" << ch << ": " << row[static_cast<size_t>(x * channels + ch)]
                          << " for " << want;
        }
    }
    input_->CloseSequentialRead();
    EXPECT_EQ(differ, 0);
  }
}

// Two 12-bit samples share three bytes, so a span from an odd column starts in the middle of a
// byte: column 1 begins at bit 12. The nine rows lie in strips of 4, 4 and 1, and the chosen lines
// touch all three.
TEST_F(MefInput, SpansAtAnyColumnEqualTheSamples) {
  ASSERT_EQ(OpenFixture("--sensor 41x9 --rows-per-strip 4 --wt-level 3071"), 0);
  const struct {
    int32_t left, right, line;
  } spans[] = {{0, 41, 0}, {1, 41, 3}, {1, 2, 4}, {3, 8, 6}, {4, 9, 5}, {39, 41, 8}, {40, 41, 1}, {7, 30, 7}};
  for (const auto& s : spans) {
    std::vector<uint16_t> got(static_cast<size_t>(s.right - s.left));
    ASSERT_EQ(input_->GetLineInternal(storage_.get(), got.data(), VekEImageTypeDefine::_PIXEL_FORMAT(17),
                                      input_->GetImageRect(), VekZRect(s.left, 0, s.right, 1), {}, {}, s.line),
              0)
        << s.left << ".." << s.right;
    for (int32_t x = s.left; x < s.right; ++x)
      EXPECT_EQ(got[static_cast<size_t>(x - s.left)], Level(MefSample(x, s.line), 3071)) << s.left << " at " << x;
  }
  std::vector<uint16_t> out(4);
  EXPECT_EQ(input_->GetLineInternal(storage_.get(), out.data(), VekEImageTypeDefine::_PIXEL_FORMAT(17),
                                    input_->GetImageRect(), VekZRect(39, 0, 42, 1), {}, {}, 0),
            -1);  // beyond the image
  EXPECT_EQ(input_->GetLineInternal(storage_.get(), out.data(), VekEImageTypeDefine::_PIXEL_FORMAT(17),
                                    input_->GetImageRect(), VekZRect(0, 0, 4, 1), {}, {}, 12),
            -1);  // beyond the strips
}

// The four numbers are borders in the order top, bottom, left, right: 1,2,3,4 on 40 x 30 gives
// left 3, top 1, right 40 - 4 = 36 and bottom 30 - 2 = 28. A right or bottom border wider than the
// image puts that edge at 0. The RGB image ignores the borders and is valid as a whole.
TEST_F(MefInput, ValidArea) {
  const struct {
    const char* omission;
    int32_t subImage;
    VekZRect valid;
  } cases[] = {
      {"1,2", 0, VekZRect(8, 8, 32, 22)},  // no usable border record: 8 pixels each side
      {"1,2,3,4", 0, VekZRect(3, 1, 36, 28)},
      {"0,0,0,0", 0, VekZRect(0, 0, 40, 30)},
      {"25,1,3,50", 0, VekZRect(3, 25, 0, 29)},  // right clipped to 0 ... then nothing left
      {"2,40,3,4", 0, VekZRect(0, 0, 0, 0)},
      {"250,1,3,4", 0, VekZRect(0, 0, 0, 0)},
      {"1,2,3,4", 1, VekZRect(0, 0, 40, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.omission);
    ASSERT_EQ(OpenFixture(std::string("--sensor 40x30 --omission ") + c.omission, c.subImage,
                          VekEImageTypeDefine::_PIXEL_FORMAT(c.subImage ? 48 : -2)),
              0);
    VekZRect want = c.valid;
    // The table holds the edges as the borders give them; where no area is left, the input must
    // report the default rectangle instead.
    if (want.right <= want.left || want.bottom <= want.top) want = VekZRect();
    const VekZRect got = input_->GetImageValidRect();
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.right, want.right);
    EXPECT_EQ(got.bottom, want.bottom);
  }
}

TEST_F(MefInput, RefusedOpensAndFormats) {
  VekEISInputBayerMEF fresh;
  EXPECT_EQ(fresh.SetIntermediateSubImageNo(3), -1);
  EXPECT_EQ(fresh.SetIntermediateSubImageNo(-1), -1);
  EXPECT_EQ(fresh.GetIntermediateSubImageNo(VekEImageTypeDefine::_SUBIMAGE_KIND(0x10010)), 1);
  EXPECT_EQ(fresh.GetIntermediateSubImageNo(VekEImageTypeDefine::_SUBIMAGE_KIND(0x100000)), 2);
  EXPECT_EQ(fresh.GetIntermediateSubImageNo(VekEImageTypeDefine::_SUBIMAGE_KIND(0x20)), -1);

  // A CFA image stated as 8 or 16 bits would be read as three-sample RGB data: refused.
  EXPECT_EQ(OpenFixture("--sensor 40x30 --cfa-bits 16"), -1);
  EXPECT_EQ(OpenFixture("--sensor 40x30 --cfa-bits 8"), -1);
  // The request must fit the sub image: 48 is refused for the CFA image and 17 for an RGB one.
  EXPECT_EQ(OpenFixture("--sensor 40x30", 0, VekEImageTypeDefine::_PIXEL_FORMAT(48)), -1);
  EXPECT_EQ(OpenFixture("--sensor 40x30", 1, VekEImageTypeDefine::_PIXEL_FORMAT(17)), -1);
  // An RGB image asked for with -2 is served as three samples a pixel.
  ASSERT_EQ(OpenFixture("--sensor 40x30", 2, VekEImageTypeDefine::PF_CHOOSE), 0);
  EXPECT_EQ(static_cast<int32_t>(input_->GetPixelFormat()), 48);
  ASSERT_EQ(OpenFixture("--sensor 40x30", 0, VekEImageTypeDefine::PF_CHOOSE), 0);
  EXPECT_EQ(static_cast<int32_t>(input_->GetPixelFormat()), 17);
  EXPECT_EQ(input_->GetColorAddress(), VekZBV2TypeDefine::_COLORADDRESS(0));
}

TEST_F(MefInput, RawInformationFromTheMakerNote) {
  ASSERT_EQ(OpenFixture("--sensor 40x30"), 0);
  const VekERawInfo* raw = Raw();
  ASSERT_NE(raw, nullptr);
  EXPECT_TRUE(raw->m_bDevelopGainValid && raw->m_AsShotWB.m_bValid);
  EXPECT_TRUE(raw->m_bBlackLevelValid);
  EXPECT_EQ(raw->m_BlackLevel[3], 0);
  // Exif colour space 1: sRGB develop, entry 0 is the first matrix of quality 0.
  EXPECT_EQ(raw->m_DevelopColorSpace, 0);
  // The index does two jobs: it steps through nine matrices for the valid flag, and through the
  // nine elements of matrices 0 and 7, which must be equal.
  for (int i = 0; i < 9; ++i) {
    EXPECT_TRUE(raw->m_CM[i].m_bValid) << i;
    EXPECT_EQ(raw->m_CM[0].m_Matrix[i], raw->m_CM[7].m_Matrix[i]) << i;
  }
  EXPECT_TRUE(raw->m_ExtraMatrix[2].m_bValid);
  EXPECT_TRUE(raw->m_bHotPixelModeValid);
  EXPECT_TRUE(raw->m_bCromaNRLevelValid);
  EXPECT_TRUE(raw->m_bNonlinear1Valid && raw->m_bNonlinear2Valid && raw->m_bNonlinear3Valid);
  EXPECT_EQ(raw->m_Nonlinear1.m_LineB.GetCount(), 4096);
}

// The lens curves in the raw information are those of the lens block at the shot's aperture:
// ApertureValue, else 2 log2 of the f-number, else 3.
TEST_F(MefInput, LensCompensationAtTheShotsAperture) {
  uint8_t block[kMamiyaLensDataBytes];
  std::string hex;
  for (int i = 0; i < kMamiyaLensDataBytes; ++i) {
    block[i] = static_cast<uint8_t>(i * 73 + 29);
    char two[3];
    std::snprintf(two, sizeof two, "%02x", block[i]);
    hex += two;
  }
  // 2 log2(5.6) is about 4.97. With both values given ApertureValue wins: 5.0, where the f-number
  // 2.8 would give about 2.97. An ApertureValue of 0 counts as absent and falls to 3.
  const struct {
    std::string arguments;
    double aperture;
  } cases[] = {
      {"--aperture 4.5", 4.5},
      {"--fnumber 5.6", 2.0 * std::log2(5.6)},
      {"--aperture 5 --fnumber 2.8", 5.0},
      {"", 3.0},
      {"--aperture 0", 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ASSERT_EQ(OpenFixture("--sensor 20x20 --lens " + hex + " " + c.arguments), 0);
    const VekERawInfo* raw = Raw();
    ASSERT_NE(raw, nullptr);
    ASSERT_TRUE(raw->m_bShadingValid && raw->m_bDistortionValid && raw->m_bAberrationValid);
    // Only the aperture is set; the rest stays at the structure's defaults. The table has room for
    // 8 curves of 256 x, y pairs, 8 * 512 = 4096 values, so a larger default point count would
    // write past its end.
    s_convertcondition cond;
    cond.aperture = c.aperture;
    std::vector<double> table(4096);
    get_lenscompensation_data(&cond, block, table.data());
    ASSERT_EQ(raw->m_Distortion2.GetCount(), 256);
    ASSERT_EQ(raw->m_Shading[2].GetCount(), 256);
    // A step of 15 reaches both ends, as 17 * 15 = 255. Curve c starts at c * 512, with x at 2 * i
    // and y right after it: the distortion curves are 0 and 3, aberration entry 1 is curve 6 and
    // shading entry 2 is curve 7.
    for (int i = 0; i < 256; i += 15) {
      EXPECT_EQ(raw->m_Distortion1[i].x, table[2 * i]);
      EXPECT_EQ(raw->m_Distortion1[i].y, table[2 * i + 1]);
      EXPECT_EQ(raw->m_Distortion2[i].y, table[3 * 512 + 2 * i + 1]);
      EXPECT_EQ(raw->m_Shading[2].GetPoints()[i].y, table[7 * 512 + 2 * i + 1]) << i;
      EXPECT_EQ(raw->m_Aberration[1].GetPoints()[i].y, table[6 * 512 + 2 * i + 1]) << i;
    }
  }
  // A block shorter than 20 bytes leaves the three items as they were.
  ASSERT_EQ(OpenFixture("--sensor 20x20 --lens 0102030405"), 0);
  // OpenFixture made a new input, so the flags set by the opens in the loop do not carry over.
  EXPECT_FALSE(Raw()->m_bShadingValid || Raw()->m_bDistortionValid || Raw()->m_bAberrationValid);
}

}  // namespace
