// Throughput of the bitmap's 24-bit copy (BitBlt) and the 3 x 3 box average (DoAverage) over
// a 24-megapixel bitmap, in megapixels a second, each beside memcpy of the same bytes in the
// same run and the goal ratio. Machines are shared and noisy: compare ratios, not times.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "VekZDIB.h"
#include "VekZDIBTools.h"

namespace {

typedef std::chrono::steady_clock DibClock;

double DibSeconds(DibClock::time_point from) {
  return std::chrono::duration<double>(DibClock::now() - from).count();
}

constexpr int32_t kDibW = 6000, kDibH = 4000;  // 24 megapixels

// Best of a few rounds of fn, in seconds.
template <typename Fn>
double DibBest(Fn fn) {
  double best = 1e30;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = DibClock::now();
    fn();
    const double s = DibSeconds(t0);
    if (s < best) best = s;
  }
  return best;
}

void DibReport(const char* what, double seconds, double anchor, double goal) {
  const double mpix = double(kDibW) * kDibH / 1e6;
  std::printf("%-28s %8.1f Mpixel/s   memcpy %8.1f Mpixel/s   ratio %.3f (goal >= %.2f)\n", what,
              mpix / seconds, mpix / anchor, anchor / seconds, goal);
}

}  // namespace

int main() {
  VekZDIB src(kDibW, kDibH, 24), dst(kDibW, kDibH, 24), out(kDibW, kDibH, 24);
  if (!src.IsAlive() || !dst.IsAlive() || !out.IsAlive()) {
    std::printf("no memory for three 24-megapixel bitmaps\n");
    return 1;
  }
  unsigned char* p = src.GetPixelPointer();
  for (int32_t i = 0; i < src.GetImageBytes(); ++i) p[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
  std::memset(dst.GetPixelPointer(), 0, static_cast<size_t>(dst.GetImageBytes()));
  std::memset(out.GetPixelPointer(), 0, static_cast<size_t>(out.GetImageBytes()));

  const size_t bytes = static_cast<size_t>(src.GetImageBytes());
  const double anchor = DibBest([&] { std::memcpy(dst.GetPixelPointer(), src.GetPixelPointer(), bytes); });
  const double blt = DibBest([&] { dst.BitBlt(src, 0, 0, kDibW, kDibH, 0, 0); });
  DibReport("BitBlt 24-bit", blt, anchor, 0.7);
  const double avg = DibBest([&] { VekZDIBTools::DoAverage(out, src, 0x00FFFFFFu); });
  DibReport("DoAverage 24-bit", avg, anchor, 0.03);
  return 0;
}
