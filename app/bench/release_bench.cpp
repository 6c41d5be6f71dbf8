// Release to file on the simulated road, in real time: the application (controller, windows,
// polling thread) with one simulated Z63R, saving automatically. A JPEG and a RAW+JPEG shot
// are released with the main window's release button and timed until their files are whole
// on disk and the shot has left the camera; the interval timer then runs four shots two
// seconds apart. The body's command log says where each second went: the release sequence,
// the status reads of the polling thread, the transfers (finder preview and shot files, in
// blocks and memory chunks), clearing the buffer, and the time between commands, when no
// command was under way. Opening the detail settings and condition sync to the second body
// are timed too, with the longest time the main loop did not turn meanwhile.
//
// Anchor: the bare transfer of the same shot's files through the same road (the camera
// access object alone: request, file information, memory reads and process results), in
// the same run. Every command waits at least a quarter of a second for the camera's status,
// so the ratio says how much the application adds to what the commands themselves cost.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BundleStandIn.h"
#include "CameraSim.h"
#include "ConditionSyncWindow.h"
#include "DetailSettingWindow.h"
#include "CarbonStandIn.h"
#include "IOKitStandIn.h"
#include "MainWindow.h"
#include "ReleaseButton.h"
#include "TavrinController.h"
#include "TimerWindow.h"
#include "UiApplication.h"
#include "UiControls.h"
#include "UiDefaults.h"
#include "UiImage.h"
#include "UiModal.h"
#include "UiStrings.h"
#include "UiTesting.h"
#include "UiThread.h"
#include "UiTimer.h"
#include "VelmorCameraAccess.h"
#include "WindowsController.h"

