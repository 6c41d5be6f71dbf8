// Colour-matching matrices of a simulated camera and the under-water reports.
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SpectralTestSupport.h"
#include "VekZColorChart.h"
#include "VekZColorSpectre.h"
#include "VekZMatrix3.h"

namespace {

// Splits on newline characters only: a final newline adds no extra entry, blank lines in the
// middle count as empty entries, and empty text gives an empty vector. The line counts expected
// below rely on this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(SpectreMatching, SimulatedCameraRepeatsAndKeepsTheChart) {
  const VekZColorChart chart = spectraltest::MakeColorChecker();
  VekZColorSpectreObject camera[3];
  spectraltest::MakeCamera(camera);
  VekZColorSpectreLight d50;
  ASSERT_EQ(d50.SetStandardIlluminant(STANDARD_ILLUMINANT_D50, 380, 780, 5), 0);
  _VEKZMATRIX3 m1, m2;
  // The estimates start at -1 so that the check for a value above 0 cannot pass on an output that
  // was never written. The white balance outputs go in the order r, b, g.
  double r1 = 0, b1 = 0, g1 = 0, e1 = -1, r2 = 0, b2 = 0, g2 = 0, e2 = -1;
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcColorMatchingMatrix(&m1, &r1, &b1, &g1, &e1, chart, camera, d50), 0);
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcColorMatchingMatrix(&m2, &r2, &b2, &g2, &e2, chart, camera, d50), 0);
  // Compared exactly, without a tolerance: both calls get the same inputs, so even a last-digit
  // difference would show state carried over from the first call.
  for (int k = 0; k < 9; ++k) EXPECT_EQ(VekZMatrix3(m1).At(k), VekZMatrix3(m2).At(k)) << k;
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(b1, b2);
  EXPECT_EQ(g1, g2);
  EXPECT_EQ(e1, e2);
  EXPECT_GT(e1, 0);
  // Each output's coefficients sum to 1.
  const VekZMatrix3 m(m1);
  // With a row sum of 1 an equal triple stays equal: (0.5, 0.5, 0.5) gives 0.5 in each output. The
  // tolerance only absorbs rounding.
  for (int r = 0; r < 3; ++r) EXPECT_NEAR(m(r, 0) + m(r, 1) + m(r, 2), 1.0, 1e-9) << r;
  // The caller's chart keeps its (empty) scans.
  EXPECT_EQ(chart.GetColorPatchScanCount(), 0);
}

TEST(SpectreMatching, RefusedCharts) {
  VekZColorSpectreObject camera[3];
  spectraltest::MakeCamera(camera);
  VekZColorSpectreLight d65;
  ASSERT_EQ(d65.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380, 780, 5), 0);
  VekZColorChart small;
  // 23 patches are one short of the 24 of a standard ColorChecker, which is enough for the chart
  // to be refused.
  small.m_Patches.NewFunc(23, 1);
  // 7 is a marker value: both refused calls below have to leave the caller's output as it was.
  double wbr = 7;
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcColorMatchingMatrix(nullptr, &wbr, nullptr, nullptr, nullptr, small,
                                                                    camera, d65),
            -1);
  EXPECT_EQ(wbr, 7);
  const VekZColorChart chart = spectraltest::MakeColorChecker();
  // The full chart works with a simulated camera, but this form gets neither camera nor light, and
  // the chart brings no scans of its own.
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcColorMatchingMatrix(nullptr, &wbr, nullptr, nullptr, nullptr, chart),
            -1);
  EXPECT_EQ(wbr, 7);
  // The simulating report fails before its header: the text keeps its content.
  VekZStringEx2 text;
  text = "kept";
  EXPECT_EQ(VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrix(&text, small, camera), -1);
  EXPECT_STREQ(static_cast<const char*>(text), "kept");
}

