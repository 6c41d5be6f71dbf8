// The main demosaic of the high-quality generations (BV16, and BV17, BV18, BV18SR on it):
// preprocess pixels (formats 4002 and 4003) to BV1x pixels (4010 and 4011).
//
// Per pixel: the preprocess fields are copied; a pixel that is not flat gets V and S as trimmed
// means of the 4 x 4 block below right (the weaker one neutralised), C as a robust statistic of
// the 5 x 5 block, and at a Bayer site its missing colours. Each missing colour is estimated
// twice:
//   - directionally, from the raw samples along the smoothest direction (a gradient pick of
//     candidates, refined by a colour ratio where the pick is unsure), with a blend weight
//     W = (1184 - spread) / 4 - C that falls with the spread and the cross strength;
//   - as its reference colour plus a robust mean of eight colour differences around the site,
//     a horizontal and a vertical pair set mixed by V;
// and the two are blended by W (W >= 256: the directional estimate alone; C >= 192: the
// colour-difference estimate alone). Green at a red or blue site comes first and is the base
// of the diagonal colour.
//
// The robust mean: the plain mean of the eight differences when their range is below L;
// otherwise the differences scaled to the base, the extremes dropped, the mean of six, of four
// or of the middle two, whichever first has a range below L. L is the range threshold plus a
// term of C: BV16's term shrinks as the mean difference grows; BV17's depends on C alone.
//
// All estimates are 64-bit; results are clamped to 0..65535. Rows -3..+3 and columns x-3..x+3
// are read. No state: a pixel depends only on the rows and the two thresholds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "VekEDemosaicHQSite.h"
#include "VekEDevelopPixel.h"

namespace vekehq {

struct Candidate {
  int64_t value;
  int64_t gradient;
};

struct PickResult {
  int64_t estimate;
  int64_t spread;
  int32_t accepted;
};

// The gradient pick: candidates with a gradient of at most t are accepted; with at least k of
// them their mean value and mean gradient, else the mean of all weighted by
// max(1, 16384 / max(t, gradient)) and the smallest gradient.
template <int32_t N>
inline PickResult GradientPick(const Candidate (&c)[N], int32_t k, int64_t t) {
  int32_t accepted = 0;
  int64_t values = 0, gradients = 0;
  for (const Candidate& x : c) {
    if (x.gradient <= t) {
      ++accepted;
      values += x.value;
      gradients += x.gradient;
    }
  }
  if (accepted >= k) return {values / accepted, gradients / accepted, accepted};
  int64_t weights = 0, weighted = 0, smallest = c[0].gradient;
  for (const Candidate& x : c) {
    const int64_t w = std::max<int64_t>(1, 16384 / std::max(t, x.gradient));
    weights += w;
    weighted += w * x.value;
    smallest = std::min(smallest, x.gradient);
  }
  return {weighted / weights, smallest, accepted};
}

// One pair of a robust difference mean: X at (xr, xc) minus the reference at (yr, yc).
struct PairPos {
  int8_t xr, xc, yr, yc;
};
struct PairSets {
  PairPos horizontal[8];
  PairPos vertical[8];
};

// Green site, the colour sampled above and below.
inline constexpr PairSets kVerticalColourAtGreen = {
    {{-1, -2, -1, -1}, {-1, 0, -1, -1}, {-1, 0, -1, 1}, {-1, 2, -1, 1},
     {1, -2, 1, -1}, {1, 0, 1, -1}, {1, 0, 1, 1}, {1, 2, 1, 1}},
    {{-1, 0, -2, 0}, {-1, -2, 0, -2}, {-1, 0, 0, 0}, {-1, 2, 0, 2},
     {1, -2, 0, -2}, {1, 0, 0, 0}, {1, 2, 0, 2}, {1, 0, 2, 0}}};
// Green site, the colour sampled left and right.
inline constexpr PairSets kHorizontalColourAtGreen = {
    {{-2, -1, -2, 0}, {-2, 1, -2, 0}, {0, -1, 0, -2}, {0, -1, 0, 0},
     {0, 1, 0, 0}, {0, 1, 0, 2}, {2, -1, 2, 0}, {2, 1, 2, 0}},
    {{-2, -1, -1, -1}, {-2, 1, -1, 1}, {0, -1, -1, -1}, {0, 1, -1, 1},
     {0, -1, 1, -1}, {0, 1, 1, 1}, {2, -1, 1, -1}, {2, 1, 1, 1}}};
// Red or blue site: green against the own colour.
inline constexpr PairSets kGreenAtRedBlue = {
    {{-2, -1, -2, 0}, {-2, 1, -2, 0}, {0, -1, 0, -2}, {0, -1, 0, 0},
     {0, 1, 0, 0}, {0, 1, 0, 2}, {2, -1, 2, 0}, {2, 1, 2, 0}},
    {{-1, 0, -2, 0}, {-1, -2, 0, -2}, {-1, 0, 0, 0}, {-1, 2, 0, 2},
     {1, -2, 0, -2}, {1, 0, 0, 0}, {1, 2, 0, 2}, {1, 0, 2, 0}}};
// Red or blue site: the diagonal colour against green.
inline constexpr PairSets kDiagonalAtRedBlue = {
    {{-1, -1, -1, -2}, {-1, -1, -1, 0}, {-1, 1, -1, 0}, {-1, 1, -1, 2},
     {1, -1, 1, -2}, {1, -1, 1, 0}, {1, 1, 1, 0}, {1, 1, 1, 2}},
    {{-1, -1, -2, -1}, {-1, 1, -2, 1}, {-1, -1, 0, -1}, {-1, 1, 0, 1},
     {1, -1, 0, -1}, {1, 1, 0, 1}, {1, -1, 2, -1}, {1, 1, 2, 1}}};

inline uint16_t Clamp16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); }

