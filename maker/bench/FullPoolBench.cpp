// The maker's develop into a resident pool full of dirty pages against the same develop into
// an empty pool, in one process, on a synthetic raw file of the maker
// (tools/fixtures/make_vrw.py). The pool may grow to a fixed size that holds one developed
// image but not two. The full case develops the file once more while the first
// image is still held: every frame the develop takes is one of that image's dirty pages,
// written back first. Prints the best time of each and full over empty beside its goal.
//
//   maker_full_pool_bench [rounds [width height]]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "VekEImageServerTccb.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekEVelmorLib.h"
#include "VekXTccbHost.h"
#include "VekYPathSpec.h"
#include "VekZMemVirtual.h"

namespace {

int64_t g_PoolBytes = 0;
int64_t PoolBytes() { return g_PoolBytes; }

std::unique_ptr<VekEImageServerTccb> BenchDevelop(const std::string& file) {
  VekEVelmorDevelopParameter settings;
  VekYPathSpecA path;
  path.Set(file.c_str());
  return std::unique_ptr<VekEImageServerTccb>(VekEVelmor::ReadVRW2(
      &path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr));
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int width = argc > 3 ? std::atoi(argv[2]) : 2400, height = argc > 3 ? std::atoi(argv[3]) : 1800;
  char pattern[] = "/tmp/tavrin-full-pool-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  const std::string file = root + "/bench.VRW";
  const std::string command = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) +
                              "/tools/fixtures/make_vrw.py' --pattern smooth --drop 0x0400,0x0401 --width " +
                              std::to_string(width) + " --height " + std::to_string(height) + " --out '" + file +
                              "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::fputs("the generator failed (it needs /usr/bin/python3 and cjpeg)\n", stderr);
    std::filesystem::remove_all(root);
    return 1;
  }
  // The library's work folder under the temporary folder; a pool that grows to one and a
  // tenth images of 4-byte pixels and no further.
  setenv("HOME", root.c_str(), 1);
  unsetenv("XDG_CACHE_HOME");
  g_PoolBytes = int64_t{width} * height * 4 * 11 / 10;
  VekXTccbHost::SetMemoryQueries(&PoolBytes, &PoolBytes);
  if (initVEKLib() != 1) {
    std::fputs("the library did not start\n", stderr);
    std::filesystem::remove_all(root);
    return 1;
  }
  VekZMemVirtualManager& pool = VekXTccbHost::m_TccbMan.m_VirtualManager;
  VekZMemVirtual* store = VekXTccbHost::m_pTccbSectionDefault->GetStore();
  double empty = 1e30, full = 1e30;
  int64_t written = 0, visits = 0;
  bool failed = false;
  for (int r = 0; r < rounds && !failed; ++r) {
    pool.SetCleanFirst(0);
    auto start = std::chrono::steady_clock::now();
    failed = BenchDevelop(file) == nullptr;
    empty = std::min(empty, Seconds(start));
    std::unique_ptr<VekEImageServerTccb> held = BenchDevelop(file);
    failed = failed || held == nullptr;
    // The state the application leaves the pool in between shots: the search's remembered
    // position at the tail, where a search made outside clean-first mode puts it (the idle
    // policy turns the mode off), and the mode turned on by the access to the held image.
    pool.SetRememberedPosition(pool.GetResidentCount() - 1);
    pool.SetCleanFirst(1);
    const int64_t writtenBefore = store->GetPagesWritten(), visitsBefore = pool.GetVictimVisits();
    start = std::chrono::steady_clock::now();
    failed = failed || BenchDevelop(file) == nullptr;
    full = std::min(full, Seconds(start));
    written = store->GetPagesWritten() - writtenBefore;
    visits = pool.GetVictimVisits() - visitsBefore;
  }
  const uint32_t frames = pool.GetFrameCount();
  finalizeVEKLib();
  VekXTccbHost::SetMemoryQueries(nullptr, nullptr);
  std::filesystem::remove_all(root);
  if (failed) {
    std::fputs("a develop failed\n", stderr);
    return 1;
  }
  std::printf("develop %d x %d into a pool of %u frames: empty pool %.3f s, full of dirty pages %.3f s "
              "(%lld pages written back, %.1f positions searched per page)\n",
              width, height, frames, empty, full, static_cast<long long>(written),
              written > 0 ? static_cast<double>(visits) / static_cast<double>(written) : 0.0);
  std::printf("develop into a full dirty pool against an empty one: ratio %.2f (goal <= 1.2)\n", full / empty);
  return 0;
}
