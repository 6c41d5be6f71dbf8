// Recovering a spectrum from a few numbers known about it: the iterative non-negative,
// smooth estimate from means against basis spectra, and the closed-form least-norm
// reconstructions through a pseudo-inverse.
#include <cmath>
#include <memory>
#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "VekZColorSpectre.h"
#include "VekZColorSpectreInternal.h"
#include "VekZMath.h"
#include "VekZMatrixN.h"

namespace {

// Estimates an unknown spectrum from its products with known spectra. The iterative route puts the
// basis on a common grid, then repeatedly corrects, smooths and rescales a guess, keeping the best
// one seen. The closed-form routes build a matrix with one row per wavelength and one column per
// known number, and apply the transposed pseudo-inverse, which comes from a Householder QR. Both
// hand their samples to SetFromValues and report failure by a nonzero status. Only the iterative
// route forces the result to be non-negative.
constexpr double kFitEps = VekZMath::m_allowance;
constexpr int16_t kFitNoMemory = -10003;

// The union grid of n basis spectra: smallest first and largest last given wavelength at the
// smallest step.
struct FitGrid {
  double start = 0.0, end = 0.0, step = 0.0;
  int32_t count = 0;
};

// Needs n of at least 1, since basis[0] seeds the grid. Spectra of 380 to 780 by 5 and 400 to 700
// by 10 give 380 to 780 by 5, so no range or detail of either is lost.
FitGrid UnionGrid(const VekZColorSpectreBase* basis, int32_t n) {
  FitGrid g{basis[0].GetFirstWaveLength(), basis[0].GetLastWaveLength(), basis[0].GetStep(), 0};
  for (int32_t i = 1; i < n; ++i) {
    g.start = std::fmin(g.start, basis[i].GetFirstWaveLength());
    g.end = std::fmax(g.end, basis[i].GetLastWaveLength());
    g.step = std::fmin(g.step, basis[i].GetStep());
  }
  g.count = VekZColorSpectreBase::CalcSampleCount(g.start, g.end, g.step);
  return g;
}

// A row-major work array of rows x columns doubles, zeroed; null when it cannot be had.
std::unique_ptr<double[]> FitArray(int64_t rows, int64_t columns) {
  // The 64-bit product cannot overflow for the int32_t sizes passed here. The extra element keeps
  // a zero-sized request valid, so null means failure alone.
  if (rows < 0 || columns < 0 || rows * columns >= (int64_t{1} << 31)) return nullptr;
  return std::unique_ptr<double[]>(new (std::nothrow) double[static_cast<size_t>(rows * columns) + 1]());
}

// Smooths m values in place (left neighbours already smoothed; see ShapingSpectre).
void ShapeValues(double* v, int32_t m) {
  for (int32_t j = 0; j < m; ++j) {
    // The half width shrinks near the ends to keep the window centred and inside the array: 0 at
    // the end points, 1 beside them, 2 elsewhere.
    int32_t h = j < m - 1 - j ? j : m - 1 - j;
    if (h > 2) h = 2;
    double s = 0.0;
    for (int32_t k = j - h; k <= j + h; ++k) s += v[k];
    // Writing back at once feeds the smoothed value to the next window. For 0, 3, 0, 0, 0 the
    // second value becomes 1, and the third is then 1 / 5 = 0.2, not 3 / 5. A negative sum becomes
    // 0, which is what keeps the estimate non-negative.
    v[j] = s < 0.0 ? 0.0 : s / (2 * h + 1);
  }
}

// Copies a pseudo-inverse into the caller's matrix.
void CopyPseudoInverse(VekZMatrixN* out, const VekZMatrixN& pinv) {
  if (out) *out = pinv;
}

}  // namespace

// Smooths through a plain copy of the vector; null or empty input is left alone.
void ShapingSpectre(VekZVectorN* v) {
  if (!v) return;
  const int32_t m = v->GetCount();
  if (m <= 0) return;
  std::vector<double> values(static_cast<size_t>(m));
  for (int32_t i = 0; i < m; ++i) values[i] = (*v)[i];
  ShapeValues(values.data(), m);
  for (int32_t i = 0; i < m; ++i) (*v)[i] = values[i];
}

