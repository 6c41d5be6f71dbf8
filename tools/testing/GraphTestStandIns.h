// Pass-through stand-ins for the develop chain's stages whose classes are not part of the
// library yet: every stage row of the stage factory table
// gets a filter that passes its source's lines on unchanged (a cache filter where
// the manager holds a cache). Each stand-in keeps the setter calls it receives, with copies
// of the objects the tests look at, and every call is also written to a process-wide log,
// "row:Setter(v1,v2,...)". A test can make the connections of a row fail, make a named setter
// of a row fail (a number of times or always) and make a row's stand-ins report another pixel
// format. RegisterGraphStandIns fills every row;
// ClearGraphStandIns empties them again.
#pragma once

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "VekEDevelopStageFactory.h"
#include "VekEImageBasicFunctions.h"
#include "VekEImageServerFilter.h"
#include "VekEImageServerFilterCache.h"
#include "VekZCnvPolyLine.h"

struct GraphStandInCall {
  std::string name;
  std::vector<double> values;
  const void* object = nullptr;  // valid during the call only
  int16_t status = 0;
  // Copies of what the object pointed to: the outside pixel's three channels, a curve's
  // points as x, y pairs.
  std::vector<double> copied;
};

// What every stand-in records, shared by the pass-through filter and the cache kind.
struct GraphStandInRecord {
  VekEDevelopStageFactory::_STAGE_ID id = VekEDevelopStageFactory::STAGE_COUNT;
  std::vector<GraphStandInCall> calls;
  // The last successful call of the name, or null.
  const GraphStandInCall* Last(const std::string& name) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->name == name && it->status == 0) return &*it;
    return nullptr;
  }
};

struct GraphStandInState {
  std::mutex lock;
  std::vector<std::string> calls;  // "row:Setter(v1,v2,...)"
  int32_t failConnectRow = -1;     // the row whose next connections fail
  // Pixel formats the stand-ins of a row report (0: their source's).
  std::map<int32_t, int32_t> formats;
  // Setter names that fail (status -1) on the row, and how often (negative: always).
  std::map<std::pair<int32_t, std::string>, int32_t> failures;
};
inline GraphStandInState& GraphStandIns() {
  static GraphStandInState state;
  return state;
}

// A stand-in knows the row it was made for.
class GraphStandInStage : public VekEImageServerFilter {
 public:
  explicit GraphStandInStage(int32_t row, int32_t format = 0) : m_Format(format) {
    m_Record.id = static_cast<VekEDevelopStageFactory::_STAGE_ID>(row);
  }
  int32_t GetObjectType() const override { return 3990; }
  // A pass-through stage keys its output as its source's.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override {
    return GetCacheManKeyFromSrc(key, rectKey, rect);
  }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override {
    if (m_Format > 0) return static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(m_Format);
    return VekEImageServerFilter::GetPixelFormat();
  }
  // The bits of a reported format of a known size, so that a stage that asks for the depth
  // sees the format's.
  int32_t GetPixelBits() const override {
    const int32_t bits = m_Format > 0 ? VekEImageBasicFunctions::PixelFormat2PixelBits(m_Format) : 0;
    return bits > 0 ? bits : VekEImageServerFilter::GetPixelBits();
  }
  int16_t SetSrc(VekEImageServer* src) override {
    if (src && GraphStandIns().failConnectRow == m_Record.id) return -1;
    return VekEImageServerFilter::SetSrc(src);
  }
  GraphStandInRecord m_Record;
  int32_t m_Format = 0;
};
class GraphStandInCache : public VekEImageServerFilterCache {
 public:
  explicit GraphStandInCache(int32_t row) { m_Record.id = static_cast<VekEDevelopStageFactory::_STAGE_ID>(row); }
  int16_t SetSrc(VekEImageServer* src) override {
    if (src && GraphStandIns().failConnectRow == m_Record.id) return -1;
    return VekEImageServerFilterCache::SetSrc(src);
  }
  GraphStandInRecord m_Record;
};

// The record of a stand-in, or null for any other stage.
inline GraphStandInRecord* GraphStandInRecordOf(const VekEImageServer* stage) {
  if (auto* s = dynamic_cast<const GraphStandInStage*>(stage)) return const_cast<GraphStandInRecord*>(&s->m_Record);
  if (auto* c = dynamic_cast<const GraphStandInCache*>(stage)) return const_cast<GraphStandInRecord*>(&c->m_Record);
  return nullptr;
}

