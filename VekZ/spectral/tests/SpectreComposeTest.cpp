// Compositions of basis spectra (daylight, chart, under-water) and the light and camera
// spectra of a chart photograph, against numpy models written from the algorithms.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SpectralTestSupport.h"
#include "VekZColorChart.h"
#include "VekZColorSpectre.h"
#include "VekZMatrixN.h"

using spectraltest::ExpectClose;

namespace {

// The array comes out flat, so callers append .reshape(rows, columns), which numpy fills row by
// row. A helper that pushes its values in another order needs another reshape, or a transpose, in
// the script that uses it.
std::string PyArray(const std::vector<double>& v) { return "np.array(" + spectraltest::PyList(v) + ")"; }

std::vector<double> Matrix(const VekZMatrixN& m) {
  std::vector<double> v;
  for (int32_t r = 0; r < m.GetRows(); ++r)
    for (int32_t c = 0; c < m.GetColumns(); ++c) v.push_back(m(r, c));
  return v;
}

// The composition of the algorithm: V = L M, weights from the basis chromaticities (or given),
// V+ through numpy's pseudo-inverse, S = V+ L, values f S^T t, the limit.
const char* const kComposeModel = R"(
import numpy as np
def xy(v):
    s = v.sum()
    return (v[0] / s, v[1] / s) if abs(s) > 1e-10 else (1 / 3, 1 / 3)
def compose(L, M, t, f, target_xy=None, weights=None, limit=False):
    V = L @ M
    if target_xy is not None:
        weights = []
        for row in V:
            bx, by = xy(row)
            d = np.hypot(bx - target_xy[0], by - target_xy[1])
            weights.append(1e10 if d <= 1e-10 else 1 / d)
    if weights is not None:
        weights = np.array(weights)
        P = np.linalg.pinv(V * weights[:, None]) * weights[None, :]
    else:
        P = np.linalg.pinv(V)
    S = P @ L
    v = f * (S.T @ t)
    if limit:
        v = np.maximum(v, 0)
        m = v.max()
        if m > 0.9: v = v * (0.9 / m)
    return v, S
def out(*arrays):
    print(' '.join('%.17g' % x for a in arrays for x in np.ravel(a)))
)";

// Samples of spectra (or of the observer times a light) on the grid 380 ... 780 at 5 nm.
std::vector<double> Rows(const std::vector<const VekZColorSpectreBase*>& spectra) {
  std::vector<double> v;
  for (const auto* s : spectra)
    for (int p = 0; p < 81; ++p) v.push_back(s->Get(380 + 5 * p));
  return v;
}

// Builds M with one X, Y, Z triple per wavelength, ready for reshape(81, 3). A null light leaves
// the observer as it is, which fits a composed spectrum that is itself a light. For a reflecting
// chart spectrum the light has to be multiplied in here, so that L M holds the XYZ of the basis
// spectra under that light.
std::vector<double> ObserverRows(const VekZColorSpectreBase* light) {
  std::vector<double> v;
  for (int p = 0; p < 81; ++p) {
    const double w = 380 + 5 * p;
    const VekZVector3 c = VekZColorSpectreBasicFunctions::GetSpectreXYZ(w);
    const double l = light ? light->Get(w) : 1.0;
    v.insert(v.end(), {l * c.x, l * c.y, l * c.z});
  }
  return v;
}

