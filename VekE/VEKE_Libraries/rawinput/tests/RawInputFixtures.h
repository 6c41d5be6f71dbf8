// The folder of this process's generated fixtures (shards of one test program run at once,
// so each makes its own files), and the raw samples and text of dcraw for a file.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "TestFolders.h"

inline std::string RawInputFixtureDir() {
  const std::string dir = std::string(TAVRIN_BINARY_DIR) + "/veke_rawinput_fixtures_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  tavrintest::RemoveWhenProcessEnds(dir);
  return dir;
}

// The output of a command; *ok false when it cannot run or exits with a failure.
inline std::string RawInputRun(const std::string& command, bool* ok) {
  FILE* p = popen(command.c_str(), "r");
  std::string out;
  if (!p) {
    *ok = false;
    return out;
  }
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  *ok = pclose(p) == 0;
  return out;
}

// The raw samples of `dcraw -D -4` (unrotated) over its output area, row after row.
inline bool RawInputDcrawSamples(const std::string& path, int* width, int* height, std::vector<uint16_t>* samples) {
  bool ok = false;
  const std::string pgm = RawInputRun("dcraw -D -4 -t 0 -c '" + path + "' 2>/dev/null", &ok);
  if (!ok) return false;
  std::istringstream in(pgm);
  std::string magic;
  int maxval = 0;
  in >> magic >> *width >> *height >> maxval;
  in.get();
  if (magic != "P5" || maxval != 65535 || !in) return false;
  const size_t at = static_cast<size_t>(in.tellg());
  const size_t count = static_cast<size_t>(*width) * *height;
  if (pgm.size() < at + 2 * count) return false;
  samples->resize(count);
  for (size_t i = 0; i < count; ++i)
    (*samples)[i] = static_cast<uint16_t>((uint8_t(pgm[at + 2 * i]) << 8) | uint8_t(pgm[at + 2 * i + 1]));
  return true;
}
