// The white-balance target calculator: colours and chromaticities, the position conversions
// through an installed diagram, gamut marking and the gain table rule.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "VekEWBTargetCalc.h"
#include "VekZColorCIE.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZTccbSection.h"
#include "TestSkip.h"

namespace {

// The u'v' of the sRGB white point from an independent numpy computation (empty when python
// or numpy is missing).
std::vector<double> NumpyWhiteUV() {
  // The system's python first: that is where the Debian package puts numpy.
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    const std::string cmd = std::string(python) +
                            " -c 'import numpy as np; x, y = np.float64(0.3127), np.float64(0.329); "
                            "d = -2*x + 12*y + 3; print(repr(float(4*x/d)), repr(float(9*y/d)))' 2>/dev/null";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) continue;
    char buf[256] = {};
    const size_t n = fread(buf, 1, sizeof buf - 1, f);
    pclose(f);
    std::istringstream in(std::string(buf, n));
    std::vector<double> v;
    double d;
    while (in >> d) v.push_back(d);
    if (v.size() == 2) return v;
  }
  return {};
}

class WBTargetCalc : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/veke-color-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(nullptr, made);
    m_Root = made;
    ASSERT_EQ(0, m_Manager.Init(4096, 16, nullptr));
    m_pStore = m_Manager.Create(16, VekZFileSpecify((m_Root + "/Diagram.tmp").c_str()), nullptr, 16, 64);
    ASSERT_NE(nullptr, m_pStore);
    m_pSection = new VekZTccbSection(m_pStore);
    m_Calc = new VekEWBTargetCalc;
    m_Holder.ReleaseAndSet(m_Calc);
  }
  void TearDown() override {
    m_Holder.ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
    delete m_pSection;
    m_Manager.End();
    std::error_code ec;
    std::filesystem::remove_all(m_Root, ec);
  }
  // Installs a 401 x 301 diagram over u' 0.1 .. 0.5, v' 0.65 .. 0.35 with a flat gain.
  void InstallDiagram() {
    VekZTccb* t = m_pSection->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    ASSERT_NE(nullptr, t);
    VekZObjContainer<VekZTccb> diagram(t);
    VekZCnvPolyLine flat;
    const _VEKZVECTOR2 pts[2] = {{0, 1}, {1, 1}};
    flat.SetPoint(pts, 2, 0);
    m_Calc->InstallDiagram(diagram, 401, 301, 0.1, 0.4, 0.65, 0.3, White(), flat);
  }
  static _VEKZVECTOR2 White() {
    _VEKZVECTOR2 uv;
    VekZColorCIE::xy2uv1976(&uv, VekZColorCIE::m_WPsRGB);
    return uv;
  }

  std::string m_Root;
  VekZMemVirtualManager m_Manager;
  VekZMemVirtual* m_pStore = nullptr;
  VekZTccbSection* m_pSection = nullptr;
  VekEWBTargetCalc* m_Calc = nullptr;
  VekZObjContainer<VekEWBTargetCalc> m_Holder;
};

TEST_F(WBTargetCalc, GreysGiveTheWhitePoint) {
  const std::vector<double> ref = NumpyWhiteUV();
  if (ref.size() != 2) TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  for (double g : {1.0, 0.8, 0.5, 0.2, 0.05}) {
    _VEKZVECTOR2 uv;
    ASSERT_EQ(m_Calc->CalcsRGB2uv({g, g, g}, &uv), 0) << g;
    EXPECT_NEAR(uv.x, ref[0], 1e-9) << g;
    EXPECT_NEAR(uv.y, ref[1], 1e-9) << g;
  }
}

TEST_F(WBTargetCalc, PositionsNeedADiagram) {
  _VEKZVECTOR2 pos = {7, 7}, uv = {7, 7};
  _VEKZPIXEL192F c = {9, 9, 9};
  EXPECT_EQ(m_Calc->GetPoint(&pos, White()), -1);
  EXPECT_EQ(m_Calc->Getuv(&uv, {10, 10}), -1);
  EXPECT_EQ(m_Calc->GetColor(&c, {10, 10}, &uv), -1);
  EXPECT_EQ(pos.x, 7);
  EXPECT_EQ(uv.x, 7);
  EXPECT_EQ(c.c0, 9);
  // The colour conversions work without one.
  EXPECT_EQ(m_Calc->Calcuv2sRGB(White(), &c, White(), m_Calc->m_Len2GainCurveHS), 0);
  InstallDiagram();
  EXPECT_EQ(m_Calc->GetPoint(nullptr, White()), -1);
  for (const _VEKZVECTOR2& p : {_VEKZVECTOR2{0, 0}, _VEKZVECTOR2{123.25, 77.5}, _VEKZVECTOR2{-40, 500}}) {
    ASSERT_EQ(m_Calc->Getuv(&uv, p), 0);
    ASSERT_EQ(m_Calc->GetPoint(&pos, uv), 0);
    EXPECT_NEAR(pos.x, p.x, 1e-9);
    EXPECT_NEAR(pos.y, p.y, 1e-9);
  }
  ASSERT_EQ(m_Calc->GetPoint(&pos, _VEKZVECTOR2{0.5, 0.35}), 0);  // the bottom-right corner
  EXPECT_NEAR(pos.x, 400, 1e-9);
  EXPECT_NEAR(pos.y, 300, 1e-9);
  // A colour's position is its chromaticity's.
  ASSERT_EQ(m_Calc->GetPoint(&pos, _VEKZPIXEL192F{0.7, 0.7, 0.7}), 0);
  _VEKZVECTOR2 at;
  ASSERT_EQ(m_Calc->Getuv(&at, pos), 0);
  EXPECT_NEAR(at.x, White().x, 1e-9);
  // GetColor at the white point's position: a neutral colour, and its chromaticity.
  ASSERT_EQ(m_Calc->GetPoint(&pos, White()), 0);
  ASSERT_EQ(m_Calc->GetColor(&c, pos, &at), 0);
  EXPECT_NEAR(c.c0, c.c1, 1e-6);
  EXPECT_NEAR(c.c2, c.c1, 1e-6);
  EXPECT_NEAR(at.y, White().y, 1e-12);
}

