// The main window: save mode through its owner, enabling, showing and hiding the bars and
// the finder preview, the status bar's text, the drawn boxes, and a screenshot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppTestResources.h"
#include "AppTestSupport.h"
#include "CFinderBox.h"
#include "CFinderPreViewBox.h"
#include "CPopUpButtonController.h"
#include "CStatusBarView.h"
#include "CToolBarBox.h"
#include "CWindowBox.h"
#include "CCaptureInfoUtil.h"
#include "MainWindow.h"
#include "UiApplication.h"
#include "UiControls.h"
#include "UiDefaults.h"
#include "UiImage.h"
#include "UiThread.h"

namespace {

class FakeOwner : public MainWindowOwner {
 public:
  bool setSaveMode(int32_t mode) override {
    // The request is recorded before the answer, so a refused mode appears in the list as well.
    asked.push_back(mode);
    return accept;
  }
  void DoLiningUpOfWindow() override { ++linedUp; }
  bool accept = true;
  std::vector<int32_t> asked;
  int linedUp = 0;
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::App();
    // The status bar takes its lens names from what is read here. They stay in memory when the
    // resource folder changes afterwards, as the lens name test shows.
    apptest::ReadBuiltLenzFile();
    apptest::UseSourceResources();
    // Without this, a mode stored by an earlier test would decide how the next window starts.
    ui::UserDefaults::Standard().SetInteger("saveMode", 0);
  }
};

TEST_F(MainWindowTest, StartsWithTheStoredSaveMode) {
  ui::UserDefaults::Standard().SetInteger("saveMode", 2);
  MainWindow window(nullptr, nullptr);
  window.awakeFromNib();
  EXPECT_EQ(window.saveMode(), 2);
  // Item 0 of the pop-up is its title, so a mode sits at its value plus one: mode 2 is item 3, and
  // three modes make four items.
  EXPECT_EQ(window.saveModeButtonCont().shownIndex(), 3);
  EXPECT_TRUE(window.saveModeButton->FaceImage().SameAs(ui::Image::Named("A2003", "ico")));
  EXPECT_EQ(window.saveModeButton->NumberOfItems(), 4);
}

TEST_F(MainWindowTest, SetUpTwiceAndTheStatusViewPlace) {
  MainWindow window(nullptr, nullptr);
  EXPECT_EQ(window.Title(), "VELMOR Tavrin");
  window.awakeFromNib();
  window.awakeFromNib();  // sent again: the modes are not added twice
  EXPECT_EQ(window.saveModeButton->NumberOfItems(), 4);
  EXPECT_EQ(window.AF_Bt->Title(), "AF");
  const ui::Rect place = window.finderStatusLCDView->Frame();
  // Disabled before the swap, so that the new view, enabled or not by itself, has to take over the
  // state of the one it replaces.
  window.setButtonEnabled(false);
  // The window takes ownership of the view and hands back a reference, which stays usable while
  // the view is in the window.
  ui::View& status = window.setFinderStatusView(std::make_unique<ui::View>());
  EXPECT_EQ(window.finderStatusLCDView, &status);
  EXPECT_EQ(status.Frame(), place);
  EXPECT_FALSE(status.IsEnabled());  // it takes the enabling of the place it fills
  EXPECT_EQ(status.Superview(), window.finderBox);
  // The count would be one higher if the replaced view were left underneath the new one.
  EXPECT_EQ(window.finderBox->Subviews().size(), 2u);
  // The enabling must reach the new view, so the window has to work through the updated
  // finderStatusLCDView pointer.
  window.setButtonEnabled(true);
  EXPECT_TRUE(status.IsEnabled());
}

