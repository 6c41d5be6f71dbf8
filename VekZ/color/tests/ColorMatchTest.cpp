// Fitting a colour profile to a scanned chart, and one chart to another.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "VekZColorChart.h"
#include "VekZColorMatch.h"
#include "VekZColorMatrix.h"
#include "VekZColorProfile.h"
#include "VekZStorageMemory.h"

namespace {

// Checks colour fitting on a synthetic chart whose right answer is known in advance. The fixture
// parses a 24-patch chart, and Scan then works backwards from the targets to the sums a camera
// with chosen gains and matrix would have recorded. ColorMatching reads that chart and writes
// balance, matrix and curves into a profile, which the tests compare with the chosen values. Scan
// has to run before any test edits single scan records, because it replaces the scans of all 24
// patches.
double MatchEl(const _VEKZMATRIX3& m, int r, int c) { return static_cast<const VekZMatrix3&>(m)(r, c); }

// A 6 x 4 chart: row 0 greys of 240, 200, 160, 120, 80, 40; the rest colours.
class ColorMatchFit : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string text =
        "ChartRect=0,0,700,500\nPatchCount=6,4\nPatchCenterTopLeft=50,50\nPatchCenterBottomRight=650,450\n"
        "PatchWidthHeight=20,20\n";
    // Greys fall from 240 at patch 0 to 40 at patch 5, so a lower index means a brighter grey; the
    // tests pick greys by this order.
    for (int c = 0; c < 6; ++c) text += "TargetColor=GRAY," + std::to_string(c) + ",0," + std::to_string(240 - 40 * c) + "\n";
    for (int r = 1; r < 4; ++r) {
      for (int c = 0; c < 6; ++c) {
        // Row-major index, the same one the tests use for patches and scans. Patch 6 gets 20 + 426
        // % 210 = 26, 25 + 318 % 190 = 153 and 20 + 222 % 200 = 42.
        const int i = r * 6 + c;
        text += "TargetColor=1," + std::to_string(c) + "," + std::to_string(r) + "," + std::to_string(20 + (i * 71) % 210) +
                "," + std::to_string(25 + (i * 53) % 190) + "," + std::to_string(20 + (i * 37) % 200) + "\n";
      }
    }
    VekZStorageMemBrowse view(text.data(), static_cast<uint32_t>(text.size()));
    ASSERT_EQ(chart.ReadFromTextFile(&view), 0);
    ASSERT_EQ(chart.GetColorPatchCount(), 24);
    estimator.SetIdenCnt(300);
    match.m_Estimator = &estimator;
    profile.SetEnvironment(1, 65535, nullptr, 100, 1, 1, 1);
  }
  // Scans whose sources are the targets through a camera: per-channel gains (blue, green,
  // red) after the inverse of M; measured flags who counts.
  void Scan(const VekZMatrix3& M, const double gains[3], const std::vector<bool>& measured) {
    VekZMatrix3 inverse;
    ASSERT_EQ(M.Rev(&inverse), 0);
    std::vector<VekZColorPatchScan> scans(24);
    for (int i = 0; i < 24; ++i) {
      VekZColorPatch p;
      chart.GetColorPatch(&p, i);
      scans[i].m_Patch = p;
      const VekZVector3 s = inverse.Mul({p.m_Color[0], p.m_Color[1], p.m_Color[2]});
      // A count of 0 alone marks the patch as unmeasured; its sums are still filled in below.
      scans[i].m_Count = measured[i] ? 100 : 0;
      // Sums are 100 times the mean, matching the count of 100. Dividing by the gain lets a
      // balance of exactly that gain, followed by M, lead back to the target.
      scans[i].m_Sum[0] = 100 * s.x / gains[0];
      scans[i].m_Sum[1] = 100 * s.y / gains[1];
      scans[i].m_Sum[2] = 100 * s.z / gains[2];
    }
    ASSERT_EQ(chart.SetColorPatchsScan(scans.data(), 24), 0);
  }
  VekZColorChart chart;
  // Declared before match, which keeps a pointer to it, so it is destroyed after match.
  VekZColorMatrix estimator;
  VekZColorMatch match;
  VekZColorProfile profile;
};

