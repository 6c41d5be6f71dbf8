/*
 * Checks what VekFBase supplies on its own: the initial image record, the default effect area and
 * the refusal to convert pixels. The stub filter answers the rest with fixed values so that it can
 * be instantiated.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "VekFBase.h"

namespace {

// A filter that supplies only what the interface leaves to every filter.
class PlainLineFilterForTests : public VekFBase {
 public:
  int16_t Init(_VekFInfo*) override { return 0; }
  int16_t Scan(const _VekFImageInfo*, VekFGetLineFunc, void*, void*, int32_t) override { return -30002; }
  int16_t MakeDefaultParam(void*) override { return 0; }
  int16_t Open(const _VekFImageInfo*, _VekFImageInfo*, VekFGetLineFunc, void*) override { return 0; }
  int16_t GetLine(void*, void*) override { return 0; }
  int16_t Close() override { return 0; }
  int16_t End() override { return 0; }
  int16_t IsSupportedPixelBits(int32_t) override { return 0; }
};

TEST(LineFilterBase, ImageRecordInitClearsAllButBits) {
  _VekFImageInfo info;
  // Starting from all ones makes a field that the call leaves untouched show up in the byte
  // comparison, padding included.
  std::memset(&info, 0xFF, sizeof info);
  VekFBase::VekFImageInfoInit(&info);
  _VekFImageInfo want;
  std::memset(&want, 0, sizeof want);
  want.bits = 24;
  EXPECT_EQ(0, std::memcmp(&want, &info, sizeof info));
}

TEST(LineFilterBase, DefaultsOfTheBase) {
  PlainLineFilterForTests filter;
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  // A wide image shows that the area stays 1 by 1 rather than following the size.
  info.image_width = 4000;
  const _VEKZRECT area = filter.GetFilterEffectPixelArea(&info, &info);
  EXPECT_EQ(0, area.left);
  EXPECT_EQ(0, area.top);
  EXPECT_EQ(1, area.right);
  EXPECT_EQ(1, area.bottom);
  EXPECT_EQ(0, filter.IsPixelConvert());
  unsigned char pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(-30002, filter.PixelConvert(pixels, 2));
  const unsigned char same[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(0, std::memcmp(same, pixels, 8));
}

}  // namespace
