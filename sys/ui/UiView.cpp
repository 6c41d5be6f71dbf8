// Views over QWidget. A view of ours gets a widget that hands painting and the mouse to the
// view's virtual functions; a control hands over a widget of Qt's. Frames are kept in our
// coordinates and turned into Qt's (origin at the top left) whenever they or the
// superview's size change.
#include "UiView.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include "UiDraw.h"
#include "UiImage.h"
#include "UiPrivate.h"

namespace ui {

// Each view pairs one QWidget, which it owns, with a list of child views. Frames go down: SetFrame
// stores the rectangle, and Place rounds it and flips it against the superview's height. Events
// come up: ViewWidget flips Qt's y back and calls DrawRect or the mouse functions. The stored
// frame keeps its fractions, since rounding touches just the widget. The widget tree mirrors the
// view tree, so AddSubview, RemoveFromSuperview and the destructor change both together.
struct View::Impl {
  QWidget* widget = nullptr;
  bool native = false;
  View* superview = nullptr;
  Window* window = nullptr;  // set on a window's content view only
  std::vector<std::unique_ptr<View>> subviews;
  Rect frame;
  int tag = 0;
  bool enabled = true;
  bool hidden = false;
  CursorKind cursor = CursorKind::kArrow;
};

namespace {

class ViewWidget : public QWidget {
 public:
  explicit ViewWidget(View* view) : view_(view) { setAttribute(Qt::WA_OpaquePaintEvent, false); }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    DrawContext context(painter, height(), view_->IsFlipped());
    QRect r = event->rect();
    // Qt gives the top of the dirty strip, while an unflipped view needs its bottom. In a view 100
    // high, a strip at y 10 of height 20 becomes y 70.
    Rect dirty{double(r.x()), view_->IsFlipped() ? double(r.y()) : double(height() - r.y() - r.height()),
               double(r.width()), double(r.height())};
    view_->DrawRect(context, dirty);
  }
  void mousePressEvent(QMouseEvent* e) override {
    // A double click comes through here with its own event type and so reports two clicks. The
    // base handler is not called, so the press stays accepted and does not travel on to the
    // superview, even when the view is disabled.
    if (view_->IsEnabled()) view_->MouseDown(Convert(e, e->type() == QEvent::MouseButtonDblClick ? 2 : 1));
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (view_->IsEnabled() && e->buttons() != Qt::NoButton) view_->MouseDragged(Convert(e, 1));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (view_->IsEnabled()) view_->MouseUp(Convert(e, 1));
  }

 private:
  MouseEvent Convert(QMouseEvent* e, int clicks) const {
    QPointF p = e->position();
    MouseEvent m;
    m.location = {p.x(), view_->IsFlipped() ? p.y() : height() - p.y()};
    m.clickCount = clicks;
    m.rightButton = e->button() == Qt::RightButton;
    return m;
  }
  View* view_;
};

}  // namespace

View::View(Rect frame) : d_(std::make_unique<Impl>()) { Init(frame, nullptr); }

View::View(Rect frame, QWidget* native) : d_(std::make_unique<Impl>()) { Init(frame, native); }

void View::Init(Rect frame, QWidget* native) {
  UI_ASSERT_MAIN();
  d_->native = native != nullptr;
  // The widget keeps a bare pointer to a view still under construction, so nothing here may call
  // the virtual functions; they run later, from events.
  d_->widget = native ? native : new ViewWidget(this);
  d_->frame = frame;
  d_->widget->resize(std::max(0, RoundToInt(frame.width)), std::max(0, RoundToInt(frame.height)));
}

void View::AttachToWindow(Window* window) { d_->window = window; }

View::~View() {
  UI_ASSERT_MAIN();
  // Subviews first: each deletes its own widget, so Qt never deletes one of ours twice.
  d_->subviews.clear();
  // A QWidget's destructor also takes it out of its parent widget, so the superview's widget keeps
  // no stale child.
  delete d_->widget;
}

QWidget* View::Widget() const { return d_->widget; }
QWidget* WidgetOf(const View& view) { return view.Widget(); }

View& View::AddSubview(std::unique_ptr<View> view) {
  UI_ASSERT_MAIN();
  View& v = *view;  // a view held by a unique_ptr has no superview yet
  v.d_->superview = this;
  // setParent hides the widget, hence the setVisible below. The superview must be set before
  // Place, which reads its height and flip.
  v.d_->widget->setParent(d_->widget);
  d_->subviews.push_back(std::move(view));
  v.Place();
  v.d_->widget->setVisible(!v.d_->hidden);
  return v;
}

