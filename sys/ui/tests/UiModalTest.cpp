// Modal runs ended by the dialog itself or aborted from another thread; the alert and panel
// seam answered by a scripted responder.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "UiApplication.h"
#include "UiControls.h"
#include "UiModal.h"
#include "UiTestApp.h"
#include "UiThread.h"
#include "UiTimer.h"
#include "UiWindow.h"

namespace {

// A dialog whose OK button ends the run with 1 and whose close box ends it with 0.
class Dialog : public ui::Window {
 public:
  Dialog() : ui::Window({100, 100, 200, 80}) {
    ok = &ContentView().Add<ui::Button>(ui::Rect{110, 10, 80, 24}, "OK");
    ok->SetAction([](ui::Control&) { ui::Application::Shared()->StopModalWithCode(1); });
  }
  bool WindowShouldClose() override {
    ui::Application::Shared()->StopModalWithCode(0);
    return true;
  }
  ui::Button* ok;
};

TEST(ModalRun, TheDialogEndsItsRunWithItsOwnCode) {
  ui::Application& app = uitest::App();
  Dialog dialog;
  ui::PostToMain([&] { dialog.ok->PerformClick(); });
  EXPECT_EQ(app.RunModalForWindow(dialog), 1);
  EXPECT_EQ(app.ModalDepth(), 0);
  EXPECT_TRUE(dialog.IsVisible());  // the caller orders it out
  dialog.OrderOut();

  ui::PostToMain([&] { dialog.PerformClose(); });
  EXPECT_EQ(app.RunModalForWindow(dialog), 0);
  EXPECT_FALSE(dialog.IsVisible());
}

TEST(ModalRun, AStopWhileTheWindowIsShownEndsThatRun) {
  ui::Application& app = uitest::App();
  // A window that ends the run as it is first laid out, which may happen while it is being
  // shown, before the modal loop turns.
  class Eager : public ui::Window {
   public:
    Eager() : ui::Window({0, 0, 50, 50}) {}
    void WindowDidResize() override {
      if (!stopped && ui::Application::Shared()->ModalDepth() > 0) {
        stopped = true;
        ui::Application::Shared()->StopModalWithCode(7);
      }
    }
    bool stopped = false;
  } eager;
  auto safety = ui::Timer::Schedule(0.2, false, [&](ui::Timer&) { app.StopModalWithCode(-7); });
  EXPECT_EQ(app.RunModalForWindow(eager), 7);
  safety->Invalidate();
  eager.OrderOut();
}

TEST(ModalRun, AnotherThreadAbortsTheRun) {
  ui::Application& app = uitest::App();
  Dialog dialog;
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    app.AbortModal();
  });
  EXPECT_EQ(app.RunModalForWindow(dialog), ui::kModalAborted);
  aborter.join();
  dialog.OrderOut();
}

TEST(ModalRun, AbortEndsOnlyTheInnermostRun) {
  ui::Application& app = uitest::App();
  Dialog outer, inner;
  int innerCode = 0;
  ui::PostToMain([&] {
    ui::PostToMain([&] { app.AbortModal(); });
    innerCode = app.RunModalForWindow(inner);
    inner.OrderOut();
    app.StopModalWithCode(5);  // now the outer run
  });
  EXPECT_EQ(app.RunModalForWindow(outer), 5);
  EXPECT_EQ(innerCode, ui::kModalAborted);
  outer.OrderOut();
}

TEST(ModalRun, AbortWithNoRunDoesNothing) {
  ui::Application& app = uitest::App();
  app.AbortModal();
  ui::PumpEvents();
  EXPECT_EQ(app.ModalDepth(), 0);
}

class AlertSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::App();
    ui::SetModalResponder(&responder);
  }
  void TearDown() override { ui::SetModalResponder(nullptr); }
  ui::ScriptedResponder responder;
};

