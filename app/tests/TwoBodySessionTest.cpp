// A whole session with two bodies plugged through the Simulator menu, as a user runs it:
// conditions set on one panel and copied to the other body, shots kept in one buffer and
// saved from the thumbnails, white balance measured, a USER mode registered, an all-at-once
// interval series that loses one body half way, and a bulb series (the mode dial turned to
// Bulb from the Simulator menu) composed and saved through the panel, whose pop-up choices can
// be told apart. A screenshot per stage; at the end every file is on disk, byte for byte what
// its body sent.
#include <set>

#include "BubleTimerWindow.h"
#include "CBufferThumbnailView.h"
#include "CaptureConditionWindow.h"
#include "CompositeImageView.h"
#include "ConditionSyncWindow.h"
#include "MainWindow.h"
#include "ManualWhiteBalanceWindow.h"
#include "ModalTestSupport.h"
#include "PopUpPicturesSupport.h"
#include "ShotTestFixture.h"
#include "SimulatorMenu.h"
#include "TimerWindow.h"
#include "UiApplication.h"
#include "UiControls.h"
#include "UiMenu.h"
#include "UiTesting.h"
#include "UiTimer.h"
#include "UserModeSettingWindow.h"

namespace {

using camerasim::CameraBody;
using camerasim::LoggedRequest;
using camerasim::Model;
using shottest::FileNames;
using shottest::ReadAll;
namespace fs = std::filesystem;

constexpr int kSessionZ41RWhiteBalanceWord =
    static_cast<int>(offsetof(SInternalInfo617, modeSettingInfo.whiteBalanceMode) / sizeof(int32_t));

class TwoBodySession : public shottest::SaveShots {
 protected:
  void Snap(const ui::Window& window, const std::string& name) {
    fs::create_directories(apptest::ScreenshotFolder());
    EXPECT_TRUE(window.SaveSnapshotPng(apptest::ScreenshotFolder() + "/session_" + name + ".png")) << name;
  }

  // The controller of a body, once it polls.
  std::shared_ptr<WindowsController> ControllerOf(const CameraBody& body) {
    std::shared_ptr<WindowsController> found;
    EXPECT_TRUE(Until([&] {
      for (const auto& wc : controller_->windowsControllers()) {
        if (wc->usb_ID() == body.BodyNumber() && wc->PollCount() >= 1) found = wc;
      }
      return found != nullptr;
    }));
    return found;
  }

  static std::vector<int32_t> LastWords(const CameraBody& body, uint8_t group, uint8_t code) {
    std::vector<int32_t> words;
    for (const LoggedRequest& e : body.Executes()) {
      if (e.group == group && e.code == code) words = e.words;
    }
    return words;
  }

  // Runs `step` every 0.05 s on the main loop until it answers true.
  static std::shared_ptr<ui::Timer> While(std::function<bool()> step) {
    return ui::Timer::Schedule(0.05, true, [step = std::move(step)](ui::Timer& t) {
      if (step()) t.Invalidate();
    });
  }

  // The files of the folder whose names start with `prefix`.
  std::vector<std::string> FilesStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& name : FileNames(folder_)) {
      if (name.rfind(prefix, 0) == 0) out.push_back(name);
    }
    return out;
  }

  // True when the file holds exactly one of the files the body sent.
  bool SentByBody(const CameraBody& body, const std::string& name) const {
    const std::vector<uint8_t> bytes = ReadAll(folder_ / name);
    for (const std::vector<uint8_t>& sent : body.RequestedFiles()) {
      if (sent == bytes) return true;
    }
    return false;
  }
};

