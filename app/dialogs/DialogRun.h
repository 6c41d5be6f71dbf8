// Ending the modal run of a setting dialog from its buttons and close box.
#pragma once

#include "UiApplication.h"

// Ends the innermost modal run with `code`; nothing when no run is going on (a dialog
// driven without one, as tests do). Main thread.
inline void EndDialogRun(int code) {
  if (ui::Application* app = ui::Application::Shared(); app != nullptr && app->ModalDepth() > 0) {
    app->StopModalWithCode(code);
  }
}
