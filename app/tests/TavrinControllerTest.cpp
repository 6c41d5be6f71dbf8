// The application controller against simulated bodies: launch, arrival and registration,
// removal during a status read, body-number conflicts, sleep, wake and quit. The window
// layer runs offscreen; alerts are answered by a scripted responder; the tick clock runs
// 1000 times faster than real time.
#include "TavrinController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "BodyNumberDialogSupport.h"
#include "CameraSim.h"
#include "CarbonStandIn.h"
#include "IOKitStandIn.h"
#include "CStatusBarView.h"
#include "CCaptureInfoUtil.h"
#include "MainWindow.h"
#include "SettingDialogServices.h"
#include "UiControls.h"
#include "UiModal.h"
#include "UiStrings.h"
#include "UiThread.h"
#include "WindowsController.h"

namespace {

using camerasim::CameraBody;
using camerasim::LoggedRequest;
using camerasim::Model;

// Group numbers as they appear in a body's request log. A test passes one of them with a command
// code to Executes() to pick out a single kind of command, for example group 16 with code 10 for
// metering.
constexpr uint8_t kGroupStatus = 0;
constexpr uint8_t kGroupImageBuffer = 2;
constexpr uint8_t kGroupAction = 16;

// Compares each pixel with the top left one and stops at the first difference. Pixel (0, 0) is
// read before the size is looked at, so rule out a null image first.
bool IsOneColour(const ui::Image& image) {
  const ui::Color first = image.PixelAt(0, 0);
  for (int y = 0; y < static_cast<int>(image.Height()); ++y) {
    for (int x = 0; x < static_cast<int>(image.Width()); ++x) {
      if (!(image.PixelAt(x, y) == first)) return false;
    }
  }
  return true;
}

class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    carbon::SetTickSpeedFactor(1000.0);
    iokit::ResetForTesting();
    iokit::SetMainLoopPoster(ui::PostToMain);
    apptest::ClearPreferences();
    ui::SetModalResponder(&responder_);
  }

  void TearDown() override {
    controller_.reset();
    for (auto& body : bodies_) body->Remove();
    ui::PumpEvents();
    iokit::ResetForTesting();
    // The responder is a member of this fixture and is registered by address, so the registration
    // must end before the fixture is destroyed.
    ui::SetModalResponder(nullptr);
    carbon::SetTickSpeedFactor(1.0);
  }

  // Number 0 stands for a body that has no number yet. A body plugged before Launch() is found
  // during the launch; one plugged afterwards arrives as an event, so the test has to wait with
  // Until(). The fixture keeps a reference too, in plug order.
  std::shared_ptr<CameraBody> Plug(Model model, int32_t number) {
    bodies_.push_back(camerasim::MakeBody(model, number));
    bodies_.back()->Publish();
    return bodies_.back();
  }

  // Bodies published beforehand are already registered when this returns, which is why tests read
  // Registered(0) straight after it without waiting.
  void Launch() {
    controller_ = std::make_unique<TavrinController>();
    controller_->awakeFromNib();
    controller_->ApplicationDidFinishLaunching();
  }

  static bool Until(const std::function<bool()>& done) { return apptest::Until(done); }

  // The index is the order of registration, not the body number: with bodies 31 and 1 plugged in
  // that order, index 0 is body 31. Past the end the result is null. The returned reference keeps
  // a controller alive after its camera is removed, so its final state can still be checked.
  std::shared_ptr<WindowsController> Registered(size_t i) const {
    auto list = controller_->windowsControllers();
    return i < list.size() ? list[i] : nullptr;
  }

  // Alerts whose message is the text of the key.
  int AlertsWith(const std::string& text) const {
    // Counts exact matches over all alerts since the test began, so a second alert with the same
    // text gives 2, not 1.
    auto alerts = responder_.Alerts();
    return static_cast<int>(std::count_if(alerts.begin(), alerts.end(),
                                          [&](const ui::AlertSpec& a) { return a.message == text; }));
  }

  // Returns copies in log order, so the result stays valid after ClearLog(). Tests clear the log
  // first when they need to count only the commands of one step.
  static std::vector<LoggedRequest> Executes(const CameraBody& body, uint8_t group, uint8_t code) {
    std::vector<LoggedRequest> out;
    for (const LoggedRequest& e : body.Executes()) {
      if (e.group == group && e.code == code) out.push_back(e);
    }
    return out;
  }

  ui::ScriptedResponder responder_;
  std::vector<std::shared_ptr<CameraBody>> bodies_;
  std::unique_ptr<TavrinController> controller_;
};

