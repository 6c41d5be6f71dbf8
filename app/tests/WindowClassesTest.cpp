// The base window (saved frames, first showing) and the menu classes (marks, the update
// before a menu opens).
#include <gtest/gtest.h>

#include <string>

#include "AppTestResources.h"
#include "AppTestSupport.h"
#include "CMenu.h"
#include "CMenuItem.h"
#include "CWindow.h"
#include "UiApplication.h"
#include "UiDefaults.h"
#include "UiImage.h"

namespace {

// SetUp runs before every test, also the parameterized mark tests that derive from this fixture,
// so windows and menu items are made only after the application and resources are set up.
class WindowClassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::App();
    apptest::UseSourceResources();
  }
};

TEST_F(WindowClassesTest, FirstShowingAdoptsTheTitleAndLaterShowingsRestoreTheFrame) {
  const std::string title = "Window classes #1";
  // Defaults are shared beyond one window, so a frame already stored under this title would make
  // the first window fail the brand-new check.
  ui::UserDefaults::Standard().RemoveObject(ui::Window::FrameDefaultsKey(title));
  {
    CWindow window({100, 200, 300, 150});
    window.SetTitle(title);
    EXPECT_TRUE(window.isBrandNew());
    // No autosave name has been set yet; this first showing takes it from the title.
    window.makeKeyAndOrderFront();
    EXPECT_EQ(window.FrameAutosaveName(), title);
    window.SetFrame({140, 260, 300, 150});
    // Storing a frame ends the brand-new state, and its origin (140, 260) is what the second
    // window must come back to.
    window.SaveFrameUsingName(title);
    EXPECT_FALSE(window.isBrandNew());
    window.Close();
  }
  // Starts at (0, 0) so that (140, 260) can only come from the saved frame. Its different title
  // shows that showing keeps an autosave name already set.
  CWindow again({0, 0, 300, 150});
  again.SetTitle("another title");
  again.SetFrameAutosaveName(title);
  EXPECT_FALSE(again.isBrandNew());
  again.makeKeyAndOrderFront();
  EXPECT_EQ(again.Frame().x, 140);
  EXPECT_EQ(again.Frame().y, 260);
  EXPECT_EQ(again.FrameAutosaveName(), title);
  EXPECT_TRUE(again.IsVisible());
  again.Close();
}

// Counts the quit requests and refuses each, so the test process carries on after the close box
// starts a quit.
class DecliningDelegate : public ui::AppDelegate {
 public:
  int ApplicationShouldTerminate() override {
    ++asked;
    return ui::kTerminateCancel;
  }
  int asked = 0;
};

// The close box of the last visible window quits through the quit sequence; other windows
// just close. A declined quit leaves the window open.
TEST_F(WindowClassesTest, ClosingTheLastVisibleWindowAsksToQuit) {
  ui::Application& app = *ui::Application::Shared();
  // Windows left visible by earlier tests would keep the second window below from being the last
  // visible one.
  for (ui::Window* w : app.OrderedWindows()) w->OrderOut();
  DecliningDelegate delegate;
  ui::AppDelegate* before = app.Delegate();
  const bool terminatedBefore = app.IsTerminated();  // an earlier test may have quit
  app.SetDelegate(&delegate);
  CWindow first({0, 0, 100, 80});
  CWindow last({0, 0, 100, 80});
  first.SetTitle("first");
  last.SetTitle("last");
  first.MakeKeyAndOrderFront();
  last.MakeKeyAndOrderFront();
  // The other window is still visible, so this is a plain close and the delegate is not asked.
  first.PerformClose();
  EXPECT_FALSE(first.IsVisible());
  EXPECT_EQ(delegate.asked, 0);
  last.PerformClose();
  EXPECT_EQ(delegate.asked, 1);
  EXPECT_TRUE(last.IsVisible());
  EXPECT_EQ(app.IsTerminated(), terminatedBefore);
  // The delegate is a local object, so the earlier one goes back before it is destroyed. The
  // checks above are EXPECTs, which let the test reach this line even when they fail.
  app.SetDelegate(before);
}

