// dcraw's raw samples of a file (dcraw -D -4 -c, a 16-bit PGM), for the raw decoders' and
// line readers' tests and benchmark.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestFolders.h"

namespace rawcodingtest {

// The samples row by row with their size; empty when dcraw fails or its output is not a
// 16-bit PGM.
inline std::vector<uint16_t> DcrawRawSamples(const std::string& path, int32_t* width, int32_t* height) {
  const std::string folder = tavrintest::MakeProcessFolder("/tmp/tavrin-dcraw-XXXXXX");
  const std::string pgm = folder + "/dcraw.pgm";
  if (folder.empty() || std::system(("dcraw -D -4 -c '" + path + "' > '" + pgm + "' 2>/dev/null").c_str()) != 0) return {};
  const std::vector<uint8_t> p = tavrintest::ReadFileBytes(pgm);
  int32_t maxval = 0, used = 0;
  const std::string head(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(p.size(), 64)));
  if (std::sscanf(head.c_str(), "P5 %d %d %d%n", width, height, &maxval, &used) != 3) return {};
  const size_t base = static_cast<size_t>(used) + 1;
  const size_t n = static_cast<size_t>(*width) * *height;
  if (p.size() != base + n * 2) return {};
  std::vector<uint16_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<uint16_t>(p[base + 2 * i] << 8 | p[base + 2 * i + 1]);
  return s;
}

}  // namespace rawcodingtest
