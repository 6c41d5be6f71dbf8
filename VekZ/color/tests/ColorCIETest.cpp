// Colorimetry against its fixed data, an independent numpy model of the same constants and
// lcms2's L*a*b* conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ColorTestSupport.h"
#include "VekZColorCIE.h"

#ifdef TAVRIN_HAVE_LCMS2
#include <lcms2.h>
#endif
#include "TestSkip.h"

using colortest::El;
using colortest::RunPython;

namespace {

// The four conversion matrices are compared with ones numpy solves from the primaries and the
// white point alone, so a wrong constant and a wrong derivation both show up.
TEST(ColorCIE, RgbMatricesEqualAnIndependentNumpyModel) {
  // Each column of P is one primary as x, y, 1-x-y. Solving P S = 3 W gives the column scales, so
  // the matrix sends (1, 1, 1) to three times the white chromaticity, and white has X + Y + Z = 3,
  // not Y = 1. The order of the printed matrices must match the order in ours below.
  const std::string script =
      "import numpy as np\n"
      "def m(p, w):\n"
      "  P = np.array([[x, y, 1-x-y] for x, y in p]).T\n"
      "  W = np.array([w[0], w[1], 1-w[0]-w[1]])\n"
      "  S = 3*np.linalg.solve(P, W)\n"
      "  return P*S\n"
      "w = (0.3127, 0.329)\n"
      "s = m([(0.64,0.33),(0.30,0.60),(0.15,0.06)], w)\n"
      "a = m([(0.64,0.33),(0.21,0.71),(0.15,0.06)], w)\n"
      "v = m([(0.71,0.28),(0.07,0.92),(0.12,0.01)], w)\n"
      "for M in (s, a, np.linalg.inv(v) @ s, np.linalg.inv(a) @ v):\n"
      "  print(\" \".join(repr(float(x)) for x in M.flatten()))\n"
      "print(\" \".join(repr(float(x)) for x in s @ np.ones(3)))\n";
  // The system's python first: that is where the Debian package puts numpy.
  std::vector<double> model = RunPython("/usr/bin/python3", script);
  // A complete answer is 39 numbers, four matrices of nine and then the white vector. Any other
  // size counts as a failed run and moves on to the next interpreter.
  if (model.size() != 39) model = RunPython("python3", script);
  if (model.size() != 39) TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  const _VEKZMATRIX3 ours[4] = {VekZColorCIE::GetsRGB2XYZ(), VekZColorCIE::GetadobeRGB2XYZ(),
                                VekZColorCIE::GetsRGB2VEKRGB(), VekZColorCIE::GetVEKRGB2adobeRGB()};
  for (int k = 0; k < 4; ++k) {
    for (int r = 0; r < 3; ++r) {
      // Matrix k starts at 9 * k and is stored row by row, so ours[2] at row 1, column 2 is
      // compared with model[23].
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(El(ours[k], r, c), model[9 * k + 3 * r + c], 1e-12) << k << r << c;
    }
  }
  const VekZVector3 white = VekZMatrix3(ours[0]).Mul({1, 1, 1});
  EXPECT_NEAR(white.x, model[36], 1e-12);
  EXPECT_NEAR(white.x, 0.9381, 1e-4);
  // Y follows from the scale of three: 3 * 0.329 = 0.987, just as X is 3 * 0.3127 = 0.9381.
  EXPECT_NEAR(white.y, 0.987, 1e-12);
  EXPECT_NEAR(white.z, 1.0749, 1e-4);
  // The documented sRGB matrix to six decimals.
  const double expected[9] = {0.407030, 0.352936, 0.178135, 0.209875, 0.705871, 0.071254, 0.019080, 0.117645, 0.938175};
  // The tolerance is half a unit in the sixth decimal, the most that rounding the table can
  // account for.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(El(ours[0], i / 3, i % 3), expected[i], 5e-7);
}

TEST(ColorCIE, ChromaticityEdgeCases) {
  _VEKZVECTOR2 xy;
  // Black has no chromaticity because its components sum to zero; the call still succeeds and
  // gives x = y = 1/3.
  EXPECT_EQ(VekZColorCIE::XYZ2xy(&xy, {0, 0, 0}), 0);
  EXPECT_DOUBLE_EQ(xy.x, 1.0 / 3);
  EXPECT_DOUBLE_EQ(xy.y, 1.0 / 3);
  _VEKZVECTOR3 XYZ = {9, 9, 9};
  EXPECT_EQ(VekZColorCIE::xyY2XYZ(&XYZ, {0.4, 0, 0}), 0);
  EXPECT_EQ(XYZ.x, 0);
  EXPECT_EQ(XYZ.z, 0);
  // The marker values are set again because the successful call above overwrote them; without this
  // the check for an unchanged result would mean nothing.
  XYZ = {9, 9, 9};
  // With y = 0 only Y = 0 has an answer, namely black. A positive Y would need a division by zero,
  // so the call reports -1.
  EXPECT_EQ(VekZColorCIE::xyY2XYZ(&XYZ, {0.4, 0, 0.5}), -1);
  EXPECT_EQ(XYZ.x, 9);  // unchanged on failure
  EXPECT_EQ(VekZColorCIE::GetxyStandardIlluminant(&xy, 7), -1);
  EXPECT_EQ(VekZColorCIE::GetxyStandardIlluminant(&xy, -1), -1);
  EXPECT_EQ(VekZColorCIE::GetxyStandardIlluminant(&xy, 5), 0);
  EXPECT_EQ(xy.x, 0.3128);
  EXPECT_EQ(xy.y, 0.3292);
  // u'v' round trip and the polar form.
  _VEKZVECTOR2 uv, back, ch;
  ASSERT_EQ(VekZColorCIE::xy2uv1976(&uv, {0.3127, 0.329}), 0);
  ASSERT_EQ(VekZColorCIE::uv2xy1976(&back, uv), 0);
  EXPECT_NEAR(back.x, 0.3127, 1e-14);
  EXPECT_NEAR(back.y, 0.329, 1e-14);
  ASSERT_EQ(VekZColorCIE::xy2uv(&uv, {0.3127, 0.329}), 0);
  ASSERT_EQ(VekZColorCIE::uv2xy(&back, uv), 0);
  EXPECT_NEAR(back.x, 0.3127, 1e-14);
  const _VEKZVECTOR2 centre = {0.2, 0.45};
  // The first point is offset from the centre by (0.05, -0.05), where a plain atan2 gives a
  // negative angle that has to be brought into 0 to 2 pi. The last point is the centre itself: its
  // radius is zero and its angle arbitrary, yet it must stay in range and convert back.
  for (const _VEKZVECTOR2 p : {_VEKZVECTOR2{0.25, 0.4}, _VEKZVECTOR2{0.1, 0.5}, _VEKZVECTOR2{0.2, 0.45}}) {
    VekZColorCIE::uv2ch(&ch, p, centre);
    EXPECT_GE(ch.y, 0);
    EXPECT_LT(ch.y, 2 * M_PI);
    VekZColorCIE::ch2uv(&back, ch, centre);
    EXPECT_NEAR(back.x, p.x, 1e-15);
    EXPECT_NEAR(back.y, p.y, 1e-15);
  }
}

// The breaks are 0.0034 on the linear side and 0.043928 on the encoded side, not the 0.0031308 and
// 0.04045 of the sRGB standard. The two branches do not quite meet: at 0.0034 the power form gives
// about 0.043788, far enough from 0.043928 for these comparisons to tell which branch ran.
TEST(ColorCIE, SrgbCurveBreaksWhereTheLibraryDoes) {
  EXPECT_DOUBLE_EQ(VekZColorCIE::ConvsRGBGamma(0.0034), 0.0034 * 12.92);
  EXPECT_NEAR(VekZColorCIE::ConvsRGBGamma(0.0034), 0.043928, 1e-15);
  EXPECT_NEAR(VekZColorCIE::ConvsRGBGamma(1), 1, 1e-15);
  // The encoded break value itself (0.0034 * 12.92) takes the linear branch.
  const double br = VekZColorCIE::ConvsRGBGamma(0.0034);
  EXPECT_DOUBLE_EQ(VekZColorCIE::RconvsRGBGamma(br), br / 12.92);
  EXPECT_DOUBLE_EQ(VekZColorCIE::RconvsRGBGamma(0.0439281), std::pow((0.0439281 + 0.055) / 1.055, 2.4));
  EXPECT_DOUBLE_EQ(VekZColorCIE::RconvsRGBGamma(0.5), std::pow(0.555 / 1.055, 2.4));
  // Just above each break the power branch is taken.
  EXPECT_DOUBLE_EQ(VekZColorCIE::ConvsRGBGamma(0.00341), 1.055 * std::pow(0.00341, 1 / 2.4) - 0.055);
}

TEST(ColorCIE, WorkingSpacesAndWhites) {
  _VEKZVECTOR3 rgb;
  // The matrix sends (1, 1, 1) to three times the white chromaticity, so the chromaticity itself
  // comes back as 1/3 in each component, not 1.
  ASSERT_EQ(VekZColorCIE::xy2sRGB(&rgb, {0.3127, 0.329}), 0);
  EXPECT_NEAR(rgb.x, 1.0 / 3, 1e-12);
  EXPECT_NEAR(rgb.y, 1.0 / 3, 1e-12);
  EXPECT_NEAR(rgb.z, 1.0 / 3, 1e-12);
  _VEKZVECTOR2 xy;
  ASSERT_EQ(VekZColorCIE::sRGB2xy(&xy, {1, 1, 1}), 0);
  EXPECT_NEAR(xy.x, 0.3127, 1e-12);
  EXPECT_NEAR(xy.y, 0.329, 1e-12);
  const VekZMatrix3 product = VekZMatrix3(VekZColorCIE::GetsRGB2VEKRGB()) * VekZMatrix3(VekZColorCIE::GetVEKRGB2sRGB());
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(product(r, c), r == c, 1e-12);
  }
  for (const _VEKZMATRIX3& m : {VekZColorCIE::GetsRGB2VEKRGB(), VekZColorCIE::GetVEKRGB2sRGB(),
                                VekZColorCIE::GetadobeRGB2VEKRGB(), VekZColorCIE::GetVEKRGB2adobeRGB()}) {
    // Each row of an RGB to RGB matrix must sum to one, which keeps white and every grey neutral
    // when changing working space.
    const VekZVector3 one = VekZMatrix3(m).Mul({1, 1, 1});
    EXPECT_NEAR(one.x, 1, 1e-12);
    EXPECT_NEAR(one.y, 1, 1e-12);
    EXPECT_NEAR(one.z, 1, 1e-12);
  }
  const _VEKZVECTOR3 white = {0.95, 1.0, 1.09};
  // This white differs from the matrix's own (0.9381, 0.987, 1.0749), so reaching 255 in every
  // channel shows that the colour is taken relative to the white passed in.
  const _VEKZPIXEL32 p = VekZColorCIE::XYZ2sRGBPixel(white, white);
  EXPECT_EQ(p.b, 255);
  EXPECT_EQ(p.g, 255);
  EXPECT_EQ(p.r, 255);
  EXPECT_EQ(p.a, 255);
  // Pure spectral green lies outside sRGB: red and blue clamp to 0, green to 255.
  const _VEKZPIXEL32 out = VekZColorCIE::XYZ2sRGBPixel({0.2, 1.5, 0.1}, white);
  EXPECT_EQ(out.r, 0);
  EXPECT_EQ(out.g, 255);
  EXPECT_FALSE(VekZColorCIE::IsInsidesRGB({0.2, 1.5, 0.1}));
  // The colour is built from RGB (0.2, 0.5, 0.7), so it is inside the gamut by construction.
  EXPECT_TRUE(VekZColorCIE::IsInsidesRGB(VekZMatrix3(VekZColorCIE::GetsRGB2XYZ()).Mul({0.2, 0.5, 0.7})));
  // sRGB -> XYZ -> sRGB with the matrix's own white.
  const VekZVector3 own = VekZMatrix3(VekZColorCIE::GetsRGB2XYZ()).Mul({1, 1, 1});
  // Both directions need the same white and the same flag, otherwise the round trip does not
  // close.
  const _VEKZVECTOR3 c = VekZColorCIE::sRGB2XYZ({0.2, 0.5, 0.9}, own, true);
  const _VEKZVECTOR3 back = VekZColorCIE::XYZ2sRGB(c, own, true);
  EXPECT_NEAR(back.x, 0.2, 1e-12);
  EXPECT_NEAR(back.y, 0.5, 1e-12);
  EXPECT_NEAR(back.z, 0.9, 1e-12);
}