// The thresholds of a main stage and its rule for the range threshold.
struct MainThresholds {
  int32_t range;     // m_RangeThreshold
  int32_t gradient;  // m_GradientThreshold, T
  bool fixedRange;   // BV17: L grows by C alone
};

// The robust mean of eight differences d (references ref) around the base y0, for a pixel of
// cross strength c.
inline int64_t RobustDifferenceMean(const int64_t (&d)[8], const int64_t (&ref)[8], int64_t y0, int32_t c,
                                    const MainThresholds& th) {
  int64_t sum = 0;
  for (const int64_t v : d) sum += v;
  const int64_t m = sum / 8;
  int32_t large = 0, small = 1;
  if (d[1] > d[0]) {
    large = 1;
    small = 0;
  }
  for (int32_t i = 2; i < 8; ++i) {
    if (d[i] > d[large]) large = i;
    if (d[i] < d[small]) small = i;
  }
  int64_t limit = th.range;
  if (th.fixedRange) {
    limit += int64_t{c} * 4095 / 255;
  } else if (c > 0 && 511 - std::abs(m) > 0) {
    limit += (511 - std::abs(m)) * c / 511 * 4095 / 255;
  }
  if (d[large] - d[small] < limit) return y0 + m;

  const int64_t scale = std::max<int64_t>(64, y0);
  int64_t six[6];
  int32_t n = 0;
  for (int32_t i = 0; i < 8; ++i) {
    if (i != large && i != small) six[n++] = scale * d[i] / std::max<int64_t>(64, ref[i]);
  }
  int64_t s6 = 0, hi6 = six[0], lo6 = six[0];
  for (const int64_t v : six) {
    s6 += v;
    hi6 = std::max(hi6, v);
    lo6 = std::min(lo6, v);
  }
  if (hi6 - lo6 < limit) return y0 + s6 / 6;
  // Drop one largest and one smallest (distinct: their range is at least the threshold).
  int64_t four[4];
  n = 0;
  bool hiDropped = false, loDropped = false;
  for (const int64_t v : six) {
    if (!hiDropped && v == hi6) {
      hiDropped = true;
    } else if (!loDropped && v == lo6) {
      loDropped = true;
    } else {
      four[n++] = v;
    }
  }
  const int64_t s4 = s6 - hi6 - lo6;
  const int64_t hi4 = std::max({four[0], four[1], four[2], four[3]});
  const int64_t lo4 = std::min({four[0], four[1], four[2], four[3]});
  if (hi4 - lo4 < limit) return y0 + s4 / 4;
  return y0 + (s4 - hi4 - lo4) / 2;
}

