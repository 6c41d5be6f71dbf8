// Windows: frames in our coordinates, frame autosave through the user defaults, key and
// main window, views that keep to the bottom-left corner, and a screenshot.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UiApplication.h"
#include "UiControls.h"
#include "UiDefaults.h"
#include "UiDraw.h"
#include "UiStrings.h"
#include "UiTestApp.h"
#include "UiTesting.h"
#include "UiThread.h"
#include "UiView.h"
#include "UiWindow.h"

namespace {

TEST(Windows, FramesAreMeasuredFromTheBottomOfTheFirstDisplay) {
  uitest::App();
  ui::Size screen = ui::FirstDisplaySize();
  ASSERT_GT(screen.height, 0);
  ui::Window window({100, 50, 300, 200});
  EXPECT_EQ(window.Frame(), (ui::Rect{100, 50, 300, 200}));
  window.SetFrameTopLeftPoint({20, screen.height - 40});  // 40 points below the top edge
  EXPECT_EQ(window.Frame(), (ui::Rect{20, screen.height - 240, 300, 200}));
  window.SetFrameOrigin({0, 0});
  EXPECT_EQ(window.Frame(), (ui::Rect{0, 0, 300, 200}));
  window.Center();
  EXPECT_NEAR(window.Frame().x, screen.width / 2 - 150, 1);
}

TEST(Windows, TheFrameIsSavedUnderItsNameAndReadBack) {
  uitest::App();
  auto& defaults = ui::UserDefaults::Standard();
  const std::string name = "MainWindow round trip";
  defaults.RemoveObject(ui::Window::FrameDefaultsKey(name));
  {
    ui::Window first({10, 20, 300, 200});
    EXPECT_FALSE(first.HasSavedFrame(name));
    first.SetFrameAutosaveName(name);
    first.MakeKeyAndOrderFront();
    first.SetFrame({120, 130, 320, 210});  // moved and resized while shown: saved
    EXPECT_TRUE(first.HasSavedFrame(name));
    first.Close();
  }
  ASSERT_TRUE(defaults.Synchronize());
  ui::Window second({0, 0, 100, 100});
  ASSERT_TRUE(second.SetFrameUsingName(name));
  EXPECT_EQ(second.Frame(), (ui::Rect{120, 130, 320, 210}));
  EXPECT_FALSE(second.SetFrameUsingName("never saved"));
}

TEST(Windows, DamagedFrameStringsAreRefused) {
  uitest::App();
  ui::Window window({10, 20, 300, 200});
  const char* bad[] = {"", "1 2 3", "1 2 3 4 5", "a b c d", "1 2 0 4", "1 2 -5 4", "1 2 3 4 5 6 7 8 9",
                       "1e300 2 3 4", "nan 2 3 4", "1 2 300000 4"};
  for (const char* text : bad) {
    EXPECT_FALSE(window.SetFrameFromString(text)) << text;
    EXPECT_EQ(window.Frame(), (ui::Rect{10, 20, 300, 200})) << text;
  }
  EXPECT_TRUE(window.SetFrameFromString("5 6 70 80"));
  EXPECT_EQ(window.Frame(), (ui::Rect{5, 6, 70, 80}));
  EXPECT_TRUE(window.SetFrameFromString(window.StringWithSavedFrame()));
  EXPECT_EQ(window.Frame(), (ui::Rect{5, 6, 70, 80}));
}

TEST(Windows, KeyAndMainFollowTheFrontWindow) {
  ui::Application& app = uitest::App();
  ui::Window a({0, 0, 100, 100}), b({0, 0, 100, 100});
  ui::Window panel({0, 0, 50, 50}, ui::kTitled | ui::kUtility);
  a.MakeKeyAndOrderFront();
  b.MakeKeyAndOrderFront();
  EXPECT_EQ(app.MainWindow(), &b);
  panel.MakeKeyAndOrderFront();  // a panel becomes key, never main
  EXPECT_EQ(app.KeyWindow(), &panel);
  EXPECT_EQ(app.MainWindow(), &b);
  EXPECT_TRUE(b.IsMainWindow());
  b.Close();
  EXPECT_EQ(app.MainWindow(), &a);
  a.MakeMainWindow();
  EXPECT_TRUE(a.IsKeyWindow());
  a.OrderOut();
  panel.OrderOut();
  EXPECT_EQ(app.MainWindow(), nullptr);
  EXPECT_EQ(app.KeyWindow(), nullptr);
}

// The user clicks a window, or switches to it: the window system makes it active, and it is
// the key and main window; a panel becomes key only.
TEST(Windows, TheWindowTheSystemActivatesBecomesKeyAndMain) {
  ui::Application& app = uitest::App();
  ui::Window a({0, 0, 100, 100}), b({120, 0, 100, 100});
  ui::Window panel({240, 0, 50, 50}, ui::kTitled | ui::kUtility);
  a.MakeKeyAndOrderFront();
  b.MakeKeyAndOrderFront();
  ui::PumpEvents(0.05);
  ASSERT_EQ(app.MainWindow(), &b);
  ASSERT_TRUE(uitesting::ActivateWindow(a));
  EXPECT_EQ(app.MainWindow(), &a);
  EXPECT_EQ(app.KeyWindow(), &a);
  EXPECT_EQ(app.OrderedWindows().front(), &a);
  panel.OrderFront();
  ASSERT_TRUE(uitesting::ActivateWindow(panel));
  EXPECT_EQ(app.KeyWindow(), &panel);
  EXPECT_EQ(app.MainWindow(), &a);
  // Made main by the program, the window is the active one for the window system too.
  b.MakeMainWindow();
  ui::PumpEvents(0.05);
  EXPECT_EQ(app.MainWindow(), &b);
  for (ui::Window* w : {&a, &b, &panel}) w->OrderOut();
}

class Filler : public ui::View {
 public:
  Filler(ui::Rect frame, ui::Color color) : ui::View(frame), color_(color) {}
  void DrawRect(ui::DrawContext& c, const ui::Rect&) override {
    c.SetFillColor(color_);
    c.FillRect(Bounds());
  }