TEST_F(AlertSeam, TheResponderAnswersAndSeesTheAlert) {
  ui::SetAlertTitle("Camera Tool");  // the application's name, set at its start
  responder.AddAlertAnswer(ui::kAlertSecondButton);
  ui::AlertSpec alert;
  alert.message = "Delete the images?";
  alert.buttons = {"OK", "Cancel"};
  EXPECT_EQ(ui::RunAlert(alert), ui::kAlertSecondButton);
  EXPECT_EQ(ui::RunAlert(alert), ui::kAlertFirstButton);  // script empty: the first button
  auto seen = responder.Alerts();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].windowTitle, "Camera Tool");
  EXPECT_EQ(seen[0].style, ui::AlertStyle::kCritical);
  EXPECT_EQ(seen[0].informative, "");
  EXPECT_EQ(seen[0].message, "Delete the images?");
  EXPECT_EQ(seen[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
  alert.windowTitle = "Own title";  // an alert that names its title keeps it
  ui::RunAlert(alert);
  EXPECT_EQ(responder.Alerts().back().windowTitle, "Own title");
  ui::SetAlertTitle("");
}

TEST_F(AlertSeam, AnAlertFromAnotherThreadRunsOnTheMainThread) {
  std::atomic<bool> onMain{false};
  responder.SetOnAlert([&](const ui::AlertSpec&) { onMain = ui::IsMainThread(); });
  responder.AddAlertAnswer(ui::kAlertFirstButton);
  std::atomic<int> answer{0};
  std::atomic<bool> done{false};
  std::thread poller([&] {
    ui::AlertSpec alert;
    alert.message = "The camera is gone";
    answer = ui::RunAlert(alert);
    done = true;
  });
  EXPECT_TRUE(ui::WaitWhilePumping([&] { return done.load(); }, 10));
  poller.join();
  EXPECT_EQ(answer.load(), ui::kAlertFirstButton);
  EXPECT_TRUE(onMain.load());
}

TEST_F(AlertSeam, AnAlertLeftOpenIsAbortedFromAnotherThread) {
  responder.AddAlertAnswer(ui::kModalWaitForAbort);
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    uitest::App().AbortModal();
  });
  EXPECT_EQ(ui::RunAlert({}), ui::kModalAborted);
  closer.join();
}

TEST_F(AlertSeam, PanelsTakeTheirScriptedAnswers) {
  responder.AddPanelAnswer({true, {"/tmp/FOTQ0001.jpg"}});
  ui::SavePanelSpec save;
  save.directory = "/tmp";
  save.fileName = "FOTQ0001.jpg";
  save.allowedExtensions = {"jpg"};
  ui::PanelResult saved = ui::RunSavePanel(save);
  EXPECT_TRUE(saved.ok);
  ASSERT_EQ(saved.paths.size(), 1u);
  EXPECT_EQ(saved.paths[0], "/tmp/FOTQ0001.jpg");
  EXPECT_FALSE(ui::RunOpenPanel({}).ok);  // nothing scripted: cancelled
  ASSERT_EQ(responder.SavePanels().size(), 1u);
  EXPECT_EQ(responder.SavePanels()[0].fileName, "FOTQ0001.jpg");
  EXPECT_EQ(responder.OpenPanels().size(), 1u);
}

}  // namespace

namespace {

// The real save panel: a name typed without an extension gets the one the panel requires
// (before the panel would ask about replacing a file); a typed extension stays.
TEST(SavePanel, ATypedNameWithoutAnExtensionGetsTheRequiredOne) {
  ui::Application& app = uitest::App();
  ASSERT_EQ(ui::CurrentModalResponder(), nullptr);
  struct Case {
    const char* typed;
    const char* saved;
  };
  for (const Case& c : {Case{"mine", "mine.jpg"}, Case{"mine.jpeg", "mine.jpeg"}}) {
    SCOPED_TRACE(c.typed);
    ui::SavePanelSpec save;
    save.directory = uitest::TempFolder();
    save.fileName = "FOTQ0001.jpg";
    save.allowedExtensions = {"jpg"};
    save.requiredExtension = "jpg";
    // Typed once the panel is up; a panel that never comes up is aborted.
    int tries = 0;
    std::function<void()> type = [&] {
      if (uitesting::ConfirmFileDialogWithName(c.typed)) return;
      if (++tries < 100000) {
        ui::PostToMain(type);
      } else {
        app.AbortModal();
      }
    };
    ui::PostToMain(type);
    const ui::PanelResult saved = ui::RunSavePanel(save);
    ASSERT_TRUE(saved.ok);
    ASSERT_EQ(saved.paths.size(), 1u);
    EXPECT_EQ(std::filesystem::path(saved.paths[0]).filename(), c.saved);
  }
}

}  // namespace
