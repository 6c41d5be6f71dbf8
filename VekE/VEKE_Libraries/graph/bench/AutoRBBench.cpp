// The automatic red/blue shift search with its own choice of the sample tile (CalcAutoRBArea)
// on a generated 24-megapixel CFA DNG (6000 x 4000, 12 bits, soft-edged checkers whose red and
// blue planes are displaced as linear factors 0.40 and -0.30 put back): the file opened by a
// manager and the whole search run (two developments for the choice, then about ten trial
// developments of one tile), against `dcraw -q 0 -T -c` developing the same DNG with its
// output thrown away, timed in the same run. Goal: at
// most 1 x dcraw's wall time. The raw side's stages whose classes are not linked yet pass
// their lines through. Machines are shared and noisy: compare ratios, best of a few runs.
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
#include "VekZStorageMemory.h"

namespace {

constexpr int32_t kAutoRBW = 6000, kAutoRBH = 4000;
constexpr int kAutoRBRuns = 3;
constexpr double kAutoRBGoal = 1.0;

// Checkers of period 160: a full correction moves a corner tile by about 26 pixels, less than
// half a period, so the spread has one minimum over the factors searched.
double AutoRBScene(double x, double y) {
  const double s = std::sin(2.0 * M_PI * x / 160.0) * std::sin(2.0 * M_PI * y / 160.0);
  return 500.0 + 2800.0 * (0.5 + 0.5 * std::tanh(4.0 * s));
}

// The plane value at photosite q that the correction with factor f (hundredths) puts back.
double AutoRBDisplaced(double qx, double qy, double f) {
  const double cx = kAutoRBW / 2.0, cy = kAutoRBH / 2.0, half = std::hypot(cx, cy);
  double px = qx, py = qy;
  for (int i = 0; i < 6; ++i) {
    const double k = 1.0 + 0.0001 * f * std::hypot(px - cx, py - cy) / half;
    px = cx + (qx - cx) / k;
    py = cy + (qy - cy) / k;
  }
  return AutoRBScene(px, py);
}

std::vector<uint8_t> AutoRBDng() {
  std::vector<uint16_t> samples(static_cast<size_t>(kAutoRBW) * kAutoRBH);
  for (int32_t y = 0; y < kAutoRBH; ++y)
    for (int32_t x = 0; x < kAutoRBW; ++x) {
      const int32_t site = ((y & 1) << 1) | (x & 1);
      const double v = site == 0 ? AutoRBDisplaced(x, y, 40) : site == 3 ? AutoRBDisplaced(x, y, -30) : AutoRBScene(x, y);
      samples[static_cast<size_t>(y) * kAutoRBW + x] = static_cast<uint16_t>(std::lround(v));
    }
  return SyntheticBayerDng(samples, kAutoRBW, kAutoRBH, 0);
}

// One run: the file opened, the search run (planted: 0.40, -0.30); its factors into red and blue.
bool AutoRBRun(std::vector<unsigned char>& bytes, double* red, double* blue) {
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  VekEDevelopISManager manager;
  manager.DisableMultiThread();
  VekYPathSpecA path;
  path.Set("/bench/scene.dng");
  if (manager.Open(&path, &storage, 0) != 0) return false;
  VekBRawReadParam param = manager.m_RawReadParam;
  param.m_DevelopMethod = static_cast<VekBRawReadParam::_DEVELOP_METHOD>(0);
  param.m_DCMethod = static_cast<VekBRawReadParam::_DC_METHOD>(0);
  param.m_SharpMethod = VekBRawReadParam::SHARP_OFF;
  if (manager.CalcAutoRBArea(&param, 1) != 0) return false;
  param.GetRBAberration(nullptr, nullptr, nullptr, nullptr, red, blue);
  return true;
}

}  // namespace

int main() {
  int rc = 0;
  serverbench::DngBenchFolder folder;
  if (!folder.Open("/tmp/veke-auto-rb-bench-XXXXXX", AutoRBDng(), static_cast<size_t>(kAutoRBW) * kAutoRBH * 8))
    return 1;
  const std::string& dng = folder.Dng();
  std::vector<unsigned char>& bytes = folder.Bytes();
  {
    RegisterGraphStandIns();
    double red = 9, blue = 9;
    const double tOurs = serverbench::BestOfChecked(kAutoRBRuns, [&] { return AutoRBRun(bytes, &red, &blue); });
    const bool haveDcraw = std::system("command -v dcraw >/dev/null 2>&1") == 0;
    const double tDcraw = haveDcraw ? serverbench::BestOfChecked(kAutoRBRuns, [&] {
      return std::system(("dcraw -q 0 -T -c '" + dng + "' >/dev/null 2>&1").c_str()) == 0;
    })
                                    : -1.0;
    const double mpix = static_cast<double>(kAutoRBW) * kAutoRBH / 1e6;
    std::printf("Automatic red/blue shift search (CalcAutoRBArea), %d x %d (%.1f Mpixel) CFA DNG, best of %d\n", kAutoRBW,
                kAutoRBH, mpix, kAutoRBRuns);
    if (tOurs < 0) {
      std::printf("  the search failed\n");
      rc = 1;
    } else {
      std::printf("  ours: open and search                %7.3f s  (found red %.2f, blue %.2f)\n", tOurs, red, blue);
      if (tDcraw > 0) {
        std::printf("  dcraw -q 0 -T -c on the same DNG     %7.3f s\n", tDcraw);
        std::printf("  ratio of wall times ours / dcraw     %7.2f (goal <= %.2f)\n", tOurs / tDcraw, kAutoRBGoal);
      } else {
        std::printf("  dcraw absent (Debian package dcraw): no ratio\n");
      }
    }
    ClearGraphStandIns();
  }
  return rc;
}