// The basis rows the compositions use, built as the algorithms describe.
std::vector<double> DaylightBasis() {
  // Four illuminants and eight bells make the 12 rows that the script's reshape(12, 81) expects.
  // The row order has no mathematical effect on S, because S = V+ L sums over the basis rows and
  // both factors follow the same order; the number of rows does matter.
  std::vector<double> v;
  for (_STANDARD_ILLUMINANT i : {STANDARD_ILLUMINANT_D50, STANDARD_ILLUMINANT_D55, STANDARD_ILLUMINANT_D65,
                                 STANDARD_ILLUMINANT_D75})
    for (int p = 0; p < 81; ++p)
      v.push_back(VekZColorSpectreBasicFunctions::GetStandardIlluminantSpectre(380 + 5 * p, i, nullptr));
  VekZColorSpectreObject bells[8];
  VekZColorSpectreBasicFunctions::CalcSpctreNormalDistributionSets(bells, 8, 430, 780, true, 380, 780, 5);
  for (const auto& b : bells)
    for (int p = 0; p < 81; ++p) v.push_back(b.Get(380 + 5 * p));
  return v;
}

// Rows 0 to 18 are the patches and rows 19 to 26 the bells, 27 in all. ChartWithSensors computes a
// list of weights in this same order and the model applies weight i to row i, so a reordering here
// has to be made there as well.
std::vector<double> ChartBasisRows() {
  std::vector<double> v;
  for (int j = 0; j < 19; ++j)
    for (int p = 0; p < 81; ++p) v.push_back(VekZColorSpectreBasicFunctions::GetMacbethSpectre(380 + 5 * p, j, nullptr));
  VekZColorSpectreObject bells[8];
  VekZColorSpectreBasicFunctions::CalcSpctreNormalDistributionSets(bells, 8, 430, 780, true, 380, 780, 5);
  for (const auto& b : bells)
    for (int p = 0; p < 81; ++p) v.push_back(b.Get(380 + 5 * p));
  return v;
}

}  // namespace

TEST(SpectreCompose, DaylightMatchesModelAndTarget) {
  const _VEKZVECTOR3 xyz{95.0, 100.0, 108.0};
  const std::string basis = "L = " + PyArray(DaylightBasis()) + ".reshape(12, 81)\nM = " +
                            PyArray(ObserverRows(nullptr)) + ".reshape(81, 3)\nt = np.array([95.0, 100.0, 108.0])\n";
  // Both forms have to meet the target. V is 12 x 3 with independent columns, so V+ V is the 3 x 3
  // identity with or without weights, and S M = V+ L M is that identity too. Summing f S^T t
  // against M thus gives 81 t, whose mean over the 81 samples is t. The weights only decide which
  // of the many matching spectra is picked.
  for (bool weighted : {false, true}) {
    VekZColorSpectreLight light;
    VekZMatrixN S;
    ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcSpectreDaylight(&light, xyz, weighted, &S, 380, 780, 5), 0);
    // The grid has (780 - 380) / 5 + 1 = 81 points and the sample vector holds two more entries.
    // GivenValues is compared with 81 model values below, so it has to yield the grid's samples
    // without those two.
    EXPECT_EQ(light.GetSamples().GetCount(), 83);
    const VekZVector3 back = light;
    EXPECT_NEAR(back.x, xyz.x, 1e-9 * xyz.x);
    EXPECT_NEAR(back.y, xyz.y, 1e-9 * xyz.y);
    EXPECT_NEAR(back.z, xyz.z, 1e-9 * xyz.z);
    const auto want = spectraltest::RunPython(std::string(kComposeModel) + basis + "v, S = compose(L, M, t, 81.0, " +
                                              (weighted ? "xy(t)" : "None") + ")\nout(v, S)\n");
    // out(v, S) prints 81 values and then the 3 x 81 entries of S, 324 numbers in all. The count
    // has to be checked before the vectors below are cut out of the list, since they would run
    // past the end of a shorter one.
    if (want.size() != 81 + 3 * 81) TAVRIN_SKIP_OR_FAIL("python3 with numpy is missing (Debian package python3-numpy)");
    ExpectClose(spectraltest::GivenValues(light), std::vector<double>(want.begin(), want.begin() + 81), 1e-9);
    ExpectClose(Matrix(S), std::vector<double>(want.begin() + 81, want.end()), 1e-9);
  }
  // Out null: only the basis matrix.
  VekZMatrixN only;
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcSpectreDaylight(nullptr, xyz, true, &only, 380, 780, 5), 0);
  EXPECT_EQ(only.GetRows(), 3);
  EXPECT_EQ(only.GetColumns(), 81);
}

