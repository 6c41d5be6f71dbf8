// A plain readout of the camera's last status block in the finder area of the main window,
// until the finder and LCD status view takes that place. Blank while the controller has no
// camera. Main thread only.
#pragma once

#include "UiView.h"

class WindowsController;

class FinderStatusReadout : public ui::View {
 public:
  FinderStatusReadout(ui::Rect frame, WindowsController* controller);
  void DrawRect(ui::DrawContext& context, const ui::Rect& dirty) override;

 private:
  WindowsController* controller_;  // not owned; outlives the window
};
