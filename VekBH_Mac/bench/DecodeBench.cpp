// Decoding throughput against libjpeg-turbo through its 6b interface, measured in the same
// run on the same input: a 6000 x 4000 noisy plasma picture, cjpeg -quality 90 -sample 2x2,
// baseline and progressive, decoded from memory. libjpeg-turbo runs as is (SIMD) and in a
// child process with JSIMD_FORCENONE=1 (its scalar path). Five rounds take one sample of at
// least 0.4 s of every case each; the median is printed as output MB/s (3 bytes a pixel),
// with the ratios. The tiled decode's sample follows the line decode's in each round, and
// its goal's ratio is the median of the rounds' ratios. The two are not the same memory
// traffic: the line decoder hands out its lines into one reused row (3 bytes a pixel, held in
// the cache), the tiled decode writes 4 bytes a pixel into 96 MB of tiles.
// Goals: the baseline full-size decode at >= 1.0x the scalar path and >= 0.5x the SIMD path;
// the reduced decodes (1/2, 1/4, 1/8, libjpeg-turbo's scaled transforms as the anchor) at
// >= 1.0x the scalar path; the full-size decode into a tiled buffer at the line decoder's speed
// (ratio to it >= 1.0).
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "VekBHJImageWriter.h"
#include "VekBHJpegReadStorage.h"
#include "VekZFile.h"
#include "VekZMemVirtual.h"
#include "VekZStorageMemory.h"
#include "VekZTccb.h"
#include "VekZTccbSection.h"
#include "TestFiles.h"

