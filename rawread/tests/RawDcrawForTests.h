// dcraw's raw samples of a file (dcraw -D -4 -c, a 16-bit PGM), for the raw decoders' and
// line readers' tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "TestCommands.h"

namespace rawcodingtest {

// The samples row by row with their size; empty when dcraw fails or its output is not a
// 16-bit PGM.
inline std::vector<uint16_t> DcrawRawSamples(const std::string& path, int32_t* width, int32_t* height) {
  tavrintest::Pnm16 pnm;
  if (!tavrintest::ReadPnm16FromCommand("dcraw -D -4 -c '" + path + "'", &pnm) || pnm.channels != 1) return {};
  *width = pnm.width;
  *height = pnm.height;
  return std::move(pnm.samples);
}

}  // namespace rawcodingtest
