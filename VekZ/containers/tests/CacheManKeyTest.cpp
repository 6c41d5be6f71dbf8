// The 64-bit cache key: folds, text form and its reading back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "VekZCacheManKey.h"
#include "VekZFilterObject1D.h"
#include "VekZString.h"

namespace {

std::string Text(const VekZCacheManKey& key) { return std::string(key.GetKeyNoString()); }

TEST(CacheManKey, NewKeyIsZeroWithTextOfTwos) {
  VekZCacheManKey key;
  EXPECT_EQ(0u, key.m_Key);
  EXPECT_TRUE(key.IsZero());
  EXPECT_EQ("2222222222222", Text(key));
}

// Each fold rotates the key left by 31 bits and XORs in the 32-bit value. Folding 1 twice gives
// 0x80000000 ^ 1 = 0x80000001. Folding 2 next moves bits 31 and 0 to 62 and 31, which gives
// 0x4000000080000002.
TEST(CacheManKey, IntegerFoldsRotateBy31AndNeverGiveZero) {
  VekZCacheManKey key;
  key.SetINT32(1);
  EXPECT_EQ(0x1u, key.m_Key);
  key.SetINT32(1);
  EXPECT_EQ(0x80000001u, key.m_Key);
  key.SetINT32(2);
  EXPECT_EQ(0x4000000080000002u, key.m_Key);
  EXPECT_EQ("6222224222224", Text(key));

  VekZCacheManKey zero;
  // Zero folded into a zero key would leave zero, so the replacement value appears.
  zero.SetINT32(0);
  EXPECT_EQ(0x1234567800000000u, zero.m_Key);
  EXPECT_EQ("36F4QH2222222", Text(zero));

  // 1 rotates to 0x80000000, which this fold cancels: the replacement value instead of 0.
  VekZCacheManKey cancel(1);
  cancel.SetINT32(INT32_MIN);
  EXPECT_EQ(0x1234567800000000u, cancel.m_Key);

  VekZCacheManKey negative;
  negative.SetINT32(-1);
  EXPECT_EQ(0xFFFFFFFFu, negative.m_Key) << "the 32-bit pattern, not sign-extended";
}

TEST(CacheManKey, DoubleFoldsTable) {
  struct Case {
    double x;
    std::vector<int32_t> ints;  // what SetINT32 must have been given
  };
  // Values very near an integer that fits 32 bits fold as that integer. Others fold as two: the
  // binary mantissa times 1000000, truncated, then the exponent. 2.5 is 0.625 * 2^2, giving 625000
  // and 2; 0.1000001 is 0.8000008 * 2^-3, giving 800000 and -3. 3e9 is whole but too large for
  // int32_t, so it takes the second form.
  const Case cases[] = {
      {3.0, {3}},
      {1.0000000001, {1}},
      {2.5, {625000, 2}},
      {0.1, {800000, -3}},
      {0.1000001, {800000, -3}},
      {1e10, {582076, 34}},
      {-1.0, {-1}},
      {-2.5, {-625000, 2}},
      {3e9, {698491, 32}},
      {std::numeric_limits<double>::quiet_NaN(), {}},  // only: does not crash, not zero
  };
  for (const Case& c : cases) {
    VekZCacheManKey folded;
    folded.SetFLT64(c.x);
    EXPECT_NE(0u, folded.m_Key) << c.x;
    if (c.ints.empty()) continue;
    VekZCacheManKey expected;
    for (int32_t v : c.ints) expected.SetINT32(v);
    EXPECT_EQ(expected.m_Key, folded.m_Key) << c.x;
  }
  VekZCacheManKey k;
  k.SetFLT64(2.5);
  // 625000 is 0x98968; rotated by 31 it becomes 0x4C4B400000000, and the exponent 2 is XORed in.
  EXPECT_EQ(0x4C4B400000002u, k.m_Key);
}

TEST(CacheManKey, KernelFoldsOnlyRealKernels) {
  VekZFilterObject1D one, kernel, empty;
  const int32_t tap[1] = {4};
  const int32_t taps[3] = {1, 2, 1};
  ASSERT_EQ(0, one.Set(tap, 1, 0));
  ASSERT_EQ(0, kernel.Set(taps, 3, 1));

  VekZCacheManKey key(77);
  // A single tap, an empty object and taps that sum to 0 each leave the key at 77.
  key.SetFilterObject1D(one);
  EXPECT_EQ(77u, key.m_Key);
  key.SetFilterObject1D(empty);
  EXPECT_EQ(77u, key.m_Key);

  const int32_t zeroSum[2] = {1, -1};
  VekZFilterObject1D noDivisor;
  ASSERT_EQ(0, noDivisor.Set(zeroSum, 2, 0));
  key.SetFilterObject1D(noDivisor);
  EXPECT_EQ(77u, key.m_Key);

  key.SetFilterObject1D(kernel);
  VekZCacheManKey expected(77);
  // The 4 is the tap sum 1 + 2 + 1, the next 1 matches the last argument of Set, and the taps
  // follow in order.
  for (int32_t v : {4, 1, 1, 2, 1}) expected.SetINT32(v);
  EXPECT_EQ(expected.m_Key, key.m_Key);
}

TEST(CacheManKey, TextRoundTripsAndExtremes) {
  VekZCacheManKey all(0xFFFFFFFFFFFFFFFFu);
  // Thirteen characters of 5 bits make 65, one more than the key has. The first character
  // therefore carries 4 bits and reaches 15, written H, while the others reach 31, written Z.
  EXPECT_EQ("HZZZZZZZZZZZZ", Text(all));
  for (uint64_t v : std::initializer_list<uint64_t>{0x0u, 0x1u, 0x4000000080000002u, 0x1234567800000000u, 0xFFFFFFFFFFFFFFFFu,
                     0x8000000000000000u, 0x0123456789ABCDEFu}) {
    VekZCacheManKey a(v), b;
    ASSERT_EQ(0, b.SetKeyNoString(a.GetKeyNoString())) << v;
    EXPECT_EQ(v, b.m_Key);
  }
  VekZCacheManKey high;
  // J stands for 16, binary 10000, whose single set bit would be bit 64 of the key.
  EXPECT_EQ(0, high.SetKeyNoString("J222222222222"));
  EXPECT_EQ(0u, high.m_Key) << "the top bit of the first character falls off";
}

TEST(CacheManKey, BadTextsKeepTheKey) {
  // Besides null, empty and 12-character texts, the list covers characters outside the alphabet:
  // lower case, 0, 1, I, O and the hyphen.
  const char* bad[] = {nullptr, "", "222222222222", "a222222222222", "0222222222222",
                       "1222222222222", "I222222222222", "O222222222222", "22222222222-2"};
  for (const char* text : bad) {
    // The nonzero start value makes it visible if a refused text clears or partly overwrites the
    // key.
    VekZCacheManKey key(99);
    EXPECT_EQ(-1, key.SetKeyNoString(text)) << (text ? text : "null");
    EXPECT_EQ(99u, key.m_Key);
  }
  VekZCacheManKey key;
  EXPECT_EQ(0, key.SetKeyNoString("2222222222223Q"));
  EXPECT_EQ(1u, key.m_Key) << "characters after the 13th are ignored";
}

TEST(CacheManKey, EqualityComparesValuesOnly) {
  VekZCacheManKey a, b;
  a.SetINT32(7);
  b.SetINT32(7);
  EXPECT_TRUE(a == b);
  // A repeated fold is not idempotent: the old 7 is rotated before the new one is XORed in, so the
  // keys part.
  b.SetINT32(7);
  EXPECT_TRUE(a != b);
  VekZCacheManKey c(a);
  EXPECT_EQ(a.m_Key, c.m_Key);
}

}  // namespace
