// The application object: the Qt application, window order, modal runs, notifications.
#include "UiApplication.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>

#include <QApplication>
#include <QEventLoop>
#include <QWidget>

#include "UiMenu.h"
#include "UiPrivate.h"
#include "UiTimer.h"
#include "UiWindow.h"

namespace ui {
namespace {

std::atomic<Application*> g_app{nullptr};  // written by the main thread, read anywhere

// One nested modal loop, living on the stack of RunModal. The ended flag is kept apart from the
// loop because QEventLoop forgets an exit requested before exec.
struct ModalRun {
  QEventLoop loop;
  bool ended = false;
  int code = kModalStopped;
};

}  // namespace

// State shared by the public methods and the window hooks in detail. Window pointers are not
// owned: WindowDestroyed must remove them before they dangle.
struct Application::Impl {
  std::unique_ptr<QApplication> qt;
  AppDelegate* delegate = nullptr;
  bool launched = false;
  bool terminated = false;
  std::vector<Window*> windows;  // every window, in creation order
  std::vector<Window*> order;    // visible windows, front first
  Window* key = nullptr;
  Window* main = nullptr;
  std::vector<ModalRun*> modal;  // innermost last
  int nextObserver = 1;
  std::map<int, std::pair<Notification, std::function<void()>>> observers;
  std::unique_ptr<Menu> mainMenu;

  void Notify(Notification what) {
    // Callbacks are copied out first, so an observer may add or remove observers while it runs.
    // One removed during the round is still called in that round. Calls follow id order, which is
    // the order of registration.
    std::vector<std::function<void()>> calls;
    for (auto& [id, entry] : observers)
      if (entry.first == what) calls.push_back(entry.second);
    for (auto& call : calls) call();
  }

  // Marks the last run as ended but leaves it in the list until RunModal returns. A second stop
  // sent meanwhile finds it already ended: it neither changes the code nor reaches the outer run.
  void EndInnermost(int code) {
    if (modal.empty()) return;
    ModalRun* run = modal.back();
    if (run->ended) return;
    run->ended = true;
    run->code = code;
    run->loop.exit(0);
  }

  // `show` runs once the run is current, so a stop sent while the window is being shown
  // ends this run (not an outer one) and is kept until the loop turns.
  int RunModal(const std::function<void()>& show) {
    ModalRun run;
    modal.push_back(&run);
    if (show) show();
    if (!run.ended) run.loop.exec(QEventLoop::DialogExec);
    modal.erase(std::find(modal.begin(), modal.end(), &run));
    return run.code;
  }

