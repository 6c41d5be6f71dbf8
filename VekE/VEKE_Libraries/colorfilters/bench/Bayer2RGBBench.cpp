// Throughput of the Bayer-to-RGB view stage's line conversion over a 24-megapixel mosaic
// (6000 x 4000 16-bit samples to 16-bit BGRA), beside memcpy of the output's bytes in the same
// run and the goal ratio. Machines are shared and noisy: compare ratios, not times.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "VekEISFilterBayer2RGB.h"

namespace {

typedef std::chrono::steady_clock Bayer2RGBClock;

template <typename Fn>
double Bayer2RGBBest(Fn fn) {
  double best = 1e30;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = Bayer2RGBClock::now();
    fn();
    const double s = std::chrono::duration<double>(Bayer2RGBClock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main() {
  constexpr int32_t kW = 6000, kH = 4000;
  const size_t pixels = static_cast<size_t>(kW) * kH;
  std::vector<uint16_t> samples(pixels);
  for (size_t i = 0; i < pixels; ++i) samples[i] = static_cast<uint16_t>((i * 2654435761u) >> 20);
  std::vector<_VEKZPIXEL64> out(pixels), copy(pixels);
  // Touch both outputs once, so neither timing pays for first faults.
  std::memset(out.data(), 1, pixels * 8);
  std::memset(copy.data(), 1, pixels * 8);
  const double anchor = Bayer2RGBBest([&] { std::memcpy(copy.data(), out.data(), pixels * 8); });
  const double stage = Bayer2RGBBest([&] {
    for (int32_t y = 0; y < kH; ++y)
      VekEISFilterBayer2RGB::ConvertLine(samples.data() + static_cast<size_t>(y) * kW,
                                         out.data() + static_cast<size_t>(y) * kW, kW, 0, y, 1);
  });
  const double mpix = pixels / 1e6;
  std::printf("bayer to rgb %8.1f Mpixel/s   memcpy %8.1f Mpixel/s   ratio %.3f (goal >= 0.3)\n", mpix / stage,
              mpix / anchor, anchor / stage);
  return 0;
}
