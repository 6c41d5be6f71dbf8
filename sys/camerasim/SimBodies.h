// The simulated bodies present at start, named by an environment setting.
//
// TAVRIN_SIM_BODIES lists bodies as "model:number" separated by commas, e.g.
// "Z63R:7,Z41R:0" (number 0: the body has no body number yet). Blanks around the parts are
// ignored; an empty text names no body.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CameraSim.h"

namespace camerasim {

constexpr const char* kSimBodiesVariable = "TAVRIN_SIM_BODIES";

struct BodySpec {
  Model model = Model::Z63R;
  int32_t bodyNumber = 0;
  bool operator==(const BodySpec&) const = default;
};

// Parses a body list; std::nullopt (with the reason in *error) when any entry is not a
// known model followed by ":" and a number from 0 to 2147483647.
std::optional<std::vector<BodySpec>> ParseBodyList(const std::string& text, std::string* error = nullptr);

// Makes and publishes the bodies that TAVRIN_SIM_BODIES names (fallback when it is unset);
// the bodies stay published while the returned objects live. A malformed setting publishes
// nothing and gives the reason in *error.
std::vector<std::shared_ptr<CameraBody>> PublishBodiesFromEnvironment(const std::string& fallback,
                                                                      std::string* error = nullptr);

}  // namespace camerasim
