// Throughput of the blend access on 24-megapixel pixel runs (6000 x 4000): the masked
// blend of mask family 1 through the multiply tables, composing by source alpha through a
// mask, and the plain run copy without a mask, each beside memcpy of the same bytes in the
// same run, with the goal ratio. Each figure is the best of three runs. Machines are shared
// and noisy: compare ratios, not times.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "VekZTccbAccess.h"

namespace {

typedef std::chrono::steady_clock AccessBenchClock;
constexpr int32_t kAccessBenchW = 6000, kAccessBenchH = 4000;
constexpr int kAccessBenchRuns = 3;

double AccessBenchSeconds(AccessBenchClock::time_point from) {
  return std::chrono::duration<double>(AccessBenchClock::now() - from).count();
}

template <class F>
double AccessBenchBest(F&& f) {
  double best = 1e9;
  for (int run = 0; run < kAccessBenchRuns; ++run) {
    const AccessBenchClock::time_point t = AccessBenchClock::now();
    f();
    best = std::min(best, AccessBenchSeconds(t));
  }
  return best;
}

void AccessBenchReport(const char* what, size_t pixels, double seconds, double anchor, double goal) {
  std::printf("%-44s %8.1f Mpixel/s  memcpy %8.1f Mpixel/s  ratio %6.2fx  (goal within %.0fx)\n", what,
              pixels / seconds / 1e6, pixels / anchor / 1e6, seconds / anchor, goal);
}

}  // namespace

int main() {
  const size_t n = static_cast<size_t>(kAccessBenchW) * kAccessBenchH;
  std::vector<_VEKZPIXEL32> src(n), dst(n), mask(n);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t v = static_cast<uint32_t>(i) * 2654435761u;
    std::memcpy(&src[i], &v, 4);
    const uint32_t m = (v >> 7) * 0x01010101u;
    std::memcpy(&mask[i], &m, 4);
  }
  const double anchor = AccessBenchBest([&] {
    for (int32_t y = 0; y < kAccessBenchH; ++y)
      std::memcpy(&dst[static_cast<size_t>(y) * kAccessBenchW], &src[static_cast<size_t>(y) * kAccessBenchW],
                  kAccessBenchW * 4);
  });
  VekZTccbAccess access;
  access.Init(0x1003);
  auto rows = [&](auto&& row) {
    return AccessBenchBest([&] {
      for (int32_t y = 0; y < kAccessBenchH; ++y) row(static_cast<size_t>(y) * kAccessBenchW);
    });
  };
  const double masked = rows([&](size_t at) { access.Blend(&src[at], &dst[at], &mask[at], kAccessBenchW); });
  AccessBenchReport("masked blend (family 1, multiply)", n, masked, anchor, 40);
  const double alpha = rows([&](size_t at) { access.BlendWithAlpha(&src[at], &dst[at], &mask[at], kAccessBenchW); });
  AccessBenchReport("composing by source alpha through a mask", n, alpha, anchor, 60);
  const double copy = rows([&](size_t at) { access.Blend(&src[at], &dst[at], nullptr, kAccessBenchW); });
  AccessBenchReport("run without mask (plain copy)", n, copy, anchor, 2);
  uint32_t check = 0;
  for (size_t i = 0; i < n; i += 4099) check ^= dst[i].b;
  std::printf("check %u\n", check);
  return 0;
}
