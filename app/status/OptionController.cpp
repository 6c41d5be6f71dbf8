/*
 * Runs the dialog for the file-saving and release preferences. The constructor builds the window
 * and its controls, connects the actions and ends with awakeFromNib, which sets formatters and
 * titles and loads the stored preferences. While the user edits, the handlers keep the digit field
 * and its stepper together and have baseFileNameChange rebuild the sample file name. The controls
 * hold the edits until dialogOk writes them to the preferences; only a folder picked in
 * openfolderSearch is stored earlier. dialogOk and dialogCancel end the modal session with 1 and
 * 0.
 */
#include "OptionController.h"

#include "CWindow.h"
#include "TavrinController.h"
#include "UiApplication.h"
#include "UiControls.h"
#include "UiDefaults.h"
#include "UiModal.h"
#include "UiStrings.h"

namespace {

// The cast holds because the view added is the text field made in the same expression; the caller
// keeps a plain pointer to it for later changes of its text.
ui::TextField* Label(ui::View& parent, ui::Rect frame, const char* key) {
  return static_cast<ui::TextField*>(
      &parent.AddSubview(ui::TextField::Label(frame, ui::LocalizedString(key))));
}

}  // namespace

OptionController::OptionController() {
  // The layout, bottom to top: OK and Cancel, the release group, the body group, the
  // automatic-saving group.
  m_window = std::make_unique<CWindow>(ui::Rect{300, 300, 480, 400}, ui::kTitled | ui::kClosable);
  ui::View& content = m_window->ContentView();
  autoSaveBox = &content.Add<ui::Box>(ui::Rect{12, 220, 456, 170});
  saveFolderText = Label(*autoSaveBox, {12, 122, 110, 22}, "IDS_STC_OP_SAVE_FOLDER");
  saveFolderCombo = &autoSaveBox->Add<ui::ComboBox>(ui::Rect{124, 120, 230, 26});
  searchFolderButton = &autoSaveBox->Add<ui::Button>(ui::Rect{360, 118, 84, 30});
  baseFileNameText = Label(*autoSaveBox, {12, 84, 110, 22}, "IDS_STC_OP_BASENAME");
  baseFileNameEdit = &autoSaveBox->Add<ui::TextField>(ui::Rect{124, 82, 100, 26});
  renbanText = Label(*autoSaveBox, {240, 84, 110, 22}, "IDS_STC_OP_FIGURE");
  renbanEdit = &autoSaveBox->Add<ui::TextField>(ui::Rect{350, 82, 40, 26});
  renbanStepper = &autoSaveBox->Add<ui::Stepper>(ui::Rect{394, 80, 20, 30}, 1, 5, 1);
  fileNameSampleText = Label(*autoSaveBox, {12, 16, 110, 22}, "IDS_STC_OP_SAMPLE_FILE_NAME");
  fileNameSample = Label(*autoSaveBox, {124, 16, 300, 22}, "IDS_STC_OP_SAMPLE_FILE_NAME");

  bodyRecogBox = &content.Add<ui::Box>(ui::Rect{12, 130, 456, 84});
  applyBodyNumberCheck = &bodyRecogBox->Add<ui::Button>(ui::Rect{12, 44, 22, 22}, "", ui::ButtonType::kSwitch);
  applyBodyNumberCheckText = Label(*bodyRecogBox, {36, 44, 400, 22}, "IDS_CHK_OP_ADD_BODY_NAME");
  useSubFolerCheck = &bodyRecogBox->Add<ui::Button>(ui::Rect{12, 14, 22, 22}, "", ui::ButtonType::kSwitch);
  useSubFolerCheckText = Label(*bodyRecogBox, {36, 14, 400, 22}, "IDS_CHK_OP_USE_SUB_FOLDER");

  releaseFuncBox = &content.Add<ui::Box>(ui::Rect{12, 50, 456, 74});
  releaseAFCheck = &releaseFuncBox->Add<ui::Button>(ui::Rect{12, 36, 22, 22}, "", ui::ButtonType::kSwitch);
  releaseAFCheckText = Label(*releaseFuncBox, {36, 36, 400, 22}, "IDS_CHK_OP_AF_ON_RELEASE");
  releaseLockCheck = &releaseFuncBox->Add<ui::Button>(ui::Rect{12, 8, 22, 22}, "", ui::ButtonType::kSwitch);
  releaseLockCheckText = Label(*releaseFuncBox, {36, 8, 400, 22}, "IDS_CHK_OP_REL_LOCK_ON_BULB");

  cancelButton = &content.Add<ui::Button>(ui::Rect{288, 10, 84, 30});
  okButton = &content.Add<ui::Button>(ui::Rect{384, 10, 84, 30});

  // The actions capture this, so the controls must not fire after the controller is gone.
  searchFolderButton->SetAction([this](ui::Control&) { openfolderSearch(); });
  renbanEdit->SetAction([this](ui::Control&) { renbanKetaChange(true); });
  renbanStepper->SetAction([this](ui::Control&) { renbanKetaChange(false); });
  applyBodyNumberCheck->SetAction([this](ui::Control&) { baseFileNameChange(); });
  okButton->SetAction([this](ui::Control&) { dialogOk(); });
  cancelButton->SetAction([this](ui::Control&) { dialogCancel(); });
  // This comes last because awakeFromNib writes to nearly every control created above; before that
  // the buttons and boxes have no titles.
  awakeFromNib();
}

