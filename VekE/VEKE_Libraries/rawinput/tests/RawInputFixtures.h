// The folder of this process's generated fixtures (shards of one test program run at once,
// so each makes its own files), and dcraw's raw samples of a file.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestCommands.h"
#include "TestFolders.h"

inline std::string RawInputFixtureDir() {
  const std::string dir = std::string(TAVRIN_BINARY_DIR) + "/veke_rawinput_fixtures_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  tavrintest::RemoveWhenProcessEnds(dir);
  return dir;
}

// The raw samples of `dcraw -D -4` (unrotated) over its output area, row after row.
inline bool RawInputDcrawSamples(const std::string& path, int* width, int* height, std::vector<uint16_t>* samples) {
  tavrintest::Pnm16 pnm;
  if (!tavrintest::ReadPnm16FromCommand("dcraw -D -4 -t 0 -c '" + path + "'", &pnm) || pnm.channels != 1) return false;
  *width = pnm.width;
  *height = pnm.height;
  *samples = std::move(pnm.samples);
  return true;
}
