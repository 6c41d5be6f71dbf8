// The maximum and sensitivity scan: the per-colour maxima of a mosaic (a lone bright sample
// does not count, addresses 4 to 11 find nothing, the factor's clamp), the maximum it reports,
// one scan per stage and its import; the sensitivity ratios of a dual-sample mosaic behind the
// grid conversion, the missing grid and the missing green.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "DemosaicTestSupport.h"
#include "ServerTestSupport.h"
#include "VekEDevelopPixel.h"
#include "VekEISFilterH2S45.h"
#include "VekEISFilterScanMax.h"
#include "VekZGlobalFlags.h"

namespace {

// The cache needs the facade's tiled buffers.
class ScanMax : public ServerEnvForTests {};

class ScanSourceForTests : public DevelopSourceForTests {
 public:
  ScanSourceForTests(const VekZRect& rect, int32_t format, int32_t layout)
      : DevelopSourceForTests(rect, format), m_Layout(layout) {}
  int32_t GetCFALayout() const override { return m_Layout; }
  int32_t m_Layout;
};

// A 24 x 12 mosaic (address 0): red 1000, green 1500, blue 500, with the given peaks.
ScanSourceForTests* MakeScanMosaic() {
  auto* src = new ScanSourceForTests(VekZRect(0, 0, 24, 12), 17, 1);
  src->m_Max = _VEKZPIXEL64{4095, 4095, 4095, 65535};
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 24; ++x) {
      const int32_t code = ((y & 1) << 1) | (x & 1);
      src->Sample(x, y) = static_cast<uint16_t>(code == 0 ? 1000 : (code == 3 ? 500 : 1500));
    }
  return src;
}

_VEKZPIXEL64 ScanOnce(VekEISFilterScanMax* scan, VekEImageServer* src, double factor, int16_t* status) {
  EXPECT_EQ(0, scan->SetSrc(src));
  scan->SetScanValue(factor);
  std::vector<unsigned char> out;
  *status = ReadStageBytes(scan, src->GetImageRect(), src->GetPixelBytes(), &out);
  return scan->m_MaxValue;
}

TEST_F(ScanMax, MaximaOfAMosaic) {
  VekZObjContainer<VekEImageServer> holder(MakeScanMosaic());
  auto* src = static_cast<ScanSourceForTests*>(holder.PeekContents());
  // A run of three bright red samples (columns 6, 8, 10 of row 4) counts at column 8; a lone
  // bright blue sample between darker ones does not.
  for (int32_t x : {6, 8, 10}) src->Sample(x, 4) = 3000;
  src->Sample(9, 5) = 4000;
  struct Case {
    int32_t address;
    double factor;
    uint16_t b, g, r;
  } cases[] = {
      {0, 1.0, 500, 1500, 3000},
      {3, 1.0, 3000, 1500, 500},  // red and blue exchanged
      {0, 30.0, 15000, 45000, 65535},  // 3000 x 30 clamped
      {5, 1.0, 0, 0, 0},          // no Bayer colour: nothing found
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "address " << c.address << " factor " << c.factor);
    src->m_ColorAddress = c.address;
    VekEISFilterScanMax scan;
    int16_t status = 0;
    const _VEKZPIXEL64 m = ScanOnce(&scan, src, c.factor, &status);
    EXPECT_EQ(0, status);
    EXPECT_TRUE(scan.m_bHasMaxValue);
    EXPECT_EQ(c.b, m.b);
    EXPECT_EQ(c.g, m.g);
    EXPECT_EQ(c.r, m.r);
    // The reported maximum: raised to the largest scanned one, never lowered.
    const _VEKZPIXEL64 reported = scan.GetPixelMaxValue();
    const uint16_t top = std::max({c.b, c.g, c.r});
    EXPECT_EQ(std::max<uint16_t>(4095, top), reported.g);
    EXPECT_EQ(65535, reported.a);
    // A second open does not scan again.
    src->Sample(14, 4) = src->Sample(12, 4) = src->Sample(16, 4) = 3500;
    std::vector<unsigned char> out;
    EXPECT_EQ(0, ReadStageBytes(&scan, src->GetImageRect(), 2, &out));
    EXPECT_EQ(c.r, scan.m_MaxValue.r);
    for (int32_t x : {12, 14, 16}) src->Sample(x, 4) = 1000;
    // A replacing stage takes the result over without scanning.
    VekEISFilterScanMax next;
    ASSERT_EQ(0, next.SetSrc(src));
    next.ImportCache(&scan, 0);
    EXPECT_TRUE(next.m_bHasMaxValue);
    EXPECT_EQ(c.g, next.m_MaxValue.g);
    next.SetSrc(nullptr);
    scan.SetSrc(nullptr);
  }
  // Other formats are refused at the open.
  DevelopSourceForTests rgb(VekZRect(0, 0, 8, 8), 48);
  VekEISFilterScanMax scan;
  ASSERT_EQ(0, scan.SetSrc(&rgb));
  const _VEKZRECT rect{0, 0, 8, 8};
  EXPECT_EQ(-1, scan.OpenSequentialRead(&rect, nullptr));
  scan.SetSrc(nullptr);
}