 private:
  ui::Color color_;
};

// A view drawn in our coordinates: a red square at its bottom left.
class Corner : public ui::View {
 public:
  using ui::View::View;
  void DrawRect(ui::DrawContext& c, const ui::Rect&) override {
    c.SetFillColor(ui::Color::White());
    c.FillRect(Bounds());
    c.SetFillColor(ui::Color::Red());
    c.FillRect({0, 0, 10, 10});
  }
};

TEST(Windows, ViewsKeepTheirPlaceFromTheBottomWhenTheWindowGrows) {
  uitest::App();
  ui::Window window({0, 0, 100, 100});
  window.ContentView().Add<Filler>(ui::Rect{0, 0, 100, 100}, ui::Color::White());
  window.ContentView().Add<Filler>(ui::Rect{0, 0, 20, 20}, ui::Color::Green());
  window.MakeKeyAndOrderFront();
  ui::Image before = window.Snapshot();
  ASSERT_EQ(before.Height(), 100);
  EXPECT_EQ(before.PixelAt(5, 95), ui::Color::Green());  // bottom left, rows counted from the top
  window.SetFrame({0, 0, 100, 160});
  ui::Image after = window.Snapshot();
  ASSERT_EQ(after.Height(), 160);
  EXPECT_EQ(after.PixelAt(5, 155), ui::Color::Green());
  window.OrderOut();
}

// Keys reach the window (through its content view) with the keyboard's virtual key codes;
// a view keeps the pointer shape it was given.
TEST(Windows, KeysArriveWithTheirCodesAndViewsKeepTheirCursor) {
  uitest::App();
  struct KeyWindow : ui::Window {
    KeyWindow() : ui::Window({100, 100, 200, 120}) {}
    void KeyDown(const ui::KeyEvent& event) override { keys.push_back(event); }
    std::vector<ui::KeyEvent> keys;
  } window;
  for (const char* key : {"left", "right", "down", "up", "return", "escape", "x"}) uitesting::PressKey(window, key);
  std::vector<int> codes;
  for (const ui::KeyEvent& k : window.keys) codes.push_back(k.keyCode);
  EXPECT_EQ(codes, (std::vector<int>{123, 124, 125, 126, 36, 53, -1}));
  ASSERT_EQ(window.keys.size(), 7u);
  EXPECT_EQ(window.keys.back().characters, "x");
  ui::View& view = window.ContentView().Add<ui::View>(ui::Rect{0, 0, 50, 50});
  EXPECT_EQ(view.Cursor(), ui::CursorKind::kArrow);
  view.SetCursor(ui::CursorKind::kCrossHair);
  EXPECT_EQ(view.Cursor(), ui::CursorKind::kCrossHair);
}

TEST(Windows, ScreenshotOfASmallWindow) {
  uitest::App();
  ui::SetLocalizedString("IDS_TB_SINGLE", "Single");
  ui::Window window({40, 40, 260, 140});
  window.SetTitle("VELMOR Tavrin:#1");
  ui::View& content = window.ContentView();
  auto& toolBar = content.Add<ui::Box>(ui::Rect{0, 100, 260, 40});
  toolBar.SetFillColor(ui::Color::LightGray());
  toolBar.Add<ui::Button>(ui::Rect{8, 8, 70, 24}, ui::LocalizedString("IDS_TB_SINGLE"));
  auto& corner = content.Add<Corner>(ui::Rect{0, 0, 60, 60});
  auto& label = content.Add<ui::TextField>(ui::Rect{70, 20, 180, 22}, "Z63R:-- -- --");
  label.SetEditable(false);
  window.MakeKeyAndOrderFront();
  ui::Image shot = window.Snapshot();
  const std::string path = uitest::ScreenshotFolder() + "/ui_window.png";
  ASSERT_TRUE(window.SaveSnapshotPng(path));
  ui::Image read = ui::Image::FromFile(path);
  ASSERT_FALSE(read.IsNull());
  EXPECT_EQ(read.Width(), 260);
  EXPECT_EQ(read.Height(), 140);
  // Our y grows upwards: the red square drawn at (0, 0) of the corner view lands at the
  // window's bottom left; the light grey tool bar fills the top.
  EXPECT_EQ(read.PixelAt(3, 137), ui::Color::Red());
  EXPECT_EQ(read.PixelAt(3, 125), ui::Color::White());
  ui::Color bar = read.PixelAt(200, 20);
  EXPECT_NEAR(bar.r, 2.0 / 3, 0.01);
  EXPECT_EQ(shot.Width(), 260);
  (void)corner;
  window.OrderOut();
}

}  // namespace
