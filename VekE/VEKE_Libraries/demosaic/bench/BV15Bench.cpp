// The BV15 demosaic pair (preprocess and main stage) alone on two generated 24-megapixel
// mosaics served from memory, in Mpixel/s: on one thread and with its main stage on two
// threads under each split rule, beside dcraw developing the same mosaic as a CFA DNG
// (`dcraw -q 0 -o 0 -4 -T`, wall time) in the same run. Prints the ratio to dcraw (goal at
// least 1.5x on two threads) and the two-thread speed-up (goal at least 1.6x). The BV10 pair is
// measured in the bilinear benchmark.
// The scene mosaic (gradients, discs, mild noise) is what photographs look like to BV15: most
// sites flat; the noise mosaic is its worst case: no site flat, every one interpolated.
// Machines are shared and noisy: compare ratios, best of a few runs. On a loaded machine the
// wall times follow the load; the one-thread read's processor time (the process's, best of the
// runs) is printed beside them as the steadier measure of the work. These rows take turns: each
// round reads once on one thread and once under each split rule, the best of each kept, so that
// a change of load falls on all of them alike; a row's speed-up is the median of the rounds' own
// (the round's one-thread read over its two-thread read), the best against the best beside it (run one form after the other, the one-thread
// reads first, the three split rules, the same form, showed 1.40x to 1.65x). Each split rule is
// read in the stage's form (each thread on its own columns, m_bOwnRows) and in the former one
// (m_bOwnRows off: the lines as their rows come), in the same turns. On two threads the main
// stage shares whole lines or each thread's own columns whatever the split rule, so the three
// two-thread rows of a form differ only by the machine; each prints the processor time of its fastest run: near twice the wall
// time when the two threads had a processor each, near the wall time when they took turns on
// one (another program busy on the other), which caps the speed-up at 1 whatever the stage does.
// A last row reads with an access region over the whole image, which turns the bands off: the
// two threads share each line's pixels (LEFT_RIGHT), as in a develop with a region.
// An argument "scene" or "noise" measures that mosaic alone; "forms SWITCH [N [LINES]]" compares a
// fast form with its former form, switched off and on in turn in one process (one thread, noise
// mosaic; N rounds, three unless given, the order swapped each round; of the first LINES lines
// when given; a further 2: on two threads, by wall time (the processor times of both threads
// beside them, and each form's medians of the open's wall time and of the reading thread's waits
// for the worker), a round with a read shared with another
// program left out and the rounds' ratios also given apart for the rounds whose reads all found
// the two processors on one cache die and all on two; a further "scene": the scene mosaic);
// "pace N [scene|noise]" takes N rounds of a read on one thread on each of the two processors
// and reads on two (LEFT_RIGHT) in each form, taking turns: the lowest and median processor and
// wall times of each and the medians of the rounds' ratios (MeasurePace); "profile [2 [former]]" five reads of the scene for
// a profiler, on one thread or two (former: m_bOwnRows off);
// "threads N" takes N rounds of a read on one thread and reads on two (LEFT_RIGHT) with the
// lines taken as their rows come (m_bFlowLines, the stage's form) and in bands (the worker
// starting each band as soon as the last is finished, m_bBandsAhead, and without) and as their
// rows come with the window's rows made in place (m_bStreamBandRows off, the former form), and
// each thread on its own columns (m_bOwnRows, the stage's form; the others with it off), taking
// turns on the same mosaic, on each mosaic: the best wall time of each, the speed-ups and the
// round-by-round speed-ups (on a busy machine). A read during which other programs or the host
// took a share of the processors (serverbench::TakenProcessors) measures the machine rather than
// the pair: it is left out (the turns take another round instead, up to four times the runs) and
// the number left out is printed.
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DemosaicBenchSupport.h"
#include "VekEISDevelopDemosaicBV15.h"
#include "VekEISDevelopDemosaicBV15Preprocess.h"
#include "VekERegion.h"
#include "VekEISThread.h"
#include "VekZGlobalFlags.h"
#include "VekZPolygon2.h"