TEST_F(MainWindowTest, SaveModeChosenOnThePopUpAsksTheOwner) {
  FakeOwner owner;
  MainWindow window(nullptr, &owner);
  window.awakeFromNib();
  ASSERT_TRUE(window.saveModeButton->ChooseItemAtIndex(3));
  // Item 3 is asked for as mode 3 - 1 = 2; the owner sees the mode, not the item index.
  EXPECT_EQ(owner.asked, std::vector<int32_t>{2});
  EXPECT_EQ(window.saveMode(), 2);
  EXPECT_TRUE(window.saveModeButton->FaceImage().SameAs(ui::Image::Named("A2003", "ico")));

  owner.accept = false;  // the user kept the images in the buffer
  // The pop-up has already moved to item 2 when the owner refuses mode 1. The window then has to
  // put the face and the selected value back to mode 2, or the button would show a mode that is
  // not in force.
  ASSERT_TRUE(window.saveModeButton->ChooseItemAtIndex(2));
  EXPECT_EQ(owner.asked.back(), 1);
  EXPECT_EQ(window.saveMode(), 2);
  EXPECT_TRUE(window.saveModeButton->FaceImage().SameAs(ui::Image::Named("A2003", "ico")));
  EXPECT_EQ(window.saveModeButtonCont().selectedValue(), 2);
}

// The pop-up's title item is no save mode: the user cannot pick it, and a stored value that
// is no save mode starts the window in single save mode.
TEST_F(MainWindowTest, OnlyTheThreeSaveModesCanBeChosenOrRead) {
  FakeOwner owner;
  MainWindow window(nullptr, &owner);
  window.awakeFromNib();
  EXPECT_FALSE(window.saveModeButton->ChooseItemAtIndex(0));
  // Enabling all items must still leave the title out, or it could be chosen as mode 0 - 1 = -1.
  window.saveModeButtonCont().setAllItemEnabled(true);
  EXPECT_FALSE(window.saveModeButton->ChooseItemAtIndex(0));
  EXPECT_TRUE(owner.asked.empty());
  EXPECT_EQ(window.saveMode(), 0);
  // -1 and 3 lie just outside the valid modes 0 to 2, and 7 lies well beyond them.
  for (const int32_t stored : {-1, 3, 7}) {
    SCOPED_TRACE(stored);
    ui::UserDefaults::Standard().SetInteger("saveMode", stored);
    // Sending awakeFromNib() again makes the same window read the stored value afresh.
    window.awakeFromNib();
    EXPECT_EQ(window.saveMode(), 0);
    EXPECT_EQ(window.saveModeButtonCont().shownIndex(), 1);
  }
}

TEST_F(MainWindowTest, SetSaveModeStoresTheDefault) {
  MainWindow window(nullptr, nullptr);
  window.awakeFromNib();
  // Called on the window itself, this takes effect with no owner present and updates the mode, the
  // stored default and the button's face together.
  window.setSaveMode(1);
  EXPECT_EQ(window.saveMode(), 1);
  EXPECT_EQ(ui::UserDefaults::Standard().IntegerForKey("saveMode"), 1);
  EXPECT_TRUE(window.saveModeButton->FaceImage().SameAs(ui::Image::Named("A2002", "ico")));
}

// The groups nest: setCommandEnabled() covers the six command controls, setButtonEnabled() reaches
// the release button and the status view as well, and the option and help buttons stay usable
// throughout. The order of the calls matters, as each step builds on the state left by the one
// before.
TEST_F(MainWindowTest, EnablingGroups) {
  MainWindow window(nullptr, nullptr);
  window.awakeFromNib();
  std::vector<ui::View*> commands = {window.saveModeButton, window.AF_Bt, window.AEL_Bt,
                                     window.Green_Bt, window.DetailSetting_Bt, window.customFunc_Bt};
  window.setCommandEnabled(false);
  for (ui::View* v : commands) EXPECT_FALSE(v->IsEnabled());
  EXPECT_TRUE(window.ReleaseRendo_Bt->IsEnabled());
  EXPECT_TRUE(window.finderStatusLCDView->IsEnabled());

  window.setButtonEnabled(false);
  EXPECT_FALSE(window.ReleaseRendo_Bt->IsEnabled());
  EXPECT_FALSE(window.finderStatusLCDView->IsEnabled());
  EXPECT_TRUE(window.option_Bt->IsEnabled());
  EXPECT_TRUE(window.help_Bt->IsEnabled());

  // One call brings back what the two separate calls above switched off.
  window.setEnabled(true);
  for (ui::View* v : commands) EXPECT_TRUE(v->IsEnabled());
  // Only AF and AEL depend on this switch; Green_Bt stands for the commands it must leave alone.
  window.setDrawplateUsing(false);
  EXPECT_FALSE(window.AF_Bt->IsEnabled());
  EXPECT_FALSE(window.AEL_Bt->IsEnabled());
  EXPECT_TRUE(window.Green_Bt->IsEnabled());
}

