// Test support shared by every test program that uses the window layer: one offscreen
// application per process, with its user defaults in a private temporary folder.
#pragma once

#include <string>

namespace ui {
class Application;
class Window;
}

namespace uitesting {

// A private folder (mkdtemp) made once per test program.
std::string TempFolder();

// The one application of the test program, on the offscreen platform, made on first use
// with its user defaults in TempFolder()/defaults.conf. Call it on the main thread.
ui::Application& OffscreenApp(const char* programName);

// Sends the window a key press as the keyboard does, to its content view first: "left",
// "right", "up", "down", "return", "escape", or one character. Main thread.
void PressKey(ui::Window& window, const std::string& key);

// Types `name` into the file-name field of the file dialog that runs modally now and
// confirms it, as a user does; false when no file dialog runs. Main thread.
bool ConfirmFileDialogWithName(const std::string& name);

}  // namespace uitesting
