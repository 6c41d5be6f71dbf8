// Windows: a titled (or borderless) frame around a content view.
//
// Frames are in screen coordinates with y up from the first display's bottom edge, the
// window's client area (no title bar). A window with a frame autosave name writes its frame
// into the user defaults (key FrameDefaultsKey(name)) whenever it moves, is resized or
// closes; it reads it back only when asked (SetFrameUsingName). Closing hides the window;
// the object lives on until its owner destroys it. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "UiTypes.h"

namespace ui {

class Image;
class View;

// A key pressed in a window. keyCode is the keyboard's virtual key code as the application
// knows it: 123 left, 124 right, 125 down and 126 up arrow, 36 return, 53 escape; -1 for
// other keys, whose text is in `characters`.
struct KeyEvent {
  int keyCode = -1;
  std::string characters;
};

enum StyleMask : unsigned {
  kBorderless = 0,
  kTitled = 1u << 0,
  kClosable = 1u << 1,
  kMiniaturizable = 1u << 2,
  kResizable = 1u << 3,
  kUtility = 1u << 4,  // a floating panel: never the main window, stays above the others
};

// Window levels.
constexpr int kNormalLevel = 0;
constexpr int kFloatingLevel = 3;
constexpr int kStatusLevel = 25;

class Window {
 public:
  explicit Window(Rect contentRect, unsigned style = kTitled | kClosable | kMiniaturizable);
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  View& ContentView() const;
  // Replaces the content view (it is sized to the window's content area).
  void SetContentView(std::unique_ptr<View> view);

  std::string Title() const;
  void SetTitle(const std::string& title);
  unsigned Style() const;

  Rect Frame() const;
  void SetFrame(const Rect& frame, bool display = true);
  void SetFrameOrigin(Point origin);
  void SetFrameTopLeftPoint(Point topLeft);
  void SetContentSize(Size size);
  void Center();

  // Frame autosave.
  static std::string FrameDefaultsKey(const std::string& name);
  void SetFrameAutosaveName(const std::string& name);
  std::string FrameAutosaveName() const;
  bool HasSavedFrame(const std::string& name) const;  // the defaults hold a frame string
  bool SetFrameUsingName(const std::string& name);    // false: none stored, or malformed
  void SaveFrameUsingName(const std::string& name) const;
  std::string StringWithSavedFrame() const;           // "x y w h sx sy sw sh"
  bool SetFrameFromString(const std::string& text);   // false, frame unchanged, when malformed

  // Ordering. MakeKeyAndOrderFront shows the window in front, makes it key and, unless it
  // is a utility panel, main. A subclass may add to it (restoring its saved frame first, say);
  // RunModalForWindow shows the window through it. A window that the window system makes
  // active (the user clicks it or switches to it), or whose menu bar the user opens,
  // becomes key and main in the same way.
  virtual void MakeKeyAndOrderFront();
  void OrderFront();
  void OrderOut();
  void MakeKeyWindow();
  void MakeMainWindow();
  bool IsVisible() const;
  bool IsKeyWindow() const;
  bool IsMainWindow() const;
  virtual bool CanBecomeMainWindow() const;
  // Hides the window without asking; tells WindowWillClose first. PerformClose is the
  // close box: it asks WindowShouldClose and closes only on yes.
  void Close();
  void PerformClose();

  virtual void Display();  // redraws the window at once when it is visible
  void SetLevel(int level);
  int Level() const;
  void SetAlphaValue(double alpha);
  void SetOpaque(bool opaque);
  void SetHasShadow(bool shadow);
  void SetBackgroundColor(Color color);
  void SetAcceptsMouseMovedEvents(bool accepts);
  // Shows the application's menu bar (Application::SetMainMenu) at the top of the window;
  // the window grows by the bar's height, so its content keeps its size.
  void ShowMainMenu(bool show);

  // Renders the window's content into a picture; SaveSnapshotPng writes it as a PNG file
  // (creating missing folders) and answers whether it succeeded.
  Image Snapshot() const;
  bool SaveSnapshotPng(const std::string& path) const;

  // What a subclass may answer or hear.
  virtual bool WindowShouldClose() { return true; }
  virtual void WindowWillClose() {}
  virtual void WindowDidMove() {}
  virtual void WindowDidResize() {}
  // A key pressed while the window is key and no control of it took the key. The base
  // ignores it.
  virtual void KeyDown(const KeyEvent& event) {}

  struct Impl;
  Impl& impl() const { return *d_; }

 private:
  std::unique_ptr<Impl> d_;
};

}  // namespace ui
