// The bilinear demosaic against a plain model of its arithmetic over the four Bayer phases,
// saturation detection (limits, which pixels a saturated sample reaches, switching it off and
// on), runs of other colour layouts, and mosaics at the ends of the 16-bit range.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "DemosaicTestSupport.h"
#include "VekEISDevelopDemosaicBL.h"
#include "VekERegion.h"
#include "VekZGlobalFlags.h"
#include "VekZPolygon2.h"

namespace {

// A w x h raw source with the given phase; samples random below `top` unless set.
struct BilinearRawForTests : DevelopSourceForTests {
  BilinearRawForTests(int32_t w, int32_t h, int32_t address, uint32_t seed, uint32_t top = 4096)
      : DevelopSourceForTests(VekZRect(0, 0, w, h), 17) {
    m_ColorAddress = address;
    std::mt19937 random(seed);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) Sample(x, y) = static_cast<uint16_t>(random() % top);
  }
  void Fill(uint16_t v) {
    for (int32_t y = m_Rect.top; y < m_Rect.bottom; ++y)
      for (int32_t x = m_Rect.left; x < m_Rect.right; ++x) Sample(x, y) = v;
  }
  // The sample the frame's window shows at (x, y): outside the image the nearest image
  // sample of the same parity.
  uint32_t Shown(int32_t x, int32_t y) {
    const int32_t w = m_Rect.right, h = m_Rect.bottom;
    while (x < 0) x += 2;
    while (x >= w) x -= 2;
    while (y < 0) y += 2;
    while (y >= h) y -= 2;
    return Sample(x, y);
  }
};

// The stage's arithmetic written out per pixel: blue, green, red.
_VEKZPIXEL48 BilinearModel(BilinearRawForTests& raw, int32_t x, int32_t y) {
  auto s = [&](int32_t dy, int32_t dx) { return raw.Shown(x + dx, y + dy); };
  const uint32_t edge = (s(-1, 0) + s(0, -1) + s(0, 1) + s(1, 0)) >> 2;
  const uint32_t diagonal = (s(-1, -1) + s(-1, 1) + s(1, -1) + s(1, 1)) >> 2;
  const uint32_t vertical = (s(-1, 0) + s(1, 0)) >> 1;
  const uint32_t horizontal = (s(0, -1) + s(0, 1)) >> 1;
  const uint32_t own = s(0, 0);
  switch (VekZBV2TypeDefine::PhaseAt(raw.m_ColorAddress, x, y)) {
    case 0:
      return _VEKZPIXEL48{static_cast<uint16_t>(diagonal), static_cast<uint16_t>(edge), static_cast<uint16_t>(own)};
    case 1:
      return _VEKZPIXEL48{static_cast<uint16_t>(vertical), static_cast<uint16_t>(own), static_cast<uint16_t>(horizontal)};
    case 2:
      return _VEKZPIXEL48{static_cast<uint16_t>(horizontal), static_cast<uint16_t>(own), static_cast<uint16_t>(vertical)};
    default:
      return _VEKZPIXEL48{static_cast<uint16_t>(own), static_cast<uint16_t>(edge), static_cast<uint16_t>(diagonal)};
  }
}

class DemosaicBLPhaseTest : public ::testing::TestWithParam<int32_t> {};

