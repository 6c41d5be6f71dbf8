// The BV16, BV17 and BV18 demosaic pairs (preprocess and main stage) alone on the generated
// 24-megapixel scene mosaic served from memory, in Mpixel/s: with the main stage on one thread
// and on two (ODD_EVEN, the manager's default split), beside dcraw developing the same mosaic
// as a CFA DNG (`dcraw -q 3 -o 0 -4 -T`, wall time) in the same run. Prints each pair's speed
// on two threads against dcraw's (goal at least 2x) and the two-thread speed-up (goal at least
// 1.6x). The preprocess alone is timed too: on two threads each thread computes the preprocess of
// its own columns (in the former bands it ran on the reading thread beside the main stage's
// shares, which bounded the speed-up). Machines are shared and noisy: compare
// ratios, best of a few runs; the one-thread and two-thread reads behind each speed-up take
// turns, so that a change of load falls on both alike (the speed-up is the median of the rounds'
// one-thread read over the same round's two-thread read, the best against the best beside it),
// and a read during which another program took one of the processors
// (serverbench::TakenProcessors) is left out (another round taken instead, up to four times the
// runs; the number left out printed).
//
// Arguments: a pair's name (BV16, BV17, BV18) measures that pair alone; with "profile" after
// it, only five reads with the main stage on one thread and no dcraw (for a profiler); "profile 2"
// the same with the main stage on two threads; with "threads N" after it, only N rounds of a read
// on one thread and a read on two, taking turns (the two-thread speed-up on a busy machine: best
// of each, and the smallest processor times of the one-thread read and of the two-thread reads, per
// thread; the two-thread read in the former bands (hand-overs sleeping) and with each thread computing the
// preprocess of its own columns (the worker running through the read in bands of 8 lines), with
// each thread's whole share of a band in one piece rather than in strips of columns
// (m_StripColumns 0), with one run of the worker a band of 32 lines (m_bStreamBands off, the form before it), also with each line copied
// whole from the band (m_bDirectLines off), with its worker running ahead switched off, and, with bands of 32
// lines and one run a band, with every move of the boundary between the threads'
// columns computing the carried rows afresh (m_bKeepRowsOnMove off), with the hand-overs
// sleeping at once (m_BandHandOverSpin 0), with both of those off (the form these two
// switches were added to) and with all four off; then, from the stage's timing
// record of each form's fastest read, the reading thread's waits for the worker and the worker's
// start delays; running through the read, a hand-over is a band awaited; the two-thread forms
// take turns in an order turned by one each round; also the one-thread read and the own-rows read with
// each flat pixel copied in the run's pixel loop, m_bFlatRuns off, the one-thread one beside the
// one-thread read, before it in every other round, and the own-rows read with the worker's lines
// made in place in the band buffer, m_bStreamWorkerLines off); with "switch NAME N" after it, N
// rounds of the own-rows read on two threads with the switch NAME (m_bStreamWorkerLines,
// m_bTakeLateShares) off and on in turn, the order swapped each round: the median of the rounds'
// ratios off / on, of all of them and of those whose reads all found the two processors on one
// cache die or all on two (serverbench::ProcessorsRoundTrip before and after each read); with
// "shared" after N, the rounds whose reads another program shared the processors with are kept
// too (to compare the forms beside a program of one's own pinned to one of the processors). "pairs N" alone: N rounds of
// BV16's, BV17's and BV18's one-thread and two-thread reads in one process, the pairs taking
// turns in an order turned each round, so that the host's pace and placement fall on the three
// alike; per pair and placement the medians of the rounds' speed-ups, of the two-thread read's
// processor time against the one-thread read's and of each thread's. With "flat N" after a pair's
// name, N rounds of the one-thread read with the main stage's and the preprocess's m_bFlatSixteen
// off and on in turn (the ratios off / on); "count N" the same with the main stage's
// m_bCountWithCopy. "rows" alone times the band mode's
// hand-over of rows without the stages: one thread
// writes preprocess-sized rows into a ring while another reads each row with its six neighbours,
// against one thread doing both; the writer's and reader's processor time inside their calls
// tell what sharing rows between the two processors costs on this machine at this moment.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "BenchProcessors.h"
#include "DemosaicBenchSupport.h"
#include "VekEISDevelopDemosaicHQ.h"
#include "VekEISDevelopDemosaicHQPreprocess.h"
#include "VekEISThread.h"

