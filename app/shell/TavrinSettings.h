// The application's name and the place of its settings file, handed to the window layer at
// start (the layer names no product of its own).
#pragma once

#include <string>

namespace tavrin {

// The name alerts carry in their title bar.
inline constexpr char kProductName[] = "VELMOR Tavrin";
// The product with its version, as the hide and quit items name it.
inline constexpr char kProductVersionName[] = "VELMOR Tavrin 3";

// The settings file: $TAVRIN_DEFAULTS_FILE when set, else "VELMOR/Tavrin.conf" in the
// user's configuration folder ($XDG_CONFIG_HOME or ~/.config).
std::string SettingsFile();

}  // namespace tavrin
