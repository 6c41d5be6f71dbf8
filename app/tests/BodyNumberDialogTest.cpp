// The body-number dialog against simulated bodies: rows for free numbers, moving a body
// onto a free number, the lamp while the confirm button is held, refused numbers, and a
// body that leaves while the dialog is open.
#include "BodyNumberDialogSupport.h"
#include "CMenuItem.h"
#include "UiMenu.h"
#include "ShotTestFixture.h"
#include "UiApplication.h"
#include "UiWindow.h"

namespace {

using namespace shottest;
using camerasim::CameraBody;
using camerasim::Model;

using BodyNumbers = SaveShots;

std::vector<std::string> Texts(const BodyNumberSettingDialogController& d) {
  std::vector<std::string> out;
  for (const BodyNumberItem& row : d.bodyNumberArray()) out.push_back(row.text);
  return out;
}

TEST_F(BodyNumbers, AMovedBodyTakesTheNumberOfItsRow) {
  auto one = Plug(Model::Z41R, 1, 2);
  auto three = Plug(Model::Z63R, 3, 2);
  // bodies_ keeps the order of plugging in from index 0, so index 1 is the body with number 3, not
  // the one with number 1.
  CameraBody& body3 = *bodies_[1];
  // Registered before the dialog opens, because openBodyNumberDialog below runs it modally and
  // comes back after a button has closed it. The locals captured by reference are therefore still
  // alive when the action runs.
  apptest::WhenBodyNumberDialogOpens([&](BodyNumberSettingDialogController& d) {
    EXPECT_EQ(Texts(d), (std::vector<std::string>{"#01 Z41R", "#02 -----", "#03 Z63R"}));
    EXPECT_EQ(d.bodyNumberList->NumberOfRows(), 3);
    EXPECT_EQ(d.bodyNumberList->CellText("name", 1), "#02 -----");
    // The free number's row: no camera to move or light.
    d.bodyNumberList->ClickRow(1);
    EXPECT_EQ(d.bodyNumber_cameraName->StringValue(), "-----");
    EXPECT_EQ(d.bodyNumber_lensName->StringValue(), "-- -- --");
    EXPECT_FALSE(d.bodyNumber_upButton->IsEnabled());
    EXPECT_FALSE(d.bodyNumber_confirmButton->IsEnabled());
    // The first row cannot move up.
    d.bodyNumberList->ClickRow(0);
    EXPECT_TRUE(d.bodyNumber_upButton->IsEnabled());
    d.bodyNumber_upButton->PerformClick();
    EXPECT_EQ(Texts(d)[0], "#01 Z41R");
    // Body 3 moves up onto the free number.
    d.bodyNumberList->ClickRow(2);
    EXPECT_EQ(d.bodyNumber_cameraName->StringValue(), "Z63R");
    d.bodyNumber_upButton->PerformClick();
    // A move swaps the rows but leaves their labels: the body still reads #03 although it now
    // stands second. Its new number follows from the row position and takes effect with OK.
    EXPECT_EQ(Texts(d), (std::vector<std::string>{"#01 Z41R", "#03 Z63R", "#02 -----"}));
    // The selection travels with the moved row, so the next click on an arrow moves the same body.
    EXPECT_EQ(d.bodyNumberList->SelectedRow(), 1);
    // From index 1 the body goes down to 2, stays at 2 on the second click, and comes back up to
    // 1, which is number 2.
    d.bodyNumber_downButton->PerformClick();
    d.bodyNumber_downButton->PerformClick();  // the last row stays last
    d.bodyNumber_upButton->PerformClick();
    fs::create_directories(apptest::ScreenshotFolder());
    EXPECT_TRUE(d.window().SaveSnapshotPng(apptest::ScreenshotFolder() + "/body_number_dialog.png"));
    d.bodyNumber_OK->PerformClick();
  });
  controller_->openBodyNumberDialog();
  EXPECT_EQ(three->usb_ID(), 2);
  EXPECT_EQ(body3.BodyNumber(), 2);
  EXPECT_EQ(one->usb_ID(), 1);
  EXPECT_EQ(three->mainWindow()->Title(), "VELMOR Tavrin:#2");
  EXPECT_FALSE(controller_->isOpenBodyNumberSettingDialog());
  // The camera-change submenu follows.
  ui::Menu& sub = *controller_->bodyChangePanel->Submenu();
  // Two bodies give two items; the number 3 that the move left free gets none.
  ASSERT_EQ(sub.NumberOfItems(), 2);
  EXPECT_EQ(sub.ItemAtIndex(1)->Title(), "#02 Z63R");
}

TEST_F(BodyNumbers, CancelKeepsEveryNumber) {
  auto one = Plug(Model::Z41R, 1, 2);
  auto three = Plug(Model::Z63R, 3, 2);
  apptest::WhenBodyNumberDialogOpens([&](BodyNumberSettingDialogController& d) {
    d.bodyNumberList->ClickRow(2);
    d.bodyNumber_upButton->PerformClick();
    d.bodyNumber_Cancel->PerformClick();
  });
  controller_->openBodyNumberDialog();
  EXPECT_EQ(three->usb_ID(), 3);
  EXPECT_EQ(bodies_[1]->BodyNumber(), 3);
}

TEST_F(BodyNumbers, TheLampIsLitWhileTheConfirmButtonIsHeld) {
  auto one = Plug(Model::Z41R, 1, 2);
  auto two = Plug(Model::Z63R, 2, 2);
  CameraBody& body2 = *bodies_[1];
  apptest::WhenBodyNumberDialogOpens([&](BodyNumberSettingDialogController& d) {
    // No row chosen: nothing goes to any camera.
    body2.ClearLog();
    // Enabled by hand so that the press is delivered at all with no row chosen; what stops the
    // command must then be the missing selection.
    d.bodyNumber_confirmButton->SetEnabled(true);
    d.bodyNumber_confirmButton->MouseDown({});
    d.bodyNumber_confirmButton->MouseUp({});
    EXPECT_TRUE(body2.Executes().empty());
    d.bodyNumberList->ClickRow(1);
    body2.SetBusyAnswers(16, 18, 2);
    d.bodyNumber_confirmButton->MouseDown({});
    // The press handler repeats the busy answers before it returns, so the lamp can be checked
    // straight after MouseDown.
    EXPECT_EQ(body2.SelfTimerLight(), 1);
    EXPECT_EQ(bodies_[0]->SelfTimerLight(), 0);
    d.bodyNumber_confirmButton->MouseDown({});  // a second press signal: one command only
    d.bodyNumber_confirmButton->MouseUp({});
    EXPECT_EQ(body2.SelfTimerLight(), 0);
    int lampCommands = 0;
    // A match adds 1: three executes for the press (two busy, one taken) and one for the release
    // make 4, which leaves none for the second press.
    for (const auto& e : body2.Executes()) lampCommands += e.group == 16 && e.code == 18;
    EXPECT_EQ(lampCommands, 4);  // on (twice busy, then taken), off
    d.bodyNumber_Cancel->PerformClick();
  });
  controller_->openBodyNumberDialog();
}

TEST_F(BodyNumbers, ANumberTheCameraRefusesIsNotAdopted) {
  auto one = Plug(Model::Z41R, 1, 2);
  auto three = Plug(Model::Z63R, 3, 2);
  CameraBody& body3 = *bodies_[1];
  // Refuses the next write of a set-up item (group 32, code 8) once; that is the command which
  // carries the new body number.
  body3.SetErrorStatus(32, 8, camerasim::kStatusBadValue, 1);
  apptest::WhenBodyNumberDialogOpens([&](BodyNumberSettingDialogController& d) {
    d.bodyNumberList->ClickRow(2);
    d.bodyNumber_upButton->PerformClick();
    d.bodyNumber_OK->PerformClick();
  });
  controller_->openBodyNumberDialog();
  EXPECT_EQ(body3.BodyNumber(), 3);
  EXPECT_EQ(three->usb_ID(), 3) << "the window keeps the number the camera has";
  ASSERT_FALSE(responder_.Alerts().empty());
  // The text is filled with 3, the number the body still has, not with the refused 2.
  EXPECT_EQ(responder_.Alerts().back().message,
            ui::FormatText(ui::LocalizedString("IDS_ERR_BODY_NUMBER_WRITE"), {3}));
}

TEST_F(BodyNumbers, ABodyThatLeavesIsDroppedFromTheList) {
  auto one = Plug(Model::Z41R, 1, 2);
  auto two = Plug(Model::Z63R, 2, 2);
  auto three = Plug(Model::Z41R, 3, 2);
  apptest::WhenBodyNumberDialogOpens([&](BodyNumberSettingDialogController& d) {
    d.bodyNumberList->ClickRow(1);
    EXPECT_TRUE(d.bodyNumber_downButton->IsEnabled());
    bodies_[1]->Remove();
    // Removal reaches the controller through the event loop, so the loop is turned here, inside
    // the modal dialog, until two window controllers are left.
    ASSERT_TRUE(Until([&] { return controller_->windowsControllersCount() == 2; }));
    // The list was rebuilt: body 2's row is a free number now, nothing selected.
    EXPECT_EQ(Texts(d), (std::vector<std::string>{"#01 Z41R", "#02 -----", "#03 Z41R"}));
    EXPECT_EQ(d.bodyNumberList->SelectedRow(), -1);
    EXPECT_FALSE(d.bodyNumber_confirmButton->IsEnabled());
    // Body 3 moves onto number 2.
    d.bodyNumberList->ClickRow(2);
    d.bodyNumber_upButton->PerformClick();
    d.bodyNumber_OK->PerformClick();
  });
  controller_->openBodyNumberDialog();
  EXPECT_EQ(three->usb_ID(), 2);
  // The removed body keeps its place in bodies_, so the third body is still index 2.
  EXPECT_EQ(bodies_[2]->BodyNumber(), 2);
  EXPECT_EQ(one->usb_ID(), 1);
}

}  // namespace
