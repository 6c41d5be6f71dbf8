// Pass-through stand-ins for the develop chain's stages whose classes are not part of the
// library yet: every row of the stage factory table gets a filter that passes its source's
// lines on unchanged (a cache filter where the manager holds a cache), and the setter calls
// they receive are written to a log the tests read. A test can make the connection or one
// named setter of a row fail.
#pragma once

#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "VekEDevelopStageFactory.h"
#include "VekEImageServerFilter.h"
#include "VekEImageServerFilterCache.h"

struct GraphStandInState {
  std::mutex lock;
  std::vector<std::string> calls;  // "row:Setter(v1,v2,...)"
  int32_t failConnectRow = -1;     // the row whose next connections fail
  int32_t failSetterRow = -1;      // the row whose named setter fails
  std::string failSetter;
};
inline GraphStandInState& GraphStandIns() {
  static GraphStandInState state;
  return state;
}

// A stand-in knows the row it was made for.
class GraphStandInStage : public VekEImageServerFilter {
 public:
  explicit GraphStandInStage(int32_t row) : m_Row(row) {}
  int32_t GetObjectType() const override { return 3990; }
  // A pass-through stage keys its output as its source's.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, const VekZRect* rect) const override {
    return GetCacheManKeyFromSrc(key, rectKey, rect);
  }
  int16_t SetSrc(VekEImageServer* src) override {
    if (src && GraphStandIns().failConnectRow == m_Row) return -1;
    return VekEImageServerFilter::SetSrc(src);
  }
  // The reducing stages (half-size demosaic, pyramid) take 2 to 16.
  int16_t SetPyramid(int32_t factor) override { return factor >= 2 && factor <= 16 ? 0 : -1; }
  int32_t m_Row;
};
class GraphStandInCache : public VekEImageServerFilterCache {
 public:
  explicit GraphStandInCache(int32_t row) : m_Row(row) {}
  int16_t SetSrc(VekEImageServer* src) override {
    if (src && GraphStandIns().failConnectRow == m_Row) return -1;
    return VekEImageServerFilterCache::SetSrc(src);
  }
  int32_t m_Row;
};

template <int32_t Row>
VekEImageServer* MakeGraphStandIn() {
  if (Row == VekEDevelopStageFactory::STAGE_SCANMAX || Row == VekEDevelopStageFactory::STAGE_MULTIPLEXER ||
      Row == VekEDevelopStageFactory::STAGE_COPYPEN)
    return new (std::nothrow) GraphStandInCache(Row);
  return new (std::nothrow) GraphStandInStage(Row);
}

inline int16_t GraphStandInSetter(VekEImageServer* stage, const char* name, const double* values, int32_t count,
                                  const void*) {
  int32_t row = -1;
  if (auto* s = dynamic_cast<GraphStandInStage*>(stage)) row = s->m_Row;
  if (auto* c = dynamic_cast<GraphStandInCache*>(stage)) row = c->m_Row;
  GraphStandInState& state = GraphStandIns();
  std::lock_guard<std::mutex> guard(state.lock);
  std::string call = std::to_string(row) + ":" + name + "(";
  for (int32_t i = 0; i < count; ++i) call += (i ? "," : "") + std::to_string(values[i]);
  state.calls.push_back(call + ")");
  return row == state.failSetterRow && state.failSetter == name ? -1 : 0;
}

template <int32_t... Rows>
void RegisterGraphStandInRows(std::integer_sequence<int32_t, Rows...>) {
  ((VekEDevelopStageFactory::SetFactory(static_cast<VekEDevelopStageFactory::_STAGE_ID>(Rows), &MakeGraphStandIn<Rows>),
    VekEDevelopStageFactory::SetSetter(static_cast<VekEDevelopStageFactory::_STAGE_ID>(Rows), &GraphStandInSetter)),
   ...);
}

template <int32_t First, int32_t... Offsets>
void RegisterGraphStandInRowsFrom(std::integer_sequence<int32_t, Offsets...>) {
  RegisterGraphStandInRows(std::integer_sequence<int32_t, (First + Offsets)...>{});
}

// Registers a stand-in for every stage row (not the generators and the input over them),
// and clears the log and the failures.
inline void RegisterGraphStandIns() {
  RegisterGraphStandInRows(std::make_integer_sequence<int32_t, VekEDevelopStageFactory::STAGE_GENERATE_COLORBAR>());
  RegisterGraphStandInRowsFrom<VekEDevelopStageFactory::STAGE_DEMOSAIC0>(
      std::make_integer_sequence<int32_t, VekEDevelopStageFactory::STAGE_COUNT - VekEDevelopStageFactory::STAGE_DEMOSAIC0>());
  GraphStandInState& state = GraphStandIns();
  std::lock_guard<std::mutex> guard(state.lock);
  state.calls.clear();
  state.failConnectRow = state.failSetterRow = -1;
  state.failSetter.clear();
}

// Empties every stage row again.
inline void ClearGraphStandIns() {
  for (int32_t row = 0; row < VekEDevelopStageFactory::STAGE_COUNT; ++row) {
    VekEDevelopStageFactory::SetFactory(static_cast<VekEDevelopStageFactory::_STAGE_ID>(row), nullptr);
    VekEDevelopStageFactory::SetSetter(static_cast<VekEDevelopStageFactory::_STAGE_ID>(row), nullptr);
  }
}
