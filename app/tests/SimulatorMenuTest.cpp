// The program's Simulator menu: plugging and unplugging simulated bodies while the
// application runs, turning their mode dials, its place in the menu bar, and screenshots.
#include "CFinderStatusLCDView.h"
#include "CMenu.h"
#include "CMenuItem.h"
#include "CPopUpButtonController.h"
#include "CaptureConditionWindow.h"
#include "MainWindow.h"
#include "SettingDialogServices.h"
#include "ShotTestFixture.h"
#include "SimulatorMenu.h"
#include "UiControls.h"
#include "UiApplication.h"
#include "UiMenu.h"
#include "UiThread.h"

namespace {

using camerasim::Model;

using SimulatorMenuTest = shottest::SaveShots;

std::vector<std::string> SimItemTitles(const ui::Menu& menu) {
  std::vector<std::string> titles;
  for (int i = 0; i < menu.NumberOfItems(); ++i) {
    const ui::MenuItem* item = menu.ItemAtIndex(i);
    titles.push_back(item->IsSeparator() ? "-" : item->Title());
  }
  return titles;
}

// Chooses the item as the user does; the work runs on the next turns of the loop.
void SimChoose(ui::Menu& menu, const std::string& title) {
  ui::MenuItem* item = menu.ItemWithTitle(title);
  ASSERT_NE(item, nullptr) << title;
  EXPECT_TRUE(item->Perform());
}

std::vector<std::string> SimCameras(const TavrinController& c) {
  std::vector<std::string> names;
  for (const auto& wc : c.windowsControllers()) {
    names.push_back(std::to_string(wc->usb_ID()) + " " + wc->cameraModelName());
  }
  return names;
}

TEST_F(SimulatorMenuTest, PlugsAndUnplugsBodiesWhileTheApplicationRuns) {
  ui::Menu* bar = ui::Application::Shared()->MainMenu();
  ASSERT_NE(bar, nullptr);
  const int menusBefore = bar->NumberOfItems();
  const ui::Menu* help = bar->ItemAtIndex(menusBefore - 1)->Submenu();
  auto start = camerasim::MakeBody(Model::Z63R, 1);
  start->Publish();
  ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 1; }));
  {
    SimulatorMenu simulator({start});
    ASSERT_NE(simulator.menu(), nullptr);
    // Before the help menu, which stays last.
    ASSERT_EQ(bar->NumberOfItems(), menusBefore + 1);
    EXPECT_EQ(bar->ItemAtIndex(menusBefore - 1)->Title(), "Simulator");
    EXPECT_EQ(bar->ItemAtIndex(menusBefore - 1)->Submenu(), simulator.menu());
    EXPECT_EQ(bar->ItemAtIndex(menusBefore)->Submenu(), help);
    ui::Menu& menu = *simulator.menu();
    EXPECT_EQ(SimItemTitles(menu), (std::vector<std::string>{"Plug a Z41R", "Plug a Z63R", "-", "Unplug #01 Z63R", "-",
                                                           "Mode dial of #01 Z63R"}));

    // Plugged bodies take the lowest free body numbers and get their windows.
    SimChoose(menu, "Plug a Z41R");
    ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 2; }));
    SimChoose(menu, "Plug a Z63R");
    ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 3; }));
    EXPECT_EQ(SimCameras(*controller_), (std::vector<std::string>{"1 Z63R", "2 Z41R", "3 Z63R"}));
    menu.Update();  // as before it opens
    EXPECT_EQ(SimItemTitles(menu),
              (std::vector<std::string>{"Plug a Z41R", "Plug a Z63R", "-", "Unplug #01 Z63R", "Unplug #02 Z41R",
                                        "Unplug #03 Z63R", "-", "Mode dial of #01 Z63R", "Mode dial of #02 Z41R",
                                        "Mode dial of #03 Z63R"}));
    std::filesystem::create_directories(apptest::ScreenshotFolder());
    EXPECT_TRUE(menu.Snapshot().SavePng(apptest::ScreenshotFolder() + "/simulator_menu.png"));

    // Unplugging the Z41R leaves the two others working; its number is free again.
    SimChoose(menu, "Unplug #02 Z41R");
    ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 2; }));
    EXPECT_EQ(SimCameras(*controller_), (std::vector<std::string>{"1 Z63R", "3 Z63R"}));
    EXPECT_EQ(SimItemTitles(menu), (std::vector<std::string>{"Plug a Z41R", "Plug a Z63R", "-", "Unplug #01 Z63R",
                                                           "Unplug #03 Z63R", "-", "Mode dial of #01 Z63R",
                                                           "Mode dial of #03 Z63R"}));
    SimChoose(menu, "Plug a Z41R");
    ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 3; }));
    EXPECT_EQ(simulator.bodies().back()->BodyNumber(), 2);

    // An item chosen twice before its work ran unplugs once.
    ui::MenuItem* item = menu.ItemWithTitle("Unplug #01 Z63R");
    ASSERT_NE(item, nullptr);
    item->Perform();
    item->Perform();
    ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 2; }));
    ui::PumpEvents(0.1);
    EXPECT_EQ(simulator.bodies().size(), 2u);
    EXPECT_FALSE(simulator.Unplug(start.get()));
    simulator.UnplugAll();
    ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 0; }));
    EXPECT_EQ(SimItemTitles(menu), (std::vector<std::string>{"Plug a Z41R", "Plug a Z63R"}));
  }
  // The menu leaves the bar with its owner.
  EXPECT_EQ(bar->NumberOfItems(), menusBefore);
  EXPECT_EQ(bar->ItemAtIndex(menusBefore - 1)->Submenu(), help);
}

