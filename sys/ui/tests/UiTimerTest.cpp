// Timers on the main loop.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UiTestApp.h"
#include "UiThread.h"
#include "UiTimer.h"

namespace {

TEST(Timer, RepeatsUntilInvalidatedFromItsOwnAction) {
  uitest::App();
  int fired = 0;
  std::weak_ptr<ui::Timer> weak;
  {
    auto timer = ui::Timer::Schedule(0.005, true, [&](ui::Timer& t) {
      if (++fired == 3) t.Invalidate();
    });
    weak = timer;
  }  // the handle is dropped: the loop keeps the timer
  EXPECT_TRUE(ui::WaitWhilePumping([&] { return fired >= 3; }, 5));
  ui::PumpEvents(0.05);
  EXPECT_EQ(fired, 3);
  EXPECT_TRUE(weak.expired());  // invalidated and released
}

TEST(Timer, OneShotFiresOnceAndInvalidatesItself) {
  uitest::App();
  int fired = 0;
  auto timer = ui::Timer::Schedule(0.005, false, [&](ui::Timer&) { ++fired; });
  EXPECT_TRUE(ui::WaitWhilePumping([&] { return fired == 1; }, 5));
  ui::PumpEvents(0.05);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer->IsValid());
}

TEST(Timer, InvalidatedBeforeItsTimeNeverFires) {
  uitest::App();
  int fired = 0;
  auto timer = ui::Timer::Schedule(0.01, true, [&](ui::Timer&) { ++fired; });
  timer->Invalidate();
  ui::PumpEvents(0.05);
  EXPECT_EQ(fired, 0);
  EXPECT_FALSE(timer->IsValid());
}

TEST(Timer, FireRunsAtOnceAndKeepsARepeatingSchedule) {
  uitest::App();
  int fired = 0;
  auto timer = ui::Timer::Schedule(10, true, [&](ui::Timer&) { ++fired; });
  timer->Fire();
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(timer->IsValid());
  EXPECT_DOUBLE_EQ(timer->Interval(), 10);
  timer->Invalidate();
}

// On the stand-in clock, timers fire only as the test moves it on: in the order they come
// due, a repeating one as often as its interval fits; once the clock ends, they run on real
// time again.
TEST(Timer, TheManualClockFiresWhatComesDueInOrder) {
  uitest::App();
  std::vector<std::string> fired;
  std::shared_ptr<ui::Timer> repeating;
  {
    ui::ManualTimerClock clock;
    repeating = ui::Timer::Schedule(0.05, true, [&](ui::Timer&) { fired.push_back("r"); });
    auto once = ui::Timer::Schedule(0.12, false, [&](ui::Timer&) { fired.push_back("o"); });
    ui::PumpEvents(0.2);  // real time moves nothing
    EXPECT_TRUE(fired.empty());
    clock.Advance(0.049);
    EXPECT_TRUE(fired.empty());
    clock.Advance(0.001);
    EXPECT_EQ(fired, (std::vector<std::string>{"r"}));
    clock.Advance(0.15);  // due at 0.10, 0.12, 0.15, 0.20
    EXPECT_EQ(fired, (std::vector<std::string>{"r", "r", "o", "r", "r"}));
    EXPECT_FALSE(once->IsValid());
    // A timer invalidated by another's action does not fire.
    auto late = ui::Timer::Schedule(0.3, false, [&](ui::Timer&) { fired.push_back("late"); });
    auto stopper = ui::Timer::Schedule(0.1, false, [&](ui::Timer&) { late->Invalidate(); });
    clock.Advance(1.0);
    EXPECT_EQ(std::count(fired.begin(), fired.end(), "r"), 24);
    EXPECT_EQ(std::count(fired.begin(), fired.end(), "late"), 0);
  }
  const size_t before = fired.size();
  EXPECT_TRUE(ui::WaitWhilePumping([&] { return fired.size() > before; }, 10));
  repeating->Invalidate();
}

}  // namespace
