// The per-site measures of the high-quality demosaic preprocess stages (BV16, BV17, BV18 and
// BV18SR), shared by their classes.
//
// Every site of a Bayer line gets first estimates of its missing colours, a flat flag N (all
// differences of its 3 x 3 neighbourhood within a noise tolerance that grows with the level),
// and, where it is not flat, the direction factors V (above 128: vertical smoother) and S
// (above 128: the "\" diagonal smoother) and the cross strength C:
//   - BV16 from range rules on groups of neighbours (gaps between two value ranges, the margin
//     of one range inside another), with a diagonal rule where the neighbourhood crosses;
//   - BV17 as BV16 with a fallback that weighs in the site's own sample, and at red and blue
//     sites a second look at the own colour two samples away;
//   - BV18 (and BV18SR) from weighted sums of absolute steps with a finer tolerance.
// Integer arithmetic; the tolerance products are 64-bit, so any tolerance is safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "VekZTypes.h"

namespace vekehq {

// The generations; their numbers are folded into the stages' cache keys.
enum class Generation : int32_t { BV16 = 16, BV17 = 17, BV18 = 18, BV18SR = 19 };

// The noise tolerance at a level: BV16 and BV17 p / 4 + level x p / 4095; BV18 p / 16 +
// level x p / 8190.
inline int64_t Tolerance(Generation g, int32_t p, int32_t level) {
  if (g == Generation::BV18 || g == Generation::BV18SR) return int64_t{p} / 16 + int64_t{level} * p / 8190;
  return int64_t{p} / 4 + int64_t{level} * p / 4095;
}

// The largest tolerance p at which every level x p of a 16-bit level is below 2^24, so that a
// single-precision quotient of it is exact.
inline constexpr int32_t kSmallQuotientTolerance = 256;
static_assert(int64_t{65535} * kSmallQuotientTolerance < (int64_t{1} << 24), "products exact in single precision");

inline bool Within(int64_t d, int64_t t) { return -t <= d && d <= t; }
// All six differences of four values within t.
inline bool SixWithin(int32_t a, int32_t b, int32_t c, int32_t d, int64_t t) {
  return Within(a - d, t) && Within(b - c, t) && Within(a - b, t) && Within(a - c, t) && Within(b - d, t) &&
         Within(c - d, t);
}

// A range of two or three values.
struct Range {
  int32_t lo, hi;
};
inline Range Of(int32_t a, int32_t b) { return {std::min(a, b), std::max(a, b)}; }
inline Range Of(int32_t a, int32_t b, int32_t c) { return {std::min({a, b, c}), std::max({a, b, c})}; }
// Positive exactly when the ranges are disjoint: their distance.
inline int32_t Gap(Range a, Range b) { return std::max(a.lo - b.hi, b.lo - a.hi); }
// Positive exactly when a lies strictly inside b: the smaller clearance.
inline int32_t Margin(Range a, Range b) { return std::min(a.lo - b.lo, b.hi - a.hi); }
inline int32_t Up(int32_t m) { return std::min(128 + m, 255); }
inline int32_t Down(int32_t m) { return std::max(128 - m, 1); }

// The 3 x 3 neighbourhood of a site and, for BV17 at red and blue sites, its own colour two
// samples away.
struct Neighbours {
  int32_t up, down, left, right, upLeft, upRight, downLeft, downRight;
  int32_t centre, up2, left2, right2, down2;
};

// The diagonal rule of BV16 and BV17 where the neighbourhood crosses (strength: how far).
// Returns V; may set *slant. cs is the site's own sample (BV17's fallback).
inline int32_t DiagonalRule(Generation g, int32_t strength, const Neighbours& n, int32_t cs, int32_t* slant) {
  const int32_t x1 = Gap(Of(n.upLeft, n.downLeft), Of(n.upRight, n.downRight));
  const int32_t x2 = Gap(Of(n.upLeft, n.upRight), Of(n.downLeft, n.downRight));
  const int32_t z1 = Margin(Of(n.upLeft, n.downRight), Of(n.upRight, n.downLeft));
  const int32_t z2 = Margin(Of(n.upRight, n.downLeft), Of(n.upLeft, n.downRight));
  if (strength <= 64) {
    if (x1 > 0) return Up(x1);
    if (x2 > 0) return Down(x2);
    if (z1 > 0) {
      *slant = Up(z1);
      return 128;
    }
    if (z2 > 0) *slant = Down(z2);
    return 128;
  }
  // Strong crossing: a weak decision falls back to the balance of the diagonal samples.
  int32_t w;  // BV17: the signed left-right comparison that decided the fallback
  if (x1 >= 64) return Up(x1);
  if (x1 >= 1) {
    w = x1;
  } else if (x2 >= 64) {
    return Down(x2);
  } else if (x2 >= 1) {
    w = -x2;
  } else if (z1 >= 64) {
    *slant = Up(z1);
    return 128;
  } else if (z1 < 1 && z2 >= 64) {
    *slant = Down(z2);
    return 128;
  } else {
    w = n.upRight < n.downLeft ? std::min(n.upLeft, n.downLeft) - std::max(n.upRight, n.downRight)
                               : std::min(n.upRight, n.downRight) - std::max(n.upLeft, n.downLeft);
  }
  if (g == Generation::BV17) {
    const int32_t v = 128 + (31 * w + std::abs(2 * cs - n.left - n.right) - std::abs(2 * cs - n.up - n.down)) / 32;
    return std::clamp(v, 1, 255);
  }
  const int32_t v = 128 + std::abs(n.upLeft + n.downLeft - n.upRight - n.downRight) -
                    std::abs(n.upLeft + n.upRight - n.downLeft - n.downRight);
  return std::clamp(v, 65, 191);
}

// BV18's measures of a site that is not flat: V and S from the horizontal, vertical and
// diagonal steps of the window (scaled by weight1 / 256), C from the alternating step pairs
// (scaled by weight2 / 256). pairs: the site's four alternation pairs.
inline int32_t StepMeasures(const Neighbours& n, int32_t cs, const int32_t (&pairs)[4][2], int32_t weight1,
                            int32_t weight2, int32_t* slant, int32_t* cross) {
  const int64_t hsum = std::abs(n.upLeft - n.up) + std::abs(n.up - n.upRight) + std::abs(n.left - cs) +
                       std::abs(cs - n.right) + std::abs(n.downLeft - n.down) + std::abs(n.down - n.downRight);
  const int64_t vsum = std::abs(n.upLeft - n.left) + std::abs(n.left - n.downLeft) + std::abs(n.up - cs) +
                       std::abs(cs - n.down) + std::abs(n.upRight - n.right) + std::abs(n.right - n.downRight);
  const int64_t slash = std::abs(n.downLeft - cs) + std::abs(cs - n.upRight) + std::abs(n.left - n.up) +
                        std::abs(n.down - n.right);
  const int64_t back = std::abs(n.upLeft - cs) + std::abs(cs - n.downRight) + std::abs(n.up - n.right) +
                       std::abs(n.left - n.down);
  int64_t alt = 0;
  for (const auto& p : pairs) {
    if ((p[0] < 0) != (p[1] < 0)) alt += std::abs(p[0]) + std::abs(p[1]);
  }
  *slant = static_cast<int32_t>(std::clamp<int64_t>(128 + (slash - back) * weight1 / 256, 1, 255));
  *cross = static_cast<int32_t>(std::min<int64_t>(alt * weight2 / 256, 255));
  return static_cast<int32_t>(std::clamp<int64_t>(128 + (hsum - vsum) * weight1 / 256, 1, 255));
}

// Red or blue site. *green and *diagonal get the means of the four greens and the four
// diagonal samples; returns V and sets *slant, *cross, *flat.
inline int32_t RedBlueSite(Generation g, int32_t p, int32_t weight1, int32_t weight2, const Neighbours& n,
                           int32_t* slant, int32_t* cross, uint8_t* flat, uint16_t* green, uint16_t* diagonal) {
  *slant = 128;
  *cross = 0;
  *green = static_cast<uint16_t>((n.up + n.down + n.left + n.right) >> 2);
  *diagonal = static_cast<uint16_t>((n.upLeft + n.upRight + n.downLeft + n.downRight) >> 2);
  if (SixWithin(n.upLeft, n.upRight, n.downLeft, n.downRight, Tolerance(g, p, n.upLeft)) &&
      SixWithin(n.up, n.down, n.left, n.right, Tolerance(g, p, n.up))) {
    *flat = 1;
    return 128;
  }
  *flat = 0;
  if (g == Generation::BV18 || g == Generation::BV18SR) {
    const int32_t pairs[4][2] = {{n.up - n.right, n.left - n.down},
                                 {n.left - n.up, n.down - n.right},
                                 {n.upLeft - n.downLeft, n.upRight - n.downRight},
                                 {n.upLeft - n.upRight, n.downLeft - n.downRight}};
    return StepMeasures(n, n.centre, pairs, weight1, weight2, slant, cross);
  }
  const Range vert = Of(n.up, n.down), horz = Of(n.left, n.right);
  const int32_t g0 = Gap(vert, horz);
  int32_t v = 128;
  if (g0 <= 0) {
    const int32_t c = Gap(Of(n.upLeft, n.downRight), Of(n.upRight, n.downLeft));
    if (c > 0) *cross = std::min(c, 255);
    int32_t m;
    if ((m = Margin(vert, horz)) > 0) {
      v = Up(m);
    } else if ((m = Margin(horz, vert)) > 0) {
      v = Down(m);
    } else if ((m = Gap(Of(n.up, n.right), Of(n.left, n.down))) > 0) {
      *slant = Up(m);
    } else if ((m = Gap(Of(n.up, n.left), Of(n.down, n.right))) > 0) {
      *slant = Down(m);
    }
  } else {
    *cross = std::min(g0, 255);
    v = DiagonalRule(g, g0, n, n.centre, slant);
  }
  if (g == Generation::BV17) {
    // The own colour two samples away may overrule a weaker decision.
    const int32_t w = std::abs(v - 128);
    const Range vt = Of(n.up2, n.centre, n.down2), hp = Of(n.left2, n.right2);
    const Range ht = Of(n.left2, n.centre, n.right2), vp = Of(n.up2, n.down2);
    int32_t m;
    if ((m = Margin(vt, hp)) > w) {
      v = Up(m);
    } else if ((m = Margin(ht, vp)) > w) {
      v = Down(m);
    } else if ((m = Gap(vt, hp)) > w) {
      v = Up(m);
    } else if ((m = Gap(ht, vp)) > w) {
      v = Down(m);
    }
  }
  return v;
}

// Green site. *green holds the raw sample on entry and becomes a smoothed green at a flat
// site; *horizontal and *vertical get the means of the row and the column neighbours.
inline int32_t GreenSite(Generation g, int32_t p, int32_t weight1, int32_t weight2, const Neighbours& n,
                         int32_t* slant, int32_t* cross, uint8_t* flat, uint16_t* horizontal, uint16_t* vertical,
                         uint16_t* green) {
  const int32_t cg = *green;
  *slant = 128;
  *cross = 0;
  *horizontal = static_cast<uint16_t>((n.left + n.right) / 2);
  *vertical = static_cast<uint16_t>((n.up + n.down) / 2);
  const int64_t reach = std::abs(n.up - n.left) / 4 + Tolerance(g, p, cg);
  if (SixWithin(n.upLeft, n.upRight, n.downLeft, n.downRight, Tolerance(g, p, n.upLeft)) &&
      Within(n.up - n.down, Tolerance(g, p, n.up)) && Within(n.left - n.right, Tolerance(g, p, n.left)) &&
      Within(int64_t{n.upLeft} - cg, reach)) {
    *flat = 1;
    *green = static_cast<uint16_t>((n.upLeft + n.upRight + n.downLeft + n.downRight + 4 * cg) >> 3);
    return 128;
  }
  *flat = 0;
  if (g == Generation::BV18 || g == Generation::BV18SR) {
    const int32_t pairs[4][2] = {{n.upLeft - n.downLeft, n.upRight - n.downRight},
                                 {n.upLeft - n.upRight, n.downLeft - n.downRight},
                                 {n.upLeft - cg, cg - n.downRight},
                                 {n.upRight - cg, cg - n.downLeft}};
    return StepMeasures(n, cg, pairs, weight1, weight2, slant, cross);
  }
  const Range diag = {std::min({n.upLeft, n.upRight, n.downLeft, n.downRight}),
                      std::max({n.upLeft, n.upRight, n.downLeft, n.downRight})};
  const int32_t e = std::max(diag.lo - cg, cg - diag.hi);
  if (e > 0) {
    *cross = std::min(e, 255);
    return DiagonalRule(g, e, n, cg, slant);
  }
  const int32_t c = Gap(Of(n.upLeft, n.downRight), Of(n.upRight, n.downLeft));
  if (c > 0) *cross = std::min(c, 255);
  int32_t m;
  if ((m = Margin(Of(n.upLeft, cg, n.downRight), Of(n.upRight, n.downLeft))) > 0) {
    *slant = Up(m);
    return 128;
  }
  if ((m = Margin(Of(n.upRight, cg, n.downLeft), Of(n.upLeft, n.downRight))) > 0) {
    *slant = Down(m);
    return 128;
  }
  if ((m = Gap(Of(n.upLeft, n.downLeft), Of(n.upRight, n.downRight))) > 0) return Up(m);
  if ((m = Gap(Of(n.upLeft, n.upRight), Of(n.downLeft, n.downRight))) > 0) return Down(m);
  return 128;
}

// BV18's weights from the tolerance p: weight1 scales V and S, weight2 scales C (in 1/256).
inline void Bv18Weights(int32_t p, int32_t* weight1, int32_t* weight2) {
  if (p <= 149) {
    *weight1 = (262 - p) / 4;
    *weight2 = 213 - p;
  } else {
    *weight1 = std::max(16, (601 - p) / 16);
    *weight2 = std::max(24, (405 - p) / 4);
  }
}

// The monitor pixel of a finished stage pixel: V, C, S and 255 (flat) or 127.
inline _VEKZPIXEL32 MonitorPixel(uint8_t n, uint8_t c, uint8_t v, uint8_t s) {
  return _VEKZPIXEL32{v, c, s, static_cast<uint8_t>(n != 0 ? 255 : 127)};
}

}  // namespace vekehq