TEST_F(Controller, LaunchWithoutBodyShowsThePlaceholderWithABlankStatus) {
  Launch();
  ui::Window* placeholder = controller_->DummyFirstWindow();
  ASSERT_NE(placeholder, nullptr);
  EXPECT_TRUE(placeholder->IsVisible());
  EXPECT_EQ(controller_->windowsControllersCount(), 0);
  EXPECT_FALSE(controller_->isDisconnectEnabled());
  // The placeholder is a MainWindow with a WindowsController of its own, which is not in the
  // registered list: the count above is 0 although this controller exists.
  auto* main = static_cast<MainWindow*>(placeholder);
  EXPECT_FALSE(main->windowsController()->IsCameraConnected());
  EXPECT_FALSE(main->AF_Bt->IsEnabled());  // no camera: the buttons are off
  EXPECT_TRUE(responder_.Alerts().empty());
  // The status area shows nothing but its background: every pixel of it is one colour.
  ui::Image shot = main->finderStatusLCDView->Snapshot();
  ASSERT_FALSE(shot.IsNull());
  EXPECT_TRUE(IsOneColour(shot));
  EXPECT_EQ(controller_.get(), s_TavrinController.load());
}

TEST_F(Controller, PluggingABodyRegistersItOpensItsWindowAndPolls) {
  Launch();
  ui::Window* placeholder = controller_->DummyFirstWindow();
  auto body = Plug(Model::Z63R, 0);
  ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 1; }));
  auto wc = Registered(0);
  // A body without a number gets the next free one, written into the camera.
  EXPECT_EQ(wc->usb_ID(), 1);
  EXPECT_EQ(body->BodyNumber(), 1);
  EXPECT_EQ(wc->cameraModelName(), "Z63R");
  ASSERT_NE(wc->mainWindow(), nullptr);
  EXPECT_EQ(wc->mainWindow()->Title(), "VELMOR Tavrin:#1");
  EXPECT_TRUE(wc->mainWindow()->IsVisible());
  // This reads the pointer taken before the plug, so the placeholder has to be hidden rather than
  // destroyed when the first camera takes over, even though DummyFirstWindow() no longer returns
  // it.
  EXPECT_FALSE(placeholder->IsVisible());
  EXPECT_EQ(controller_->DummyFirstWindow(), nullptr);
  EXPECT_TRUE(controller_->isDisconnectEnabled());
  // Two polls show that the loop repeats and does not stop after its first read.
  EXPECT_TRUE(Until([&] { return wc->PollCount() >= 2; }));
  EXPECT_FALSE(Executes(*body, kGroupStatus, 8).empty());  // status reads
  EXPECT_EQ(TavrinController::MatchIOObject(body->ServiceHandle()), wc.get());
  EXPECT_TRUE(responder_.Alerts().empty());
}

TEST_F(Controller, ABodyWithANumberKeepsIt) {
  // Plugged before the launch, so this covers the scan at launch; the test above covers arrival
  // while running.
  auto body = Plug(Model::Z41R, 7);
  Launch();
  auto wc = Registered(0);
  ASSERT_NE(wc, nullptr);
  EXPECT_EQ(wc->usb_ID(), 7);
  EXPECT_EQ(body->BodyNumber(), 7);
  EXPECT_EQ(wc->mainWindow()->Title(), "VELMOR Tavrin:#7");
  EXPECT_TRUE(wc->isZB617());
  EXPECT_FALSE(wc->isZB638());
  EXPECT_EQ(controller_->DummyFirstWindow(), nullptr);
}