namespace {

using demosaicbench::kHeight;
using demosaicbench::kWidth;

// One whole read of the chain source -> pre -> main into image; false on any failure. hist,
// when given, gets the main stage's thread record of the read; region, when given, is the main
// stage's access region (honoured while VekZGlobalFlags::m_bSupportVekERegion is set); sleeps,
// when given, the worker's and the reading thread's sleeps of a read with lines as their rows
// come; lines, the lines read (the first ones; the whole image unless given); openSeconds, when
// given, the wall time of the main stage's open; placeTrip, when given, the round trip the main
// stage's placement probe measured (ns; below 0 none).
template <class Pre, class Main, class Set>
bool ReadPair(VekEImageServer* source, int32_t threads, int32_t split, Set&& set, std::vector<_VEKEBV1xPIXEL>* image,
              VekEThread::_THREAD_HISTDATA* hist = nullptr, const VekERegion* region = nullptr,
              int32_t* sleeps = nullptr, int32_t lines = kHeight, double* openSeconds = nullptr,
              double* placeTrip = nullptr) {
  Pre pre;
  Main main;
  vekeowncolumns::s_bLentLines = true;  // a form's set() may switch it off for this read
  set(&pre, &main);
  main.SetUseThreadNum(threads, nullptr);
  main.SetThreadDivAlgolithm(split);
  if (pre.SetSrc(source) != 0 || main.SetSrc(&pre) != 0) return false;
  if (region != nullptr && main.SetAccessRegion(region) != 0) return false;
  // The lines go into one block, the image: a stage that can take it is told so with
  // TAVRIN_BENCH_CALLER_LINES=1 in the environment (by default not, as the develop's chains).
  if constexpr (requires { main.SetLineBlock(nullptr, 0, 0); })
    if (demosaicbench::CallerLinesDeclared())
      main.SetLineBlock(image->data(), int64_t{kWidth} * int64_t{sizeof(_VEKEBV1xPIXEL)},
                      static_cast<int32_t>(std::min<size_t>(image->size() / kWidth, size_t{kHeight})));
  // Two threads read through a thread stage, as the develop reads the demosaic (by default; see
  // demosaicbench::ThroughThreadStage).
  VekEISThread over;
  const bool through = threads >= 2 && demosaicbench::ThroughThreadStage();
  if (through && over.SetSrc(&main) != 0) return false;
  VekEImageServer* const read = through ? static_cast<VekEImageServer*>(&over) : &main;
  timespec opening{}, opened{};
  clock_gettime(CLOCK_MONOTONIC, &opening);
  if (read->OpenSequentialRead(nullptr, nullptr) != 0) return false;
  clock_gettime(CLOCK_MONOTONIC, &opened);
  if (openSeconds != nullptr)
    *openSeconds = static_cast<double>(opened.tv_sec - opening.tv_sec) + 1e-9 * static_cast<double>(opened.tv_nsec - opening.tv_nsec);
  bool ok = true;
  for (int32_t y = 0; y < lines && ok; ++y) ok = read->GetLine(image->data() + static_cast<size_t>(y) * kWidth) == 0;
  if (placeTrip != nullptr) *placeTrip = main.PlaceRoundTrip();
  ok = read->CloseSequentialRead() == 0 && ok;
  if (hist != nullptr) *hist = main.GetThreadHistData();
  if (sleeps != nullptr) {
    sleeps[0] = main.m_FlowWorkerSleeps;
    sleeps[1] = main.m_FlowReaderSleeps;
  }
  return ok;
}

// The seconds of a clock.
double ClockSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The processor time of the whole process so far, in seconds.
double ProcessSeconds() { return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID); }

