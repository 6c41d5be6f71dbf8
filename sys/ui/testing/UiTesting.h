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

// What the window system does when the user clicks a window or switches to it: the window
// becomes the active window. The event loop turns until it is (false: it never did).
bool ActivateWindow(ui::Window& window);

// The user opens the menu `menuTitle` from the menu bar of `window` with the mouse and, when
// `itemTitle` is not empty, chooses that item of it with the keyboard (the menu closes);
// with an empty item the menu is left open (CloseMenus closes it). False when the window has
// no menu bar, the bar no such menu or the menu no such enabled item.
bool ChooseFromMenuBar(ui::Window& window, const std::string& menuTitle, const std::string& itemTitle);
void CloseMenus();

// A picture of the first display as the user sees it: every visible window drawn at its
// place, back to front, each under a title strip with its title (blue for the main window),
// and an open menu over them, on a grey desktop. Written
// as a PNG file (folders made as needed); false when it could not be written.
bool SaveScreenPng(const std::string& path);

// Types `name` into the file-name field of the file dialog that runs modally now and
// confirms it, as a user does; false when no file dialog runs. Main thread.
bool ConfirmFileDialogWithName(const std::string& name);

}  // namespace uitesting
