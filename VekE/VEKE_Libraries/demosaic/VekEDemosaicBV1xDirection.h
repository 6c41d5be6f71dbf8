// The direction decision of the BV1x preprocess stages: from the 3 x 3 raw neighbourhood of a
// pixel, how strongly the structure is directional (strength 0..255), whether it runs along
// the column or the row (vertical factor, 128 neutral, above 128 along the column) and along
// which diagonal (diagonal factor S, above 128 from upper left to lower right). Both factors
// stay within 1..255.
//
// Neighbourhood: c the pixel, u d above and below, l r left and right, ul ur dl dr the
// diagonals. At a red or blue site u d l r are green; at a green site the diagonals are green.
//
// The BV10 and BV15 preprocesses differ only where a strong structure gives no clear answer:
// BV10 falls back on the centre's curvature (|2c - l - r| - |2c - u - d| + 128, within 1..255)
// and lets a narrow left/right column gap at a green site still act; BV15 falls back on the
// diagonals (|ul + dl - ur - dr| - |ul + ur - dl - dr| + 128, within 65..191) and treats that gap
// like every other measure.
//
// All arithmetic on signed 32-bit values of 16-bit samples; pure functions, thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

enum class VekEBV1xFallback : int32_t { kCentre = 0, kDiagonal = 1 };

// max(min P - max Q, min Q - max P) of the pairs P, Q: positive only when the two ranges do
// not overlap, and then the width of the space between them.
inline int32_t VekEBV1xGap(int32_t p0, int32_t p1, int32_t q0, int32_t q1) {
  return std::max(std::min(p0, p1) - std::max(q0, q1), std::min(q0, q1) - std::max(p0, p1));
}

// min(max Q - max P, min P - min Q): positive only when the range of P lies strictly inside
// the range of Q, and then the smaller margin.
inline int32_t VekEBV1xInset(int32_t pMin, int32_t pMax, int32_t q0, int32_t q1) {
  return std::min(std::max(q0, q1) - pMax, pMin - std::min(q0, q1));
}

namespace vekebv1x_direction {

inline int32_t Up(int32_t v) { return std::min(128 + v, 255); }
inline int32_t Down(int32_t v) { return std::max(128 - v, 1); }

inline int32_t Fallback(VekEBV1xFallback kind, int32_t c, int32_t u, int32_t d, int32_t l, int32_t r, int32_t ul,
                        int32_t ur, int32_t dl, int32_t dr) {
  if (kind == VekEBV1xFallback::kCentre) {
    return std::clamp(std::abs(2 * c - l - r) - std::abs(2 * c - u - d) + 128, 1, 255);
  }
  return std::clamp(std::abs(ul + dl - ur - dr) - std::abs(ul + ur - dl - dr) + 128, 65, 191);
}

// The chains over the diagonals once the strength is known. weak: every positive measure
// acts. Strong: a measure acts from 64 up, 1..63 ends at the fallback, unless it is the first
// one and firstActsWhenNarrow is set (then it acts as in the weak chain).
inline int32_t DiagonalChain(bool strong, bool firstActsWhenNarrow, VekEBV1xFallback kind, int32_t* s, int32_t c,
                             int32_t u, int32_t d, int32_t l, int32_t r, int32_t ul, int32_t ur, int32_t dl,
                             int32_t dr) {
  const int32_t measures[4] = {
      VekEBV1xGap(ul, dl, ur, dr),  // left column against right column
      VekEBV1xGap(ul, ur, dl, dr),  // top row against bottom row
      VekEBV1xInset(std::min(ul, dr), std::max(ul, dr), ur, dl),
      VekEBV1xInset(std::min(ur, dl), std::max(ur, dl), ul, dr),
  };
  for (int32_t k = 0; k < 4; ++k) {
    const int32_t v = measures[k];
    if (v <= 0) continue;
    if (strong && v < 64 && !(k == 0 && firstActsWhenNarrow)) break;
    switch (k) {
      case 0: return Up(v);
      case 1: return Down(v);
      case 2: *s = Up(v); return 128;
      default: *s = Down(v); return 128;
    }
  }
  if (!strong) return 128;
  return Fallback(kind, c, u, d, l, r, ul, ur, dl, dr);
}

}  // namespace vekebv1x_direction

// Red or blue site. Sets *s (128 unless a diagonal acts) and *strength (0 unless set); returns
// the vertical factor.
inline int32_t VekEBV1xDirectionAtChroma(VekEBV1xFallback kind, int32_t* s, int32_t* strength, int32_t c, int32_t u,
                                         int32_t d, int32_t l, int32_t r, int32_t ul, int32_t ur, int32_t dl,
                                         int32_t dr) {
  using namespace vekebv1x_direction;
  *strength = 0;
  *s = 128;
  const int32_t s1 = VekEBV1xGap(u, d, l, r);
  if (s1 <= 0) {
    // The two green pairs overlap.
    const int32_t g = VekEBV1xGap(ul, dr, ur, dl);
    if (g > 0) *strength = std::min(g, 255);
    int32_t v = VekEBV1xInset(std::min(u, d), std::max(u, d), l, r);
    if (v > 0) return Up(v);
    v = VekEBV1xInset(std::min(l, r), std::max(l, r), u, d);
    if (v > 0) return Down(v);
    v = VekEBV1xGap(u, r, d, l);
    if (v > 0) {
      *s = Up(v);
      return 128;
    }
    v = VekEBV1xGap(u, l, d, r);
    if (v > 0) *s = Down(v);
    return 128;
  }
  *strength = std::min(s1, 255);
  return DiagonalChain(s1 > 64, false, kind, s, c, u, d, l, r, ul, ur, dl, dr);
}

// Green site (the diagonals are green). Same outputs as at a red or blue site.
inline int32_t VekEBV1xDirectionAtGreen(VekEBV1xFallback kind, int32_t* s, int32_t* strength, int32_t c, int32_t u,
                                        int32_t d, int32_t l, int32_t r, int32_t ul, int32_t ur, int32_t dl,
                                        int32_t dr) {
  using namespace vekebv1x_direction;
  *strength = 0;
  *s = 128;
  const int32_t lo = std::min(std::min(ul, ur), std::min(dl, dr));
  const int32_t hi = std::max(std::max(ul, ur), std::max(dl, dr));
  const int32_t o = std::max(lo - c, c - hi);  // how far the centre lies outside its diagonals
  if (o <= 0) {
    const int32_t g = VekEBV1xGap(ul, dr, ur, dl);
    if (g > 0) *strength = std::min(g, 255);
    int32_t v = VekEBV1xInset(std::min({ul, c, dr}), std::max({ul, c, dr}), ur, dl);
    if (v > 0) {
      *s = Up(v);
      return 128;
    }
    v = VekEBV1xInset(std::min({ur, c, dl}), std::max({ur, c, dl}), ul, dr);
    if (v > 0) {
      *s = Down(v);
      return 128;
    }
    v = VekEBV1xGap(ul, dl, ur, dr);
    if (v > 0) return Up(v);
    v = VekEBV1xGap(ul, ur, dl, dr);
    if (v > 0) return Down(v);
    return 128;
  }
  *strength = std::min(o, 255);
  return DiagonalChain(o > 64, kind == VekEBV1xFallback::kCentre, kind, s, c, u, d, l, r, ul, ur, dl, dr);
}
