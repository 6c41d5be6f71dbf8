// The shutter-speed, aperture, exposure-bar and sub-display rules as plain functions: the
// examples as tables, and agreement with a model written apart (readout_model.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "FinderReadouts.h"
#include "TestSkip.h"

namespace {

// Checks the functions that turn camera fractions and modes into readout digits and flags. Shutter
// and Aperture call them with each integer output preset to kUnset, so a test can tell a written
// value from one left alone. Tables of examples go through these wrappers, and further tests cover
// the exposure helpers directly. The last test runs a Python model, feeds the inputs of each of
// its lines through the same wrappers and compares whole lines of text, which is why Show prints
// an untouched output as a dash.
constexpr int32_t kUnset = INT32_MIN;  // an output the function left alone

std::string Show(int32_t v) { return v == kUnset ? "-" : std::to_string(v); }

struct ShutterOut {
  int32_t result, p0, p1, p2, p3, seconds, point, under, blink;
};

// The float output is required by the call but is dropped here, so no test in these tables checks
// it.
ShutterOut Shutter(int32_t mode, int32_t prog, int32_t details, int32_t info, int32_t n, int32_t d) {
  float value = 0;
  ShutterOut o{kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
  o.result = GetCalcShtterSpeed(mode, prog, details, info, n, d, value, o.p0, o.p1, o.p2, o.p3,
                                o.seconds, o.point, o.under, o.blink);
  return o;
}

struct AvOut {
  int32_t result, f, p0, p1, point, under, blink;
};

AvOut Aperture(int32_t mode, int32_t prog, int32_t details, int32_t info, int32_t n, int32_t d) {
  float value = 0;
  AvOut o{kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
  o.result = GetCalcAvValue(mode, prog, details, info, n, d, value, o.f, o.p0, o.p1, o.point,
                            o.under, o.blink);
  return o;
}

// Expected places for n/d. Digits are right-aligned in the first three places with 11 in the
// unused ones: 1/60 gives 11, 6, 0, 11. Only 1/4000 fills all four. When seconds is 1 the last
// place holds 12, and point marks tenths: 15/10 is 1.5, so 11, 1, 5, 12 with point 1.
struct ShutterCase {
  int32_t n, d;
  std::vector<int32_t> positions;
  int32_t point;
  int32_t seconds;
};

TEST(Readouts, ShutterSpeedExamples) {
  const ShutterCase cases[] = {
      {1, 4000, {4, 0, 0, 0}, 0, 0},  {1, 125, {1, 2, 5, 11}, 0, 0}, {1, 60, {11, 6, 0, 11}, 0, 0},
      {1, 1, {11, 11, 1, 12}, 0, 1},  {3, 10, {11, 0, 3, 12}, 1, 1}, {15, 10, {11, 1, 5, 12}, 1, 1},
      {30, 1, {11, 3, 0, 12}, 0, 1},  {1, 8, {11, 11, 8, 11}, 0, 0}, {5, 1, {11, 11, 5, 12}, 0, 1},
  };
  for (const ShutterCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.d));
    const ShutterOut o = Shutter(2, 0, 0, 0, c.n, c.d);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ((std::vector<int32_t>{o.p0, o.p1, o.p2, o.p3}), c.positions);
    EXPECT_EQ(o.point, c.point);
    EXPECT_EQ(o.seconds, c.seconds);
  }
  // Mode 7 ignores the 1/125 passed in and gives a fixed pattern.
  const ShutterOut bulb = Shutter(7, 0, 0, 0, 1, 125);
  EXPECT_EQ((std::vector<int32_t>{bulb.result, bulb.p0, bulb.p1, bulb.p2, bulb.p3, bulb.point}),
            (std::vector<int32_t>{1, 11, 12, 13, 11, 0}));
  EXPECT_EQ(Shutter(255, 0, 0, 0, 1, 125).p0, kUnset);  // mode 255 writes nothing
  // A negative numerator returns 0 and writes -1 to the first place only; the second place is left
  // untouched.
  const ShutterOut negative = Shutter(2, 0, 0, 0, -1, 125);
  EXPECT_EQ(negative.result, 0);
  EXPECT_EQ(negative.p0, -1);
  EXPECT_EQ(negative.p1, kUnset);
}

TEST(Readouts, ShutterUnderlineAndBlinkFlags) {
  // Underline: modes 3, 5, 6, details 6 or programme 6. Blink: info bit 0 or 1.
  EXPECT_EQ(Shutter(3, 0, 0, 0, 1, 60).under, 1);
  EXPECT_EQ(Shutter(4, 0, 0, 0, 1, 60).under, 0);
  EXPECT_EQ(Shutter(2, 0, 6, 0, 1, 60).under, 1);
  EXPECT_EQ(Shutter(2, 6, 0, 0, 1, 60).under, 1);
  // Info 2 sets bit 1 and blinks; info 4 sets only bit 2 and does not.
  EXPECT_EQ(Shutter(2, 0, 0, 2, 1, 60).blink, 1);
  EXPECT_EQ(Shutter(2, 0, 0, 4, 1, 60).blink, 0);
}

// Expected places for n/d. 56/10 gives 5 and 6 with a point, while 125/10 is 12.5 and keeps only 1
// and 2. A zero in the second place is given as 10, so 40/10 is 4, 10. A single whole number has
// 11 in front, as in 8/1, and a zero numerator gives 15 twice.
struct AvCase {
  int32_t n, d;
  int32_t p0, p1, point;
};

TEST(Readouts, ApertureExamples) {
  const AvCase cases[] = {
      {56, 10, 5, 6, 1}, {40, 10, 4, 10, 1},  {160, 10, 1, 6, 0}, {125, 10, 1, 2, 0},
      {100, 10, 1, 10, 0}, {0, 10, 15, 15, 0}, {22, 1, 2, 2, 0},  {8, 1, 11, 8, 0},
      {7, 10, 11, 7, 1},  {56, 100, 0, 0, 1},
  };
  for (const AvCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.d));
    const AvOut o = Aperture(2, 0, 0, 0, c.n, c.d);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.f, 1);
    EXPECT_EQ(o.p0, c.p0);
    EXPECT_EQ(o.p1, c.p1);
    EXPECT_EQ(o.point, c.point);
  }
  // Unlike the shutter function, a refused aperture still fills its outputs: 11 in both places and
  // in the point.
  const AvOut negative = Aperture(4, 0, 0, 0, -5, 10);
  EXPECT_EQ((std::vector<int32_t>{negative.result, negative.f, negative.p0, negative.p1,
                                  negative.point, negative.under}),
            (std::vector<int32_t>{0, 0, 11, 11, 11, 0}));
  EXPECT_EQ(Aperture(255, 0, 0, 0, 56, 10).p0, kUnset);
}

