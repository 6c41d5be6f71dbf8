// Menus: marks, pictures, enabling, actions and the update before opening.
#include <algorithm>
#include <memory>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "UiApplication.h"
#include "UiMenu.h"
#include "UiTestApp.h"
#include "UiTesting.h"
#include "UiThread.h"
#include "UiView.h"
#include "UiWindow.h"

namespace {

TEST(Menus, MarksArePicturesAndStates) {
  uitest::App();
  ui::Menu menu("File");
  ui::MenuItem& item = menu.AddItemWithTitle("Single");
  struct Case {
    ui::MenuMark mark;
    int state;
  } cases[] = {{ui::MenuMark::kCheck, ui::kOnState}, {ui::MenuMark::kCircle, ui::kMixedState}, {ui::MenuMark::kNone, ui::kOffState}};
  for (const auto& c : cases) {
    item.SetMark(c.mark);
    EXPECT_EQ(item.Mark(), c.mark);
    EXPECT_EQ(item.State(), c.state);
    EXPECT_FALSE(item.GetImage().IsNull());  // a blank mark is still a picture
  }
  // The drawn tick and circle differ from the blank; the blank is see-through.
  ui::Image check = ui::MarkImage(ui::MenuMark::kCheck), blank = ui::MarkImage(ui::MenuMark::kNone);
  EXPECT_EQ(check.GetSize().width, blank.GetSize().width);
  EXPECT_EQ(blank.PixelAt(6, 6).a, 0.0f);
  EXPECT_GT(ui::MarkImage(ui::MenuMark::kCircle).PixelAt(6, 6).a, 0.5f);

  // A picture takes the place of the mark, and a mark the place of a picture.
  item.SetImage(ui::Image::Filled({5, 5}, ui::Color::Red()));
  EXPECT_EQ(item.Mark(), ui::MenuMark::kNone);
  EXPECT_EQ(item.GetImage().Width(), 5);
  item.SetMark(ui::MenuMark::kCheck);
  EXPECT_EQ(item.GetImage().Width(), check.Width());
}

TEST(Menus, ActionsRunOnlyOnEnabledItemsAndTheUpdateComesFirst) {
  uitest::App();
  ui::Menu menu("Camera");
  int released = 0;
  ui::MenuItem& release = menu.AddItemWithTitle("Release", [&](ui::MenuItem&) { ++released; });
  release.SetTag(7);
  menu.AddItem(ui::MenuItem::Separator());
  ui::MenuItem& plain = menu.AddItemWithTitle("No action");
  bool connected = false;
  menu.SetNeedsUpdateHandler([&](ui::Menu& m) { m.ItemWithTag(7)->SetEnabled(connected); });
  menu.Update();
  EXPECT_FALSE(release.Perform());
  connected = true;
  menu.Update();
  EXPECT_TRUE(release.Perform());
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(plain.Perform());
  EXPECT_TRUE(menu.ItemAtIndex(1)->IsSeparator());
  EXPECT_EQ(menu.IndexOfItem(&plain), 2);
  EXPECT_EQ(menu.ItemWithTitle("Release"), &release);
  EXPECT_EQ(menu.ItemAtIndex(3), nullptr);
}

TEST(Menus, SubmenusAreRebuiltItemByItem) {
  uitest::App();
  ui::Menu display("Display");
  ui::MenuItem& change = display.AddItemWithTitle("Change body");
  change.SetSubmenu(std::make_unique<ui::Menu>());
  ui::Menu& bodies = *change.Submenu();
  for (const char* title : {"#01 Z41R", "#03 Z63R"}) bodies.AddItemWithTitle(title);
  EXPECT_EQ(bodies.NumberOfItems(), 2);
  while (bodies.NumberOfItems() > 0) bodies.RemoveItemAtIndex(0);
  bodies.RemoveItemAtIndex(0);  // nothing left: ignored
  EXPECT_EQ(bodies.NumberOfItems(), 0);
  ui::MenuItem& inserted = bodies.InsertItem(std::make_unique<ui::MenuItem>("#02 Z63R"), 5);
  EXPECT_EQ(bodies.IndexOfItem(&inserted), 0);
  EXPECT_EQ(inserted.ParentMenu(), &bodies);
}

// An item whose picture stands in for its title (a strip that names the choice) shows the
// whole picture at its own size; an item with a title keeps a small icon. Rows are rendered
// one at a time; a hidden item or an index out of range has none.
TEST(Menus, PictureItemsShowTheWholePicture) {
  uitest::App();
  ui::Menu menu;
  const ui::Image strip = ui::Image::Filled({100, 16}, ui::Color::Red());
  menu.AddItemWithTitle("").SetImage(strip);
  menu.AddItemWithTitle("Titled").SetImage(strip);
  menu.AddItemWithTitle("Hidden").SetHidden(true);
  // The red pixels of a row: how many, and the columns they span.
  auto red = [](const ui::Image& row) {
    int count = 0, left = 1 << 20, right = -1;
    for (int y = 0; y < static_cast<int>(row.Height()); ++y) {
      for (int x = 0; x < static_cast<int>(row.Width()); ++x) {
        const ui::Color c = row.PixelAt(x, y);
        if (c.r < 0.9f || c.g > 0.1f || c.b > 0.1f) continue;
        ++count;
        left = std::min(left, x);
        right = std::max(right, x);
      }
    }
    return std::tuple{count, right - left + 1};
  };
  const ui::Image pictureRow = menu.SnapshotOfItem(0);
  ASSERT_FALSE(pictureRow.IsNull());
  EXPECT_GE(pictureRow.Height(), 16);
  const auto [pictureCount, pictureSpan] = red(pictureRow);
  EXPECT_EQ(pictureCount, 100 * 16);
  EXPECT_EQ(pictureSpan, 100);
  const auto [iconCount, iconSpan] = red(menu.SnapshotOfItem(1));
  EXPECT_GT(iconCount, 0);
  EXPECT_LT(iconSpan, 40);
  EXPECT_TRUE(menu.SnapshotOfItem(2).IsNull());
  EXPECT_TRUE(menu.SnapshotOfItem(3).IsNull());
  EXPECT_TRUE(menu.SnapshotOfItem(-1).IsNull());
}

// Opening a menu from a window's bar makes that window the main window first, so that the
// menu's update sees the window the user works in.
TEST(Menus, TheWindowWhoseMenuBarOpensBecomesMain) {
  ui::Application& app = uitest::App();
  auto bar = std::make_unique<ui::Menu>();
  ui::MenuItem& file = bar->AddItemWithTitle("File");
  file.SetSubmenu(std::make_unique<ui::Menu>("File"));
  ui::Window* mainWhenUpdated = nullptr;
  file.Submenu()->SetNeedsUpdateHandler([&](ui::Menu&) { mainWhenUpdated = app.MainWindow(); });
  int chosen = 0;
  file.Submenu()->AddItemWithTitle("Disconnect", [&](ui::MenuItem&) { ++chosen; });
  app.SetMainMenu(std::move(bar));
  ui::Window a({0, 0, 200, 100}), b({220, 0, 200, 100});
  for (ui::Window* w : {&a, &b}) {
    w->ShowMainMenu(true);
    w->MakeKeyAndOrderFront();
  }
  ui::PumpEvents(0.05);
  ASSERT_EQ(app.MainWindow(), &b);
  ASSERT_TRUE(uitesting::ChooseFromMenuBar(a, "File", "Disconnect"));
  EXPECT_EQ(mainWhenUpdated, &a);
  EXPECT_EQ(app.MainWindow(), &a);
  EXPECT_EQ(chosen, 1);
  for (ui::Window* w : {&a, &b}) w->OrderOut();
  app.SetMainMenu(nullptr);
}

TEST(Menus, WindowsShowTheMainMenu) {
  ui::Application& app = uitest::App();
  auto bar = std::make_unique<ui::Menu>();
  ui::MenuItem& file = bar->AddItemWithTitle("File");
  file.SetSubmenu(std::make_unique<ui::Menu>("File"));
  file.Submenu()->AddItemWithTitle("Disconnect");
  app.SetMainMenu(std::move(bar));
  ui::Window window({0, 0, 200, 100});
  const ui::Rect before = window.Frame();
  window.ShowMainMenu(true);
  // The bar sits above the content: the window grows, the content keeps its size.
  EXPECT_EQ(window.ContentView().Frame().height, 100);
  EXPECT_GT(window.Frame().height, 100);
  EXPECT_EQ(window.Frame().MaxY(), before.MaxY());  // the top edge stays
  window.ShowMainMenu(false);
  EXPECT_EQ(window.ContentView().Frame().height, 100);
  EXPECT_EQ(window.Frame().height, 100);
  app.SetMainMenu(nullptr);
}

}  // namespace