// Measures the pair on one mosaic and prints the results; false when a read fails.
bool MeasureMosaic(const char* name, demosaicbench::MosaicSource* source, std::vector<_VEKEBV1xPIXEL>* image) {
  const double pixels = static_cast<double>(kWidth) * kHeight;
  // The manager's defaults: P 150, T1 100, P2 256, T3 0.
  auto bv15 = [](VekEISDevelopDemosaicBV15Preprocess* pre, VekEISDevelopDemosaicBV15* main) {
    pre->SetParam(150);
    main->SetParam(100, 256, 0);
  };
  using BV15Pre = VekEISDevelopDemosaicBV15Preprocess;
  using BV15 = VekEISDevelopDemosaicBV15;
  double bv15OneCpu = 1e30;
  auto oneRun = [&] {
    const double start = ProcessSeconds();
    const bool ok = ReadPair<BV15Pre, BV15>(source, 1, VekEThread::LEFT_RIGHT, bv15, image);
    bv15OneCpu = std::min(bv15OneCpu, ProcessSeconds() - start);
    return ok;
  };
  // Of each split, in the stage's form (each thread on its own columns, m_bOwnRows) and in the
  // former one (k + 3: the lines as their rows come), the last run's thread record (what the
  // two threads spent waiting) and the processor time of the fastest run: the whole process's
  // and the reading thread's (the rest is the worker's).
  VekEThread::_THREAD_HISTDATA hist[6] = {};
  double twoCpu[6] = {}, twoReading[6] = {}, twoOpen[6] = {}, fastest[6] = {1e30, 1e30, 1e30, 1e30, 1e30, 1e30};
  auto twoRun = [&](int32_t split, bool own) {
    return [&, split, own] {
      const int32_t k = split + (own ? 0 : 3);
      auto set = [&bv15, own](BV15Pre* pre, BV15* main) {
        bv15(pre, main);
        main->m_bOwnRows = own;
      };
      const double wallStart = ClockSeconds(CLOCK_MONOTONIC), start = ProcessSeconds();
      const double readingStart = ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
      double open = 0;
      const bool ok = ReadPair<BV15Pre, BV15>(source, 2, split, set, image, &hist[k], nullptr, nullptr, kHeight, &open);
      const double reading = ClockSeconds(CLOCK_THREAD_CPUTIME_ID) - readingStart;
      const double cpu = ProcessSeconds() - start, wall = ClockSeconds(CLOCK_MONOTONIC) - wallStart;
      if (wall < fastest[k]) {
        fastest[k] = wall;
        twoCpu[k] = cpu;
        twoReading[k] = reading;
        twoOpen[k] = open;
      }
      return ok;
    };
  };
  // Each round reads once on one thread and once under each split rule in each form.
  int spoiled = 0;
  std::vector<serverbench::TurnRun> record;
  const std::vector<double> turns = demosaicbench::BestTakingTurns(
      {oneRun, twoRun(VekEThread::LEFT_RIGHT, true), twoRun(VekEThread::ODD_EVEN, true),
       twoRun(VekEThread::MTDA_SIMPLE, true), twoRun(VekEThread::LEFT_RIGHT, false),
       twoRun(VekEThread::ODD_EVEN, false), twoRun(VekEThread::MTDA_SIMPLE, false)},
      &spoiled, &record);
  auto turn = [&turns](size_t k) { return turns.empty() ? -1.0 : turns[k]; };
  const double bv15One = turn(0);
  // The two-thread rows: the works 1 to 6 in order (work 0 the one-thread read).
  const struct {
    int32_t split;
    bool own;
    double seconds;
  } bv15Two[] = {{VekEThread::LEFT_RIGHT, true, turn(1)},   {VekEThread::ODD_EVEN, true, turn(2)},
                 {VekEThread::MTDA_SIMPLE, true, turn(3)},  {VekEThread::LEFT_RIGHT, false, turn(4)},
                 {VekEThread::ODD_EVEN, false, turn(5)},    {VekEThread::MTDA_SIMPLE, false, turn(6)}};
  // The same with each line's pixels shared between the threads (an access region over the
  // whole image turns the bands off), as a develop with a region reads the stage.
  VekZPolygon2 outline;
  for (const _VEKZVECTOR2& p : {_VEKZVECTOR2{-2, -2}, _VEKZVECTOR2{kWidth + 2.0, -2},
                                _VEKZVECTOR2{kWidth + 2.0, kHeight + 2.0}, _VEKZVECTOR2{-2, kHeight + 2.0}})
    outline.InsBottom(p);
  VekERegion whole;
  VekZGlobalFlags::m_bSupportVekERegion = 1;
  const double shared =
      whole.Set(&outline) != 0 ? -1.0 : demosaicbench::Best([&] {
        return ReadPair<BV15Pre, BV15>(source, 2, VekEThread::LEFT_RIGHT, bv15, image, nullptr, &whole);
      });
  VekZGlobalFlags::m_bSupportVekERegion = 0;
  bool failed = bv15One <= 0 || shared <= 0;
  for (const auto& run : bv15Two) failed = failed || run.seconds <= 0;
  if (failed) {
    std::printf("BV15 pair on the %s mosaic: a read failed\n", name);
    return false;
  }
  const double dcraw = demosaicbench::DcrawSeconds(*source, "-q 0 -o 0 -4 -T");
  std::printf("BV15 demosaic pair, 24 Mpixel 12-bit %s mosaic from memory (best of %d taking turns, the access region's"
              " row and dcraw best of %d; %d runs whose processors others took a share of left out and taken again):\n",
              name, demosaicbench::kTurnRuns, demosaicbench::kRuns, spoiled);
  std::printf("  BV15 pair, 1 thread  %8.1f Mpixel/s  %.3f s  (processor time %.3f s)\n", pixels / bv15One / 1e6,
              bv15One, bv15OneCpu);
  for (const auto& run : bv15Two) {
    const int32_t k = run.split + (run.own ? 0 : 3);
    // The former form's rows are a reference beside the default's: they carry no goal.
    std::printf("  BV15 pair, 2 threads %8.1f Mpixel/s  %.3f s  %-11s speed-up %.2fx (%s the rounds'"
                " median), best against best %.2fx%s\n",
                pixels / run.seconds / 1e6, run.seconds, VekEThread::GetMTDAString(run.split),
                demosaicbench::MedianRoundSpeedUp(record, 7, 0, static_cast<size_t>(&run - bv15Two) + 1),
                run.own ? "goal at least 1.6x;" : "reference line, no goal;", bv15One / run.seconds,
                run.own ? "" : "  m_bOwnRows off (lines as their rows come)");
    std::printf("    processor time %.3f s (reading thread %.3f s, worker %.3f s): %.2f processors busy; the open %.4f s\n",
                twoCpu[k], twoReading[k], twoCpu[k] - twoReading[k], twoCpu[k] / run.seconds, twoOpen[k]);
    const VekEThread::_THREAD_HISTDATA& h = hist[k];
    std::printf("    last run: %d hand-overs (a band each; 1: the lines as their rows come); reading thread %.3f s "
                "from trigger to the end of its share, %.3f s waiting; "
                "worker %.3f s working, %.3f s from trigger to start\n",
                h.m_Lines, 1e-6 * static_cast<double>(h.m_WorkTime[0]), 1e-6 * static_cast<double>(h.m_WaitTime[0]),
                1e-6 * static_cast<double>(h.m_WorkTime[1]), 1e-6 * static_cast<double>(h.m_StartDelay[1]));
  }
  demosaicbench::PrintPlacements(bv15One, record, 1);
  std::printf("  BV15 pair, 2 threads %8.1f Mpixel/s  %.3f s  LEFT_RIGHT, each line's pixels shared (access region): "
              "speed-up %.2fx\n",
              pixels / shared / 1e6, shared, bv15One / shared);
  if (dcraw > 0) {
    std::printf("  dcraw -q 0 -o 0 -4 -T on the same mosaic as a DNG: %.3f s wall (anchor)\n", dcraw);
    std::printf("  dcraw wall time / BV15 pair on 2 threads (LEFT_RIGHT): %.2fx (goal at least 1.5x)\n",
                dcraw / bv15Two[0].seconds);
  } else {
    std::printf("  dcraw not measured (not installed: Debian package dcraw, or the run failed)\n");
  }
  return true;
}

