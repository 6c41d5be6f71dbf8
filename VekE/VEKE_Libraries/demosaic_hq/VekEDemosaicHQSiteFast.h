// The directional estimates of the main demosaic (VekEDemosaicHQMain.h) in a faster form with
// the same results: the gradient picks and ratio refinements in 32-bit arithmetic (every value
// a sample, a mean of samples or a sum of at most three absolute sample steps, every weight at
// most 1024, so that no sum, product or quotient leaves 32 bits), means of one to four values
// without a division instruction, the window offsets constant, the raw samples read from
// planes of their own (not from the pixels), and a red or blue site's four greens picked once
// for both of its colours. The colour-difference estimates, needed where a
// directional weight stays below 256, are MainSite's own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "VekEDemosaicHQMain.h"

// The helpers are inlined into the site functions so that the window offsets fold.
#define VEKE_HQ_INLINE [[gnu::always_inline]] inline

namespace vekehq {

// n / k for n >= 0 and a count k of 1 to 4, by shifts and a multiplication.
VEKE_HQ_INLINE uint32_t DivCount(uint32_t n, int32_t k) {
  const uint32_t third = static_cast<uint32_t>((uint64_t{n} * 0xAAAAAAABu) >> 33);
  return k >= 4 ? n >> 2 : (k == 3 ? third : (k == 2 ? n >> 1 : n));
}

// A gradient pick's result in 32 bits.
struct Pick32 {
  int32_t estimate;
  int32_t spread;
  int32_t accepted;
};

template <class Src>
class FastSite {
 public:
  using Field = uint16_t Src::*;

  // raw: the raw samples of rows -3..3 (entry 0 the pixel's line), each indexed by column as
  // the rows are.
  FastSite(const Src* const* rows, int32_t x, const MainThresholds& th, const uint16_t* const* raw)
      : m_Rows(rows), m_Raw(raw), m_X(x), m_T(th.gradient), m_Th(th) {}

  // A missing colour x at a green site (as MainSite::GreenSiteColour).
  int64_t GreenSiteColour(bool vertical, Field x, const PairSets& sets, int64_t g0, int32_t c, int32_t v) const {
    return vertical ? Colour<1, 0>(x, sets, g0, c, v) : Colour<0, 1>(x, sets, g0, c, v);
  }

  // Green, then the diagonal colour, at a red or blue site (as MainSite::RedBlueSite).
  template <class Dst>
  void RedBlueSite(bool red, Dst& out) const {
    const Field own = red ? &Src::R : &Src::B;
    const int32_t c = out.C, v = out.V;
    int64_t e = 0, w = 0;
    Pick32 green{0, 0, 0};
    if (c < 192) {
      green = GreenPick();
      e = green.estimate;
      w = Weight(green.spread, c);
    }
    const int64_t gn =
        w >= 256 ? e : FinalBlend(e, w, Slow().ColourDifference(&Src::G, own, kGreenAtRedBlue, At(own), c, v));
    out.G = Clamp16(gn);

    int64_t e2 = 0, w2 = 0;
    if (c < 192) w2 = Diagonal(&e2, c, green);
    const int64_t q =
        w2 >= 256 ? e2
                  : FinalBlend(e2, w2,
                               Slow().ColourDifference(red ? &Src::B : &Src::R, &Src::G, kDiagonalAtRedBlue, gn, c, v));
    (red ? out.B : out.R) = Clamp16(q);
  }

 private:
  VEKE_HQ_INLINE int32_t Raw(int32_t r, int32_t c) const { return m_Raw[r][m_X + c]; }
  int64_t At(Field f) const { return m_Rows[0][m_X].*f; }
  MainSite<Src> Slow() const { return MainSite<Src>(m_Rows, m_X, m_Th); }

  VEKE_HQ_INLINE static int32_t Weight(int32_t spread, int32_t c) { return (1184 - spread) / 4 - c; }
  // A fallback weight: max(1, 16384 / max(T, g)) with T >= 16.
  VEKE_HQ_INLINE uint32_t FallbackWeight(int32_t g) const {
    return std::max<uint32_t>(1, 16384u / static_cast<uint32_t>(std::max(m_T, g)));
  }

