// The maker's develop to JPEG against dcraw on the same picture: a synthetic raw file of the
// maker (24 Mpixel by default) and its camera DNG form are developed and written as JPEG on two
// processors; dcraw -q 0 -T and dcraw -q 3 -T develop the DNG in the same run. Prints the
// times and dcraw's time over ours (the goal: above 1 against both).
//
//   maker_develop_bench [width height]
//
// TAVRIN_BENCH_ONLY=vrw (or dng) develops that subject alone and skips dcraw: a profile of one
// path (perf record -g) then holds nothing of the other.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "VekEImageServerTccb.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekEVelmorImageInfo.h"
#include "VekEVelmorLib.h"
#include "VekYPathSpec.h"
#include "tOSXFileSpec.h"

namespace {

double BenchSeconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Keeps the process on two processors: the library's workers then share two.
void BenchTwoProcessors() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
  cpu_set_t two;
  CPU_ZERO(&two);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  sched_setaffinity(0, sizeof two, &two);
}

// Develops the file and writes a JPEG; seconds, or a negative value on failure.
double BenchDevelop(const std::string& in, bool dng, const std::string& folder, const char* name) {
  const auto start = std::chrono::steady_clock::now();
  VekYPathSpecA path;
  path.Set(in.c_str());
  VekEVelmorDevelopParameter settings;
  std::unique_ptr<VekEImageServerTccb> image(
      dng ? VekEVelmor::ReadDNGofVELMOR(&path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0,
                                        nullptr, nullptr)
          : VekEVelmor::ReadVRW2(&path, &settings, 0, 1, VekEImageTypeDefine::PF_32, 1, 0, nullptr, nullptr, 0,
                                 nullptr, nullptr, nullptr));
  if (!image) return -1.0;
  tOSXFileSpec out;
  out.InitializeWithUTF8String(folder.c_str());
  out.SetFileNameUTF8String(name);
  if (VekEVelmor::Write(&out, image.get(), VekEVelmor::WF_JPEG, VekEImageOutputJpeg::QT_VALUE, 90, nullptr, 545,
                        VekEVelmorImageInfo::IQ_TIFF, VekEVelmorImageInfo::IR_FULL) != 0)
    return -1.0;
  return BenchSeconds(start);
}

// dcraw's time on the DNG, or a negative value when it is absent or fails.
double BenchDcraw(const std::string& dng, const char* quality) {
  const auto start = std::chrono::steady_clock::now();
  const std::string command = std::string("dcraw -q ") + quality + " -T -c '" + dng + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return -1.0;
  return BenchSeconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int width = argc >= 3 ? std::atoi(argv[1]) : 6000;
  const int height = argc >= 3 ? std::atoi(argv[2]) : 4000;
  if (width < 16 || height < 16) {
    std::fputs("usage: maker_develop_bench [width height]\n", stderr);
    return 2;
  }
  char pattern[] = "/tmp/tavrin-develop-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  const std::string generate = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) +
                               "/tools/fixtures/make_vrw.py' --pattern smooth --drop 0x0400,0x0401 --width " +
                               std::to_string(width) + " --height " + std::to_string(height);
  const std::string vrw = folder + "/bench.VRW";
  const std::string dng = folder + "/bench.DNG";
  std::printf("generating a %d x %d raw file and its DNG form...\n", width, height);
  std::fflush(stdout);
  if (std::system((generate + " --out '" + vrw + "' >/dev/null").c_str()) != 0 ||
      std::system((generate + " --dng private --out '" + dng + "' >/dev/null").c_str()) != 0) {
    std::fputs("the generator failed (it needs /usr/bin/python3)\n", stderr);
    return 1;
  }
  setenv("HOME", folder.c_str(), 1);
  unsetenv("XDG_CACHE_HOME");
  if (initVEKLib() != 1) {
    std::fputs("the library did not start\n", stderr);
    return 1;
  }
  BenchTwoProcessors();
  // Rounds of all four, each subject's best time kept: the first develop of a process also pays
  // for first touches of the encoder's stores and the page file, and dcraw runs warm after it.
  // The develop that follows dcraw in a round is slower than the one after it (0.1 to 0.5 s:
  // it finds its stores and caches taken by dcraw's run), so the two subjects take turns at
  // going first and each has as many rounds in either place.
  const int rounds = 4;
  double ourVrw = -1.0, ourDng = -1.0, dcraw0 = -1.0, dcraw3 = -1.0;
  const auto keepBest = [](double& best, double seconds) {
    if (seconds >= 0 && (best < 0 || seconds < best)) best = seconds;
  };
  const char* only = std::getenv("TAVRIN_BENCH_ONLY");
  const bool runVrw = only == nullptr || std::string(only) == "vrw";
  const bool runDng = only == nullptr || std::string(only) == "dng";
  for (int round = 0; round < rounds; ++round) {
    const bool dngFirst = round % 2 == 1;
    if (dngFirst && runDng) keepBest(ourDng, BenchDevelop(dng, true, folder, "dng.jpg"));
    if (runVrw) keepBest(ourVrw, BenchDevelop(vrw, false, folder, "vrw.jpg"));
    if (!dngFirst && runDng) keepBest(ourDng, BenchDevelop(dng, true, folder, "dng.jpg"));
    if (only != nullptr) continue;
    keepBest(dcraw0, BenchDcraw(dng, "0"));
    keepBest(dcraw3, BenchDcraw(dng, "3"));
  }
  finalizeVEKLib();

  const double mpixel = static_cast<double>(width) * height / 1e6;
  std::printf("develop to JPEG, %.1f Mpixel, 2 processors, best of %d rounds\n", mpixel, rounds);
  std::printf("  VRW  %8.3f s  %6.2f Mpixel/s\n", ourVrw, ourVrw > 0 ? mpixel / ourVrw : 0.0);
  std::printf("  DNG  %8.3f s  %6.2f Mpixel/s\n", ourDng, ourDng > 0 ? mpixel / ourDng : 0.0);
  const struct {
    const char* name;
    double seconds;
  } anchors[] = {{"dcraw -q 0 -T", dcraw0}, {"dcraw -q 3 -T", dcraw3}};
  for (const auto& a : anchors) {
    if (only != nullptr) continue;
    if (a.seconds < 0) {
      std::printf("  %s: absent or failed on the DNG (Debian package dcraw)\n", a.name);
      continue;
    }
    std::printf("  %s %8.3f s   ratio %s / ours: VRW %.2f, DNG %.2f   (goal > 1)\n", a.name, a.seconds, a.name,
                ourVrw > 0 ? a.seconds / ourVrw : 0.0, ourDng > 0 ? a.seconds / ourDng : 0.0);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return (!runVrw || ourVrw > 0) && (!runDng || ourDng > 0) ? 0 : 1;
}