// Rounds of a one-thread read and of two-thread reads with the lines taken as their rows come
// (m_bFlowLines, the stage's form), in bands started ahead and without, and started ahead with
// the band hand-overs spinning first (m_BandHandOverSpin kBandHandOverSpin), and as their rows
// come with the window's rows made in place (m_bStreamBandRows off), taking turns, all
// of the same mosaic; prints the best of each, the speed-ups, each form's round-by-round
// speed-up against the same round's one-thread read (median and lowest: they follow the stage
// rather than the machine's quiet moments), and for the first form the sleeps of its fastest
// read. False when a read fails.
bool MeasureThreads(const char* name, demosaicbench::MosaicSource* source, int32_t rounds,
                    std::vector<_VEKEBV1xPIXEL>* image) {
  constexpr int32_t kForms = 6;
  double one = 1e30, two[kForms], cpu[kForms];
  std::fill(two, two + kForms, 1e30);
  std::fill(cpu, cpu + kForms, 1e30);
  int32_t workerSleeps = 0, readerSleeps = 0, spoiled = 0;
  std::vector<double> speedUps[kForms];
  // The round-by-round speed-ups of each form by placement (Placement: one die, two, moved).
  std::vector<double> onDies[kForms][3];
  for (int32_t k = 0; k < rounds; ++k) {
    // 0 when the round's one-thread read was spoiled: no speed-ups this round.
    double oneRound = 0;
    // The one-thread read first, then the two-thread forms in an order turned by one each
    // round: on a shared machine the read straight after the one-thread read came out slower
    // whatever its form (one form read three times in a row, best of 12: 0.244, 0.237 and
    // 0.231 s), which in a fixed order fell on the first form.
    for (int32_t turn = -1; turn < kForms; ++turn) {
      const int32_t form = turn < 0 ? -1 : (turn + k) % kForms;
      int32_t sleeps[2] = {0, 0};
      auto set = [form](VekEISDevelopDemosaicBV15Preprocess* pre, VekEISDevelopDemosaicBV15* main) {
        pre->SetParam(150);
        main->SetParam(100, 256, 0);
        main->m_bOwnRows = form == 5;
        main->m_bFlowLines = form == 0 || form == 4;
        main->m_bBandsAhead = form != 2;
        main->m_bStreamBandRows = form != 4;
        if (form == 3) main->m_BandHandOverSpin = VekEISDevelopDemosaicBV15::kBandHandOverSpin;
      };
      const double tripBefore = form < 0 ? -1.0 : serverbench::ProcessorsRoundTrip();
      const serverbench::TakenProcessors taken;
      const double wallStart = ClockSeconds(CLOCK_MONOTONIC), start = ProcessSeconds();
      if (!ReadPair<VekEISDevelopDemosaicBV15Preprocess, VekEISDevelopDemosaicBV15>(
              source, form < 0 ? 1 : 2, VekEThread::LEFT_RIGHT, set, image, nullptr, nullptr, sleeps))
        return false;
      const double wall = ClockSeconds(CLOCK_MONOTONIC) - wallStart;
      const int32_t dies = form < 0 ? 2 : demosaicbench::Placement(tripBefore, serverbench::ProcessorsRoundTrip());
      // A read whose processors others took a share of measures the machine: left out.
      if (taken.Spoiled(wall)) {
        ++spoiled;
        if (form < 0) oneRound = 0;
        continue;
      }
      if (form < 0) {
        one = std::min(one, wall);
        oneRound = wall;
      } else {
        if (oneRound > 0) {
          speedUps[form].push_back(oneRound / wall);
          onDies[form][dies].push_back(oneRound / wall);
        }
        if (form == 0 && wall < two[0]) {
          workerSleeps = sleeps[0];
          readerSleeps = sleeps[1];
        }
        two[form] = std::min(two[form], wall);
        cpu[form] = std::min(cpu[form], ProcessSeconds() - start);
      }
    }
  }
  std::printf("BV15 pair, %s mosaic, best of %d taking turns (%d reads whose processors others took a share of left "
              "out): 1 thread %.3f s\n",
              name, rounds, spoiled, one);
  const char* const forms[kForms] = {"lines as their rows come (m_bFlowLines)", "bands, m_bBandsAhead on ",
                                     "bands, m_bBandsAhead off", "bands, m_bBandsAhead on, hand-overs spinning",
                                     "lines as their rows come, m_bStreamBandRows off",
                                     "each thread its own columns (m_bOwnRows, the stage's form)"};
  for (int32_t form = 0; form < kForms; ++form) {
    std::vector<double>& r = speedUps[form];
    std::sort(r.begin(), r.end());
    if (r.empty()) r.push_back(0.0);
    std::printf("  2 threads, %s %.3f s, speed-up %.2fx (goal at least 1.6x); processor time %.3f s; round by round: "
                "median %.2fx, lowest %.2fx\n",
                forms[form], two[form], one / two[form], cpu[form], r[r.size() / 2], r.front());
    std::printf("    round by round, processors on");
    for (int32_t k = 0; k < 3; ++k) {
      std::vector<double>& d = onDies[form][k];
      std::sort(d.begin(), d.end());
      if (d.empty()) {
        std::printf("%s %s: none", k > 0 ? ";" : "", demosaicbench::kPlacementNames[k]);
      } else {
        std::printf("%s %s: %zu, median %.2fx, lowest %.2fx", k > 0 ? ";" : "", demosaicbench::kPlacementNames[k],
                    d.size(), d[d.size() / 2], d.front());
      }
    }
    std::printf("\n");
  }
  std::printf("    lines as their rows come, fastest read: the worker slept %d times for want of a line, the reading "
              "thread %d times for the worker's line\n",
              workerSleeps, readerSleeps);
  return true;
}