TEST(ColorCIE, LightnessAndUniformSpaces) {
  const _VEKZVECTOR3 white = {0.9642, 1.0, 0.8249};
  _VEKZVECTOR3 lab, luv, xyz;
  VekZColorCIE::XYZ2LAB(&lab, white, white);
  EXPECT_NEAR(lab.x, 100, 1e-12);
  EXPECT_NEAR(lab.y, 0, 1e-12);
  EXPECT_NEAR(lab.z, 0, 1e-12);
  // At L = 0 the usual inverse would divide by 13 L, so u and v are disregarded and the result is
  // black, reported as success.
  EXPECT_EQ(VekZColorCIE::LUV2XYZ(&xyz, {0, 10, 10}, white), 0);
  EXPECT_EQ(xyz.x, 0);
  EXPECT_EQ(xyz.y, 0);
  // The second colour has ratios to white of about 0.001 to 0.004, below the CIE break near
  // 0.008856, so it exercises the linear part of the lightness curve; the other two use the cube
  // root.
  for (const _VEKZVECTOR3 c : {_VEKZVECTOR3{0.3, 0.2, 0.1}, _VEKZVECTOR3{0.001, 0.002, 0.003}, _VEKZVECTOR3{0.7, 0.8, 0.2}}) {
    VekZColorCIE::XYZ2LAB(&lab, c, white);
    VekZColorCIE::LAB2XYZ(&xyz, lab, white);
    EXPECT_NEAR(xyz.x, c.x, 1e-12);
    EXPECT_NEAR(xyz.z, c.z, 1e-12);
    ASSERT_EQ(VekZColorCIE::XYZ2LUV(&luv, c, white), 0);
    ASSERT_EQ(VekZColorCIE::LUV2XYZ(&xyz, luv, white), 0);
    EXPECT_NEAR(xyz.x, c.x, 1e-12);
    EXPECT_NEAR(xyz.y, c.y, 1e-12);
  }
}

