#include "CWindow.h"

#include "UiApplication.h"
#include "WindowPlacement.h"

CWindow::CWindow(ui::Rect contentRect, unsigned style, WindowsController* controller)
    : ui::Window(contentRect, style), m_windowsController(controller) {}

CWindow::~CWindow() = default;

bool CWindow::isBrandNew() const {
  const std::string name = FrameAutosaveName();
  return name.empty() || !HasSavedFrame(name);
}

void CWindow::MakeKeyAndOrderFront() {
  const std::string name = FrameAutosaveName();
  // A window given a name of its own keeps it, with or without a kept frame; a malformed
  // kept frame leaves the window where it is.
  if (name.empty()) {
    SetFrameAutosaveName(Title());
  } else if (SetFrameUsingName(name)) {
    // A frame kept on a larger display (or another arrangement of displays) comes back
    // onto this one.
    const ui::Rect kept = Frame();
    const ui::Rect shown = placement::KeepOnScreen(kept, ui::FirstDisplaySize());
    if (shown != kept) SetFrame(shown, false);
  }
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