// The flag picks the bit that counts: 8192 (bit 13) when true, 4096 (bit 12) when false. The
// result is 0 when that bit is set and 1 when only the other one is.
TEST(Readouts, ApertureRingBitPerModel) {
  EXPECT_EQ(GetReleaseStateAtApertureM(8192, true), 0);
  EXPECT_EQ(GetReleaseStateAtApertureM(8192, false), 1);
  EXPECT_EQ(GetReleaseStateAtApertureM(4096, false), 0);
  EXPECT_EQ(GetReleaseStateAtApertureM(4096, true), 1);
}

TEST(Readouts, ExposureTests) {
  int32_t out = 99;
  EXPECT_EQ(GetExpMode(-1, out), 0);
  // A refused mode leaves the output alone, whereas a refused step, below, overwrites it with 0.
  EXPECT_EQ(out, 99);
  EXPECT_EQ(GetExpMode(6, out), 1);
  EXPECT_EQ(out, 6);
  EXPECT_EQ(GetExpStep(-3, out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(GetExpStep(3, out), 1);
  EXPECT_EQ(out, 1);
  // The sum is 2 only when both calls answer 1, so 10 and 12 are inside the range while 9 and 13
  // are outside.
  EXPECT_EQ(IsSiboriAIgai(10, 0) + IsSiboriAIgai(12, 0), 2);
  EXPECT_EQ(IsSiboriAIgai(13, 0) + IsSiboriAIgai(9, 0), 0);

  struct Trans {
    int32_t in, out;
  };
  // Values one away from 3, 7, 13 or 17 move onto them with the sign kept: 14 becomes 13 and -6
  // becomes -7. Others, such as 16, stay.
  for (const Trans t : {Trans{14, 13}, Trans{6, 7}, Trans{4, 3}, Trans{18, 17}, Trans{-14, -13},
                        Trans{-6, -7}, Trans{-4, -3}, Trans{-18, -17}, Trans{16, 16}, Trans{3, 3}}) {
    int32_t v = t.in;
    transSet3ExpValue(&v);
    EXPECT_EQ(v, t.out) << t.in;
  }
}

TEST(Readouts, ExposureValueSplitsMeterOrCompensation) {
  int32_t value = 0, negative = 0, integer = 0, tenths = 0, one = 0, width = 0;
  // Mode 6 takes the meter, other modes the compensation; bracket width only in mode 1.
  ASSERT_EQ(GetExpValue(6, -15, 10, 7, 10, 5, 10, 1, value, negative, integer, tenths, one, width), 1);
  // The arguments are the mode, the meter -15/10, the compensation 7/10, the width 5/10 and the
  // bracket mode. The sign goes to negative, so the parts are 1 and 5, while value keeps -15.
  EXPECT_EQ((std::vector<int32_t>{value, negative, integer, tenths, one, width}),
            (std::vector<int32_t>{-15, 1, 1, 5, 1, 5}));
  ASSERT_EQ(GetExpValue(2, -15, 10, 7, 10, 5, 10, 0, value, negative, integer, tenths, one, width), 1);
  EXPECT_EQ((std::vector<int32_t>{value, negative, integer, tenths, width}),
            (std::vector<int32_t>{7, 0, 0, 7, 0}));
  // A negative denominator is refused, unlike the zero one below.
  EXPECT_EQ(GetExpValue(2, 0, 1, 7, -10, 0, 1, 0, value, negative, integer, tenths, one, width), 0);
  // A zero denominator or a quotient beyond 32 bits gives parts, never a bad conversion.
  ASSERT_EQ(GetExpValue(2, 0, 1, 7, 0, 0, 1, 0, value, negative, integer, tenths, one, width), 1);
  EXPECT_EQ(integer, 0);
  // The magnitude of INT32_MIN is 2147483648, one more than int32_t can hold, so only the sign of
  // the integer part is checked.
  ASSERT_EQ(GetExpValue(2, 0, 1, INT32_MIN, 1, 0, 1, 0, value, negative, integer, tenths, one, width), 1);
  EXPECT_GT(integer, 0);
}

// Each line of the model: kind, the inputs, "->", the outputs. The same inputs through our
// functions must print the same line.
std::string OurLine(const std::string& line) {
  // Reading stops at the arrow. The model's outputs are not parsed here; the caller compares them
  // as text, so spacing and column order must match the model exactly.
  std::istringstream in(line);
  std::string kind, arrow;
  int32_t mode, prog, details, info, n, d;
  in >> kind >> mode >> prog >> details >> info >> n >> d >> arrow;
  std::ostringstream out;
  out << kind << ' ' << mode << ' ' << prog << ' ' << details << ' ' << info << ' ' << n << ' ' << d
      << " ->";
  if (kind == "S") {
    const ShutterOut o = Shutter(mode, prog, details, info, n, d);
    for (int32_t v : {o.result, o.p0, o.p1, o.p2, o.p3, o.seconds, o.point, o.under, o.blink}) {
      out << ' ' << Show(v);
    }
  } else {
    const AvOut o = Aperture(mode, prog, details, info, n, d);
    for (int32_t v : {o.result, o.f, o.p0, o.p1, o.point, o.under, o.blink}) out << ' ' << Show(v);
  }
  return out.str();
}

TEST(Readouts, AgreeWithTheModelOverBothStepTables) {
  const std::string script = std::string(TAVRIN_SOURCE_DIR) + "/app/tests/readout_model.py";
  // popen starts a shell and so succeeds even without python3; a missing interpreter shows only in
  // the exit status or the empty text.
  FILE* pipe = popen(("python3 '" + script + "' 2>/dev/null").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, got);
  const int status = pclose(pipe);
  if (status != 0 || text.empty()) {
    TAVRIN_SKIP_OR_FAIL("python3 is not available (Debian package python3)");
  }
  std::istringstream lines(text);
  std::string line;
  int compared = 0;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    EXPECT_EQ(OurLine(line), line);
    ++compared;
  }
  // Without this count the loop would also pass on a handful of lines.
  EXPECT_GT(compared, 800);  // every speed and aperture of both tables, in five modes
}

}  // namespace
