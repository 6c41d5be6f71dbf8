// The menu bar: enabling and marks for the current camera before a menu opens, the
// camera-change submenu, the display commands and the arrangement of the main windows.
#include <cstddef>

#include "CMenu.h"
#include "CMenuItem.h"
#include "MainWindow.h"
#include "ShotTestFixture.h"
#include "UiApplication.h"
#include "UiMenu.h"

namespace {

using namespace shottest;
using camerasim::CameraBody;
using camerasim::Model;

using Menus = SaveShots;

// Turns a field's byte offset into an index counted in 32-bit words, the form in which
// SetInternalInformationWord takes its position: a field 12 bytes into the struct gives word 3.
// The division rounds down, so the macro fits only fields that start on a four-byte boundary.
#define WORD617(field) static_cast<int>(offsetof(SInternalInfo617, field) / sizeof(int32_t))
#define WORD638(field) static_cast<int>(offsetof(SInternalInfo638, field) / sizeof(int32_t))

// Opens the menus as the user would: each passes through the status update.
void OpenMenus(TavrinController& c) {
  // The application menu and the fifth menu are not updated here, so a check on an item of theirs
  // would need its own Update. Tests call this again after each change whose marks they read,
  // because a mark belongs to the last update.
  for (CMenu* m : {c.fileMenu, c.displayMenu, c.cameraMenu, c.toolMenu}) m->Update();
}

// The pump gives the window change 20 ms to be handled before it is read back. The result says
// whether the application now agrees, so callers assert it: menu commands act on the camera whose
// main window is current, and a test that went on without it could check the wrong camera.
bool Main(WindowsController& wc) {
  wc.makeMainWindow();
  ui::PumpEvents(0.02);
  return ui::Application::Shared()->MainWindow() == wc.mainWindow();
}

TEST_F(Menus, TitlesAndPicturesAreSetAtStart) {
  TavrinController& c = *controller_;
  ASSERT_NE(c.fileMenu, nullptr);
  EXPECT_EQ(c.fileMenu->Title(), ui::LocalizedString("IDS_MENU_FILE"));
  EXPECT_EQ(c.release_->Title(), ui::LocalizedString("IDS_CAMERA_RELEASE"));
  EXPECT_EQ(c.quitItem->Title(), "Quit VELMOR Tavrin 3");
  EXPECT_EQ(c.hideItem->Title(), "Hide VELMOR Tavrin 3");
  EXPECT_FALSE(c.release_->GetImage().IsNull());
  EXPECT_TRUE(c.release_->GetImage().SameAs(ui::Image::Named("B1001", "png")));
  EXPECT_TRUE(c.customFunction_->GetImage().SameAs(ui::Image::Named("A1009", "png")));
  EXPECT_TRUE(c.conditionPanel_->GetImage().IsNull());
  EXPECT_EQ(ui::Application::Shared()->MainMenu()->NumberOfItems(), 6);  // app and five menus
}

TEST_F(Menus, NoCameraLeavesOnlyTheIntervalTimerEnabled) {
  TavrinController& c = *controller_;
  // Enabled by hand so that the last check means something: if the update touched this item
  // without a camera, the state set here would be lost.
  c.showFinderDetailedInformation_->setEnabled(true);
  OpenMenus(c);
  for (CMenuItem* item : {c.singleMode_, c.bufferMode_, c.autoMode_, c.disconnect_, c.conditionPanel_,
                          c.release_, c.bubleTimerDialog_, c.releaseInterlockingMovement_, c.AFPractice_,
                          c.manualWhiteBalance_, c.BodyNumberSettingDialog}) {
    EXPECT_FALSE(item->IsEnabled()) << item->Title();
  }
  EXPECT_TRUE(c.intervalTimerDialog_->IsEnabled());
  c.intervalTimerDialog_->Perform();  // does nothing without a camera
  // The item stays enabled without a camera, so the command itself must cope with having none; a
  // count still at 0 shows that it started no timed capture.
  EXPECT_EQ(s_timerCapture.load(), 0);
  EXPECT_TRUE(c.showFinderDetailedInformation_->IsEnabled());  // the display menu keeps its state
}

TEST_F(Menus, EnablingAndMarksFollowTheCurrentCamera) {
  TavrinController& c = *controller_;
  auto first = Plug(Model::Z41R, 1, 0);
  // Plug appends to bodies_, so the body just plugged is the last one. The reference is to the
  // body itself and not to the slot in the container, so it still names the first camera after the
  // second is plugged below.
  CameraBody& body = *bodies_.back();
  ASSERT_TRUE(Main(*first));
  OpenMenus(c);
  EXPECT_FALSE(c.disconnect_->IsEnabled()) << "one camera";
  EXPECT_TRUE(c.release_->IsEnabled());
  EXPECT_TRUE(c.intervalTimerDialog_->IsEnabled());
  EXPECT_FALSE(c.bubleTimerDialog_->IsEnabled());
  EXPECT_FALSE(c.manualWhiteBalance_->IsEnabled());
  EXPECT_EQ(c.singleMode_->Mark(), ui::MenuMark::kCircle);
  EXPECT_EQ(c.bufferMode_->Mark(), ui::MenuMark::kNone);

  struct ModeCase {
    int32_t mode;
    CMenuItem* circled;
  };
  // The order 1, 2, 0 makes each step a real change, since singleMode_ is already circled at the
  // start. Beginning with 0 would pass even if setSaveMode had no effect.
  for (const ModeCase m : {ModeCase{1, c.bufferMode_}, ModeCase{2, c.autoMode_}, ModeCase{0, c.singleMode_}}) {
    ASSERT_TRUE(first->setSaveMode(m.mode));
    OpenMenus(c);
    // All three items are checked for each mode, so a circle left behind on the previous item
    // fails as surely as a missing one.
    for (CMenuItem* item : {c.singleMode_, c.bufferMode_, c.autoMode_}) {
      EXPECT_EQ(item->Mark(), item == m.circled ? ui::MenuMark::kCircle : ui::MenuMark::kNone) << m.mode;
    }
  }

  // Bulb: the bulb timer instead of the interval timer. White balance 9: manual white balance.
  ASSERT_TRUE(body.SetInternalInformationWord(WORD617(modeSettingInfo.curExposureMode), 7));
  ASSERT_TRUE(body.SetInternalInformationWord(WORD617(modeSettingInfo.whiteBalanceMode), 9));
  // The words are written into the body, and the controller learns of them only when it next reads
  // its status. Updating the menus before both values have arrived would test the old state.
  ASSERT_TRUE(Until([&] { return first->isBubleMode() && first->WhiteBalanceMode() == 9; }));
  OpenMenus(c);
  EXPECT_TRUE(c.bubleTimerDialog_->IsEnabled());
  EXPECT_FALSE(c.intervalTimerDialog_->IsEnabled());
  EXPECT_TRUE(c.manualWhiteBalance_->IsEnabled());
  // Leaving exposure mode 7 must swap the two timers back, which shows that the items follow the
  // mode in both directions and are not just switched once.
  ASSERT_TRUE(body.SetInternalInformationWord(WORD617(modeSettingInfo.curExposureMode), 2));
  ASSERT_TRUE(Until([&] { return !first->isBubleMode(); }));
  OpenMenus(c);
  EXPECT_FALSE(c.bubleTimerDialog_->IsEnabled());
  EXPECT_TRUE(c.intervalTimerDialog_->IsEnabled());

  // Linked release and the tool bar marks.
  c.releaseInterlockingMovement_->Perform();
  OpenMenus(c);
  EXPECT_EQ(c.releaseInterlockingMovement_->Mark(), ui::MenuMark::kCheck);
  EXPECT_EQ(c.toolBar_->Mark(), ui::MenuMark::kCheck);
  c.toolBar_->Perform();
  OpenMenus(c);
  EXPECT_EQ(c.toolBar_->Mark(), ui::MenuMark::kNone);
  c.toolBar_->Perform();

  auto second = Plug(Model::Z63R, 2, 2);
  // Plugging a camera can change which window is main, so the first is made main again. The only
  // difference from the earlier checks is then the number of cameras, which is what enables
  // disconnect_.
  ASSERT_TRUE(Main(*first));
  OpenMenus(c);
  EXPECT_TRUE(c.disconnect_->IsEnabled()) << "two cameras";
}

TEST_F(Menus, TheCameraChangeSubmenuIsSortedAndTicksTheMainCamera) {
  TavrinController& c = *controller_;
  // Camera 3 is plugged before camera 1, so an unsorted submenu would list them the other way
  // round and fail. The titles carry the body number in two digits, then the model: number 1 gives
  // "#01 Z41R".
  auto three = Plug(Model::Z63R, 3, 2);
  auto one = Plug(Model::Z41R, 1, 2);
  ASSERT_TRUE(Main(*three));
  OpenMenus(c);
  // The reference is kept across the second OpenMenus, so the update has to work on this same
  // submenu object. The items are looked up afresh for each check, because an update may replace
  // them.
  ui::Menu& sub = *c.bodyChangePanel->Submenu();
  ASSERT_EQ(sub.NumberOfItems(), 2);
  EXPECT_EQ(sub.ItemAtIndex(0)->Title(), "#01 Z41R");
  EXPECT_EQ(sub.ItemAtIndex(1)->Title(), "#03 Z63R");
  EXPECT_EQ(sub.ItemAtIndex(0)->Mark(), ui::MenuMark::kNone);
  EXPECT_EQ(sub.ItemAtIndex(1)->Mark(), ui::MenuMark::kCheck);
  // Choosing camera 1 makes its main window the main window.
  ASSERT_TRUE(sub.ItemAtIndex(0)->Perform());
  // The window change is handled in the event loop, so the current controller is asked for only
  // after the loop has turned.
  ui::PumpEvents(0.02);
  EXPECT_EQ(c.getCurrentMainWindowController(), one.get());
  OpenMenus(c);
  EXPECT_EQ(sub.ItemAtIndex(0)->Mark(), ui::MenuMark::kCheck);
  EXPECT_EQ(sub.ItemAtIndex(1)->Mark(), ui::MenuMark::kNone);
}

TEST_F(Menus, SimpleFinderInformationClosesTheSeparateScreen) {
  TavrinController& c = *controller_;
  auto wc = Plug(Model::Z41R, 1, 2);
  ASSERT_TRUE(Main(*wc));
  c.SeparationOfScreen_->Perform();
  ASSERT_NE(wc->screenWindow(), nullptr);
  EXPECT_TRUE(wc->screenWindow()->IsVisible());
  EXPECT_TRUE(wc->isSeparationOfScreen());
  EXPECT_FALSE(wc->mainWindow()->isFinderPreview());
  // The command before has opened a second window. The main window is made main again so that the
  // next command finds this camera as the current one.
  ASSERT_TRUE(Main(*wc));
  c.showFinderSimpleInformation_->Perform();
  // Closing only hides the window: the object is still there and can be asked whether it is
  // visible.
  EXPECT_FALSE(wc->screenWindow()->IsVisible());
  // Checked before OpenMenus on purpose: the command itself disables the item and takes its action
  // away, without waiting for the next status update. The detailed command below gives the item
  // back in the same direct way.
  EXPECT_FALSE(c.SeparationOfScreen_->IsEnabled());
  EXPECT_FALSE(c.SeparationOfScreen_->HasAction());
  OpenMenus(c);
  EXPECT_EQ(c.showFinderSimpleInformation_->Mark(), ui::MenuMark::kCircle);
  EXPECT_EQ(c.showFinderDetailedInformation_->Mark(), ui::MenuMark::kNone);
  c.showFinderDetailedInformation_->Perform();
  EXPECT_TRUE(c.SeparationOfScreen_->IsEnabled());
  EXPECT_TRUE(wc->mainWindow()->isFinderPreview());
}

// The camera leaves while a menu command waits for the user (the save-mode change asks
// before kept shots go): the command ends on a live controller, the shots stay in the
// body, and the menus then act on the remaining camera.
TEST_F(Menus, ACameraRemovedInTheMiddleOfAMenuCommand) {
  TavrinController& c = *controller_;
  auto other = Plug(Model::Z63R, 2, 2);
  auto wc = Plug(Model::Z41R, 1, 1);
  CameraBody& body = *bodies_.back();
  Shoot(*wc, body, 2);
  // The shot has to be known to the controller before the mode is changed; with nothing kept in
  // the buffer there would be no question, and the handler below would not get its chance to
  // remove the camera.
  ASSERT_TRUE(Until([&] { return wc->IsImageBuffer() != 0; }));
  ASSERT_TRUE(Main(*wc));
  // The handler runs inside the menu command, while the question is open. Waiting there until one
  // controller is left makes sure that the camera is gone before the command continues. It
  // captures locals by reference, so it is cleared as soon as the command has returned.
  responder_.SetOnAlert([&](const ui::AlertSpec& alert) {
    // With two bodies the question names the one whose shots would go.
    if (alert.message != ui::FormatText(ui::LocalizedString("IDS_ASK_DELETE_BUFFER_OF"), {1})) return;
    body.Remove();
    apptest::Until([&] { return c.windowsControllersCount() == 1; });
  });
  std::weak_ptr<WindowsController> weak = wc;
  // The test gives up its own reference. Otherwise it would keep the controller alive itself, and
  // the command could not show that it holds on to the controller for as long as it needs it.
  wc.reset();
  OpenMenus(c);
  ASSERT_TRUE(c.autoMode_->Perform());
  responder_.SetOnAlert({});
  EXPECT_EQ(c.windowsControllersCount(), 1);
  EXPECT_EQ(body.ImageBufferFlags(), 1u) << "the kept shot is not lost";
  // Lets work that the removal has queued on the main loop run before the menus are opened for the
  // other camera.
  ui::PumpEvents(0.1);
  ASSERT_TRUE(Main(*other));
  OpenMenus(c);
  EXPECT_TRUE(c.release_->IsEnabled());
  EXPECT_EQ(c.bodyChangePanel->Submenu()->NumberOfItems(), 1);
}

TEST(MenuArrangement, RowsFillFromTheRightEdge) {
  struct Case {
    const char* name;
    std::vector<double> widths;
    std::vector<std::pair<double, double>> topLeft;
  };
  // Each window goes to the left of the one before, and a new row starts 40 lower when its left
  // edge would not stay above 0. Three of 500 on 1280: 1280 - 500 = 780, then 280, then -220, so
  // the third starts again at 780, 860. Two of 640 fit exactly, but the second would land on 0 and
  // so wraps as well. The first window takes the top row even when it is too wide: 1280 - 1300 =
  // -20.
  const Case cases[] = {
      {"three of 500", {500, 500, 500}, {{780, 900}, {280, 900}, {780, 860}}},
      {"one wider than the screen", {500, 1400, 500}, {{780, 900}, {-120, 860}, {780, 820}}},
      {"wide first", {1300, 500}, {{-20, 900}, {780, 860}}},
      {"exactly fitting", {640, 640, 300}, {{640, 900}, {640, 860}, {340, 860}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto points = TavrinController::ArrangedTopLeftPoints(c.widths, 1280, 900);
    ASSERT_EQ(points.size(), c.topLeft.size());
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(points[i].x, c.topLeft[i].first) << i;
      EXPECT_EQ(points[i].y, c.topLeft[i].second) << i;
    }
  }
}

TEST_F(Menus, ArrangementMovesTheMainWindowsAndIsStored) {
  TavrinController& c = *controller_;
  auto a = Plug(Model::Z41R, 1, 2);
  auto b = Plug(Model::Z63R, 2, 2);
  ASSERT_TRUE(Main(*a));
  const bool before = c.liningUpOfWindowFlag();
  c.LiningUpOfWindow_->Perform();
  EXPECT_NE(c.liningUpOfWindowFlag(), before);
  EXPECT_EQ(TavrinController::GetIntValuePreferenceValueOfKey("LiningUpOfWindowFlag"), before ? 0 : 1);
  // The flag may start either way, so the first Perform can have switched the arrangement off. In
  // that case a second one switches it on, and the positions below are checked with it on from
  // both starting states.
  if (!c.liningUpOfWindowFlag()) c.LiningUpOfWindow_->Perform();
  const auto [W, H] = TavrinController::GetScreenSize();
  // The real widths and screen size go through the same function that the table test checks, in
  // plug order, so the expected points hold for whatever screen the test runs on.
  const auto points = TavrinController::ArrangedTopLeftPoints(
      {a->mainWindow()->Frame().width, b->mainWindow()->Frame().width}, W, H);
  for (size_t i = 0; i < 2; ++i) {
    const ui::Rect f = (i == 0 ? a : b)->mainWindow()->Frame();
    EXPECT_EQ(f.x, points[i].x) << i;
    // The points are top-left corners while a frame's y is its lower edge, so the top is compared
    // through MaxY.
    EXPECT_EQ(f.MaxY(), points[i].y) << i;
  }
  EXPECT_TRUE(a->LiningUpOfWindowFlag());
  OpenMenus(c);
  EXPECT_EQ(c.LiningUpOfWindow_->Mark(), ui::MenuMark::kCheck);
}

}  // namespace