TEST(ColorCIE, LabAgreesWithLcms2AwayFromTheBreak) {
#ifndef TAVRIN_HAVE_LCMS2
  TAVRIN_SKIP_OR_FAIL("lcms2 is needed (Debian liblcms2-dev)");
#else
  const cmsCIEXYZ wp = {0.9642, 1.0, 0.8249};
  const _VEKZVECTOR3 white = {wp.X, wp.Y, wp.Z};
  // The smallest ratio to white on this grid is 0.02 / 0.9642, about 0.021, so every sample is on
  // the cube root branch and small differences in the break constants cannot matter.
  for (double x = 0.02; x < 1.0; x += 0.137) {
    for (double z = 0.03; z < 0.9; z += 0.151) {
      const double y = 0.5 * x + 0.3 * z + 0.02;
      _VEKZVECTOR3 lab, xyz;
      VekZColorCIE::XYZ2LAB(&lab, {x, y, z}, white);
      cmsCIEXYZ in = {x, y, z};
      cmsCIELab ref;
      cmsXYZ2Lab(&wp, &ref, &in);
      EXPECT_NEAR(lab.x, ref.L, 1e-6);
      EXPECT_NEAR(lab.y, ref.a, 1e-6);
      EXPECT_NEAR(lab.z, ref.b, 1e-6);
      VekZColorCIE::LAB2XYZ(&xyz, lab, white);
      cmsCIEXYZ back;
      // The reference is converted back from lcms2's own Lab value, so the two libraries are
      // compared over complete, separate paths.
      cmsLab2XYZ(&wp, &back, &ref);
      EXPECT_NEAR(xyz.x, back.X, 1e-6);
      EXPECT_NEAR(xyz.y, back.Y, 1e-6);
      EXPECT_NEAR(xyz.z, back.Z, 1e-6);
    }
  }
#endif
}