TEST(SpectreCompose, SetDaylight) {
  VekZColorSpectreLight light;
  ASSERT_EQ(light.SetDaylight(6504, 0.001, 380, 780, 5), 0);
  EXPECT_STREQ(light.GetName(), "Daylight - 6504.000K(DBB=0.001000)");
  const VekZVector3 xyz = light;
  EXPECT_NEAR(xyz.y, 2115.35460460248, 1e-8);
  ASSERT_EQ(light.SetDaylight(5000, -10, 380, 780, 5), 0);
  const std::string name = light.GetName();
  // A backward search from position 0 can match only at index 0, so this is a prefix test. The DBB
  // figure is left open because the -10 passed in is not taken over as a value: the next check
  // demands that the name does not show it.
  EXPECT_EQ(name.rfind("Daylight - 5000.000K(DBB=", 0), 0u) << name;
  EXPECT_EQ(name.find("DBB=-10"), std::string::npos) << name;
  // Outside the daylight locus: the chromaticity function's status, the light unchanged.
  EXPECT_NE(light.SetDaylight(1000, -10, 380, 780, 5), 0);
  EXPECT_EQ(light.GetName(), name);
}

TEST(SpectreCompose, ChartWithLightMatchesModelAndLimits) {
  VekZColorSpectreLight d65;
  ASSERT_EQ(d65.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380, 780, 5), 0);
  const std::string basis = "L = " + PyArray(ChartBasisRows()) + ".reshape(27, 81)\nM = " +
                            PyArray(ObserverRows(&d65)) + ".reshape(81, 3)\n";
  // The first two cases ask for the same XYZ with and without weights and are checked by
  // converting back. The limit clips negative samples to 0 and scales a maximum above 0.9 down to
  // 0.9, by 0.75 if it is 1.2, which can alter the XYZ. The limited cases are therefore checked
  // for their range and against the model, not for the target.
  const struct {
    _VEKZVECTOR3 xyz;
    bool weighted, limit;
  } cases[] = {{{8.0, 7.0, 3.0}, true, false}, {{8.0, 7.0, 3.0}, false, false},
               {{30.0, 20.0, 2.0}, true, true}, {{40.0, 45.0, 50.0}, true, true}};
  for (const auto& c : cases) {
    VekZColorSpectreObject object;
    ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcSpectreMacbethComposition(&object, d65, c.xyz, c.weighted, nullptr,
                                                                            c.limit),
              0);
    EXPECT_EQ(object.GetSamples().GetCount(), 83);
    if (!c.limit) {
      const VekZVector3 back = static_cast<VekZVector3>(object * d65);
      EXPECT_NEAR(back.x, c.xyz.x, 1e-9 * c.xyz.x);
      EXPECT_NEAR(back.y, c.xyz.y, 1e-9 * c.xyz.y);
      EXPECT_NEAR(back.z, c.xyz.z, 1e-9 * c.xyz.z);
    } else {
      for (double v : spectraltest::GivenValues(object)) {
        EXPECT_GE(v, 0.0);
        // The largest sample is computed as m * (0.9 / m), two rounded operations that may end one
        // unit in the last place, about 1.1e-16, above 0.9. The margin covers that.
        EXPECT_LE(v, 0.9 + 1e-15);
      }
    }
    char t[128];
    // Seventeen significant digits restore a double exactly, so the script works with the same
    // target. A number takes at most 24 characters; three of them and the 21 of the surrounding
    // text stay within the 128 of the buffer.
    std::snprintf(t, sizeof t, "t = np.array([%.17g, %.17g, %.17g])\n", c.xyz.x, c.xyz.y, c.xyz.z);
    const auto want = spectraltest::RunPython(std::string(kComposeModel) + basis + t + "v, S = compose(L, M, t, 81.0, " +
                                              (c.weighted ? "xy(t)" : "None") + ", limit=" +
                                              (c.limit ? "True" : "False") + ")\nout(v)\n");
    if (want.size() != 81) TAVRIN_SKIP_OR_FAIL("python3 with numpy is missing (Debian package python3-numpy)");
    ExpectClose(spectraltest::GivenValues(object), want, 1e-9);
  }
}

