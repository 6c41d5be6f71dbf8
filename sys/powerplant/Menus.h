// The Menu Manager's menus as models the host shows: items with length-prefixed texts,
// appended or inserted with the metacharacters ';' and CR separating items and a text of
// "-" making a separator, or set as they stand with SetMenuItemText. Items count from 1.
#pragma once

#include <cstdint>

struct MacMenu;
typedef MacMenu* MenuRef;
typedef MenuRef MenuHandle;

MenuRef NewMenu(int16_t menuID, const unsigned char* title);
void DisposeMenu(MenuRef menu);
int16_t CountMenuItems(MenuRef menu);
// Appends the items of the text after the last one.
void AppendMenu(MenuRef menu, const unsigned char* data);
// Inserts the items of the text after item afterItem (0: at the top; past the end: at the end).
void InsertMenuItem(MenuRef menu, const unsigned char* itemString, int16_t afterItem);
void SetMenuItemText(MenuRef menu, int16_t item, const unsigned char* text);
// An empty text for an item that does not exist.
void GetMenuItemText(MenuRef menu, int16_t item, unsigned char* text);
void DeleteMenuItem(MenuRef menu, int16_t item);
bool IsMenuItemSeparator(MenuRef menu, int16_t item);

// Menus from 'MENU' resources. The resource's data here: the title and the item data (as
// AppendMenu takes it), each a length byte and its characters. A new menu the caller
// disposes of; null when there is no such resource or its data are short.
constexpr uint32_t kMenuResType = 0x4D454E55;  // 'MENU'
MenuRef GetMenu(int16_t resourceID);
// The menu list: a menu inserted before another ID, at the end (0) or among the pop-up and
// hierarchical menus (-1); DeleteMenu takes a menu off the list by ID.
void InsertMenu(MenuRef menu, int16_t beforeID);
void DeleteMenu(int16_t menuID);
bool IsMenuInList(int16_t menuID);
// Shows a pop-up menu with popUpItem under the point (global coordinates) and answers
// (menu ID << 16) | chosen item, 0 when nothing was chosen. The host makes the choice.
int32_t PopUpMenuSelect(MenuRef menu, int16_t top, int16_t left, int16_t popUpItem);

namespace powerplant {
// The host's (or a test's) pop-up menu: the item chosen, 0 for none. None installed: 0.
typedef int16_t (*PopUpChooser)(MenuRef menu, int16_t top, int16_t left, int16_t popUpItem);
void SetPopUpChooser(PopUpChooser chooser);
}  // namespace powerplant
