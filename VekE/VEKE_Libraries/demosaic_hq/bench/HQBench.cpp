// The BV16, BV17 and BV18 demosaic pairs (preprocess and main stage) alone on the generated
// 24-megapixel scene mosaic served from memory, in Mpixel/s: with the main stage on one thread
// and on two (ODD_EVEN, the manager's default split), beside dcraw developing the same mosaic
// as a CFA DNG (`dcraw -q 3 -o 0 -4 -T`, wall time) in the same run. Prints each pair's speed
// on two threads against dcraw's (goal at least 2x) and the two-thread speed-up (goal at least
// 1.6x). The preprocess alone is timed too: on two threads it runs on the reading thread beside
// the main stage's shares, which bounds the speed-up. Machines are shared and noisy: compare
// ratios, best of a few runs.
//
// Arguments: a pair's name (BV16, BV17, BV18) measures that pair alone; with "profile" after
// it, only five reads with the main stage on one thread and no dcraw (for a profiler); "profile 2"
// the same with the main stage on two threads; with "threads N" after it, only N rounds of a read
// on one thread and a read on two, taking turns (the two-thread speed-up on a busy machine: best
// of each, and the smallest processor times of the one-thread read and of the two-thread reads, per
// thread).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <vector>

#include "DemosaicBenchSupport.h"
#include "VekEISDevelopDemosaicHQ.h"
#include "VekEISDevelopDemosaicHQPreprocess.h"

