// The menu wrapper over a menu model: items as they stand, separators, clearing, finding and
// font items.
#include <gtest/gtest.h>

#include <string>

#include "VekMMenuHandler.h"

namespace {

// The buffer starts uninitialised, so the empty text expected below for item 9 of a three-item
// menu holds only if GetItem ends the string even when there is no such item.
std::string MenuItemText(const VekMMenuHandler& h, int16_t item) {
  char text[256];
  h.GetItem(item, text);
  return text;
}

TEST(MenuHandler, ItemsSeparatorsAndClearing) {
  MenuRef menu = NewMenu(128, nullptr);
  VekMMenuHandler h(menu);
  h.RemoveAll();
  EXPECT_EQ(h.GetCount(), 0);
  h.AddItem("JPEG; quality (high)");
  h.AddSeparator();
  // The leading byte is the Pascal length, 4. A hex escape runs on through hex digits, and it
  // stops here because T is not one.
  unsigned char p[] = "\x04TIFF";
  h.AddItemPStr(p);
  ASSERT_EQ(h.GetCount(), 3);
  EXPECT_EQ(MenuItemText(h, 1), "JPEG; quality (high)");  // one item, as it stands
  EXPECT_TRUE(IsMenuItemSeparator(menu, 2));
  EXPECT_EQ(MenuItemText(h, 3), "TIFF");
  unsigned char back[256];
  h.GetItemPStr(3, back);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back + 1), back[0]), "TIFF");
  EXPECT_EQ(MenuItemText(h, 9), "");
  // The search includes the starting item (3 finds 3), minds case, accepts 0 as a start and
  // answers 0 for no match.
  struct Case {
    int16_t first;
    const char* text;
    int16_t want;
  } cases[] = {{1, "TIFF", 3}, {3, "TIFF", 3}, {4, "TIFF", 0}, {1, "tiff", 0}, {0, "JPEG; quality (high)", 1}, {1, "PNG", 0}};
  for (const Case& c : cases) EXPECT_EQ(h.FindItem(c.first, c.text), c.want) << c.text << " from " << c.first;
  h.RemoveAll();
  EXPECT_EQ(h.GetCount(), 0);
  DisposeMenu(menu);
}

TEST(MenuHandler, FontItems) {
  MenuRef menu = NewMenu(129, nullptr);
  VekMMenuHandler h(menu);
  h.AddItem("DejaVu Sans Mono");
  h.AddItem("DejaVu Sans");
  // Font number 0 is a real font here, whereas item number 0 means that no item matches.
  EXPECT_EQ(h.ItemNumberToFontNumber(2), 0);
  int16_t mono = h.ItemNumberToFontNumber(1);
  EXPECT_GE(mono, 1024);
  EXPECT_EQ(h.FontNumberToItemNumber(mono), 1);
  EXPECT_EQ(h.FontNumberToItemNumber(0), 2);
  EXPECT_EQ(h.FontNumberToItemNumber(777), 0);
  DisposeMenu(menu);
}

}  // namespace
