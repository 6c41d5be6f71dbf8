// Capture settings copied from one body to another, converted between the two models.
#include "CaptureConditionWindow.h"
#include "ConditionSyncWindow.h"
#include "MainWindow.h"
#include "ModalTestSupport.h"
#include "ShotTestFixture.h"
#include "UiDraw.h"

namespace {

using namespace shottest;
using camerasim::CameraBody;
using camerasim::LoggedRequest;
using camerasim::Model;

constexpr uint8_t kGroupCapture = 24;
constexpr uint8_t kCodeImageSize = 20;
constexpr uint8_t kCodeDrive = 28;
constexpr uint8_t kCodeSaturation = 32;
constexpr uint8_t kCodeSharpness = 33;
constexpr uint8_t kCodeHue = 36;

using ConditionSync = SaveShots;

// The words of the last capture setter `code` the body executed; empty when none.
std::vector<int32_t> LastWords(const CameraBody& body, uint8_t code) {
  std::vector<int32_t> words;
  for (const LoggedRequest& e : body.Executes()) {
    if (e.group == kGroupCapture && e.code == code) words = e.words;
  }
  return words;
}

bool Executed(const CameraBody& body, uint8_t code) { return !LastWords(body, code).empty(); }

TEST_F(ConditionSync, AZ63RCopiedToAZ41RIsConverted) {
  auto target = Plug(Model::Z41R, 2, 0);
  CameraBody& body = *bodies_[0];
  struct Case {
    int32_t saturation, finish, size, drive, sharpness;
    int32_t wantSaturation, wantSize, wantDrive, wantSharpness;
  };
  for (const Case& c : {Case{0, 0, 0, 7, 1, 0, 0, 4, 0}, Case{8, 0, 3, 6, 9, 6, 2, 1, 6},
                        Case{1, 5, 1, 2, 3, 3, 0, 2, 2}}) {
    SCOPED_TRACE(c.saturation);
    SInternalInfo638 source{};
    source.modeSettingInfo.saturation = c.saturation;
    source.modeSettingInfo.imageFinish = c.finish;
    source.modeSettingInfo.imageSize = c.size;
    source.modeSettingInfo.decisionDriveMode = c.drive;
    source.modeSettingInfo.sharpness = c.sharpness;
    source.modeSettingInfo.hue = 4;
    body.ClearLog();
    target->copyCameraConditionFromZB638(source);
    EXPECT_EQ(LastWords(body, kCodeSaturation), (std::vector<int32_t>{255, c.wantSaturation}));
    EXPECT_EQ(LastWords(body, kCodeSharpness), (std::vector<int32_t>{255, c.wantSharpness}));
    EXPECT_EQ(LastWords(body, kCodeImageSize), (std::vector<int32_t>{1, c.wantSize}));
    EXPECT_EQ(LastWords(body, kCodeDrive), (std::vector<int32_t>{c.wantDrive}));
    EXPECT_FALSE(Executed(body, kCodeHue));  // a Z41R has no hue
  }
}

// The rows of the sync dialog as the user sees them, with their check boxes.
std::vector<std::string> SyncRowTitles(ConditionSyncWindow& w) {
  std::vector<std::string> titles;
  for (int row = 0; row < w.tableView->NumberOfRows(); ++row) titles.push_back(w.tableView->CellText("name", row));
  return titles;
}

TEST_F(ConditionSync, AZ41RCopiedToAZ63RRaisesSizeAndTones) {
  auto source = Plug(Model::Z41R, 1, 0);
  auto target = Plug(Model::Z63R, 2, 0);
  CameraBody& body = *bodies_[1];
  ASSERT_EQ(source->mCameraAccess()->SetImageSize(1, 3), 0);
  ASSERT_EQ(source->mCameraAccess()->SetSaturation(255, 2), 0);
  ASSERT_TRUE(Until([&] {
    return source->mInternalInfo617().modeSettingInfo.imageSize == 3 &&
           source->mInternalInfo617().modeSettingInfo.saturation == 2;
  }));
  body.ClearLog();
  bodies_[0]->ClearLog();
  std::vector<std::string> rows;
  apptest::InsideModal([&] {
    ConditionSyncWindow& w = source->conditionSyncWindow();
    rows = SyncRowTitles(w);
    w.tableView->ClickCheck("checkColumn", 0);
    w.okBtn->PerformClick();
  }, -1);
  source->openConditionSyncWindow();
  EXPECT_EQ(rows, std::vector<std::string>{"#02 Z63R"});  // the source is not listed
  EXPECT_EQ(LastWords(body, kCodeImageSize), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(LastWords(body, kCodeSaturation), (std::vector<int32_t>{255, 3}));
  EXPECT_FALSE(Executed(*bodies_[0], kCodeImageSize));  // the source is left alone
}

// The explanation above the list is one line that the dialog shows whole (at the size of
// the window's text, 12 pixels).
TEST_F(ConditionSync, TheExplanationFitsItsLine) {
  ConditionSyncWindow w(nullptr);
  const double needed = ui::DrawContext::MeasureText(w.text01->StringValue(), 12).width;
  EXPECT_FALSE(w.text01->StringValue().empty());
  EXPECT_LE(needed + 8, w.text01->Frame().width) << "the text is cut";
  EXPECT_LE(w.text01->Frame().x + w.text01->Frame().width, w.ContentView().Frame().width);
}

// A Z63R's conditions reach the ticked Z41R bodies through the dialog, converted; OK and
// the close box copy, Cancel does not, and the bodies are listed in the camera list's order.
TEST_F(ConditionSync, TheDialogCopiesToTheTickedBodiesOnly) {
  auto source = Plug(Model::Z63R, 3, 0);
  auto twelve = Plug(Model::Z41R, 12, 0);
  auto seven = Plug(Model::Z41R, 7, 0);
  CameraBody& body12 = *bodies_[1];
  CameraBody& body7 = *bodies_[2];
  ASSERT_EQ(source->mCameraAccess()->SetSaturation(255, 8), 0);
  ASSERT_EQ(source->mCameraAccess()->SetImageSize(1, 3), 0);
  ASSERT_TRUE(Until([&] {
    return source->mInternalInfo638().modeSettingInfo.saturation == 8 &&
           source->mInternalInfo638().modeSettingInfo.imageSize == 3;
  }));
  struct Case {
    const char* name;
    std::function<void(ConditionSyncWindow&)> end;
    bool copies;
  };
  // The panel's sync button opens the dialog.
  ASSERT_NE(source->captureConditionPanel(), nullptr);
  ui::Button* syncButton = source->captureConditionPanel()->syncButton;
  ASSERT_TRUE(Until([&] { return syncButton->IsEnabled(); }));
  body7.ClearLog();
  apptest::InsideModal([&] {
    source->conditionSyncWindow().tableView->ClickCheck("checkColumn", 1);
    source->conditionSyncWindow().okBtn->PerformClick();
  }, -1);
  syncButton->PerformClick();
  EXPECT_EQ(LastWords(body7, kCodeSaturation), (std::vector<int32_t>{255, 6}));
  const Case cases[] = {
      {"OK", [](ConditionSyncWindow& w) { w.okBtn->PerformClick(); }, true},
      {"Cancel", [](ConditionSyncWindow& w) { w.cancelBtn->PerformClick(); }, false},
      {"close box", [](ConditionSyncWindow& w) { w.PerformClose(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    body12.ClearLog();
    body7.ClearLog();
    std::vector<std::string> rows;
    apptest::InsideModal([&] {
      ConditionSyncWindow& w = source->conditionSyncWindow();
      EXPECT_EQ(w.Title(), ui::LocalizedString("IDS_TITLE_SYSC_DIALOG"));
      rows = SyncRowTitles(w);
      EXPECT_FALSE(w.tableView->CellCheck("checkColumn", 0));  // every run starts unticked
      w.tableView->ClickCheck("checkColumn", 1);
      c.end(w);
    }, -1);
    source->openConditionSyncWindow();
    EXPECT_EQ(rows, (std::vector<std::string>{"#12 Z41R", "#07 Z41R"}));
    EXPECT_FALSE(Executed(body12, kCodeSaturation));
    if (c.copies) {
      EXPECT_EQ(LastWords(body7, kCodeSaturation), (std::vector<int32_t>{255, 6}));  // 8 - 1, at most 6
      EXPECT_EQ(LastWords(body7, kCodeImageSize), (std::vector<int32_t>{1, 2}));
    } else {
      EXPECT_FALSE(Executed(body7, kCodeSaturation));
    }
    EXPECT_FALSE(source->conditionSyncWindow().IsVisible());
    EXPECT_TRUE(source->mainWindow()->saveModeButton->IsEnabled());
  }
}

// Copying the conditions writes a setting at a time, many seconds of exchange: the dialog
// is gone at once, and the windows keep turning meanwhile (a timer of the main loop runs,
// the main window paints with its progress indicator turning) until every setting arrived.
TEST_F(ConditionSync, CopyingKeepsTheWindowsTurning) {
  auto source = Plug(Model::Z63R, 1, 0);
  auto target = Plug(Model::Z41R, 2, 0);
  ASSERT_EQ(source->mCameraAccess()->SetSaturation(255, 8), 0);
  ASSERT_TRUE(Until([&] { return source->mInternalInfo638().modeSettingInfo.saturation == 8; }));
  CameraBody& body = *bodies_[1];
  std::unique_ptr<LoopTurnProbe> probe;
  bool dialogUp = true;
  bool progressShown = false;
  apptest::InsideModal([&] {
    source->conditionSyncWindow().tableView->ClickCheck("checkColumn", 0);
    body.ClearLog();
    probe = std::make_unique<LoopTurnProbe>(bodies_[1], [&] {
      dialogUp = source->conditionSyncWindow().IsVisible();
      MainWindow* w = source->mainWindow();
      progressShown = !w->progressIndicator->IsHidden();
      w->Display();
      EXPECT_TRUE(w->SaveSnapshotPng(apptest::ScreenshotFolder() + "/condition_sync_copying.png"));
    });
    source->conditionSyncWindow().okBtn->PerformClick();
  }, -1);
  source->openConditionSyncWindow();
  ASSERT_NE(probe, nullptr);
  EXPECT_TRUE(probe->turnedDuringTheExchange());
  EXPECT_FALSE(dialogUp);
  EXPECT_TRUE(progressShown);
  EXPECT_EQ(LastWords(body, kCodeSaturation), (std::vector<int32_t>{255, 6}));
  EXPECT_TRUE(source->mainWindow()->progressIndicator->IsHidden());
  EXPECT_TRUE(source->mainWindow()->saveModeButton->IsEnabled());
}

// A body removed while the dialog is open: a ticked target that left takes nothing and the
// others still get the conditions; a source that left ends the run and copies nothing.
TEST_F(ConditionSync, ABodyRemovedDuringTheDialogLosesNothing) {
  auto source = Plug(Model::Z63R, 1, 0);
  auto leaving = Plug(Model::Z41R, 2, 0);
  auto staying = Plug(Model::Z41R, 3, 0);
  CameraBody& stayingBody = *bodies_[2];
  stayingBody.ClearLog();
  const size_t before = controller_->windowsControllers().size();
  leaving.reset();
  apptest::InsideModal([&] {
    ConditionSyncWindow& w = source->conditionSyncWindow();
    w.tableView->ClickCheck("checkColumn", 0);
    w.tableView->ClickCheck("checkColumn", 1);
    bodies_[1]->Remove();
    ASSERT_TRUE(Until([&] { return controller_->windowsControllers().size() == before - 1; }));
    w.okBtn->PerformClick();
  }, -1);
  source->openConditionSyncWindow();
  EXPECT_TRUE(Executed(stayingBody, kCodeSaturation));
  EXPECT_EQ(ui::Application::Shared()->ModalDepth(), 0);

  stayingBody.ClearLog();
  apptest::InsideModal([&] {
    source->conditionSyncWindow().tableView->ClickCheck("checkColumn", 0);
    bodies_[0]->Remove();
  }, -1);
  auto fired = std::make_shared<bool>(false);
  auto watchdog = apptest::ModalWatchdog(5, fired);
  source->openConditionSyncWindow();
  watchdog->Invalidate();
  EXPECT_FALSE(*fired) << "the run went on after its camera had gone";
  EXPECT_FALSE(Executed(stayingBody, kCodeSaturation));
  EXPECT_FALSE(source->IsCameraConnected());
}

}  // namespace
