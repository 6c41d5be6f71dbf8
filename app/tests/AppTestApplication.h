// The one window-layer application of the app test program: offscreen platform, user
// defaults in a fresh temporary file, pictures and texts from the source tree's resources.
#pragma once

#include <string>

namespace ui {
class Application;
}

namespace apptest {

// Made on first use, on the calling (main) thread; lives until the program ends.
ui::Application& App();
// A temporary folder of this run.
std::string TempFolder();
// Where tests write their screenshots (build/screenshots).
std::string ScreenshotFolder();

}  // namespace apptest
