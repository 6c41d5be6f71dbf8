// Status icon frames: one picture position of the finder and LCD status view.
//
// CFinderIconFrame is a plain on/off icon: a lit and an unlit picture ("png" resources,
// e.g. "tebure_on" and "tebure_off"), a position (the picture's lower-left corner in the
// drawing view's coordinates) and a state. CFinderNumberIconFrame (CFinderNumberIconFrame.h)
// is a digit position that shows one picture of a fixed set, chosen by a number.
//
// Pictures are read once, when the frame is set up; drawing only selects and composites
// them. Main thread only, like the view that draws them.
#pragma once

#include <string>

#include "UiImage.h"
#include "UiTypes.h"

namespace ui {
class DrawContext;
}

class CFinderIconFrame {
 public:
  CFinderIconFrame();  // no pictures, off, at (0, 0)
  virtual ~CFinderIconFrame();

  // Loads the named "png" resources as the on and off pictures; an empty name leaves that
  // picture as it was. A missing file gives an empty picture (draws nothing, measures 0).
  void setImageName(const std::string& onName, const std::string& offName);
  void setPositionXY(float x, float y);
  ui::Point position() const { return {m_position.x, m_position.y}; }

  void On() { m_On = true; }
  void Off() { m_On = false; }
  bool IsOn() const { return m_On; }

  // The picture for the state now: on draws the on picture (nothing when it is empty, never
  // the off picture), off the off picture.
  const ui::Image& CurrentImage() const { return m_On ? on_image : off_image; }
  // Draws the current picture at its own size at the position, source-over, opaque; the
  // view's transform applies.
  void draw(ui::DrawContext& context) const;
  // (0, 0, width, height) of the current picture; all zero when it is empty.
  ui::Rect bounds() const;

 protected:
  ui::Image on_image;
  ui::Image off_image;

 private:
  bool m_On = false;
  struct {
    float x = 0;
    float y = 0;
  } m_position;
};
