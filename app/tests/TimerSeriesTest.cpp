// The interval and bulb timers' counter machines, tick by tick, against a camera that
// records on which tick each release, opening and closing came.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "TimerSeries.h"

namespace {

struct Event {
  char what;  // 'r' release, 'o' bulb opened, 'c' bulb closed
  int tick;
  int32_t all;
  // Comparing all three fields lets whole recordings be checked with one EXPECT_EQ on vectors.
  bool operator==(const Event& o) const { return what == o.what && tick == o.tick && all == o.all; }
};

// GoogleTest finds this by argument lookup and uses it in failure messages: a bulb opened on tick
// 11 with all = 0 prints as o@11/0.
void PrintTo(const Event& e, std::ostream* os) { *os << e.what << "@" << e.tick << "/" << e.all; }

// Saves every shot at once unless told to hold them; fails the releases it is told to.
class RecordingCamera : public TimerSeriesCamera {
 public:
  int32_t SavedImageCount() const override { return saved; }
  void ResetSavedImageCount() override { saved = 0; }
  bool TimerRelease(int32_t all) override {
    // The event is recorded before Shoot decides the result, so a refused release still appears in
    // the list.
    events.push_back({'r', tick, all});
    return Shoot();
  }
  bool BulbOpen(int32_t all) override {
    events.push_back({'o', tick, all});
    return Shoot();
  }
  void BulbClose(int32_t all) override { events.push_back({'c', tick, all}); }
  // Kept apart from the saved count, so a test can let images be saved before the composite view
  // has them.
  int32_t CompositeCount() const override { return composite; }

  // Refused shots are numbered too: with failing = {2}, the second request fails and the third is
  // number 3. A refused shot never raises the saved count.
  bool Shoot() {
    ++shotsAsked;
    for (int f : failing) {
      if (f == shotsAsked) return false;
    }
    if (savesAtOnce) ++saved;
    return true;
  }