// The final blend of a directional estimate e (weight w) and a colour-difference estimate f.
inline int64_t FinalBlend(int64_t e, int64_t w, int64_t f) {
  if (w >= 256) return e;
  if (w > 0) return ((256 - w) * f + w * e) / 256;
  return f;
}

// The blend weight of a direction spread.
inline int64_t BlendWeight(int64_t spread, int32_t c) { return (1184 - spread) / 4 - c; }

// The estimates of one pixel. Src: _VEKEBV16PPIXEL or _VEKEBV16SRPPIXEL.
template <class Src>
class MainSite {
 public:
  using Field = uint16_t Src::*;

  MainSite(const Src* const* rows, int32_t x, const MainThresholds& th) : m_Rows(rows), m_X(x), m_Th(th) {}
  // The form of the fast site's constructor (MainSite reads its samples from the rows).
  MainSite(const Src* const* rows, int32_t x, const MainThresholds& th, const uint16_t* const* /*raw*/)
      : MainSite(rows, x, th) {}

  int64_t Raw(int32_t r, int32_t c) const { return m_Rows[r][m_X + c].value; }
  int64_t At(Field f, int32_t r, int32_t c) const { return m_Rows[r][m_X + c].*f; }

  // The candidate pair around (r, c) along (dr, dc).
  void CandidatePair(int32_t r, int32_t c, int32_t dr, int32_t dc, Candidate (&out)[2]) const {
    const int64_t across = std::abs(Raw(r - dr, c - dc) - Raw(r + dr, c + dc));
    out[0] = {Raw(r - dr, c - dc), std::abs(Raw(r, c) - Raw(r - 2 * dr, c - 2 * dc)) + across};
    out[1] = {Raw(r + dr, c + dc), std::abs(Raw(r, c) - Raw(r + 2 * dr, c + 2 * dc)) + across};
  }

  // The four greens around a red or blue site: above, left, right, below.
  PickResult GreenPick() const {
    Candidate vertical[2], horizontal[2];
    CandidatePair(0, 0, 1, 0, vertical);
    CandidatePair(0, 0, 0, 1, horizontal);
    const Candidate four[4] = {vertical[0], horizontal[0], horizontal[1], vertical[1]};
    return GradientPick(four, 3, m_Th.gradient);
  }

  // The ratio refinement over four neighbours: their picks' values xq, their greens gq and
  // spreads g; accepted ones only when at least three are, else all four weighted.
  struct Refined {
    int64_t x, g, d;
  };
  Refined Refine(const int64_t (&xq)[4], const int64_t (&gq)[4], const int64_t (&g)[4], const bool (&ok)[4]) const {
    int32_t n = 0;
    int64_t sx = 0, sg = 0, sd = 0;
    for (int32_t i = 0; i < 4; ++i) {
      if (ok[i]) {
        ++n;
        sx += xq[i];
        sg += gq[i];
        sd += g[i];
      }
    }
    if (n >= 3) return {sx / n, sg / n, sd / n};
    int64_t sw = 0, wx = 0, wg = 0, smallest = g[0];
    for (int32_t i = 0; i < 4; ++i) {
      const int64_t w = std::max<int64_t>(1, 16384 / std::max<int64_t>(m_Th.gradient, g[i]));
      sw += w;
      wx += w * xq[i];
      wg += w * gq[i];
      smallest = std::min(smallest, g[i]);
    }
    return {wx / sw, wg / sw, smallest};
  }

  // The colour-difference estimate of x against the reference y around the base.
  int64_t ColourDifference(Field x, Field y, const PairSets& sets, int64_t base, int32_t c, int32_t v) const {
    auto mean = [&](const PairPos (&pairs)[8]) {
      int64_t d[8], ref[8];
      for (int32_t i = 0; i < 8; ++i) {
        ref[i] = At(y, pairs[i].yr, pairs[i].yc);
        d[i] = At(x, pairs[i].xr, pairs[i].xc) - ref[i];
      }
      return RobustDifferenceMean(d, ref, base, c, m_Th);
    };
    const int64_t h = mean(sets.horizontal);
    const int64_t vertical = v != 0 ? mean(sets.vertical) : 0;
    return (h * (256 - v) + vertical * v) / 256;
  }

