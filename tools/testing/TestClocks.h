// Clocks for tests that judge how long something takes without depending on the machine's
// speed or load: processor time of the calling thread does not run while the thread waits
// for a processor that other programs hold.
#pragma once

#include <time.h>

namespace tavrintest {

// Processor time of the calling thread, in seconds.
inline double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace tavrintest
