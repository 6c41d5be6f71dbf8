// For fuzzers of code that writes to the library's trace ring (the last 1,000 TraceR texts):
// the ring filled before the first input. A trace into a slot that holds no text of its own
// keeps new memory (an empty slot shares the library's one empty string), so libFuzzer takes
// such inputs for possible leaks and runs each again with a full leak check. Filled with
// one-character texts, every slot owns its text, and a trace gives back what it takes (or
// reuses the slot's memory). The fuzzers never read the ring back.
#pragma once

#include "VekZDebug.h"

namespace tavrinfuzz {

inline void FillTraceRing() {
  for (int i = 0; i < 1000; ++i) VekZDebug::TraceR("%s", ".");
}

}  // namespace tavrinfuzz
