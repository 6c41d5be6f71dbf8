// The input of the library's own raw kind: the built-in description on an 8-bit file, 16-bit
// byte orders, the scaling by the maximum, strides, packed codings, the container it insists
// on and the black levels and gains it takes from it; the descriptions it shares with the
// general-purpose input and refuses alike.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "InputTestSupport.h"
#include "VekEISInputBayerBRENVOSSRAW.h"
#include "VekEISInputBayerGP.h"
#include "VekEImageInfo.h"
#include "VekERawInfo.h"
#include "VekZStorageMemory.h"
#include "VekZString.h"
#include "VekZTiffExif.h"
#include "VekZTiffExifBRENVOSSRAW.h"

namespace {

using Own = VekEISInputBayerBRENVOSSRAW;

// The tests share ReadAll, which takes an input already opened and leaves closing it to the
// caller. The samples come back row after row, so the one at column x of row y is at y * width +
// x.
class OwnRawInput : public InputEnvForTests {
 protected:
  // Every row of an open input.
  static std::vector<uint16_t> ReadAll(VekEImageServer* input, int16_t* status) {
    std::vector<uint16_t> out;
    const VekZRect image = input->GetImageRect();
    *status = input->OpenSequentialRead(nullptr, nullptr);
    // A sequential read that fails to start gives an empty result and is not closed. A line that
    // fails later leaves the rows before it in the result, so callers have to check the status as
    // well as the samples.
    if (*status != 0) return out;
    std::vector<uint16_t> row(static_cast<size_t>(image.Width()));
    for (int32_t y = 0; y < image.Height(); ++y) {
      *status = input->GetLine(row.data());
      if (*status != 0) break;
      out.insert(out.end(), row.begin(), row.end());
    }
    // The break above leaves only the loop, so a read that was started is also ended here after a
    // failed line.
    input->CloseSequentialRead();
    return out;
  }
};

TEST_F(OwnRawInput, BuiltInDescriptionReadsEightBitSamplesAsTwelveBit) {
  std::vector<unsigned char> bytes(static_cast<size_t>(2616) * 1960);
  // The cast keeps the low 8 bits. As 7 is odd, each run of 256 bytes holds every byte value once;
  // the first three are then set by hand to the top, the middle and the bottom of the range.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  bytes[0] = 255;
  bytes[1] = 128;
  bytes[2] = 0;
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  Own input;
  // No SetFileData comes before this Open, so the size, format and maximum checked below are those
  // the input is built with.
  ASSERT_EQ(0, input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE));
  EXPECT_EQ(2401, input.GetObjectType());
  EXPECT_EQ(VekZRect(0, 0, 2616, 1960), input.GetImageRect());
  EXPECT_EQ(VekZRect(0, 0, 2616, 1960), input.GetImageValidRect());
  EXPECT_EQ(17, static_cast<int32_t>(input.GetPixelFormat()));
  const _VEKZPIXEL64 max = input.GetPixelMaxValue();
  EXPECT_EQ(4095, max.g);
  int16_t status = 0;
  const std::vector<uint16_t> all = ReadAll(&input, &status);
  ASSERT_EQ(0, status);
  ASSERT_EQ(bytes.size(), all.size());
  EXPECT_EQ(4095, all[0]);
  // 128 * 4095 / 255 is 2055.5, so this value also shows that the scaling truncates and does not
  // round.
  EXPECT_EQ(2055, all[1]);
  EXPECT_EQ(0, all[2]);
  // The step of 997 tests about 5100 of the 5.1 million samples, spread over columns and byte
  // values.
  for (size_t i = 0; i < all.size(); i += 997) ASSERT_EQ(bytes[i] * 4095 / 255, all[i]) << i;

