// A thin wrapper over one menu (not owned): items and separators appended, the menu
// cleared, item texts read, items found by text, and font menu items mapped to and from font
// numbers.
#pragma once

#include <cstdint>

#include "Menus.h"

class VekMMenuHandler {
 public:
  explicit VekMMenuHandler(MenuRef menu) : m_menu(menu) {}
  virtual ~VekMMenuHandler() = default;

  int16_t GetCount() const;
  void AddSeparator();
  // The text is set as it stands (no metacharacters).
  void AddItemPStr(const unsigned char* text);
  void AddItem(const char* text);
  void RemoveAll();
  void GetItemPStr(int16_t item, unsigned char* text) const;
  // text holds at least 256 bytes.
  void GetItem(int16_t item, char* text) const;
  // The first item from firstItem whose text compares equal; 0 for none.
  int16_t FindItemPStr(int16_t firstItem, const unsigned char* text) const;
  int16_t FindItem(int16_t firstItem, const char* text) const;
  int16_t ItemNumberToFontNumber(int16_t item) const;
  int16_t FontNumberToItemNumber(int16_t fontNumber) const;

  MenuRef m_menu;
};