TEST_F(TwoBodySession, TwoBodiesFromPlugToComposite) {
  // Shots saved automatically are named after their body: "01_..." for the Z63R, "02_..."
  // for the Z41R.
  ui::UserDefaults::Standard().SetInteger("addBodyNumberToBaseName", 1);
  SimulatorMenu simulator({});
  ASSERT_NE(simulator.menu(), nullptr);

  // ---- Plug a Z63R and a Z41R from the Simulator menu ----
  ASSERT_TRUE(simulator.menu()->ItemWithTitle("Plug a Z63R")->Perform());
  ASSERT_TRUE(Until([&] { return simulator.bodies().size() == 1; }));
  ASSERT_TRUE(simulator.menu()->ItemWithTitle("Plug a Z41R")->Perform());
  ASSERT_TRUE(Until([&] { return simulator.bodies().size() == 2; }));
  std::shared_ptr<CameraBody> z63 = simulator.bodies()[0];
  std::shared_ptr<CameraBody> z41 = simulator.bodies()[1];
  EXPECT_EQ(z63->BodyNumber(), 1);
  EXPECT_EQ(z41->BodyNumber(), 2);
  std::shared_ptr<WindowsController> a = ControllerOf(*z63);
  std::shared_ptr<WindowsController> b = ControllerOf(*z41);
  ASSERT_TRUE(a && b);
  ASSERT_NE(a->mainWindow(), nullptr);
  ASSERT_NE(b->mainWindow(), nullptr);
  // Each body's save mode is chosen from the File menu of its own main window: the Z63R's
  // menu bar is used while the Z41R, plugged last, is the main window.
  const auto text = [](const char* key) { return ui::LocalizedString(key); };
  ASSERT_TRUE(uitesting::ChooseFromMenuBar(*a->mainWindow(), text("IDS_MENU_FILE"), text("IDS_FILE_AUTO")));
  ASSERT_TRUE(uitesting::ChooseFromMenuBar(*b->mainWindow(), text("IDS_MENU_FILE"), text("IDS_FILE_BUF")));
  EXPECT_EQ(a->saveMode(), 2);
  EXPECT_EQ(b->saveMode(), 1);
  // The Z63R's main window, closed by the user, comes back from the Display menu's list of
  // each body's windows.
  a->mainWindow()->PerformClose();
  ASSERT_FALSE(a->mainWindow()->IsVisible());
  ASSERT_TRUE(uitesting::ChooseFromMenuBar(
      *b->mainWindow(), text("IDS_MENU_DISP"),
      ui::FormatText(text("IDS_DISP_WINDOW_OF"), {"#01 Z63R", text("IDS_DISP_MAIN_WINDOW")})));
  EXPECT_TRUE(a->mainWindow()->IsVisible());
  EXPECT_TRUE(a->mainWindow()->IsMainWindow());
  EXPECT_TRUE(uitesting::SaveScreenPng(apptest::ScreenshotFolder() + "/session_01_screen.png"));
  a->mainWindow()->Display();
  b->mainWindow()->Display();
  Snap(*a->mainWindow(), "01_main_z63r");
  Snap(*b->mainWindow(), "01_main_z41r");

  // ---- Conditions set on the Z63R's panel, copied to the Z41R ----
  CaptureConditionWindow* panelA = a->captureConditionPanel();
  CaptureConditionWindow* panelB = b->captureConditionPanel();
  ASSERT_TRUE(panelA != nullptr && panelB != nullptr);
  ASSERT_TRUE(Until([&] { return panelA->imageSize_Mode->IsEnabled(); }));
  ASSERT_TRUE(panelA->imageSize_Mode->ChooseItemAtIndex(2));
  ASSERT_TRUE(panelA->imageQualty_Mode->ChooseItemAtIndex(1));
  const std::vector<int32_t> sizeWords = LastWords(*z63, 24, 20);
  ASSERT_EQ(sizeWords.size(), 2u);
  const int32_t sizeA = sizeWords[1];
  ASSERT_TRUE(Until([&] { return a->mInternalInfo638().modeSettingInfo.imageSize == sizeA; }));
  a->mainWindow()->Display();
  panelA->Display();
  Snap(*panelA, "02_conditions_z63r");
  // The panel's choices that are pictures without titles can be told apart.
  const std::pair<const char*, CPopUpButtonController*> pictures[] = {
      {"format", panelA->imageKindModeCont.get()},       {"size", panelA->imageSizeModeCont.get()},
      {"quality", panelA->imageQualtyModeCont.get()},    {"advanced sharpness", panelA->sharpnessCont.get()},
      {"extended bracketing", panelA->extendBaketModeCont.get()}};
  for (const auto& [what, cont] : pictures) popuptest::ExpectTellable(popuptest::Look(what, *cont));
  ui::Button* syncButton = panelA->syncButton;
  ASSERT_TRUE(Until([&] { return syncButton->IsEnabled(); }));
  z41->ClearLog();
  std::vector<std::string> rows;
  apptest::InsideModal([&] {
    ConditionSyncWindow& w = a->conditionSyncWindow();
    for (int row = 0; row < w.tableView->NumberOfRows(); ++row) rows.push_back(w.tableView->CellText("name", row));
    w.tableView->ClickCheck("checkColumn", 0);
    w.Display();
    Snap(w, "02_sync_dialog");
    w.okBtn->PerformClick();
  }, -1);
  syncButton->PerformClick();
  EXPECT_EQ(rows, std::vector<std::string>{"#02 Z41R"});
  // A Z63R size is one step finer than the Z41R's.
  const int32_t sizeB = std::max(sizeA - 1, 0);
  EXPECT_EQ(LastWords(*z41, 24, 20), (std::vector<int32_t>{1, sizeB}));
  ASSERT_TRUE(Until([&] { return b->mInternalInfo617().modeSettingInfo.imageSize == sizeB; }));
  ui::PumpEvents(0.1);
  panelB->Display();
  Snap(*panelB, "02_conditions_z41r_copied");

  // ---- Shots kept in the Z41R's buffer, all saved from the thumbnails ----
  for (int i = 0; i < 3; ++i) Shoot(*b, *z41, 2);
  CBufferThumbnailView* thumbnails = b->bufferThumbnailView();
  ASSERT_NE(thumbnails, nullptr);
  ASSERT_TRUE(Until([&] { return thumbnails->thumbnailItem().size() == 3; }));
  thumbnails->allCheckBt->PerformClick();
  thumbnails->Display();
  Snap(*b->bufferWindow(), "03_buffer_z41r");
  const std::vector<std::string> kept = {"kept_1.jpg", "kept_2.jpg", "kept_3.jpg"};
  for (const std::string& name : kept) responder_.AddPanelAnswer({true, {(folder_ / name).string()}});
  thumbnails->saveBt->PerformClick();
  for (int slot = 0; slot < 3; ++slot) {
    EXPECT_EQ(ReadAll(folder_ / kept[static_cast<size_t>(slot)]), z41->FileBytes(slot, 2, 0)) << kept[static_cast<size_t>(slot)];
  }
  EXPECT_EQ(z41->ImageBufferFlags(), 0x7u) << "saved shots stay in the camera";
  responder_.AddAlertAnswer(ui::kAlertFirstButton);
  thumbnails->deleteBt->PerformClick();
  EXPECT_EQ(z41->ImageBufferFlags(), 0u);

  // ---- White balance measured on the Z41R at an area ----
  ASSERT_TRUE(z41->SetInternalInformationWord(kSessionZ41RWhiteBalanceWord, 9));
  ASSERT_TRUE(Until([&] { return b->WhiteBalanceMode() == 9; }));
  z41->ClearLog();
  apptest::InsideModal([&] {
    ManualWhiteBalanceWindow& window = b->manualWhiteBalanceWindow();
    ManualWhiteBalanceImageView& view = *window.manualWhiteBalanceImageView;
    window.btn01->PerformClick();  // the measurement shot
    ASSERT_TRUE(Until([&] { return view.bufferNumber() == 0 && !view.GetImage().IsNull(); }));
    window.btn02->PerformClick();  // an area
    window.KeyDown({124, ""});
    window.btn03->PerformClick();
    ASSERT_FALSE(responder_.Alerts().empty());
    EXPECT_EQ(responder_.Alerts().back().message, ui::LocalizedString("IDS_SUCCESS_MWB"));
    window.Display();
    Snap(window, "04_white_balance_z41r");
  }, 1);
  b->ManualWhiteBalance();
  EXPECT_EQ(LastWords(*z41, 2, 10), (std::vector<int32_t>{0, 1, 5, 2}));
  EXPECT_EQ(z41->ImageBufferFlags(), 0u) << "the measurement shot is deleted at the close";

  // ---- A USER mode registered on the Z63R ----
  z63->ClearLog();
  apptest::InsideModal([&] {
    UserModeSettingWindow& d = a->userModeSettingWindow();
    EXPECT_TRUE(d.drive_Mode->ChooseItemAtIndex(2));  // continuous
    d.Display();
    Snap(d, "05_user_mode_z63r");
    d.okBtn->PerformClick();
  }, -1);
  a->openUserSettingWindow();
  const std::vector<int32_t> user = LastWords(*z63, 24, 50);
  ASSERT_EQ(user.size(), 31u);
  EXPECT_EQ(user[0], 1);
  EXPECT_EQ(user[11], 1) << "the drive chosen in the dialog";

  // ---- An all-at-once interval series from the Z63R; the Z41R leaves half way ----
  ui::UserDefaults::Standard().SetInteger("captureNumber1", 4);
  ui::UserDefaults::Standard().SetInteger("isAllOnceCapture", 1);
  ui::UserDefaults::Standard().SetInteger("startSecond1", 0);
  ui::UserDefaults::Standard().SetInteger("intervalSecond", 2);
  // The series keeps its seconds on the tick clock: real time here, so that the release of
  // both bodies takes far less than the interval even on a loaded machine (a release that
  // outlasts the interval makes the next shot a missed one).
  carbon::SetTickSpeedFactor(1.0);
  z63->ClearLog();
  a->intervalTimerDialog();
  TimerWindow& timer = a->timerWindow();
  ASSERT_TRUE(timer.IsVisible());
  EXPECT_EQ(timer.checkBt01->State(), 1);
  EXPECT_EQ(b->saveMode(), 2) << "a series saves every body's shots";
  timer.Display();
  Snap(timer, "06_interval_timer");
  bool unplugged = false;
  bool finished = false;
  auto driver = While([&] {
    TimerInfoWindow& info = timer.infoWindow();
    if (!info.IsVisible()) return false;
    if (!unplugged && FilesStartingWith("02_").size() >= 2) {
      info.Display();
      Snap(info, "06_interval_progress");
      ui::MenuItem* unplug = simulator.menu()->ItemWithTitle("Unplug #02 Z41R");
      EXPECT_NE(unplug, nullptr);
      if (unplug != nullptr) unplug->Perform();
      unplugged = true;
      return false;
    }
    if (unplugged && info.stopBt->Title() == ui::LocalizedString("IDS_BTN_OK") &&
        FilesStartingWith("01_").size() == 4) {
      finished = true;
      info.Display();
      Snap(info, "06_interval_done");
      info.stopBt->PerformClick();
      return true;
    }
    return false;
  });
  auto watchdogFired = std::make_shared<bool>(false);
  auto watchdog = apptest::ModalWatchdog(apptest::kHangGuardSeconds, watchdogFired);
  timer.okBt->PerformClick();  // returns when the series' session ends
  driver->Invalidate();
  EXPECT_TRUE(unplugged);
  EXPECT_TRUE(finished) << "the Z63R's series did not go on to its end";
  EXPECT_FALSE(*watchdogFired);
  EXPECT_EQ(timer.series().sucessCapture(), 4);
  EXPECT_EQ(timer.series().fatalCature(), 0);
  // Each shot started in its own interval: the series counted the seconds its releases and
  // the unplugging took (TimerDialogs.IntervalShotsStartOnTheirIntervals holds it closer).
  int64_t shot = 0;
  for (const camerasim::LoggedRequest& e : z63->Executes()) {
    if (e.group != 16 || e.code != 5) continue;
    const int64_t tick = static_cast<int32_t>(e.tick - timer.startTick());
    EXPECT_GE(tick, shot * 120) << "shot " << shot;
    EXPECT_LT(tick, (shot + 1) * 120) << "shot " << shot;
    ++shot;
  }
  EXPECT_EQ(shot, 4);
  carbon::SetTickSpeedFactor(1000.0);
  a->closeTimerWindow();
  ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 1; }));
  EXPECT_EQ(a->saveMode(), 2);
  a->mainWindow()->Display();
  Snap(*a->mainWindow(), "06_main_z63r_alone");

  // ---- A page-1 bulb series on the Z63R, added up and saved through the panel ----
  // The photographer turns the Z63R's mode dial to Bulb through the Simulator menu.
  ui::MenuItem* dialOfZ63R = simulator.menu()->ItemWithTitle("Mode dial of #01 Z63R");
  ASSERT_TRUE(dialOfZ63R != nullptr && dialOfZ63R->Submenu() != nullptr);
  ui::MenuItem* bulbPosition = dialOfZ63R->Submenu()->ItemWithTitle("Bulb");
  ASSERT_NE(bulbPosition, nullptr);
  ASSERT_TRUE(bulbPosition->Perform());
  ASSERT_TRUE(Until([&] { return z63->ModeDial() == camerasim::DialPosition::kBulb; }));  // on the next turns
  ASSERT_TRUE(Until([&] { return a->isBubleMode(); }));
  ui::UserDefaults::Standard().SetInteger("captureNumber2", 3);
  ui::UserDefaults::Standard().SetInteger("bubleExposureSecond1", 1);
  ui::UserDefaults::Standard().SetInteger("compositeMethod", 1);
  ui::UserDefaults::Standard().SetInteger("compositeAdjustment", 1);
  a->bubleTimerDialog();
  BubleTimerWindow& bulb = a->bubleTimerWindow();
  ASSERT_TRUE(bulb.IsVisible());
  bulb.Display();
  Snap(bulb, "07_bulb_timer");
  const std::string composed = (folder_ / "night.jpg").string();
  responder_.AddPanelAnswer({true, {composed}});
  CompositeImageWindow& compositeWindow = bulb.compositeImageWindow();
  CompositeImageView& compositeView = bulb.compositeImageView();
  bool progressShown = false;
  bool saved = false;
  auto bulbDriver = While([&] {
    if (!progressShown && bulb.infoWindow().IsVisible() && bulb.series().captureCounter() >= 2) {
      bulb.infoWindow().Display();
      Snap(bulb.infoWindow(), "07_bulb_progress");
      progressShown = true;
    }
    if (!compositeWindow.IsVisible()) return false;
    EXPECT_EQ(compositeView.count(), 3);
    compositeWindow.Display();
    Snap(compositeWindow, "07_composite");
    compositeWindow.okBtn->PerformClick();  // the save panel answers `composed`
    saved = true;
    return true;
  });
  auto bulbFinisher = While([&] {
    if (!saved || compositeWindow.IsVisible() || !bulb.infoWindow().IsVisible()) return false;
    if (apptest::App().ModalDepth() != 1) return false;
    bulb.infoWindow().stopBt->PerformClick();
    return true;
  });
  bulb.okBt->PerformClick();  // runs the series and returns when its session ends
  bulbDriver->Invalidate();
  bulbFinisher->Invalidate();
  watchdog->Invalidate();
  EXPECT_FALSE(*watchdogFired);
  EXPECT_TRUE(progressShown);
  EXPECT_TRUE(saved);
  a->closeBubleTimerWindow();

  // ---- Every file on disk, each as its body sent it ----
  const std::vector<std::string> fromZ63R = FilesStartingWith("01_");
  const std::vector<std::string> fromZ41R = FilesStartingWith("02_");
  EXPECT_EQ(fromZ63R.size(), 7u) << "four interval shots and three bulb exposures";
  EXPECT_GE(fromZ41R.size(), 2u);
  for (const std::string& name : fromZ63R) EXPECT_TRUE(SentByBody(*z63, name)) << name;
  for (const std::string& name : fromZ41R) EXPECT_TRUE(SentByBody(*z41, name)) << name;
  std::set<std::string> expected(fromZ63R.begin(), fromZ63R.end());
  expected.insert(fromZ41R.begin(), fromZ41R.end());
  expected.insert(kept.begin(), kept.end());
  expected.insert("night.jpg");
  const std::vector<std::string> all = FileNames(folder_);
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), expected);
  composite::RgbImage night;
  ASSERT_EQ(composite::ReadJpegFile(composed, &night), 0);
  EXPECT_GT(night.width, 0);
  simulator.UnplugAll();
}

}  // namespace
