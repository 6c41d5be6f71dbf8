// For fuzzers of code that writes to the library's trace ring (the last 1,000 TraceR texts):
// the ring filled with empty entries before the first input. Until it is full each trace
// keeps new memory, so libFuzzer takes those inputs for possible leaks and runs each again
// with a full leak check; once full, a trace gives back what it takes. Empty entries are
// never read back, so the ring's log is unchanged.
#pragma once

#include "VekZDebug.h"

namespace tavrinfuzz {

inline void FillTraceRing() {
  for (int i = 0; i < 1000; ++i) VekZDebug::TraceR("%s", "");
}

}  // namespace tavrinfuzz
