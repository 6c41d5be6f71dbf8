// The develop manager's process-wide objects, constructed at start-up in this order (and
// destroyed at exit in the reverse order): the copy-pen data and its lock, the ten global
// caches (maximum 2147483647 entries each), and one manager whose construction settles the
// automatic thread defaults once, before main. Then the global-cache operations.
#include <cstdint>

#include "VekECacheMan.h"
#include "VekEDevelopISManager.h"
#include "VekEGlobalGainMapCacheElement.h"
#include "VekEGlobalTccbCacheElement.h"
#include "VekZCacheMan.h"
#include "VekZPixelCopyMgr.h"


// Settings with static defaults (plain values, set before any manager is built).
uint8_t VekEDevelopISManager::m_bThreadEnableDefault[kThreadPositionCount] = {};
int32_t VekEDevelopISManager::m_UseParallelThreadNumDefault[kThreadPositionCount] = {};
VekEThread::_MULTI_THREAD_DIV_ALGOLITHM VekEDevelopISManager::m_UseParallelThreadAlgoDefault[kThreadPositionCount] = {};
VekEDevelopISManager::_CACHE_CONTROL VekEDevelopISManager::m_ccAfterTMCDefault = CACHE_AUTO;
VekEDevelopISManager::_CACHE_CONTROL VekEDevelopISManager::m_ccAfterDemosaicDefault = CACHE_AUTO;
VekEDevelopISManager::_CACHE_CONTROL VekEDevelopISManager::m_ccAfterSharpDefault = CACHE_AUTO;
VekEDevelopISManager::_CACHE_CONTROL VekEDevelopISManager::m_ccAfterZoomDefault = CACHE_AUTO;
VekEDevelopISManager::_GAIN_CONTROL VekEDevelopISManager::m_gcBrightnessDefault = GAIN_AUTO;
VekEDevelopISManager::_GAIN_CONTROL VekEDevelopISManager::m_gcWBDefault = GAIN_AUTO;
VekEDevelopISManager::_SHADING_CONTROL VekEDevelopISManager::m_sgModeDefault = SHADING_RAW;
uint32_t VekEDevelopISManager::m_GlobalCachePos = 0;

// 1, 2: the copy-pen data and its lock.
VekZObjContainer<VekZPixelCopyMgr::VekZPixelCopyFastAccess> VekEDevelopISManager::ms_spPixelCopyData;
VekZSemaphore VekEDevelopISManager::ms_PixelCopyLock;
// 3 to 12: the global caches, in the order of their mask bits.
// A cache starts empty with the maximum 2147483647 entries (no bound).
VekZCacheMan<VekEGlobalTccbCacheElement> VekEDevelopISManager::m_GlobalCacheMan4BayerInput;
VekZCacheMan<VekEGlobalTccbCacheElement> VekEDevelopISManager::m_GlobalCacheMan4ScanMax;
VekZCacheMan<VekEGlobalTccbCacheElement> VekEDevelopISManager::m_GlobalCacheMan4AfterTMC;
VekECacheMan<VekEGlobalTccbCacheElement> VekEDevelopISManager::m_GlobalCacheMan4AfterDemosaic1;
VekECacheMan<VekEGlobalTccbCacheElement> VekEDevelopISManager::m_GlobalCacheMan4AfterDemosaic2;
VekECacheMan<VekEGlobalTccbCacheElement> VekEDevelopISManager::m_GlobalCacheMan4AfterDemosaic4;
VekZCacheMan<VekEGlobalTccbCacheElement> VekEDevelopISManager::m_GlobalCacheMan4CopyPen;
VekZCacheMan<VekEGlobalTccbCacheElement> VekEDevelopISManager::m_GlobalCacheMan4AfterSharp;
VekZCacheMan<VekEGlobalTccbCacheElement> VekEDevelopISManager::m_GlobalCacheMan4AfterZoom;
VekZCacheMan<VekEGlobalGainMapCacheElement> VekEDevelopISManager::m_GlobalCacheMan4KORVU;