OptionController::~OptionController() = default;

void OptionController::awakeFromNib() {
  m_baseNameFormatter.setLimitStringNumber(5);
  baseFileNameEdit->SetFormatter(&m_baseNameFormatter);
  baseFileNameEdit->SetTextDidChangeHandler([this](ui::TextField&) { controlTextDidChange(); });
  // The lower bound is 0, not 1, so that the field may be emptied while typing, as the empty text
  // counts as 0. The range 1 to 5 is enforced in renbanKetaChange.
  m_digitsFormatter.setMinMax(0, 5);
  renbanEdit->SetFormatter(&m_digitsFormatter);
  renbanEdit->SetTextDidChangeHandler([this](ui::TextField&) { controlTextDidChange(); });

  auto L = [](const char* key) { return ui::LocalizedString(key); };
  m_window->SetTitle(L("IDS_TITLE_OPTION_PANEL"));
  autoSaveBox->SetTitle(L("IDS_GRP_OP_AUTO_SAVE_MODE_SETTING"));
  searchFolderButton->SetTitle(L("IDS_BTN_OP_REF_FOLDER"));
  bodyRecogBox->SetTitle(L("IDS_GRP_OP_BODY"));
  releaseFuncBox->SetTitle(L("IDS_GRP_OP_REMOTE_REL_SETTING"));
  okButton->SetTitle(L("IDS_BTN_OK"));
  cancelButton->SetTitle(L("IDS_BTN_CANCEL"));

  // The list starts with the stored folder as its one entry; openfolderSearch adds others in front
  // of it.
  saveFolderCombo->RemoveAllItems();
  saveFolderCombo->AddItemWithObjectValue(TavrinController::GetPreferenceValueOfKey("autoSaveFolder").StringValue());
  saveFolderCombo->SelectItemAtIndex(0);
  baseFileNameEdit->SetStringValue(TavrinController::GetPreferenceValueOfKey("saveBaseFileName").StringValue());
  const int32_t digits = TavrinController::GetIntValuePreferenceValueOfKey("renbanKeta");
  renbanEdit->SetStringValue(std::to_string(digits));
  renbanStepper->SetIntValue(digits);
  applyBodyNumberCheck->SetState(TavrinController::GetIntValuePreferenceValueOfKey("addBodyNumberToBaseName"));
  useSubFolerCheck->SetState(TavrinController::GetIntValuePreferenceValueOfKey("baseNameUseSubFolder"));
  releaseAFCheck->SetState(TavrinController::GetIntValuePreferenceValueOfKey("releaseWithAF"));
  releaseLockCheck->SetState(TavrinController::GetIntValuePreferenceValueOfKey("releaseLock"));
  // The sample is built from the controls, so they must all be filled by now.
  baseFileNameChange();
}

// The sample shows the first shot's name. With the body number on, the base name "abc" and 3
// digits, it is "01_" + "abc" + "00" + "1.jpg", that is "01_abc001.jpg". A digit count of 0, as
// from an emptied field, gives no padding, the same as 1.
void OptionController::baseFileNameChange() {
  std::string sample = applyBodyNumberCheck->State() != 0 ? "01_" : "";
  sample += baseFileNameEdit->StringValue();
  const int digits = renbanEdit->IntValue();
  for (int i = 1; i < digits; ++i) sample += "0";
  sample += "1.jpg";
  fileNameSample->SetStringValue(sample);
  m_window->Display();
}

// Serves both the base name and the digit field: the stepper follows the digits as they are typed,
// and the sample follows either text.
void OptionController::controlTextDidChange() {
  renbanStepper->SetIntValue(renbanEdit->IntValue());
  baseFileNameChange();
}

