// Straight segments and rays of the outline figures.
#pragma once

// A segment: start point, unit direction, length. The default segment is start (0, 0),
// direction (1, 0), length 0 (also how a side of length 0 is stored).
struct VekZFig2LineP {
  double x = 0.0, y = 0.0;
  double dx = 1.0, dy = 0.0;
  double length = 0.0;
};

// A ray: start point and unit direction.
struct VekZFig2Line {
  double x = 0.0, y = 0.0;
  double dx = 1.0, dy = 0.0;
};
