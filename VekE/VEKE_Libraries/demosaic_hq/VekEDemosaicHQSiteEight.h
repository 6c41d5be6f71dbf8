// The main demosaic's directional estimates (VekEDemosaicHQSiteFast.h) eight sites of one kind
// at a time, and the site form that takes them from planes.
//
// A Bayer run alternates green sites with red or blue ones, so the sites of one parity of the
// run share their rules: site j of parity p sits at column 2j + p. The lane forms read the raw
// samples of rows -3..3 from planes split by column parity (`EightRows`) and give, per site, two
// directional estimates: at a green site the colour above and below, then the colour left and
// right; at a red or blue site green, then the diagonal colour. Each comes as the gradient
// pick's estimate and spread and the ratio refinement's (where the pick is unsure), computed as
// FastSite computes them, integer quotients taken exactly from single or double precision (see
// the .cpp). The choice between the two and the blend weight depend on the pixel's C and are
// made per pixel (`PlaneSite`), so that the planes serve pixels whose C comes from either the
// column statistics or the block. The colour-difference estimates stay MainSite's, asked per
// pixel where a weight is below 256.
//
// The lane forms exist where VEKE_LANES_EIGHT is 1 (GCC on x86-64, AVX2 chosen at run time).
#pragma once

#include <cstdint>

#include "VekEDemosaicHQMain.h"

namespace vekehq {

// The planes of the sites of one parity of a run.
struct EightRows {
  // Row r (index r + 3): same[r + 3][j] the sample at site j's column, other[r + 3][j] the one
  // at the column to its right. same is read at j - 1..j + 1, other at j - 2..j + 1, for j up
  // to the site count rounded up to eight.
  const int32_t* same[7];
  const int32_t* other[7];
  int32_t sites;
  int32_t gradient;  // T, at least 16
};

// The estimates of a run: plane[p][k][j] for the site j of parity p; k 0..3 the first estimate
// (estimate, spread, refined estimate, refined spread), 4..7 the second. A refined spread below
// the spread + 4 C takes the refined estimate; where there is no refinement it lies 2^20 past
// the spread.
struct EightEstimates {
  const int32_t* plane[2][8];
};

// The sites of one parity: green sites (vertical, horizontal) or red and blue sites (green,
// diagonal) into out[0..7] (site count rounded up to eight values each). Only where
// vekelanes::HasEight().
void GreenSitesEight(const EightRows& in, int32_t* const (&out)[8]);
void RedBlueSitesEight(const EightRows& in, int32_t* const (&out)[8]);

// A site whose directional estimates come from the planes; MainPixelBy's Site.
template <class Src>
class PlaneSite {
 public:
  using Field = uint16_t Src::*;

  PlaneSite(const Src* const* rows, int32_t x, const MainThresholds& th, const EightEstimates& planes)
      : m_Rows(rows), m_X(x), m_Th(th), m_Planes(planes) {}

  // A missing colour x at a green site (as FastSite::GreenSiteColour).
  int64_t GreenSiteColour(bool vertical, Field x, const PairSets& sets, int64_t g0, int32_t c, int32_t v) const {
    int64_t e = 0, w = 0;
    if (c < 192) {
      Directional(vertical ? 0 : 4, c, &e, &w);
      if (w >= 256) return e;
    }
    return FinalBlend(e, w, Slow().ColourDifference(x, &Src::G, sets, g0, c, v));
  }

  // Green, then the diagonal colour, at a red or blue site (as FastSite::RedBlueSite).
  template <class Dst>
  void RedBlueSite(bool red, Dst& out) const {
    const Field own = red ? &Src::R : &Src::B;
    const int32_t c = out.C, v = out.V;
    int64_t e = 0, w = 0, e2 = 0, w2 = 0;
    if (c < 192) {
      Directional(0, c, &e, &w);
      Directional(4, c, &e2, &w2);
    }
    const MainSite<Src> slow = Slow();
    const int64_t gn =
        w >= 256 ? e : FinalBlend(e, w, slow.ColourDifference(&Src::G, own, kGreenAtRedBlue, slow.At(own, 0, 0), c, v));
    out.G = Clamp16(gn);
    const int64_t q =
        w2 >= 256 ? e2
                  : FinalBlend(e2, w2,
                               slow.ColourDifference(red ? &Src::B : &Src::R, &Src::G, kDiagonalAtRedBlue, gn, c, v));
    (red ? out.B : out.R) = Clamp16(q);
  }

 private:
  // The estimate from planes k..k + 3 and its blend weight at cross strength c.
  void Directional(int32_t k, int32_t c, int64_t* estimate, int64_t* weight) const {
    const int32_t* const* const p = m_Planes.plane[m_X & 1] + k;
    const size_t j = static_cast<size_t>(m_X >> 1);
    const int32_t spread = p[1][j], refinedSpread = p[3][j];
    const bool refined = refinedSpread - spread < 4 * c;
    *estimate = refined ? p[2][j] : p[0][j];
    *weight = BlendWeight(refined ? refinedSpread : spread, c);
  }
  MainSite<Src> Slow() const { return MainSite<Src>(m_Rows, m_X, m_Th); }

  const Src* const* m_Rows;
  int32_t m_X;
  const MainThresholds& m_Th;
  const EightEstimates& m_Planes;
};

}  // namespace vekehq
