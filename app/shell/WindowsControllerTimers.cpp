// The window controller's side of the timer series: ending them when the camera's windows
// close, failed shots handed to the timer windows, and the composite view.
#include "WindowsControllerDialogs.h"

#include "CompositeImageView.h"
#include "UiApplication.h"
#include "UiThread.h"

CompositeImageView* WindowsController::compositeImageView() const {
  if (!m_dialogs || !m_dialogs->bulb) return nullptr;
  return &m_dialogs->bulb->compositeImageView();
}

void WindowsController::EndTimerSeries() {
  if (!m_dialogs) return;
  Dialogs& d = *m_dialogs;
  ui::Application* app = ui::Application::Shared();
  if (d.timer) {
    if (d.timer->infoWindow().IsVisible()) {
      d.timer->stopTimer();
      if (app != nullptr) app->AbortModal();
      d.timer->infoWindow().OrderOut();
    }
    if (d.timer->IsVisible()) d.timer->stopTimer();
  }
  if (d.bulb) {
    d.bulb->stopTimer();
    // The composite window's run nests inside the progress window's: it ends first.
    if (d.bulb->compositeImageWindow().IsVisible()) {
      if (app != nullptr) app->StopModalWithCode(1);
      d.bulb->compositeImageWindow().OrderOut();
    } else if (d.bulb->infoWindow().IsVisible()) {
      if (app != nullptr) app->AbortModal();
      d.bulb->infoWindow().OrderOut();
    }
    if (d.bulb->IsVisible()) DoBubleTimerReleaseOFF(1);
  }
}

void WindowsController::TimerFailureFound() {
  std::weak_ptr<WindowsController> self = weak_from_this();
  ui::PostToMain([self] {
    auto wc = self.lock();
    if (!wc || !wc->m_dialogs) return;
    if (wc->m_dialogs->timer) wc->m_dialogs->timer->fatalCatureCountUp();
    if (wc->m_dialogs->bulb) wc->m_dialogs->bulb->fatalCatureCountUp();
  });
}
