// What the status-polling thread does with each status block: no image-buffer check while
// noise reduction runs or a bulb is open, the condition-sync button from the second camera
// on, and the finder image view's switches in the main window.
#include "CFinderPreViewBox.h"
#include "FinderImageView.h"
#include "MainWindow.h"
#include "ShotTestFixture.h"

namespace {

using namespace shottest;
using camerasim::CameraBody;
using camerasim::Model;

using Polling = SaveShots;

constexpr int kDspWord = 2;
constexpr int32_t kNoiseReductionBit = 8;

// While the camera is busy with a long exposure (noise reduction, or a bulb held open) a new
// shot is neither fetched nor saved; it is saved in the first cycle after.
TEST_F(Polling, NoImageBufferCheckWhileNoiseReductionOrABulbRuns) {
  struct Case {
    const char* name;
    std::function<void(WindowsController&, CameraBody&, bool on)> set;
  };
  const std::vector<Case> cases = {
      {"noise reduction",
       [](WindowsController&, CameraBody& b, bool on) {
         b.SetCameraStatusWord(kDspWord, on ? kNoiseReductionBit : 0);
       }},
      {"bulb open", [](WindowsController& wc, CameraBody&, bool on) { wc.Set_m_BulbOpen(on); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    auto wc = Plug(Model::Z63R, static_cast<int32_t>(bodies_.size()) + 1, 2);
    CameraBody& body = *bodies_.back();
    c.set(*wc, body, true);
    const std::vector<uint8_t> shot = Shoot(*wc, body, 2);
    const uint64_t reads = wc->PollCount();
    ASSERT_TRUE(Until([&] { return wc->PollCount() > reads + 4; }));
    EXPECT_EQ(wc->NRProcessing(), 1);
    EXPECT_EQ(body.ImageBufferFlags(), 1u);
    EXPECT_TRUE(FileNames(folder_).empty());
    c.set(*wc, body, false);
    ASSERT_TRUE(Until([&] { return body.ImageBufferFlags() == 0 && fs::exists(folder_ / "FOTQ0001.jpg"); }));
    EXPECT_EQ(ReadAll(folder_ / "FOTQ0001.jpg"), shot);
  }
}

TEST_F(Polling, TheConditionSyncButtonNeedsASecondCamera) {
  auto first = Plug(Model::Z63R, 1, 2);
  ui::Button* sync = first->mainWindow()->conditionSyncBtn;
  ASSERT_NE(sync, nullptr);
  uint64_t reads = first->PollCount();
  ASSERT_TRUE(Until([&] { return first->PollCount() > reads + 2; }));
  ui::PumpEvents(0.05);
  EXPECT_FALSE(sync->IsEnabled());
  auto second = Plug(Model::Z41R, 2, 2);
  EXPECT_TRUE(Until([&] { return sync->IsEnabled(); }));
  EXPECT_TRUE(Until([&] { return second->mainWindow()->conditionSyncBtn->IsEnabled(); }));
}

// The main window carries the finder image view with its two switches: the histogram switch
// comes on with the first shot, and the user shows the histogram or the AF frames of it.
TEST_F(Polling, TheMainWindowShowsTheHistogramAndAFFramesOfTheLatestShot) {
  auto wc = Plug(Model::Z63R, 1, 2);
  MainWindow& window = *wc->mainWindow();
  FinderImageView* view = wc->finderImageView();
  ASSERT_NE(view, nullptr);
  ASSERT_NE(window.histgramON_OFF_Btn, nullptr);
  ASSERT_NE(window.afAreaON_OFF_Btn, nullptr);
  EXPECT_EQ(view->histgramON_OFF_Btn, window.histgramON_OFF_Btn);
  EXPECT_FALSE(window.histgramON_OFF_Btn->IsEnabled());  // no shot yet
  Shoot(*wc, *bodies_[0], 2);
  ASSERT_TRUE(Until([&] { return !view->GetImage().IsNull(); }));
  // The next poll enables the switch.
  ASSERT_TRUE(Until([&] { return window.histgramON_OFF_Btn->IsEnabled(); }));

  fs::create_directories(apptest::ScreenshotFolder());
  window.histgramON_OFF_Btn->PerformClick();
  EXPECT_TRUE(view->isDawHistgram());
  ASSERT_TRUE(window.SaveSnapshotPng(apptest::ScreenshotFolder() + "/main_window_histogram.png"));
  window.afAreaON_OFF_Btn->PerformClick();
  EXPECT_TRUE(view->isAFAreaDraw());
  EXPECT_FALSE(view->isDawHistgram());  // the two displays exclude each other
  EXPECT_EQ(window.histgramON_OFF_Btn->State(), 0);
  ASSERT_TRUE(window.SaveSnapshotPng(apptest::ScreenshotFolder() + "/main_window_af_frames.png"));
}

}  // namespace
