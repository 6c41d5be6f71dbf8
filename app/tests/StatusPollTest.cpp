// The finder and LCD status view in the main window, fed by real status reads of simulated
// bodies whose status words the tests preset; screenshots of both models.
#include <cstddef>

#include "CFinderStatusLCDView.h"
#include "MainWindow.h"
#include "ShotTestFixture.h"

namespace {

using namespace shottest;
using camerasim::CameraBody;
using camerasim::Model;

using StatusPoll = SaveShots;

// Word index of a field of a status block, as the body answers the block.
#define WORD617(field) static_cast<int>(offsetof(SInternalInfo617, field) / sizeof(int32_t))
#define WORD638(field) static_cast<int>(offsetof(SInternalInfo638, field) / sizeof(int32_t))

std::vector<int32_t> Shown(const std::array<std::unique_ptr<CFinderNumberIconFrame>, 4>& f) {
  std::vector<int32_t> out;
  for (const auto& d : f) out.push_back(d->IsOn() ? d->Number() : -99);
  return out;
}

void Snap(MainWindow& window, const std::string& name) {
  fs::create_directories(apptest::ScreenshotFolder());
  window.Display();
  EXPECT_TRUE(window.SaveSnapshotPng(apptest::ScreenshotFolder() + "/" + name));
}

TEST_F(StatusPoll, AZ41RBracketingShowsItsBarAndReadouts) {
  auto wc = Plug(Model::Z41R, 1, 2);
  CameraBody& body = *bodies_.back();
  CFinderStatusLCDView* view = wc->statusView();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->isZB617);
  // Shutter priority, 1/3-EV steps, a three-frame bracket of 0.7 EV around +0.3, the
  // second frame next, flash ready, manual focus, 1/500 s at F8.
  const std::pair<int, int32_t> words[] = {
      {WORD617(modeSettingInfo.curExposureMode), 3},
      {WORD617(modeSettingInfo.exposureStep), 1},
      {WORD617(modeSettingInfo.exposureCompNume), 3},
      {WORD617(modeSettingInfo.exposureCompDeno), 10},
      {WORD617(modeSettingInfo.exposureBracketMode), 1},
      {WORD617(modeSettingInfo.expBracketCompNume), 7},
      {WORD617(modeSettingInfo.expBracketCompDeno), 10},
      {WORD617(modeSettingInfo.exposureBracketCount), 3},
      {WORD617(modeSettingInfo.afMode), 0},
      {WORD617(aeInfo.exposureBracketCompNume), 0},
      {WORD617(aeInfo.calcShutterSpeedNume), 1},
      {WORD617(aeInfo.calcShutterSpeedDeno), 500},
      {WORD617(aeInfo.calcApertureNume), 80},
      {WORD617(aeInfo.calcApertureDeno), 10},
      {WORD617(aeInfo.exposureCompNume), 3},
      {WORD617(flashInfo.status), 5},
  };
  for (const auto& [index, value] : words) ASSERT_TRUE(body.SetInternalInformationWord(index, value));
  ASSERT_TRUE(Until([&] { return Shown(view->SutterSpeed) == std::vector<int32_t>{5, 0, 0, 11}; }));
  view->s_DisplayWink = false;
  view->UpdateFrames();
  EXPECT_EQ(view->sibori[0]->Number(), 8);
  EXPECT_TRUE(view->MF_Mark->IsOn());
  EXPECT_TRUE(view->Flush1->IsOn());
  // -0.4 → -0.3, +0.3 (current: blinking in the other phase), +1.0.
  EXPECT_TRUE(view->expParam[5]->IsOn());
  EXPECT_FALSE(view->expParam[7]->IsOn());
  EXPECT_TRUE(view->expParam[9]->IsOn());
  EXPECT_EQ(Shown(view->exNumber), (std::vector<int32_t>{20, 0, 3, -99}));
  Snap(*wc->mainWindow(), "main_window_z41r_bracketing.png");
}

TEST_F(StatusPoll, AZ63RInBulbAndInMetering) {
  auto wc = Plug(Model::Z63R, 2, 2);
  CameraBody& body = *bodies_.back();
  CFinderStatusLCDView* view = wc->statusView();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(view->isZB638);
  ASSERT_TRUE(body.SetInternalInformationWord(WORD638(modeSettingInfo.curExposureMode), 7));
  ASSERT_TRUE(body.SetInternalInformationWord(WORD638(modeSettingInfo.imageFormat), 2));
  ASSERT_TRUE(body.SetInternalInformationWord(WORD638(aeInfo.calcApertureNume), 110));
  ASSERT_TRUE(Until([&] { return Shown(view->SutterSpeed) == std::vector<int32_t>{11, 12, 13, 11}; }));
  EXPECT_TRUE(view->rawMark->IsOn());
  EXPECT_TRUE(view->rawPlusMark->IsOn());
  EXPECT_EQ(Shown(view->exNumber), (std::vector<int32_t>{21, 21, 21, 21}));
  for (const auto& f : view->expParam) EXPECT_FALSE(f->IsOn());
  Snap(*wc->mainWindow(), "main_window_z63r_bulb.png");

  // Manual exposure with the meter 1.0 EV under: the bar grows from the middle.
  ASSERT_TRUE(body.SetInternalInformationWord(WORD638(modeSettingInfo.curExposureMode), 6));
  ASSERT_TRUE(body.SetInternalInformationWord(WORD638(aeInfo.manualMeterNume), -10));
  ASSERT_TRUE(body.SetInternalInformationWord(WORD638(aeInfo.manualMeterDeno), 10));
  ASSERT_TRUE(body.SetInternalInformationWord(WORD638(afFocusArea), 4));
  ASSERT_TRUE(Until([&] { return view->expParam[4]->IsOn(); }));
  EXPECT_TRUE(view->expParam[5]->IsOn());
  EXPECT_TRUE(view->expParam[6]->IsOn());
  EXPECT_FALSE(view->expParam[7]->IsOn());
  EXPECT_EQ(Shown(view->exNumber), (std::vector<int32_t>{21, 1, 0, -99}));
  view->s_DisplayWink = false;
  Snap(*wc->mainWindow(), "main_window_z63r_metering.png");
}

}  // namespace
