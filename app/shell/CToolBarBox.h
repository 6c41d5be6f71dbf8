// CToolBarBox: the tool-bar area of the main window, light grey with a darker outline.
#pragma once

#include "UiControls.h"

class CToolBarBox : public ui::Box {
 public:
  explicit CToolBarBox(ui::Rect frame) : ui::Box(frame) {}
  // Paints the whole width only: asked for a part, the box asks to be redrawn whole, so the
  // outline never comes out in pieces. Its own title and border are not drawn.
  void DrawRect(ui::DrawContext& context, const ui::Rect& dirty) override;

 private:
  bool m_wholeAsked = false;  // a whole redraw was asked for and has not come yet
};
