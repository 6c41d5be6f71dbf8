// Filter kernels: Gaussians, sums and products, inverse kernels and the integer normalisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "VekZFilterCalc.h"
#include "VekZFilterObject1D.h"
#include "VekZFilterObject2D.h"
#include "VekZObjContainer.h"
#include "VekZStringEx2.h"

namespace {

constexpr double kE = std::numbers::e;

std::vector<int32_t> Taps(const VekZFilterObject1D& k) {
  return std::vector<int32_t>(k.GetTaps(), k.GetTaps() + k.GetCount());
}

// Adds the taps independently of GetSum, in 64 bits so that large taps of one sign cannot overflow
// the total.
int64_t Sum(const std::vector<int32_t>& t) {
  int64_t s = 0;
  for (int32_t v : t) s += v;
  return s;
}

// Full convolution of two lists as fractions of their divisors.
std::vector<double> Convolve(const VekZFilterObject1D& a, const VekZFilterObject1D& b) {
  // Both lists must be non-empty and have a non-zero sum, since each tap is divided by its list's
  // sum. Tap i of one and tap j of the other meet at i + j, so the centre of the result is at the
  // sum of the two centres.
  std::vector<double> r(static_cast<size_t>(a.GetCount() + b.GetCount() - 1), 0.0);
  for (int32_t i = 0; i < a.GetCount(); ++i)
    for (int32_t j = 0; j < b.GetCount(); ++j)
      r[i + j] += static_cast<double>(a.Tap(i)) / a.GetSum() * b.Tap(j) / b.GetSum();
  return r;
}

TEST(VekZFilterCalc, GaussianSizesAndSigma) {
  for (int32_t size : {1, 2, 4, 6, 10})
    EXPECT_EQ(VekZFilterCalc::CalcGaussianSigma(size, 0.01, kE, false), -1) << size;
  const int32_t smallest = VekZFilterCalc::CalcGaussianFilterSize(0.1, 0.01, kE, false);
  const int32_t largest = VekZFilterCalc::CalcGaussianFilterSize(100, 0.01, kE, false);
  EXPECT_EQ(smallest, 1);
  // Adding 2 rather than 1 keeps the parity, so an odd size is refused for being larger than sigma
  // 100 produces and not for being even.
  EXPECT_EQ(VekZFilterCalc::CalcGaussianSigma(largest + 2, 0.01, kE, false), -1);
  // The sigma found for a size cuts at that size.
  for (int32_t size : {3, 5, 7, 11, 21}) {
    // A round trip: the sigma found for a size is fed back and must give the same size with the
    // same threshold and base.
    const double s = VekZFilterCalc::CalcGaussianSigma(size, 0.01, kE, false);
    ASSERT_GT(s, 0) << size;
    EXPECT_EQ(VekZFilterCalc::CalcGaussianFilterSize(s, 0.01, kE, false), size);
  }
  // A threshold that never stops the walk still ends.
  EXPECT_EQ(VekZFilterCalc::CalcGaussianFilterSize(1.0, 0.0, kE, false), VekZFilterCalc::kMaxGaussianSize);
}

TEST(VekZFilterCalc, GaussianListsAreNormalised) {
  VekZFilterObject1D k;
  ASSERT_EQ(VekZFilterCalc::CalcGaussian(&k, 1.0, 1, 0.01, kE, false), 0);
  EXPECT_EQ(Taps(k), std::vector<int32_t>{32768});
  EXPECT_EQ(k.GetSum(), 32768);
  for (double sigma : {0.5, 1.0, 2.5}) {
    for (bool half : {false, true}) {
      // Size -1 leaves the length to the threshold, so the checks below hold for whatever odd
      // count results.
      ASSERT_EQ(VekZFilterCalc::CalcGaussian(&k, sigma, -1, 0.01, kE, half), 0);
      EXPECT_EQ(k.GetSum(), 32768);
      EXPECT_EQ(Sum(Taps(k)), 32768);
      EXPECT_EQ(k.GetCount() % 2, 1);
      EXPECT_EQ(k.GetCenter(), k.GetCount() / 2);
      for (int32_t i = 0; i < k.GetCount(); ++i)  // symmetric, but for the centre's remainder
        EXPECT_EQ(k.Tap(i), k.Tap(k.GetCount() - 1 - i));
    }
  }
  // Half mode: the neighbours of the centre weigh base^(-0.25 m), the next base^(-2.25 m).
  ASSERT_EQ(VekZFilterCalc::CalcGaussian(&k, 1.0, 5, 0.01, kE, true), 0);
  // With sigma 1, m is 1 / (2 * sigma^2). The factors 0.25 and 2.25 are the squares of 0.5 and
  // 1.5, so half mode moves the neighbours half a step towards the centre. Here w1 is about 0.882
  // and w2 about 0.325, which puts Tap(1) near 8470 and Tap(0) near 3116; the tolerance of 1
  // covers rounding.
  const double m = 0.5;
  const double w0 = 1, w1 = std::exp(-0.25 * m), w2 = std::exp(-2.25 * m);
  const double total = w0 + 2 * w1 + 2 * w2;
  EXPECT_NEAR(k.Tap(1), 32768 * w1 / total, 1.0);
  EXPECT_NEAR(k.Tap(0), 32768 * w2 / total, 1.0);
  EXPECT_EQ(k.Tap(1), k.Tap(3));
}

// Measures how close a convolution is to a unit impulse: the value at the centre, the largest
// magnitude elsewhere and the root of the summed squared differences.
struct ImpulseFit {
  double centre, worstOff, residual;
};

// The centre must be a valid index of the list. For {0.1, 0.9, 0.1} with centre 1 this gives
// centre 0.9, worstOff 0.1 and residual sqrt(0.03), about 0.173.
ImpulseFit FitOf(const std::vector<double>& c, size_t centre) {
  ImpulseFit f{c[centre], 0, 0};
  for (size_t i = 0; i < c.size(); ++i) {
    const double d = c[i] - (i == centre ? 1.0 : 0.0);
    f.residual += d * d;
    if (i != centre) f.worstOff = std::max(f.worstOff, std::fabs(c[i]));
  }
  f.residual = std::sqrt(f.residual);
  return f;
}

TEST(VekZFilterCalc, GaussianListInverseConvolvesToAnImpulse) {
  // A narrow Gaussian has a close inverse.
  VekZFilterObject1D g, inv;
  ASSERT_EQ(VekZFilterCalc::CalcGaussian(&g, 0.4, -1, 0.01, kE, true), 0);
  ASSERT_EQ(VekZFilterCalc::CalcInverse(&inv, g, -1, 0.01), 0);
  ImpulseFit f = FitOf(Convolve(g, inv), static_cast<size_t>(g.GetCenter() + inv.GetCenter()));
  EXPECT_NEAR(f.centre, 1.0, 0.025);
  EXPECT_LT(f.worstOff, 0.025);
  EXPECT_LE(inv.GetSum(), 16384);  // negative lobes: a smaller power of two
  bool negative = false;
  for (int32_t t : Taps(inv)) negative = negative || t < 0;
  EXPECT_TRUE(negative);

  // Wider ones only approach it (deconvolution is ill-posed), but far closer than before.
  for (double sigma : {0.6, 0.8, 1.0}) {
    SCOPED_TRACE(sigma);
    ASSERT_EQ(VekZFilterCalc::CalcGaussian(&g, sigma, -1, 0.01, kE, true), 0);
    ASSERT_EQ(VekZFilterCalc::CalcInverse(&inv, g, -1, 0.01), 0);
    f = FitOf(Convolve(g, inv), static_cast<size_t>(g.GetCenter() + inv.GetCenter()));
    // A single tap of 1 is the unit impulse. Compare returns a sum of squared differences between
    // fractions, so its root is on the same scale as f.residual. The last check thus asks that
    // applying the inverse leaves less than 45 % of the error the blur had on its own.
    const VekZFilterObject1D impulse = [] {
      VekZFilterObject1D k;
      const int32_t one = 1;
      k.Set(&one, 1, 0);
      return k;
    }();
    EXPECT_GT(f.centre, 0.8);
    EXPECT_LT(f.worstOff, 0.1);
    EXPECT_LT(f.residual, 0.45 * std::sqrt(g.Compare(impulse)));
  }

  // A fixed size reaches the least-squares optimum: numpy.linalg.lstsq on the same system
  // (Gaussian sigma 0.5 in half mode, 2 x 4 extra taps) leaves a residual of 0.3680.
  ASSERT_EQ(VekZFilterCalc::CalcGaussian(&g, 0.5, 3, 0.01, kE, true), 0);
  // The third argument is the number of extra taps on each side: 3 + 2 * 4 = 11. The convolution
  // then has 13 entries with its centre at 1 + 5 = 6, and the tolerance allows for rounding the
  // inverse to integers.
  ASSERT_EQ(VekZFilterCalc::CalcInverse(&inv, g, 4, 0.0), 0);
  EXPECT_EQ(inv.GetCount(), 11);
  f = FitOf(Convolve(g, inv), static_cast<size_t>(g.GetCenter() + inv.GetCenter()));
  EXPECT_NEAR(f.residual, 0.3680, 0.01);
}

TEST(VekZFilterCalc, InverseRefusesUnusableLists) {
  VekZFilterObject1D src, dst;
  const int32_t even[4] = {1, 2, 2, 1};
  const int32_t two[2] = {1, 1};
  // The target is filled first so that a refusal which still wrote to it would show in its count.
  // Both sources have an even number of taps and therefore no middle tap.
  ASSERT_EQ(dst.Set(two, 2, -1), 0);
  ASSERT_EQ(src.Set(even, 4, -1), 0);
  EXPECT_EQ(VekZFilterCalc::CalcInverse(&dst, src, 0, 0.01), -1);
  ASSERT_EQ(src.Set(two, 2, -1), 0);
  EXPECT_EQ(VekZFilterCalc::CalcInverse(&dst, src, -1, 0.01), -1);
  EXPECT_EQ(dst.GetCount(), 2);  // untouched
  EXPECT_EQ(VekZFilterCalc::CalcInverse(nullptr, src, 0, 0.01), -1);
}

TEST(VekZFilterCalc, GaussianGridInverseConvolvesToAnImpulse) {
  VekZFilterObject2D g, inv, product;
  ASSERT_EQ(VekZFilterCalc::CalcGaussian(&g, 0.5, 5, 0.01, kE, false), 0);
  EXPECT_EQ(g.GetSum(), 32768);
  // With 0 extra taps the inverse keeps the 5 x 5 size. Multiplying two kernels convolves them, so
  // the product is 5 + 5 - 1 = 9 wide and its centre is at 2 + 2 = 4.
  ASSERT_EQ(VekZFilterCalc::CalcInverse(&inv, g, 0, 0.0), 0);
  EXPECT_EQ(inv.GetWidth(), 5);
  EXPECT_LE(inv.GetSum(), 16384);
  ASSERT_EQ(VekZFilterCalc::CalcMul(&product, g, inv), 0);
  EXPECT_EQ(product.GetWidth(), 9);
  EXPECT_EQ(product.GetCenterX(), 4);
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 9; ++x)
      EXPECT_NEAR(static_cast<double>(product.Tap(x, y)) / product.GetSum(),
                  (x == 4 && y == 4) ? 1.0 : 0.0, 0.01)
          << x << "," << y;
}

