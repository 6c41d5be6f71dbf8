// The interval and bulb timers and the composite with simulated bodies: what reaches the
// bodies and when, the composite written through its window, failed openings, and bodies
// removed while a series runs.
#include <fstream>
#include <future>
#include <thread>

#include "BubleTimerWindow.h"
#include "CompositeImageView.h"
#include "ModalTestSupport.h"
#include "ShotTestFixture.h"
#include "TimerWindow.h"
#include "UiApplication.h"
#include "UiControls.h"
#include "UiTimer.h"

namespace {

using camerasim::Model;
using shottest::FileNames;
namespace fs = std::filesystem;

constexpr int kCurExposureModeWord = 7 + 49;  // the status block's word of the exposure mode

class TimerDialogs : public shottest::SaveShots {
 protected:
  // A body in bulb mode, polled at least once since.
  std::shared_ptr<WindowsController> PlugInBulb(camerasim::Model model, int32_t number) {
    auto wc = Plug(model, number, 2);
    bodies_.back()->SetInternalInformationWord(kCurExposureModeWord, 7);
    EXPECT_TRUE(Until([&] { return wc->isBubleMode(); }));
    return wc;
  }

  // Runs `step` every 0.05 s on the main loop while a modal session runs, until it answers
  // true (then the timer ends).
  static std::shared_ptr<ui::Timer> While(std::function<bool()> step) {
    return ui::Timer::Schedule(0.05, true, [step = std::move(step)](ui::Timer& t) {
      if (step()) t.Invalidate();
    });
  }

  // Runs an interval series of `shots` shots `interval` seconds apart, without start delay,
  // through the dialog of `wc`, until the progress window's button reads OK. Returns the
  // ticks of the releases as the body saw them, from the series' start.
  std::vector<int64_t> RunIntervalSeries(WindowsController& wc, int32_t interval, int32_t shots,
                                         const std::string& screenshot) {
    ui::UserDefaults::Standard().SetInteger("captureNumber1", shots);
    ui::UserDefaults::Standard().SetInteger("isAllOnceCapture", 0);
    ui::UserDefaults::Standard().SetInteger("startSecond1", 0);
    ui::UserDefaults::Standard().SetInteger("intervalSecond", interval);
    wc.intervalTimerDialog();
    TimerWindow& timer = wc.timerWindow();
    camerasim::CameraBody& body = *bodies_.back();
    body.ClearLog();
    auto finisher = While([&] {
      TimerInfoWindow& info = timer.infoWindow();
      if (!info.IsVisible() || info.stopBt->Title() != ui::LocalizedString("IDS_BTN_OK")) return false;
      info.Display();
      EXPECT_TRUE(info.SaveSnapshotPng(apptest::ScreenshotFolder() + "/" + screenshot));
      info.stopBt->PerformClick();
      return true;
    });
    auto watchdogFired = std::make_shared<bool>(false);
    auto watchdog = apptest::ModalWatchdog(apptest::kHangGuardSeconds, watchdogFired);
    timer.okBt->PerformClick();
    finisher->Invalidate();
    EXPECT_FALSE(*watchdogFired);
    std::vector<int64_t> ticks;
    for (const camerasim::LoggedRequest& e : body.Executes()) {
      if (e.group == 16 && e.code == 5) ticks.push_back(static_cast<int32_t>(e.tick - timer.startTick()));
    }
    return ticks;
  }

