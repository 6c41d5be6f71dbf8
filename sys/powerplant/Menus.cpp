/*
 * Keeps menus in memory as lists of item texts, beside one ordered list of the menus in use. Menu
 * data from a resource or a caller is split at its separators into items, which the other calls
 * reach by a number counting from 1. The menu list holds bare pointers and owns nothing, so a menu
 * has to come off it by ID before it is disposed of. A pop-up choice is left to an installed
 * function, whose answer is checked against the item count.
 */
#include "Menus.h"

#include <algorithm>
#include <string>
#include <vector>

#include "PowerPlant.h"

struct MacMenu {
  int16_t id = 0;
  std::string title;
  std::vector<std::string> items;
};

namespace {

std::string MenuPascal(const unsigned char* p) {
  return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : std::string();
}

// Text without a separator, even an empty one, gives one item, and a trailing separator gives an
// empty last item: "Cut;Copy;" becomes "Cut", "Copy" and "".
std::vector<std::string> MenuSplitItems(const std::string& data) {
  std::vector<std::string> out;
  std::string current;
  for (char c : data) {
    if (c == ';' || c == '\r') {
      out.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  out.push_back(current);
  return out;
}

}  // namespace

MenuRef NewMenu(int16_t menuID, const unsigned char* title) {
  auto* m = new MacMenu;
  m->id = menuID;
  m->title = MenuPascal(title);
  return m;
}

void DisposeMenu(MenuRef menu) { delete menu; }

int16_t CountMenuItems(MenuRef menu) { return menu ? int16_t(menu->items.size()) : 0; }

void InsertMenuItem(MenuRef menu, const unsigned char* itemString, int16_t afterItem) {
  if (!menu) return;
  size_t at = size_t(std::clamp<int32_t>(afterItem, 0, int32_t(menu->items.size())));
  // The position moves on after each insertion, so the items keep the order of the text: "A;B"
  // after item 1 of X, Y gives X, A, B, Y.
  for (const std::string& item : MenuSplitItems(MenuPascal(itemString))) {
    // Item numbers are int16_t, so the count stops at 32767.
    if (menu->items.size() >= 32767) return;
    menu->items.insert(menu->items.begin() + int64_t(at++), item);
  }
}

void AppendMenu(MenuRef menu, const unsigned char* data) { InsertMenuItem(menu, data, CountMenuItems(menu)); }

void SetMenuItemText(MenuRef menu, int16_t item, const unsigned char* text) {
  if (!menu || item < 1 || item > CountMenuItems(menu)) return;
  menu->items[size_t(item - 1)] = MenuPascal(text);
}

// The buffer needs room for 256 bytes: the length byte and up to 255 characters.
void GetMenuItemText(MenuRef menu, int16_t item, unsigned char* text) {
  if (!text) return;
  text[0] = 0;
  if (!menu || item < 1 || item > CountMenuItems(menu)) return;
  const std::string& s = menu->items[size_t(item - 1)];
  size_t n = std::min<size_t>(s.size(), 255);
  text[0] = uint8_t(n);
  std::copy_n(s.data(), n, text + 1);
}

void DeleteMenuItem(MenuRef menu, int16_t item) {
  if (!menu || item < 1 || item > CountMenuItems(menu)) return;
  menu->items.erase(menu->items.begin() + (item - 1));
}

bool IsMenuItemSeparator(MenuRef menu, int16_t item) {
  if (!menu || item < 1 || item > CountMenuItems(menu)) return false;
  const std::string& s = menu->items[size_t(item - 1)];
  return !s.empty() && s[0] == '-';
}

namespace {

std::vector<MenuRef>& MenuList() {
  static std::vector<MenuRef> list;
  return list;
}

powerplant::PopUpChooser g_popUpChooser = nullptr;

}  // namespace

MenuRef GetMenu(int16_t resourceID) {
  Handle h = GetResource(kMenuResType, resourceID);
  if (!h) return nullptr;
  const int32_t size = GetHandleSize(h);
  const auto* d = reinterpret_cast<const unsigned char*>(*h);
  // A title of 4 characters puts the item data's length byte at offset 5, so 6 bytes must exist
  // before that byte is read.
  if (size < 1 || size < 1 + d[0] + 1 || size < 1 + d[0] + 1 + d[1 + d[0]]) return nullptr;
  MenuRef m = NewMenu(resourceID, d);
  AppendMenu(m, d + 1 + d[0]);
  return m;
}

void InsertMenu(MenuRef menu, int16_t beforeID) {
  if (!menu || IsMenuInList(menu->id)) return;
  auto& list = MenuList();
  auto at = list.end();
  if (beforeID > 0) {
    // An ID that is not in the list gives its end, so the menu is appended.
    at = std::find_if(list.begin(), list.end(), [&](MenuRef m) { return m->id == beforeID; });
  }
  list.insert(at, menu);
}

void DeleteMenu(int16_t menuID) {
  auto& list = MenuList();
  list.erase(std::remove_if(list.begin(), list.end(), [&](MenuRef m) { return m->id == menuID; }), list.end());
}

bool IsMenuInList(int16_t menuID) {
  const auto& list = MenuList();
  return std::any_of(list.begin(), list.end(), [&](MenuRef m) { return m->id == menuID; });
}

int32_t PopUpMenuSelect(MenuRef menu, int16_t top, int16_t left, int16_t popUpItem) {
  if (!menu || !g_popUpChooser) return 0;
  const int16_t item = g_popUpChooser(menu, top, left, popUpItem);
  if (item <= 0 || item > CountMenuItems(menu)) return 0;
  // Menu 129 with item 3 gives 0x00810003.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(menu->id)) << 16 | static_cast<uint16_t>(item));
}

namespace powerplant {
void SetPopUpChooser(PopUpChooser chooser) { g_popUpChooser = chooser; }
}  // namespace powerplant
