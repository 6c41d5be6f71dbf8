/*
 * Checks VekZTblConvert, a 256-entry level table built from two exponents and a pivot level. One
 * test compares chosen entries with worked values, the other pins down when a table exists at all.
 * GetTable tells whether SetGammaConvert kept a table, and Convert must answer in both states.
 */
#include "VekZTblConvert.h"

#include <gtest/gtest.h>

namespace {

struct Entry {
  int index;
  int value;
};

struct GammaCase {
  double gamma, gamma2;
  unsigned char level;
  std::vector<Entry> entries;
  const char* what;
};

TEST(VekZTblConvert, ValuesAtTheEdgesAndThePivot) {
  // Contrast bends the levels on each side of the pivot L: with gamma2 2 and L 128, level 64 gives
  // 128 * (1 - 0.5^2) = 96. Gamma then acts on that result: 255 * (96 / 255)^2 = 36.1, cut to 36.
  const GammaCase cases[] = {
      {2, 1, 0, {{0, 0}, {1, 0}, {128, 64}, {254, 253}, {255, 255}}, "gamma alone: 64.25 -> 64"},
      {0.5, 1, 77, {{0, 0}, {1, 15}, {64, 127}, {254, 254}, {255, 255}}, "gamma below 1"},
      {1, 2, 128, {{0, 0}, {1, 1}, {64, 96}, {127, 127}, {128, 128}, {192, 160}, {254, 253},
                   {255, 255}}, "contrast alone keeps 0, L and 255"},
      {1, 2, 0, {{0, 0}, {128, 64}, {254, 253}, {255, 255}}, "pivot at 0"},
      {1, 2, 254, {{0, 0}, {1, 1}, {253, 253}, {254, 254}, {255, 255}}, "pivot at 254"},
      {1, 2, 255, {{0, 0}, {1, 1}, {254, 254}, {255, 255}}, "pivot at 255"},
      {2, 2, 128, {{0, 0}, {64, 36}, {128, 64}, {192, 100}, {255, 255}}, "both: gamma of contrast"},
      {-1, 1, 0, {{0, 0}, {1, 255}, {128, 255}, {255, 255}}, "a negative gamma is limited to 255"},
  };
  for (const GammaCase& c : cases) {
    VekZTblConvert t;
    ASSERT_EQ(t.SetGammaConvert(c.gamma, c.gamma2, c.level), 0) << c.what;
    ASSERT_NE(t.GetTable(), nullptr) << c.what;
    for (const Entry& e : c.entries) {
      EXPECT_EQ(t.Convert(static_cast<unsigned char>(e.index)), e.value)
          << c.what << ", entry " << e.index;
    }
  }
}

TEST(VekZTblConvert, IdentityLeavesNoTable) {
  VekZTblConvert t;
  // A real table comes first, so the null further down shows that it was dropped.
  ASSERT_EQ(t.SetGammaConvert(2, 1, 0), 0);
  ASSERT_NE(t.GetTable(), nullptr);
  // Within the tolerance of 1 both exponents count as 1: the table is dropped.
  ASSERT_EQ(t.SetGammaConvert(1 + 1e-11, 1 - 1e-11, 99), 0);
  EXPECT_EQ(t.GetTable(), nullptr);
  // Without a table Convert has to return its input.
  for (int v = 0; v < 256; ++v) EXPECT_EQ(t.Convert(static_cast<unsigned char>(v)), v);
  // An exponent just off 1 still moves levels down by truncation: a real table.
  ASSERT_EQ(t.SetGammaConvert(1.0001, 1, 0), 0);
  ASSERT_NE(t.GetTable(), nullptr);
  EXPECT_EQ(t.Convert(200), 199);
  // An exponent just below 1 moves no level after truncation: the identity, no table.
  ASSERT_EQ(t.SetGammaConvert(1 - 1e-9, 1, 0), 0);
  EXPECT_EQ(t.GetTable(), nullptr);
}

}  // namespace
