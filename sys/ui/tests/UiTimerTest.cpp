// Timers on the main loop.
#include <memory>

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

}  // namespace
