// The BV20 demosaic stage over the shared BV2 developer, and the developer object's
// learning cycle, files and whole-image operations.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "BV2SupportForTests.h"
#include "DemosaicModel.h"
#include "DemosaicTestSupport.h"
#include "VekEISDevelopDemosaicBL.h"
#include "VekEISDevelopDemosaicBV20.h"

namespace {

using T = VekZBV2Types;

// A failed read is recorded with EXPECT, because ASSERT needs a function that returns void; the
// developer is then still returned and the test goes on with it.
VekZObjContainer<VekZBV2> DeveloperWithKnowledge(const std::vector<unsigned char>& knowledge) {
  VekZObjContainer<VekZBV2> developer(new VekZBV2());
  EXPECT_EQ(bv2test::ReadBytes(&developer.PeekContents()->m_Develop, knowledge), 0);
  return developer;
}

// Each table entry is the pair {0, 0}, so whatever pattern the judge finds, both directions
// develop with pattern 0. The bytes are built at the first call and kept for the rest of the run.
const std::vector<unsigned char>& ZeroKnowledge() {
  static const std::vector<unsigned char> bytes =
      bv2test::KnowledgeBytes([](int, int32_t) { return T::_TWIN_INT16U{{0, 0}}; });
  return bytes;
}

// With knowledge of all zeros every pixel develops with the four- and two-neighbour means:
// the bilinear stage's output, byte for byte, on every test mosaic and phase.
TEST(BV20Stage, ZeroKnowledgeEqualsTheBilinearStage) {
  const VekZObjContainer<VekZBV2> developer = DeveloperWithKnowledge(ZeroKnowledge());
  for (const DemosaicMosaic& mosaic : DemosaicTestMosaics(37, 23)) {
    for (int32_t address = 0; address < 4; ++address) {
      MosaicSourceForTests raw(mosaic, address);
      for (const _VEKZRECT rect : {_VEKZRECT{0, 0, 37, 23}, _VEKZRECT{5, 3, 30, 20}}) {
        VekEISDevelopDemosaicBL bilinear;
        VekEISDevelopDemosaicBV20 stage;
        ASSERT_EQ(0, bilinear.SetSrc(&raw));
        ASSERT_EQ(0, stage.SetSrc(&raw));
        ASSERT_EQ(0, stage.SetDeveloper(developer));
        EXPECT_EQ(48, stage.GetPixelFormat());
        EXPECT_EQ(4400, stage.GetObjectType());
        std::vector<_VEKZPIXEL48> want, got;
        ASSERT_EQ(0, ReadStageLines48(&bilinear, rect, &want));
        ASSERT_EQ(0, ReadStageLines48(&stage, rect, &got));
        ASSERT_EQ(want.size(), got.size());
        EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(_VEKZPIXEL48)))
            << mosaic.name << " address " << address;
      }
    }
  }
}

// A stage that cannot have its temporary line.
struct BV20WithoutMemory : VekEISDevelopDemosaicBV20 {
  _VEKZPIXEL64* TemporaryLine(int32_t) override { return nullptr; }
};

TEST(BV20Stage, HooksWithAndWithoutDeveloperOrKnowledge) {
  const DemosaicMosaic mosaic = DemosaicTestMosaics(20, 12)[0];
  // Twenty pixels with three samples of margin on each side make 26 per row. rows[k] points past
  // the left margin, at pixel 0, and the window's middle row is rows + 3.
  std::vector<uint16_t> line(7 * 26, 100);
  const unsigned short* rows[7];
  for (int k = 0; k < 7; ++k) rows[k] = line.data() + 26 * k + 3;
  _VEKZPIXEL48 dst[20];
  std::memset(dst, 0xab, sizeof dst);
  {
    VekEISDevelopDemosaicBV20 stage;  // no developer
    int32_t columns = 77, lines = 77;
    // A failed start must leave both margins as the caller set them, here 77.
    EXPECT_EQ(-1, stage.StartDemosaic(&columns, &lines, 20));
    EXPECT_EQ(77, columns);
    EXPECT_EQ(77, lines);
    EXPECT_EQ(-1, stage.DemosaicLine(dst, rows + 3, 20, T::CA_R, nullptr, 0, 1));
    EXPECT_EQ(-1, stage.EndDemosaic());
  }
  {
    VekEISDevelopDemosaicBV20 stage;  // a developer without knowledge
    ASSERT_EQ(0, stage.SetDeveloper(VekZObjContainer<VekZBV2>(new VekZBV2())));
    int32_t columns = 0, lines = 0;
    EXPECT_EQ(-1, stage.StartDemosaic(&columns, &lines, 20));
    MosaicSourceForTests raw(mosaic, 0);
    ASSERT_EQ(0, stage.SetSrc(&raw));
    std::vector<_VEKZPIXEL48> out;
    EXPECT_NE(0, ReadStageLines48(&stage, _VEKZRECT{0, 0, 20, 12}, &out));
  }
  {
    VekEISDevelopDemosaicBV20 stage;
    ASSERT_EQ(0, stage.SetDeveloper(DeveloperWithKnowledge(bv2test::RandomKnowledgeBytes(8))));
    int32_t columns = 0, lines = 0;
    ASSERT_EQ(0, stage.StartDemosaic(&columns, &lines, 20));
    EXPECT_EQ(3, columns);
    EXPECT_EQ(3, lines);
    // The stage gets the middle row's entry, with pixel 0 at the start of each pointer;
    // DevelopLine below gets the top row's entry, with pixel 0 three samples in. Both describe the
    // same window.
    ASSERT_EQ(0, stage.DemosaicLine(dst, rows + 3, 20, T::CA_GINB, nullptr, 0, 1));
    // Blue, green and red of the line developer's own output for the same window.
    const uint16_t* window[7];
    for (int k = 0; k < 7; ++k) window[k] = line.data() + 26 * k;
    _VEKZPIXEL64 want[20];
    ASSERT_EQ(0, stage.m_spDeveloper.PeekContents()->m_Develop.DevelopLine(want, window, T::CA_GINB, 20, 1));
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(dst[i].b, want[i].b);
      EXPECT_EQ(dst[i].g, want[i].g);
      EXPECT_EQ(dst[i].r, want[i].r);
    }
    EXPECT_EQ(0, stage.EndDemosaic());
  }
  {
    // Without its temporary line the stage fails the line before the developer runs.
    BV20WithoutMemory stage;
    ASSERT_EQ(0, stage.SetDeveloper(DeveloperWithKnowledge(ZeroKnowledge())));
    int32_t columns = 0, lines = 0;
    ASSERT_EQ(0, stage.StartDemosaic(&columns, &lines, 20));
    // The block before wrote real pixels into dst, so the fill is renewed; a 16-bit channel that
    // still reads 0xabab then shows that nothing was stored there.
    std::memset(dst, 0xab, sizeof dst);
    EXPECT_EQ(-1, stage.DemosaicLine(dst, rows + 3, 20, T::CA_R, nullptr, 0, 1));
    EXPECT_EQ(dst[0].b, 0xabab);
    EXPECT_EQ(0, stage.EndDemosaic());
  }
}