TEST_F(Controller, UnpluggingDuringAStatusReadShowsTheAlertAndThePlaceholder) {
  Launch();
  auto body = Plug(Model::Z63R, 5);
  ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 1; }));
  // This reference keeps the controller alive after it leaves the list, so the checks after the
  // removal can still ask it and its window.
  auto wc = Registered(0);
  ASSERT_TRUE(Until([&] { return wc->PollCount() >= 1; }));
  // The next status read terminates the service from inside the command.
  body->RemoveDuringCommand(kGroupStatus, 8);
  // Both conditions are awaited together because the controller leaving the list and the alert
  // being answered are separate steps; checking the alert as soon as the count reaches 0 could be
  // too early.
  ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 0 && AlertsWith(
                                     "Camera #5 has been disconnected.") == 1; }));
  EXPECT_FALSE(wc->IsPolling());
  EXPECT_FALSE(wc->IsCameraConnected());
  EXPECT_FALSE(wc->mainWindow()->IsVisible());
  ASSERT_NE(controller_->DummyFirstWindow(), nullptr);
  EXPECT_TRUE(controller_->DummyFirstWindow()->IsVisible());
  EXPECT_FALSE(controller_->isDisconnectEnabled());
  const ui::AlertSpec alert = responder_.Alerts().back();
  EXPECT_EQ(alert.windowTitle, "VELMOR Tavrin");
  EXPECT_EQ(alert.buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(alert.style, ui::AlertStyle::kCritical);
  EXPECT_FALSE(s_ShowCloaseCameraAlertBox.load());
  // The window work the thread posted before it ended finds a controller without camera.
  ui::PumpEvents(0.3);
}

TEST_F(Controller, PlugAndUnplugRepeatedlyWhilePolling) {
  Launch();
  for (int round = 0; round < 3; ++round) {
    // The same number returns in each round, so a removal that left the number marked as used
    // would show up as a conflict in the next round.
    auto body = Plug(Model::Z41R, 2);
    ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 1; }));
    auto wc = Registered(0);
    ASSERT_TRUE(Until([&] { return wc->PollCount() >= 1; }));
    body->Remove();
    ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 0; }));
    EXPECT_FALSE(wc->IsPolling());
    // Once the removal has finished nothing keeps the removed camera's controller.
    std::weak_ptr<WindowsController> gone = wc;
    // The test's own reference must go first, or the weak pointer could not expire.
    wc.reset();
    EXPECT_TRUE(Until([&] { return gone.expired(); }));
  }
  // Waits again because the last alert may come after the count has dropped to 0. Three rounds
  // give three alerts.
  EXPECT_TRUE(Until([&] { return AlertsWith("Camera #2 has been disconnected.") == 3; }));
}

// The bodies are numbered in the order they were plugged: the first takes 1, and the second then
// finds 1 taken and gets 2. Filling in missing numbers is not a conflict, so no alert appears.
TEST_F(Controller, TwoBodiesWithoutNumbersAreNumberedInOrder) {
  auto a = Plug(Model::Z63R, 0);
  auto b = Plug(Model::Z41R, 0);
  Launch();
  ASSERT_EQ(controller_->windowsControllersCount(), 2);
  EXPECT_EQ(Registered(0)->usb_ID(), 1);
  EXPECT_EQ(Registered(1)->usb_ID(), 2);
  EXPECT_EQ(a->BodyNumber(), 1);
  EXPECT_EQ(b->BodyNumber(), 2);
  EXPECT_TRUE(responder_.Alerts().empty());
}

TEST_F(Controller, TwoBodiesWithTheSameNumberRaiseTheConflict) {
  auto a = Plug(Model::Z63R, 3);
  auto b = Plug(Model::Z63R, 3);
  std::vector<std::string> rows;
  // Installed before Launch() because the dialog opens during the launch. The callback has to
  // close the dialog itself, since the launch does not go on while it is up.
  apptest::WhenBodyNumberDialogOpens([&](BodyNumberSettingDialogController& dialog) {
    for (const BodyNumberItem& row : dialog.bodyNumberArray()) rows.push_back(row.text);
    dialog.bodyNumberDialogCancel();
  });
  Launch();
  ASSERT_EQ(controller_->windowsControllersCount(), 2);
  EXPECT_EQ(Registered(0)->usb_ID(), 3);
  // The later body moves up from the number it asked for: 3 is taken, so it gets 4, although 1 and
  // 2 are free. The new number is also written into the camera, and cancelling the dialog does not
  // undo it.
  EXPECT_EQ(Registered(1)->usb_ID(), 4);
  EXPECT_EQ(b->BodyNumber(), 4);
  const auto alerts = responder_.Alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].message, ui::LocalizedString("IDS_ERR_BODY_NUMBER"));
  EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
  // Then the body-number dialog: four rows, free numbers 1 and 2.
  EXPECT_EQ(rows, (std::vector<std::string>{"#01 -----", "#02 -----", "#03 Z63R", "#04 Z63R"}));
  EXPECT_FALSE(controller_->isOpenBodyNumberSettingDialog());
  EXPECT_EQ(Registered(1)->mainWindow()->Title(), "VELMOR Tavrin:#4");
}