TEST_F(ColorMatchFit, RecoversBalanceAndMatrix) {
  VekZMatrix3 M;
  // Each row sums to 1, so the inverse leaves greys neutral and the gains can be read from them
  // whatever the matrix is.
  const double rows[3][3] = {{1.30, -0.20, -0.10}, {-0.15, 1.25, -0.10}, {0.05, -0.35, 1.30}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) M(r, c) = rows[r][c];
  const double gains[3] = {1.8, 1.25, 2.2};
  Scan(M, gains, std::vector<bool>(24, true));
  ASSERT_EQ(match.ColorMatching(&profile, chart, 0, 65535, -1, 0), 0);
  // Balance: blue r0 g, green g, red r2 g.
  EXPECT_NEAR(profile.m_LinearBalance[0], 1.8, 1e-9);
  // Grey 200 measures 111.1, 160 and 90.9. Green gives 200 / 160 = 1.25, and blue gives 160 /
  // 111.1 = 1.44 times 1.25 = 1.8.
  EXPECT_NEAR(profile.m_LinearBalance[1], 1.25, 1e-9);
  EXPECT_NEAR(profile.m_LinearBalance[2], 2.2, 1e-9);
  // The matrix comes from a search, so its tolerance is far wider than that of the directly
  // computed gains.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(MatchEl(profile.m_LinearMatrix, r, c), M(r, c), 1e-3);
  EXPECT_LT(match.m_Error, 0.05);
  EXPECT_EQ(profile.m_NonLinear.HasCurves(), false);
}

TEST_F(ColorMatchFit, EdgeCases) {
  const double gains[3] = {1.5, 1.0, 2.0};
  const VekZMatrix3 unit = VekZMatrix3::m_unit;
  struct Case {
    const char* name;
    std::vector<int> measured;  // patches with a valid measurement
    int16_t status;
    double green;               // expected green gain after a success
  };
  std::vector<int> greys = {0, 1, 2, 3, 4, 5};
  const Case cases[] = {
      {"nothing measured", {}, 0, 1.0},
      {"greys only: the second brightest is the reference", greys, 0, 1.0},
      {"one grey: it is the reference", {3}, 0, 1.0},
      {"two colours", {0, 7, 8}, -1, 0},
  };
  for (const Case& k : cases) {
    std::vector<bool> m(24, false);
    for (int i : k.measured) m[i] = true;
    Scan(unit, gains, m);
    VekZColorProfile p;
    p.SetEnvironment(1, 65535, nullptr, 100, 1, 1, 1);
    // A marker that none of the expected gains equals, so a failed call that still wrote the green
    // balance would show.
    const double before = 0.77;
    p.SetLinear(nullptr, nullptr, nullptr, &before);
    EXPECT_EQ(match.ColorMatching(&p, chart, 0, 65535, 100, 0), k.status) << k.name;
    if (k.status != 0) {
      EXPECT_EQ(p.m_LinearBalance[1], before) << k.name;  // unchanged
      continue;
    }
    EXPECT_NEAR(p.m_LinearBalance[1], k.green, 1e-9) << k.name;
    // Compared exactly: without measured colours the result has to be the unit matrix itself, not
    // a close fit.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(MatchEl(p.m_LinearMatrix, r, c), r == c ? 1 : 0) << k.name;
    if (!k.measured.empty()) {
      EXPECT_NEAR(p.m_LinearBalance[0], 1.5, 1e-9) << k.name;
      EXPECT_NEAR(p.m_LinearBalance[2], 2.0, 1e-9) << k.name;
    } else {
      EXPECT_EQ(p.m_LinearBalance[0], 1.0);
    }
  }
  // A chart without patches is an error, unlike a chart whose patches are all unmeasured, which
  // succeeds with neutral values.
  VekZColorChart empty;
  EXPECT_EQ(match.ColorMatching(&profile, empty, 0, 65535, 100, 0), -1);
}

TEST_F(ColorMatchFit, DarkReferenceKeepsFactorsOne) {
  const double gains[3] = {1.5, 1.0, 2.0};
  std::vector<bool> m(24, false);
  m[0] = m[5] = true;  // brightest 240 and the reference 40
  Scan(VekZMatrix3::m_unit, gains, m);
  // The reference's measured blue falls below 1.0.
  chart.m_Scans[5].m_Sum[0] = 50;
  ASSERT_EQ(match.ColorMatching(&profile, chart, 0, 65535, 100, 0), 0);
  // The blue mean is 50 / 100 = 0.5. Dividing by it would give a gain of 40 / 0.5 = 80; the
  // expected result is 1.0, with the call still succeeding.
  EXPECT_EQ(profile.m_LinearBalance[0], 1.0);
  EXPECT_EQ(profile.m_LinearBalance[1], 1.0);
}

