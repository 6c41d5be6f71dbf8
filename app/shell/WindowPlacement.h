// Where the cameras' windows go on the screen: new windows cascade from their first place,
// a frame is brought back onto the screen, and a window placed beside another takes the
// first free side that the screen has room for. Screen frames have y up from the bottom
// of the first display, whose size is `screen`.
#pragma once

#include <vector>

#include "UiTypes.h"

namespace placement {

// Points between two windows of a cascade, to the right and down.
inline constexpr double kCascadeStep = 24;

bool IsOnScreen(const ui::Rect& frame, ui::Size screen);

// The frame moved the least way onto the screen, its size kept; a frame larger than the
// screen keeps its left and top edges on it.
ui::Rect KeepOnScreen(ui::Rect frame, ui::Size screen);

// The place of the new window number `slot` (0 for the first) of a cascade that starts at
// `start` (first brought onto the screen): each slot one step to the right and down; where
// the screen has no more room that way the cascade goes on up and left of the start, and
// after that begins again at the start.
ui::Rect Cascaded(ui::Rect start, int slot, ui::Size screen);

// The first candidate that lies on the screen and overlaps none of `avoid`; else the first
// that lies on the screen; else the first candidate brought onto the screen. `candidates`
// is not empty.
ui::Rect FirstFitting(const std::vector<ui::Rect>& candidates, const std::vector<ui::Rect>& avoid,
                      ui::Size screen);

}  // namespace placement