// Rounds of a one-thread read on each of the first two processors the process may use (the
// reading thread pinned there for the read) and of two-thread reads (LEFT_RIGHT) each thread on
// its own columns (m_bOwnRows) and with the lines as their rows come (m_bOwnRows off), in an
// order turned by one each round, each read's processor time (the whole process's) and wall
// time: of each, the lowest and the median over the rounds; the median of the rounds' ratios of
// the two one-thread reads (the two processors' paces); and of each two-thread form the medians
// of the rounds' ratios of its processor time to the mean of the round's one-thread reads' and
// of the quicker one-thread read's wall time to its own (the round-by-round speed-up), all
// rounds and by where the host had put the two processors. A best of a few reads picks each
// form's quickest moment of the machine, whose pace moves from second to second and from
// processor to processor; the medians and the rounds' ratios show what the second thread costs.
// A round with a read shared with another program is left out. False when a read fails.
bool MeasurePace(const char* name, demosaicbench::MosaicSource* source, int32_t rounds,
                 std::vector<_VEKEBV1xPIXEL>* image) {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  int32_t processors[2] = {-1, -1};
  for (int32_t c = 0, n = 0; c < CPU_SETSIZE && n < 2; ++c)
    if (CPU_ISSET(c, &allowed)) processors[n++] = c;
  if (processors[1] < 0) {
    std::printf("BV15 pair, %s mosaic: pace needs two processors (taskset -c A,B)\n", name);
    return true;
  }
  constexpr int32_t kForms = 4;
  char one[2][48];
  for (int32_t k = 0; k < 2; ++k) std::snprintf(one[k], sizeof one[k], "1 thread on processor %d", processors[k]);
  const char* const forms[kForms] = {one[0], one[1], "2 threads, own columns", "2 threads, lines as their rows come"};
  std::vector<double> cpu[kForms], wall[kForms], paces, cpuRatio[kForms], speedUp[kForms][3];
  int32_t spoiled = 0;
  for (int32_t k = 0; k < rounds; ++k) {
    double roundCpu[kForms] = {}, roundWall[kForms] = {};
    bool kept = true, near = true, far = true;
    for (int32_t turn = 0; turn < kForms && kept; ++turn) {
      const int32_t form = (turn + k) % kForms;
      auto set = [form](VekEISDevelopDemosaicBV15Preprocess* pre, VekEISDevelopDemosaicBV15* main) {
        pre->SetParam(150);
        main->SetParam(100, 256, 0);
        main->m_bOwnRows = form == 2;
      };
      if (form < 2) {
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(processors[form], &only);
        if (sched_setaffinity(0, sizeof only, &only) != 0) return false;
      }
      const double before = form >= 2 ? serverbench::ProcessorsRoundTrip() : 0;
      const serverbench::TakenProcessors taken;
      const double wallStart = ClockSeconds(CLOCK_MONOTONIC), start = ProcessSeconds();
      const bool ok = ReadPair<VekEISDevelopDemosaicBV15Preprocess, VekEISDevelopDemosaicBV15>(
          source, form < 2 ? 1 : 2, VekEThread::LEFT_RIGHT, set, image);
      roundCpu[form] = ProcessSeconds() - start;
      roundWall[form] = ClockSeconds(CLOCK_MONOTONIC) - wallStart;
      kept = !taken.Spoiled(roundWall[form]);
      if (form < 2 && sched_setaffinity(0, sizeof allowed, &allowed) != 0) return false;
      if (!ok) return false;
      if (form >= 2) {
        const double after = serverbench::ProcessorsRoundTrip();
        near = near && before < serverbench::kOneDieRoundTrip && after < serverbench::kOneDieRoundTrip;
        far = far && before >= serverbench::kOneDieRoundTrip && after >= serverbench::kOneDieRoundTrip;
      }
    }
    if (!kept) {
      // Up to four times the rounds asked for in all.
      ++spoiled;
      if (spoiled < 3 * rounds) --k;
      continue;
    }
    paces.push_back(roundWall[0] / roundWall[1]);
    const double oneCpu = (roundCpu[0] + roundCpu[1]) / 2, oneWall = std::min(roundWall[0], roundWall[1]);
    for (int32_t form = 0; form < kForms; ++form) {
      cpu[form].push_back(roundCpu[form]);
      wall[form].push_back(roundWall[form]);
      if (form < 2) continue;
      cpuRatio[form].push_back(roundCpu[form] / oneCpu);
      speedUp[form][0].push_back(oneWall / roundWall[form]);
      if (near) speedUp[form][1].push_back(oneWall / roundWall[form]);
      if (far) speedUp[form][2].push_back(oneWall / roundWall[form]);
    }
  }
  const auto median = demosaicbench::Median;
  auto lowest = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); };
  auto highest = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
  std::printf("BV15 pair, %s mosaic, %zu rounds taking turns (%d left out, shared with another program):\n", name,
              cpu[0].size(), spoiled);
  for (int32_t form = 0; form < kForms; ++form) {
    std::printf("  %-36s processor time lowest %.3f s, median %.3f s; wall time lowest %.3f s, median %.3f s\n",
                forms[form], lowest(cpu[form]), median(cpu[form]), lowest(wall[form]), median(wall[form]));
    if (form == 1)
      std::printf("    rounds' one-thread wall times, processor %d over %d: median %.3fx (%.3fx to %.3fx)\n",
                  processors[0], processors[1], median(paces), lowest(paces), highest(paces));
    if (form < 2) continue;
    std::printf("    rounds' medians: processor time over the one-thread reads' mean %.3fx; speed-up over the quicker "
                "%.2fx (one cache die %.2fx, %zu rounds; two dies %.2fx, %zu rounds)\n",
                median(cpuRatio[form]), median(speedUp[form][0]), median(speedUp[form][1]), speedUp[form][1].size(),
                median(speedUp[form][2]), speedUp[form][2].size());
  }
  return true;
}