  // The pick of a candidate pair (values a, b; gradients ga, gb) needing k accepted.
  VEKE_HQ_INLINE Pick32 Pick2(int32_t k, int32_t a, int32_t ga, int32_t b, int32_t gb) const {
    const bool okA = ga <= m_T, okB = gb <= m_T;
    const int32_t n = (okA ? 1 : 0) + (okB ? 1 : 0);
    if (n >= k) {
      if (n == 2) return {(a + b) >> 1, (ga + gb) >> 1, 2};
      return okA ? Pick32{a, ga, 1} : Pick32{b, gb, 1};
    }
    const uint32_t wa = FallbackWeight(ga), wb = FallbackWeight(gb);
    const uint32_t estimate = (wa * static_cast<uint32_t>(a) + wb * static_cast<uint32_t>(b)) / (wa + wb);
    return {static_cast<int32_t>(estimate), std::min(ga, gb), n};
  }

  // The candidate pair around (r, c) along (dr, dc), picked with k accepted.
  template <int32_t DR, int32_t DC>
  VEKE_HQ_INLINE Pick32 PairPick(int32_t k, int32_t r, int32_t c) const {
    const int32_t a = Raw(r - DR, c - DC), b = Raw(r + DR, c + DC), m = Raw(r, c);
    const int32_t across = std::abs(a - b);
    return Pick2(k, a, std::abs(m - Raw(r - 2 * DR, c - 2 * DC)) + across, b,
                 std::abs(m - Raw(r + 2 * DR, c + 2 * DC)) + across);
  }

  // The pick of four candidates needing three accepted.
  VEKE_HQ_INLINE Pick32 Pick4(const int32_t (&value)[4], const int32_t (&gradient)[4]) const {
    int32_t n = 0;
    uint32_t values = 0, gradients = 0;
    for (int32_t i = 0; i < 4; ++i) {
      const bool ok = gradient[i] <= m_T;
      n += ok ? 1 : 0;
      values += ok ? static_cast<uint32_t>(value[i]) : 0;
      gradients += ok ? static_cast<uint32_t>(gradient[i]) : 0;
    }
    if (n >= 3)
      return {static_cast<int32_t>(DivCount(values, n)), static_cast<int32_t>(DivCount(gradients, n)), n};
    uint32_t weights = 0, weighted = 0;
    for (int32_t i = 0; i < 4; ++i) {
      const uint32_t w = FallbackWeight(gradient[i]);
      weights += w;
      weighted += w * static_cast<uint32_t>(value[i]);
    }
    const int32_t smallest = std::min(std::min(gradient[0], gradient[1]), std::min(gradient[2], gradient[3]));
    return {static_cast<int32_t>(weighted / weights), smallest, n};
  }

  // The four greens around a red or blue site: above, left, right, below.
  VEKE_HQ_INLINE Pick32 GreenPick() const {
    const int32_t m = Raw(0, 0), up = Raw(-1, 0), down = Raw(1, 0), left = Raw(0, -1), right = Raw(0, 1);
    const int32_t vertical = std::abs(up - down), horizontal = std::abs(left - right);
    const int32_t value[4] = {up, left, right, down};
    const int32_t gradient[4] = {std::abs(m - Raw(-2, 0)) + vertical, std::abs(m - Raw(0, -2)) + horizontal,
                                 std::abs(m - Raw(0, 2)) + horizontal, std::abs(m - Raw(2, 0)) + vertical};
    return Pick4(value, gradient);
  }

  struct Refined {
    int32_t x, g, d;
  };
  // The ratio refinement (as MainSite::Refine).
  VEKE_HQ_INLINE Refined Refine(const int32_t (&xq)[4], const int32_t (&gq)[4], const int32_t (&g)[4],
                                const bool (&ok)[4]) const {
    int32_t n = 0;
    uint32_t sx = 0, sg = 0, sd = 0;
    for (int32_t i = 0; i < 4; ++i) {
      n += ok[i] ? 1 : 0;
      sx += ok[i] ? static_cast<uint32_t>(xq[i]) : 0;
      sg += ok[i] ? static_cast<uint32_t>(gq[i]) : 0;
      sd += ok[i] ? static_cast<uint32_t>(g[i]) : 0;
    }
    if (n >= 3) {
      return {static_cast<int32_t>(DivCount(sx, n)), static_cast<int32_t>(DivCount(sg, n)),
              static_cast<int32_t>(DivCount(sd, n))};
    }
    uint32_t sw = 0, wx = 0, wg = 0;
    for (int32_t i = 0; i < 4; ++i) {
      const uint32_t w = FallbackWeight(g[i]);
      sw += w;
      wx += w * static_cast<uint32_t>(xq[i]);
      wg += w * static_cast<uint32_t>(gq[i]);
    }
    const int32_t smallest = std::min(std::min(g[0], g[1]), std::min(g[2], g[3]));
    return {static_cast<int32_t>(wx / sw), static_cast<int32_t>(wg / sw), smallest};
  }