namespace {

// 13: the manager of this unit. Nothing uses it; its construction applies the automatic
// thread presets to the defaults once, before main and before any other thread runs.
VekEDevelopISManager theISMan;

// The bits of the position mask and their caches, in the order of the operations below.
struct GlobalCacheRow {
  uint32_t bit;
  int32_t demosaicSelector;  // 1, 2 or 4 for the caches after demosaic, else 0
  int32_t (*count)();
  int32_t (*max)();
  void (*setMax)(int32_t);
  void (*clear)();
};

template <class Cache, Cache* c>
int32_t GlobalCacheCount() { return c->GetCount(); }
template <class Cache, Cache* c>
int32_t GlobalCacheMax() { return c->GetCacheMax(); }
template <class Cache, Cache* c>
void GlobalCacheSetMax(int32_t n) { c->SetCacheMax(n); }
template <class Cache, Cache* c>
void GlobalCacheClear() { c->DelAll(); }

typedef VekZCacheMan<VekEGlobalTccbCacheElement> TccbCache;
typedef VekECacheMan<VekEGlobalTccbCacheElement> TccbFileCache;
typedef VekZCacheMan<VekEGlobalGainMapCacheElement> GainMapCache;

#define VEKE_GLOBAL_CACHE_ROW(bit, sel, Type, member)                                                       \
  {bit, sel, &GlobalCacheCount<Type, &VekEDevelopISManager::member>, &GlobalCacheMax<Type, &VekEDevelopISManager::member>, \
   &GlobalCacheSetMax<Type, &VekEDevelopISManager::member>, &GlobalCacheClear<Type, &VekEDevelopISManager::member>}

const GlobalCacheRow kGlobalCacheRows[] = {
    VEKE_GLOBAL_CACHE_ROW(1, 0, TccbCache, m_GlobalCacheMan4BayerInput),
    VEKE_GLOBAL_CACHE_ROW(2, 0, TccbCache, m_GlobalCacheMan4ScanMax),
    VEKE_GLOBAL_CACHE_ROW(4, 0, TccbCache, m_GlobalCacheMan4AfterTMC),
    VEKE_GLOBAL_CACHE_ROW(8, 1, TccbFileCache, m_GlobalCacheMan4AfterDemosaic1),
    VEKE_GLOBAL_CACHE_ROW(8, 2, TccbFileCache, m_GlobalCacheMan4AfterDemosaic2),
    VEKE_GLOBAL_CACHE_ROW(8, 4, TccbFileCache, m_GlobalCacheMan4AfterDemosaic4),
    VEKE_GLOBAL_CACHE_ROW(16, 0, TccbCache, m_GlobalCacheMan4CopyPen),
    VEKE_GLOBAL_CACHE_ROW(32, 0, TccbCache, m_GlobalCacheMan4AfterSharp),
    VEKE_GLOBAL_CACHE_ROW(64, 0, TccbCache, m_GlobalCacheMan4AfterZoom),
    VEKE_GLOBAL_CACHE_ROW(128, 0, GainMapCache, m_GlobalCacheMan4KORVU),
};
#undef VEKE_GLOBAL_CACHE_ROW

// Adds without passing 2147483647: totals of several unbounded caches stay the largest count.
int32_t SaturatingAdd(int32_t total, int32_t value) {
  const int64_t sum = static_cast<int64_t>(total) + value;
  return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

}  // namespace

int16_t VekEDevelopISManager::SetGlobalCache(uint32_t mask, int32_t maxCount) {
  m_GlobalCachePos = mask;
  if (maxCount >= 1)
    for (const GlobalCacheRow& row : kGlobalCacheRows) row.setMax(maxCount);
  for (const GlobalCacheRow& row : kGlobalCacheRows)
    if (!(mask & row.bit)) row.clear();
  return 0;
}

uint32_t VekEDevelopISManager::GetGlobalCachePos() { return m_GlobalCachePos; }

int16_t VekEDevelopISManager::GetGlobalCacheStatus(uint32_t mask, int32_t* count, int32_t* max, int32_t selector) {
  int32_t countTotal = 0, maxTotal = 0;
  for (const GlobalCacheRow& row : kGlobalCacheRows) {
    if (!(mask & row.bit)) continue;
    if (row.demosaicSelector != 0) {
      const int32_t chosen = (selector == 0 || selector == 1 || selector == 2) ? selector : 4;
      if (chosen != 0 && chosen != row.demosaicSelector) continue;
    }
    countTotal = SaturatingAdd(countTotal, row.count());
    maxTotal = SaturatingAdd(maxTotal, row.max());
  }
  if (count) *count = countTotal;
  if (max) *max = maxTotal;
  return 0;
}

int16_t VekEDevelopISManager::FlushGlobalCacheAll() {
  for (const GlobalCacheRow& row : kGlobalCacheRows) row.clear();
  return 0;
}

int16_t VekEDevelopISManager::FlushCache() {
  // Every cache-capable stage: ScanMax, Multiplexer, the four cache points and the copy pen.
  for (VekZObjContainer<VekEImageServerFilterCache>* holder :
       {&m_spScanMax, &m_spMultiplexer, &m_spCacheAfterTMC, &m_spCacheAfterDemosaic, &m_spCopyPen,
        &m_spCacheAfterSharp, &m_spCacheAfterZoom}) {
    VekZObjContainer<VekEImageServerFilterCache> stage(*holder);
    if (stage.PeekContents()) stage.PeekContents()->InvalidateCache(static_cast<const _VEKZRECT*>(nullptr));
  }
  return 0;
}

int16_t VekEDevelopISManager::FlushIntermediateCache() {
  for (VekZObjContainer<VekEImageServerFilterCache>* holder :
       {&m_spCacheAfterDemosaic, &m_spCopyPen, &m_spCacheAfterSharp, &m_spCacheAfterZoom}) {
    VekZObjContainer<VekEImageServerFilterCache> stage(*holder);
    if (stage.PeekContents()) stage.PeekContents()->InvalidateCache(static_cast<const _VEKZRECT*>(nullptr));
  }
  return 0;
}
