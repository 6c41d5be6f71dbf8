// The dialogs' calls the shell relies on, and the combo-box data source's selection rules.
#include "SettingDialogServices.h"
#include "TimeSettingWindow.h"

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "UiThread.h"
#include "UiTimer.h"

namespace {

// Drives the combo-box data source, the coupler of text field and stepper, and the date dialog
// directly, then reads back what the helpers and widgets hold. The fixture makes one
// CComboBoxDataSource both data source and delegate of a box, and loads 1/125, 1/250 and 1/500 at
// indices 0 to 2. It leaves setComboBox to the tests, because selecting has no effect before that
// call. apptest::App() comes before the widgets are built.
class ComboSource : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::App();
    box_ = std::make_unique<ui::ComboBox>(ui::Rect{0, 0, 120, 24});
    box_->SetUsesDataSource(true);
    box_->SetDataSource(&source_);
    box_->SetDelegate(&source_);
    for (const char* v : {"1/125", "1/250", "1/500"}) source_.addItemWithObjectValue(v);
  }
  // Declared before box_, so it is destroyed after the box that was given its address.
  CComboBoxDataSource source_;
  std::unique_ptr<ui::ComboBox> box_;
};

TEST_F(ComboSource, SelectionRules) {
  EXPECT_EQ(source_.indexOfSelectedItem(), -1);
  source_.selectItemAtIndex(1);  // no box yet: nothing
  EXPECT_EQ(source_.indexOfSelectedItem(), -1);
  source_.setComboBox(box_.get());
  struct Step {
    int index;
    int selected;  // afterwards
    const char* text;
  };
  // The steps share one source, so a refused index must leave the earlier choice: 1 shows 1/250,
  // then -1 and 3 (one past the end) change nothing, and 2 moves on to 1/500.
  const Step steps[] = {{1, 1, "1/250"}, {-1, 1, "1/250"}, {3, 1, "1/250"}, {2, 2, "1/500"}, {0, 0, "1/125"}};
  for (const Step& s : steps) {
    source_.selectItemAtIndex(s.index);
    EXPECT_EQ(source_.indexOfSelectedItem(), s.selected) << s.index;
    EXPECT_EQ(box_->StringValue(), s.text) << s.index;
  }
  EXPECT_EQ(source_.comboBoxObjectValueForItemAtIndex(-1), "");
  EXPECT_EQ(source_.numberOfItems(), 3);
  source_.removeAllItems();
  EXPECT_EQ(source_.numberOfItems(), 0);
  // The last step chose 0, so this is the old index left over an empty list; a reset would read
  // -1.
  EXPECT_EQ(source_.indexOfSelectedItem(), 0);  // kept
}

TEST_F(ComboSource, AnOpenListTakesOneSelectionAndKeepsShowingIt) {
  source_.setComboBox(box_.get());
  source_.selectItemAtIndex(1);
  ui::ManualTimerClock clock;
  box_->PopUp();
  EXPECT_TRUE(source_.isPopUpMenu());
  EXPECT_EQ(source_.indexOfSelectedItem(), -1);  // reset on opening
  source_.selectItemAtIndex(2);
  source_.selectItemAtIndex(0);  // the poll's second setter call while open: ignored
  EXPECT_EQ(source_.indexOfSelectedItem(), 2);
  box_->SetStringValue("typed");
  clock.Advance(0.1);
  EXPECT_EQ(box_->StringValue(), "1/500");  // the title is shown again while open
  box_->Dismiss();
  EXPECT_FALSE(source_.isPopUpMenu());
  source_.reSetSelectIndex();
  source_.selectItemAtIndex(2);
  EXPECT_EQ(source_.indexOfSelectedItem(), 2);
}

TEST_F(ComboSource, TextLookupAndCompletion) {
  source_.addItemWithObjectValue("1/250");  // a second equal item
  EXPECT_EQ(source_.comboBoxIndexOfItemWithStringValue("1/500"), 2);
  EXPECT_EQ(source_.comboBoxIndexOfItemWithStringValue("1/250"), 1);
  EXPECT_EQ(source_.comboBoxIndexOfItemWithStringValue("1/1000"), 0);  // no match: the first
  // A prefix of 1/250 is no match, so the lookup compares whole strings. The fallback is also 0,
  // so callers cannot tell it from a match on the first item.
  EXPECT_EQ(source_.comboBoxIndexOfItemWithStringValue("1/25"), 0);
  EXPECT_EQ(source_.comboBoxCompletedString("1/2"), "1/2");
  CComboBoxDataSource empty;
  EXPECT_EQ(empty.comboBoxIndexOfItemWithStringValue("x"), 0);
  EXPECT_EQ(empty.numberOfItems(), 0);
}

TEST(FieldStepper, TypingMovesTheStepperAtEachKeystroke) {
  apptest::App();
  ui::TextField field(ui::Rect{0, 0, 60, 24});
  ui::Stepper stepper(ui::Rect{0, 0, 16, 24}, 0, 59);
  TextFieldStepperController coupler;
  coupler.setTextField(&field, &stepper);
  field.TypeText("4");
  EXPECT_EQ(stepper.IntValue(), 4);
  field.TypeText("2");
  EXPECT_EQ(stepper.IntValue(), 42);
  field.DeleteBackward();
  EXPECT_EQ(stepper.IntValue(), 4);
  // Without a stepper the coupler does nothing.
  ui::TextField lone(ui::Rect{0, 0, 60, 24});
  TextFieldStepperController half;
  half.setTextField(&lone, nullptr);
  lone.TypeText("7");
  half.controlTextDidChange();
  TextFieldStepperController none;
  none.controlTextDidChange();
  EXPECT_EQ(lone.StringValue(), "7");
}

TEST(SettingDialogs, TheDateAndTimeDialogKeepsTheTimeToTheMinute) {
  apptest::App();
  TimeSettingWindow time(nullptr);
  time.SetDateTime(2026, 12, 13, 14, 30, 59);
  int32_t v[6];
  time.GetDateTime(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  // Second 59 comes back as 0 and the minute stays 30: the time is cut, not rounded up to 14:31.
  EXPECT_EQ(std::vector<int32_t>(v, v + 6), (std::vector<int32_t>{2026, 12, 13, 14, 30, 0}));
}

}  // namespace
