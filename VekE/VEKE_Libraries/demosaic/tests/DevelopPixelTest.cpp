// The develop pixel formats: every row of the table agrees with the library's format sizes
// and with the frame instances built on it; stages refuse the other BV1x form; format 17
// read as plain samples or as _VEKEPIXEL_BAYER accepts the same sources.
#include <gtest/gtest.h>

#include <cstdint>

#include "DemosaicTestSupport.h"
#include "VekEDevelopPixel.h"
#include "VekEISDevelopDemosaicBaseT.h"
#include "VekEImageBasicFunctions.h"

namespace {

TEST(DevelopPixelTest, TableAgreesWithTheLibrarySizes) {
  for (const VekEDevelopPixelFormat& row : kVekEDevelopPixelFormats) {
    EXPECT_EQ(row.bytes, VekEImageBasicFunctions::PixelFormat2PixelBytes(row.format)) << row.name;
    EXPECT_EQ(8 * row.bytes, VekEImageBasicFunctions::PixelFormat2PixelBits(row.format)) << row.name;
  }
}

// A frame instance that only reports what it is; the stage functions are never run.
template <class SrcPixel, int32_t Src, class DstPixel, int32_t Dst>
class PixelProbeStageForTests : public VekEISDevelopDemosaicBaseT<SrcPixel, Src, DstPixel, Dst> {
 public:
  int32_t GetObjectType() const override { return 4997; }
  int16_t StartDemosaic(int32_t*, int32_t*, int32_t) override { return -2; }
  int16_t DemosaicLine(DstPixel*, const SrcPixel* const*, int32_t, VekZBV2TypeDefine::_COLORADDRESS, _VEKZPIXEL32*,
                       int32_t, int32_t) override {
    return -2;
  }
  int16_t EndDemosaic() override { return 0; }
};

// Whether a stage accepts a source of the given format (linked, and its read reaches the
// stage, which refuses it with -2).
template <class Stage>
bool AcceptsFormat(int32_t format) {
  Stage stage;
  DevelopSourceForTests src(VekZRect(0, 0, 4, 4), format);
  if (stage.SetSrc(&src) != 0) return false;
  return stage.OpenSequentialRead(nullptr, nullptr) == -2;
}

TEST(DevelopPixelTest, StagesAcceptOnlyTheirSourceForm) {
  using Bv1xStage = PixelProbeStageForTests<_VEKEBV1xPIXEL, 4010, _VEKEBV1xPIXEL, 4010>;
  using Bv1xSrStage = PixelProbeStageForTests<_VEKEBV1xSRPIXEL, 4011, _VEKEBV1xSRPIXEL, 4011>;
  using BackEnd = PixelProbeStageForTests<_VEKEBV1xPIXEL, 4010, _VEKZPIXEL48, 48>;
  using PlainRaw = PixelProbeStageForTests<unsigned short, 17, _VEKEBV10PPIXEL, 4000>;
  using TypedRaw = PixelProbeStageForTests<_VEKEPIXEL_BAYER, 17, _VEKEBV16PPIXEL, 4002>;
  using DualSample = PixelProbeStageForTests<_VEKEPIXEL_BAYER_SR, 47, _VEKEBV16SRPPIXEL, 4003>;
  for (const int32_t format : {17, 47, 48, 4000, 4001, 4002, 4003, 4010, 4011}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(format == 4010, AcceptsFormat<Bv1xStage>(format));
    EXPECT_EQ(format == 4011, AcceptsFormat<Bv1xSrStage>(format));
    EXPECT_EQ(format == 4010, AcceptsFormat<BackEnd>(format));
    EXPECT_EQ(format == 17, AcceptsFormat<PlainRaw>(format));
    EXPECT_EQ(format == 17, AcceptsFormat<TypedRaw>(format));
    EXPECT_EQ(format == 47, AcceptsFormat<DualSample>(format));
  }
  EXPECT_EQ(14, Bv1xStage().GetPixelBytes());
  EXPECT_EQ(144, Bv1xSrStage().GetPixelBits());
  EXPECT_EQ(6, BackEnd().GetPixelBytes());
  EXPECT_EQ(12, TypedRaw().GetPixelBytes());
  EXPECT_EQ(16, DualSample().GetPixelBytes());
}

}  // namespace