  // base x ratio, each of base and ratio's denominator at least 64 (all below 2^16: the product
  // fits 32 bits unsigned).
  VEKE_HQ_INLINE static int32_t Ratio(int32_t base, int32_t numerator, int32_t denominator) {
    return static_cast<int32_t>(static_cast<uint32_t>(std::max(64, base)) * static_cast<uint32_t>(numerator) /
                                static_cast<uint32_t>(std::max(64, denominator)));
  }

  // The colour at a green site sampled along (DR, DC) (vertical: 1, 0).
  template <int32_t DR, int32_t DC>
  int64_t Colour(Field x, const PairSets& sets, int64_t g0, int32_t c, int32_t v) const {
    int64_t e = 0, w = 0;
    if (c < 192) {
      const Pick32 pick = PairPick<DR, DC>(2, 0, 0);
      int32_t estimate = pick.estimate, spread = pick.spread;
      if (pick.accepted < 2) {
        static constexpr int32_t kQ[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
        const int32_t centre = Raw(0, 0);
        int32_t xq[4], gq[4], g[4];
        bool ok[4];
        for (int32_t i = 0; i < 4; ++i) {
          const Pick32 p = PairPick<DC, DR>(1, kQ[i][0], kQ[i][1]);
          xq[i] = p.estimate;
          gq[i] = Raw(kQ[i][0], kQ[i][1]);
          g[i] = std::abs(centre - gq[i]) + p.spread;
          ok[i] = p.accepted >= 1 && g[i] <= m_T;
        }
        const Refined r = Refine(xq, gq, g, ok);
        if (r.d < spread + 4 * c) {
          estimate = Ratio(centre, r.x, r.g);
          spread = r.d;
        }
      }
      e = estimate;
      w = Weight(spread, c);
      if (w >= 256) return e;
    }
    return FinalBlend(e, w, Slow().ColourDifference(x, &Src::G, sets, g0, c, v));
  }

  // The diagonal colour's directional estimate and weight at a red or blue site of cross
  // strength c < 192, given its green pick (as MainSite::SimpleRB1).
  int64_t Diagonal(int64_t* estimate, int32_t c, const Pick32& green) const {
    const int32_t centre = Raw(0, 0);
    const int32_t ul = Raw(-1, -1), ur = Raw(-1, 1), dr = Raw(1, 1), dl = Raw(1, -1);
    const int32_t back = std::abs(ul - dr), slash = std::abs(dl - ur);
    const int32_t value[4] = {ul, ur, dr, dl};
    const int32_t gradient[4] = {std::abs(centre - Raw(-2, -2)) + back, std::abs(centre - Raw(-2, 2)) + slash,
                                 std::abs(centre - Raw(2, 2)) + back, std::abs(centre - Raw(2, -2)) + slash};
    const Pick32 pick = Pick4(value, gradient);
    int32_t e = pick.estimate, spread = pick.spread;
    if (pick.accepted < 3) {
      // Above and below look along their row, left and right along their column.
      const Pick32 p[4] = {PairPick<0, 1>(1, -1, 0), PairPick<1, 0>(1, 0, -1), PairPick<1, 0>(1, 0, 1),
                           PairPick<0, 1>(1, 1, 0)};
      const int32_t gq[4] = {Raw(-1, 0), Raw(0, -1), Raw(0, 1), Raw(1, 0)};
      int32_t xq[4], g[4];
      bool ok[4];
      for (int32_t i = 0; i < 4; ++i) {
        xq[i] = p[i].estimate;
        g[i] = std::abs(green.estimate - gq[i]) + p[i].spread;
        ok[i] = p[i].accepted >= 1 && g[i] <= m_T;
      }
      const Refined r = Refine(xq, gq, g, ok);
      if (r.d + green.spread < 4 * c + spread) {
        e = Ratio(green.estimate, r.x, r.g);
        spread = r.d + green.spread;
      }
    }
    *estimate = e;
    return Weight(spread, c);
  }

  const Src* const* m_Rows;
  const uint16_t* const* m_Raw;
  int32_t m_X;
  int32_t m_T;
  const MainThresholds& m_Th;
};

}  // namespace vekehq
