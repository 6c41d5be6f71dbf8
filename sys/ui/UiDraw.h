// The drawing context a view gets in DrawRect: fills, strokes, pictures and text.
//
// Coordinates are the view's own (origin lower left unless the view is flipped). Pictures
// and text always come out upright. The context lives only for one DrawRect call.
#pragma once

#include <string>
#include <vector>

#include "UiTypes.h"

class QPainter;

namespace ui {

class Image;

class DrawContext {
 public:
  // Made by the window layer: a painter on a surface of the given height.
  DrawContext(QPainter& painter, double height, bool flipped);
  ~DrawContext();
  DrawContext(const DrawContext&) = delete;
  DrawContext& operator=(const DrawContext&) = delete;

  bool IsFlipped() const { return flipped_; }

  void SaveState();
  void RestoreState();
  void Translate(double dx, double dy);
  void Scale(double sx, double sy);
  // Multiplies the current transform by [a b c d tx ty] (x' = a x + c y + tx, y' = b x + d y + ty).
  void ConcatTransform(double a, double b, double c, double d, double tx, double ty);

  void SetFillColor(Color color);
  void SetStrokeColor(Color color);
  void SetLineWidth(double width);
  void FillRect(const Rect& rect);
  void StrokeRect(const Rect& rect);
  void FillEllipse(const Rect& rect);
  void StrokeEllipse(const Rect& rect);
  void StrokeLine(Point from, Point to);
  void FillPolygon(const std::vector<Point>& points);

  // Draws the part src of the picture (in the picture's points, origin lower left; an empty
  // src means the whole picture) into dst, source-over with the given opacity. An empty
  // picture draws nothing.
  void DrawImage(const Image& image, const Rect& dst, const Rect& src = {}, double opacity = 1.0);
  // The whole picture at its own size with its lower-left corner at origin.
  void DrawImageAt(const Image& image, Point origin, double opacity = 1.0);

  // One line of text; origin is the lower-left corner of its line box (the upper-left in a
  // flipped view). The font is the system font at the given size in points.
  void DrawText(const std::string& text, Point origin, double fontSize = 12,
                Color color = Color::Black(), bool bold = false);
  static Size MeasureText(const std::string& text, double fontSize = 12, bool bold = false);

 private:
  void BeginStroke();  // saves the painter's state and takes the stroke pen; restore after
  QPainter& p_;
  double height_;
  bool flipped_;
  Color fill_ = Color::Black();
  Color stroke_ = Color::Black();
  double lineWidth_ = 1.0;
};

}  // namespace ui