// The whole image (borders from the window's fill) and a rectangle inside it at odd
// coordinates equal the model for every phase.
TEST_P(DemosaicBLPhaseTest, EqualsTheModel) {
  BilinearRawForTests raw(37, 23, GetParam(), 7 + static_cast<uint32_t>(GetParam()), 65536);
  for (const _VEKZRECT rect : {_VEKZRECT{0, 0, 37, 23}, _VEKZRECT{5, 3, 30, 20}}) {
    VekEISDevelopDemosaicBL stage;
    ASSERT_EQ(0, stage.SetSrc(&raw));
    EXPECT_EQ(48, stage.GetPixelFormat());
    std::vector<_VEKZPIXEL48> out;
    ASSERT_EQ(0, ReadStageLines48(&stage, rect, &out));
    const int32_t width = rect.right - rect.left;
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
      for (int32_t x = rect.left; x < rect.right; ++x) {
        const _VEKZPIXEL48 want = BilinearModel(raw, x, y);
        const _VEKZPIXEL48& got = out[static_cast<size_t>(y - rect.top) * width + (x - rect.left)];
        ASSERT_TRUE(SamePixel48(want, got)) << x << "," << y << ": " << got.b << " " << got.g << " " << got.r
                                            << " want " << want.b << " " << want.g << " " << want.r;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Phases, DemosaicBLPhaseTest, ::testing::Values(0, 1, 2, 3));

// Inside an access region (runs at odd and even offsets, two per line) every computed pixel
// equals the same pixel of the whole-image read; pixels outside the runs stay as they were.
// A run's last pixel is the ceiling of the outline's edge, inclusive: its neighbours to the
// right and below are read from the source too, not taken from the window's fill.
TEST(DemosaicBLTest, RegionRunsEqualTheWholeImage) {
  BilinearRawForTests raw(40, 30, 1, 21, 65536);
  VekEISDevelopDemosaicBL whole;
  ASSERT_EQ(0, whole.SetSrc(&raw));
  const _VEKZRECT rect{0, 0, 40, 30};
  std::vector<_VEKZPIXEL48> want;
  ASSERT_EQ(0, ReadStageLines48(&whole, rect, &want));

  VekZGlobalFlags::m_bSupportVekERegion = 1;
  VekZPolygon2 polygon;
  for (const _VEKZVECTOR2& p : {_VEKZVECTOR2{3.3, 2}, _VEKZVECTOR2{12.6, 2}, _VEKZVECTOR2{12.6, 20},
                                _VEKZVECTOR2{25.2, 20}, _VEKZVECTOR2{25.2, 4}, _VEKZVECTOR2{36.7, 4},
                                _VEKZVECTOR2{36.7, 27}, _VEKZVECTOR2{3.3, 27}})
    polygon.InsBottom(p);
  VekERegion region;
  ASSERT_EQ(0, region.Set(&polygon));
  VekEISDevelopDemosaicBL part;
  ASSERT_EQ(0, part.SetSrc(&raw));
  ASSERT_EQ(0, part.SetAccessRegion(&region));
  std::vector<_VEKZPIXEL48> got;
  const int16_t st = ReadStageLines48(&part, rect, &got);
  int32_t computed = 0;
  for (int32_t y = 0; y < 30 && st == 0; ++y) {
    int32_t spans[32];
    const int32_t n = part.CalcAccessRegionCrossPoint(y, spans, 32, &rect);
    for (int32_t x = 0; x < 40; ++x) {
      bool inside = false;
      for (int32_t k = 0; k + 1 < n; k += 2) inside = inside || (x >= spans[k] && x <= spans[k + 1]);
      const size_t at = static_cast<size_t>(y) * 40 + x;
      EXPECT_TRUE(SamePixel48(inside ? want[at] : _VEKZPIXEL48{1, 2, 3}, got[at])) << x << "," << y;
      computed += inside ? 1 : 0;
    }
  }
  VekZGlobalFlags::m_bSupportVekERegion = 0;
  ASSERT_EQ(0, st);
  EXPECT_GT(computed, 400);
}

// With detection on, one sample of a site at or above its limit turns every output pixel that
// reads it into the saturation pixel: its own and all eight neighbours for a red or blue
// site, its own and the four edge neighbours for a green site. One below the limit turns none.
TEST(DemosaicBLTest, SaturatedSampleReachesThePixelsThatReadIt) {
  const _VEKZPIXEL48 mark{11, 22, 33};
  const struct {
    int32_t x, y;  // phase 0: (even, even) red, (odd, odd) blue, the rest green
    uint16_t value;
    bool diagonalsToo;
    int32_t saturated;
  } cases[] = {
      {4, 4, 4090, true, 9}, {4, 4, 4089, true, 0},  {5, 5, 4090, true, 9},
      {5, 5, 4089, true, 0}, {5, 4, 4090, false, 5}, {4, 5, 4091, false, 5}, {4, 5, 4089, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " = " << c.value);
    BilinearRawForTests raw(10, 10, 0, 3, 4000);
    raw.m_Max = _VEKZPIXEL64{4095, 4095, 4095, 65535};
    raw.Sample(c.x, c.y) = c.value;
    VekEISDevelopDemosaicBL stage;
    ASSERT_EQ(0, stage.SetSrc(&raw));
    ASSERT_EQ(0, stage.SetSaturateDetect(&mark, 0.999));
    std::vector<_VEKZPIXEL48> out;
    ASSERT_EQ(0, ReadStageLines48(&stage, _VEKZRECT{0, 0, 10, 10}, &out));
    EXPECT_EQ(4090, stage.m_SaturateLimit[0]);
    EXPECT_EQ(4090, stage.m_SaturateLimit[1]);
    EXPECT_EQ(4090, stage.m_SaturateLimit[2]);
    int32_t count = 0;
    for (int32_t y = 0; y < 10; ++y) {
      for (int32_t x = 0; x < 10; ++x) {
        const _VEKZPIXEL48& p = out[static_cast<size_t>(y) * 10 + x];
        const int32_t dx = x - c.x, dy = y - c.y;
        const bool reads = (dx == 0 && dy == 0) || (dx * dx + dy * dy == 1) ||
                           (c.diagonalsToo && dx * dx == 1 && dy * dy == 1);
        const bool expected = reads && c.value >= 4090;
        if (expected) {
          EXPECT_TRUE(SamePixel48(mark, p)) << x << "," << y;
          ++count;
        } else {
          EXPECT_TRUE(SamePixel48(BilinearModel(raw, x, y), p)) << x << "," << y;
        }
      }
    }
    EXPECT_EQ(c.saturated, count);
  }
}

// Each colour's own limit applies: the maxima per channel, scaled, kept within 0..65535.
TEST(DemosaicBLTest, LimitsFromTheSourceMaximum) {
  const struct {
    _VEKZPIXEL64 max;
    double factor;
    uint16_t b, g, r;
  } cases[] = {
      {{4095, 4095, 4095, 0}, 0.999, 4090, 4090, 4090},
      {{4095, 4095, 4095, 0}, 1.0, 4095, 4095, 4095},
      {{1000, 2000, 3000, 0}, 0.5, 500, 1000, 1500},
      {{0, 0, 0, 0}, 0.999, 0, 0, 0},
      {{65535, 60000, 100, 0}, 1.5, 65535, 65535, 150},
      {{4095, 4095, 4095, 0}, -1.0, 0, 0, 0},
      // A factor that is no number gives no limit above 0; an infinite one the top.
      {{4095, 4095, 4095, 0}, std::numeric_limits<double>::quiet_NaN(), 0, 0, 0},
      {{4095, 0, 4095, 0}, std::numeric_limits<double>::infinity(), 65535, 0, 65535},
  };
  for (const auto& c : cases) {
    BilinearRawForTests raw(4, 4, 0, 1);
    raw.m_Max = c.max;
    VekEISDevelopDemosaicBL stage;
    ASSERT_EQ(0, stage.SetSrc(&raw));
    const _VEKZPIXEL48 mark{0, 0, 0};
    stage.SetSaturateDetect(&mark, c.factor);
    int32_t h = 0, v = 0;
    ASSERT_EQ(0, stage.StartDemosaic(&h, &v, 4));
    EXPECT_EQ(1, h);
    EXPECT_EQ(1, v);
    EXPECT_EQ(c.b, stage.m_SaturateLimit[0]) << c.factor;
    EXPECT_EQ(c.g, stage.m_SaturateLimit[1]) << c.factor;
    EXPECT_EQ(c.r, stage.m_SaturateLimit[2]) << c.factor;
  }
}

// A maximum of 0 saturates every pixel; a limit of 65535 still saturates at 65535.
TEST(DemosaicBLTest, ZeroMaximumAndTheTopOfTheRange) {
  const _VEKZPIXEL48 mark{9, 8, 7};
  {
    BilinearRawForTests raw(8, 6, 2, 5);
    raw.m_Max = _VEKZPIXEL64{0, 0, 0, 0};
    VekEISDevelopDemosaicBL stage;
    ASSERT_EQ(0, stage.SetSrc(&raw));
    stage.SetSaturateDetect(&mark, 0.999);
    std::vector<_VEKZPIXEL48> out;
    ASSERT_EQ(0, ReadStageLines48(&stage, _VEKZRECT{0, 0, 8, 6}, &out));
    for (const _VEKZPIXEL48& p : out) EXPECT_TRUE(SamePixel48(mark, p));
  }
  {
    BilinearRawForTests raw(8, 6, 0, 5, 65535);
    raw.m_Max = _VEKZPIXEL64{65535, 65535, 65535, 65535};
    raw.Sample(3, 3) = 65535;  // a blue site
    VekEISDevelopDemosaicBL stage;
    ASSERT_EQ(0, stage.SetSrc(&raw));
    stage.SetSaturateDetect(&mark, 2.0);
    std::vector<_VEKZPIXEL48> out;
    ASSERT_EQ(0, ReadStageLines48(&stage, _VEKZRECT{0, 0, 8, 6}, &out));
    EXPECT_EQ(65535, stage.m_SaturateLimit[0]);
    EXPECT_TRUE(SamePixel48(mark, out[3 * 8 + 3]));
    EXPECT_TRUE(SamePixel48(mark, out[2 * 8 + 2]));
    EXPECT_TRUE(SamePixel48(BilinearModel(raw, 0, 0), out[0]));
  }
}

// Null switches detection off (pixel and factor kept); a later pixel switches it on with the
// new values at the next read.
TEST(DemosaicBLTest, DetectionOffAndOnAgain) {
  BilinearRawForTests raw(6, 6, 0, 9);
  raw.Fill(4095);
  VekEISDevelopDemosaicBL stage;
  ASSERT_EQ(0, stage.SetSrc(&raw));
  const _VEKZPIXEL48 first{1, 1, 1}, second{2, 2, 2};
  std::vector<_VEKZPIXEL48> out;
  ASSERT_EQ(0, stage.SetSaturateDetect(&first, 1.0));
  ASSERT_EQ(0, ReadStageLines48(&stage, _VEKZRECT{0, 0, 6, 6}, &out));
  EXPECT_TRUE(SamePixel48(first, out[14]));
  ASSERT_EQ(0, stage.SetSaturateDetect(nullptr, 0.5));
  EXPECT_EQ(1.0, stage.m_SaturateFact);
  EXPECT_TRUE(SamePixel48(first, stage.m_SaturatePixel));
  ASSERT_EQ(0, ReadStageLines48(&stage, _VEKZRECT{0, 0, 6, 6}, &out));
  for (const _VEKZPIXEL48& p : out) EXPECT_TRUE(SamePixel48(_VEKZPIXEL48{4095, 4095, 4095}, p));
  ASSERT_EQ(0, stage.SetSaturateDetect(&second, 1.0));
  ASSERT_EQ(0, ReadStageLines48(&stage, _VEKZRECT{0, 0, 6, 6}, &out));
  for (const _VEKZPIXEL48& p : out) EXPECT_TRUE(SamePixel48(second, p));
}

// Runs of the further cell layouts or without a colour filter are left unwritten; a run of
// no pixels writes nothing.
TEST(DemosaicBLTest, OtherLayoutsAndEmptyRunsAreLeftUnwritten) {
  for (const int32_t address : {4, 7, 8, 12, -1}) {
    BilinearRawForTests raw(6, 4, address, 2);
    VekEISDevelopDemosaicBL stage;
    ASSERT_EQ(0, stage.SetSrc(&raw));
    std::vector<_VEKZPIXEL48> out;
    ASSERT_EQ(0, ReadStageLines48(&stage, _VEKZRECT{0, 0, 6, 4}, &out));
    for (const _VEKZPIXEL48& p : out) EXPECT_TRUE(SamePixel48(_VEKZPIXEL48{1, 2, 3}, p)) << address;
  }
  VekEISDevelopDemosaicBL stage;
  const unsigned short line[3] = {5, 5, 5};
  const unsigned short* rows[3] = {line + 1, line + 1, line + 1};
  _VEKZPIXEL48 dst{1, 2, 3};
  EXPECT_EQ(0, stage.DemosaicLine(&dst, rows + 1, 0, VekZBV2TypeDefine::CA_R, nullptr, 0, 1));
  EXPECT_TRUE(SamePixel48(_VEKZPIXEL48{1, 2, 3}, dst));
}

// Mosaics at both ends of the range and a checkerboard of both ends: sums stay exact (the
// sanitizer build checks that nothing overflows).
TEST(DemosaicBLTest, EndsOfTheRange) {
  for (const int32_t pattern : {0, 1, 2}) {
    BilinearRawForTests raw(9, 7, 1, 4);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 9; ++x)
        raw.Sample(x, y) = pattern == 0 ? 0 : pattern == 1 ? 65535 : ((x + y) & 1 ? 65535 : 0);
    for (const bool detect : {false, true}) {
      VekEISDevelopDemosaicBL stage;
      ASSERT_EQ(0, stage.SetSrc(&raw));
      const _VEKZPIXEL48 mark{1, 1, 1};
      raw.m_Max = _VEKZPIXEL64{65535, 65535, 65535, 65535};
      if (detect) stage.SetSaturateDetect(&mark, 1.0);
      std::vector<_VEKZPIXEL48> out;
      ASSERT_EQ(0, ReadStageLines48(&stage, _VEKZRECT{0, 0, 9, 7}, &out));
      for (int32_t y = 0; y < 7; ++y) {
        for (int32_t x = 0; x < 9; ++x) {
          const _VEKZPIXEL48& p = out[static_cast<size_t>(y) * 9 + x];
          const _VEKZPIXEL48 want = detect && pattern != 0 ? mark : BilinearModel(raw, x, y);
          EXPECT_TRUE(SamePixel48(want, p)) << pattern << " " << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
