// The region key of the raw develop stages: a change confined to a rectangle reaches every
// output pixel that reads it, so each stage grows the changed rectangle by what it reads
// around a pixel, and a chain that reuses an earlier chain's cached output outside that
// rectangle computes again every pixel the change reaches.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DemosaicTestSupport.h"
#include "ServerTestSupport.h"
#include "VekECacheMan.h"
#include "VekEGlobalTccbCacheElement.h"
#include "VekEISDevelopDefects.h"
#include "VekEISDevelopNR.h"
#include "VekEISDevelopNonlinear.h"
#include "VekEISDevelopTMC.h"
#include "VekEISPanaRemoveBlack.h"
#include "VekEImageServerFilterCache.h"
#include "VekZCacheManKey.h"
#include "VekZGlobalFlags.h"

namespace {

// A develop source whose output differs from an earlier chain's (the second key) only inside
// a changed rectangle, as a retouch stage reports it.
class RegionKeyedSourceForTests : public DevelopSourceForTests {
 public:
  using DevelopSourceForTests::DevelopSourceForTests;
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override {
    if (key != nullptr) *key = m_Key;
    if (rectKey != nullptr) *rectKey = m_SecondKey;
    if (rect != nullptr) *rect = m_Changed;
    return 0;
  }
  VekZCacheManKey m_Key{0x5111};
  VekZCacheManKey m_SecondKey;
  VekZRect m_Changed;
};

// ---- the rectangle after the key ----

struct StageReach {
  const char* stage;
  int32_t format;  // the source the stage reads
  int32_t reach;   // what it reads around each pixel, on every side
  std::function<std::unique_ptr<VekEImageServerFilter>()> make;
};

const StageReach kStageReaches[] = {
    {"hot and defective pixels (folded in whatever the settings)", 17, 2,
     [] { return std::make_unique<VekEISDevelopDefects>(); }},
    {"black removal", 17, 2, [] { return std::make_unique<VekEISPanaRemoveBlack>(); }},
    {"non-linear tone", 48, 0, [] { return std::make_unique<VekEISDevelopNonlinear>(); }},
    {"TMC", 17, 1,
     [] {
       auto stage = std::make_unique<VekEISDevelopTMC>();
       stage->SetVirticalTMC(3, 4);
       return stage;
     }},
    {"raw noise reduction", 17, 2,
     [] {
       auto stage = std::make_unique<VekEISDevelopNR>();
       stage->Set(100);
       return stage;
     }},
    {"raw noise reduction, dual-sample", 47, 2,
     [] {
       auto stage = std::make_unique<VekEISDevelopNR>();
       stage->Set(512);
       return stage;
     }},
};

struct RegionCase {
  const char* what;
  uint64_t secondKey;
  VekZRect changed;
  bool grows;
};

const RegionCase kRegionCases[] = {
    {"a change inside the image", 0x5000, VekZRect(6, 5, 7, 6), true},
    {"a change at the corner", 0x5000, VekZRect(0, 0, 3, 2), true},
    {"no earlier chain", 0, VekZRect(6, 5, 7, 6), false},
    {"an empty rectangle", 0x5000, VekZRect(6, 5, 6, 9), false},
};

TEST(DevelopRegionKey, TheChangedRectangleGrowsByTheStageReach) {
  for (const StageReach& s : kStageReaches) {
    for (const RegionCase& c : kRegionCases) {
      SCOPED_TRACE(std::string(s.stage) + ": " + c.what);
      RegionKeyedSourceForTests src(VekZRect(0, 0, 16, 12), s.format);
      src.m_SecondKey = VekZCacheManKey(c.secondKey);
      src.m_Changed = c.changed;
      const std::unique_ptr<VekEImageServerFilter> stage = s.make();
      ASSERT_EQ(0, stage->SetSrc(&src));

      VekZCacheManKey key, secondKey;
      VekZRect rect;
      ASSERT_EQ(0, stage->GetCacheManKey(&key, &secondKey, &rect));
      const int32_t r = c.grows ? s.reach : 0;
      const VekZRect want(c.changed.left - r, c.changed.top - r, c.changed.right + r, c.changed.bottom + r);
      EXPECT_EQ(want, static_cast<const _VEKZRECT&>(rect));
      EXPECT_EQ(c.grows, secondKey != VekZCacheManKey(c.secondKey));
      EXPECT_NE(src.m_Key, key);

      // Without a rectangle the keys are the same and nothing else is touched.
      VekZCacheManKey alone, secondAlone;
      ASSERT_EQ(0, stage->GetCacheManKey(&alone, &secondAlone, nullptr));
      EXPECT_EQ(key, alone);
      EXPECT_EQ(VekZCacheManKey(c.secondKey), secondAlone);
    }
  }
}

// A TMC stage with both factors 0 hands on the source's keys and rectangle untouched; the
// factors, in order, make an active stage's key.
TEST(DevelopRegionKey, AnInactiveTMCStageIsTransparent) {
  RegionKeyedSourceForTests src(VekZRect(0, 0, 16, 12), 17);
  src.m_SecondKey = VekZCacheManKey(0x5000);
  src.m_Changed = VekZRect(6, 5, 7, 6);
  VekEISDevelopTMC stage;
  ASSERT_EQ(0, stage.SetSrc(&src));
  VekZCacheManKey key, secondKey;
  VekZRect rect;
  ASSERT_EQ(0, stage.GetCacheManKey(&key, &secondKey, &rect));
  EXPECT_EQ(src.m_Key, key);
  EXPECT_EQ(src.m_SecondKey, secondKey);
  EXPECT_EQ(src.m_Changed, static_cast<const _VEKZRECT&>(rect));

  VekZCacheManKey a, b;
  ASSERT_EQ(0, stage.SetVirticalTMC(3, 4));
  ASSERT_EQ(0, stage.GetCacheManKey(&a, nullptr, nullptr));
  ASSERT_EQ(0, stage.SetVirticalTMC(4, 3));
  ASSERT_EQ(0, stage.GetCacheManKey(&b, nullptr, nullptr));
  EXPECT_NE(a, b);
  EXPECT_NE(src.m_Key, a);
  stage.SetSrc(nullptr);
}

// ---- two renders through the global tile cache ----

class BlackRemovalRegionCache : public ServerEnvForTests {
 protected:
  void SetUp() override {
    ServerEnvForTests::SetUp();
    VekZGlobalFlags::m_bSupportTiledCache = 0;
    VekYPathSpecDirA folder;
    folder.Set((m_Root + "/").c_str());
    ASSERT_EQ(0, m_Global.SetFileStore("Tile", folder, 1));
  }
  void TearDown() override {
    m_Global.DelAll();
    ServerEnvForTests::TearDown();
  }
  // The stage's whole image through a cache server on the global cache.
  std::vector<unsigned char> ReadThroughCache(RegionKeyedSourceForTests* src) {
    VekEISPanaRemoveBlack stage;
    EXPECT_EQ(0, stage.SetSrc(src));
    VekEImageServerFilterCache cache;
    cache.SetSrc(&stage);
    cache.m_pGlobalCache = &m_Global;
    std::vector<unsigned char> out;
    EXPECT_EQ(0, ReadLines(&cache, &kImage, 16, 12, &out));
    cache.SetSrc(nullptr);
    return out;
  }
  // The stage's whole image read directly.
  static std::vector<unsigned char> ReadDirect(RegionKeyedSourceForTests* src) {
    VekEISPanaRemoveBlack stage;
    EXPECT_EQ(0, stage.SetSrc(src));
    std::vector<unsigned char> out;
    EXPECT_EQ(0, ReadLines(&stage, &kImage, 16, 12, &out));
    return out;
  }
  static uint16_t At(const std::vector<unsigned char>& image, int32_t x, int32_t y) {
    uint16_t v = 0;
    std::memcpy(&v, image.data() + 2 * (y * 16 + x), 2);
    return v;
  }