TEST_F(ColorMatchFit, CurvesThroughTheGreys) {
  const double gains[3] = {1.0, 1.0, 1.0};
  std::vector<bool> m(24, false);
  m[2] = true;
  Scan(VekZMatrix3::m_unit, gains, m);
  ASSERT_EQ(match.ColorMatching(&profile, chart, 1, 65535, 100, 1), 0);
  EXPECT_FALSE(profile.m_NonLinear.HasCurves());  // one grey: no curves, no offset
  for (int i = 0; i < 6; ++i) m[i] = true;
  Scan(VekZMatrix3::m_unit, gains, m);
  ASSERT_EQ(match.ColorMatching(&profile, chart, 1, 65535, 100, 0), 0);
  EXPECT_TRUE(profile.m_NonLinear.HasCurves());
  // One curve point for each measured grey.
  EXPECT_EQ(profile.m_NonLinear.m_LineG.GetCount(), 6);
}

TEST_F(ColorMatchFit, BlackOffsetCurve) {
  // Greys measured with a pedestal: source = target / 2 + 10, so target = 2 source - 20.
  const double gains[3] = {1.0, 1.0, 1.0};
  std::vector<bool> m(24, false);
  for (int i = 0; i < 6; ++i) m[i] = true;
  Scan(VekZMatrix3::m_unit, gains, m);
  for (int i = 0; i < 6; ++i) {
    // Overwrites only the sums, keeping the counts from Scan. Target 200 now measures 110 and
    // target 160 measures 90.
    for (int c = 0; c < 3; ++c) chart.m_Scans[i].m_Sum[c] = 100 * (chart.m_Patches[i].m_Color[c] / 2 + 10);
  }
  ASSERT_EQ(match.ColorMatching(&profile, chart, 0, 65535, 100, 1), 0);
  // The gain is the slope between greys, (200 - 160) / (110 - 90) = 2, not the plain ratio 200 /
  // 110. The pedestal of 10 becomes 20 after this gain, which is the offset the curve has to
  // remove.
  EXPECT_NEAR(profile.m_LinearBalance[1], 2.0, 1e-9);
  ASSERT_TRUE(profile.m_AfterNonLinear0.HasCurves());
  // Values up to the offset become 0; full scale stays.
  const _VEKZVECTOR3 low = profile.m_AfterNonLinear0.Convert({20, 20, 20});
  const _VEKZVECTOR3 high = profile.m_AfterNonLinear0.Convert({65535, 65535, 65535});
  EXPECT_NEAR(low.y, 0, 1e-6);
  EXPECT_NEAR(high.y, 65535, 1e-6);
}

TEST_F(ColorMatchFit, ChartAgainstChart) {
  VekZMatrix3 M;
  const double rows[3][3] = {{1.1, -0.05, -0.05}, {-0.1, 1.2, -0.1}, {0.0, -0.2, 1.2}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) M(r, c) = rows[r][c];
  const double gains[3] = {1.0, 1.0, 1.0};
  Scan(M, gains, std::vector<bool>(24, true));
  // The second device measures the chart's own targets.
  VekZColorChart second(chart);
  for (int i = 0; i < 24; ++i) {
    for (int c = 0; c < 3; ++c) second.m_Scans[i].m_Sum[c] = 100 * chart.m_Patches[i].m_Color[c];
  }
  // Patch 9 stays measured in the first chart, so the pair has to be dropped on the second chart's
  // count alone.
  second.m_Scans[9].m_Count = 0;
  second.m_Scans[9].m_Sum[0] = 1e9;  // left out: would spoil the fit
  ASSERT_EQ(match.ColorMatching(&profile, chart, second, 0, 65535, 100), 0);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(MatchEl(profile.m_LinearMatrix, r, c), M(r, c), 1e-3);
  // A second chart with fewer records.
  VekZColorChart shorter(second);
  // Records are paired by index, so 23 against 24 is refused rather than fitted on the 23 they
  // share.
  ASSERT_EQ(shorter.SetColorPatchsScan(second.m_Scans.GetPtr(), 23), 0);
  EXPECT_EQ(match.ColorMatching(&profile, chart, shorter, 0, 65535, 100), -1);
}

}  // namespace
