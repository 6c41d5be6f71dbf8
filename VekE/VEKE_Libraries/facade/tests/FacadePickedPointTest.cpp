// Picked-point measurements: the sampling window and its limits, the clipping limit, the
// brightness and white-balance gains with the develop settings already applied, their
// thresholds, and the grey point on a tiled-buffer server.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "DemosaicTestSupport.h"
#include "FacadeTestSupport.h"
#include "VekE.h"
#include "VekEImageInfo.h"
#include "VekEImageServerTccb.h"
#include "VekEMacGlue.h"
#include "VekXTccbHost.h"
#include "VekYTccb.h"
#include "VekZColor.h"
#include "VekZTccb.h"

namespace {

// A 64-bit source of 16-bit channels with full-scale maximum; every pixel (b, g, r).
class PickSource : public DevelopSourceForTests {
 public:
  PickSource(int32_t w, int32_t h) : DevelopSourceForTests(VekZRect(0, 0, w, h), VekEImageTypeDefine::PF_64) {
    m_Max = {65535, 65535, 65535, 65535};
  }
  void Set(int32_t x, int32_t y, uint16_t b, uint16_t g, uint16_t r) {
    auto* p = reinterpret_cast<uint16_t*>(PixelAt(x, y));
    p[0] = b, p[1] = g, p[2] = r, p[3] = 65535;
  }
  void Fill(uint16_t b, uint16_t g, uint16_t r) {
    for (int32_t y = m_Rect.top; y < m_Rect.bottom; ++y)
      for (int32_t x = m_Rect.left; x < m_Rect.right; ++x) Set(x, y, b, g, r);
  }
  // A 4 x 2 window at (0, 0) .. (4, 2) whose means are (0.5, 0.25, 0.125) x 65535 exactly.
  void Sample050025125() {
    const uint16_t blue[8] = {32767, 32768, 32767, 32768, 32767, 32768, 32767, 32768};
    const uint16_t green[8] = {16383, 16384, 16384, 16384, 16383, 16384, 16384, 16384};
    const uint16_t red[8] = {8191, 8192, 8192, 8192, 8192, 8192, 8192, 8192};
    for (int i = 0; i < 8; ++i) Set(i % 4, i / 4, blue[i], green[i], red[i]);
  }
  // Information with the develop white balance and a profile that changes no colour.
  void SetWB(double red, double blue) {
    VekEImageInfo info;
    info.SetProfile(nullptr);
    info.SetDevelopWB(red, blue);
    SetImageInfo(&info);
  }
};

TEST(FacadePickedPoint, SamplingWindowAndLimits) {
  PickSource src(300, 1200);
  // Blue x squared, green x, red y: the means tell the window's columns and rows apart.
  for (int32_t y = 0; y < 1200; ++y)
    for (int32_t x = 0; x < 300; ++x) src.Set(x, y, uint16_t(1000 + x * x % 20000), uint16_t(1000 + x), uint16_t(1000 + y));
  _VEKZPIXEL192F s{};
  ASSERT_EQ(0, VekE::SamplingRawLevelPixelAverage(&s, &src, VekZPoint(10, 10), 5, 5));
  // Columns 8..12, rows 8..12.
  EXPECT_DOUBLE_EQ((1000 + (64 + 81 + 100 + 121 + 144) / 5.0) / 65535, s.c0);
  EXPECT_DOUBLE_EQ(1010 / 65535.0, s.c1);
  EXPECT_DOUBLE_EQ(1010 / 65535.0, s.c2);
  // At (0, 0) the window is cut to columns 0..2 and rows 0..2.
  ASSERT_EQ(0, VekE::SamplingRawLevelPixelAverage(&s, &src, VekZPoint(0, 0), 5, 5));
  EXPECT_DOUBLE_EQ((1000 + 5 / 3.0) / 65535, s.c0);
  EXPECT_DOUBLE_EQ(1001 / 65535.0, s.c1);
  EXPECT_DOUBLE_EQ(1001 / 65535.0, s.c2);
  // Width 256 (and any height) is taken, 257 is not; nor empty, outside or null.
  EXPECT_EQ(0, VekE::SamplingRawLevelPixelAverage(&s, &src, VekZPoint(150, 600), 256, 1000));
  const _VEKZPIXEL192F marker{7, 8, 9};
  struct Refused {
    VekZPoint p;
    long w, h;
  } refused[] = {{{150, 600}, 257, 5}, {{10, 10}, 0, 5}, {{10, 10}, 5, -1}, {{-10, 10}, 5, 5}, {{10, 1300}, 5, 5}};
  for (const Refused& r : refused) {
    _VEKZPIXEL192F t = marker;
    EXPECT_EQ(-1, VekE::SamplingRawLevelPixelAverage(&t, &src, r.p, r.w, r.h)) << r.p.x << " " << r.w;
    EXPECT_EQ(7, t.c0);
  }
  EXPECT_EQ(-1, VekE::SamplingRawLevelPixelAverage(&s, nullptr, VekZPoint(10, 10), 5, 5));
  // Pixels with a channel above 62964 are left out; a window of only such pixels fails.
  PickSource clipped(20, 20);
  clipped.Fill(1000, 62965, 1000);
  _VEKZPIXEL192F t = marker;
  EXPECT_EQ(-1, VekE::SamplingRawLevelPixelAverage(&t, &clipped, VekZPoint(10, 10), 5, 5));
  EXPECT_EQ(7, t.c0);
  clipped.Set(10, 10, 2000, 62964, 3000);
  ASSERT_EQ(0, VekE::SamplingRawLevelPixelAverage(&t, &clipped, VekZPoint(10, 10), 5, 5));
  EXPECT_DOUBLE_EQ(2000 / 65535.0, t.c0);
}

TEST(FacadePickedPoint, GainsWithTheSettingsAlreadyApplied) {
  PickSource src(10, 10);
  src.Fill(20000, 20000, 20000);
  src.Sample050025125();
  const VekZPoint p(2, 1);  // a 4 x 2 window: columns 0..3, rows 0..1
  double red = 0, blue = 0, gain = 0;
  ASSERT_EQ(0, VekE::ReferencePointToWhiteBalance(&src, p, -1, &red, &blue, 4, 2));
  EXPECT_DOUBLE_EQ(2.0, red);
  EXPECT_EQ(-1, VekE::ReferencePointToBrightness(&src, p, &gain, 4, 2)) << "without information";
  EXPECT_DOUBLE_EQ(0.5, blue);
  src.SetWB(2.0, 1.5);
  ASSERT_EQ(0, VekE::ReferencePointToWhiteBalance(&src, p, -1, &red, &blue, 4, 2));
  EXPECT_DOUBLE_EQ(4.0, red);
  EXPECT_DOUBLE_EQ(0.75, blue);
  EXPECT_EQ(0, VekE::ReferencePointToWhiteBalance(&src, p, -1, nullptr, &blue, 4, 2));
  // The sample's own hue as the target keeps its colour: the gains are the current ones.
  double h, s, v;
  VekZColor::BGR2HSV_FLT64(0.5, 0.25, 0.125, &h, &s, &v);
  ASSERT_EQ(0, VekE::ReferencePointToWhiteBalance(&src, p, h, &red, &blue, 4, 2));
  EXPECT_NEAR(2.0, red, 1e-12);
  EXPECT_NEAR(1.5, blue, 1e-12);
  // Brightness: develop gain 1 over the largest mean.
  ASSERT_EQ(0, VekE::ReferencePointToBrightness(&src, p, &gain, 4, 2));
  EXPECT_DOUBLE_EQ(2.0, gain);
  EXPECT_EQ(-1, VekE::ReferencePointToBrightness(&src, p, nullptr, 4, 2));
  // Thresholds: 0.03 fails the brightness entry (1/32), 0.004 the white balance (0.005).
  PickSource dark(10, 10);
  dark.SetWB(1, 1);
  dark.Fill(20000, uint16_t(0.03 * 65535), 20000);
  EXPECT_EQ(-1, VekE::ReferencePointToBrightness(&dark, p, &gain, 4, 2));
  EXPECT_EQ(0, VekE::ReferencePointToWhiteBalance(&dark, p, -1, &red, &blue, 4, 2));
  dark.Fill(20000, 20000, uint16_t(0.004 * 65535));
  red = blue = 9;
  EXPECT_EQ(-1, VekE::ReferencePointToWhiteBalance(&dark, p, -1, &red, &blue, 4, 2));
  EXPECT_EQ(9, red);
  EXPECT_EQ(9, blue);
  // A sampling failure passes up unchanged.
  EXPECT_EQ(-1, VekE::ReferencePointToBrightness(&src, VekZPoint(50, 50), &gain, 4, 2));
}

// The grey point on a tiled-buffer server of the running tile host.
class FacadeGrayPoint : public FacadeCacheFolderTest {
 protected:
  void SetUp() override {
    FacadeCacheFolderTest::SetUp();
    VekEMacGlue::Initialize2();
    ASSERT_EQ(0, VekE::Init(nullptr, nullptr, 1, nullptr, 0, nullptr, 0, nullptr, 0));
  }
  void TearDown() override {
    VekE::End();
    VekEMacGlue::Finalize();
    FacadeCacheFolderTest::TearDown();
  }
};

TEST_F(FacadeGrayPoint, MeansAboveTheLimitOrTheCurrentBalance) {
  VekZTccb* t = VekE::CreateTccb(8, nullptr, 0);
  ASSERT_NE(nullptr, t);
  // Left half green 300 (too dark), right half (blue 1000, green 2000, red 4000).
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 32; ++x) {
      const uint16_t px[4] = {uint16_t(x < 16 ? 400 : 1000), uint16_t(x < 16 ? 300 : 2000),
                              uint16_t(x < 16 ? 500 : 4000), 65535};
      ASSERT_EQ(0, t->SetPixel(x, y, px));
    }
  VekEImageServerTccb server;
  const _VEKZPIXEL64 maximum{65535, 65535, 65535, 65535};
  server.SetTccb(t, nullptr, nullptr, &maximum, nullptr, nullptr);
  VekXTccbHost::m_pTccbSectionDefault->DisposeTccb(t);
  // The server's information, with a profile that changes no colour.
  VekEImageInfo* info = server.GetImageInfoPtr();
  ASSERT_NE(nullptr, info);
  info->SetProfile(nullptr);
  double red = 0, blue = 0;
  EXPECT_EQ(0, VekE::GrayPointToWhiteBalance(&server, VekZPoint(24, 8), &red, &blue, 5, 5));
  EXPECT_DOUBLE_EQ(0.5, red);
  EXPECT_DOUBLE_EQ(2.0, blue);
  EXPECT_EQ(-1, VekE::GrayPointToWhiteBalance(&server, VekZPoint(8, 8), &red, &blue, 5, 5));
  EXPECT_DOUBLE_EQ(1.0, red);
  EXPECT_DOUBLE_EQ(1.0, blue);
  info->SetDevelopWB(2.0, 1.5);
  EXPECT_EQ(-1, VekE::GrayPointToWhiteBalance(&server, VekZPoint(8, 8), &red, &blue, 5, 5));
  EXPECT_DOUBLE_EQ(2.0, red);
  EXPECT_DOUBLE_EQ(1.5, blue);
  EXPECT_EQ(0, VekE::GrayPointToWhiteBalance(&server, VekZPoint(24, 8), &red, &blue, 5, 5));
  EXPECT_DOUBLE_EQ(1.0, red);
  EXPECT_DOUBLE_EQ(3.0, blue);
  // A window outside the image leaves the results alone.
  red = blue = 9;
  EXPECT_EQ(-1, VekE::GrayPointToWhiteBalance(&server, VekZPoint(100, 8), &red, &blue, 5, 5));
  EXPECT_EQ(9, red);
  EXPECT_EQ(-1, VekE::GrayPointToWhiteBalance(nullptr, VekZPoint(8, 8), &red, &blue, 5, 5));
}

}  // namespace
