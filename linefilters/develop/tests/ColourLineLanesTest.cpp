// The colour-line stages' many-words-at-a-time forms (where the processor can) against their
// one-word forms: random 64-bit lines of widths around the vector groups and the border
// columns, and the extremes (0 and 65535 placed so that the kernel's sums reach below zero and
// above the 16-bit range).
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "VekFDevelopNoiseCut.h"

namespace {

constexpr int32_t kLaneWidths[] = {1, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 26, 27, 33, 34, 64, 777};

// A 64-bit line of `width` pixels; kind 0: any words, 1: working-scale colours with noise,
// 2: 0 and 65535 in alternate runs (sums of either sign beyond the output range).
std::vector<uint16_t> LanesLine(std::mt19937& random, int32_t width, int32_t kind) {
  std::vector<uint16_t> line(static_cast<size_t>(width) * 4);
  for (size_t i = 0; i < line.size(); ++i) {
    if (kind == 0)
      line[i] = static_cast<uint16_t>(random());
    else if (kind == 1)
      line[i] = static_cast<uint16_t>(1000 + random() % 3000);
    else
      line[i] = ((i / 4 + random() % 2) / 3) % 2 != 0 ? 65535 : 0;
  }
  return line;
}

TEST(DevelopColourLanes, SmoothingEqualsTheOneWordForms) {
  if (!VekFDevelopOLNoiseCut::HasLanes()) GTEST_SKIP() << "no AVX2 here: only the one-word forms run";
  std::mt19937 random(7923);
  for (const int32_t width : kLaneWidths)
    for (int32_t kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE("width " + std::to_string(width) + " kind " + std::to_string(kind));
      // Along the line.
      const std::vector<uint16_t> src = LanesLine(random, width, kind);
      std::vector<uint16_t> plain = src, lanes = src;
      VekFDevelopOLNoiseCut::FilterAlong(plain.data(), src.data(), width);
      VekFDevelopOLNoiseCut::FilterAlongLanes(lanes.data(), src.data(), width);
      ASSERT_EQ(plain, lanes) << "along";
      // Across eleven lines.
      std::vector<std::vector<uint16_t>> rows;
      const uint16_t* r[11];
      for (int32_t t = 0; t < 11; ++t) rows.push_back(LanesLine(random, width, kind));
      for (int32_t t = 0; t < 11; ++t) r[t] = rows[t].data();
      plain = rows[5];
      lanes = rows[5];
      VekFDevelopOLNoiseCut::FilterAcross(plain.data(), r, width);
      VekFDevelopOLNoiseCut::FilterAcrossLanes(lanes.data(), r, width);
      ASSERT_EQ(plain, lanes) << "across";
    }
}

}  // namespace
