// The manual white-balance dialog on simulated bodies: the grid's areas and selection, the
// arrow keys and the mouse, the test release and its shot, the measurement and its alert,
// and a body removed while the dialog or its alert is up.
#include <cstddef>

#include "ManualWhiteBalanceWindow.h"
#include "ModalTestSupport.h"
#include "ShotTestFixture.h"
#include "UiApplication.h"
#include "UiTesting.h"

namespace {

using namespace shottest;
using camerasim::CameraBody;
using camerasim::LoggedRequest;
using camerasim::Model;

using ManualWhiteBalance = SaveShots;

constexpr int kWbModeWord617 = static_cast<int>(offsetof(SInternalInfo617, modeSettingInfo.whiteBalanceMode) / 4);

std::vector<LoggedRequest> MwbExecutes(const CameraBody& body, uint8_t group, uint8_t code) {
  std::vector<LoggedRequest> out;
  for (const LoggedRequest& e : body.Executes()) {
    if (e.group == group && e.code == code) out.push_back(e);
  }
  return out;
}

struct GridPos {
  int32_t x, y;
  bool operator==(const GridPos&) const = default;
};

GridPos Selected(const ManualWhiteBalanceImageView& v) { return {v.selectAreaX, v.selectAreaY}; }

// The centre of grid cell (cx, cy) in the view (flipped: y down).
ui::Point CellCentre(const ManualWhiteBalanceImageView& v, int cx, int cy) {
  const ui::Rect b = v.Bounds();
  return {(cx + 0.5) * b.width / v.areaDivisionX, (cy + 0.5) * b.height / v.areaDivisionY};
}

class ManualWhiteBalanceDialog : public ManualWhiteBalance {
 protected:
  // A Z41R in manual white balance, its dialog open (the test runs inside its modal run).
  std::shared_ptr<WindowsController> PlugInManualWhiteBalance() {
    auto wc = Plug(Model::Z41R, 1, 2);
    EXPECT_TRUE(bodies_.back()->SetInternalInformationWord(kWbModeWord617, 9));
    EXPECT_TRUE(Until([&] { return wc->WhiteBalanceMode() == 9; }));
    return wc;
  }
};

// 9 x 6 cells with areas of 3 x 2 give 7 x 5 areas, column by column, centred at (4, 2);
// grids too small for the centring rule keep the selection on an area, and a grid of no
// cells (or areas wider than it) leaves the view on the whole frame.
TEST_F(ManualWhiteBalanceDialog, TheGridGivesTheAreasAndTheCentredSelection) {
  auto wc = PlugInManualWhiteBalance();
  CameraBody& body = *bodies_.back();
  struct Case {
    int32_t grid[4];
    bool spot;
    size_t areas;
    GridPos centre;
  };
  const Case cases[] = {
      {{9, 6, 3, 2}, true, 35, {4, 2}},
      {{1, 1, 1, 1}, true, 1, {0, 0}},
      {{2, 2, 2, 2}, true, 1, {0, 0}},
      {{0, 0, 0, 0}, false, 0, {0, 0}},
      {{3, 2, 4, 1}, false, 0, {0, 0}},
  };
  apptest::InsideModal([&] {
    ManualWhiteBalanceImageView& view = *wc->manualWhiteBalanceWindow().manualWhiteBalanceImageView;
    // No shot yet: measuring and spot mode wait for one.
    EXPECT_FALSE(view.executeBtn->IsEnabled());
    EXPECT_FALSE(view.areaBtn->IsEnabled());
    EXPECT_TRUE(view.releaseBtn->IsEnabled());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.grid[0] * 1000 + c.grid[1] * 100 + c.grid[2] * 10 + c.grid[3]);
      view.initPreference();
      body.SetMwbGrid(c.grid[0], c.grid[1], c.grid[2], c.grid[3]);
      view.changeArea();
      EXPECT_EQ(view.isManualWhiteBalanceSpot, c.spot ? 1 : 0);
      EXPECT_EQ(view.Cursor(), c.spot ? ui::CursorKind::kCrossHair : ui::CursorKind::kArrow);
      if (!c.spot) continue;
      EXPECT_EQ(view.mWBArea.size(), c.areas);
      EXPECT_EQ(Selected(view), c.centre);
      EXPECT_TRUE(view.getAreaDivisionDone);
    }
    view.initPreference();
    body.SetMwbGrid(9, 6, 3, 2);
    view.changeArea();
    ASSERT_EQ(view.mWBArea.size(), 35u);
    EXPECT_EQ(view.mWBArea[1].getAreaX(), 0);  // column by column
    EXPECT_EQ(view.mWBArea[1].getAreaY(), 1);
    const ui::Rect r = view.selectAreaXY(4, 2);
    EXPECT_DOUBLE_EQ(r.x, 4 * view.Bounds().width / 9);
    EXPECT_DOUBLE_EQ(r.y, 2 * view.Bounds().height / 6);
    EXPECT_DOUBLE_EQ(r.width, 3 * view.Bounds().width / 9);
    // Back to the whole frame.
    view.changeArea();
    EXPECT_EQ(view.isManualWhiteBalanceSpot, 0);
    EXPECT_EQ(view.Cursor(), ui::CursorKind::kArrow);
  }, 0);
  wc->ManualWhiteBalance();
}

