// Acting in the body-number dialog that the application controller runs modally: the
// action runs on the main loop as soon as the dialog is open.
#pragma once

#include <functional>
#include <memory>

#include "BodyNumberSettingDialog.h"
#include "TavrinController.h"
#include "UiTimer.h"

namespace apptest {

// The application controller of the run is the one asked (it may be made after this call).
// A dialog that has not opened within ten seconds is no longer waited for, so the action
// never reaches the dialog of a later test.
inline void WhenBodyNumberDialogOpens(std::function<void(BodyNumberSettingDialogController&)> act) {
  auto ticks = std::make_shared<int>(0);
  ui::Timer::Schedule(0.02, true, [act = std::move(act), ticks](ui::Timer& timer) {
    if (++*ticks > 500) {
      timer.Invalidate();
      return;
    }
    TavrinController* controller = s_TavrinController.load();
    BodyNumberSettingDialogController* dialog = controller ? controller->bodyNumberDialog() : nullptr;
    if (dialog == nullptr) return;
    timer.Invalidate();
    act(*dialog);
  });
}

}  // namespace apptest
