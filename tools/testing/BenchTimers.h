// The benchmark programs' timers: the best of a few runs, works taking turns, runs during which
// others took the processors left out. They need nothing of the library, so that programs below
// the image servers time their work and its anchor the same way.
#pragma once

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace serverbench {

// The shortest of runs timed runs of work, in seconds.
inline double BestOf(int runs, const std::function<void()>& work) {
  double best = 1e30;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// The shortest of runs timed runs of work, in seconds; -1 as soon as a run reports failure.
inline double BestOfChecked(int runs, const std::function<bool()>& work) {
  double best = 1e30;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (!work()) return -1.0;
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// The shortest of runs timed runs of each of works, in seconds, the works taking turns (each
// round runs each once, the order turned by one each round), so that a change of the
// machine's load, and what a run leaves to the next, fall on all of them alike and their
// ratios follow the work rather than the moment; empty as soon as a run reports failure.
inline std::vector<double> BestOfTakingTurns(int runs, const std::vector<std::function<bool()>>& works) {
  std::vector<double> best(works.size(), 1e30);
  for (int run = 0; run < runs; ++run) {
    for (size_t turn = 0; turn < works.size(); ++turn) {
      const size_t k = (turn + static_cast<size_t>(run)) % works.size();
      const auto start = std::chrono::steady_clock::now();
      if (!works[k]()) return {};
      best[k] = std::min(best[k], std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  return best;
}

// The time taken from the processors this process may use, by others, while it ran: what other
// programs ran there and what the host took from them (steal), from /proc/stat (whose counts go
// by 10 ms ticks), less the process's own processor time. A run during which that is more than a
// twentieth of the processors' time measured the machine rather than the work (pinned to two
// processors of the shared build machine, a quiet read shows under 0.02 s either way; a compile
// beside it, most of a processor). Meant for runs pinned to a few processors (taskset -c A,B):
// a process that may use more than four is not judged (others' work anywhere on the machine
// would spoil every run).
class TakenProcessors {
 public:
  TakenProcessors() : m_Start(Sample()) {}
  // Seconds taken since construction (0 where /proc/stat cannot be read).
  double TakenSeconds() const {
    const Counts now = Sample();
    return std::max(0.0, (now.busy - m_Start.busy) - (now.own - m_Start.own)) + (now.stolen - m_Start.stolen);
  }
  // True when the run of `wall` seconds since construction lost more than a twentieth of its
  // processors' time to others (and more than the ticks' uncertainty).
  bool Spoiled(double wall) const {
    cpu_set_t allowed;
    const int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    return processors <= kMostJudged && TakenSeconds() > 0.03 + 0.05 * wall * processors;
  }

 private:
  static constexpr int kMostJudged = 4;
  struct Counts {
    double busy = 0, stolen = 0, own = 0;
  };
  static Counts Sample() {
    Counts c;
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    c.own = static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return c;
    std::ifstream stat("/proc/stat");
    std::string line;
    const double tick = 1.0 / static_cast<double>(std::max(1L, sysconf(_SC_CLK_TCK)));
    while (std::getline(stat, line)) {
      int cpu = -1;
      unsigned long long user = 0, nice = 0, system = 0, idle = 0, wait = 0, irq = 0, softirq = 0, steal = 0;
      if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9' ||
          std::sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system, &idle,
                      &wait, &irq, &softirq, &steal) != 9 ||
          cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed))
        continue;
      c.busy += static_cast<double>(user + nice + system + irq + softirq) * tick;
      c.stolen += static_cast<double>(steal) * tick;
    }
    return c;
  }
  Counts m_Start;
};

// The round trip of one cache line between the first two processors this process may use, in
// nanoseconds: two threads of their own, one pinned to each, taking turns on one atomic 20000
// times (some 2 to 8 ms); -1 with fewer than two processors. On the shared build machine it is
// bimodal, about 100 ns when the host has put the two processors on one cache die and about
// 370 ns on two, and it moves between the two within seconds: every byte one thread writes and
// the other reads costs about three times as much on two dies. The calling thread's own
// affinity is left as it is.
inline double ProcessorsRoundTrip() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return -1.0;
  int first = -1, second = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE && second < 0; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) (first < 0 ? first : second) = cpu;
  constexpr int kTrips = 20000;
  alignas(64) std::atomic<int> turn{0};
  std::atomic<bool> ready{false};
  auto pin = [](int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
  };
  double seconds = -1.0;
  std::thread answer([&] {
    pin(second);
    ready.store(true, std::memory_order_release);
    for (int k = 0; k < kTrips; ++k) {
      while (turn.load(std::memory_order_acquire) != 2 * k + 1) {
      }
      turn.store(2 * k + 2, std::memory_order_release);
    }
  });
  std::thread ask([&] {
    pin(first);
    while (!ready.load(std::memory_order_acquire)) {
    }
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < kTrips; ++k) {
      turn.store(2 * k + 1, std::memory_order_release);
      while (turn.load(std::memory_order_acquire) != 2 * k + 2) {
      }
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  ask.join();
  answer.join();
  return seconds < 0 ? -1.0 : seconds * 1e9 / kTrips;
}

// Round trips (ProcessorsRoundTrip) below this are taken for two processors on one cache die.
constexpr double kOneDieRoundTrip = 200.0;

// One timed run of BestOfUnspoiledTurns: the work's index, its seconds, whether it counted, and
// the round trips (ProcessorsRoundTrip) measured just before and just after it, outside its
// timing.
struct TurnRun {
  size_t work = 0;
  double seconds = 0;
  bool spoiled = false;
  double tripBefore = -1, tripAfter = -1;
};

// As BestOfTakingTurns, but a run whose processors others took a share of (TakenProcessors) does
// not count: the rounds go on until each work has `runs` unspoiled runs, at most 4 x runs rounds;
// a work with no unspoiled run keeps the best of all its runs. *spoiled, when given, gets the
// number of runs left out; *record, when given, every run (TurnRun), with the processors' round
// trips around it. What each run times is unchanged. Empty as soon as a run reports failure.
inline std::vector<double> BestOfUnspoiledTurns(int runs, const std::vector<std::function<bool()>>& works,
                                                int* spoiled = nullptr, std::vector<TurnRun>* record = nullptr) {
  std::vector<double> best(works.size(), 1e30), bestAny(works.size(), 1e30);
  std::vector<int> clean(works.size(), 0);
  int left = 0;
  auto short_of_runs = [&] { return std::any_of(clean.begin(), clean.end(), [runs](int c) { return c < runs; }); };
  for (int run = 0; run < 4 * runs && (run < runs || short_of_runs()); ++run) {
    for (size_t turn = 0; turn < works.size(); ++turn) {
      TurnRun note;
      note.work = (turn + static_cast<size_t>(run)) % works.size();
      const size_t k = note.work;
      if (record != nullptr) note.tripBefore = ProcessorsRoundTrip();
      const TakenProcessors taken;
      const auto start = std::chrono::steady_clock::now();
      if (!works[k]()) return {};
      note.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      note.spoiled = taken.Spoiled(note.seconds);
      if (record != nullptr) {
        note.tripAfter = ProcessorsRoundTrip();
        record->push_back(note);
      }
      bestAny[k] = std::min(bestAny[k], note.seconds);
      if (note.spoiled) {
        ++left;
      } else {
        best[k] = std::min(best[k], note.seconds);
        ++clean[k];
      }
    }
  }
  for (size_t k = 0; k < works.size(); ++k)
    if (clean[k] == 0) best[k] = bestAny[k];
  if (spoiled != nullptr) *spoiled = left;
  return best;
}

// memcpy's side of a line-read benchmark: image copied into line one row at a time, as a reader
// hands its rows out (image holds whole rows); the shortest of runs timed runs, in seconds.
inline double BestRowCopy(int runs, const std::vector<unsigned char>& image, std::vector<unsigned char>* line,
                          uint64_t* check) {
  const size_t rows = image.size() / line->size();
  return BestOfChecked(runs, [&] {
    for (size_t y = 0; y < rows; ++y) std::memcpy(line->data(), image.data() + y * line->size(), line->size());
    *check += (*line)[7];
    return true;
  });
}

}  // namespace serverbench
