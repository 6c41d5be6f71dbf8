// The host's LayerRendering of a layer of three 24-megapixel bitmap objects stacked over each
// other into a new 24-megapixel buffer: all opaque (the top one is copied and made opaque),
// and alpha-blended (an opaque bottom with two objects composed over it), each beside memcpy
// of one layer's bytes measured in the same run. Machines are shared and noisy: compare
// ratios (memcpy time / our time).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "VekFBSBitmap.h"
#include "VekXTccbHost.h"
#include "VekXWorkFolder.h"
#include "VekZLayer.h"
#include "VekZTccbSequential.h"

namespace {

typedef std::chrono::steady_clock LayerBenchClock;
constexpr int32_t kLayerBenchW = 6000, kLayerBenchH = 4000;
constexpr int kLayerBenchRuns = 3;  // best of this many, after the untimed warm-ups
// Warm-ups: the pool's frames are touched for the first time (kernel page clearing) in the
// first passes; the pool of 512 MB holds the three objects and two results.
constexpr int kLayerBenchWarmUps = 3;

double LayerBenchTime(const std::function<bool()>& work) {
  const auto from = LayerBenchClock::now();
  if (!work()) return -1.0;
  return std::chrono::duration<double>(LayerBenchClock::now() - from).count();
}

struct LayerBenchTimes {
  double ours = -1.0, anchor = -1.0;
};

LayerBenchTimes LayerBenchBest(const std::function<bool()>& work, const std::function<bool()>& anchor) {
  LayerBenchTimes best;
  for (int i = 0; i < kLayerBenchWarmUps; ++i)
    if (!work() || !anchor()) return best;
  best.ours = best.anchor = 1e30;
  for (int i = 0; i < kLayerBenchRuns; ++i) {
    const double a = LayerBenchTime(anchor), t = LayerBenchTime(work);
    if (a < 0 || t < 0) return LayerBenchTimes{};
    best.anchor = std::min(best.anchor, a);
    best.ours = std::min(best.ours, t);
  }
  return best;
}

void LayerBenchReport(const char* what, const LayerBenchTimes& t, double pixels, double goal) {
  const double ratio = t.ours > 0 ? t.anchor / t.ours : 0.0;
  std::printf("%-52s %8.1f Mpixel/s  memcpy %8.1f Mpixel/s  ratio %.2fx  goal >= %.2fx  %s\n", what,
              t.ours > 0 ? pixels / 1e6 / t.ours : 0.0, t.anchor > 0 ? pixels / 1e6 / t.anchor : 0.0, ratio, goal,
              ratio >= goal ? "met" : "NOT met");
}

// A bitmap object over a 6000 x 4000 buffer of the default section with varied bytes.
VekFBSBitmap* LayerBenchBitmap(uint32_t seed) {
  VekZTccb* t = VekXTccbHost::m_pTccbSectionDefault->CreateTccb(4, nullptr, 0, -1, 1, nullptr);
  if (!t) return nullptr;
  const size_t lineBytes = size_t(kLayerBenchW) * 4;
  std::vector<uint8_t> line(lineBytes);
  VekZTccbSequential* w = t->BeginSequentialAccess({0, 0, kLayerBenchW, kLayerBenchH}, 1);
  if (!w) return nullptr;
  for (int32_t y = 0; y < kLayerBenchH; ++y) {
    for (size_t i = 0; i < lineBytes; ++i) line[i] = uint8_t((i + size_t(y) * 7 + seed) * 2654435761u >> 24);
    w->SetLine(line.data());
  }
  t->EndSequentialAccess(w);
  return new VekFBSBitmap(t);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/tavrin-layer-bench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return 1;
  const std::string root = made;
  setenv("XDG_CACHE_HOME", root.c_str(), 1);
  int status = 0;
  VekXWorkFolder folder;
  if (folder.Start("") != 0) return 1;
  if (VekXTccbHost::Init2(int32_t(512) << 20, uint64_t(4) << 30, folder.GetVMSpec(), 1) != 0) return 1;
  {
    VekZLayer layer;
    VekFBSBitmap* objects[3];
    for (uint32_t k = 0; k < 3; ++k) {
      objects[k] = LayerBenchBitmap(k * 977);
      if (!objects[k] || layer.InsertLayer(objects[k], VekZLayer::kPosTop, nullptr, nullptr, 0, nullptr) != 0) return 1;
    }
    const VekZRect full(0, 0, kLayerBenchW, kLayerBenchH);
    auto render = [&] {
      VekZTccb* out = VekXTccbHost::LayerRendering(&layer, full, VekZBSBase::kPrecisionDefault, nullptr, 1, nullptr);
      if (!out) return false;
      out->DisposeMySelf();
      return true;
    };
    // The anchor: one layer's bytes copied once.
    std::vector<uint8_t> source(size_t(kLayerBenchW) * kLayerBenchH * 4), copy(source.size());
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 2654435761u >> 24);
    auto anchor = [&] {
      std::memcpy(copy.data(), source.data(), source.size());
      return copy[copy.size() / 2] == source[source.size() / 2];
    };
    const double pixels = double(kLayerBenchW) * kLayerBenchH;

    const LayerBenchTimes opaque = LayerBenchBest(render, anchor);
    LayerBenchReport("LayerRendering of three 24 Mpixel bitmaps, opaque", opaque, pixels, 0.25);
    objects[1]->SetAlphaBlend(1);
    objects[2]->SetAlphaBlend(1);
    const LayerBenchTimes blended = LayerBenchBest(render, anchor);
    LayerBenchReport("LayerRendering of three 24 Mpixel bitmaps, alpha", blended, pixels, 0.1);
    if (opaque.ours < 0 || blended.ours < 0) status = 1;
  }
  VekXTccbHost::End();
  folder.Stop();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return status;
}
