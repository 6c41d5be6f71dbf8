// Controls: target-action, formatters that accept, refuse or replace, pop-up faces, combo
// boxes with a data source, sliders, steppers, tables.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "UiControls.h"
#include "UiScrollView.h"
#include "UiTestApp.h"
#include "UiWindow.h"

namespace {

// A fresh fixture is built for every test, so controls added in one test are not seen by another.
// `content` refers to a view owned by `window`, so it must be declared after it.
class Controls : public ::testing::Test {
 protected:
  ui::Application& app = uitest::App();  // before any window
  ui::Window window{{50, 50, 320, 240}};
  ui::View& content = window.ContentView();
};

// Each kind is clicked twice starting from off. A momentary button stays off, push-on-push-off and
// switch buttons go on and then off, and a radio button stays on, since a second click does not
// clear it.
TEST_F(Controls, ButtonsFlipTheirStateByKindAndSendTheirAction) {
  struct Case {
    ui::ButtonType type;
    int afterOne, afterTwo;
  } cases[] = {
      {ui::ButtonType::kMomentaryPush, ui::kOffState, ui::kOffState},
      {ui::ButtonType::kPushOnPushOff, ui::kOnState, ui::kOffState},
      {ui::ButtonType::kSwitch, ui::kOnState, ui::kOffState},
      {ui::ButtonType::kRadio, ui::kOnState, ui::kOnState},
  };
  for (const auto& c : cases) {
    auto& button = content.Add<ui::Button>(ui::Rect{10, 10, 80, 24}, "Go", c.type);
    std::vector<int> statesSeen;
    ui::Control* sender = nullptr;
    button.SetAction([&](ui::Control& s) {
      sender = &s;
      // Reading the state inside the action proves that it changes before the action is sent.
      statesSeen.push_back(s.IntValue());
    });
    button.PerformClick();
    button.PerformClick();
    EXPECT_EQ(sender, &button);
    EXPECT_EQ(statesSeen, (std::vector<int>{c.afterOne, c.afterTwo})) << int(c.type);

    button.SetEnabled(false);
    button.PerformClick();
    EXPECT_EQ(statesSeen.size(), 2u);  // a disabled button sends nothing
    button.SetState(ui::kOffState);     // the program's own change sends nothing either
    EXPECT_EQ(statesSeen.size(), 2u);
  }
}

TEST_F(Controls, AMouseUpOutsideTheButtonIsNoClick) {
  auto& button = content.Add<ui::Button>(ui::Rect{10, 10, 80, 24}, "Go", ui::ButtonType::kPushOnPushOff);
  int clicks = 0;
  button.SetAction([&](ui::Control&) { ++clicks; });
  // Points are in the button's own coordinates: 5, 5 counts as inside although the frame starts at
  // 10, 10. The button is 80 wide, so x = 200 lies outside.
  button.MouseDown({{5, 5}});
  EXPECT_TRUE(button.IsHighlighted());
  button.MouseUp({{200, 5}});
  EXPECT_FALSE(button.IsHighlighted());
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(button.State(), ui::kOffState);
  button.MouseDown({{5, 5}});
  button.MouseUp({{6, 6}});
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(button.State(), ui::kOnState);
}

// Formatters of the kinds the application writes: digits only, a length limit, and one that
// turns a typed lower-case letter into upper case.
class DigitsFormatter : public ui::Formatter {
 public:
  // An empty text holds no forbidden character and is therefore valid, so the user can clear the
  // field.
  bool IsPartialStringValid(const std::string& s, std::optional<std::string>&, std::string*) override {
    return s.find_first_not_of("0123456789") == std::string::npos;
  }
  bool GetObjectValue(std::string& value, const std::string& text, std::string*) override {
    char buf[16];
    // Pads to at least two digits: "7" gives "07" and an empty text gives "00". Sixteen bytes hold
    // any int.
    std::snprintf(buf, sizeof buf, "%02d", text.empty() ? 0 : std::atoi(text.c_str()));
    value = buf;
    return true;
  }
};

// Counts bytes, not characters. With a limit of 0 only the empty text passes.
class LimitFormatter : public ui::Formatter {
 public:
  explicit LimitFormatter(size_t n) : n_(n) {}
  bool IsPartialStringValid(const std::string& s, std::optional<std::string>&, std::string*) override {
    return s.size() <= n_;
  }