// Finds a smooth, non-negative spectrum whose mean product with basis[i] is close to values[i].
// Returns -1 for bad arguments or when the level cannot be fixed. relativeError may be null; if
// given, it is written only after the result has been stored.
int16_t VekZColorSpectreBasicFunctions::CalcSpectreApproximation(VekZColorSpectreBase* out,
                                                                 const VekZColorSpectreBase* basis,
                                                                 const double* values, int32_t n,
                                                                 double* relativeError) {
  if (!out || !basis || !values || n < 1) return -1;
  double valueSum = 0.0;
  for (int32_t i = 0; i < n; ++i) valueSum += values[i];
  // The relative error divides by the values' sum.
  if (relativeError && valueSum == 0.0) return -1;

  const FitGrid grid = UnionGrid(basis, n);
  const int32_t N = grid.count;
  VekZMatrixN response;
  const int16_t dimension = response.SetDimension(N, n);
  if (dimension != 0) return dimension;
  auto A = FitArray(N, n), P = FitArray(N, n);
  auto E = FitArray(N, 1), Y = FitArray(N, 1), D = FitArray(N, 1), C = FitArray(N, 1), W = FitArray(N, 1);
  auto R = FitArray(n, 1), r = FitArray(n, 1);
  if (!A || !P || !E || !Y || !D || !C || !W || !R || !r) return kFitNoMemory;

  double w = grid.start;
  for (int32_t p = 0; p < N; ++p, w += grid.step) {
    double* a = &A[static_cast<size_t>(p) * n];
    double* q = &P[static_cast<size_t>(p) * n];
    double sigma = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      a[i] = basis[i].Get(w);
      response(p, i) = a[i];
      sigma += a[i];
    }
    // P holds each basis spectrum's share at this wavelength less the even share 1 / n. With
    // values 3 and 1 the row is 0.25 and -0.25, so a wavelength gains when the inputs it favours
    // are too low. A sum near zero cannot be divided by, so the raw values stay.
    for (int32_t i = 0; i < n; ++i) q[i] = std::fabs(sigma) <= kFitEps ? a[i] : a[i] / sigma - 1.0 / n;
  }
  // Responses of a spectrum s: out_i = sum_p A[p][i] s[p].
  auto responses = [&](const double* s, double* outResponses) {
    for (int32_t i = 0; i < n; ++i) outResponses[i] = 0.0;
    for (int32_t p = 0; p < N; ++p) {
      const double* a = &A[static_cast<size_t>(p) * n];
      for (int32_t i = 0; i < n; ++i) outResponses[i] += a[i] * s[p];
    }
  };

  for (int32_t p = 0; p < N; ++p) {
    const double* q = &P[static_cast<size_t>(p) * n];
    double e = 0.0;
    // The first guess projects the given values through P. It fixes a shape only; the level comes
    // from scale in the loop.
    for (int32_t i = 0; i < n; ++i) e += q[i] * values[i];
    E[p] = e;
  }
  ShapeValues(E.get(), N);
  for (int32_t p = 0; p < N; ++p) Y[p] = E[p];

  double best = 1e100;
  int misses = 0;
  for (int32_t k = 0;;) {
    responses(E.get(), R.get());
    // The level is tied to the last value; a zero predicted response cannot fix it.
    if (R[n - 1] == 0.0) return -1;
    // Makes the last response match its value exactly, leaving the error to the others. The scale
    // then stays fixed for the whole pass, line search included.
    const double scale = values[n - 1] / R[n - 1];
    if (k >= 1000) break;
    double energy = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      // The residual must be taken now, because R is reused below for the responses of the
      // direction and of each trial.
      r[i] = values[i] - scale * R[i];
      energy += r[i] * r[i];
    }
    if (energy < best) {
      // The values are means while responses() gives sums, so the stored spectrum carries the
      // factor N: dividing its response by N gives scale * R[i].
      for (int32_t p = 0; p < N; ++p) Y[p] = static_cast<double>(N) * scale * E[p];
      best = energy;
      if (std::fabs(energy) <= kFitEps) break;
      misses = 0;
    } else if (++misses > 3) {
      break;
    }
    // Direction and its effect on the responses.
    for (int32_t p = 0; p < N; ++p) {
      const double* q = &P[static_cast<size_t>(p) * n];
      double d = 0.0;
      for (int32_t i = 0; i < n; ++i) d += q[i] * r[i];
      D[p] = d;
    }
    responses(D.get(), R.get());
    double g2 = 0.0, r2 = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      const double g = scale * R[i];
      g2 += g * g;
      r2 += r[i] * r[i];
    }
    const double gNorm = std::sqrt(g2);
    // The step at which the direction changes the responses by as much as the residual: norms of
    // 0.2 and 0.4 give 0.5. A direction with almost no effect falls back to 1 instead of dividing
    // by zero.
    const double alpha = gNorm <= kFitEps ? 1.0 : std::sqrt(r2) / gNorm;
    // Line search along the direction; W keeps the winner.
    double winStep = alpha, winScore = 1e100;
    for (int32_t p = 0; p < N; ++p) W[p] = E[p];
    if (2.0 * alpha > 0.0) {
      // Tries about 128 steps of alpha / 64 from 0 up to twice alpha. Each trial is smoothed
      // before it is scored, so the score belongs to the spectrum that would really be kept.
      for (double t = 0.0; t < 2.0 * alpha; t += alpha * 0.015625) {
        for (int32_t p = 0; p < N; ++p) C[p] = E[p] + t * D[p];
        ShapeValues(C.get(), N);
        responses(C.get(), R.get());
        double score = 0.0;
        for (int32_t i = 0; i < n; ++i) {
          const double e = values[i] - scale * R[i];
          score += e * e;
        }
        if (score < winScore) {
          winScore = score;
          winStep = t;
          for (int32_t p = 0; p < N; ++p) W[p] = C[p];
        }
      }
    }
    // A winning step of zero means no move along this direction beat staying put, so more passes
    // would not help.
    if (std::fabs(winStep) <= kFitEps) break;
    for (int32_t p = 0; p < N; ++p) E[p] = W[p];
    ++k;
  }

  const int16_t status = vekzspectre::SetFromValues(out, grid.start, grid.end, grid.step, Y.get(), N);
  // This is the root mean square error over the mean value. With best 0.04, n = 4 and a sum of 8
  // it is 0.1 * 4 / 8 = 0.05.
  if (status == 0 && relativeError) *relativeError = std::sqrt(best / n) * n / valueSum;
  return status;
}