std::unique_ptr<View> View::RemoveFromSuperview() {
  UI_ASSERT_MAIN();
  View* super = d_->superview;
  if (!super) return nullptr;
  auto& list = super->d_->subviews;
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == this; });
  // Ownership moves out before the erase, which would otherwise destroy this view in the middle of
  // its own method. A caller that drops the result destroys the view. The hidden flag is left
  // alone, so adding the view again shows it as before.
  std::unique_ptr<View> self = std::move(*it);
  list.erase(it);
  d_->superview = nullptr;
  d_->widget->hide();
  d_->widget->setParent(nullptr);
  return self;
}

View* View::Superview() const { return d_->superview; }

// Climbs to the root, since a window is recorded on its content view alone; a detached tree gives
// null.
Window* View::GetWindow() const {
  const View* v = this;
  while (v->d_->superview) v = v->d_->superview;
  return v->d_->window;
}

std::vector<View*> View::Subviews() const {
  std::vector<View*> out;
  for (const auto& v : d_->subviews) out.push_back(v.get());
  return out;
}

Rect View::Frame() const { return d_->frame; }

void View::SetFrame(const Rect& frame) {
  UI_ASSERT_MAIN();
  bool resized = frame.width != d_->frame.width || frame.height != d_->frame.height;
  d_->frame = frame;
  Place();
  // A pure move leaves the children's widgets right, as their positions are relative to this one.
  // A new height moves them: a child at y 10, 20 high, has top 170 in a height of 200 and 270 in a
  // height of 300.
  if (resized) LayoutSubviews();
}

void View::SetFrameOrigin(Point origin) { SetFrame({origin.x, origin.y, d_->frame.width, d_->frame.height}); }
void View::SetFrameSize(Size size) { SetFrame({d_->frame.x, d_->frame.y, size.width, size.height}); }
Rect View::Bounds() const { return {0, 0, d_->frame.width, d_->frame.height}; }

void View::Place() {
  const Rect& f = d_->frame;
  double top = f.y;
  if (View* super = d_->superview; super && !super->IsFlipped())
    top = super->d_->frame.height - f.y - f.height;
  // A window's content view is skipped because the window lays out that widget itself, below the
  // menu bar; placing it here would put it at y 0, over the bar.
  if (d_->superview || !d_->window)
    d_->widget->setGeometry(RoundToInt(f.x), RoundToInt(top), std::max(0, RoundToInt(f.width)), std::max(0, RoundToInt(f.height)));
}

void View::LayoutSubviews() {
  for (auto& v : d_->subviews) v->Place();
}

bool View::IsHidden() const { return d_->hidden; }

void View::SetHidden(bool hidden) {
  UI_ASSERT_MAIN();
  d_->hidden = hidden;
  d_->widget->setVisible(!hidden);
}

void View::SetEnabled(bool enabled) {
  UI_ASSERT_MAIN();
  d_->enabled = enabled;
  // Views of ours stay enabled for Qt, and ViewWidget drops their mouse events instead.
  if (d_->native) d_->widget->setEnabled(enabled);
  d_->widget->update();
}

bool View::IsEnabled() const { return d_->enabled; }
void View::SetCursor(CursorKind cursor) {
  d_->cursor = cursor;
  d_->widget->setCursor(cursor == CursorKind::kCrossHair ? Qt::CrossCursor : Qt::ArrowCursor);
}
CursorKind View::Cursor() const { return d_->cursor; }
void View::SetToolTip(const std::string& text) { d_->widget->setToolTip(Q(text)); }
std::string View::ToolTip() const { return S(d_->widget->toolTip()); }
int View::Tag() const { return d_->tag; }
void View::SetTag(int tag) { d_->tag = tag; }

void View::SetNeedsDisplay() {
  UI_ASSERT_MAIN();
  d_->widget->update();
}

void View::Display() {
  UI_ASSERT_MAIN();
  d_->widget->repaint();
}

Image View::Snapshot() const {
  UI_ASSERT_MAIN();
  return ImageFromQImage(d_->widget->grab().toImage());
}

void View::DrawRect(DrawContext&, const Rect&) {}
void View::MouseDown(const MouseEvent&) {}
void View::MouseDragged(const MouseEvent&) {}
void View::MouseUp(const MouseEvent&) {}

}  // namespace ui