TEST(SpectreCompose, ChartWithSensors) {
  VekZColorSpectreObject sensors[3];
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcSpctreNormalDistributionSets(sensors, 3, 450, 610, false, 380, 780, 5), 0);
  const double values[] = {4.0, 6.0, 5.0};
  VekZColorSpectreObject plain, withXYOnly, withLightOnly, weighted;
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcSpectreMacbethComposition(&plain, sensors, values, 3, nullptr, nullptr,
                                                                          nullptr),
            0);
  // Plain sums against the sensors are the values.
  for (int i = 0; i < 3; ++i) {
    double s = 0;
    // This overload works with the factor 1, as the model call below does, so the sums over the
    // samples are the values 4, 6 and 5. With the factor 81 of the light and XYZ form the means
    // would be.
    for (int p = 0; p < 81; ++p) s += plain.Get(380 + 5 * p) * sensors[i].Get(380 + 5 * p);
    EXPECT_NEAR(s, values[i], 1e-9) << i;
  }
  // Weighting needs both the chromaticity and the light.
  const VekZVector2 xy(0.35, 0.36);
  VekZColorSpectreLight d65;
  ASSERT_EQ(d65.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380, 780, 5), 0);
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcSpectreMacbethComposition(&withXYOnly, sensors, values, 3, &xy, nullptr,
                                                                          nullptr),
            0);
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcSpectreMacbethComposition(&withLightOnly, sensors, values, 3, nullptr,
                                                                          &d65, nullptr),
            0);
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcSpectreMacbethComposition(&weighted, sensors, values, 3, &xy, &d65,
                                                                          nullptr),
            0);
  // Exact equality is meant: with one of the two arguments missing, the result has to be that of
  // the unweighted calculation, bit for bit. The EXPECT_NE that follows shows that the pair does
  // change the result; without it a routine ignoring both arguments would pass.
  EXPECT_EQ(spectraltest::GivenValues(withXYOnly), spectraltest::GivenValues(plain));
  EXPECT_EQ(spectraltest::GivenValues(withLightOnly), spectraltest::GivenValues(plain));
  EXPECT_NE(spectraltest::GivenValues(weighted), spectraltest::GivenValues(plain));

  // The weighted form against the model, with the weights from the patches under the light.
  std::vector<double> weights;
  // The weights have to be worked out here, since compose() could derive them only from V = L M,
  // which holds sensor responses in this test and not XYZ.
  for (int j = 0; j < 27; ++j) {
    VekZColorSpectreObject o;
    if (j < 19) {
      ASSERT_EQ(o.SetMacbeth(j, 380, 780, 5), 0);
    } else {
      VekZColorSpectreObject bells[8];
      VekZColorSpectreBasicFunctions::CalcSpctreNormalDistributionSets(bells, 8, 430, 780, true, 380, 780, 5);
      o = bells[j - 19];
    }
    const VekZVector3 r = static_cast<VekZVector3>(o * d65);
    const double s = r.x + r.y + r.z;
    // The weight is the reciprocal distance between the chromaticity under D65 and the (0.35,
    // 0.36) given as xy above: 20 at a distance of 0.05, 100 at 0.01.
    weights.push_back(1 / std::hypot(r.x / s - 0.35, r.y / s - 0.36));
  }
  const auto want = spectraltest::RunPython(
      std::string(kComposeModel) + "L = " + PyArray(ChartBasisRows()) + ".reshape(27, 81)\nM = " +
      PyArray(Rows({&sensors[0], &sensors[1], &sensors[2]})) + ".reshape(3, 81).T\nv, S = compose(L, M, " +
      "np.array([4.0, 6.0, 5.0]), 1.0, weights=" + PyArray(weights) + ")\nout(v)\n");
  if (want.size() != 81) TAVRIN_SKIP_OR_FAIL("python3 with numpy is missing (Debian package python3-numpy)");
  ExpectClose(spectraltest::GivenValues(weighted), want, 1e-9);

  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcSpectreMacbethComposition(&plain, nullptr, values, 3, nullptr, nullptr,
                                                                          nullptr),
            -1);
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcSpectreMacbethComposition(&plain, sensors, values, 0, nullptr, nullptr,
                                                                          nullptr),
            -1);
}

