// The maker facade's white-balance conversions, the rotate-and-affine values of a turned
// image and the post-develop filter's parameter record.
#include <climits>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "VekEVelmor.h"
#include "VekEVelmorFilterParameter.h"
#include "VekZColorCIE.h"

namespace {

class VelmorWhiteBalance : public ::testing::Test {
 protected:
  // Prepares the colour tables or state before each case; a fatal failure here keeps the body of
  // the case from running.
  void SetUp() override { ASSERT_EQ(0, VekZColorCIE::Init()); }
};

// x, y of a chromaticity as the column (x, y, 1 - x - y).
struct Chroma3 {
  double c[3];
};
Chroma3 ChromaOf(double x, double y) { return {{x, y, 1 - x - y}}; }

// Solves P k = v for the 3 x 3 matrix whose columns are the primaries' chromaticities.
Chroma3 Solve(const Chroma3 prim[3], const Chroma3& v) {
  // Determinant of the matrix with columns a, b and c, expanded along the first row. Cramer's rule
  // needs it four times.
  auto det = [](const Chroma3& a, const Chroma3& b, const Chroma3& c) {
    return a.c[0] * (b.c[1] * c.c[2] - b.c[2] * c.c[1]) - b.c[0] * (a.c[1] * c.c[2] - a.c[2] * c.c[1]) +
           c.c[0] * (a.c[1] * b.c[2] - a.c[2] * b.c[1]);
  };
  // Nonzero as long as the three primaries do not lie on one line. For the sRGB primaries used
  // below it is 0.29952 - 0.07767 + 0.00225 = 0.2241.
  const double d = det(prim[0], prim[1], prim[2]);
  // Each unknown is the determinant with v in place of that primary's column, divided by d, so the
  // order of the results is the order of the primaries: red, green, blue.
  return {{det(v, prim[1], prim[2]) / d, det(prim[0], v, prim[2]) / d, det(prim[0], prim[1], v) / d}};
}

// The camera's reference model written out: the black body's chromaticity in linear sRGB
// primaries relative to the D65 white (x 0.3128, y 0.3292); red gain 1.8 x G / R and blue
// gain 1.1 x G / B.
void ModelGains(double kelvin, double* red, double* blue) {
  // Independent of the facade's gain code, but it shares the library's Kelvin2xy, so an error in
  // the black-body locus itself would not show up in the comparison. If that call fails, the
  // assertion leaves only this helper, and the outputs keep the caller's values.
  _VEKZVECTOR2 xy;
  ASSERT_EQ(0, VekZColorCIE::Kelvin2xy(&xy, kelvin, 0));
  const Chroma3 prim[3] = {ChromaOf(0.64, 0.33), ChromaOf(0.30, 0.60), ChromaOf(0.15, 0.06)};
  const Chroma3 c = Solve(prim, ChromaOf(xy.x, xy.y));
  const Chroma3 w = Solve(prim, ChromaOf(0.3128, 0.3292));
  // A chromaticity carries no brightness, so the solved amounts are known only up to a common
  // factor, which cancels in g / r and g / b. Dividing by the white's amounts makes the white r =
  // g = b = 1, and its gains are then exactly the reference 1.8 and 1.1.
  const double r = c.c[0] / w.c[0], g = c.c[1] / w.c[1], b = c.c[2] / w.c[2];
  *red = g / r * 1.8;
  *blue = g / b * 1.1;
}

// Both conversions are 1e6 divided by the input, so one table serves both: 5000 gives 200 either
// way. Zero, negative and NaN inputs are refused. NaN needs its own care, since a plain test for x
// <= 0 is false for it.
TEST_F(VelmorWhiteBalance, KelvinAndMired) {
  const struct {
    double in;
    int16_t status;
    double out;
  } cases[] = {{5000, 0, 200}, {2500, 0, 400}, {1e6, 0, 1}, {0, -1, 42}, {-5000, -1, 42}, {NAN, -1, 42}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // 42 is also the expected output of the refused rows, which shows that a refusal leaves the
    // output as it was.
    double mired = 42, kelvin = 42;
    EXPECT_EQ(c.status, VekEVelmor::Kelvin2Mired(&mired, c.in));
    EXPECT_DOUBLE_EQ(c.out, mired);
    EXPECT_EQ(c.status, VekEVelmor::Mired2Kelvin(&kelvin, c.in));
    EXPECT_DOUBLE_EQ(c.out, kelvin);
  }
  EXPECT_EQ(-1, VekEVelmor::Kelvin2Mired(nullptr, 5000));
}

TEST_F(VelmorWhiteBalance, TheReferenceModelIsTheCameraAtD65) {
  double red = 0, blue = 0;
  _VEKZVECTOR2 prim[3] = {}, white = {};
  EXPECT_EQ(0, VekEVelmor::CalcWBParameters(&red, &blue, prim, &white));
  // The gains are compared exactly, so they must be the same doubles as these literals; the
  // primaries below are allowed 1e-9 of rounding.
  EXPECT_EQ(1.8, red);
  EXPECT_EQ(1.1, blue);
  EXPECT_DOUBLE_EQ(0.3128, white.x);
  EXPECT_DOUBLE_EQ(0.3292, white.y);
  const double srgb[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(srgb[i][0], prim[i].x, 1e-9) << i;
    EXPECT_NEAR(srgb[i][1], prim[i].y, 1e-9) << i;
  }
}

// Gains of black bodies against the model; the temperature read back from them.
TEST_F(VelmorWhiteBalance, KelvinToGainsFollowsTheModelAndComesBack) {
  for (double kelvin : {2000.0, 2856.0, 4000.0, 5000.0, 6500.0, 9000.0, 15000.0}) {
    SCOPED_TRACE(kelvin);
    double red = 0, blue = 0, modelRed = 0, modelBlue = 0;
    ASSERT_EQ(0, VekEVelmor::Kelvin2WB(&red, &blue, kelvin));
    ModelGains(kelvin, &modelRed, &modelBlue);
    // The tolerance is relative, because the gains change a good deal between 2000 and 15000
    // kelvin.
    EXPECT_NEAR(modelRed, red, 1e-9 * modelRed);
    EXPECT_NEAR(modelBlue, blue, 1e-9 * modelBlue);
    double back = 0;
    ASSERT_EQ(0, VekEVelmor::WB2Kelvin(&back, red, blue));
    // The way back is held to 0.1 percent only: 2 kelvin at 2000 and 15 kelvin at 15000.
    EXPECT_NEAR(kelvin, back, kelvin * 1e-3);
  }
  // Near D65 (a little off the black-body locus) the camera needs its reference gains within 10%;
  // warmer light more blue gain and less red gain.
  double red = 0, blue = 0;
  // The accepted bands are 1.62 to 1.98 for red and 0.99 to 1.21 for blue. Both values are used
  // again below, so they must keep the 6504 kelvin result.
  ASSERT_EQ(0, VekEVelmor::Kelvin2WB(&red, &blue, 6504));
  EXPECT_NEAR(1.8, red, 0.18);
  EXPECT_NEAR(1.1, blue, 0.11);
  double warmRed = 0, warmBlue = 0;
  ASSERT_EQ(0, VekEVelmor::Kelvin2WB(&warmRed, &warmBlue, 3000));
  EXPECT_LT(warmRed, red);
  EXPECT_GT(warmBlue, blue);
  // Without outputs it still computes; a red or blue output alone is written alone.
  EXPECT_EQ(0, VekEVelmor::Kelvin2WB(nullptr, nullptr, 5000));
  double only = 0;
  EXPECT_EQ(0, VekEVelmor::Kelvin2WB(&only, nullptr, 6504));
  EXPECT_DOUBLE_EQ(red, only);
}

// Inputs without a temperature must return -1 and leave the seeded outputs untouched, in both
// directions. The gain rows make each gain zero, negative and NaN in turn while the other is
// valid, so each has to be checked on its own.
TEST_F(VelmorWhiteBalance, TemperaturesAndGainsWithoutAnAnswerAreRefused) {
  double red = 7, blue = 7;
  EXPECT_EQ(-1, VekEVelmor::Kelvin2WB(&red, &blue, 0));
  EXPECT_EQ(-1, VekEVelmor::Kelvin2WB(&red, &blue, -6500));
  EXPECT_EQ(7, red);
  EXPECT_EQ(7, blue);
  const struct {
    double red, blue;
  } gains[] = {{0, 1.1}, {1.8, 0}, {-1.8, 1.1}, {1.8, -1.1}, {NAN, 1.1}, {1.8, NAN}, {0, 0}};
  for (const auto& g : gains) {
    SCOPED_TRACE(testing::Message() << g.red << " " << g.blue);
    double kelvin = 42;
    EXPECT_EQ(-1, VekEVelmor::WB2Kelvin(&kelvin, g.red, g.blue));
    EXPECT_EQ(42, kelvin);
  }
  EXPECT_EQ(-1, VekEVelmor::WB2Kelvin(nullptr, 1.8, 1.1));
}

// The table of composed orientations, with the orientations given as (o, 1) and as a pair
// that composes to o.
TEST(VelmorRotateAffine, EachComposedOrientationGivesItsRow) {
  // Three values of different size, with v and h of opposite sign, so a swap, a lost sign or a
  // mixed-up output cannot go unnoticed.
  const double t = 3.5;
  const long v = 7, h = -11;
  // The ui columns are the result of CnvPARAM_RAtoUI and the param columns that of
  // CnvUItoPARAM_RA. Orientations 5 to 8 swap the two shifts, and 2, 4, 5 and 7 negate the angle.
  // The columns differ only in rows 6 and 8, which undo each other: 6 turns (v, h) into (h, -v)
  // one way and (-h, v) the other.
  const struct {
    int32_t orientation;
    double uiAngle;
    long uiV, uiH;
    double paramAngle;
    long paramV, paramH;
  } rows[] = {
      {1, t, v, h, t, v, h},       {2, -t, v, -h, -t, v, -h},   {3, t, -v, -h, t, -v, -h},
      {4, -t, -v, h, -t, -v, h},   {5, -t, h, v, -t, h, v},     {6, t, h, -v, t, -h, v},
      {7, -t, -h, -v, -t, -h, -v}, {8, t, -h, v, t, h, -v},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.orientation);
    double angle = t;
    long vertical = v, horizontal = h;
    ASSERT_EQ(0, VekEVelmor::CnvPARAM_RAtoUI(&angle, &vertical, &horizontal, r.orientation, 1));
    EXPECT_EQ(r.uiAngle, angle);
    EXPECT_EQ(r.uiV, vertical);
    EXPECT_EQ(r.uiH, horizontal);
    // The functions work in place, so the inputs are loaded again before the opposite direction.
    angle = t, vertical = v, horizontal = h;
    // The orientation now stands second, with the neutral 1 first, so both argument positions are
    // covered.
    ASSERT_EQ(0, VekEVelmor::CnvUItoPARAM_RA(&angle, &vertical, &horizontal, 1, r.orientation));
    EXPECT_EQ(r.paramAngle, angle);
    EXPECT_EQ(r.paramV, vertical);
    EXPECT_EQ(r.paramH, horizontal);
  }
  // Two quarter turns compose to a half turn: row 3.
  double angle = t;
  long vertical = v, horizontal = h;
  // Traced by row 6: (v, h) becomes (h, -v) and then (-v, -h), while the angle keeps its sign.
  ASSERT_EQ(0, VekEVelmor::CnvPARAM_RAtoUI(&angle, &vertical, &horizontal, 6, 6));
  EXPECT_EQ(t, angle);
  EXPECT_EQ(-v, vertical);
  EXPECT_EQ(-h, horizontal);
}

