// The automatic white balance of the develop manager on a generated 24-megapixel CFA DNG
// (6000 x 4000, 12 bits, neutral surfaces of every lightness under a warm light): the file
// opened by a manager and CalcAutoWhiteBalance run (the statistics scan through the bilinear
// demosaic, then the light-class calculator), against `dcraw -q 0 -a -T -c` developing the same
// DNG with its grey-world white balance and its output thrown away, timed in the same run.
// Goal: at most 0.5 x dcraw's wall time. Machines are shared and noisy: compare ratios, best
// of a few runs.
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CfaDngForTests.h"
#include "DngBenchFolder.h"
#include "GraphTestStandIns.h"
#include "ServerBenchSupport.h"
#include "VekEDevelopISManager.h"
#include "VekYPathSpec.h"
#include "VekZBase.h"
#include "VekZColorCIE.h"
#include "VekZStorageMemory.h"
#include "VekZWBCalc.h"

namespace {

constexpr int32_t kAutoWBW = 6000, kAutoWBH = 4000;
constexpr int kAutoWBRuns = 3;
constexpr double kAutoWBGoal = 0.5;
// The light on the sensor: red and blue of a neutral surface relative to green.
constexpr double kAutoWBRed = 0.8, kAutoWBBlue = 0.45;

std::vector<uint8_t> AutoWBDng() {
  std::vector<uint16_t> samples(static_cast<size_t>(kAutoWBW) * kAutoWBH);
  const double response[3] = {kAutoWBRed, 1.0, kAutoWBBlue};
  for (int32_t y = 0; y < kAutoWBH; ++y)
    for (int32_t x = 0; x < kAutoWBW; ++x) {
      const double v = 0.5 + 0.3 * std::sin(2.0 * M_PI * x / 37.0 + 0.7 * std::sin(2.0 * M_PI * y / 53.0)) *
                                 std::cos(2.0 * M_PI * y / 29.0);
      const int c = (y & 1) + (x & 1);
      samples[static_cast<size_t>(y) * kAutoWBW + x] = static_cast<uint16_t>(std::lround(3500.0 * v * response[c]));
    }
  return SyntheticBayerDng(samples, kAutoWBW, kAutoWBH, 0);
}

// One run: the file opened and the gains found.
bool AutoWBRun(std::vector<unsigned char>& bytes, const VekZObjContainer<VekZWBCalc>& calc, double* red,
               double* blue) {
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  VekEDevelopISManager manager;
  manager.DisableMultiThread();
  VekYPathSpecA path;
  path.Set("/bench/scene.dng");
  int16_t st = manager.Open(&path, &storage, 0);
  if (st == 0) {
    manager.SetAutoCalcInfo(calc, _VEKZMATRIX3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, _VEKZVECTOR3{0.1, 0.6, 0.3}, 8, 160);
    st = manager.CalcAutoWhiteBalance(red, blue, 0.1, 9.9, 0);
  }
  if (st != 0) std::printf("  status %d\n", st);
  return st == 0;
}

}  // namespace

int main() {
  int rc = 0;
  serverbench::DngBenchFolder folder;
  if (!folder.Open("/tmp/veke-auto-wb-bench-XXXXXX", AutoWBDng(), static_cast<size_t>(kAutoWBW) * kAutoWBH * 8))
    return 1;
  const std::string& dng = folder.Dng();
  std::vector<unsigned char>& bytes = folder.Bytes();
  {
    RegisterGraphStandIns();
    if (VekZBase::Init() != 0) rc = 1;
    // A camera of sRGB primaries balanced at 5000 K by the gains 2.0, 1.5.
    auto* wb = new VekZWBCalc;
    VekZObjContainer<VekZWBCalc> calc(wb);
    if (wb->Init({2.0, 1.5}, 5000, 0, VekZColorCIE::m_V3sRGB, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                 nullptr, nullptr, nullptr) != 0)
      rc = 1;
    double red = 0, blue = 0;
    const double tOurs =
        rc != 0 ? -1.0 : serverbench::BestOfChecked(kAutoWBRuns, [&] { return AutoWBRun(bytes, calc, &red, &blue); });
    const bool haveDcraw = std::system("command -v dcraw >/dev/null 2>&1") == 0;
    const double tDcraw = haveDcraw ? serverbench::BestOfChecked(kAutoWBRuns, [&] {
      return std::system(("dcraw -q 0 -a -T -c '" + dng + "' >/dev/null 2>&1").c_str()) == 0;
    })
                                    : -1.0;
    const double mpix = static_cast<double>(kAutoWBW) * kAutoWBH / 1e6;
    std::printf("Automatic white balance (scan and light classes), %d x %d (%.1f Mpixel) CFA DNG, best of %d\n",
                kAutoWBW, kAutoWBH, mpix, kAutoWBRuns);
    if (tOurs < 0) {
      std::printf("  the white balance failed\n");
      rc = 1;
    } else {
      std::printf("  ours: open, scan and white balance   %7.3f s  (red %.3f, blue %.3f; light %.3f, %.3f)\n", tOurs,
                  red, blue, 1 / kAutoWBRed, 1 / kAutoWBBlue);
      if (tDcraw > 0) {
        std::printf("  dcraw -q 0 -a -T -c on the same DNG  %7.3f s\n", tDcraw);
        std::printf("  ratio of wall times ours / dcraw     %7.2f (goal <= %.2f)\n", tOurs / tDcraw, kAutoWBGoal);
      } else {
        std::printf("  dcraw absent (Debian package dcraw): no ratio\n");
      }
    }
    ClearGraphStandIns();
  }
  return rc;
}
