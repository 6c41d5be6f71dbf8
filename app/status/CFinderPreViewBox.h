// CFinderPreViewBox: the black box behind the finder preview of the main window; it paints
// as the finder area does.
#pragma once

#include "CFinderBox.h"

class CFinderPreViewBox : public CFinderBox {
 public:
  explicit CFinderPreViewBox(ui::Rect frame) : CFinderBox(frame) {}
};
