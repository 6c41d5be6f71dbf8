// Colour temperature: the black-body locus, temperature and tint to and from chromaticity,
// the daylight locus and the WD/GF offset search, against lcms2 where it has the same thing.
#include <gtest/gtest.h>

#include <cmath>

#include "VekZBase.h"
#include "VekZBuffer.h"
#include "VekZCnvPolyLine.h"
#include "VekZColorCIE.h"

#ifdef TAVRIN_HAVE_LCMS2
#include <lcms2.h>
#endif
#include "TestSkip.h"

namespace {

class ColorKelvin : public ::testing::Test {
 protected:
  // The library's start-up builds the locus tables.
  static void SetUpTestSuite() { ASSERT_EQ(VekZBase::Init(), 0); }
};

TEST_F(ColorKelvin, StartUpBuildsTheLocus) {
  EXPECT_EQ(VekZColorCIE::m_bInit, 1);
  EXPECT_EQ(VekZColorCIE::m_CrossingPoint.GetCount(), 64);
  EXPECT_EQ(VekZColorCIE::m_Mired2u.GetCount(), 65);
  EXPECT_EQ(VekZColorCIE::Init(), 0);  // later calls return at once
  // Every crossing point lies on the magenta side of its two rows.
  for (int32_t k = 0; k < 64; ++k) {
    EXPECT_LT(VekZColorCIE::m_CrossingPoint[k].y, VekZColorCIE::m_BlackBodyTbl[k][2]) << k;
  }
}

TEST_F(ColorKelvin, KelvinAndMired) {
  double out = 7;
  EXPECT_EQ(VekZColorCIE::Kelvin2Mired(&out, 0), -1);
  EXPECT_EQ(VekZColorCIE::Kelvin2Mired(&out, -100), -1);
  EXPECT_EQ(VekZColorCIE::Mired2Kelvin(&out, std::nan("")), -1);
  EXPECT_EQ(out, 7);
  ASSERT_EQ(VekZColorCIE::Kelvin2Mired(&out, 6500), 0);
  EXPECT_NEAR(out, 153.846153846, 1e-8);
  ASSERT_EQ(VekZColorCIE::Mired2Kelvin(&out, 200), 0);
  EXPECT_DOUBLE_EQ(out, 5000);
}

TEST_F(ColorKelvin, Mired2uvTableAndLimits) {
  struct Case {
    double mired, delta;
    int16_t status;
  };
  for (const Case& c : {Case{100, 0, 0}, Case{0, 0, 0}, Case{640, 0, 0}, Case{640.5, 0, -1}, Case{-0.1, 0, -1},
                        Case{std::nan(""), 0, -1}, Case{355, 0.01, 0}}) {
    _VEKZVECTOR2 uv = {9, 9};
    EXPECT_EQ(VekZColorCIE::Mired2uv(&uv, c.mired, c.delta), c.status) << c.mired;
    if (c.status != 0) {
      EXPECT_EQ(uv.x, 9);
    }
  }
  _VEKZVECTOR2 uv;
  ASSERT_EQ(VekZColorCIE::Mired2uv(&uv, 100, 0), 0);
  EXPECT_NEAR(uv.x, 0.190312, 1e-12);
  EXPECT_NEAR(uv.y, 0.293293, 1e-12);
  // Between rows the point lies on the chord.
  ASSERT_EQ(VekZColorCIE::Mired2uv(&uv, 105, 0), 0);
  EXPECT_NEAR(uv.x, (0.190312 + 0.191949) / 2, 1e-12);
}

TEST_F(ColorKelvin, uv2MiredRoundTripsAndSigns) {
  for (double m : {0.5, 10.0, 100.0, 153.8, 287.0, 455.0, 639.0}) {
    for (double d : {-0.02, -0.005, 0.0, 0.004, 0.02}) {
      _VEKZVECTOR2 uv;
      ASSERT_EQ(VekZColorCIE::Mired2uv(&uv, m, d), 0);
      double m2 = -1, d2 = 99;
      ASSERT_EQ(VekZColorCIE::uv2Mired(&m2, uv, &d2), 0) << m << " " << d;
      EXPECT_NEAR(m2, m, 1e-6) << d;
      EXPECT_NEAR(d2, d, 1e-9) << m;
    }
  }
  // A table point: its row and no tint; above the locus (larger v) a positive tint.
  double m = 0, d = 1;
  ASSERT_EQ(VekZColorCIE::uv2Mired(&m, {0.240097, 0.34308}, &d), 0);
  EXPECT_NEAR(m, 300, 1e-6);
  EXPECT_NEAR(d, 0, 1e-9);
  ASSERT_EQ(VekZColorCIE::uv2Mired(&m, {0.240097, 0.35}, &d), 0);
  EXPECT_GT(d, 0);
  ASSERT_EQ(VekZColorCIE::uv2Mired(&m, {0.240097, 0.33}, &d), 0);
  EXPECT_LT(d, 0);
  // Beyond the ends of the table: no segment accepts.
  EXPECT_EQ(VekZColorCIE::uv2Mired(&m, {0.5, 0.36}, &d), -1);
  EXPECT_EQ(VekZColorCIE::uv2Mired(&m, {0.17, 0.25}, &d), -1);
  // Both outputs may be null.
  EXPECT_EQ(VekZColorCIE::uv2Mired(nullptr, {0.240097, 0.34308}, nullptr), 0);
}

TEST_F(ColorKelvin, KelvinToXyAndBack) {
  for (double k : {2000.0, 3200.0, 5000.0, 6500.0, 9000.0, 20000.0}) {
    _VEKZVECTOR2 xy;
    ASSERT_EQ(VekZColorCIE::Kelvin2xy(&xy, k, 0), 0);
    double k2 = 0, d = 1;
    ASSERT_EQ(VekZColorCIE::xy2Kelvin(&k2, xy, &d), 0);
    EXPECT_NEAR(k2, k, k * 1e-8);
    EXPECT_NEAR(d, 0, 1e-9);
  }
  _VEKZVECTOR2 xy = {7, 7};
  EXPECT_EQ(VekZColorCIE::Kelvin2xy(&xy, 0, 0), -1);
  EXPECT_EQ(VekZColorCIE::Kelvin2xy(&xy, 1000, 0), -1);  // 1000 mired: past the table
  EXPECT_EQ(xy.x, 7);
  // A chromaticity whose uv denominator vanishes.
  EXPECT_EQ(VekZColorCIE::xy2Kelvin(nullptr, {1.5, 0}, nullptr), -1);
  // Through RGB: the white of a space is its white's temperature.
  _VEKZVECTOR3 rgb;
  ASSERT_EQ(VekZColorCIE::Kelvin2rgb(&rgb, VekZColorCIE::m_V3sRGB, VekZColorCIE::m_WPsRGB, 5000, 0), 0);
  double k = 0;
  ASSERT_EQ(VekZColorCIE::rgb2Kelvin(&k, rgb, VekZColorCIE::m_V3sRGB, VekZColorCIE::m_WPsRGB, nullptr), 0);
  EXPECT_NEAR(k, 5000, 1e-4);
  ASSERT_EQ(VekZColorCIE::rgb2Kelvin(&k, {1, 1, 1}, VekZColorCIE::m_V3sRGB, VekZColorCIE::m_WPsRGB, nullptr), 0);
  EXPECT_NEAR(k, 6504, 10);
}

TEST_F(ColorKelvin, DaylightLocus) {
  struct Case {
    double kelvin;
    int16_t status;
  };
  for (const Case& c : {Case{2999, -1}, Case{3000, 0}, Case{25000, 0}, Case{25001, -1}, Case{std::nan(""), -1}}) {
    _VEKZVECTOR2 xy;
    EXPECT_EQ(VekZColorCIE::CalcxyDaylight(&xy, c.kelvin), c.status) << c.kelvin;
  }
  _VEKZVECTOR2 xy;
  ASSERT_EQ(VekZColorCIE::CalcxyDaylight(&xy, 6504), 0);
  EXPECT_NEAR(xy.x, 0.3127, 2e-4);
  EXPECT_NEAR(xy.y, 0.3291, 2e-4);
  double d = 5;
  EXPECT_EQ(VekZColorCIE::CalcDeltaBlackBodyDaylight(&d, 2999), -1);
  EXPECT_EQ(d, 0);
  ASSERT_EQ(VekZColorCIE::CalcDeltaBlackBodyDaylight(&d, 6500), 0);
  EXPECT_GT(d, 0);  // daylight lies on the green side of the black body
  EXPECT_LT(d, 0.01);
  EXPECT_EQ(VekZColorCIE::CalcDeltaBlackBodyDaylight(&d, 26000), -1);
}

TEST_F(ColorKelvin, WDGFBothWays) {
  _VEKZVECTOR2 duv;
  EXPECT_EQ(VekZColorCIE::CalcWDGF2uvDelta(nullptr, 1, 1), -1);
  for (double gf : {-1.0, 0.0, 3.0}) {
    ASSERT_EQ(VekZColorCIE::CalcWDGF2uvDelta(&duv, 0, gf), 0);
    EXPECT_NEAR(duv.x, 0, 1e-15);
    EXPECT_EQ(duv.y, 0);
  }
  double wd = 5, gf = 5;
  ASSERT_EQ(VekZColorCIE::CalcuvDelta2WDGF(&wd, &gf, {0, 0.01}), 0);
  EXPECT_EQ(wd, 0);
  EXPECT_EQ(gf, 0);
  EXPECT_EQ(VekZColorCIE::CalcuvDelta2WDGF(&wd, &gf, {0.001, 0}), -1);
  EXPECT_EQ(VekZColorCIE::CalcuvDelta2WDGF(&wd, &gf, {-0.2, 0}), -1);  // past the model's limit
  EXPECT_EQ(VekZColorCIE::CalcuvDelta2WDGF(nullptr, &gf, {-0.01, 0}), -1);
  for (double w : {50.0, 800.0, 2500.0}) {
    for (double g : {-1.5, 0.0, 0.7}) {
      ASSERT_EQ(VekZColorCIE::CalcWDGF2uvDelta(&duv, w, g), 0);
      ASSERT_EQ(VekZColorCIE::CalcuvDelta2WDGF(&wd, &gf, duv), 0);
      EXPECT_NEAR(wd, w, 1e-7 * w);
      EXPECT_NEAR(gf, g, 1e-7);
    }
  }
  // The xy form adds the offset in uv.
  _VEKZVECTOR2 xy, uv0, uv1;
  ASSERT_EQ(VekZColorCIE::CalcWDGF2xy(&xy, {0.3127, 0.329}, 400, 0.5), 0);
  VekZColorCIE::xy2uv(&uv0, {0.3127, 0.329});
  VekZColorCIE::xy2uv(&uv1, xy);
  VekZColorCIE::CalcWDGF2uvDelta(&duv, 400, 0.5);
  EXPECT_NEAR(uv1.x - uv0.x, duv.x, 1e-12);
  EXPECT_NEAR(uv1.y - uv0.y, duv.y, 1e-12);
}

TEST_F(ColorKelvin, DaylightWDGFDirectAndSearched) {
  // A black body at 5000 K: answered directly.
  _VEKZVECTOR2 xy;
  ASSERT_EQ(VekZColorCIE::Kelvin2xy(&xy, 5000, 0), 0);
  double wd = 9, gf = 9, t = 0, d = 9;
  ASSERT_EQ(VekZColorCIE::Calcxy2DaylightWDGF(&wd, &gf, &t, &d, xy, 100), 0);
  EXPECT_EQ(wd, 0);
  EXPECT_EQ(gf, 0);
  EXPECT_NEAR(t, 5000, 1e-6);
  EXPECT_NEAR(d, 0, 1e-9);
  // A daylight colour with an offset, beyond the direct case (tint above 0.015): the search
  // finds a daylight candidate and an offset that give back the chromaticity.
  _VEKZVECTOR2 day, shifted;
  ASSERT_EQ(VekZColorCIE::CalcxyDaylight(&day, 6500), 0);
  ASSERT_EQ(VekZColorCIE::CalcWDGF2xy(&shifted, day, 300, -1.5), 0);
  _VEKZVECTOR2 far;
  ASSERT_EQ(VekZColorCIE::Kelvin2xy(&far, 6500, 0.03), 0);
  ASSERT_EQ(VekZColorCIE::Calcxy2DaylightWDGF(&wd, &gf, &t, &d, far, 100), 0);
  EXPECT_LE(wd, 3000);
  EXPECT_GE(gf, -2);
  EXPECT_LE(gf, 2);
  _VEKZVECTOR2 cand, back;
  ASSERT_EQ(VekZColorCIE::Mired2xy(&cand, 1e6 / t, d), 0);
  ASSERT_EQ(VekZColorCIE::CalcWDGF2xy(&back, cand, wd, gf), 0);
  EXPECT_NEAR(back.x, far.x, 1e-9);
  EXPECT_NEAR(back.y, far.y, 1e-9);
  // With n = 0 only the first candidate is tried.
  EXPECT_EQ(VekZColorCIE::Calcxy2DaylightWDGF(&wd, &gf, &t, &d, {0.2, 0.5}, 0), -1);
  // Null outputs are skipped.
  EXPECT_EQ(VekZColorCIE::Calcxy2DaylightWDGF(nullptr, nullptr, nullptr, nullptr, xy, 10), 0);
}

TEST_F(ColorKelvin, AgreesWithLcms2) {
#ifndef TAVRIN_HAVE_LCMS2
  TAVRIN_SKIP_OR_FAIL("lcms2 is needed (Debian liblcms2-dev)");
#else
  for (double k = 4000; k <= 25000; k += 250) {
    cmsCIExyY ref;
    ASSERT_TRUE(cmsWhitePointFromTemp(&ref, k));
    _VEKZVECTOR2 xy;
    ASSERT_EQ(VekZColorCIE::CalcxyDaylight(&xy, k), 0);
    EXPECT_NEAR(xy.x, ref.x, 1e-6) << k;
    EXPECT_NEAR(xy.y, ref.y, 1e-6) << k;
  }
  // Correlated temperatures of the daylight chromaticities and of black bodies. Above about
  // 17000 K lcms2's coarser isotemperature table drifts past 0.2 % (0.23 % at 20000 K, where
  // ours gives 19999.7 for the daylight colour the CIE formula names 20000 K), so it judges
  // up to 16000 K and the nominal temperature judges the rest.
  for (double k = 4000; k <= 25000; k += 250) {
    _VEKZVECTOR2 xy;
    ASSERT_EQ(VekZColorCIE::CalcxyDaylight(&xy, k), 0);
    double ours = 0;
    ASSERT_EQ(VekZColorCIE::xy2Kelvin(&ours, xy, nullptr), 0);
    EXPECT_NEAR(ours, k, k * 0.002) << k;
    if (k > 16000) continue;
    cmsCIExyY w = {xy.x, xy.y, 1};
    double ref = 0;
    ASSERT_TRUE(cmsTempFromWhitePoint(&ref, &w));
    EXPECT_NEAR(ours, ref, ref * 0.002) << k;
  }
  for (double k = 4000; k <= 16000; k += 250) {
    _VEKZVECTOR2 xy;
    ASSERT_EQ(VekZColorCIE::Kelvin2xy(&xy, k, 0), 0);
    cmsCIExyY w = {xy.x, xy.y, 1};
    double ref = 0;
    ASSERT_TRUE(cmsTempFromWhitePoint(&ref, &w));
    double ours = 0;
    ASSERT_EQ(VekZColorCIE::xy2Kelvin(&ours, xy, nullptr), 0);
    EXPECT_NEAR(ours, ref, ref * 0.002) << k;
  }
#endif
}

}  // namespace
