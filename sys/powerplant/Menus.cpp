#include "Menus.h"

#include <algorithm>
#include <string>
#include <vector>

struct MacMenu {
  int16_t id = 0;
  std::string title;
  std::vector<std::string> items;
};

namespace {

std::string MenuPascal(const unsigned char* p) {
  return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : std::string();
}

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
  for (const std::string& item : MenuSplitItems(MenuPascal(itemString))) {
    if (menu->items.size() >= 32767) return;
    menu->items.insert(menu->items.begin() + int64_t(at++), item);
  }
}

void AppendMenu(MenuRef menu, const unsigned char* data) { InsertMenuItem(menu, data, CountMenuItems(menu)); }

void SetMenuItemText(MenuRef menu, int16_t item, const unsigned char* text) {
  if (!menu || item < 1 || item > CountMenuItems(menu)) return;
  menu->items[size_t(item - 1)] = MenuPascal(text);
}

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
