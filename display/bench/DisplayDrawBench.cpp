// The display's Draw of a 24-megapixel 32-bit buffer into a 1920 x 1080 device at zoom 1 and
// at zoom 0.25, each beside memcpy of the device bytes written measured in the same run.
// Machines are shared and noisy: compare ratios (memcpy time / our time).
//   display_draw_bench                  both draws against memcpy
//   display_draw_bench repeat S N       only the draw at zoom S, N times (for profilers)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CDC.h"
#include "VekMGWorld32.h"
#include "VekXTccbDisp.h"
#include "VekYTccb.h"
#include "VekZMapping2.h"
#include "VekZTccbSequential.h"

namespace {

typedef std::chrono::steady_clock DrawBenchClock;
constexpr int32_t kDrawBenchW = 6000, kDrawBenchH = 4000;
constexpr int16_t kDeviceW = 1920, kDeviceH = 1080;
constexpr int kDrawBenchRuns = 7;  // best of this many, after one untimed warm-up

double DrawBenchTime(const std::function<bool()>& work) {
  const auto from = DrawBenchClock::now();
  if (!work()) return -1.0;
  return std::chrono::duration<double>(DrawBenchClock::now() - from).count();
}

struct DrawBenchTimes {
  double ours = -1.0, anchor = -1.0;
};

// Each warmed up once, then timed in alternation, the best of each kept.
DrawBenchTimes DrawBenchBest(const std::function<bool()>& work, const std::function<bool()>& anchor) {
  DrawBenchTimes best;
  if (!work() || !anchor()) return best;
  best.ours = best.anchor = 1e30;
  for (int i = 0; i < kDrawBenchRuns; ++i) {
    const double a = DrawBenchTime(anchor), t = DrawBenchTime(work);
    if (a < 0 || t < 0) return DrawBenchTimes{};
    best.anchor = std::min(best.anchor, a);
    best.ours = std::min(best.ours, t);
  }
  return best;
}

void DrawBenchReport(const char* what, const DrawBenchTimes& t, double pixels, double goal) {
  const double ratio = t.ours > 0 ? t.anchor / t.ours : 0.0;
  std::printf("%-44s %8.1f Mpixel/s  memcpy %8.1f Mpixel/s  ratio %.2fx  goal >= %.2fx  %s\n", what,
              t.ours > 0 ? pixels / 1e6 / t.ours : 0.0, t.anchor > 0 ? pixels / 1e6 / t.anchor : 0.0, ratio, goal,
              ratio >= goal ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  const bool repeat = argc == 4 && std::strcmp(argv[1], "repeat") == 0;
  const double repeatScale = repeat ? std::atof(argv[2]) : 0.0;
  const int repeatDraws = repeat ? std::atoi(argv[3]) : 0;
  if (argc > 1 && (!repeat || repeatScale <= 0.0 || repeatScale > 1.0 || repeatDraws < 1)) {
    std::fprintf(stderr, "usage: %s [repeat <zoom 0..1> <draws>]\n", argv[0]);
    return 2;
  }
  char pattern[] = "/tmp/tavrin-draw-bench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return 1;
  const std::string root = made;
  int status = 0;
  {
    VekYTccbManager manager;
    if (manager.Init(int32_t(160) << 20, nullptr, 0, 4096) != 0) return 1;
    VekZTccbSection* section =
        manager.Create(0, "Bench", VekZFileSpecify((root + "/x").c_str()), nullptr, uint64_t(1) << 30);
    VekZTccb* image = section ? section->CreateTccb(4, nullptr, 0, -1, 1, nullptr, -1) : nullptr;
    if (!image) return 1;
    {
      const size_t lineBytes = size_t(kDrawBenchW) * 4;
      std::vector<uint8_t> line(lineBytes);
      VekZTccbSequential* w = image->BeginSequentialAccess({0, 0, kDrawBenchW, kDrawBenchH}, 1);
      for (int32_t y = 0; y < kDrawBenchH; ++y) {
        for (size_t i = 0; i < lineBytes; ++i) line[i] = uint8_t((i + size_t(y) * 7) * 2654435761u >> 24);
        w->SetLine(line.data());
      }
      image->EndSequentialAccess(w);
    }
    VekMGWorld32 world(kDeviceW, kDeviceH, keepLocal);
    CDC dc(world.GetGWorld());
    VekXTccbDisp disp;
    if (disp.Init(&dc, image, 0, 128, 128, 0) != 0) return 1;
    disp.m_nOutsideMode = 1;

    // The anchor: the device bytes that the draw writes, read and written once.
    std::vector<uint8_t> source(size_t(kDeviceW) * kDeviceH * 4), copy(source.size());
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 2654435761u >> 24);
    auto anchorOf = [&](size_t bytes) {
      return [&, bytes] {
        std::memcpy(copy.data(), source.data(), bytes);
        return copy[bytes / 2] == source[bytes / 2];
      };
    };

    if (repeat) {
      const VekZRect drawn(0, 0, int32_t(std::min<double>(kDeviceW, kDrawBenchW * repeatScale)),
                           int32_t(std::min<double>(kDeviceH, kDrawBenchH * repeatScale)));
      const VekZMapping2 m(repeatScale, {0.0, 0.0});
      double best = 1e30;
      for (int i = 0; i < repeatDraws; ++i)
        best = std::min(best, DrawBenchTime([&] { return disp.Draw(&dc, drawn, image, &m) == 0; }));
      std::printf("Draw at zoom %g, %d draws: best %.3f ms\n", repeatScale, repeatDraws, best * 1e3);
      disp.End();
      manager.End();
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
      return best > 0 ? 0 : 1;
    }
    const VekZRect full(0, 0, kDeviceW, kDeviceH);
    const VekZMapping2 one(1.0, {-2000.0, -1500.0});
    const DrawBenchTimes oneTime =
        DrawBenchBest([&] { return disp.Draw(&dc, full, image, &one) == 0; }, anchorOf(source.size()));
    DrawBenchReport("Draw 24 Mpixel to 1920 x 1080, zoom 1", oneTime, double(kDeviceW) * kDeviceH, 0.3);

    // 6000 x 4000 at 0.25 is 1500 x 1000 device pixels.
    const VekZRect quarterRect(0, 0, 1500, 1000);
    const VekZMapping2 quarter(0.25, {0.0, 0.0});
    const DrawBenchTimes quarterTime = DrawBenchBest(
        [&] { return disp.Draw(&dc, quarterRect, image, &quarter) == 0; }, anchorOf(size_t(1500) * 1000 * 4));
    DrawBenchReport("Draw 24 Mpixel to 1920 x 1080, zoom 0.25", quarterTime, 1500.0 * 1000.0, 0.15);
    if (oneTime.ours < 0 || quarterTime.ours < 0) status = 1;
    disp.End();
    manager.End();
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return status;
}
