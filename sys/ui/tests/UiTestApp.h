// The one application of the test program, on the offscreen platform, with its user
// defaults in a fresh temporary file.
#pragma once

#include <string>

#include "UiApplication.h"
#include "UiDefaults.h"
#include "UiTesting.h"

namespace uitest {

using uitesting::TempFolder;

inline ui::Application& App() { return uitesting::OffscreenApp("ui_tests"); }

inline std::string ScreenshotFolder() { return std::string(TAVRIN_BINARY_DIR) + "/screenshots"; }

}  // namespace uitest
