// CFinderBox: the finder area of the main window, on a black ground.
#pragma once

#include "UiControls.h"

class CFinderBox : public ui::Box {
 public:
  explicit CFinderBox(ui::Rect frame) : ui::Box(frame) {}
  void DrawRect(ui::DrawContext& context, const ui::Rect& dirty) override;
};
