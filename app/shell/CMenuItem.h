// CMenuItem: a menu item of the application's menus, with a check, circle or empty mark.
//
// A mark is the item's picture ("MenuCheckImage", "MenuCircleImage", "MenuNoneImage" of
// the resource folder), so every item keeps the same indentation whether marked or not.
// Main thread only.
#pragma once

#include <string>

#include "UiMenu.h"

class CMenuItem : public ui::MenuItem {
 public:
  explicit CMenuItem(const std::string& title = "", Action action = {},
                     const std::string& keyEquivalent = "");
  ~CMenuItem();

  // Sets the title and clears the mark: a retitled item never carries a stale mark.
  void setTitle(const std::string& title);
  void CheckMark();
  void noMark();
  void circleMark();
  // The item's picture: the resource picture of that name (type "png").
  void setImageName(const std::string& name);
  void setEnabled(bool flag) { SetEnabled(flag); }
  // Items are never validated by the platform: their enabling is set by the application
  // controller before the menu opens.
  bool validateMenuItem(const ui::MenuItem& item) const { return false; }
};
