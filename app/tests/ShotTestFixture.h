// The fixture of the shot tests: a launched application controller with simulated bodies,
// automatic saving into a fresh folder, a scripted responder for alerts and panels, and the
// tick clock 1000 times faster.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <bit>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "CameraSim.h"
#include "CarbonStandIn.h"
#include "IOKitStandIn.h"
#include "ShotFileWriter.h"
#include "UiModal.h"
#include "UiThread.h"
#include "UiTimer.h"
#include "VelmorCameraAccess.h"
#include "WindowsController.h"
#include "TestFiles.h"

namespace shottest {

namespace fs = std::filesystem;
using camerasim::CameraBody;
using camerasim::Model;

inline std::vector<uint8_t> ReadAll(const fs::path& path) {
  return tavrintest::ReadFileBytes(path);
}

inline std::vector<std::string> FileNames(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::is_directory(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Holds a body in its next command (every status query answers "running") until the main
// thread's loop turns while the command hangs; on that turn `during` runs (a look at the
// windows) and the body lets go. A loop that does not turn meanwhile never sees the command
// hang: a thread of the probe lets the body go after a tenth of the hang guard, and
// turnedDuringTheExchange() stays false.
class LoopTurnProbe {
 public:
  LoopTurnProbe(std::shared_ptr<CameraBody> held, std::function<void()> during) : body_(std::move(held)) {
    body_->SetStuckRunning(true);
    auto body = body_;
    auto released = released_;
    auto turned = turned_;
    timer_ = ui::Timer::Schedule(0.005, true, [body, released, turned, during](ui::Timer& t) {
      if (released->load()) {
        t.Invalidate();
        return;
      }
      bool hangs = false;
      for (const camerasim::LoggedRequest& e : body->Log()) {
        hangs = hangs || (e.kind == camerasim::LoggedRequest::Kind::kStatusQuery && e.status == 1);
      }
      if (!hangs) return;
      if (during) during();
      turned->store(true);
      released->store(true);
      body->SetStuckRunning(false);
      t.Invalidate();
    });
    fallback_ = std::thread([body, released] {
      const auto until = std::chrono::steady_clock::now() +
                         std::chrono::duration<double>(apptest::kHangGuardSeconds / 10);
      while (!released->load() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      released->store(true);
      body->SetStuckRunning(false);
    });
  }
  ~LoopTurnProbe() {
    released_->store(true);
    fallback_.join();
    timer_->Invalidate();
  }
  LoopTurnProbe(const LoopTurnProbe&) = delete;
  LoopTurnProbe& operator=(const LoopTurnProbe&) = delete;
  bool turnedDuringTheExchange() const { return turned_->load(); }

 private:
  std::shared_ptr<CameraBody> body_;
  std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> turned_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ui::Timer> timer_;
  std::thread fallback_;
};

class SaveShots : public ::testing::Test {
 protected:
  void SetUp() override {
    carbon::SetTickSpeedFactor(1000.0);
    iokit::ResetForTesting();
    iokit::SetMainLoopPoster(ui::PostToMain);
    apptest::ClearPreferences();
    ui::SetModalResponder(&responder_);
    folder_ = fs::path(apptest::TempFolder()) /
              ("shots_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ui::UserDefaults::Standard().SetString("autoSaveFolder", folder_.string());
    ui::UserDefaults::Standard().SetString("saveFolder", folder_.string());
    ui::UserDefaults::Standard().SetInteger("baseNameUseSubFolder", 0);
    controller_ = std::make_unique<TavrinController>();
    controller_->awakeFromNib();
    controller_->ApplicationDidFinishLaunching();
  }

  void TearDown() override {
    shotfile::FailFileCreationForTesting(0);  // also after a test that failed with it set
    controller_.reset();
    for (auto& body : bodies_) body->Remove();
    ui::PumpEvents();
    iokit::ResetForTesting();
    ui::SetModalResponder(nullptr);
    carbon::SetTickSpeedFactor(1.0);
  }

  static bool Until(const std::function<bool()>& done) { return apptest::Until(done); }

  // Plugs a body and waits until its controller polls.
  std::shared_ptr<WindowsController> Plug(Model model, int32_t number, int32_t saveMode) {
    const size_t before = controller_->windowsControllers().size();
    bodies_.push_back(camerasim::MakeBody(model, number));
    bodies_.back()->Publish();
    EXPECT_TRUE(Until([&] { return controller_->windowsControllers().size() == before + 1; }));
    auto wc = controller_->windowsControllers().back();
    EXPECT_TRUE(wc->setSaveMode(saveMode));
    EXPECT_TRUE(Until([&] { return wc->PollCount() >= 1; }));
    return wc;
  }

  // Puts a shot into the body while the controller does not poll; returns the bytes its
  // transfer in `format` delivers.
  static std::vector<uint8_t> Shoot(WindowsController& wc, CameraBody& body, int32_t format) {
    wc.CameraControllThread_OFF();
    ui::PumpEvents(0.05);  // a read under way ends
    const int slot = std::countr_zero(~body.ImageBufferFlags());
    EXPECT_TRUE(body.AddShot());
    std::vector<uint8_t> bytes = body.FileBytes(slot, format, 0);
    wc.CameraControllThread_ON();
    return bytes;
  }

  ui::ScriptedResponder responder_;
  std::vector<std::shared_ptr<CameraBody>> bodies_;
  std::unique_ptr<TavrinController> controller_;
  fs::path folder_;
};

}  // namespace shottest
