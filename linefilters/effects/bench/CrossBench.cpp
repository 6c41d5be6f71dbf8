// The cross filter's light search over a 6000 x 4000 image of 32-bit pixels (a dark image, noise
// up to 20 of 255, with a few hundred bright points), read through a get-pixels callback that copies each line from
// memory, beside memcpy of the same lines (best of three, measured in the same run). The put
// callback only counts, so the time is the search's and the drawing's bookkeeping. Ratio:
// memcpy's time over the filter's (goal >= 0.2). Machines are shared and noisy: compare ratios.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "VekFCross2.h"

namespace {

typedef std::chrono::steady_clock CrossBenchClock;
constexpr int32_t kCrossW = 6000, kCrossH = 4000;

double CrossBest(const std::function<bool()>& work) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto from = CrossBenchClock::now();
    if (!work()) return -1.0;
    best = std::min(best, std::chrono::duration<double>(CrossBenchClock::now() - from).count());
  }
  return best;
}

struct CrossBenchImage {
  std::vector<_VEKZPIXEL32> pixels;
  int64_t puts = 0;
  static int16_t Get(void* context, int32_t x, int32_t y, _VEKZPIXEL32* buffer, int32_t count) {
    auto* c = static_cast<CrossBenchImage*>(context);
    std::memcpy(buffer, c->pixels.data() + size_t(y) * kCrossW + size_t(x), size_t(count) * sizeof(_VEKZPIXEL32));
    return 0;
  }
  static int16_t Put(void* context, int32_t, int32_t, _VEKZPIXEL32*, int32_t) {
    ++static_cast<CrossBenchImage*>(context)->puts;
    return 0;
  }
};

}  // namespace

int main() {
  CrossBenchImage image;
  image.pixels.resize(size_t{kCrossW} * kCrossH);
  std::mt19937 rng(2900);
  std::uniform_int_distribution<int32_t> dark(0, 20), at(0, kCrossW * kCrossH - 1);
  for (auto& p : image.pixels) p = _VEKZPIXEL32{uint8_t(dark(rng)), uint8_t(dark(rng)), uint8_t(dark(rng)), 255};
  for (int i = 0; i < 300; ++i) image.pixels[size_t(at(rng))] = _VEKZPIXEL32{240, 250, 255, 255};
  std::vector<_VEKZPIXEL32> line(kCrossW);
  volatile uint32_t sink = 0;
  const double copy = CrossBest([&] {
    for (int32_t y = 0; y < kCrossH; ++y) {
      CrossBenchImage::Get(&image, 0, y, line.data(), kCrossW);
      sink = sink + line[size_t(y) % kCrossW].b;
    }
    return true;
  });
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = kCrossW;
  info.height = info.image_height = kCrossH;
  info.bits = 32;
  const double filter = CrossBest([&] {
    VekFCross2 f;
    image.puts = 0;
    return f.Init() == 0 &&
           f.ExecFilter(&info, nullptr, &CrossBenchImage::Get, &CrossBenchImage::Put, &image, nullptr, nullptr, nullptr) == 0;
  });
  if (filter < 0) {
    std::printf("cross: failed\n");
    return 1;
  }
  const double mpix = double{kCrossW} * kCrossH / 1e6;
  std::printf("cross search (%lld streak pixels): %.1f ms (%.0f Mpixel/s), memcpy %.1f ms, ratio %.2fx memcpy "
              "(goal >= 0.2x)\n",
              static_cast<long long>(image.puts), filter * 1e3, mpix / filter, copy * 1e3, copy / filter);
  return 0;
}
