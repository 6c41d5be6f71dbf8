// The cameras' windows as the user works with them: the window the user works in chooses
// the camera of the menus, a closed main window comes back, new windows cascade on the
// screen, their places are kept per body number, and arranging keeps every window on it.
#include <fstream>
#include <iterator>
#include <sstream>

#include "CMenu.h"
#include "CMenuItem.h"
#include "MainWindow.h"
#include "ShotTestFixture.h"
#include "UiApplication.h"
#include "UiMenu.h"
#include "UiTesting.h"
#include "WindowPlacement.h"

namespace {

using camerasim::Model;
using FrameKind = WindowsController::WindowKind;

std::string Text(const char* key) { return ui::LocalizedString(key); }

bool SameWindowPlace(const ui::Window& a, const ui::Window& b) {
  return a.Frame().x == b.Frame().x && a.Frame().y == b.Frame().y;
}

class CameraWindows : public shottest::SaveShots {
 protected:
  void SetUp() override {
    // No window of an earlier case keeps its place here.
    for (int32_t n = 1; n <= 9; ++n) {
      for (FrameKind kind : {FrameKind::kMain, FrameKind::kCaptureCondition, FrameKind::kBuffer, FrameKind::kScreen}) {
        ui::UserDefaults::Standard().RemoveObject(ui::Window::FrameDefaultsKey(WindowsController::WindowFrameName(kind, n)));
      }
    }
    SaveShots::SetUp();
  }

  static ui::Size Screen() { return ui::FirstDisplaySize(); }

  static void SaveScreen(const std::string& name) {
    EXPECT_TRUE(uitesting::SaveScreenPng(apptest::ScreenshotFolder() + "/camera_windows_" + name + ".png")) << name;
  }

  // The camera's windows that are on screen.
  static std::vector<ui::Window*> Shown(const WindowsController& wc) {
    std::vector<ui::Window*> out;
    for (ui::Window* w : {static_cast<ui::Window*>(wc.mainWindow()), wc.captureConditionWindow(), wc.bufferWindow(),
                          wc.screenWindow()}) {
      if (w != nullptr && w->IsVisible()) out.push_back(w);
    }
    return out;
  }

  // The item of the display menu's window list, once the menu has opened.
  CMenuItem* ListItem(const WindowsController& wc, const char* windowKey) {
    controller_->displayMenu->Update();
    char camera[32];
    std::snprintf(camera, sizeof camera, "#%02d %s", static_cast<int>(wc.usb_ID()), wc.cameraModelName().c_str());
    return static_cast<CMenuItem*>(controller_->displayMenu->ItemWithTitle(
        ui::FormatText(Text("IDS_DISP_WINDOW_OF"), {std::string(camera), Text(windowKey)})));
  }
};

// File > Save automatically chosen in #7's window reached #8, the body opened last.
TEST_F(CameraWindows, TheWindowTheUserWorksInChoosesTheCameraOfTheMenus) {
  TavrinController& c = *controller_;
  auto seven = Plug(Model::Z63R, 7, 0);
  auto eight = Plug(Model::Z41R, 8, 0);
  ASSERT_EQ(c.getCurrentMainWindowController(), eight.get());

  // The user clicks #7's main window, then chooses from its menu bar.
  ASSERT_TRUE(uitesting::ActivateWindow(*seven->mainWindow()));
  EXPECT_EQ(c.getCurrentMainWindowController(), seven.get());
  ASSERT_TRUE(uitesting::ChooseFromMenuBar(*seven->mainWindow(), Text("IDS_MENU_FILE"), Text("IDS_FILE_AUTO")));
  EXPECT_EQ(seven->saveMode(), 2);
  EXPECT_EQ(eight->saveMode(), 0);

  // #7 stays the active window; the user goes straight to #8's menu bar: #8 takes the command.
  ASSERT_TRUE(uitesting::ChooseFromMenuBar(*eight->mainWindow(), Text("IDS_MENU_FILE"), Text("IDS_FILE_BUF")));
  EXPECT_EQ(eight->saveMode(), 1);
  EXPECT_EQ(seven->saveMode(), 2);
  ASSERT_TRUE(uitesting::ChooseFromMenuBar(*eight->mainWindow(), Text("IDS_MENU_DISP"), ""));
  EXPECT_EQ(c.getCurrentMainWindowController(), eight.get());
  EXPECT_EQ(ListItem(*eight, "IDS_DISP_BUFFER_WINDOW")->Mark(), ui::MenuMark::kCheck);
  SaveScreen("menu_of_the_window");
  uitesting::CloseMenus();

  // Any window of a camera makes it the current one: #7's capture-condition panel.
  ASSERT_TRUE(uitesting::ActivateWindow(*seven->captureConditionWindow()));
  EXPECT_EQ(c.getCurrentMainWindowController(), seven.get());
  c.statusBar_->Perform();  // from the keyboard: acts on #7
  EXPECT_FALSE(seven->mainWindow()->isStatusBarShow());
  EXPECT_TRUE(eight->mainWindow()->isStatusBarShow());
}

TEST_F(CameraWindows, AClosedMainWindowComesBack) {
  TavrinController& c = *controller_;
  auto one = Plug(Model::Z63R, 1, 0);
  auto two = Plug(Model::Z41R, 2, 0);
  MainWindow& main1 = *one->mainWindow();
  auto closeMain1 = [&] {
    main1.PerformClose();
    ASSERT_FALSE(main1.IsVisible());
    ASSERT_EQ(c.windowsControllersCount(), 2);
  };

  // The display menu lists each body's windows; #1's main window is not ticked once closed.
  closeMain1();
  ASSERT_TRUE(uitesting::ActivateWindow(*two->mainWindow()));
  CMenuItem* item = ListItem(*one, "IDS_DISP_MAIN_WINDOW");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->Mark(), ui::MenuMark::kNone);
  EXPECT_EQ(ListItem(*one, "IDS_DISP_CONTROL")->Mark(), ui::MenuMark::kCheck);
  EXPECT_EQ(ListItem(*two, "IDS_DISP_MAIN_WINDOW")->Mark(), ui::MenuMark::kCheck);
  EXPECT_EQ(ListItem(*two, "IDS_DISP_BUFFER_WINDOW"), nullptr) << "no buffer window outside buffer mode";
  EXPECT_TRUE(c.displayMenu->Snapshot().SavePng(apptest::ScreenshotFolder() + "/camera_windows_display_menu.png"));
  ASSERT_TRUE(item->Perform());
  EXPECT_TRUE(main1.IsVisible());
  EXPECT_EQ(c.getCurrentMainWindowController(), one.get());

