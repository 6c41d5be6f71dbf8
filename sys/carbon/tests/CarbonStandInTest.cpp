#include "CarbonStandIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(TickCount, RunsAtSixtyTicksASecondAndScales) {
  // The ticks counted over a sleep lie between what the monotonic clock measured inside and
  // outside the two readings (a tick either side for the rounding), however long the sleep
  // lasts on a loaded machine.
  using Clock = std::chrono::steady_clock;
  auto ticksPerSecond = [](double factor, int ms) {
    carbon::SetTickSpeedFactor(factor);
    const auto outerStart = Clock::now();
    const uint32_t start = TickCount();
    const auto innerStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    const auto innerEnd = Clock::now();
    const uint32_t ticks = TickCount() - start;
    const auto outerEnd = Clock::now();
    const double inner = std::chrono::duration<double>(innerEnd - innerStart).count();
    const double outer = std::chrono::duration<double>(outerEnd - outerStart).count();
    EXPECT_GE(ticks + 1.0, inner * 60 * factor) << ticks << " ticks in " << inner << " s";
    EXPECT_LE(ticks, outer * 60 * factor + 1.0) << ticks << " ticks in " << outer << " s";
    return ticks;
  };
  EXPECT_GE(ticksPerSecond(1.0, 110), 6u);
  EXPECT_GE(ticksPerSecond(100.0, 50), 290u);  // 50 ms at 6000 ticks a second is 300 ticks.

  // Slowing down again never makes the count run backwards.
  uint32_t before = TickCount();
  carbon::SetTickSpeedFactor(1.0);
  EXPECT_GE(TickCount(), before);
  EXPECT_DOUBLE_EQ(carbon::TickSpeedFactor(), 1.0);
}

// A wait ends on the tick a busy wait would end on, asleep, also when the clock's speed
// changes meanwhile.
TEST(TickCount, WaitTicksSleepsUntilTheTickAfterTheWait) {
  for (const double factor : {1.0, 50.0}) {
    SCOPED_TRACE(factor);
    carbon::SetTickSpeedFactor(factor);
    for (const uint32_t ticks : {0u, 1u, 15u}) {
      SCOPED_TRACE(ticks);
      // A tick over at most, plus 40 ms of scheduling (still less than one more 50 ms step of
      // sleep). A loaded machine can hold any single wait up for longer, so the shortest of
      // a few waits is judged: an oversleeping wait is late every time.
      const uint32_t bound = ticks + 2 + static_cast<uint32_t>(factor * 60 * 0.04);
      uint32_t shortest = UINT32_MAX;
      for (int attempt = 0; attempt < 5 && shortest > bound; ++attempt) {
        const uint32_t start = TickCount();
        carbon::WaitTicks(ticks);
        const uint32_t elapsed = TickCount() - start;
        EXPECT_GT(elapsed, ticks);
        shortest = std::min(shortest, elapsed);
      }
      EXPECT_LE(shortest, bound);
    }
  }
  carbon::SetTickSpeedFactor(1.0);
  std::thread faster([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    carbon::SetTickSpeedFactor(1000.0);
  });
  const auto wallStart = std::chrono::steady_clock::now();
  carbon::WaitTicks(600);  // 10 s at real speed, a fraction of a second once sped up
  faster.join();
  EXPECT_LT(std::chrono::steady_clock::now() - wallStart, std::chrono::seconds(5));
  carbon::SetTickSpeedFactor(1.0);
}

// A wait in milliseconds lasts at least that long on the tick clock, fractions of a tick
// included, and shrinks with the clock's speed, also when the speed changes meanwhile.
TEST(TickCount, WaitMillisecondsFollowsTheTickClock) {
  for (const double factor : {1.0, 1000.0}) {
    SCOPED_TRACE(factor);
    carbon::SetTickSpeedFactor(factor);
    for (const uint32_t ms : {0u, 10u, 50u}) {
      SCOPED_TRACE(ms);
      const uint32_t start = TickCount();
      carbon::WaitMilliseconds(ms);
      EXPECT_GE(TickCount() - start, ms * 60 / 1000);
    }
  }
  carbon::SetTickSpeedFactor(1.0);
  std::thread faster([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    carbon::SetTickSpeedFactor(1000.0);
  });
  const auto wallStart = std::chrono::steady_clock::now();
  const uint32_t start = TickCount();
  // 120 s at real speed, a fraction of a second once sped up: the bound leaves a busy machine
  // a minute to run the other thread.
  carbon::WaitMilliseconds(120000);
  faster.join();
  EXPECT_GE(TickCount() - start, 7200u);
  EXPECT_LT(std::chrono::steady_clock::now() - wallStart, std::chrono::seconds(60));
  carbon::SetTickSpeedFactor(1.0);
}

TEST(DebugStr, HandsTheLengthPrefixedTextToTheSink) {
  std::vector<std::string> seen;
  carbon::SetDebugStrSink([&](const std::string& s) { seen.push_back(s); });
  const unsigned char message[] = {5, 'h', 'e', 'l', 'l', 'o', 'X'};
  DebugStr(message);
  const unsigned char empty[] = {0};
  DebugStr(empty);
  carbon::SetDebugStrSink(nullptr);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "hello");
  EXPECT_EQ(seen[1], "");
}

}  // namespace
