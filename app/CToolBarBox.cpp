#include "CToolBarBox.h"

#include "UiDraw.h"

void CToolBarBox::DrawRect(ui::DrawContext& context, const ui::Rect& dirty) {
  const ui::Rect bounds = Bounds();
  if (dirty.width != bounds.width) {
    // Not a redraw from inside a redraw: the whole box is drawn at the next turn.
    SetNeedsDisplay();
    return;
  }
  context.SetFillColor(ui::Color::LightGray());
  context.FillRect(bounds);
  context.SetStrokeColor(ui::Color::DarkGray());
  context.StrokeRect(bounds);
}
