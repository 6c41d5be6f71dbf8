// The general-purpose Bayer input over raw data described by the caller: row strides,
// sample encodings, scaling into 0 .. 4095 with its clamp, the valid area, the raw
// information it fills and the descriptions it refuses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "VekEISInputBayerGP.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZStorageMemory.h"
#include "VekZString.h"
#include "VekZTiffExif.h"

namespace {

using GP = VekEISInputBayerGP;

// Runs the general-purpose input on byte buffers built in memory, so that expected samples can be
// worked out by hand. Make wraps the bytes in a storage and describes them to a new input, Open
// opens that input on the storage, and Read gathers a window of rows into one vector and reports
// the first non-zero status. The calls must come in that order. A test that calls Make again
// closes the input first, because Make replaces the buffer that the old storage was given.
class GpInput : public InputEnvForTests {
 protected:
  void TearDown() override {
    if (input_) input_->Close();
    input_.reset();
    InputEnvForTests::TearDown();
  }
  // A storage of the given bytes and an input described by the arguments.
  void Make(std::vector<unsigned char> bytes, int32_t offset, int32_t width, int32_t height, int32_t pixelFormat,
            int32_t maxValue, int32_t stride, const _VEKZRECT* valid = nullptr) {
    bytes_ = std::move(bytes);
    // Keeps data() from being null and the size from being zero when a test passes no bytes.
    if (bytes_.empty()) bytes_.push_back(0);
    storage_ = std::make_unique<VekZStorageMemory>(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
    input_ = std::make_unique<GP>();
    const uint16_t levels[4] = {64, 65, 66, 67};
    input_->SetFileData(offset, width, height, static_cast<GP::_RAWPIXEL_FORMAT>(pixelFormat),
                        VekZBV2TypeDefine::CA_GINB, levels, maxValue, valid, stride, 36.0, 50.0, 75.0);
  }
  int16_t Open(VekEImageTypeDefine::_PIXEL_FORMAT format = VekEImageTypeDefine::PF_CHOOSE) {
    return input_->Open(storage_.get(), format);
  }
  std::vector<uint16_t> Read(const _VEKZRECT& rect, int16_t* status) {
    std::vector<uint16_t> out;
    *status = input_->OpenSequentialRead(&rect, nullptr);
    if (*status != 0) return out;
    std::vector<uint16_t> row(static_cast<size_t>(rect.right - rect.left));
    // GetLine takes no row number: rows come in order from the top of the window, and y only
    // counts the calls.
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      *status = input_->GetLine(row.data());
      if (*status != 0) break;
      out.insert(out.end(), row.begin(), row.end());
    }
    // Reached after a failed row too, so the same input can start another read, as the
    // packed-encoding test does.
    input_->CloseSequentialRead();
    return out;
  }
  std::vector<unsigned char> bytes_;
  std::unique_ptr<VekZStorageMemory> storage_;
  std::unique_ptr<GP> input_;
};

// A stride of zero or less asks for the default, the bytes of one row rounded up: 3001 samples at
// 1.5 bytes are 4501.5, hence 4502, and at 1.6 bytes 4801.6, hence 4802. An unknown encoding, or a
// width whose double passes the signed 32-bit limit, leaves 0. SetFileData returns 0 even then;
// for the unknown encoding the refusal comes later, from Open.
TEST(GpInputDescription, RowStrideDefaultsPerEncodingAndValidAreaDefaultsToImage) {
  const struct {
    int32_t format, width, stride, expected;
  } cases[] = {
      {4096, 3000, 0, 6000}, {4097, 7, -3, 14}, {2048, 5, 0, 5},     {3072, 3001, 0, 4502}, {3073, 3001, 0, 4502},
      {3074, 2, 0, 3},       {3076, 3001, 0, 4802}, {1234, 100, 0, 0}, {4096, 3000, 6400, 6400},
      {4096, 0x7FFFFFFF, 0, 0},  // twice the width does not fit
  };
  for (const auto& c : cases) {
    GP gp;
    EXPECT_EQ(gp.SetFileData(0, c.width, 20, static_cast<GP::_RAWPIXEL_FORMAT>(c.format), VekZBV2TypeDefine::CA_R,
                             nullptr, 4095, nullptr, c.stride, 0, 0, 0),
              0);
    EXPECT_EQ(gp.m_RowStride, c.expected) << c.format << " " << c.width;
    EXPECT_EQ(gp.GetImageValidRect(), VekZRect(0, 0, c.width, 20));
  }
}

// A sample becomes sample * 4095 / maxValue with the fraction dropped: 1000 of 4000 is 1023.75 and
// gives 1023. The upper clamp is the 16-bit limit, not 4095, so a sample above its maximum can
// leave the 12-bit range. A maximum of -1 still opens; 3000 then becomes -12285000, which is cut
// to 0.
TEST_F(GpInput, SixteenBitSamplesScaleIntoTheRawRangeWithTheirClamp) {
  const struct {
    int32_t sample, maxValue, expected;
  } cases[] = {
      {65535, 4000, 65535},  // 67091 clamps, never wraps
      {16383, 16383, 4095}, {4095, 4095, 4095}, {1234, 4095, 1234}, {1000, 4000, 1023},
      {0, 4000, 0},         {3000, -1, 0},  // a negative result gives 0
  };
  for (const int32_t format : {4096, 4097}) {
    for (const auto& c : cases) {
      const bool little = format == 4096;
      // Format 4096 stores the low byte first and 4097 the high byte; both must give the same
      // value.
      std::vector<unsigned char> bytes = {static_cast<unsigned char>(little ? c.sample : c.sample >> 8),
                                          static_cast<unsigned char>(little ? c.sample >> 8 : c.sample)};
      Make(bytes, 0, 1, 1, format, c.maxValue, 0);
      ASSERT_EQ(Open(), 0);
      int16_t st = -9;
      const std::vector<uint16_t> got = Read({0, 0, 1, 1}, &st);
      ASSERT_EQ(st, 0);
      EXPECT_EQ(got.at(0), c.expected) << format << " " << c.sample << " / " << c.maxValue;
      input_->Close();
    }
  }
}

TEST_F(GpInput, WindowsReadThroughOffsetAndStrideInEachEncoding) {
  // 5 x 4 samples, sample (x, y) = 100 y + 10 x + 3, after a 7-byte header, rows padded.
  const int32_t w = 5, h = 4, offset = 7;
  for (const int32_t format : {2048, 4096, 4097}) {
    const int32_t bytesPer = format == 2048 ? 1 : 2;
    // Three bytes of padding make the stride differ from the default, 13 against 10 for two-byte
    // samples. Sample (1, 1) then starts at byte 7 + 13 + 2 = 22.
    const int32_t stride = w * bytesPer + 3;
    std::vector<unsigned char> bytes(offset + stride * h, 0xEE);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const int32_t v = 100 * y + 10 * x + 3;
        unsigned char* at = &bytes[offset + y * stride + x * bytesPer];
        if (format == 2048) {
          at[0] = static_cast<unsigned char>(v & 0xFF);
        } else if (format == 4096) {
          at[0] = static_cast<unsigned char>(v);
          at[1] = static_cast<unsigned char>(v >> 8);
        } else {
          at[0] = static_cast<unsigned char>(v >> 8);
          at[1] = static_cast<unsigned char>(v);
        }
      }
    // A maximum of 4095 makes the scale 1, so the samples come back unchanged.
    Make(bytes, offset, w, h, format, 4095, stride);
    ASSERT_EQ(Open(), 0) << format;
    int16_t st = -9;
    const std::vector<uint16_t> got = Read({1, 1, 4, 4}, &st);
    ASSERT_EQ(st, 0) << format;
    std::vector<uint16_t> want;
    for (int32_t y = 1; y < 4; ++y)
      for (int32_t x = 1; x < 4; ++x)
        want.push_back(static_cast<uint16_t>(format == 2048 ? ((100 * y + 10 * x + 3) & 0xFF) : 100 * y + 10 * x + 3));
    EXPECT_EQ(got, want) << format;
    input_->Close();
  }
}

