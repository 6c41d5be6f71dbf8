// Internal glue between the window layer's classes and Qt. Not for the application.
#pragma once

#include <cassert>
#include <cmath>
#include <string>

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>

#include "UiThread.h"
#include "UiTypes.h"

class QWidget;

#ifndef NDEBUG
#define UI_ASSERT_MAIN() assert(::ui::IsMainThread() && "widgets are touched on the main thread only")
#else
#define UI_ASSERT_MAIN() ((void)0)
#endif

namespace ui {

class Image;
class View;
class Window;

inline QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
inline std::string S(const QString& s) { return s.toUtf8().toStdString(); }
inline QColor ToQColor(const Color& c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }
// A coordinate of ours in whole pixels of Qt.
inline int RoundToInt(double v) { return static_cast<int>(std::lround(v)); }

// Qt's pixels of a picture (a null image for an empty picture), and a picture of pixels.
const QImage& QImageOf(const Image& image);
Image ImageFromQImage(const QImage& image);

QWidget* WidgetOf(const View& view);
QWidget* WidgetOf(const Window& window);

// Screen conversions: our screen coordinates have y up from the first display's bottom.
double ScreenHeight();

namespace detail {
// Set up and close the main-thread queue (called by Application).
void OpenMainQueue();
void CloseMainQueue();
// Application bookkeeping used by windows.
void WindowCreated(Window* w);
void WindowDestroyed(Window* w);
void WindowOrderedFront(Window* w, bool makeKey);
void WindowOrderedOut(Window* w);
}  // namespace detail

}  // namespace ui

class QMenu;
class QMenuBar;
namespace ui {
class Menu;
QMenu* QMenuOf(const Menu& menu);
// Puts the top-level items of a menu (each with its submenu) into a window's menu bar.
void FillMenuBar(QMenuBar* bar, const Menu& menu);
}  // namespace ui
