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
