// The directional estimates eight sites at a time (AVX2). Every lane computes every branch of
// FastSite's rules and keeps the one FastSite takes; the fallback picks and the refinements are
// skipped when no lane needs them. All values stay below 2^31 as in FastSite; quotients:
//   - numerators below 2^24 (the fallback weights 16384 / max(T, g), means of three or four
//     samples or gradients): single precision is exact (a quotient that is not an integer lies
//     at least 1 / d from one, farther than its rounding, below n / d x 2^-24);
//   - weighted means (numerators below 2^28, quotients below 2^16): single precision within one
//     of the quotient, then mended by the remainder;
//   - the ratio (a product below 2^32): double precision, exact for numerators below 2^53.
#include "VekEDemosaicHQSiteEight.h"

#include "VekEDemosaicLanes.h"

#if VEKE_LANES_EIGHT
#include <immintrin.h>

namespace vekehq {
namespace {

using vekelanes::D4;
using vekelanes::Hi;
using vekelanes::Lo;
using vekelanes::V4;
using vekelanes::V8;

#define LANES VEKE_LANE_INLINE __attribute__((target("avx2")))

LANES V8 Abs(V8 a) { return a < 0 ? -a : a; }
LANES bool Any(V8 mask) {
  return _mm256_testz_si256(reinterpret_cast<__m256i>(mask), reinterpret_cast<__m256i>(mask)) == 0;
}
LANES V8 Count(V8 a, V8 b) { return -(a + b); }  // of two masks

// n / d for 0 <= n < 2^24, 0 < d < 2^24.
using vekelanes::DivTruncSmall;
// n / d for 0 <= n < 2^31, 0 < d, a quotient below 2^16.
using vekelanes::DivTruncMended;
// x y / z per lane, truncated, for a product below 2^53.
LANES V4 ProductQuotient(V4 x, V4 y, V4 z) {
  return __builtin_convertvector(
      __builtin_convertvector(x, D4) * __builtin_convertvector(y, D4) / __builtin_convertvector(z, D4), V4);
}
LANES V4 Low(V8 v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
LANES V4 High(V8 v) { return __builtin_shufflevector(v, v, 4, 5, 6, 7); }
// max(64, base) x numerator / max(64, denominator), the product unsigned below 2^32.
LANES V8 Ratio(V8 base, V8 numerator, V8 denominator) {
  const V8 b = Hi(base, V8{} + 64), d = Hi(denominator, V8{} + 64);
  const V4 lo = ProductQuotient(Low(b), Low(numerator), Low(d));
  const V4 hi = ProductQuotient(High(b), High(numerator), High(d));
  return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
}
// The refined spread of a site that is not refined: past any bound 4 C (C at most 255).
constexpr int32_t kUnrefined = 1 << 20;

struct Pick {
  V8 estimate, spread, accepted;
};
struct Refined {
  V8 x, g, d;
};
// An estimate and its spread, and the refined ones (spread kUnrefined past the first where
// there is no refinement): the refined ones hold where their spread is below the first's + 4 C.
struct Estimate {
  V8 estimate, spread, refined, refinedSpread;
};

class Lanes {
 public:
  Lanes(const EightRows& in, int32_t j) : m_In(in), m_J(j), m_T(V8{} + in.gradient) {}

  template <int32_t R, int32_t C>
  LANES V8 Raw() const {
    if constexpr (C % 2 == 0) return vekelanes::Load8(m_In.same[R + 3] + m_J + C / 2);
    return vekelanes::Load8(m_In.other[R + 3] + m_J + (C - 1) / 2);
  }

  // max(1, 16384 / max(T, g)).
  LANES V8 FallbackWeight(V8 g) const { return Hi(V8{} + 1, DivTruncSmall(V8{} + 16384, Hi(m_T, g))); }

  // A candidate pair (values a, b; gradients ga, gb) needing k accepted.
  template <int32_t K>
  LANES Pick Pick2(V8 a, V8 ga, V8 b, V8 gb) const {
    const V8 okA = ga <= m_T, okB = gb <= m_T;
    const V8 n = Count(okA, okB);
    const V8 both = n == 2;
    Pick p{(a + b) >> 1, (ga + gb) >> 1, n};
    if constexpr (K == 1) {
      p.estimate = both ? p.estimate : (okA ? a : b);
      p.spread = both ? p.spread : (okA ? ga : gb);
    }
    const V8 fallback = K == 1 ? n == 0 : ~both;
    if (Any(fallback)) {
      const V8 wa = FallbackWeight(ga), wb = FallbackWeight(gb);
      p.estimate = fallback ? DivTruncMended(wa * a + wb * b, wa + wb) : p.estimate;
      p.spread = fallback ? Lo(ga, gb) : p.spread;
    }
    return p;
  }

  // The pair around (QR, QC) along (DR, DC).
  template <int32_t K, int32_t QR, int32_t QC, int32_t DR, int32_t DC>
  LANES Pick PairPick() const {
    const V8 a = Raw<QR - DR, QC - DC>(), b = Raw<QR + DR, QC + DC>(), m = Raw<QR, QC>();
    const V8 across = Abs(a - b);
    return Pick2<K>(a, Abs(m - Raw<QR - 2 * DR, QC - 2 * DC>()) + across, b,
                    Abs(m - Raw<QR + 2 * DR, QC + 2 * DC>()) + across);
  }

  // Four candidates needing three accepted.
  LANES Pick Pick4(const V8 (&value)[4], const V8 (&gradient)[4]) const {
    V8 n = V8{}, values = V8{}, gradients = V8{};
    for (int32_t i = 0; i < 4; ++i) {
      const V8 ok = gradient[i] <= m_T;
      n -= ok;
      values += value[i] & ok;
      gradients += gradient[i] & ok;
    }
    const V8 divisor = Hi(n, V8{} + 1);
    Pick p{DivTruncSmall(values, divisor), DivTruncSmall(gradients, divisor), n};
    const V8 fallback = n < 3;
    if (Any(fallback)) {
      V8 weights = V8{}, weighted = V8{};
      for (int32_t i = 0; i < 4; ++i) {
        const V8 w = FallbackWeight(gradient[i]);
        weights += w;
        weighted += w * value[i];
      }
      const V8 smallest = Lo(Lo(gradient[0], gradient[1]), Lo(gradient[2], gradient[3]));
      p.estimate = fallback ? DivTruncMended(weighted, weights) : p.estimate;
      p.spread = fallback ? smallest : p.spread;
    }
    return p;
  }

  // The ratio refinement.
  LANES Refined Refine(const V8 (&xq)[4], const V8 (&gq)[4], const V8 (&g)[4], const V8 (&ok)[4]) const {
    V8 n = V8{}, sx = V8{}, sg = V8{}, sd = V8{};
    for (int32_t i = 0; i < 4; ++i) {
      n -= ok[i];
      sx += xq[i] & ok[i];
      sg += gq[i] & ok[i];
      sd += g[i] & ok[i];
    }
    const V8 divisor = Hi(n, V8{} + 1);
    Refined r{DivTruncSmall(sx, divisor), DivTruncSmall(sg, divisor), DivTruncSmall(sd, divisor)};
    const V8 fallback = n < 3;
    if (Any(fallback)) {
      V8 sw = V8{}, wx = V8{}, wg = V8{};
      for (int32_t i = 0; i < 4; ++i) {
        const V8 w = FallbackWeight(g[i]);
        sw += w;
        wx += w * xq[i];
        wg += w * gq[i];
      }
      r.x = fallback ? DivTruncMended(wx, sw) : r.x;
      r.g = fallback ? DivTruncMended(wg, sw) : r.g;
      r.d = fallback ? Lo(Lo(g[0], g[1]), Lo(g[2], g[3])) : r.d;
    }
    return r;
  }

  // The colour at a green site sampled along (DR, DC).
  template <int32_t DR, int32_t DC>
  LANES Estimate Colour() const {
    const Pick pick = PairPick<2, 0, 0, DR, DC>();
    Estimate out{pick.estimate, pick.spread, pick.estimate, pick.spread + kUnrefined};
    const V8 refine = pick.accepted < 2;
    if (Any(refine)) {
      const V8 centre = Raw<0, 0>();
      // The quadrants (-1, -1), (-1, 1), (1, 1), (1, -1), each along the other direction.
      const Pick p[4] = {PairPick<1, -1, -1, DC, DR>(), PairPick<1, -1, 1, DC, DR>(), PairPick<1, 1, 1, DC, DR>(),
                         PairPick<1, 1, -1, DC, DR>()};
      const V8 gq[4] = {Raw<-1, -1>(), Raw<-1, 1>(), Raw<1, 1>(), Raw<1, -1>()};
      V8 xq[4], g[4], ok[4];
      for (int32_t i = 0; i < 4; ++i) {
        xq[i] = p[i].estimate;
        g[i] = Abs(centre - gq[i]) + p[i].spread;
        ok[i] = (p[i].accepted >= 1) & (g[i] <= m_T);
      }
      const Refined r = Refine(xq, gq, g, ok);
      out.refined = refine ? Ratio(centre, r.x, r.g) : out.refined;
      out.refinedSpread = refine ? r.d : out.refinedSpread;
    }
    return out;
  }

  // The four greens around a red or blue site: above, left, right, below.
  LANES Pick GreenPick() const {
    const V8 m = Raw<0, 0>(), up = Raw<-1, 0>(), down = Raw<1, 0>(), left = Raw<0, -1>(), right = Raw<0, 1>();
    const V8 vertical = Abs(up - down), horizontal = Abs(left - right);
    const V8 value[4] = {up, left, right, down};
    const V8 gradient[4] = {Abs(m - Raw<-2, 0>()) + vertical, Abs(m - Raw<0, -2>()) + horizontal,
                            Abs(m - Raw<0, 2>()) + horizontal, Abs(m - Raw<2, 0>()) + vertical};
    return Pick4(value, gradient);
  }

  // The diagonal colour at a red or blue site given its green pick.
  LANES Estimate Diagonal(const Pick& green) const {
    const V8 centre = Raw<0, 0>();
    const V8 ul = Raw<-1, -1>(), ur = Raw<-1, 1>(), dr = Raw<1, 1>(), dl = Raw<1, -1>();
    const V8 back = Abs(ul - dr), slash = Abs(dl - ur);
    const V8 value[4] = {ul, ur, dr, dl};
    const V8 gradient[4] = {Abs(centre - Raw<-2, -2>()) + back, Abs(centre - Raw<-2, 2>()) + slash,
                            Abs(centre - Raw<2, 2>()) + back, Abs(centre - Raw<2, -2>()) + slash};
    const Pick pick = Pick4(value, gradient);
    Estimate out{pick.estimate, pick.spread, pick.estimate, pick.spread + kUnrefined};
    const V8 refine = pick.accepted < 3;
    if (Any(refine)) {
      // Above and below look along their row, left and right along their column.
      const Pick p[4] = {PairPick<1, -1, 0, 0, 1>(), PairPick<1, 0, -1, 1, 0>(), PairPick<1, 0, 1, 1, 0>(),
                         PairPick<1, 1, 0, 0, 1>()};
      const V8 gq[4] = {Raw<-1, 0>(), Raw<0, -1>(), Raw<0, 1>(), Raw<1, 0>()};
      V8 xq[4], g[4], ok[4];
      for (int32_t i = 0; i < 4; ++i) {
        xq[i] = p[i].estimate;
        g[i] = Abs(green.estimate - gq[i]) + p[i].spread;
        ok[i] = (p[i].accepted >= 1) & (g[i] <= m_T);
      }
      const Refined r = Refine(xq, gq, g, ok);
      out.refined = refine ? Ratio(green.estimate, r.x, r.g) : out.refined;
      out.refinedSpread = refine ? r.d + green.spread : out.refinedSpread;
    }
    return out;
  }

 private:
  const EightRows& m_In;
  int32_t m_J;
  V8 m_T;
};

LANES void Store(int32_t* p, V8 v) { std::memcpy(p, &v, sizeof(v)); }
LANES void Store(int32_t* const* out, int32_t j, const Estimate& e) {
  Store(out[0] + j, e.estimate);
  Store(out[1] + j, e.spread);
  Store(out[2] + j, e.refined);
  Store(out[3] + j, e.refinedSpread);
}

}  // namespace

__attribute__((target("avx2"))) void GreenSitesEight(const EightRows& in, int32_t* const (&out)[8]) {
  for (int32_t j = 0; j < in.sites; j += 8) {
    const Lanes lanes(in, j);
    Store(out, j, lanes.Colour<1, 0>());
    Store(out + 4, j, lanes.Colour<0, 1>());
  }
}

__attribute__((target("avx2"))) void RedBlueSitesEight(const EightRows& in, int32_t* const (&out)[8]) {
  for (int32_t j = 0; j < in.sites; j += 8) {
    const Lanes lanes(in, j);
    const Pick green = lanes.GreenPick();
    Store(out, j, Estimate{green.estimate, green.spread, green.estimate, green.spread + kUnrefined});
    Store(out + 4, j, lanes.Diagonal(green));
  }
}

}  // namespace vekehq

#undef LANES

#else

namespace vekehq {
// Never called without the lane forms (vekelanes::HasEight() is false).
void GreenSitesEight(const EightRows& /*in*/, int32_t* const (&/*out*/)[8]) {}
void RedBlueSitesEight(const EightRows& /*in*/, int32_t* const (&/*out*/)[8]) {}
}  // namespace vekehq

#endif