TEST_F(Controller, ABodyArrivingWithANumberInUseIsRenumberedAtOnce) {
  Launch();
  int dialogs = 0;
  apptest::WhenBodyNumberDialogOpens([&](BodyNumberSettingDialogController& dialog) {
    ++dialogs;
    dialog.bodyNumberDialogCancel();
  });
  Plug(Model::Z41R, 2);
  // The first body must be registered before the second is plugged, so that it is clear which one
  // holds number 2 and which one has to move to 3.
  ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 1; }));
  auto b = Plug(Model::Z63R, 2);
  ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 2; }));
  EXPECT_EQ(Registered(1)->usb_ID(), 3);
  EXPECT_EQ(b->BodyNumber(), 3);
  EXPECT_EQ(AlertsWith(ui::LocalizedString("IDS_ERR_BODY_NUMBER")), 1);
}

TEST_F(Controller, TheFixedBodyNumberListHasARowPerNumber) {
  Plug(Model::Z63R, 5);
  Plug(Model::Z41R, 2);
  Launch();
  const auto rows = controller_->BuildFixedBodyNumberArray();
  // The list runs from 1 to the highest number in use, here 5, and is ordered by number although
  // body 5 was registered first.
  ASSERT_EQ(rows.size(), 5u);
  const char* texts[] = {"#01 -----", "#02 Z41R", "#03 -----", "#04 -----", "#05 Z63R"};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].text, texts[i]);
    EXPECT_EQ(rows[i].bodyNumber, static_cast<int32_t>(i + 1));
    // Row i stands for number i + 1, so the bodies 2 and 5 sit at the indexes 1 and 4. The free
    // rows have no controller.
    EXPECT_EQ(rows[i].windowsController != nullptr, i == 1 || i == 4);
  }
}

TEST_F(Controller, SleepPausesPollingAndWakeRestoresTheCamera) {
  auto body = Plug(Model::Z63R, 1);
  Launch();
  auto wc = Registered(0);
  ASSERT_TRUE(Until([&] { return wc->PollCount() >= 1; }));
  ASSERT_TRUE(body->Connected());
  // Drops the commands sent at launch, so the metering count below covers the sleep alone.
  body->ClearLog();

  ui::Application::Shared()->SendSystemWillSleep();
  ASSERT_TRUE(Until([&] { return !body->Connected(); }));
  // The connection is already closed here, so finding the command in the log shows that metering
  // was switched off before the close.
  auto metering = Executes(*body, kGroupAction, 10);
  ASSERT_EQ(metering.size(), 1u);
  EXPECT_EQ(metering[0].words, std::vector<int32_t>{0});
  const uint64_t reads = wc->PollCount();
  // Gives the loop time for further reads, so an unchanged count means a pause and not just a
  // short wait. IsPolling() stays true: sleep suspends the loop without ending it.
  ui::PumpEvents(0.8);
  EXPECT_EQ(wc->PollCount(), reads);  // paused
  EXPECT_TRUE(wc->IsPolling());

  body->ClearLog();
  ui::Application::Shared()->SendSystemDidWake();
  ASSERT_TRUE(Until([&] { return body->Connected(); }));
  metering = Executes(*body, kGroupAction, 10);
  ASSERT_EQ(metering.size(), 1u);
  EXPECT_EQ(metering[0].words, std::vector<int32_t>{1});
  EXPECT_FALSE(Executes(*body, kGroupStatus, 9).empty());  // StartDSPTask 2
  // Asks for at least two new reads after the wake. With 5 reads before the sleep, the count has
  // to reach 7.
  EXPECT_TRUE(Until([&] { return wc->PollCount() > reads + 1; }));
}

