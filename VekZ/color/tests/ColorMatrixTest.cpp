// Colour-matrix estimation: row-sum rules, measures (against lcms2 and colormath where they
// have the same thing), the exact three-pair case, recovery of a known matrix, and
// reproducibility whatever else draws from the C library's generator.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ColorTestSupport.h"
#include "VekZColorCIE.h"
#include "VekZColorMatrix.h"

#ifdef TAVRIN_HAVE_LCMS2
#include <lcms2.h>
#endif
#include "TestSkip.h"

using colortest::RunPython;

namespace {

double CmEl(const _VEKZMATRIX3& m, int r, int c) { return static_cast<const VekZMatrix3&>(m)(r, c); }

// The matrix every test chart is made with: rows sum to 1.
VekZMatrix3 KnownMatrix() {
  VekZMatrix3 m;
  const double rows[3][3] = {{1.30, -0.20, -0.10}, {-0.15, 1.25, -0.10}, {0.05, -0.35, 1.30}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m(r, c) = rows[r][c];
  return m;
}

// 24 targets of our own (a spread of colours and six greys); sources = M^-1 targets, with
// relative noise when asked.
std::vector<_VEKZCOLORMATRIX_COLORS> MakeChart(double noise, uint32_t seed) {
  std::vector<_VEKZCOLORMATRIX_COLORS> out;
  VekZMatrix3 inverse;
  KnownMatrix().Rev(&inverse);
  std::mt19937 rng(seed);
  std::normal_distribution<double> n01(0, 1);
  for (int i = 0; i < 24; ++i) {
    _VEKZVECTOR3 t;
    if (i < 6) {
      const double g = 30 + 40 * i;
      t = {g, g, g};
    } else {
      t = {20.0 + (i * 37) % 200, 25.0 + (i * 53) % 190, 15.0 + (i * 71) % 210};
    }
    VekZVector3 s = inverse.Mul(t);
    _VEKZCOLORMATRIX_COLORS c;
    c.source[0] = s.x * (1 + noise * n01(rng));
    c.source[1] = s.y * (1 + noise * n01(rng));
    c.source[2] = s.z * (1 + noise * n01(rng));
    c.target[0] = t.x;
    c.target[1] = t.y;
    c.target[2] = t.z;
    c.weight = 1;
    out.push_back(c);
  }
  return out;
}

TEST(ColorMatrix, DefaultsAndSetters) {
  VekZColorMatrix e;
  _VEKZVECTOR3 w;
  EXPECT_EQ(e.GetEstimateMethod(&w), 0);
  EXPECT_EQ(w.x + w.y + w.z, 1.0);
  EXPECT_EQ(e.GetCalcMethod(), 3);
  EXPECT_EQ(e.GetIdenCnt(), 20000);
  EXPECT_EQ(e.GetAlive(), 7);
  EXPECT_EQ(e.GetClippingLevel(), 255.0);
  EXPECT_EQ(e.SetClippingLevel(0), -1);
  EXPECT_EQ(e.SetClippingLevel(-3), -1);
  EXPECT_EQ(e.SetClippingLevel(std::nan("")), -1);
  EXPECT_EQ(e.GetClippingLevel(), 255.0);
  ASSERT_EQ(e.SetEstimateMethod(6, nullptr), 0);
  e.GetEstimateMethod(&w);
  EXPECT_EQ(w.x, 1);
  EXPECT_EQ(w.z, 1);
  EXPECT_EQ(e.GetColorMatchingCount(), 0);
  EXPECT_EQ(e.SetColorMatching(nullptr, 0), -1);
  _VEKZCOLORMATRIX_COLORS c[1];
  EXPECT_EQ(e.GetColorMatching(c), -1);
}

TEST(ColorMatrix, RowSumRules) {
  VekZMatrix3 in;
  const double rows[3][3] = {{1, 1, 2}, {0.5, 0.5, 1}, {3, 0, 3}};  // sums 4, 2, 6; mean 4
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) in(r, c) = rows[r][c];
  struct Case {
    int32_t method;
    double sums[3];
  };
  for (const Case& k : {Case{0, {4, 2, 6}}, Case{1, {4, 4, 4}}, Case{2, {1, 0.5, 1.5}}, Case{3, {1, 1, 1}},
                        Case{9, {4, 2, 6}}}) {
    _VEKZMATRIX3 out;
    ASSERT_EQ(VekZColorMatrix::NormalizeMatrix(&out, in, k.method), 0) << k.method;
    for (int r = 0; r < 3; ++r) {
      EXPECT_NEAR(CmEl(out, r, 0) + CmEl(out, r, 1) + CmEl(out, r, 2), k.sums[r], 1e-12) << k.method << " row " << r;
    }
  }
  VekZMatrix3 bad = in;
  bad(1, 2) = -5;  // row sum below 0
  _VEKZMATRIX3 out = VekZMatrix3::m_unit;
  EXPECT_EQ(VekZColorMatrix::NormalizeMatrix(&out, bad, 3), -1);
  EXPECT_EQ(CmEl(out, 0, 0), 1);  // not written
  EXPECT_EQ(VekZColorMatrix::NormalizeMatrix(&out, bad, 0), 0);
}

TEST(ColorMatrix, ExactlyThreePairs) {
  std::vector<_VEKZCOLORMATRIX_COLORS> chart = MakeChart(0, 1);
  chart.erase(chart.begin(), chart.begin() + 6);  // colours only
  chart.resize(3);
  VekZColorMatrix e;
  ASSERT_EQ(e.SetColorMatching(chart.data(), 3), 0);
  _VEKZMATRIX3 m;
  double err = -1;
  ASSERT_EQ(e.GetColorMatrix(&m, &err, nullptr, nullptr, nullptr), 0);
  const VekZMatrix3 k = KnownMatrix();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(CmEl(m, r, c), k(r, c), 1e-9);
  EXPECT_NEAR(err, 0, 1e-6);
  // Dependent sources: no usable triple.
  chart[2] = chart[1];
  for (double& s : chart[2].source) s *= 2;
  ASSERT_EQ(e.SetColorMatching(chart.data(), 3), 0);
  EXPECT_EQ(e.GetColorMatrix(&m, &err, nullptr, nullptr, nullptr), -1);
  ASSERT_EQ(e.SetColorMatching(chart.data(), 2), 0);
  EXPECT_EQ(e.GetColorMatrix(&m, &err, nullptr, nullptr, nullptr), -1);
}

TEST(ColorMatrix, RecoversAKnownMatrix) {
  const std::vector<_VEKZCOLORMATRIX_COLORS> chart = MakeChart(0, 1);
  VekZColorMatrix e;
  e.SetIdenCnt(2000);
  ASSERT_EQ(e.SetColorMatching(chart.data(), 24), 0);
  _VEKZMATRIX3 m;
  double err = 0;
  ASSERT_EQ(e.GetColorMatrix(&m, &err, nullptr, nullptr, nullptr), 0);
  const VekZMatrix3 k = KnownMatrix();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(CmEl(m, r, c), k(r, c), 1e-3);
  // Neutral stays neutral.
  const VekZVector3 g = VekZMatrix3(m).Mul({50, 50, 50});
  EXPECT_NEAR(g.x, 50, 1e-9);
  EXPECT_NEAR(g.z, 50, 1e-9);
}

// The least-squares matrix with each row constrained to sum to 1 (closed form by Lagrange
// multipliers), judged by the same measure as the estimator's result.
TEST(ColorMatrix, NoisyChartComesCloseToConstrainedLeastSquares) {
  const std::vector<_VEKZCOLORMATRIX_COLORS> chart = MakeChart(0.005, 7);
  VekZColorMatrix e;
  e.SetIdenCnt(3000);
  ASSERT_EQ(e.SetColorMatching(chart.data(), 24), 0);
  _VEKZMATRIX3 m;
  double err = 0;
  ASSERT_EQ(e.GetColorMatrix(&m, &err, nullptr, nullptr, nullptr), 0);
  // Rows r: minimise |S^T r - t|^2 with r . 1 = 1: r = G^-1 (b - l 1), l chosen for the sum.
  VekZMatrix3 G;
  for (const auto& c : chart)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) G(i, j) += c.source[i] * c.source[j];
  VekZMatrix3 Gi;
  ASSERT_EQ(G.Rev(&Gi), 0);
  const VekZVector3 gi1 = Gi.Mul({1, 1, 1});
  VekZMatrix3 ls;
  for (int row = 0; row < 3; ++row) {
    _VEKZVECTOR3 b = {0, 0, 0};
    for (const auto& c : chart) {
      b.x += c.source[0] * c.target[row];
      b.y += c.source[1] * c.target[row];
      b.z += c.source[2] * c.target[row];
    }
    const VekZVector3 gib = Gi.Mul(b);
    const double lambda = (gib.x + gib.y + gib.z - 1) / (gi1.x + gi1.y + gi1.z);
    ls(row, 0) = gib.x - lambda * gi1.x;
    ls(row, 1) = gib.y - lambda * gi1.y;
    ls(row, 2) = gib.z - lambda * gi1.z;
  }
  const double lsErr = std::sqrt(e.EstimateMatrix(ls, chart.data(), 24, nullptr, nullptr));
  EXPECT_LE(err, lsErr * 1.1) << "least squares " << lsErr;
  // numpy's constrained least squares (the KKT system per row), when numpy is there.
  std::string script = "import numpy as np\nS = np.array([";
  for (const auto& c : chart) {
    script += "[" + std::to_string(c.source[0]) + "," + std::to_string(c.source[1]) + "," + std::to_string(c.source[2]) + "],";
  }
  script += "])\nT = np.array([";
  for (const auto& c : chart) {
    script += "[" + std::to_string(c.target[0]) + "," + std::to_string(c.target[1]) + "," + std::to_string(c.target[2]) + "],";
  }
  script +=
      "])\nfor r in range(3):\n"
      "    K = np.zeros((4, 4)); K[:3, :3] = 2 * S.T @ S; K[:3, 3] = 1; K[3, :3] = 1\n"
      "    x = np.linalg.solve(K, np.concatenate([2 * S.T @ T[:, r], [1.0]]))\n"
      "    print(*(repr(float(v)) for v in x[:3]))\n";
  std::vector<double> np = RunPython("/usr/bin/python3", script);
  if (np.size() != 9) np = RunPython("python3", script);
  if (np.size() != 9) TAVRIN_SKIP_OR_FAIL("python3 with numpy is needed (Debian python3-numpy)");
  VekZMatrix3 npls;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) npls(r, c) = np[3 * r + c];
  const double npErr = std::sqrt(e.EstimateMatrix(npls, chart.data(), 24, nullptr, nullptr));
  EXPECT_NEAR(npErr, lsErr, 1e-3 * lsErr);  // both solve the same problem
  EXPECT_LE(err, npErr * 1.1) << "numpy least squares " << npErr;
  EXPECT_GT(err, 0);
}

