/*
 * Drives the window layer from test programs by sending Qt events and reading back Qt widgets,
 * with no real screen or user. OffscreenApp has to come first, because the other window helpers
 * need the application it creates, and it keeps the user defaults inside the folder from
 * TempFolder. The input helpers find the Qt widget behind a ui::Window and deliver events to it
 * directly, so the handlers have run by the time the call returns. SaveScreenPng composes its
 * picture from grabs of the individual windows.
 */
#include "UiTesting.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include "TestFolders.h"
#include "UiApplication.h"
#include "UiDefaults.h"
#include "UiImage.h"
#include "UiThread.h"
#include "UiView.h"
#include "UiWindow.h"

namespace uitesting {

// The folder is made on the first call and the same path is returned from then on. If it cannot be
// made, plain /tmp is used, which is shared with other programs.
std::string TempFolder() {
  static const std::string folder = [] {
    const std::string made = tavrintest::MakeProcessFolder("/tmp/tavrin_tests.XXXXXX");
    return made.empty() ? std::string("/tmp") : made;
  }();
  return folder;
}

// Only the first call's `programName` counts, since the application is built once and kept until
// the process ends.
ui::Application& OffscreenApp(const char* programName) {
  static ui::Application* app = [programName] {
    // Qt picks its platform plugin when the application object is built, so this has to be set
    // before. The defaults file is likewise set before the application exists.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ui::UserDefaults::SetStorageFile(TempFolder() + "/defaults.conf");
    // Static, because Qt needs argc and argv to stay valid as long as the application object
    // lives.
    static int argc = 1;
    static std::string name = programName;
    static char* argv[] = {name.data(), nullptr};
    return new ui::Application(argc, argv);
  }();
  return *app;
}

void PressKey(ui::Window& window, const std::string& key) {
  int code = 0;
  QString text;
  if (key == "left") code = Qt::Key_Left;
  else if (key == "right") code = Qt::Key_Right;
  else if (key == "up") code = Qt::Key_Up;
  else if (key == "down") code = Qt::Key_Down;
  else if (key == "return") code = Qt::Key_Return;
  else if (key == "escape") code = Qt::Key_Escape;
  else {
    text = QString::fromStdString(key);
    const QChar first = text.isEmpty() ? QChar('A') : text.at(0).toUpper();
    // Only the first character decides the key code: "b" becomes 'B', which is Key_A + 1. Anything
    // outside A to Z is sent as Key_unknown and is recognisable by its text alone.
    code = first.unicode() >= 'A' && first.unicode() <= 'Z' ? Qt::Key_A + (first.unicode() - 'A') : Qt::Key_unknown;
  }
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
  QCoreApplication::sendEvent(window.ContentView().Widget(), &press);
}

namespace {

QWidget* TopOf(ui::Window& window) { return window.ContentView().Widget()->window(); }

}  // namespace

bool ActivateWindow(ui::Window& window) {
  QWidget* top = TopOf(window);
  top->activateWindow();
  // Activation arrives through the event loop, so the wait has to pump events; a plain sleep would
  // never see it.
  return ui::WaitWhilePumping([top] { return top->isActiveWindow(); }, 30);
}

bool ChooseFromMenuBar(ui::Window& window, const std::string& menuTitle, const std::string& itemTitle) {
  auto* bar = TopOf(window)->findChild<QMenuBar*>();
  if (bar == nullptr || bar->isHidden()) return false;
  QAction* holder = nullptr;
  for (QAction* a : bar->actions()) {
    if (a->text().toStdString() == menuTitle) holder = a;
  }
  if (holder == nullptr || holder->menu() == nullptr) return false;
  // The click goes to the middle of the title's area in the bar, in both local and global
  // coordinates, as a mouse event carries both.
  const QPoint at = bar->actionGeometry(holder).center();
  QMouseEvent press(QEvent::MouseButtonPress, at, bar->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(bar, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, bar->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(bar, &release);
  QMenu* menu = holder->menu();
  if (!menu->isVisible()) return false;
  if (itemTitle.empty()) return true;
  QAction* item = nullptr;
  for (QAction* a : menu->actions()) {
    if (a->text().toStdString() == itemTitle && a->isEnabled()) item = a;
  }
  // The menu is already open here, so it must be closed before giving up. Otherwise it would stay
  // the active popup and take the input of later steps.
  if (item == nullptr) {
    CloseMenus();
    return false;
  }
  // Return triggers the menu's active action, so the item has to be made active first.
  menu->setActiveAction(item);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(menu, &enter);
  CloseMenus();
  return true;
}

void CloseMenus() {
  // Closes one popup per round, the innermost first. The bound of 16 ends the loop even if a popup
  // refuses to close.
  for (int guard = 0; guard < 16 && QApplication::activePopupWidget() != nullptr; ++guard) {
    QApplication::activePopupWidget()->close();
  }
}

bool SaveScreenPng(const std::string& path) {
  const ui::Size screen = ui::FirstDisplaySize();
  QImage desk(static_cast<int>(screen.width), static_cast<int>(screen.height), QImage::Format_ARGB32);
  desk.fill(QColor(96, 104, 112));
  QPainter p(&desk);
  constexpr int kStrip = 18;
  std::vector<ui::Window*> windows = ui::Application::Shared()->OrderedWindows();  // front first
  // The list is front first, so walking it backwards paints the rearmost window first and lets
  // nearer ones cover it.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    ui::Window* w = *it;
    if (!w->IsVisible()) continue;
    const ui::Rect f = w->Frame();
    const int x = static_cast<int>(f.x);
    // Frames measure y upwards from the bottom of the screen, while the picture counts downwards
    // from the top. On a screen 800 high, a frame with MaxY 300 starts at picture row 500.
    const int top = static_cast<int>(screen.height - f.MaxY());
    QWidget* widget = TopOf(*w);
    p.drawImage(QPoint(x, top), widget->grab().toImage());
    p.fillRect(QRect(x, top - kStrip, static_cast<int>(f.width), kStrip),
               w->IsMainWindow() ? QColor(70, 110, 190) : QColor(150, 150, 150));
    p.setPen(Qt::white);
    p.drawText(QRect(x + 4, top - kStrip, static_cast<int>(f.width) - 8, kStrip), Qt::AlignVCenter,
               QString::fromStdString(w->Title()));
    p.setPen(Qt::black);
    // A one-pixel outline covers one pixel more than the rectangle's size, hence the -1 on both
    // sides.
    p.drawRect(QRect(x, top - kStrip, static_cast<int>(f.width) - 1, static_cast<int>(f.height) + kStrip - 1));
  }
  // An open menu over everything, where it popped up.
  if (QWidget* popup = QApplication::activePopupWidget()) p.drawImage(popup->pos(), popup->grab().toImage());
  p.end();
  std::error_code ec;
  // The error code keeps this from throwing. If the folder could not be made, the save below fails
  // and reports it.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  return desk.save(QString::fromStdString(path), "PNG");
}


// Has to run while the dialog's modal loop is turning, for example from a posted task. True means
// the name was entered and accept() called, not that the dialog agreed to close.
bool ConfirmFileDialogWithName(const std::string& name) {
  auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
  if (dialog == nullptr) return false;
  // This is the object name of the field inside Qt's own file dialog, so a native dialog would not
  // be found this way.
  auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
  if (field == nullptr) return false;
  field->setText(QString::fromStdString(name));
  static_cast<QDialog*>(dialog)->accept();  // public there, as the OK button calls it
  return true;
}

}  // namespace uitesting

// The sanitizer builds of the test programs. Fontconfig, which Qt's text drawing loads,
// keeps a cache of its own until the process ends: nothing of ours leaks there. Qt draws
// large pictures on its own thread pool, whose locking the thread sanitizer cannot see in
// the uninstrumented Qt libraries; our own (instrumented) code is still checked.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
