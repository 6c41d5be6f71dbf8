#include "AppTestApplication.h"

#include <cstdlib>

#include "UiApplication.h"
#include "UiDefaults.h"
#include "UiImage.h"

namespace apptest {

std::string TempFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/app_tests.XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

ui::Application& App() {
  static ui::Application* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ui::UserDefaults::SetStorageFile(TempFolder() + "/defaults.conf");
    ui::SetResourceFolder(std::string(TAVRIN_SOURCE_DIR) + "/app/Resources");
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    return new ui::Application(argc, argv);
  }();
  return *app;
}

std::string ScreenshotFolder() { return std::string(TAVRIN_BINARY_DIR) + "/screenshots"; }

}  // namespace apptest

// The leak checker of the address-sanitizer build: fontconfig, which Qt's text drawing loads,
// keeps a cache of its own until the process ends and never frees it. Nothing of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
