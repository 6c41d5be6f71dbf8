// The develop plan of the maker's read fuzzer: the plan the seeds were made with for the former
// develop maps to the develop record of the default settings, and every plan byte asks for a
// reduction the reduced chain's demosaic accepts and a part of one of the four sides.
#include <gtest/gtest.h>

#include <set>

#include "../fuzz/ReadFuzzPlan.h"
#include "VekBRawReadParam.h"
#include "VekEISDevelopDemosaicHalfBL.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekZObjContainer.h"

namespace {

VekBRawReadParam ReadFuzzRecordOf(const VekEVelmorDevelopParameter& settings) {
  VekBRawReadParam record;
  // As the raw-file reader through a manager maps them: the second colour set, corrections on.
  EXPECT_EQ(VekEVelmor::CnvVRWParam2RawParam(&record, &settings, 0, 1, 1, nullptr), 0);
  return record;
}

TEST(ReadFuzzPlan, TheFormerDevelopsPlanGivesTheDefaultRecord) {
  const makerfuzz::DevelopPlan plan(0x3F);
  EXPECT_EQ(plan.side, 24);
  VekEVelmorDevelopParameter planned;
  plan.Apply(&planned);
  const VekEVelmorDevelopParameter defaults;
  EXPECT_TRUE(ReadFuzzRecordOf(planned) == ReadFuzzRecordOf(defaults));
  // A plan of another develop gives another record: the comparison above can fail.
  VekEVelmorDevelopParameter reduced;
  makerfuzz::DevelopPlan(0x3E).Apply(&reduced);
  EXPECT_FALSE(ReadFuzzRecordOf(reduced) == ReadFuzzRecordOf(defaults));
}

TEST(ReadFuzzPlan, EveryPlanIsADevelopTheChainCanBuild) {
  VekZObjContainer<VekEImageServer> demosaic(new VekEISDevelopDemosaicHalfBL());
  std::set<int32_t> reductions;
  std::set<int32_t> sides;
  int fullSize = 0;
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const makerfuzz::DevelopPlan plan(static_cast<uint8_t>(byte));
    reductions.insert(plan.reduction);
    sides.insert(plan.side);
    if (plan.reduction == 1)
      ++fullSize;
    else
      EXPECT_EQ(demosaic.PeekContents()->SetPyramid(plan.reduction), 0);
  }
  EXPECT_EQ(reductions, (std::set<int32_t>{1, 2, 4, 6, 8, 10, 12, 14}));
  EXPECT_EQ(sides, (std::set<int32_t>{1, 3, 8, 24}));
  // Most inputs take the reduced chain; the full-size one stays reachable.
  EXPECT_EQ(fullSize, 32);
}

}  // namespace
