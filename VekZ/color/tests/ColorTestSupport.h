// Helpers shared by the colour tests.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "VekZMatrix3.h"

namespace colortest {

// Element (r, c) of a plain matrix record.
inline double El(const _VEKZMATRIX3& m, int r, int c) { return static_cast<const VekZMatrix3&>(m)(r, c); }

// Runs a script with the given python and returns its whitespace-separated numbers; empty
// when that python or a module the script imports is missing.
inline std::vector<double> RunPython(const char* python, const std::string& script) {
  const std::string cmd = std::string(python) + " -c '" + script + "' 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return {};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  std::istringstream in(out);
  std::vector<double> v;
  double d;
  while (in >> d) v.push_back(d);
  return v;
}

}  // namespace colortest
