// Windows over top-level QWidgets.
#include "UiWindow.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMoveEvent>
#include <QPalette>
#include <QPixmap>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>

#include "UiApplication.h"
#include "UiDefaults.h"
#include "UiImage.h"
#include "UiView.h"
#include "UiPrivate.h"

namespace ui {

// Window calls become operations on one top-level WindowWidget, and that widget's events come back
// as calls on its Window. Frames are read from the widget rather than stored, with y flipped
// against the primary screen's height, which is 0 when there is no screen. Size changes end in
// LayoutContent, which gives the menu bar its strip and the content view the rest. Showing, hiding
// and activating are also reported to the detail functions. The shown flag has to change before
// the widget is shown or hidden, because the event handlers and the autosave check it.
double ScreenHeight() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().height() : 0;
}

Size FirstDisplaySize() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  return {double(screen->geometry().width()), double(screen->geometry().height())};
}

namespace {

class WindowWidget : public QWidget {
 public:
  WindowWidget(Window* owner, Qt::WindowFlags flags) : QWidget(nullptr, flags), owner_(owner) {}
  // Set by ~Window before it deletes the widget; while true, a close event goes to Qt's own
  // handling and does not ask the window.
  bool closingByUs = false;

 protected:
  void closeEvent(QCloseEvent* e) override {
    if (closingByUs) return QWidget::closeEvent(e);
    // Ignoring the event keeps Qt from hiding the widget by itself; if the window agrees, Close
    // hides it through OrderOut.
    e->ignore();  // the close box: the window decides
    owner_->PerformClose();
  }
  void moveEvent(QMoveEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override {
    KeyEvent key;
    switch (e->key()) {
      case Qt::Key_Left: key.keyCode = 123; break;
      case Qt::Key_Right: key.keyCode = 124; break;
      case Qt::Key_Down: key.keyCode = 125; break;
      case Qt::Key_Up: key.keyCode = 126; break;
      case Qt::Key_Return: case Qt::Key_Enter: key.keyCode = 36; break;
      case Qt::Key_Escape: key.keyCode = 53; break;
      default: break;
    }
    // The text is passed on for the keys with a code too, so a handler should look at keyCode
    // first and at the characters when it is -1.
    key.characters = e->text().toStdString();
    owner_->KeyDown(key);
  }

 private:
  Window* owner_;
};

// A window's menu bar: the window whose bar the user opens becomes the key (and main)
// window first, so that the menus it opens see it as the one the user works in.
class WindowMenuBar : public QMenuBar {
 public:
  WindowMenuBar(Window* owner, QWidget* parent) : QMenuBar(parent), owner_(owner) {}

 protected:
  bool event(QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      // A menu opened by its mnemonic, such as Alt and a letter, arrives as a Shortcut event
      // rather than a press.
      case QEvent::Shortcut:
      case QEvent::KeyPress:
        owner_->MakeKeyWindow();
        break;
      default:
        break;
    }
    return QMenuBar::event(e);
  }

 private:
  Window* owner_;
};

// Borderless is the value 0, so it is tested by equality and not as a bit. CustomizeWindowHint
// turns off Qt's default buttons, leaving those named by the style: closable plus miniaturizable
// gives a close and a minimize button but no maximize button.
Qt::WindowFlags FlagsFor(unsigned style, int level) {
  Qt::WindowFlags flags;
  if (style & kUtility) flags = Qt::Tool;
  else flags = Qt::Window;
  if (style == kBorderless) flags |= Qt::FramelessWindowHint;
  else {
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (style & kClosable) flags |= Qt::WindowCloseButtonHint;
    if (style & kMiniaturizable) flags |= Qt::WindowMinimizeButtonHint;
    if (style & kResizable) flags |= Qt::WindowMaximizeButtonHint;
  }
  if (level > kNormalLevel) flags |= Qt::WindowStaysOnTopHint;
  return flags;
}

}  // namespace

struct Window::Impl {
  WindowWidget* top = nullptr;
  std::unique_ptr<View> content;
  QMenuBar* menuBar = nullptr;
  unsigned style = 0;
  int level = kNormalLevel;
  std::string autosaveName;
  bool shown = false;  // ordered in (not merely constructed)

  // Asks isHidden and not isVisible, because a bar inside a window that has not been shown yet is
  // not visible but still needs its room.
  int MenuHeight() const { return menuBar && !menuBar->isHidden() ? menuBar->sizeHint().height() : 0; }

