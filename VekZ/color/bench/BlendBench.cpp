// Throughput of the colour blend over a 24-megapixel 32-bit image, row by row: Blend of kind 1
// (multiply) and BlendWithAlpha (mode 0x1001), in megapixels a second, each beside memcpy of
// the same rows in the same run and the goal ratio. Machines are shared and noisy: compare
// ratios, not times.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "VekZColorBlend.h"

namespace {

typedef std::chrono::steady_clock BlendClock;

constexpr int32_t kBlendWidth = 6000, kBlendHeight = 4000;  // 24 megapixels

}  // namespace

int main() {
  const size_t pixels = static_cast<size_t>(kBlendWidth) * kBlendHeight;
  std::vector<_VEKZPIXEL32> source(pixels), below(pixels), work(pixels);
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
    source[i] = {static_cast<uint8_t>(h >> 24), static_cast<uint8_t>(h >> 16), static_cast<uint8_t>(h >> 8),
                 static_cast<uint8_t>(h >> 3)};
    below[i] = {static_cast<uint8_t>(h >> 5), static_cast<uint8_t>(h >> 13), static_cast<uint8_t>(h >> 21),
                static_cast<uint8_t>(h >> 11)};
  }
  // memcpy of the same rows, best of three.
  double anchor = 1e30;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = BlendClock::now();
    for (int32_t y = 0; y < kBlendHeight; ++y)
      std::memcpy(&work[static_cast<size_t>(y) * kBlendWidth], &source[static_cast<size_t>(y) * kBlendWidth],
                  kBlendWidth * 4);
    anchor = std::min(anchor, std::chrono::duration<double>(BlendClock::now() - t0).count());
  }
  VekZColorBlend multiply, over;
  multiply.Init(0x1003);
  over.Init(0x1001);
  struct Row {
    const char* name;
    const VekZColorBlend* blend;
    bool alpha;
  } rows[] = {{"Blend kind 1", &multiply, false}, {"BlendWithAlpha", &over, true}};
  const double mpix = pixels / 1e6;
  for (const Row& r : rows) {
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
      std::memcpy(work.data(), below.data(), pixels * 4);
      const auto t0 = BlendClock::now();
      for (int32_t y = 0; y < kBlendHeight; ++y) {
        const size_t at = static_cast<size_t>(y) * kBlendWidth;
        if (r.alpha)
          r.blend->BlendWithAlpha(&source[at], &work[at], kBlendWidth);
        else
          r.blend->Blend(&source[at], &work[at], kBlendWidth, 0, y);
      }
      best = std::min(best, std::chrono::duration<double>(BlendClock::now() - t0).count());
    }
    std::printf("%-15s %8.1f Mpixel/s   memcpy %8.1f Mpixel/s   ratio %.3f (goal >= 0.1)\n", r.name, mpix / best,
                mpix / anchor, anchor / best);
  }
  return 0;
}