  // Display > Main window with the body's panel as the window the user works in.
  closeMain1();
  ASSERT_TRUE(uitesting::ActivateWindow(*one->captureConditionWindow()));
  c.displayMenu->Update();
  EXPECT_TRUE(c.mainWindowItem_->IsEnabled());
  EXPECT_EQ(c.mainWindowItem_->Mark(), ui::MenuMark::kNone);
  ASSERT_TRUE(c.mainWindowItem_->Perform());
  EXPECT_TRUE(main1.IsVisible());
  EXPECT_TRUE(main1.IsMainWindow());
  c.displayMenu->Update();
  EXPECT_EQ(c.mainWindowItem_->Mark(), ui::MenuMark::kCheck);

  // Change camera > #01 brings the window back as the main window.
  closeMain1();
  ASSERT_TRUE(uitesting::ActivateWindow(*two->mainWindow()));
  c.displayMenu->Update();
  ui::Menu& cameras = *c.bodyChangePanel->Submenu();
  ASSERT_EQ(cameras.NumberOfItems(), 2);
  ASSERT_TRUE(cameras.ItemAtIndex(0)->Perform());
  EXPECT_TRUE(main1.IsVisible());
  EXPECT_EQ(c.getCurrentMainWindowController(), one.get());

  // Arranging the windows shows every main window.
  closeMain1();
  ASSERT_FALSE(c.liningUpOfWindowFlag());
  ASSERT_TRUE(c.LiningUpOfWindow_->Perform());
  EXPECT_TRUE(main1.IsVisible());
  SaveScreen("closed_main_window_back");
}

TEST(WindowPlacement, NewWindowsCascadeOnTheScreen) {
  const ui::Size screen{800, 600};
  struct Case {
    const char* name;
    ui::Rect start;
    int slot;
    ui::Point origin;
  };
  const Case cases[] = {
      {"first keeps its place", {120, 200, 300, 200}, 0, {120, 200}},
      {"third two steps on", {120, 200, 300, 200}, 2, {168, 152}},
      {"no room down: up and left", {120, 24, 300, 200}, 2, {96, 48}},
      {"all used: from the start again", {0, 0, 780, 580}, 1, {0, 0}},
      {"a start off the screen is brought on", {700, 500, 300, 200}, 0, {500, 400}},
      {"larger than the screen: top left on it", {-50, 0, 900, 700}, 3, {0, -100}},
  };
  for (const Case& c : cases) {
    const ui::Rect f = placement::Cascaded(c.start, c.slot, screen);
    EXPECT_EQ(f.x, c.origin.x) << c.name;
    EXPECT_EQ(f.y, c.origin.y) << c.name;
    EXPECT_EQ(f.GetSize().width, c.start.width) << c.name;
  }
  // Every slot of a long cascade lies on the screen.
  for (int slot = 0; slot < 60; ++slot) {
    EXPECT_TRUE(placement::IsOnScreen(placement::Cascaded({120, 200, 532, 414}, slot, screen), screen)) << slot;
  }
}

