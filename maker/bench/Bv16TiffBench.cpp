// A camera DNG developed through BV16 and its back end to a 16-bit TIFF, both sides timed as
// the whole commands a user runs: `vek-develop --tiff16 in.dng out.tif` (a DNG of no camera the
// library knows develops with the record's defaults: BV16 with the chroma noise reduction)
// against `dcraw -q 3 -4 -T -c in.dng > out.tiff`, on the generated 24-megapixel scene mosaic
// written as a CFA DNG, on one processor and on two. Prints the best time of each, the peak
// memory, processor time and minor faults of each command's best run, and our time over
// dcraw's beside its goal (at most 0.6).
//
//   maker_bv16_tiff_bench [rounds [dng]]
//
// With dng, the generated DNG is written there and kept (to profile either command on it).
// TAVRIN_VEK_DEVELOP names another vek-develop to time (an older build, say).
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CommandBench.h"
#include "DemosaicBenchSupport.h"

namespace {

using commandbench::BenchCommand;
using commandbench::BenchKeepBest;
using commandbench::BenchProcessorsOrWarn;
using commandbench::BenchProcessorsText;
using commandbench::BenchRun;

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The develop chain vek-develop builds for the file, one stage a line; empty when it failed.
std::string ChainTrace(const std::string& develop, const std::string& in, const std::string& out) {
  std::string trace;
  FILE* pipe = popen(("'" + develop + "' --trace --tiff16 '" + in + "' '" + out + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return trace;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) trace.append(buffer, n);
  return pclose(pipe) == 0 ? trace : std::string();
}

// The byte count of a file, or -1.
long long FileBytes(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<long long>(size);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc >= 2 ? std::atoi(argv[1]) : 3;
  if (rounds < 1) {
    std::fputs("usage: maker_bv16_tiff_bench [rounds [dng]]\n", stderr);
    return 2;
  }
  if (std::system("command -v dcraw >/dev/null") != 0) {
    std::fputs("dcraw is absent (Debian package dcraw)\n", stderr);
    return 1;
  }
  char pattern[] = "/tmp/tavrin-bv16-tiff-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  // The library's work folders of the commands go there too.
  setenv("HOME", folder.c_str(), 1);
  unsetenv("XDG_CACHE_HOME");
  const char* other = std::getenv("TAVRIN_VEK_DEVELOP");
  const std::string develop = other != nullptr && *other != '\0' ? other : TAVRIN_VEK_DEVELOP;
  std::error_code ec;
  int rc = 0;

  const std::string dng = argc >= 3 ? argv[2] : folder + "/scene.dng", oursOut = folder + "/ours.tif", dcrawOut = folder + "/dcraw.tiff";
  {
    const demosaicbench::MosaicSource scene(demosaicbench::MosaicSource::kScene);
    if (!WriteFile(dng, SyntheticBayerDng(scene.Samples(), demosaicbench::kWidth, demosaicbench::kHeight))) {
      std::fputs("the DNG could not be written\n", stderr);
      std::filesystem::remove_all(folder, ec);
      return 1;
    }
  }
  // The chain must be the one the goal names: BV16's preprocess and main stage (object types
  // 4280 and 4290, shared by the generations: the record's default is BV16) and the back end.
  const std::string trace = ChainTrace(develop, dng, oursOut);
  for (const char* stage : {"ClassID:4280", "ClassID:4290", "ClassID:4300"})
    if (trace.find(stage) == std::string::npos) {
      std::fprintf(stderr, "the develop chain lacks %s (or the develop failed):\n%s", stage, trace.c_str());
      rc = 1;
    }

  const std::string ours = "'" + develop + "' --tiff16 '" + dng + "' '" + oursOut + "'";
  const std::string dcraw = "dcraw -q 3 -4 -T -c '" + dng + "' > '" + dcrawOut + "'";
  for (int processors = 1; processors <= 2 && rc == 0; ++processors) {
    const cpu_set_t set = BenchProcessorsOrWarn(processors);
    if (CPU_COUNT(&set) == 0) {
      rc = 1;
      break;
    }
    BenchRun bestOurs, bestDcraw;
    // The two take turns at going first: the second of a pair finds caches taken by the first.
    for (int round = 0; round < rounds; ++round) {
      if (round % 2 == 1) BenchKeepBest(bestDcraw, BenchCommand(dcraw, set));
      BenchKeepBest(bestOurs, BenchCommand(ours, set));
      if (round % 2 == 0) BenchKeepBest(bestDcraw, BenchCommand(dcraw, set));
    }
    std::printf("24 Mpixel CFA DNG to a 16-bit TIFF, %d processor%s (%s), best of %d\n", processors,
                processors > 1 ? "s" : "", BenchProcessorsText(set).c_str(), rounds);
    if (bestOurs.seconds < 0 || bestDcraw.seconds < 0) {
      std::printf("  %s failed\n", bestOurs.seconds < 0 ? "vek-develop" : "dcraw");
      rc = 1;
      break;
    }
    std::printf("  %-30s %7.3f s (processors %6.3f s, %6ld minor faults), peak %5.0f MB, %lld bytes\n",
                "vek-develop --tiff16 (BV16)", bestOurs.seconds, bestOurs.cpuSeconds, bestOurs.minorFaults,
                bestOurs.peakKiB / 1024.0, FileBytes(oursOut));
    std::printf("  %-30s %7.3f s (processors %6.3f s, %6ld minor faults), peak %5.0f MB, %lld bytes\n",
                "dcraw -q 3 -4 -T", bestDcraw.seconds, bestDcraw.cpuSeconds, bestDcraw.minorFaults,
                bestDcraw.peakKiB / 1024.0, FileBytes(dcrawOut));
    std::printf("  %d processor%s: ours / dcraw -q 3 -4 -T %.2f   (goal <= 0.6)\n", processors,
                processors > 1 ? "s" : "", bestOurs.seconds / bestDcraw.seconds);
  }
  std::filesystem::remove_all(folder, ec);
  return rc;
}
