// Views: rectangles of a window that draw themselves and hear the mouse.
//
// A view owns its subviews (Add / AddSubview); the application keeps plain pointers to the
// ones it needs, as outlets. Frames are in the superview's coordinates with the origin at
// the lower left (unless the superview is flipped) and keep their distance to the
// superview's bottom-left corner when the superview is resized. A subclass draws in
// DrawRect; SetNeedsDisplay asks for a redraw at the next turn of the loop, Display
// redraws at once. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "UiTypes.h"

class QWidget;

namespace ui {

class DrawContext;
class Image;
class Window;

// The mouse pointer's shapes.
enum class CursorKind { kArrow, kCrossHair };

struct MouseEvent {
  Point location;      // in the view's coordinates
  int clickCount = 1;
  bool rightButton = false;
};

class View {
 public:
  explicit View(Rect frame = {});
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Makes a subview of type T (constructed from args), owned by this view.
  template <class T, class... A>
  T& Add(A&&... args) {
    auto v = std::make_unique<T>(std::forward<A>(args)...);
    T& ref = *v;
    AddSubview(std::move(v));
    return ref;
  }
  View& AddSubview(std::unique_ptr<View> view);
  // Takes the view out of its superview and hands it back (null when it had none).
  std::unique_ptr<View> RemoveFromSuperview();
  View* Superview() const;
  Window* GetWindow() const;
  std::vector<View*> Subviews() const;

  Rect Frame() const;
  void SetFrame(const Rect& frame);
  void SetFrameOrigin(Point origin);
  void SetFrameSize(Size size);
  Rect Bounds() const;  // (0, 0, width, height)
  virtual bool IsFlipped() const { return false; }

  bool IsHidden() const;
  void SetHidden(bool hidden);
  // A disabled view gets no mouse events; controls also draw themselves dimmed.
  virtual void SetEnabled(bool enabled);
  bool IsEnabled() const;
  // The pointer's shape while it is over the view (the arrow unless set).
  void SetCursor(CursorKind cursor);
  CursorKind Cursor() const;
  void SetToolTip(const std::string& text);
  std::string ToolTip() const;
  int Tag() const;
  void SetTag(int tag);

  void SetNeedsDisplay();
  void Display();
  // Renders the view (with its subviews) into a picture of its size.
  Image Snapshot() const;

  // Drawing and mouse handling of a subclass. The base draws nothing and ignores the mouse.
  virtual void DrawRect(DrawContext& context, const Rect& dirty);
  virtual void MouseDown(const MouseEvent& event);
  virtual void MouseDragged(const MouseEvent& event);
  virtual void MouseUp(const MouseEvent& event);

  // For the window layer itself.
  QWidget* Widget() const;
  void LayoutSubviews();  // re-places the subviews' widgets after a size change
  struct Impl;

 protected:
  // Controls that wrap a widget of Qt's hand it over here (the view takes ownership).
  View(Rect frame, QWidget* native);

 private:
  void Init(Rect frame, QWidget* native);
  void AttachToWindow(Window* window);
  void Place();
  std::unique_ptr<Impl> d_;
  friend class Window;
};

}  // namespace ui
