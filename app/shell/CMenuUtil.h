// CMenuUtil: menu attributes shared by the application's menus.
#pragma once

namespace ui {
class Menu;
}

class CMenuUtil {
 public:
  CMenuUtil() = delete;
  // Makes the menu draw no column for standard check marks: the marks of the application
  // are item pictures (CMenuItem). Menus of the window layer never draw such a column, so
  // nothing is left to change; the call is kept so that every menu passes through here
  // before it opens.
  static void ChangeMenuAttributes(ui::Menu& menu);
};