// Gives the spectrum of least norm that yields xyz when multiplied by base. Nothing clamps it, so
// samples can be negative. Pass a null out to get just the pseudo-inverse.
int16_t VekZColorSpectreBasicFunctions::CalcSpectre(VekZColorSpectreBase* out, const VekZColorSpectreBase& base,
                                                    const _VEKZVECTOR3& xyz, VekZMatrixN* pseudoInverse) {
  const double start = base.GetFirstWaveLength(), end = base.GetLastWaveLength(), step = base.GetStep();
  const int32_t N = VekZColorSpectreBase::CalcSampleCount(start, end, step);
  VekZMatrixN A;
  int16_t status = A.SetDimension(N, 3);
  if (status != 0) return status;
  double w = start;
  for (int32_t p = 0; p < N; ++p, w += step) {
    const double b = base.Get(w);
    const VekZVector3 cmf = GetSpectreXYZ(w);
    A(p, 0) = b * cmf.x;
    A(p, 1) = b * cmf.y;
    A(p, 2) = b * cmf.z;
  }
  VekZMatrixN pinv;
  status = vekzspectre::StablePseudoInverse(A, &pinv);
  if (status != 0) return status;
  CopyPseudoInverse(pseudoInverse, pinv);
  if (!out) return 0;
  auto values = vekzspectre::NewValues(N);
  if (!values) return kFitNoMemory;
  for (int32_t p = 0; p < N; ++p)
    values[p] = static_cast<double>(N) * (pinv(0, p) * xyz.x + pinv(1, p) * xyz.y + pinv(2, p) * xyz.z);
  return vekzspectre::SetFromValues(out, start, end, step, values.get(), N);
}

// The same least-norm solution for n arbitrary basis spectra. Unlike the overload above it has no
// factor N, so weights are matched as plain sums over the grid samples, not as means.
int16_t VekZColorSpectreBasicFunctions::CalcSpectre(VekZColorSpectreBase* out, const VekZColorSpectreBase* basis,
                                                    const double* weights, int32_t n, VekZMatrixN* pseudoInverse) {
  if (!basis || !weights || n < 1) return -1;
  const FitGrid grid = UnionGrid(basis, n);
  const int32_t N = grid.count;
  VekZMatrixN A;
  int16_t status = A.SetDimension(N, n);
  if (status != 0) return status;
  double w = grid.start;
  for (int32_t p = 0; p < N; ++p, w += grid.step)
    for (int32_t i = 0; i < n; ++i) A(p, i) = basis[i].Get(w);
  VekZMatrixN pinv;
  status = vekzspectre::StablePseudoInverse(A, &pinv);
  if (status != 0) return status;
  CopyPseudoInverse(pseudoInverse, pinv);
  if (!out) return 0;
  auto values = vekzspectre::NewValues(N);
  if (!values) return kFitNoMemory;
  for (int32_t p = 0; p < N; ++p) {
    double v = 0.0;
    for (int32_t i = 0; i < n; ++i) v += pinv(i, p) * weights[i];
    values[p] = v;
  }
  return vekzspectre::SetFromValues(out, grid.start, grid.end, grid.step, values.get(), N);
}

