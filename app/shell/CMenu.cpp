#include "CMenu.h"

#include <utility>

#include "CMenuUtil.h"

namespace {
// Main thread only, like the menus that read it.
std::function<void()>& MenuStatusUpdater() {
  static std::function<void()> updater;
  return updater;
}
}  // namespace

CMenu::CMenu(const std::string& title) : ui::Menu(title) {
  // The menu is its own delegate: the window layer asks it before it opens.
  SetNeedsUpdateHandler([this](ui::Menu&) { menuNeedsUpdate(); });
}

CMenu::~CMenu() = default;

void CMenu::menuNeedsUpdate() {
  CMenuUtil::ChangeMenuAttributes(*this);
  // A copy, so that an updater that replaces itself does not pull the rug from under it.
  if (auto updater = MenuStatusUpdater()) updater();
}

void CMenu::SetMenuStatusUpdater(std::function<void()> updater) {
  MenuStatusUpdater() = std::move(updater);
}
