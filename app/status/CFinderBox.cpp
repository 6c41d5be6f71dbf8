/*
 * Paints the whole box black, then lets ui::Box draw over it.
 */
#include "CFinderBox.h"

#include "UiDraw.h"

void CFinderBox::DrawRect(ui::DrawContext& context, const ui::Rect& dirty) {
  context.SetFillColor(ui::Color::Black());
  context.FillRect(Bounds());
  ui::Box::DrawRect(context, dirty);
}