namespace {

// Householder QR of the tall m x n matrix a (row-major, m >= n), then X = R^-1 Q1^T (n x m).
// -10101 when a diagonal element of R is negligible against the largest one.
int16_t TallPseudoInverse(std::vector<double> a, int32_t m, int32_t n, std::vector<double>* x) {
  std::vector<double> vs(static_cast<size_t>(m) * n, 0.0), diag(static_cast<size_t>(n), 0.0);
  for (int32_t k = 0; k < n; ++k) {
    double norm2 = 0.0;
    for (int32_t i = k; i < m; ++i) norm2 += a[i * n + k] * a[i * n + k];
    const double norm = std::sqrt(norm2);
    // Giving alpha the sign opposite to the pivot avoids cancellation in v[k] - alpha. For a
    // column 3, 4 the norm is 5, alpha is -5 and v is 8, 4; the reflection turns the column into
    // -5, 0.
    const double alpha = a[k * n + k] > 0.0 ? -norm : norm;
    double* v = &vs[static_cast<size_t>(k) * m];
    for (int32_t i = k; i < m; ++i) v[i] = a[i * n + k];
    v[k] -= alpha;
    double vv = 0.0;
    for (int32_t i = k; i < m; ++i) vv += v[i] * v[i];
    diag[k] = alpha;
    // A zero column has nothing to reflect and would divide by zero. Its diagonal stays 0, so the
    // rank check below rejects the matrix.
    if (vv == 0.0) continue;
    for (int32_t j = k; j < n; ++j) {
      double d = 0.0;
      for (int32_t i = k; i < m; ++i) d += v[i] * a[i * n + j];
      const double f = 2.0 * d / vv;
      for (int32_t i = k; i < m; ++i) a[i * n + j] -= f * v[i];
    }
    // Scaling so that v.v = 2 absorbs the factor 2 / vv for the later reflections. It has to
    // follow the column updates, which still use the unscaled v.
    for (int32_t i = k; i < m; ++i) v[i] /= std::sqrt(vv / 2.0);  // H = I - v v^T from here on
  }
  double largest = 0.0;
  for (int32_t k = 0; k < n; ++k) largest = std::fmax(largest, std::fabs(diag[k]));
  for (int32_t k = 0; k < n; ++k)
    if (!(std::fabs(diag[k]) > 1e-13 * largest)) return -10101;
  // Q^T e_i for each unit vector, its first n entries a column of Q1^T; then R^-1 of it.
  x->assign(static_cast<size_t>(n) * m, 0.0);
  std::vector<double> e(static_cast<size_t>(m));
  for (int32_t col = 0; col < m; ++col) {
    std::fill(e.begin(), e.end(), 0.0);
    e[col] = 1.0;
    // The reflections must run in the order they were made to give Q^T rather than Q.
    for (int32_t k = 0; k < n; ++k) {
      const double* v = &vs[static_cast<size_t>(k) * m];
      double d = 0.0;
      for (int32_t i = k; i < m; ++i) d += v[i] * e[i];
      for (int32_t i = k; i < m; ++i) e[i] -= d * v[i];
    }
    // Back substitution goes upward because each row needs the solutions of the rows below it. It
    // reads just the diagonal and upper part of a; what lies below is rounding residue.
    for (int32_t r = n - 1; r >= 0; --r) {
      double s = e[r];
      for (int32_t c = r + 1; c < n; ++c) s -= a[r * n + c] * (*x)[static_cast<size_t>(c) * m + col];
      (*x)[static_cast<size_t>(r) * m + col] = s / a[r * n + r];
    }
  }
  return 0;
}

}  // namespace

// Returns the columns x rows pseudo-inverse of a full-rank A, or -10101 when the rank is too low.
// out must not be null.
int16_t vekzspectre::StablePseudoInverse(const VekZMatrixN& A, VekZMatrixN* out) {
  const int32_t rows = A.GetRows(), columns = A.GetColumns();
  if (rows < 1 || columns < 1) return A.CalcPseudoInverse(out);
  // The tall orientation: pinv(A) = pinv(A^T)^T for a wide A.
  const bool tall = rows >= columns;
  const int32_t m = tall ? rows : columns, n = tall ? columns : rows;
  std::vector<double> a(static_cast<size_t>(m) * n);
  // A wide matrix is stored transposed, so the QR sees at least as many rows as columns. A 2 x 5
  // input becomes m = 5, n = 2.
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < columns; ++c) a[tall ? r * n + c : c * n + r] = A(r, c);
  std::vector<double> x;
  const int16_t status = TallPseudoInverse(std::move(a), m, n, &x);
  if (status != 0) return status;
  VekZMatrixN result;
  if (result.SetDimension(columns, rows) != 0) return kFitNoMemory;
  // For a wide input the 2 x 5 result x is read transposed, giving the 5 x 2 matrix expected.
  // Building it apart from out leaves the caller's matrix unchanged if a step fails.
  for (int32_t r = 0; r < columns; ++r)
    for (int32_t c = 0; c < rows; ++c) result(r, c) = tall ? x[static_cast<size_t>(r) * m + c] : x[static_cast<size_t>(c) * m + r];
  *out = result;
  return 0;
}
