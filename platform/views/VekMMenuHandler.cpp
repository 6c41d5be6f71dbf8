/*
 * Wraps Menu Manager calls on one menu and converts between C strings and Pascal strings on the
 * way in and out. The item count and texts are read from the menu at each call, so changes made
 * elsewhere are seen. Font numbers and items are matched through the item text, which must
 * therefore be the font's name.
 */
#include "VekMMenuHandler.h"

#include <algorithm>
#include <cstring>

#include "Fonts.h"
#include "VekMBase.h"

namespace {
void MenuToPascal(const char* text, unsigned char* out) {
  // Text beyond 255 bytes is cut, since the length byte can state no more; a null text gives an
  // empty string.
  size_t n = text ? std::min<size_t>(std::strlen(text), 255) : 0;
  out[0] = uint8_t(n);
  if (n) std::memcpy(out + 1, text, n);
}
}  // namespace

int16_t VekMMenuHandler::GetCount() const { return CountMenuItems(m_menu); }

void VekMMenuHandler::AddSeparator() {
  static const unsigned char kSeparator[] = "\x01-";
  InsertMenuItem(m_menu, kSeparator, GetCount());
}

void VekMMenuHandler::AddItemPStr(const unsigned char* text) {
  static const unsigned char kDummy[] = "\x05" "dummy";
  // InsertMenuItem would read characters such as ( or ; as item markup, so a neutral item goes in
  // first and the text is set on it.
  InsertMenuItem(m_menu, kDummy, GetCount());
  SetMenuItemText(m_menu, GetCount(), text);
}

void VekMMenuHandler::AddItem(const char* text) {
  unsigned char p[256];
  MenuToPascal(text, p);
  AddItemPStr(p);
}

void VekMMenuHandler::RemoveAll() {
  // Later items move up after a deletion, so item 1 is deleted as often as there were items.
  for (int16_t n = GetCount(); n > 0; --n) DeleteMenuItem(m_menu, 1);
}

void VekMMenuHandler::GetItemPStr(int16_t item, unsigned char* text) const { GetMenuItemText(m_menu, item, text); }

void VekMMenuHandler::GetItem(int16_t item, char* text) const {
  unsigned char p[256];
  GetMenuItemText(m_menu, item, p);
  std::memcpy(text, p + 1, p[0]);
  text[p[0]] = 0;
}

int16_t VekMMenuHandler::FindItemPStr(int16_t firstItem, const unsigned char* text) const {
  unsigned char item[256];
  // A start below 1 begins at item 1; the test i > 0 ends the loop if the 16-bit counter wraps.
  for (int16_t i = std::max<int16_t>(firstItem, 1); i <= GetCount() && i > 0; ++i) {
    GetMenuItemText(m_menu, i, item);
    if (VekMCarbon::IUCompString(item, text) == 0) return i;
  }
  return 0;
}

int16_t VekMMenuHandler::FindItem(int16_t firstItem, const char* text) const {
  unsigned char p[256];
  MenuToPascal(text, p);
  return FindItemPStr(firstItem, p);
}

int16_t VekMMenuHandler::ItemNumberToFontNumber(int16_t item) const {
  unsigned char name[256];
  GetMenuItemText(m_menu, item, name);
  int16_t id = 0;
  GetFNum(name, &id);
  return id;
}

int16_t VekMMenuHandler::FontNumberToItemNumber(int16_t fontNumber) const {
  unsigned char name[256];
  GetFontName(fontNumber, name);
  return FindItemPStr(1, name);
}
