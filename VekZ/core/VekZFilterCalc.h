// Builders of integer convolution kernels: sampled Gaussians, weighted sums, products and
// least-squares inverse (deconvolution) kernels. Every kernel built is normalised to integer
// taps summing to a power of two. Stateless and thread-safe; a failed build leaves the
// destination as it was. Statuses: 0, or -1 for every failure (a null destination included).
#pragma once

#include <cstdint>

class VekZFilterObject1D;
class VekZFilterObject2D;

class VekZFilterCalc {
 public:
  // Odd size at which a Gaussian of sigma is cut: before the first tap whose weight is below
  // threshold times the sum of the weights kept. base e gives the ordinary Gaussian; half
  // samples at half-tap offsets. Sizes are limited to kMaxGaussianSize.
  static int32_t CalcGaussianFilterSize(double sigma, double threshold, double base, bool half);
  // The sigma whose cut size is size, searched between 0.1 and 100; -1 when none.
  static double CalcGaussianSigma(int32_t size, double threshold, double base, bool half);

  // Sampled normalised Gaussian list / size x size grid; sigma <= 0 takes it from size, size
  // <= 0 takes the cut size of sigma.
  static int16_t CalcGaussian(VekZFilterObject1D* dst, double sigma, int32_t size,
                              double threshold, double base, bool half);
  static int16_t CalcGaussian(VekZFilterObject2D* dst, double sigma, int32_t size,
                              double threshold, double base, bool half);

  // wa * a / a.nDiv + wb * b / b.nDiv, aligned at the centres.
  static int16_t CalcAdd(VekZFilterObject2D* dst, const VekZFilterObject2D& a,
                         const VekZFilterObject2D& b, double wa, double wb);
  // w * a / a.nDiv with k added at the centre.
  static int16_t CalcAdd(VekZFilterObject2D* dst, double k, const VekZFilterObject2D& a, double w);
  // Outer product of two lists: an h.size x v.size grid.
  static int16_t CalcMul(VekZFilterObject2D* dst, const VekZFilterObject1D& h,
                         const VekZFilterObject1D& v);
  // Full convolution of two grids.
  static int16_t CalcMul(VekZFilterObject2D* dst, const VekZFilterObject2D& a,
                         const VekZFilterObject2D& b);

  // Least-squares inverse of a list of odd size > 2, extra taps on each side; extra < 0
  // searches the size until the inverse of the inverse is within tolerance of the source.
  static int16_t CalcInverse(VekZFilterObject1D* dst, const VekZFilterObject1D& src,
                             int32_t extra, double tolerance);
  // Least-squares inverse grid of the source's size (odd sides > 2, centre in the middle).
  static int16_t CalcInverse(VekZFilterObject2D* dst, const VekZFilterObject2D& src,
                             int32_t extra, double tolerance);

  static constexpr int32_t kMaxGaussianSize = 4095;
};
