/*
 * Checks how one- and two-dimensional integer kernels are filled, either with taps as given or
 * with real weights scaled to a power-of-two sum. Each accepted call is followed by reading back
 * taps, centre and sum. A centre of -1 asks for the middle, size / 2. Refused calls return -1 and
 * must leave the stored kernel alone, while an empty size is accepted and clears it.
 */
#include "VekZFilterObject1D.h"
#include "VekZFilterObject2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<int32_t> Taps(const VekZFilterObject2D& k) {
  return std::vector<int32_t>(k.GetTaps(), k.GetTaps() + k.GetWidth() * k.GetHeight());
}

struct NormalizeCase {
  std::vector<double> values;
  int32_t width, height;
  std::vector<int32_t> taps;
  int32_t sum;
  const char* what;
};

TEST(VekZFilterObject2D, SetWithNormalizeGivesAPowerOfTwoSum) {
  // For {1, 1, 1} each tap is 32768 / 3, rounded to 10923; the three add up to 32769, so the
  // centre drops to 10922. For {-1, 3, -1} the absolute sum at scale 32768 is 5 * 32768 = 163840,
  // which first fits under 65536 * 4, so the target is 16384 / 4 = 4096.
  const NormalizeCase cases[] = {
      {{1, 2, 1}, 3, 1, {8192, 16384, 8192}, 32768, "binomial"},
      {{1, 1, 1}, 3, 1, {10923, 10922, 10923}, 32768, "the remainder -1 goes to the centre"},
      {{-1, 3, -1}, 3, 1, {-4096, 12288, -4096}, 4096, "negative taps: a smaller target"},
      {{5}, 1, 1, {32768}, 32768, "a single tap"},
      {{1, 2, 1, 2, 4, 2, 1, 2, 1}, 3, 3,
       {2048, 4096, 2048, 4096, 8192, 4096, 2048, 4096, 2048}, 32768, "3 x 3 binomial"},
      {{0.25, 0.5, 0.25}, 3, 1, {8192, 16384, 8192}, 32768, "already normalised doubles"},
  };
  for (const NormalizeCase& c : cases) {
    VekZFilterObject2D k;
    ASSERT_EQ(k.SetWithNormalize(c.values.data(), c.width, c.height, -1, -1), 0) << c.what;
    EXPECT_EQ(Taps(k), c.taps) << c.what;
    EXPECT_EQ(k.GetSum(), c.sum) << c.what;
    EXPECT_EQ(k.GetCenterX(), c.width / 2) << c.what;
    EXPECT_EQ(k.GetCenterY(), c.height / 2) << c.what;
  }
}

TEST(VekZFilterObject2D, SharpKernelsFindTheirTargetOrAreRefused) {
  // A strong sharpening kernel: |taps| far above 32768; each halving doubles the limit.
  for (double centre : {9.0, 33.0, 129.0, 513.0, 2049.0, 8193.0}) {
    const std::vector<double> values = {-(centre - 1) / 2, centre, -(centre - 1) / 2};
    VekZFilterObject2D k;
    const int16_t status = k.SetWithNormalize(values.data(), 3, 1, -1, -1);
    // The weights sum to 1 and their magnitudes to 2 * centre - 1. Centre 9 gives 17 * 32768 and
    // centre 33 gives 65 * 32768, both within 65536 * 64. Centre 129 gives 257 * 32768, which is
    // beyond it, so that and the larger centres must be refused.
    const double absolute = 32768.0 * (2 * centre - 1);
    if (absolute > 65536.0 * 64) {
      EXPECT_EQ(status, -1) << "no target fits for centre " << centre;
      continue;
    }
    ASSERT_EQ(status, 0) << centre;
    const int32_t sum = k.GetSum();
    EXPECT_TRUE(sum >= 256 && sum <= 16384 && (sum & (sum - 1)) == 0) << sum;
    int64_t abs = 0;
    for (int32_t t : Taps(k)) abs += std::llabs(t);
    EXPECT_LE(abs, 65536LL * (16384 / sum)) << centre;
  }
}

TEST(VekZFilterObject2D, RefusalsAndEmptyKernels) {
  const double values[] = {1, 2, 1};
  VekZFilterObject2D k;
  ASSERT_EQ(k.SetWithNormalize(values, 3, 1, -1, -1), 0);
  EXPECT_EQ(k.SetWithNormalize(values, 3, 1, 3, 0), -1) << "centre beyond the width";
  EXPECT_EQ(k.SetWithNormalize(values, 3, 1, 0, 1), -1) << "centre beyond the height";
  EXPECT_EQ(k.GetSum(), 32768) << "a refused kernel keeps the old one";
  const double zeroSum[] = {-1, 2, -1};
  EXPECT_EQ(k.SetWithNormalize(zeroSum, 3, 1, -1, -1), -1) << "a sum of 0 cannot be scaled";
  const double notNumbers[] = {1, NAN, 1};
  EXPECT_EQ(k.SetWithNormalize(notNumbers, 3, 1, -1, -1), -1);
  // The template argument is spelled out because nullptr gives nothing to deduce it from. The size
  // still counts, so three zero taps replace the old ones.
  EXPECT_EQ(k.SetWithNormalize<double>(nullptr, 3, 1, -1, -1), 0) << "null values: zero taps";
  EXPECT_EQ(Taps(k), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(k.GetSum(), 0);
  EXPECT_EQ(k.SetWithNormalize(values, 0, 1, -1, -1), 0) << "an empty size empties";
  EXPECT_EQ(k.GetTaps(), nullptr);
  EXPECT_EQ(k.GetWidth(), 0);
}

TEST(VekZFilterObject2D, SetStoresTapsCentreAndSum) {
  const int32_t taps[] = {1, 2, 3, 4, 5, 6};
  VekZFilterObject2D k;
  ASSERT_EQ(k.Set(taps, 3, 2, 0, 1), 0);
  EXPECT_EQ(k.GetSum(), 21);
  EXPECT_EQ(k.GetCenterX(), 0);
  EXPECT_EQ(k.GetCenterY(), 1);
  EXPECT_EQ(k.Set(taps, 3, 2, 3, 0), -1);
  // In 32 bits 0x10000 * 0x10000 wraps to 0 and would pass for an empty kernel. The refusal must
  // also come before any tap is read, as the array holds just six.
  EXPECT_EQ(k.Set(taps, 0x10000, 0x10000, -1, -1), -1) << "more taps than 32 bits count";
  VekZFilterObject1D one;
  EXPECT_EQ(one.Set(taps, 6, -1), 0);
  EXPECT_EQ(one.GetCenter(), 3);
  EXPECT_EQ(one.GetSum(), 21);
  EXPECT_EQ(one.Set(taps, 6, 6), -1);
  EXPECT_EQ(one.Set(nullptr, 0, -1), 0);
  EXPECT_EQ(one.GetTaps(), nullptr);
}

}  // namespace
