// The white-balance calculator: set-up checks, gains to and from temperature and tint with
// and without a preset table, chromaticities, and the usable tint range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "VekZBase.h"
#include "VekZColorCIE.h"
#include "VekZWBCalc.h"

#include "ArrayAllocationFailures.h"

namespace {

const _VEKZVECTOR2 kWBRefGains = {2.0, 1.5};

class WBCalc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(VekZBase::Init(), 0); }
  // A camera whose balanced RGB is sRGB-like, balanced for 5000 K.
  int16_t InitPlain(VekZWBCalc& c, const _VEKZVECTOR2* maxGains = nullptr) {
    return c.Init(kWBRefGains, 5000, 0, VekZColorCIE::m_V3sRGB, nullptr, maxGains, nullptr, nullptr, nullptr, nullptr,
                  0, nullptr, nullptr, nullptr);
  }
};

TEST_F(WBCalc, ReferenceRoundTrips) {
  VekZWBCalc c;
  EXPECT_EQ(c.m_PointCount, -1);
  ASSERT_EQ(InitPlain(c), 0);
  EXPECT_EQ(c.m_PointCount, 0);
  double r = 0, b = 0;
  ASSERT_EQ(c.Kelvin2WB(&r, &b, 5000, 0), 0);
  EXPECT_NEAR(r, 2.0, 1e-9);
  EXPECT_NEAR(b, 1.5, 1e-9);
  double k = 0, t = 1;
  ASSERT_EQ(c.WB2Kelvin(&k, 2.0, 1.5, &t), 0);
  EXPECT_NEAR(k, 5000, 1e-6);
  EXPECT_NEAR(t, 0, 1e-9);
  // A warmer light needs more blue gain and less red gain.
  ASSERT_EQ(c.Kelvin2WB(&r, &b, 3200, 0), 0);
  EXPECT_LT(r, 2.0);
  EXPECT_GT(b, 1.5);
}

TEST_F(WBCalc, InitRefusals) {
  struct Case {
    const char* name;
    _VEKZVECTOR2 refGains, minGains, maxGains;
    double minK, maxK, minTint, maxTint;
    int32_t n;
  };
  const _VEKZVECTOR2 box0 = {0, 0}, box1 = {9.9, 9.9};
  const Case cases[] = {
      {"minimum gains as long as the maximum", kWBRefGains, {9.9, 9.9}, box1, 2000, 90000, -0.05, 0.05, 0},
      {"minimum 1500 K", kWBRefGains, box0, box1, 1500, 90000, -0.05, 0.05, 0},
      {"minimum K not below the maximum", kWBRefGains, box0, box1, 9000, 9000, -0.05, 0.05, 0},
      {"maximum tint 0.2", kWBRefGains, box0, box1, 2000, 90000, -0.05, 0.2, 0},
      {"minimum tint -0.2", kWBRefGains, box0, box1, 2000, 90000, -0.2, 0.05, 0},
      {"reference gains outside the box", {12, 1.5}, box0, box1, 2000, 90000, -0.05, 0.05, 0},
      {"reference temperature outside the limits", kWBRefGains, box0, box1, 6000, 90000, -0.05, 0.05, 0},
      {"one preset row", kWBRefGains, box0, box1, 2000, 90000, -0.05, 0.05, 1},
      {"negative preset count", kWBRefGains, box0, box1, 2000, 90000, -0.05, 0.05, -2},
  };
  const _VEKZVECTOR2 gains[1] = {kWBRefGains};
  const double kelvins[1] = {5000};
  for (const Case& k : cases) {
    VekZWBCalc c;
    EXPECT_EQ(c.Init(k.refGains, 5000, 0, VekZColorCIE::m_V3sRGB, &k.minGains, &k.maxGains, &k.minK, &k.maxK,
                     &k.minTint, &k.maxTint, k.n, gains, kelvins, nullptr),
              -1)
        << k.name;
  }
}

