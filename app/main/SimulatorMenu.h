// The Simulator menu of the program run with simulated bodies: plugs a new Z41R or Z63R into
// the running program and unplugs any body plugged, as a cable would, and turns each body's
// mode dial (a submenu per body, the dial's position ticked).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CameraSim.h"

namespace ui {
class Menu;
}

class SimulatorMenu {
 public:
  // Adds the menu to the application's menu bar, before its last menu (help), listing the
  // bodies already plugged. Nothing is added without an application or a menu bar.
  explicit SimulatorMenu(std::vector<std::shared_ptr<camerasim::CameraBody>> plugged);
  // Takes the menu off the bar; the bodies stay plugged (the program unplugs them with
  // UnplugAll at its end, after its controller took the menu bar, and the menu, away).
  ~SimulatorMenu();
  SimulatorMenu(const SimulatorMenu&) = delete;
  SimulatorMenu& operator=(const SimulatorMenu&) = delete;

  // Makes and publishes a body with the lowest body number no plugged body has (1 to 99; 0
  // when all are taken), as the menu's plug items do.
  std::shared_ptr<camerasim::CameraBody> Plug(camerasim::Model model);
  // Removes the body from the registry, as its unplug item does; false when it is not one
  // of the plugged bodies.
  bool Unplug(const camerasim::CameraBody* body);
  void UnplugAll();
  // Turns the body's mode dial, as its dial item does; false when it is not one of the
  // plugged bodies.
  bool TurnModeDial(const camerasim::CameraBody* body, camerasim::DialPosition position);

  const std::vector<std::shared_ptr<camerasim::CameraBody>>& bodies() const { return bodies_; }
  ui::Menu* menu() const { return menu_; }  // null once the menu bar that held it went

  // "#07 Z63R": the title of a body's unplug item after its verb.
  static std::string BodyTitle(const camerasim::CameraBody& body);
  // "Mode dial of #07 Z63R": the title of a body's dial submenu.
  static std::string DialTitle(const camerasim::CameraBody& body);
  // The name of a dial position, as its item shows it ("Program", "Bulb", "USER").
  static std::string DialPositionName(camerasim::DialPosition position);

 private:
  // The unplug items and the dial submenus, in plug order, with the bodies' current numbers
  // and dial positions.
  void Rebuild();
  // The menu's place on the application's menu bar; -1 (and the menu forgotten) when the bar
  // that held it is gone.
  int IndexOnBar();

  std::vector<std::shared_ptr<camerasim::CameraBody>> bodies_;
  ui::Menu* menu_ = nullptr;  // owned by the menu bar
  // Held weakly by the items' deferred work: work that runs after the menu went does nothing.
  std::shared_ptr<SimulatorMenu*> self_ = std::make_shared<SimulatorMenu*>(this);
};
