// The application object, its delegate, modal runs and the system notifications.
//
// One Application exists per process, made on the main thread before any window and
// destroyed after the last one. The delegate hears launch and quit; observers hear sleep,
// wake and termination. Everything here is main-thread only unless it says "any thread".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UiTypes.h"

namespace ui {

class Menu;
class Window;

// Answers of applicationShouldTerminate.
enum TerminateReply { kTerminateCancel = 0, kTerminateNow = 1 };

// Codes of a modal run that was not ended with a code of the dialog's own.
constexpr int kModalStopped = -1000;  // StopModal without a code
constexpr int kModalAborted = -1001;  // AbortModal

class AppDelegate {
 public:
  virtual ~AppDelegate() = default;
  // Sent once, by Run (or FinishLaunching) before the event loop turns.
  virtual void ApplicationDidFinishLaunching() {}
  // Asked by Terminate; kTerminateCancel keeps the application running.
  virtual int ApplicationShouldTerminate() { return kTerminateNow; }
  virtual void ApplicationWillTerminate() {}
};

enum class Notification { kWillSleep, kDidWake, kWillTerminate };

class Application {
 public:
  // Makes the Qt application; the calling thread becomes the main thread. argc and argv
  // must outlive the object (Qt keeps them).
  Application(int& argc, char** argv);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The one instance, or null. Any thread may ask, but only the main thread may use it.
  static Application* Shared();

  void SetDelegate(AppDelegate* delegate);  // not owned
  AppDelegate* Delegate() const;

  // Sends ApplicationDidFinishLaunching the first time it is called.
  void FinishLaunching();
  // FinishLaunching, then turns the event loop until Terminate (or Stop) ends it; returns
  // the exit code.
  int Run();
  // The quit command: asks the delegate; when it answers kTerminateNow, tells the
  // will-terminate observers and the delegate, closes every window and ends Run. Returns
  // true when the application is terminating.
  bool Terminate();
  bool IsTerminated() const;
  // Ends Run without asking anybody.
  void Stop(int exitCode = 0);

  // Windows, front to back among the visible ones; the main window is the front window
  // that can become main, the key window the one that was last made key.
  std::vector<Window*> OrderedWindows() const;
  Window* MainWindow() const;
  Window* KeyWindow() const;

  // Modal runs. RunModalForWindow shows the window modally and turns the event loop until
  // StopModal/StopModalWithCode/AbortModal ends the run; the window stays on screen (order
  // it out afterwards). Runs nest; stop and abort end the innermost one.
  int RunModalForWindow(Window& window);
  // A modal run without a window of ours (used by the alert seam).
  int RunModalLoop();
  void StopModal();
  void StopModalWithCode(int code);
  // Any thread: ends the innermost modal run with kModalAborted when the main thread
  // next turns its loop (nothing happens when no modal run is current then).
  void AbortModal();
  int ModalDepth() const;

  // Observers of the system notifications; the id removes them again.
  int AddObserver(Notification what, std::function<void()> observer);
  void RemoveObserver(int id);
  // Any thread: tells the sleep or wake observers, on the main thread. There is no power
  // management to listen to here; the program (or a test) sends them.
  void SendSystemWillSleep();
  void SendSystemDidWake();

  // The application's menu bar. Windows show it when asked (Window::ShowMainMenu).
  void SetMainMenu(std::unique_ptr<Menu> menu);
  Menu* MainMenu() const;

  struct Impl;
  Impl& impl() const { return *d_; }

 private:
  std::unique_ptr<Impl> d_;
};

// Width and height of the first display, in points.
Size FirstDisplaySize();

}  // namespace ui
