// The lens stages on 24-megapixel images, each beside one memcpy of its own source image in
// the same run: the distortion stage (curve, rotation and keystone; two threads) bilinear and
// six-tap on 48-bit pixels, and the lateral chromatic-aberration stage (linear curves) on a
// 16-bit mosaic. Machines are shared and noisy: compare ratios (memcpy time over the stage's
// time), not times. An argument "distortion" or "lateral" runs only those lines, a second the
// runs of each (for profiling and for a noisy machine).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ServerBenchSupport.h"
#include "VekEISFilterDistortion.h"
#include "VekEISFilterRB.h"

namespace {

constexpr int32_t kLensBenchWidth = 6000, kLensBenchHeight = 4000;
// Runs of each line, best taken (a second argument asks for more).
int g_lensBenchRuns = 3;

bool LensBenchRead(VekEImageServer* stage, std::vector<unsigned char>* line, uint64_t* check) {
  const _VEKZRECT rect{0, 0, kLensBenchWidth, kLensBenchHeight};
  const size_t bytes = static_cast<size_t>(kLensBenchWidth) * stage->GetPixelBytes();
  if (line->size() < bytes) line->resize(bytes);
  if (stage->OpenSequentialRead(&rect, nullptr) != 0) return false;
  int16_t st = 0;
  for (int32_t y = 0; y < kLensBenchHeight && st == 0; ++y) {
    st = stage->GetLine(line->data());
    *check += (*line)[static_cast<size_t>(y) % bytes];
  }
  return stage->CloseSequentialRead() == 0 && st == 0;
}

double LensBenchMemcpy(const serverbench::MemorySource& src) {
  std::vector<unsigned char> copy(src.m_Pixels.size());
  return serverbench::BestOf(g_lensBenchRuns,
                             [&] { std::memcpy(copy.data(), src.m_Pixels.data(), src.m_Pixels.size()); });
}

void LensBenchReport(const char* name, double seconds, double memcpySeconds, double goal) {
  if (seconds < 0) {
    std::printf("%-34s [stage failed]\n", name);
    return;
  }
  std::printf("%-34s %8.1f Mpixel/s  ratio %.3f (goal >= %.2f)\n", name,
              static_cast<double>(kLensBenchWidth) * kLensBenchHeight / 1e6 / seconds, memcpySeconds / seconds, goal);
}

}  // namespace

int main(int argc, char** argv) {
  const char* only = argc > 1 ? argv[1] : "";
  if (argc > 2) g_lensBenchRuns = std::clamp(std::atoi(argv[2]), 1, 100);
  const bool distortion = std::strcmp(only, "lateral") != 0, lateral = std::strcmp(only, "distortion") != 0;
  uint64_t check = 0;
  std::vector<unsigned char> line;
  if (distortion) {
    serverbench::MemorySource src(kLensBenchWidth, kLensBenchHeight, VekEImageTypeDefine::PF_48);
    const double memcpySeconds = LensBenchMemcpy(src);
    std::printf("lens stages on %d x %d pixels, best of %d; memcpy of the 48-bit source %.1f ms\n", kLensBenchWidth,
                kLensBenchHeight, g_lensBenchRuns, memcpySeconds * 1e3);
    for (const int32_t quality : {3, 5}) {
      VekEISFilterDistortion stage;
      stage.SetZoomType(3);
      stage.SetZoomQuality(quality);
      if (stage.SetSrc(&src) != 0) return 1;
      stage.SetRotateAng(0.01);
      stage.SetAffin(0.3, 0.0, 0.82);
      if (stage.SetPow3(1.0, 0.6, 0.1, 0.03) != 0) return 1;
      stage.SetUseThreadNum(2, nullptr);
      if (quality == 3) {
        const double seconds =
            serverbench::BestOfChecked(g_lensBenchRuns, [&] { return LensBenchRead(&stage, &line, &check); });
        LensBenchReport("distortion, bilinear, two threads", seconds, memcpySeconds, 0.05);
      } else {
        // Six-tap, and beside it the former cubics (eight lanes a register), run by run in turn.
        double seconds[2] = {1e30, 1e30};
        for (int run = 0; run < g_lensBenchRuns; ++run)
          for (int form = 0; form < 2; ++form) {
            stage.m_bSixTapWideCubics = form == 0 ? 1 : 0;
            const double s = serverbench::BestOfChecked(1, [&] { return LensBenchRead(&stage, &line, &check); });
            seconds[form] = s < 0 || seconds[form] < 0 ? -1.0 : std::min(seconds[form], s);
          }
        LensBenchReport("distortion, six-tap, two threads", seconds[0], memcpySeconds, 0.02);
        LensBenchReport("  (eight-lane cubics)", seconds[1], memcpySeconds, 0.02);
      }
      stage.SetSrc(nullptr);
    }
  }
  if (lateral) {
    serverbench::MemorySource src(kLensBenchWidth, kLensBenchHeight, VekEImageTypeDefine::PF_BAYER);
    const double memcpySeconds = LensBenchMemcpy(src);
    std::printf("memcpy of the 16-bit mosaic %.1f ms\n", memcpySeconds * 1e3);
    VekEISFilterRB stage;
    if (stage.SetSrc(&src) != 0) return 1;
    const double r = 6, b = -5;
    if (stage.SetLinear(1.0, 1.0, &r, &b) != 0) return 1;
    const double seconds =
        serverbench::BestOfChecked(g_lensBenchRuns, [&] { return LensBenchRead(&stage, &line, &check); });
    LensBenchReport("lateral CA, bilinear", seconds, memcpySeconds, 0.05);
    stage.SetSrc(nullptr);
  }
  std::printf("(check %llu)\n", static_cast<unsigned long long>(check));
  return 0;
}