TEST(SpectreCompose, UnderWaterLight) {
  VekZColorSpectreLight light;
  const _VEKZVECTOR2 uv{0.2, 0.3};
  ASSERT_EQ(light.SetUnderWater(uv, 380, 780, 5), 0);
  EXPECT_STREQ(light.GetName(), "Under water light - uv1960=(0.200000,0.300000)");
  EXPECT_EQ(light.GetSamples().GetCount(), 83);
  const VekZVector3 xyz = light;
  EXPECT_NEAR(xyz.y, 2115.35460460248, 1e-12 * 2115.35460460248 * 100);
  _VEKZVECTOR2 xy{}, back{};
  VekZColorCIE::XYZ2xy(&xy, xyz);
  VekZColorCIE::xy2uv(&back, xy);
  EXPECT_NEAR(back.x, 0.2, 1e-12);
  EXPECT_NEAR(back.y, 0.3, 1e-12);

  // Against the model, with the basis rebuilt as described: daylights, the water-filtered D50
  // and D75 lights at the twelve depths with the length of their illuminant, the bells.
  const double depths[12] = {77.40014,  168.70943,  278.04731,  411.33814, 577.42131,  790.09562,
                             1072.1649, 1464.21582, 2046.15006, 3000.0,    4849.74116, 9975.13499};
  // Collects 4 daylights, 2 x 12 filtered lights and 8 bells, the 36 rows named in the script's
  // reshape.
  std::vector<double> rows;
  for (_STANDARD_ILLUMINANT i : {STANDARD_ILLUMINANT_D50, STANDARD_ILLUMINANT_D55, STANDARD_ILLUMINANT_D65,
                                 STANDARD_ILLUMINANT_D75})
    for (int p = 0; p < 81; ++p)
      rows.push_back(VekZColorSpectreBasicFunctions::GetStandardIlluminantSpectre(380 + 5 * p, i, nullptr));
  for (_STANDARD_ILLUMINANT i : {STANDARD_ILLUMINANT_D50, STANDARD_ILLUMINANT_D75}) {
    VekZColorSpectreLight source;
    ASSERT_EQ(source.SetStandardIlluminant(i, 380, 780, 5), 0);
    const VekZVector3 s = source;
    for (double d : depths) {
      VekZColorSpectreObject water;
      ASSERT_EQ(water.SetWater(d, true, 380, 780, 5), 0);
      VekZColorSpectreLight filtered = water * source;
      const VekZVector3 f = filtered;
      // Scales the filtered light until its XYZ vector is as long as that of its source: with
      // lengths 20 and 100 the factor is 5. This changes the outcome, because in the weighted
      // pseudo-inverse a row scaled by c counts c squared times; left at 0.2 of the length, it
      // would count for only 0.04.
      filtered *= std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z) / std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z);
      const VekZVector3 g = filtered;
      EXPECT_NEAR(std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z), std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z), 1e-9);
      for (int p = 0; p < 81; ++p) rows.push_back(filtered.Get(380 + 5 * p));
    }
  }
  VekZColorSpectreObject bells[8];
  VekZColorSpectreBasicFunctions::CalcSpctreNormalDistributionSets(bells, 8, 380, 780, true, 380, 780, 5);
  for (const auto& b : bells)
    for (int p = 0; p < 81; ++p) rows.push_back(b.Get(380 + 5 * p));
  _VEKZVECTOR3 target{};
  _VEKZVECTOR2 targetXY{};
  VekZColorCIE::uv2xy(&targetXY, uv);
  VekZColorCIE::xyY2XYZ(&target, _VEKZVECTOR3{targetXY.x, targetXY.y, 2115.35460460248});
  char t[128];
  std::snprintf(t, sizeof t, "t = np.array([%.17g, %.17g, %.17g])\n", target.x, target.y, target.z);
  const auto want = spectraltest::RunPython(std::string(kComposeModel) + "L = " + PyArray(rows) +
                                            ".reshape(36, 81)\nM = " + PyArray(ObserverRows(nullptr)) +
                                            ".reshape(81, 3)\n" + t + "v, S = compose(L, M, t, 81.0, xy(t))\nout(v)\n");
  if (want.size() != 81) TAVRIN_SKIP_OR_FAIL("python3 with numpy is missing (Debian package python3-numpy)");
  ExpectClose(spectraltest::GivenValues(light), want, 1e-9);

  // Null out: only the basis matrix; v = 0: an all-zero light, named.
  VekZMatrixN S;
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcSpectreUnderWater(nullptr, target, true, &S, 380, 780, 5), 0);
  EXPECT_EQ(S.GetRows(), 3);
  // In the CIE 1960 conversion y = 2v / (2u - 8v + 4), so v = 0 gives y = 0 and X = x Y / y has no
  // value. The call is nevertheless expected to succeed, with zeros.
  ASSERT_EQ(light.SetUnderWater(_VEKZVECTOR2{0.2, 0.0}, 380, 780, 5), 0);
  for (double v : spectraltest::GivenValues(light)) EXPECT_EQ(v, 0.0);
  // No xy for this uv: refused, unchanged.
  EXPECT_EQ(light.SetUnderWater(_VEKZVECTOR2{2.0, 1.0}, 380, 780, 5), -1);
  // For (2, 1) the denominator 2u - 8v + 4 is 4 - 8 + 4 = 0, hence no xy. The name still has to be
  // the one left by the v = 0 call.
  EXPECT_STREQ(light.GetName(), "Under water light - uv1960=(0.200000,0.000000)");
}

