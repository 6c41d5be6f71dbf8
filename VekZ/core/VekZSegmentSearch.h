// The segment of a polyline that holds x, shared by the double and integer fast curves.
#pragma once

#include <cstdint>

// The segment e of x among segments 0..last (starts in s[e].x): the last one when x is at or
// above its start, the first one when x lies below the second one's start, else the one with
// start_e <= x < start_{e+1}. Tries the hint and its neighbours first: neighbouring values
// usually sit in a neighbouring segment.
template <class Point, class X>
int32_t VekZFindSegment(const Point* s, int32_t last, int32_t hint, X x) {
  auto holds = [&](int32_t e) { return (e == 0 || x >= s[e].x) && (e == last || x < s[e + 1].x); };
  if (hint >= 0 && hint <= last) {
    if (holds(hint)) return hint;
    if (hint < last && holds(hint + 1)) return hint + 1;
    if (hint > 0 && holds(hint - 1)) return hint - 1;
  }
  // Binary search for the last segment whose start is at or below x (segment 0 when none).
  int32_t lo = 0, hi = last;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo + 1) / 2;
    if (x >= s[mid].x) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}
