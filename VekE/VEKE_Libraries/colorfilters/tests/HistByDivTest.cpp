// Histograms by divided areas: the division of both histograms against the numpy model of its
// description (tests/model/hist_div_model.py), the cases that pin it down, the end bins and Init.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestCommands.h"
#include "TestFolders.h"
#include "TestSkip.h"
#include "VekEISScanHistByDiv.h"

namespace {

// The model's seven results for the values.
bool RunHistDivModel(const std::vector<double>& values, std::vector<double>* out) {
  static const std::string folder = tavrintest::MakeProcessFolder("/tmp/veke-histdiv-model-XXXXXX");
  const std::string in = folder + "/values";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
  bool ok = false;
  const std::string text = tavrintest::CommandOutput(std::string(tavrintest::NumpyPython()) + " '" + TAVRIN_SOURCE_DIR +
                                                         "/VekE/VEKE_Libraries/colorfilters/tests/model/hist_div_model.py' '" +
                                                         in + "'",
                                                     &ok);
  std::istringstream lines(text);
  out->clear();
  for (double v; lines >> v;) out->push_back(v);
  return ok && out->size() == 7;
}

void ExpectResults(const VekEISScanHistByDiv& h, bool red, const std::vector<double>& want) {
  EXPECT_DOUBLE_EQ(want[0], red ? h.GetDivR() : h.GetDivB());
  EXPECT_NEAR(want[1], red ? h.GetFirR() : h.GetFirB(), 1e-12);
  EXPECT_NEAR(want[2], red ? h.GetSecR() : h.GetSecB(), 1e-12);
  EXPECT_NEAR(want[3], red ? h.GetFirVarR() : h.GetFirVarB(), 1e-12);
  EXPECT_NEAR(want[4], red ? h.GetSecVarR() : h.GetSecVarB(), 1e-12);
  EXPECT_EQ(static_cast<int32_t>(want[5]), red ? h.GetFirCntR() : h.GetFirCntB());
  EXPECT_EQ(static_cast<int32_t>(want[6]), red ? h.GetSecCntR() : h.GetSecCntB());
}

// One value only, two clusters, a noisy mix and values at both ends: both histograms agree with
// the model, red and blue independently.
TEST(HistByDiv, MatchesTheModel) {
  if (tavrintest::NumpyPython() == nullptr) TAVRIN_SKIP_OR_FAIL("python3 with numpy (python3-numpy) is missing");
  std::mt19937 random(106);
  std::normal_distribution<double> low(0.3, 0.04), high(0.7, 0.05);
  std::vector<std::vector<double>> sets = {std::vector<double>(50, 0.25), {}, {0.0, 1.0, 1.0, 0.999, 0.5}};
  std::vector<double> clusters;
  for (int i = 0; i < 40; ++i) clusters.push_back(i % 2 ? 0.2 : 0.6);
  sets.push_back(clusters);
  std::vector<double> mix;
  for (int i = 0; i < 3000; ++i) mix.push_back(std::clamp(i % 3 ? low(random) : high(random), 0.0, 1.0));
  sets.push_back(mix);
  for (size_t s = 0; s < sets.size(); ++s) {
    SCOPED_TRACE(s);
    std::vector<double> want;
    ASSERT_TRUE(RunHistDivModel(sets[s], &want));
    VekEISScanHistByDiv h;
    for (double v : sets[s]) h.SetValueR(v);
    for (double v : sets[s]) h.SetValueB(v);
    h.Calc();
    ExpectResults(h, true, want);
    ExpectResults(h, false, want);
  }
}

// The described cases: one value 0.25 divides at 0.001 with everything in the upper class; two
// clusters at 0.2 and 0.6 divide at 0.201; 1.0 counts in bin 1000 (the upper class).
TEST(HistByDiv, DescribedCases) {
  VekEISScanHistByDiv h;
  for (int i = 0; i < 10; ++i) h.SetValueR(0.25);
  for (int i = 0; i < 10; ++i) h.SetValueB(i % 2 ? 0.2 : 0.6);
  h.Calc();
  EXPECT_DOUBLE_EQ(0.001, h.GetDivR());
  EXPECT_EQ(0, h.GetFirCntR());
  EXPECT_EQ(10, h.GetSecCntR());
  EXPECT_DOUBLE_EQ(0.25, h.GetSecR());
  EXPECT_NEAR(0, h.GetFirVarR(), 1e-15);
  EXPECT_NEAR(0, h.GetSecVarR(), 1e-15);
  EXPECT_DOUBLE_EQ(0.201, h.GetDivB());
  EXPECT_NEAR(0.2, h.GetFirB(), 1e-12);
  EXPECT_NEAR(0.6, h.GetSecB(), 1e-12);
  EXPECT_EQ(5, h.GetFirCntB());
  EXPECT_EQ(5, h.GetSecCntB());

  h.Init();
  EXPECT_EQ(0.0, h.GetDivR());
  EXPECT_EQ(0.0, h.GetSecR());
  EXPECT_EQ(0, h.GetSecCntR());
  EXPECT_EQ(0.0, h.GetSecB());
  h.SetValueR(1.0);
  EXPECT_EQ(1, h.m_HistR[1000]);
  h.Calc();
  EXPECT_EQ(0, h.GetFirCntR());
  EXPECT_EQ(1, h.GetSecCntR());
}

// Values outside 0..1 (a zero sample's ratio gone wrong, infinities, NaN) fall into the end
// bins instead of writing outside the histograms.
TEST(HistByDiv, OutOfRangeValuesFallIntoTheEndBins) {
  VekEISScanHistByDiv h;
  const double inf = std::numeric_limits<double>::infinity();
  for (double v : {-0.5, -inf, std::numeric_limits<double>::quiet_NaN(), -1e300}) h.SetValueR(v);
  for (double v : {1.0000001, 2.0, inf, 1e300}) h.SetValueB(v);
  EXPECT_EQ(4, h.m_HistR[0]);
  EXPECT_EQ(4, h.m_HistB[1000]);
  long total = 0;
  for (int32_t i = 0; i < VekEISScanHistByDiv::kBins; ++i) total += h.m_HistR[i] + h.m_HistB[i];
  EXPECT_EQ(8, total);
}

}  // namespace