namespace {

// A chart photograph of the 24 patches under a light with a camera: the scans hold the sums of
// 100 pixels of the model's means (blue, green, red); patches without pixels are left out.
VekZColorChart PhotographChart(const VekZColorSpectreLight& light, const VekZColorSpectreObject camera[3],
                               const std::vector<int>& missing) {
  std::vector<VekZColorPatchScan> scans(24);
  for (int p = 0; p < 24; ++p) {
    bool skip = false;
    for (int m : missing) skip |= m == p;
    // The skipped entry stays as the vector built it. A chart made of 24 such entries is refused
    // with -1 at the end of the next test.
    if (skip) continue;
    VekZColorSpectreObject patch;
    patch.SetMacbeth(p, 380, 780, 5);
    const VekZColorSpectreLight reflected = patch * light;
    // camera[0] goes to m_Sum[2] and camera[2] to m_Sum[0]: the sums are kept as blue, green, red,
    // while the camera array starts with red, the order of the names checked in the next test. The
    // factor 100 is cancelled by m_Count, so a patch's mean pixel is the model's mean.
    for (int c = 0; c < 3; ++c) scans[p].m_Sum[2 - c] = 100 * VekZColorSpectreBase::Avg(camera[c] * reflected);
    scans[p].m_Count = 100;
  }
  VekZColorChart chart;
  chart.SetColorPatchsScan(scans.data(), 24);
  return chart;
}

}  // namespace

