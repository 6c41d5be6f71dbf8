/*
 * Pins down the defaults, range checks and tone-table ownership of VekEVelmorDevelopParameter. The
 * tests go through the public setters and getters, where a setter answers 0 when it takes its
 * arguments and -1 when it refuses them. A refused call has to leave the earlier state as it was,
 * so the tests store known values first and read them back afterwards. Tone tables are compared by
 * pointer as well as by content, since a copied object must hold tables of its own.
 */
#include <gtest/gtest.h>

#include <vector>

#include "VekEVelmorDevelopParameter.h"

namespace {

TEST(VekEVelmorDevelopParameter, InitGivesTheDefaults) {
  VekEVelmorDevelopParameter p;
  // Values unlike the defaults go in first, so the checks below show that Init resets them and not
  // merely that the constructor set them.
  p.SetSharpness(2);
  p.SetWBAdjustment(3, -3);
  p.SetRAShiftAng(5);
  const std::vector<uint16_t> t(16, 7);
  p.SetToneTbl(t.data(), t.data(), t.data(), 100, 16);
  p.Init();
  EXPECT_EQ(p.GetExposureBiasMode(), 0);
  EXPECT_EQ(p.GetWhiteBalance(), 0);
  // EXPECT_EQ compares doubles exactly, so the default must be the very literal 2.2.
  EXPECT_EQ(p.GetGamma(), 2.2);
  EXPECT_EQ(p.GetToneTblR(), nullptr);
  EXPECT_EQ(p.GetToneLength(), 0);
  EXPECT_EQ(p.GetSharpness(), 0);
  EXPECT_EQ(p.GetHalfResolutionFact(), 1);
  EXPECT_EQ(p.GetModePrmNo(), -1);
  EXPECT_EQ(p.GetFilterEffect(), -1);
  EXPECT_EQ(p.GetDaLPFLevel(), 80);
  EXPECT_EQ(p.GetClLuminanceFact(), 64);
  EXPECT_EQ(p.GetClHueFact(), 128);
  EXPECT_EQ(p.GetClHighestFact(), 128);
  EXPECT_EQ(p.GetShadAng(), 47);
  EXPECT_EQ(p.GetRAShiftAng(), 47);
  EXPECT_EQ(p.GetWBAdjustmentAB(), 0);
  EXPECT_EQ(p.GetWBAdjustmentMG(), 0);
}

TEST(VekEVelmorDevelopParameter, TheFineAdjustmentTakesOnlySevenStepsEachWay) {
  struct Case {
    int32_t ab;
    int32_t mg;
    int16_t status;
  } cases[] = {{7, -7, 0}, {-7, 7, 0}, {0, 0, 0}, {8, 0, -1}, {0, -8, -1}, {-8, 8, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ab << ", " << c.mg);
    VekEVelmorDevelopParameter p;
    p.SetWBAdjustment(2, -2);
    EXPECT_EQ(p.SetWBAdjustment(c.ab, c.mg), c.status);
    // Both values are checked before either is stored: for {8, 0} the 0 is in range, yet MG must
    // still read -2.
    EXPECT_EQ(p.GetWBAdjustmentAB(), c.status == 0 ? c.ab : 2);
    EXPECT_EQ(p.GetWBAdjustmentMG(), c.status == 0 ? c.mg : -2);
  }
}

TEST(VekEVelmorDevelopParameter, ToneTablesBySetToneAndSetToneTbl) {
  const std::vector<uint16_t> r(8, 1), g(8, 2), b(8, 3);
  VekEVelmorDevelopParameter p;
  ASSERT_EQ(p.SetToneTbl(r.data(), g.data(), b.data(), 4095, 8), 0);
  // Each channel has its own fill value, so swapped tables would show up; index 7 is the last of
  // the 8 entries.
  EXPECT_EQ(p.GetToneTblR()[7], 1);
  EXPECT_EQ(p.GetToneTblG()[7], 2);
  EXPECT_EQ(p.GetToneTblB()[7], 3);
  EXPECT_EQ(p.GetToneMaxValue(), 4095);
  EXPECT_EQ(p.GetToneLength(), 8);

  // Refused counts and missing tables leave the tables as they are.
  EXPECT_EQ(p.SetToneTbl(r.data(), g.data(), b.data(), 1, 0), -1);
  EXPECT_EQ(p.SetToneTbl(r.data(), nullptr, b.data(), 1, 8), -1);
  EXPECT_EQ(p.GetToneLength(), 8);

  // Two tables: the gamma is kept, the tables stay.
  EXPECT_EQ(p.SetTone(1.8, r.data(), g.data(), nullptr, 10, 8), 0);
  EXPECT_EQ(p.GetGamma(), 1.8);
  EXPECT_EQ(p.GetToneLength(), 8);
  // The maximum of 10 passed along with the two tables is dropped too, so length and maximum still
  // describe the stored tables.
  EXPECT_EQ(p.GetToneMaxValue(), 4095);
  // No tables and count 0: the gamma is kept, the tables freed.
  EXPECT_EQ(p.SetTone(2.4, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(p.GetGamma(), 2.4);
  EXPECT_EQ(p.GetToneTblR(), nullptr);
  EXPECT_EQ(p.GetToneLength(), 0);
  EXPECT_EQ(p.GetToneMaxValue(), 0);
  // Three tables: taken.
  EXPECT_EQ(p.SetTone(1.0, r.data(), g.data(), b.data(), 255, 8), 0);
  EXPECT_EQ(p.GetToneLength(), 8);
}

TEST(VekEVelmorDevelopParameter, CopiesOwnTheirToneTables) {
  std::vector<uint16_t> r(4096), g(4096), b(4096);
  for (int i = 0; i < 4096; ++i) {
    r[i] = static_cast<uint16_t>(i);
    g[i] = static_cast<uint16_t>(i * 2);
    b[i] = static_cast<uint16_t>(i * 3);
  }
  VekEVelmorDevelopParameter source;
  source.SetToneTbl(r.data(), g.data(), b.data(), 65535, 4096);
  source.SetWhiteBalanceColorTemp(5000, 10, -0.5);
  source.SetRARotateAng(1.5);

  VekEVelmorDevelopParameter copy(source);
  // Constructed first and assigned on the next line, so that operator= runs and not the copy
  // constructor.
  VekEVelmorDevelopParameter assigned;
  assigned = source;
  for (VekEVelmorDevelopParameter* p : {&copy, &assigned}) {
    // An assertion, because the index 4095 used below is valid only with all 4096 entries present.
    ASSERT_EQ(p->GetToneLength(), 4096);
    EXPECT_NE(p->GetToneTblR(), source.GetToneTblR());
    EXPECT_EQ(p->GetToneTblB()[4095], static_cast<uint16_t>(4095 * 3));
    EXPECT_EQ(p->GetWhiteBalance(), VekEVelmorDevelopParameter::WB_COLORTEMP);
    EXPECT_EQ(p->GetWBColorTemp(), 5000);
    EXPECT_EQ(p->GetWBCTShift(), 10);
    EXPECT_EQ(p->GetWBCCShift(), -0.5);
    EXPECT_EQ(p->GetRARotateAng(), 1.5);
  }
  // Changing a copy's tables leaves the source alone.
  const std::vector<uint16_t> zero(16, 0);
  copy.SetToneTbl(zero.data(), zero.data(), zero.data(), 1, 16);
  EXPECT_EQ(source.GetToneLength(), 4096);
  // Entry 100 of the green ramp is 100 * 2 = 200.
  EXPECT_EQ(source.GetToneTblG()[100], 200);

  // A source without tables leaves the copy without tables.
  VekEVelmorDevelopParameter empty;
  assigned = empty;
  EXPECT_EQ(assigned.GetToneTblR(), nullptr);
  EXPECT_EQ(assigned.GetToneLength(), 0);
  // The alias makes source and target the same object, which holds no tables by now.
  const VekEVelmorDevelopParameter& self = assigned;
  assigned = self;
  EXPECT_EQ(assigned.GetToneLength(), 0);
}

}  // namespace