TEST_F(WindowClassesTest, AMalformedSavedFrameLeavesTheWindowWhereItIs) {
  const std::string name = "Window classes malformed";
  // The text starts with a valid number but is no complete frame; x must stay 50, not become 12.
  ui::UserDefaults::Standard().SetString(ui::Window::FrameDefaultsKey(name), "12 abc");
  CWindow window({50, 60, 200, 100});
  window.SetTitle(name);
  window.SetFrameAutosaveName(name);
  window.makeKeyAndOrderFront();
  EXPECT_EQ(window.Frame().x, 50);
  EXPECT_EQ(window.Frame().y, 60);
  window.Close();
}

// Each step acts on one item; the mark that follows it.
struct MarkCase {
  const char* step;
  ui::MenuMark before;
  ui::MenuMark after;
};

class MenuMarkTest : public WindowClassesTest, public ::testing::WithParamInterface<MarkCase> {};

// A row starting from kNone relies on a new item having no mark, since neither preparing call
// runs.
TEST_P(MenuMarkTest, StepLeavesTheMark) {
  const MarkCase& c = GetParam();
  CMenuItem item("Item");
  if (c.before == ui::MenuMark::kCheck) item.CheckMark();
  if (c.before == ui::MenuMark::kCircle) item.circleMark();
  const std::string step = c.step;
  if (step == "check") item.CheckMark();
  if (step == "circle") item.circleMark();
  if (step == "none") item.noMark();
  // Renaming also drops the mark: a checked item ends with kNone.
  if (step == "title") item.setTitle("Renamed");
  EXPECT_EQ(item.Mark(), c.after);
  // Every mark is a picture of the same size, so marked and unmarked items line up.
  EXPECT_FALSE(item.GetImage().IsNull());
  if (step == "title") {
    EXPECT_EQ(item.Title(), "Renamed");
  }
}

// In each row the mark before differs from the mark after, so a step that did nothing would fail.
INSTANTIATE_TEST_SUITE_P(Marks, MenuMarkTest,
                         ::testing::Values(MarkCase{"check", ui::MenuMark::kNone, ui::MenuMark::kCheck},
                                           MarkCase{"circle", ui::MenuMark::kCheck, ui::MenuMark::kCircle},
                                           MarkCase{"none", ui::MenuMark::kCircle, ui::MenuMark::kNone},
                                           MarkCase{"title", ui::MenuMark::kCheck, ui::MenuMark::kNone},
                                           MarkCase{"title", ui::MenuMark::kCircle, ui::MenuMark::kNone}));

TEST_F(WindowClassesTest, MarkPicturesComeFromTheResources) {
  const ui::Image check = ui::Image::Named("MenuCheckImage");
  // Stops here when the picture is missing, as the width comparison below would then prove
  // nothing.
  ASSERT_FALSE(check.IsNull());
  CMenuItem item("Item");
  item.CheckMark();
  EXPECT_EQ(item.GetImage().GetSize().width, check.GetSize().width);
  item.setImageName("A1002");
  EXPECT_EQ(item.GetImage().GetSize().width, ui::Image::Named("A1002").GetSize().width);
  item.setEnabled(false);
  EXPECT_FALSE(item.IsEnabled());
  EXPECT_FALSE(item.validateMenuItem(item));
}

TEST_F(WindowClassesTest, MenuAsksTheStatusUpdaterBeforeItOpens) {
  CMenu menu("Camera");
  // The menu owns the item; the reference stays usable because the menu outlives its uses here.
  auto& item = static_cast<CMenuItem&>(menu.AddItem(std::make_unique<CMenuItem>("Release")));
  int updates = 0;
  // The updater is set on the class, not on this menu, and captures locals by reference, so it
  // must be removed before the test returns.
  CMenu::SetMenuStatusUpdater([&] {
    ++updates;
    item.setEnabled(false);
    item.CheckMark();
  });
  menu.Update();
  EXPECT_EQ(updates, 1);
  EXPECT_FALSE(item.IsEnabled());
  EXPECT_EQ(item.Mark(), ui::MenuMark::kCheck);
  CMenu::SetMenuStatusUpdater({});
  menu.Update();  // no updater: nothing happens, nothing breaks
  EXPECT_EQ(updates, 1);
}

}  // namespace
