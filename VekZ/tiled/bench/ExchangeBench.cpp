// Throughput of the per-row tools that writers and hosts run over whole images: packing a
// 6000 x 4000 32-bit buffer into RGB rows, mirroring it both ways, converting a 64-bit
// buffer to 32 bits, and a mask growth over a 4000 x 4000 region, each beside memcpy of the
// buffer's bytes measured in the same run, with the goal ratio. Every page is resident; each
// figure is the best of three runs. Machines are shared and noisy: compare ratios.
//
// The tools allocate their output and line buffers per call. Large blocks are kept in the
// heap between runs (mallopt), so that the best run measures the loops rather than the
// first touch of freshly mapped memory, which a virtual machine can make very slow.
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "VekZBuffer.h"
#include "VekZColorConvert.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZTccb.h"
#include "VekZTccbAnalyze.h"
#include "VekZTccbSection.h"
#include "VekZTccbSequential.h"
#include "VekZTccbTools.h"

namespace {

typedef std::chrono::steady_clock Clock;
constexpr int32_t kW = 6000, kH = 4000;
constexpr int kRuns = 3;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Seconds of memcpy of `bytes` in rows of `rowBytes`, best of kRuns.
double MemcpySeconds(size_t bytes, size_t rowBytes) {
  std::vector<unsigned char> a(bytes, 1), b(bytes, 0);
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    const Clock::time_point t = Clock::now();
    for (size_t off = 0; off + rowBytes <= bytes; off += rowBytes) std::memcpy(b.data() + off, a.data() + off, rowBytes);
    best = std::min(best, Seconds(t));
  }
  if (b[bytes / 2] != 1) std::printf("memcpy check failed\n");
  return best;
}

// goal 0: a line for comparison only.
void Report(const char* what, double pixels, size_t bytes, double seconds, double anchor, double goal) {
  std::printf("%-40s %8.1f Mpixel/s  memcpy of the buffer %7.2f GB/s  ratio %6.2fx  ", what, pixels / seconds / 1e6,
              bytes / anchor / 1e9, seconds / anchor);
  if (goal > 0)
    std::printf("(goal within %.0fx)\n", goal);
  else
    std::printf("(for comparison)\n");
}

void Fail(const char* what, int st) {
  std::printf("%s failed: %d\n", what, st);
  std::exit(1);
}

// A w x h picture of the pixel size, written line by line.
VekZTccb* Picture(VekZTccbSection* section, int32_t bytesPerPixel, int32_t w, int32_t h) {
  VekZTccb* t = section->CreateTccb(bytesPerPixel, nullptr, 0, -1, 1, nullptr);
  if (!t) Fail("creating", -1);
  std::vector<unsigned char> line(static_cast<size_t>(w) * bytesPerPixel);
  VekZTccbSequential* s = t->BeginSequentialAccess(_VEKZRECT{0, 0, w, h}, 1);
  if (!s) Fail("writing", -1);
  for (int32_t y = 0; y < h; ++y) {
    for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<unsigned char>(i * 7 + y);
    if (s->SetLine(line.data())) Fail("writing", -1);
  }
  t->EndSequentialAccess(s);
  return t;
}

template <class Op>
double Best(Op&& op) {
  double best = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    const Clock::time_point t0 = Clock::now();
    const int st = op();
    best = std::min(best, Seconds(t0));
    if (st) Fail("operation", st);
  }
  return best;
}

uint8_t AcceptOpaque(const _VEKZPIXEL32& src, _VEKZPIXEL32* mask, void*) {
  if (src.a != 255) return 0;
  if (mask) *mask = _VEKZPIXEL32{255, 0, 0, 255};
  return 1;
}

}  // namespace

