// The zoom filter on a 24-megapixel 24-bit image: down to 160 x 120 (box reduction) and by
// exactly 2:1 (2 x 2 means), each beside memcpy of the same source bytes line by line,
// measured in the same run. Machines are shared and noisy: compare ratios.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "VekFZoom.h"

namespace {

typedef std::chrono::steady_clock ZoomBenchClock;
constexpr int32_t kZoomBenchW = 6000, kZoomBenchH = 4000, kZoomBenchBytes = 3;
// The shortest run is kept rather than the mean, because other load on the machine can only
// lengthen a run.
constexpr int kZoomBenchRuns = 3;        // best of this many
constexpr double kZoomBenchGoal = 0.1;   // goal: a tenth of memcpy's rate

// Returns seconds, or -1.0 as soon as one run fails; main tells failure from a time by the sign.
double ZoomBenchBest(const std::function<bool()>& work) {
  double best = 1e30;
  for (int i = 0; i < kZoomBenchRuns; ++i) {
    const auto from = ZoomBenchClock::now();
    if (!work()) return -1.0;
    best = std::min(best, std::chrono::duration<double>(ZoomBenchClock::now() - from).count());
  }
  return best;
}

struct ZoomBenchSource {
  const std::vector<unsigned char>* image = nullptr;
  int32_t next = 0;
  // Hands out the lines in order and returns -1 once all 4000 are gone, so the source never copies
  // from beyond the image.
  static int16_t Read(void* context, void* line) {
    ZoomBenchSource* s = static_cast<ZoomBenchSource*>(context);
    if (s->next >= kZoomBenchH) return -1;
    const size_t row = size_t{kZoomBenchW} * kZoomBenchBytes;
    std::memcpy(line, s->image->data() + row * static_cast<size_t>(s->next++), row);
    return 0;
  }
};

bool ZoomBenchRun(const std::vector<unsigned char>& image, int32_t dw, int32_t dh, int32_t* kernel) {
  VekFZoom zoom;
  ZoomBenchSource source{&image, 0};
  _VekFImageInfo info;
  VekFBase::VekFImageInfoInit(&info);
  info.width = info.image_width = kZoomBenchW;
  info.height = info.image_height = kZoomBenchH;
  info.bits = 8 * kZoomBenchBytes;
  _VekFAreaParam p;
  zoom.MakeDefaultParam(&p);
  p.dstWidth = dw;
  p.dstHeight = dh;
  if (zoom.Open(&info, nullptr, &ZoomBenchSource::Read, &p) != 0) return false;
  *kernel = zoom.GetKernel();
  std::vector<unsigned char> line(static_cast<size_t>(dw) * kZoomBenchBytes);
  for (int32_t y = 0; y < dh; ++y)
    if (zoom.GetLine(&source, line.data()) != 0) return false;
  zoom.Close();
  return true;
}

}  // namespace

int main() {
  std::vector<unsigned char> image(size_t{kZoomBenchW} * kZoomBenchH * kZoomBenchBytes);
  uint32_t seed = 12345;
  for (unsigned char& b : image) {
    // The multiplication wraps modulo 2^32, and the fixed seed gives the same bytes on every run.
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(seed >> 24);
  }
  const size_t row = size_t{kZoomBenchW} * kZoomBenchBytes;
  std::vector<unsigned char> line(row);
  const double copy = ZoomBenchBest([&] {
    for (int32_t y = 0; y < kZoomBenchH; ++y) std::memcpy(line.data(), image.data() + row * static_cast<size_t>(y), row);
    // True whatever the byte holds, so the copy is never reported as failed.
    return line[0] != 1 || true;
  });
  const double mpix = double{kZoomBenchW} * kZoomBenchH / 1e6;
  std::printf("memcpy of the source: %.1f ms (%.0f Mpixel/s)\n", copy * 1e3, mpix / copy);
  struct Target {
    const char* name;
    int32_t dw, dh;
  };
  // The first target reduces by 37.5 across and about 33.3 down, so the two axes differ; the
  // second gives 3000 x 2000.
  const Target targets[] = {{"to 160 x 120", 160, 120}, {"2:1", kZoomBenchW / 2, kZoomBenchH / 2}};
  int status = 0;
  for (const Target& t : targets) {
    int32_t kernel = -1;
    const double time = ZoomBenchBest([&] { return ZoomBenchRun(image, t.dw, t.dh, &kernel); });
    if (time < 0) {
      std::printf("zoom %s: failed\n", t.name);
      status = 1;
      continue;
    }
    // Both rates count source pixels, not output pixels. The ratio is copy time over zoom time: 10
    // ms against 50 ms prints 0.20x. Missing the goal is only visible in the print and leaves the
    // exit status alone.
    std::printf("zoom %s (kernel %d): %.1f ms (%.0f Mpixel/s), %.2fx memcpy (goal >= %.2fx)\n", t.name, kernel,
                time * 1e3, mpix / time, copy / time, kZoomBenchGoal);
  }
  return status;
}