// The named setter of the row fails the next times calls (negative: always; 0: no more).
inline void GraphStandInFail(int32_t row, const std::string& name, int32_t times) {
  GraphStandInState& state = GraphStandIns();
  std::lock_guard<std::mutex> guard(state.lock);
  state.failures[{row, name}] = times;
}
// The stand-ins the row makes from now on report the pixel format (0: their source's).
inline void GraphStandInSetFormat(int32_t row, int32_t format) {
  GraphStandInState& state = GraphStandIns();
  std::lock_guard<std::mutex> guard(state.lock);
  state.formats[row] = format;
}

template <int32_t Row>
VekEImageServer* MakeGraphStandIn() {
  if (Row == VekEDevelopStageFactory::STAGE_COPYPEN)
    return new (std::nothrow) GraphStandInCache(Row);
  int32_t format = 0;
  {
    GraphStandInState& state = GraphStandIns();
    std::lock_guard<std::mutex> guard(state.lock);
    auto it = state.formats.find(Row);
    if (it != state.formats.end()) format = it->second;
  }
  return new (std::nothrow) GraphStandInStage(Row, format);
}

// Any other stage's calls are logged under row -1 and succeed.
inline int16_t GraphStandInSetter(VekEImageServer* stage, const char* name, const double* values, int32_t count,
                                  const void* object) {
  GraphStandInRecord* record = GraphStandInRecordOf(stage);
  const int32_t row = record ? static_cast<int32_t>(record->id) : -1;
  GraphStandInCall entry;
  entry.name = name ? name : "";
  if (values && count > 0) entry.values.assign(values, values + count);
  entry.object = object;
  if (record && object) {
    if (entry.name == "SetOutOfPixelValue") {
      const uint16_t* pixel = static_cast<const uint16_t*>(object);
      entry.copied.assign(pixel, pixel + 3);
    }
  }
  GraphStandInState& state = GraphStandIns();
  std::lock_guard<std::mutex> guard(state.lock);
  std::string call = std::to_string(row) + ":" + entry.name + "(";
  for (size_t i = 0; i < entry.values.size(); ++i) call += (i ? "," : "") + std::to_string(entry.values[i]);
  state.calls.push_back(call + ")");
  auto it = state.failures.find({row, entry.name});
  if (it != state.failures.end() && it->second != 0) {
    entry.status = -1;
    if (it->second > 0) --it->second;
  }
  const int16_t status = entry.status;
  if (record) record->calls.push_back(std::move(entry));
  return status;
}

template <int32_t... Rows>
void RegisterGraphStandInRows(std::integer_sequence<int32_t, Rows...>) {
  ((VekEDevelopStageFactory::SetFactory(static_cast<VekEDevelopStageFactory::_STAGE_ID>(Rows), &MakeGraphStandIn<Rows>),
    VekEDevelopStageFactory::SetSetter(static_cast<VekEDevelopStageFactory::_STAGE_ID>(Rows), &GraphStandInSetter)),
   ...);
}

// Clears the log, the failures and the formats.
inline void ResetGraphStandIns() {
  GraphStandInState& state = GraphStandIns();
  std::lock_guard<std::mutex> guard(state.lock);
  state.calls.clear();
  state.failConnectRow = -1;
  state.formats.clear();
  state.failures.clear();
}

// Registers a stand-in for every stage row, and clears the log, the failures and the formats.
inline void RegisterGraphStandIns() {
  RegisterGraphStandInRows(std::make_integer_sequence<int32_t, VekEDevelopStageFactory::STAGE_COUNT>());
  ResetGraphStandIns();
}

// Puts every stage row back to its own stage, and clears the failures and the formats.
inline void ClearGraphStandIns() {
  for (int32_t row = 0; row < VekEDevelopStageFactory::STAGE_COUNT; ++row) {
    const auto id = static_cast<VekEDevelopStageFactory::_STAGE_ID>(row);
    VekEDevelopStageFactory::SetFactory(id, VekEDevelopStageFactory::GetDefaultFactory(id));
    VekEDevelopStageFactory::SetSetter(id, VekEDevelopStageFactory::GetDefaultSetter(id));
  }
  ResetGraphStandIns();
}