  // Places the content widget directly, since View::Place leaves a content view's widget alone,
  // then calls SetFrame so that the view knows its size and its subviews follow. With a window 322
  // high and a bar of 22, the content sits at y 22 and is 300 high.
  void LayoutContent() {
    int mh = MenuHeight();
    if (menuBar) menuBar->setGeometry(0, 0, top->width(), mh);
    QWidget* cw = content->Widget();
    cw->setGeometry(0, mh, top->width(), std::max(0, top->height() - mh));
    content->SetFrame({0, 0, double(top->width()), double(std::max(0, top->height() - mh))});
  }
};

namespace {
// The visibility test keeps a window that is positioned before it is ordered in from overwriting
// the frame saved earlier.
void AutosaveIfNamed(Window& w) {
  if (!w.FrameAutosaveName().empty() && w.IsVisible()) w.SaveFrameUsingName(w.FrameAutosaveName());
}
}  // namespace

void WindowWidget::moveEvent(QMoveEvent* e) {
  QWidget::moveEvent(e);
  AutosaveIfNamed(*owner_);
  owner_->WindowDidMove();
}

// The window system made the window active (the user clicked it, or switched to it): it is
// the key window now, and the main window when it can be one.
void WindowWidget::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // ActivationChange comes on losing activation as well, so isActiveWindow picks out the gain.
  // MakeKeyWindow reports the window itself and then asks for activation, so the same window can
  // be reported twice.
  if (e->type() == QEvent::ActivationChange && isActiveWindow() && owner_->IsVisible()) {
    detail::WindowOrderedFront(owner_, true);
  }
}

void WindowWidget::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Layout comes first, so that WindowDidResize finds the content view at its new size.
  owner_->impl().LayoutContent();
  AutosaveIfNamed(*owner_);
  owner_->WindowDidResize();
}

Window::Window(Rect contentRect, unsigned style) : d_(std::make_unique<Impl>()) {
  UI_ASSERT_MAIN();
  d_->style = style;
  d_->top = new WindowWidget(this, FlagsFor(style, d_->level));
  d_->top->setAttribute(Qt::WA_DeleteOnClose, false);
  d_->content = std::make_unique<View>(Rect{0, 0, contentRect.width, contentRect.height});
  // Must precede LayoutContent: without a window set, View::Place would move the content widget
  // itself.
  d_->content->AttachToWindow(this);
  d_->content->Widget()->setParent(d_->top);
  d_->content->Widget()->show();
  // Qt counts y from the top: on a screen 1080 high, a rectangle at y 100 with height 300 gets top
  // 680.
  d_->top->setGeometry(RoundToInt(contentRect.x), RoundToInt(ScreenHeight() - contentRect.y - contentRect.height),
                       RoundToInt(contentRect.width), RoundToInt(contentRect.height));
  d_->LayoutContent();
  // Comes last, when the widget and content exist. A subclass is not constructed yet at this
  // point, so virtual calls made on the window would reach the base versions.
  detail::WindowCreated(this);
}

Window::~Window() {
  UI_ASSERT_MAIN();
  detail::WindowDestroyed(this);
  // The content view deletes its own widget, a child of the top widget, so it has to go first;
  // otherwise Qt would delete that widget and the view would delete it again. The menu bar has no
  // other owner and goes with the top widget.
  d_->content.reset();
  d_->top->closingByUs = true;
  delete d_->top;
}

QWidget* WidgetOf(const Window& window) { return window.impl().top; }

View& Window::ContentView() const { return *d_->content; }

void Window::SetContentView(std::unique_ptr<View> view) {
  UI_ASSERT_MAIN();
  if (!view) return;
  // Destroys the old content view with its subviews, so outlets into it dangle from here on. A
  // null view was turned away above, which keeps content non-null for ContentView and
  // LayoutContent.
  d_->content = std::move(view);
  d_->content->AttachToWindow(this);
  d_->content->Widget()->setParent(d_->top);
  d_->content->Widget()->show();
  d_->LayoutContent();
}

std::string Window::Title() const { return S(d_->top->windowTitle()); }
void Window::SetTitle(const std::string& title) {
  UI_ASSERT_MAIN();
  d_->top->setWindowTitle(Q(title));
}
unsigned Window::Style() const { return d_->style; }

Rect Window::Frame() const {
  QRect g = d_->top->geometry();
  return {double(g.x()), ScreenHeight() - g.y() - g.height(), double(g.width()), double(g.height())};
}

void Window::SetFrame(const Rect& f, bool display) {
  UI_ASSERT_MAIN();
  // A size below 1 is raised to 1, and fractions are rounded, so Frame can differ slightly from
  // what was set.
  d_->top->setGeometry(RoundToInt(f.x), RoundToInt(ScreenHeight() - f.y - f.height), std::max(1, RoundToInt(f.width)),
                       std::max(1, RoundToInt(f.height)));
  d_->LayoutContent();  // at once, not only when the window is next shown
  AutosaveIfNamed(*this);
  if (display) Display();
}

