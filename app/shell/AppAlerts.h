// The application's two-button question.
#pragma once

#include <string>

#include "UiModal.h"
#include "UiStrings.h"

// Asks with the buttons IDS_BTN_OK and IDS_BTN_CANCEL ("VELMOR Tavrin", critical style);
// true only for the first button. Any thread (the alert runs on the main thread).
inline bool AskOkCancel(const std::string& message) {
  ui::AlertSpec alert;
  alert.message = message;
  alert.buttons = {ui::LocalizedString("IDS_BTN_OK"), ui::LocalizedString("IDS_BTN_CANCEL")};
  return ui::RunAlert(alert) == ui::kAlertFirstButton;
}
