// A quotient truncated toward zero without a 64-bit integer division where doubles give it
// exactly, for per-pixel divisions by values known only per image or per pixel.
#pragma once

#include <cstdint>

// n / d truncated toward zero, for d > 0. Below 2^53 the double quotient never crosses an
// integer: n / d lies at least 1 / d from the integers it is not, farther than its rounding
// error |n| / d 2^-53. Beyond that the integer division.
inline int64_t VekZTruncDiv(int64_t n, int64_t d) {
  constexpr int64_t kExact = int64_t{1} << 53;
  if (n > -kExact && n < kExact && d < kExact) return static_cast<int64_t>(static_cast<double>(n) / static_cast<double>(d));
  return n / d;
}
