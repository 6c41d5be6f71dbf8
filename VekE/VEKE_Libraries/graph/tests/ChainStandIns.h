// Stand-in stages for the rows of the develop manager's stage factory table: pass-through
// filters that record the setter calls they receive, refuse pyramid factors outside 2..16
// as the real reducing stages do, and can be told to report another pixel format or to fail
// one setter. ChainStandIns::Install fills every row; Uninstall empties them again.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "VekEDevelopStageFactory.h"
#include "VekEImageServerFilter.h"
#include "VekEImageServerFilterCache.h"
#include "VekZCnvPolyLine.h"

using ChainStageId = VekEDevelopStageFactory::_STAGE_ID;

struct ChainStandInCall {
  std::string name;
  std::vector<double> values;
  const void* object = nullptr;  // valid during the call only
  int16_t status = 0;
  // A server handed over in a holder (the gain-map source), kept as the stage would keep it.
  VekZObjContainer<VekEImageServer> server;
  // Copies of what the object pointed to: the outside pixel's three channels, a curve's
  // points as x, y pairs.
  std::vector<double> copied;
};

// What every stand-in records, shared by the pass-through filter and the cache kind.
struct ChainStandInRecord {
  ChainStageId id = VekEDevelopStageFactory::STAGE_COUNT;
  std::vector<ChainStandInCall> calls;
  int32_t pyramid = 1;
  // The last successful call of the name, or null.
  const ChainStandInCall* Last(const std::string& name) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->name == name && it->status == 0) return &*it;
    return nullptr;
  }
};

class ChainStandIn : public VekEImageServerFilter {
 public:
  explicit ChainStandIn(ChainStageId id, int32_t format) : m_Format(format) { m_Record.id = id; }
  int32_t GetObjectType() const override { return 5990; }
  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override {
    return m_Format > 0 ? static_cast<VekEImageTypeDefine::_PIXEL_FORMAT>(m_Format)
                        : VekEImageServerFilter::GetPixelFormat();
  }
  int16_t SetPyramid(int32_t factor) override {
    if (factor < 2 || factor > 16) return -1;
    m_Record.pyramid = factor;
    return 0;
  }
  ChainStandInRecord m_Record;
  int32_t m_Format = 0;
};

// The copy-pen row must be a cache stage.
class ChainStandInCache : public VekEImageServerFilterCache {
 public:
  explicit ChainStandInCache(ChainStageId id) { m_Record.id = id; }
  ChainStandInRecord m_Record;
};

namespace ChainStandIns {

inline std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}
// Pixel formats the stand-in of a row reports (0: its source's).
inline std::map<int32_t, int32_t>& Formats() {
  static std::map<int32_t, int32_t> formats;
  return formats;
}
// Setter names that fail (status -1) on the row, and how often (negative: always).
inline std::map<std::pair<int32_t, std::string>, int32_t>& Failures() {
  static std::map<std::pair<int32_t, std::string>, int32_t> failures;
  return failures;
}

inline ChainStandInRecord* RecordOf(const VekEImageServer* stage) {
  if (auto* s = dynamic_cast<const ChainStandIn*>(stage)) return const_cast<ChainStandInRecord*>(&s->m_Record);
  if (auto* c = dynamic_cast<const ChainStandInCache*>(stage)) return const_cast<ChainStandInRecord*>(&c->m_Record);
  return nullptr;
}

inline int16_t Setter(VekEImageServer* stage, const char* name, const double* values, int32_t count,
                      const void* object) {
  ChainStandInRecord* record = RecordOf(stage);
  if (!record) return -1;
  ChainStandInCall entry;
  entry.name = name ? name : "";
  if (values && count > 0) entry.values.assign(values, values + count);
  entry.object = object;
  struct {
    const void* object;
  } call{object};
  if (entry.name == "SetGainMapISContainer" && call.object)
    entry.server = *static_cast<const VekZObjContainer<VekEImageServer>*>(call.object);
  if (entry.name == "SetOutOfPixelValue" && call.object) {
    const uint16_t* pixel = static_cast<const uint16_t*>(call.object);
    entry.copied.assign(pixel, pixel + 3);
  }
  if (entry.name == "Set" && record->id == VekEDevelopStageFactory::STAGE_DISTORTION && call.object) {
    const auto* curve = static_cast<const VekZCnvPolyLine*>(call.object);
    for (int32_t i = 0; i < curve->GetCount(); ++i) {
      entry.copied.push_back(curve->GetPoint(i).x);
      entry.copied.push_back(curve->GetPoint(i).y);
    }
  }
  {
    std::lock_guard<std::mutex> lock(Lock());
    auto it = Failures().find({record->id, entry.name});
    if (it != Failures().end() && it->second != 0) {
      entry.status = -1;
      if (it->second > 0) --it->second;
    }
  }
  record->calls.push_back(entry);
  return entry.status;
}

template <int32_t Id>
VekEImageServer* Make() {
  if (Id == VekEDevelopStageFactory::STAGE_COPYPEN)
    return new ChainStandInCache(static_cast<ChainStageId>(Id));
  int32_t format = 0;
  {
    std::lock_guard<std::mutex> lock(Lock());
    auto it = Formats().find(Id);
    if (it != Formats().end()) format = it->second;
  }
  return new ChainStandIn(static_cast<ChainStageId>(Id), format);
}

template <int32_t... Ids>
void InstallRows(std::integer_sequence<int32_t, Ids...>) {
  ((VekEDevelopStageFactory::SetFactory(static_cast<ChainStageId>(Ids), &Make<Ids>),
    VekEDevelopStageFactory::SetSetter(static_cast<ChainStageId>(Ids), &Setter)),
   ...);
}

template <int32_t First, int32_t... Offsets>
void InstallFrom(std::integer_sequence<int32_t, Offsets...>) {
  InstallRows(std::integer_sequence<int32_t, (First + Offsets)...>{});
}

// The rows of the chain after the raw side get stand-ins: the first-generation chroma noise
// stages and every row from the demosaics on.
inline void Install() {
  InstallRows(std::integer_sequence<int32_t, VekEDevelopStageFactory::STAGE_CROMANR_PREPROCESS,
                                    VekEDevelopStageFactory::STAGE_CROMANRH, VekEDevelopStageFactory::STAGE_CROMANRV>{});
  InstallFrom<VekEDevelopStageFactory::STAGE_DEMOSAIC0>(
      std::make_integer_sequence<int32_t, VekEDevelopStageFactory::STAGE_COUNT - VekEDevelopStageFactory::STAGE_DEMOSAIC0>{});
}
inline void Uninstall() {
  for (int32_t id = 0; id < VekEDevelopStageFactory::STAGE_COUNT; ++id) {
    VekEDevelopStageFactory::SetFactory(static_cast<ChainStageId>(id), nullptr);
    VekEDevelopStageFactory::SetSetter(static_cast<ChainStageId>(id), nullptr);
  }
  std::lock_guard<std::mutex> lock(Lock());
  Formats().clear();
  Failures().clear();
}
inline void Fail(ChainStageId id, const std::string& name, int32_t times) {
  std::lock_guard<std::mutex> lock(Lock());
  Failures()[{id, name}] = times;
}
inline void SetFormat(ChainStageId id, int32_t format) {
  std::lock_guard<std::mutex> lock(Lock());
  Formats()[id] = format;
}

}  // namespace ChainStandIns
