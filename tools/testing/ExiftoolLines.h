// exiftool's "-G1 -s" listings as a map: lines "[group] name : value" (with -H,
// "[group] 0xNNNN name : value") keyed "group/name", the first line of each key kept.
#pragma once

#include <map>
#include <sstream>
#include <string>

namespace tavrintest {

inline std::map<std::string, std::string> ExiftoolGroupValues(const std::string& listing, bool withTagId) {
  std::map<std::string, std::string> values;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const size_t close = line.find(']');
    const size_t colon = line.find(" : ");
    if (line.empty() || line[0] != '[' || close == std::string::npos || colon == std::string::npos) continue;
    std::istringstream head(line.substr(close + 1, colon - close - 1));
    std::string id, name;
    if (withTagId) head >> id;
    head >> name;
    const std::string key = line.substr(1, close - 1) + "/" + name;
    if (!values.count(key)) values[key] = line.substr(colon + 3);
  }
  return values;
}

}  // namespace tavrintest