TEST_F(WBCalc, PresetTableMapsCameraToInternalTemperatures) {
  VekZWBCalc plain;
  ASSERT_EQ(InitPlain(plain), 0);
  // The camera reports temperatures 5 % above what the colorimetry computes, and its presets
  // carry tints of their own (one without: -10).
  const double internal[4] = {2800, 4000, 5500, 7500};
  const double tintsOfGains[4] = {0.0, 0.004, -0.003, 0.0};
  const double camTints[4] = {0.001, -10, 0.0, 0.002};
  std::vector<_VEKZVECTOR2> gains(4);
  std::vector<double> kelvins(4);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(plain.Kelvin2WBInternal(&gains[i].x, &gains[i].y, internal[i], tintsOfGains[i]), 0);
    kelvins[i] = internal[i] * 1.05;
  }
  VekZWBCalc c;
  ASSERT_EQ(c.Init(kWBRefGains, 5000, 0, VekZColorCIE::m_V3sRGB, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 4,
                   gains.data(), kelvins.data(), camTints),
            0);
  EXPECT_EQ(c.m_PointCount, 6);
  for (int i = 0; i < 4; ++i) {
    double k = 0, t = 0;
    ASSERT_EQ(c.ConvertToInternalKelvin(&k, &t, kelvins[i], camTints[i] == -10 ? 0 : camTints[i]), 0);
    EXPECT_NEAR(k, internal[i], 1e-6 * internal[i]) << i;
    // The preset's tint maps to the tint its gains have; without a tint, no offset.
    EXPECT_NEAR(t, camTints[i] == -10 ? 0 : tintsOfGains[i], 1e-9) << i;
  }
  // Gains and back, with tints, through the table.
  for (double k : {3000.0, 4500.0, 6000.0}) {
    for (double tint : {-0.01, 0.0, 0.008}) {
      double r = 0, b = 0, k2 = 0, t2 = 0;
      ASSERT_EQ(c.Kelvin2WB(&r, &b, k, tint), 0);
      ASSERT_EQ(c.WB2Kelvin(&k2, r, b, &t2), 0);
      EXPECT_NEAR(k2, k, 1e-6 * k);
      EXPECT_NEAR(t2, tint, 1e-9);
    }
  }
  // Not positive: refused with a table, passed on without.
  EXPECT_EQ(c.ConvertToInternalKelvin(nullptr, nullptr, 0, 0), -1);
  double k = 1;
  EXPECT_EQ(plain.ConvertToInternalKelvin(&k, nullptr, -5, 0), 0);
  EXPECT_EQ(k, -5);
}

TEST_F(WBCalc, PresetRowsThatGiveNoTemperature) {
  // Gains of a deep red light: redder than the locus's last row (640 mired).
  const _VEKZVECTOR2 deepRed = {0.2, 9.0};
  VekZWBCalc probe;
  ASSERT_EQ(InitPlain(probe), 0);
  ASSERT_NE(probe.WB2KelvinInternal(nullptr, deepRed.x, deepRed.y, nullptr), 0);
  double r1, b1, r2, b2;
  ASSERT_EQ(probe.Kelvin2WBInternal(&r1, &b1, 4000, 0), 0);
  ASSERT_EQ(probe.Kelvin2WBInternal(&r2, &b2, 6000, 0), 0);
  const double kelvins[3] = {4000, 5000, 6000};
  VekZWBCalc c;
  // The unusable row is skipped.
  const _VEKZVECTOR2 twoUsable[3] = {deepRed, {r1, b1}, {r2, b2}};
  ASSERT_EQ(c.Init(kWBRefGains, 5000, 0, VekZColorCIE::m_V3sRGB, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 3,
                   twoUsable, kelvins, nullptr),
            0);
  EXPECT_EQ(c.m_PointCount, 4);  // two usable rows and the two ends
  // The unusable row is the last: its status, the curves as they were.
  const _VEKZVECTOR2 lastFails[3] = {{r1, b1}, {r2, b2}, deepRed};
  EXPECT_NE(c.Init(kWBRefGains, 5000, 0, VekZColorCIE::m_V3sRGB, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 3,
                   lastFails, kelvins, nullptr),
            0);
  EXPECT_EQ(c.m_PointCount, 4);
  EXPECT_EQ(c.m_Camera2Internal.GetCount(), 4);
  // Only one usable row: no camera table, success.
  const _VEKZVECTOR2 oneUsable[3] = {deepRed, deepRed, {r1, b1}};
  ASSERT_EQ(c.Init(kWBRefGains, 5000, 0, VekZColorCIE::m_V3sRGB, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 3,
                   oneUsable, kelvins, nullptr),
            0);
  EXPECT_EQ(c.m_PointCount, 0);
  EXPECT_EQ(c.m_Camera2Internal.GetCount(), 0);
}