 private:
  size_t n_;
};

// Setting `replace` and returning true makes the field show the replacement instead of what was
// typed, so "q" becomes "Q". Digits and capitals pass unchanged, and anything longer than one
// character is refused.
class UpperLetterFormatter : public ui::Formatter {
 public:
  bool IsPartialStringValid(const std::string& s, std::optional<std::string>& replace, std::string*) override {
    if (s.empty()) return true;
    if (s.size() != 1) return false;
    if (s[0] >= 'a' && s[0] <= 'z') {
      replace = std::string(1, char(s[0] - 'a' + 'A'));
      return true;
    }
    return (s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= '0' && s[0] <= '9');
  }
};

// Refuses only when the edit ends; checking while typing is left to the base class. `error` may be
// null, so it is tested before use.
class RefusingFormatter : public ui::Formatter {
 public:
  bool GetObjectValue(std::string&, const std::string&, std::string* error) override {
    if (error) *error = "never";
    return false;
  }
};

// Typed text is judged one character at a time and a refused character is simply dropped. For
// "1a2" the field goes "1", refuses "1a", then accepts "12". For "qr" the first letter turns into
// "Q", and "Qr" is then too long.
TEST_F(Controls, FormattersAcceptRefuseAndReplaceWhatIsTyped) {
  DigitsFormatter digits;
  LimitFormatter limit5(5);
  LimitFormatter limit0(0);
  UpperLetterFormatter upper;
  struct Case {
    ui::Formatter* formatter;
    const char* typed;
    const char* shown;
  } cases[] = {
      {&digits, "12", "12"},      {&digits, "1a2", "12"},   {&digits, "-", ""},
      {&limit5, "abcdef", "abcde"}, {&limit0, "x", ""},      {&upper, "q", "Q"},
      {&upper, "qr", "Q"},        {&upper, "_", ""},        {&upper, "7", "7"},
      {nullptr, "free text", "free text"},
  };
  for (const auto& c : cases) {
    auto& field = content.Add<ui::TextField>(ui::Rect{10, 40, 120, 22});
    field.SetFormatter(c.formatter);
    EXPECT_EQ(field.TypeText(c.typed), c.shown) << c.typed;
  }
}

// Follows one field through two accepted edits and a refused one. The action is sent only when
// EndEditing succeeds, so the count ends at 2.
TEST_F(Controls, EndingTheEditTakesTheFormattersValueAndSendsTheAction) {
  DigitsFormatter digits;
  auto& field = content.Add<ui::TextField>(ui::Rect{10, 40, 120, 22});
  field.SetFormatter(&digits);
  int actions = 0;
  field.SetAction([&](ui::Control&) { ++actions; });
  field.TypeText("7");
  EXPECT_EQ(actions, 0);  // typing alone sends nothing
  EXPECT_TRUE(field.EndEditing());
  EXPECT_EQ(field.StringValue(), "07");
  EXPECT_EQ(field.IntValue(), 7);
  EXPECT_EQ(actions, 1);
  field.ReplaceText("");
  EXPECT_TRUE(field.EndEditing());
  EXPECT_EQ(field.StringValue(), "00");
  // DeleteBackward returns the text that is left: "00" without its last character.
  EXPECT_EQ(field.DeleteBackward(), "0");

  RefusingFormatter refusing;
  field.SetFormatter(&refusing);
  field.ReplaceText("abc");
  EXPECT_FALSE(field.EndEditing());
  EXPECT_EQ(field.StringValue(), "abc");  // stays as typed
  EXPECT_EQ(actions, 2);
}

// Changes made by the program stay silent, while typing, deleting and replacing are each reported
// once, with the text as it stands afterwards.
TEST_F(Controls, TheTextChangeHandlerHearsTheUserOnly) {
  ui::Window window({0, 0, 200, 60});
  auto& field = window.ContentView().Add<ui::TextField>(ui::Rect{10, 10, 120, 24}, "ab");
  std::vector<std::string> heard;
  field.SetTextDidChangeHandler([&](ui::TextField& f) { heard.push_back(f.StringValue()); });
  field.SetStringValue("xyz");
  // Leaves "4" in the field, which is why typing "5" is heard as "45" and the deletion after it as
  // "4".
  field.SetIntValue(4);
  EXPECT_TRUE(heard.empty());
  field.TypeText("5");
  field.DeleteBackward();
  field.ReplaceText("q");
  EXPECT_EQ(heard, (std::vector<std::string>{"45", "4", "q"}));
  EXPECT_TRUE(field.EndEditing());
  // Ending the edit does not change the text here, so the handler is not called again.
  EXPECT_EQ(heard.size(), 3u);
}

TEST_F(Controls, AScrollViewShowsPartOfAGrowingDocument) {
  ui::Window window({0, 0, 200, 100});
  auto& scroll = window.ContentView().Add<ui::ScrollView>(ui::Rect{0, 0, 200, 100});
  // The scroll view places its document at its own origin, so the 30, 30 given here becomes 0, 0.
  ui::View& doc = scroll.SetDocumentView(std::make_unique<ui::View>(ui::Rect{30, 30, 180, 80}));
  EXPECT_EQ(scroll.DocumentView(), &doc);
  EXPECT_EQ(doc.Frame().x, 0);
  EXPECT_EQ(doc.Frame().y, 0);
  doc.SetFrameSize({180, 500});
  window.MakeKeyAndOrderFront();
  const ui::Rect visible = scroll.DocumentVisibleRect();
  EXPECT_EQ(visible.y, 0);
  // The document is now 500 high, but no more than the scroll view's 100 can be visible.
  EXPECT_LE(visible.height, 100);
  // A second document replaces (and frees) the first.
  scroll.SetDocumentView(std::make_unique<ui::View>(ui::Rect{0, 0, 50, 50}));
  // `doc` refers to the freed first view from here on, so only the new pointer may be read.
  EXPECT_NE(scroll.DocumentView(), nullptr);
  window.Close();
}

// Index 0 holds "Title", and the modes follow at 1 to 3 with tags equal to their indexes, so a tag
// seen by the action tells which item was chosen.
TEST_F(Controls, APopUpFaceShowsWhatTheProgramPutsThere) {
  auto& popup = content.Add<ui::PopUpButton>(ui::Rect{10, 80, 120, 24});
  // With this off, the face is what SetFace puts there and does not follow the selected item.
  popup.SetUsesItemFromMenu(false);
  popup.SetArrowAtBottom(true);
  popup.AddItemWithTitle("Title");
  for (int i = 1; i <= 3; ++i) {
    ui::MenuItem& item = popup.AddItemWithTitle("mode " + std::to_string(i));
    item.SetTag(i);
  }
  popup.SetFace("", ui::Image::Filled({16, 16}, ui::Color::Green()));
  EXPECT_EQ(popup.FaceImage().Width(), 16);

  int opened = 0, globalOpened = 0;
  popup.SetWillPopUpHandler([&](ui::PopUpButton&) { ++opened; });
  // Registered for the class rather than for one button. It captures a local by reference, so it
  // has to be removed before the test returns.
  int id = ui::PopUpButton::AddWillPopUpObserver([&](ui::PopUpButton&) { ++globalOpened; });
  std::vector<int> tags;
  popup.SetAction([&](ui::Control& c) { tags.push_back(static_cast<ui::PopUpButton&>(c).SelectedItem()->Tag()); });
  EXPECT_TRUE(popup.ChooseItemAtIndex(2));
  EXPECT_EQ(tags, std::vector<int>{2});
  EXPECT_EQ(popup.IndexOfSelectedItem(), 2);
  EXPECT_EQ(popup.FaceImage().Width(), 16);  // the face is still the program's
  popup.ItemAtIndex(3)->SetEnabled(false);
  EXPECT_FALSE(popup.ChooseItemAtIndex(3));
  // There are only four items, so index 9 is refused without an action.
  EXPECT_FALSE(popup.ChooseItemAtIndex(9));
  EXPECT_EQ(tags.size(), 1u);
  int own = 0;
  popup.ItemAtIndex(1)->SetAction([&](ui::MenuItem&) { ++own; });
  EXPECT_TRUE(popup.ChooseItemAtIndex(1));  // the item's own action instead of the button's
  EXPECT_EQ(own, 1);
  EXPECT_EQ(tags.size(), 1u);
  // Every ChooseItemAtIndex call opens the menu, including the two that were refused: indexes 2,
  // 3, 9 and 1 make four.
  EXPECT_EQ(opened, 4);
  EXPECT_EQ(globalOpened, 4);
  ui::PopUpButton::RemoveWillPopUpObserver(id);

  popup.SetUsesItemFromMenu(true);
  // The face follows the selection again, and the last successful choice was index 1.
  EXPECT_EQ(popup.FaceTitle(), "mode 1");
  popup.RemoveAllItems();
  // Without items there is no selection, which is reported as -1 with an empty face.
  EXPECT_EQ(popup.IndexOfSelectedItem(), -1);
  EXPECT_EQ(popup.FaceTitle(), "");
}

// Serves as data source and delegate at once. `at` throws for a bad index, so a combo box asking
// beyond the count would fail the test instead of reading past the list.
class ListSource : public ui::ComboBoxDataSource, public ui::ComboBoxDelegate {
 public:
  std::vector<std::string> values;
  std::vector<std::string> events;
  int NumberOfItemsInComboBox(ui::ComboBox&) override { return static_cast<int>(values.size()); }
  std::string ObjectValueForItemAtIndex(ui::ComboBox&, int i) override { return values.at(i); }
  void ComboBoxWillPopUp(ui::ComboBox&) override { events.push_back("popup"); }
  void ComboBoxWillDismiss(ui::ComboBox&) override { events.push_back("dismiss"); }
  // Records the box's text as well, which shows that the new value is already in place when the
  // delegate hears of it.
  void ComboBoxSelectionDidChange(ui::ComboBox& box) override { events.push_back("select " + box.StringValue()); }
};

TEST_F(Controls, ComboBoxesListWhatTheirDataSourceHolds) {
  ListSource source;
  source.values = {"1/125", "1/250", "1/500"};
  auto& combo = content.Add<ui::ComboBox>(ui::Rect{10, 120, 120, 24});
  combo.SetUsesDataSource(true);
  combo.SetDataSource(&source);
  combo.SetDelegate(&source);
  EXPECT_EQ(combo.NumberOfItems(), 3);
  combo.SelectItemAtIndex(1);
  EXPECT_EQ(combo.StringValue(), "1/250");
  EXPECT_EQ(combo.IndexOfSelectedItem(), 1);
  combo.SelectItemAtIndex(7);  // out of range: ignored
  EXPECT_EQ(combo.IndexOfSelectedItem(), 1);

  source.values.push_back("1/1000");
  combo.SetStringValue("typed");
  // The source has grown behind the combo box's back, and reloading makes it look again. The valid
  // indexes are now 0 to 3.
  combo.ReloadData();
  EXPECT_EQ(combo.NumberOfItems(), 4);
  EXPECT_EQ(combo.StringValue(), "typed");  // reloading leaves the text alone

  int actions = 0;
  combo.SetAction([&](ui::Control&) { ++actions; });
  EXPECT_TRUE(combo.ChooseItemAtIndex(3));
  EXPECT_FALSE(combo.ChooseItemAtIndex(4));
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(combo.StringValue(), "1/1000");
  // Only the user's choice is reported. The earlier SelectItemAtIndex(1) came from the program and
  // left no event.
  EXPECT_EQ(source.events, std::vector<std::string>{"select 1/1000"});

  // Without a data source the combo box keeps its own items, and an index past the last one gives
  // an empty text.
  auto& own = content.Add<ui::ComboBox>(ui::Rect{10, 150, 120, 24});
  own.AddItemWithObjectValue("No filter");
  own.AddItemWithObjectValue("Red");
  EXPECT_EQ(own.NumberOfItems(), 2);
  EXPECT_EQ(own.ItemObjectValueAtIndex(1), "Red");
  EXPECT_EQ(own.ItemObjectValueAtIndex(2), "");
}

TEST_F(Controls, SlidersSnapToTicksAndSteppersWrapOrStop) {
  auto& slider = content.Add<ui::Slider>(ui::Rect{10, 180, 150, 20}, 0, 6, 0);
  // Seven ticks over 0 to 6 leave six gaps, so the ticks fall on whole numbers.
  slider.SetNumberOfTickMarks(7);
  slider.SetAllowsTickMarkValuesOnly(true);
  std::vector<double> seen;
  slider.SetAction([&](ui::Control& c) { seen.push_back(c.DoubleValue()); });
  // The nearest tick to 2.4 is 2. The 9 below is beyond the range and ends at the maximum, 6.
  slider.MoveTo(2.4);
  slider.MoveTo(9);
  slider.SetDoubleValue(4);  // the program's change: no action
  EXPECT_EQ(seen, (std::vector<double>{2, 6}));
  EXPECT_EQ(slider.IntValue(), 4);

  // The numbers are minimum, maximum and increment, and the stepper starts at 0.
  auto& stepper = content.Add<ui::Stepper>(ui::Rect{200, 180, 16, 24}, 0, 2, 1);
  std::vector<int> steps;
  stepper.SetAction([&](ui::Control& c) { steps.push_back(c.IntValue()); });
  stepper.StepUp();
  stepper.StepUp();
  stepper.StepUp();  // stops at the top
  stepper.SetValueWraps(true);
  stepper.StepUp();  // wraps to the bottom
  stepper.StepDown();
  // From 0 it goes to 1 and 2, then stays at 2 but still sends its action. With wrapping on, a
  // step up from 2 gives 0 and a step down from 0 gives 2.
  EXPECT_EQ(steps, (std::vector<int>{1, 2, 2, 0, 2}));
}

// Each row is a title and its check mark. The column name is ignored, so the table itself must
// decide which column shows which.
class Rows : public ui::TableDataSource {
 public:
  std::vector<std::pair<std::string, bool>> rows;
  int NumberOfRows(ui::TableView&) override { return static_cast<int>(rows.size()); }
  std::string TextFor(ui::TableView&, const std::string&, int row) override { return rows.at(row).first; }
  bool CheckFor(ui::TableView&, const std::string&, int row) override { return rows.at(row).second; }
  void SetCheck(ui::TableView&, const std::string&, int row, bool on) override { rows.at(row).second = on; }
};

TEST_F(Controls, TablesShowTheirSourceAndPassCheckBoxesBack) {
  Rows source;
  source.rows = {{"#01 Z41R", false}, {"#02 Z63R", true}};
  auto& table = content.Add<ui::TableView>(ui::Rect{10, 10, 280, 120});
  table.AddColumn({"check", "", 24, true});
  table.AddColumn({"title", "Camera", 200, false});
  table.SetDataSource(&source);
  EXPECT_EQ(table.NumberOfRows(), 2);
  EXPECT_EQ(table.CellText("title", 1), "#02 Z63R");
  EXPECT_TRUE(table.CellCheck("check", 1));
  // The click goes through SetCheck into the source, so the test looks at the source's row and not
  // at the table.
  table.ClickCheck("check", 0);
  EXPECT_TRUE(source.rows[0].second);
  table.ClickCheck("title", 0);  // not a check column
  int actions = 0;
  table.SetAction([&](ui::Control&) { ++actions; });
  table.ClickRow(1);
  EXPECT_EQ(table.SelectedRow(), 1);
  EXPECT_EQ(actions, 1);
  source.rows.pop_back();
  // The selected row 1 no longer exists after this, so the selection is cleared to -1 and does not
  // move to another row.
  table.ReloadData();
  EXPECT_EQ(table.NumberOfRows(), 1);
  EXPECT_EQ(table.SelectedRow(), -1);
}

// 4 + 40 would be 44 and is held at the maximum of 10; -3 is held at 0, the minimum that applies
// when none is set.
TEST_F(Controls, ProgressIndicatorsStayInTheirRange) {
  auto& bar = content.Add<ui::ProgressIndicator>(ui::Rect{10, 10, 200, 16});
  bar.SetMaxValue(10);
  bar.IncrementBy(4);
  bar.IncrementBy(40);
  EXPECT_DOUBLE_EQ(bar.DoubleValue(), 10);
  bar.SetDoubleValue(-3);
  EXPECT_DOUBLE_EQ(bar.DoubleValue(), 0);
  bar.SetIndeterminate(true);
  bar.StartAnimation();
  EXPECT_TRUE(bar.IsAnimating());
}

}  // namespace
