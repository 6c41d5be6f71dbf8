/*
 * Keeps the screen's windows in one front-to-back list that hit testing walks, and the cursor as
 * one shape plus a hide level. An LWindow adds its record when constructed and takes it out when
 * destroyed. Host windows go through the same list with a null owner, and that null tells the two
 * kinds apart. A record's content rectangle is set once, at creation, and both the hit test and
 * the point conversions work from it.
 */
#include "Windows.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

struct OpaqueWindowPtr {
  Rect content;
  bool growBox;
  LWindow* owner;  // null for a window of the host
};

namespace {

// Front first.
std::vector<std::unique_ptr<OpaqueWindowPtr>>& WindowList() {
  static std::vector<std::unique_ptr<OpaqueWindowPtr>> list;
  return list;
}

WindowPtr AddWindowRecord(const Rect& content, bool growBox, LWindow* owner) {
  auto record = std::make_unique<OpaqueWindowPtr>(OpaqueWindowPtr{content, growBox, owner});
  WindowPtr w = record.get();
  // New windows go to the front. The list holds pointers to records, so shifting its entries
  // leaves each WindowPtr valid until its own record is removed.
  WindowList().insert(WindowList().begin(), std::move(record));
  return w;
}

void RemoveWindowRecord(WindowPtr window) {
  auto& list = WindowList();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& r) { return r.get() == window; }), list.end());
}

int16_t WindowsClamp16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

Cursor ArrowCursor() {
  Cursor c;
  GetQDGlobalsArrow(&c);
  return c;
}

Cursor g_cursor = ArrowCursor();
int32_t g_cursorLevel = 0;

}  // namespace

int16_t FindWindow(Point globalPoint, WindowPtr* window) {
  if (window) *window = nullptr;
  for (const auto& record : WindowList()) {
    const Rect& c = record->content;
    // The bar ends where the content begins: with top 50 it covers rows 30 to 49. Clamping keeps
    // its top within 16 bits near the upper limit.
    const Rect titleBar{WindowsClamp16(c.top - kWindowTitleBarHeight), c.left, c.top, c.right};
    int16_t part = inDesk;
    if (PtInRect(globalPoint, &titleBar)) {
      part = inDrag;
    } else if (PtInRect(globalPoint, &c)) {
      const bool inBox = record->growBox && globalPoint.h >= c.right - kWindowGrowBoxSize &&
                         globalPoint.v >= c.bottom - kWindowGrowBoxSize;
      part = inBox ? inGrow : inContent;
    }
    if (part != inDesk) {
      if (window) *window = record.get();
      return part;
    }
  }
  return inDesk;
}

LWindow::LWindow(int32_t paneID, const SDimension16& size, Point globalTopLeft, CGrafPtr port, bool growBox)
    : LView(paneID, size, SPoint32{0, 0}) {
  SetMacPort(port);
  const Rect content{globalTopLeft.v, globalTopLeft.h, WindowsClamp16(globalTopLeft.v + size.height),
                     WindowsClamp16(globalTopLeft.h + size.width)};
  m_window = AddWindowRecord(content, growBox, this);
}

LWindow::~LWindow() { RemoveWindowRecord(m_window); }

LWindow* LWindow::FetchWindowObject(WindowPtr window) {
  for (const auto& record : WindowList()) {
    if (record.get() == window) return record->owner;
  }
  return nullptr;
}

void LWindow::GlobalToPortPoint(Point& pt) const {
  pt.h = WindowsClamp16(pt.h - m_window->content.left);
  pt.v = WindowsClamp16(pt.v - m_window->content.top);
}

void LWindow::PortToGlobalPoint(Point& pt) const {
  pt.h = WindowsClamp16(pt.h + m_window->content.left);
  pt.v = WindowsClamp16(pt.v + m_window->content.top);
}

void SetCursor(const Cursor* cursor) {
  if (cursor) g_cursor = *cursor;
}
void HideCursor() { --g_cursorLevel; }
void ShowCursor() {
  if (g_cursorLevel < 0) ++g_cursorLevel;
}

void UCursor::SetArrow() { g_cursor = ArrowCursor(); }
void UCursor::SetIBeam() { SetCursor(&powerplant::IBeamCursor()); }

namespace powerplant {
WindowPtr AddHostWindow(const Rect& globalContent, bool growBox) { return AddWindowRecord(globalContent, growBox, nullptr); }
void RemoveHostWindow(WindowPtr window) {
  // A pointer that is not in the list also yields a null owner, but then the removal matches
  // nothing. The pointer is only compared, not followed.
  if (window && !LWindow::FetchWindowObject(window)) RemoveWindowRecord(window);
}
Cursor CurrentCursor() { return g_cursor; }
int32_t CursorLevel() { return g_cursorLevel; }
const Cursor& IBeamCursor() {
  // A bar of rows 3 to 12 in column 7, with serifs at both ends.
  static const Cursor cursor = [] {
    Cursor c{};
    for (int row = 3; row <= 12; ++row) c.data[row] = 0x0100;
    // The leftmost column is the highest bit, so 0x0100 is column 7 and 0x0C60 sets columns 4, 5,
    // 9 and 10, leaving a gap around the bar.
    c.data[2] = c.data[13] = 0x0C60;
    for (int row = 2; row <= 13; ++row) c.mask[row] = c.data[row];
    c.hotSpot = Point{8, 7};
    return c;
  }();
  return cursor;
}
void ResetCursor() {
  g_cursor = ArrowCursor();
  g_cursorLevel = 0;
}
}  // namespace powerplant