TEST_F(Controller, QuitClearsKeptImagesAndFinalisesEveryBody) {
  auto a = Plug(Model::Z63R, 1);
  auto b = Plug(Model::Z41R, 2);
  Launch();
  ASSERT_EQ(controller_->windowsControllersCount(), 2);
  ASSERT_TRUE(a->AddShot());
  Registered(0)->setImageBufferFlags(1);  // taken over by the image-buffer check

  // Refused: everything stays.
  responder_.AddAlertAnswer(ui::kAlertSecondButton);
  // Body 1 holds a kept image, so quitting asks first. The second button refuses, and the checks
  // below make sure that a refused quit has changed nothing.
  EXPECT_EQ(controller_->ApplicationShouldTerminate(), ui::kTerminateCancel);
  EXPECT_EQ(AlertsWith(ui::LocalizedString("IDS_ASK_DELETE_BUFFER")), 1);
  EXPECT_EQ(controller_->windowsControllersCount(), 2);
  EXPECT_TRUE(Registered(0)->IsPolling());
  EXPECT_NE(a->ImageBufferFlags(), 0u);

  responder_.AddAlertAnswer(ui::kAlertFirstButton);
  EXPECT_EQ(controller_->ApplicationShouldTerminate(), ui::kTerminateNow);
  auto clears = Executes(*a, kGroupImageBuffer, 3);
  // The refused attempt must not have sent a clear: the log was not emptied in between, so one
  // entry covers both attempts.
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0].words, std::vector<int32_t>{254});
  EXPECT_EQ(a->ImageBufferFlags(), 0u);
  EXPECT_TRUE(Executes(*b, kGroupImageBuffer, 3).empty());  // nothing kept there
  for (const auto& body : {a, b}) {
    EXPECT_FALSE(body->Connected());
    EXPECT_TRUE(body->Closed());  // the plug-in's Finalize closed the connection
    // Metering went off, and nothing was read after the connection closed.
    auto log = body->Log();
    // Finds the first close entry; the search from there to the end of the log must meet no
    // further command.
    auto closed = std::find_if(log.begin(), log.end(),
                               [](const LoggedRequest& e) { return e.kind == LoggedRequest::Kind::kClose; });
    ASSERT_NE(closed, log.end());
    EXPECT_TRUE(std::none_of(closed, log.end(), [](const LoggedRequest& e) {
      return e.kind == LoggedRequest::Kind::kExecute;
    }));
  }
  EXPECT_EQ(controller_->windowsControllersCount(), 0);
}

TEST_F(Controller, ScreenshotOfAPolledBody) {
  Plug(Model::Z63R, 7);
  Launch();
  auto wc = Registered(0);
  // The status bar and status area are filled from what polling reads, so the picture is taken
  // after two polls and a short pump that delivers posted window work.
  ASSERT_TRUE(Until([&] { return wc->PollCount() >= 2; }));
  ui::PumpEvents(0.1);
  MainWindow* main = wc->mainWindow();
  main->Display();
  EXPECT_TRUE(main->isToolBarShow());
  EXPECT_TRUE(main->isStatusBarShow());
  // The lens table read at launch names the body's lens in the status bar.
  const std::string lens = GetLenzname(wc->lenzShubetu(), wc->lenzNo());
  // Rules out the text for an unknown lens first. Otherwise the next check could pass with that
  // text on both sides.
  EXPECT_NE(lens, "-- -- --");
  EXPECT_EQ(main->statusBarView->Text(), "Z63R:" + lens);
  const std::string path = apptest::ScreenshotFolder() + "/tavrin_main_window.png";
  // Stops the test on failure, because file_size() throws when the file does not exist.
  ASSERT_TRUE(main->SaveSnapshotPng(path));
  EXPECT_GT(std::filesystem::file_size(path), 1000u);
  // The status area now carries text: it is no longer one colour.
  EXPECT_FALSE(IsOneColour(main->finderStatusLCDView->Snapshot()));
}

TEST_F(Controller, ToolBarAndStatusBarToggleTheWindowHeight) {
  Plug(Model::Z63R, 1);
  Launch();
  MainWindow* main = Registered(0)->mainWindow();
  const ui::Rect before = main->Frame();
  main->statusBar();
  EXPECT_FALSE(main->isStatusBarShow());
  // The window loses exactly the height of the bar while y stays the same, and the second toggle
  // must restore the exact frame.
  EXPECT_EQ(main->Frame().height, before.height - MainWindow::kStatusBarHeight);
  EXPECT_EQ(main->Frame().y, before.y);
  main->statusBar();
  EXPECT_EQ(main->Frame(), before);
  main->hideFinderPreview();
  // If the second call shrank the window again, the single showFinderPreview() below could not
  // bring back the original frame.
  main->hideFinderPreview();  // already hidden: nothing more
  EXPECT_FALSE(main->isFinderPreview());
  main->showFinderPreview();
  EXPECT_EQ(main->Frame(), before);
}

