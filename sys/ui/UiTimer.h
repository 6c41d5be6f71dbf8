// Timers on the main loop.
//
// A scheduled timer is kept by the loop until it is invalidated (a one-shot timer: until it
// has fired), so the caller may drop its handle; a handle kept lets the caller invalidate
// it. Timers fire on the main thread while its loop turns (also during modal runs and
// WaitWhilePumping). Main thread only; the handle, too, is released on the main thread.
#pragma once

#include <functional>
#include <memory>

namespace ui {

class Timer {
 public:
  using Action = std::function<void(Timer&)>;
  static std::shared_ptr<Timer> Schedule(double seconds, bool repeats, Action action);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Stops the timer for good; its action is released. May be called from the action.
  void Invalidate();
  bool IsValid() const;
  double Interval() const;
  bool Repeats() const;
  // Runs the action now; a one-shot timer is then invalidated, a repeating one keeps its
  // schedule.
  void Fire();

  struct Impl;

 private:
  friend class ManualTimerClock;
  Timer();
  std::unique_ptr<Impl> d_;
};

// A stand-in clock for the timers, for tests of behaviour that follows time (a repeat while a
// button is held, a highlight that ends): while one lives, the timers scheduled meanwhile do
// not fire on their own; Advance moves the clock on and fires those that come due, in the
// order they come due (a repeating timer as often as its interval fits), turning the loop
// once after each firing. When it ends, its timers still scheduled run on real time from
// then on. Main thread only; one at a time.
class ManualTimerClock {
 public:
  ManualTimerClock();
  ~ManualTimerClock();
  ManualTimerClock(const ManualTimerClock&) = delete;
  ManualTimerClock& operator=(const ManualTimerClock&) = delete;
  void Advance(double seconds);
};

namespace detail {
// Invalidates every scheduled timer (the Application does it as it ends).
void InvalidateAllTimers();
}  // namespace detail

}  // namespace ui