TEST(VekZFilterCalc, SumsAlignAtTheCentres) {
  VekZFilterObject2D a, b, sum;
  const int32_t ta[9] = {0, 0, 0, 0, 4, 0, 0, 0, 0};
  const int32_t tb[2] = {1, 1};
  ASSERT_EQ(a.Set(ta, 3, 3, -1, -1), 0);
  ASSERT_EQ(b.Set(tb, 2, 1, 0, 0), 0);
  // Each kernel counts as fractions of its own sum: a gives 1 at its centre, b gives 0.5 at its
  // centre and 0.5 one column to the right. The total is 2, so the centre becomes 1.5 / 2 * 32768
  // = 24576 and its right neighbour 8192.
  ASSERT_EQ(VekZFilterCalc::CalcAdd(&sum, a, b, 1.0, 1.0), 0);
  EXPECT_EQ(sum.GetWidth(), 3);
  EXPECT_EQ(sum.GetHeight(), 3);
  EXPECT_EQ(sum.GetCenterX(), 1);
  EXPECT_EQ(sum.Tap(1, 1), 3 * 32768 / 4);  // 1 + 0.5 of 2
  EXPECT_EQ(sum.Tap(2, 1), 32768 / 4);
  // b's centre lies left of a's grid: the union grows to the left.
  ASSERT_EQ(b.Set(tb, 2, 1, 1, 0), 0);
  ASSERT_EQ(VekZFilterCalc::CalcAdd(&sum, a, b, 1.0, 1.0), 0);
  // With its centre at 1, b covers the offsets -1 and 0. Both fall within the three columns of a,
  // so the width stays 3 and the outer half lands in column 0.
  EXPECT_EQ(sum.GetWidth(), 3);
  EXPECT_EQ(sum.Tap(0, 1), 32768 / 4);
  VekZFilterObject2D zero;
  const int32_t tz[2] = {1, -1};
  ASSERT_EQ(zero.Set(tz, 2, 1, 0, 0), 0);
  // The taps 1 and -1 sum to 0, so they cannot be expressed as fractions of their sum; both forms
  // of CalcAdd must refuse them.
  EXPECT_EQ(VekZFilterCalc::CalcAdd(&sum, a, zero, 1.0, 1.0), -1);
  EXPECT_EQ(VekZFilterCalc::CalcAdd(&sum, 1.0, zero, 1.0), -1);
  // 1 - a is zero everywhere: nothing to normalise.
  EXPECT_EQ(VekZFilterCalc::CalcAdd(&sum, 1.0, a, -1.0), -1);
  // The leading number stands for an impulse of that height at the kernel's centre. Here 3 - 1 = 2
  // is left there and 0 elsewhere, and normalising turns the 2 into 32768.
  ASSERT_EQ(VekZFilterCalc::CalcAdd(&sum, 3.0, a, -1.0), 0);  // 3 - a: twice the impulse
  EXPECT_EQ(sum.Tap(1, 1), 32768);
  EXPECT_EQ(sum.Tap(0, 0), 0);
}

