#include "VekZDiv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(VekZDiv, QuotientsAreThoseOfPlainDivision) {
  const int32_t divisors[] = {1, 2, 3, 7, 10, 255, 1000, 32768, 65535, 65536, 1 << 30,
                              kMax, -1, -3, -255, kMin + 1, kMin};
  for (int32_t d : divisors) {
    VekZDiv div;
    ASSERT_EQ(div.SetDiv(d), VEKZ_OK);
    ASSERT_EQ(div.GetDiv(), d);
    const int64_t ad = d < 0 ? -int64_t(d) : d;
    const int64_t values[] = {0, 1, 2, 9, 10, ad - 1, ad, ad + 1, 3 * ad, 3 * ad - 1,
                              65535LL * 255, kMax - 1, kMax, -1, -10, -ad, -ad - 1, kMin + 1};
    for (int64_t v64 : values) {
      if (v64 > kMax || v64 < kMin + 1) continue;
      const int32_t v = static_cast<int32_t>(v64);
      EXPECT_EQ(div.Div(v), v / d) << v << " / " << d;
    }
  }
}

TEST(VekZDiv, RandomValuesAndDivisors) {
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; ++i) {
    int32_t d = static_cast<int32_t>(rng() >> (rng() % 32));
    if (d == 0) d = 1;
    const int32_t v = static_cast<int32_t>(rng() >> (rng() % 32));
    VekZDiv div;
    div.SetDiv(d);
    ASSERT_EQ(div.Div(v), v / d) << v << " / " << d;
  }
}

TEST(VekZDiv, DivisorOneGivesTheValueAndZeroIsRefused) {
  VekZDiv div;
  EXPECT_EQ(div.Div(10), 0) << "a divider never set answers 0";
  EXPECT_EQ(div.SetDiv(0), VEKZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(div.GetDiv(), 0);
  ASSERT_EQ(div.SetDiv(1), VEKZ_OK);
  for (int32_t v : {0, 1, 10, 255, 65535, kMax, -7}) EXPECT_EQ(div.Div(v), v);
  ASSERT_EQ(div.SetDiv(3), VEKZ_OK);
  EXPECT_EQ(div.Div(10), 3);
  EXPECT_EQ(div.Div(3), 1) << "exact multiples are not one short";
  EXPECT_EQ(div.SetDiv(0), VEKZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(div.GetDiv(), 3) << "a refused divisor keeps the previous one";
  EXPECT_EQ(div.Div(9), 3);
}

}  // namespace
