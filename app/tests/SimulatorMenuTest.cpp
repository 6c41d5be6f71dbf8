// The program's Simulator menu: plugging and unplugging simulated bodies while the
// application runs, its place in the menu bar, and a screenshot of it.
#include "ShotTestFixture.h"
#include "SimulatorMenu.h"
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
    EXPECT_EQ(SimItemTitles(menu), (std::vector<std::string>{"Plug a Z41R", "Plug a Z63R", "-", "Unplug #01 Z63R"}));

    // Plugged bodies take the lowest free body numbers and get their windows.
    SimChoose(menu, "Plug a Z41R");
    ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 2; }));
    SimChoose(menu, "Plug a Z63R");
    ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 3; }));
    EXPECT_EQ(SimCameras(*controller_), (std::vector<std::string>{"1 Z63R", "2 Z41R", "3 Z63R"}));
    menu.Update();  // as before it opens
    EXPECT_EQ(SimItemTitles(menu), (std::vector<std::string>{"Plug a Z41R", "Plug a Z63R", "-", "Unplug #01 Z63R",
                                                           "Unplug #02 Z41R", "Unplug #03 Z63R"}));
    std::filesystem::create_directories(apptest::ScreenshotFolder());
    EXPECT_TRUE(menu.Snapshot().SavePng(apptest::ScreenshotFolder() + "/simulator_menu.png"));

    // Unplugging the Z41R leaves the two others working; its number is free again.
    SimChoose(menu, "Unplug #02 Z41R");
    ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 2; }));
    EXPECT_EQ(SimCameras(*controller_), (std::vector<std::string>{"1 Z63R", "3 Z63R"}));
    EXPECT_EQ(SimItemTitles(menu), (std::vector<std::string>{"Plug a Z41R", "Plug a Z63R", "-", "Unplug #01 Z63R",
                                                           "Unplug #03 Z63R"}));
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