TEST_F(WBCalc, GainBoxAndChromaticities) {
  VekZWBCalc c;
  const _VEKZVECTOR2 maxGains = {3.0, 3.0};
  ASSERT_EQ(InitPlain(c, &maxGains), 0);
  // 2000 K needs a blue gain above 3.
  double r = 7, b = 7;
  EXPECT_EQ(c.Kelvin2WB(&r, &b, 2000, 0), -1);
  EXPECT_EQ(r, 7);
  _VEKZVECTOR2 xy;
  ASSERT_EQ(VekZColorCIE::Kelvin2xy(&xy, 2000, 0), 0);
  EXPECT_EQ(c.xy2WB(&r, &b, xy, false), -1);
  ASSERT_EQ(c.xy2WB(&r, &b, xy, true), 0);
  EXPECT_EQ(b, 3.0);
  EXPECT_GT(r, 0);
  EXPECT_LT(r, 3.0);
  // Outside the primaries' triangle: refused even with clamp.
  EXPECT_EQ(c.xy2WB(&r, &b, {0.1, 0.8}, true), -1);
  // Gains to xy and back.
  ASSERT_EQ(c.WB2xy(&xy, 1.7, 1.9), 0);
  ASSERT_EQ(c.xy2WB(&r, &b, xy, false), 0);
  EXPECT_NEAR(r, 1.7, 1e-9);
  EXPECT_NEAR(b, 1.9, 1e-9);
}

TEST_F(WBCalc, UsableTintRange) {
  VekZWBCalc c;
  ASSERT_EQ(InitPlain(c), 0);
  double lo = 0, hi = 0;
  // Every tint usable: the limits themselves.
  ASSERT_EQ(c.Kelvin2DeltaBlackBodyMinMax(&lo, &hi, 5000, 1e-6), 0);
  EXPECT_EQ(lo, -0.05);
  EXPECT_EQ(hi, 0.05);
  // A tight gain box cuts both ends: the edges are where the gains leave it.
  VekZWBCalc tight;
  const _VEKZVECTOR2 maxGains = {2.05, 1.55};
  const _VEKZVECTOR2 minGains = {1.95, 1.45};
  ASSERT_EQ(tight.Init(kWBRefGains, 5000, 0, VekZColorCIE::m_V3sRGB, &minGains, &maxGains, nullptr, nullptr, nullptr,
                       nullptr, 0, nullptr, nullptr, nullptr),
            0);
  ASSERT_EQ(tight.Kelvin2DeltaBlackBodyMinMax(&lo, &hi, 5000, 1e-7), 0);
  EXPECT_GT(lo, -0.05);
  EXPECT_LT(hi, 0.05);
  EXPECT_EQ(tight.Kelvin2WB(nullptr, nullptr, 5000, lo), 0);
  EXPECT_EQ(tight.Kelvin2WB(nullptr, nullptr, 5000, hi), 0);
  EXPECT_NE(tight.Kelvin2WB(nullptr, nullptr, 5000, lo - 2e-7), 0);
  EXPECT_NE(tight.Kelvin2WB(nullptr, nullptr, 5000, hi + 2e-7), 0);
  // A tolerance that is not positive is refused; one below the doubles' spacing still ends.
  EXPECT_EQ(tight.Kelvin2DeltaBlackBodyMinMax(&lo, &hi, 5000, 0), -1);
  EXPECT_EQ(tight.Kelvin2DeltaBlackBodyMinMax(&lo, &hi, 5000, -1), -1);
  EXPECT_EQ(tight.Kelvin2DeltaBlackBodyMinMax(&lo, &hi, 5000, 1e-300), 0);
  // No usable tint at all.
  EXPECT_EQ(tight.Kelvin2DeltaBlackBodyMinMax(&lo, &hi, 2500, 1e-6), -1);
}

