// The BV20 demosaic (develop method 300) alone on a generated 24-megapixel mosaic (6000 x 4000,
// 12-bit samples) served from memory, with random learned knowledge, in Mpixel/s of the mosaic,
// beside dcraw developing the same mosaic written as a CFA DNG (`dcraw -q 0 -o 0 -4 -T`, wall
// time) in the same run, the two taking turns run by run (serverbench::BestOfTakingTurns) so
// that a move of the shared machine's pace falls on both. Goal: at least 2x dcraw. Machines are
// shared and noisy: compare ratios, best of a few runs.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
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
  const std::function<bool()> bv20 = [&] {
    VekEISDevelopDemosaicBV20 stage;
    if (stage.SetSrc(&source) != 0 || stage.SetDeveloper(developer) != 0) return false;
    if (stage.OpenSequentialRead(nullptr, nullptr) != 0) return false;
    bool ok = true;
    for (int32_t y = 0; y < kHeight && ok; ++y) ok = stage.GetLine(line.data()) == 0;
    return stage.CloseSequentialRead() == 0 && ok;
  };
  // dcraw on the same mosaic as a CFA DNG in a private folder, taking turns with BV20.
  double seconds = -1.0, dcraw = -1.0;
  bool timed = false;
  char folder[] = "/tmp/veke-bv20-bench-XXXXXX";
  if (std::system("command -v dcraw >/dev/null 2>&1") == 0 && mkdtemp(folder) != nullptr) {
    const std::string path = std::string(folder) + "/mosaic.dng";
    const std::vector<uint8_t> bytes = SyntheticBayerDng(source.Samples(), kWidth, kHeight);
    FILE* file = std::fopen(path.c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file != nullptr) std::fclose(file);
    if (written) {
      const std::string command = "dcraw -q 0 -o 0 -4 -T '" + path + "' 2>/dev/null";
      bool dcrawOk = true;
      const std::vector<double> best = serverbench::BestOfTakingTurns(
          demosaicbench::kRuns, {bv20, [&] { return (dcrawOk = dcrawOk && std::system(command.c_str()) == 0), true; }});
      timed = true;
      if (!best.empty()) {
        seconds = best[0];
        dcraw = dcrawOk ? best[1] : -1.0;
      }
    }
    std::remove(path.c_str());
    std::remove((std::string(folder) + "/mosaic.tiff").c_str());
    rmdir(folder);
  }
  if (!timed) seconds = demosaicbench::Best(bv20);
  if (seconds <= 0) {
    std::printf("BV20: a read failed\n");
    return 1;
  }
  const double pixels = static_cast<double>(kWidth) * kHeight;
  std::printf("BV20 demosaic, 24 Mpixel 12-bit mosaic from memory (best of %d, taking turns with dcraw):\n",
              demosaicbench::kRuns);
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
