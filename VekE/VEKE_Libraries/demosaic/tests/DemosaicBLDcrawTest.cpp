// The bilinear demosaic judged by dcraw: a synthetic 12-bit mosaic is written as a plain
// uncompressed CFA DNG (white level 4095) and developed by `dcraw -q 0 -o 0 -4 -r 1 1 1 1
// -k 0 -S 4095` (bilinear, camera colours, linear 16 bits, unit multipliers); its interior
// pixels, brought back to 12 bits, agree with the stage's within 1 for every Bayer phase.
// The border pixels are left out: dcraw fills them by its own rule.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "CfaDngForTests.h"
#include "DemosaicTestSupport.h"
#include "VekEISDevelopDemosaicBL.h"
#include "TestSkip.h"

namespace {

// dcraw's 16-bit PPM of a file: its width, height and samples (red, green, blue per pixel).
bool RunDcraw(const std::string& path, int32_t* w, int32_t* h, std::vector<uint16_t>* rgb) {
  const std::string command = "dcraw -c -q 0 -o 0 -4 -r 1 1 1 1 -k 0 -S 4095 '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  int maxval = 0;
  const bool header = std::fscanf(pipe, "P6 %d %d %d", w, h, &maxval) == 3 && std::fgetc(pipe) != EOF;
  bool ok = header && maxval == 65535 && *w > 0 && *h > 0 && *w < 10000 && *h < 10000;
  if (ok) {
    std::vector<uint8_t> bytes(static_cast<size_t>(*w) * *h * 6);
    ok = std::fread(bytes.data(), 1, bytes.size(), pipe) == bytes.size();
    rgb->resize(bytes.size() / 2);
    for (size_t i = 0; ok && i < rgb->size(); ++i) (*rgb)[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  }
  return pclose(pipe) == 0 && ok;
}

class DemosaicBLDcrawTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(DemosaicBLDcrawTest, InteriorAgreesWithDcraw) {
  TAVRIN_REQUIRE_TOOLS("dcraw");
  const int32_t phase = GetParam();
  constexpr int32_t kW = 64, kH = 48;
  DevelopSourceForTests raw(VekZRect(0, 0, kW, kH), 17);
  raw.m_ColorAddress = phase;
  std::mt19937 random(100 + static_cast<uint32_t>(phase));
  std::vector<uint16_t> samples(static_cast<size_t>(kW) * kH);
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      const uint16_t v = static_cast<uint16_t>(random() % 4000);
      raw.Sample(x, y) = v;
      samples[static_cast<size_t>(y) * kW + x] = v;
    }
  }
  const std::vector<uint8_t> file = SyntheticBayerDng(samples, kW, kH, phase);

  char name[] = "/tmp/veke-demosaic-dng-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(static_cast<ssize_t>(file.size()), write(fd, file.data(), file.size()));
  close(fd);
  int32_t w = 0, h = 0;
  std::vector<uint16_t> rgb;
  const bool developed = RunDcraw(name, &w, &h, &rgb);
  std::filesystem::remove(name);
  ASSERT_TRUE(developed) << "dcraw could not develop the synthetic DNG";
  ASSERT_EQ(kW, w);
  ASSERT_EQ(kH, h);

  VekEISDevelopDemosaicBL stage;
  ASSERT_EQ(0, stage.SetSrc(&raw));
  std::vector<_VEKZPIXEL48> ours(static_cast<size_t>(kW) * kH);
  ASSERT_EQ(0, stage.OpenSequentialRead(nullptr, nullptr));
  for (int32_t y = 0; y < kH; ++y) ASSERT_EQ(0, stage.GetLine(ours.data() + static_cast<size_t>(y) * kW));
  ASSERT_EQ(0, stage.CloseSequentialRead());

  const double toTwelveBits = 4095.0 / 65535.0;
  double worst = 0;
  for (int32_t y = 1; y + 1 < kH; ++y) {
    for (int32_t x = 1; x + 1 < kW; ++x) {
      const _VEKZPIXEL48& p = ours[static_cast<size_t>(y) * kW + x];
      const uint16_t* d = &rgb[(static_cast<size_t>(y) * kW + x) * 3];
      const uint16_t mine[3] = {p.r, p.g, p.b};
      for (int c = 0; c < 3; ++c) {
        const double diff = std::fabs(d[c] * toTwelveBits - mine[c]);
        worst = std::max(worst, diff);
        ASSERT_LE(diff, 1.0) << "channel " << c << " at " << x << "," << y << ": dcraw " << d[c] << ", ours " << mine[c];
      }
    }
  }
  RecordProperty("worst", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(Phases, DemosaicBLDcrawTest, ::testing::Values(0, 1, 2, 3));

}  // namespace