// The arrow keys move the selection one cell and stop at the grid's edges; a click where
// areas overlap selects the one that comes first column by column, whose bottom-right cell
// is the clicked one; a drag follows the pointer; in whole-frame mode the mouse selects
// nothing.
TEST_F(ManualWhiteBalanceDialog, ArrowsStopAtTheEdgesAndClicksChooseTheFirstArea) {
  auto wc = PlugInManualWhiteBalance();
  apptest::InsideModal([&] {
    ManualWhiteBalanceWindow& window = wc->manualWhiteBalanceWindow();
    ManualWhiteBalanceImageView& view = *window.manualWhiteBalanceImageView;
    // Whole frame: a click changes nothing.
    view.MouseDown({CellCentre(view, 0, 0), 1, false});
    view.MouseUp({CellCentre(view, 0, 0), 1, false});
    view.changeArea();
    ASSERT_EQ(view.isManualWhiteBalanceSpot, 1);
    struct Keys {
      const char* key;
      GridPos stop;
    };
    for (const Keys& k : {Keys{"left", {0, 2}}, Keys{"up", {0, 0}}, Keys{"right", {6, 0}}, Keys{"down", {6, 4}}}) {
      SCOPED_TRACE(k.key);
      for (int i = 0; i < 10; ++i) uitesting::PressKey(window, k.key);
      EXPECT_EQ(Selected(view), k.stop);
    }
    uitesting::PressKey(window, "a");  // other keys leave the selection
    EXPECT_EQ(Selected(view), (GridPos{6, 4}));
    struct Click {
      int cx, cy;
      GridPos selected;
    };
    for (const Click& c : {Click{5, 3, {3, 2}}, Click{0, 0, {0, 0}}, Click{1, 4, {0, 3}}, Click{8, 5, {6, 4}}}) {
      SCOPED_TRACE(c.cx * 10 + c.cy);
      view.MouseDown({CellCentre(view, c.cx, c.cy), 1, false});
      view.MouseUp({CellCentre(view, c.cx, c.cy), 1, false});
      EXPECT_EQ(Selected(view), c.selected);
    }
    view.MouseDown({CellCentre(view, 2, 2), 1, false});
    view.MouseDragged({CellCentre(view, 4, 1), 1, false});
    EXPECT_EQ(Selected(view), (GridPos{2, 0}));
    view.MouseDragged({{-5, -5}, 1, false});  // outside every area: kept
    EXPECT_EQ(Selected(view), (GridPos{2, 0}));
    view.MouseUp({CellCentre(view, 7, 3), 1, false});
    view.MouseDragged({CellCentre(view, 7, 3), 1, false});  // after the button came up
    EXPECT_EQ(Selected(view), (GridPos{2, 0}));
  }, 0);
  wc->ManualWhiteBalance();
}

