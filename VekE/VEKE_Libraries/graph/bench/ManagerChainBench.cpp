// The develop manager's whole chain on a generated 24-megapixel VRW file (6000 x 4000, made
// by tools/fixtures/make_vrw.py): develop method 0 (the bilinear demosaic), 32-bit output,
// every line of the chain's end pulled, with the automatic thread presets (two worker
// threads at most), against `dcraw -q 0 -T -c` on the file's DNG form (the same samples,
// the frame the VRW's raw area, the size of our chain's end; Debian dcraw) with its output
// thrown away, so that both develop to pixels and neither
// writes a file; timed in the same run. Goal: at most 0.5 x dcraw's wall time. The raw side's stages whose classes are
// not linked yet pass their lines through. Then the same file with BV15, the combined DC
// configuration (DC 3) and the back end against `dcraw -q 3 -4 -T -c` (goal: at most 1 x its
// wall time). Machines are shared and noisy: compare ratios, best of a few runs.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "GraphTestStandIns.h"
#include "ServerBenchPagedStore.h"
#include "ServerBenchSupport.h"
#include "VekEDevelopISManager.h"
#include "VekYPathSpec.h"
#include "VekZStorageMemory.h"

#ifndef TAVRIN_MANAGER_BENCH_SOURCE_DIR
#define TAVRIN_MANAGER_BENCH_SOURCE_DIR "."
#endif

