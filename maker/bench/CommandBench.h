// Whole commands timed as a user runs them, for the benchmarks that set our command-line tools
// against another program's: each run in a child pinned to chosen processors, its wall time,
// the peak memory of its largest process, and the processor time and minor page faults of the
// processes the shell waited for. Processor time tells a busy machine's longer wall time from
// more work; minor faults are mostly the pages it touched first (4 KiB or 2 MiB each).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "BenchProcessors.h"

namespace commandbench {

struct BenchRun {
  double seconds = -1.0;  // negative: failed
  long peakKiB = 0;
  double cpuSeconds = 0.0;  // user and system time
  long minorFaults = 0;
};

// Runs the shell command on the processors; its wall time, the peak resident memory of its
// largest process, its processor time and minor faults (wait4's usage covers the processes
// the shell waited for).
inline BenchRun BenchCommand(const std::string& command, const cpu_set_t& processors) {
  BenchRun run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return run;
  if (child == 0) {
    sched_setaffinity(0, sizeof processors, &processors);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) != child) return run;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    run.seconds = seconds;
    run.peakKiB = usage.ru_maxrss;
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    run.minorFaults = usage.ru_minflt;
  }
  return run;
}

inline void BenchKeepBest(BenchRun& best, const BenchRun& run) {
  if (run.seconds >= 0 && (best.seconds < 0 || run.seconds < best.seconds)) best = run;
}

}  // namespace commandbench
