// Throughput of the zoom sampler through the affine transform (bilinear and real zoom) on a
// 6000 x 4000 picture turned by 10 degrees into a destination of the same size, beside
// ImageMagick's -distort of the same picture, same turn, same size, one thread, measured in
// the same run: interpolated point sampling (-filter point) with -interpolate bilinear and
// catrom. ImageMagick's time is that of the whole command less that of reading the picture
// alone; ours, the whole command and the reading alone take turns, round by round, and the
// best of each counts, so that a change of the machine's pace falls on all three alike. Every page of the tiled buffers is resident. Machines are
// shared and noisy: compare ratios, not times.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "VekZAffin.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "VekZTccbTools.h"

namespace {

#ifndef ZOOM_BENCH_W
#define ZOOM_BENCH_W 6000
#define ZOOM_BENCH_H 4000
#endif

typedef std::chrono::steady_clock ZoomClock;
constexpr int32_t kZoomW = ZOOM_BENCH_W, kZoomH = ZOOM_BENCH_H;
constexpr int kZoomRuns = 3;           // rounds of ours, the command and the reading alone
constexpr double kZoomGoal = 1.0;      // goal: at least as many pixels a second as ImageMagick
constexpr double kZoomDegrees = 10.0;  // the turn, about the picture's centre

double ZoomSeconds(ZoomClock::time_point from) {
  return std::chrono::duration<double>(ZoomClock::now() - from).count();
}

[[noreturn]] void ZoomFail(const char* what, int st) {
  std::printf("%s failed: %d\n", what, st);
  std::exit(1);
}

// The picture: smooth shading with sharp-edged bars, so that the real zoom meets both
// straight lines and splines.
uint32_t ZoomPixel(int32_t x, int32_t y) {
  const uint32_t r = static_cast<uint32_t>(128 + 100 * std::sin(x * 0.01) * std::cos(y * 0.013));
  const uint32_t g = ((x / 40 + y / 40) % 2) ? 210u : 30u;
  const uint32_t b = static_cast<uint32_t>((x + 2 * y) & 0xFF);
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Seconds of one run of the shell command; negative when it fails.
double ZoomCommand(const std::string& command) {
  const ZoomClock::time_point t = ZoomClock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return ZoomSeconds(t);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/vekz-zoombench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return 1;
  const std::string folder = made;
  const double pixels = static_cast<double>(kZoomW) * kZoomH;
  {
    // Pool: the source and a destination, every page resident.
    const uint32_t pages = ((kZoomW + 31) / 32) * ((kZoomH + 31) / 32);
    const uint32_t frames = 2 * pages + 2048;
    VekZMemVirtualManager manager;
    if (manager.Init(4096, frames, nullptr)) return 1;
    VekZMemVirtual* store =
        manager.Create(static_cast<int32_t>(frames), VekZFileSpecify((folder + "/Bench").c_str()), nullptr, 0, 0);
    if (!store) return 1;
    VekZTccbSection section(store);
    VekZTccb* src = section.CreateTccb(4, nullptr, 0, -1, 1, nullptr);
    if (!src) ZoomFail("creating", -1);
    std::vector<uint32_t> row(static_cast<size_t>(kZoomW));
    const std::string ppm = folder + "/in.ppm";
    FILE* f = std::fopen(ppm.c_str(), "wb");
    if (!f) ZoomFail("writing the picture", -1);
    std::fprintf(f, "P6\n%d %d\n255\n", kZoomW, kZoomH);
    std::vector<unsigned char> rgb(static_cast<size_t>(kZoomW) * 3);
    for (int32_t y = 0; y < kZoomH; ++y) {
      for (int32_t x = 0; x < kZoomW; ++x) {
        const uint32_t p = ZoomPixel(x, y);
        row[static_cast<size_t>(x)] = p;
        rgb[static_cast<size_t>(x) * 3] = static_cast<unsigned char>(p >> 16);
        rgb[static_cast<size_t>(x) * 3 + 1] = static_cast<unsigned char>(p >> 8);
        rgb[static_cast<size_t>(x) * 3 + 2] = static_cast<unsigned char>(p);
      }
      const int16_t st = src->SetPixel(_VEKZRECT{0, y, kZoomW, y + 1}, _VEKZRECT{0, 0, kZoomW, 1}, row.data(),
                                       _VEKZPOINT{kZoomW, 1});
      if (st) ZoomFail("filling", st);
      std::fwrite(rgb.data(), 1, rgb.size(), f);
    }
    std::fclose(f);

    // The turn about the centre, as four point pairs (ours: pixel centres at whole numbers).
    const double a = kZoomDegrees * M_PI / 180.0, cx = (kZoomW - 1) / 2.0, cy = (kZoomH - 1) / 2.0;
    VekZVector2 from[4] = {{0, 0}, {kZoomW - 1.0, 0}, {kZoomW - 1.0, kZoomH - 1.0}, {0, kZoomH - 1.0}}, to[4];
    for (int32_t i = 0; i < 4; ++i) {
      const double dx = from[i].x - cx, dy = from[i].y - cy;
      to[i] = VekZVector2{cx + dx * std::cos(a) - dy * std::sin(a), cy + dx * std::sin(a) + dy * std::cos(a)};
    }
    VekZAffin turn;
    if (turn.SetMapping(from, to)) ZoomFail("the mapping", -1);

    const bool magick = std::system("command -v convert > /dev/null 2>&1") == 0;
    const std::string readCommand = "convert -limit thread 1 '" + ppm + "' null:";
    const bool readable = magick && ZoomCommand(readCommand) >= 0;
    if (!readable) std::printf("ImageMagick's convert is missing or failed: no ratio\n");

    struct {
      const char* name;
      VekZTccbTools::_ZOOMQUALITY quality;
      const char* interpolate;
    } const filters[] = {{"bilinear", VekZTccbTools::ZOOMQUALITY_BILINEAR, "bilinear"},
                         {"real zoom (spline)", VekZTccbTools::ZOOMQUALITY_REALZOOM, "catrom"}};
    for (const auto& filter : filters) {
      const std::string distortCommand = "convert -limit thread 1 '" + ppm +
                                         "' -virtual-pixel black -filter point -interpolate " + filter.interpolate +
                                         " -distort SRT " + std::to_string(kZoomDegrees) + " null:";
      double best = 1e9, whole = 1e9, readOnly = 1e9;
      bool failed = false;
      for (int run = 0; run < kZoomRuns; ++run) {
        VekZTccb* dst = section.CreateTccb(4, nullptr, 0, -1, 2, nullptr);
        if (!dst) ZoomFail("creating", -1);
        const _VEKZRECT dr{0, 0, kZoomW, kZoomH};
        const ZoomClock::time_point t = ZoomClock::now();
        const int16_t st = VekZTccbTools::AffinTransform(turn, src, nullptr, dst, &dr, filter.quality, nullptr, nullptr);
        best = std::min(best, ZoomSeconds(t));
        if (st) ZoomFail("AffinTransform", st);
        section.DisposeTccb(dst);
        if (readable && !failed) {
          const double w = ZoomCommand(distortCommand), r = ZoomCommand(readCommand);
          failed = w < 0 || r < 0;
          whole = std::min(whole, w);
          readOnly = std::min(readOnly, r);
        }
      }
      const double ours = pixels / best / 1e6;
      std::printf("%-34s %7.2f Mpixel/s", (std::string("AffinTransform, ") + filter.name).c_str(), ours);
      if (readable) {
        const double theirs = !failed && whole > readOnly ? pixels / (whole - readOnly) / 1e6 : 0;
        if (failed || theirs <= 0) {
          std::printf("  ImageMagick -distort failed\n");
        } else {
          std::printf("  ImageMagick -distort (%s) %7.2f Mpixel/s  ratio %5.2fx  (goal at least %.1fx)\n",
                      filter.interpolate, theirs, ours / theirs, kZoomGoal);
        }
      } else {
        std::printf("\n");
      }
    }
    section.DisposeTccb(src);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
