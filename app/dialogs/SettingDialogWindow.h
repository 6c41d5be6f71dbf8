// SettingDialogWindow: the window in which a camera setting dialog runs until the dialog's
// own window takes its place: a title, a line of text and the OK and Cancel buttons.
//
// Modal use: OK ends the application's modal run with 1, Cancel with 0, the close box with
// 1 (then closes). Modeless use (the timer dialogs): the buttons and the close box send the
// close action instead. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "CWindow.h"

namespace ui {
class Button;
class TextField;
}  // namespace ui

class SettingDialogWindow : public CWindow {
 public:
  explicit SettingDialogWindow(const std::string& text, bool modal = true);
  ~SettingDialogWindow() override;

  // Modeless dialogs: what OK, Cancel and the close box do.
  void setCloseAction(std::function<void()> action) { m_closeAction = std::move(action); }
  bool WindowShouldClose() override;

  ui::Button* okButton = nullptr;
  ui::Button* cancelButton = nullptr;
  ui::TextField* textField = nullptr;

 private:
  void End(int code);
  bool m_modal;
  std::function<void()> m_closeAction;
};
