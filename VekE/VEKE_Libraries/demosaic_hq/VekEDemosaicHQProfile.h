// The cache key and the debug-build line timing shared by the high-quality demosaic stages.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "VekZCacheManKey.h"
#include "VekZRect.h"
#ifndef NDEBUG
#include "VekYPerformanceProfiler.h"
#endif

namespace vekehq {

// The source's keys, then a key folded from zero over the stage's values into the key and,
// with a region key and a non-empty region, into the region key while the region grows by
// reach on every side. The source's status (-1 without a source).
template <class Stage>
int16_t FoldStageKey(const Stage& stage, VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect,
                     std::initializer_list<int32_t> values, int32_t reach) {
  const int16_t st = stage.GetCacheManKeyFromSrc(key, rectKey, rect);
  if (st != 0 || key == nullptr) return st;
  VekZCacheManKey own;
  for (const int32_t v : values) own.SetINT32(v);
  key->SetKey(own);
  Stage::FoldRegionKey(rectKey, rect, own, reach, reach);
  return 0;
}

#ifndef NDEBUG
// Times one line call in the stage's section.
class LineProfile {
 public:
  LineProfile(VekYPerformanceProfiler& section, int32_t count) : m_Section(section) {
    m_Section.Enter();
    m_Section.AddLoopCount(count);
  }
  ~LineProfile() { m_Section.Exit(); }
  LineProfile(const LineProfile&) = delete;
  LineProfile& operator=(const LineProfile&) = delete;

 private:
  VekYPerformanceProfiler& m_Section;
};
#endif

}  // namespace vekehq
