// The direction decision of the BV15 preprocess: from the 3 x 3 raw neighbourhood of a pixel
// that is not flat, how strongly the structure is directional (strength 0..255), whether it
// runs along the column or the row (vertical factor, 128 neutral, above 128 along the column)
// and along which diagonal (diagonal factor S, above 128 from upper left to lower right). Both
// factors stay within 1..255.
//
// Neighbourhood: c the pixel, u d above and below, l r left and right, ul ur dl dr the
// diagonals. At a red or blue site u d l r are green; at a green site the diagonals are green.
//
// The rules are the BV10 preprocess's but where a strong structure gives no clear answer:
// there BV15 falls back on the diagonals (|ul + dl - ur - dr| - |ul + ur - dl - dr| + 128,
// within 65..191), and a narrow left/right column gap at a green site falls back like every
// other narrow measure.
//
// All arithmetic on signed 32-bit values of 16-bit samples; pure functions, thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace vekebv15_direction {

// max(min P - max Q, min Q - max P) of the pairs P, Q: positive only when the two ranges do
// not overlap, and then the width of the space between them.
inline int32_t Gap(int32_t p0, int32_t p1, int32_t q0, int32_t q1) {
  return std::max(std::min(p0, p1) - std::max(q0, q1), std::min(q0, q1) - std::max(p0, p1));
}

// min(max Q - max P, min P - min Q): positive only when the range of P lies strictly inside
// the range of Q, and then the smaller margin.
inline int32_t Inset(int32_t pMin, int32_t pMax, int32_t q0, int32_t q1) {
  return std::min(std::max(q0, q1) - pMax, pMin - std::min(q0, q1));
}

inline int32_t Up(int32_t v) { return std::min(128 + v, 255); }
inline int32_t Down(int32_t v) { return std::max(128 - v, 1); }

// The chains over the diagonals once the strength is known: in the weak chain every positive
// measure acts; in the strong chain a measure acts from 64 up and one of 1..63 ends at the
// fallback, which also follows when no measure is positive.
inline int32_t DiagonalChain(bool strong, int32_t* s, int32_t ul, int32_t ur, int32_t dl, int32_t dr) {
  const int32_t measures[4] = {
      Gap(ul, dl, ur, dr),  // left column against right column
      Gap(ul, ur, dl, dr),  // top row against bottom row
      Inset(std::min(ul, dr), std::max(ul, dr), ur, dl),
      Inset(std::min(ur, dl), std::max(ur, dl), ul, dr),
  };
  for (int32_t k = 0; k < 4; ++k) {
    const int32_t v = measures[k];
    if (v <= 0) continue;
    if (strong && v < 64) break;
    switch (k) {
      case 0: return Up(v);
      case 1: return Down(v);
      case 2: *s = Up(v); return 128;
      default: *s = Down(v); return 128;
    }
  }
  if (!strong) return 128;
  return std::clamp(std::abs(ul + dl - ur - dr) - std::abs(ul + ur - dl - dr) + 128, 65, 191);
}

// Red or blue site. Sets *s (128 unless a diagonal acts) and *strength (0 unless set); returns
// the vertical factor.
inline int32_t AtChroma(int32_t* s, int32_t* strength, int32_t u, int32_t d, int32_t l, int32_t r, int32_t ul,
                        int32_t ur, int32_t dl, int32_t dr) {
  *strength = 0;
  *s = 128;
  const int32_t s1 = Gap(u, d, l, r);
  if (s1 <= 0) {
    // The two green pairs overlap.
    const int32_t g = Gap(ul, dr, ur, dl);
    if (g > 0) *strength = std::min(g, 255);
    int32_t v = Inset(std::min(u, d), std::max(u, d), l, r);
    if (v > 0) return Up(v);
    v = Inset(std::min(l, r), std::max(l, r), u, d);
    if (v > 0) return Down(v);
    v = Gap(u, r, d, l);
    if (v > 0) {
      *s = Up(v);
      return 128;
    }
    v = Gap(u, l, d, r);
    if (v > 0) *s = Down(v);
    return 128;
  }
  *strength = std::min(s1, 255);
  return DiagonalChain(s1 > 64, s, ul, ur, dl, dr);
}

// Green site (the diagonals are green). Same outputs as at a red or blue site.
inline int32_t AtGreen(int32_t* s, int32_t* strength, int32_t c, int32_t ul, int32_t ur, int32_t dl, int32_t dr) {
  *strength = 0;
  *s = 128;
  const int32_t lo = std::min(std::min(ul, ur), std::min(dl, dr));
  const int32_t hi = std::max(std::max(ul, ur), std::max(dl, dr));
  const int32_t o = std::max(lo - c, c - hi);  // how far the centre lies outside its diagonals
  if (o <= 0) {
    const int32_t g = Gap(ul, dr, ur, dl);
    if (g > 0) *strength = std::min(g, 255);
    int32_t v = Inset(std::min({ul, c, dr}), std::max({ul, c, dr}), ur, dl);
    if (v > 0) {
      *s = Up(v);
      return 128;
    }
    v = Inset(std::min({ur, c, dl}), std::max({ur, c, dl}), ul, dr);
    if (v > 0) {
      *s = Down(v);
      return 128;
    }
    v = Gap(ul, dl, ur, dr);
    if (v > 0) return Up(v);
    v = Gap(ul, ur, dl, dr);
    if (v > 0) return Down(v);
    return 128;
  }
  *strength = std::min(o, 255);
  return DiagonalChain(o > 64, s, ul, ur, dl, dr);
}

}  // namespace vekebv15_direction
