// Repeating a camera command while the camera answers busy.
#pragma once

#include <cstdint>

#include "CarbonStandIn.h"
#include "VelmorCameraAccess.h"

// Sends the command again at once while it answers 130 (busy), for at most the access
// layer's busy limit; returns the last answer.
template <class Command>
int32_t RepeatWhileBusy(Command command) {
  const uint32_t start = TickCount();
  int32_t result = command();
  while (result == CVelmorCameraAccess::kBusy &&
         TickCount() - start <= CVelmorCameraAccess::kBusyRepeatLimitTicks) {
    result = command();
  }
  return result;
}
