// The processors a benchmark runs on: the first few of its own affinity, shown as "2,3", and a
// refusal with a message when it may use fewer than it asks for.
#pragma once

#include <sched.h>

#include <cstdio>
#include <string>

namespace commandbench {

// The first `count` processors this process may use (fewer when it may use fewer: a bench
// started under `taskset -c N` has one; BenchProcessorsText shows what a set holds).
inline cpu_set_t BenchProcessors(int count) {
  cpu_set_t allowed, chosen;
  CPU_ZERO(&chosen);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return chosen;
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &chosen);
      ++taken;
    }
  return chosen;
}

// The processors of a set as "2,3"; empty for none.
inline std::string BenchProcessorsText(const cpu_set_t& set) {
  std::string text;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) text += (text.empty() ? "" : ",") + std::to_string(cpu);
  return text;
}

// The set of `count` processors for a run, or an empty set after a message on stderr when this
// process may use fewer: a figure "on two processors" must not come from one.
inline cpu_set_t BenchProcessorsOrWarn(int count) {
  cpu_set_t set = BenchProcessors(count);
  if (CPU_COUNT(&set) != count) {
    std::fprintf(stderr,
                 "%d processor%s asked for, but this process may use only %s: start the bench with a wider "
                 "affinity (taskset -c 2,3 ...)\n",
                 count, count > 1 ? "s" : "", CPU_COUNT(&set) > 0 ? BenchProcessorsText(set).c_str() : "none");
    CPU_ZERO(&set);
  }
  return set;
}

}  // namespace commandbench
