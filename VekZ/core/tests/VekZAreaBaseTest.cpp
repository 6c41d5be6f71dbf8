/*
 * Checks a six-sample spline interpolation in which a position from 0 to 1023 picks a point
 * between samples s2 and s3. Tables of fixed results go through CalcPixel and CalcPixel16,
 * straight ramps are compared with a computed formula, and 16-bit extremes go through CalcPixel16
 * alone. The last test reads back the state that a CalcPixel call leaves in its object.
 */
#include "VekZAreaBase.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using Samples = std::array<int32_t, 6>;

struct SplineCase {
  Samples s;
  int32_t position;
  int32_t expected;
  const char* what;
};

TEST(VekZAreaBase, ValuesAtTheEdgesAndInside) {
  const SplineCase cases[] = {
      {{0, 10, 20, 30, 40, 50}, 512, 25, "straight line, half way"},
      {{0, 10, 20, 30, 40, 50}, 0, 20, "position 0 gives s2"},
      {{0, 10, 20, 30, 40, 50}, 1023, 29, "position 1023 is F = 127: 20 + 1270 / 128"},
      {{0, 10, 20, 30, 40, 50}, 7, 20, "positions below 8 are F = 0"},
      {{77, 77, 77, 77, 77, 77}, 0, 77, "constant"},
      {{77, 77, 77, 77, 77, 77}, 512, 77, "constant"},
      {{77, 77, 77, 77, 77, 77}, 1023, 77, "constant"},
      {{0, 0, 0, 0, 0, 0}, 512, 0, "constant 0"},
      {{-5, -5, -5, -5, -5, -5}, 300, 0, "negative values are clamped to 0"},
      {{0, 0, 0, 255, 255, 255}, 0, 0, "step, at its foot"},
      {{0, 0, 0, 255, 255, 255}, 512, 127, "step, half way"},
      {{0, 0, 0, 255, 255, 255}, 1023, 253, "step, at its top"},
      {{255, 255, 255, 0, 0, 0}, 1023, 2, "falling step"},
      {{0, 0, 255, 255, 0, 0}, 512, 305, "a hump overshoots: no upper clamp"},
  };
  VekZAreaBase area;
  for (const SplineCase& c : cases) {
    // One object serves all cases, so a result must not depend on the state left by the case
    // before it.
    EXPECT_EQ(area.CalcPixel(c.s.data(), c.position), c.expected) << c.what;
    EXPECT_EQ(area.CalcPixel16(c.s.data(), c.position), c.expected) << c.what << " (16)";
  }
}

TEST(VekZAreaBase, StraightLinesGiveTheTruncatedLinearValue) {
  VekZAreaBase area;
  for (int32_t slope : {0, 1, 3, 17, 200, 4000}) {
    const Samples s = {1000, 1000 + slope, 1000 + 2 * slope, 1000 + 3 * slope,
                       1000 + 4 * slope, 1000 + 5 * slope};
    // A step of 31 lands exactly on the last position, 33 * 31 = 1023.
    for (int32_t position = 0; position < 1024; position += 31) {
      // The position is cut to 128 steps before scaling. For slope 200 and position 31, f is 3 and
      // 600 / 128 is cut to 4, so 1400 + 4 = 1404 is expected.
      const int32_t f = position / 8;
      EXPECT_EQ(area.CalcPixel(s.data(), position), s[2] + f * slope / 128)
          << "slope " << slope << " position " << position;
    }
  }
}

TEST(VekZAreaBase, SixteenBitSamplesDoNotOverflow) {
  VekZAreaBase area;
  const SplineCase cases[] = {
      {{0, 0, 60000, 60000, 0, 0}, 512, 71844, "the cubic overshoots above 65535"},
      // Full-range alternation: 384 x m2 is beyond 32 bits here; the value stays near the
      // middle of 65535 and 0 instead of wrapping.
      {{65535, 0, 65535, 0, 65535, 0}, 512, 32796, "alternation, half way"},
      {{65535, 0, 65535, 0, 65535, 0}, 1023, 59, "alternation, near s3"},
      {{65535, 65535, 65535, 65535, 65535, 65535}, 1023, 65535, "white"},
  };
  for (const SplineCase& c : cases) {
    EXPECT_EQ(area.CalcPixel16(c.s.data(), c.position), c.expected) << c.what;
  }
}

TEST(VekZAreaBase, KeepsTheStateOfItsLastCall) {
  VekZAreaBase area;
  const Samples step = {0, 0, 0, 255, 255, 255};
  area.CalcPixel(step.data(), 512);
  // This compares addresses: the state must point at the caller's samples, and a copy with equal
  // values would fail.
  EXPECT_EQ(area.State().m_samples, step.data());
  EXPECT_EQ(area.State().m_A, -23711);
  EXPECT_EQ(area.State().m_B, 4555392);
  EXPECT_EQ(area.State().m_C, 2657536);
}

}  // namespace
