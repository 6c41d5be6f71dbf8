// The option dialog: set-up from the preferences, the sample name, the digits and base-name
// fields, the folder panel, OK and Cancel; and the open camera menu as a screenshot.
#include <filesystem>

#include "AppTestSupport.h"
#include "CMenu.h"
#include "OptionController.h"
#include "ShotTestFixture.h"
#include "UiApplication.h"
#include "UiControls.h"
#include "UiModal.h"
#include "UiThread.h"
#include "UiWindow.h"

namespace {

namespace fs = std::filesystem;

class OptionTest : public ::testing::Test {
 protected:
  // The preferences are cleared and then written before a test creates its dialog, because the
  // controller reads them while it is constructed. Values set later would not show in the fields.
  void SetUp() override {
    apptest::ClearPreferences();
    ui::SetModalResponder(&responder_);
    auto& d = ui::UserDefaults::Standard();
    d.SetString("autoSaveFolder", "/tmp/shots");
    d.SetString("saveBaseFileName", "FOTQ");
    d.SetInteger("renbanKeta", 4);
    d.SetInteger("addBodyNumberToBaseName", 1);
    d.SetInteger("baseNameUseSubFolder", 0);
    d.SetInteger("releaseWithAF", 1);
    d.SetInteger("releaseLock", 0);
  }
  // The responder is registered by address and dies with the fixture, so it is taken out here; a
  // panel opened by a later test would otherwise reach a destroyed object.
  void TearDown() override { ui::SetModalResponder(nullptr); }
  ui::ScriptedResponder responder_;
};

TEST_F(OptionTest, StartsFromThePreferencesAndShowsTheSample) {
  OptionController c;
  EXPECT_EQ(c.optionWindow().Title(), ui::LocalizedString("IDS_TITLE_OPTION_PANEL"));
  EXPECT_EQ(c.saveFolderCombo->NumberOfItems(), 1);
  EXPECT_EQ(c.saveFolderCombo->StringValue(), "/tmp/shots");
  EXPECT_EQ(c.renbanEdit->StringValue(), "4");
  EXPECT_EQ(c.renbanStepper->IntValue(), 4);
  EXPECT_EQ(c.applyBodyNumberCheck->State(), 1);
  EXPECT_EQ(c.releaseAFCheck->State(), 1);
  // Body number 1 in two digits and an underscore, the base name, then shot number 1 padded to the
  // four digits of renbanKeta: 01_ + FOTQ + 0001.
  EXPECT_EQ(c.fileNameSample->StringValue(), "01_FOTQ0001.jpg");
  // Digits 1 and no body number: the base name and 1.jpg.
  c.renbanEdit->ReplaceText("1");
  // The check box starts on, so one click turns it off and the "01_" prefix goes.
  c.applyBodyNumberCheck->PerformClick();
  EXPECT_EQ(c.fileNameSample->StringValue(), "FOTQ1.jpg");
  EXPECT_EQ(c.renbanStepper->IntValue(), 1);  // the field's edits move the stepper
  c.useSubFolerCheck->PerformClick();
  EXPECT_EQ(c.fileNameSample->StringValue(), "FOTQ1.jpg");  // the sub folder is not in the name
  fs::create_directories(apptest::ScreenshotFolder());
  c.optionWindow().MakeKeyAndOrderFront();
  EXPECT_TRUE(c.optionWindow().SaveSnapshotPng(apptest::ScreenshotFolder() + "/option_dialog.png"));
  c.optionWindow().OrderOut();
}

TEST_F(OptionTest, TheFieldsRefuseWhatTheyCannotTake) {
  OptionController c;
  c.renbanEdit->ReplaceText("");
  // TypeText answers with the field's text after the attempt, so an unchanged text means that the
  // key was refused. The field is emptied first so that the typed digit is the whole value.
  EXPECT_EQ(c.renbanEdit->TypeText("6"), "") << "six digits are refused";
  EXPECT_EQ(c.renbanEdit->TypeText("0"), "0") << "0 is accepted while editing";
  EXPECT_TRUE(c.renbanEdit->EndEditing());
  // A 0 may stand only while the field is being edited. When editing ends, the text goes back to
  // the number the stepper holds, so the two agree again.
  EXPECT_EQ(c.renbanEdit->StringValue(), std::to_string(c.renbanStepper->IntValue()));
  c.renbanStepper->SetIntValue(3);
  c.renbanStepper->StepUp();
  EXPECT_EQ(c.renbanEdit->StringValue(), "4");
  c.baseFileNameEdit->ReplaceText("ABCDE");
  EXPECT_EQ(c.baseFileNameEdit->TypeText("F"), "ABCDE") << "a sixth character is refused";
}

TEST_F(OptionTest, OkStoresEverythingCancelOnlyAChosenFolder) {
  {
    OptionController c;
    // The answer is queued before the panel opens, since openfolderSearch asks for it while it
    // runs.
    responder_.AddPanelAnswer({true, {"/tmp/other"}});
    c.openfolderSearch();
    EXPECT_EQ(c.saveFolderCombo->NumberOfItems(), 2);
    // The new folder is put in front of the old one and selected, so index 0 is the folder just
    // chosen.
    EXPECT_EQ(c.saveFolderCombo->IndexOfSelectedItem(), 0);
    EXPECT_EQ(c.saveFolderCombo->ItemObjectValueAtIndex(0), "/tmp/other");
    c.baseFileNameEdit->ReplaceText("XY");
    c.dialogCancel();
  }
  // The folder is stored when it is chosen, so Cancel does not take it back, while the edited base
  // name is dropped. The dialog has already been destroyed here, so its destructor is covered by
  // these checks too.
  EXPECT_EQ(ui::UserDefaults::Standard().StringForKey("autoSaveFolder"), "/tmp/other");
  EXPECT_EQ(ui::UserDefaults::Standard().StringForKey("saveBaseFileName"), "FOTQ");
  {
    OptionController c;
    // The folder that is already the only item stays the only item.
    responder_.AddPanelAnswer({true, {"/tmp/other"}});
    c.openfolderSearch();
    EXPECT_EQ(c.saveFolderCombo->NumberOfItems(), 1);
    c.baseFileNameEdit->ReplaceText("XY");
    c.renbanEdit->ReplaceText("2");
    c.releaseLockCheck->PerformClick();
    c.releaseAFCheck->PerformClick();
    // The click is posted beforehand because RunModalForWindow does not return until the run ends;
    // it is carried out once the loop turns. Capturing the dialog by reference works because the
    // run finishes inside this block. OK ends the run with code 1.
    ui::PostToMain([&] { c.okButton->PerformClick(); });
    EXPECT_EQ(ui::Application::Shared()->RunModalForWindow(c.optionWindow()), 1);
  }
  auto& d = ui::UserDefaults::Standard();
  EXPECT_EQ(d.StringForKey("saveBaseFileName"), "XY");
  EXPECT_EQ(d.IntegerForKey("renbanKeta"), 2);
  EXPECT_EQ(d.IntegerForKey("releaseLock"), 1);
  EXPECT_EQ(d.IntegerForKey("releaseWithAF"), 0);
  // This box was not touched in the dialog, so OK must write back the 1 it was loaded with.
  EXPECT_EQ(d.IntegerForKey("addBodyNumberToBaseName"), 1);
}

using MenuShots = shottest::SaveShots;

TEST_F(MenuShots, TheCameraMenuOpenAndTheOptionItem) {
  auto wc = Plug(camerasim::Model::Z41R, 1, 2);
  wc->makeMainWindow();
  ui::PumpEvents(0.05);
  fs::create_directories(apptest::ScreenshotFolder());
  const ui::Image menu = controller_->cameraMenu->Snapshot();
  EXPECT_GT(menu.Width(), 50);
  EXPECT_TRUE(menu.SavePng(apptest::ScreenshotFolder() + "/camera_menu.png"));
  EXPECT_TRUE(controller_->fileMenu->Snapshot().SavePng(apptest::ScreenshotFolder() + "/file_menu.png"));
  // The option item runs the dialog modally; Cancel ends it.
  ui::PostToMain([] {
    ui::Application* app = ui::Application::Shared();
    if (app->ModalDepth() > 0) app->StopModalWithCode(0);
  });
  // Perform blocks until the dialog's run is over, so the task that ends it had to be posted
  // first. Its depth check keeps it from stopping a run when none is going on.
  ASSERT_TRUE(controller_->optionItem->Perform());
  EXPECT_EQ(ui::Application::Shared()->ModalDepth(), 0);
}

}  // namespace