  // The window leaves the order first, so it cannot be chosen again. Main then passes to the
  // frontmost window able to take it, and key follows main, or the front window if there is none.
  // The main step must come first because key reads its result.
  void Forget(Window* w) {
    order.erase(std::remove(order.begin(), order.end(), w), order.end());
    if (main == w) {
      main = nullptr;
      for (Window* o : order)
        if (o->CanBecomeMainWindow()) {
          main = o;
          break;
        }
    }
    if (key == w) key = main ? main : (order.empty() ? nullptr : order.front());
  }
};

Application::Application(int& argc, char** argv) : d_(std::make_unique<Impl>()) {
  d_->qt = std::make_unique<QApplication>(argc, argv);
  // Otherwise Qt would quit once the last window closed.
  QApplication::setQuitOnLastWindowClosed(false);
  g_app = this;
  detail::OpenMainQueue();
}

Application::~Application() {
  UI_ASSERT_MAIN();
  // The queue, timers and menu go while the application object is still reachable, and the Qt
  // application goes last. Windows destroyed later find no application and skip their bookkeeping.
  detail::CloseMainQueue();
  detail::InvalidateAllTimers();
  d_->mainMenu.reset();
  g_app = nullptr;
  d_->qt.reset();
}

Application* Application::Shared() { return g_app; }

void Application::SetDelegate(AppDelegate* delegate) { d_->delegate = delegate; }
AppDelegate* Application::Delegate() const { return d_->delegate; }

void Application::FinishLaunching() {
  UI_ASSERT_MAIN();
  if (d_->launched) return;
  // Set before the delegate is called, so a nested call returns at once.
  d_->launched = true;
  if (d_->delegate) d_->delegate->ApplicationDidFinishLaunching();
}

int Application::Run() {
  UI_ASSERT_MAIN();
  d_->terminated = false;
  FinishLaunching();  // before any posted work or event
  return QApplication::exec();
}

bool Application::Terminate() {
  UI_ASSERT_MAIN();
  // A refusal returns before anything has changed. After this point observers hear first, then the
  // delegate, and only then are windows ordered out.
  if (d_->delegate && d_->delegate->ApplicationShouldTerminate() == kTerminateCancel) return false;
  d_->Notify(Notification::kWillTerminate);
  if (d_->delegate) d_->delegate->ApplicationWillTerminate();
  d_->terminated = true;
  // A copy, because ordering a window out edits the live list through Forget.
  std::vector<Window*> open = d_->order;
  for (Window* w : open) w->OrderOut();
  while (!d_->modal.empty() && !d_->modal.back()->ended) d_->EndInnermost(kModalAborted);
  QApplication::exit(0);
  return true;
}

bool Application::IsTerminated() const { return d_->terminated; }

// Leaves the event loop without asking the delegate or notifying observers, and IsTerminated stays
// as it was.
void Application::Stop(int exitCode) {
  UI_ASSERT_MAIN();
  QApplication::exit(exitCode);
}

std::vector<Window*> Application::OrderedWindows() const { return d_->order; }
Window* Application::MainWindow() const { return d_->main; }
Window* Application::KeyWindow() const { return d_->key; }

int Application::RunModalForWindow(Window& window) {
  UI_ASSERT_MAIN();
  QWidget* top = WidgetOf(window);
  bool wasVisible = top->isVisible();
  if (wasVisible) top->hide();  // modality takes effect when the window is shown
  top->setWindowModality(Qt::ApplicationModal);
  int code = d_->RunModal([&] { window.MakeKeyAndOrderFront(); });
  // Read again, since the window may have been closed during the run. Only a window still visible
  // is hidden and shown again to drop its modality.
  bool visible = top->isVisible();
  if (visible) top->hide();
  top->setWindowModality(Qt::NonModal);
  if (visible) top->show();
  return code;
}

int Application::RunModalLoop() {
  UI_ASSERT_MAIN();
  return d_->RunModal(nullptr);
}

void Application::StopModal() { StopModalWithCode(kModalStopped); }

void Application::StopModalWithCode(int code) {
  UI_ASSERT_MAIN();
  d_->EndInnermost(code);
}

// May be called from any thread. Off the main thread the request is posted, and it ends whichever
// run is innermost when it is handled; the application is looked up then, as it may be gone.
void Application::AbortModal() {
  if (IsMainThread()) {
    d_->EndInnermost(kModalAborted);
    return;
  }
  PostToMain([] {
    if (Application* app = Application::Shared()) app->impl().EndInnermost(kModalAborted);
  });
}

int Application::ModalDepth() const { return static_cast<int>(d_->modal.size()); }

int Application::AddObserver(Notification what, std::function<void()> observer) {
  UI_ASSERT_MAIN();
  // Ids only count up, so an old id cannot remove a later observer.
  int id = d_->nextObserver++;
  d_->observers[id] = {what, std::move(observer)};
  return id;
}

void Application::RemoveObserver(int id) {
  UI_ASSERT_MAIN();
  d_->observers.erase(id);
}

void Application::SendSystemWillSleep() {
  // Posted so that observers run on the main thread, whichever thread reports the sleep.
  PostToMain([] {
    if (Application* app = Application::Shared()) app->impl().Notify(Notification::kWillSleep);
  });
}

void Application::SendSystemDidWake() {
  PostToMain([] {
    if (Application* app = Application::Shared()) app->impl().Notify(Notification::kDidWake);
  });
}

void Application::SetMainMenu(std::unique_ptr<Menu> menu) { d_->mainMenu = std::move(menu); }
Menu* Application::MainMenu() const { return d_->mainMenu.get(); }

namespace detail {

void WindowCreated(Window* w) {
  if (Application* app = g_app.load()) app->impl().windows.push_back(w);
}

void WindowDestroyed(Window* w) {
  Application* app = g_app.load();
  if (!app) return;
  auto& all = app->impl().windows;
  all.erase(std::remove(all.begin(), all.end(), w), all.end());
  app->impl().Forget(w);
}

void WindowOrderedFront(Window* w, bool makeKey) {
  Application* app = g_app.load();
  if (!app) return;
  Application::Impl& d = app->impl();
  // Removed before it is inserted, so a window already in the list moves to the front and is not
  // listed twice.
  d.order.erase(std::remove(d.order.begin(), d.order.end(), w), d.order.end());
  d.order.insert(d.order.begin(), w);
  if (makeKey) {
    d.key = w;
    // A key window that cannot be main, such as a panel, leaves the previous main window in place.
    // Without makeKey, main is filled only when there is none, and key does not change.
    if (w->CanBecomeMainWindow()) d.main = w;
  } else if (!d.main && w->CanBecomeMainWindow()) {
    d.main = w;
  }
}

void WindowOrderedOut(Window* w) {
  if (Application* app = g_app.load()) app->impl().Forget(w);
}

}  // namespace detail

}  // namespace ui
