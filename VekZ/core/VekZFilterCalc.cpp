/*
 * Builds each kernel as a list or grid of doubles and hands it to SetWithNormalize, which turns it
 * into integer taps. The builders therefore need only the right proportions; CalcAdd and the
 * inverses divide input taps by their sum first, because there the scale matters. Gaussians settle
 * sigma and size through GaussianShape before sampling. The inverses write the source as a
 * convolution matrix, take its pseudo-inverse and read one column of it. The destination is
 * written last, after the input checks.
 */
#include "VekZFilterCalc.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "VekZAlloc.h"
#include "VekZFilterObject1D.h"
#include "VekZFilterObject2D.h"
#include "VekZGeom.h"
#include "VekZMath.h"
#include "VekZMatrixN.h"

namespace {

// With m from M and base e this is exp(-x^2 / (2 sigma^2)), which is 1 at the centre. For sigma 2,
// m is 0.125 and x = 2 gives about 0.607.
double Weight(double x, double m, double base) { return std::pow(base, -x * x * m); }

double M(double sigma) { return 1.0 / (2.0 * sigma * sigma); }

// Offset of the tap at index i of a kernel of the given size (0 at the centre).
double Offset(int32_t i, int32_t size, bool half) {
  // For size 5, d runs from -2 to 2, and half turns that into 1.5, 0.5, 0, 0.5, 1.5. The lost sign
  // does not matter because callers square the offset.
  const int32_t d = i - size / 2;
  if (!half || d == 0) return d;
  return std::abs(d) - 0.5;
}

// CalcAdd divides by the sum, so a sum within the allowance of 0 is refused.
bool Usable(const VekZFilterObject2D& k) {
  return k.GetWidth() > 0 && k.GetHeight() > 0 &&
         (k.GetSum() < -VekZMath::m_allowance || k.GetSum() > VekZMath::m_allowance);
}

// One least-squares inverse list of the source with `extra` taps on each side.
int16_t InverseList(VekZFilterObject1D* dst, const VekZFilterObject1D& src, int32_t extra) {
  const int32_t n = src.GetCount();
  if (n <= 2 || n % 2 == 0 || extra < 0 || src.GetSum() == 0) return kVekZFailed;
  const int32_t h = n + 2 * extra;
  VekZMatrixN m;
  if (m.SetDimension(2 * h - 1, h) != VEKZ_OK) return kVekZFailed;
  // Column j holds the source shifted by j rows, so multiplying m by a tap vector convolves it
  // with the source. With n = 3 and extra = 1, h is 5, m is 9 x 5 and column 0 fills rows 1 to 3.
  for (int32_t j = 0; j < h; ++j)
    for (int32_t k = 0; k < n; ++k) m(extra + j + k, j) = static_cast<double>(src.Tap(k)) / src.GetSum();
  VekZMatrixN r;
  if (m.CalcRightPseudoInverse(&r) != VEKZ_OK) return kVekZFailed;
  std::vector<double> g(static_cast<size_t>(h));
  // Column h - 1 is the least-squares answer to a single 1 in the middle of the 2h - 1 output
  // rows, row 4 in the example above.
  for (int32_t j = 0; j < h; ++j) g[j] = r(j, h - 1);
  // Building into a local keeps dst intact on failure and lets it be the same object as src.
  VekZFilterObject1D out;
  if (out.SetWithNormalize(g.data(), h, h / 2) != VEKZ_OK) return kVekZFailed;
  *dst = out;
  return VEKZ_OK;
}

}  // namespace

int32_t VekZFilterCalc::CalcGaussianFilterSize(double sigma, double threshold, double base, bool half) {
  const double m = M(sigma);
  double s = 1.0;
  int32_t d = 1;
  // The limit ends the walk for weights that never fall (base <= 1, threshold <= 0, NaN).
  while (2 * d - 1 < kMaxGaussianSize) {
    const double w = Weight(half ? d - 0.5 : d, m, base);
    // The test comes before tap d is added, so that tap is left out. For sigma 1, threshold 0.01
    // and base e, the kept sum is about 2.48 at d = 3 and the weight 0.011 is below 0.0248, giving
    // size 5.
    if (s * threshold > w) break;
    s += 2 * w;
    ++d;
  }
  return 2 * d - 1;
}

double VekZFilterCalc::CalcGaussianSigma(int32_t size, double threshold, double base, bool half) {
  if (size % 2 == 0 || size <= 2) return -1;
  double lo = 0.1, hi = 100;
  int32_t sizeLo = CalcGaussianFilterSize(lo, threshold, base, half);
  int32_t sizeHi = CalcGaussianFilterSize(hi, threshold, base, half);
  if (size < sizeLo || size > sizeHi) return -1;
  for (int pass = 0; pass < 32; ++pass) {
    const double mid = (lo + hi) / 2;
    const int32_t s = CalcGaussianFilterSize(mid, threshold, base, half);
    // Many sigmas share one size. Moving lo up on equality too drives the search to the largest
    // sigma that still gives the wanted size.
    if (s <= size) {
      lo = mid;
      sizeLo = s;
    } else {
      hi = mid;
      sizeHi = s;
    }
    if (std::fabs(lo - hi) <= std::fabs(hi * VekZMath::m_allowance)) break;
  }
  // If both ends still give the size, the whole bracket fits and its middle is taken; otherwise
  // the end that matches is used.
  if (sizeLo == size) return sizeHi == size ? (lo + hi) / 2 : lo;
  if (sizeHi == size) return hi;
  return -1;
}