TEST_F(GpInput, OpenFillsTheContainerRawInformationAndShading) {
  Make(std::vector<unsigned char>(8 * 6 * 2), 0, 8, 6, 4096, 4095, 0);
  ASSERT_EQ(Open(), 0);
  EXPECT_EQ(input_->GetObjectType(), 2400);
  EXPECT_EQ(input_->GetColorAddress(), VekZBV2TypeDefine::CA_GINB);
  EXPECT_EQ(input_->GetImageRect(), VekZRect(0, 0, 8, 6));
  EXPECT_EQ(input_->IsNeedScanMax(nullptr), 0);
  VekEImageInfo* info = input_->GetImageInfoPtr();
  ASSERT_NE(info, nullptr);
  const VekERawInfo* raw = info->GetRawInfo();
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->m_bBlackLevelValid, 1);
  EXPECT_EQ(std::vector<uint16_t>(raw->m_BlackLevel, raw->m_BlackLevel + 4), (std::vector<uint16_t>{64, 65, 66, 67}));
  EXPECT_EQ(raw->m_bDevelopGainValid, 1);
  EXPECT_EQ(raw->m_DevelopGain, 1.0);
  EXPECT_EQ(raw->m_AsShotWB.m_bValid, 1);
  EXPECT_EQ(raw->m_AsShotWB.m_GainR, 1.0);
  EXPECT_EQ(raw->m_AsShotWB.m_GainB, 1.0);
  EXPECT_EQ(info->GetSensorSize(), 36.0);
  EXPECT_EQ(info->GetFocalLength(), 50.0);
  EXPECT_EQ(info->GetFocalLength35(), 75.0);
  EXPECT_EQ(info->GetPixelFormatII(), 17);
  const VekZTiffExif* exif = info->GetConstTiffExif();
  ASSERT_NE(exif, nullptr);
  VekZString model;
  ASSERT_EQ(exif->GetModel(&model, 0), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(model)), "GP Camera");
}