TEST_F(MainWindowTest, StatusBarTogglesAtTheTopKeepingTheCorner) {
  MainWindow window(nullptr, nullptr);
  window.awakeFromNib();
  window.OrderFront();
  const ui::Rect frame = window.Frame();
  const ui::Rect finder = window.finderBox->Frame();
  const ui::Rect tools = window.toolBarBox->Frame();
  // The height comes from the view itself, read while the bar is still shown, so the test holds no
  // number of its own for it.
  const double bar = window.statusBarView->Frame().height;

  window.statusBar();
  EXPECT_FALSE(window.isStatusBarShow());
  EXPECT_EQ(window.Frame().x, frame.x);
  EXPECT_EQ(window.Frame().y, frame.y);
  EXPECT_EQ(window.Frame().height, frame.height - bar);
  // Both boxes move by the same amount as the window shrinks, which keeps the distance between
  // them.
  EXPECT_EQ(window.finderBox->Frame().y, finder.y - bar);
  EXPECT_EQ(window.toolBarBox->Frame().y, tools.y - bar);

  window.statusBar();
  EXPECT_TRUE(window.isStatusBarShow());
  // Compared with the frames saved at the start, so an offset that is not fully undone shows up
  // here.
  EXPECT_EQ(window.Frame(), frame);
  EXPECT_EQ(window.finderBox->Frame(), finder);
  EXPECT_EQ(window.toolBarBox->Frame(), tools);
  window.Close();
}

TEST_F(MainWindowTest, ToolBarAndPreviewToggle) {
  MainWindow window(nullptr, nullptr);
  window.awakeFromNib();
  window.OrderFront();
  const ui::Rect frame = window.Frame();
  const ui::Rect finder = window.finderBox->Frame();
  const ui::Rect tools = window.toolBarBox->Frame();

  window.toolBar();
  EXPECT_FALSE(window.isToolBarShow());
  EXPECT_EQ(window.Frame().height, frame.height - MainWindow::kToolBarHeight);
  window.toolBar();
  EXPECT_TRUE(window.isToolBarShow());
  EXPECT_EQ(window.Frame(), frame);

  window.hideFinderPreview();
  EXPECT_FALSE(window.isFinderPreview());
  EXPECT_EQ(window.Frame().height, frame.height - MainWindow::kPreviewHeight);
  EXPECT_EQ(window.Frame().y, frame.y);
  // The preview's height comes out of the finder box itself, whose y stays, while the tool bar box
  // above it comes down by the same amount.
  EXPECT_EQ(window.finderBox->Frame().height, finder.height - MainWindow::kPreviewHeight);
  EXPECT_EQ(window.finderBox->Frame().y, finder.y);
  EXPECT_EQ(window.toolBarBox->Frame().y, tools.y - MainWindow::kPreviewHeight);
  const ui::Rect hidden = window.Frame();
  // Unlike toolBar() and statusBar(), which toggle, the hide and show calls name the state they
  // want. Repeating one must not take off or add the height a second time.
  window.hideFinderPreview();  // hidden already: nothing changes
  EXPECT_EQ(window.Frame(), hidden);
  window.showFinderPreview();
  EXPECT_EQ(window.Frame(), frame);
  EXPECT_EQ(window.finderBox->Frame(), finder);
  EXPECT_EQ(window.toolBarBox->Frame(), tools);
  window.showFinderPreview();
  EXPECT_EQ(window.Frame(), frame);

  const ui::Rect sheet = window.windowWillPositionSheet();
  // The sheet's place is derived from the preview box, 150 above its y, so it follows that box
  // when the layout changes.
  EXPECT_EQ(sheet.y, window.finderPreViewBox->Frame().y + 150);
  window.Close();
}