// The fast forms that "forms NAME" compares with their former forms: each names its switch and
// sets it on the pair.
struct FastForm {
  const char* name;
  void (*set)(VekEISDevelopDemosaicBV15Preprocess* pre, VekEISDevelopDemosaicBV15* main, bool on);
};
constexpr FastForm kFastForms[] = {
    {"m_bWideNarrow",
     [](VekEISDevelopDemosaicBV15Preprocess*, VekEISDevelopDemosaicBV15* main, bool on) { main->m_bWideNarrow = on; }},
    {"m_bBothLists",
     [](VekEISDevelopDemosaicBV15Preprocess*, VekEISDevelopDemosaicBV15* main, bool on) { main->m_bBothLists = on; }},
    {"m_bShiftedOuts",
     [](VekEISDevelopDemosaicBV15Preprocess*, VekEISDevelopDemosaicBV15* main, bool on) { main->m_bShiftedOuts = on; }},
    {"m_bLaneTags",
     [](VekEISDevelopDemosaicBV15Preprocess*, VekEISDevelopDemosaicBV15* main, bool on) { main->m_bLaneTags = on; }},
    {"m_bStreamWorkerLines", [](VekEISDevelopDemosaicBV15Preprocess*, VekEISDevelopDemosaicBV15* main,
                                bool on) { main->m_bStreamWorkerLines = on; }},
    {"m_bOwnRows",
     [](VekEISDevelopDemosaicBV15Preprocess*, VekEISDevelopDemosaicBV15* main, bool on) { main->m_bOwnRows = on; }},
    {"m_bUnwrittenBuffers", [](VekEISDevelopDemosaicBV15Preprocess*, VekEISDevelopDemosaicBV15* main,
                               bool on) { main->m_bUnwrittenBuffers = on; }},
    {"m_bPlaceWorkerLines", [](VekEISDevelopDemosaicBV15Preprocess*, VekEISDevelopDemosaicBV15* main,
                               bool on) { main->m_bPlaceWorkerLines = on; }},
    // The probe's choice against streaming, both reads probed: off the threshold 0.
    {"m_OneDieRoundTrip", [](VekEISDevelopDemosaicBV15Preprocess*, VekEISDevelopDemosaicBV15* main,
                             bool on) { main->m_OneDieRoundTrip = on ? 200.0 : 0.0; }},
    // The worker's columns straight into the caller's lines (the bench's image, its block).
    {"m_bCallerLines",
     [](VekEISDevelopDemosaicBV15Preprocess*, VekEISDevelopDemosaicBV15* main, bool on) { main->m_bCallerLines = on; }},
    // The bands into the thread stage's lent lines, each handed over by trade (the reads
    // through a thread stage, the default: see demosaicbench::ThroughThreadStage).
    {"s_bLentLines",
     [](VekEISDevelopDemosaicBV15Preprocess*, VekEISDevelopDemosaicBV15*, bool on) { vekeowncolumns::s_bLentLines = on; }},
    // The probe's choice forced: off streamed, on in place, whatever the trip.
    {"m_PlacementForTests", [](VekEISDevelopDemosaicBV15Preprocess*, VekEISDevelopDemosaicBV15* main,
                               bool on) { main->m_PlacementForTests = on ? 1 : 0; }},
};

