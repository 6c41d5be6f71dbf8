// The pop-up button controller: the placeholder and tags, addressing by index and by value,
// faces, enabling and refilling.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AppTestResources.h"
#include "AppTestSupport.h"
#include "CPopUpButtonController.h"
#include "UiApplication.h"
#include "UiControls.h"

namespace {

class PopUpButtonControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::UseSourceResources();
    // The button is attached before the first title is added, because the titles become items of
    // that button. Each call gives the title, the picture for the menu item and the picture for
    // the button's face.
    controller_.setPopUpButton(&button_);
    controller_.addItemTitle("Single", "A1001", "A2001");
    controller_.addItemTitle("Buffer", "A1002", "A2002");
    controller_.addItemTitle("Auto", "A1003", "A2003");
  }
  bool FaceIs(const std::string& picture, const char* type = "ico") const {
    return button_.FaceImage().SameAs(ui::Image::Named(picture, type));
  }

  ui::Application& app_ = apptest::App();  // first: widgets need the application
  ui::PopUpButton button_{ui::Rect{0, 0, 60, 30}};
  // Declared after the button, so it is destroyed before it: the controller keeps a pointer to the
  // button and must not outlive it.
  CPopUpButtonController controller_;
};

TEST_F(PopUpButtonControllerTest, PlaceholderThenChoicesTaggedByIndex) {
  // Four items for three choices: item 0 is a placeholder that the controller adds by itself. A
  // choice's index and tag therefore start at 1, which is why titles is read at i - 1.
  ASSERT_EQ(button_.NumberOfItems(), 4);
  EXPECT_EQ(button_.ItemAtIndex(0)->Title(), "Title");
  const char* titles[] = {"Single", "Buffer", "Auto"};
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(button_.ItemAtIndex(i)->Tag(), i);
    EXPECT_EQ(button_.ItemAtIndex(i)->Title(), titles[i - 1]);
    EXPECT_FALSE(button_.ItemAtIndex(i)->GetImage().IsNull());  // menu pictures, "ico" read as PNG
  }
  EXPECT_EQ(controller_.count(), 3);
  EXPECT_FALSE(button_.UsesItemFromMenu());
}

// One call and what the face shows afterwards. Starting from the first choice shown.
struct FaceCase {
  const char* name;
  // A pointer to the member function lets one test body run all three ways of setting the face.
  void (CPopUpButtonController::*call)(int32_t);
  int32_t argument;
  int32_t shown;         // the index the controller shows afterwards
  const char* face;      // the button picture, "" for a blank face
  const char* type = "ico";
};

class PopUpAddressingTest : public PopUpButtonControllerTest, public ::testing::WithParamInterface<FaceCase> {};

TEST_P(PopUpAddressingTest, FaceFollowsTheAddress) {
  const FaceCase& c = GetParam();
  // Every case starts from index 1 with its picture on the face. An expected index of 1 with A2001
  // therefore means that the call changed nothing.
  controller_.setImageByIndex(1);
  ASSERT_TRUE(FaceIs("A2001"));
  (controller_.*c.call)(c.argument);
  EXPECT_EQ(controller_.shownIndex(), c.shown);
  if (std::string(c.face).empty()) {
    EXPECT_TRUE(button_.FaceImage().IsNull());
  } else {
    EXPECT_TRUE(FaceIs(c.face, c.type));
  }
}

using C = CPopUpButtonController;
// A value is the index less one, so value 2 shows index 3. Indexes 0 and 4 lie outside the choices
// 1 to 3 and are ignored. For -1 the two index setters differ: setImageByIndex blanks the face and
// keeps the index, setImageByIndex2 ignores it.
INSTANTIATE_TEST_SUITE_P(
    Addressing, PopUpAddressingTest,
    ::testing::Values(FaceCase{"IndexTwo", &C::setImageByIndex, 2, 2, "A2002"},
                      FaceCase{"ValueTwoIsIndexThree", &C::setImageByValue, 2, 3, "A2003"},
                      FaceCase{"ValueZeroIsTheFirst", &C::setImageByValue, 0, 1, "A2001"},
                      FaceCase{"IndexZeroIsThePlaceholder", &C::setImageByIndex, 0, 1, "A2001"},
                      FaceCase{"IndexBeyondTheChoices", &C::setImageByIndex, 4, 1, "A2001"},
                      FaceCase{"MinusOneBlanksKeepingTheIndex", &C::setImageByIndex, -1, 1, ""},
                      FaceCase{"Png2MinusOneIgnored", &C::setImageByIndex2, -1, 1, "A2001"},
                      FaceCase{"Png2Index", &C::setImageByIndex2, 3, 3, "A2003", "png"}),
    [](const ::testing::TestParamInfo<FaceCase>& info) { return std::string(info.param.name); });

