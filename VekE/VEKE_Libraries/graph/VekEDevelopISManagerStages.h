// Helpers of the chain rebuild's segments (not part of the manager's interface): making a
// stage, handing it its setters and connecting it behind the chain end, with the release of
// a stage whose making, setting or connecting failed.
#pragma once

#include <cstdint>

#include "VekEDevelopStageFactory.h"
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

}  // namespace VekEDevelopStages