// What the status view's four digit positions of the sub-display show (-1: unlit).
std::vector<int32_t> SimSubDisplay(const CFinderStatusLCDView& view) {
  std::vector<int32_t> shown;
  for (const auto& d : view.exNumber) shown.push_back(d->IsOn() ? d->Number() : -1);
  return shown;
}
std::vector<int32_t> SimShutterReadout(const CFinderStatusLCDView& view) {
  std::vector<int32_t> shown;
  for (const auto& d : view.SutterSpeed) shown.push_back(d->IsOn() ? d->Number() : -1);
  return shown;
}

// The dial turned through the menu reaches the body, and the camera's windows follow: the
// panel's exposure mode, the LCD, the bulb timer; an ISO set from the panel is what the LCD
// shows next.
TEST_F(SimulatorMenuTest, TurnsAModeDialAndTheWindowsFollow) {
  using camerasim::DialPosition;
  auto start = camerasim::MakeBody(Model::Z63R, 1);
  start->Publish();
  ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 1; }));
  auto wc = controller_->windowsControllers().front();
  ASSERT_TRUE(Until([&] { return wc->PollCount() >= 1; }));
  SimulatorMenu simulator({start});
  ASSERT_NE(simulator.menu(), nullptr);
  ui::MenuItem* holder = simulator.menu()->ItemWithTitle("Mode dial of #01 Z63R");
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(holder->Submenu(), nullptr);
  EXPECT_EQ(SimItemTitles(*holder->Submenu()),
            (std::vector<std::string>{"Green", "Program", "Sensitivity priority", "Shutter priority",
                                      "Aperture priority", "Shutter and aperture priority", "Manual", "Bulb",
                                      "Flash X-sync", "USER"}));
  EXPECT_EQ(holder->Submenu()->ItemWithTitle("Green")->Mark(), ui::MenuMark::kCheck);
  CaptureConditionWindow* panel = wc->captureConditionPanel();
  CFinderStatusLCDView* view = wc->statusView();
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(view, nullptr);
  TavrinController& c = *controller_;
  const auto openToolMenu = [&] { c.toolMenu->Update(); };

  // Bulb: the panel shows it, the LCD shows the bulb letters, the bulb timer may be opened.
  SimChoose(*simulator.menu()->ItemWithTitle("Mode dial of #01 Z63R")->Submenu(), "Bulb");
  ASSERT_TRUE(Until([&] { return start->ModeDial() == DialPosition::kBulb; }));
  EXPECT_TRUE(Until([&] { return wc->isBubleMode() && panel->captureModeCont->shownIndex() == 8; }));
  EXPECT_TRUE(Until([&] { return SimShutterReadout(*view) == std::vector<int32_t>{11, 12, 13, 11}; }));
  openToolMenu();
  EXPECT_TRUE(c.bubleTimerDialog_->IsEnabled());
  EXPECT_FALSE(c.intervalTimerDialog_->IsEnabled());
  // The menu ticks the dial's position.
  simulator.menu()->Update();
  ui::Menu* dial = simulator.menu()->ItemWithTitle("Mode dial of #01 Z63R")->Submenu();
  ASSERT_NE(dial, nullptr);
  EXPECT_EQ(dial->ItemWithTitle("Bulb")->Mark(), ui::MenuMark::kCheck);
  EXPECT_EQ(dial->ItemWithTitle("Green")->Mark(), ui::MenuMark::kNone);
  std::filesystem::create_directories(apptest::ScreenshotFolder());
  EXPECT_TRUE(dial->Snapshot().SavePng(apptest::ScreenshotFolder() + "/simulator_menu_mode_dial.png"));

  // USER: the panel's exposure mode may be chosen; back to the programme it may not.
  SimChoose(*dial, "USER");
  EXPECT_TRUE(Until([&] { return panel->captureProgramMode->IsEnabled(); }));
  EXPECT_TRUE(Until([&] { return !wc->isBubleMode() && panel->captureModeCont->shownIndex() == 2; }));
  openToolMenu();
  EXPECT_FALSE(c.bubleTimerDialog_->IsEnabled());
  dial = simulator.menu()->ItemWithTitle("Mode dial of #01 Z63R")->Submenu();
  SimChoose(*dial, "Program");
  EXPECT_TRUE(Until([&] { return !panel->captureProgramMode->IsEnabled(); }));

  // ISO 800 from the panel: the body takes it and the LCD shows it.
  ASSERT_TRUE(Until([&] { return SimSubDisplay(*view) == std::vector<int32_t>{-1, 2, 0, 0}; }));
  int index = -1;
  for (int i = 0; i < panel->isoValueComboDataSource->numberOfItems(); ++i) {
    if (panel->isoValueComboDataSource->comboBoxObjectValueForItemAtIndex(i) == "800") index = i;
  }
  ASSERT_GE(index, 0);
  ASSERT_TRUE(panel->isoValueCombo->ChooseItemAtIndex(index));
  EXPECT_TRUE(Until([&] { return SimSubDisplay(*view) == std::vector<int32_t>{-1, 8, 0, 0}; }));
  EXPECT_TRUE(view->iso_Mark->IsOn());
  wc->mainWindow()->Display();
  EXPECT_TRUE(wc->mainWindow()->SaveSnapshotPng(apptest::ScreenshotFolder() + "/main_window_iso_800.png"));

  // A body unplugged meanwhile: its dial item does nothing.
  EXPECT_FALSE(simulator.TurnModeDial(nullptr, DialPosition::kManual));
}

// The program's end: the controller takes the menu bar, with the Simulator menu, and the
// bodies are unplugged after it (as on SIGTERM).
TEST_F(SimulatorMenuTest, BodiesAreUnpluggedAfterTheMenuBarWent) {
  auto start = camerasim::MakeBody(Model::Z41R, 1);
  start->Publish();
  ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 1; }));
  SimulatorMenu simulator({start});
  ASSERT_NE(simulator.menu(), nullptr);
  ASSERT_NE(simulator.Plug(Model::Z63R), nullptr);
  controller_.reset();
  ASSERT_EQ(ui::Application::Shared()->MainMenu(), nullptr);
  simulator.UnplugAll();
  EXPECT_TRUE(simulator.bodies().empty());
  EXPECT_EQ(simulator.menu(), nullptr);
}

}  // namespace
