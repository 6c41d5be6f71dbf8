#include "CWindow.h"

#include "UiApplication.h"

CWindow::CWindow(ui::Rect contentRect, unsigned style, WindowsController* controller)
    : ui::Window(contentRect, style), m_windowsController(controller) {}

CWindow::~CWindow() = default;

bool CWindow::isBrandNew() const {
  const std::string name = FrameAutosaveName();
  return name.empty() || !HasSavedFrame(name);
}

void CWindow::MakeKeyAndOrderFront() {
  const std::string name = FrameAutosaveName();
  // A malformed saved frame leaves the window where it is.
  if (name.empty() || !SetFrameUsingName(name)) SetFrameAutosaveName(Title());
  ui::Window::MakeKeyAndOrderFront();
}

bool CWindow::WindowShouldClose() {
  ui::Application* app = ui::Application::Shared();
  if (app == nullptr) return true;
  for (ui::Window* window : app->OrderedWindows()) {
    if (window != this && window->IsVisible()) return true;
  }
  return app->Terminate();
}
