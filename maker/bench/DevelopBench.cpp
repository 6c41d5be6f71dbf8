// The maker's develop to JPEG against dcraw on the same picture, both timed as the whole
// commands a user runs: `vek-develop in.VRW out.jpg` against `dcraw -q 0 -c in.DNG | cjpeg
// -quality 90 > out.jpg`, on a synthetic raw file of the maker and its camera DNG form
// (tools/fixtures/make_vrw.py: the same samples in both, the DNG's frame the VRW's raw area,
// so that both JPEGs have the same size; a pair of unequal size fails), at 24 and 6 Mpixel, on one
// processor and on two. Prints the best time of each, the peak memory of each command (its
// largest process), the processor time and minor faults of that run, dcraw's time over ours
// beside its goal, and the library's start-up time (in this process) and a tiny file's whole
// develop. The maker's develop does more than dcraw -q 0, so the same command with the bilinear
// demosaic and no sharpening is timed beside it (its ratio printed without a goal).
//
//   maker_develop_bench [rounds [folder]]
//
// With a folder, the generated files are kept there and taken again by the next run (the
// generator needs minutes at 24 Mpixel). TAVRIN_VEK_DEVELOP names another vek-develop to
// time (an older build, say); TAVRIN_BENCH_ONLY=ours runs our commands alone.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CommandBench.h"
#include "VekEVelmorLib.h"

namespace {

using commandbench::BenchCommand;
using commandbench::BenchKeepBest;
using commandbench::BenchProcessors;
using commandbench::BenchProcessorsOrWarn;
using commandbench::BenchRun;

bool BenchGenerate(const std::string& out, int width, int height, const char* extra) {
  const std::string command = "/usr/bin/python3 -S '" + std::string(TAVRIN_SOURCE_DIR) +
                              "/tools/fixtures/make_vrw.py' --pattern smooth --drop 0x0400,0x0401 --width " +
                              std::to_string(width) + " --height " + std::to_string(height) + " " + extra + " --out '" +
                              out + "' >/dev/null";
  return std::system(command.c_str()) == 0;
}

// The width and height of a JPEG file, from djpeg's PNM header; empty when unknown.
std::string BenchJpegSize(const std::string& file) {
  FILE* pipe = popen(("djpeg -pnm '" + file + "' 2>/dev/null | head -c 32").c_str(), "r");
  if (pipe == nullptr) return "";
  char magic[8] = {};
  int width = 0, height = 0;
  const bool read = std::fscanf(pipe, "%7s %d %d", magic, &width, &height) == 3;
  pclose(pipe);
  return read ? std::to_string(width) + " x " + std::to_string(height) : "";
}

// Seconds of initVEKLib in a forked child, or a negative value when it failed.
double BenchStartInChild() {
  int fds[2];
  if (pipe(fds) != 0) return -1.0;
  const pid_t child = fork();
  if (child < 0) return -1.0;
  if (child == 0) {
    close(fds[0]);
    const auto t0 = std::chrono::steady_clock::now();
    const bool started = initVEKLib() == 1;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (started) finalizeVEKLib();
    if (!started) seconds = -1.0;
    const ssize_t wrote = write(fds[1], &seconds, sizeof seconds);
    _exit(wrote == static_cast<ssize_t>(sizeof seconds) ? 0 : 1);
  }
  close(fds[1]);
  double seconds = -1.0;
  if (read(fds[0], &seconds, sizeof seconds) != static_cast<ssize_t>(sizeof seconds)) seconds = -1.0;
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return seconds;
}

// One command's best run: time, processor time, minor faults, peak memory and the picture's
// size, which goes to size (empty when unknown); false when it failed.
bool BenchReport(const char* name, const BenchRun& run, const std::string& out, std::string* size) {
  if (run.seconds < 0) {
    std::printf("  %s failed\n", name);
    return false;
  }
  *size = BenchJpegSize(out);
  std::printf("  %-38s %7.3f s (processors %6.3f s, %6ld minor faults), peak %5.0f MB, %s\n", name, run.seconds,
              run.cpuSeconds, run.minorFaults, run.peakKiB / 1024.0, size->c_str());
  return true;
}

struct BenchCase {
  int width, height, processors;
  double goal;  // dcraw's time over ours, at least
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc >= 2 ? std::atoi(argv[1]) : 3;
  if (rounds < 1) {
    std::fputs("usage: maker_develop_bench [rounds [folder]]\n", stderr);
    return 2;
  }
  const std::string kept = argc >= 3 ? argv[2] : "";
  const char* only = std::getenv("TAVRIN_BENCH_ONLY");
  const bool anchors = only == nullptr || std::string(only) != "ours";
  if (anchors && std::system("command -v dcraw >/dev/null && command -v cjpeg >/dev/null && command -v djpeg "
                             ">/dev/null") != 0) {
    std::fputs("dcraw, cjpeg or djpeg is absent (Debian packages dcraw and libjpeg-turbo-progs)\n", stderr);
    return 1;
  }
  char pattern[] = "/tmp/tavrin-develop-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  const std::string files = kept.empty() ? folder : kept;
  std::error_code ec;
  if (!kept.empty()) std::filesystem::create_directories(kept, ec);
  // The library's work folders of the commands and of this process go there too.
  setenv("HOME", folder.c_str(), 1);
  unsetenv("XDG_CACHE_HOME");
  const char* other = std::getenv("TAVRIN_VEK_DEVELOP");
  const std::string develop = other != nullptr && *other != '\0' ? other : TAVRIN_VEK_DEVELOP;
  int rc = 0;