  // What the container gives: the model, the black levels and the gains.
  const VekEImageInfo* info = input.GetImageInfoPtr();
  VekZString model;
  ASSERT_EQ(0, info->GetConstTiffExif()->GetModel(&model, 0));
  EXPECT_STREQ("GP Camera", static_cast<const char*>(model));
  EXPECT_EQ(17, info->GetPixelFormatII());
  const VekERawInfo* raw = info->GetRawInfo();
  ASSERT_NE(nullptr, raw);
  EXPECT_EQ(1, raw->m_bBlackLevelValid);
  for (uint16_t level : raw->m_BlackLevel) EXPECT_EQ(VekZTiffExifBRENVOSSRAW::kOpticalBlack, level);
  EXPECT_EQ(1, raw->m_AsShotWB.m_bValid);
  EXPECT_DOUBLE_EQ(VekZTiffExifBRENVOSSRAW::kGains[0], raw->m_AsShotWB.m_GainR);
  EXPECT_DOUBLE_EQ(VekZTiffExifBRENVOSSRAW::kGains[1], raw->m_AsShotWB.m_GainB);
  EXPECT_EQ(1, raw->m_bDevelopGainValid);
  input.Close();
}

// The same description read by both inputs: the samples are alike whatever the input.
TEST_F(OwnRawInput, DescribedSamplesScaleAlikeInBothInputs) {
  const struct {
    const char* name;
    int32_t format, maximum, stride;
    // A stride of 0 means rows without padding. In the last case the stride is 3 for two samples,
    // so each 9 is padding and must not turn up in the result.
    std::vector<unsigned char> bytes;  // after a header of 3 bytes; two rows of two samples
    // Each value is sample * 4095 / maximum, truncated. With a maximum of 1023, 1024 gives 4099
    // and 65535 would give 262332, which is held at 65535. The limit is that of 16 bits and not
    // 4095: 0x1234 with a maximum of 4095 stays 4660.
    std::vector<uint16_t> expected;
  } cases[] = {
      {"16-bit little-endian", 4096, 4095, 0, {0xFF, 0x0F, 0x00, 0x08, 0x01, 0x00, 0x34, 0x12}, {4095, 2048, 1, 4095 * 0x1234 / 4095}},
      {"16-bit big-endian", 4097, 4095, 0, {0x0F, 0xFF, 0x08, 0x00, 0x00, 0x01, 0x12, 0x34}, {4095, 2048, 1, 0x1234}},
      {"16-bit above the maximum, clamped at 65535", 4096, 1023, 0, {0xFF, 0x03, 0x00, 0x04, 0xFF, 0xFF, 0x00, 0x00},
       {4095, 4099, 65535, 0}},
      {"8-bit with a longer stride", 2048, 255, 3, {255, 128, 9, 1, 2, 9}, {4095, 2055, 16, 32}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These bytes match the data offset of 3 passed below. Being odd in number, they also put the
    // 16-bit samples at odd offsets in the storage.
    std::vector<unsigned char> bytes = {7, 7, 7};
    bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
    const uint16_t levels[4] = {1, 2, 3, 4};
    for (bool own : {false, true}) {
      SCOPED_TRACE(own ? "own raw kind" : "general-purpose");
      // The storage is declared before the input, so the input is destroyed first even when a
      // failed ASSERT leaves the loop early.
      VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
      // The two arms are pointers to different classes, and the cast to the shared base gives the
      // conditional a common type.
      std::unique_ptr<VekEISInputBayerDescribed> input(own ? static_cast<VekEISInputBayerDescribed*>(new Own)
                                                           : new VekEISInputBayerGP);
      input->SetFileData(3, 2, 2, static_cast<Own::_RAWPIXEL_FORMAT>(c.format), VekZBV2TypeDefine::CA_B, levels,
                         c.maximum, nullptr, c.stride, 1, 2, 3);
      ASSERT_EQ(0, input->Open(&storage, VekEImageTypeDefine::PF_CHOOSE));
      EXPECT_EQ(VekZBV2TypeDefine::CA_B, input->GetColorAddress());
      int16_t status = 0;
      EXPECT_EQ(c.expected, ReadAll(input.get(), &status));
      EXPECT_EQ(0, status);
      // The general-purpose input's levels are the description's; the own kind's the container's.
      EXPECT_EQ(own ? 128 : 1, input->GetImageInfoPtr()->GetRawInfo()->m_BlackLevel[0]);
      input->Close();
    }
  }
}

// With a stride of 0 the input works out its own. Three of the strides equal one and a half bytes
// a sample, rounded up: 5 samples take 7.5, so 8; 4 take 6; 3 take 4.5, so 5. Format 3076 takes 16
// bytes for 10 samples, one more than that rule gives.
TEST_F(OwnRawInput, StridesOfThePackedCodingsAndTheirLines) {
  const struct {
    int32_t format, width, stride;
  } cases[] = {{3076, 10, 16}, {3072, 5, 8}, {3073, 4, 6}, {3074, 3, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    Own input;
    input.SetFileData(0, c.width, 2, static_cast<Own::_RAWPIXEL_FORMAT>(c.format), VekZBV2TypeDefine::CA_R, nullptr,
                      4095, nullptr, 0, 0, 0, 0);
    // The stride is already set by SetFileData, before the input is opened.
    EXPECT_EQ(c.stride, input.m_RowStride);
    // 64 bytes hold two rows even at the longest stride, 2 * 16, so the failure below does not
    // come from short data.
    std::vector<unsigned char> bytes(64, 0x55);
    VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
    ASSERT_EQ(0, input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE));
    int16_t status = 0;
    // Open accepts these codings and the refusal comes only with the read, so just the status
    // matters here and the samples are dropped.
    ReadAll(&input, &status);
    EXPECT_EQ(-1, status);
    input.Close();
  }
}

TEST_F(OwnRawInput, RefusedOpens) {
  // The largest case, 4 x 4 samples of 16 bits, needs 32 bytes, so none is refused for want of
  // data. The short stride is 7 where a row needs 8.
  std::vector<unsigned char> bytes(64, 1);
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  const uint16_t levels[4] = {9, 9, 9, 9};
  const struct {
    const char* name;
    int32_t width, height, format, maximum, stride;
    VekEImageTypeDefine::_PIXEL_FORMAT requested;
  } cases[] = {
      {"format 48", 4, 4, 2048, 255, 0, VekEImageTypeDefine::PF_48},
      {"format 32", 4, 4, 2048, 255, 0, VekEImageTypeDefine::PF_32},
      {"no width", 0, 4, 2048, 255, 0, VekEImageTypeDefine::PF_CHOOSE},
      {"no height", 4, -1, 2048, 255, 0, VekEImageTypeDefine::PF_CHOOSE},
      {"a maximum of 0", 4, 4, 2048, 0, 0, VekEImageTypeDefine::PF_CHOOSE},
      {"a stride shorter than a 16-bit row", 4, 4, 4096, 4095, 7, VekEImageTypeDefine::PF_CHOOSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new input for each case keeps the description of one from reaching the next.
    Own input;
    input.SetFileData(0, c.width, c.height, static_cast<Own::_RAWPIXEL_FORMAT>(c.format), VekZBV2TypeDefine::CA_R,
                      levels, c.maximum, nullptr, c.stride, 0, 0, 0);
    EXPECT_EQ(-1, input.Open(&storage, c.requested));
  }
  // Format 48 fails after the container went to the image information.
  {
    Own input;
    VekEImageInfo info;
    EXPECT_EQ(-1, input.OpenInternal(&storage, VekEImageTypeDefine::PF_48, nullptr, nullptr, nullptr, nullptr, &info));
    VekZString model;
    // A filled image information is therefore no sign of success; only the returned status is.
    ASSERT_NE(nullptr, info.GetConstTiffExif());
    EXPECT_EQ(0, info.GetConstTiffExif()->GetModel(&model, 0));
  }
  // Another container than the own kind's.
  {
    Own input;
    // The description set below needs only 16 of the 64 bytes and has a valid size and maximum,
    // which leaves the container as the reason for the refusal.
    const VekZTiffExif plain;
    input.SetTiffExif(&plain);
    input.SetFileData(0, 4, 4, Own::RPF_8BIT, VekZBV2TypeDefine::CA_R, levels, 255, nullptr, 0, 0, 0, 0);
    EXPECT_EQ(-1, input.Open(&storage, VekEImageTypeDefine::PF_CHOOSE));
  }
  // Null levels keep the stored ones.
  {
    Own input;
    input.SetFileData(0, 4, 4, Own::RPF_8BIT, VekZBV2TypeDefine::CA_R, levels, 255, nullptr, 0, 0, 0, 0);
    // The second call differs from the first only in its null levels, so a 9 afterwards can only
    // come from the first call.
    input.SetFileData(0, 4, 4, Own::RPF_8BIT, VekZBV2TypeDefine::CA_R, nullptr, 255, nullptr, 0, 0, 0, 0);
    EXPECT_EQ(9, input.m_Levels[3]);
  }
}

}  // namespace