  static constexpr _VEKZRECT kImage{0, 0, 16, 12};
  VekECacheMan<VekEGlobalTccbCacheElement> m_Global;
};

TEST_F(BlackRemovalRegionCache, AChangeReachesTheZeroSamplesTwoPixelsAway) {
  RegionKeyedSourceForTests before(VekZRect(0, 0, 16, 12), 17);
  std::mt19937 random(23);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 16; ++x) before.Sample(x, y) = static_cast<uint16_t>(1 + random() % 4000);
  // Zero samples two rows above and two columns right of the sample that changes: each is
  // repaired from it.
  before.Sample(6, 3) = 0;
  before.Sample(6, 1) = 1000;
  before.Sample(4, 3) = 500;
  before.Sample(8, 3) = 1500;
  before.Sample(8, 5) = 0;
  before.Sample(8, 7) = 2000;
  before.Sample(10, 5) = 2500;
  before.Sample(6, 5) = 1000;
  const std::vector<unsigned char> first = ReadThroughCache(&before);
  EXPECT_EQ(ReadDirect(&before), first);
  EXPECT_EQ(1000, At(first, 6, 3));

  // The same image but for one sample, and its chain says so.
  RegionKeyedSourceForTests after(VekZRect(0, 0, 16, 12), 17);
  after.m_Pixels = before.m_Pixels;
  after.Sample(6, 5) = 3000;
  after.m_Key = VekZCacheManKey(0x5222);
  after.m_SecondKey = before.m_Key;
  after.m_Changed = VekZRect(6, 5, 7, 6);
  const std::vector<unsigned char> second = ReadThroughCache(&after);
  // The earlier output was reused: only the rows the grown rectangle covers were read again.
  EXPECT_EQ(1, after.m_Opens);
  EXPECT_LT(after.m_Open.Height(), 12);
  EXPECT_EQ(1, m_Global.GetCount());
  const std::vector<unsigned char> direct = ReadDirect(&after);
  EXPECT_EQ(1333, At(direct, 6, 3));
  EXPECT_EQ(At(direct, 6, 3), At(second, 6, 3));
  EXPECT_EQ(At(direct, 8, 5), At(second, 8, 5));
  EXPECT_NE(At(first, 8, 5), At(direct, 8, 5));
  EXPECT_EQ(direct, second);
}

}  // namespace