TEST_F(CameraWindows, NewWindowsCascadeInsideTheScreen) {
  std::vector<std::shared_ptr<WindowsController>> wcs;
  for (int32_t n = 1; n <= 3; ++n) wcs.push_back(Plug(n == 2 ? Model::Z41R : Model::Z63R, n, 1));
  SaveScreen("cascade");
  const ui::Size screen = Screen();
  for (size_t i = 0; i < wcs.size(); ++i) {
    for (ui::Window* w : Shown(*wcs[i])) EXPECT_TRUE(placement::IsOnScreen(w->Frame(), screen)) << w->Title();
    for (size_t j = 0; j < i; ++j) {
      EXPECT_FALSE(SameWindowPlace(*wcs[i]->mainWindow(), *wcs[j]->mainWindow())) << i << " " << j;
      EXPECT_FALSE(SameWindowPlace(*wcs[i]->captureConditionWindow(), *wcs[j]->captureConditionWindow())) << i << " " << j;
      EXPECT_FALSE(SameWindowPlace(*wcs[i]->bufferWindow(), *wcs[j]->bufferWindow())) << i << " " << j;
    }
  }
}

TEST_F(CameraWindows, PlacesAreKeptPerBodyNumberAcrossStarts) {
  auto two = Plug(Model::Z41R, 2, 0);
  two->mainWindow()->SetFrameOrigin({40, 60});
  two->captureConditionWindow()->SetFrameOrigin({150, 30});
  const ui::Rect main = two->mainWindow()->Frame();
  const ui::Rect panel = two->captureConditionWindow()->Frame();
  // A body number 3 left a place on a larger display.
  const ui::Rect wide{1900, 1100, main.width, main.height};
  ui::UserDefaults::Standard().SetString(
      ui::Window::FrameDefaultsKey(WindowsController::WindowFrameName(FrameKind::kMain, 3)),
      std::to_string(int(wide.x)) + " " + std::to_string(int(wide.y)) + " " + std::to_string(int(wide.width)) + " " +
          std::to_string(int(wide.height)));

  // Quit and start again with the body and one numbered 3.
  two.reset();
  controller_.reset();
  for (auto& body : bodies_) body->Remove();
  bodies_.clear();
  ui::PumpEvents(0.05);
  ASSERT_TRUE(ui::UserDefaults::Standard().Synchronize());
  std::ifstream file(uitesting::TempFolder() + "/defaults.conf");
  const std::string stored((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(stored.find(ui::Window::FrameDefaultsKey(WindowsController::WindowFrameName(FrameKind::kMain, 2))),
            std::string::npos)
      << "the places are in the preferences file";
  controller_ = std::make_unique<TavrinController>();
  controller_->awakeFromNib();
  controller_->ApplicationDidFinishLaunching();
  auto again = Plug(Model::Z41R, 2, 0);
  auto three = Plug(Model::Z63R, 3, 0);
  EXPECT_EQ(again->mainWindow()->Frame(), main);
  EXPECT_EQ(again->captureConditionWindow()->Frame(), panel);
  const ui::Rect back = three->mainWindow()->Frame();
  EXPECT_TRUE(placement::IsOnScreen(back, Screen())) << back.x << " " << back.y;
  EXPECT_EQ(back.GetSize().width, wide.width);
  SaveScreen("kept_places");
}

// A body given another number keeps its windows where they are, under its new number.
TEST_F(CameraWindows, ANewBodyNumberTakesThePlacesAlong) {
  auto wc = Plug(Model::Z63R, 4, 0);
  wc->mainWindow()->SetFrameOrigin({60, 50});
  const ui::Rect main = wc->mainWindow()->Frame();
  wc->setUSB_ID(5);
  wc->renameWindowTitle();
  wc->mainWindow()->Close();
  EXPECT_EQ(ui::UserDefaults::Standard().StringForKey(
                ui::Window::FrameDefaultsKey(WindowsController::WindowFrameName(FrameKind::kMain, 5))),
            wc->mainWindow()->StringWithSavedFrame());
  wc->mainWindow()->SetFrameOrigin({300, 300});
  wc->showMainWindow();
  EXPECT_EQ(wc->mainWindow()->Frame(), main);
}

TEST_F(CameraWindows, ArrangingKeepsEveryWindowOnScreen) {
  TavrinController& c = *controller_;
  auto one = Plug(Model::Z63R, 1, 1);
  auto two = Plug(Model::Z41R, 2, 1);
  ASSERT_FALSE(c.liningUpOfWindowFlag());
  ASSERT_TRUE(c.LiningUpOfWindow_->Perform());
  ASSERT_TRUE(c.liningUpOfWindowFlag());
  SaveScreen("arranged");
  const ui::Size screen = Screen();
  for (const auto& wc : {one, two}) {
    ASSERT_EQ(Shown(*wc).size(), 3u) << wc->usb_ID();
    for (ui::Window* w : Shown(*wc)) {
      const ui::Rect f = w->Frame();
      EXPECT_TRUE(placement::IsOnScreen(f, screen)) << w->Title() << ": " << f.x << " " << f.y << " " << f.width
                                                    << " " << f.height;
    }
  }
  // Moving a main window afterwards keeps its windows on the screen too.
  one->mainWindow()->SetFrameOrigin({0, 0});
  for (ui::Window* w : Shown(*one)) EXPECT_TRUE(placement::IsOnScreen(w->Frame(), screen)) << w->Title();
}

}  // namespace