TEST(ColorCIE, MatrixUtilities) {
  const _VEKZMATRIX3 in = {{{2, 1, 0}, {1, 3, 1}, {1, 0, 2}}};
  _VEKZMATRIX3 out, back;
  _VEKZVECTOR3 diag;
  ASSERT_EQ(VekZColorCIE::NormalizeColorMatrix(&out, in, &diag, &back), 0);
  const VekZVector3 one = VekZMatrix3(out).Mul({1, 1, 1});
  EXPECT_NEAR(one.x, 1, 1e-12);
  EXPECT_NEAR(one.z, 1, 1e-12);
  // The first entries of the three triples add up to 1 - 1 + 0 = 0, and no factor can scale a zero
  // sum to one.
  const _VEKZMATRIX3 zeroRow = {{{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}}};
  _VEKZMATRIX3 untouched = VekZMatrix3::m_unit;
  EXPECT_EQ(VekZColorCIE::NormalizeColorMatrix(&untouched, zeroRow, nullptr, nullptr), -1);
  EXPECT_EQ(El(untouched, 0, 0), 1);
  // Identical colour matrices give the unit conversion.
  VekZMatrix3 conv;
  // Source and destination share the matrix and both white values, so everything has to cancel to
  // the identity.
  ASSERT_EQ(VekZColorCIE::CalcConversionMatrix(&conv, in, 1.5, 0.7, in, 1.5, 0.7), 0);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(conv(r, c), r == c, 1e-12);
  }
  EXPECT_EQ(VekZColorCIE::CalcConversionMatrix(nullptr, in, 1, 1, in, 1, 1), -1);
  // The line from P3 towards P2 meets the plane of P0 and P1.
  const _VEKZVECTOR3 P[4] = {{1, 0, 0}, {0, 1, 0}, {0.2, 0.2, -1}, {0.2, 0.2, 1}};
  double f[4], ratio = 0;
  VekZVector3 X;
  ASSERT_EQ(VekZColorCIE::CalcCrossColorMatching(f, &ratio, &X, P), 0);
  EXPECT_NEAR(X.z, 0, 1e-12);
  EXPECT_NEAR(X.x, 0.2, 1e-12);
  EXPECT_NEAR(f[2], 0.5, 1e-12);
}

}  // namespace
