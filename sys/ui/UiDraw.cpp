// The drawing context over a QPainter. For an unflipped view the painter's transform turns
// y up; pictures and text are then drawn through a local flip so they stay upright.
#include "UiDraw.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPolygonF>
#include <QTransform>

#include "UiImage.h"
#include "UiPrivate.h"

namespace ui {
namespace {

QRectF R(const Rect& r) { return QRectF(r.x, r.y, r.width, r.height); }

QFont SystemFont(double size, bool bold) {
  QFont font;
  // Rounds to the nearest whole pixel, 12.5 to 13, and never goes below 1, because Qt refuses a
  // pixel size of zero or less.
  font.setPixelSize(std::max(1, static_cast<int>(size + 0.5)));
  font.setBold(bold);
  return font;
}

}  // namespace

DrawContext::DrawContext(QPainter& painter, double height, bool flipped)
    : p_(painter), height_(height), flipped_(flipped) {
  // Paired with the restore in the destructor, so the painter is handed back as it came. Calls to
  // SaveState and RestoreState must balance in between.
  p_.save();
  p_.setRenderHint(QPainter::Antialiasing, true);
  p_.setRenderHint(QPainter::SmoothPixmapTransform, true);
  if (!flipped_) {
    // Together these map y to height - y: on a surface 100 high, y = 10 lands 90 below the top.
    p_.translate(0, height_);
    p_.scale(1, -1);
  }
}

DrawContext::~DrawContext() { p_.restore(); }

void DrawContext::SaveState() { p_.save(); }
void DrawContext::RestoreState() { p_.restore(); }
void DrawContext::Translate(double dx, double dy) { p_.translate(dx, dy); }
void DrawContext::Scale(double sx, double sy) { p_.scale(sx, sy); }
void DrawContext::ConcatTransform(double a, double b, double c, double d, double tx, double ty) {
  // The true combines with the current transform instead of replacing it; the new matrix acts on
  // coordinates first, then the one already there.
  p_.setTransform(QTransform(a, b, c, d, tx, ty), true);
}

void DrawContext::SetFillColor(Color color) { fill_ = color; }
void DrawContext::SetStrokeColor(Color color) { stroke_ = color; }
void DrawContext::SetLineWidth(double width) { lineWidth_ = width; }

void DrawContext::FillRect(const Rect& rect) { p_.fillRect(R(rect), ToQColor(fill_)); }

// Each caller must end with p_.restore(), which drops the pen and brush set here.
void DrawContext::BeginStroke() {
  QPen pen(ToQColor(stroke_));
  pen.setWidthF(lineWidth_);
  p_.save();
  p_.setPen(pen);
  p_.setBrush(Qt::NoBrush);
}

void DrawContext::StrokeRect(const Rect& rect) {
  BeginStroke();
  // The line lies inside the rectangle: its centre half a line width in from each edge.
  double inset = lineWidth_ / 2;
  p_.drawRect(QRectF(rect.x + inset, rect.y + inset, rect.width - lineWidth_, rect.height - lineWidth_));
  p_.restore();
}

void DrawContext::FillEllipse(const Rect& rect) {
  p_.save();
  p_.setPen(Qt::NoPen);
  p_.setBrush(ToQColor(fill_));
  p_.drawEllipse(R(rect));
  p_.restore();
}

void DrawContext::StrokeEllipse(const Rect& rect) {
  BeginStroke();
  // Here the line is centred on the outline, so half its width falls outside rect, unlike in
  // StrokeRect.
  p_.drawEllipse(R(rect));
  p_.restore();
}

void DrawContext::StrokeLine(Point from, Point to) {
  BeginStroke();
  p_.drawLine(QPointF(from.x, from.y), QPointF(to.x, to.y));
  p_.restore();
}

void DrawContext::FillPolygon(const std::vector<Point>& points) {
  if (points.size() < 3) return;
  QPolygonF poly;
  for (const Point& pt : points) poly << QPointF(pt.x, pt.y);
  p_.save();
  p_.setPen(Qt::NoPen);
  p_.setBrush(ToQColor(fill_));
  // Qt closes the outline itself and fills by the odd-even rule, so areas that overlap twice stay
  // empty.
  p_.drawPolygon(poly);
  p_.restore();
}

void DrawContext::DrawImage(const Image& image, const Rect& dst, const Rect& src, double opacity) {
  const QImage& pixels = QImageOf(image);
  if (pixels.isNull() || dst.width <= 0 || dst.height <= 0) return;
  QRectF from(0, 0, pixels.width(), pixels.height());
  // QImage counts rows from the top: in a picture 100 high, a src with y 10 and height 20 starts
  // at row 70.
  if (src.width > 0 && src.height > 0)  // picture points, origin at the lower left
    from = QRectF(src.x, pixels.height() - src.y - src.height, src.width, src.height);
  p_.save();
  // Multiplied, so an opacity already set on the painter still counts.
  p_.setOpacity(p_.opacity() * opacity);
  p_.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (flipped_) {
    p_.drawImage(R(dst), pixels, from);
  } else {
    // Moves to the upper edge of dst and turns y down again, so row 0 of the picture lands on top.
    p_.translate(dst.x, dst.y + dst.height);
    p_.scale(1, -1);
    p_.drawImage(QRectF(0, 0, dst.width, dst.height), pixels, from);
  }
  p_.restore();
}

void DrawContext::DrawImageAt(const Image& image, Point origin, double opacity) {
  Size s = image.GetSize();
  DrawImage(image, {origin.x, origin.y, s.width, s.height}, {}, opacity);
}

void DrawContext::DrawText(const std::string& text, Point origin, double fontSize, Color color, bool bold) {
  QFont font = SystemFont(fontSize, bold);
  QFontMetricsF metrics(font);
  p_.save();
  p_.setFont(font);
  p_.setPen(ToQColor(color));
  if (flipped_) {
    // Qt places text by its baseline, which lies one ascent below the top of the line box.
    p_.drawText(QPointF(origin.x, origin.y + metrics.ascent()), Q(text));
  } else {
    p_.translate(origin.x, origin.y);
    p_.scale(1, -1);
    // Local y points down here, so minus the descent puts the baseline that far above origin.
    p_.drawText(QPointF(0, -metrics.descent()), Q(text));
  }
  p_.restore();
}

Size DrawContext::MeasureText(const std::string& text, double fontSize, bool bold) {
  QFontMetricsF metrics(SystemFont(fontSize, bold));
  // The height is ascent plus descent, the same line box DrawText places its text in.
  return {metrics.horizontalAdvance(Q(text)), metrics.height()};
}

}  // namespace ui
