/*
 * Keeps a tick count on the monotonic clock that can be run faster or slower, sleeps against it,
 * counts beeps and passes on debugger messages. The readers, the waits and the speed setter share
 * one clock under its mutex; the waits release it before they sleep, so another thread can change
 * the speed meanwhile. Debugger messages go to a replaceable sink that has a mutex of its own.
 */
#include "CarbonStandIn.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The scaled clock: ticks = base + (now - since) * 60 * factor. Changing the factor
// re-bases the clock so that the tick count never runs backwards.
struct TickClock {
  std::mutex mutex;
  Clock::time_point since = Clock::now();
  double baseTicks = 0.0;
  double factor = 1.0;

  // The caller holds mutex. With baseTicks 30, factor 2 and half a second since the last re-base,
  // the result is 30 + 0.5 * 60 * 2 = 90.
  double TicksNow(Clock::time_point now) const {
    std::chrono::duration<double> elapsed = now - since;
    return baseTicks + elapsed.count() * 60.0 * factor;
  }
};

TickClock& Ticks() {
  static TickClock clock;
  return clock;
}

struct Sink {
  std::mutex mutex;
  std::function<void(const std::string&)> sink;
};

Sink& DebugSink() {
  static Sink sink;
  return sink;
}

}  // namespace

extern "C" uint32_t TickCount() {
  TickClock& clock = Ticks();
  std::lock_guard<std::mutex> lock(clock.mutex);
  // The step through 64 bits makes the count wrap modulo 2^32; converting a double beyond the
  // uint32_t range directly is undefined.
  return static_cast<uint32_t>(static_cast<uint64_t>(clock.TicksNow(Clock::now())));
}

namespace carbon {
std::atomic<uint32_t> g_beeps{0};
}
extern "C" void SysBeep(int16_t) { ++carbon::g_beeps; }

extern "C" void DebugStr(ConstStr255Param message) {
  std::string text;
  if (message != nullptr) {
    text.assign(reinterpret_cast<const char*>(message + 1), message[0]);
  }
  Sink& s = DebugSink();
  std::function<void(const std::string&)> sink;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // The copy is called after the lock is released, so a sink may itself call DebugStr or
    // SetDebugStrSink without deadlock.
    sink = s.sink;
  }
  if (sink) {
    sink(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

namespace carbon {

void WaitTicks(uint32_t ticks) {
  TickClock& clock = Ticks();
  const uint32_t start = TickCount();
  for (;;) {
    Clock::time_point wake;
    {
      std::lock_guard<std::mutex> lock(clock.mutex);
      const Clock::time_point now = Clock::now();
      const double exact = clock.TicksNow(now);
      const double whole = std::floor(exact);
      // Unsigned subtraction stays right across the wrap of the count: from 4294967295 to 2 is 3.
      const uint32_t elapsed = static_cast<uint32_t>(static_cast<uint64_t>(whole)) - start;
      if (elapsed > ticks) return;
      // Sleep until the whole tick count reaches start + ticks + 1 at the present speed. A
      // speed change re-bases the clock, so no sleep is longer than 50 ms.
      const double ticksLeft = static_cast<double>(ticks) + 1.0 - static_cast<double>(elapsed) - (exact - whole);
      // With ticks 15, start 100 and exact 110.25, 5.75 ticks are left: about 96 ms at factor 1,
      // cut to 50 ms.
      const double seconds = std::min(std::max(ticksLeft, 0.0) / (60.0 * clock.factor), 0.05);
      wake = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }
    std::this_thread::sleep_until(wake);
  }
}

void WaitMilliseconds(uint32_t milliseconds) {
  TickClock& clock = Ticks();
  double end;
  {
    std::lock_guard<std::mutex> lock(clock.mutex);
    // 60 ticks a second are 0.06 a millisecond, so 50 ms add 3 ticks and 10 ms add 0.6.
    end = clock.TicksNow(Clock::now()) + static_cast<double>(milliseconds) * 0.06;
  }
  for (;;) {
    Clock::time_point wake;
    {
      std::lock_guard<std::mutex> lock(clock.mutex);
      const Clock::time_point now = Clock::now();
      const double left = end - clock.TicksNow(now);
      if (left <= 0.0) return;
      // As in WaitTicks: no sleep is longer than 50 ms, so a speed change takes effect soon.
      const double seconds = std::min(left / (60.0 * clock.factor), 0.05);
      wake = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }
    std::this_thread::sleep_until(wake);
  }
}

void SetTickSpeedFactor(double factor) {
  // The negated test also catches NaN; the waits divide by the factor, so it must stay above zero.
  if (!(factor > 0.0)) {
    factor = 1.0;
  }
  TickClock& clock = Ticks();
  std::lock_guard<std::mutex> lock(clock.mutex);
  Clock::time_point now = Clock::now();
  // This must be read before since and factor change, while the old speed still applies.
  clock.baseTicks = clock.TicksNow(now);
  clock.since = now;
  clock.factor = factor;
}

double TickSpeedFactor() {
  TickClock& clock = Ticks();
  std::lock_guard<std::mutex> lock(clock.mutex);
  return clock.factor;
}

uint32_t BeepCount() { return g_beeps.load(); }

void SetDebugStrSink(std::function<void(const std::string&)> sink) {
  Sink& s = DebugSink();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.sink = std::move(sink);
}

}  // namespace carbon