namespace {

constexpr int32_t kWidth = 6000, kHeight = 4000;

// One sample in MB/s: the decode repeated for at least 0.4 s; 0 when it fails.
double Measure(const std::function<bool()>& decode, double megabytes) {
  int n = 0;
  const auto start = std::chrono::steady_clock::now();
  double seconds = 0;
  do {
    if (!decode()) return 0;
    ++n;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (seconds < 0.4);
  return megabytes * n / seconds;
}

struct BenchJpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void BenchJpegExit(j_common_ptr c) { longjmp(reinterpret_cast<BenchJpegError*>(c->err)->jump, 1); }

// libjpeg-turbo: islow, BGR out; fancy upsampling as asked; scale 1/denom.
bool AnchorDecode(const std::vector<uint8_t>& jpeg, bool fancy, int denom, std::vector<uint8_t>& row) {
  jpeg_decompress_struct d;
  BenchJpegError err;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = BenchJpegExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&d, TRUE);
  d.dct_method = JDCT_ISLOW;
  d.out_color_space = JCS_EXT_BGR;
  d.do_fancy_upsampling = fancy ? TRUE : FALSE;
  d.scale_num = 1;
  d.scale_denom = static_cast<unsigned int>(denom);
  jpeg_start_decompress(&d);
  row.resize(static_cast<size_t>(d.output_width) * 3);
  JSAMPROW rows[1] = {row.data()};
  while (d.output_scanline < d.output_height) jpeg_read_scanlines(&d, rows, 1);
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

bool OursLines(const std::vector<uint8_t>& jpeg, bool smooth, std::vector<uint8_t>& row) {
  VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  VekBHJpegReadStorage decoder;
  VEKBHJIMAGEINFO info;
  if (!decoder.Open(&storage, 1) || !decoder.GetImageInfo(&info, false)) return false;
  decoder.Rewind();
  decoder.SetSmoothing(smooth);
  VekBHJDIBWriter writer(&info);
  decoder.SetImageWriter(&writer);
  row.resize(static_cast<size_t>(info.width) * 3);
  for (int32_t y = 0; y < info.height; ++y) {
    if (!decoder.LRead(row.data())) return false;
  }
  return true;
}

bool OursReduced(const std::vector<uint8_t>& jpeg, int32_t reduction, std::vector<uint8_t>& row) {
  VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  VekBHJpegReadStorage decoder;
  VEKBHJIMAGEINFO info;
  if (!decoder.Open(&storage, reduction) || !decoder.GetImageInfo(&info, false)) return false;
  row.resize(static_cast<size_t>(info.outputWidth) * 3 + 16);
  for (int32_t y = 0; y < info.outputHeight; ++y) {
    if (!decoder.LRead(row.data())) return false;
  }
  return true;
}

// The fast path at full size into a tiled buffer of the section; former: its blocks through
// the former calls (the decoder's m_leanBlocks off).
bool OursTiles(const std::vector<uint8_t>& jpeg, VekZTccbSection& section, bool former = false) {
  VekZTccb* t = section.CreateTccb(4, nullptr, 0, -1, 1, nullptr);
  VekZStorageMemBrowse storage(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  VekBHJpegReadStorage decoder;
  decoder.m_leanBlocks = !former;
  const bool ok = t && decoder.Open(&storage, 1) && decoder.Decompress2(8, nullptr, t, 1, false);
  if (t) section.DisposeTccb(t);
  return ok;
}

// The reduced cases: their names (one word: the child process prints them) and output sizes
// in MB (3 bytes a pixel).
std::string ReducedName(int32_t reduction) { return reduction == 2 ? "half" : reduction == 4 ? "quarter" : "eighth"; }
double ReducedMB(int32_t reduction) { return double(kWidth / reduction) * double(kHeight / reduction) * 3 / 1e6; }

// The anchor cases, keyed by name; in the child (scalar) process too.
std::map<std::string, double> AnchorRun(const std::vector<uint8_t>& baseline, const std::vector<uint8_t>& progressive) {
  const double full = kWidth * double{kHeight} * 3 / 1e6;
  std::vector<uint8_t> row;
  std::map<std::string, double> r;
  r["baseline"] = Measure([&] { return AnchorDecode(baseline, false, 1, row); }, full);
  r["fancy"] = Measure([&] { return AnchorDecode(baseline, true, 1, row); }, full);
  r["progressive"] = Measure([&] { return AnchorDecode(progressive, false, 1, row); }, full);
  for (int32_t reduction : {2, 4, 8}) {
    r[ReducedName(reduction)] = Measure([&] { return AnchorDecode(baseline, false, reduction, row); }, ReducedMB(reduction));
  }
  return r;
}

// A page store in a folder of its own under /tmp for the tiled decodes, removed with it.
class TileStore {
 public:
  TileStore() {
    if (!mkdtemp(m_folder)) return;
    m_made = true;
    m_manager.Init(4096, 40000, nullptr);
    m_store = m_manager.Create(40000, VekZFileSpecify((std::string(m_folder) + "/Store.tmp").c_str()), nullptr, 1024,
                               1 << 20);
  }
  ~TileStore() {
    m_manager.End();
    std::error_code ec;
    if (m_made) std::filesystem::remove_all(m_folder, ec);
  }
  VekZMemVirtual* Get() const { return m_store; }

 private:
  char m_folder[32] = "/tmp/vekbh-profile-XXXXXX";
  bool m_made = false;
  VekZMemVirtualManager m_manager;
  VekZMemVirtual* m_store = nullptr;
};

// Turns of the line decode, the tiled decode and the tiled decode's former form, one decode
// of each a turn in a changing order, so that a busy machine's load falls on all three
// alike: the median of each and of the per-turn ratios.
int Turns(const std::vector<uint8_t>& jpeg, int turns) {
  TileStore store;
  if (!store.Get()) return 1;
  VekZTccbSection section(store.Get());
  std::vector<uint8_t> row;
  const std::function<bool()> forms[3] = {[&] { return OursLines(jpeg, false, row); },
                                          [&] { return OursTiles(jpeg, section); },
                                          [&] { return OursTiles(jpeg, section, true); }};
  // One decode of each first: the store's pages are touched once before any is timed.
  for (const auto& form : forms) {
    if (!form()) return 1;
  }
  std::vector<double> times[3], tilesToLines, formerToTiles;
  for (int turn = 0; turn < turns; ++turn) {
    double t[3];
    for (int i = 0; i < 3; ++i) {
      const int f = (turn + i) % 3;
      const auto start = std::chrono::steady_clock::now();
      if (!forms[f]()) return 1;
      t[f] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      times[f].push_back(t[f]);
    }
    tilesToLines.push_back(t[0] / t[1]);
    formerToTiles.push_back(t[2] / t[1]);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("%d turns: lines %.1f ms, tiles %.1f ms, tiles former %.1f ms (medians)\n", turns,
              1e3 * median(times[0]), 1e3 * median(times[1]), 1e3 * median(times[2]));
  std::printf("tiles against the line decoder %.3fx, tiles against their former form %.3fx (medians of the turns)\n",
              median(tilesToLines), median(formerToTiles));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Turns of the line decode and both tiled forms on a given file (15 turns unless given).
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--turns") {
    const int turns = argc == 4 ? std::max(1, std::atoi(argv[3])) : 15;
    return Turns(tavrintest::ReadFileBytes(argv[2]), turns);
  }
  // For a profiler: our baseline line decode of a given file, at full size or reduced by the
  // factor given (--profile-tiles: the full-size decode into a tiled buffer in a store under
  // /tmp), repeated for about 5 s.
  if ((argc == 3 || argc == 4) && (std::string(argv[1]) == "--profile" || std::string(argv[1]) == "--profile-tiles")) {
    const bool tiled = std::string(argv[1]) == "--profile-tiles";
    const std::vector<uint8_t> jpeg = tavrintest::ReadFileBytes(argv[2]);
    const int32_t reduction = argc == 4 ? std::atoi(argv[3]) : 1;
    std::vector<uint8_t> row;
    TileStore store;
    if (!store.Get()) return 1;
    int n = 0;
    {
      VekZTccbSection section(store.Get());
      const auto start = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        const bool ok = tiled ? OursTiles(jpeg, section)
                              : reduction > 1 ? OursReduced(jpeg, reduction, row) : OursLines(jpeg, false, row);
        if (!ok) return 1;
        ++n;
      }
    }
    std::printf("%d decodes\n", n);
    return 0;
  }
  char pattern[] = "/tmp/vekbh-bench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) return 1;
  const std::string dir = made;
  std::string baselinePath = dir + "/baseline.jpg", progressivePath = dir + "/progressive.jpg";
  const bool child = argc == 4 && std::string(argv[1]) == "--anchor";
  if (child) {
    baselinePath = argv[2];
    progressivePath = argv[3];
  } else {
    const std::string ppm = dir + "/picture.ppm";
    std::printf("making a %d x %d picture...\n", kWidth, kHeight);
    std::fflush(stdout);
    const std::string make = "convert -seed 4 -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                             " plasma:fractal +noise Gaussian -depth 8 ppm:" + ppm + " && cjpeg -quality 90 -sample 2x2 " +
                             ppm + " > " + baselinePath + " && cjpeg -quality 90 -sample 2x2 -progressive " + ppm +
                             " > " + progressivePath;
    if (std::system(make.c_str()) != 0) {
      std::printf("needs convert (imagemagick) and cjpeg (libjpeg-turbo-progs)\n");
      return 1;
    }
  }
  const std::vector<uint8_t> baseline = tavrintest::ReadFileBytes(baselinePath), progressive = tavrintest::ReadFileBytes(progressivePath);
  if (child) {
    for (const auto& [name, rate] : AnchorRun(baseline, progressive)) std::printf("%s %f\n", name.c_str(), rate);
    // The anchor's files are the parent's; its own folder, made above, stays empty.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
  }
  // Five rounds, each taking one sample of every case: the scalar anchor in a child process,
  // then the SIMD anchor, then ours, so that a machine's changing load falls on all of them
  // alike. The median of the rounds is printed.
  const double full = kWidth * double{kHeight} * 3 / 1e6;
  std::vector<uint8_t> row;
  std::map<std::string, std::vector<double>> scalarRounds, simdRounds, oursRounds;
  std::vector<double> tileRatios;  // each round's tiled rate over its line rate
  VekZMemVirtualManager manager;
  manager.Init(4096, 40000, nullptr);
  VekZMemVirtual* store = manager.Create(40000, VekZFileSpecify((dir + "/Store.tmp").c_str()), nullptr, 1024, 1 << 20);
  if (store) {
    // One tiled decode first, untimed: the pool's pages are touched once (the system's first
    // clearing of them fell on the first round's tiled sample alone).
    VekZTccbSection section(store);
    OursTiles(baseline, section);
  }
  for (int round = 0; round < 5; ++round) {
    const std::string cmd = "JSIMD_FORCENONE=1 '" + std::string(argv[0]) + "' --anchor " + baselinePath + " " + progressivePath;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char name[64];
      double rate;
      while (std::fscanf(p, "%63s %lf", name, &rate) == 2) scalarRounds[name].push_back(rate);
      pclose(p);
    }
    for (const auto& [name, rate] : AnchorRun(baseline, progressive)) simdRounds[name].push_back(rate);
    oursRounds["baseline"].push_back(Measure([&] { return OursLines(baseline, false, row); }, full));
    // The fast path at full size into a tiled buffer (4 bytes a pixel written, rated by the
    // same 3 bytes a pixel) right behind the line decode, so that the pair's ratio sees the
    // same load.
    if (store) {
      VekZTccbSection section(store);
      oursRounds["baseline (fast path, tiles)"].push_back(Measure([&] { return OursTiles(baseline, section); }, full));
      tileRatios.push_back(oursRounds["baseline"].back() > 0
                               ? oursRounds["baseline (fast path, tiles)"].back() / oursRounds["baseline"].back()
                               : 0);
    }
    oursRounds["fancy"].push_back(Measure([&] { return OursLines(baseline, true, row); }, full));
    oursRounds["progressive"].push_back(Measure([&] { return OursLines(progressive, false, row); }, full));
    for (int32_t reduction : {2, 4, 8}) {
      oursRounds[ReducedName(reduction)].push_back(
          Measure([&] { return OursReduced(baseline, reduction, row); }, ReducedMB(reduction)));
    }
  }
  manager.End();
  auto median = [](std::map<std::string, std::vector<double>>& rounds) {
    std::map<std::string, double> m;
    for (auto& [name, rates] : rounds) {
      std::sort(rates.begin(), rates.end());
      m[name] = rates.empty() ? 0 : rates[rates.size() / 2];
    }
    return m;
  };
  const std::map<std::string, double> scalar = median(scalarRounds), simd = median(simdRounds);
  std::map<std::string, double> ours = median(oursRounds);
  std::printf("%-30s %10s %10s %10s %8s %8s\n", "case", "ours MB/s", "SIMD", "scalar", "/SIMD", "/scalar");
  // A goal against the scalar path ends the case's line, so that the ratio stands beside it.
  auto line = [&](const std::string& name, const std::string& anchor, double scalarGoal) {
    const double a = simd.count(anchor) ? simd.at(anchor) : 0, s = scalar.count(anchor) ? scalar.at(anchor) : 0;
    const double o = ours[name];
    std::printf("%-30s %10.1f %10.1f %10.1f %7.2fx %7.2fx", name.c_str(), o, a, s, a > 0 ? o / a : 0, s > 0 ? o / s : 0);
    if (scalarGoal > 0) std::printf("  goal >= %.2fx scalar", scalarGoal);
    std::printf("\n");
  };
  line("baseline", "baseline", 1.0);
  line("baseline (fast path, tiles)", "baseline", 0);
  line("fancy", "fancy", 0);
  line("progressive", "progressive", 0);
  for (int32_t reduction : {2, 4, 8}) line(ReducedName(reduction), ReducedName(reduction), 1.0);
  const double simdBaseline = simd.count("baseline") ? simd.at("baseline") : 0;
  std::printf("baseline against SIMD: %.2fx  goal >= 0.50x\n", simdBaseline > 0 ? ours["baseline"] / simdBaseline : 0);
  std::sort(tileRatios.begin(), tileRatios.end());
  const double tileRatio = tileRatios.empty() ? 0 : tileRatios[tileRatios.size() / 2];
  const double lineRate = ours["baseline"], tileRate = ours["baseline (fast path, tiles)"];
  std::printf("tiles against the line decoder: ratio %.2fx, goal >= 1.00x (the line decoder's speed; the median of "
              "the rounds' ratios, the rounds %.2f to %.2f, the medians' ratio %.2f)\n",
              tileRatio, tileRatios.empty() ? 0 : tileRatios.front(), tileRatios.empty() ? 0 : tileRatios.back(),
              lineRate > 0 ? tileRate / lineRate : 0);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
