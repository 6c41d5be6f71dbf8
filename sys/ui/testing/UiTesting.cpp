#include "UiTesting.h"

#include <cstdlib>

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

#include "TestFolders.h"
#include "UiApplication.h"
#include "UiDefaults.h"
#include "UiView.h"
#include "UiWindow.h"

namespace uitesting {

std::string TempFolder() {
  static const std::string folder = [] {
    const std::string made = tavrintest::MakeProcessFolder("/tmp/tavrin_tests.XXXXXX");
    return made.empty() ? std::string("/tmp") : made;
  }();
  return folder;
}

ui::Application& OffscreenApp(const char* programName) {
  static ui::Application* app = [programName] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ui::UserDefaults::SetStorageFile(TempFolder() + "/defaults.conf");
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
    code = first.unicode() >= 'A' && first.unicode() <= 'Z' ? Qt::Key_A + (first.unicode() - 'A') : Qt::Key_unknown;
  }
  QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
  QCoreApplication::sendEvent(window.ContentView().Widget(), &press);
}

bool ConfirmFileDialogWithName(const std::string& name) {
  auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
  if (dialog == nullptr) return false;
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