// Every point of a curve, bit for bit.
std::vector<uint64_t> WBCurveBits(const VekZCnvPolyLine& c) {
  std::vector<uint64_t> out(1 + 2 * static_cast<size_t>(c.GetCount()));
  out[0] = static_cast<uint64_t>(c.GetCount());
  if (c.GetCount() > 0) std::memcpy(&out[1], c.GetPoints(), sizeof(_VEKZVECTOR2) * c.GetCount());
  return out;
}

// What an Init leaves: its status, every member, and a few conversions through the curves.
struct WBState {
  int16_t status = 0;
  std::vector<double> values;
  std::vector<uint64_t> curves;
  bool operator==(const WBState& o) const {
    return status == o.status && curves == o.curves &&
           std::memcmp(values.data(), o.values.data(), values.size() * sizeof(double)) == 0 &&
           values.size() == o.values.size();
  }
};

WBState WBStateOf(int16_t status, const VekZWBCalc& c) {
  WBState s;
  s.status = status;
  s.values = {c.m_RefGain.x, c.m_RefGain.y, c.m_RefKelvin,  c.m_RefTint,   c.m_RefWhite.x, c.m_RefWhite.y,
              c.m_MinGain.x, c.m_MinGain.y, c.m_MaxGain.x,  c.m_MaxGain.y, c.m_MinKelvin,  c.m_MaxKelvin,
              c.m_MinTint,   c.m_MaxTint,   double(c.m_PointCount)};
  for (const _VEKZVECTOR2& p : c.m_Prims) s.values.insert(s.values.end(), {p.x, p.y});
  for (double k : {2500.0, 4000.0, 5600.0, 9000.0}) {
    double ik = 0, it = 0, r = 0, b = 0;
    s.values.push_back(c.ConvertToInternalKelvin(&ik, &it, k, 0.002));
    s.values.insert(s.values.end(), {ik, it});
    s.values.push_back(c.Kelvin2WB(&r, &b, k, -0.001));
    s.values.insert(s.values.end(), {r, b});
  }
  for (const VekZCnvPolyLine* curve : {&c.m_Camera2Internal, &c.m_Internal2Camera, &c.m_TintOffset}) {
    const std::vector<uint64_t> bits = WBCurveBits(*curve);
    s.curves.insert(s.curves.end(), bits.begin(), bits.end());
  }
  return s;
}