TEST(ColorMatrix, ZeroWeightsAndGenerationsCount) {
  std::vector<_VEKZCOLORMATRIX_COLORS> chart = MakeChart(0.01, 3);
  VekZColorMatrix e;
  e.SetIdenCnt(0);  // the best seed, ranked once
  ASSERT_EQ(e.SetColorMatching(chart.data(), 24), 0);
  _VEKZMATRIX3 m;
  double err0 = 0, err1 = 0;
  ASSERT_EQ(e.GetColorMatrix(&m, &err0, nullptr, nullptr, nullptr), 0);
  // A pair of weight 0 changes no error.
  chart.push_back(chart[10]);
  chart.back().weight = 0;
  for (double& t : chart.back().target) t += 100;
  const double a = e.EstimateMatrix(m, chart.data(), 24, nullptr, nullptr);
  const double b = e.EstimateMatrix(m, chart.data(), 25, nullptr, nullptr);
  EXPECT_DOUBLE_EQ(a, b);
  EXPECT_TRUE(std::isnan(e.EstimateMatrix(m, chart.data(), 0, nullptr, nullptr)));
  // All weights 0: every error is not a number; the first seed is the result.
  for (auto& c : chart) c.weight = 0;
  ASSERT_EQ(e.SetColorMatching(chart.data(), 24), 0);
  ASSERT_EQ(e.GetColorMatrix(&m, &err1, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(std::isnan(err1));
  _VEKZMATRIX3 first;
  ASSERT_EQ(e.CalcOneMatrix(&first, chart[0], chart[1], chart[2]), 0);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(VekZMatrix3(m).At(k), VekZMatrix3(first).At(k));
}

TEST(ColorMatrix, CachedResultAndWhitePoint) {
  const std::vector<_VEKZCOLORMATRIX_COLORS> chart = MakeChart(0.01, 5);
  VekZColorMatrix e;
  e.SetIdenCnt(200);
  e.SetEstimateMethod(6, nullptr);
  ASSERT_EQ(e.SetColorMatching(chart.data(), 24), 0);
  const _VEKZVECTOR3 white = {95.047, 100, 108.883};
  VekZMatrix3 toXYZ;
  toXYZ(0, 2) = toXYZ(1, 1) = toXYZ(2, 0) = 100 / 255.0;
  _VEKZMATRIX3 a, b;
  ASSERT_EQ(e.GetColorMatrix(&a, nullptr, &white, &toXYZ, nullptr), 0);
  const int32_t improvedAt = e.m_LastImprovement;
  // Another white point alone does not search again: the result is only re-expressed.
  const _VEKZVECTOR3 white2 = {96.42, 100, 82.49};
  e.m_LastImprovement = -7;
  ASSERT_EQ(e.GetColorMatrix(&b, nullptr, &white2, &toXYZ, nullptr), 0);
  EXPECT_EQ(e.m_LastImprovement, -7);
  (void)improvedAt;
  // A setter clears the cache.
  e.SetIdenCnt(201);
  ASSERT_EQ(e.GetColorMatrix(&b, nullptr, &white, &toXYZ, nullptr), 0);
  EXPECT_NE(e.m_LastImprovement, -7);
  // Without a to-XYZ matrix the result matrix itself comes back.
  ASSERT_EQ(e.GetColorMatrix(&b, nullptr, nullptr, nullptr, nullptr), 0);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(VekZMatrix3(b).At(k), VekZMatrix3(e.m_ResultMatrix).At(k));
}

// Two searches give bit-identical matrices, also while another thread keeps drawing from
// (and reseeding) the C library's generator.
TEST(ColorMatrix, ReproducibleWhateverElseDraws) {
  const std::vector<_VEKZCOLORMATRIX_COLORS> chart = MakeChart(0.01, 11);
  auto run = [&chart] {
    VekZColorMatrix e;
    e.SetIdenCnt(1500);
    e.SetColorMatching(chart.data(), 24);
    _VEKZMATRIX3 m = VekZMatrix3::m_zero;
    e.GetColorMatrix(&m, nullptr, nullptr, nullptr, nullptr);
    return VekZMatrix3(m);
  };
  const VekZMatrix3 first = run();
  std::atomic<bool> stop{false};
  std::thread other([&stop] {
    while (!stop.load()) {
      srand(12345);
      for (int i = 0; i < 100; ++i) (void)rand();
    }
  });
  const VekZMatrix3 second = run();
  stop = true;
  other.join();
  for (int k = 0; k < 9; ++k) EXPECT_EQ(first.At(k), second.At(k)) << k;
}

TEST(ColorMatrix, LabMeasureIsLcms2DeltaESquared) {
#ifndef TAVRIN_HAVE_LCMS2
  TAVRIN_SKIP_OR_FAIL("lcms2 is needed (Debian liblcms2-dev)");
#else
  VekZColorMatrix e;
  const _VEKZVECTOR3 ones = {1, 1, 1};
  e.SetEstimateMethod(6, &ones);
  const _VEKZVECTOR3 white = {0.9642, 1.0, 0.8249};
  const cmsCIEXYZ cmsWhite = {white.x, white.y, white.z};
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(0.05, 0.9);
  for (int i = 0; i < 200; ++i) {
    // Library order: component 0 is Z, 2 is X (no to-XYZ matrix).
    const _VEKZVECTOR3 a = {u(rng), u(rng), u(rng)}, b = {u(rng), u(rng), u(rng)};
    cmsCIEXYZ xa = {a.z, a.y, a.x}, xb = {b.z, b.y, b.x};
    cmsCIELab la, lb;
    cmsXYZ2Lab(&cmsWhite, &la, &xa);
    cmsXYZ2Lab(&cmsWhite, &lb, &xb);
    const double ref = cmsDeltaE(&la, &lb);
    const double ours = e.CalcColorDiff2(a, b, &white, nullptr);
    EXPECT_NEAR(ours, ref * ref, 1e-6 * std::max(1.0, ref * ref)) << i;
  }
#endif
}

TEST(ColorMatrix, LuvMeasuresAgreeWithTheCieFormulas) {
  // Pairs of XYZ (natural order, Y up to 1) well above the lightness break point, against an
  // independent Python model of CIE 1976 L*u*v* (the Python colour packages are not in Debian).
  const double pairs[][6] = {{0.40, 0.35, 0.30, 0.42, 0.36, 0.25}, {0.20, 0.25, 0.50, 0.22, 0.20, 0.45},
                             {0.60, 0.55, 0.20, 0.50, 0.58, 0.30}, {0.15, 0.12, 0.10, 0.18, 0.14, 0.08}};
  std::string script =
      "W = (0.95047, 1.0, 1.08883)\n"
      "def uv(X, Y, Z):\n"
      "    d = X + 15 * Y + 3 * Z\n"
      "    return 4 * X / d, 9 * Y / d\n"
      "def luv(X, Y, Z):\n"
      "    y = Y / W[1]\n"
      "    L = 116 * y ** (1 / 3) - 16 if y > (6 / 29) ** 3 else (29 / 3) ** 3 * y\n"
      "    u, v = uv(X, Y, Z)\n"
      "    un, vn = uv(*W)\n"
      "    return L, 13 * L * (u - un), 13 * L * (v - vn)\n"
      "pairs = [";
  for (const auto& p : pairs) {
    script += "(";
    for (double v : p) script += std::to_string(v) + ",";
    script += "),";
  }
  script +=
      "]\n"
      "for p in pairs:\n"
      "    print(*luv(*p[:3]), *luv(*p[3:]))\n";
  std::vector<double> ref = RunPython("/usr/bin/python3", script);
  if (ref.size() != 6 * std::size(pairs)) ref = RunPython("python3", script);
  if (ref.size() != 6 * std::size(pairs)) TAVRIN_SKIP_OR_FAIL("python3 is needed");
  const _VEKZVECTOR3 white = {0.95047, 1.0, 1.08883};  // D65, 2 degrees
  const _VEKZVECTOR3 ones = {1, 1, 1};
  VekZColorMatrix m4, m5;
  m4.SetEstimateMethod(4, &ones);
  m5.SetEstimateMethod(5, &ones);
  for (size_t i = 0; i < std::size(pairs); ++i) {
    const double* p = pairs[i];
    const double* r = &ref[6 * i];
    const double d2 = (r[0] - r[3]) * (r[0] - r[3]) + (r[1] - r[4]) * (r[1] - r[4]) + (r[2] - r[5]) * (r[2] - r[5]);
    const _VEKZVECTOR3 a = {p[2], p[1], p[0]}, b = {p[5], p[4], p[3]};
    EXPECT_NEAR(m4.CalcColorDiff2(a, b, &white, nullptr), d2, 1e-6 * d2) << i;
    EXPECT_NEAR(m5.CalcColorDiff2(a, b, &white, nullptr), d2, 1e-6 * d2) << i;
  }
}

TEST(ColorMatrix, HueTermWrapsAroundRed) {
  VekZColorMatrix e;
  const _VEKZVECTOR3 ones = {1, 1, 1};
  e.SetEstimateMethod(1, &ones);
  // Red (hue 0) against a red leaning to magenta (hue 1 - 1/60): the hue step is 1/60, not
  // 59/60.
  const _VEKZVECTOR3 red = {0, 0, 200}, magentaRed = {20, 0, 200};
  const double d0 = 20;
  EXPECT_NEAR(e.CalcColorDiff(red, magentaRed), d0 + 255 * 3 * 10 / 60.0, 1e-9);
  EXPECT_NEAR(e.CalcColorDiff2(red, magentaRed, nullptr, nullptr), std::pow(d0 + 127.5, 2), 1e-6);
  // Greys have hue 0: only the plain term.
  EXPECT_NEAR(e.CalcColorDiff({50, 50, 50}, {60, 60, 60}), 30, 1e-12);
  e.SetEstimateMethod(2, &ones);
  EXPECT_EQ(e.CalcColorDiff(red, magentaRed), 0);
}

TEST(ColorMatrix, QuadrantWeightsOfTheHueMeasure) {
  // Method 7 with weights (0, 1, 0): only the chroma term, weighed by the target's quadrant.
  const _VEKZVECTOR3 white = {0.9642, 1.0, 0.8249};
  VekZColorMatrix chroma, hue;
  const _VEKZVECTOR3 wc = {0, 1, 0}, wh = {0, 0, 1};
  chroma.SetEstimateMethod(7, &wc);
  hue.SetEstimateMethod(7, &wh);
  struct Case {
    double a, b;  // the target's a*, b*
    double wC, wH;
  };
  const Case cases[] = {{20, 20, 1, 1}, {-20, 20, 0.25, 1}, {20, -20, 0.25, 6.25}, {0, -20, 0.25, 6.25},
                        {-20, -20, 2.25, 0.16}};
  for (const Case& k : cases) {
    _VEKZVECTOR3 xyz, tLab, eLab;
    ASSERT_EQ(VekZColorCIE::LAB2XYZ(&xyz, {60, k.a, k.b}, white), 0);
    const _VEKZVECTOR3 target = {xyz.z, xyz.y, xyz.x};
    VekZColorCIE::XYZ2LAB(&tLab, xyz, white);
    const _VEKZVECTOR3 est = {target.x * 1.05, target.y, target.z * 0.97};
    VekZColorCIE::XYZ2LAB(&eLab, {est.z, est.y, est.x}, white);
    const double dC = std::hypot(eLab.y, eLab.z) - std::hypot(tLab.y, tLab.z);
    const double dH2 = (eLab.y - tLab.y) * (eLab.y - tLab.y) + (eLab.z - tLab.z) * (eLab.z - tLab.z) - dC * dC;
    EXPECT_NEAR(chroma.CalcColorDiff2(est, target, &white, nullptr), k.wC * dC * dC, 1e-9) << k.a << " " << k.b;
    EXPECT_NEAR(hue.CalcColorDiff2(est, target, &white, nullptr), k.wH * dH2, 1e-9) << k.a << " " << k.b;
  }
}

}  // namespace