int main() {
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  char pattern[] = "/tmp/vekz-exchangebench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return 1;
  const std::string folder = made;
  {
    const uint32_t pages32 = ((kW + 31) / 32) * ((kH + 31) / 32);
    const uint32_t frames = 2 * pages32 + 8192;
    VekZMemVirtualManager manager;
    if (manager.Init(4096, frames, nullptr)) return 1;
    VekZMemVirtual* store = manager.Create(16, VekZFileSpecify((folder + "/Bench").c_str()), nullptr, 4096,
                                           static_cast<int32_t>(frames));
    if (!store) return 1;
    {
      VekZTccbSection section(store);
      const size_t bytes = static_cast<size_t>(kW) * kH * 4;
      const double pixels = static_cast<double>(kW) * kH;
      VekZTccb* t = Picture(&section, 4, kW, kH);

      VekZBuffer<unsigned char> rgb;
      double s = Best([&] { return VekZTccbTools::MakeRGBPixelBuffer(t, &rgb, nullptr); });
      const double rgbAnchor = MemcpySeconds(bytes, kW * 4);
      Report("MakeRGBPixelBuffer, 32-bit", pixels, bytes, s, rgbAnchor, 3);
      // The same rows reordered pixel by pixel, for comparison with the vector steps.
      VekZTccbTools::s_bPackedRgbLanes = false;
      s = Best([&] { return VekZTccbTools::MakeRGBPixelBuffer(t, &rgb, nullptr); });
      VekZTccbTools::s_bPackedRgbLanes = true;
      Report("MakeRGBPixelBuffer, pixel by pixel", pixels, bytes, s, rgbAnchor, 0);
      rgb.DeleteFunc();

      s = Best([&] { return VekZTccbTools::FlipHorizontal(t, nullptr); });
      Report("FlipHorizontal, 32-bit", pixels, bytes, s, MemcpySeconds(bytes, kW * 4), 4);
      s = Best([&] { return VekZTccbTools::FlipVertical(t, nullptr); });
      Report("FlipVertical, 32-bit", pixels, bytes, s, MemcpySeconds(bytes, kW * 4), 4);
      section.DisposeTccb(t);

      // 64 to 32 bits on a quarter of the size (a 64-bit picture and its target).
      const int32_t w = kW / 2, h = kH / 2;
      VekZTccb* wide = Picture(&section, 8, w, h);
      VekZTccb* narrow = section.CreateTccb(4, nullptr, 0, -1, 2, nullptr);
      VekZColorConvert convert;
      convert.SetFrontGammaScale(1.0, 0, 65535, 0, 255);
      convert.SetScaleA(0, 65535, 0, 255);
      s = Best([&] { return VekZTccbTools::Convert64to32(narrow, wide, _VEKZRECT{0, 0, w, h}, &convert, nullptr); });
      const size_t wideBytes = static_cast<size_t>(w) * h * 8;
      Report("Convert64to32", static_cast<double>(w) * h, wideBytes, s, MemcpySeconds(wideBytes, w * 8), 20);
      section.DisposeTccb(wide);
      section.DisposeTccb(narrow);

      // A mask growth decides pixel by pixel: its goal is per pixel, not per byte.
      const unsigned char opaque[4] = {0, 0, 0, 255};
      VekZTccb* src = section.CreateTccb(4, opaque, 4, -1, 4, nullptr);
      const int32_t side = 4000;
      s = Best([&] {
        VekZTccb* mask = section.CreateTccb(4, nullptr, 0, -1, 5, nullptr);
        _VEKZRECT bounds;
        int64_t count = 0;
        const int16_t st = VekZTccbAnalyze::CreateMaskTccb(side / 2, side / 2, src, _VEKZRECT{0, 0, side, side}, &bounds,
                                                           mask, AcceptOpaque, nullptr, &count);
        section.DisposeTccb(mask);
        return st ? st : (count == int64_t{side} * side ? 0 : -1);
      });
      const size_t maskBytes = static_cast<size_t>(side) * side * 4;
      Report("CreateMaskTccb, 4000 x 4000 region", static_cast<double>(side) * side, maskBytes, s,
             MemcpySeconds(maskBytes, side * 4), 100);
      section.DisposeTccb(src);
    }
    manager.Dispose(store);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
