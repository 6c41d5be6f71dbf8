#include "WindowPlacement.h"

#include <algorithm>

namespace placement {

namespace {

bool Overlap(const ui::Rect& a, const ui::Rect& b) {
  return a.x < b.MaxX() && b.x < a.MaxX() && a.y < b.MaxY() && b.y < a.MaxY();
}

}  // namespace

bool IsOnScreen(const ui::Rect& frame, ui::Size screen) {
  return frame.x >= 0 && frame.y >= 0 && frame.MaxX() <= screen.width && frame.MaxY() <= screen.height;
}

ui::Rect KeepOnScreen(ui::Rect frame, ui::Size screen) {
  frame.x = std::max(0.0, std::min(frame.x, screen.width - frame.width));
  // The top edge (with the title) is the part that must stay reachable.
  frame.y = std::min(screen.height - frame.height, std::max(frame.y, 0.0));
  return frame;
}

ui::Rect Cascaded(ui::Rect start, int slot, ui::Size screen) {
  start = KeepOnScreen(start, screen);
  // The offsets along the diagonal that keep the window on the screen: first down and to the
  // right of the start, then up and to the left of it.
  std::vector<double> offsets{0};
  for (double t = kCascadeStep; start.MaxX() + t <= screen.width && start.y - t >= 0; t += kCascadeStep) {
    offsets.push_back(t);
  }
  for (double t = kCascadeStep; start.x - t >= 0 && start.MaxY() + t <= screen.height; t += kCascadeStep) {
    offsets.push_back(-t);
  }
  const double t = offsets[static_cast<size_t>(std::max(slot, 0)) % offsets.size()];
  return {start.x + t, start.y - t, start.width, start.height};
}

ui::Rect FirstFitting(const std::vector<ui::Rect>& candidates, const std::vector<ui::Rect>& avoid,
                      ui::Size screen) {
  for (const ui::Rect& c : candidates) {
    if (IsOnScreen(c, screen) &&
        std::none_of(avoid.begin(), avoid.end(), [&](const ui::Rect& a) { return Overlap(a, c); })) {
      return c;
    }
  }
  for (const ui::Rect& c : candidates) {
    if (IsOnScreen(c, screen)) return c;
  }
  return KeepOnScreen(candidates.front(), screen);
}

}  // namespace placement
