// The access layer's one busy repeat, as the window controllers and the access object use it.
#include "BusyRepeat.h"

#include <gtest/gtest.h>

#include <vector>

#include "CarbonStandIn.h"

namespace {

// Answers busy `busy` times, then 0 (a negative count: busy for ever).
struct Camera {
  int busy = 0;
  int attempts = 0;
  int32_t operator()() {
    ++attempts;
    // A negative count is left as it is, so it never reaches 0 and the camera stays busy.
    if (busy != 0) {
      if (busy > 0) --busy;
      return CVelmorCameraAccess::kBusy;
    }
    return 0;
  }
};

TEST(BusyRepeat, PausesBetweenRepeatsAndStopsAtItsLimits) {
  // A maxAttempts of 0 sets no attempt limit: three busy answers then take four attempts.
  const struct {
    const char* why;
    int busy;
    int maxAttempts;
    int32_t answer;
    int attempts;
  } rows[] = {
      {"not busy: one attempt, no pause", 0, 0, 0, 1},
      {"busy three times", 3, 0, 0, 4},
      {"attempt limit reached while busy", 100, 32, CVelmorCameraAccess::kBusy, 32},
      {"answer before the attempt limit", 5, 32, 0, 6},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Camera camera{row.busy};
    std::vector<int> pausesBefore;  // the attempt count at each pause
    const int32_t answer = RepeatWhileBusyPausing(
        [&] { return camera(); }, [&] { pausesBefore.push_back(camera.attempts); },
        row.maxAttempts);
    EXPECT_EQ(answer, row.answer);
    EXPECT_EQ(camera.attempts, row.attempts);
    // A pause stands between two attempts, not after the last one: 32 attempts make 31 pauses,
    // even when the last answer is still busy.
    ASSERT_EQ(pausesBefore.size(), static_cast<size_t>(row.attempts - 1));
    for (size_t i = 0; i < pausesBefore.size(); ++i) EXPECT_EQ(pausesBefore[i], int(i) + 1);
  }
}

TEST(BusyRepeat, EndsAfterTheTickLimitWithTheBusyAnswer) {
  // The speed factor is shared by the whole program, so the old value is put back at the end.
  // EXPECT rather than ASSERT keeps a failing check from skipping that line.
  const double speed = carbon::TickSpeedFactor();
  carbon::SetTickSpeedFactor(200000.0);
  Camera camera{-1};
  const uint32_t start = TickCount();
  EXPECT_EQ(RepeatWhileBusy([&] { return camera(); }), CVelmorCameraAccess::kBusy);
  // The unsigned difference stays right if the tick count wraps round.
  EXPECT_GT(TickCount() - start, CVelmorCameraAccess::kBusyRepeatLimitTicks);
  EXPECT_GT(camera.attempts, 1);
  carbon::SetTickSpeedFactor(speed);
}

}  // namespace
