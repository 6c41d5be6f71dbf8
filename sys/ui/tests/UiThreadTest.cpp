// Work handed to the main thread, and the main thread waiting for workers that hand it work.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "UiApplication.h"
#include "UiTestApp.h"
#include "UiThread.h"
#include "UiTimer.h"
#include "UiView.h"

namespace {

TEST(MainThread, PostedWorkRunsOnTheMainThreadInOrder) {
  uitest::App();
  ASSERT_TRUE(ui::IsMainThread());
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::vector<int>> seen(kThreads);  // main thread only
  std::atomic<int> offMain{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      if (ui::IsMainThread()) ++offMain;
      for (int i = 0; i < kEach; ++i)
        ui::PostToMain([&, t, i] {
          if (!ui::IsMainThread()) ++offMain;
          seen[t].push_back(i);
        });
    });
  auto all = [&] {
    size_t n = 0;
    for (auto& s : seen) n += s.size();
    return n == size_t(kThreads * kEach);
  };
  EXPECT_TRUE(ui::WaitWhilePumping(all, 10));
  for (auto& w : workers) w.join();
  EXPECT_EQ(offMain.load(), 0);
  for (auto& s : seen) {
    ASSERT_EQ(s.size(), size_t(kEach));
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(s[i], i);  // each thread's order is kept
  }
}

TEST(MainThread, PostFromTheMainThreadRunsAtTheNextTurnNotInside) {
  uitest::App();
  bool ran = false;
  ui::PostToMain([&] { ran = true; });
  EXPECT_FALSE(ran);
  ui::PumpEvents();
  EXPECT_TRUE(ran);
}

// The main thread waits for a worker that itself waits for an answer from the main thread:
// with WaitWhilePumping neither blocks the other.
TEST(MainThread, WorkerAsksTheMainThreadWhileTheMainThreadWaitsForIt) {
  uitest::App();
  int counter = 0;  // touched on the main thread only
  std::atomic<bool> done{false};
  std::vector<int> answers;
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      auto answer = ui::CallOnMain([&] { return ++counter * 10; });
      answers.push_back(answer.value_or(-1));
    }
    done = true;
  });
  EXPECT_TRUE(ui::WaitWhilePumping([&] { return done.load(); }, 20));
  worker.join();
  ASSERT_EQ(answers.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(answers[i], (i + 1) * 10);
}

// Work run off the main thread while the loop turns: a timer of the main loop fires while the
// work still runs (the work waits for it), the work's RunOnMain is answered, and the call
// returns once the work has ended, on the main thread.
TEST(MainThread, RunWhileTurningKeepsTimersAndPostedWorkGoing) {
  uitest::App();
  std::atomic<bool> fired{false};
  auto timer = ui::Timer::Schedule(0.001, true, [&](ui::Timer&) { fired = true; });
  bool workOnMain = true;
  bool answeredOnMain = false;
  bool sawTimer = false;
  ui::RunWhileTurning([&] {
    workOnMain = ui::IsMainThread();
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fired && std::chrono::steady_clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sawTimer = fired;
    ui::RunOnMain([&] { answeredOnMain = ui::IsMainThread(); });
  });
  timer->Invalidate();
  EXPECT_TRUE(ui::IsMainThread());
  EXPECT_FALSE(workOnMain);
  EXPECT_TRUE(sawTimer);
  EXPECT_TRUE(answeredOnMain);
}

TEST(MainThread, RunOnMainOnTheMainThreadRunsAtOnce) {
  uitest::App();
  bool ran = false;
  EXPECT_TRUE(ui::RunOnMain([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST(MainThread, WaitWhilePumpingGivesUpAfterItsTime) {
  uitest::App();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ui::WaitWhilePumping([] { return false; }, 0.05));
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, 0.05);
  EXPECT_LT(waited, 2.0);
}

}  // namespace

namespace {

// Work that runs a modal loop of its own (an alert, say): the work posted before it still
// runs inside that loop, and newer work never overtakes it.
TEST(MainThread, WorkThatTurnsTheLoopKeepsTheOrderOfPosting) {
  ui::Application& app = uitest::App();
  std::vector<std::string> order;  // main thread only
  std::atomic<bool> bRan{false};
  ui::PostToMain([&] {
    order.push_back("A starts");
    app.RunModalLoop();  // ended by C below
    order.push_back("A ends");
  });
  ui::PostToMain([&] {
    order.push_back("B");
    bRan = true;
  });
  std::thread late([&] {
    while (!bRan) std::this_thread::yield();  // B runs inside A's modal loop
    ui::PostToMain([&] {
      order.push_back("C");
      app.StopModalWithCode(0);
    });
  });
  EXPECT_TRUE(ui::WaitWhilePumping([&] { return order.size() == 4; }, 10));
  late.join();
  EXPECT_EQ(order, (std::vector<std::string>{"A starts", "B", "C", "A ends"}));
}

}  // namespace

namespace {

// The I/O registry takes a poster of this shape: iokit::SetMainLoopPoster(ui::PostToMain).
static_assert(std::is_constructible_v<std::function<void(std::function<void()>)>, decltype(&ui::PostToMain)>);

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UI_TESTS_UNDER_TSAN 1
#endif
#endif

TEST(MainThreadDeathTest, TouchingAViewOffTheMainThreadAssertsInDebugBuilds) {
#if defined(NDEBUG) || defined(UI_TESTS_UNDER_TSAN)
  GTEST_SKIP() << "the main-thread check is compiled into debug builds only (and not run under TSan)";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        uitest::App();
        std::thread worker([] { ui::View view({0, 0, 10, 10}); });
        worker.join();
      },
      "main thread only");
#endif
}

}  // namespace
