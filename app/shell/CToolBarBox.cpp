#include "CToolBarBox.h"

#include "UiDraw.h"

void CToolBarBox::DrawRect(ui::DrawContext& context, const ui::Rect& dirty) {
  const ui::Rect bounds = Bounds();
  if (dirty.width != bounds.width && !m_wholeAsked) {
    // Not a redraw from inside a redraw: the whole box is drawn at the next turn. Asked once
    // only: a box partly out of sight only ever gets partial redraws, and asking again each
    // time would keep the loop busy for good.
    m_wholeAsked = true;
    SetNeedsDisplay();
    return;
  }
  m_wholeAsked = false;
  context.SetFillColor(ui::Color::LightGray());
  context.FillRect(bounds);
  context.SetStrokeColor(ui::Color::DarkGray());
  context.StrokeRect(bounds);
}
