// DNG white levels, linearisation tables, black levels with their deltas, and the colour
// calibration against an independent numpy model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "VekEDngLevels.h"
#include "VekZColorCIE.h"
#include "TestSkip.h"

namespace {

using L = VekEDngLevels;

// A list of white levels counts only when its length fits the format: one value for 16 and 17, two
// for 47, three or four for 48. A missing or unfitting list gives the largest value of the sample
// width, so two values for format 48 at 16 bits end as 65535 throughout.
TEST(DngLevels, WhiteLevelsByFormatAndCount) {
  const struct {
    int32_t format;
    int32_t bits;
    std::vector<uint32_t> values;
    // The output order is blue, green, red while the file's order starts at red, so 100, 200, 300
    // comes back as 300, 200, 100. With four values the second serves red, the third blue and the
    // fourth green; the first is not used.
    uint32_t blue, green, red;
  } rows[] = {
      {17, 12, {}, 4095, 4095, 4095},
      {16, 16, {}, 65535, 65535, 65535},
      {17, 14, {16383}, 16383, 16383, 16383},
      {17, 14, {16383, 1000}, 16383, 16383, 16383},  // two values for one sample: ignored
      {47, 12, {3000, 2000}, 3000, 3000, 3000},
      {47, 12, {3000}, 4095, 4095, 4095},
      {48, 16, {100, 200, 300}, 300, 200, 100},
      {48, 16, {100, 200, 300, 400}, 300, 400, 200},
      {48, 16, {100, 200}, 65535, 65535, 65535},
  };
  for (const auto& r : rows) {
    uint32_t white[3];
    // An empty list goes in as a null pointer with count 0, the form that stands for an absent
    // tag.
    L::WhiteLevels(r.format, r.bits, r.values.empty() ? nullptr : r.values.data(), static_cast<int32_t>(r.values.size()),
                   white);
    EXPECT_EQ(white[0], r.blue) << r.format << " " << r.values.size();
    EXPECT_EQ(white[1], r.green) << r.format << " " << r.values.size();
    EXPECT_EQ(white[2], r.red) << r.format << " " << r.values.size();
  }
}

// An entry is v x maximum / white with the fraction dropped: 8192 x 4095 / 16383 is 2047.6 and is
// stored as 2047.
TEST(DngLevels, LinearisationTables) {
  VekZBuffer<uint16_t> t;
  // 16-bit samples, white 16383: 16383 -> 4095, 8192 -> 2047, 65535 -> 16380 (not limited).
  ASSERT_EQ(L::LinearTable(&t, 4095, 16383, nullptr, 0, 16), 0);
  ASSERT_EQ(t.GetCount(), 65536);
  EXPECT_EQ(t[16383], 4095);
  EXPECT_EQ(t[8192], 2047);
  EXPECT_EQ(t[65535], 16380);
  // A table of 1024 entries of a 12-bit file.
  std::vector<uint16_t> lin(1024);
  for (int i = 0; i < 1024; ++i) lin[i] = static_cast<uint16_t>(i * 4);
  // With a table given, its own length sets the number of entries, 1024 here and not the 4096 of
  // twelve bits. The maximum equals the white level, so the values pass unchanged and the last
  // stays 1023 x 4 = 4092.
  ASSERT_EQ(L::LinearTable(&t, 4095, 4095, lin.data(), 1024, 12), 0);
  ASSERT_EQ(t.GetCount(), 1024);
  EXPECT_EQ(t[1023], 4092);
  EXPECT_EQ(t[0], 0);
  // A white level of 0 is refused rather than divided by.
  EXPECT_EQ(L::LinearTable(&t, 4095, 0, nullptr, 0, 12), -1);
  // The buffer still held the 1024 entries of the call before; a refusal empties it, so no stale
  // table is left to look up.
  EXPECT_EQ(t.GetCount(), 0);
  // Sample widths above 16 bits are refused too.
  EXPECT_EQ(L::LinearTable(&t, 4095, 4095, nullptr, 0, 17), -1);
}

// Every entry of the tables, plain and shared, against the formula v x maximum / white worked
// out one entry at a time: odd white levels, a white below and far above the maximum, the
// largest maximum and white, every sample width, tables with the extreme values.
TEST(DngLevels, LinearisationTablesEntryForEntry) {
  // The values are out of order and include both ends of the 16-bit range. Seven of them do not
  // fill whole groups of four.
  const std::vector<uint16_t> lin = {0, 1, 65535, 32768, 7, 65534, 2};
  const struct {
    uint32_t maximum, white;
    int32_t bits;
    bool table;
  } cases[] = {
      {4095, 16383, 16, false}, {65535, 65535, 16, false}, {65535, 1, 16, false},     {65535, 3, 16, false},
      {0, 7, 12, false},        {1, 4294967295u, 16, false}, {65535, 4294967295u, 16, false},
      {4095, 3, 1, false},      {65535, 65521, 15, false}, {9, 10, 13, false},         {4095, 4095, 12, true},
      {65535, 3, 12, true},     {65535, 4294967295u, 16, true}, {3, 65537, 8, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maximum << " / " << c.white << ", " << c.bits << " bits"
                                    << (c.table ? ", table" : ""));
    const uint16_t* values = c.table ? lin.data() : nullptr;
    const int32_t count = c.table ? static_cast<int32_t>(lin.size()) : 0;
    VekZBuffer<uint16_t> plain;
    L::SharedTable shared;
    ASSERT_EQ(L::LinearTable(&plain, c.maximum, c.white, values, count, c.bits), 0);
    ASSERT_EQ(L::SharedLinearTable(&shared, c.maximum, c.white, values, count, c.bits), 0);
    ASSERT_NE(shared, nullptr);
    // Without a table there is one entry for each sample value: 1 bit gives two entries, which for
    // 4095 / 3 are 0 and 1365.
    const int32_t n = c.table ? count : 1 << c.bits;
    ASSERT_EQ(plain.GetCount(), n);
    ASSERT_EQ(static_cast<int32_t>(shared->size()), n);
    int32_t wrong = 0;
    for (int32_t i = 0; i < n; ++i) {
      const uint64_t v = c.table ? lin[static_cast<size_t>(i)] : static_cast<uint64_t>(i);
      // The quotient is cut to its low 16 bits, not limited to 65535. With maximum 65535 and white
      // 1, entry 2 is 131070 and is stored as 65534. With white 4294967295 the quotient stays
      // below one, so the whole table is zero.
      const auto expected = static_cast<uint16_t>(v * c.maximum / c.white);
      const uint16_t fromShared = (*shared)[static_cast<size_t>(i)];
      // The counter moves only on a mismatch, and the first three are printed, so a broken table
      // of 65536 entries does not flood the log.
      if ((plain[i] != expected || fromShared != expected) && ++wrong <= 3)
        ADD_FAILURE() << "entry " << i << ": " << plain[i] << ", " << fromShared << ", not " << expected;
    }
    EXPECT_EQ(wrong, 0);
  }
}

// Equal arguments share one table; a table that differs in one value, in its length (by a
// trailing zero, which the key's packing of four values to a word must not hide), in the
// maximum, the white level or the width of the samples is another table. Refusals give none.
TEST(DngLevels, SharedLinearisationTablesByTheirArguments) {
  std::vector<uint16_t> lin = {10, 20, 30, 40, 50};
  L::SharedTable a, b;
  ASSERT_EQ(L::SharedLinearTable(&a, 4095, 4095, lin.data(), 5, 12), 0);
  ASSERT_EQ(L::SharedLinearTable(&b, 4095, 4095, lin.data(), 5, 14), 0);
  EXPECT_EQ(a, b);  // a table's own length decides, not the width of the samples
  // Identity is tested on the handles, not on the contents. The first table stays held by a
  // throughout, so its address cannot be reused and an unequal handle means a separate table.
  const auto differs = [&](const std::vector<uint16_t>& values, uint32_t maximum, uint32_t white, int32_t bits) {
    L::SharedTable other;
    EXPECT_EQ(L::SharedLinearTable(&other, maximum, white, values.empty() ? nullptr : values.data(),
                                   static_cast<int32_t>(values.size()), bits),
              0);
    return other != nullptr && other != a;
  };
  EXPECT_TRUE(differs({10, 20, 30, 40, 51}, 4095, 4095, 12));
  // Five and six values both take two words at four to a word, so the length has to be part of the
  // key.
  EXPECT_TRUE(differs({10, 20, 30, 40, 50, 0}, 4095, 4095, 12));
  EXPECT_TRUE(differs({10, 20, 30, 40}, 4095, 4095, 12));
  EXPECT_TRUE(differs(lin, 4094, 4095, 12));
  EXPECT_TRUE(differs(lin, 4095, 4096, 12));
  // Without a table the sample width decides the length, 8192 entries against 4096, so here it
  // does separate the tables.
  L::SharedTable wide, narrow;
  ASSERT_EQ(L::SharedLinearTable(&wide, 4095, 4095, nullptr, 0, 13), 0);
  ASSERT_EQ(L::SharedLinearTable(&narrow, 4095, 4095, nullptr, 0, 12), 0);
  EXPECT_NE(wide, narrow);
  EXPECT_EQ(narrow->size(), 4096u);
  // The handle starts out pointing at a valid table, which shows that a refusal clears it and does
  // not merely leave it untouched.
  L::SharedTable refused = a;
  EXPECT_EQ(L::SharedLinearTable(&refused, 4095, 0, nullptr, 0, 12), -1);
  EXPECT_EQ(refused, nullptr);
  refused = a;
  EXPECT_EQ(L::SharedLinearTable(&refused, 4095, 4095, nullptr, 0, 17), -1);
  EXPECT_EQ(refused, nullptr);
}

struct BlackCase {
  const char* what;
  int32_t rows, cols;
  std::vector<double> values;
  int32_t format;
  // The colour address: bit 0 set means red sits in the odd columns, bit 1 set means red sits in
  // the odd rows. The cases with 5 and 6 stand for CMYG sensors.
  int32_t ca;
  uint32_t white;
  std::vector<double> deltaH, deltaV;
  // Order: red, green of the red rows, green of the blue rows, blue. For format 48 both greens
  // take the middle value.
  uint16_t expected[4];
};

TEST(DngLevels, BlackLevelsAndDeltas) {
  // For address 1, level i comes from cell i xor 1: red from 257, the greens from 256 and 259,
  // blue from 258. Scaled by 4095 / 16383 and rounded to nearest, 259 gives 64.7 and so 65, while
  // the other three give 64.
  const std::vector<double> cell = {256, 257, 258, 259};
  // A 2 x 2 cell is scaled by maximum / white, but a single level is only rounded and limited to 0
  // to 65535. Deltas are averaged over even and odd positions, scaled and then added: at white
  // 8190 the row deltas 4 and 6 become 2 and 3. An infinite delta is limited to 32767, giving
  // 32867 on a level of 100, and a NaN adds nothing. Levels with an unusable count or layout
  // become 0 and the call still succeeds.
  const BlackCase cases[] = {
      {"2x2, address 1", 2, 2, cell, 17, 1, 16383, {}, {}, {64, 64, 65, 64}},
      {"2x2, address 0", 2, 2, {0, 4095, 8190, 16383}, 17, 0, 16383, {}, {}, {0, 1024, 2047, 4095}},
      {"2x2, address 3", 2, 2, {0, 4095, 8190, 16383}, 17, 3, 16383, {}, {}, {4095, 2047, 1024, 0}},
      {"1x1 unscaled", 1, 1, {256}, 17, 0, 16383, {}, {}, {256, 256, 256, 256}},
      {"1x1 rounded", 1, 1, {99.5}, 16, 0, 4095, {}, {}, {100, 100, 100, 100}},
      {"1x1 two samples", 1, 1, {70, 80}, 47, 0, 4095, {}, {}, {70, 70, 70, 70}},
      {"1x1 three channels", 1, 1, {10, 20, 30}, 48, 0, 4095, {}, {}, {10, 20, 20, 30}},
      {"1x1 wrong count", 1, 1, {10, 20}, 17, 0, 4095, {}, {}, {0, 0, 0, 0}},
      {"repeat 0 is 1x1", 0, 0, {64}, 17, 0, 4095, {}, {}, {64, 64, 64, 64}},
      {"2x1 is not read", 2, 1, {64, 64}, 17, 0, 4095, {}, {}, {0, 0, 0, 0}},
      {"2x2 of a CMYG sensor", 2, 2, cell, 17, 5, 4095, {}, {}, {0, 0, 0, 0}},
      {"1x1 of a CMYG sensor", 1, 1, {64}, 17, 5, 4095, {}, {}, {64, 64, 64, 64}},
      {"negative level", 1, 1, {-5}, 17, 0, 4095, {}, {}, {0, 0, 0, 0}},
      {"huge level", 1, 1, {1e9}, 17, 0, 4095, {}, {}, {65535, 65535, 65535, 65535}},
      {"level not a number", 1, 1, {NAN}, 17, 0, 4095, {}, {}, {0, 0, 0, 0}},
      {"infinite delta", 1, 1, {100}, 17, 0, 4095, {}, {INFINITY, NAN}, {32867, 32867, 100, 100}},
      // Columns 0, 2 hold red (address 0): even mean 10 to red and green of the blue rows,
      // odd mean 20 to green of the red rows and blue.
      {"column deltas", 1, 1, {100}, 17, 0, 4095, {10, 20, 10, 20}, {}, {110, 120, 110, 120}},
      {"column deltas, address 1", 1, 1, {100}, 17, 1, 4095, {10, 20, 10, 20}, {}, {120, 110, 120, 110}},
      {"column mean limited", 1, 1, {200}, 17, 0, 4095, {-300, 0, -300, 0}, {}, {0, 200, 0, 200}},
      {"column count differs", 1, 1, {100}, 17, 0, 4095, {10, 20, 10}, {}, {100, 100, 100, 100}},
      {"row deltas", 1, 1, {100}, 17, 0, 4095, {}, {4, 6}, {104, 104, 106, 106}},
      {"row deltas, address 2", 1, 1, {100}, 17, 2, 4095, {}, {4, 6}, {106, 106, 104, 104}},
      {"row count differs", 1, 1, {100}, 17, 0, 4095, {}, {4, 6, 4}, {100, 100, 100, 100}},
      {"deltas scaled", 1, 1, {100}, 17, 0, 8190, {}, {4, 6}, {102, 102, 103, 103}},
      {"deltas on a CMYG sensor", 1, 1, {100}, 17, 6, 4095, {10, 20, 10, 20}, {}, {100, 100, 100, 100}},
  };
  for (const auto& c : cases) {
    L::BlackTags tags;
    tags.repeatRows = c.rows;
    tags.repeatCols = c.cols;
    tags.values = c.values.data();
    tags.count = static_cast<int32_t>(c.values.size());
    // Absent deltas are a null pointer with count 0.
    tags.deltaH = c.deltaH.empty() ? nullptr : c.deltaH.data();
    tags.countH = static_cast<int32_t>(c.deltaH.size());
    tags.deltaV = c.deltaV.empty() ? nullptr : c.deltaV.data();
    tags.countV = static_cast<int32_t>(c.deltaV.size());
    const uint32_t maximum[3] = {4095, 4095, 4095};
    const uint32_t white[3] = {c.white, c.white, c.white};
    uint16_t levels[4];
    // The 4 and 2 are the columns and rows of the area. A delta list applies only if its length
    // matches, so three column deltas or three row deltas leave the level at 100.
    EXPECT_EQ(L::BlackLevels(tags, c.format, c.ca, maximum, white, 4, 2, levels), 0) << c.what;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(levels[i], c.expected[i]) << c.what << " level " << i;
  }
  // A zero white level where the levels are scaled.
  L::BlackTags tags;
  tags.repeatRows = tags.repeatCols = 2;
  tags.values = cell.data();
  tags.count = 4;
  const uint32_t maximum[3] = {4095, 4095, 4095};
  const uint32_t zero[3] = {0, 0, 0};
  uint16_t levels[4];
  EXPECT_EQ(L::BlackLevels(tags, 17, 0, maximum, zero, 4, 2, levels), -1);
}

// ---- calibration ----

VekZMatrix3 DngTransposed(const double rows[9]) {
  VekZMatrix3 m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m(c, r) = rows[3 * r + c];
  return m;
}

TEST(DngCalibration, IlluminantMapping) {
  VekZColorCIE::Init();
  const struct {
    int32_t source;
    int32_t illuminant;
  } rows[] = {{3, 0}, {17, 0}, {18, 1}, {19, 2}, {20, 4}, {22, 6}, {21, 5}, {23, 5}, {-1, 5}, {0, 5}, {255, 5}};
  for (const auto& r : rows) EXPECT_EQ(L::IlluminantOf(r.source), r.illuminant) << r.source;
  _VEKZVECTOR2 xy;
  ASSERT_EQ(VekZColorCIE::GetxyStandardIlluminant(&xy, L::IlluminantOf(23)), 0);
  EXPECT_NEAR(xy.x, 0.3128, 5e-5);
  EXPECT_NEAR(xy.y, 0.3292, 5e-5);
  ASSERT_EQ(VekZColorCIE::GetxyStandardIlluminant(&xy, L::IlluminantOf(17)), 0);
  EXPECT_NEAR(xy.x, 0.4476, 5e-5);
  EXPECT_NEAR(xy.y, 0.4074, 5e-5);
}

TEST(DngCalibration, UnitCalibrationAndRefusals) {
  VekZColorCIE::Init();
  // ColorMatrix = the inverse of the sRGB-primaries RGB-to-XYZ matrix for the illuminant's
  // white: the result is the unit matrix.
  _VEKZVECTOR2 white, srgb[3], srgbWhite;
  // This white must be that of source code 21, used in the call below, or the product would not be
  // the unit matrix. The white that comes with the sRGB primaries is not used.
  VekZColorCIE::GetxyStandardIlluminant(&white, STANDARD_ILLUMINANT_D65);
  VekZColorCIE::GetsRGB(srgb, &srgbWhite);
  _VEKZMATRIX3 toXYZ, fromXYZ;
  ASSERT_EQ(VekZColorCIE::CalcvRGB2XYZMatrix(&toXYZ, srgb, white), 0);
  ASSERT_EQ(VekZMatrix3(toXYZ).Rev(&fromXYZ), 0);
  VekZMatrix3 cm;
  // Copied with the indices swapped, for the same reason as in DngTransposed.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) cm(c, r) = VekZMatrix3(fromXYZ)(r, c);
  L::Calibration out;
  ASSERT_EQ(L::CalcColorMatrix(&out, cm, VekZMatrix3::m_unit, VekZMatrix3::m_unit, 21), 0);
  EXPECT_TRUE(out.matrixValid);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(out.matrix(r, c), r == c ? 1.0 : 0.0, 1e-9) << r << c;
  // The illuminant's white has equal red, green and blue in this space, so neither channel needs a
  // gain.
  EXPECT_NEAR(out.gainR, 1.0, 1e-9);
  EXPECT_NEAR(out.gainB, 1.0, 1e-9);
  EXPECT_TRUE(out.kelvinValid);
  EXPECT_NEAR(out.kelvin, 6500, 30);

  // A camera matrix that cannot be inverted: white balance written, matrix not.
  L::Calibration bad;
  // The second row is twice the first, so the determinant is zero.
  const double singular[9] = {1, 2, 3, 2, 4, 6, 1, 1, 1};
  EXPECT_EQ(L::CalcColorMatrix(&bad, DngTransposed(singular), VekZMatrix3::m_unit, VekZMatrix3::m_unit, 21), -1);
  // The gains do not depend on the inversion, so a caller has to look at the two flags and not
  // only at the status.
  EXPECT_TRUE(bad.wbValid);
  EXPECT_FALSE(bad.matrixValid);
}

TEST(DngCalibration, AgreesWithTheNumpyModel) {
  const char* python = "/usr/bin/python3";
  if (access(python, X_OK) != 0 ||
      std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") != 0) {
    TAVRIN_SKIP_OR_FAIL("numpy for /usr/bin/python3 is absent (Debian package python3-numpy)");
  }
  VekZColorCIE::Init();
  const double cms[][9] = {
      {0.6722, -0.0635, -0.0963, -0.4287, 1.2460, 0.2028, -0.0908, 0.2162, 0.5668},
      {0.7888, -0.1902, -0.1082, -0.4350, 1.2010, 0.2545, -0.0682, 0.1566, 0.6213},
      {0.8924, -0.2421, -0.0641, -0.3917, 1.1539, 0.2678, -0.0460, 0.1403, 0.6133},
  };
  // The last matrix has entries off the diagonal; a transposed matrix or a wrong order of
  // multiplication would show there.
  const double ccs[][9] = {
      {1, 0, 0, 0, 1, 0, 0, 0, 1},
      {1.02, 0, 0, 0, 0.99, 0, 0, 0, 1.03},
      {1, 0.01, 0, 0, 1, 0, 0, 0.02, 1},
  };
  const double abs[][9] = {
      {1, 0, 0, 0, 1, 0, 0, 0, 1},
      {1.1, 0, 0, 0, 1, 0, 0, 0, 0.9},
  };
  const int32_t sources[] = {21, 17, 23, 20};
  std::ostringstream input;
  // Seventeen significant digits carry a double through text unchanged, which the tolerance of
  // 1e-9 relies on.
  input.precision(17);
  struct Row {
    L::Calibration out;
  };
  std::vector<Row> ours;
  // 3 x 3 x 2 x 4 = 72 combinations. Results are stored in the order of the input lines, as the
  // model's answers are matched by position alone.
  for (const auto& cm : cms)
    for (const auto& cc : ccs)
      for (const auto& ab : abs)
        for (int32_t source : sources) {
          _VEKZVECTOR2 xy;
          // The model is given the chromaticity and not the source code, so the illuminant mapping
          // itself is not checked here.
          VekZColorCIE::GetxyStandardIlluminant(&xy, L::IlluminantOf(source));
          input << xy.x << " " << xy.y;
          // A line holds 2 + 27 numbers. The matrices are written row by row as listed above,
          // while the calibration gets them transposed.
          for (const double* m : {cm, cc, ab})
            for (int i = 0; i < 9; ++i) input << " " << m[i];
          input << "\n";
          Row row;
          ASSERT_EQ(L::CalcColorMatrix(&row.out, DngTransposed(cm), DngTransposed(cc), DngTransposed(ab), source), 0);
          ours.push_back(row);
        }
  // mkstemp replaces the X characters in place, so this must be a writable array.
  char path[] = "/tmp/dng_calibration_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = input.str();
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // The input is completely written and closed before the shell opens it for the model.
  close(fd);
  const std::string command = std::string(python) + " " + TAVRIN_SOURCE_DIR +
                              "/VekE/VEKE_Libraries/rawinput/tests/dng_calibration_model.py < " + path;
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  for (const Row& row : ours) {
    // Eleven numbers a row: the red gain, the blue gain and the nine matrix entries. The gains are
    // compared relative to their size, the matrix entries absolutely, since those may be near
    // zero.
    double v[11];
    for (double& x : v) ASSERT_EQ(fscanf(p, "%lf", &x), 1);
    EXPECT_NEAR(row.out.gainR, v[0], 1e-9 * std::fabs(v[0]));
    EXPECT_NEAR(row.out.gainB, v[1], 1e-9 * std::fabs(v[1]));
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(row.out.matrix(k / 3, k % 3), v[2 + k], 1e-9) << k;
  }
  // A model that ends with an error fails the test even if all its numbers were read.
  EXPECT_EQ(pclose(p), 0);
  unlink(path);
}

}  // namespace
