// The BV20 demosaic (develop method 300) alone on a generated 24-megapixel mosaic (6000 x 4000,
// 12-bit samples) served from memory, with random learned knowledge, in Mpixel/s of the mosaic,
// beside dcraw developing the same mosaic written as a CFA DNG (`dcraw -q 0 -o 0 -4 -T`, wall
// time) in the same run. Goal: at least 2x dcraw. Machines are shared and noisy: compare
// ratios, best of a few runs.
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "DemosaicBenchSupport.h"
#include "VekEISDevelopDemosaicBV20.h"
#include "VekZStorageMemory.h"

int main() {
  using demosaicbench::kHeight;
  using demosaicbench::kWidth;
  demosaicbench::MosaicSource source;
  // Knowledge of random valid patterns: every develop function is reached.
  std::vector<unsigned char> knowledge;
  std::mt19937 random(5);
  for (const uint32_t n : {256u, 1024u}) {
    for (int k = 0; k < 4; ++k) knowledge.push_back(static_cast<unsigned char>(n >> (8 * k)));
    for (uint32_t j = 0; j < n; ++j) {
      const uint32_t limit = n == 256 ? 15 : 3;
      for (int k = 0; k < 2; ++k) knowledge.insert(knowledge.end(), {static_cast<unsigned char>(random() % limit), 0});
    }
  }
  VekZObjContainer<VekZBV2> developer(new VekZBV2());
  VekZStorageMemBrowse storage(knowledge.data(), static_cast<uint32_t>(knowledge.size()));
  if (developer.PeekContents()->m_Develop.Read(&storage) != 0) {
    std::printf("BV20: the knowledge was refused\n");
    return 1;
  }
  std::vector<_VEKZPIXEL48> line(kWidth);
  const double seconds = demosaicbench::Best([&] {
    VekEISDevelopDemosaicBV20 stage;
    if (stage.SetSrc(&source) != 0 || stage.SetDeveloper(developer) != 0) return false;
    if (stage.OpenSequentialRead(nullptr, nullptr) != 0) return false;
    bool ok = true;
    for (int32_t y = 0; y < kHeight && ok; ++y) ok = stage.GetLine(line.data()) == 0;
    return stage.CloseSequentialRead() == 0 && ok;
  });
  if (seconds <= 0) {
    std::printf("BV20: a read failed\n");
    return 1;
  }
  const double pixels = static_cast<double>(kWidth) * kHeight;
  const double dcraw = demosaicbench::DcrawSeconds(source, "-q 0 -o 0 -4 -T");
  std::printf("BV20 demosaic, 24 Mpixel 12-bit mosaic from memory (best of %d):\n", demosaicbench::kRuns);
  std::printf("  BV20       %8.1f Mpixel/s  %.3f s\n", pixels / seconds / 1e6, seconds);
  if (dcraw > 0) {
    std::printf("  dcraw -q 0 -o 0 -4 -T on the same mosaic as a DNG: %.3f s wall (anchor), %.1f Mpixel/s\n", dcraw,
                pixels / dcraw / 1e6);
    std::printf("  dcraw wall time / BV20 alone: %.2fx (goal at least 2x)\n", dcraw / seconds);
  } else {
    std::printf("  dcraw not measured (not installed: Debian package dcraw, or the run failed)\n");
  }
  return 0;
}
