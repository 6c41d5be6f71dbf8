// Menus and menu items: titles, tags, enabling, pictures, marks and actions.
//
// A menu owns its items; an item owns its submenu. A mark is the item's picture (a tick, a
// circle or a blank of the same size), so it takes the place of a picture set before; the
// marks are the resource pictures "MenuCheckImage", "MenuCircleImage" and "MenuNoneImage"
// when present, else drawn ones. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "UiImage.h"
#include "UiTypes.h"

namespace ui {

class Menu;
class View;

enum class MenuMark { kNone, kCheck, kCircle };
// Control and item states.
enum ControlState { kOffState = 0, kOnState = 1, kMixedState = -1 };

class MenuItem {
 public:
  using Action = std::function<void(MenuItem&)>;
  explicit MenuItem(const std::string& title = "", Action action = {}, const std::string& keyEquivalent = "");
  ~MenuItem();
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;
  static std::unique_ptr<MenuItem> Separator();

  std::string Title() const;
  void SetTitle(const std::string& title);
  bool IsSeparator() const;
  int Tag() const;
  void SetTag(int tag);
  bool IsEnabled() const;
  void SetEnabled(bool enabled);
  bool IsHidden() const;
  void SetHidden(bool hidden);
  void SetToolTip(const std::string& text);

  // The state (on, off, mixed) as such draws nothing; the mark or picture shows it.
  int State() const;
  void SetState(int state);
  MenuMark Mark() const;
  void SetMark(MenuMark mark);
  Image GetImage() const;
  void SetImage(const Image& image);  // an empty picture clears it (and the mark)
  void SetImageName(const std::string& name, const std::string& type = "png");

  void SetAction(Action action);
  bool HasAction() const;
  // Runs the action as if the user chose the item; false when the item is disabled or
  // has no action.
  bool Perform();

  void SetSubmenu(std::unique_ptr<Menu> submenu);
  Menu* Submenu() const;
  Menu* ParentMenu() const;

  struct Impl;
  Impl& impl() const { return *d_; }

 private:
  std::unique_ptr<Impl> d_;
};

class Menu {
 public:
  explicit Menu(const std::string& title = "");
  ~Menu();
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  std::string Title() const;
  void SetTitle(const std::string& title);

  MenuItem& AddItem(std::unique_ptr<MenuItem> item);
  MenuItem& AddItemWithTitle(const std::string& title, MenuItem::Action action = {},
                             const std::string& keyEquivalent = "");
  MenuItem& InsertItem(std::unique_ptr<MenuItem> item, int index);
  void RemoveItemAtIndex(int index);  // an index out of range is ignored
  void RemoveAllItems();
  int NumberOfItems() const;
  MenuItem* ItemAtIndex(int index) const;  // null out of range
  MenuItem* ItemWithTag(int tag) const;
  MenuItem* ItemWithTitle(const std::string& title) const;
  int IndexOfItem(const MenuItem* item) const;  // -1 when not here

  void SetAutoenablesItems(bool on);
  bool AutoenablesItems() const;
  // Called just before the menu opens, to set enabling and marks.
  void SetNeedsUpdateHandler(std::function<void(Menu&)> handler);
  // Runs the update handler now, as the menu does before it opens.
  void Update();
  // Renders the menu as it looks open (after its update), for screenshots.
  Image Snapshot();
  // The row of one item as the open menu shows it; empty for a hidden item or an index out
  // of range.
  Image SnapshotOfItem(int index);
  // Opens the menu at a point of a view and waits for the choice (the item's action has
  // run); null when nothing was chosen.
  MenuItem* PopUp(View& view, Point at);

  struct Impl;
  Impl& impl() const { return *d_; }

 private:
  std::unique_ptr<Impl> d_;
};

// The picture of a mark (drawn when the resource is missing).
Image MarkImage(MenuMark mark);

}  // namespace ui