  // A missing colour x at a green site: the colour along the main direction (vertical: the
  // samples above and below).
  int64_t GreenSiteColour(bool vertical, Field x, const PairSets& sets, int64_t g0, int32_t c, int32_t v) const {
    int64_t e = 0, w = 0;
    if (c < 192) {
      const int32_t dr = vertical ? 1 : 0, dc = vertical ? 0 : 1;
      Candidate pair[2];
      CandidatePair(0, 0, dr, dc, pair);
      const PickResult pick = GradientPick(pair, 2, m_Th.gradient);
      e = pick.estimate;
      int64_t spread = pick.spread;
      if (pick.accepted < 2) {
        static constexpr int8_t kQ[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
        int64_t xq[4], gq[4], g[4];
        bool ok[4];
        for (int32_t i = 0; i < 4; ++i) {
          Candidate across[2];
          CandidatePair(kQ[i][0], kQ[i][1], dc, dr, across);
          const PickResult p = GradientPick(across, 1, m_Th.gradient);
          xq[i] = p.estimate;
          gq[i] = Raw(kQ[i][0], kQ[i][1]);
          g[i] = std::abs(Raw(0, 0) - gq[i]) + p.spread;
          ok[i] = p.accepted >= 1 && g[i] <= m_Th.gradient;
        }
        const Refined r = Refine(xq, gq, g, ok);
        if (r.d < spread + 4 * int64_t{c}) {
          e = std::max<int64_t>(64, Raw(0, 0)) * r.x / std::max<int64_t>(64, r.g);
          spread = r.d;
        }
      }
      w = BlendWeight(spread, c);
      if (w >= 256) return e;
    }
    return FinalBlend(e, w, ColourDifference(x, &Src::G, sets, g0, c, v));
  }

  // The diagonal colour's directional estimate and blend weight at a red or blue site of
  // cross strength c; above 191: 0 and *estimate untouched.
  int64_t SimpleRB1(int64_t* estimate, int32_t c) const {
    if (c > 191) return 0;
    const PickResult green = GreenPick();
    const int64_t centre = Raw(0, 0);
    const int64_t back = std::abs(Raw(-1, -1) - Raw(1, 1)), slash = std::abs(Raw(1, -1) - Raw(-1, 1));
    const Candidate diagonal[4] = {{Raw(-1, -1), std::abs(centre - Raw(-2, -2)) + back},
                                   {Raw(-1, 1), std::abs(centre - Raw(-2, 2)) + slash},
                                   {Raw(1, 1), std::abs(centre - Raw(2, 2)) + back},
                                   {Raw(1, -1), std::abs(centre - Raw(2, -2)) + slash}};
    const PickResult pick = GradientPick(diagonal, 3, m_Th.gradient);
    int64_t e = pick.estimate, spread = pick.spread;
    if (pick.accepted < 3) {
      // Above and below look along their row, left and right along their column.
      static constexpr int8_t kQ[4][4] = {{-1, 0, 0, 1}, {0, -1, 1, 0}, {0, 1, 1, 0}, {1, 0, 0, 1}};
      int64_t xq[4], gq[4], g[4];
      bool ok[4];
      for (int32_t i = 0; i < 4; ++i) {
        Candidate across[2];
        CandidatePair(kQ[i][0], kQ[i][1], kQ[i][2], kQ[i][3], across);
        const PickResult p = GradientPick(across, 1, m_Th.gradient);
        xq[i] = p.estimate;
        gq[i] = Raw(kQ[i][0], kQ[i][1]);
        g[i] = std::abs(green.estimate - gq[i]) + p.spread;
        ok[i] = p.accepted >= 1 && g[i] <= m_Th.gradient;
      }
      const Refined r = Refine(xq, gq, g, ok);
      if (r.d + green.spread < 4 * int64_t{c} + spread) {
        e = std::max<int64_t>(64, green.estimate) * r.x / std::max<int64_t>(64, r.g);
        spread = r.d + green.spread;
      }
    }
    *estimate = e;
    return BlendWeight(spread, c);
  }

  // Green, then the diagonal colour, at a red (own R) or blue (own B) site; out's own field,
  // C and V are set.
  template <class Dst>
  void RedBlueSite(bool red, Dst& out) const {
    const Field own = red ? &Src::R : &Src::B;
    const int32_t c = out.C, v = out.V;
    int64_t e = 0, w = 0;
    if (c < 192) {
      const PickResult pick = GreenPick();
      e = pick.estimate;
      w = BlendWeight(pick.spread, c);
    }
    const int64_t gn =
        w >= 256 ? e : FinalBlend(e, w, ColourDifference(&Src::G, own, kGreenAtRedBlue, At(own, 0, 0), c, v));
    out.G = Clamp16(gn);

    int64_t e2 = 0;
    const int64_t w2 = SimpleRB1(&e2, c);
    const int64_t q = w2 >= 256 ? e2
                                : FinalBlend(e2, w2,
                                             ColourDifference(red ? &Src::B : &Src::R, &Src::G, kDiagonalAtRedBlue,
                                                              gn, c, v));
    (red ? out.B : out.R) = Clamp16(q);
  }

 private:
  const Src* const* m_Rows;
  int32_t m_X;
  const MainThresholds& m_Th;
};

// The colour address of column x of a run whose first pixel has address a.
inline int32_t AddressAt(int32_t a, int32_t x) {
  if (a >= 0 && a <= 3) return a ^ (x & 1);
  if (a >= 4 && a <= 7) return ((x & 1) ^ (a - 4)) + 4;
  if (a >= 8 && a <= 11) return ((x & 1) ^ (a - 8)) + 8;
  return -1;
}

// The neighbourhood statistics of a pixel that is not flat: the sums and extremes of V and S
// over the 4 x 4 block of rows -1..2 and columns x-1..x+2, and of C over the 5 x 5 block
// (all, and the count and sum of the values above 40).
struct BlockStats {
  int32_t vSum, vMax, vMin, sSum, sMax, sMin;
  int32_t cAll, cHigh, cCount;
};

// The statistics read from the block itself.
template <class Src>
inline BlockStats StatsOfBlock(const Src* const* rows, int32_t x) {
  BlockStats b{0, 0, 255, 0, 0, 255, 0, 0, 0};
  for (int32_t r = -1; r <= 2; ++r) {
    for (int32_t c = -1; c <= 2; ++c) {
      const Src& q = rows[r][x + c];
      b.vSum += q.V;
      b.vMax = std::max<int32_t>(b.vMax, q.V);
      b.vMin = std::min<int32_t>(b.vMin, q.V);
      b.sSum += q.S;
      b.sMax = std::max<int32_t>(b.sMax, q.S);
      b.sMin = std::min<int32_t>(b.sMin, q.S);
    }
  }
  for (int32_t r = -2; r <= 2; ++r) {
    for (int32_t c = -2; c <= 2; ++c) {
      const int32_t value = rows[r][x + c].C;
      b.cAll += value;
      if (value > 40) {
        ++b.cCount;
        b.cHigh += value;
      }
    }
  }
  return b;
}

// The same statistics of single columns, one plane per field (V and S over rows -1..2, C over
// rows -2..2): value k of a plane belongs to the k-th column of the filled range.
enum ColumnField : int32_t { kVSum, kVMax, kVMin, kSSum, kSMax, kSMin, kCAll, kCHigh, kCCount, kColumnFields };

// The column statistics of columns from..to-1 into the planes (stride values apart).
template <class Src>
inline void FillColumnStats(const Src* const* rows, int32_t from, int32_t to, int32_t* planes, size_t stride) {
  const Src* const r0 = rows[-2];
  const Src* const r1 = rows[-1];
  const Src* const r2 = rows[0];
  const Src* const r3 = rows[1];
  const Src* const r4 = rows[2];
  int32_t* const f = planes;
  for (int32_t x = from; x < to; ++x) {
    const size_t i = static_cast<size_t>(x - from);
    const int32_t v1 = r1[x].V, v2 = r2[x].V, v3 = r3[x].V, v4 = r4[x].V;
    const int32_t s1 = r1[x].S, s2 = r2[x].S, s3 = r3[x].S, s4 = r4[x].S;
    f[kVSum * stride + i] = v1 + v2 + v3 + v4;
    f[kVMax * stride + i] = std::max(std::max(v1, v2), std::max(v3, v4));
    f[kVMin * stride + i] = std::min(std::min(v1, v2), std::min(v3, v4));
    f[kSSum * stride + i] = s1 + s2 + s3 + s4;
    f[kSMax * stride + i] = std::max(std::max(s1, s2), std::max(s3, s4));
    f[kSMin * stride + i] = std::min(std::min(s1, s2), std::min(s3, s4));
    const int32_t c[5] = {r0[x].C, r1[x].C, r2[x].C, r3[x].C, r4[x].C};
    int32_t all = 0, high = 0, count = 0;
    for (const int32_t value : c) {
      all += value;
      const int32_t above = value > 40 ? 1 : 0;
      count += above;
      high += above * value;
    }
    f[kCAll * stride + i] = all;
    f[kCHigh * stride + i] = high;
    f[kCCount * stride + i] = count;
  }
}

// The block statistics of the column at index i of the planes from its columns'.
inline BlockStats StatsOfColumns(const int32_t* planes, size_t stride, size_t i) {
  BlockStats b{0, 0, 255, 0, 0, 255, 0, 0, 0};
  for (size_t k = i - 1; k <= i + 2; ++k) {
    b.vSum += planes[kVSum * stride + k];
    b.vMax = std::max(b.vMax, planes[kVMax * stride + k]);
    b.vMin = std::min(b.vMin, planes[kVMin * stride + k]);
    b.sSum += planes[kSSum * stride + k];
    b.sMax = std::max(b.sMax, planes[kSMax * stride + k]);
    b.sMin = std::min(b.sMin, planes[kSMin * stride + k]);
  }
  for (size_t k = i - 2; k <= i + 2; ++k) {
    b.cAll += planes[kCAll * stride + k];
    b.cHigh += planes[kCHigh * stride + k];
    b.cCount += planes[kCCount * stride + k];
  }
  return b;
}

// The measures of a pixel that is not flat: its cross strength C and direction factors V and S.
struct Measures {
  int32_t c, v, s;
};

// The measures from the block statistics.
inline Measures MeasuresOf(const BlockStats& b) {
  // V and S: trimmed means of the 4 x 4 block; the one nearer to neutral becomes 128.
  int32_t v = (b.vSum - b.vMax - b.vMin) / 14;
  int32_t s = (b.sSum - b.sMax - b.sMin) / 14;
  if (std::abs(v - 128) < std::abs(s - 128)) {
    v = 128;
  } else {
    s = 128;
  }
  // C: the C bytes above 40 dominate once there are more than five of them.
  const int32_t n = b.cCount, high = b.cHigh, all = b.cAll;
  int32_t cross;
  if (n < 6) {
    cross = all / 25;
  } else if (n > 8) {
    cross = high / n;
  } else {
    cross = (all * (9 - n) / 25 + (high / n) * (n - 5)) / 4;
  }
  return {cross, v, s};
}
inline Measures MeasuresFrom(const BlockStats& b) { return MeasuresOf(b); }
inline Measures MeasuresFrom(const Measures& m) { return m; }

// One pixel of the main stage into dst[x] (and its monitor entry), its estimates by Site
// (MainSite or a form with its results; siteArgs: what that form needs beyond the rows). stats():
// the block statistics of the pixel or its measures, asked only when it is not flat.
// A main-stage pixel's fields from its preprocess pixel: B, G, R, N, C, V and S copied, H, V2,
// U and D 0 (a flat pixel's whole result but for a dual-sample pixel's fields).
template <class Src, class Dst>
inline void CopyPreprocessFields(Dst& out, const Src& p) {
  out.B = p.B;
  out.G = p.G;
  out.R = p.R;
  out.N = p.N;
  out.C = p.C;
  out.V = p.V;
  out.S = p.S;
  out.H = out.V2 = out.U = out.D = 0;
}

// The same for a flat pixel in the run's own loop; the plain pixels by two word moves: bytes 0..7
// of the preprocess pixel (B, G, R and the sample) to bytes 0..7, then its measures N, C, V, S
// and four zero bytes over bytes 6..13.
template <class Src, class Dst>
inline void CopyFlatFields(Dst& out, const Src& p) {
  CopyPreprocessFields(out, p);
}
inline void CopyFlatFields(_VEKEBV1xPIXEL& out, const _VEKEBV16PPIXEL& p) {
  static_assert(sizeof(_VEKEBV1xPIXEL) == 14 && offsetof(_VEKEBV1xPIXEL, N) == 6 && offsetof(_VEKEBV16PPIXEL, N) == 8,
                "the pixels' layouts");
  uint64_t colours = 0;
  uint32_t measures = 0;
  std::memcpy(&colours, &p, sizeof(colours));
  std::memcpy(&measures, &p.N, sizeof(measures));
  const uint64_t tail = measures;
  unsigned char* const bytes = reinterpret_cast<unsigned char*>(&out);
  std::memcpy(bytes, &colours, sizeof(colours));
  std::memcpy(bytes + 6, &tail, sizeof(tail));
}

template <class Site, class Src, class Dst, class Stats, class... SiteArgs>
inline void MainPixelBy(Dst* dst, const Src* const* rows, int32_t x, int32_t firstAddress, const MainThresholds& th,
                        _VEKZPIXEL32* monitor, Stats&& stats, const SiteArgs&... siteArgs) {
  const Src& p = rows[0][x];
  Dst& out = dst[x];
  CopyPreprocessFields(out, p);
  if (p.N == 0) {
    const Measures m = MeasuresFrom(stats());
    const int32_t cross = m.c, v = m.v, s = m.s;
    out.C = static_cast<uint8_t>(cross);
    out.V = static_cast<uint8_t>(v);
    out.S = static_cast<uint8_t>(s);

    const Site site(rows, x, th, siteArgs...);
    switch (AddressAt(firstAddress, x)) {
      case 0: site.RedBlueSite(true, out); break;
      case 3: site.RedBlueSite(false, out); break;
      case 1:
      case 2: {
        const bool redRow = AddressAt(firstAddress, x) == 1;
        const int64_t g0 = out.G;
        const int64_t vertical = site.GreenSiteColour(true, redRow ? &Src::B : &Src::R, kVerticalColourAtGreen, g0,
                                                      out.C, out.V);
        const int64_t horizontal = site.GreenSiteColour(false, redRow ? &Src::R : &Src::B, kHorizontalColourAtGreen,
                                                        g0, out.C, out.V);
        (redRow ? out.B : out.R) = Clamp16(vertical);
        (redRow ? out.R : out.B) = Clamp16(horizontal);
        break;
      }
      default: break;
    }
  }
  if (monitor != nullptr) monitor[x] = MonitorPixel(out.N, out.C, out.V, out.S);
}

// One pixel of the main stage by MainSite.
template <class Src, class Dst, class Stats>
inline void MainPixelWith(Dst* dst, const Src* const* rows, int32_t x, int32_t firstAddress, const MainThresholds& th,
                          _VEKZPIXEL32* monitor, Stats&& stats) {
  MainPixelBy<MainSite<Src>>(dst, rows, x, firstAddress, th, monitor, stats);
}

// One pixel of the main stage, its statistics read from the block.
template <class Src, class Dst>
inline void MainPixel(Dst* dst, const Src* const* rows, int32_t x, int32_t firstAddress, const MainThresholds& th,
                      _VEKZPIXEL32* monitor) {
  MainPixelWith(dst, rows, x, firstAddress, th, monitor, [&] { return StatsOfBlock(rows, x); });
}

}  // namespace vekehq
