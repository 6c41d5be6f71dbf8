// Metamer searches: pairs that match under one light and differ under another.
#include <cmath>

#include <gtest/gtest.h>

#include "VekZColorSpectre.h"

namespace {

// Multiplies the object's spectrum by the light's and converts the product to XYZ. The light's own
// XYZ serves as the white, so each Lab value is relative to the light it is seen under.
VekZVector3 LabUnder(const VekZColorSpectreObject& o, const VekZColorSpectreLight& light) {
  _VEKZVECTOR3 lab{};
  VekZColorCIE::XYZ2LAB(&lab, static_cast<VekZVector3>(o * light), static_cast<VekZVector3>(light));
  return lab;
}

// Same path as LabUnder but in Luv, the space in which the differences reported by
// CalcSpectreMetamer are recomputed.
VekZVector3 LuvUnder(const VekZColorSpectreObject& o, const VekZColorSpectreLight& light) {
  _VEKZVECTOR3 luv{};
  VekZColorCIE::XYZ2LUV(&luv, static_cast<VekZVector3>(o * light), static_cast<VekZVector3>(light));
  return luv;
}

// Plain Euclidean distance, so it is a colour difference only when both vectors are in the same
// space and under the same light: offsets of 3, 4 and 0 give 5.
double Dist(const _VEKZVECTOR3& a, const _VEKZVECTOR3& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

}  // namespace

TEST(SpectreMetamer, PairsMatchUnderTheFirstLight) {
  VekZColorSpectreLight d65, a;
  ASSERT_EQ(d65.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380, 780, 5), 0);
  ASSERT_EQ(a.SetStandardIlluminant(STANDARD_ILLUMINANT_A, 380, 780, 5), 0);
  VekZColorSpectreObject patch;
  ASSERT_EQ(patch.SetMacbeth(1, 380, 780, 5), 0);  // light skin
  // The target is the XYZ of the patch under D65, the first of the two lights passed to the
  // search.
  const VekZVector3 target = patch * d65;
  VekZColorSpectreObject first, second;
  // The name acts as a marker: the failing call below must not overwrite the output object.
  first.SetName("untouched");
  // A target with Y and Z of 0: no composition is tried.
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcMetamerism(&first, &second, VekZVector3(5, 0, 0), d65, a, 1, 2, 0), -1);
  EXPECT_STREQ(first.GetName(), "untouched");
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcMetamerism(&first, &second, target, d65, a, 1.0, 2.0, 0), 0);
  // The limit is the 2.0 passed to the search; the extra 1e-9 allows for rounding when the
  // distance is recomputed here.
  EXPECT_LE(Dist(LabUnder(first, d65), LabUnder(second, d65)), 2.0 + 1e-9);
  // Two identical spectra would pass the check under D65 with a distance of 0; this one rules them
  // out.
  EXPECT_GT(Dist(LabUnder(first, a), LabUnder(second, a)), 0.0);
  // The samples are reflectances, which cannot be negative in a real surface.
  for (int32_t i = 0; i < first.GetSamples().GetCount(); ++i) EXPECT_GE(first.GetSamples()[i], 0.0);
  // The inputs are those of the successful call, so the missing first output alone causes the
  // refusal.
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcMetamerism(nullptr, &second, target, d65, a, 1.0, 2.0, 0), -1);
}

TEST(SpectreMetamer, SpectreMetamerStaysWithinTheRadius) {
  VekZColorSpectreLight d65, a;
  ASSERT_EQ(d65.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380, 780, 5), 0);
  ASSERT_EQ(a.SetStandardIlluminant(STANDARD_ILLUMINANT_A, 380, 780, 5), 0);
  VekZColorSpectreObject object;
  ASSERT_EQ(object.SetMacbeth(13, 380, 780, 5), 0);  // green
  VekZColorSpectreObject found;
  // Distances are never negative, so a value left at -1 cannot agree with the recomputed ones
  // below.
  double diff0 = -1, diff1 = -1, factor = -1;
  // The lights are swapped against the pair test: A comes first and D65 second. The radius of 3.0
  // limits diff1, the distance under the second light, while diff0 is the distance under the
  // first.
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcSpectreMetamer(&found, &diff0, &diff1, &factor, object, a, d65, 3.0, 0,
                                                               0, 0),
            0);
  EXPECT_LT(diff1, 3.0);
  // Recomputes the distance from the returned spectrum, which ties the reported number to the
  // object actually handed back.
  EXPECT_NEAR(Dist(LuvUnder(found, d65), LuvUnder(object, d65)), diff1, 1e-9);
  EXPECT_NEAR(Dist(LuvUnder(found, a), LuvUnder(object, a)), diff0, 1e-9);
  // The factor is the first-light distance in units of the radius: with a radius of 3, a diff0 of
  // 6 would give 2.
  EXPECT_NEAR(factor, diff0 / 3.0, 1e-12);
  // Null outputs: the same search and status.
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcSpectreMetamer(nullptr, nullptr, nullptr, nullptr, object, a, d65, 3.0,
                                                               0, 0, 0),
            0);
  // No radius: no search.
  for (double r : {-1.0, 0.0})
    EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcSpectreMetamer(&found, &diff0, &diff1, &factor, object, a, d65, r, 0,
                                                                 0, 0),
              -1);
}

// Here D65 is the first light and A the second, so the radius of 4.0 is checked under A. The first
// distance and the factor are passed as null, which must not prevent the remaining outputs from
// being filled.
TEST(SpectreMetamer, RecomposedUnderD65WithLightnessCorrection) {
  VekZColorSpectreLight d65, a;
  ASSERT_EQ(d65.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380, 780, 5), 0);
  ASSERT_EQ(a.SetStandardIlluminant(STANDARD_ILLUMINANT_A, 380, 780, 5), 0);
  VekZColorSpectreObject object;
  ASSERT_EQ(object.SetMacbeth(7, 380, 780, 5), 0);
  VekZColorSpectreObject found;
  double diff1 = -1;
  const int16_t status =
      VekZColorSpectreBasicFunctions::CalcSpectreMetamer(&found, nullptr, &diff1, nullptr, object, d65, a, 4.0, 1, 1, 0);
  // Both outcomes are accepted, since the test does not require a metamer to exist for this patch;
  // any other status fails.
  ASSERT_TRUE(status == 0 || status == -1);
  // The outputs are examined only after success; after -1 diff1 may still hold its starting value.
  if (status == 0) {
    EXPECT_LT(diff1, 4.0);
    EXPECT_NEAR(Dist(LuvUnder(found, a), LuvUnder(object, a)), diff1, 1e-9);
  }
}
