// The hue-keeping colour limit.
#include <gtest/gtest.h>

#include <random>

#include "VekZColorLimit.h"

namespace {

struct LimitCase {
  int32_t in[3];
  int32_t max, luminance, hue;
  int32_t out[3];
};

TEST(ColorLimit, Table) {
  const LimitCase cases[] = {
      {{900, 800, 700}, 1000, 0, 256, {900, 800, 700}},      // in range: unchanged
      {{-7, 800, 700}, 1000, 0, 256, {0, 800, 700}},         // negatives raised
      {{1100, 1200, 1300}, 1000, 0, 256, {1000, 1000, 1000}},  // all over: the maximum
      {{1100, 500, 0}, 1000, 0, 256, {1000, 470, 29}},
      {{1100, 500, 0}, 1000, 256, 256, {1000, 505, 94}},
      {{2000, 1000, 0}, 1000, 128, 128, {1000, 875, 625}},
      {{1100, 500, -7}, 1000, 0, 256, {1000, 470, 29}},
      // A negative hue factor (the profile's default while the limit is off) must not move
      // a channel below 0: the result indexes tables of max + 1 entries.
      {{0, 300, 5000}, 1000, -1, -1, {0, 302, 1000}},
      {{0, 900, 5000}, 1000, 0, -1, {0, 912, 1000}},
  };
  for (const LimitCase& k : cases) {
    int32_t a = k.in[0], b = k.in[1], c = k.in[2];
    VekZColorLimit::LimitForHueSaveEx(&a, &b, &c, k.max, k.luminance, k.hue);
    EXPECT_EQ(a, k.out[0]) << k.in[0] << "," << k.in[1] << "," << k.in[2];
    EXPECT_EQ(b, k.out[1]) << k.in[0] << "," << k.in[1] << "," << k.in[2];
    EXPECT_EQ(c, k.out[2]) << k.in[0] << "," << k.in[1] << "," << k.in[2];
  }
}

TEST(ColorLimit, OutputsStayInRangeForAnyFactors) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> value(-70000, 2000000);
  std::uniform_int_distribution<int32_t> factor(-2000, 4000);
  for (int i = 0; i < 200000; ++i) {
    const int32_t L = 65535;
    int32_t v[3] = {value(rng), value(rng), value(rng)};
    const int32_t P = factor(rng), H = i % 7 == 0 ? 2147483647 : factor(rng);
    VekZColorLimit::LimitForHueSaveEx(&v[0], &v[1], &v[2], L, P, H);
    for (int32_t x : v) {
      ASSERT_GE(x, 0);
      ASSERT_LE(x, L);
    }
  }
}

}  // namespace
