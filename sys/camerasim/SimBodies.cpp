// Parsing of the body list and publishing of the bodies it names.
#include "SimBodies.h"

#include <cstdint>
#include <cstdlib>

namespace camerasim {

namespace {

// Only spaces and tabs count as blanks. A text without any other character returns early, so
// find_last_not_of is sure to find one.
std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// Returns false so that a parser can leave with one return statement; a null error drops the
// reason.
bool Fail(std::string* error, const std::string& why) {
  if (error != nullptr) *error = why;
  return false;
}

// The first colon splits the entry, so "Z63R:7:1" leaves "7:1" as the number, which the digit
// check refuses. The model may already be set when the number fails, so *body counts only after
// true.
bool ParseEntry(const std::string& entry, BodySpec* body, std::string* error) {
  const size_t colon = entry.find(':');
  if (colon == std::string::npos) return Fail(error, "\"" + entry + "\": expected model:number");
  const std::string model = Trim(entry.substr(0, colon));
  const std::string number = Trim(entry.substr(colon + 1));
  if (model == "Z41R") {
    body->model = Model::Z41R;
  } else if (model == "Z63R") {
    body->model = Model::Z63R;
  } else {
    return Fail(error, "\"" + model + "\": unknown model (Z41R or Z63R)");
  }
  // Ten characters keep strtoll far from overflow; leading zeros count too. 2147483648 passes here
  // and is refused by the comparison with INT32_MAX.
  if (number.empty() || number.size() > 10 || number.find_first_not_of("0123456789") != std::string::npos) {
    return Fail(error, "\"" + number + "\": body number must be 0 to 2147483647");
  }
  const int64_t value = std::strtoll(number.c_str(), nullptr, 10);
  if (value > INT32_MAX) return Fail(error, "\"" + number + "\": body number must be 0 to 2147483647");
  body->bodyNumber = static_cast<int32_t>(value);
  return true;
}

}  // namespace

std::optional<std::vector<BodySpec>> ParseBodyList(const std::string& text, std::string* error) {
  std::vector<BodySpec> bodies;
  if (Trim(text).empty()) return bodies;
  size_t start = 0;
  while (true) {
    // A trailing comma leaves one more entry: for "Z63R:7," start becomes the text's length, which
    // substr accepts, and ParseEntry refuses the empty text.
    const size_t comma = text.find(',', start);
    const std::string entry = Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    BodySpec body;
    if (!ParseEntry(entry, &body, error)) return std::nullopt;
    bodies.push_back(body);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return bodies;
}

std::vector<std::shared_ptr<CameraBody>> PublishBodiesFromEnvironment(const std::string& fallback,
                                                                      std::string* error) {
  const char* setting = std::getenv(kSimBodiesVariable);
  // A variable set to an empty text still replaces the fallback and names no body.
  const std::optional<std::vector<BodySpec>> specs = ParseBodyList(setting ? setting : fallback, error);
  std::vector<std::shared_ptr<CameraBody>> bodies;
  if (!specs) return bodies;
  for (const BodySpec& spec : *specs) {
    bodies.push_back(MakeBody(spec.model, spec.bodyNumber));
    bodies.back()->Publish();
  }
  return bodies;
}

}  // namespace camerasim
