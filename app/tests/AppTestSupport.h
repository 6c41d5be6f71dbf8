// What the application-controller tests add to the test program's application: a home and
// a cache folder of their own, and a clean set of preferences.
#pragma once

#include <stdlib.h>

#include <string>

#include "AppTestApplication.h"
#include "TavrinController.h"
#include "UiDefaults.h"

namespace apptest {

// Points HOME and XDG_CACHE_HOME into this run's temporary folder (once).
inline void UseTemporaryHome() {
  static const bool done = [] {
    setenv("HOME", TempFolder().c_str(), 1);
    setenv("XDG_CACHE_HOME", (TempFolder() + "/cache").c_str(), 1);
    return true;
  }();
  (void)done;
}

// Forgets every stored preference; the application exists afterwards.
inline void ClearPreferences() {
  App();
  UseTemporaryHome();
  for (const std::string& key : TavrinController::PreferenceKeys()) {
    ui::UserDefaults::Standard().RemoveObject(key);
  }
}

}  // namespace apptest