namespace {
// Steps 1 to 3 of the Gaussian builders: fills in sigma and size; false when none fits.
bool GaussianShape(double& sigma, int32_t& size, double threshold, double base, bool half) {
  // Sigma must be settled first, since the size can be derived only from a positive sigma. With
  // both missing, the search answers -1 and the build fails.
  if (sigma <= 0) sigma = VekZFilterCalc::CalcGaussianSigma(size, threshold, base, false);
  if (size <= 0 && sigma > 0) size = VekZFilterCalc::CalcGaussianFilterSize(sigma, threshold, base, half);
  return sigma > 0 && size > 0 && size <= VekZFilterCalc::kMaxGaussianSize;
}
}  // namespace

int16_t VekZFilterCalc::CalcGaussian(VekZFilterObject1D* dst, double sigma, int32_t size,
                                     double threshold, double base, bool half) {
  if (!dst || !GaussianShape(sigma, size, threshold, base, half)) return kVekZFailed;
  std::vector<double> w(static_cast<size_t>(size));
  const double m = M(sigma);
  for (int32_t i = 0; i < size; ++i) w[i] = Weight(Offset(i, size, half), m, base);
  return dst->SetWithNormalize(w.data(), size, size / 2);
}

int16_t VekZFilterCalc::CalcGaussian(VekZFilterObject2D* dst, double sigma, int32_t size,
                                     double threshold, double base, bool half) {
  if (!dst || !GaussianShape(sigma, size, threshold, base, half)) return kVekZFailed;
  std::vector<double> w;
  // At the largest size this is 4095 x 4095 doubles, about 134 MB, so running out of memory is
  // reported as a failure.
  if (!VekZTryAssign(w, static_cast<size_t>(size) * size)) return kVekZFailed;
  const double m = M(sigma);
  for (int32_t y = 0; y < size; ++y) {
    const double oy = Offset(y, size, half);
    for (int32_t x = 0; x < size; ++x) {
      const double ox = Offset(x, size, half);
      w[static_cast<size_t>(y) * size + x] = std::pow(base, -(ox * ox + oy * oy) * m);
    }
  }
  return dst->SetWithNormalize(w.data(), size, size, size / 2, size / 2);
}

int16_t VekZFilterCalc::CalcAdd(VekZFilterObject2D* dst, const VekZFilterObject2D& a,
                                const VekZFilterObject2D& b, double wa, double wb) {
  if (!dst || !Usable(a) || !Usable(b)) return kVekZFailed;
  // dx and dy place b's origin in a's coordinates. For widths 3 and 5 with centres 1 and 2, dx is
  // -1, left is -1 and right is 4, so the result is 5 wide with its centre at 2.
  const int32_t dx = a.GetCenterX() - b.GetCenterX(), dy = a.GetCenterY() - b.GetCenterY();
  const int32_t left = std::min(0, dx), top = std::min(0, dy);
  const int32_t right = std::max(a.GetWidth(), dx + b.GetWidth());
  const int32_t bottom = std::max(a.GetHeight(), dy + b.GetHeight());
  const int32_t w = right - left, h = bottom - top;
  std::vector<double> v(static_cast<size_t>(w) * h);
  // Where only one kernel covers a cell, this relies on Tap giving 0 outside the grid. Weights
  // that cancel, such as 1 and -1, sum to 0 and fail in SetWithNormalize.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      v[static_cast<size_t>(y) * w + x] =
          wa * a.Tap(x + left, y + top) / a.GetSum() + wb * b.Tap(x + left - dx, y + top - dy) / b.GetSum();
  return dst->SetWithNormalize(v.data(), w, h, a.GetCenterX() - left, a.GetCenterY() - top);
}

int16_t VekZFilterCalc::CalcAdd(VekZFilterObject2D* dst, double k, const VekZFilterObject2D& a, double w) {
  if (!dst || !Usable(a)) return kVekZFailed;
  const int32_t width = a.GetWidth(), height = a.GetHeight();
  std::vector<double> v(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) v[static_cast<size_t>(y) * width + x] = a.Tap(x, y) * w / a.GetSum();
  // The taps sum to w before this, so k = 2 and w = -1 sharpen with a total of 1, while k = -w
  // leaves nothing to normalise.
  v[static_cast<size_t>(a.GetCenterY()) * width + a.GetCenterX()] += k;
  return dst->SetWithNormalize(v.data(), width, height, a.GetCenterX(), a.GetCenterY());
}