TEST_F(PopUpButtonControllerTest, BlankFaceThenTheOldIndexDoesNothing) {
  controller_.setImageByIndex(2);
  // Blanking leaves the shown index at 2. The next call with 2 is then taken as no change, and
  // only a different index brings a picture back.
  controller_.setImageByIndex(-1);
  controller_.setImageByIndex(2);  // already the index shown: the face stays blank
  EXPECT_TRUE(button_.FaceImage().IsNull());
  controller_.setImageByIndex(3);
  EXPECT_TRUE(FaceIs("A2003"));
}

TEST_F(PopUpButtonControllerTest, TitleFaceByValue) {
  controller_.selectByValue(1);
  EXPECT_EQ(button_.FaceTitle(), "Buffer");
  EXPECT_EQ(controller_.shownIndex(), 2);
  // Neither the placeholder at 0 nor the index after the last choice can be selected, so the face
  // keeps the title set by value 1, that is index 2.
  controller_.selectByIndex(0);
  controller_.selectByIndex(4);
  EXPECT_EQ(button_.FaceTitle(), "Buffer");
}

TEST_F(PopUpButtonControllerTest, ChoiceReadsBackAsIndexAndValue) {
  // No choice has the value -100, so any other number read later proves that the action ran and
  // asked the controller.
  int32_t chosen = -100;
  button_.SetAction([&](ui::Control&) { chosen = controller_.selectedValue(); });
  // The flag is cleared first, so finding it set after the choice shows that the notice came from
  // this pop-up and not from the set-up.
  controller_.MenuPopUpOFF();
  ASSERT_TRUE(button_.ChooseItemAtIndex(1));
  EXPECT_EQ(chosen, 0);
  EXPECT_EQ(controller_.selectedIndex(), 1);
  EXPECT_TRUE(controller_.isMenuPopUp());  // the will-pop-up notice reached it
  ASSERT_TRUE(button_.ChooseItemAtIndex(3));
  EXPECT_EQ(chosen, 2);
}

TEST_F(PopUpButtonControllerTest, NothingSelectedAnswersTheIndexShown) {
  controller_.setImageByIndex(3);
  // With no item selected there is nothing to read from the button, so the controller answers with
  // its shown index 3, and with 2 as the value.
  button_.SelectItemAtIndex(-1);
  EXPECT_EQ(controller_.selectedIndex(), 3);
  EXPECT_EQ(controller_.selectedValue(), 2);
}

TEST_F(PopUpButtonControllerTest, EnablingByIndex) {
  // The index counts the placeholder, so 1 to 3 are the choices and 4 is already past the end.
  // Both calls must leave every choice enabled.
  controller_.setMenuImteEnabled(false, 4);  // the number of items: ignored
  controller_.setMenuImteEnabled(false, -1);
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(button_.ItemAtIndex(i)->IsEnabled());
  EXPECT_FALSE(button_.ItemAtIndex(0)->IsEnabled());  // the title item is never a choice
  controller_.setMenuImteEnabled(false, 2);
  EXPECT_FALSE(button_.ItemAtIndex(2)->IsEnabled());
  EXPECT_FALSE(button_.ChooseItemAtIndex(2));
  controller_.setAllItemEnabled(false);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(button_.ItemAtIndex(i)->IsEnabled());
  // Enabling everything also undoes the single disabling of item 2 above; the controller does not
  // remember it.
  controller_.setAllItemEnabled(true);
  EXPECT_TRUE(button_.ChooseItemAtIndex(2));
}

TEST_F(PopUpButtonControllerTest, RemoveAllThenRefillStartsAtOne) {
  controller_.setImageByIndex(2);
  // The placeholder goes together with the choices, and the shown index falls back to 0. The next
  // title added puts a placeholder in again, so two choices give three items and the tags start at
  // 1 as before.
  controller_.removeAllItems();
  EXPECT_EQ(controller_.count(), 0);
  EXPECT_EQ(button_.NumberOfItems(), 0);
  EXPECT_EQ(controller_.shownIndex(), 0);
  controller_.addItemTitle2("Off", "D1014", "D2014");
  controller_.addItemTitle2("On", "", "");
  ASSERT_EQ(button_.NumberOfItems(), 3);
  EXPECT_EQ(button_.ItemAtIndex(1)->Tag(), 1);
  EXPECT_EQ(button_.ItemAtIndex(2)->Tag(), 2);
  EXPECT_EQ(controller_.count(), 1);  // only the first choice has a button picture
}

TEST_F(PopUpButtonControllerTest, AControllerGoneHearsNoMorePopUps) {
  // The button lives outside the inner block, so it outlasts its controller and can still send the
  // notice after the controller is gone.
  ui::PopUpButton other({0, 0, 60, 30});
  {
    CPopUpButtonController shortLived;
    shortLived.setPopUpButton(&other);
    shortLived.addItemTitle("One", "", "");
  }
  // The notice goes to every pop-up's observers; the dead controller must not be one.
  EXPECT_TRUE(other.ChooseItemAtIndex(1));
  // The fixture's own button sends the notice too, so this choice checks that the dead controller
  // is not reached through another pop-up either.
  EXPECT_TRUE(button_.ChooseItemAtIndex(1));
}

}  // namespace
