// Plain geometry and colour records of the window layer.
//
// Coordinates are in points, with the origin at the lower left and y growing upwards, as
// the application's windows and views are written (a view may ask for a flipped system,
// see View::IsFlipped). Window frames are in screen coordinates of the same kind: y = 0 is
// the bottom edge of the first display.
#pragma once

#include <cstdint>

namespace ui {

struct Point {
  double x = 0;
  double y = 0;
};

struct Size {
  double width = 0;
  double height = 0;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double MaxX() const { return x + width; }
  double MaxY() const { return y + height; }
  Point Origin() const { return {x, y}; }
  Size GetSize() const { return {width, height}; }
  bool operator==(const Rect&) const = default;
};

// Components 0..1, alpha 1 is opaque.
struct Color {
  float r = 0, g = 0, b = 0, a = 1;

  static Color Black() { return {0, 0, 0, 1}; }
  static Color White() { return {1, 1, 1, 1}; }
  static Color LightGray() { return {2.0f / 3, 2.0f / 3, 2.0f / 3, 1}; }
  static Color DarkGray() { return {1.0f / 3, 1.0f / 3, 1.0f / 3, 1}; }
  static Color Gray() { return {0.5f, 0.5f, 0.5f, 1}; }
  static Color Red() { return {1, 0, 0, 1}; }
  static Color Green() { return {0, 1, 0, 1}; }
  static Color Clear() { return {0, 0, 0, 0}; }
  bool operator==(const Color&) const = default;
};

}  // namespace ui
