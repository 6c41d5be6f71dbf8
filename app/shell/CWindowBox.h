// CWindowBox: an area of a window laid out by the window class, on a light grey ground.
#pragma once

#include <string>

#include "UiControls.h"

class CWindowBox : public ui::Box {
 public:
  explicit CWindowBox(ui::Rect frame, const std::string& title = "") : ui::Box(frame, title) {}
  void DrawRect(ui::DrawContext& context, const ui::Rect& dirty) override;
};