  int tick = 0;
  int shotsAsked = 0;
  int32_t saved = 0;
  int32_t composite = 0;
  bool savesAtOnce = true;
  std::vector<int> failing;  // shot numbers (from 1) whose release fails
  std::vector<Event> events;
};

struct IntervalCase {
  const char* name;
  // In the order the cases write them: start delay, interval, number of shots, and the flag handed
  // to the camera as `all`.
  IntervalSettings settings;
  std::vector<int> failing;
  // Includes releases the camera refused, but not shots that were missed, since those never reach
  // the camera.
  std::vector<int> releaseTicks;
  int finishedTick;
  int32_t failures;
  std::vector<int> missedTicks = {};  // ticks that came due while a release still ran
};

// The first shot comes on the tick after the delay, the others one interval apart, and the series
// finishes one tick after its last shot. With delay 5 and interval 3 that is 6, 9, 12 and the end
// at 13. An interval of 0 behaves like 1.
TEST(IntervalSeries, ShotsFallOnTheirTicks) {
  const IntervalCase cases[] = {
      {"no delay, no interval, 3 shots: at once, then every tick", {0, 0, 3, 0}, {}, {1, 2, 3}, 4, 0},
      {"delay 5 s, interval 3 s: first shot at tick 6", {5, 3, 3, 1}, {}, {6, 9, 12}, 13, 0},
      {"delay 1 s, interval 0", {1, 0, 2, 0}, {}, {2, 3}, 4, 0},
      {"a refused release counts as a failure and the series goes on", {0, 2, 3, 0}, {2}, {1, 3, 5}, 6, 1},
      // The shot of tick 3 came due while the first was still being released: it is missed
      // and told as a failure, and the next shot keeps the schedule.
      {"a shot due during the last release is missed", {0, 2, 3, 0}, {}, {1, 5}, 6, 1, {2, 3}},
      {"ticks passed during a release keep the interval", {0, 3, 3, 0}, {}, {1, 4, 7}, 8, 0, {2, 3}},
  };
  for (const IntervalCase& c : cases) {
    RecordingCamera camera;
    camera.failing = c.failing;
    IntervalTimerSeries series(camera);
    series.Start(c.settings);
    TickOutcome outcome = TickOutcome::kNone;
    int finished = -1;
    // The bound turns a series that never finishes into a failed expectation instead of a hang.
    for (int t = 1; t <= 100 && outcome == TickOutcome::kNone; ++t) {
      camera.tick = t;
      // A missed tick still advances the schedule. With interval 3, ticks 2 and 3 are missed but
      // nothing was due on them, so the next shot stays at 4; with interval 2, the shot of tick 3
      // is lost.
      const bool missed = std::find(c.missedTicks.begin(), c.missedTicks.end(), t) != c.missedTicks.end();
      outcome = series.Tick(false, missed);
      finished = t;
    }
    std::vector<int> ticks;
    for (const Event& e : camera.events) {
      EXPECT_EQ(e.what, 'r') << c.name;
      EXPECT_EQ(e.all, c.settings.isAllOnceCapture) << c.name;
      ticks.push_back(e.tick);
    }
    EXPECT_EQ(ticks, c.releaseTicks) << c.name;
    EXPECT_EQ(outcome, TickOutcome::kFinished) << c.name;
    EXPECT_EQ(finished, c.finishedTick) << c.name;
    EXPECT_EQ(series.fatalCature(), c.failures) << c.name;
    EXPECT_EQ(series.display().failures, c.failures) << c.name;
    // The shot counter reaches the full number even when some shots were refused or missed.
    EXPECT_EQ(series.display().shots, c.settings.captureNumber) << c.name;
  }
}

TEST(IntervalSeries, WaitsForTransfersAndGivesUpShowingTheMissingAsFailures) {
  RecordingCamera camera;
  camera.savesAtOnce = false;
  IntervalTimerSeries series(camera);
  series.Start({0, 0, 2, 0});
  camera.tick = 1;
  series.Tick(false);
  camera.tick = 2;
  series.Tick(false);
  // Both shots were released on ticks 1 and 2 but nothing was saved, so the series waits instead
  // of finishing.
  EXPECT_EQ(series.fileTransStatus(), kSeriesWaiting);
  // One image arrives; the expected number is unchanged, so the count goes on.
  camera.saved = 1;
  TickOutcome outcome;
  int t = 3;
  for (; t < 1000 && series.fileTransStatus() == kSeriesWaiting; ++t) {
    camera.tick = t;
    series.Tick(false);
    // This also holds on the tick that gives up: the display changes only on the tick after it.
    EXPECT_FALSE(series.display().buttonShown);
    EXPECT_TRUE(series.display().waiting);
  }
  // The first waiting tick sets the number waited for; 241 more exceed the limit.
  EXPECT_EQ(t - 1, 3 + kSeriesWaitLimit + 1);
  EXPECT_EQ(series.fatalCature(), 1);  // the image that never came
  EXPECT_EQ(series.display().failures, 1);
  camera.tick = t;
  outcome = series.Tick(false);
  EXPECT_EQ(outcome, TickOutcome::kFinished);
  EXPECT_TRUE(series.display().buttonShown);
  EXPECT_FALSE(series.display().waiting);
}

TEST(IntervalSeries, ReportedFailuresLowerTheWaitOnlyDuringASeries) {
  RecordingCamera camera;
  camera.savesAtOnce = false;
  IntervalTimerSeries series(camera);
  // A failure reported before Start must leave no trace in the count of the series that follows.
  series.fatalCatureCountUp();  // no series yet
  series.Start({0, 0, 2, 0});
  EXPECT_EQ(series.fatalCature(), 0);
  series.Tick(false);
  series.Tick(false);
  // Two ticks release the shots; this third one is the first waiting tick, with two images still
  // expected.
  series.Tick(false);
  EXPECT_EQ(series.fileTransStatus(), kSeriesWaiting);
  camera.saved = 1;
  // Two shots less one reported failure leaves one image to wait for, and one is saved, so the
  // next tick ends the wait at once instead of running to the limit.
  series.fatalCatureCountUp();  // the controller found the second shot refused
  series.Tick(false);
  EXPECT_EQ(series.fileTransStatus(), kSeriesFinished);
  EXPECT_EQ(series.Tick(false), TickOutcome::kFinished);
  // The reported failure is not counted a second time as a missing image.
  EXPECT_EQ(series.fatalCature(), 1);
}

TEST(IntervalSeries, ACameraGoneEndsTheSeriesAtTheNextTick) {
  RecordingCamera camera;
  IntervalTimerSeries series(camera);
  // The delay of 10 keeps the series in its countdown on both ticks, so no release may have
  // reached the camera.
  series.Start({10, 0, 3, 1});
  series.Tick(false);
  EXPECT_EQ(series.Tick(true), TickOutcome::kCameraGone);
  EXPECT_TRUE(camera.events.empty());
}

struct BulbCase {
  const char* name;
  // In the order the cases write them: page (0 for page 1, also what the camera gets as `all`),
  // start delay, interval, exposure seconds, number of shots, exposure step (1 doubles, 2 adds),
  // seconds added, and composite method (0 for none).
  BulbSettings settings;
  std::vector<int> failing;
  std::vector<Event> events;
  std::vector<int32_t> exposures;  // bubleTimeSec as each shot opened
};

// An opening on tick t with an exposure of n closes on t + n. In the third case the interval of 5
// makes a shot due on tick 6, but the shutter is open until 9, so that one is skipped and the next
// opens on 11. In the last case the refused shot still uses up its 3 s, so the second opens on 4
// with no closing in between.
TEST(BulbSeries, OpeningsAndClosingsFallOnTheirTicks) {
  const BulbCase cases[] = {
      {"page 1 doubling from 10 s: 10, 20 and 40 s, each close before the opening due on its tick",
       {0, 0, 0, 10, 3, 1, 0, 0},
       {},
       {{'o', 1, 0}, {'c', 11, 0}, {'o', 11, 0}, {'c', 31, 0}, {'o', 31, 0}, {'c', 71, 0}},
       {10, 20, 40}},
      {"page 1 adding 30 s to 5 s, delay 2 s, interval 0",
       {0, 2, 0, 5, 2, 2, 30, 0},
       {},
       {{'o', 3, 0}, {'c', 8, 0}, {'o', 8, 0}, {'c', 43, 0}},
       {5, 35}},
      {"an interval shorter than the exposure skips the due shot and counts again",
       {0, 0, 5, 8, 2, 0, 0, 0},
       {},
       {{'o', 1, 0}, {'c', 9, 0}, {'o', 11, 0}, {'c', 19, 0}},
       {8, 8}},
      {"page 2 keeps its one exposure time whatever page 1 steps",
       {1, 0, 0, 10, 3, 1, 0, 0},
       {},
       {{'o', 1, 1}, {'c', 11, 1}, {'o', 11, 1}, {'c', 21, 1}, {'o', 21, 1}, {'c', 31, 1}},
       {10, 10, 10}},
      {"a composite series keeps its exposure",
       {0, 0, 0, 4, 2, 1, 0, 1},
       {},
       {{'o', 1, 0}, {'c', 5, 0}, {'o', 5, 0}, {'c', 9, 0}},
       {4, 4}},
      {"a shutter that did not open is neither closed nor its locks forced open",
       {0, 0, 0, 3, 2, 0, 0, 0},
       {1},
       {{'o', 1, 0}, {'o', 4, 0}, {'c', 7, 0}},
       {3, 3}},
  };
  for (const BulbCase& c : cases) {
    RecordingCamera camera;
    camera.failing = c.failing;
    camera.composite = 0;
    BulbTimerSeries series(camera);
    series.Start(c.settings);
    std::vector<int32_t> exposures;
    TickOutcome outcome = TickOutcome::kNone;
    for (int t = 1; t <= 400 && outcome == TickOutcome::kNone; ++t) {
      camera.tick = t;
      const size_t before = camera.events.size();
      // The view's count follows the saved count before each tick; left at 0, a composite series
      // would wait for its images until it gave up.
      if (series.collectsComposite()) camera.composite = camera.saved;
      outcome = series.Tick(false);
      // One tick can record a closing and then an opening, so all new events are looked at. The
      // exposure is read right after the opening, before a later step changes it: tick 11 of the
      // first case gives 20.
      for (size_t i = before; i < camera.events.size(); ++i) {
        if (camera.events[i].what == 'o') exposures.push_back(series.bubleTimeSec());
      }
    }
    EXPECT_EQ(camera.events, c.events) << c.name;
    EXPECT_EQ(exposures, c.exposures) << c.name;
    EXPECT_EQ(outcome, TickOutcome::kFinished) << c.name;
    EXPECT_EQ(series.fatalCature(), static_cast<int32_t>(c.failing.size())) << c.name;
  }
}

TEST(BulbSeries, ACompositeSeriesCountsTheShotsTheViewReceived) {
  RecordingCamera camera;
  camera.savesAtOnce = true;
  BulbTimerSeries series(camera);
  series.Start({0, 0, 0, 1, 2, 0, 0, 2});
  ASSERT_TRUE(series.collectsComposite());
  // With exposures of 1 s the shots open on ticks 1 and 2 and the last closes on 3, after which
  // only the images are awaited.
  for (int t = 1; t <= 3; ++t) series.Tick(false);
  // Both shots were saved, but none reached the composite view yet.
  EXPECT_EQ(series.compositeImageWindowOpenStatus(), kSeriesWaiting);
  camera.composite = 2;
  series.Tick(false);
  EXPECT_EQ(series.compositeImageWindowOpenStatus(), kSeriesFinished);
}

TEST(BulbSeries, GivesUpWaitingShowingTheMissingAsFailures) {
  RecordingCamera camera;
  camera.savesAtOnce = false;
  BulbTimerSeries series(camera);
  series.Start({0, 0, 0, 1, 2, 0, 0, 0});
  int t = 1;
  // No image is ever saved, so the wait runs to its limit and both shots end up as failures.
  for (; t < 2000 && series.compositeImageWindowOpenStatus() != kSeriesFinished; ++t) series.Tick(false);
  EXPECT_EQ(series.fatalCature(), 2);
  EXPECT_EQ(series.display().failures, 2);
  EXPECT_EQ(series.Tick(false), TickOutcome::kFinished);
}

TEST(BulbSeries, ACameraGoneClosesTheShutterAndEndsTheSeries) {
  RecordingCamera camera;
  BulbTimerSeries series(camera);
  series.Start({1, 0, 0, 30, 2, 0, 0, 0});
  series.Tick(false);
  EXPECT_TRUE(series.isReleasON());
  camera.tick = 2;
  EXPECT_EQ(series.Tick(true), TickOutcome::kCameraGone);
  // The opening has tick 0 because the camera's tick was not set before it. The 30 s exposure
  // would have run far beyond tick 2, so this closing comes from the lost camera, and it carries
  // the same `all` as the opening.
  EXPECT_EQ(camera.events, (std::vector<Event>{{'o', 0, 1}, {'c', 2, 1}}));
}

}  // namespace