int16_t VekZFilterCalc::CalcMul(VekZFilterObject2D* dst, const VekZFilterObject1D& h,
                                const VekZFilterObject1D& v) {
  if (!dst || h.GetCount() == 0 || v.GetCount() == 0) return kVekZFailed;
  const int32_t w = h.GetCount(), ht = v.GetCount();
  std::vector<double> p(static_cast<size_t>(w) * ht);
  for (int32_t y = 0; y < ht; ++y)
    for (int32_t x = 0; x < w; ++x)
      p[static_cast<size_t>(y) * w + x] = static_cast<double>(h.Tap(x)) * v.Tap(y);
  return dst->SetWithNormalize(p.data(), w, ht, h.GetCenter(), v.GetCenter());
}

int16_t VekZFilterCalc::CalcMul(VekZFilterObject2D* dst, const VekZFilterObject2D& a,
                                const VekZFilterObject2D& b) {
  if (!dst || a.GetWidth() <= 0 || a.GetHeight() <= 0 || b.GetWidth() <= 0 || b.GetHeight() <= 0)
    return kVekZFailed;
  // Sizes add less one and centres add: 3 x 3 with centre 1 and 5 x 5 with centre 2 give 7 x 7
  // with centre 3.
  const int32_t w = a.GetWidth() + b.GetWidth() - 1, h = a.GetHeight() + b.GetHeight() - 1;
  std::vector<double> p(static_cast<size_t>(w) * h, 0.0);
  for (int32_t j = 0; j < a.GetHeight(); ++j)
    for (int32_t i = 0; i < a.GetWidth(); ++i)
      for (int32_t y = 0; y < b.GetHeight(); ++y)
        for (int32_t x = 0; x < b.GetWidth(); ++x)
          p[static_cast<size_t>(j + y) * w + (i + x)] += static_cast<double>(a.Tap(i, j)) * b.Tap(x, y);
  return dst->SetWithNormalize(p.data(), w, h, a.GetCenterX() + b.GetCenterX(),
                               a.GetCenterY() + b.GetCenterY());
}

int16_t VekZFilterCalc::CalcInverse(VekZFilterObject1D* dst, const VekZFilterObject1D& src,
                                    int32_t extra, double tolerance) {
  if (!dst) return kVekZFailed;
  if (extra >= 0) return InverseList(dst, src, extra);
  const int32_t n = src.GetCount();
  bool taken = false;
  double best = 1e10;
  VekZFilterObject1D result;
  // Each round adds a tap on both sides, from n up to 5n taps. If none meets the tolerance, the
  // closest one found is used.
  for (int32_t e = 0; e <= 2 * n; ++e) {
    VekZFilterObject1D g, h;
    if (InverseList(&g, src, e) != VEKZ_OK) break;
    // An inverse that cannot be inverted back has no measurable error, so it is kept only when
    // nothing better was found.
    if (InverseList(&h, g, 0) != VEKZ_OK) {
      if (!taken) {
        result = g;
        taken = true;
      }
      break;
    }
    const double err = std::sqrt(src.Compare(h));
    if (err < best) {
      result = g;
      taken = true;
      best = err;
      if (err <= tolerance) break;
    }
  }
  if (!taken) return kVekZFailed;
  *dst = result;
  return VEKZ_OK;
}

int16_t VekZFilterCalc::CalcInverse(VekZFilterObject2D* dst, const VekZFilterObject2D& src,
                                    int32_t /*extra*/, double /*tolerance*/) {
  const int32_t w = src.GetWidth(), h = src.GetHeight();
  if (!dst || w <= 2 || h <= 2 || w % 2 == 0 || h % 2 == 0 || src.GetCenterX() != w / 2 ||
      src.GetCenterY() != h / 2 || src.GetSum() == 0)
    return kVekZFailed;
  const int32_t cw = 2 * w - 1, ch = 2 * h - 1;
  VekZMatrixN m;
  if (m.SetDimension(cw * ch, w * h) != VEKZ_OK) return kVekZFailed;
  // Each column is the source shifted to one tap position, flattened row by row. A 3 x 3 source
  // gives a 25 x 9 matrix, and a 9 x 9 source already 289 x 81.
  for (int32_t py = 0; py < ch; ++py)
    for (int32_t px = 0; px < cw; ++px)
      for (int32_t iy = 0; iy < h; ++iy)
        for (int32_t ix = 0; ix < w; ++ix)
          m(py * cw + px, iy * w + ix) = static_cast<double>(src.Tap(px - ix, py - iy)) / src.GetSum();
  VekZMatrixN r;
  if (m.CalcRightPseudoInverse(&r) != VEKZ_OK) return kVekZFailed;
  // The middle cell of the full convolution, index 2 * 5 + 2 = 12 for a 3 x 3 source.
  const int32_t impulse = (h - 1) * cw + (w - 1);
  std::vector<double> g(static_cast<size_t>(w) * h);
  for (int32_t k = 0; k < w * h; ++k) g[k] = r(k, impulse);
  VekZFilterObject2D out;
  if (out.SetWithNormalize(g.data(), w, h, w / 2, h / 2) != VEKZ_OK) return kVekZFailed;
  *dst = out;
  return VEKZ_OK;
}