  // The library's start-up, each in a fresh process (a child that has not started it yet),
  // best of the rounds.
  double start = -1.0;
  for (int round = 0; round < rounds && rc == 0; ++round) {
    const double seconds = BenchStartInChild();
    if (seconds < 0) {
      std::fputs("the library did not start\n", stderr);
      rc = 1;
    } else if (start < 0 || seconds < start) {
      start = seconds;
    }
  }
  if (start >= 0) std::printf("library start (initVEKLib)          %7.3f s   (goal < 0.1)\n", start);

  // A tiny file developed whole: mostly the command's own start.
  const std::string tiny = folder + "/tiny.VRW";
  if (BenchGenerate(tiny, 64, 48, "")) {
    BenchRun best;
    for (int round = 0; round < rounds; ++round)
      BenchKeepBest(best, BenchCommand("'" + develop + "' '" + tiny + "' '" + folder + "/tiny.jpg'",
                                       BenchProcessors(1)));
    std::printf("64 x 48 develop, whole command       %7.3f s (processors %6.3f s, %6ld minor faults), peak %5.0f MB\n",
                best.seconds, best.cpuSeconds, best.minorFaults, best.peakKiB / 1024.0);
  } else {
    std::fputs("the generator failed (it needs /usr/bin/python3 and cjpeg)\n", stderr);
    rc = 1;
  }

  const BenchCase cases[] = {{6000, 4000, 1, 1.5}, {6000, 4000, 2, 2.5}, {3000, 2000, 1, 1.0}, {3000, 2000, 2, 1.0}};
  std::string made;
  for (const BenchCase& c : cases) {
    if (rc != 0) break;
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const std::string vrw = files + "/" + size + ".VRW", dng = files + "/" + size + "-area.DNG";
    if (made != size && !(std::filesystem::exists(vrw) && std::filesystem::exists(dng))) {
      std::printf("generating a %d x %d raw file and its DNG form...\n", c.width, c.height);
      std::fflush(stdout);
      if (!BenchGenerate(vrw, c.width, c.height, "") || !BenchGenerate(dng, c.width, c.height, "--dng private --dng-area")) {
        std::fputs("the generator failed (it needs /usr/bin/python3 and cjpeg)\n", stderr);
        rc = 1;
        break;
      }
      made = size;
    }
    const cpu_set_t processors = BenchProcessorsOrWarn(c.processors);
    if (CPU_COUNT(&processors) == 0) {
      rc = 1;
      break;
    }
    const std::string oursOut = folder + "/ours.jpg", dcrawOut = folder + "/dcraw.jpg";
    const std::string ours = "'" + develop + "' --quality 90 '" + vrw + "' '" + oursOut + "'";
    const std::string dcraw = "dcraw -q 0 -c '" + dng + "' | cjpeg -quality 90 > '" + dcrawOut + "'";
    // The maker's develop does more than dcraw -q 0 (a high-quality demosaic with its noise
    // reduction, chroma noise reduction, sharpening): the develop with the bilinear demosaic
    // and no sharpening, dcraw's stages, is timed beside it.
    const std::string plainOut = folder + "/plain.jpg";
    const std::string plain =
        "'" + develop + "' --quality 90 --param method=0 --param sharp=0 '" + vrw + "' '" + plainOut + "'";
    // They take turns at going first: the second of a pair finds caches taken by the first.
    BenchRun bestOurs, bestDcraw, bestPlain;
    for (int round = 0; round < rounds; ++round) {
      if (anchors && round % 2 == 1) BenchKeepBest(bestDcraw, BenchCommand(dcraw, processors));
      BenchKeepBest(bestOurs, BenchCommand(ours, processors));
      if (anchors) BenchKeepBest(bestPlain, BenchCommand(plain, processors));
      if (anchors && round % 2 == 0) BenchKeepBest(bestDcraw, BenchCommand(dcraw, processors));
    }
    const double mpixel = c.width * static_cast<double>(c.height) / 1e6;
    std::printf("%.0f Mpixel to JPEG, %d processor%s, best of %d\n", mpixel, c.processors, c.processors > 1 ? "s" : "",
                rounds);
    std::string oursSize, dcrawSize;
    if (!BenchReport("vek-develop VRW", bestOurs, oursOut, &oursSize)) {
      rc = 1;
      continue;
    }
    if (!anchors) continue;
    if (!BenchReport("dcraw -q 0 -c DNG | cjpeg -quality 90", bestDcraw, dcrawOut, &dcrawSize)) {
      rc = 1;
      continue;
    }
    if (oursSize.empty() || oursSize != dcrawSize) {
      std::printf("  the two JPEGs are not of one size: no ratio\n");
      rc = 1;
      continue;
    }
    std::printf("  %.0f Mpixel %d processor%s: ratio dcraw | cjpeg / ours %.2f   (goal >= %.1f)\n", mpixel,
                c.processors, c.processors > 1 ? "s" : "", bestDcraw.seconds / bestOurs.seconds, c.goal);
    std::string plainSize;
    if (BenchReport("vek-develop VRW, bilinear, no sharpening", bestPlain, plainOut, &plainSize) &&
        plainSize == dcrawSize)
      std::printf("  %.0f Mpixel %d processor%s, dcraw's stages: dcraw | cjpeg / ours %.2f\n", mpixel, c.processors,
                  c.processors > 1 ? "s" : "", bestDcraw.seconds / bestPlain.seconds);
  }
  std::filesystem::remove_all(folder, ec);
  return rc;
}