// Two chains sharing one developer, read on two threads at once, give the lines each gives
// alone.
TEST(BV20Stage, TwoChainsSharingOneDeveloperOnTwoThreads) {
  const VekZObjContainer<VekZBV2> developer = DeveloperWithKnowledge(bv2test::RandomKnowledgeBytes(21));
  const std::vector<DemosaicMosaic> mosaics = DemosaicTestMosaics(96, 64);
  std::vector<_VEKZPIXEL48> alone[2];
  for (int t = 0; t < 2; ++t) {
    // Chain 0 takes mosaic 0 in phase 0 and chain 1 takes mosaic 2 in phase 1, so that lines mixed
    // up between the chains show as a difference.
    MosaicSourceForTests raw(mosaics[static_cast<size_t>(t) * 2], t);
    VekEISDevelopDemosaicBV20 stage;
    ASSERT_EQ(0, stage.SetSrc(&raw));
    ASSERT_EQ(0, stage.SetDeveloper(developer));
    ASSERT_EQ(0, ReadStageLines48(&stage, _VEKZRECT{0, 0, 96, 64}, &alone[t]));
  }
  std::atomic<int> wrong{0};
  // Source and stage are local to the thread; the developer and the reference lines are shared.
  // Failures are counted in an atomic and judged after both joins, since an ASSERT in here would
  // leave the lambda and not the test.
  auto work = [&](int t) {
    MosaicSourceForTests raw(mosaics[static_cast<size_t>(t) * 2], t);
    VekEISDevelopDemosaicBV20 stage;
    if (stage.SetSrc(&raw) != 0 || stage.SetDeveloper(developer) != 0) {
      ++wrong;
      return;
    }
    for (int i = 0; i < 20; ++i) {
      std::vector<_VEKZPIXEL48> out;
      if (ReadStageLines48(&stage, _VEKZRECT{0, 0, 96, 64}, &out) != 0 || out.size() != alone[t].size() ||
          std::memcmp(out.data(), alone[t].data(), out.size() * sizeof(_VEKZPIXEL48)) != 0)
        ++wrong;
    }
  };
  std::thread first(work, 0), second(work, 1);
  first.join();
  second.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---- the developer object ----

TEST(BV2Developer, LearningCycleFlags) {
  VekZBV2 developer;
  EXPECT_EQ(-1, developer.EndScan());  // no scan running
  EXPECT_EQ(-1, developer.ScanTccb(nullptr, nullptr, nullptr, T::CA_R));
  ASSERT_EQ(0, developer.BeginScan());
  EXPECT_EQ(-1, developer.BeginScan());  // the first scan goes on
  EXPECT_TRUE(developer.IsScanning());
  // EndScan fails for want of data but still ends the scan; the checks that follow see scanning
  // over and no valid knowledge.
  EXPECT_EQ(-1, developer.EndScan());  // no data: the knowledge is unchanged
  EXPECT_FALSE(developer.IsScanning());
  EXPECT_FALSE(developer.IsKnoledgeValid());
  EXPECT_EQ(-1, developer.m_Develop.Begin());
  EXPECT_EQ(-1, developer.WriteKnoledge(nullptr));
  EXPECT_EQ(-1, developer.WriteScanResult(nullptr));
  EXPECT_EQ(-1, developer.ReadKnoledge(nullptr));
  // The two calls differ in the third argument alone, so the -1 there is what makes the second one
  // fail.
  EXPECT_EQ(0, developer.SetEnvironment(nullptr, nullptr, 81, 34, 819));
  EXPECT_EQ(-1, developer.SetEnvironment(nullptr, nullptr, -1, 34, 819));
}

}  // namespace