namespace {

constexpr int32_t kManagerW = 6000, kManagerH = 4000;
constexpr int kManagerRuns = 3;       // best of this many
constexpr double kManagerGoal = 0.5;  // goal: at most this fraction of dcraw's wall time

bool ManagerGenerate(const std::string& out, const std::string& extra) {
  const std::string command = "/usr/bin/python3 -S '" + std::string(TAVRIN_MANAGER_BENCH_SOURCE_DIR) +
                              "/tools/fixtures/make_vrw.py' --out '" + out + "' --width " +
                              std::to_string(kManagerW) + " --height " + std::to_string(kManagerH) + " " + extra +
                              " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// One run: the file opened by a manager, the chain built and every line of its end pulled.
bool ManagerRun(std::vector<unsigned char>& bytes, int32_t method = 0, int32_t dc = 0) {
  VekZStorageMemory storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
  VekEDevelopISManager manager;
  manager.SetMultiThreadAutomatic();
  manager.SetParallelThreadAutomatic();
  manager.SetCache(VekEDevelopISManager::CACHE_OFF, VekEDevelopISManager::CACHE_OFF,
                   VekEDevelopISManager::CACHE_OFF, VekEDevelopISManager::CACHE_OFF);
  VekYPathSpecA path;
  path.Set("/bench/scene.VRW");
  if (manager.Open(&path, &storage, 0) != 0) return false;
  VekBRawReadParam param = manager.m_RawReadParam;
  param.m_DevelopMethod = static_cast<VekBRawReadParam::_DEVELOP_METHOD>(method);
  param.m_DCMethod = static_cast<VekBRawReadParam::_DC_METHOD>(dc);
  param.m_SharpMethod = VekBRawReadParam::SHARP_OFF;
  manager.SetDevelopParam(&param, static_cast<VekEDevelopISManager::_PIXEL_FORMAT>(32), 0, 1);
  if (manager.Modify(manager.m_RawReadParam, 0, 0) != 0) return false;
  VekZObjContainer<VekEImageServer> end(manager.m_spLastIS);
  VekEImageServer* server = end.PeekContents();
  if (!server) return false;
  const VekZRect rect = server->GetImageValidRect();
  const _VEKZRECT r{rect.left, rect.top, rect.right, rect.bottom};
  std::vector<unsigned char> line(static_cast<size_t>(rect.right - rect.left) * 4);
  bool ok = server->OpenSequentialRead(&r, nullptr) == 0;
  for (int32_t y = rect.top; ok && y < rect.bottom; ++y) ok = server->GetLine(line.data()) == 0;
  return server->CloseSequentialRead() == 0 && ok;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/veke-manager-chain-bench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return 1;
  const std::string folder = made;
  const std::string vrw = folder + "/scene.VRW", dng = folder + "/scene.dng";
  int rc = 0;
  if (!ManagerGenerate(vrw, "") || !ManagerGenerate(dng, "--dng exif --dng-area")) {
    std::printf("the generator failed (needs /usr/bin/python3)\n");
    rc = 1;
  }
  std::vector<unsigned char> bytes;
  if (rc == 0) {
    std::ifstream in(vrw, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const bool haveDcraw = std::system("command -v dcraw >/dev/null 2>&1") == 0;
  if (rc == 0) {
    const size_t imageBytes = static_cast<size_t>(kManagerW) * kManagerH * 8;
    const uint32_t frames = static_cast<uint32_t>(2 * imageBytes / 4096) + 8192;
    serverbench::PagedStore paged;
    if (!paged.Open(folder, frames, serverbench::PagedStore::kImageInfo | serverbench::PagedStore::kTiffExif))
      return 1;
    {
      RegisterGraphStandIns();

      const double tOurs = serverbench::BestOfChecked(kManagerRuns, [&] { return ManagerRun(bytes); });
      const double tDcraw = haveDcraw ? serverbench::BestOfChecked(kManagerRuns, [&] {
        return std::system(("dcraw -q 0 -T -c '" + dng + "' >/dev/null 2>&1").c_str()) == 0;
      })
                                      : -1.0;
      const double mpix = static_cast<double>(kManagerW) * kManagerH / 1e6;
      std::printf("Develop manager chain, %d x %d (%.1f Mpixel) VRW, method 0, 32-bit, best of %d\n", kManagerW,
                  kManagerH, mpix, kManagerRuns);
      if (tOurs < 0) {
        std::printf("  our chain failed\n");
        rc = 1;
      } else {
        std::printf("  ours: open, build, lines pulled      %7.3f s  %7.1f Mpixel/s\n", tOurs, mpix / tOurs);
        if (tDcraw > 0) {
          std::printf("  dcraw -q 0 -T -c on the DNG form     %7.3f s  %7.1f Mpixel/s\n", tDcraw, mpix / tDcraw);
          std::printf("  ratio of wall times ours / dcraw     %7.2f (goal <= %.2f)\n", tOurs / tDcraw, kManagerGoal);
        } else {
          std::printf("  dcraw absent (Debian package dcraw): no ratio\n");
        }
      }

      // BV15 with the combined DC configuration and the back end, against dcraw's best
      // interpolation with 16-bit output.
      const double tBV15 = serverbench::BestOfChecked(kManagerRuns, [&] { return ManagerRun(bytes, 200, 3); });
      const double tDcrawQ3 = haveDcraw ? serverbench::BestOfChecked(kManagerRuns, [&] {
        return std::system(("dcraw -q 3 -4 -T -c '" + dng + "' >/dev/null 2>&1").c_str()) == 0;
      })
                                        : -1.0;
      std::printf("Develop manager chain, method 200 (BV15), DC 3, back end, best of %d\n", kManagerRuns);
      if (tBV15 < 0) {
        std::printf("  our chain failed\n");
        rc = 1;
      } else {
        std::printf("  ours: open, build, lines pulled      %7.3f s  %7.1f Mpixel/s\n", tBV15, mpix / tBV15);
        if (tDcrawQ3 > 0) {
          std::printf("  dcraw -q 3 -4 -T -c on the DNG form  %7.3f s  %7.1f Mpixel/s\n", tDcrawQ3, mpix / tDcrawQ3);
          std::printf("  ratio of wall times ours / dcraw     %7.2f (goal <= 1.00)\n", tBV15 / tDcrawQ3);
        }
      }
      ClearGraphStandIns();
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return rc;
}
