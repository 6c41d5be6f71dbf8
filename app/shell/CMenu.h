// CMenu: a menu of the application whose items are enabled and marked just before it opens.
//
// Before the menu opens it passes through CMenuUtil::ChangeMenuAttributes and then through
// the menu-status updater that the application controller installs (SetMenuStatusUpdater),
// which sets the enabling and marks of the items for the current camera. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "UiMenu.h"

class CMenu : public ui::Menu {
 public:
  explicit CMenu(const std::string& title = "");
  ~CMenu();

  // Sent before the menu opens (ui::Menu::Update runs it).
  void menuNeedsUpdate();

  // The application's UpdateMenuStatus, shared by every CMenu; empty clears it.
  static void SetMenuStatusUpdater(std::function<void()> updater);
};
