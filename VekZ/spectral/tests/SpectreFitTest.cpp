// Spectrum approximation and reconstruction against numpy models written from the algorithm
// (pseudo-inverses and least-norm solutions through numpy.linalg).
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SpectralTestSupport.h"
#include "VekZColorSpectre.h"
#include "VekZMatrixN.h"

using spectraltest::ExpectClose;
using spectraltest::GivenValues;
using spectraltest::PyList;

namespace {

// The model of the iterative estimate, on a basis sharing one grid (A holds the basis values).
const char* const kApproximationModel = R"(
import numpy as np
def shaping(v):
    v = v.copy(); m = len(v)
    for j in range(m):
        h = min(j, m - 1 - j, 2)
        s = sum(v[j - h:j + h + 1])
        v[j] = 0.0 if s < 0 else s / (2 * h + 1)
    return v
def approx(A, vals):
    N, n = A.shape
    eps = 1e-10
    P = A.copy()
    for p in range(N):
        s = A[p].sum()
        if abs(s) > eps: P[p] = A[p] / s - 1.0 / n
    E = shaping(P @ vals); Y = E.copy()
    best = 1e100; misses = 0; k = 0
    while True:
        R = A.T @ E; scale = vals[-1] / R[-1]
        if k >= 1000: break
        r = vals - scale * R; e = (r * r).sum()
        if e < best:
            Y = N * scale * E; best = e
            if abs(e) <= eps: break
            misses = 0
        else:
            misses += 1
            if misses > 3: break
        d = P @ r; g = scale * (A.T @ d); gn = np.sqrt((g * g).sum())
        alpha = 1.0 if gn <= eps else np.sqrt((r * r).sum()) / gn
        win, wt, ws = E, alpha, 1e100
        t = 0.0
        while 2 * alpha > 0 and t < 2 * alpha:
            C = shaping(E + t * d); q = vals - scale * (A.T @ C); sc = (q * q).sum()
            if sc < ws: ws, wt, win = sc, t, C
            t += alpha * 0.015625
        if abs(wt) <= eps: break
        E = win; k += 1
    return Y, np.sqrt(best / n) * n / vals.sum()
)";

}  // namespace

TEST(SpectreFit, ShapingSpectre) {
  // Entries are replaced in place by the mean of a window of half width min(j, m - 1 - j, 2), so
  // later windows see smoothed values. In the third case entry 1 becomes (0 + 0 + 9) / 3 = 3,
  // entry 2 (0 + 3 + 9 + 0 + 0) / 5 = 2.4 and entry 3 (2.4 + 0 + 0) / 3 = 0.8. A negative window
  // sum gives 0, as for the -1 in the second case.
  const struct {
    std::vector<double> in, want;
  } cases[] = {
      {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}},
      {{-1, 2}, {0, 2}},
      {{0, 0, 9, 0, 0}, {0, 3, 2.4, 0.8, 0}},
      {{5}, {5}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    VekZVectorN v(static_cast<int32_t>(c.in.size()));
    for (size_t i = 0; i < c.in.size(); ++i) v[static_cast<int32_t>(i)] = c.in[i];
    ShapingSpectre(&v);
    ASSERT_EQ(v.GetCount(), static_cast<int32_t>(c.want.size()));
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_DOUBLE_EQ(v[static_cast<int32_t>(i)], c.want[i]) << i;
  }
  // Nothing to compare here: the call only has to return when there is no vector.
  ShapingSpectre(nullptr);
}

