// Settings, presets, thread-stage records and global caches of the develop manager.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "VekECacheMan.h"
#include "VekEDevelopISManager.h"
#include "VekEISFilterKORVU.h"
#include "VekEDevelopStageFactory.h"
#include "VekEGlobalGainMapCacheElement.h"
#include "VekEGlobalTccbCacheElement.h"
#include "VekZCacheMan.h"

using M = VekEDevelopISManager;

namespace {

// The automatic preset is already on the defaults when main starts: the manager of the
// library's own unit applied it once during static initialisation.
TEST(DevelopISManagerPresets, AutomaticPresetAppliedOnceBeforeMain) {
  // Indexed by the integer value of _THREAD_POSITION, so moving an enumerator shows up as a
  // failure at its index. Positions 3, 4, 7 and 9 start on, the others off.
  const uint8_t expected[M::kThreadPositionCount] = {0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0};
  for (int32_t i = 0; i < M::kThreadPositionCount; ++i)
    EXPECT_EQ(M::GetMultiThreadDefault(static_cast<M::_THREAD_POSITION>(i)), expected[i]) << i;
  EXPECT_EQ(M::GetParallelThreadNumDefault(M::DEMOSAIC_BV16), 2);
  EXPECT_EQ(M::GetParallelThreadAlgoDefault(M::DEMOSAIC_BV18), VekEThread::ODD_EVEN);
  EXPECT_EQ(M::GetParallelThreadAlgoDefault(M::CNRH), VekEThread::LEFT_RIGHT);
  EXPECT_EQ(M::GetParallelThreadNumDefault(M::CNRV), 1);

  // A later manager copies the defaults as they are: the preset is not applied again.
  M::DisableMultiThreadDefault();
  M::DisableParallelThreadDefault();
  {
    // Built only after both defaults are switched off, because a manager takes its settings from
    // the static defaults when it is constructed. If construction applied the preset again,
    // position 3 would read 1 here instead of 0.
    M manager;
    for (int32_t i = 0; i < M::kThreadPositionCount; ++i) {
      EXPECT_EQ(manager.GetMultiThread(static_cast<M::_THREAD_POSITION>(i)), 0) << i;
      // One thread is the switched-off state of a parallel position. The same index walks both
      // enums, so they are expected to have equally many positions.
      EXPECT_EQ(manager.GetParallelThreadNum(static_cast<M::_THREAD_PARALLEL_POSITION>(i)), 1) << i;
    }
  }
  // The defaults are static and outlive this test, so the automatic preset is put back for the
  // tests that run later in the process. The checks above are EXPECTs, which do not return early,
  // so a failure there still reaches this point.
  M::SetMultiThreadDefaultAutomatic();
  M::SetParallelThreadDefaultAutomatic();
}

// One setter call with the status it must return and whether it must leave m_bModified set. The
// call is a plain function pointer, so a row's lambda cannot capture anything and has to create
// its arguments itself.
struct SettingCase {
  const char* name;
  int16_t (*call)(M&);
  int16_t status;
  // Independent of the status: a refused thread position returns -1 and still marks, while an
  // accepted call that changes nothing returns 0 and does not.
  bool marks;
};

// Rows that expect no mark pass the values a fresh manager already holds: -1.0 for the three
// warning levels, and 0, 0, 2 with a null origin for the JPEG simulation. Changing one of those
// initial values means changing these rows too.
const SettingCase kSettingCases[] = {
    {"thread position 11 refused but marks", [](M& m) { return m.SetMultiThread(static_cast<M::_THREAD_POSITION>(11), 1); }, -1, true},
    {"thread position -1 refused but marks", [](M& m) { return m.SetMultiThread(static_cast<M::_THREAD_POSITION>(-1), 1); }, -1, true},
    {"thread position 4", [](M& m) { return m.SetMultiThread(M::AFTER_DEMOSAIC, 0); }, 0, true},
    {"parallel position 11", [](M& m) { return m.SetParallelThread(static_cast<M::_THREAD_PARALLEL_POSITION>(11), 2, VekEThread::ODD_EVEN); }, -1, false},
    {"parallel position 0 unchecked", [](M& m) { return m.SetParallelThread(M::DEMOSAIC_BV15, -7, VekEThread::MTDA_SIMPLE); }, 0, true},
    {"cache 0 0 3 0", [](M& m) { return m.SetCache(M::CACHE_OFF, M::CACHE_OFF, static_cast<M::_CACHE_CONTROL>(3), M::CACHE_OFF); }, -1, false},
    {"cache -1 counts as too large", [](M& m) { return m.SetCache(static_cast<M::_CACHE_CONTROL>(-1), M::CACHE_OFF, M::CACHE_OFF, M::CACHE_OFF); }, -1, false},
    {"cache 1 0 2 0", [](M& m) { return m.SetCache(M::CACHE_ON, M::CACHE_OFF, M::CACHE_AUTO, M::CACHE_OFF); }, 0, true},
    {"gain 3", [](M& m) { return m.SetGainControlMethod(M::GAIN_ALL, static_cast<M::_GAIN_CONTROL>(3)); }, -1, false},
    {"gain 1 0", [](M& m) { return m.SetGainControlMethod(M::GAIN_NONE, M::GAIN_ALL); }, 0, true},
    {"warning unchanged", [](M& m) { return m.SetWarning(-1.0, -1.0, -1.0); }, 0, false},
    {"warning changed", [](M& m) { return m.SetWarning(0.5, -1.0, -1.0); }, 0, true},
    {"reset on a fresh manager", [](M& m) { return m.ResetWarning(); }, 0, false},
    {"simulation equal, null origin", [](M& m) { return m.SetSimulationJPEG(0, 0, 2, nullptr); }, 0, false},
    {"simulation other quality", [](M& m) { return m.SetSimulationJPEG(0, 90, 2, nullptr); }, 0, true},
    {"simulation other origin", [](M& m) { const _VEKZPOINT o{8, 0}; return m.SetSimulationJPEG(0, 0, 2, &o); }, 0, true},
    {"scan parameters never mark", [](M& m) { return m.SetDevelopParam4KORVUScan(VekBRawReadParam()); }, 0, false},
};

TEST(DevelopISManagerSettings, SettersRefuseAndMarkByTheTable) {
  for (const SettingCase& c : kSettingCases) {
    M manager;
    // Cleared by hand so that a nonzero flag after the call can only come from the setter,
    // whatever the constructor left in it.
    manager.m_bModified = 0;
    // The copy must be taken before the call, as it is the baseline for the refused rows below.
    M before(manager);
    EXPECT_EQ(c.call(manager), c.status) << c.name;
    EXPECT_EQ(manager.m_bModified != 0, c.marks) << c.name;
    // Only refused calls are compared, since accepted ones may change these fields. A setter has
    // to check its whole argument list before it stores anything.
    if (c.status != 0) {
      for (int32_t i = 0; i < M::kThreadPositionCount; ++i) {
        EXPECT_EQ(manager.m_bThreadEnable[i], before.m_bThreadEnable[i]) << c.name;
        EXPECT_EQ(manager.m_UseParallelThreadNum[i], before.m_UseParallelThreadNum[i]) << c.name;
      }
      // In the row with cache values 0 0 3 0 the third value is the bad one. A setter that stored
      // as it checked would already have written the first, which the m_ccAfterTMC line would
      // show.
      EXPECT_EQ(manager.m_ccAfterSharp, before.m_ccAfterSharp) << c.name;
      EXPECT_EQ(manager.m_ccAfterTMC, before.m_ccAfterTMC) << c.name;
      EXPECT_EQ(manager.m_gcWB, before.m_gcWB) << c.name;
    }
  }
}

TEST(DevelopISManagerSettings, StaticSettersAndNames) {
  // Only the fourth value is out of range, but the three valid CACHE_OFF values must not be stored
  // either: the next two lines still read CACHE_AUTO.
  EXPECT_EQ(M::SetCacheDefault(M::CACHE_OFF, M::CACHE_OFF, M::CACHE_OFF, static_cast<M::_CACHE_CONTROL>(3)), -1);
  EXPECT_EQ(M::m_ccAfterZoomDefault, M::CACHE_AUTO);
  EXPECT_EQ(M::m_ccAfterTMCDefault, M::CACHE_AUTO);
  EXPECT_EQ(M::SetGainControlMethodDefault(static_cast<M::_GAIN_CONTROL>(-1), M::GAIN_ALL), -1);
  // Both start at GAIN_ALL, so reading GAIN_AUTO proves that the getter wrote them. It also shows
  // that the refused call above, which passed GAIN_ALL as its second value, changed neither
  // default. Either output pointer may be null.
  M::_GAIN_CONTROL b = M::GAIN_ALL, w = M::GAIN_ALL;
  EXPECT_EQ(M::GetGainControlMethodDefault(&b, nullptr), 0);
  EXPECT_EQ(b, M::GAIN_AUTO);
  EXPECT_EQ(M::GetGainControlMethodDefault(nullptr, &w), 0);
  EXPECT_EQ(w, M::GAIN_AUTO);

  // Unlike the other setters, this one answers 0 for an unknown value, and the method then reads
  // SHADING_RAW. A caller cannot learn from the status that 5 was not taken.
  EXPECT_EQ(M::SetShadingMethod(static_cast<M::_SHADING_CONTROL>(5)), 0);
  EXPECT_EQ(M::GetShadingMethod(), M::SHADING_RAW);
  EXPECT_EQ(M::SetShadingMethod(M::SHADING_AFTER_EXPOSURE), 0);
  EXPECT_EQ(M::GetShadingMethod(), M::SHADING_AFTER_EXPOSURE);
  // The shading method is static, so it is set back for later tests.
  M::SetShadingMethod(M::SHADING_RAW);

  EXPECT_EQ(M::GetMultiThreadString(static_cast<M::_THREAD_POSITION>(11)), nullptr);
  EXPECT_EQ(M::GetParallelThreadString(static_cast<M::_THREAD_PARALLEL_POSITION>(-1)), nullptr);
  EXPECT_STREQ(M::GetParallelThreadString(M::DEMOSAIC_BV15), "DEMOSAIC_BV15");
  EXPECT_STREQ(M::GetMultiThreadString(M::AFTER_2XV), "AFTER_2XV");
  // Out-of-range positions get a different answer from each getter: null for the names, 0 for the
  // thread switch and -1 for the parallel thread count.
  EXPECT_EQ(M::GetMultiThreadDefault(static_cast<M::_THREAD_POSITION>(11)), 0);
  EXPECT_EQ(M::GetParallelThreadNumDefault(static_cast<M::_THREAD_PARALLEL_POSITION>(11)), -1);
  EXPECT_EQ(M::SetMultiThreadDefault(static_cast<M::_THREAD_POSITION>(11), 1), -1);
}

TEST(DevelopISManagerSettings, PyramidFactorTable) {
  struct Row {
    int32_t size, minSize;
    int32_t divisor;  // 0: none given
    int32_t expected;
  };
  // The ratio is truncated, kept at 1 or more, and reduced to a supported factor: 4000/600 gives
  // 6, 1199/600 gives 1, 100/600 gives 1. A ratio of 40 gives 16, and with divisor 3 it gives 12
  // rather than 15, so the result is not simply the limit rounded down to a multiple.
  const Row rows[] = {{4000, 600, 0, 6}, {4000, 600, 4, 4}, {100, 600, 0, 1}, {4000, 100, 0, 16},
                      {4000, 100, 3, 12}, {1200, 600, 0, 2}, {1199, 600, 0, 1}};
  for (const Row& r : rows) {
    // A 0 in the row becomes a null pointer, which leaves the factor free of any divisor.
    const int32_t* divisor = r.divisor ? &r.divisor : nullptr;
    EXPECT_EQ(M::CalcPyramidResolutionFact(r.size, r.minSize, divisor), r.expected) << r.size << "/" << r.minSize;
  }
  M manager;
  EXPECT_TRUE(manager.IsSupportPyramid(4));
  EXPECT_FALSE(manager.IsSupportPyramid(3));
}

TEST(DevelopISManagerThreads, RecordsWithoutStagesAnswerMinusOne) {
  M manager;
  VekEISThread::_THREAD_HISTDATA data{};
  // The manager has opened nothing and so holds no thread stage. A valid position without a stage,
  // a position out of range and a null output all answer -1, so the status does not tell them
  // apart.
  EXPECT_EQ(manager.GetMultiThreadHistData(M::AFTER_DEMOSAIC, &data), -1);
  EXPECT_EQ(manager.GetMultiThreadHistData(static_cast<M::_THREAD_POSITION>(11), &data), -1);
  EXPECT_EQ(manager.GetMultiThreadHistData(M::AFTER_DEMOSAIC, nullptr), -1);
  VekEThread::_THREAD_HISTDATA parallel{};
  EXPECT_EQ(manager.GetParallelThreadHistData(M::DEMOSAIC_BV18, &parallel), -1);
}

// Global caches: each row sets a mask and a maximum, then reads one status.
struct CacheCase {
  const char* name;
  uint32_t setMask;
  int32_t setCount;
  uint32_t statusMask;
  // Matters for mask 8, which covers three caches: 0 adds them up, while 1 and 4 each read a
  // single one. With a maximum of 2 that is 6 against 2.
  int32_t selector;
  int32_t expectedMax;
};

// The rows run in order and build on each other. The count of 2 set by the third row is still in
// force in the row named "count 0 keeps the maxima", as a count of 0 changes no maximum. Eight
// mask bits stand for ten caches because bit 8 covers three, hence 20 = 10 x 2.
const CacheCase kCacheCases[] = {
    // Two unbounded caches: the total stays at the largest count instead of wrapping to -2.
    {"mask 3 at the initial maxima", 0, 0, 3, 0, 2147483647},
    {"all ten unbounded", 0, 0, 0xFFu, 0, 2147483647},
    {"mask 8 count 2, selector 4", 8, 2, 8, 4, 2},
    {"mask 8 count 2, selector 0", 8, 2, 8, 0, 6},
    {"mask 8 count 2, selector 1", 8, 2, 8, 1, 2},
    {"count 2, all ten", 8, 2, 0xFFu, 0, 20},
    {"count 0 keeps the maxima", 0, 0, 1, 0, 2},
    {"nothing selected", 0, 0, 0, 0, 0},
};

TEST(DevelopISManagerGlobalCaches, StatusTable) {
  // Starts as the process starts: no mask, unbounded, empty.
  int32_t count = -1, max = -1;
  // Holds only while no earlier test leaves a mask or a maximum behind, which is why both tests of
  // the global caches end by setting mask 0 and 2147483647.
  EXPECT_EQ(M::GetGlobalCachePos(), 0u);
  for (uint32_t bit = 1; bit <= 128; bit <<= 1) {
    // Selector 1 reads a single cache even for bit 8, so the maximum is that of one cache and not
    // a limited sum.
    EXPECT_EQ(M::GetGlobalCacheStatus(bit, &count, &max, 1), 0);
    EXPECT_EQ(count, 0) << bit;
    EXPECT_EQ(max, 2147483647) << bit;
  }
  for (const CacheCase& c : kCacheCases) {
    EXPECT_EQ(M::SetGlobalCache(c.setMask, c.setCount), 0) << c.name;
    EXPECT_EQ(M::GetGlobalCachePos(), c.setMask) << c.name;
    EXPECT_EQ(M::GetGlobalCacheStatus(c.statusMask, &count, &max, c.selector), 0) << c.name;
    EXPECT_EQ(count, 0) << c.name;
    EXPECT_EQ(max, c.expectedMax) << c.name;
  }
  EXPECT_EQ(M::SetGlobalCache(0x300u, 0), 0);
  EXPECT_EQ(M::GetGlobalCachePos(), 0x300u);  // bits above 128 are kept
  // Both outputs may be null.
  EXPECT_EQ(M::GetGlobalCacheStatus(1, nullptr, nullptr, 0), 0);
  // Passing 0 as the count would keep the maximum of 2 set by the table, so the unbounded value
  // has to be given explicitly.
  EXPECT_EQ(M::SetGlobalCache(0, 2147483647), 0);
  EXPECT_EQ(M::FlushGlobalCacheAll(), 0);
  M manager;
  EXPECT_EQ(manager.FlushCache(), 0);
  EXPECT_EQ(manager.FlushIntermediateCache(), 0);
}

}  // namespace

