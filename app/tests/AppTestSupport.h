// The one window-layer application of the test program (offscreen), with its user defaults,
// home and cache folders in a fresh temporary folder.
#pragma once

#include <stdlib.h>

#include <string>

#include "TavrinController.h"
#include "UiApplication.h"
#include "UiDefaults.h"
#include "UiStrings.h"

namespace apptest {

inline std::string TempFolder() {
  static std::string folder = [] {
    char pattern[] = "/tmp/app_tests.XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

inline ui::Application& App() {
  static ui::Application* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("HOME", (TempFolder()).c_str(), 1);
    setenv("XDG_CACHE_HOME", (TempFolder() + "/cache").c_str(), 1);
    ui::UserDefaults::SetStorageFile(TempFolder() + "/defaults.conf");
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    auto* made = new ui::Application(argc, argv);
    ui::LoadStringsTable(std::string(TAVRIN_SOURCE_DIR) + "/app/Resources/Localizable.strings");
    return made;
  }();
  return *app;
}

// Forgets every stored preference; the application exists afterwards.
inline void ClearPreferences() {
  App();
  for (const std::string& key : TavrinController::PreferenceKeys()) {
    ui::UserDefaults::Standard().RemoveObject(key);
  }
}

inline std::string ScreenshotFolder() { return std::string(TAVRIN_BINARY_DIR) + "/screenshots"; }

}  // namespace apptest