void Window::SetFrameOrigin(Point o) {
  Rect f = Frame();
  SetFrame({o.x, o.y, f.width, f.height}, false);
}

void Window::SetFrameTopLeftPoint(Point p) {
  Rect f = Frame();
  SetFrame({p.x, p.y - f.height, f.width, f.height}, false);
}

void Window::SetContentSize(Size s) {
  Rect f = Frame();
  // The frame includes the menu bar, so its height is added. With a top edge at 422 and a bar of
  // 22, a content height of 200 gives a frame at y 200, 222 high, whose top is still 422.
  double extra = d_->MenuHeight();
  // The top edge stays where it is, as when the window grows downwards from its title.
  SetFrame({f.x, f.MaxY() - s.height - extra, s.width, s.height + extra}, false);
}

void Window::Center() {
  Size screen = FirstDisplaySize();
  Rect f = Frame();
  // Floor settles odd differences: a window 401 wide on a screen of 1920 gets x 759, from 759.5.
  SetFrameOrigin({std::floor(screen.width / 2 - f.width / 2), std::floor(screen.height / 2 - f.height / 2)});
}

std::string Window::FrameDefaultsKey(const std::string& name) { return "WindowFrame " + name; }
void Window::SetFrameAutosaveName(const std::string& name) { d_->autosaveName = name; }
std::string Window::FrameAutosaveName() const { return d_->autosaveName; }

bool Window::HasSavedFrame(const std::string& name) const {
  return !name.empty() && UserDefaults::Standard().ObjectForKey(FrameDefaultsKey(name)).IsString();
}

bool Window::SetFrameUsingName(const std::string& name) {
  if (!HasSavedFrame(name)) return false;
  return SetFrameFromString(UserDefaults::Standard().StringForKey(FrameDefaultsKey(name)));
}

void Window::SaveFrameUsingName(const std::string& name) const {
  if (name.empty()) return;
  UserDefaults::Standard().SetString(FrameDefaultsKey(name), StringWithSavedFrame());
}

std::string Window::StringWithSavedFrame() const {
  Rect f = Frame();
  Size s = FirstDisplaySize();
  char buf[128];
  // A window of 300 by 200 at (10, 20) on a 1920 by 1080 screen gives "10 20 300 200 0 0 1920
  // 1080". Six ints of up to 11 characters, two zeros and the spaces fit the buffer easily.
  std::snprintf(buf, sizeof buf, "%d %d %d %d 0 0 %d %d", RoundToInt(f.x), RoundToInt(f.y), RoundToInt(f.width),
                RoundToInt(f.height), RoundToInt(s.width), RoundToInt(s.height));
  return buf;
}

bool Window::SetFrameFromString(const std::string& text) {
  // The string comes from the settings file: anything else than four or eight plain numbers
  // of sane size is refused and the frame stays.
  std::istringstream in(text);
  std::vector<double> v;
  std::string token;
  while (in >> token) {
    // Stops at a ninth token, so a long text cannot make the list grow.
    if (v.size() == 8) return false;
    char* end = nullptr;
    double d = std::strtod(token.c_str(), &end);
    // Refuses a token without a number and one with trailing text, such as "12px". strtod also
    // accepts "nan" and "inf", hence isfinite.
    if (end == token.c_str() || *end || !std::isfinite(d) || std::fabs(d) > 1e6) return false;
    v.push_back(d);
  }
  if (v.size() != 4 && v.size() != 8) return false;
  if (v[2] < 1 || v[3] < 1 || v[2] > 100000 || v[3] > 100000) return false;
  // Nothing is changed before this point, so a refusal leaves the window as it was. The last four
  // numbers are checked but not applied.
  SetFrame({v[0], v[1], v[2], v[3]}, false);
  return true;
}

void Window::MakeKeyAndOrderFront() {
  UI_ASSERT_MAIN();
  // Set before show and activateWindow, since an activation event arriving during them is ignored
  // unless IsVisible is already true.
  d_->shown = true;
  d_->top->show();
  d_->top->raise();
  d_->top->activateWindow();
  detail::WindowOrderedFront(this, true);
}

void Window::OrderFront() {
  UI_ASSERT_MAIN();
  d_->shown = true;
  d_->top->show();
  d_->top->raise();
  // False, and no activateWindow above: the window comes to the front without being made key.
  detail::WindowOrderedFront(this, false);
}

void Window::OrderOut() {
  UI_ASSERT_MAIN();
  d_->shown = false;
  d_->top->hide();
  detail::WindowOrderedOut(this);
}

