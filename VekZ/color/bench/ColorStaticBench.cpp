// Throughput of the static 8-bit colour conversions over a 24-megapixel line set, in
// megapixels a second, each beside memcpy of the same bytes in the same run and the goal
// ratio. Machines are shared and noisy: compare ratios, not times.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "VekZColor.h"

namespace {

typedef std::chrono::steady_clock StaticClock;

constexpr int32_t kStaticPixels = 24000000;

template <typename Fn>
double StaticBest(Fn fn) {
  double best = 1e30;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = StaticClock::now();
    fn();
    const double s = std::chrono::duration<double>(StaticClock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main() {
  VekZColor::Init();
  const size_t bytes = 3 * static_cast<size_t>(kStaticPixels);
  std::vector<unsigned char> source(bytes), work(bytes), copy(bytes);
  for (size_t i = 0; i < bytes; ++i) source[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
  const double anchor = StaticBest([&] { std::memcpy(copy.data(), source.data(), bytes); });
  const double mpix = kStaticPixels / 1e6;
  struct Row {
    const char* name;
    int16_t (*run)(unsigned char*, int32_t, int32_t);
  } rows[] = {
      {"BGR2HSV", [](unsigned char* p, int32_t n, int32_t s) { return VekZColor::BGR2HSV(p, n, s); }},
      {"HSV2BGR", [](unsigned char* p, int32_t n, int32_t s) { return VekZColor::HSV2BGR(p, n, s); }},
      {"BGR2YCC", [](unsigned char* p, int32_t n, int32_t s) {
         VekZColor::BGR2YCC(p, n, s);
         return int16_t{0};
       }},
      {"BGR2MONO", [](unsigned char* p, int32_t n, int32_t s) { return VekZColor::BGR2MONO(p, n, s); }},
  };
  for (const Row& r : rows) {
    // Each round converts a fresh copy, so every round sees the same input.
    double best = 1e30;
    for (int round = 0; round < 3; ++round) {
      std::memcpy(work.data(), source.data(), bytes);
      const auto t0 = StaticClock::now();
      r.run(work.data(), kStaticPixels, 3);
      const double s = std::chrono::duration<double>(StaticClock::now() - t0).count();
      if (s < best) best = s;
    }
    std::printf("%-10s %8.1f Mpixel/s   memcpy %8.1f Mpixel/s   ratio %.3f (goal >= 0.03)\n",
                r.name, mpix / best, mpix / anchor, anchor / best);
  }
  return 0;
}
