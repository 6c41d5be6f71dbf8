// The one application of the test program, on the offscreen platform, with its user
// defaults in a fresh temporary file.
#pragma once

#include <cstdlib>
#include <string>

#include "UiApplication.h"
#include "UiDefaults.h"

namespace uitest {

inline std::string TempFolder() {
  static std::string folder = [] {
    char pattern[] = "/tmp/ui_tests.XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

inline ui::Application& App() {
  static ui::Application* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ui::UserDefaults::SetStorageFile(TempFolder() + "/defaults.conf");
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    return new ui::Application(argc, argv);
  }();
  return *app;
}

inline std::string ScreenshotFolder() { return std::string(TAVRIN_BINARY_DIR) + "/screenshots"; }

}  // namespace uitest