TEST(SpectreFit, ApproximationMatchesModel) {
  // Eight bells as the basis; the values are the means of a chart patch under D65 with them.
  VekZColorSpectreObject bells[8];
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcSpctreNormalDistributionSets(bells, 8, 400, 700, false, 380, 780, 5), 0);
  VekZColorSpectreLight d65;
  ASSERT_EQ(d65.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380, 780, 5), 0);
  for (int32_t patch : {6, 18}) {
    VekZColorSpectreObject target;
    ASSERT_EQ(target.SetMacbeth(patch, 380, 780, 5), 0);
    const VekZColorSpectreLight lit = target * d65;
    std::vector<double> values;
    for (const auto& b : bells) {
      VekZColorSpectreBase product;
      ASSERT_EQ(VekZColorSpectreBase::Mul(&product, lit, b), 0);
      values.push_back(VekZColorSpectreBase::Avg(product));
    }
    VekZColorSpectreLight out;
    // Set beforehand to show that the routine fills in the samples but leaves the name to its
    // caller.
    out.SetName("kept");
    double error = -1;
    ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcSpectreApproximation(&out, bells, values.data(), 8, &error), 0);
    EXPECT_STREQ(out.GetName(), "kept");
    EXPECT_EQ(out.GetFirstWaveLength(), 380);
    EXPECT_EQ(out.GetLastWaveLength(), 780);
    EXPECT_EQ(out.GetSamples().GetCount(), 83);
    // The level is tied to the last value: the mean of result x last basis meets it.
    VekZColorSpectreBase last;
    ASSERT_EQ(VekZColorSpectreBase::Mul(&last, out, bells[7]), 0);
    // In the model scale = vals[-1] / R[-1] and Y = N * scale * E. The mean of Y times the last
    // basis spectrum is then scale * R[-1], which is the last value itself, whatever the quality
    // of the fit; the other seven are met only as well as the iteration manages. Hence the tight
    // tolerance for this one.
    EXPECT_NEAR(VekZColorSpectreBase::Avg(last), values[7], 1e-12 * std::fabs(values[7]));
    for (double v : GivenValues(out)) EXPECT_GE(v, 0.0);

    std::vector<double> basis;
    // The wavelength is the outer loop, so a row of the 81 x 8 matrix holds the eight bells at one
    // wavelength and a column is one spectrum, as approx() expects. Swapping the loops would still
    // give 648 numbers and a reshape without an error.
    for (int p = 0; p < 81; ++p)
      for (const auto& b : bells) basis.push_back(b.Get(380 + 5 * p));
    // The result depends on the path of the search: 128 trial steps of alpha / 64 from 0 up to 2
    // alpha, a stop at the fourth round in a row without improvement, at most 1000 rounds. A
    // change to one of these in the library has to be made in the model too, or the two may part
    // by more than 1e-9.
    const std::string script = std::string(kApproximationModel) + "A = np.array(" + PyList(basis) +
                               ").reshape(81, 8)\nvals = np.array(" + PyList(values) +
                               ")\nY, err = approx(A, vals)\nprint(' '.join('%.17g' % x for x in Y), '%.17g' % err)\n";
    const auto want = spectraltest::RunPython(script);
    if (want.size() != 82) TAVRIN_SKIP_OR_FAIL("python3 with numpy is missing (Debian package python3-numpy)");
    ExpectClose(GivenValues(out), std::vector<double>(want.begin(), want.end() - 1), 1e-9);
    EXPECT_NEAR(error, want.back(), 1e-9 * std::fabs(want.back())) << patch;
  }
}

TEST(SpectreFit, ApproximationEdgeCases) {
  VekZColorSpectreObject basis[2];
  const std::vector<double> ones(81, 1.0);
  // With two spectra of ones a row of the basis is (1, 1) with the sum 2, and its normalised form
  // is 1 / 2 - 1 / 2 = 0 in both places. The last calls of this test rely on that.
  ASSERT_EQ(basis[0].Set(380, 780, 5, ones.data()), 0);
  ASSERT_EQ(basis[1].Set(380, 780, 5, ones.data()), 0);
  const double values[] = {0.5, 0.5};
  VekZColorSpectreObject out;
  out.SetName("old");
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcSpectreApproximation(nullptr, basis, values, 2, nullptr), -1);
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcSpectreApproximation(&out, nullptr, values, 2, nullptr), -1);
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcSpectreApproximation(&out, basis, nullptr, 2, nullptr), -1);
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcSpectreApproximation(&out, basis, values, 0, nullptr), -1);
  // Values summing to 0 leave the relative error undefined; a zero predicted response leaves
  // the level undefined: both refused, the output unchanged.
  const double zeroSum[] = {0.5, -0.5};
  double error = 7;
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcSpectreApproximation(&out, basis, zeroSum, 2, &error), -1);
  EXPECT_EQ(error, 7);
  VekZColorSpectreObject dark[1];
  ASSERT_EQ(dark[0].Set(380, 780, 5, nullptr), 0);
  const double one[] = {1};
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcSpectreApproximation(&out, dark, one, 1, nullptr), -1);
  // Three is the sample count of an object that has not been given a spectrum, so this shows that
  // none of the refused calls above has written to out.
  EXPECT_EQ(out.GetSamples().GetCount(), 3);
  // Identical basis spectra normalise to zero rows: the start estimate is 0 and so is its
  // predicted last response.
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcSpectreApproximation(&out, basis, values, 2, &error), -1);
  EXPECT_EQ(out.GetSamples().GetCount(), 3);
}

