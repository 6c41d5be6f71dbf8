// White balance, brightness and colour matrix from develop parameters and raw information.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "VekEDevelopISManager.h"
#include "VekERawInfo.h"
#include "TestSkip.h"

using M = VekEDevelopISManager;

namespace {

// The method is a plain int32_t cast to the enum, so the tables can also pass numbers that are
// refused, such as -1 or 30. The gains go in by pointer along with the method; whether the record
// keeps them depends on that method.
VekBRawReadParam WBParam(int32_t method, double r, double b) {
  VekBRawReadParam param;
  param.SetWhiteBalance(static_cast<VekBRawReadParam::_WB_METHOD>(method), &r, &b, nullptr, nullptr);
  return param;
}

// A raw information with as-shot gains (1.8, 1.4) and presets k: (1 + k / 10, 2 - k / 10),
// preset 1 (cloudy) set to (2.0, 1.5) and preset 10 left invalid.
VekERawInfo CalcRawInfo() {
  VekERawInfo info;
  info.m_AsShotWB.m_bValid = 1;
  info.m_AsShotWB.m_GainR = 1.8;
  info.m_AsShotWB.m_GainB = 1.4;
  // The loop stops at 9, so preset 10 keeps its constructed state. Each preset gets a different
  // pair, for example preset 7 (1.7, 1.3), so a wrong preset index shows up in the result.
  for (int k = 0; k < 10; ++k) {
    info.m_WBPreset[k].m_WB.m_bValid = 1;
    info.m_WBPreset[k].m_WB.m_GainR = 1.0 + k / 10.0;
    info.m_WBPreset[k].m_WB.m_GainB = 2.0 - k / 10.0;
  }
  info.m_WBPreset[1].m_WB.m_GainR = 2.0;
  info.m_WBPreset[1].m_WB.m_GainB = 1.5;
  info.m_bDevelopGainValid = 1;
  info.m_DevelopGain = 1.6;
  return info;
}

// Each row builds a record with user gains (1.1, 0.9) and compares CalcWB's status and pair with
// the table, with or without the raw information.
TEST(DevelopISManagerCalc, WhiteBalanceEveryMethod) {
  const VekERawInfo info = CalcRawInfo();
  struct Row {
    int32_t method;
    bool withInfo;
    int16_t status;
    double r, b;
  };
  // An odd method from 3 to 25 is its even or as-shot neighbour times the user's gains: 13 gives
  // 2.0 * 1.1 = 2.2 and 1.5 * 0.9 = 1.35. Methods 10 to 25 step through presets 0 to 7, two
  // numbers per preset; 4 and 5 use preset 8, 26 and 27 preset 9. Without raw information 1 falls
  // back to unit gains and 3 to the user's gains alone, but 4 fails. The zeros in failing rows are
  // not compared.
  const Row rows[] = {
      {0, true, 0, 1.0, 1.0},       {1, true, 0, 1.8, 1.4},      {1, false, 0, 1.0, 1.0},
      {2, true, 0, 1.1, 0.9},       {3, true, 0, 1.98, 1.26},    {3, false, 0, 1.1, 0.9},
      {4, true, 0, 1.8, 1.2},       {4, false, -1, 0, 0},        {5, true, 0, 1.98, 1.08},
      {6, true, -1, 0, 0},          {9, true, -1, 0, 0},         {10, true, 0, 1.0, 2.0},
      {12, true, 0, 2.0, 1.5},      {13, true, 0, 2.2, 1.35},    {24, true, 0, 1.7, 1.3},
      {25, true, 0, 1.87, 1.17},    {26, true, 0, 1.9, 1.1},     {27, true, 0, 1.9, 1.1},
      {28, true, -1, 0, 0},         {29, true, -1, 0, 0},        {30, true, -1, 0, 0},
      {-1, true, -1, 0, 0},
  };
  // The record keeps the user's gains only for the methods it counts as gain methods (2, 3,
  // 5 and the odd 11 to 25); for 27 it holds 1.0, so the preset comes out unchanged.
  for (const Row& r : rows) {
    const VekBRawReadParam param = WBParam(r.method, 1.1, 0.9);
    // If the record changed the method, CalcWB would be tested on a different one than the row
    // names, so such a row is reported and passed over.
    if (param.GetWhiteBalance(nullptr, nullptr, nullptr, nullptr) != r.method) {
      ADD_FAILURE() << "the record does not keep white-balance method " << r.method;
      continue;
    }
    // No row expects -7, so a failing call that touches either output is noticed.
    double gr = -7.0, gb = -7.0;
    EXPECT_EQ(M::CalcWB(&gr, &gb, &param, r.withInfo ? &info : nullptr), r.status) << r.method;
    if (r.status == 0) {
      EXPECT_NEAR(gr, r.r, 1e-12) << r.method;
      EXPECT_NEAR(gb, r.b, 1e-12) << r.method;
    } else {
      EXPECT_EQ(gr, -7.0) << "outputs written on failure, method " << r.method;
    }
  }
}

TEST(DevelopISManagerCalc, BrightnessEveryMethod) {
  const VekERawInfo info = CalcRawInfo();
  struct Row {
    int32_t method;
    bool withInfo;
    int16_t status;
    double gain, requested, exposure;
  };
  // The total gain is requested times exposure: method 3 gives 2.0 * 1.6 = 3.2. Without raw
  // information the exposure part is 1.0 and the call still succeeds.
  const Row rows[] = {{0, true, 0, 1.0, 1.0, 1.0}, {1, true, 0, 1.6, 1.0, 1.6}, {1, false, 0, 1.0, 1.0, 1.0},
                      {2, true, 0, 2.0, 2.0, 1.0}, {3, true, 0, 3.2, 2.0, 1.6}, {3, false, 0, 2.0, 2.0, 1.0}};
  for (const Row& r : rows) {
    VekBRawReadParam param;
    // Every row hands over 2.0, so the requested gain of 1.0 expected for methods 0 and 1 shows
    // that they ignore it.
    const double u = 2.0;
    param.SetBrightness(static_cast<VekBRawReadParam::_BRIGHTNESS_METHOD>(r.method), &u, nullptr);
    double g = 0, q = 0, e = 0;
    EXPECT_EQ(M::CalcBrightness(&g, &q, &e, &param, r.withInfo ? &info : nullptr), r.status) << r.method;
    EXPECT_NEAR(g, r.gain, 1e-12) << r.method;
    EXPECT_NEAR(q, r.requested, 1e-12) << r.method;
    EXPECT_NEAR(e, r.exposure, 1e-12) << r.method;
  }
}

// The product H·M computed by numpy, row-major; empty when numpy is absent.
std::string NumpyProduct(const double* h, const double* m) {
  // std::to_string writes six decimals, so the factors must be exact within that, as 0.0625 and
  // 1.4375 are; finer values would be rounded and miss the 1e-10 tolerance. The script uses single
  // quotes only, because the shell command wraps it in double quotes.
  std::string script = "import numpy as n; h=n.array([";
  for (int i = 0; i < 9; ++i) script += std::to_string(h[i]) + (i < 8 ? "," : "");
  script += "]).reshape(3,3); m=n.array([";
  for (int i = 0; i < 9; ++i) script += std::to_string(m[i]) + (i < 8 ? "," : "");
  script += "]).reshape(3,3); print(' '.join('%.12g' % v for v in (h @ m).flatten()))";
  const std::string command = "/usr/bin/python3 -c \"" + script + "\" 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return "";
  char line[512] = {};
  // When python or numpy is absent, stderr is discarded and no line arrives, which yields the
  // empty string the caller tests for.
  const bool read = fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  return read ? line : "";
}

// v[j] is column j and x, y, z are its rows 0, 1, 2, so At takes (row, column) like the row-major
// arrays.
double At(const _VEKZMATRIX3& m, int i, int j) { return i == 0 ? m.v[j].x : i == 1 ? m.v[j].y : m.v[j].z; }

TEST(DevelopISManagerCalc, MatrixMethods) {
  VekERawInfo info;
  const double h[9] = {1.5, -0.25, -0.25, -0.125, 1.25, -0.125, 0.0625, -0.5, 1.4375};
  const double j[9] = {0.9, 0.05, 0.05, 0.1, 0.8, 0.1, 0.0, 0.2, 0.8};
  for (int i = 0; i < 9; ++i) {
    info.m_CM[7].m_Matrix[i] = h[i];
    info.m_CM[9].m_Matrix[i] = j[i];
  }
  info.m_CM[7].m_bValid = 1;
  info.m_CM[9].m_bValid = 1;
  // M in row-major order, given to the record as columns.
  const double mRows[9] = {1.1, 0.2, -0.3, 0.0, 0.9, 0.1, -0.2, 0.3, 1.2};
  _VEKZMATRIX3 m{};
  // Column 0 becomes (1.1, 0.0, -0.2). M is not symmetric, so swapping rows and columns would
  // change the results below.
  for (int c = 0; c < 3; ++c) m.v[c] = _VEKZVECTOR3{mRows[c], mRows[3 + c], mRows[6 + c]};
  const double gamma = 1.25;

  // Each call starts from a fresh record, while out, g and cs keep their values between calls. The
  // pointers are passed on unchanged, so null outputs can be tried too.
  auto run = [&](int32_t method, const VekERawInfo* raw, _VEKZMATRIX3* out, double* g,
                 VekEImageTypeDefine::_COLORSPACE* cs) {
    VekBRawReadParam param;
    param.SetColorSpace(static_cast<VekBRawReadParam::_COLOR_SPACE>(method), &m, &gamma, nullptr, nullptr);
    return M::CalcMatrix(out, g, cs, &param, raw);
  };
  _VEKZMATRIX3 out{};
  double g = 0;
  VekEImageTypeDefine::_COLORSPACE cs{};

  // 12: J as it is, whatever M holds.
  ASSERT_EQ(run(12, &info, &out, &g, &cs), 0);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(At(out, r, c), j[r * 3 + c]);
  EXPECT_DOUBLE_EQ(g, 2.2);
  EXPECT_EQ(cs, 2);

  // 101: H·M and 2.2 times the record's gamma, against numpy.
  ASSERT_EQ(run(101, &info, &out, &g, &cs), 0);
  EXPECT_DOUBLE_EQ(g, 2.2 * gamma);
  EXPECT_EQ(cs, 0);
  // The order of the factors matters: element (0, 0) of H·M is 1.65 + 0.05 = 1.70, whereas M·H
  // would give 1.60625.
  const std::string product = NumpyProduct(h, mRows);
  if (product.empty()) {
    TAVRIN_SKIP_OR_FAIL("numpy is absent (Debian package python3-numpy)");
  }
  double expected[9];
  ASSERT_EQ(std::sscanf(product.c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf %lf", &expected[0], &expected[1],
                        &expected[2], &expected[3], &expected[4], &expected[5], &expected[6], &expected[7],
                        &expected[8]),
            9);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(At(out, r, c), expected[r * 3 + c], 1e-10) << r << "," << c;

  // 500 without B: identity, 2.2, no colour space; 101 without H fails; nulls skipped.
  ASSERT_EQ(run(500, &info, &out, &g, &cs), 0);
  // out still holds H·M from the previous run, so this passes only if the identity is really
  // written.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(At(out, r, c), r == c ? 1.0 : 0.0);
  EXPECT_EQ(cs, -1);
  EXPECT_EQ(run(101, nullptr, &out, &g, &cs), -1);
  EXPECT_EQ(run(11, &info, &out, &g, &cs), -1);  // I is not valid
  EXPECT_EQ(run(0, nullptr, nullptr, &g, nullptr), 0);
  EXPECT_DOUBLE_EQ(g, 1.0);  // the record's gamma, which it sets to 1 for method 0
  EXPECT_EQ(run(2, nullptr, &out, nullptr, &cs), 0);
  // Row 0, column 2 is -0.3 in M but -0.2 in its transpose, so this one element also checks the
  // orientation.
  EXPECT_DOUBLE_EQ(At(out, 0, 2), -0.3);
  EXPECT_EQ(run(7, &info, &out, &g, &cs), -1);
}

}  // namespace
