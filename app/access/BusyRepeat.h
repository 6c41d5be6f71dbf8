// Repeating a camera command while the camera answers busy: the access layer's one loop,
// used by its own commands and by the window controllers.
#pragma once

#include <cstdint>

#include "CarbonStandIn.h"
#include "VelmorCameraAccess.h"

// Sends `attempt` again while it answers busy (130), calling `pause` before each repeat,
// until the camera answers something else, `maxAttempts` attempts were made (0: no count)
// or the repeats have lasted kBusyRepeatLimitTicks; returns the last answer.
template <class Attempt, class Pause>
int32_t RepeatWhileBusyPausing(Attempt attempt, Pause pause, int maxAttempts = 0) {
  const uint32_t start = TickCount();
  int32_t result = attempt();
  for (int made = 1; result == CVelmorCameraAccess::kBusy; ++made) {
    if (maxAttempts > 0 && made >= maxAttempts) break;
    if (TickCount() - start > CVelmorCameraAccess::kBusyRepeatLimitTicks) break;
    pause();
    result = attempt();
  }
  return result;
}

// The same, repeating at once.
template <class Attempt>
int32_t RepeatWhileBusy(Attempt attempt) {
  return RepeatWhileBusyPausing(attempt, [] {});
}
