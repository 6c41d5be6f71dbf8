/*
 * Turns a rectangle into four segments by walking its corners, each side starting at the corner
 * where the one before it ended.
 */
#include "VekZFig2PolyLine.h"

#include <cmath>

namespace {
VekZFig2LineP Segment(double x0, double y0, double x1, double y1) {
  const double len = std::sqrt((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0));
  // Returning here keeps the divisions below from dividing by zero.
  if (len == 0.0) return VekZFig2LineP{};
  return {x0, y0, (x1 - x0) / len, (y1 - y0) / len, len};
}
}  // namespace

VekZFig2PolyLine::VekZFig2PolyLine(const _VEKZRECTW& r) {
  InsBottom(Segment(r.left, r.top, r.right, r.top));
  InsBottom(Segment(r.right, r.top, r.right, r.bottom));
  InsBottom(Segment(r.right, r.bottom, r.left, r.bottom));
  InsBottom(Segment(r.left, r.bottom, r.left, r.top));
}