TEST_F(Controller, ABodyArrivingDuringTheRemovedAlertOpensAfterItOnce) {
  Launch();
  auto first = Plug(Model::Z63R, 1);
  ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 1; }));
  int seenWhileUp = -1;
  // The hook runs while the alert is up. seenWhileUp starts at -1 and then holds the count seen,
  // which also keeps a later alert from plugging another body.
  responder_.SetOnAlert([&](const ui::AlertSpec&) {
    if (seenWhileUp >= 0) return;
    Plug(Model::Z41R, 2);
    ui::PumpEvents(0.05);  // the arrival is delivered while the alert is up
    seenWhileUp = controller_->windowsControllersCount();
  });
  first->Remove();
  ASSERT_TRUE(Until([&] { return seenWhileUp >= 0 && controller_->windowsControllersCount() == 1; }));
  // The removed camera has already left the list and the new one is not opened until the alert is
  // answered, so the count in between is 0, not 1.
  EXPECT_EQ(seenWhileUp, 0);  // deferred
  auto wc = Registered(0);
  EXPECT_EQ(wc->usb_ID(), 2);
  EXPECT_TRUE(wc->mainWindow()->IsVisible());
  // A later alert does not open the same body a second time.
  responder_.SetOnAlert(nullptr);
  // Runs the deferred opening once more by hand. The count stays at 1 because the waiting body was
  // taken off the pending work when it was opened.
  controller_->InitializeCameraAccessWithDelayOpenMainWindow();
  EXPECT_EQ(controller_->windowsControllersCount(), 1);
}

TEST_F(Controller, DisconnectAsksAndClosesTheCurrentCamera) {
  auto body = Plug(Model::Z63R, 4);
  Launch();
  auto wc = Registered(0);
  ASSERT_EQ(controller_->getCurrentMainWindowController(), wc.get());
  // The second button refuses and the first confirms. Answers are queued before the call because
  // disconnect() asks and acts before it returns, so the results are checked without waiting.
  responder_.AddAlertAnswer(ui::kAlertSecondButton);
  controller_->disconnect();
  EXPECT_EQ(responder_.Alerts().back().message, "Disconnect camera #4?");
  EXPECT_EQ(controller_->windowsControllersCount(), 1);  // refused: the camera keeps working
  EXPECT_TRUE(wc->IsPolling());
  EXPECT_TRUE(body->Connected());

  responder_.AddAlertAnswer(ui::kAlertFirstButton);
  controller_->disconnect();
  EXPECT_EQ(controller_->windowsControllersCount(), 0);
  EXPECT_FALSE(wc->IsPolling());
  EXPECT_FALSE(wc->IsCameraConnected());
  EXPECT_FALSE(body->Connected());
  ASSERT_NE(controller_->DummyFirstWindow(), nullptr);
  EXPECT_TRUE(controller_->DummyFirstWindow()->IsVisible());
}

TEST_F(Controller, LeavingBufferModeAsksBeforeDeletingKeptImages) {
  auto body = Plug(Model::Z63R, 1);
  Launch();
  auto wc = Registered(0);
  // Entering mode 1 raises no question. The mode goes to the preferences and the window as well as
  // to the controller.
  EXPECT_TRUE(wc->setSaveMode(1));
  EXPECT_EQ(ui::UserDefaults::Standard().IntegerForKey("saveMode"), 1);
  EXPECT_EQ(wc->mainWindow()->saveMode(), 1);
  ASSERT_TRUE(body->AddShot());
  wc->setImageBufferFlags(1);
  body->ClearLog();
  responder_.AddAlertAnswer(ui::kAlertSecondButton);
  // A refusal returns false, keeps mode 1 and sends no clear to the camera. After consent the
  // images are cleared and the mode changes.
  EXPECT_FALSE(wc->setSaveMode(2));
  EXPECT_EQ(wc->saveMode(), 1);
  EXPECT_TRUE(Executes(*body, kGroupImageBuffer, 3).empty());
  responder_.AddAlertAnswer(ui::kAlertFirstButton);
  EXPECT_TRUE(wc->setSaveMode(2));
  EXPECT_EQ(wc->saveMode(), 2);
  EXPECT_EQ(wc->IsImageBuffer(), 0);
  ASSERT_EQ(Executes(*body, kGroupImageBuffer, 3).size(), 1u);
  EXPECT_EQ(Executes(*body, kGroupImageBuffer, 3)[0].words, std::vector<int32_t>{254});
  // One question for each attempt to leave mode 1, the refused one and the accepted one.
  EXPECT_EQ(AlertsWith(ui::LocalizedString("IDS_ASK_DELETE_BUFFER")), 2);
}

