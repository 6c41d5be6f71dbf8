// Throughput of the colour chart's line scan over a 24-megapixel 32-bit image (a 6 x 4 chart
// whose patches cover about half of it), beside memcpy of the same bytes in the same run and
// the goal ratio. Machines are shared and noisy: compare ratios, not times.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "VekZColorChart.h"
#include "VekZStorageMemory.h"

namespace {

typedef std::chrono::steady_clock ChartBenchClock;

constexpr int32_t kChartBenchWidth = 6000;
constexpr int32_t kChartBenchHeight = 4000;

template <typename Fn>
double ChartBenchBest(Fn fn) {
  double best = 1e30;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = ChartBenchClock::now();
    fn();
    const double s = std::chrono::duration<double>(ChartBenchClock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main() {
  std::ostringstream text;
  text << "ChartRect=0,0," << kChartBenchWidth << "," << kChartBenchHeight
       << "\nPatchCount=6,4\nPatchCenterTopLeft=500,500\nPatchCenterBottomRight=5500,3500\nPatchWidthHeight=700,700\n";
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 6; ++c) text << "TargetColor=1," << c << "," << r << ",10,20,30\n";
  const std::string s = text.str();
  VekZColorChart chart;
  VekZStorageMemBrowse view(s.data(), static_cast<uint32_t>(s.size()));
  if (chart.ReadFromTextFile(&view) != 0) return 1;

  const size_t pixels = static_cast<size_t>(kChartBenchWidth) * kChartBenchHeight;
  std::vector<uint32_t> image(pixels), copy(pixels);
  for (size_t i = 0; i < pixels; ++i) image[i] = static_cast<uint32_t>(i * 2654435761u) & 0x7F7F7F7Fu;
  const double anchor = ChartBenchBest([&] { std::memcpy(copy.data(), image.data(), pixels * 4); });
  const VekZVector2 area[4] = {VekZVector2(0, 0), VekZVector2(kChartBenchWidth, 0),
                               VekZVector2(kChartBenchWidth, kChartBenchHeight), VekZVector2(0, kChartBenchHeight)};
  int16_t status = 0;
  const double scan = ChartBenchBest([&] {
    status |= chart.BeginLineScan(VekZRect(0, 0, kChartBenchWidth, kChartBenchHeight), area, 32, nullptr);
    for (int32_t y = 0; y < kChartBenchHeight; ++y)
      status |= chart.ScanLine(image.data() + static_cast<size_t>(y) * kChartBenchWidth);
    status |= chart.EndLineScan();
  });
  if (status != 0) return 1;
  const double mpix = pixels / 1e6;
  std::printf("chart scan %8.1f Mpixel/s   memcpy %8.1f Mpixel/s   ratio %.3f (goal >= 0.3)\n", mpix / scan,
              mpix / anchor, anchor / scan);
  return 0;
}
