// The application's launch and quit through its delegate, and the sleep and wake notices.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "UiApplication.h"
#include "UiTestApp.h"
#include "UiThread.h"
#include "UiWindow.h"

namespace {

// Records each callback in order and answers termination requests from the front of `answers`, one
// per request.
class Delegate : public ui::AppDelegate {
 public:
  void ApplicationDidFinishLaunching() override { events.push_back("launched"); }
  int ApplicationShouldTerminate() override {
    events.push_back("should terminate");
    if (answers.empty()) return ui::kTerminateNow;
    int answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  void ApplicationWillTerminate() override { events.push_back("will terminate"); }
  std::vector<std::string> events;
  std::vector<int> answers;  // the next answers; then kTerminateNow
};

// Run blocks until the application terminates, so the steps are posted beforehand and run inside
// its loop. They capture locals by reference, which is sound because Run returns only after they
// are done.
TEST(Application, LaunchesAndQuitsOnlyWhenTheDelegateAgrees) {
  ui::Application& app = uitest::App();
  Delegate delegate;
  delegate.answers = {ui::kTerminateCancel};
  app.SetDelegate(&delegate);
  int observed = 0;
  int id = app.AddObserver(ui::Notification::kWillTerminate, [&] { ++observed; });
  ui::Window window({0, 0, 100, 100});
  bool firstRefused = false;
  ui::PostToMain([&] {
    window.MakeKeyAndOrderFront();
    firstRefused = !app.Terminate();  // the delegate says no: still running
    // By now the single cancel answer is used up, so this second request gets kTerminateNow and
    // ends Run.
    ui::PostToMain([&] { app.Terminate(); });
  });
  EXPECT_EQ(app.Run(), 0);
  EXPECT_TRUE(firstRefused);
  EXPECT_TRUE(app.IsTerminated());
  // The refused request leaves only "should terminate" behind. "will terminate" and the observer
  // come once, for the request that went through.
  EXPECT_EQ(delegate.events,
            (std::vector<std::string>{"launched", "should terminate", "should terminate", "will terminate"}));
  EXPECT_EQ(observed, 1);
  EXPECT_FALSE(window.IsVisible());  // every window closed on the way out
  app.RemoveObserver(id);
  app.SetDelegate(nullptr);
}

// The notices are sent from a second thread, yet the observers must run on the main one. That is
// why `seen` needs no lock.
TEST(Application, SleepAndWakeReachTheObserversOnTheMainThread) {
  ui::Application& app = uitest::App();
  std::vector<std::string> seen;  // main thread only
  bool allOnMain = true;
  int sleepId = app.AddObserver(ui::Notification::kWillSleep, [&] {
    allOnMain = allOnMain && ui::IsMainThread();
    seen.push_back("sleep");
  });
  int wakeId = app.AddObserver(ui::Notification::kDidWake, [&] {
    allOnMain = allOnMain && ui::IsMainThread();
    seen.push_back("wake");
  });
  std::thread sender([&] {
    app.SendSystemWillSleep();
    app.SendSystemDidWake();
  });
  sender.join();
  // Joining the sender does not deliver anything by itself; the notices arrive while the main
  // thread pumps its events.
  EXPECT_TRUE(ui::WaitWhilePumping([&] { return seen.size() == 2; }, 5));
  EXPECT_EQ(seen, (std::vector<std::string>{"sleep", "wake"}));
  EXPECT_TRUE(allOnMain);
  app.RemoveObserver(sleepId);
  app.SendSystemWillSleep();
  // Gives a wrongly delivered notice time to arrive before the count is checked.
  ui::PumpEvents(0.02);
  EXPECT_EQ(seen.size(), 2u);  // removed observers hear nothing
  app.RemoveObserver(wakeId);
}

}  // namespace