// Body 1 keeps the first place; a higher number goes further along the cascade, on the
// screen, never on top of body 1 (moved by whole window widths, both ended up at the left
// edge of a small screen).
TEST_F(Controller, NewWindowsOfHigherNumbersCascadeOnTheScreen) {
  // Forgets any saved frames of both windows, so their places come from the cascade and not from
  // an earlier run.
  for (int32_t n : {31, 1}) {
    for (auto kind : {WindowsController::WindowKind::kMain, WindowsController::WindowKind::kCaptureCondition}) {
      ui::UserDefaults::Standard().RemoveObject(ui::Window::FrameDefaultsKey(WindowsController::WindowFrameName(kind, n)));
    }
  }
  Plug(Model::Z63R, 31);
  Plug(Model::Z41R, 1);
  Launch();
  // The names follow the order of registration: first is body 31 and second is body 1.
  const ui::Rect second = Registered(1)->mainWindow()->Frame();
  const ui::Rect first = Registered(0)->mainWindow()->Frame();
  // A fresh window without a controller supplies the starting x that body 1 is expected to keep.
  const double nibX = MainWindow(nullptr, nullptr).Frame().x;
  EXPECT_EQ(second.x, nibX);  // body 1 keeps its place
  EXPECT_NE(first.x, second.x);
  EXPECT_NE(first.y, second.y);
  const ui::Size screen = ui::FirstDisplaySize();
  for (const ui::Rect& f : {first, second}) {
    EXPECT_GE(f.x, 0);
    EXPECT_GE(f.y, 0);
    EXPECT_LE(f.MaxX(), screen.width);
    EXPECT_LE(f.MaxY(), screen.height);
  }
}

TEST_F(Controller, RemovingTheCameraOfATimerSeriesStopsTheSeries) {
  Launch();
  Plug(Model::Z63R, 1);
  auto other = Plug(Model::Z41R, 2);
  ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 2; }));
  // Sets by hand the state of a timer series running on body 1. These variables outlive the test,
  // so the running and disconnect flags are cleared again at the end.
  s_TimerProcess = true;
  s_TimerProcessUSBID = 1;
  s_DisconnectCamera = false;
  s_DisconnectCameraUSBNumber = 0;
  other->Remove();  // not the series' camera
  ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 1; }));
  // Body 2 is not part of the series, so its removal must leave the flag alone. Pulling body 1
  // sets it and records number 1.
  EXPECT_FALSE(s_DisconnectCamera.load());
  bodies_[0]->Remove();
  ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 0; }));
  EXPECT_TRUE(s_DisconnectCamera.load());
  EXPECT_EQ(s_DisconnectCameraUSBNumber.load(), 1);
  s_TimerProcess = false;
  s_DisconnectCamera = false;
}

TEST_F(Controller, WithTheCompositeWindowOpenTheRemovedAlertWaits) {
  Launch();
  auto body = Plug(Model::Z63R, 6);
  ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 1; }));
  s_CompositeWindowOpen = true;
  body->Remove();
  ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 0; }));
  // Gives an alert time to appear if one was wrongly posted. No events are pumped between clearing
  // the flag and the check, so the check covers the time the window was open.
  ui::PumpEvents(0.1);
  s_CompositeWindowOpen = false;
  EXPECT_TRUE(responder_.Alerts().empty());
  // Just the alert is held back; the camera is still dropped and the placeholder still returns.
  EXPECT_NE(controller_->DummyFirstWindow(), nullptr);
}