namespace {

namespace fs = std::filesystem;
using camerasim::LoggedRequest;
using Clock = std::chrono::steady_clock;

constexpr double kTicksPerSecond = 60.0;
// Before the shot's own files the road fetches the finder preview, a transfer as long as a
// JPEG's, and it releases and reads the status once: a JPEG's road is about twice and a
// quarter its bare transfer, a RAW+JPEG's less.
constexpr double kGoal = 2.5;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The phase a command belongs to, by its group and code (and, for a transfer, by what the
// last request asked for).
std::string PhaseOf(const LoggedRequest& e, bool finderRequest) {
  switch (e.group) {
    case 16: return "release sequence";
    case 0: return e.code == 8 ? "status reads (polling)" : "other commands";
    case 2:
      if (e.code == 3) return "clearing the buffer";
      if (e.code != 1) return "other commands";
      [[fallthrough]];
    case 4:
    case 6: return finderRequest ? "finder preview transfer" : "shot file transfer";
    default: return "other commands";
  }
}

struct Breakdown {
  std::map<std::string, double> seconds;  // time inside commands, by phase
  std::map<std::string, int> commands;
  int chunks = 0;         // memory chunks read (each an address command and a data read)
  double between = 0;     // no command under way
  double total = 0;
};

// Splits the log from tick `from` to tick `to` into commands: a command runs from its first
// request (a parameter write or its execute) to its last status query or result read; the
// rest of the time no command was under way.
Breakdown Split(const std::vector<LoggedRequest>& log, uint32_t from, uint32_t to) {
  Breakdown b;
  b.total = (to - from) / kTicksPerSecond;
  bool finder = false;
  uint32_t commandStart = from;
  uint32_t lastEnd = from;
  std::string phase;
  bool open = false;
  auto close = [&] {
    if (!open) return;
    b.seconds[phase] += (lastEnd - commandStart) / kTicksPerSecond;
    open = false;
  };
  for (size_t i = 0; i < log.size(); ++i) {
    const LoggedRequest& e = log[i];
    if (e.tick < from || e.tick > to) continue;
    const bool starts = e.kind == LoggedRequest::Kind::kParamWrite ||
                        ((e.kind == LoggedRequest::Kind::kExecute || e.kind == LoggedRequest::Kind::kDataRead) &&
                         (i == 0 || log[i - 1].kind != LoggedRequest::Kind::kParamWrite));
    if (starts) {
      close();
      b.between += (e.tick - lastEnd) / kTicksPerSecond;
      commandStart = e.tick;
      open = true;
      // The command's group and code: this request's, or its execute's after a parameter write.
      const LoggedRequest& command =
          e.kind == LoggedRequest::Kind::kParamWrite && i + 1 < log.size() ? log[i + 1] : e;
      if (command.group == 2 && command.code == 1 && command.words.size() >= 3) {
        finder = command.words[1] == 4 && command.words[2] == 4;
      }
      phase = PhaseOf(command, finder);
      ++b.commands[phase];
      if (command.group == 6 && command.code == 2) ++b.chunks;
    }
    lastEnd = e.tick;
  }
  close();
  b.between += (to - lastEnd) / kTicksPerSecond;
  return b;
}

void Print(const char* what, const Breakdown& b) {
  std::printf("  %s: %.2f s from release to file\n", what, b.total);
  for (const auto& [phase, seconds] : b.seconds) {
    std::printf("    %-26s %5.2f s  (%d commands)\n", phase.c_str(), seconds, b.commands.at(phase));
  }
  std::printf("    %-26s %5.2f s  (writing the preview and the files, the poll's sleep)\n", "between commands", b.between);
  std::printf("    memory chunks read: %d\n", b.chunks);
}

class Road {
 public:
  explicit Road(const fs::path& folder) : folder_(folder) {
    ui::UserDefaults::Standard().SetString("autoSaveFolder", folder_.string());
    ui::UserDefaults::Standard().SetInteger("baseNameUseSubFolder", 0);
    ui::UserDefaults::Standard().SetInteger("addBodyNumberToBaseName", 0);
    controller_ = std::make_unique<TavrinController>();
    controller_->awakeFromNib();
    controller_->ApplicationDidFinishLaunching();
    // A second body beside the one measured, as a photographer with two bodies has.
    other_ = camerasim::MakeBody(camerasim::Model::Z41R, 2);
    other_->Publish();
    ui::WaitWhilePumping([&] { return !controller_->windowsControllers().empty(); }, 60);
    body_ = camerasim::MakeBody(camerasim::Model::Z63R, 1);
    body_->Publish();
    ui::WaitWhilePumping([&] { return controller_->windowsControllers().size() == 2; }, 60);
    wc_ = controller_->windowsControllers().back();
    wc_->setSaveMode(2);
    ui::WaitWhilePumping([&] { return wc_->PollCount() >= 2; }, 60);
  }
  ~Road() {
    wc_.reset();
    controller_.reset();
    body_->Remove();
    other_->Remove();
    ui::PumpEvents();
  }

  // format: 0 JPEG, 2 RAW+JPEG. Returns false when the setting was not taken.
  bool SetFormat(int32_t format) {
    if (wc_->mCameraAccess()->SetImageFormat(0, format) != 0) return false;
    const int32_t kind = format == 2 ? 3 : 0;
    return ui::WaitWhilePumping([&] { return wc_->imageKindMode() == kind; }, 60);
  }

  // One release with the main window's button until `files` files are whole in the folder
  // and the shot has left the camera. Returns the seconds; *breakdown the log's phases.
  double Release(size_t files, Breakdown* breakdown) {
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
    body_->ClearLog();
    const uint32_t tick = TickCount();
    const auto start = Clock::now();
    ReleaseButton* button = wc_->mainWindow()->releaseButton;
    button->mouseDownAction();
    button->mouseUpAction();
    ui::WaitWhilePumping([&] { return Whole(files) && body_->ImageBufferFlags() == 0; }, 120);
    const double seconds = Since(start);
    *breakdown = Split(body_->Log(), tick, TickCount());
    return seconds;
  }

  // The bare transfer of the files a release of the present format stores, with polling
  // paused: the commands of the road's shot transfers and nothing else.
  double BareTransfer(size_t files) {
    wc_->CameraControllThread_OFF();
    ui::PumpEvents(0.5);  // a read under way ends
    body_->AddShot();
    const auto start = Clock::now();
    CVelmorCameraAccess& access = *wc_->mCameraAccess();
    std::vector<uint8_t> block(18874368);
    std::atomic<int8_t> accessing{0};
    const int32_t formats[2] = {files == 2 ? 0 : 2, 2};
    for (size_t f = 0; f < files; ++f) {
      SRequestImageFileParam request{0, formats[f], 0, 1};
      access.RequestImageFileInfo(&request);
      SImageFileInfo info{};
      access.GetImageFileInfo(&info);
      while (info.transferState != 2) {
        if (info.transferState == 3) {
          int32_t ignored = 0;
          access.ReadCameraMem(block.data(), info.blockAddress, info.blockLength, &ignored, &accessing);
        }
        access.SetProcessResult(0);
        if (access.GetImageFileInfo(&info) != 0) break;
      }
      access.SetProcessResult(0);
    }
    const double seconds = Since(start);
    access.ClearImageBuffer(0);
    wc_->CameraControllThread_ON();
    ui::PumpEvents(1.0);
    return seconds;
  }

  // An interval series of `shots` shots `interval` seconds apart, of this body or of both at
  // once: the seconds between the starts of this body's releases, as the body saw them.
  std::vector<double> IntervalSeries(int shots, int interval, bool allAtOnce) {
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove(entry.path());
    ui::UserDefaults::Standard().SetInteger("captureNumber1", shots);
    ui::UserDefaults::Standard().SetInteger("isAllOnceCapture", allAtOnce ? 1 : 0);
    ui::UserDefaults::Standard().SetInteger("startSecond1", 0);
    ui::UserDefaults::Standard().SetInteger("intervalSecond", interval);
    wc_->intervalTimerDialog();
    TimerWindow& timer = wc_->timerWindow();
    body_->ClearLog();
    auto driver = ui::Timer::Schedule(0.05, true, [&](ui::Timer& t) {
      TimerInfoWindow& info = timer.infoWindow();
      if (info.IsVisible() && info.stopBt->Title() == ui::LocalizedString("IDS_BTN_OK")) {
        info.stopBt->PerformClick();
        t.Invalidate();
      }
    });
    timer.okBt->PerformClick();
    driver->Invalidate();
    missed_ = timer.series().fatalCature();
    wc_->closeTimerWindow();
    std::vector<uint32_t> ticks;
    for (const LoggedRequest& e : body_->Log()) {
      if (e.kind == LoggedRequest::Kind::kExecute && e.group == 16 && e.code == 5) ticks.push_back(e.tick);
    }
    std::vector<double> spacing;
    for (size_t i = 1; i < ticks.size(); ++i) spacing.push_back((ticks[i] - ticks[i - 1]) / kTicksPerSecond);
    return spacing;
  }
  int missed() const { return missed_; }

  // A long exchange opened with `open`; `inside` ends the dialog it shows. The seconds it
  // took, and the longest time meanwhile that a timer of the main loop, due every 10 ms,
  // waited to fire (the time the windows could not paint).
  struct Exchange {
    double seconds = 0;
    double longestStall = 0;
  };
  static Exchange Measure(const std::function<void()>& open, const std::function<void()>& inside) {
    Exchange e;
    auto last = Clock::now();
    bool done = false;
    auto watch = ui::Timer::Schedule(0.01, true, [&](ui::Timer&) {
      e.longestStall = std::max(e.longestStall, Since(last));
      last = Clock::now();
      if (!done && ui::Application::Shared()->ModalDepth() > 0) {
        done = true;
        inside();
      }
    });
    const auto start = Clock::now();
    last = start;
    open();
    e.seconds = Since(start);
    e.longestStall = std::max(e.longestStall, Since(last));
    watch->Invalidate();
    return e;
  }

  Exchange DetailSettings() {
    return Measure([&] { wc_->openDetailSettingWindow(); },
                   [&] { wc_->detailSettingWindow().cancelButton->PerformClick(); });
  }

  // Condition sync from this body to the other one.
  Exchange ConditionSync() {
    return Measure([&] { wc_->openConditionSyncWindow(); }, [&] {
      wc_->conditionSyncWindow().tableView->ClickCheck("checkColumn", 0);
      wc_->conditionSyncWindow().okBtn->PerformClick();
    });
  }

 private:
  bool Whole(size_t files) const {
    size_t found = 0;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename();
      if (name.rfind("FOTQ", 0) == 0) ++found;  // temporary files are named otherwise
    }
    return found == files;
  }

  fs::path folder_;
  std::unique_ptr<TavrinController> controller_;
  std::shared_ptr<camerasim::CameraBody> body_, other_;
  std::shared_ptr<WindowsController> wc_;
  int missed_ = 0;
};

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
  const std::string home = uitesting::TempFolder();
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  // The program's resources and plug-ins of the build tree, as bin/Tavrin finds them.
  bundle::SetBuiltInPlugInsFolder(std::string(TAVRIN_BINARY_DIR) + "/PlugIns");
  ui::SetResourceFolder(std::string(TAVRIN_BINARY_DIR) + "/Resources");
  uitesting::OffscreenApp("release_bench");
  ui::LoadStringsTable(std::string(TAVRIN_BINARY_DIR) + "/Resources/Localizable.strings");
  iokit::SetMainLoopPoster(ui::PostToMain);
  // Alerts are answered with their first button and told (no one is there to click them).
  ui::ScriptedResponder responder;
  responder.SetOnAlert([](const ui::AlertSpec& alert) { std::printf("alert: %s\n", alert.message.c_str()); });
  ui::SetModalResponder(&responder);
  const fs::path folder = fs::path(home) / "shots";
  fs::create_directories(folder);
  double worst = 0;
  {
    Road road(folder);
    struct Case {
      const char* name;
      int32_t format;
      size_t files;
    };
    for (const Case& c : {Case{"JPEG", 0, 1}, Case{"RAW+JPEG", 2, 2}}) {
      if (!road.SetFormat(c.format)) {
        std::printf("%s: the body did not take the format\n", c.name);
        return 1;
      }
      double best = 1e30;
      Breakdown kept;
      for (int round = 0; round < 3; ++round) {
        Breakdown b;
        const double seconds = road.Release(c.files, &b);
        if (seconds < best) {
          best = seconds;
          kept = b;
        }
      }
      const double bare = road.BareTransfer(c.files);
      std::printf("%s shot (best of 3):\n", c.name);
      Print(c.name, kept);
      const double ratio = best / bare;
      worst = std::max(worst, ratio);
      std::printf("  %s release to file %.2f s, anchor: bare transfer of its files %.2f s; ratio %.2f (goal <= %.1f)\n",
                  c.name, best, bare, ratio, kGoal);
    }
    for (int round = 0; round < 2; ++round) {
      const Road::Exchange detail = road.DetailSettings();
      const Road::Exchange sync = road.ConditionSync();
      std::printf("opening the detail settings %.2f s, the loop stalled at most %.2f s; condition sync %.2f s, "
                  "stalled at most %.2f s\n",
                  detail.seconds, detail.longestStall, sync.seconds, sync.longestStall);
    }
    if (!road.SetFormat(0)) return 1;
    for (const bool all : {false, true}) {
      const std::vector<double> spacing = road.IntervalSeries(4, 2, all);
      std::printf("interval timer at 2 s, 4 JPEG shots%s: releases", all ? ", both bodies at once" : "");
      for (double s : spacing) std::printf(" %.2f", s);
      std::printf(" s apart, %d missed\n", road.missed());
    }
  }
  ui::SetModalResponder(nullptr);
  return 0;
}
