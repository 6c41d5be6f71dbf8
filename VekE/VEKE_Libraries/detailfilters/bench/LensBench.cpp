// The lens stages on 24-megapixel images, each beside one memcpy of its own source image in
// the same run: the distortion stage (curve, rotation and keystone; two threads) bilinear and
// six-tap on 48-bit pixels, and the lateral chromatic-aberration stage (linear curves) on a
// 16-bit mosaic. Each stage and its memcpy take turns run by run (serverbench::
// BestOfUnspoiledTurns), so that a move of the shared machine's pace falls on both; compare
// ratios (memcpy time over the stage's time), not times. The former eight-lane cubics are a
// reference line beside the six-tap form, with no goal of their own. An argument "distortion" or "lateral" runs only those lines, a second the
// runs of each (for profiling and for a noisy machine).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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

// One memcpy of the whole source image into copy (sized as the source).
bool LensBenchMemcpy(const serverbench::MemorySource& src, std::vector<unsigned char>* copy) {
  copy->resize(src.m_Pixels.size());
  std::memcpy(copy->data(), src.m_Pixels.data(), src.m_Pixels.size());
  return true;
}

// The best of g_lensBenchRuns of memcpy (first) and of each stage read, taking turns; every
// figure -1 when a read fails.
std::vector<double> LensBenchTurns(const serverbench::MemorySource& src, const std::vector<std::function<bool()>>& reads) {
  std::vector<unsigned char> copy;
  std::vector<std::function<bool()>> works{[&] { return LensBenchMemcpy(src, &copy); }};
  works.insert(works.end(), reads.begin(), reads.end());
  std::vector<double> best = serverbench::BestOfUnspoiledTurns(g_lensBenchRuns, works);
  if (best.empty()) best.assign(works.size(), -1.0);
  return best;
}

// goal below 0: a reference line, printed without one.
void LensBenchReport(const char* name, double seconds, double memcpySeconds, double goal) {
  if (seconds < 0) {
    std::printf("%-34s [stage failed]\n", name);
    return;
  }
  const double mpix = static_cast<double>(kLensBenchWidth) * kLensBenchHeight / 1e6;
  if (goal < 0) {
    std::printf("%-34s %8.1f Mpixel/s  ratio %.3f (former form, a reference)\n", name, mpix / seconds,
                memcpySeconds / seconds);
    return;
  }
  std::printf("%-34s %8.1f Mpixel/s  ratio %.3f (goal >= %.2f)\n", name, mpix / seconds, memcpySeconds / seconds, goal);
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
    std::printf("lens stages on %d x %d pixels, best of %d, each stage and memcpy of its source taking turns\n",
                kLensBenchWidth, kLensBenchHeight, g_lensBenchRuns);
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
        const std::vector<double> best = LensBenchTurns(src, {[&] { return LensBenchRead(&stage, &line, &check); }});
        std::printf("memcpy of the 48-bit source %.1f ms\n", best[0] * 1e3);
        LensBenchReport("distortion, bilinear, two threads", best[1], best[0], 0.05);
      } else {
        // Six-tap, and beside it the former cubics (eight lanes a register), run by run in turn.
        const auto form = [&](uint8_t sixTap) {
          return [&, sixTap] {
            stage.m_bSixTapWideCubics = sixTap;
            return LensBenchRead(&stage, &line, &check);
          };
        };
        const std::vector<double> best = LensBenchTurns(src, {form(1), form(0)});
        stage.m_bSixTapWideCubics = 1;
        LensBenchReport("distortion, six-tap, two threads", best[1], best[0], 0.02);
        LensBenchReport("  (eight-lane cubics)", best[2], best[0], -1.0);
      }
      stage.SetSrc(nullptr);
    }
  }
  if (lateral) {
    serverbench::MemorySource src(kLensBenchWidth, kLensBenchHeight, VekEImageTypeDefine::PF_BAYER);
    VekEISFilterRB stage;
    if (stage.SetSrc(&src) != 0) return 1;
    const double r = 6, b = -5;
    if (stage.SetLinear(1.0, 1.0, &r, &b) != 0) return 1;
    const std::vector<double> best = LensBenchTurns(src, {[&] { return LensBenchRead(&stage, &line, &check); }});
    std::printf("memcpy of the 16-bit mosaic %.1f ms\n", best[0] * 1e3);
    LensBenchReport("lateral CA, bilinear", best[1], best[0], 0.05);
    stage.SetSrc(nullptr);
  }
  std::printf("(check %llu)\n", static_cast<unsigned long long>(check));
  return 0;
}