// A fast form against its former form in the same process: one-thread reads of the noise
// mosaic, the switch off and on in turn (the order swapped each round), rounds of each; prints
// each read's processor time (up to ten rounds), the ratio of the sums, that of the fastest reads
// and the median of the rounds' ratios. lines: the first lines alone are read (many short reads
// find more of a shared machine's quiet moments than a few long ones); threads 2: the main stage
// on two threads (LEFT_RIGHT), each read's wall time, and each round's one-thread read first (the
// form on) for the speed-ups of both forms by each read's placement. False when a read fails.
bool CompareForms(const FastForm& form, demosaicbench::MosaicSource* source, std::vector<_VEKEBV1xPIXEL>* image,
                  int32_t rounds, int32_t lines, int32_t threads, const char* mosaic = "noise") {
  double seconds[2] = {0, 0}, fastest[2] = {1e30, 1e30};
  std::vector<double> ratios, oneDie, twoDies, cpuRatios;
  // The rounds by what the stage's own placement probe measured in both reads.
  std::vector<double> probedOne, probedTwo;
  // On two threads, of each form: the open's wall time and the reading thread's waits for the
  // worker (the thread record), every kept round's.
  std::vector<double> opens[2], waits[2];
  // On two threads, of each form by its own read's placement (0 one cache die, 1 two): the
  // speed-ups over the round's one-thread read (read first in each round, on the form that is on).
  std::vector<double> speedUps[2][2];
  int32_t spoiled = 0;
  std::printf("BV15 pair, %d thread%s, %s mosaic, %d lines: %s with %s off / on, alternating\n", threads,
              threads > 1 ? "s" : "", mosaic, lines, threads > 1 ? "wall time" : "processor time", form.name);
  for (int32_t round = 0; round < rounds; ++round) {
    // Off first in even rounds, on first in odd ones: a read that follows another in the same
    // process may find the machine or its caches otherwise than the first. On two threads a
    // round with a read shared with another program is left out, and the rounds whose reads
    // all found the two processors on one cache die (or all on two) are summed apart.
    double pair[2] = {0, 0}, cpuPair[2] = {0, 0}, openPair[2] = {0, 0}, waitPair[2] = {0, 0};
    bool kept = true, near = true, far = true, probedNear = true, probedFar = true;
    int32_t placed[2] = {-1, -1};
    double oneThread = 0;
    if (threads > 1) {
      auto set = [&form](VekEISDevelopDemosaicBV15Preprocess* pre, VekEISDevelopDemosaicBV15* main) {
        pre->SetParam(150);
        main->SetParam(100, 256, 0);
        form.set(pre, main, true);
      };
      const serverbench::TakenProcessors taken;
      const double start = ClockSeconds(CLOCK_MONOTONIC);
      if (!ReadPair<VekEISDevelopDemosaicBV15Preprocess, VekEISDevelopDemosaicBV15>(
              source, 1, VekEThread::LEFT_RIGHT, set, image, nullptr, nullptr, nullptr, lines))
        return false;
      oneThread = ClockSeconds(CLOCK_MONOTONIC) - start;
      if (taken.Spoiled(oneThread)) kept = false;
    }
    for (const bool second : {false, true}) {
      const bool on = second != (round % 2 != 0);
      auto set = [&form, on](VekEISDevelopDemosaicBV15Preprocess* pre, VekEISDevelopDemosaicBV15* main) {
        pre->SetParam(150);
        main->SetParam(100, 256, 0);
        form.set(pre, main, on);
      };
      auto now = [threads] { return threads > 1 ? ClockSeconds(CLOCK_MONOTONIC) : ProcessSeconds(); };
      const double before = threads > 1 ? serverbench::ProcessorsRoundTrip() : 0;
      const serverbench::TakenProcessors taken;
      const double start = now(), cpuStart = ProcessSeconds();
      VekEThread::_THREAD_HISTDATA hist{};
      double probe = -1;
      if (!ReadPair<VekEISDevelopDemosaicBV15Preprocess, VekEISDevelopDemosaicBV15>(
              source, threads, VekEThread::LEFT_RIGHT, set, image, &hist, nullptr, nullptr, lines,
              &openPair[on ? 1 : 0], &probe))
        return false;
      probedNear = probedNear && probe >= 0 && probe < serverbench::kOneDieRoundTrip;
      probedFar = probedFar && probe >= serverbench::kOneDieRoundTrip;
      waitPair[on ? 1 : 0] = 1e-6 * static_cast<double>(hist.m_WaitTime[0]);
      const double used = now() - start;
      cpuPair[on ? 1 : 0] = ProcessSeconds() - cpuStart;
      if (threads > 1) {
        const double after = serverbench::ProcessorsRoundTrip();
        if (taken.Spoiled(used)) kept = false;
        const bool readNear = before < serverbench::kOneDieRoundTrip && after < serverbench::kOneDieRoundTrip;
        const bool readFar = before >= serverbench::kOneDieRoundTrip && after >= serverbench::kOneDieRoundTrip;
        near = near && readNear;
        far = far && readFar;
        placed[on ? 1 : 0] = readNear ? 0 : readFar ? 1 : -1;
      }
      pair[on ? 1 : 0] = used;
      seconds[on ? 1 : 0] += used;
      fastest[on ? 1 : 0] = std::min(fastest[on ? 1 : 0], used);
      if (rounds <= 10) std::printf("  round %d %-3s %.3f s\n", round + 1, on ? "on" : "off", used);
    }
    if (!kept) {
      ++spoiled;
      continue;
    }
    ratios.push_back(pair[0] / pair[1]);
    cpuRatios.push_back(cpuPair[0] / cpuPair[1]);
    for (int32_t k = 0; k < 2; ++k) {
      opens[k].push_back(openPair[k]);
      waits[k].push_back(waitPair[k]);
    }
    for (int32_t k = 0; k < 2 && threads > 1; ++k)
      if (placed[k] >= 0) speedUps[k][placed[k]].push_back(oneThread / pair[k]);
    if (threads > 1 && near) oneDie.push_back(pair[0] / pair[1]);
    if (threads > 1 && far) twoDies.push_back(pair[0] / pair[1]);
    if (threads > 1 && probedNear) probedOne.push_back(pair[0] / pair[1]);
    if (threads > 1 && probedFar) probedTwo.push_back(pair[0] / pair[1]);
  }
  if (ratios.empty()) {
    std::printf("  every round shared with another program (%d left out)\n", spoiled);
    return true;
  }
  const auto median = demosaicbench::Median;
  std::sort(ratios.begin(), ratios.end());
  std::printf("  off / on: %.3fx (sums), %.3fx (fastest), rounds' median %.3fx (%.3fx to %.3fx)\n",
              seconds[0] / seconds[1], fastest[0] / fastest[1], ratios[ratios.size() / 2], ratios.front(),
              ratios.back());
  if (threads > 1)
    std::printf("  %zu rounds (%d left out, shared with another program): one cache die %zu rounds, median %.3fx;"
                " two dies %zu rounds, median %.3fx\n",
                ratios.size(), spoiled, oneDie.size(), median(oneDie), twoDies.size(), median(twoDies));
  if (threads > 1) {
    std::printf("  by the stage's probe (both reads): one cache die %zu rounds, median %.3fx; two dies %zu rounds,"
                " median %.3fx\n",
                probedOne.size(), median(probedOne), probedTwo.size(), median(probedTwo));
    std::printf("  speed-ups over the round's one-thread read, by each read's placement, off / on: one cache die"
                " %.2fx (%zu) / %.2fx (%zu), two dies %.2fx (%zu) / %.2fx (%zu)\n",
                median(speedUps[0][0]), speedUps[0][0].size(), median(speedUps[1][0]), speedUps[1][0].size(),
                median(speedUps[0][1]), speedUps[0][1].size(), median(speedUps[1][1]), speedUps[1][1].size());
    std::printf("  processor time (both threads) off / on: rounds' median %.3fx\n", median(cpuRatios));
    std::printf("  medians off / on: the open %.4f / %.4f s, the reading thread's waits for the worker %.4f / %.4f s\n",
                median(opens[0]), median(opens[1]), median(waits[0]), median(waits[1]));
  }
  return true;
}

}  // namespace

