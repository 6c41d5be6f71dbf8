// The develop stage base: the output description whatever the source, and the source format
// checked when a stage is linked (directly or through a holder).
#include <gtest/gtest.h>

#include <cstdint>

#include "DemosaicTestSupport.h"
#include "VekEISDevelopBaseT.h"
#include "VekEImageServerFilterBuffer.h"
#include "VekZObjContainer.h"

namespace {

// Checks the develop base through a minimal stage that adds only an object type to
// VekEISDevelopBaseT over the filter buffer. The template arguments fix the accepted source
// format, the output format and the bytes per output pixel. The tests link sources with SetSrc or
// SetSrcISContainer and then ask the stage what it reports and which source it still has; no
// pixels are read.
template <int32_t Src, int32_t Dst, int32_t Bytes>
class DevelopBaseStageForTests : public VekEISDevelopBaseT<VekEImageServerFilterBuffer, Src, Dst, Bytes> {
 public:
  int32_t GetObjectType() const override { return 4999; }
};

using Bv1xStage = DevelopBaseStageForTests<4010, 4010, 14>;
using BayerTo48Stage = DevelopBaseStageForTests<17, 48, 6>;

// The description comes from the template arguments, so it holds before a source is linked and
// stays the same afterwards. The bits are 8 * 14 = 112.
TEST(DevelopBaseTest, ReportsItsOutputWhateverTheSource) {
  Bv1xStage stage;
  EXPECT_EQ(4010, stage.GetPixelFormat());
  EXPECT_EQ(14, stage.GetPixelBytes());
  EXPECT_EQ(112, stage.GetPixelBits());
  DevelopSourceForTests bv1x(VekZRect(0, 0, 4, 4), 4010);
  ASSERT_EQ(0, stage.SetSrc(&bv1x));
  EXPECT_EQ(4010, stage.GetPixelFormat());
  EXPECT_EQ(14, stage.GetPixelBytes());
  EXPECT_EQ(112, stage.GetPixelBits());
}

TEST(DevelopBaseTest, MaximumStaysTheSourcesWhenTheFormatChanges) {
  BayerTo48Stage stage;
  DevelopSourceForTests raw(VekZRect(0, 0, 4, 4), 17);
  // The channels have different maxima, so a swapped channel would show, as would a maximum
  // widened to the 16-bit output range.
  raw.m_Max = _VEKZPIXEL64{1023, 4095, 2047, 65535};
  ASSERT_EQ(0, stage.SetSrc(&raw));
  EXPECT_EQ(6, stage.GetPixelBytes());
  EXPECT_EQ(48, stage.GetPixelFormat());
  const _VEKZPIXEL64 max = stage.GetPixelMaxValue();
  EXPECT_EQ(1023, max.b);
  EXPECT_EQ(4095, max.g);
  EXPECT_EQ(2047, max.r);
  EXPECT_EQ(VekZRect(0, 0, 4, 4), stage.GetImageRect());
}

// Sources of other formats (a raw source behind a 4010 stage, the dual-sample 4011 form,
// formats of the same size) are refused and the earlier source stays.
TEST(DevelopBaseTest, ASourceOfAnotherFormatIsRefusedAndTheEarlierStays) {
  for (const int32_t format : {17, 4011, 4000, 48, 64, 0}) {
    SCOPED_TRACE(format);
    // A new stage for each format, so the null source after the first refusal cannot stem from an
    // earlier round.
    Bv1xStage stage;
    DevelopSourceForTests wrong(VekZRect(0, 0, 4, 4), format);
    EXPECT_EQ(-1, stage.SetSrc(&wrong));
    EXPECT_EQ(nullptr, stage.GetSrc());
    DevelopSourceForTests right(VekZRect(0, 0, 4, 4), 4010);
    ASSERT_EQ(0, stage.SetSrc(&right));
    EXPECT_EQ(-1, stage.SetSrc(&wrong));
    EXPECT_EQ(&right, stage.GetSrc());
  }
}

TEST(DevelopBaseTest, NullDetaches) {
  BayerTo48Stage stage;
  DevelopSourceForTests raw(VekZRect(0, 0, 4, 4), 17);
  ASSERT_EQ(0, stage.SetSrc(&raw));
  // Null is not put through the format check: it succeeds on a stage that otherwise demands format
  // 17.
  EXPECT_EQ(0, stage.SetSrc(nullptr));
  EXPECT_EQ(nullptr, stage.GetSrc());
}

TEST(DevelopBaseTest, AHolderOfTheWrongFormatIsNotHeld) {
  BayerTo48Stage stage;
  VekZObjContainer<VekEImageServer> right(new DevelopSourceForTests(VekZRect(0, 0, 4, 4), 17));
  ASSERT_EQ(0, stage.SetSrcISContainer(right));
  VekZObjContainer<VekEImageServer> wrong(new DevelopSourceForTests(VekZRect(0, 0, 4, 4), 4010));
  EXPECT_EQ(-1, stage.SetSrcISContainer(wrong));
  // The linked source and the held container are checked separately, because a refusal has to
  // leave both as they were; replacing just one would let them name different objects.
  EXPECT_EQ(right.PeekContents(), stage.GetSrc());
  VekZObjContainer<VekEImageServer> held;
  ASSERT_EQ(0, stage.GetSrcISContainer(&held));
  EXPECT_EQ(right.PeekContents(), held.PeekContents());
}

}  // namespace