// The whole road: a test release shows its shot, the camera measures the whole frame (0, 0
// sent whatever the selection) or the chosen area, a failed measurement is told in the
// critical style, a new release deletes the shown shot first, and closing deletes the
// measurement shots.
TEST_F(ManualWhiteBalanceDialog, ReleaseShowMeasureAndReleaseAgain) {
  auto wc = PlugInManualWhiteBalance();
  CameraBody& body = *bodies_.back();
  body.ClearLog();
  apptest::InsideModal([&] {
    ManualWhiteBalanceWindow& window = wc->manualWhiteBalanceWindow();
    ManualWhiteBalanceImageView& view = *window.manualWhiteBalanceImageView;
    EXPECT_EQ(window.Title(), ui::LocalizedString("IDS_TITLE_MANUAL_WB_PANEL") + "#1");
    window.btn01->PerformClick();
    EXPECT_FALSE(view.releaseBtn->IsEnabled());
    ASSERT_TRUE(Until([&] { return view.bufferNumber() == 0 && !view.GetImage().IsNull(); }));
    EXPECT_TRUE(view.executeBtn->IsEnabled());
    EXPECT_TRUE(view.areaBtn->IsEnabled());
    EXPECT_TRUE(view.progress->IsHidden());
    EXPECT_TRUE(FileNames(folder_).empty()) << "a measurement shot is not saved";

    // Whole frame, with a selection moved away from the centre beforehand.
    window.KeyDown({124, ""});
    body.ClearLog();
    window.btn03->PerformClick();
    auto runs = MwbExecutes(body, 2, 10);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].words, (std::vector<int32_t>{0, 0, 0, 0}));
    ASSERT_FALSE(responder_.Alerts().empty());
    EXPECT_EQ(responder_.Alerts().back().message, ui::LocalizedString("IDS_SUCCESS_MWB"));
    EXPECT_EQ(responder_.Alerts().back().style, ui::AlertStyle::kInformational);
    EXPECT_EQ(responder_.Alerts().back().windowTitle, "VELMOR Tavrin");

    // The chosen area.
    window.btn02->PerformClick();
    window.KeyDown({125, ""});
    window.KeyDown({124, ""});
    body.ClearLog();
    window.btn03->PerformClick();
    runs = MwbExecutes(body, 2, 10);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].words, (std::vector<int32_t>{0, 1, 5, 3}));
    EXPECT_EQ(responder_.Alerts().back().message, ui::LocalizedString("IDS_SUCCESS_MWB"));
    (void)window.SaveSnapshotPng(apptest::ScreenshotFolder() + "/manual_white_balance_spot.png");

    // The camera cannot measure.
    body.SetMwbFailure(true);
    window.btn03->PerformClick();
    EXPECT_EQ(responder_.Alerts().back().message, ui::LocalizedString("IDS_FAIL_MWB"));
    EXPECT_EQ(responder_.Alerts().back().style, ui::AlertStyle::kCritical);
    body.SetMwbFailure(false);

    // A new release deletes the shown shot before it releases.
    body.ClearLog();
    window.btn01->PerformClick();
    EXPECT_EQ(view.bufferNumber(), -1);
    std::vector<std::pair<int, std::vector<int32_t>>> order;
    for (const LoggedRequest& e : body.Executes()) {
      if ((e.group == 2 && e.code == 3) || (e.group == 16 && e.code == 5)) order.emplace_back(e.group, e.words);
    }
    EXPECT_EQ(order, (std::vector<std::pair<int, std::vector<int32_t>>>{{2, {0}}, {16, {2}}}));
    ASSERT_TRUE(Until([&] { return view.bufferNumber() == 0; }));
    EXPECT_EQ(body.ImageBufferFlags(), 1u);
  }, 1);
  wc->ManualWhiteBalance();
  EXPECT_EQ(body.ImageBufferFlags(), 0u) << "the measurement shot is deleted at the close";
  EXPECT_FALSE(wc->isManualWhiteBalanceOpen());
  EXPECT_TRUE(FileNames(folder_).empty());
  // The next ordinary shot is saved as usual.
  Shoot(*wc, body, 2);
  EXPECT_TRUE(Until([&] { return FileNames(folder_).size() == 1; }));
}

// A bulb opening that failed leaves the release mark set, which holds the polling thread's
// read; the measurement release waits a few seconds for that read, then releases, and the
// shot still reaches the dialog.
TEST_F(ManualWhiteBalanceDialog, AReleaseMarkLeftSetDoesNotHoldTheMeasurementRelease) {
  auto wc = PlugInManualWhiteBalance();
  CameraBody& body = *bodies_.back();
  body.SetErrorStatus(16, 13, camerasim::kStatusBadValue, 1);
  wc->_DoBubleReleasON();
  ui::PumpEvents(0.5);  // the next read waits on the mark
  auto fired = std::make_shared<bool>(false);
  auto watchdog = apptest::ModalWatchdog(40, fired);
  apptest::InsideModal([&] {
    ManualWhiteBalanceWindow& window = wc->manualWhiteBalanceWindow();
    window.btn01->PerformClick();
    EXPECT_TRUE(Until([&] { return window.manualWhiteBalanceImageView->bufferNumber() == 0; }));
  }, 1);
  wc->ManualWhiteBalance();
  watchdog->Invalidate();
  EXPECT_FALSE(*fired);
  EXPECT_EQ(body.ImageBufferFlags(), 0u);
}

// A body removed while the measuring alert is up ends the alert and then the dialog; the
// controller's other cameras work on.
TEST_F(ManualWhiteBalanceDialog, ABodyRemovedDuringTheAlertEndsTheDialog) {
  auto other = Plug(Model::Z63R, 5, 2);
  auto wc = PlugInManualWhiteBalance();
  CameraBody& body = *bodies_.back();
  apptest::InsideModal([&] {
    ManualWhiteBalanceWindow& window = wc->manualWhiteBalanceWindow();
    window.btn01->PerformClick();
    ASSERT_TRUE(Until([&] { return window.manualWhiteBalanceImageView->bufferNumber() == 0; }));
    responder_.AddAlertAnswer(ui::kModalWaitForAbort);
    responder_.SetOnAlert([&](const ui::AlertSpec& alert) {
      if (alert.message == ui::LocalizedString("IDS_SUCCESS_MWB")) ui::PostToMain([&] { body.Remove(); });
    });
    window.btn03->PerformClick();
  }, -1);
  auto fired = std::make_shared<bool>(false);
  auto watchdog = apptest::ModalWatchdog(8, fired);
  wc->ManualWhiteBalance();
  watchdog->Invalidate();
  responder_.SetOnAlert(nullptr);
  EXPECT_FALSE(*fired) << "the dialog stayed modal after its camera had gone";
  EXPECT_FALSE(wc->IsCameraConnected());
  EXPECT_FALSE(wc->manualWhiteBalanceWindow().IsVisible());
  EXPECT_EQ(ui::Application::Shared()->ModalDepth(), 0);
  EXPECT_TRUE(Until([&] { return other->mainWindow()->saveModeButton->IsEnabled(); }));
}

}  // namespace
