// Lanes for the demosaic stages' eight-pixel forms: GCC vector extensions of eight signed
// 32-bit values, and helpers that work alike on plain values and on lanes (so that one
// template states an algorithm for both). The lane forms are compiled for AVX2 inside
// functions marked __attribute__((target("avx2"))) and chosen at run time; the helpers are
// always inlined into them.
//
// The lane forms exist where GCC compiles for x86-64 (VEKE_LANES_EIGHT 1); elsewhere (other
// compilers, which refuse 32-byte vectors between functions of different targets, and other
// processors) the stages use their one-pixel forms only.
//
// Including this header switches off GCC's note on the calling convention of 32-byte vector
// arguments for the rest of the translation unit: the helpers never exist out of line.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define VEKE_LANES_EIGHT 1
#pragma GCC diagnostic ignored "-Wpsabi"
#else
#define VEKE_LANES_EIGHT 0
#endif

#define VEKE_LANE_INLINE inline __attribute__((always_inline))

namespace vekelanes {

// k in a plain value or in every lane.
template <class T>
VEKE_LANE_INLINE T Splat(int32_t k) {
  return T{} + k;
}
template <class T>
VEKE_LANE_INLINE T Lo(T a, T b) {
  return a < b ? a : b;
}
template <class T>
VEKE_LANE_INLINE T Hi(T a, T b) {
  return a < b ? b : a;
}

// Whether the processor runs the lane forms.
inline bool HasEight() {
#if VEKE_LANES_EIGHT
  static const bool s_bAVX2 = __builtin_cpu_supports("avx2") != 0;
  return s_bAVX2;
#else
  return false;
#endif
}

#if VEKE_LANES_EIGHT
typedef int32_t V8 __attribute__((vector_size(32)));
typedef int32_t V4 __attribute__((vector_size(16)));
typedef uint16_t U8 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));

// Eight values from memory.
VEKE_LANE_INLINE V8 Load8(const int32_t* p) {
  V8 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
VEKE_LANE_INLINE V8 Load8(const uint16_t* p) {
  U8 v;
  std::memcpy(&v, p, sizeof(v));
  return __builtin_convertvector(v, V8);
}

// n / d per lane, rounded towards zero, exactly for 0 < d < 2^21: a quotient that is not an
// integer lies at least 1 / d from one, more than the rounding of the doubles' quotient
// (below 2^31 x 2^-53) can bridge.
VEKE_LANE_INLINE V8 DivTrunc(V8 n, V8 d) {
  const V4 nLo = __builtin_shufflevector(n, n, 0, 1, 2, 3), nHi = __builtin_shufflevector(n, n, 4, 5, 6, 7);
  const V4 dLo = __builtin_shufflevector(d, d, 0, 1, 2, 3), dHi = __builtin_shufflevector(d, d, 4, 5, 6, 7);
  const V4 qLo = __builtin_convertvector(__builtin_convertvector(nLo, D4) / __builtin_convertvector(dLo, D4), V4);
  const V4 qHi = __builtin_convertvector(__builtin_convertvector(nHi, D4) / __builtin_convertvector(dHi, D4), V4);
  return __builtin_shufflevector(qLo, qHi, 0, 1, 2, 3, 4, 5, 6, 7);
}

// The samples of columns x - 1 .. x + 16 of a row (row at column x) by column parity, each
// lane k holding column x - 1 + 2 k (before), x + 2 k (even), x + 1 + 2 k (odd) and x + 2 + 2 k
// (after): two loads of sixteen samples, from columns x - 1 and x + 1, whose 32-bit lanes hold
// two neighbouring samples each.
struct EveryOther {
  V8 before, even, odd, after;
};
VEKE_LANE_INLINE EveryOther LoadEveryOther(const unsigned short* row) {
  V8 left, right;
  std::memcpy(&left, row - 1, sizeof(left));
  std::memcpy(&right, row + 1, sizeof(right));
  const V8 low = V8{} + 0xffff;
  return EveryOther{left & low, (left >> 16) & low, right & low, (right >> 16) & low};
}

// The 3 x 3 neighbourhoods of the eight sites x + 2 k (odd false) or x + 1 + 2 k (odd true)
// from the rows above, of and below them as LoadEveryOther gives them.
struct Neighbours {
  V8 c, u, d, l, r, ul, ur, dl, dr;
};
VEKE_LANE_INLINE Neighbours EveryOtherNeighbours(const EveryOther& above, const EveryOther& row,
                                                 const EveryOther& below, bool odd) {
  if (odd) {
    return Neighbours{row.odd,   above.odd, below.odd,   row.even,    row.after,
                      above.even, above.after, below.even, below.after};
  }
  return Neighbours{row.even,     above.even, below.even,   row.before, row.odd,
                    above.before, above.odd,  below.before, below.odd};
}

typedef float F8 __attribute__((vector_size(32)));

// n / d per lane, rounded towards zero, exactly for |n| < 2^24 and 0 < d < 2^24, in single
// precision (eight lanes a division): both are exact there, and the correctly rounded quotient
// is within |n / d| 2^-24 < 1 / d of the true one, nearer than the integers a fraction of a
// quotient by d stays 1 / d or more from.
VEKE_LANE_INLINE V8 DivTruncSmall(V8 n, V8 d) {
  return __builtin_convertvector(__builtin_convertvector(n, F8) / __builtin_convertvector(d, F8), V8);
}

// n / d per lane, rounded down, for 0 <= n < 2^31 and 0 < d < 2^24 with a quotient below 2^22:
// the single-precision quotient (n rounded to 24 bits, then the quotient) lies within
// n / d 2^-23 < 1 of the true one, so truncated it is at most one away; one exact step on the
// remainder n - q d (below 2^31 in size) mends it.
VEKE_LANE_INLINE V8 DivTruncMended(V8 n, V8 d) {
  V8 q = DivTruncSmall(n, d);
  const V8 r = n - q * d;
  q += r < 0;   // one too many
  q -= r >= d;  // one too few
  return q;
}

// The BV1x stages' widened outlier threshold divides by 511 and then by 255. These give the
// truncated quotients n / 511 for 0 <= n <= 511 x 255 and n / 255 for 0 <= n <= 255 x 4095
// from single-precision products with the reciprocals: within 2^-15 (2^-11) of the quotient,
// below 256 (4096); the nudge 2^-12 (2^-9) lifts an exact quotient above its integer and keeps
// a fraction, at least 1 / 511 (1 / 255) below the next integer, short of it, the sum's
// rounding included.
VEKE_LANE_INLINE V8 QuotientBy511(V8 n) {
  return __builtin_convertvector(__builtin_convertvector(n, F8) * (1.0f / 511) + 0x1p-12f, V8);
}
VEKE_LANE_INLINE V8 QuotientBy255(V8 n) {
  return __builtin_convertvector(__builtin_convertvector(n, F8) * (1.0f / 255) + 0x1p-9f, V8);
}
#endif

}  // namespace vekelanes