// The camera tables kept for equal set-ups give what working them out gives: several preset
// tables (with and without tints, a row skipped, too few usable rows, a failing last row,
// other reference gains), on a fresh calculator and on one set up before with other rows, the
// same set-up twice; and a row buffer that cannot be allocated keeps nothing.
TEST_F(WBCalc, KeptCameraTablesEqualTheWorkedOutOnes) {
  const bool saved = VekZWBCalc::s_bShareCameraTables.load();
  VekZWBCalc plain;
  ASSERT_EQ(InitPlain(plain), 0);
  const double internal[5] = {2800, 4000, 5000, 5500, 7500};
  _VEKZVECTOR2 gains[5];
  double kelvins[5];
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(plain.Kelvin2WBInternal(&gains[i].x, &gains[i].y, internal[i], 0.001 * (i - 2)), 0);
    kelvins[i] = internal[i] * (1.0 + 0.02 * i);
  }
  const double tints[5] = {0.001, -10, 0.0, 0.002, -0.003};
  const double otherTints[5] = {0.001, -10, 0.0, 0.002, 0.004};
  double otherKelvins[5];
  for (int i = 0; i < 5; ++i) otherKelvins[i] = kelvins[i] + (i == 3 ? 150 : 0);
  const _VEKZVECTOR2 deepRed = {0.2, 9.0};  // gives no temperature
  const _VEKZVECTOR2 skipped[3] = {deepRed, gains[1], gains[3]};
  const _VEKZVECTOR2 oneUsable[3] = {deepRed, deepRed, gains[2]};
  const _VEKZVECTOR2 lastFails[3] = {gains[0], gains[2], deepRed};
  const _VEKZVECTOR2 otherRef = {1.9, 1.6};
  struct Case {
    const char* what;
    _VEKZVECTOR2 ref;
    int32_t n;
    const _VEKZVECTOR2* gains;
    const double* kelvins;
    const double* tints;
    const _VEKZVECTOR2* prims;
    double refKelvin;
  };
  const _VEKZVECTOR2* const sRGB = VekZColorCIE::m_V3sRGB;
  const Case cases[] = {
      {"five presets with tints", kWBRefGains, 5, gains, kelvins, tints, sRGB, 5000},
      {"the same without tints", kWBRefGains, 5, gains, kelvins, nullptr, sRGB, 5000},
      {"one other tint", kWBRefGains, 5, gains, kelvins, otherTints, sRGB, 5000},
      {"one other camera temperature", kWBRefGains, 5, gains, otherKelvins, tints, sRGB, 5000},
      {"two presets", kWBRefGains, 2, gains + 1, kelvins, tints, sRGB, 5000},
      {"a row skipped", kWBRefGains, 3, skipped, kelvins, nullptr, sRGB, 5000},
      {"one usable row", kWBRefGains, 3, oneUsable, kelvins, tints, sRGB, 5000},
      {"the last row fails", kWBRefGains, 3, lastFails, kelvins, tints, sRGB, 5000},
      {"other reference gains", otherRef, 5, gains, kelvins, tints, sRGB, 5000},
      {"other primaries", kWBRefGains, 5, gains, kelvins, tints, VekZColorCIE::m_V3adobeRGB, 5000},
      {"another reference white", kWBRefGains, 5, gains, kelvins, tints, sRGB, 5200},
      {"five presets with tints again", kWBRefGains, 5, gains, kelvins, tints, sRGB, 5000},
  };
  const auto init = [&](VekZWBCalc& c, const Case& k) {
    return c.Init(k.ref, k.refKelvin, 0, k.prims, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, k.n,
                  k.gains, k.kelvins, k.tints);
  };
  VekZWBCalc keptTurn, madeTurn;  // set up with every case in turn
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    VekZWBCalc made, first, second;
    VekZWBCalc::s_bShareCameraTables = false;
    const WBState want = WBStateOf(init(made, k), made);
    const WBState wantTurn = WBStateOf(init(madeTurn, k), madeTurn);
    VekZWBCalc::s_bShareCameraTables = true;
    EXPECT_TRUE(WBStateOf(init(first, k), first) == want);
    EXPECT_TRUE(WBStateOf(init(second, k), second) == want);
    EXPECT_TRUE(WBStateOf(init(keptTurn, k), keptTurn) == wantTurn);
  }

#ifndef TAVRIN_NO_ARRAY_ALLOCATION_FAILURES
  _VEKZVECTOR2 unseen[4] = {gains[0], gains[1], gains[3], gains[4]};
  unseen[2].x *= 1.0001;
  const Case fresh = {"rows not seen before", kWBRefGains, 4, unseen, kelvins, tints, sRGB, 5000};
  VekZWBCalc failing, after, made;
  tavrintest::g_arrayFailures.bytes = (4 + 2) * sizeof(_VEKZVECTOR2);
  const int16_t status = init(failing, fresh);
  tavrintest::g_arrayFailures = {};
  EXPECT_EQ(status, -1);
  EXPECT_EQ(failing.m_Camera2Internal.GetCount(), 0);
  VekZWBCalc::s_bShareCameraTables = false;
  const WBState want = WBStateOf(init(made, fresh), made);
  VekZWBCalc::s_bShareCameraTables = true;
  ASSERT_EQ(want.status, 0);
  EXPECT_TRUE(WBStateOf(init(after, fresh), after) == want);
#endif
  VekZWBCalc::s_bShareCameraTables = saved;
}

}  // namespace