TEST_F(WBTargetCalc, GamutMarking) {
  VekZCnvPolyLineHS gain;
  const _VEKZVECTOR2 pts[2] = {{0, 0.9}, {1, 0.9}};
  gain.SetPoints(2, pts);
  _VEKZPIXEL192F c;
  ASSERT_EQ(m_Calc->Calcuv2sRGB(White(), &c, White(), gain), 0);
  EXPECT_NEAR(c.c0, c.c1, 1e-6);
  EXPECT_NEAR(c.c1, c.c2, 1e-6);
  _VEKZPIXEL32 px;
  ASSERT_EQ(m_Calc->Calcuv2sRGB(White(), &px, White(), gain), 0);
  EXPECT_EQ(px.a, 255);
  EXPECT_NEAR(px.r, px.g, 1);  // the white's linear channels differ in the last digits
  // Outside the sRGB triangle (a saturated spectral green).
  const _VEKZVECTOR2 outside = {0.05, 0.58};
  EXPECT_EQ(m_Calc->Calcuv2sRGB(outside, &c, White(), gain), -1);
  EXPECT_EQ(m_Calc->Calcuv2sRGB(outside, &px, White(), gain), -1);
  EXPECT_EQ(px.a, 127);
  // A chromaticity whose xy denominator (6 u' - 16 v' + 12) vanishes: everything zero.
  px = {1, 1, 1, 1};
  EXPECT_NE(m_Calc->Calcuv2sRGB({0.0, 0.75}, &px, White(), gain), 0);
  EXPECT_EQ(px.a, 0);
  EXPECT_EQ(px.r, 0);
}

TEST_F(WBTargetCalc, GainTableIsOnlyLowered) {
  std::vector<double> gains(16, 1000.0);
  const _VEKZVECTOR2 w = White();
  const double largest = 0.02;
  std::vector<double> before;
  for (double a = 0; a < 6.28; a += 0.05) {
    for (double r : {0.01, 0.05, 0.1, 0.14}) {
      before = gains;
      _VEKZPIXEL32 px = {0, 0, 0, 0};
      m_Calc->ScansRGBLen2GainTbl({w.x + r * std::cos(a), w.y + r * std::sin(a)}, &px, w, gains.data(), 16, largest);
      for (size_t i = 0; i < gains.size(); ++i) EXPECT_LE(gains[i], before[i]);
    }
  }
  // Lowered somewhere; bins beyond the table untouched (distances past the largest).
  EXPECT_LT(gains[0], 1000.0);
  std::vector<double> far(4, 1000.0);
  _VEKZPIXEL32 px;
  m_Calc->ScansRGBLen2GainTbl({w.x + 0.14, w.y}, &px, w, far.data(), 4, 1e-6);
  for (double g : far) EXPECT_EQ(g, 1000.0);
  EXPECT_EQ(px.a, 255);
  // The table keeps the gain that brings the brightest channel to 1 for the white point.
  std::vector<double> one(1, 1000.0);
  m_Calc->ScansRGBLen2GainTbl(w, &px, w, one.data(), 1, largest);
  _VEKZVECTOR3 rgb;
  _VEKZVECTOR2 xy;
  VekZColorCIE::uv2xy1976(&xy, w);
  VekZColorCIE::xy2sRGB(&rgb, xy);
  EXPECT_NEAR(one[0], 1 / std::max({rgb.x, rgb.y, rgb.z}), 1e-12);
}

TEST(CnvPolyLineHSI, EightBitSRGBCurve) {
  VekZCnvPolyLine curve;
  ASSERT_EQ(curve.MakesRGBCurve(256, 1.0), 0);
  VekZCnvPolyLineHSI fast;
  ASSERT_EQ(fast.Set(curve, 255), 0);
  EXPECT_EQ(fast.GetPointNum(), 256);
  // Every 8-bit input lands within one step of the curve, and the ends are exact.
  for (int v = 0; v <= 255; ++v) {
    const double ref = 255 * curve.Convert(v / 255.0, 0);
    EXPECT_NEAR(fast.Convert(v), ref, 1.0) << v;
  }
  EXPECT_EQ(fast.Convert(0), 0);
  EXPECT_EQ(fast.Convert(255), 255);
  // Empty: the identity.
  VekZCnvPolyLineHSI empty;
  EXPECT_EQ(empty.Convert(77), 77);
}

}  // namespace
