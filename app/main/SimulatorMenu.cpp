/*
 * Keeps a list of simulated bodies and a menu that mirrors it. Plug, Unplug, UnplugAll and
 * TurnModeDial change the list or a body and then call Rebuild, which empties the menu and makes
 * its items anew from the bodies' current state. A chosen item posts its work to the main loop and
 * comes back through the same public methods. The menu bar owns the menu, so Rebuild and the
 * destructor look for it on the bar before they touch it.
 */
#include "SimulatorMenu.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "UiApplication.h"
#include "UiMenu.h"
#include "UiThread.h"

namespace {

constexpr int32_t kHighestBodyNumber = 99;

// A model other than Z41R is titled Z63R, so a third model needs a case here.
const char* SimModelName(camerasim::Model model) { return model == camerasim::Model::Z41R ? "Z41R" : "Z63R"; }

// The dial positions' names, as the capture-condition panel names the exposure modes.
const char* const kDialNames[] = {"Green",  "Program", "Sensitivity priority", "Shutter priority",
                                  "Aperture priority", "Shutter and aperture priority", "Manual",
                                  "Bulb", "Flash X-sync", "USER"};
// Checks the count only: the names must also stand in the order of the positions' values, which
// index them.
static_assert(std::size(kDialNames) == std::size(camerasim::kDialPositions));

}  // namespace

SimulatorMenu::SimulatorMenu(std::vector<std::shared_ptr<camerasim::CameraBody>> plugged)
    : bodies_(std::move(plugged)) {
  ui::Application* app = ui::Application::Shared();
  ui::Menu* bar = app != nullptr ? app->MainMenu() : nullptr;
  if (bar == nullptr) return;
  auto menu = std::make_unique<ui::Menu>("Simulator");
  // Taken before the move: the holder, and then the bar, owns the menu from here on.
  menu_ = menu.get();
  auto holder = std::make_unique<ui::MenuItem>("Simulator");
  holder->SetSubmenu(std::move(menu));
  // With five items on the bar the index is 4, just before the last; an empty bar gives -1, raised
  // to 0.
  bar->InsertItem(std::move(holder), std::max(0, bar->NumberOfItems() - 1));
  // Body numbers change through the body-number dialog: the titles follow before it opens.
  menu_->SetNeedsUpdateHandler([self = std::weak_ptr<SimulatorMenu*>(self_)](ui::Menu&) {
    // The lock fails once self_ has gone with this object, so a late call does not reach it.
    if (auto menu = self.lock()) (*menu)->Rebuild();
  });
  Rebuild();
}

SimulatorMenu::~SimulatorMenu() {
  const int index = IndexOnBar();
  if (index < 0) return;
  // An index of 0 or more also proves that the application, the bar and menu_ are there, so none
  // is checked again.
  menu_->SetNeedsUpdateHandler({});
  ui::Application::Shared()->MainMenu()->RemoveItemAtIndex(index);
}

int SimulatorMenu::IndexOnBar() {
  ui::Application* app = ui::Application::Shared();
  ui::Menu* bar = app != nullptr ? app->MainMenu() : nullptr;
  if (bar != nullptr && menu_ != nullptr) {
    // Only the bar's live items are looked at; the old pointer is compared, never followed.
    for (int i = 0; i < bar->NumberOfItems(); ++i) {
      if (bar->ItemAtIndex(i)->Submenu() == menu_) return i;
    }
  }
  // The bar went (the controller takes it at the program's end) and the menu with it.
  menu_ = nullptr;
  return -1;
}

std::string SimulatorMenu::BodyTitle(const camerasim::CameraBody& body) {
  char text[32];
  // The longest 32-bit number takes 11 characters, which makes a title of 17, so the buffer cannot
  // cut it.
  std::snprintf(text, sizeof text, "#%02d %s", static_cast<int>(body.BodyNumber()), SimModelName(body.model()));
  return text;
}

std::string SimulatorMenu::DialTitle(const camerasim::CameraBody& body) { return "Mode dial of " + BodyTitle(body); }

std::string SimulatorMenu::DialPositionName(camerasim::DialPosition position) {
  const auto index = static_cast<size_t>(position);
  // A negative position becomes a huge index through the cast and gets the empty name too.
  return index < std::size(kDialNames) ? kDialNames[index] : "";
}

