// The few Carbon calls the program uses: the tick count and the debugger message.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

typedef unsigned char Str255[256];
typedef const unsigned char* ConstStr255Param;

extern "C" {
// Ticks (60 a second) since an arbitrary start, from the monotonic clock, scaled by the
// speed factor below.
uint32_t TickCount();
// Hands a length-prefixed message to the debugger sink (see SetDebugStrSink); returns.
void DebugStr(ConstStr255Param message);
// The alert sound: there is no speaker here; the beeps are counted (see BeepCount).
void SysBeep(int16_t duration);
}

namespace carbon {
// Tests speed the tick clock up: a factor of 100 makes a 15-tick wait last 2.5 ms.
// A factor of 1 (the default) is real time. Shared by every module of the process.
void SetTickSpeedFactor(double factor);
double TickSpeedFactor();
// Sleeps until the tick count exceeds its value at the call by more than `ticks` (the end
// of a busy wait `while (TickCount() - start <= ticks)`, without its spinning): the thread
// sleeps until the clock reaches that tick, following speed changes made meanwhile.
void WaitTicks(uint32_t ticks);
// Sleeps until the tick clock has advanced by `milliseconds` (a fraction of a tick counts):
// the pauses of waits shorter than a tick that tests speed up with the clock. Follows speed
// changes made meanwhile, as WaitTicks does.
void WaitMilliseconds(uint32_t milliseconds);
// Where DebugStr messages go (as text, without the length byte); default: stderr.
void SetDebugStrSink(std::function<void(const std::string&)> sink);
// How many times SysBeep was called in this process.
uint32_t BeepCount();
}  // namespace carbon