  static std::vector<camerasim::LoggedRequest> BulbCommands(const camerasim::CameraBody& body) {
    std::vector<camerasim::LoggedRequest> out;
    for (const auto& e : body.Executes()) {
      if (e.group == 16 && e.code == 13) out.push_back(e);
    }
    return out;
  }
};

// The machine driven tick by tick against a real controller: each opening and closing
// reaches the body within the tick the series gave it.
TEST_F(TimerDialogs, BulbOpeningsAndClosingsReachTheBodyOnTheirTicks) {
  auto wc = PlugInBulb(Model::Z63R, 3);
  wc->bubleTimerDialog();
  camerasim::CameraBody& body = *bodies_.back();
  body.ClearLog();
  ControllerTimerCamera camera;
  camera.setController(wc);
  BulbTimerSeries series(camera);
  BulbSettings settings;
  settings.bubleTimeSec = 3;
  settings.captureNumber = 2;
  settings.bubleExposureStep = 1;  // 3 s, then 6 s
  series.Start(settings);
  std::vector<std::pair<int, int32_t>> seen;  // machine tick, bulb word
  for (int t = 1; t <= 12 && series.running(); ++t) {
    const size_t before = BulbCommands(body).size();
    if (series.Tick(false) == TickOutcome::kFinished) break;
    const auto after = BulbCommands(body);
    for (size_t i = before; i < after.size(); ++i) seen.push_back({t, after[i].words.at(0)});
  }
  const std::vector<std::pair<int, int32_t>> expected = {{1, 1}, {4, 0}, {4, 1}, {10, 0}};
  EXPECT_EQ(seen, expected);
  // Each opening was followed by its release; both shots are night skies saved as JPEG.
  EXPECT_TRUE(Until([&] { return wc->m_timerCaptureCount() == 2; }));
  EXPECT_EQ(FileNames(folder_).size(), 2u);
  for (const std::string& name : FileNames(folder_)) {
    const auto bytes = shottest::ReadAll(folder_ / name);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
  }
  wc->closeBubleTimerWindow();
}

// The interval timer keeps its schedule on the tick clock: with an interval longer than a
// shot takes, each shot starts on its interval, so that shots do not fall further and further
// behind. Each command of the body answers "running" four times, so a release takes at least
// 80 ticks however fast the machine is: a series that counted its seconds from the end of each
// release would put the last of five shots at least four such releases later than the first.
// A busy machine delays any one shot's start by its scheduling, not the series: the bound is
// taken over the whole series, in those ticks, not in the machine's speed.
TEST_F(TimerDialogs, IntervalShotsStartOnTheirIntervals) {
  auto wc = Plug(Model::Z63R, 1, 2);
  carbon::SetTickSpeedFactor(2.0);
  bodies_.back()->SetRunningQueries(4);
  constexpr int64_t kInterval = 5 * 60;
  constexpr int64_t kShortestRelease = 80;
  constexpr int32_t kShots = 5;
  const std::vector<int64_t> ticks = RunIntervalSeries(*wc, 5, kShots, "interval_timer_on_schedule.png");
  const IntervalTimerSeries& series = wc->timerWindow().series();
  EXPECT_EQ(series.sucessCapture(), kShots);
  EXPECT_EQ(series.fatalCature(), 0);
  ASSERT_EQ(ticks.size(), size_t{kShots});
  // The first shot at once, not an interval later.
  EXPECT_LT(ticks[0], kInterval);
  for (size_t k = 0; k < ticks.size(); ++k)
    EXPECT_GE(ticks[k] - static_cast<int64_t>(k) * kInterval, 0) << "shot " << k << " before its second";
  const int64_t lateFirst = ticks[0], lateLast = ticks[kShots - 1] - (kShots - 1) * kInterval;
  EXPECT_LT(lateLast, lateFirst + (kShots - 1) * kShortestRelease)
      << "the shots counted from the ends of the releases before them";
  EXPECT_TRUE(Until([&] { return FileNames(folder_).size() == size_t{kShots}; }));
  wc->closeTimerWindow();
}

// With an interval shorter than a shot takes, a shot that came due while the one before was
// still being released is not taken late: it is told as a failed shot, and the series ends
// with every shot taken or told. Each command of the body answers "running" four times, so a
// release takes at least 80 ticks, longer than the one-second interval, however fast the
// machine is.
TEST_F(TimerDialogs, AShotDueWhileTheLastIsReleasedIsToldMissed) {
  auto wc = Plug(Model::Z63R, 1, 2);
  carbon::SetTickSpeedFactor(100.0);
  bodies_.back()->SetRunningQueries(4);
  const std::vector<int64_t> ticks = RunIntervalSeries(*wc, 1, 3, "interval_timer_missed_shot.png");
  TimerWindow& timer = wc->timerWindow();
  const IntervalTimerSeries& series = timer.series();
  EXPECT_GE(series.fatalCature(), 1);
  // Every shot is taken or told. (A failure the controller finds after a release, which a
  // loaded machine can bring, adds to the failures of a shot already counted as taken.)
  EXPECT_EQ(series.captureCounter(), 3);
  EXPECT_GE(series.sucessCapture() + series.fatalCature(), 3);
  EXPECT_EQ(static_cast<int32_t>(ticks.size()), series.sucessCapture());
  // That the first shot is taken at once is checked on the slower clock of
  // IntervalShotsStartOnTheirIntervals: here a tick is a hundredth of its time, and how many
  // ticks a release takes depends on the machine's load.
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(timer.infoWindow().text08->StringValue(), std::to_string(series.fatalCature()));
  EXPECT_EQ(timer.infoWindow().text07->StringValue(), "3/3");
  EXPECT_TRUE(Until([&] { return static_cast<int32_t>(FileNames(folder_).size()) == series.sucessCapture(); }));
  wc->closeTimerWindow();
}

// A shutter that fails to open gives back the locks its sequence took, and those only: the
// other body, armed by the sequence, answers again at once.
TEST_F(TimerDialogs, AFailedOpeningGivesBackTheLocksItTook) {
  auto a = PlugInBulb(Model::Z63R, 1);
  auto b = PlugInBulb(Model::Z41R, 2);
  bodies_[0]->SetErrorStatus(16, 13, 140, 1);  // the first bulb execute of body 1 fails
  EXPECT_EQ(a->DoBubleTimerReleaseON(1), 0);
  for (const std::shared_ptr<WindowsController>& wc : std::vector<std::shared_ptr<WindowsController>>{a, b}) {
    auto access = wc->mCameraAccess();
    ASSERT_TRUE(access);
    auto answered = std::async(std::launch::async, [access] {
      SInternalInfo617 info617{};
      SInternalInfo638 info638{};
      return access->isZB617() ? access->GetInternalInformation617(&info617)
                               : access->GetInternalInformation638(&info638);
    });
    const bool inTime = answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(inTime) << "body " << wc->usb_ID() << " stays locked";
    if (!inTime) access->tokenOFF();  // let the waiting read end
    answered.wait();
  }
  EXPECT_FALSE(a->m_BulbOpen());
  EXPECT_FALSE(b->m_BulbOpen());
}

// A composite series of page 1 through the dialog: the progress and composite windows run
// modally, a cancelled save panel keeps the composite window, a failed write is told, and
// the composite is written where the panel says.
TEST_F(TimerDialogs, ACompositeSeriesIsAdjustedAndWritten) {
  auto wc = PlugInBulb(Model::Z63R, 4);
  // RAW+JPEG on the body: a composite series still saves one JPEG per shot.
  bodies_.back()->SetInternalInformationWord(7 + 23, 2);
  EXPECT_TRUE(Until([&] { return wc->mInternalInfo638().modeSettingInfo.imageFormat == 2; }));
  ui::UserDefaults::Standard().SetInteger("captureNumber2", 3);
  ui::UserDefaults::Standard().SetInteger("bubleExposureSecond1", 1);
  ui::UserDefaults::Standard().SetInteger("compositeMethod", 1);
  ui::UserDefaults::Standard().SetInteger("compositeAdjustment", 1);
  wc->bubleTimerDialog();
  BubleTimerWindow& bulb = wc->bubleTimerWindow();
  ASSERT_TRUE(bulb.IsVisible());
  EXPECT_EQ(bulb.combo[3]->IndexOfSelectedItem(), 1);
  EXPECT_TRUE(bulb.combo[4]->IsEnabled());
  EXPECT_TRUE(bulb.SaveSnapshotPng(apptest::ScreenshotFolder() + "/bulb_timer_page1.png"));

  const std::string written = (folder_ / "composite.jpg").string();
  // First the panel is cancelled, then a folder that does not exist is chosen, then the file.
  responder_.AddPanelAnswer({false, {}});
  responder_.AddPanelAnswer({true, {(folder_ / "missing" / "c.jpg").string()}});
  // A name typed without an extension is saved with the panel's ".jpg".
  responder_.AddPanelAnswer({true, {(folder_ / "composite").string()}});
  CompositeImageWindow& window = bulb.compositeImageWindow();
  CompositeImageView& view = bulb.compositeImageView();
  bool shotProgress = false;
  bool endedEarly = false;
  int stage = 0;
  auto driver = While([&] {
    if (!shotProgress && bulb.infoWindow().IsVisible() && bulb.series().captureCounter() >= 1) {
      shotProgress = bulb.infoWindow().SaveSnapshotPng(apptest::ScreenshotFolder() + "/bulb_timer_progress.png");
    }
    if (!window.IsVisible()) {
      // Between the first and the last OK the window must stay in its run.
      if (stage == 2 || stage == 3) endedEarly = true;
      return false;
    }
    switch (stage++) {
      case 0: {
        EXPECT_EQ(view.count(), 3);
        // Points 1 and 2 on the base, then page 2 and its points 3 and 4.
        view.MouseDown({{40, 30}});
        view.MouseDown({{60, 40}});
        window.pathCombo->ChooseItemAtIndex(1);
        view.MouseDown({{44, 30}});
        view.MouseUp({{44, 30}});
        view.MouseDown({{64, 41}});
        view.MouseUp({{64, 41}});
        window.Display();
        EXPECT_TRUE(window.SaveSnapshotPng(apptest::ScreenshotFolder() + "/composite_window.png"));
        return false;
      }
      case 1:
        window.okBtn->PerformClick();  // cancelled panel
        EXPECT_TRUE(window.IsVisible());
        return false;
      case 2:
        window.okBtn->PerformClick();  // a folder that is not there
        EXPECT_TRUE(window.IsVisible());
        EXPECT_EQ(responder_.Alerts().size(), 1u);
        return false;
      default:
        window.okBtn->PerformClick();
        return true;
    }
  });
  auto finisher = While([&] {
    // Only once the composite window's run has returned into the progress window's.
    if ((stage < 4 && !endedEarly) || window.IsVisible() || !bulb.infoWindow().IsVisible()) return false;
    if (apptest::App().ModalDepth() != 1) return false;
    bulb.infoWindow().stopBt->PerformClick();
    return true;
  });
  bulb.okBt->PerformClick();  // runs the series and returns when its session ends
  driver->Invalidate();
  finisher->Invalidate();
  EXPECT_TRUE(shotProgress);
  EXPECT_FALSE(endedEarly) << "a cancelled save panel ended the composite window's run";
  ASSERT_GE(responder_.Alerts().size(), 1u);
  EXPECT_NE(responder_.Alerts()[0].message.find("c.jpg"), std::string::npos);
  ASSERT_TRUE(fs::exists(written));
  ASSERT_FALSE(responder_.SavePanels().empty());
  EXPECT_EQ(responder_.SavePanels().back().requiredExtension, "jpg");
  std::vector<std::string> files;
  for (const std::string& name : FileNames(folder_)) {
    if (!fs::is_directory(folder_ / name)) files.push_back(name);
  }
  EXPECT_EQ(files, (std::vector<std::string>{"FOTQ0001.jpg", "FOTQ0002.jpg", "FOTQ0003.jpg", "composite.jpg"}));
  composite::RgbImage image;
  EXPECT_EQ(composite::ReadJpegFile(written, &image), 0);
  EXPECT_GT(image.width, 0);
  // The page shot was moved by point 1 minus point 3 (in pixels of the shot: 4 / 0.125).
  const std::vector<composite::Shot> shots = view.Shots();
  ASSERT_EQ(shots.size(), 3u);
  EXPECT_FLOAT_EQ(shots[1].placement.x, -32.0f);
  EXPECT_FLOAT_EQ(shots[1].placement.y, 0.0f);
  wc->closeBubleTimerWindow();
  EXPECT_EQ(wc->saveMode(), 2);
}

// A body removed at each stage of a series ends it without a crash; shots saved stay on disk
// and the save modes come back.
struct RemovalStage {
  const char* name;
  bool bulb;
  int startSeconds;
  bool holdTransfers;  // the polling thread saves nothing, so the series waits
};

class TimerRemoval : public TimerDialogs, public testing::WithParamInterface<RemovalStage> {};

TEST_P(TimerRemoval, ABodyRemovedEndsTheSeries) {
  const RemovalStage stage = GetParam();
  auto keep = Plug(Model::Z41R, 1, 1);  // a second body, in buffer mode
  auto wc = stage.bulb ? PlugInBulb(Model::Z63R, 2) : Plug(Model::Z63R, 2, 0);
  if (!stage.bulb) {
    // The interval series keeps its schedule on the tick clock, so on a sped-up clock its
    // countdown and its wait for transfers would last a fraction of a second, which a busy
    // machine could pass over before the body is removed: here the clock runs at its own pace.
    carbon::SetTickSpeedFactor(1.0);
    ui::UserDefaults::Standard().SetInteger("intervalSecond", 1);
    ui::UserDefaults::Standard().SetInteger("isAllOnceCapture", 0);
  }
  ui::UserDefaults::Standard().SetInteger(stage.bulb ? "startSecond2" : "startSecond1", stage.startSeconds);
  ui::UserDefaults::Standard().SetInteger(stage.bulb ? "bubleExposureSecond1" : "captureNumber1",
                                          stage.bulb ? 30 : 2);
  if (stage.bulb) {
    wc->bubleTimerDialog();
  } else {
    wc->intervalTimerDialog();
    if (stage.startSeconds > 0) {
      EXPECT_TRUE(wc->timerWindow().SaveSnapshotPng(apptest::ScreenshotFolder() + "/interval_timer.png"));
    }
  }
  EXPECT_EQ(keep->saveMode(), 2);
  if (stage.holdTransfers) wc->CameraControllThread_OFF();
  auto body = bodies_.back();
  // From here the test holds the removed body's controller only weakly, as nothing but the
  // application does: the series must keep alive what it uses.
  TimerWindow* timer = stage.bulb ? nullptr : &wc->timerWindow();
  BubleTimerWindow* bulb = stage.bulb ? &wc->bubleTimerWindow() : nullptr;
  std::weak_ptr<WindowsController> weak = wc;
  wc.reset();
  bool removed = false;
  auto remover = While([&] {
    bool ready = false;
    if (bulb != nullptr) {
      ready = bulb->series().isReleasON();
    } else if (stage.holdTransfers) {
      ready = timer->series().fileTransStatus() == kSeriesWaiting;
    } else {
      ready = timer->infoWindow().IsVisible() && timer->series().totalSec() >= 2;
      if (ready) {
        EXPECT_TRUE(timer->infoWindow().SaveSnapshotPng(apptest::ScreenshotFolder() + "/interval_timer_countdown.png"));
      }
    }
    if (ready) {
      body->Remove();
      removed = true;
    }
    return ready;
  });
  if (bulb != nullptr) {
    bulb->okBt->PerformClick();
  } else {
    timer->okBt->PerformClick();
  }
  remover->Invalidate();
  EXPECT_TRUE(removed) << stage.name;
  // The controller goes once the series has let it go.
  EXPECT_TRUE(Until([&] { return weak.expired(); })) << stage.name;
  EXPECT_EQ(keep->saveMode(), 1) << stage.name;
  EXPECT_EQ(s_timerCapture.load(), 0) << stage.name;
  // Shots the series did not save stay in the camera.
  if (stage.holdTransfers) {
    EXPECT_NE(body->ImageBufferFlags(), 0u) << stage.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stages, TimerRemoval,
    testing::Values(RemovalStage{"interval countdown", false, 30, false},
                    RemovalStage{"interval waiting for transfers", false, 0, true},
                    RemovalStage{"bulb shutter open", true, 0, false}));

// Shots aligned by clicks at 12.5 % are written aligned at full size: the second shot, the
// first moved 24 pixels right and 16 down, lands on the first within half a pixel.
TEST(CompositeAlignment, ClicksAtOneEighthAlignTheWrittenFile) {
  apptest::App();
  ui::UserDefaults::Standard().SetInteger("compositeMethod", 2);
  const std::string dir = apptest::TempFolder() + "/alignment";
  fs::remove_all(dir);
  fs::create_directories(dir);
  constexpr int kW = 160, kH = 120;
  // Stars (3 x 3 pixels) centred on these pixels of the first shot; column, row from the top.
  const int stars[2][2] = {{40, 30}, {100, 80}};
  auto shot = [&](int dx, int dy, const std::string& name) {
    composite::RgbImage image;
    image.width = kW;
    image.height = kH;
    image.rgb.assign(static_cast<size_t>(kW) * kH * 3, 12);
    for (const auto& star : stars) {
      for (int y = star[1] - 1 + dy; y <= star[1] + 1 + dy; ++y) {
        for (int x = star[0] - 1 + dx; x <= star[0] + 1 + dx; ++x) {
          for (int c = 0; c < 3; ++c) image.rgb[(static_cast<size_t>(y) * kW + x) * 3 + c] = 250;
        }
      }
    }
    std::vector<uint8_t> jpeg;
    EXPECT_EQ(composite::EncodeJpeg(image.rgb.data(), kW, kH, 98, &jpeg), 0);
    std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                            static_cast<std::streamsize>(jpeg.size()));
    return dir + "/" + name;
  };
  CompositeImageWindow window(nullptr);
  CompositeImageView& view = window.view();
  view.initPreference();
  view.addPath(shot(0, 0, "a.jpg"));
  view.addPath(shot(24, 16, "b.jpg"));
  ui::PumpEvents(0.1);  // the list of the window follows on the main loop
  view.start();
  ASSERT_FLOAT_EQ(view.ratio(), 0.125f);
  // A pixel's centre in the view: origin + (column + 0.5, height - row - 0.5) x ratio.
  const ui::Point o = view.DestinationOrigin(kW, kH);
  auto at = [&](int column, int row) {
    return ui::MouseEvent{{o.x + (column + 0.5) * 0.125, o.y + (kH - row - 0.5) * 0.125}};
  };
  view.MouseDown(at(stars[0][0], stars[0][1]));
  view.MouseDown(at(stars[1][0], stars[1][1]));
  window.pathCombo->ChooseItemAtIndex(1);
  view.MouseDown(at(stars[0][0] + 24, stars[0][1] + 16));
  view.MouseUp(at(stars[0][0] + 24, stars[0][1] + 16));
  view.MouseDown(at(stars[1][0] + 24, stars[1][1] + 16));
  view.MouseUp(at(stars[1][0] + 24, stars[1][1] + 16));
  const std::string out = dir + "/composite.jpg";
  ASSERT_EQ(view.writeFileToPath(out), 0);
  composite::RgbImage written;
  ASSERT_EQ(composite::ReadJpegFile(out, &written), 0);
  auto red = [&](int column, int row) { return written.rgb[(static_cast<size_t>(row) * kW + column) * 3]; };
  for (const auto& star : stars) {
    // Both halves of the average land on the star; half a pixel off would halve its centre.
    EXPECT_GE(red(star[0], star[1]), 225) << star[0] << "," << star[1];
    EXPECT_LE(red(star[0] + 24, star[1] + 16), 60) << "no ghost where the second shot had it";
  }
}

TEST(ContinusButtonTest, RepeatsWhileHeldAndOnceMoreOnRelease) {
  apptest::App();
  ui::ManualTimerClock clock;
  ui::Window window(ui::Rect{100, 100, 200, 100});
  auto& button = window.ContentView().Add<ContinusButton>(ui::Rect{20, 20, 60, 30}, "+");
  int actions = 0;
  button.SetAction([&](ui::Control&) { ++actions; });
  window.MakeKeyAndOrderFront();
  button.MouseDown({{10, 10}});
  EXPECT_EQ(actions, 0);
  clock.Advance(0.049);
  EXPECT_EQ(actions, 0);
  clock.Advance(0.951);
  EXPECT_EQ(actions, 20);  // every 0.05 s of a second held
  button.MouseUp({{10, 10}});
  EXPECT_EQ(actions, 21);
  EXPECT_FALSE(button.IsRepeating());
  clock.Advance(0.2);
  EXPECT_EQ(actions, 21);
  // Let go outside: the repeats end without a last action.
  button.MouseDown({{10, 10}});
  clock.Advance(0.1);
  EXPECT_EQ(actions, 23);
  button.MouseUp({{150, 10}});
  clock.Advance(0.2);
  EXPECT_EQ(actions, 23);
}

}  // namespace