// Without an argument both mosaics; "scene" or "noise" measures that one alone; "forms NAME"
// compares the fast form switched by NAME with its former form (CompareForms; "forms NAME N
// LINES [2]" in N rounds of the first LINES lines, on two threads with 2); "threads N" the
// reads on one thread and two in N rounds (MeasureThreads); "profile" five reads of the scene
// mosaic on one thread, "profile 2" on two, for a profiler.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  const FastForm* form = nullptr;
  for (const FastForm& f : kFastForms)
    if (only == "forms" && argc > 2 && f.name == std::string(argv[2])) form = &f;
  if ((!only.empty() && only != "scene" && only != "noise" && only != "forms" && only != "threads" && only != "pace" &&
       only != "profile") ||
      (only == "forms" && form == nullptr)) {
    std::fprintf(stderr,
                 "usage: %s [scene|noise|forms SWITCH [N [LINES [2 [scene]]]]|threads N|pace N [scene|noise]|"
                 "profile [2 [former]]]; switches:",
                 argv[0]);
    for (const FastForm& f : kFastForms) std::fprintf(stderr, " %s", f.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  std::vector<_VEKEBV1xPIXEL> image(static_cast<size_t>(kWidth) * kHeight);
  if (form != nullptr) {
    const bool scene = argc > 6 && std::string(argv[6]) == "scene";
    demosaicbench::MosaicSource mosaic(scene ? demosaicbench::MosaicSource::kScene
                                             : demosaicbench::MosaicSource::kNoise);
    const int32_t rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : demosaicbench::kRuns;
    const int32_t lines = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, kHeight) : kHeight;
    const int32_t threads = argc > 5 && std::atoi(argv[5]) == 2 ? 2 : 1;
    return CompareForms(*form, &mosaic, &image, rounds, lines, threads, scene ? "scene" : "noise") ? 0 : 1;
  }
  if (only == "profile") {
    // Five reads of the scene mosaic, the main stage on one thread (or two: "profile 2"; "profile 2
    // former": two, m_bOwnRows off), for a profiler.
    const int32_t threads = argc > 2 && std::string(argv[2]) == "2" ? 2 : 1;
    const bool own = !(argc > 3 && std::string(argv[3]) == "former");
    demosaicbench::MosaicSource scene(demosaicbench::MosaicSource::kScene);
    auto bv15 = [own](VekEISDevelopDemosaicBV15Preprocess* pre, VekEISDevelopDemosaicBV15* main) {
      pre->SetParam(150);
      main->SetParam(100, 256, 0);
      main->m_bOwnRows = own;
    };
    for (int32_t k = 0; k < 5; ++k)
      if (!ReadPair<VekEISDevelopDemosaicBV15Preprocess, VekEISDevelopDemosaicBV15>(&scene, threads,
                                                                                      VekEThread::LEFT_RIGHT, bv15, &image))
        return 1;
    return 0;
  }
  if (only == "pace") {
    const int32_t rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : demosaicbench::kRuns;
    const std::string which = argc > 3 ? argv[3] : "";
    if (which != "noise") {
      demosaicbench::MosaicSource scene(demosaicbench::MosaicSource::kScene);
      if (!MeasurePace("scene", &scene, rounds, &image)) return 1;
    }
    if (which == "scene") return 0;
    demosaicbench::MosaicSource noise(demosaicbench::MosaicSource::kNoise);
    return MeasurePace("noise", &noise, rounds, &image) ? 0 : 1;
  }
  if (only == "threads") {
    const int32_t rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : demosaicbench::kRuns;
    demosaicbench::MosaicSource scene(demosaicbench::MosaicSource::kScene);
    if (!MeasureThreads("scene", &scene, rounds, &image)) return 1;
    demosaicbench::MosaicSource noise(demosaicbench::MosaicSource::kNoise);
    return MeasureThreads("noise", &noise, rounds, &image) ? 0 : 1;
  }
  if (only != "noise") {
    demosaicbench::MosaicSource scene(demosaicbench::MosaicSource::kScene);
    if (!MeasureMosaic("scene", &scene, &image)) return 1;
  }
  if (only == "scene") return 0;
  demosaicbench::MosaicSource noise(demosaicbench::MosaicSource::kNoise);
  return MeasureMosaic("noise", &noise, &image) ? 0 : 1;
}
