// The steps every chain section of the develop manager repeats on one stage: worker settings
// of a new parallel stage, the connection to the chain end, and the common rule (reuse while
// nothing changed, else make anew, set up, connect, record). Used only by the manager's own
// units, inside its rebuild and under its locks.
#pragma once

#include <cstdint>
#include <new>

#include "VekEDevelopISManager.h"
#include "VekEDevelopStageFactory.h"
#include "VekEImageServerFilter.h"
#include "VekEThread.h"
#include "VekZMath.h"

namespace VekEDevelopStageSteps {

// A double within the library's relative tolerance of the recorded one.
inline bool SameDouble(double recorded, double value) {
  const double tolerance = value * VekZMath::m_allowance;
  return recorded >= value - (tolerance < 0 ? -tolerance : tolerance) &&
         recorded <= value + (tolerance < 0 ? -tolerance : tolerance);
}
// A double within the library's absolute tolerance of zero.
inline bool NearZero(double value) { return value >= -VekZMath::m_allowance && value <= VekZMath::m_allowance; }

// The worker count (and a null out-pointer) and the split algorithm on a new stage's thread
// part; a stage without one takes none. 0, or the failing call's status.
inline int16_t ApplyParallel(VekEImageServer* stage, int32_t num, VekEThread::_MULTI_THREAD_DIV_ALGOLITHM algo) {
  auto* thread = dynamic_cast<VekEThread*>(stage);
  if (!thread) return 0;
  const int16_t status = thread->SetUseThreadNum(num, nullptr);
  if (status != 0) return status;
  return thread->SetThreadDivAlgolithm(algo);
}

// The stage takes a copy of the chain end as its source: SetSrcISContainer's status, -1 for a
// stage that is not a one-source filter.
inline int16_t Connect(VekEImageServer* stage, const VekZObjContainer<VekEImageServer>& chainEnd) {
  VekEImageServerFilter* filter = VekEImageServerFilter::Cast(stage);
  if (!filter) filter = dynamic_cast<VekEImageServerFilter*>(stage);
  if (!filter) return -1;
  return filter->SetSrcISContainer(chainEnd);
}

// A new stage of the factory row, or null.
inline VekEImageServer* NewStage(VekEDevelopStageFactory::_STAGE_ID id) { return VekEDevelopStageFactory::New(id); }

// Where no worker settings are given.
constexpr int32_t kNoParallel = -1;

// The common rule of one stage. The stage-changed flag takes (member empty) or differs; when
// it or the rebuild flag is set a stage from make() replaces the member, gets the worker
// settings of the parallel position (when one is given), setup(stage), the connection, and
// only then record(). The held stage becomes the chain end and the rebuild flag takes the
// stage-changed flag. A stage whose set-up or connection failed is released, so no later
// rebuild reuses it unconfigured. 0 or -1.
template <class Make, class Setup, class Record>
int16_t PlaceStage(VekEDevelopISManager& manager, VekZObjContainer<VekEImageServer>* member,
                   VekEDevelopISManager::_MODIFY_STATE* state, bool differs, int32_t parallel, Make make, Setup setup,
                   Record record) {
  if (!member->PeekContents() || differs) state->m_bStageChanged = 1;
  if (state->m_bStageChanged || state->m_bRebuild) {
    VekEImageServer* stage = make();
    member->ReleaseAndSet(stage);
    if (!stage) return -1;
    int16_t status = 0;
    if (parallel != kNoParallel)
      status = ApplyParallel(stage, manager.m_UseParallelThreadNum[parallel], manager.m_UseParallelThreadAlgo[parallel]);
    if (status == 0) status = setup(stage);
    if (status == 0) status = Connect(stage, state->m_ChainEnd);
    if (status != 0) {
      member->ReleaseAndSet(static_cast<VekEImageServer*>(nullptr));
      return -1;
    }
    record();
  }
  state->m_ChainEnd = *member;
  if (state->m_bStageChanged) state->m_bRebuild = 1;
  return 0;
}

// A stage with no setter and nothing recorded.
inline int16_t NoSetup(VekEImageServer*) { return 0; }
inline void NoRecord() {}

// Releases the holder; 1 when it held a stage.
inline uint8_t Drop(VekZObjContainer<VekEImageServer>* holder) {
  const uint8_t held = holder->PeekContents() ? 1 : 0;
  holder->ReleaseAndSet(static_cast<VekEImageServer*>(nullptr));
  return held;
}

}  // namespace VekEDevelopStageSteps
