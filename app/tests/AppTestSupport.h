// The one window-layer application of the test program (offscreen), with its user defaults,
// home and cache folders in a fresh temporary folder.
#pragma once

#include <stdlib.h>

#include <functional>
#include <string>

#include "TavrinController.h"
#include "UiApplication.h"
#include "UiDefaults.h"
#include "UiStrings.h"
#include "UiTesting.h"
#include "UiThread.h"

namespace apptest {

using uitesting::TempFolder;

// Home and cache folders inside the test folder, the application's strings table loaded.
inline ui::Application& App() {
  static ui::Application* app = [] {
    setenv("HOME", TempFolder().c_str(), 1);
    setenv("XDG_CACHE_HOME", (TempFolder() + "/cache").c_str(), 1);
    ui::Application* made = &uitesting::OffscreenApp("app_tests");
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

// The least time a wait for the camera or the event loop allows before it gives up. It only
// guards against a hang: a shot that takes a second in the plain build can take more than ten
// in the thread-sanitizer build on a loaded machine, and a wait ends as soon as its condition
// holds.
inline constexpr double kHangGuardSeconds = 120;

// Turns the event loop until done answers true: false only when the hang guard ran out.
inline bool Until(const std::function<bool()>& done) { return ui::WaitWhilePumping(done, kHangGuardSeconds); }

}  // namespace apptest
