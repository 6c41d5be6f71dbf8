/*
 * Builds the dialog window in code and turns list order into body numbers. Clicking a row locks
 * its weak controller and sets the name fields and buttons; the move buttons swap entries of
 * m_rows, and nothing reaches a camera until OK walks the rows and writes index plus one. The
 * confirm button sends lamp commands to the selected body between press and release. OK and Cancel
 * end the modal run with code 1 or 0.
 */
#include "BodyNumberSettingDialog.h"

#include <utility>

#include "BusyRepeat.h"
#include "CWindow.h"
#include "UiApplication.h"
#include "UiModal.h"
#include "UiStrings.h"
#include "VelmorCameraAccess.h"

void KakuninPushButton::MouseDown(const ui::MouseEvent& event) {
  if (m_on) m_on();
  ui::Button::MouseDown(event);
}

// The base class handles the release first, then the off callback runs; MouseDown has the opposite
// order, with the callback first.
void KakuninPushButton::MouseUp(const ui::MouseEvent& event) {
  ui::Button::MouseUp(event);
  if (m_off) m_off();
}

BodyNumberSettingDialogController::BodyNumberSettingDialogController() {
  m_window = std::make_unique<CWindow>(ui::Rect{320, 320, 420, 300}, ui::kTitled | ui::kClosable);
  ui::View& content = m_window->ContentView();
  bodyNumberList = &content.Add<ui::TableView>(ui::Rect{12, 100, 280, 188});
  bodyNumberList->AddColumn({"name", "", 276, false});
  bodyNumber_upButton = &content.Add<ui::Button>(ui::Rect{304, 250, 104, 30});
  bodyNumber_downButton = &content.Add<ui::Button>(ui::Rect{304, 214, 104, 30});
  bodyNumber_confirmButton = &content.Add<KakuninPushButton>(ui::Rect{304, 160, 104, 30});
  bodyNumber_cameraName = static_cast<ui::TextField*>(
      &content.AddSubview(ui::TextField::Label(ui::Rect{12, 72, 396, 22}, "")));
  bodyNumber_lensName = static_cast<ui::TextField*>(
      &content.AddSubview(ui::TextField::Label(ui::Rect{12, 50, 396, 22}, "")));
  bodyNumber_Cancel = &content.Add<ui::Button>(ui::Rect{228, 10, 84, 30});
  bodyNumber_OK = &content.Add<ui::Button>(ui::Rect{324, 10, 84, 30});
  bodyNumberList->SetAction([this](ui::Control&) { rowClicked(); });
  bodyNumber_upButton->SetAction([this](ui::Control&) { upMove(); });
  bodyNumber_downButton->SetAction([this](ui::Control&) { downMove(); });
  bodyNumber_OK->SetAction([this](ui::Control&) { bodyNumberDialogOk(); });
  bodyNumber_Cancel->SetAction([this](ui::Control&) { bodyNumberDialogCancel(); });
  // Must come last: it uses the control pointers assigned above.
  awakeFromNib();
}

// The button's callbacks capture this, so they are cleared before the members go.
BodyNumberSettingDialogController::~BodyNumberSettingDialogController() { removeObserver(); }

void BodyNumberSettingDialogController::awakeFromNib() {
  bodyNumber_confirmButton->setObserver([this] { selfTimmerOn(); }, [this] { selfTimmerOff(); });
  bodyNumberList->SetDataSource(this);
  bodyNumberList->ReloadData();
  auto L = [](const char* key) { return ui::LocalizedString(key); };
  m_window->SetTitle(L("IDS_TITLE_BODY_NUM_SET_PANEL"));
  bodyNumber_upButton->SetTitle(L("IDS_BTN_BODY_MOVE_UP"));
  bodyNumber_downButton->SetTitle(L("IDS_BTN_BODY_MOVE_DOWN"));
  bodyNumber_confirmButton->SetTitle(L("IDS_BTN_BODY_LED"));
  bodyNumber_OK->SetTitle(L("IDS_BTN_OK"));
  bodyNumber_Cancel->SetTitle(L("IDS_BTN_CANCEL"));
  bodyNumber_cameraName->SetStringValue("");
  bodyNumber_lensName->SetStringValue("");
  for (ui::Button* b : {bodyNumber_upButton, bodyNumber_downButton,
                        static_cast<ui::Button*>(bodyNumber_confirmButton)}) {
    b->SetEnabled(false);
  }
  selfTimerPushIn = true;
}

void BodyNumberSettingDialogController::setBodyNumberArray(std::vector<BodyNumberItem> rows) {
  m_rows = std::move(rows);
  bodyNumberList->ReloadData();
}

std::string BodyNumberSettingDialogController::TextFor(ui::TableView&, const std::string& column, int row) {
  if (column != "name" || row < 0 || row >= static_cast<int>(m_rows.size())) return "";
  return m_rows[static_cast<size_t>(row)].text;
}