std::shared_ptr<camerasim::CameraBody> SimulatorMenu::Plug(camerasim::Model model) {
  int32_t number = 1;
  // With 1, 2 and 4 plugged the search stops at 3; with 1 to 99 all taken it ends at 100, which
  // becomes 0 below.
  while (number <= kHighestBodyNumber &&
         std::any_of(bodies_.begin(), bodies_.end(), [number](const auto& b) { return b->BodyNumber() == number; })) {
    ++number;
  }
  if (number > kHighestBodyNumber) number = 0;
  auto body = camerasim::MakeBody(model, number);
  body->Publish();
  bodies_.push_back(body);
  Rebuild();
  return body;
}

bool SimulatorMenu::Unplug(const camerasim::CameraBody* body) {
  auto it = std::find_if(bodies_.begin(), bodies_.end(), [body](const auto& b) { return b.get() == body; });
  if (it == bodies_.end()) return false;
  const std::shared_ptr<camerasim::CameraBody> gone = *it;  // alive while it is removed
  bodies_.erase(it);
  gone->Remove();
  Rebuild();
  return true;
}

bool SimulatorMenu::TurnModeDial(const camerasim::CameraBody* body, camerasim::DialPosition position) {
  auto it = std::find_if(bodies_.begin(), bodies_.end(), [body](const auto& b) { return b.get() == body; });
  if (it == bodies_.end()) return false;
  (*it)->TurnModeDial(position);
  // The tick is set only while the menu is rebuilt, so this moves it to the new position.
  Rebuild();
  return true;
}

void SimulatorMenu::UnplugAll() {
  std::vector<std::shared_ptr<camerasim::CameraBody>> gone;
  // The list is empty before the first body is removed, and the local vector keeps the bodies
  // alive through the loop.
  gone.swap(bodies_);
  for (auto& body : gone) body->Remove();
  Rebuild();
}

void SimulatorMenu::Rebuild() {
  // Once the bar is gone the list of bodies still changes, but there is no menu to fill.
  if (IndexOnBar() < 0) return;
  menu_->RemoveAllItems();
  // The items act on the next turn of the loop: the rebuild that follows a plug replaces
  // the item that was chosen, which must not go while its action runs.
  std::weak_ptr<SimulatorMenu*> self = self_;
  for (camerasim::Model model : {camerasim::Model::Z41R, camerasim::Model::Z63R}) {
    menu_->AddItemWithTitle(std::string("Plug a ") + SimModelName(model), [self, model](ui::MenuItem&) {
      ui::PostToMain([self, model] {
        if (auto menu = self.lock()) (*menu)->Plug(model);
      });
    });
  }
  if (bodies_.empty()) return;
  menu_->AddItem(ui::MenuItem::Separator());
  for (const auto& body : bodies_) {
    // The item names its body weakly: an item left over from a body unplugged meanwhile
    // does nothing.
    std::weak_ptr<camerasim::CameraBody> weak = body;
    menu_->AddItemWithTitle("Unplug " + BodyTitle(*body), [self, weak](ui::MenuItem&) {
      ui::PostToMain([self, weak] {
        auto menu = self.lock();
        auto live = weak.lock();
        if (menu && live) (*menu)->Unplug(live.get());
      });
    });
  }
  menu_->AddItem(ui::MenuItem::Separator());
  for (const auto& body : bodies_) {
    std::weak_ptr<camerasim::CameraBody> weak = body;
    auto dial = std::make_unique<ui::Menu>(DialTitle(*body));
    // Read once for the whole submenu, so that its items are all compared with the same position.
    const camerasim::DialPosition current = body->ModeDial();
    for (camerasim::DialPosition position : camerasim::kDialPositions) {
      ui::MenuItem& item = dial->AddItemWithTitle(DialPositionName(position), [self, weak, position](ui::MenuItem&) {
        ui::PostToMain([self, weak, position] {
          auto menu = self.lock();
          auto live = weak.lock();
          if (menu && live) (*menu)->TurnModeDial(live.get(), position);
        });
      });
      item.SetMark(position == current ? ui::MenuMark::kCheck : ui::MenuMark::kNone);
      item.SetState(position == current ? ui::kOnState : ui::kOffState);
    }
    auto holder = std::make_unique<ui::MenuItem>(DialTitle(*body));
    holder->SetSubmenu(std::move(dial));
    menu_->AddItem(std::move(holder));
  }
}
