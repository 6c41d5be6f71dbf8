#include "CWindowBox.h"

#include "UiDraw.h"

// The ground goes first, since filling it later would cover the box.
void CWindowBox::DrawRect(ui::DrawContext& context, const ui::Rect& dirty) {
  context.SetFillColor(ui::Color::LightGray());
  context.FillRect(Bounds());
  ui::Box::DrawRect(context, dirty);
}