TEST(VelmorRotateAffine, BackToTheRecordUndoesEveryPair) {
  // Covers all 64 pairs. Only swaps and sign changes are involved, so the values must return
  // exactly and no tolerance is needed.
  for (int32_t a = 1; a <= 8; ++a)
    for (int32_t b = 1; b <= 8; ++b) {
      SCOPED_TRACE(testing::Message() << a << " " << b);
      double angle = -12.25;
      long vertical = 3, horizontal = -5;
      ASSERT_EQ(0, VekEVelmor::CnvPARAM_RAtoUI(&angle, &vertical, &horizontal, a, b));
      ASSERT_EQ(0, VekEVelmor::CnvUItoPARAM_RA(&angle, &vertical, &horizontal, a, b));
      EXPECT_EQ(-12.25, angle);
      EXPECT_EQ(3, vertical);
      EXPECT_EQ(-5, horizontal);
    }
}

TEST(VelmorRotateAffine, NegatingFlipsTheSignBitAndRefusalsChangeNothing) {
  double angle = 0;
  long vertical = 0, horizontal = 0;
  // Orientation 2 negates the angle, so 0 has to become -0.0. The two compare equal, and
  // subtracting from zero would give +0.0, so only the sign bit shows the difference.
  ASSERT_EQ(0, VekEVelmor::CnvPARAM_RAtoUI(&angle, &vertical, &horizontal, 2, 1));
  EXPECT_TRUE(std::signbit(angle));

  // Orientations outside 1 to 8 are refused in either position. The last two rows use valid
  // orientations that compose to 3, which negates both shifts; LONG_MIN has no positive
  // counterpart in a long, so negating it would overflow.
  const struct {
    int32_t a, b;
    long vertical, horizontal;
  } refused[] = {{0, 1, 1, 1}, {1, 0, 1, 1}, {9, 1, 1, 1}, {1, -3, 1, 1}, {3, 1, LONG_MIN, 1}, {3, 1, 1, LONG_MIN}};
  for (const auto& r : refused) {
    SCOPED_TRACE(testing::Message() << r.a << " " << r.b);
    // Taking both functions from one list requires them to keep the same signature.
    for (auto* f : {&VekEVelmor::CnvPARAM_RAtoUI, &VekEVelmor::CnvUItoPARAM_RA}) {
      double a = 1.5;
      long v = r.vertical, h = r.horizontal;
      EXPECT_EQ(-1, f(&a, &v, &h, r.a, r.b));
      // The angle must be unchanged even when only a shift is at fault, so all checks have to come
      // before the first write.
      EXPECT_EQ(1.5, a);
      EXPECT_EQ(r.vertical, v);
      EXPECT_EQ(r.horizontal, h);
    }
  }
  long v = 0, h = 0;
  double a = 0;
  EXPECT_EQ(-1, VekEVelmor::CnvPARAM_RAtoUI(nullptr, &v, &h, 1, 1));
  EXPECT_EQ(-1, VekEVelmor::CnvUItoPARAM_RA(&a, nullptr, &h, 1, 1));
  EXPECT_EQ(-1, VekEVelmor::CnvUItoPARAM_RA(&a, &v, nullptr, 1, 1));
}

