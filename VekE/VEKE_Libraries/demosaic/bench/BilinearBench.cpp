// The simple demosaics alone on a generated 24-megapixel mosaic (6000 x 4000, 12-bit
// samples) served from memory, in Mpixel/s of the mosaic: bilinear with and without
// saturation detection, without interpolation, nearest neighbour and the half-size bilinear
// (f = 2), the BV10 pair (preprocess and main stage, threshold 100), beside memcpy of the
// full-size output bytes and beside dcraw developing the same
// mosaic written as a CFA DNG (`dcraw -q 0 -o 0 -4 -T`, wall time), both measured in the same
// run.
// Machines are shared and noisy: compare ratios, best of a few runs.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DemosaicBenchSupport.h"
#include "VekEISDevelopDemosaic0.h"
#include "VekEISDevelopDemosaicBL.h"
#include "VekEISDevelopDemosaicBV10.h"
#include "VekEISDevelopDemosaicBV10Preprocess.h"
#include "VekEISDevelopDemosaicHalfBL.h"
#include "VekEISDevelopDemosaicNN.h"
#include "VekEImageServer.h"

namespace {

using demosaicbench::kHeight;
using demosaicbench::kWidth;

double BilinearBest(const std::function<bool()>& work) { return demosaicbench::Best(work); }

}  // namespace

int main() {
  demosaicbench::MosaicSource source;
  std::vector<_VEKZPIXEL48> line(kWidth);
  std::vector<_VEKZPIXEL48> image(static_cast<size_t>(kWidth) * kHeight);
  std::vector<_VEKZPIXEL48> copy(image.size());
  const double pixels = static_cast<double>(kWidth) * kHeight;

  auto develop = [&](bool detect) {
    VekEISDevelopDemosaicBL stage;
    if (stage.SetSrc(&source) != 0) return false;
    const _VEKZPIXEL48 mark{65535, 65535, 65535};
    if (detect) stage.SetSaturateDetect(&mark, 0.999);
    if (stage.OpenSequentialRead(nullptr, nullptr) != 0) return false;
    bool ok = true;
    for (int32_t y = 0; y < kHeight && ok; ++y)
      ok = stage.GetLine(image.data() + static_cast<size_t>(y) * kWidth) == 0;
    return stage.CloseSequentialRead() == 0 && ok;
  };
  // One whole read of a stage, its lines one after the other in the image buffer.
  auto read = [&](VekEImageServer* stage) {
    if (stage->OpenSequentialRead(nullptr, nullptr) != 0) return false;
    const VekZRect rect = stage->GetImageValidRect();
    bool ok = true;
    for (int32_t y = 0; y < rect.Height() && ok; ++y)
      ok = stage->GetLine(image.data() + static_cast<size_t>(y) * rect.Width()) == 0;
    return stage->CloseSequentialRead() == 0 && ok;
  };
  auto simple = [&](auto* stage) {
    if (stage->SetSrc(&source) != 0) return false;
    return read(stage);
  };
  const double plain = BilinearBest([&] { return develop(false); });
  const double detect = BilinearBest([&] { return develop(true); });
  const struct {
    const char* name;
    double seconds;
  } simples[] = {
      {"no interpolation", BilinearBest([&] {
         VekEISDevelopDemosaic0 stage;
         return simple(&stage);
       })},
      {"nearest neighbour", BilinearBest([&] {
         VekEISDevelopDemosaicNN stage;
         return simple(&stage);
       })},
      {"half-size bilinear", BilinearBest([&] {
         VekEISDevelopDemosaicHalfBL stage;
         return simple(&stage);
       })},
  };
  // The BV10 pair: the preprocess feeding the main stage, its BV1x lines into one line buffer.
  std::vector<_VEKEBV1xPIXEL> bv1xLine(kWidth);
  const double bv10 = BilinearBest([&] {
    VekEISDevelopDemosaicBV10Preprocess pre;
    VekEISDevelopDemosaicBV10 main;
    if (pre.SetSrc(&source) != 0 || main.SetSrc(&pre) != 0) return false;
    if (main.OpenSequentialRead(nullptr, nullptr) != 0) return false;
    bool ok = true;
    for (int32_t y = 0; y < kHeight && ok; ++y) ok = main.GetLine(bv1xLine.data()) == 0;
    return main.CloseSequentialRead() == 0 && ok;
  });
  const double anchor = BilinearBest([&] {
    std::memcpy(copy.data(), image.data(), image.size() * sizeof(_VEKZPIXEL48));
    return copy[12345].g != 0xFFFF || true;
  });
  // dcraw on the same mosaic (red at the top left), from a file in a private folder.
  const double dcraw = demosaicbench::DcrawSeconds(source, "-q 0 -o 0 -4 -T");
  bool failed = plain <= 0 || detect <= 0 || bv10 <= 0;
  for (const auto& stage : simples) failed = failed || stage.seconds <= 0;
  if (failed) {
    std::printf("simple demosaics: a read failed\n");
    return 1;
  }
  std::printf("bilinear demosaic, 24 Mpixel 12-bit mosaic from memory (best of %d):\n", demosaicbench::kRuns);
  std::printf("  plain      %8.1f Mpixel/s  %.3f s  ratio to memcpy of the output %.3f\n", pixels / plain / 1e6, plain,
              anchor / plain);
  std::printf("  detection  %8.1f Mpixel/s  %.3f s  ratio to memcpy of the output %.3f\n", pixels / detect / 1e6,
              detect, anchor / detect);
  for (const auto& stage : simples)
    std::printf("  %-19s %8.1f Mpixel/s  %.3f s\n", stage.name, pixels / stage.seconds / 1e6, stage.seconds);
  std::printf("  %-19s %8.1f Mpixel/s  %.3f s\n", "BV10 pair", pixels / bv10 / 1e6, bv10);
  std::printf("  memcpy     %8.1f Mpixel/s  %.3f s  (anchor)\n", pixels / anchor / 1e6, anchor);
  if (dcraw > 0) {
    std::printf("  dcraw -q 0 -o 0 -4 -T on the same mosaic as a DNG: %.3f s wall (anchor)\n", dcraw);
    std::printf("  bilinear stage alone / dcraw wall time: %.3f (plain), %.3f (detection)\n", plain / dcraw, detect / dcraw);
    for (const auto& stage : simples)
      std::printf("  dcraw wall time / %s alone: %.2fx (goal at least 4x)\n", stage.name, dcraw / stage.seconds);
    std::printf("  dcraw wall time / BV10 pair alone: %.2fx (goal at least 1.5x)\n", dcraw / bv10);
  } else {
    std::printf("  dcraw not measured (not installed: Debian package dcraw, or the run failed)\n");
  }
  std::printf("  goal: the chain DNG file -> bilinear -> 16-bit TIFF at most 0.5x dcraw's wall time; the stage\n"
              "        alone is measured here, the chain waits for the DNG input\n");
  return 0;
}