// Each edge is cut to the 8 x 6 image: right 9 becomes 8, left -3 becomes 0. An area that starts
// past the image becomes the default rectangle, not one with crossed edges.
TEST_F(GpInput, ValidAreaIsClippedToTheImage) {
  const struct {
    _VEKZRECT given;
    VekZRect expected;
  } cases[] = {
      {{1, 1, 7, 5}, VekZRect(1, 1, 7, 5)},
      {{2, 1, 9, 6}, VekZRect(2, 1, 8, 6)},   // one column past the image
      {{-3, -1, 4, 3}, VekZRect(0, 0, 4, 3)},
      {{9, 7, 12, 10}, VekZRect()},           // wholly outside
  };
  for (const auto& c : cases) {
    Make(std::vector<unsigned char>(8 * 6), 0, 8, 6, 2048, 255, 0, &c.given);
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(input_->GetImageValidRect(), c.expected);
    input_->Close();
  }
}

// The 64 bytes would be enough for a valid 4 x 2 image, so Open refuses because of the description
// or the request, not the storage size. Four two-byte samples need 8 bytes, hence a stride of 7
// fails.
TEST_F(GpInput, DescriptionsThatCannotBeReadAreRefused) {
  const struct {
    const char* what;
    int32_t width, height, format, maxValue, stride;
    int requested;
  } cases[] = {
      {"maximum of 0", 4, 2, 4096, 0, 0, -2},
      {"stride shorter than a 16-bit row", 4, 2, 4097, 4095, 7, -2},
      {"stride shorter than an 8-bit row", 4, 2, 2048, 255, 3, -2},
      {"empty width", 0, 2, 4096, 4095, 0, -2},
      {"empty height", 4, 0, 4096, 4095, 0, -2},
      {"unknown encoding without a stride", 4, 2, 1234, 4095, 0, -2},
      {"three-channel request", 4, 2, 4096, 4095, 0, 48},
      {"other request", 4, 2, 4096, 4095, 0, 24},
  };
  for (const auto& c : cases) {
    Make(std::vector<unsigned char>(64), 0, c.width, c.height, c.format, c.maxValue, c.stride);
    EXPECT_NE(Open(static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(c.requested)), 0) << c.what;
    input_->Close();
  }
}

TEST_F(GpInput, PackedEncodingsOpenButTheirLinesFail) {
  Make(std::vector<unsigned char>(64), 0, 4, 2, 3072, 4095, 0);
  ASSERT_EQ(Open(), 0);
  int16_t st = 0;
  Read({0, 0, 4, 1}, &st);
  EXPECT_EQ(st, -1);
  Read({0, 1, 4, 2}, &st);
  EXPECT_EQ(st, -1);
}

TEST_F(GpInput, RowsBeyondTheStorageFailWithAStatus) {
  // Open does not compare the description with the storage size. Rows take 8 bytes, so row 0 fits
  // in the 10 bytes and row 1, bytes 8 to 15, does not.
  Make(std::vector<unsigned char>(10), 0, 4, 3, 4096, 4095, 0);  // needs 24 bytes
  ASSERT_EQ(Open(), 0);
  int16_t st = 0;
  Read({0, 0, 4, 3}, &st);
  EXPECT_NE(st, 0);
  input_->Close();
  // Row 2 starts at 0x7FFFFFF0 + 2 * 8 = 0x80000000, one past the largest signed 32-bit value,
  // which is why the window below begins at that row.
  Make(std::vector<unsigned char>(10), 0x7FFFFFF0, 4, 3, 4096, 4095, 0);  // the position leaves 32 bits
  ASSERT_EQ(Open(), 0);
  Read({0, 2, 4, 3}, &st);
  EXPECT_NE(st, 0);
}

}  // namespace
