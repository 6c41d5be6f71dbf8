// The colour profile's settings: defaults, setters, the double chain and the text form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ColorTestSupport.h"
#include "VekZColorProfile.h"
#include "VekZMath.h"
#include "VekZStorageMemory.h"

using colortest::El;

namespace {

// Elements are read through El as row then column. _VEKZMATRIX3 itself holds its v entries as
// columns, so the brace lists given to matrix literals in these tests are the transpose of the row
// tables given here. A failure prints the row and column.
void ExpectMatrix(const _VEKZMATRIX3& m, const double rows[3][3], double tol = 1e-12) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(El(m, r, c), rows[r][c], tol) << r << "," << c;
  }
}

const double kUnit[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Init puts the profile's own settings back to their defaults but does not reach into the stages.
// After SetEnvironment with level 50 and maximum 4095, the profile returns to 100 and 255 while
// m_NonLinear still holds 50 and 4095.
TEST(ColorProfile, DefaultsAndInit) {
  VekZColorProfile p;
  EXPECT_EQ(p.m_Gamma, 1.0);
  EXPECT_EQ(p.m_PointxMax, 255.0);
  EXPECT_EQ(p.m_AfterExponent, 1.0);
  EXPECT_EQ(p.m_ColorLimitLuminanceFact, -1);
  EXPECT_EQ(p.m_ColorLimitMax, 2147483647);
  EXPECT_EQ(p.m_OverSamplingRate, 1);
  EXPECT_EQ(p.m_PixelMaxValue, -1);
  EXPECT_EQ(p.m_GammaSlopeLimit, 1);
  EXPECT_FALSE(p.IsCacheValid());
  ExpectMatrix(p.m_ConvertMatrix, kUnit);
  p.SetEnvironment(2.2, 4095, nullptr, 50, 2, 3, 4);
  p.SetGamma(1.8);
  p.Init();
  EXPECT_EQ(p.m_Gamma, 1.0);
  EXPECT_EQ(p.m_PointxMax, 255.0);
  EXPECT_EQ(p.m_EnvLevel, 100.0);
  EXPECT_EQ(p.m_NonLinear.m_Level, 50);  // the stages keep the environment they were given
  EXPECT_EQ(p.m_NonLinear.m_PointxMax, 4095);
}

// Bit for bit, so that 0 and -0 or two rounding-apart values never pass for each other.
template <class T>
bool SameBits(const T& a, const T& b) {
  // The comparison covers the whole object, padding included, so T should be a type without
  // padding, such as a double or a struct made of doubles. Unlike ==, it also lets a NaN match an
  // identical NaN.
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The three curves are compared by point count and the five scale values bit for bit. The name
// goes into the failure text, because the caller runs this for four stages.
void ExpectSameStage(const VekZColorNonlinear& a, const VekZColorNonlinear& b, const char* name) {
  EXPECT_EQ(a.m_LineB.GetCount(), b.m_LineB.GetCount()) << name;
  EXPECT_EQ(a.m_LineG.GetCount(), b.m_LineG.GetCount()) << name;
  EXPECT_EQ(a.m_LineR.GetCount(), b.m_LineR.GetCount()) << name;
  for (double VekZColorNonlinear::*m : {&VekZColorNonlinear::m_Level, &VekZColorNonlinear::m_PointxMax,
                                        &VekZColorNonlinear::m_FactorR, &VekZColorNonlinear::m_FactorB,
                                        &VekZColorNonlinear::m_Factor})
    EXPECT_TRUE(SameBits(a.*m, b.*m)) << name;
}

TEST(ColorProfile, NewProfileWithoutInitIsTheInitialisedOne) {
  // A profile made with Init run over its first values and one made without: every setting,
  // the cache state and key, and the pixels both convert.
  const bool saved = VekZColorProfile::s_bNewWithoutInit.load();
  // The switch is static and shared by every profile in the process, so it has to be set before
  // each construction. It is put back right after the second one, ahead of the ASSERT lines, so an
  // early return from the test cannot leave it changed for later tests.
  VekZColorProfile::s_bNewWithoutInit = false;
  const VekZColorProfile former;
  VekZColorProfile::s_bNewWithoutInit = true;
  const VekZColorProfile fresh;
  VekZColorProfile::s_bNewWithoutInit = saved;
  const VekZColorProfile* both[2] = {&former, &fresh};
  EXPECT_TRUE(SameBits(former.m_LinearMatrix, fresh.m_LinearMatrix));
  EXPECT_TRUE(SameBits(former.m_LinearBalance, fresh.m_LinearBalance));
  EXPECT_TRUE(SameBits(former.m_ConvertMatrix, fresh.m_ConvertMatrix));
  EXPECT_TRUE(SameBits(former.m_FrontMatrix, fresh.m_FrontMatrix));
  EXPECT_TRUE(SameBits(former.m_AfterMatrix, fresh.m_AfterMatrix));
  // Pointers to members let one loop compare many fields of the same type. A new setting has to be
  // added to the list for its type, or this test will not notice a difference in it.
  for (double VekZColorProfile::*m :
       {&VekZColorProfile::m_AfterGamma, &VekZColorProfile::m_PointxMax, &VekZColorProfile::m_Gamma,
        &VekZColorProfile::m_EnvLevel, &VekZColorProfile::m_EnvFactorR, &VekZColorProfile::m_EnvFactorB,
        &VekZColorProfile::m_EnvFactor, &VekZColorProfile::m_AfterExponent})
    EXPECT_TRUE(SameBits(former.*m, fresh.*m));
  for (uint8_t VekZColorProfile::*m :
       {&VekZColorProfile::m_LinearEnable, &VekZColorProfile::m_NonLinearEnable,
        &VekZColorProfile::m_AfterNonLinear0Enable, &VekZColorProfile::m_AfterToneEnable,
        &VekZColorProfile::m_AfterGammaEnable, &VekZColorProfile::m_AfterNonLinear1Enable,
        &VekZColorProfile::m_FrontMatrixEnable, &VekZColorProfile::m_AfterMatrixEnable,
        &VekZColorProfile::m_GammaSlopeLimit, &VekZColorProfile::m_FinalDitherEnable,
        &VekZColorProfile::m_CacheManKeyFolded})
    EXPECT_EQ(former.*m, fresh.*m);
  for (int32_t VekZColorProfile::*m :
       {&VekZColorProfile::m_ColorLimitLuminanceFact, &VekZColorProfile::m_ColorLimitHueFact,
        &VekZColorProfile::m_ColorLimitMax, &VekZColorProfile::m_OverSamplingRate,
        &VekZColorProfile::m_PixelMaxValue, &VekZColorProfile::m_OverSamplingStep,
        &VekZColorProfile::m_OverSamplingMul, &VekZColorProfile::m_AfterEntriesMade})
    EXPECT_EQ(former.*m, fresh.*m);
  ExpectSameStage(former.m_NonLinear, fresh.m_NonLinear, "front");
  ExpectSameStage(former.m_AfterNonLinear0, fresh.m_AfterNonLinear0, "after 0");
  ExpectSameStage(former.m_AfterTone, fresh.m_AfterTone, "after tone");
  ExpectSameStage(former.m_AfterNonLinear1, fresh.m_AfterNonLinear1, "after 1");
  EXPECT_EQ(former.m_Tone.GetCount(), fresh.m_Tone.GetCount());
  EXPECT_EQ(former.m_ToneReverse.GetCount(), fresh.m_ToneReverse.GetCount());
  EXPECT_EQ(former.m_ToneReverseValid.load(), fresh.m_ToneReverseValid.load());
  EXPECT_EQ(former.m_CacheValid.load(), fresh.m_CacheValid.load());
  EXPECT_EQ(former.m_AfterCacheValid.load(), fresh.m_AfterCacheValid.load());
  EXPECT_EQ(former.m_AfterTablesWhole.load(), fresh.m_AfterTablesWhole.load());
  for (uint8_t output : {0, 1})
    EXPECT_STREQ(former.GetCacheManKey(output).GetKeyNoString(), fresh.GetCacheManKey(output).GetKeyNoString());
  // The same pixels through the cached conversions, with and without the matrices.
  std::vector<_VEKZPIXEL48> in;
  // The first channel rises while the second falls, and the third goes up in steps of 112. As 4095
  // is 585 times 7, the last pixel holds exactly 4095, 0 and 65520, which still fits 16 bits. Many
  // values lie above the default maximum of 255, so the upper limit is exercised too.
  for (int v = 0; v <= 4095; v += 7) in.push_back({uint16_t(v), uint16_t(4095 - v), uint16_t(v * 16)});
  for (uint8_t matrix : {0, 1}) {
    std::vector<_VEKZPIXEL48> out[2];
    for (int k = 0; k < 2; ++k) {
      // The conversions overwrite their buffer, so each profile starts from its own copy of the
      // input. The after part then runs on what the front part left there.
      out[k] = in;
      ASSERT_EQ(0, both[k]->ConvertFrontInternal(out[k].data(), int32_t(in.size()), in[0].b, matrix, matrix));
      ASSERT_EQ(0, both[k]->ConvertAfterInternal(out[k].data(), int32_t(in.size()), in[0].b, matrix, 0, 0));
    }
    for (size_t i = 0; i < in.size(); ++i) {
      EXPECT_EQ(out[0][i].b, out[1][i].b) << i;
      EXPECT_EQ(out[0][i].g, out[1][i].g) << i;
      EXPECT_EQ(out[0][i].r, out[1][i].r) << i;
    }
  }
  // And each then takes settings alike.
  VekZColorProfile a = former, b = fresh;
  for (VekZColorProfile* p : {&a, &b}) {
    p->SetEnvironment(2.2, 4095, nullptr, 50, 2, 3, 4);
    p->SetGamma(1.8);
  }
  EXPECT_TRUE(SameBits(a.m_AfterExponent, b.m_AfterExponent));
  EXPECT_STREQ(a.GetCacheManKey(0).GetKeyNoString(), b.GetCacheManKey(0).GetKeyNoString());
}

// With default settings both halves change nothing within the range 0 to 255. Input above the
// range is cut to m_PointxMax, so 300 comes out as 255.
TEST(ColorProfile, NewProfileConvertsColoursToThemselves) {
  const VekZColorProfile p;
  for (double v : {0.0, 1.0, 77.0, 254.0, 255.0}) {
    const _VEKZVECTOR3 f = p.ConvertFrontGammaTone({v, v / 2, 255 - v});
    EXPECT_NEAR(f.x, v, 1e-9);
    EXPECT_NEAR(f.y, v / 2, 1e-9);
    const _VEKZVECTOR3 a = p.ConvertAfterGammaToneNonLinear1({v, v, v});
    EXPECT_NEAR(a.z, v, 1e-9);
  }
  EXPECT_NEAR(p.ConvertFrontGammaTone({300, 0, 0}).x, 255, 1e-12);
}

TEST(ColorProfile, LinearStageSetters) {
  VekZColorProfile p;
  // The arguments are red then blue, while m_LinearBalance is stored as blue, green, red. The
  // balance is therefore 0.5, 1, 2 after this call.
  p.SetLinearWhiteBalance(2, 0.5);
  EXPECT_EQ(p.m_LinearEnable, 1);
  _VEKZMATRIX3 m;
  double r = 0, b = 0, g = 0;
  p.GetLinear(&m, &r, &b, &g);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(b, 0.5);
  EXPECT_EQ(g, 1);
  ExpectMatrix(m, kUnit);
  // Null arguments keep what was set before, and the last one scales the three gains together:
  // 0.5, 1, 2 become 1, 2, 4.
  const double gain = 2;
  p.SetLinear(nullptr, nullptr, nullptr, &gain);
  EXPECT_EQ(p.m_LinearBalance[0], 1);
  EXPECT_EQ(p.m_LinearBalance[1], 2);
  EXPECT_EQ(p.m_LinearBalance[2], 4);

  // Null weights select the defaults, 0.1 blue, 0.6 green and 0.3 red, in every row, so the three
  // outputs are equal. The call also puts the gains back to 1.
  p.SetLinearMono(nullptr);
  const double mono[3][3] = {{0.1, 0.6, 0.3}, {0.1, 0.6, 0.3}, {0.1, 0.6, 0.3}};
  ExpectMatrix(p.m_LinearMatrix, mono);
  EXPECT_EQ(p.m_LinearBalance[1], 1);
  // These weights add up to 0. The setters answer -1 and leave the matrix as it was.
  const _VEKZVECTOR3 zero = {1, -1, 0};
  EXPECT_EQ(p.SetLinearMono(&zero), -1);
  ExpectMatrix(p.m_LinearMatrix, mono);
  p.SetLinearSepia(nullptr, nullptr);
  // Sepia is the mono matrix with each output row scaled by its own factor, in blue, green, red
  // order. That gives about 0.39, 1.01 and 1.60, so grey is shifted towards red.
  const double f[3] = {56 / 144.0, 146 / 144.0, 230 / 144.0};
  const double sepia[3][3] = {{0.1 * f[0], 0.6 * f[0], 0.3 * f[0]}, {0.1 * f[1], 0.6 * f[1], 0.3 * f[1]},
                              {0.1 * f[2], 0.6 * f[2], 0.3 * f[2]}};
  ExpectMatrix(p.m_LinearMatrix, sepia);
  EXPECT_EQ(p.SetLinearSepia(nullptr, &zero), -1);
  ExpectMatrix(p.m_LinearMatrix, sepia);

  // A saturation of 1 gives the unit matrix, so the stage is switched off instead of multiplying
  // for nothing. A negative value removes the colour and does not invert it: -2 makes every output
  // the mean of the three inputs.
  p.SetLinearSaturation(1);
  EXPECT_EQ(p.m_LinearEnable, 0);
  p.SetLinearSaturation(-2);
  const double third[3][3] = {{1 / 3., 1 / 3., 1 / 3.}, {1 / 3., 1 / 3., 1 / 3.}, {1 / 3., 1 / 3., 1 / 3.}};
  ExpectMatrix(p.m_LinearMatrix, third);
  p.SetLinearHueRotate(0);
  EXPECT_EQ(p.m_LinearEnable, 0);
  // A turn of 120 degrees moves one channel wholly onto another. v[0] is the blue input's column,
  // and its 1 stands in z, so blue ends up in red.
  p.SetLinearHueRotate(120);
  EXPECT_NEAR(p.m_LinearMatrix.v[0].x, 0, 1e-12);
  EXPECT_NEAR(p.m_LinearMatrix.v[0].y, 0, 1e-12);
  EXPECT_NEAR(p.m_LinearMatrix.v[0].z, 1, 1e-12);

  // The bias counts in stops, powers of two, so 1 gives gains of 2.
  p.SetLinearExposureBias(1);
  EXPECT_EQ(p.m_LinearBalance[0], 2);
  EXPECT_EQ(p.m_LinearBalance[2], 2);
  p.SetLinearColorBalance(1, 1, 1, 2, 1);
  EXPECT_DOUBLE_EQ(p.m_LinearBalance[1], 2);
}

TEST(ColorProfile, StagesMatricesAndGammas) {
  VekZColorProfile p;
  p.SetPointxMax(4095);
  // A stage without curves is accepted with status 0 but stays disabled, as it has nothing to
  // convert.
  VekZColorNonlinear n;
  EXPECT_EQ(p.SetNonLinear(&n), 0);
  EXPECT_EQ(p.m_NonLinearEnable, 0);
  const _VEKZVECTOR2 id[2] = {{0, 0}, {65535, 65535}};
  n.SetPoint(id, 2, id, 2, id, 2);
  p.SetNonLinear(&n);
  EXPECT_EQ(p.m_NonLinearEnable, 1);
  EXPECT_EQ(p.m_NonLinear.m_PointxMax, 4095);  // the profile's environment
  // The tone stage works on values scaled to 0 to 1, so it is given a maximum of 1.0 and not the
  // profile's 4095.
  p.SetAfterTone(&n);
  EXPECT_EQ(p.m_AfterTone.m_PointxMax, 1.0);
  p.ResetNonLinear();
  EXPECT_EQ(p.m_NonLinearEnable, 0);
  EXPECT_EQ(p.m_NonLinear.m_LineG.GetCount(), 0);

  // A gamma this close to 1 is stored as exactly 1.0 and the step is turned off. Negative and NaN
  // values are refused with -1.
  EXPECT_EQ(p.SetAfterGamma(1.00000000001), 0);
  EXPECT_EQ(p.m_AfterGamma, 1.0);
  EXPECT_EQ(p.m_AfterGammaEnable, 0);
  EXPECT_EQ(p.SetAfterGamma(-1), -1);
  EXPECT_EQ(p.SetAfterGamma(std::nan("")), -1);
  // The after exponent is the after gamma divided by the gamma, here 3 / 2 = 1.5. Both setters
  // have to keep it up to date.
  p.SetGamma(2.0);
  p.SetAfterGamma(3.0);
  EXPECT_EQ(p.m_AfterExponent, 1.5);

  // When one matrix is null it becomes the inverse of the other, so the pair cancels out. This one
  // has determinant 2 * 4 * 1 = 8 and can be inverted.
  const _VEKZMATRIX3 m = {{{2, 0, 0}, {0, 4, 0}, {1, 0, 1}}};
  ASSERT_EQ(p.SetFrontAfterMatrix(&m, nullptr), 0);
  const VekZMatrix3 product = VekZMatrix3(p.m_FrontMatrix) * VekZMatrix3(p.m_AfterMatrix);
  ExpectMatrix(product, kUnit);
  EXPECT_EQ(p.m_AfterMatrixEnable, 1);
  // Two equal columns make the determinant 0. The call fails with -10101 and must leave the
  // earlier pair whole, not replace one half of it.
  const _VEKZMATRIX3 singular = {{{1, 1, 1}, {1, 1, 1}, {0, 0, 1}}};
  EXPECT_EQ(p.SetFrontAfterMatrix(nullptr, &singular), -10101);
  ExpectMatrix(VekZMatrix3(p.m_FrontMatrix) * VekZMatrix3(p.m_AfterMatrix), kUnit);
  p.SetFrontAfterMatrix(nullptr, nullptr);
  EXPECT_EQ(p.m_FrontMatrixEnable, 0);
  EXPECT_EQ(p.m_AfterMatrixEnable, 0);
}

// The inverse tone curve is made on first use after SetTone: whether asked for on the
// profile, on a copy made before or after, or by several threads converting at once, it is
// the reverse of the tone set last, and the front stage converts through it.
TEST(ColorProfile, ToneInverseIsMadeOnUseAndFollowsTheTone) {
  // The x values are evenly spaced and the y values are the same steps in shuffled order. For n =
  // 40 and step 7, point 6 gets 42 % 40 = 2, so y is 2/39. The curve goes up and down, which makes
  // the two tones' inverses clearly different. EXPECT is used because ASSERT cannot stand in a
  // lambda that returns a value.
  auto tone = [](int n, int step) {
    std::vector<_VEKZVECTOR2> pts;
    for (int i = 0; i < n; ++i) pts.push_back({i / double(n - 1), ((i * step) % n) / double(n - 1)});
    VekZCnvPolyLine c;
    EXPECT_EQ(c.SetPoint(pts.data(), n, 0), 0);
    return c;
  };
  const VekZCnvPolyLine a = tone(40, 7), b = tone(64, 5);
  // The expected curve is built straight from the tone and compared point by point, bit for bit. A
  // failed ASSERT leaves this lambda but not the test that calls it.
  auto expectReverseOf = [](const VekZColorProfile& p, const VekZCnvPolyLine& t, const char* what) {
    VekZCnvPolyLine want;
    ASSERT_EQ(want.SetReverse(t), 0);
    const VekZCnvPolyLine& got = p.ToneReverse();
    ASSERT_EQ(got.GetCount(), want.GetCount()) << what;
    EXPECT_EQ(0, std::memcmp(got.GetPoints(), want.GetPoints(), sizeof(_VEKZVECTOR2) * size_t(want.GetCount()))) << what;
  };
  VekZColorProfile p;
  p.SetPointxMax(4095);
  p.SetTone(&a);
  const VekZColorProfile early(p);  // copied before the inverse was made
  expectReverseOf(p, a, "made on the profile");
  expectReverseOf(early, a, "made on an early copy");
  // The inverse of the first tone has already been made here, so SetTone must mark it out of date,
  // or the old curve would be returned.
  p.SetTone(&b);
  expectReverseOf(p, b, "after a second tone");
  VekZColorProfile assigned;
  assigned = p;
  expectReverseOf(assigned, b, "assigned when made");
  // The target already holds a made inverse of b, while the source has a tone whose inverse is not
  // made yet. Assignment has to carry over the not-made state as well, or b's inverse would
  // survive beside tone a.
  VekZColorProfile stale;
  stale.SetTone(&a);
  assigned = stale;
  expectReverseOf(assigned, a, "assigned when not made");
  assigned.ResetTone();
  EXPECT_EQ(assigned.ToneReverse().GetCount(), 0);

  // The front stage (gamma 1) converts through the inverse, on a copy made before it was.
  p.SetGamma(1.0);
  // Setting the tone again discards the inverse, so the copy below starts without one and the four
  // threads may all ask for it first.
  p.SetTone(&a);
  VekZCnvPolyLine inverse;
  ASSERT_EQ(inverse.SetReverse(a), 0);
  const VekZColorProfile shared(p);
  std::vector<std::thread> threads;
  // Each thread writes its own int element, so the counts need no lock. They are checked after the
  // joins, on the main thread.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int v = t; v <= 4095; v += 7) {
        // The front stage scales to 0 to 1, goes through the inverse, scales back and limits the
        // result. The comparison below is exact, so this must keep the same order of operations as
        // the profile.
        const double want = std::clamp(inverse.Convert(v / 4095.0, 0) * 4095.0, 0.0, 4095.0);
        const _VEKZVECTOR3 got = shared.ConvertFrontGammaTone(_VEKZVECTOR3{double(v), double(v), double(v)});
        if (got.x != want || got.y != want || got.z != want) ++wrong[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(ColorProfile, AfterGammaChangesDisposeOfTheCache) {
  VekZColorProfile p;
  p.MakeUpConvertCacheInternal();
  ASSERT_TRUE(p.IsCacheValid());
  // This entry belongs to after gamma 1. It has to change under 2.2 and return to exactly the same
  // value after the reset, which shows that the table was rebuilt both times.
  const uint16_t before = p.m_AfterTable[1][128];
  p.SetAfterGamma(2.2);
  EXPECT_FALSE(p.IsCacheValid());
  p.MakeUpConvertCacheInternal();
  EXPECT_NE(p.m_AfterTable[1][128], before);
  p.ResetAfterGamma();
  EXPECT_FALSE(p.IsCacheValid());
  p.MakeUpConvertCacheInternal();
  EXPECT_EQ(p.m_AfterTable[1][128], before);
}

TEST(ColorProfile, SlopeLimitedPowers) {
  VekZColorProfile p;
  p.SetPointxMax(1.0);
  p.SetGamma(1 / 2.2);  // the after exponent becomes 2.2
  // The limit holds the curve near black between slopes 1/16 and 16. With exponent 2.2 the plain
  // power of 0.01 is about 0.00004, below 0.01 / 16 = 0.000625, so the line is used.
  const double v = 0.01;
  EXPECT_NEAR(p.ConvertAfterGammaToneNonLinear1({v, v, v}).x, 0.01 / 16, 1e-12);
  p.SetGamma(1 / 0.45);
  EXPECT_NEAR(p.ConvertAfterGammaToneNonLinear1({v, v, v}).x, std::pow(0.01, 0.45), 2e-3);
  EXPECT_NEAR(p.ConvertAfterGammaToneNonLinear1({0.001, 0.001, 0.001}).x, 0.016, 1e-12);
  p.m_GammaSlopeLimit = 0;
  // The exponent is written as 1 / (1 / 0.45) to repeat the rounding the profile goes through when
  // it divides by its gamma.
  EXPECT_DOUBLE_EQ(p.ConvertAfterGammaToneNonLinear1({0.001, 0.001, 0.001}).x, VekZMath::PowHS(0.001, 1 / (1 / 0.45)));
}

TEST(ColorProfile, ReverseOfTheAfterPart) {
  VekZColorProfile p;
  VekZCnvPolyLine tone;
  tone.MakeContrastCurve(64, 1.5, 0.4, 1);
  p.SetEnvironment(2.2, 4095, &tone, 100, 1, 1, 1);
  const _VEKZMATRIX3 m = {{{1.2, -0.1, 0}, {-0.1, 1.1, -0.1}, {-0.1, 0, 1.3}}};
  // The matrix plays no part in the gamma and tone round trip just below, which returns the input
  // itself. RconvertAfter does undo it, so its result must be multiplied by the matrix again to
  // reach 500 and 3000.
  p.SetAfterMatrix(&m);
  const _VEKZVECTOR3 in = {500, 1500, 3000};
  const _VEKZVECTOR3 target = p.ConvertAfterGammaToneNonLinear1(in);
  const _VEKZVECTOR3 u = p.RconvertAfterGammaToneNonLinear1(target, 1e-10);
  EXPECT_NEAR(u.x, 500, 1e-3);
  EXPECT_NEAR(u.y, 1500, 1e-3);
  EXPECT_NEAR(u.z, 3000, 1e-3);
  // Targets beyond what the curve can reach end at the limits of the range, 4095 at the top and 0
  // at the bottom.
  const _VEKZVECTOR3 top = p.RconvertAfterGammaToneNonLinear1({1e9, 1e9, 1e9}, -1);
  EXPECT_EQ(top.x, 4095);
  const _VEKZVECTOR3 bottom = p.RconvertAfterGammaToneNonLinear1({0, 0, 0}, -1);
  EXPECT_EQ(bottom.y, 0);
  _VEKZVECTOR3 before;
  ASSERT_EQ(p.RconvertAfter(target, &before), 0);
  const VekZVector3 again = VekZMatrix3(m).Mul(before);
  EXPECT_NEAR(again.x, 500, 1e-3);
  EXPECT_NEAR(again.z, 3000, 1e-3);
}

TEST(ColorProfile, SumOfLinearStages) {
  VekZColorProfile a, b;
  const _VEKZMATRIX3 m = {{{1, 0.2, 0}, {0, 1, 0.3}, {0.1, 0, 1}}};
  a.SetLinear(&m, nullptr, nullptr, nullptr);
  b.SetLinearWhiteBalance(2, 0.5);
  const VekZColorProfile sum = a + b;
  // The sum folds both stages into one matrix: a's matrix times b's gains as a diagonal in blue,
  // green, red order. The gains of the sum must then be 1, or they would be applied twice.
  const VekZMatrix3 want = VekZMatrix3(m) * VekZMatrix3({{0.5, 0, 0}, {0, 1, 0}, {0, 0, 2}});
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(El(sum.m_LinearMatrix, r, c), want(r, c), 1e-12);
  }
  EXPECT_EQ(sum.m_LinearBalance[0], 1);
  EXPECT_EQ(sum.m_LinearBalance[2], 1);
}

TEST(ColorProfile, TextFormRoundTrip) {
  VekZColorProfile p;
  p.SetPointxMax(4095);
  const _VEKZMATRIX3 m = {{{1.5, -0.25, 0.125}, {-0.5, 1.25, -0.375}, {0, -0.125, 1.75}}};
  p.SetLinear(&m, nullptr, nullptr, nullptr);
  p.SetLinearColorBalance(2, 1, 1.5, 1, 0);
  // The matrix is set once more after the colour balance, so it is m whatever that call did to it.
  // The null gains keep the balance of 2, 1, 1.5 that the text shows.
  p.SetLinear(&m, nullptr, nullptr, nullptr);
  VekZColorNonlinear n;
  n.m_PointxMax = 4095;
  // The toe is flat at 0 up to 128 and then runs straight to the top.
  const _VEKZVECTOR2 toe[3] = {{0, 0}, {128, 0}, {4095, 4095}};
  n.SetPoint(toe, 3, toe, 3, toe, 3);
  p.SetNonLinear(&n);
  VekZStorageMemoryWrite out;
  ASSERT_EQ(p.WriteToTextFile(&out), 0);
  const std::string text(reinterpret_cast<const char*>(out.GetPointer()), static_cast<size_t>(out.GetLength()));
  // The text names red first although memory holds blue first, so the balance is written in
  // reverse order. The MatrixR line likewise takes the last row of the matrix from right to left.
  // Six decimals are written, hence the tolerance of 1e-6 when reading back.
  EXPECT_EQ(text.substr(0, 56), "Balance R:G:B=    2.000000,     1.000000,     1.500000\r\n");
  EXPECT_NE(text.find("MatrixR R:G:B=    1.750000,    -0.375000,     0.125000\r\n"), std::string::npos);

  VekZColorProfile back;
  VekZStorageMemBrowse view(out.GetPointer(), static_cast<uint32_t>(out.GetLength()));
  ASSERT_EQ(back.ReadFromTextFile(&view), 0);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(El(back.m_LinearMatrix, r, c), El(m, r, c), 1e-6);
  }
  EXPECT_NEAR(back.m_LinearBalance[0], 1.5, 1e-6);
  EXPECT_NEAR(back.m_LinearBalance[2], 2, 1e-6);
  EXPECT_EQ(back.m_NonLinear.m_LineG.GetCount(), 3);
  EXPECT_EQ(back.m_NonLinearEnable, 1);  // follows the curves read
  EXPECT_EQ(back.m_LinearEnable, 1);

  // Header lines in another order read the same.
  const std::string reordered =
      "MatrixB R:G:B=0,0,1\nBalance r:g:b=1 1\t1\nMatrixG R:G:B=0, 1, 0\nMatrixR R:G:B=1,0,0\n"
      "NonLinearR=0\r\nNonLinearG=0\r\nNonLinearB=0\r\n";
  VekZStorageMemBrowse v2(reordered.data(), static_cast<uint32_t>(reordered.size()));
  ASSERT_EQ(back.ReadFromTextFile(&v2), 0);
  EXPECT_EQ(back.m_LinearEnable, 0);
  EXPECT_EQ(back.m_NonLinearEnable, 0);

  struct Bad {
    const char* text;
    int16_t status;
  };
  // The cases are a foreign line among the headers, a balance with two numbers, a missing MatrixB
  // line, and a curve that announces two points but gives one.
  for (const Bad& bad : {Bad{"Balance R:G:B=1,1,1\nMatrixR R:G:B=1,0,0\nExtra\nMatrixG R:G:B=0,1,0\nMatrixB R:G:B=0,0,1\n", -1},
                         Bad{"Balance R:G:B=1,1\nMatrixR R:G:B=1,0,0\nMatrixG R:G:B=0,1,0\nMatrixB R:G:B=0,0,1\n", -1},
                         Bad{"Balance R:G:B=1,1,1\nMatrixR R:G:B=1,0,0\nMatrixG R:G:B=0,1,0\n", -1},
                         Bad{"Balance R:G:B=1,1,1\nMatrixR R:G:B=1,0,0\nMatrixG R:G:B=0,1,0\nMatrixB R:G:B=0,0,1\n"
                             "NonLinearR=2\r\n0, 0\n",
                             -1}}) {
    // Every case starts from a fresh copy of p. The bad texts hold a 1 where p has 1.5, so a
    // partly applied read would show. That matters most for the last case, whose header is correct
    // and fails later, in the curve.
    VekZColorProfile q = p;
    VekZStorageMemBrowse v(bad.text, static_cast<uint32_t>(strlen(bad.text)));
    EXPECT_EQ(q.ReadFromTextFile(&v), bad.status) << bad.text;
    EXPECT_NEAR(El(q.m_LinearMatrix, 0, 0), El(m, 0, 0), 0) << "profile unchanged";
    EXPECT_EQ(q.m_NonLinear.m_LineG.GetCount(), 3);
  }
}

}  // namespace