TEST(SpectreFit, ReconstructionFromXYZMatchesModel) {
  VekZColorSpectreLight d65;
  ASSERT_EQ(d65.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 400, 700, 10), 0);
  const _VEKZVECTOR3 xyz{10.0, 12.5, 7.25};
  VekZColorSpectreObject out;
  VekZMatrixN pinv;
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcSpectre(&out, d65, xyz, &pinv), 0);
  EXPECT_EQ(pinv.GetRows(), 3);
  EXPECT_EQ(pinv.GetColumns(), 31);
  EXPECT_EQ(out.GetFirstWaveLength(), 400);
  EXPECT_EQ(out.GetStep(), 10);
  // Its tristimulus means under the base are the XYZ asked for.
  const VekZVector3 back = static_cast<VekZVector3>(out * d65);
  EXPECT_NEAR(back.x, xyz.x, 1e-9);
  EXPECT_NEAR(back.y, xyz.y, 1e-9);
  EXPECT_NEAR(back.z, xyz.z, 1e-9);

  std::vector<double> base, cmf;
  for (int p = 0; p < 31; ++p) {
    const double w = 400 + 10 * p;
    base.push_back(d65.Get(w));
    const VekZVector3 c = VekZColorSpectreBasicFunctions::GetSpectreXYZ(w);
    cmf.insert(cmf.end(), {c.x, c.y, c.z});
  }
  // The XYZ are means over the 31 samples, while lstsq solves for plain sums, hence the factor 31
  // on its least-norm solution. The printed pseudo-inverse belongs to the unscaled matrix A. The
  // script repeats the numbers of xyz as text, so both have to be changed together.
  const std::string script = "import numpy as np\nb = np.array(" + PyList(base) + ")\nc = np.array(" + PyList(cmf) +
                             ").reshape(31, 3)\nA = b[:, None] * c\nx = np.linalg.lstsq(A.T, np.array([10.0, 12.5, "
                             "7.25]), rcond=None)[0] * 31\nprint(' '.join('%.17g' % v for v in x))\n"
                             "print(' '.join('%.17g' % v for v in np.linalg.pinv(A).ravel()))\n";
  const auto want = spectraltest::RunPython(script);
  // 31 samples of the spectrum come first, then the 3 x 31 = 93 entries of the pseudo-inverse, row
  // by row.
  if (want.size() != 31 + 93) TAVRIN_SKIP_OR_FAIL("python3 with numpy is missing (Debian package python3-numpy)");
  ExpectClose(GivenValues(out), std::vector<double>(want.begin(), want.begin() + 31), 1e-9);
  std::vector<double> got;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 31; ++c) got.push_back(pinv(r, c));
  ExpectClose(got, std::vector<double>(want.begin() + 31, want.end()), 1e-9);

  // A null out fills only the pseudo-inverse.
  VekZMatrixN only;
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcSpectre(nullptr, d65, xyz, &only), 0);
  EXPECT_EQ(only.GetRows(), 3);
}

TEST(SpectreFit, ReconstructionFromBasisMatchesModel) {
  VekZColorSpectreObject bells[5];
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcSpctreNormalDistributionSets(bells, 5, 420, 680, true, 400, 700, 10), 0);
  // One basis spectrum on a finer, wider grid: the union grid takes it.
  ASSERT_EQ(bells[4].SetNormalDistribution(650, 30, false, 390, 720, 5), 0);
  const double weights[] = {1.5, 2.0, 0.5, 3.0, 1.0};
  VekZColorSpectreObject out;
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcSpectre(&out, bells, weights, 5, nullptr), 0);
  EXPECT_EQ(out.GetFirstWaveLength(), 390);
  EXPECT_EQ(out.GetLastWaveLength(), 720);
  EXPECT_EQ(out.GetStep(), 5);
  // The union grid runs from the lowest start, 390, to the highest end, 720, at the finest step,
  // 5: 330 / 5 + 1 = 67 points.
  const int N = 67;
  ASSERT_EQ(out.GetSamples().GetCount(), N + 2);
  // Four of the bells are defined from 400 to 700 at 10 nm, so at 395 or 405 the values come from
  // Get(). The model receives these same values and therefore tests the least-norm solution, not
  // the resampling.
  std::vector<double> A;
  for (int p = 0; p < N; ++p)
    for (const auto& b : bells) A.push_back(b.Get(390 + 5 * p));
  // Plain sums against the basis equal the weights.
  for (int i = 0; i < 5; ++i) {
    double s = 0;
    // No division by N: this overload takes its weights as sums over the samples, whereas the one
    // with a light and an XYZ takes means.
    for (int p = 0; p < N; ++p) s += out.Get(390 + 5 * p) * A[p * 5 + i];
    EXPECT_NEAR(s, weights[i], 1e-9) << i;
  }
  const std::string script = "import numpy as np\nA = np.array(" + PyList(A) + ").reshape(" + std::to_string(N) +
                             ", 5)\nx = np.linalg.lstsq(A.T, np.array([1.5, 2.0, 0.5, 3.0, 1.0]), rcond=None)[0]\n"
                             "print(' '.join('%.17g' % v for v in x))\n";
  const auto want = spectraltest::RunPython(script);
  if (want.size() != static_cast<size_t>(N)) TAVRIN_SKIP_OR_FAIL("python3 with numpy is missing (Debian package python3-numpy)");
  ExpectClose(GivenValues(out), want, 1e-9);

  // Dependent basis spectra: the pseudo-inverse's singular status, nothing changed.
  VekZColorSpectreObject same[2] = {bells[0], bells[0]};
  VekZColorSpectreObject untouched;
  VekZMatrixN pinv;
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcSpectre(&untouched, same, weights, 2, &pinv), -10101);
  EXPECT_EQ(untouched.GetSamples().GetCount(), 3);
  EXPECT_EQ(pinv.GetRows(), 0);
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcSpectre(&out, nullptr, weights, 2, nullptr), -1);
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcSpectre(&out, bells, nullptr, 2, nullptr), -1);
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcSpectre(&out, bells, weights, 0, nullptr), -1);
}
