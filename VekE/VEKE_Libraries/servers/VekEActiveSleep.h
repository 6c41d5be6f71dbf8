// The shareable form of the processor throttle that image servers step while they report
// progress: a VekYActiveSleep held through VekZObjContainer. The facade makes them
// (VekEHostServices::GetActiveSleepObject); one thread at a time steps one.
#pragma once

#include "VekYOneShotThread.h"
#include "VekZObjContents.h"

class VekEActiveSleep : public VekYActiveSleep, public VekZObjContents {
 public:
  explicit VekEActiveSleep(VekYClock* clock = nullptr) : VekYActiveSleep(clock) {}
  ~VekEActiveSleep() override = default;
};
