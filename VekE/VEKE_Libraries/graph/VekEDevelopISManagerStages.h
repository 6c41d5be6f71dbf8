// Helpers of the chain rebuild's segments (not part of the manager's interface): making a
// stage, handing it its setters and connecting it behind the chain end, with the release of
// a stage whose making, setting or connecting failed.
#pragma once

#include <cmath>
#include <cstdint>
#include <new>

#include "VekEDevelopISManager.h"
#include "VekEDevelopStageFactory.h"
#include "VekEThread.h"
#include "VekZMath.h"
#include "VekEImageServer.h"
#include "VekEImageServerFilter.h"
#include "VekZObjContainer.h"

namespace VekEDevelopStages {

// Connects the stage to the chain end (it must be a filter): SetSrcISContainer's status, -1
// for a stage that takes no source.
inline int16_t ConnectToChainEnd(VekEImageServer* stage, const VekZObjContainer<VekEImageServer>& chainEnd) {
  VekEImageServerFilter* filter = dynamic_cast<VekEImageServerFilter*>(stage);
  if (!filter) return -1;
  return filter->SetSrcISContainer(chainEnd);
}

// Puts a new stage into the holder (the old one is released), runs setBefore on it, connects
// it to the chain end, runs setAfter, and makes it the chain end. A stage whose setter or
// connection failed is released from the holder, so that no later rebuild reuses a stage
// that was never set up or connected. 0, or the first failing status (-1 when the stage
// cannot be made).
template <class Holder, class Stage, class SetBefore, class SetAfter>
int16_t PlaceStage(Holder* holder, Stage* made, VekZObjContainer<VekEImageServer>* chainEnd, SetBefore setBefore,
                   SetAfter setAfter) {
  holder->ReleaseAndSet(made);
  if (!made) return -1;
  int16_t status = setBefore(made);
  if (status == 0) status = ConnectToChainEnd(made, *chainEnd);
  if (status == 0) status = setAfter(made);
  if (status != 0) {
    holder->ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
    return status;
  }
  chainEnd->ReleaseAndSet(static_cast<VekEImageServer*>(made));
  return 0;
}

// No setter for the stage.
inline int16_t NoSetters(VekEImageServer*) { return 0; }

// A stage of a factory row into the holder, set up and connected as PlaceStage does; the
// setter calls go to the row's setter by name. 0 or the first failing status.
template <class SetBefore, class SetAfter>
int16_t PlaceFactoryStage(VekEDevelopStageFactory::_STAGE_ID id, VekZObjContainer<VekEImageServer>* holder,
                          VekZObjContainer<VekEImageServer>* chainEnd, SetBefore setBefore, SetAfter setAfter) {
  VekZObjContainer<VekEImageServer> made;
  VekEImageServer* stage = nullptr;
  if (VekEDevelopStageFactory::Create(id, &made) == 0) stage = made.PeekContents();
  return PlaceStage(holder, stage, chainEnd, setBefore, setAfter);
}

// One setter call of a factory stage.
inline int16_t CallSetter(VekEDevelopStageFactory::_STAGE_ID id, VekEImageServer* stage, const char* name,
                          const double* values, int32_t count) {
  return VekEDevelopStageFactory::CallSetter(id, stage, name, values, count);
}

// Releases the holder; true when it held a stage.
template <class Holder>
bool ReleaseStage(Holder* holder) {
  const bool held = holder->PeekContents() != nullptr;
  holder->ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
  return held;
}


// A double within the library's relative tolerance of the recorded one.
inline bool SameDouble(double recorded, double value) {
  const double tolerance = std::fabs(value * VekZMath::m_allowance);
  return recorded >= value - tolerance && recorded <= value + tolerance;
}
// A double within the library's absolute tolerance of zero.
inline bool NearZero(double value) { return value >= -VekZMath::m_allowance && value <= VekZMath::m_allowance; }

// The worker count and the split algorithm of a new parallel stage of the row. 0, or the
// failing call's status.
inline int16_t ApplyParallel(VekEDevelopStageFactory::_STAGE_ID id, VekEImageServer* stage, int32_t num,
                             VekEThread::_MULTI_THREAD_DIV_ALGOLITHM algo) {
  int16_t status = VekEDevelopStageFactory::CallSetter(id, stage, "SetUseThreadNum", {static_cast<double>(num)});
  if (status == 0)
    status = VekEDevelopStageFactory::CallSetter(id, stage, "SetThreadDivAlgolithm", {static_cast<double>(algo)});
  return status;
}

// No value recorded for a stage.
inline void NoRecord() {}

// The common rule of one stage of the demosaic section and after. The stage-changed flag
// takes (member empty) or differs; when it or the rebuild flag is set, a stage from make()
// replaces the member, gets the worker settings of the parallel position (kNoParallel: none)
// through the row's setter, setup(stage) and the connection, and only then record(); a stage
// whose set-up or connection failed is released (PlaceStage), so no later rebuild reuses it.
// The held stage becomes the chain end and the rebuild flag takes the stage-changed flag.
// 0 or -1.
constexpr int32_t kNoParallel = -1;
template <class Make, class Setup, class Record>
int16_t PlaceStageByRule(VekEDevelopISManager& manager, VekZObjContainer<VekEImageServer>* member,
                         VekEDevelopISManager::_MODIFY_STATE* state, bool differs, VekEDevelopStageFactory::_STAGE_ID id,
                         int32_t parallel, Make make, Setup setup, Record record) {
  if (!member->PeekContents() || differs) state->m_bStageChanged = 1;
  if (state->m_bStageChanged || state->m_bRebuild) {
    const auto setBefore = [&](VekEImageServer* stage) -> int16_t {
      if (parallel != kNoParallel) {
        const int16_t status = ApplyParallel(id, stage, manager.m_UseParallelThreadNum[parallel],
                                             manager.m_UseParallelThreadAlgo[parallel]);
        if (status != 0) return status;
      }
      return setup(stage);
    };
    if (PlaceStage(member, make(), &state->m_ChainEnd, setBefore, NoSetters) != 0) return -1;
    record();
  }
  state->m_ChainEnd = *member;
  if (state->m_bStageChanged) state->m_bRebuild = 1;
  return 0;
}

// Places one chroma noise stage: keeps the held one when neither its level nor anything
// before it changed; otherwise makeAndSet makes a new one into its holder with its thread
// settings, level and gains, and it is connected to the chain end; only a stage that took all
// of them replaces the held one (and the level record). The held stage becomes the chain end.
// The change is reported through *stageChanged only. 0, or the first failing call's status
// (-1 when the stage cannot be made); after a failure the holder is empty.
template <class MakeAndSet>
int16_t ConnectCNRWith(VekZObjContainer<VekEImageServer>* chainEnd, VekZObjContainer<VekEImageServer>* holder,
                       uint8_t rebuild, uint8_t* stageChanged, int32_t level, int32_t* levelRecord,
                       MakeAndSet makeAndSet) {
  if (!holder->PeekContents())
    *stageChanged = 1;
  else if (level != *levelRecord)
    *stageChanged = 1;
  if (!*stageChanged && !rebuild) {
    chainEnd->ReleaseAndSet(*holder);
    return 0;
  }
  VekZObjContainer<VekEImageServer> made;
  int16_t status = makeAndSet(&made);
  if (status == 0) status = ConnectToChainEnd(made.PeekContents(), VekZObjContainer<VekEImageServer>(*chainEnd));
  if (status == 0) {
    holder->ReleaseAndSet(made);
    *levelRecord = level;
  }
  if (status != 0) {
    // The level record is shared by every chroma stage and may already hold the new level
    // (an earlier stage of this rebuild took it): the old stage would pass as built with
    // it. It goes, so that the next rebuild makes this stage anew.
    holder->ReleaseAndSet(static_cast<VekZObjContents*>(nullptr));
    return status;
  }
  chainEnd->ReleaseAndSet(*holder);
  return 0;
}

// ConnectCNRWith for a stage of the factory row, its setters called by name.
template <VekEDevelopStageFactory::_STAGE_ID Row>
int16_t ConnectCNR(VekZObjContainer<VekEImageServer>* chainEnd, VekZObjContainer<VekEImageServer>* holder,
                   uint8_t rebuild, uint8_t* stageChanged, int32_t level, int32_t* levelRecord, double gain1,
                   double gain2, int32_t threadCount, VekEThread::_MULTI_THREAD_DIV_ALGOLITHM algorithm) {
  return ConnectCNRWith(chainEnd, holder, rebuild, stageChanged, level, levelRecord,
                        [&](VekZObjContainer<VekEImageServer>* made) -> int16_t {
                          int16_t status = VekEDevelopStageFactory::Create(Row, made);
                          VekEImageServer* stage = made->PeekContents();
                          const double threads[2] = {static_cast<double>(threadCount), static_cast<double>(algorithm)};
                          const double params[3] = {static_cast<double>(level), -1.0, -1.0};
                          const double gains[2] = {gain1, gain2};
                          if (status == 0)
                            status = VekEDevelopStageFactory::CallSetter(Row, stage, "SetUseThreadNum", &threads[0], 1);
                          if (status == 0)
                            status =
                                VekEDevelopStageFactory::CallSetter(Row, stage, "SetThreadDivAlgolithm", &threads[1], 1);
                          if (status == 0) status = VekEDevelopStageFactory::CallSetter(Row, stage, "SetParam", params, 3);
                          if (status == 0) status = VekEDevelopStageFactory::CallSetter(Row, stage, "SetGain", gains, 2);
                          return status;
                        });
}

// ConnectCNRWith for a chroma pass of the first generation (Stage: VekEISFilterCromaNR and
// its passes), made here with its typed setters.
template <class Stage>
int16_t ConnectCNRStage(VekZObjContainer<VekEImageServer>* chainEnd, VekZObjContainer<VekEImageServer>* holder,
                        uint8_t rebuild, uint8_t* stageChanged, int32_t level, int32_t* levelRecord, double gain1,
                        double gain2, int32_t threadCount, VekEThread::_MULTI_THREAD_DIV_ALGOLITHM algorithm) {
  return ConnectCNRWith(chainEnd, holder, rebuild, stageChanged, level, levelRecord,
                        [&](VekZObjContainer<VekEImageServer>* made) -> int16_t {
                          auto* stage = new (std::nothrow) Stage();
                          made->ReleaseAndSet(static_cast<VekEImageServer*>(stage));
                          if (!stage) return -1;
                          int16_t status = stage->SetUseThreadNum(threadCount, nullptr);
                          if (status == 0) status = stage->SetThreadDivAlgolithm(algorithm);
                          if (status == 0) status = stage->SetParam(level, -1, -1);
                          if (status == 0) status = stage->SetGain(gain1, gain2);
                          return status;
                        });
}

}  // namespace VekEDevelopStages