// The window system is asked to activate the window too, so that its idea of the active
// window, which it reports back, stays the same as ours.
void Window::MakeKeyWindow() {
  if (!IsVisible()) return;
  detail::WindowOrderedFront(this, true);
  d_->top->activateWindow();
}

void Window::MakeMainWindow() {
  if (!IsVisible() || !CanBecomeMainWindow()) return;
  detail::WindowOrderedFront(this, true);
  d_->top->activateWindow();
}

bool Window::IsVisible() const { return d_->shown && d_->top->isVisible(); }
bool Window::IsKeyWindow() const { return Application::Shared() && Application::Shared()->KeyWindow() == this; }
bool Window::IsMainWindow() const { return Application::Shared() && Application::Shared()->MainWindow() == this; }
// Utility is tested as a bit, so a panel is excluded whatever other style bits it has.
bool Window::CanBecomeMainWindow() const { return !(d_->style & kUtility) && d_->style != kBorderless; }

void Window::Close() {
  UI_ASSERT_MAIN();
  // Closing a window that is already closed does nothing, so WindowWillClose is not called a
  // second time.
  if (!d_->shown && !d_->top->isVisible()) return;
  WindowWillClose();
  // Has to come before OrderOut, because a hidden window is not autosaved.
  AutosaveIfNamed(*this);
  OrderOut();
}

void Window::PerformClose() {
  UI_ASSERT_MAIN();
  if (WindowShouldClose()) Close();
}

void Window::Display() {
  UI_ASSERT_MAIN();
  if (d_->top->isVisible()) d_->top->repaint();
}

void Window::SetLevel(int level) {
  UI_ASSERT_MAIN();
  // The flags depend just on whether the level is above normal. Going from 3 to 25 therefore
  // stores the number and spares the window being hidden and shown again.
  if ((level > kNormalLevel) == (d_->level > kNormalLevel)) {
    d_->level = level;
    return;
  }
  d_->level = level;
  bool visible = d_->top->isVisible();
  // Kept so that the position and size can be put back after the flags change.
  QRect g = d_->top->geometry();
  d_->top->setWindowFlags(FlagsFor(d_->style, level));  // hides the widget
  d_->top->setGeometry(g);
  if (visible) d_->top->show();
}

int Window::Level() const { return d_->level; }
void Window::SetAlphaValue(double alpha) { d_->top->setWindowOpacity(alpha); }

void Window::SetOpaque(bool opaque) {
  d_->top->setAttribute(Qt::WA_TranslucentBackground, !opaque);
}

void Window::SetHasShadow(bool shadow) {
  if (!shadow) d_->top->setWindowFlag(Qt::NoDropShadowWindowHint, true);
}

void Window::SetBackgroundColor(Color color) {
  QPalette pal = d_->top->palette();
  pal.setColor(QPalette::Window, ToQColor(color));
  d_->top->setPalette(pal);
  d_->top->setAutoFillBackground(color.a > 0);
}

void Window::SetAcceptsMouseMovedEvents(bool accepts) { d_->top->setMouseTracking(accepts); }

void Window::ShowMainMenu(bool show) {
  UI_ASSERT_MAIN();
  // Measured before the bar changes, so that the difference below is the room gained or lost.
  const int before = d_->MenuHeight();
  Application* app = Application::Shared();
  if (show && app && app->MainMenu()) {
    if (!d_->menuBar) d_->menuBar = new WindowMenuBar(this, d_->top);
    // The bar is kept between calls and refilled, so showing it again picks up the current menu
    // without doubling its entries.
    d_->menuBar->clear();
    FillMenuBar(d_->menuBar, *app->MainMenu());
    d_->menuBar->show();
  } else if (d_->menuBar) {
    d_->menuBar->hide();
  }
  // The bar takes room above the content: the window grows (or shrinks) by its height, its
  // top edge and its content's size staying as they were.
  if (const int change = d_->MenuHeight() - before; change != 0) {
    const QRect g = d_->top->geometry();
    d_->top->setGeometry(g.x(), g.y(), g.width(), std::max(1, g.height() + change));
  }
  // Needed even when the height stays the same, and for a hidden window, whose resize event waits
  // until it is shown.
  d_->LayoutContent();
}

Image Window::Snapshot() const {
  UI_ASSERT_MAIN();
  // Grabs the whole top widget, so a menu bar that is showing is in the picture.
  return ImageFromQImage(d_->top->grab().toImage());
}

bool Window::SaveSnapshotPng(const std::string& path) const { return Snapshot().SavePng(path); }

}  // namespace ui
