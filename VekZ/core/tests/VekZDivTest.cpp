/*
 * Checks two dividers for 32-bit integers that prepare a divisor once and then divide many values
 * by it. VekZDivExact must agree with C++ division, truncation towards zero included, over fixed
 * edge values and a seeded random run. VekZDiv exposes a reciprocal scaled by 2^31, and the local
 * Quotient helper forms the quotient from it. For both, SetDiv comes before dividing, and a
 * refused 0 must leave the earlier divisor in place.
 */
#include "VekZDiv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

TEST(VekZDivExact, QuotientsAreThoseOfPlainDivision) {
  const int32_t divisors[] = {1, 2, 3, 7, 10, 255, 1000, 32768, 65535, 65536, 1 << 30,
                              kMax, -1, -3, -255, kMin + 1, kMin};
  for (int32_t d : divisors) {
    VekZDivExact div;
    ASSERT_EQ(div.SetDiv(d), VEKZ_OK);
    ASSERT_EQ(div.GetDiv(), d);
    // Widened before the negation, because -kMin does not fit in 32 bits.
    const int64_t ad = d < 0 ? -int64_t(d) : d;
    const int64_t values[] = {0, 1, 2, 9, 10, ad - 1, ad, ad + 1, 3 * ad, 3 * ad - 1,
                              65535LL * 255, kMax - 1, kMax, -1, -10, -ad, -ad - 1, kMin + 1};
    for (int64_t v64 : values) {
      // Products such as 3 * ad can leave the 32-bit range and are skipped. kMin stays out too,
      // since kMin / -1 overflows int32_t and is undefined.
      if (v64 > kMax || v64 < kMin + 1) continue;
      const int32_t v = static_cast<int32_t>(v64);
      EXPECT_EQ(div.Div(v), v / d) << v << " / " << d;
    }
  }
}

TEST(VekZDivExact, RandomValuesAndDivisors) {
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; ++i) {
    // The shift of 0 to 31 varies the magnitude: shift 0 can give negative numbers, shift 31
    // leaves only 0 or 1.
    int32_t d = static_cast<int32_t>(rng() >> (rng() % 32));
    if (d == 0) d = 1;
    const int32_t v = static_cast<int32_t>(rng() >> (rng() % 32));
    VekZDivExact div;
    div.SetDiv(d);
    ASSERT_EQ(div.Div(v), v / d) << v << " / " << d;
  }
}

TEST(VekZDivExact, DivisorOneGivesTheValueAndZeroIsRefused) {
  VekZDivExact div;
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

// The reciprocal form the filters divide with inline: 2^31 / d rounded down, so some
// quotients are one short of the exact ones, and the filters' results rely on exactly that.
int32_t Quotient(const VekZDiv& div, int32_t x) {
  // The 64-bit product cannot overflow, as neither factor exceeds 2^31 in magnitude. For 10 / 3,
  // 10 * 715827882 = 7158278820 and the shift gives 3; for 3 / 3 the product 2147483646 is 2 below
  // 2^31 and gives 0.
  return static_cast<int32_t>((int64_t{x} * div.m_Fact) >> 31);
}

TEST(VekZDiv, ReciprocalAndInlineQuotients) {
  const struct {
    int32_t divisor;
    // Needs 64 bits because divisor 1 has the reciprocal 2147483648, one more than int32_t holds.
    int64_t reciprocal;
    int32_t value;
    int32_t quotient;
  } cases[] = {
      {3, 715827882, 10, 3},
      {3, 715827882, 3, 0},  // one short: the reciprocal is rounded down
      {3, 715827882, 9, 2},
      {25, 85899345, 25000, 999},  // a 5 x 5 kernel of ones over a constant 1000
      {25, 85899345, 24, 0},
      {255, 8421504, 255 * 255, 254},
      {256, 8388608, 65535, 255},  // powers of two are exact
      {1024, 2097152, -2048, -2},
      {1, 2147483648, 10, 10},  // divisor 1 gives the value
      {1, 2147483648, kMax, kMax},
      {1, 2147483648, kMin, kMin},
      {1, 2147483648, -7, -7},
      {-1, -2147483648, 5, -5},
      {kMax, 1, kMax, 0},
  };
  for (const auto& c : cases) {
    VekZDiv div;
    ASSERT_EQ(div.SetDiv(c.divisor), VEKZ_OK);
    EXPECT_EQ(div.m_Div, c.divisor);
    EXPECT_EQ(div.m_Fact, c.reciprocal) << c.divisor;
    EXPECT_EQ(Quotient(div, c.value), c.quotient) << c.value << " / " << c.divisor;
  }
}

TEST(VekZDiv, ZeroIsRefusedAndAnUnchangedDivisorKeepsItsReciprocal) {
  VekZDiv div;
  EXPECT_EQ(div.m_Div, 0);
  EXPECT_EQ(div.m_Fact, 0);
  EXPECT_EQ(div.SetDiv(0), VEKZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(div.m_Div, 0);
  ASSERT_EQ(div.SetDiv(7), VEKZ_OK);
  EXPECT_EQ(div.SetDiv(0), VEKZ_ERR_BAD_ARGUMENT);
  EXPECT_EQ(div.GetDiv(), 7) << "a refused divisor keeps the previous one";
  EXPECT_EQ(div.GetFact(), 306783378);
  // Planting a wrong reciprocal reveals a recomputation, which would bring back 306783378.
  div.m_Fact = 1;  // SetDiv of the current divisor does nothing
  EXPECT_EQ(div.SetDiv(7), VEKZ_OK);
  EXPECT_EQ(div.m_Fact, 1);
}

}  // namespace