void BodyNumberSettingDialogController::rowClicked() {
  const int row = bodyNumberList->SelectedRow();
  std::shared_ptr<BodyNumberOwner> wc;
  const bool inList = row >= 0 && row < static_cast<int>(m_rows.size());
  // Locked once and held in wc, so the controller stays alive while its names are read.
  if (inList) wc = m_rows[static_cast<size_t>(row)].live();
  bool enable = false;
  if (inList && wc) {
    bodyNumber_cameraName->SetStringValue(wc->cameraModelName());
    bodyNumber_lensName->SetStringValue(wc->lensName());
    enable = true;
  } else if (inList) {
    // A free number or a body that has gone: dashes appear and the buttons stay disabled.
    bodyNumber_cameraName->SetStringValue("-----");
    bodyNumber_lensName->SetStringValue("-- -- --");
  } else {
    bodyNumber_cameraName->SetStringValue("");
    bodyNumber_lensName->SetStringValue("");
  }
  for (ui::Button* b : {bodyNumber_upButton, bodyNumber_downButton,
                        static_cast<ui::Button*>(bodyNumber_confirmButton)}) {
    b->SetEnabled(enable);
  }
}

void BodyNumberSettingDialogController::upMove() {
  const int row = bodyNumberList->SelectedRow();
  // Row 0 has nothing above it, and a negative row means no selection.
  if (row > 0 && row < static_cast<int>(m_rows.size())) moveItem(row, row - 1);
}

void BodyNumberSettingDialogController::downMove() {
  const int row = bodyNumberList->SelectedRow();
  // With three rows, row 2 fails because 2 + 1 is not below 3.
  if (row >= 0 && row + 1 < static_cast<int>(m_rows.size())) moveItem(row, row + 1);
}

// Both callers check the range, as the indexes are used unchecked here. The selection follows the
// moved entry, so repeated clicks carry the same body further and the names shown still belong to
// it.
void BodyNumberSettingDialogController::moveItem(int from, int to) {
  std::swap(m_rows[static_cast<size_t>(from)], m_rows[static_cast<size_t>(to)]);
  bodyNumberList->ReloadData();
  bodyNumberList->SelectRow(to);
}

// Sends the lamp state to the selected body, or does nothing when the row, its controller or its
// camera access is missing. These exits come before polling is paused, so a pause is followed by a
// resume.
void BodyNumberSettingDialogController::Lamp(int32_t state) {
  const int row = bodyNumberList->SelectedRow();
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return;
  std::shared_ptr<BodyNumberOwner> wc = m_rows[static_cast<size_t>(row)].live();
  if (!wc) return;
  std::shared_ptr<CVelmorCameraAccess> access = wc->mCameraAccess();
  if (!access) return;
  wc->CameraControllThread_OFF();
  // Polling is off while the command is repeated for as long as the camera reports busy; the final
  // result is not used.
  RepeatWhileBusy([&] { return access->DoSelfTimerLight(state); });
  wc->CameraControllThread_ON();
}

void BodyNumberSettingDialogController::selfTimmerOn() {
  if (!selfTimerPushIn) return;  // one lamp command per press
  selfTimerPushIn = false;
  Lamp(1);
}

void BodyNumberSettingDialogController::selfTimmerOff() {
  // Rearmed before the command goes out, so the next press works even if Lamp returns early.
  selfTimerPushIn = true;
  Lamp(0);
}

// Writes each connected body's row position as its number. Skipped rows still count: with body A,
// a free row and body B, A gets 1 and B gets 3.
void BodyNumberSettingDialogController::bodyNumberDialogOk() {
  std::vector<int32_t> refused;
  for (size_t i = 0; i < m_rows.size(); ++i) {
    std::shared_ptr<BodyNumberOwner> wc = m_rows[i].live();
    if (!wc || !wc->IsCameraConnected()) continue;
    const int32_t number = static_cast<int32_t>(i + 1);
    if (wc->changeUSBID(number) == 0) {
      wc->setUSB_ID(number);
    } else {
      // usb_ID still holds the earlier number here, as setUSB_ID runs only after a successful
      // write, so the message names the number the user knows.
      refused.push_back(wc->usb_ID());
    }
  }
  // Alerts wait until the loop above has tried every row, so no message box interrupts the writes.
  for (int32_t number : refused) {
    ui::AlertSpec alert;
    alert.message = ui::FormatText(ui::LocalizedString("IDS_ERR_BODY_NUMBER_WRITE"), {number});
    alert.buttons = {ui::LocalizedString("IDS_BTN_OK")};
    ui::RunAlert(alert);
  }
  if (ui::Application* app = ui::Application::Shared()) {
    // The run ends with 1 even if some numbers were refused; without a modal run there is nothing
    // to stop.
    if (app->ModalDepth() > 0) app->StopModalWithCode(1);
  }
}

void BodyNumberSettingDialogController::bodyNumberDialogCancel() {
  if (ui::Application* app = ui::Application::Shared()) {
    if (app->ModalDepth() > 0) app->StopModalWithCode(0);
  }
}

void BodyNumberSettingDialogController::reBuildFixedBodyNumberArray(std::vector<BodyNumberItem> rows) {
  m_rows = std::move(rows);
  bodyNumberList->ReloadData();
  // The old index may now point at another body, so selection, names and buttons all go back to
  // the unselected state.
  bodyNumberList->DeselectAll();
  bodyNumber_cameraName->SetStringValue("");
  bodyNumber_lensName->SetStringValue("");
  for (ui::Button* b : {bodyNumber_upButton, bodyNumber_downButton,
                        static_cast<ui::Button*>(bodyNumber_confirmButton)}) {
    b->SetEnabled(false);
  }
}

void BodyNumberSettingDialogController::removeObserver() {
  if (bodyNumber_confirmButton != nullptr) bodyNumber_confirmButton->setObserver({}, {});
}
