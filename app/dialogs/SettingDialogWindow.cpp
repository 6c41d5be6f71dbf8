/*
 * Builds a small window of a text line and two buttons, and leads both buttons through End, which
 * either sends the close action or ends the application's modal run with a code.
 */
#include "SettingDialogWindow.h"

#include "UiApplication.h"
#include "UiControls.h"
#include "UiStrings.h"

SettingDialogWindow::SettingDialogWindow(const std::string& text, bool modal)
    : CWindow(ui::Rect{300, 400, 360, 120}, ui::kTitled | ui::kClosable), m_modal(modal) {
  ui::View& content = ContentView();
  textField = static_cast<ui::TextField*>(
      &content.AddSubview(ui::TextField::Label(ui::Rect{16, 64, 328, 40}, text)));
  cancelButton = &content.Add<ui::Button>(ui::Rect{168, 14, 84, 30}, ui::LocalizedString("IDS_BTN_CANCEL"));
  okButton = &content.Add<ui::Button>(ui::Rect{260, 14, 84, 30}, ui::LocalizedString("IDS_BTN_OK"));
  okButton->SetAction([this](ui::Control&) { End(1); });
  cancelButton->SetAction([this](ui::Control&) { End(0); });
}

SettingDialogWindow::~SettingDialogWindow() = default;

void SettingDialogWindow::End(int code) {
  if (!m_modal) {
    if (m_closeAction) m_closeAction();
    return;
  }
  if (ui::Application* app = ui::Application::Shared()) {
    // With no modal run in progress there is nothing to stop, so the click is ignored.
    if (app->ModalDepth() > 0) app->StopModalWithCode(code);
  }
}

bool SettingDialogWindow::WindowShouldClose() {
  if (!m_modal) {
    // The action runs before the window closes; without one the window just closes.
    if (m_closeAction) m_closeAction();
    return true;
  }
  End(1);
  return true;
}