namespace {

// Keys rise from 1000 in the order of insertion, so with three entries 1000 is the oldest and 1002
// the newest. Element cannot be deduced from the arguments and is spelled out by the callers.
template <class Cache, class Element>
void FillGlobalCacheForTest(Cache* cache, int32_t entries) {
  for (int32_t i = 0; i < entries; ++i) {
    VekZCacheManKey key;
    key.SetINT32(1000 + i);
    cache->Set(key, VekZObjContainer<Element>(new Element()));
  }
}

// With mask 8 and count 2 every cache keeps at most two entries and only the three caches
// after demosaic keep any.
TEST(DevelopISManagerGlobalCaches, MaskEightCountTwoKeepsTheNewestTwoAfterDemosaic) {
  using Tccb = VekEGlobalTccbCacheElement;
  // The pointers in one braced list must have the same type, so the ten caches are filled in three
  // groups: six here, three of another cache class, and the gain-map cache with its own element
  // type.
  for (auto* cache : {&M::m_GlobalCacheMan4BayerInput, &M::m_GlobalCacheMan4ScanMax, &M::m_GlobalCacheMan4AfterTMC,
                      &M::m_GlobalCacheMan4CopyPen, &M::m_GlobalCacheMan4AfterSharp, &M::m_GlobalCacheMan4AfterZoom})
    FillGlobalCacheForTest<VekZCacheMan<Tccb>, Tccb>(cache, 3);
  for (auto* cache : {&M::m_GlobalCacheMan4AfterDemosaic1, &M::m_GlobalCacheMan4AfterDemosaic2,
                      &M::m_GlobalCacheMan4AfterDemosaic4})
    FillGlobalCacheForTest<VekECacheMan<Tccb>, Tccb>(cache, 3);
  FillGlobalCacheForTest<VekZCacheMan<VekEGlobalGainMapCacheElement>, VekEGlobalGainMapCacheElement>(
      &M::m_GlobalCacheMan4KORVU, 3);

  // The entries went in under mask 0 and an unbounded maximum, so filling a cache directly does
  // not consult the mask. This call does the trimming: 30 entries become 6.
  ASSERT_EQ(M::SetGlobalCache(8, 2), 0);
  int32_t count = -1, max = -1;
  // Selects the seven caches outside bit 8, which must have been emptied completely rather than
  // cut to two.
  EXPECT_EQ(M::GetGlobalCacheStatus(0xFFu & ~8u, &count, &max, 0), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(M::GetGlobalCacheStatus(8, &count, &max, 0), 0);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(M::GetGlobalCacheStatus(8, &count, &max, 4), 0);
  EXPECT_EQ(count, 2);
  // The two newest keys stay.
  VekZCacheManKey oldest, newest;
  oldest.SetINT32(1000);
  newest.SetINT32(1002);
  VekZObjContainer<VekEGlobalTccbCacheElement> out;
  // Get answers -1 for a key that is gone and 0 for one that is held.
  EXPECT_EQ(M::m_GlobalCacheMan4AfterDemosaic2.Get(oldest, &out, 0, nullptr), -1);
  EXPECT_EQ(M::m_GlobalCacheMan4AfterDemosaic2.Get(newest, &out, 0, nullptr), 0);

  // Mask 0, count 0: everything emptied, the maxima kept.
  ASSERT_EQ(M::SetGlobalCache(0, 0), 0);
  // The maximum is still 10 x 2 = 20 although the caches are empty.
  EXPECT_EQ(M::GetGlobalCacheStatus(0xFFu, &count, &max, 0), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(max, 20);
  ASSERT_EQ(M::SetGlobalCache(0, 2147483647), 0);
}

}  // namespace

namespace {

// Serves only as the stage before the connector, so that the test can tell whether the chain end
// has moved.
class ThreadConnectorSource : public VekEImageServerFilterCache {};

TEST(DevelopISManagerThreads, ConnectorPlacesKeepsAndRemovesTheStage) {
  VekZObjContainer<VekEImageServer> source(new ThreadConnectorSource());
  VekZObjContainer<VekEImageServer> end(source);
  VekZObjContainer<VekEISThread> holder;
  uint8_t rebuild = 0;

  // On, nothing held: a new stage after the chain end, which moves onto it.
  ASSERT_EQ(M::ConnectThreadIS(&end, &rebuild, &holder, 1), 0);
  // Fatal on failure, because the lines below rely on a held stage.
  ASSERT_NE(holder.PeekContents(), nullptr);
  EXPECT_EQ(end.PeekContents(), static_cast<VekEImageServer*>(holder.PeekContents()));
  EXPECT_EQ(rebuild, 1);
  VekEISThread* first = holder.PeekContents();

  // On, held, nothing rebuilt before it: kept; the chain end stays on the stage before it.
  end = source;
  // The flag is both input and output. The call above left it at 1, which would force a
  // replacement instead of showing that the stage is kept.
  rebuild = 0;
  ASSERT_EQ(M::ConnectThreadIS(&end, &rebuild, &holder, 1), 0);
  EXPECT_EQ(holder.PeekContents(), first);
  EXPECT_EQ(end.PeekContents(), source.PeekContents());
  EXPECT_EQ(rebuild, 0);

  // On, held, rebuild set: replaced.
  rebuild = 1;
  ASSERT_EQ(M::ConnectThreadIS(&end, &rebuild, &holder, 1), 0);
  // Not compared with first: once the old stage is released, the new one may be given the same
  // address.
  EXPECT_NE(holder.PeekContents(), nullptr);
  EXPECT_EQ(end.PeekContents(), static_cast<VekEImageServer*>(holder.PeekContents()));

  // Off with a stage held: removed and the rest rebuilt; off with nothing held: no change.
  end = source;
  rebuild = 0;
  ASSERT_EQ(M::ConnectThreadIS(&end, &rebuild, &holder, 0), 0);
  EXPECT_EQ(holder.PeekContents(), nullptr);
  EXPECT_EQ(rebuild, 1);
  EXPECT_EQ(end.PeekContents(), source.PeekContents());
  // The removal above set the flag, so it is cleared again to show that switching off an empty
  // holder leaves it alone.
  rebuild = 0;
  ASSERT_EQ(M::ConnectThreadIS(&end, &rebuild, &holder, 0), 0);
  EXPECT_EQ(rebuild, 0);
}

}  // namespace

namespace {

// The gain-map status: no stage, a stage without and with its map; a stage of another kind
// in the holder counts as one without a map.
TEST(DevelopISManagerSettings, GainMapStatusTable) {
  struct {
    int kind;  // 0 none, 1 a gain-map stage, 2 one with its map, 3 another stage
    int32_t status;
  } rows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    M manager;
    if (row.kind == 1 || row.kind == 2) {
      auto* stage = new VekEISFilterKORVU();
      // Allocating the map is what separates status 2 from status 1.
      if (row.kind == 2) stage->m_GainMap.NewFunc(4, 1);
      manager.m_spKORVU.ReleaseAndSet(static_cast<VekEImageServer*>(stage));
    } else if (row.kind == 3) {
      // The holder accepts any image server, so the status query must cope with a stage that is
      // not a VekEISFilterKORVU and has no map to look at.
      manager.m_spKORVU.ReleaseAndSet(new VekEImageServerFilterCache());
    }
    // Calling through a const reference requires the status query to be usable on a const manager.
    const M& constManager = manager;
    EXPECT_EQ(constManager.GetKORVUStatus(), row.status);
  }
}

}  // namespace
