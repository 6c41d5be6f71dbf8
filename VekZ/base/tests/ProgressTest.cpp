// Progress: percentages reported while running and at the end, masking, and the divider
// that mixes two runs into its parent.
#include <gtest/gtest.h>

#include <vector>

#include "VekZProgress.h"

namespace {
// Keeps each percentage the base class hands to SetPos, in order, so a test can compare the whole
// sequence and notice a repeated or missing report.
class Recorder : public VekZProgress {
 public:
  void SetPos(int32_t percent) override { seen.push_back(percent); }
  std::vector<int32_t> seen;
};
}  // namespace

TEST(Progress, ReportsOnlyChangesBetweenOneAndNinetyNine) {
  Recorder p;
  EXPECT_EQ(-1, p.Progress(1, 0)) << "no run yet";
  EXPECT_EQ(-1, p.EndProgress());
  ASSERT_EQ(0, p.StartProgress(200));
  EXPECT_EQ(0, p.Progress(1, 0));    // 0.5 % is raised to 1
  EXPECT_EQ(0, p.Progress(2, 0));    // still 1
  EXPECT_EQ(0, p.Progress(0, 1));    // a relative step of 0 changes nothing
  EXPECT_EQ(0, p.Progress(100, 1));  // 102 of 200
  EXPECT_EQ(0, p.Progress(200, 0));  // held at 99
  EXPECT_EQ(0, p.EndProgress());
  // Seven calls give five reports: the start gives 0, repeats are dropped, 102 of 200 gives 51,
  // the full count is held at 99, and only EndProgress gives 100.
  EXPECT_EQ((std::vector<int32_t>{0, 1, 51, 99, 100}), p.seen);
  EXPECT_FALSE(p.IsRunning());
}

TEST(Progress, ZeroTotalModifyAndRestart) {
  Recorder p;
  // With a total of zero no percentage can be formed, so the step in between reports nothing.
  p.StartProgress(0);
  p.Progress(5, 0);
  p.EndProgress();
  EXPECT_EQ((std::vector<int32_t>{0, 100}), p.seen);

  p.seen.clear();
  p.StartProgress(10);
  p.Progress(5, 0);
  // The second argument 1 adds to the total while the count stays 5, so the percentage falls from
  // 50 to 25.
  EXPECT_EQ(0, p.ModifyProgress(10, 1));  // 5 of 20
  p.StartProgress(4);                     // ends the old run first
  EXPECT_EQ((std::vector<int32_t>{0, 50, 25, 100, 0}), p.seen);
  EXPECT_EQ(4, p.GetTotalCount());
  EXPECT_EQ(0, p.GetCount());
}

TEST(Progress, MaskedOperationsDoNothing) {
  Recorder p;
  // Masked calls still return 0, so a caller cannot tell from the status that nothing was
  // reported.
  EXPECT_EQ(0, p.Mask());
  EXPECT_EQ(0, p.StartProgress(10));
  EXPECT_EQ(0, p.Progress(5, 0));
  EXPECT_EQ(0, p.EndProgress());
  EXPECT_TRUE(p.seen.empty());
  EXPECT_EQ(0, p.Unmask());
  EXPECT_EQ(0, p.StartProgress(10));
  EXPECT_EQ((std::vector<int32_t>{0}), p.seen);
}

TEST(ProgressDivide, MixesItsRunsIntoTheParent) {
  Recorder parent;
  VekZProgressDivide d;
  EXPECT_EQ(-1, d.EndProgress2());
  EXPECT_EQ(0, d.StartProgress2(&parent, 100));
  d.StartProgress(100);
  d.Progress(40, 0);
  // The divider holds two runs, its own at 40 percent and the second at 61, each weighted by one
  // half.
  d.Progress2(61, 0);
  ASSERT_FALSE(parent.seen.empty());
  EXPECT_EQ(51, parent.seen.back()) << "0.5 * 40 + 0.5 * 61 = 50.5 rounds up";
  parent.SetCancel(1);
  EXPECT_EQ(1, d.IsCancel());
  // Ending the second run also lets go of the parent, so the parent's cancel flag is no longer
  // seen.
  EXPECT_EQ(0, d.EndProgress2());
  EXPECT_EQ(nullptr, d.GetParent());
  EXPECT_EQ(0, d.IsCancel());

  d.SetProgressFact2(2.0);
  EXPECT_EQ(1.0, d.GetProgressFact2());
  d.SetProgressFact2(-1.0);
  EXPECT_EQ(0.0, d.GetProgressFact2());
}

TEST(ProgressDivide, MaskedParentHearsNothing) {
  Recorder parent;
  parent.Mask();
  VekZProgressDivide d;
  d.StartProgress2(&parent, 10);
  d.Progress2(5, 0);
  EXPECT_TRUE(parent.seen.empty());
  parent.Unmask();
  // The divider's own run was never started and adds nothing: 8 of 10 is 80 percent, and half of
  // that is 40.
  d.Progress2(8, 0);
  EXPECT_EQ((std::vector<int32_t>{40}), parent.seen);
}