// A dual-sample honeycomb (layout 2) of 16 x 10 sites: S of green = 16 R, of red 17.6 R, of
// blue 14.4 R, S around 3000 of the maximum 4095.
ScanSourceForTests* MakeDualHoneycomb(bool withGreen) {
  auto* src = new ScanSourceForTests(VekZRect(0, 0, 16, 10), 47, 2);
  src->m_Max = _VEKZPIXEL64{4095, 4095, 4095, 65535};
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      auto* p = reinterpret_cast<_VEKEPIXEL_BAYER_SR*>(src->PixelAt(x, y));
      p->R = 180;
      p->value = 2880;   // green
      p->F = 0;
      (void)withGreen;
    }
  return src;
}

TEST_F(ScanMax, SensitivityBehindTheGrid) {
  VekZObjContainer<VekEImageServer> holder(MakeDualHoneycomb(true));
  auto* src = static_cast<ScanSourceForTests*>(holder.PeekContents());
  VekEISFilterH2S45 grid;
  ASSERT_EQ(0, grid.SetSrc(src));
  // Colour by the grid's colour address: set the samples so that each colour's S / R is its
  // own: the grid position's colour code decides.
  const VekZRect gridRect = grid.GetImageRect();
  const _VEKZRECT internal = grid.GetImageRectInternal();
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      const int32_t y2 = 2 * y + (x & 1);
      const _VEKZPOINT g = VekEISFilterH2S45::Src2Dst(x, y2, internal);
      const int32_t code = static_cast<int32_t>(grid.GetColorAddress()) ^ (((g.y - gridRect.top) & 1) << 1 |
                                                                           ((g.x - gridRect.left) & 1));
      auto* p = reinterpret_cast<_VEKEPIXEL_BAYER_SR*>(src->PixelAt(x, y));
      p->R = 180;
      p->value = static_cast<uint16_t>(code == 0 ? 3168 : (code == 3 ? 2592 : 2880));
    }
  VekEISFilterScanMax scan;
  ASSERT_EQ(0, scan.SetSrc(&grid));
  double r = 0, b = 0, gr = 0;
  EXPECT_EQ(-1, scan.GetHoneycombRGain(&r, &b, &gr));
  std::vector<unsigned char> out;
  ASSERT_EQ(0, ReadStageBytes(&scan, gridRect, 6, &out));
  ASSERT_EQ(0, scan.GetHoneycombRGain(&r, &b, &gr));
  EXPECT_DOUBLE_EQ(16.0, gr);
  EXPECT_DOUBLE_EQ(1.1, r);
  EXPECT_DOUBLE_EQ(0.9, b);
  EXPECT_EQ(4095, scan.m_LinearLimit.g);
  scan.SetSrc(nullptr);

  // Without the grid conversion above: -1.
  VekEISFilterScanMax alone;
  src->m_Layout = 1;
  ASSERT_EQ(0, alone.SetSrc(src));
  EXPECT_EQ(-1, ReadStageBytes(&alone, src->GetImageRect(), 6, &out));
  alone.SetSrc(nullptr);
  src->m_Layout = 2;

  // The histogram method: every S below M / 2 lies in the low sums; the limit is M / 2.
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      auto* p = reinterpret_cast<_VEKEPIXEL_BAYER_SR*>(src->PixelAt(x, y));
      p->value = 1500;
      p->R = 1000;
    }
  VekZGlobalFlags::m_bSupportScanMaxSR = 1;
  VekEISFilterScanMax histogram;
  ASSERT_EQ(0, histogram.SetSrc(&grid));
  const int16_t histogramStatus = ReadStageBytes(&histogram, gridRect, 6, &out);
  VekZGlobalFlags::m_bSupportScanMaxSR = 0;
  ASSERT_EQ(0, histogramStatus);
  ASSERT_EQ(0, histogram.GetHoneycombRGain(&r, &b, &gr));
  EXPECT_DOUBLE_EQ(1.5, gr);
  EXPECT_EQ(4095 / 2, histogram.m_LinearLimit.g);
  EXPECT_EQ(4095 / 2, histogram.m_LinearLimit.r);
  EXPECT_EQ(4095 / 2, histogram.m_LinearLimit.b);
  histogram.SetSrc(nullptr);

  // No usable pixel (all saturated): three gains of -1.0, still a result.
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 16; ++x) reinterpret_cast<_VEKEPIXEL_BAYER_SR*>(src->PixelAt(x, y))->value = 4095;
  VekEISFilterScanMax none;
  ASSERT_EQ(0, none.SetSrc(&grid));
  ASSERT_EQ(0, ReadStageBytes(&none, gridRect, 6, &out));
  ASSERT_EQ(0, none.GetHoneycombRGain(&r, &b, &gr));
  EXPECT_EQ(-1.0, r);
  EXPECT_EQ(-1.0, b);
  EXPECT_EQ(-1.0, gr);
  none.SetSrc(nullptr);
  grid.SetSrc(nullptr);
}

}  // namespace