namespace {

using demosaicbench::kHeight;
using demosaicbench::kWidth;

// One whole read of the chain source -> pre -> main into image; false on any failure.
template <class Pre, class Main>
bool ReadHQPair(VekEImageServer* source, int32_t threads, std::vector<_VEKEBV1xPIXEL>* image, bool fast = true,
                bool bands = true, bool eightSites = true) {
  Pre pre;
  Main main;
  if (!bands) main.m_BandLinesWanted = 1;
  pre.m_bEight = fast;
  main.m_bColumns = fast;
  main.m_bFastSites = fast;
  main.m_bEightSites = eightSites;
  pre.SetParam(150);
  main.SetParam(100, 50);
  main.SetUseThreadNum(threads, nullptr);
  main.SetThreadDivAlgolithm(VekEThread::ODD_EVEN);
  if (pre.SetSrc(source) != 0 || main.SetSrc(&pre) != 0) return false;
  if (main.OpenSequentialRead(nullptr, nullptr) != 0) return false;
  bool ok = true;
  for (int32_t y = 0; y < kHeight && ok; ++y) ok = main.GetLine(image->data() + static_cast<size_t>(y) * kWidth) == 0;
  return main.CloseSequentialRead() == 0 && ok;
}

// One whole read of source -> pre alone; false on any failure.
template <class Pre>
bool ReadPreprocess(VekEImageServer* source, std::vector<_VEKEBV16PPIXEL>* line) {
  Pre pre;
  pre.SetParam(150);
  if (pre.SetSrc(source) != 0 || pre.OpenSequentialRead(nullptr, nullptr) != 0) return false;
  bool ok = true;
  for (int32_t y = 0; y < kHeight && ok; ++y) ok = pre.GetLine(line->data()) == 0;
  return pre.CloseSequentialRead() == 0 && ok;
}

// The calling thread's processor time in seconds.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Rounds of one read on one thread and one on two, taking turns; false when a read fails.
template <class Pre, class Main>
bool MeasureThreads(const char* name, demosaicbench::MosaicSource* source, int32_t rounds,
                    std::vector<_VEKEBV1xPIXEL>* image) {
  double one = 1e30, oneProcessor = 1e30, two = 1e30, reading = 1e30, worker = 1e30;
  for (int32_t k = 0; k < rounds; ++k) {
    const double oneStart = ThreadSeconds();
    auto start = std::chrono::steady_clock::now();
    if (!ReadHQPair<Pre, Main>(source, 1, image)) return false;
    one = std::min(one, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    oneProcessor = std::min(oneProcessor, ThreadSeconds() - oneStart);
    const std::clock_t cpuStart = std::clock();
    const double readingStart = ThreadSeconds();
    start = std::chrono::steady_clock::now();
    if (!ReadHQPair<Pre, Main>(source, 2, image)) return false;
    two = std::min(two, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const double readingTime = ThreadSeconds() - readingStart;
    reading = std::min(reading, readingTime);
    worker = std::min(worker, static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC - readingTime);
  }
  std::printf("  %s pair, best of %d taking turns: 1 thread %.3f s, 2 threads %.3f s, speed-up %.2fx (goal at least"
              " 1.6x); processor time: 1 thread %.3f s, 2 threads: reading thread %.3f s, worker %.3f s\n",
              name, rounds, one, two, one / two, oneProcessor, reading, worker);
  return true;
}

template <class Pre, class Main>
bool MeasurePair(const char* name, demosaicbench::MosaicSource* source, double dcraw,
                 std::vector<_VEKEBV1xPIXEL>* image) {
  const double pixels = static_cast<double>(kWidth) * kHeight;
  const double one = demosaicbench::Best([&] { return ReadHQPair<Pre, Main>(source, 1, image); });
  const double two = demosaicbench::Best([&] { return ReadHQPair<Pre, Main>(source, 2, image); });
  // The processor time of one read on one thread, with the fast forms and with the one-pixel
  // forms only: the work itself, whatever the machine's load.
  auto cpuOf = [&](bool fast, bool eightSites = true) {
    const std::clock_t start = std::clock();
    const bool ok = ReadHQPair<Pre, Main>(source, 1, image, fast, true, eightSites);
    return ok ? static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC : -1.0;
  };
  const double cpu = cpuOf(true), cpuOnePixel = cpuOf(false), cpuOneSite = cpuOf(true, false);
  // Two threads' processor time with lines shared in bands and with each line's columns split.
  // The reading thread's share of it too (the rest is the worker's).
  double cpuBandsReading = 0.0;
  auto cpuTwo = [&](bool bands, double* reading = nullptr) {
    const std::clock_t start = std::clock();
    const double readingStart = ThreadSeconds();
    const bool ok = ReadHQPair<Pre, Main>(source, 2, image, true, bands);
    if (reading != nullptr) *reading = ThreadSeconds() - readingStart;
    return ok ? static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC : -1.0;
  };
  const double cpuBands = cpuTwo(true, &cpuBandsReading), cpuColumns = cpuTwo(false);
  const double columnsWall = demosaicbench::Best([&] { return ReadHQPair<Pre, Main>(source, 2, image, true, false); });
  std::vector<_VEKEBV16PPIXEL> line(static_cast<size_t>(kWidth));
  const double pre = demosaicbench::Best([&] { return ReadPreprocess<Pre>(source, &line); });
  if (one <= 0 || two <= 0 || pre <= 0 || cpu < 0 || cpuOnePixel < 0 || cpuOneSite < 0) {
    std::printf("%s pair: a read failed\n", name);
    return false;
  }
  std::printf("  %s pair, 1 thread  %8.1f Mpixel/s  %.3f s (preprocess alone %.3f s)\n", name, pixels / one / 1e6,
              one, pre);
  std::printf("  %s pair, 1 thread, processor time: %.3f s, one-pixel forms only %.3f s (%.2fx)\n", name, cpu,
              cpuOnePixel, cpuOnePixel / cpu);
  std::printf("  %s pair, 1 thread, processor time with the directional estimates one site at a time: %.3f s (%.2fx)\n",
              name, cpuOneSite, cpuOneSite / cpu);
  std::printf("  %s pair, 2 threads %8.1f Mpixel/s  %.3f s  speed-up %.2fx (goal at least 1.6x)\n", name,
              pixels / two / 1e6, two, one / two);
  std::printf("  %s pair, 2 threads, columns split %.3f s; processor time: bands %.3f s (reading thread %.3f s, worker"
              " %.3f s), columns split %.3f s\n",
              name, columnsWall, cpuBands, cpuBandsReading, cpuBands - cpuBandsReading, cpuColumns);
  if (dcraw > 0)
    std::printf("  %s pair on 2 threads / dcraw -q 3: %.2fx (goal at least 2x)\n", name, dcraw / two);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<_VEKEBV1xPIXEL> image(static_cast<size_t>(kWidth) * kHeight);
  demosaicbench::MosaicSource scene(demosaicbench::MosaicSource::kScene);
  const char* const only = argc > 1 ? argv[1] : nullptr;
  auto wanted = [&](const char* name) { return only == nullptr || std::strcmp(only, name) == 0; };
  if (argc > 2 && std::strcmp(argv[2], "profile") == 0) {
    const int32_t threads = argc > 3 && std::strcmp(argv[3], "2") == 0 ? 2 : 1;
    bool ok = true;
    for (int32_t k = 0; k < 5 && ok; ++k) {
      if (wanted("BV16"))
        ok = ReadHQPair<VekEISDevelopDemosaicBV16Preprocess, VekEISDevelopDemosaicBV16>(&scene, threads, &image);
      if (wanted("BV17"))
        ok = ok && ReadHQPair<VekEISDevelopDemosaicBV17Preprocess, VekEISDevelopDemosaicBV17>(&scene, threads, &image);
      if (wanted("BV18"))
        ok = ok && ReadHQPair<VekEISDevelopDemosaicBV18Preprocess, VekEISDevelopDemosaicBV18>(&scene, threads, &image);
    }
    return ok ? 0 : 1;
  }
  if (argc > 3 && std::strcmp(argv[2], "threads") == 0) {
    const int32_t rounds = std::max(1, std::atoi(argv[3]));
    bool ok = true;
    if (wanted("BV16"))
      ok = MeasureThreads<VekEISDevelopDemosaicBV16Preprocess, VekEISDevelopDemosaicBV16>("BV16", &scene, rounds, &image);
    if (wanted("BV17"))
      ok = MeasureThreads<VekEISDevelopDemosaicBV17Preprocess, VekEISDevelopDemosaicBV17>("BV17", &scene, rounds,
                                                                                          &image) && ok;
    if (wanted("BV18"))
      ok = MeasureThreads<VekEISDevelopDemosaicBV18Preprocess, VekEISDevelopDemosaicBV18>("BV18", &scene, rounds,
                                                                                          &image) && ok;
    return ok ? 0 : 1;
  }
  const double dcraw = demosaicbench::DcrawSeconds(scene, "-q 3 -o 0 -4 -T");
  std::printf("High-quality demosaic pairs, 24 Mpixel 12-bit scene mosaic from memory (best of %d):\n",
              demosaicbench::kRuns);
  if (dcraw > 0) {
    std::printf("  dcraw -q 3 -o 0 -4 -T on the same mosaic as a DNG: %.3f s wall (anchor), %.1f Mpixel/s\n", dcraw,
                static_cast<double>(kWidth) * kHeight / dcraw / 1e6);
  } else {
    std::printf("  dcraw not measured (not installed: Debian package dcraw, or the run failed)\n");
  }
  bool ok = true;
  if (wanted("BV16"))
    ok = MeasurePair<VekEISDevelopDemosaicBV16Preprocess, VekEISDevelopDemosaicBV16>("BV16", &scene, dcraw, &image);
  if (wanted("BV17"))
    ok = MeasurePair<VekEISDevelopDemosaicBV17Preprocess, VekEISDevelopDemosaicBV17>("BV17", &scene, dcraw, &image) &&
         ok;
  if (wanted("BV18"))
    ok = MeasurePair<VekEISDevelopDemosaicBV18Preprocess, VekEISDevelopDemosaicBV18>("BV18", &scene, dcraw, &image) &&
         ok;
  return ok ? 0 : 1;
}
