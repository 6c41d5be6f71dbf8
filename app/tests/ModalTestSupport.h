// Driving a dialog's modal run from a test: work done once the run turns, and a watchdog
// that ends a run which would otherwise never end, so that the test fails instead of hanging.
#pragma once

#include <functional>
#include <memory>

#include "UiApplication.h"
#include "UiTimer.h"

namespace apptest {

// Once a modal run turns (ten seconds at most), runs `inside` and then, unless `code` is
// negative, ends the innermost run with `code`.
inline void InsideModal(std::function<void()> inside, int code) {
  auto turns = std::make_shared<int>(0);
  ui::Timer::Schedule(0.01, true, [inside = std::move(inside), code, turns](ui::Timer& timer) {
    ui::Application* app = ui::Application::Shared();
    if (app->ModalDepth() == 0) {
      if (++*turns > 1000) timer.Invalidate();
      return;
    }
    timer.Invalidate();
    if (inside) inside();
    if (code >= 0 && app->ModalDepth() > 0) app->StopModalWithCode(code);
  });
}

// After `seconds`, ends the modal runs still going on, one a turn of the loop, and sets
// *fired. The test invalidates the returned timer when it is done.
inline std::shared_ptr<ui::Timer> ModalWatchdog(double seconds, std::shared_ptr<bool> fired) {
  auto left = std::make_shared<double>(seconds);
  return ui::Timer::Schedule(0.05, true, [fired, left](ui::Timer&) {
    *left -= 0.05;
    ui::Application* app = ui::Application::Shared();
    if (*left > 0 || app->ModalDepth() == 0) return;
    *fired = true;
    app->StopModalWithCode(-77);
  });
}

}  // namespace apptest