TEST(VekEVelmorFilterParameter, DefaultsSettersGettersAndCopies) {
  VekEVelmorFilterParameter p;
  unsigned char on = 9;
  // Seeded with nonzero values, so that the zeros expected below must come from the getter.
  VekZRect rect(1, 2, 3, 4);
  int32_t size = 0, angle = 5, mirror = 5, hue = 5, tune = 5;
  EXPECT_EQ(0, p.GetReSize(&on, &rect));
  EXPECT_EQ(0, on);
  EXPECT_EQ(0, rect.left + rect.top + rect.right + rect.bottom);
  // The overloads differ only in the pointer type, which is why the null output further down needs
  // a cast to choose one.
  EXPECT_EQ(0, p.GetReSize(&on, &size));
  EXPECT_EQ(1024, size);
  EXPECT_EQ(0, p.GetRotateMirror(&on, &angle, &mirror));
  EXPECT_EQ(0, on + angle + mirror);
  EXPECT_EQ(0, p.GetYCbCr(&on, &hue, &tune));
  EXPECT_EQ(0, on + hue + tune);

  const unsigned char yes = 1;
  EXPECT_EQ(0, p.SetReSize(yes, VekZRect(10, 20, 110, 70)));
  // Sets the size after the rectangle. The copies below must still return both, so one overload
  // must not overwrite the value of the other.
  EXPECT_EQ(0, p.SetReSize(yes, int32_t{640}));
  EXPECT_EQ(0, p.SetRotateMirror(yes, int32_t{270}, int32_t{2}));
  EXPECT_EQ(0, p.SetYCbCr(yes, int32_t{-3}, 4));
  // Null outputs are skipped.
  EXPECT_EQ(0, p.GetReSize(nullptr, static_cast<VekZRect*>(nullptr)));
  EXPECT_EQ(0, p.GetRotateMirror(nullptr, nullptr, &mirror));
  // The mirror value is delivered although the two outputs before it are null.
  EXPECT_EQ(2, mirror);

  VekEVelmorFilterParameter copy(p), assigned;
  assigned = p;
  // Copy construction and assignment are held to the same values. The getters are called through a
  // pointer to const, so they must remain const members.
  for (const VekEVelmorFilterParameter* q : {&copy, &assigned}) {
    q->GetReSize(&on, &rect);
    EXPECT_EQ(1, on);
    EXPECT_EQ(100, rect.right - rect.left);
    EXPECT_EQ(50, rect.bottom - rect.top);
    q->GetReSize(&on, &size);
    EXPECT_EQ(640, size);
    q->GetRotateMirror(&on, &angle, &mirror);
    EXPECT_EQ(270, angle);
    q->GetYCbCr(&on, &hue, &tune);
    EXPECT_EQ(-3, hue);
    EXPECT_EQ(4, tune);
  }
  // Init must discard the values set above and bring back the defaults, including the size of 1024
  // instead of 640.
  EXPECT_EQ(0, p.Init());
  p.GetYCbCr(&on, &hue, &tune);
  EXPECT_EQ(0, on + hue + tune);
  p.GetReSize(&on, &size);
  EXPECT_EQ(1024, size);
}

}  // namespace
