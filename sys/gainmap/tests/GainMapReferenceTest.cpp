/*
 * Tests the shadow-lift calculation directly and then through the plug-in's three exported
 * functions. The direct tests use flat greys, where the blur changes nothing, a black and white
 * edge, where it shows, and a callback that records its positions. The last test loads the shared
 * object and follows it from before Init to after End.
 */
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <vector>

#include "GainMapPlugIn.h"

namespace {

using gainmap::Pixel;

std::vector<Pixel> GreyImage(int32_t w, int32_t h, uint16_t v) { return std::vector<Pixel>(size_t(w) * h, Pixel{v, v, v}); }

struct ProgressLog {
  std::vector<int32_t> positions;
  int32_t stopAt = -1;  // answer 1 from this position on
};

// The contract passes the context as const, so the cast is needed to record into the log. With
// stopAt = 3 the answers for 0, 1, 2 are 0 and the answer for 3 is 1.
uint8_t LogProgress(const void* context, int32_t position) {
  auto* log = static_cast<ProgressLog*>(const_cast<void*>(context));
  log->positions.push_back(position);
  return log->stopAt >= 0 && position >= log->stopAt ? 1 : 0;
}

TEST(GainMapReference, FlatImagesGiveTheirGain) {
  struct Case {
    uint16_t grey;
    uint16_t raw;  // round(8192 (gain - 1) / 3)
  };
  const Case cases[] = {
      {0, 8192},      // black: the largest gain, 4
      {100, 8192},    // below 1/32 of white: still 4
      {1024, 2730},   // a quarter of half white: gain sqrt(4095.5 / 1024) = 1.99991
      {4095, 0},      // half white (4095.5) and above: no lift
      {4096, 0},
      {8191, 0},
      {20000, 0},     // above the input white: taken as white
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grey);
    const std::vector<Pixel> image = GreyImage(9, 5, c.grey);
    // The filler equals none of the expected gains, so a pixel left unwritten fails the
    // comparison.
    std::vector<uint16_t> gains(image.size(), 0xBEEF);
    ASSERT_EQ(0, gainmap::ComputeShadowLift(9, 5, image.data(), gains.data(), nullptr, nullptr));
    for (uint16_t g : gains) ASSERT_EQ(c.raw, g);
  }
}

TEST(GainMapReference, TheLiftFollowsTheBlurredLuminanceAcrossAnEdge) {
  // Left half black, right half white: the gain falls from 4 to 1 across a blurred band,
  // never rising on the way, alike on every row.
  const int32_t w = 80, h = 6;
  // Width 80 gives a blur radius of 80 / 40 = 2, and two horizontal passes reach 4 pixels to
  // either side.
  std::vector<Pixel> image(size_t(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) image[size_t(y) * w + x] = x < w / 2 ? Pixel{0, 0, 0} : Pixel{8191, 8191, 8191};
  std::vector<uint16_t> gains(image.size());
  ASSERT_EQ(0, gainmap::ComputeShadowLift(w, h, image.data(), gains.data(), nullptr, nullptr));
  EXPECT_EQ(8192, gains[0]);
  EXPECT_EQ(0, gains[w - 1]);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 1; x < w; ++x) ASSERT_LE(gains[size_t(y) * w + x], gains[size_t(y) * w + x - 1]) << x;
    ASSERT_TRUE(std::equal(gains.begin(), gains.begin() + w, gains.begin() + size_t(y) * w));
  }
  // Near the edge the black side is lifted less than fully, further in fully.
  EXPECT_GT(gains[w / 2 - 1], 0);
  EXPECT_LT(gains[w / 2 - 1], 8192);
  // Pixel 36 reaches as far as pixel 40, the first white one. The first pass leaves 8191 / 5 =
  // 1638 at pixel 38, the second 1638 / 5 = 327 at pixel 36, which is above the limit of full
  // lift.
  EXPECT_LT(gains[w / 2 - 4], 8192);
  // Pixel 35 reaches only pixel 39, which is still black, so its gain stays full.
  EXPECT_EQ(8192, gains[w / 2 - 5]);
}

TEST(GainMapReference, ReportsRowsAndStopsWhenAsked) {
  const std::vector<Pixel> image = GreyImage(4, 7, 500);
  std::vector<uint16_t> gains(image.size(), 7);
  ProgressLog log;
  ASSERT_EQ(0, gainmap::ComputeShadowLift(4, 7, image.data(), gains.data(), &LogProgress, &log));
  // Seven rows give eight calls: one before each row with the rows done so far, and a last one
  // with the full height.
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}), log.positions);

  ProgressLog stopping;
  stopping.stopAt = 3;
  EXPECT_EQ(1, gainmap::ComputeShadowLift(4, 7, image.data(), gains.data(), &LogProgress, &stopping));
  EXPECT_EQ(3, stopping.positions.back());

  EXPECT_EQ(-1, gainmap::ComputeShadowLift(0, 7, image.data(), gains.data(), nullptr, nullptr));
  EXPECT_EQ(-1, gainmap::ComputeShadowLift(4, -1, image.data(), gains.data(), nullptr, nullptr));
  EXPECT_EQ(-1, gainmap::ComputeShadowLift(4, 7, nullptr, gains.data(), nullptr, nullptr));
  EXPECT_EQ(-1, gainmap::ComputeShadowLift(4, 7, image.data(), nullptr, nullptr, nullptr));
}

TEST(GainMapReference, ThePlugInKeepsTheContract) {
  void* module = dlopen(GAINMAP_REFERENCE_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, module) << dlerror();
  // The names are looked up as the library would do it, so a renamed export or one without C
  // linkage fails here.
  auto init = reinterpret_cast<gainmap::InitFunc>(dlsym(module, gainmap::kGainMapInitName));
  auto calc = reinterpret_cast<gainmap::CalcGainMapFunc>(dlsym(module, gainmap::kGainMapCalcName));
  auto end = reinterpret_cast<gainmap::EndFunc>(dlsym(module, gainmap::kGainMapEndName));
  ASSERT_TRUE(init && calc && end);
  const std::vector<Pixel> image = GreyImage(3, 3, 0);
  std::vector<uint16_t> gains(image.size());
  EXPECT_EQ(-1, calc(3, 3, image.data(), image.data(), gains.data(), 1, nullptr, nullptr)) << "before Init";
  int32_t reserved = 0;
  EXPECT_EQ(0, init(&reserved, nullptr));
  EXPECT_EQ(0, calc(3, 3, image.data(), image.data(), gains.data(), 1, nullptr, nullptr));
  // The middle pixel of the 3 x 3 black image has the largest gain.
  EXPECT_EQ(8192, gains[4]);
  EXPECT_EQ(-1, calc(3, 3, image.data(), image.data(), gains.data(), 2, nullptr, nullptr)) << "low-pass type 2";
  EXPECT_EQ(-1, calc(3, 3, image.data(), nullptr, gains.data(), 1, nullptr, nullptr)) << "no second image";
  // The module stays loaded past this call, so calc can still be called to see the refusal.
  end();
  EXPECT_EQ(-1, calc(3, 3, image.data(), image.data(), gains.data(), 1, nullptr, nullptr)) << "after End";
  dlclose(module);
}

}  // namespace
