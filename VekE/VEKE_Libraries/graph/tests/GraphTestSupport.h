// Fixtures of the develop manager's tests: files made by the project's generators.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "InputTestSupport.h"

// Why the generators cannot run, or empty.
inline std::string GraphFixtureMissing() { return InputGeneratorPythonMissing(); }

// Makes the file with tools/fixtures/<tool> and the arguments; its path, empty on failure.
inline std::string GraphFixture(const std::string& tool, const std::string& name, const std::string& arguments) {
  const std::string dir = std::string(TAVRIN_BINARY_DIR) + "/veke_graph_fixtures";
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/" + name;
  const std::string command = InputGeneratorCommand(tool.c_str(), path, arguments) + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return "";
  return path;
}