TEST_F(MainWindowTest, MovingTheWindowLinesUpTheOthers) {
  FakeOwner owner;
  MainWindow window(nullptr, &owner);
  window.awakeFromNib();
  // Calls the move handler directly, so no real window movement is needed.
  window.WindowDidMove();
  EXPECT_EQ(owner.linedUp, 1);
}

struct StatusTextCase {
  const char* name;
  std::string camera;
  // Kind and number are used only when no file is being saved; the "Saving" row fills them without
  // effect.
  int32_t kind;
  int32_t number;
  const char* saving;  // null: no file being saved
  std::string text;
};

class StatusBarTextTest : public MainWindowTest, public ::testing::WithParamInterface<StatusTextCase> {};

TEST_P(StatusBarTextTest, ShowsCameraAndLensOrTheFile) {
  const StatusTextCase& c = GetParam();
  CStatusBarView bar({0, 0, 300, 26});
  bar.setCameraName(c.camera);
  // Only one of the two is called, because a lens update after the file name would replace it.
  if (c.saving) bar.setSaveFileName(c.saving);
  else bar.setLensKind(c.kind, c.number);
  EXPECT_EQ(bar.Text(), c.text);
}

// A kind or number without a lens gives the dashes, including 13 and -1, which must not be used to
// index the names. An empty camera name drops the colon with it, so the text starts at the lens.
INSTANTIATE_TEST_SUITE_P(
    Texts, StatusBarTextTest,
    ::testing::Values(StatusTextCase{"CameraAndLens", "Z63R", 1, 3, nullptr, "Z63R:VELMOR VL 50mm F1.4"},
                      StatusTextCase{"NoCameraNoColon", "", 2, 2, nullptr, "VELMOR VZ 24-70mm F2.8"},
                      StatusTextCase{"UnknownLens", "Z41R", 1, 200, nullptr, "Z41R:-- -- --"},
                      StatusTextCase{"KindOutOfRange", "Z41R", 13, 1, nullptr, "Z41R:-- -- --"},
                      StatusTextCase{"NegativeNumber", "Z41R", 1, -1, nullptr, "Z41R:-- -- --"},
                      StatusTextCase{"Saving", "Z63R", 1, 3, "01_FOTQ0001.jpg", "01_FOTQ0001.jpg"}),
    [](const ::testing::TestParamInfo<StatusTextCase>& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, TheNextLensUpdateEndsTheFileName) {
  CStatusBarView bar({0, 0, 300, 26});
  bar.setCameraName("Z63R");
  bar.setSaveFileName("FOTQ0002.VRW");
  EXPECT_EQ(bar.Text(), "FOTQ0002.VRW");
  // The camera name is not set again: the bar has kept it while the file name covered the whole
  // text.
  bar.setLensKind(1, 1);
  EXPECT_EQ(bar.Text(), "Z63R:VELMOR VL 28mm F2.8");
}

// The status bar names the lens from the scrambled resource the build writes; a missing
// resource leaves the names read before.
TEST_F(MainWindowTest, LensNamesComeFromTheResourceReadAtLaunch) {
  CStatusBarView bar({0, 0, 300, 26});
  bar.setCameraName("Z41R");
  bar.setLensKind(4, 1);
  // The name holds UTF-8 bytes beyond ASCII, which must reach the text unchanged. The space after
  // the last escape also ends it; a hex digit placed directly there would be read as part of the
  // escape.
  EXPECT_EQ(bar.Text(), "Z41R:VELMOR \xe6\xa8\x99\xe6\xba\x96\xe3\x82\xba\xe3\x83\xbc\xe3\x83\xa0 24-105mm F4");
  EXPECT_TRUE(bar.Snapshot().SavePng(apptest::ScreenshotFolder() + "/tavrin_status_bar_lens.png"));
  bar.setLensKind(1, 9);
  EXPECT_EQ(bar.Text(), "Z41R:-- -- --");
  // The folder stays switched when this test ends; the fixture's SetUp() points it back for the
  // next one.
  ui::SetResourceFolder(apptest::TempFolder());  // no lens resource there
  ReadLenzFile();
  // Reading a folder without the resource must leave the table filled, not empty it.
  EXPECT_EQ(GetLenzname(1, 3), "VELMOR VL 50mm F1.4");
  EXPECT_EQ(GetLenzname(13, 1), "-- -- --");
}

// The colour at the centre of a view, from a snapshot.
ui::Color Centre(const ui::View& view) {
  // The centre comes from the snapshot's own size: a 60 by 60 picture is read at pixel (30, 30).
  const ui::Image shot = view.Snapshot();
  return shot.PixelAt(static_cast<int>(shot.Width() / 2), static_cast<int>(shot.Height() / 2));
}

TEST_F(MainWindowTest, DrawnBoxesPaintTheirGround) {
  ui::Window window({0, 0, 200, 100});
  // The boxes lie side by side without overlapping, so no box can cover the centre of another.
  auto& finder = window.ContentView().Add<CFinderBox>(ui::Rect{0, 0, 60, 60});
  auto& preview = window.ContentView().Add<CFinderPreViewBox>(ui::Rect{60, 0, 60, 60});
  auto& area = window.ContentView().Add<CWindowBox>(ui::Rect{120, 0, 60, 60});
  auto& tools = window.ContentView().Add<CToolBarBox>(ui::Rect{0, 60, 200, 40});
  EXPECT_EQ(Centre(finder), ui::Color::Black());
  EXPECT_EQ(Centre(preview), ui::Color::Black());
  const ui::Color grey = Centre(area);
  EXPECT_NEAR(grey.r, 2.0 / 3, 0.01);
  const ui::Image bar = tools.Snapshot();
  EXPECT_NEAR(bar.PixelAt(100, 20).r, 2.0 / 3, 0.01);  // light grey inside
  // Column 0 at half height meets only the left edge of the outline, away from the corners.
  EXPECT_NEAR(bar.PixelAt(0, 20).r, 1.0 / 3, 0.01);    // dark grey outline
}

// A tool bar that counts its redraws.
class CountingToolBar : public CToolBarBox {
 public:
  using CToolBarBox::CToolBarBox;
  // Counts and then runs the real drawing, so a redraw requested by that drawing would be counted
  // too.
  void DrawRect(ui::DrawContext& context, const ui::Rect& dirty) override {
    ++draws;
    CToolBarBox::DrawRect(context, dirty);
  }
  int draws = 0;
};

TEST_F(MainWindowTest, AToolBarPartlyOutOfSightDoesNotRedrawForEver) {
  ui::Window window({0, 0, 100, 60});
  // The bar is 200 wide in a window of 100, so its right half can never be shown.
  auto& tools = window.ContentView().Add<CountingToolBar>(ui::Rect{0, 0, 200, 40});
  window.OrderFront();
  // Waits for a first draw; otherwise a bar that never drew would pass the limit below.
  EXPECT_TRUE(apptest::Until([&] { return tools.draws > 0; }));
  ui::PumpEvents(0.3);
  // A few ordinary redraws are allowed; a drawing that kept asking for its unseen part would go on
  // counting during the wait.
  EXPECT_LT(tools.draws, 20);
  window.Close();
}

TEST_F(MainWindowTest, Screenshot) {
  MainWindow window(nullptr, nullptr);
  window.awakeFromNib();
  window.SetTitle("#1");
  window.statusBarView->setCameraName("Z63R");
  window.statusBarView->setLensKind(2, 2);
  window.OrderFront();
  window.Display();
  ASSERT_TRUE(window.SaveSnapshotPng(apptest::ScreenshotFolder() + "/app_main_window_layout.png"));
  const ui::Image shot = window.Snapshot();
  // The pixel positions below assume one pixel per unit of layout, so a snapshot of another width
  // ends the test here.
  ASSERT_EQ(shot.Width(), MainWindow::kWidth);
  // The tool bar along the top is grey, the finder area below it black.
  EXPECT_NEAR(shot.PixelAt(5, 2).r, 2.0 / 3, 0.02);
  // Snapshot rows count from the top, so a row 40 beyond the tool bar's height lies in the finder
  // area.
  EXPECT_EQ(shot.PixelAt(5, static_cast<int>(MainWindow::kToolBarHeight + 40)), ui::Color::Black());
  window.Close();
}

}  // namespace
