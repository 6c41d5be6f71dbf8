// The folder of this process's generated fixtures: shards of one test program run at once,
// so each makes its own files.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TestFolders.h"

inline std::string RawInputFixtureDir() {
  const std::string dir = std::string(TAVRIN_BINARY_DIR) + "/veke_rawinput_fixtures_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  tavrintest::RemoveWhenProcessEnds(dir);
  return dir;
}
