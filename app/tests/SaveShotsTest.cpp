// New shots from simulated bodies reach the disk: automatic saving with numbered names,
// RAW+JPEG pairs, save panels, buffer mode, and the faults that must keep a shot in the
// camera until its file is whole. Offscreen, with the tick clock 1000 times faster.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "AppTestSupport.h"
#include "CameraSim.h"
#include "CarbonStandIn.h"
#include "IOKitStandIn.h"
#include "ShotFileWriter.h"
#include "UiModal.h"
#include "UiThread.h"
#include "VelmorCameraAccess.h"
#include "WindowsController.h"

namespace {

namespace fs = std::filesystem;
using camerasim::CameraBody;
using camerasim::Model;

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> FileNames(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::is_directory(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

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
    controller_.reset();
    for (auto& body : bodies_) body->Remove();
    ui::PumpEvents();
    iokit::ResetForTesting();
    ui::SetModalResponder(nullptr);
    carbon::SetTickSpeedFactor(1.0);
  }

  static bool Until(const std::function<bool()>& done, double seconds = 10) {
    return ui::WaitWhilePumping(done, seconds);
  }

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

TEST_F(SaveShots, AutoSaveWritesNumberedFilesExactlyAsSentAndClearsTheSlot) {
  auto wc = Plug(Model::Z63R, 3, 2);
  CameraBody& body = *bodies_[0];
  const std::vector<uint8_t> first = Shoot(*wc, body, 2);
  ASSERT_FALSE(first.empty());
  ASSERT_TRUE(Until([&] { return fs::exists(folder_ / "FOTQ0001.jpg") && body.ImageBufferFlags() == 0; }));
  EXPECT_EQ(ReadAll(folder_ / "FOTQ0001.jpg"), first);
  const std::vector<uint8_t> second = Shoot(*wc, body, 2);
  ASSERT_TRUE(Until([&] { return fs::exists(folder_ / "FOTQ0002.jpg") && body.ImageBufferFlags() == 0; }));
  EXPECT_EQ(ReadAll(folder_ / "FOTQ0002.jpg"), second);
  EXPECT_EQ(FileNames(folder_), (std::vector<std::string>{"FOTQ0001.jpg", "FOTQ0002.jpg"}));
  // The finder preview went into the body's cache folder.
  EXPECT_TRUE(fs::exists(wc->finderImagePath()));
  EXPECT_EQ(wc->m_timerCaptureCount(), 2);
}

TEST_F(SaveShots, AutoSaveHonoursTheBodyNumberPrefixAndTheSubFolder) {
  ui::UserDefaults::Standard().SetInteger("addBodyNumberToBaseName", 1);
  ui::UserDefaults::Standard().SetInteger("baseNameUseSubFolder", 1);
  auto wc = Plug(Model::Z41R, 7, 2);
  const std::vector<uint8_t> shot = Shoot(*wc, *bodies_[0], 2);
  const fs::path target = folder_ / "7" / "07_FOTQ0001.jpg";
  ASSERT_TRUE(Until([&] { return fs::exists(target) && bodies_[0]->ImageBufferFlags() == 0; }));
  EXPECT_EQ(ReadAll(target), shot);
}

TEST_F(SaveShots, RawAndJpegGiveTwoFilesOfOneName) {
  struct Case {
    int32_t rawType;
    int32_t rawFormat;
    const char* rawName;
  };
  for (const Case& c : {Case{0, 0, "FOTQ0001.VRW"}, Case{1, 1, "FOTQ0001.dng"}}) {
    SCOPED_TRACE(c.rawName);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    auto wc = Plug(Model::Z63R, static_cast<int32_t>(bodies_.size()) + 1, 2);
    CameraBody& body = *bodies_.back();
    ASSERT_EQ(wc->mCameraAccess()->SetImageFormat(0, 2), 0);
    ASSERT_EQ(wc->mCameraAccess()->SetRawType(0, c.rawType), 0);
    ASSERT_TRUE(Until([&] { return wc->imageKindMode() == (c.rawType == 1 ? 4 : 3); }));
    wc->CameraControllThread_OFF();
    ui::PumpEvents(0.05);
    ASSERT_TRUE(body.AddShot());
    const std::vector<uint8_t> raw = body.FileBytes(0, c.rawFormat, 0);
    const std::vector<uint8_t> jpeg = body.FileBytes(0, 2, 0);
    wc->CameraControllThread_ON();
    ASSERT_TRUE(Until([&] { return body.ImageBufferFlags() == 0; }));
    EXPECT_EQ(FileNames(folder_), (std::vector<std::string>{c.rawName, "FOTQ0001.jpg"}));
    EXPECT_EQ(ReadAll(folder_ / c.rawName), raw);
    EXPECT_EQ(ReadAll(folder_ / "FOTQ0001.jpg"), jpeg);
  }
}

}  // namespace