TEST_F(Controller, ButtonsLinkedReleaseAndQueries) {
  auto z63 = Plug(Model::Z63R, 1);
  auto z41 = Plug(Model::Z41R, 2);
  Launch();
  auto a = Registered(0);
  auto b = Registered(1);
  struct Row {
    int32_t driveMode;
    bool z63, z41;
  };
  // Mode 1 counts as continuous on both models, mode 6 on the Z63R alone, and modes 0 and 2 on
  // neither.
  for (const Row& row : {Row{0, false, false}, Row{1, true, true}, Row{6, true, false}, Row{2, false, false}}) {
    a->setDriveMode(row.driveMode);
    b->setDriveMode(row.driveMode);
    EXPECT_EQ(a->isContiDrive(), row.z63) << row.driveMode;
    EXPECT_EQ(b->isContiDrive(), row.z41) << row.driveMode;
  }

  // The call is a toggle: the first adds the controller to the shared release list and the second
  // takes it out. The list holds plain pointers, so the entry should not outlast the controller.
  a->addReleaseObject();
  EXPECT_TRUE(a->releaseRendo());
  EXPECT_EQ(a->mainWindow()->ReleaseRendo_Bt->State(), 1);
  EXPECT_EQ(s_ReleaseTargetController(), std::vector<WindowsController*>{a.get()});
  a->addReleaseObject();
  EXPECT_FALSE(a->releaseRendo());
  EXPECT_TRUE(s_ReleaseTargetController().empty());

  z63->ClearLog();
  a->DoAELock();
  a->DoGreen();
  EXPECT_EQ(Executes(*z63, kGroupAction, 6).size(), 1u);
  EXPECT_EQ(Executes(*z63, kGroupAction, 7).size(), 1u);
  // Image n is looked up as bit n of the flags: 0x8 is 1 << 3, so image 3 is in use and image 2 is
  // not.
  EXPECT_EQ(WindowsController::isImageBufferUsed(3, 0x8), 1);
  EXPECT_EQ(WindowsController::isImageBufferUsed(2, 0x8), 0);
  EXPECT_NE(a->lensName(), "");
}

TEST_F(Controller, NoCameraIsReadWhileTheBodyNumberDialogRuns) {
  Launch();
  Plug(Model::Z63R, 3);
  ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 1; }));
  auto first = Registered(0);
  ASSERT_TRUE(Until([&] { return first->PollCount() >= 1; }));
  uint64_t before = 0, after = 0;
  apptest::WhenBodyNumberDialogOpens([&](BodyNumberSettingDialogController& dialog) {
    EXPECT_TRUE(controller_->isOpenBodyNumberSettingDialog());
    // The count is taken after this pause, because a read already running when the dialog opened
    // may still finish and add one. The longer pause that follows must then add none.
    ui::PumpEvents(0.3);  // a read that was under way ends
    before = first->PollCount();
    ui::PumpEvents(0.7);
    after = first->PollCount();
    dialog.bodyNumberDialogCancel();
  });
  // Asks for the number already in use, which is what opens the dialog and runs the callback
  // above.
  Plug(Model::Z41R, 3);
  ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 2; }));
  // Shows that the callback really ran; with both counts still at 0 the comparison below would
  // pass without testing anything.
  EXPECT_GT(before, 0u);
  EXPECT_EQ(after, before);
  EXPECT_FALSE(controller_->isOpenBodyNumberSettingDialog());
  EXPECT_TRUE(Until([&] { return first->PollCount() > after; }));  // resumes afterwards
}

TEST_F(Controller, ImageFetchSwitchesControlsFromThePollingSide) {
  Plug(Model::Z63R, 1);
  Launch();
  auto wc = Registered(0);
  // Waits until the menu is enabled, so that finding it disabled later is a real change.
  ASSERT_TRUE(Until([&] { return wc->isBodyNumberSettingMenuEnabled(); }));
  MainWindow* w = wc->mainWindow();
  wc->CameraControllThread_OFF();  // as the transfer does: no cycle re-enables the buttons
  ui::PumpEvents(0.4);
  std::thread fetch([&] { wc->DisableImageProcessingFunc(true); });  // as the image check does
  fetch.join();
  // The menu state changes on the calling thread and can be read right after the join. The buttons
  // are switched through the main loop, so the first button check has to wait.
  EXPECT_FALSE(wc->isBodyNumberSettingMenuEnabled());
  EXPECT_FALSE(wc->isAFSelectEnabled());
  ASSERT_TRUE(Until([&] { return !w->Green_Bt->IsEnabled(); }));
  EXPECT_FALSE(w->saveModeButton->IsEnabled());
  EXPECT_TRUE(w->ReleaseRendo_Bt->IsEnabled());  // linked release stays
  // Called on the main thread this time, so the buttons are enabled again when it returns and no
  // wait is needed.
  wc->DisableImageProcessingFunc(false);
  EXPECT_TRUE(w->Green_Bt->IsEnabled());
  EXPECT_TRUE(w->saveModeButton->IsEnabled());
  EXPECT_TRUE(wc->isCameraDateSettingMenuEnabled());
}

}  // namespace