// The flag names the control the user has changed. A value from 1 to 5 goes to both controls and
// into the sample; any other is overwritten in that control with the value the other one holds.
void OptionController::renbanKetaChange(bool fromField) {
  const int value = fromField ? renbanEdit->IntValue() : renbanStepper->IntValue();
  if (value >= 1 && value <= 5) {
    renbanEdit->SetStringValue(std::to_string(value));
    renbanStepper->SetIntValue(value);
    baseFileNameChange();
  } else if (fromField) {
    renbanEdit->SetStringValue(std::to_string(renbanStepper->IntValue()));
  } else {
    renbanStepper->SetIntValue(renbanEdit->IntValue());
  }
}

void OptionController::openfolderSearch() {
  ui::OpenPanelSpec panel;
  panel.title = ui::LocalizedString("IDS_STC_FOLDER");
  panel.chooseDirectories = true;
  const int selected = saveFolderCombo->IndexOfSelectedItem();
  // With no entry selected the index is negative, and the panel then opens at the first entry's
  // folder.
  panel.directory = saveFolderCombo->ItemObjectValueAtIndex(selected >= 0 ? selected : 0);
  const ui::PanelResult answer = ui::RunOpenPanel(panel);
  if (answer.ok && !answer.paths.empty()) {
    const std::string& folder = answer.paths[0];
    // Stored at once: Cancel keeps a folder chosen here.
    ui::UserDefaults::Standard().SetString("autoSaveFolder", folder);
    // Stays true only if no entry differs from the chosen folder, in which case the list needs no
    // change. An empty list leaves it true as well, hence the separate count test below.
    bool allSame = true;
    for (int i = 0; i < saveFolderCombo->NumberOfItems(); ++i) {
      if (saveFolderCombo->ItemObjectValueAtIndex(i) != folder) allSame = false;
    }
    if (!allSame || saveFolderCombo->NumberOfItems() == 0) {
      // The new list is gathered before the box is emptied, since the old entries are read from
      // the box itself. Choosing B while the list holds A gives B, A.
      std::vector<std::string> items = {folder};
      for (int i = 0; i < saveFolderCombo->NumberOfItems(); ++i) {
        items.push_back(saveFolderCombo->ItemObjectValueAtIndex(i));
      }
      saveFolderCombo->RemoveAllItems();
      for (const std::string& item : items) saveFolderCombo->AddItemWithObjectValue(item);
    }
  }
  // The chosen folder is at the top by now. This also runs when the panel was cancelled, so the
  // selection then returns to the first entry.
  saveFolderCombo->SelectItemAtIndex(0);
}

// The folder comes from the selected list entry and the rest from the current state of the
// controls.
void OptionController::dialogOk() {
  const int selected = saveFolderCombo->IndexOfSelectedItem();
  TavrinController::SetPreferenceValueOfKey("autoSaveFolder",
                                            ui::PrefValue(saveFolderCombo->ItemObjectValueAtIndex(selected)));
  TavrinController::SetPreferenceValueOfKey("saveBaseFileName", ui::PrefValue(baseFileNameEdit->StringValue()));
  TavrinController::SetPreferenceValueOfKey("renbanKeta", renbanEdit->IntValue());
  // The check boxes are stored as 0 or 1, whatever non-zero number the control uses for its state.
  TavrinController::SetPreferenceValueOfKey("addBodyNumberToBaseName", applyBodyNumberCheck->State() != 0 ? 1 : 0);
  TavrinController::SetPreferenceValueOfKey("baseNameUseSubFolder", useSubFolerCheck->State() != 0 ? 1 : 0);
  TavrinController::SetPreferenceValueOfKey("releaseWithAF", releaseAFCheck->State() != 0 ? 1 : 0);
  TavrinController::SetPreferenceValueOfKey("releaseLock", releaseLockCheck->State() != 0 ? 1 : 0);
  if (ui::Application* app = ui::Application::Shared()) {
    // Without a modal session there is nothing to stop; the preferences are saved all the same.
    if (app->ModalDepth() > 0) app->StopModalWithCode(1);
  }
}

// Writes no preferences and does not reset the controls, so edits stay visible in them until
// awakeFromNib loads the stored values again.
void OptionController::dialogCancel() {
  if (ui::Application* app = ui::Application::Shared()) {
    if (app->ModalDepth() > 0) app->StopModalWithCode(0);
  }
}
