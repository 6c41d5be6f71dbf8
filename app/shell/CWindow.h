// CWindow: the base of every per-camera window and dialog.
//
// It knows the camera's window controller (none for windows that belong to no camera) and
// keeps its frame between runs under its frame autosave name, which is its title unless the
// window was given another. Main thread only, like every window.
#pragma once

#include "UiWindow.h"

class WindowsController;

class CWindow : public ui::Window {
 public:
  explicit CWindow(ui::Rect contentRect,
                   unsigned style = ui::kTitled | ui::kClosable | ui::kMiniaturizable,
                   WindowsController* controller = nullptr);
  ~CWindow() override;

  // The camera's window controller (not owned); null for a window of no camera.
  WindowsController* windowsController() const { return m_windowsController; }
  void setWindowsController(WindowsController* controller) { m_windowsController = controller; }

  // True when the window has no frame autosave name or the user defaults hold no frame
  // under it: a window shown for the first time, which its controller may place itself.
  bool isBrandNew() const;

  // Restores the saved frame when there is one (moved onto the screen when it lies off
  // it); a window without a frame autosave name takes its title as one, so that the frame
  // is kept from now on. Then shows the window in front as the key window.
  void MakeKeyAndOrderFront() override;
  void makeKeyAndOrderFront() { MakeKeyAndOrderFront(); }

  // The close box: closing the last visible window ends the program through the quit
  // sequence; when the quit is declined the window stays open.
  bool WindowShouldClose() override;

  // Moving a window of a camera needs nothing of the base class.
  void windowWillMove() {}

 private:
  WindowsController* m_windowsController;  // outlet, not owned
};
