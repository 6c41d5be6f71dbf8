// The main demosaic's directional estimates (VekEDemosaicHQSiteFast.h) eight
// sites of one kind at a time, and the site form that takes them from planes.
//
// A Bayer run alternates green sites with red or blue ones, so the sites of one
// parity of the run share their rules: site j of parity p sits at column 2j +
// p. The lane forms read the raw samples of rows -3..3 from planes split by
// column parity (`EightRows`) and give, per site, two directional estimates
// with their blend weights: at a green site the colour above and below, then
// the colour left and right; at a red or blue site green, then the diagonal
// colour. Each estimate is the one FastSite computes: the same gradient picks,
// refinements and ratios, integer quotients taken exactly from single or double
// precision (see the .cpp). The colour- difference estimates stay MainSite's,
// asked per pixel where a weight is below 256.
//
// The lane forms exist where VEKE_LANES_EIGHT is 1 (GCC on x86-64, AVX2 chosen
// at run time).
#pragma once

#include <cstdint>

#include "VekEDemosaicHQMain.h"

namespace vekehq {

// The planes of the sites of one parity of a run.
struct EightRows {
  // Row r (index r + 3): same[r + 3][j] the sample at site j's column, other[r
  // + 3][j] the one at the column to its right. same is read at j - 1..j + 1,
  // other at j - 2..j + 1, for j up to the site count rounded up to eight.
  const int32_t* same[7];
  const int32_t* other[7];
  const int32_t* cross;  // C of site j
  int32_t sites;
  int32_t gradient;  // T, at least 16
};

// The estimates of a run: plane[p][k][j] for the site j of parity p, k: first
// estimate, its weight, second estimate, its weight.
struct EightEstimates {
  const int32_t* plane[2][4];
};

// The sites of one parity: green sites (vertical, horizontal) or red and blue
// sites (green, diagonal) into out[0..3] (site count rounded up to eight values
// each). Only where vekelanes::HasEight().
void GreenSitesEight(const EightRows& in, int32_t* const (&out)[4]);
void RedBlueSitesEight(const EightRows& in, int32_t* const (&out)[4]);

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
      e = Plane(vertical ? 0 : 2);
      w = Plane(vertical ? 1 : 3);
      if (w >= 256) return e;
    }
    return FinalBlend(e, w, Slow().ColourDifference(x, &Src::G, sets, g0, c, v));
  }

  // Green, then the diagonal colour, at a red or blue site (as
  // FastSite::RedBlueSite).
  template <class Dst>
  void RedBlueSite(bool red, Dst& out) const {
    const Field own = red ? &Src::R : &Src::B;
    const int32_t c = out.C, v = out.V;
    const bool directional = c < 192;
    const int64_t e = directional ? Plane(0) : 0, w = directional ? Plane(1) : 0;
    const MainSite<Src> slow = Slow();
    const int64_t gn =
        w >= 256 ? e : FinalBlend(e, w, slow.ColourDifference(&Src::G, own, kGreenAtRedBlue, slow.At(own, 0, 0), c, v));
    out.G = Clamp16(gn);
    const int64_t e2 = directional ? Plane(2) : 0, w2 = directional ? Plane(3) : 0;
    const int64_t q =
        w2 >= 256
            ? e2
            : FinalBlend(e2, w2, slow.ColourDifference(red ? &Src::B : &Src::R, &Src::G, kDiagonalAtRedBlue, gn, c, v));
    (red ? out.B : out.R) = Clamp16(q);
  }

 private:
  int64_t Plane(int32_t k) const { return m_Planes.plane[m_X & 1][k][m_X >> 1]; }
  MainSite<Src> Slow() const { return MainSite<Src>(m_Rows, m_X, m_Th); }

  const Src* const* m_Rows;
  int32_t m_X;
  const MainThresholds& m_Th;
  const EightEstimates& m_Planes;
};

}  // namespace vekehq
