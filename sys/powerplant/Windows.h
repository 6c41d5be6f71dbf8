// Windows and the cursor as the class library's panes meet them: a list of windows on the
// screen, front first, found by a global point; class-library windows that show a port; and
// the cursor's shape and visibility, which the host reads to show them. Main thread only.
#pragma once

#include <cstdint>

#include "PowerPlant.h"

struct OpaqueWindowPtr;
typedef OpaqueWindowPtr* WindowPtr;

// Parts of the screen FindWindow answers.
enum : int16_t { inDesk = 0, inContent = 3, inDrag = 4, inGrow = 5 };
// A window's title bar lies above its content; the grow box is the content's bottom-right
// corner.
constexpr int16_t kWindowTitleBarHeight = 20;
constexpr int16_t kWindowGrowBoxSize = 15;

// The front-most window whose title bar or content holds the global point, and the part hit;
// inDesk (and a null window) when none does.
int16_t FindWindow(Point globalPoint, WindowPtr* window);

// A window of the class library: a view whose content shows its port, placed on the screen
// at a global point and put in front of the other windows. Its frame lies at the port's
// origin, so port coordinates are the content's.
class LWindow : public LView {
 public:
  LWindow(int32_t paneID, const SDimension16& size, Point globalTopLeft, CGrafPtr port, bool growBox = true);
  ~LWindow() override;

  WindowPtr GetMacWindow() const { return m_window; }
  // The class-library window of a window; null for a window of the host.
  static LWindow* FetchWindowObject(WindowPtr window);
  void GlobalToPortPoint(Point& pt) const;
  void PortToGlobalPoint(Point& pt) const;

 private:
  WindowPtr m_window;
};

// The cursor.
void SetCursor(const Cursor* cursor);
// HideCursor and ShowCursor nest: the cursor shows while the level is 0.
void HideCursor();
void ShowCursor();

class UCursor {
 public:
  static void SetArrow();
  static void SetIBeam();
};

namespace powerplant {
// A window of the host (not of the class library) in front of the others, its content at
// the global rectangle; removed again by RemoveHostWindow.
WindowPtr AddHostWindow(const Rect& globalContent, bool growBox = false);
void RemoveHostWindow(WindowPtr window);
// The cursor last set, and its level (0 shown, below 0 hidden).
Cursor CurrentCursor();
int32_t CursorLevel();
// The class library's I-beam: a horizontal text cursor.
const Cursor& IBeamCursor();
// Back to the arrow, shown (tests start from there).
void ResetCursor();
}  // namespace powerplant