TEST(VekZFilterCalc, OuterProductOfLists) {
  VekZFilterObject1D h, v;
  const int32_t th[3] = {1, 2, 1};
  const int32_t tv[2] = {1, 3};
  ASSERT_EQ(h.Set(th, 3, -1), 0);
  ASSERT_EQ(v.Set(tv, 2, 1), 0);
  VekZFilterObject2D g;
  // The first list supplies the columns and the second the rows, each with its own centre. Tap(1,
  // 1) is 2 / 4 * 3 / 4 = 6 / 16 of 32768, or 12288.
  ASSERT_EQ(VekZFilterCalc::CalcMul(&g, h, v), 0);
  EXPECT_EQ(g.GetWidth(), 3);
  EXPECT_EQ(g.GetHeight(), 2);
  EXPECT_EQ(g.GetCenterX(), 1);
  EXPECT_EQ(g.GetCenterY(), 1);
  EXPECT_EQ(g.Tap(1, 1), 32768 * 6 / 16);
  EXPECT_EQ(VekZFilterCalc::CalcMul(&g, h, VekZFilterObject1D()), -1);
}

TEST(VekZFilterObject, SetAndEmpty) {
  VekZFilterObject2D g;
  const int32_t t[4] = {1, 2, 3, 4};
  EXPECT_EQ(g.Set(t, 2, 2, 2, 0), -1);
  ASSERT_EQ(g.Set(t, 2, 2, -1, -1), 0);
  EXPECT_EQ(g.GetSum(), 10);
  EXPECT_EQ(g.GetCenterX(), 1);
  // One zero dimension empties the whole kernel, so the height of 2 must not survive either.
  ASSERT_EQ(g.Set(t, 0, 2, -1, -1), 0);
  EXPECT_EQ(g.GetWidth(), 0);
  EXPECT_EQ(g.GetHeight(), 0);
  EXPECT_EQ(g.GetSum(), 0);
  EXPECT_EQ(g.GetCenterY(), 0);
  EXPECT_STREQ(g.FormatString(false, false), "");

  VekZFilterObject1D k;
  EXPECT_EQ(k.Set(t, 4, 4), -1);
  ASSERT_EQ(k.Set(nullptr, 3, -1), 0);
  EXPECT_EQ(Taps(k), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(k.GetSum(), 0);
}

TEST(VekZFilterObject, CompareAlignsCentres) {
  VekZFilterObject1D a, b;
  const int32_t ta[3] = {1, 2, 1};
  const int32_t tb[5] = {0, 1, 2, 1, 0};
  ASSERT_EQ(a.Set(ta, 3, -1), 0);
  ASSERT_EQ(b.Set(tb, 5, -1), 0);
  // Index 1 of a lines up with index 2 of b, and taps beyond the shorter list count as 0, so zero
  // padding makes no difference.
  EXPECT_EQ(a.Compare(b), 0.0);
  const int32_t tc[1] = {1};
  VekZFilterObject1D c;
  ASSERT_EQ(c.Set(tc, 1, 0), 0);
  // As fractions a is 0.25, 0.5, 0.25 against 0, 1, 0, so the squared differences add up to 0.375.
  EXPECT_DOUBLE_EQ(a.Compare(c), 0.25 * 0.25 + 0.5 * 0.5 + 0.25 * 0.25);
}

TEST(VekZFilterObject, TextDumps) {
  VekZFilterObject1D k;
  const int32_t t[3] = {1, 2, 1};
  ASSERT_EQ(k.Set(t, 3, -1), 0);
  // The whole string is compared, so column widths, separators and line ends are part of what
  // callers may rely on.
  EXPECT_STREQ(k.FormatString(), "   0 |   1 |   2 |\n    1|    2|    1|\nnDiv=4 nCenter=1\n");
  VekZFilterObject2D g;
  const int32_t t2[2] = {1, 3};
  ASSERT_EQ(g.Set(t2, 2, 1, 0, 0), 0);
  EXPECT_STREQ(g.FormatString(false, false),
            "Size\t2\t1\nnDiv\t4\nCenter\t0\t0\n   |   0 |   1 |\n 0 |    1|    3|\n");
  // With both flags set the columns are separated by tabs and the taps appear as fractions of the
  // sum: 1 / 4 and 3 / 4.
  EXPECT_STREQ(g.FormatString(true, true),
            "Size\t2\t1\nnDiv\t4\nCenter\t0\t0\n   \t   0 \t   1 \t\n 0 \t0.250000\t0.750000\t\n");
}

TEST(VekZFilterObject, NormalisationTargets) {
  // Positive weights: the taps sum to 32768 with the remainder on the centre.
  const double w[3] = {1.0 / 3, 1.0 / 3, 1.0 / 3};
  VekZFilterObject1D k;
  ASSERT_EQ(k.SetWithNormalize(w, 3, 1), 0);
  EXPECT_EQ(k.GetSum(), 32768);
  // Strong negative lobes: the absolute sum 17 x 32768 needs 65536 x 2^4, so 16384 / 2^4.
  const double sharp[3] = {-4, 9, -4};
  ASSERT_EQ(k.SetWithNormalize(sharp, 3, 1), 0);
  EXPECT_EQ(k.GetSum(), 16384 >> 4);
  EXPECT_EQ(Sum(Taps(k)), k.GetSum());
  // The weights sum to 1 but their magnitudes to 4001. At scale 32768 that exceeds the largest
  // limit, 65536 * 64, so no target fits and the two taps already in kept must remain.
  const double hopeless[3] = {-1000, 2001, -1000};
  VekZFilterObject1D kept;
  ASSERT_EQ(kept.Set(nullptr, 2, 0), 0);
  EXPECT_EQ(kept.SetWithNormalize(hopeless, 3, 1), -1);
  EXPECT_EQ(kept.GetCount(), 2);
}

}  // namespace

namespace {
// Kernels are shared between filters through a holder; the last reference deletes them.
TEST(VekZFilterObject, SharedThroughAHolder) {
  // It has to come from new, because the holders delete it. The count of 2 inside the block shows
  // that this raw pointer holds no reference of its own, so k must not be used or deleted after
  // the block.
  auto* k = new VekZFilterObject1D;
  ASSERT_EQ(VekZFilterCalc::CalcGaussian(k, 1.0, -1, 0.01, kE, false), 0);
  {
    VekZObjContainer<VekZFilterObject1D> a(k);
    VekZObjContainer<VekZFilterObject1D> b(k);
    EXPECT_EQ(k->GetRefCount(), 2);
  }
  // Both holders gone: the kernel was deleted (the address sanitizer sees a leak otherwise).
}
}  // namespace
