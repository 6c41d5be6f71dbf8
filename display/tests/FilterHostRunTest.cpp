// The filter host over the tile host: the runner is there while the tile host runs, each
// filter the host runs over a tiled buffer gives what the tiled runner gives when called
// directly with that filter and record, and a package stops at its first failure with the
// earlier filters' results kept.
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FilterHostForTests.h"
#include "TileHostForTests.h"
#include "VekFCMY3ParamClass.h"
#include "VekFHost.h"
#include "VekFKaigaParamClass.h"
#include "VekFSkinParamClass.h"
#include "VekFMetalParamClass.h"
#include "VekFMonoParamClass.h"
#include "VekFPGE7ParamClass.h"
#include "VekFSepia2ParamClass.h"
#include "VekFSharpParamClass.h"
#include "VekFTccb.h"
#include "VekXTccbHost.h"
#include "VekZTccbSequential.h"

namespace {

class FilterHostRunTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_Host.Start("tavrin-fhost", 4 * 1048576, 0x2800000)); }
  void TearDown() override { m_Host.Stop(); }

  // A 32-bit buffer of the default section holding the pixels.
  static VekZTccb* Make(const std::vector<uint8_t>& px, int32_t w, int32_t h) {
    VekZTccb* t = VekXTccbHost::m_pTccbSectionDefault->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    VekZTccbSequential* s = t->BeginSequentialAccess({0, 0, w, h}, 1);
    for (int32_t y = 0; y < h; ++y) s->SetLine(px.data() + size_t(y) * size_t(w) * 4);
    t->EndSequentialAccess(s);
    return t;
  }
  static std::vector<uint8_t> Read(VekZTccb* t, int32_t w, int32_t h) {
    VekZTccbSequential* s = t->BeginSequentialAccess({0, 0, w, h}, 0);
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (int32_t y = 0; y < h; ++y) std::memcpy(px.data() + size_t(y) * size_t(w) * 4, s->GetLine(), size_t(w) * 4);
    t->EndSequentialAccess(s);
    return px;
  }
  static std::vector<uint8_t> Noise(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (uint8_t& v : px) v = uint8_t(rng());
    return px;
  }

  TileHostForTests m_Host;
};

}  // namespace

TEST_F(FilterHostRunTest, TheRunnerIsThereWhileTheTileHostRuns) {
  EXPECT_NE(nullptr, VekFHost::GetRunner());
  ASSERT_EQ(0, VekXTccbHost::End());
  EXPECT_EQ(nullptr, VekFHost::GetRunner());
  TestAddParamClass p;
  EXPECT_EQ(-1, VekFHost::ExecFilter(nullptr, &p, nullptr, nullptr, nullptr, 0, nullptr, 0)) << "no runner";
}

// Each object the host runs gives what the tiled runner gives called directly with the
// object's filter and record. The table's filters that are not built yet make no filter; the
// test filter always runs.
TEST_F(FilterHostRunTest, HostRunEqualsTheRunnerCalledDirectly) {
  constexpr int32_t kW = 70, kH = 45;
  std::vector<std::unique_ptr<VekFBaseParamClass>> objects;
  auto test = std::make_unique<TestAddParamClass>();
  ASSERT_EQ(0, test->SetDelta(-40));
  objects.push_back(std::move(test));
  for (int32_t id : {VekFCMY3ParamClass::kFilterID, VekFPGE7ParamClass::kFilterID, VekFSharpParamClass::kFilterID,
                     VekFMonoParamClass::kFilterID, VekFSepia2ParamClass::kFilterID, VekFMetalParamClass::kFilterID,
                     VekFKaigaParamClass::kFilterID, VekFSkinParamClass::kFilterID}) {
    objects.emplace_back(VekFHost::FPCreator(id, nullptr));
  }
  const VekZRect rects[] = {VekZRect(0, 0, kW, kH), VekZRect(9, 5, 50, 33)};
  int32_t ran = 0;
  for (const auto& p : objects) {
    std::unique_ptr<VekFBase> filter(p->NewFilter());
    if (!filter) continue;  // filter not built yet
    ++ran;
    std::vector<uint8_t> record(size_t(p->GetParameterBytes()));
    ASSERT_EQ(0, p->GetParameter(record.data()));
    // A filter of 48-bit lines alone (painting) runs on 32-bit tiles only when the alpha is kept aside.
    const int32_t alphaMode = filter->IsSupportedPixelBits(32) == 0 || filter->IsSupportedPixelBits(64) == 0 ? 0 : 1;
    for (const VekZRect& rect : rects) {
      SCOPED_TRACE(p->GetFilterID());
      const std::vector<uint8_t> px = Noise(kW, kH, uint32_t(p->GetFilterID()));
      VekZTccb* byHost = Make(px, kW, kH);
      VekZTccb* direct = Make(px, kW, kH);
      ASSERT_EQ(0, VekFHost::ExecFilter(byHost, p.get(), &rect, nullptr, nullptr, alphaMode, nullptr, 1));
      VekFTccb runner(1.8, 1.8, 1.8, 255, 255, 255, 1.8, 1.8, 1.8, 255, 255, 255);
      ASSERT_EQ(0, runner.ExecFilter(direct, filter.get(), record.data(), &rect, nullptr, nullptr, alphaMode, nullptr, 1,
                                     nullptr));
      const std::vector<uint8_t> hostPx = Read(byHost, kW, kH);
      EXPECT_EQ(Read(direct, kW, kH), hostPx);
      if (p->GetFilterID() == 7001) {
        EXPECT_NE(px, hostPx) << "the test filter changes the image";
      }
      VekXTccbHost::m_pTccbSectionDefault->DisposeTccb(byHost);
      VekXTccbHost::m_pTccbSectionDefault->DisposeTccb(direct);
    }
  }
  EXPECT_GE(ran, 1);
}

TEST_F(FilterHostRunTest, PackageStopsAtItsFirstFailureKeepingEarlierResults) {
  constexpr int32_t kW = 40, kH = 30;
  std::vector<uint8_t> px = Noise(kW, kH, 5);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(px[i] % 200);  // room for + 3 and + 50
  struct Case {
    std::vector<int32_t> deltas;
    std::vector<int32_t> openStatus;
    std::vector<uint8_t> valid;
    int16_t expected;
    int32_t change;  // what the image gets in blue, green and red
  } cases[] = {{{3, 7, 50}, {0, -5, 0}, {1, 1, 1}, -5, 3},
               {{3, 7, 50}, {0, 0, 0}, {1, 0, 1}, 0, 53},
               {{3, 7, 50}, {0, -5, 0}, {1, 0, 1}, 0, 53}};
  for (const Case& c : cases) {
    VekFPackage package;
    package.m_List.m_bDeleteElements = 1;
    for (size_t i = 0; i < c.deltas.size(); ++i) {
      auto* p = new TestAddParamClass;
      ASSERT_EQ(0, p->SetDelta(c.deltas[i], c.openStatus[i]));
      p->SetValid(c.valid[i]);
      package.m_List.InsBottom(p);
    }
    VekZTccb* image = Make(px, kW, kH);
    EXPECT_EQ(c.expected, VekFHost::ExecFilter(image, &package, nullptr, nullptr, nullptr, 0, nullptr, 0));
    std::vector<uint8_t> want = px;
    for (size_t i = 0; i < want.size(); ++i) {
      if (i % 4 != 3) want[i] = uint8_t(want[i] + c.change);
    }
    EXPECT_EQ(want, Read(image, kW, kH)) << c.change;
    VekXTccbHost::m_pTccbSectionDefault->DisposeTccb(image);
  }
}