TEST(SpectreChartPhotograph, LightAndCameraLevels) {
  VekZColorSpectreObject camera[3];
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcSpctreNormalDistributionSets(camera, 3, 460, 600, false, 380, 780, 5), 0);
  VekZColorSpectreLight d50;
  ASSERT_EQ(d50.SetStandardIlluminant(STANDARD_ILLUMINANT_D50, 380, 780, 5), 0);
  for (const std::vector<int>& missing : {std::vector<int>{}, {3, 19, 20}, {19, 20, 21, 22, 23}}) {
    const VekZColorChart chart = PhotographChart(d50, camera, missing);
    VekZColorSpectreLight light;
    // Starts negative, so that the check for at least 0 also shows that the routine has written
    // the value; the errors array below does the same.
    double error = -1;
    ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcLightSpectre(&light, camera, chart, &error), 0);
    EXPECT_STREQ(light.GetName(), "Light");
    EXPECT_NEAR(VekZColorSpectreBase::Avg(camera[1] * light), 50, 1e-9);
    EXPECT_GE(error, 0);

    VekZColorSpectreObject estimated[3];
    double errors[3] = {-1, -1, -1};
    ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcCameraSpectre(estimated, d50, chart, errors), 0);
    EXPECT_STREQ(estimated[0].GetName(), "Camera (R)");
    EXPECT_STREQ(estimated[1].GetName(), "Camera (G)");
    EXPECT_STREQ(estimated[2].GetName(), "Camera (B)");
    VekZColorSpectreLight d65;
    ASSERT_EQ(d65.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380, 780, 5), 0);
    // The estimate comes from a photograph under D50, but its level is set under D65: it is with
    // that light that the mean of the green channel is 50.
    EXPECT_NEAR(VekZColorSpectreBase::Avg(estimated[1] * d65), 50, 1e-9);
    for (double e : errors) EXPECT_GE(e, 0);
    // Without a level the last selected patch's red value is met exactly: the red and blue
    // channels keep the ratio of their fits to the green one.
    EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcCameraSpectre(estimated, d50, chart, nullptr), 0);
  }
  // A chart of another layout, or one without any measured patch.
  VekZColorChart empty;
  VekZColorSpectreLight light;
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcLightSpectre(&light, camera, empty, nullptr), -1);
  std::vector<VekZColorPatchScan> none(24);
  VekZColorChart dark;
  dark.SetColorPatchsScan(none.data(), 24);
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcLightSpectre(&light, camera, dark, nullptr), -1);
  VekZColorSpectreObject estimated[3];
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcCameraSpectre(estimated, d50, dark, nullptr), -1);
}

// A target with exactly a basis patch's chromaticity gives that patch the weight 1e10: the
// composition is then that patch (the normal equations of such a basis are singular in
// double precision; the composition must still succeed).
TEST(SpectreCompose, TargetAtABasisChromaticity) {
  VekZColorSpectreLight d65;
  ASSERT_EQ(d65.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380, 780, 5), 0);
  for (int32_t patch : {5, 11, 18}) {
    VekZColorSpectreObject target;
    ASSERT_EQ(target.SetMacbeth(patch, 380, 780, 5), 0);
    const VekZVector3 xyz = target * d65;
    VekZColorSpectreObject composed;
    ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcSpectreMacbethComposition(&composed, d65, xyz, true, nullptr, false),
              0)
        << patch;
    // The patch numbers are below 19, so the target itself is a row of the basis. Coefficient 1
    // for that row and 0 for the others already meets the XYZ, and the weight 1e10 makes this by
    // far the cheapest solution.
    for (int p = 0; p <= 80; ++p) EXPECT_NEAR(composed.Get(380 + 5 * p), target.Get(380 + 5 * p), 1e-6) << patch;
  }
}
