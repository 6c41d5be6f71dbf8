// Composite of a bulb-timer series: nine 3008 x 2000 shots read, placed (a small turn and a
// shift each, as an alignment leaves them), summed and written as a JPEG, against reading
// the nine shots alone with libjpeg (the anchor), in the same run on the same files.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "CompositeCanvas.h"
#include "ShotFileWriter.h"

namespace {

constexpr int kWidth = 3008;
constexpr int kHeight = 2000;
constexpr int kShots = 9;
constexpr double kGoal = 5.0;

std::vector<uint8_t> SkyPixels(int seed) {
  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  uint32_t state = 12345u + static_cast<uint32_t>(seed) * 7919u;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
      state = state * 1664525u + 1013904223u;
      const uint8_t noise = static_cast<uint8_t>(state >> 29);
      p[0] = static_cast<uint8_t>(8 + noise + y / 200);
      p[1] = static_cast<uint8_t>(10 + noise + y / 160);
      p[2] = static_cast<uint8_t>(24 + noise + y / 100);
      if ((state >> 8) % 4000 == 0) p[0] = p[1] = p[2] = 240;  // a star
    }
  }
  return rgb;
}

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  char pattern[] = "/tmp/composite_bench.XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) return 1;
  std::vector<composite::Shot> shots;
  for (int i = 0; i < kShots; ++i) {
    const std::vector<uint8_t> rgb = SkyPixels(i);
    std::vector<uint8_t> jpeg;
    if (composite::EncodeJpeg(rgb.data(), kWidth, kHeight, 92, &jpeg) != 0) return 1;
    composite::Shot shot;
    shot.path = std::string(dir) + "/shot" + std::to_string(i) + ".jpg";
    if (shotfile::WriteWholeFile(shot.path, jpeg) != 0) return 1;
    shot.placement.x = 1.5f * static_cast<float>(i);
    shot.placement.y = -0.5f * static_cast<float>(i);
    shot.placement.rotate = 0.1f * static_cast<float>(i);
    shots.push_back(shot);
  }
  const std::string out = std::string(dir) + "/composite.jpg";

  double anchor = 1e30;
  double ours = 1e30;
  for (int round = 0; round < 5; ++round) {  // the best of five: the machine is shared
    auto start = std::chrono::steady_clock::now();
    composite::RgbImage image;  // one buffer for all, as the composite reads them
    for (const composite::Shot& shot : shots) {
      if (composite::ReadJpegFile(shot.path, &image) != 0) return 1;
    }
    anchor = std::min(anchor, Seconds(start));
    start = std::chrono::steady_clock::now();
    if (composite::WriteCompositeFile(1, shots, out) != 0) return 1;
    ours = std::min(ours, Seconds(start));
  }
  const double megapixels = static_cast<double>(kWidth) * kHeight * kShots / 1e6;
  std::printf("composite of %d shots %dx%d: %.3f s (%.1f Mpixel/s)\n", kShots, kWidth, kHeight, ours,
              megapixels / ours);
  std::printf("anchor, libjpeg decoding the shots alone: %.3f s (%.1f Mpixel/s)\n", anchor,
              megapixels / anchor);
  std::printf("ratio %.2fx (goal: at most %.1fx)\n", ours / anchor, kGoal);
  for (const composite::Shot& shot : shots) unlink(shot.path.c_str());
  unlink(out.c_str());
  rmdir(dir);
  return 0;
}