TEST(SpectreUnderWaterReport, TabulatedMembers) {
  using F = int16_t (*)(VekZStringEx2*);
  const struct {
    F member;
    // Two header lines, four for the surface and four for each further step: 42 is 6 + 9 * 4, 58
    // is 6 + 13 * 4 and 66 is 6 + 15 * 4.
    size_t lines;
  } cases[] = {
      {&VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrixD200_01, 58},
      {&VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrixD200_02, 58},
      {&VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrixD200_03, 58},
      {&VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrixD200_04, 58},
      {&VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrixD200_05, 42},
      {&VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrixD200_06, 58},
      {&VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrix720SW_01, 42},
      {&VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrixS2Pro_01, 42},
      {&VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrixKissX_01, 66},
      {&VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrixKissX_02, 66},
  };
  for (const auto& c : cases) {
    VekZStringEx2 text;
    // The report has to replace earlier text, not append to it; otherwise the first line would not
    // be the header.
    text = "old content";
    // A failing member ends the whole test here, so the cases after it are not run.
    ASSERT_EQ(c.member(&text), 0);
    const auto lines = Lines(static_cast<const char*>(text));
    EXPECT_EQ(lines.size(), c.lines);
    EXPECT_EQ(lines[0], ",Depth,GF,WBR,WBB,EstimateVal,WBR on sRGB,WBB on sRGB,,WhitePoint");
    EXPECT_EQ(lines[1], ",RAW->sRGB Matrix,,,,sRGB->sRGB Matrix,,,,sRGB corner vector,");
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(lines[2].rfind("Surface,NA,", 0), 0u);
  }
  VekZStringEx2 s2pro;
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrixS2Pro_01(&s2pro), 0);
  const auto lines = Lines(static_cast<const char*>(s2pro));
  EXPECT_EQ(lines[2], "Surface,NA,1.666242,1.585640");
  EXPECT_EQ(lines[3], "MatrixR=,11.927984,-0.210459,-0.200449");
  // The depth is padded to four characters: three spaces and a 2 here, a space and 100 in the D200
  // report.
  EXPECT_EQ(lines[6].rfind(",   2,NA,", 0), 0u) << lines[6];
}

TEST(SpectreUnderWaterReport, WorkedFirstStepOfD200) {
  VekZStringEx2 text;
  ASSERT_EQ(VekZColorSpectreBasicFunctions::CalcUnderWaterColorMatchingMatrixD200_01(&text), 0);
  const auto lines = Lines(static_cast<const char*>(text));
  // Stops the test before the indexing below, which reads up to lines[9], could run past the end.
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[2], "Surface,NA,1.938555,1.314693");
  EXPECT_EQ(lines[3], "MatrixR=,1.608672,-0.275344,-0.333328");
  EXPECT_EQ(lines[4], "MatrixG=,-0.202245,1.768061,-0.565816");
  EXPECT_EQ(lines[5], "MatrixB=,-0.115252,-0.120754,1.236006");
  // Read against the first header line: depth 100, GF NA, WBR 2.537552, WBB 1.154496, no estimate,
  // then 1.688592 and 0.810202 as the balance on sRGB, an empty column and the two white point
  // values.
  EXPECT_EQ(lines[6], ", 100,NA,2.537552,1.154496,NA,1.688592,0.810202,,0.269588,0.304125");
  // Empty columns separate the three groups named by the second header line: the RAW matrix row,
  // the sRGB matrix row and the corner vector. Printed rows sum to 1 only up to rounding: 1.797909
  // - 0.628887 - 0.169021 is 1.000001.
  EXPECT_EQ(lines[7], "MatrixR=,1.797909,-0.628887,-0.169021,,1.100742,-0.178932,0.078191,,0.738152,0.322343");
  EXPECT_EQ(lines[8], "MatrixG=,-0.074031,1.483091,-0.409060,,0.067037,0.854614,0.078349,,0.297306,0.545922");
  EXPECT_EQ(lines[9], "MatrixB=,-0.020820,-0.270710,1.291530,,0.050982,-0.075219,1.024237,,0.072540,-0.054441");
}