namespace {

using demosaicbench::kHeight;
using demosaicbench::kWidth;

// One whole read of the chain source -> pre -> main into image; false on any failure. An image
// of fewer lines than the read takes each line y into its line y modulo its lines: an image of one
// line is the destination reused line after line, as a block read through the server base and
// the develop's next stage take the lines (a buffer that stays in the caches), where the whole
// image (336 MB) makes every line a write to memory.
// In the own-rows form with the worker running ahead unless told otherwise (the two-thread forms
// of MeasureThreads).
struct OwnForms {
  bool runAhead = true;
  bool directLines = true;
  bool keepRowsOnMove = true;
  bool spin = true;
  bool streamBands = true;
  bool strips = true;
  bool flatRuns = true;
  bool streamWorkerLines = true;
  bool takeLateShares = true;
  bool placeWorkerLines = true;
  bool placeThreshold = true;  // false: the placement measured, the lines streamed whatever it is
  bool flatSixteen = true;
  bool callerLines = true;  // the image declared as the read's block (SetLineBlock, m_bCallerLines)
  bool countWithCopy = true;
  bool lentLines = true;  // the bands into a thread stage's lent lines (vekeowncolumns::s_bLentLines)
};

template <class Pre, class Main>
bool ReadHQPair(VekEImageServer* source, int32_t threads, std::vector<_VEKEBV1xPIXEL>* image, bool fast = true,
                bool bands = true, bool eightSites = true, bool ownRows = true, OwnForms forms = {},
                VekEThread::_THREAD_HISTDATA* hist = nullptr) {
  Pre pre;
  Main main;
  if (!bands) main.m_BandLinesWanted = 1;
  main.m_bOwnRows = ownRows;
  main.m_bRunAhead = forms.runAhead;
  main.m_bDirectLines = forms.directLines;
  main.m_bKeepRowsOnMove = forms.keepRowsOnMove;
  if (!forms.spin) main.m_BandHandOverSpin = 0;
  main.m_bStreamBands = forms.streamBands;
  if (!forms.strips) main.m_StripColumns = 0;
  main.m_bFlatRuns = forms.flatRuns;
  main.m_bFlatSixteen = forms.flatSixteen;
  pre.m_bFlatSixteen = forms.flatSixteen;
  main.m_bCountWithCopy = forms.countWithCopy;
  main.m_bStreamWorkerLines = forms.streamWorkerLines;
  main.m_bTakeLateShares = forms.takeLateShares;
  main.m_bPlaceWorkerLines = forms.placeWorkerLines;
  main.m_bCallerLines = forms.callerLines;
  vekeowncolumns::s_bLentLines = forms.lentLines;
  if (!forms.placeThreshold) main.m_OneDieRoundTrip = 0;
  pre.m_bEight = fast;
  main.m_bColumns = fast;
  main.m_bFastSites = fast;
  main.m_bEightSites = eightSites;
  pre.SetParam(150);
  main.SetParam(100, 50);
  main.SetUseThreadNum(threads, nullptr);
  main.SetThreadDivAlgolithm(VekEThread::ODD_EVEN);
  if (pre.SetSrc(source) != 0 || main.SetSrc(&pre) != 0) return false;
  const size_t lines = std::max<size_t>(1, image->size() / kWidth);
  // Where the image holds every line, the lines go into one block: the stage is told so with
  // TAVRIN_BENCH_CALLER_LINES=1 in the environment (by default not, as the develop's chains).
  if (lines >= static_cast<size_t>(kHeight) && demosaicbench::CallerLinesDeclared())
    main.SetLineBlock(image->data(), int64_t{kWidth} * int64_t{sizeof(_VEKEBV1xPIXEL)}, kHeight);
  // Two threads read through a thread stage, as the develop reads the demosaic (by default; see
  // demosaicbench::ThroughThreadStage).
  VekEISThread over;
  const bool through = threads >= 2 && demosaicbench::ThroughThreadStage();
  if (through && over.SetSrc(&main) != 0) return false;
  VekEImageServer* const read = through ? static_cast<VekEImageServer*>(&over) : &main;
  if (read->OpenSequentialRead(nullptr, nullptr) != 0) return false;
  bool ok = true;
  for (int32_t y = 0; y < kHeight && ok; ++y)
    ok = read->GetLine(image->data() + (static_cast<size_t>(y) % lines) * kWidth) == 0;
  ok = read->CloseSequentialRead() == 0 && ok;
  if (hist != nullptr) *hist = main.GetThreadHistData();
  return ok;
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

// Rounds of one read on one thread and of the two-thread reads, taking turns: in the former
// bands (the reading thread computing the preprocess lines for both), and with each thread
// computing its own columns' preprocess: as it stands, with each thread's columns of the band
// computed into the band buffer and every line copied whole (m_bDirectLines off), and without the
// worker running ahead (the own-rows form as it was first built); false when a read fails.
// The own-rows forms that "NAME switch FORM N" compares with their former forms on two threads:
// each names its switch and sets it on the main stage.
struct OwnSwitch {
  const char* name;
  void (*set)(OwnForms* forms, bool on);
};
constexpr OwnSwitch kOwnSwitches[] = {
    {"m_bStreamWorkerLines", [](OwnForms* forms, bool on) { forms->streamWorkerLines = on; }},
    {"m_bTakeLateShares", [](OwnForms* forms, bool on) { forms->takeLateShares = on; }},
    {"m_bPlaceWorkerLines", [](OwnForms* forms, bool on) { forms->placeWorkerLines = on; }},
    {"m_OneDieRoundTrip", [](OwnForms* forms, bool on) { forms->placeThreshold = on; }},
    {"m_bCallerLines", [](OwnForms* forms, bool on) { forms->callerLines = on; }},
    {"s_bLentLines", [](OwnForms* forms, bool on) { forms->lentLines = on; }},
};

// The own-rows read with a switch off and on in turn (the order swapped each round), on two
// threads, rounds of each: the fastest of each, the median of the rounds' ratios off / on and
// of their processor times, and the same over the rounds whose two reads both found the two
// processors on one cache die and on two. A round with a read shared with another program is
// left out. False when a read fails.
template <class Pre, class Main>
bool CompareOwnSwitch(const char* name, const OwnSwitch& form, demosaicbench::MosaicSource* source, int32_t rounds,
                      std::vector<_VEKEBV1xPIXEL>* image, bool keepShared = false) {
  double fastest[2] = {1e30, 1e30};
  std::vector<double> ratios, cpuRatios, oneDie, twoDies;
  int32_t spoiled = 0;
  for (int32_t k = 0; k < rounds; ++k) {
    double wall[2] = {0, 0}, cpu[2] = {0, 0};
    bool kept = true, near = true, far = true;
    for (const bool second : {false, true}) {
      const bool on = second != (k % 2 != 0);
      OwnForms forms;
      form.set(&forms, on);
      const double before = serverbench::ProcessorsRoundTrip();
      const serverbench::TakenProcessors taken;
      const std::clock_t cpuStart = std::clock();
      const auto start = std::chrono::steady_clock::now();
      if (!ReadHQPair<Pre, Main>(source, 2, image, true, true, true, true, forms)) return false;
      const double used = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      cpu[on ? 1 : 0] = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
      const double after = serverbench::ProcessorsRoundTrip();
      if (!keepShared && taken.Spoiled(used)) kept = false;
      near = near && before < serverbench::kOneDieRoundTrip && after < serverbench::kOneDieRoundTrip;
      far = far && before >= serverbench::kOneDieRoundTrip && after >= serverbench::kOneDieRoundTrip;
      wall[on ? 1 : 0] = used;
    }
    if (!kept) {
      ++spoiled;
      continue;
    }
    for (int32_t i = 0; i < 2; ++i) fastest[i] = std::min(fastest[i], wall[i]);
    ratios.push_back(wall[0] / wall[1]);
    cpuRatios.push_back(cpu[0] / cpu[1]);
    if (near) oneDie.push_back(wall[0] / wall[1]);
    if (far) twoDies.push_back(wall[0] / wall[1]);
  }
  const auto median = demosaicbench::Median;
  std::printf("  %s pair, 2 threads, own rows, %s off / on, %zu rounds (%d left out): fastest %.3f / %.3f s, rounds'"
              " median %.3fx (processor time %.3fx); one die %zu rounds %.3fx, two dies %zu rounds %.3fx\n",
              name, form.name, ratios.size(), spoiled, fastest[0], fastest[1], median(ratios), median(cpuRatios),
              oneDie.size(), median(oneDie), twoDies.size(), median(twoDies));
  return true;
}

// One round's one-thread and two-thread reads of a pair (taking turns with the other pairs'):
// the wall times, the one-thread read's processor time, the two-thread read's per thread and
// where the host had put the two processors (0 one cache die, 1 two, -1 moved). False when a
// read failed; *kept false when another program took a share of either read's processors.
// Beside them the two-thread read of the former form without the caller's block
// (m_bCallerLines off), before or after the other as `formerFirst` says: its wall time and
// placement.
struct PairRound {
  double one = 0, oneCpu = 0, two = 0, reading = 0, worker = 0;
  int32_t placement = -1;
  bool kept = true;
  double former = 0;
  int32_t formerPlacement = -1;
};

// Where the host had the two processors over a read: 0 one cache die, 1 two, -1 moved.
int32_t PlacementOf(double before, double after) {
  const bool near = before < serverbench::kOneDieRoundTrip && after < serverbench::kOneDieRoundTrip;
  const bool far = before >= serverbench::kOneDieRoundTrip && after >= serverbench::kOneDieRoundTrip;
  return near ? 0 : far ? 1 : -1;
}

// The former form's two-thread read (m_bCallerLines off) into round; false when it failed.
template <class Pre, class Main>
bool MeasureFormerTwo(demosaicbench::MosaicSource* source, std::vector<_VEKEBV1xPIXEL>* image, PairRound* round) {
  OwnForms former;
  former.callerLines = false;
  const double before = serverbench::ProcessorsRoundTrip();
  const serverbench::TakenProcessors taken;
  const auto start = std::chrono::steady_clock::now();
  if (!ReadHQPair<Pre, Main>(source, 2, image, true, true, true, true, former)) return false;
  round->former = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  round->formerPlacement = PlacementOf(before, serverbench::ProcessorsRoundTrip());
  if (taken.Spoiled(round->former)) round->kept = false;
  return true;
}

template <class Pre, class Main>
bool MeasurePairRound(demosaicbench::MosaicSource* source, std::vector<_VEKEBV1xPIXEL>* image, PairRound* round,
                      bool formerFirst = false) {
  *round = PairRound{};
  {
    const serverbench::TakenProcessors taken;
    const double cpuStart = ThreadSeconds();
    const auto start = std::chrono::steady_clock::now();
    if (!ReadHQPair<Pre, Main>(source, 1, image)) return false;
    round->one = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    round->oneCpu = ThreadSeconds() - cpuStart;
    if (taken.Spoiled(round->one)) round->kept = false;
  }
  if (formerFirst && !MeasureFormerTwo<Pre, Main>(source, image, round)) return false;
  const double before = serverbench::ProcessorsRoundTrip();
  const serverbench::TakenProcessors taken;
  const std::clock_t cpuStart = std::clock();
  const double readingStart = ThreadSeconds();
  const auto start = std::chrono::steady_clock::now();
  if (!ReadHQPair<Pre, Main>(source, 2, image)) return false;
  round->two = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  round->reading = ThreadSeconds() - readingStart;
  round->worker = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC - round->reading;
  const double after = serverbench::ProcessorsRoundTrip();
  if (taken.Spoiled(round->two)) round->kept = false;
  round->placement = PlacementOf(before, after);
  return formerFirst || MeasureFormerTwo<Pre, Main>(source, image, round);
}

// "pairs N": N rounds of BV16's, BV17's and BV18's one-thread and two-thread reads in one
// process, the pairs in an order turned each round, so that the host's pace and placement fall
// on the three alike: per pair and placement (one cache die, two dies, all rounds) the medians
// of the rounds' speed-ups, of the two-thread read's processor time against the one-thread
// read's, and of each thread's processor time; beside them the speed-up of the former form
// without the caller's block (m_bCallerLines off), its two-thread read in each round before or
// after the other in turn, by its own placement. False when a read fails.
bool MeasurePairsAlike(demosaicbench::MosaicSource* source, int32_t rounds, std::vector<_VEKEBV1xPIXEL>* image) {
  constexpr int32_t kPairs = 3;
  const char* const names[kPairs] = {"BV16", "BV17", "BV18"};
  std::vector<PairRound> kept[kPairs];
  int32_t spoiled = 0;
  for (int32_t k = 0; k < rounds; ++k) {
    for (int32_t turn = 0; turn < kPairs; ++turn) {
      const int32_t pair = (turn + k) % kPairs;
      const bool formerFirst = k % 2 == 1;
      PairRound round;
      bool ok = false;
      if (pair == 0)
        ok = MeasurePairRound<VekEISDevelopDemosaicBV16Preprocess, VekEISDevelopDemosaicBV16>(source, image, &round,
                                                                                               formerFirst);
      if (pair == 1)
        ok = MeasurePairRound<VekEISDevelopDemosaicBV17Preprocess, VekEISDevelopDemosaicBV17>(source, image, &round,
                                                                                               formerFirst);
      if (pair == 2)
        ok = MeasurePairRound<VekEISDevelopDemosaicBV18Preprocess, VekEISDevelopDemosaicBV18>(source, image, &round,
                                                                                               formerFirst);
      if (!ok) return false;
      if (round.kept) {
        kept[pair].push_back(round);
      } else {
        ++spoiled;
      }
    }
  }
  const auto median = demosaicbench::Median;
  std::printf("  The pairs alike, %d rounds taking turns (%d reads' rounds shared with another program left out):\n",
              rounds, spoiled);
  for (int32_t pair = 0; pair < kPairs; ++pair) {
    for (const int32_t placement : {0, 1, 2}) {
      std::vector<double> speedUps, cpuRatios, one, reading, worker, former;
      for (const PairRound& r : kept[pair]) {
        if (placement == 2 || r.formerPlacement == placement) former.push_back(r.one / r.former);
        if (placement < 2 && r.placement != placement) continue;
        speedUps.push_back(r.one / r.two);
        cpuRatios.push_back((r.reading + r.worker) / r.oneCpu);
        one.push_back(r.oneCpu);
        reading.push_back(r.reading);
        worker.push_back(r.worker);
      }
      const char* const where = placement == 0 ? "one die " : placement == 1 ? "two dies" : "all     ";
      std::printf("  %s %s %2zu rounds: speed-up %.2fx, processor time two / one thread %.3fx (one thread %.3f s;"
                  " two: reading thread %.3f s, worker %.3f s); m_bCallerLines off %2zu rounds: speed-up %.2fx\n",
                  names[pair], where, speedUps.size(), median(speedUps), median(cpuRatios), median(one),
                  median(reading), median(worker), former.size(), median(former));
    }
  }
  return true;
}

template <class Pre, class Main>
bool MeasureThreads(const char* name, demosaicbench::MosaicSource* source, int32_t rounds,
                    std::vector<_VEKEBV1xPIXEL>* image) {
  struct Form {
    const char* name;
    bool ownRows;
    OwnForms forms;
  };
  constexpr Form kForms[] = {
      {"former bands, hand-overs sleeping", false, {true, true, true, false}},
      {"own rows", true, {}},
      {"own rows, m_StripColumns 0", true, {true, true, true, true, true, false}},
      {"own rows, m_bStreamBands off", true, {true, true, true, true, false}},
      {"own rows, m_bDirectLines off", true, {true, false}},
      {"own rows, m_bRunAhead off", true, {false, false}},
      {"own rows, m_bKeepRowsOnMove off", true, {true, true, false, true, false}},
      {"own rows, hand-overs sleeping", true, {true, true, true, false, false}},
      {"own rows, both of those off", true, {true, true, false, false, false}},
      {"own rows as first built", true, {false, false, false, false, false}},
      {"own rows, m_bFlatRuns off", true, {true, true, true, true, true, true, false}},
      {"own rows, m_bStreamWorkerLines off", true, {true, true, true, true, true, true, true, false}}};
  constexpr int32_t kFormCount = static_cast<int32_t>(std::size(kForms));
  double one = 1e30, oneProcessor = 1e30, oneFlatOff = 1e30;
  double two[kFormCount], reading[kFormCount], worker[kFormCount];
  VekEThread::_THREAD_HISTDATA hist[kFormCount] = {};
  std::fill(two, two + kFormCount, 1e30);
  std::fill(reading, reading + kFormCount, 1e30);
  std::fill(worker, worker + kFormCount, 1e30);
  int32_t spoiled = 0;
  for (int32_t k = 0; k < rounds; ++k) {
    // The one-thread read with m_bFlatRuns off beside it, before it in every other round.
    auto oneFlatRunsOff = [&] {
      const serverbench::TakenProcessors taken;
      const auto from = std::chrono::steady_clock::now();
      OwnForms off;
      off.flatRuns = false;
      if (!ReadHQPair<Pre, Main>(source, 1, image, true, true, true, true, off)) return false;
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
      if (taken.Spoiled(wall)) {
        ++spoiled;
      } else {
        oneFlatOff = std::min(oneFlatOff, wall);
      }
      return true;
    };
    if (k % 2 == 1 && !oneFlatRunsOff()) return false;
    const double oneStart = ThreadSeconds();
    const serverbench::TakenProcessors oneTaken;
    auto start = std::chrono::steady_clock::now();
    if (!ReadHQPair<Pre, Main>(source, 1, image)) return false;
    const double oneWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (k % 2 == 0 && !oneFlatRunsOff()) return false;
    // A read shared with another program on the processors measures the machine: left out.
    if (oneTaken.Spoiled(oneWall)) {
      ++spoiled;
    } else {
      one = std::min(one, oneWall);
      oneProcessor = std::min(oneProcessor, ThreadSeconds() - oneStart);
    }
    // The two-thread forms in an order turned by one each round: what a read leaves to the next
    // falls on each form alike.
    for (int32_t turn = 0; turn < kFormCount; ++turn) {
      const int32_t form = (turn + k) % kFormCount;
      const std::clock_t cpuStart = std::clock();
      const double readingStart = ThreadSeconds();
      const serverbench::TakenProcessors taken;
      start = std::chrono::steady_clock::now();
      VekEThread::_THREAD_HISTDATA read{};
      if (!ReadHQPair<Pre, Main>(source, 2, image, true, true, true, kForms[form].ownRows, kForms[form].forms, &read))
        return false;
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (taken.Spoiled(wall)) {
        ++spoiled;
        continue;
      }
      if (wall < two[form]) hist[form] = read;
      two[form] = std::min(two[form], wall);
      const double readingTime = ThreadSeconds() - readingStart;
      reading[form] = std::min(reading[form], readingTime);
      worker[form] =
          std::min(worker[form], static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC - readingTime);
    }
  }
  // A time still at its start value: every read of it was left out, and there is no figure.
  auto measured = [](double seconds) { return seconds < 1e29; };
  if (measured(one)) {
    std::printf("  %s pair, best of %d taking turns (%d reads shared with another program left out): 1 thread %.3f s"
                " (processor time %.3f s)\n",
                name, rounds, spoiled, one, oneProcessor);
    if (measured(oneFlatOff))
      std::printf("  %s pair, 1 thread, m_bFlatRuns off %.3f s\n", name, oneFlatOff);
  } else {
    std::printf("  %s pair, best of %d taking turns (%d reads shared with another program left out): 1 thread not"
                " measured, every one-thread read shared (no speed-up; run again on processors nobody else uses)\n",
                name, rounds, spoiled);
  }
  for (int32_t form = 0; form < kFormCount; ++form) {
    if (!measured(two[form])) {
      std::printf("  %s pair, 2 threads, %-33s not measured, every read shared\n", name, kForms[form].name);
    } else if (!measured(one)) {
      std::printf("  %s pair, 2 threads, %-33s %.3f s, no speed-up (no one-thread read); processor time: reading"
                  " thread %.3f s, worker %.3f s\n",
                  name, kForms[form].name, two[form], reading[form], worker[form]);
    } else {
      std::printf("  %s pair, 2 threads, %-33s %.3f s, speed-up %.2fx (goal at least 1.6x); processor time: reading"
                  " thread %.3f s, worker %.3f s\n",
                  name, kForms[form].name, two[form], one / two[form], reading[form], worker[form]);
    }
  }
  // The stage's timing record of each form's fastest read: the reading thread's waits for the
  // worker and the worker's start delays, summed over the read's hand-overs.
  for (int32_t form = 0; form < kFormCount; ++form) {
    if (!measured(two[form])) continue;
    std::printf("  %s pair, 2 threads, %-33s fastest read: %d hand-overs, reading thread waited %.3f s, worker"
                " started %.3f s after its triggers\n",
                name, kForms[form].name, hist[form].m_Lines, static_cast<double>(hist[form].m_WaitTime[0]) * 1e-6,
                static_cast<double>(hist[form].m_StartDelay[1]) * 1e-6);
  }
  return true;
}

template <class Pre, class Main>
bool MeasurePair(const char* name, demosaicbench::MosaicSource* source, double dcraw,
                 std::vector<_VEKEBV1xPIXEL>* image) {
  const double pixels = static_cast<double>(kWidth) * kHeight;
  // One thread and two taking turns, so that the speed-up follows the stage, not the moment.
  int spoiled = 0;
  std::vector<serverbench::TurnRun> record;
  // Also both into one line reused (the destination the develop's next stage and a block read
  // give), in the same turns.
  std::vector<_VEKEBV1xPIXEL> reused(static_cast<size_t>(kWidth));
  const std::vector<double> turns = demosaicbench::BestTakingTurns(
      {[&] { return ReadHQPair<Pre, Main>(source, 1, image); }, [&] { return ReadHQPair<Pre, Main>(source, 2, image); },
       [&] { return ReadHQPair<Pre, Main>(source, 1, &reused); },
       [&] { return ReadHQPair<Pre, Main>(source, 2, &reused); }},
      &spoiled, &record);
  const double one = turns.empty() ? -1.0 : turns[0], two = turns.empty() ? -1.0 : turns[1];
  const double oneLine = turns.empty() ? -1.0 : turns[2], twoLine = turns.empty() ? -1.0 : turns[3];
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
  // The rounds' median, or why there is none: every round had one of its two reads shared.
  auto medianText = [&](size_t oneWork, size_t twoWork) {
    const double median = demosaicbench::MedianRoundSpeedUp(record, 4, oneWork, twoWork);
    char text[64];
    if (median > 0)
      std::snprintf(text, sizeof text, "%.2fx", median);
    else
      std::snprintf(text, sizeof text, "not measured (a read of every round shared)");
    return std::string(text);
  };
  std::printf("  %s pair, 2 threads %8.1f Mpixel/s  %.3f s  speed-up %s (goal at least 1.6x; the median of the rounds'"
              " one thread against two, each round's two reads taking turns; best against best %.2fx of %d rounds, %d"
              " reads whose processors others took a share of left out and taken again)\n",
              name, pixels / two / 1e6, two, medianText(0, 1).c_str(), one / two, demosaicbench::kTurnRuns, spoiled);
  std::vector<serverbench::TurnRun> intoImage, intoLine;
  for (const serverbench::TurnRun& run : record) (run.work < 2 ? intoImage : intoLine).push_back(run);
  demosaicbench::PrintPlacements(one, intoImage, 1);
  std::printf("  %s pair into one line reused: 1 thread %.3f s, 2 threads %.3f s, speed-up %s (the median of the"
              " rounds'; best against best %.2fx)\n",
              name, oneLine, twoLine, medianText(2, 3).c_str(), oneLine / twoLine);
  for (serverbench::TurnRun& run : intoLine) run.work -= 2;
  demosaicbench::PrintPlacements(oneLine, intoLine, 1);
  std::printf("  %s pair, 2 threads, columns split %.3f s; processor time: bands %.3f s (reading thread %.3f s, worker"
              " %.3f s), columns split %.3f s\n",
              name, columnsWall, cpuBands, cpuBandsReading, cpuBands - cpuBandsReading, cpuColumns);
  if (dcraw > 0)
    std::printf("  %s pair on 2 threads / dcraw -q 3: %.2fx (goal at least 2x)\n", name, dcraw / two);
  return true;
}

// The hand-over of rows: rows of preprocess pixels written one after another into a ring as the
// reading thread pulls them, each read with the rows around it by another thread (or the same).
class RowHandOver {
 public:
  static constexpr int32_t kRing = 69, kRows = 4000, kReach = 7, kWidth = demosaicbench::kWidth + 6;

  // Writer and reader processor time (seconds, inside their calls) of one pass, on one thread
  // (on the first processor of the set) or on two (the writer on the first, the reader on the
  // second: left to itself the scheduler may put both on one processor).
  void Pass(bool twoThreads, const cpu_set_t& processors, double* writer, double* reader) {
    *writer = *reader = 0;
    const int32_t first = NthProcessor(processors, 0), second = NthProcessor(processors, 1);
    PinTo(first);
    if (!twoThreads) {
      for (int32_t y = 0; y < kRows; ++y) {
        *writer += Timed([&] { Write(y); });
        if (y + 1 >= kReach) *reader += Timed([&] { Read(y + 1 - kReach); });
      }
      return;
    }
    std::atomic<int32_t> written{0}, read{0};
    std::thread other([&] {
      PinTo(second);
      for (int32_t y = 0; y + kReach <= kRows; ++y) {
        while (written.load(std::memory_order_acquire) < y + kReach) std::this_thread::yield();
        *reader += Timed([&] { Read(y); });
        read.store(y + 1, std::memory_order_release);
      }
    });
    for (int32_t y = 0; y < kRows; ++y) {
      while (y - read.load(std::memory_order_acquire) >= kRing - kReach) std::this_thread::yield();
      *writer += Timed([&] { Write(y); });
      written.store(y + 1, std::memory_order_release);
    }
    other.join();
  }
  uint64_t Sum() const { return m_Sum; }

 private:
  // The n-th processor of the set (-1: none).
  static int32_t NthProcessor(const cpu_set_t& set, int32_t n) {
    for (int32_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set) && n-- == 0) return cpu;
    return -1;
  }
  static void PinTo(int32_t cpu) {
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  template <class F>
  static double Timed(F&& f) {
    const double start = ThreadSeconds();
    f();
    return ThreadSeconds() - start;
  }
  void Write(int32_t y) {
    _VEKEBV16PPIXEL* row = m_Ring.data() + static_cast<size_t>(y % kRing) * kWidth;
    for (int32_t x = 0; x < kWidth; ++x) {
      _VEKEBV16PPIXEL& p = row[x];
      p.B = static_cast<uint16_t>(x + y);
      p.G = static_cast<uint16_t>(x ^ y);
      p.R = static_cast<uint16_t>(3 * x);
      p.value = static_cast<uint16_t>(y);
      p.N = static_cast<uint8_t>(x & 1);
      p.C = 0;
      p.V = 128;
      p.S = 128;
    }
  }
  void Read(int32_t y) {
    const _VEKEBV16PPIXEL* rows[kReach];
    for (int32_t k = 0; k < kReach; ++k) rows[k] = m_Ring.data() + static_cast<size_t>((y + k) % kRing) * kWidth;
    uint64_t sum = 0;
    for (int32_t x = 0; x < kWidth; ++x) {
      uint32_t v = 0;
      for (int32_t k = 0; k < kReach; ++k) v += rows[k][x].G + rows[k][x].N;
      m_Line[static_cast<size_t>(x)] = v;
      sum += v;
    }
    m_Sum += sum;
  }

  std::vector<_VEKEBV16PPIXEL> m_Ring = std::vector<_VEKEBV16PPIXEL>(static_cast<size_t>(kRing) * kWidth);
  std::vector<uint32_t> m_Line = std::vector<uint32_t>(kWidth);
  uint64_t m_Sum = 0;
};

// Rounds of the hand-over on one thread and on two, taking turns; the smallest times of each.
bool MeasureRowHandOver(int32_t rounds) {
  const cpu_set_t processors = commandbench::BenchProcessorsOrWarn(2);
  if (CPU_COUNT(&processors) != 2) return false;
  RowHandOver handOver;
  double oneWriter = 1e30, oneReader = 1e30, twoWriter = 1e30, twoReader = 1e30;
  for (int32_t k = 0; k < rounds; ++k) {
    double writer = 0, reader = 0;
    handOver.Pass(false, processors, &writer, &reader);
    oneWriter = std::min(oneWriter, writer);
    oneReader = std::min(oneReader, reader);
    handOver.Pass(true, processors, &writer, &reader);
    twoWriter = std::min(twoWriter, writer);
    twoReader = std::min(twoReader, reader);
  }
  std::printf("  Rows handed over (%d rows of %d preprocess pixels, ring of %d), best of %d taking turns:"
              " writer %.3f s, reader %.3f s on one thread; writer %.3f s, reader %.3f s on two (processors %s;"
              " check %llu)\n",
              RowHandOver::kRows, RowHandOver::kWidth, RowHandOver::kRing, rounds, oneWriter, oneReader, twoWriter,
              twoReader, commandbench::BenchProcessorsText(processors).c_str(),
              static_cast<unsigned long long>(handOver.Sum() & 1));
  return true;
}

}  // namespace

// N rounds of the one-thread read with m_bFlatSixteen (both stages') off and on in turn, the order swapped each
// round: the best of each and the median of the rounds' ratios off / on (wall and processor time);
// a round with a read shared with another program is left out.
// countWithCopy: the main stage's m_bCountWithCopy off and on instead (m_bFlatSixteen on).
template <class Pre, class Main>
bool CompareFlatSixteen(const char* name, demosaicbench::MosaicSource* source, int32_t rounds,
                        std::vector<_VEKEBV1xPIXEL>* image, bool countWithCopy = false) {
  const char* const what = countWithCopy ? "m_bCountWithCopy" : "m_bFlatSixteen";
  std::vector<double> wallRatios, cpuRatios;
  double best[2] = {1e30, 1e30};
  int32_t spoiled = 0;
  for (int32_t k = 0; k < rounds; ++k) {
    double wall[2] = {}, cpu[2] = {};
    bool shared = false;
    for (int32_t turn = 0; turn < 2; ++turn) {
      const int32_t on = (turn + k) % 2;
      OwnForms forms;
      if (countWithCopy) {
        forms.countWithCopy = on != 0;
      } else {
        forms.flatSixteen = on != 0;
      }
      const serverbench::TakenProcessors taken;
      const double cpuStart = ThreadSeconds();
      const auto start = std::chrono::steady_clock::now();
      if (!ReadHQPair<Pre, Main>(source, 1, image, true, true, true, true, forms)) return false;
      wall[on] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      cpu[on] = ThreadSeconds() - cpuStart;
      shared = shared || taken.Spoiled(wall[on]);
    }
    if (shared) {
      ++spoiled;
      continue;
    }
    for (int32_t on = 0; on < 2; ++on) best[on] = std::min(best[on], wall[on]);
    wallRatios.push_back(wall[0] / wall[1]);
    cpuRatios.push_back(cpu[0] / cpu[1]);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  if (wallRatios.empty()) {
    std::printf("  %s pair, 1 thread, %s off / on: not measured (%d rounds shared)\n", name, what, spoiled);
    return true;
  }
  std::printf("  %s pair, 1 thread, %s off / on over %zu rounds (%d shared left out): best %.3f / %.3f s,"
              " median ratio %.3fx (processor time %.3fx)\n",
              name, what, wallRatios.size(), spoiled, best[0], best[1], median(wallRatios), median(cpuRatios));
  return true;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "rows") == 0) {
    return MeasureRowHandOver(argc > 2 ? std::max(1, std::atoi(argv[2])) : 3) ? 0 : 1;
  }
  // "line" after the other arguments: every read into one line reused rather than the image.
  const bool intoLine = argc > 2 && std::strcmp(argv[argc - 1], "line") == 0;
  std::vector<_VEKEBV1xPIXEL> image(static_cast<size_t>(kWidth) * (intoLine ? 1 : kHeight));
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
  if (argc > 4 && std::strcmp(argv[2], "switch") == 0) {
    const OwnSwitch* form = nullptr;
    for (const OwnSwitch& f : kOwnSwitches)
      if (std::strcmp(f.name, argv[3]) == 0) form = &f;
    if (form == nullptr) {
      std::fprintf(stderr, "switches:");
      for (const OwnSwitch& f : kOwnSwitches) std::fprintf(stderr, " %s", f.name);
      std::fprintf(stderr, "\n");
      return 2;
    }
    const int32_t rounds = std::max(1, std::atoi(argv[4]));
    const bool keepShared = argc > 5 && std::strcmp(argv[5], "shared") == 0;
    bool ok = true;
    if (wanted("BV16"))
      ok = CompareOwnSwitch<VekEISDevelopDemosaicBV16Preprocess, VekEISDevelopDemosaicBV16>("BV16", *form, &scene,
                                                                                            rounds, &image, keepShared);
    if (wanted("BV17"))
      ok = CompareOwnSwitch<VekEISDevelopDemosaicBV17Preprocess, VekEISDevelopDemosaicBV17>("BV17", *form, &scene,
                                                                                            rounds, &image, keepShared) &&
           ok;
    if (wanted("BV18"))
      ok = CompareOwnSwitch<VekEISDevelopDemosaicBV18Preprocess, VekEISDevelopDemosaicBV18>("BV18", *form, &scene,
                                                                                            rounds, &image, keepShared) &&
           ok;
    return ok ? 0 : 1;
  }
  if (argc > 3 && (std::strcmp(argv[2], "flat") == 0 || std::strcmp(argv[2], "count") == 0)) {
    const int32_t rounds = std::max(1, std::atoi(argv[3]));
    const bool count = std::strcmp(argv[2], "count") == 0;
    bool ok = true;
    if (wanted("BV16"))
      ok = CompareFlatSixteen<VekEISDevelopDemosaicBV16Preprocess, VekEISDevelopDemosaicBV16>("BV16", &scene, rounds,
                                                                                              &image, count);
    if (wanted("BV17"))
      ok = CompareFlatSixteen<VekEISDevelopDemosaicBV17Preprocess, VekEISDevelopDemosaicBV17>("BV17", &scene, rounds,
                                                                                              &image, count) && ok;
    if (wanted("BV18"))
      ok = CompareFlatSixteen<VekEISDevelopDemosaicBV18Preprocess, VekEISDevelopDemosaicBV18>("BV18", &scene, rounds,
                                                                                              &image, count) && ok;
    return ok ? 0 : 1;
  }
  if (argc > 2 && std::strcmp(argv[1], "pairs") == 0) {
    return MeasurePairsAlike(&scene, std::max(1, std::atoi(argv[2])), &image) ? 0 : 1;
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
