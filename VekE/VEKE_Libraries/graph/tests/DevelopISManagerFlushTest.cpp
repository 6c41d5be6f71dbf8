// Dropping the images of a manager's own cache-capable stages.
#include <gtest/gtest.h>

#include <string>

#include "VekEDevelopISManager.h"

using M = VekEDevelopISManager;

namespace {

// A cache stage that counts whole-image invalidations.
class FlushCountingCache : public VekEImageServerFilterCache {
 public:
  // Counts only the calls with a null rectangle, which stand for the whole image, and answers 0
  // without calling the base, so no real cache work runs.
  int16_t InvalidateCache(const _VEKZRECT* rect) override {
    if (!rect) ++m_WholeDrops;
    return 0;
  }
  using VekEImageServerFilterCache::InvalidateCache;
  int32_t m_WholeDrops = 0;
};

TEST(DevelopISManagerFlush, EachFlushDropsItsStages) {
  struct Holder {
    const char* name;
    VekZObjContainer<VekEImageServerFilterCache> M::*member;
    bool all, intermediate;  // dropped by FlushCache, by FlushIntermediateCache
  };
  // FlushCache must drop all of these stages, FlushIntermediateCache only those from the demosaic
  // cache on.
  const Holder holders[] = {
      {"ScanMax", &M::m_spScanMax, true, false},
      {"Multiplexer", &M::m_spMultiplexer, true, false},
      {"cache after TMC", &M::m_spCacheAfterTMC, true, false},
      {"cache after demosaic", &M::m_spCacheAfterDemosaic, true, true},
      {"copy pen", &M::m_spCopyPen, true, true},
      {"cache after sharpening", &M::m_spCacheAfterSharp, true, true},
      {"cache after zoom", &M::m_spCacheAfterZoom, true, true},
  };
  struct Flush {
    const char* name;
    int16_t (M::*flush)();
    bool Holder::*drops;
  };
  for (const Flush& f : {Flush{"FlushCache", &M::FlushCache, &Holder::all},
                         Flush{"FlushIntermediateCache", &M::FlushIntermediateCache, &Holder::intermediate}}) {
    M manager;
    // Cleared by hand, so the IsModified check at the end can only see a mark set by the flush
    // itself.
    manager.m_bModified = 0;
    for (const Holder& h : holders) (manager.*h.member).ReleaseAndSet(new FlushCountingCache());
    EXPECT_EQ((manager.*f.flush)(), 0) << f.name;
    for (const Holder& h : holders) {
      const auto* stage = static_cast<const FlushCountingCache*>((manager.*h.member).PeekContents());
      // Exactly one drop is wanted, not at least one: ScanMax must count 1 after FlushCache and 0
      // after FlushIntermediateCache, while the copy pen counts 1 after either.
      EXPECT_EQ(stage->m_WholeDrops, h.*f.drops ? 1 : 0) << f.name << ": " << h.name;
    }
    // The stages stay in the chain and the manager is not marked.
    EXPECT_FALSE(manager.IsModified()) << f.name;
  }
}

}  // namespace
