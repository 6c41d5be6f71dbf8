// The monitoring result of a demosaic read: what the stage writes into the monitor line ends
// up in a tiled buffer of the read's rectangle; a line outside the access region keeps the
// line's earlier contents; a read without monitoring drops an earlier result.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DemosaicTestSupport.h"
#include "ServerTestSupport.h"
#include "VekEISDevelopDemosaicBaseT.h"
#include "VekERegion.h"
#include "VekZGlobalFlags.h"
#include "VekZPolygon2.h"
#include "VekZTccb.h"

namespace {

// Writes monitor entry i of a run as (column, line, 0x40, 0xFF) and copies the samples.
class MonitorProbeStageForTests : public VekEISDevelopDemosaicBaseT<unsigned short, 17, unsigned short, 17> {
 public:
  int32_t GetObjectType() const override { return 4996; }
  int16_t StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t) override {
    *columnMargin = 0;
    *lineMargin = 0;
    return 0;
  }
  int16_t DemosaicLine(unsigned short* dst, const unsigned short* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS, _VEKZPIXEL32* monitor, int32_t, int32_t) override {
    for (int32_t i = 0; i < count; ++i) {
      dst[i] = rows[0][i];
      if (monitor != nullptr) {
        const int32_t x = static_cast<int32_t>(dst - m_pLineStart) + i + m_DemosaicRect.left;
        monitor[i] = _VEKZPIXEL32{static_cast<uint8_t>(x), static_cast<uint8_t>(m_CurrentLine), 0x40, 0xFF};
      }
    }
    return 0;
  }
  int16_t EndDemosaic() override { return 0; }
  unsigned short* m_pLineStart = nullptr;
};

// The servers' test environment: a paged store whose section makes the monitor's buffers.
class DemosaicMonitorTest : public ServerEnvForTests {
 protected:
  void TearDown() override {
    VekZGlobalFlags::m_bSupportVekERegion = 0;
    ServerEnvForTests::TearDown();
  }
  static int16_t ReadMonitored(MonitorProbeStageForTests* stage, const _VEKZRECT& rect) {
    const int32_t width = rect.right - rect.left;
    std::vector<unsigned short> line(static_cast<size_t>(width));
    stage->m_pLineStart = line.data();
    int16_t st = stage->OpenSequentialRead(&rect, nullptr);
    if (st != 0) return st;
    for (int32_t y = rect.top; y < rect.bottom && st == 0; ++y) st = stage->GetLine(line.data());
    const int16_t close = stage->CloseSequentialRead();
    return st != 0 ? st : close;
  }
};

TEST_F(DemosaicMonitorTest, TheMonitorLinesBecomeTheResult) {
  DevelopSourceForTests raw(VekZRect(0, 0, 20, 12), 17);
  MonitorProbeStageForTests stage;
  ASSERT_EQ(0, stage.SetSrc(&raw));
  ASSERT_EQ(0, stage.SetMonitoring(1));
  const _VEKZRECT rect{3, 2, 17, 10};
  ASSERT_EQ(0, ReadMonitored(&stage, rect));
  VekZObjContainer<VekZTccb> result;
  ASSERT_EQ(0, stage.GetMonitoringResult(&result));
  VekZTccb* tccb = result.PeekContents() != nullptr ? static_cast<VekZTccb*>(result.PeekContents()) : nullptr;
  ASSERT_NE(nullptr, tccb);
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    for (int32_t x = rect.left; x < rect.right; ++x) {
      _VEKZPIXEL32 p{};
      ASSERT_EQ(0, tccb->GetPixel(x, y, &p));
      EXPECT_EQ(x, p.b);
      EXPECT_EQ(y, p.g);
      EXPECT_EQ(0x40, p.r);
    }
  }
  // A read without monitoring drops it.
  ASSERT_EQ(0, stage.SetMonitoring(0));
  ASSERT_EQ(0, ReadMonitored(&stage, rect));
  EXPECT_EQ(-1, stage.GetMonitoringResult(&result));
}

// A line outside the access region writes the monitor line as the last computed line left it.
TEST_F(DemosaicMonitorTest, ALineOutsideTheRegionRepeatsTheMonitorLine) {
  VekZGlobalFlags::m_bSupportVekERegion = 1;
  DevelopSourceForTests raw(VekZRect(0, 0, 20, 12), 17);
  MonitorProbeStageForTests stage;
  ASSERT_EQ(0, stage.SetSrc(&raw));
  ASSERT_EQ(0, stage.SetMonitoring(1));
  VekZPolygon2 polygon;
  for (const _VEKZVECTOR2& p : {_VEKZVECTOR2{0, 0}, _VEKZVECTOR2{20, 0}, _VEKZVECTOR2{20, 5}, _VEKZVECTOR2{0, 5}})
    polygon.InsBottom(p);
  VekERegion region;
  ASSERT_EQ(0, region.Set(&polygon));
  ASSERT_EQ(0, stage.SetAccessRegion(&region));
  const _VEKZRECT rect{0, 0, 20, 12};
  ASSERT_EQ(0, ReadMonitored(&stage, rect));
  VekZObjContainer<VekZTccb> result;
  ASSERT_EQ(0, stage.GetMonitoringResult(&result));
  VekZTccb* tccb = static_cast<VekZTccb*>(result.PeekContents());
  ASSERT_NE(nullptr, tccb);
  int32_t spans[4];
  int32_t last = -1;
  for (int32_t y = 0; y < 12; ++y)
    if (stage.CalcAccessRegionCrossPoint(y, spans, 4, &rect) > 0) last = y;
  ASSERT_GE(last, 3);
  ASSERT_LT(last, 11);
  for (int32_t y = last + 1; y < 12; ++y) {
    _VEKZPIXEL32 p{};
    ASSERT_EQ(0, tccb->GetPixel(7, y, &p));
    EXPECT_EQ(7, p.b);
    EXPECT_EQ(last, p.g) << y;
  }
}

}  // namespace
