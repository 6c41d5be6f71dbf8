// The RD method: the direction stage that measures each raw pixel's 3 x 3 neighbourhood, and the
// developer that estimates the missing colours from colour differences of neighbouring sample
// pairs, weighted by the measured direction. The neighbourhood measures and the sample pairs
// are shared with the BV0 stages.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "VekFDevelopPixel.h"
#include "VekZBuffer.h"

// The raw samples of a 3 x 3 neighbourhood: a centre; b, c above and below; d, e left and
// right; f, g above-left and above-right; h, l below-left and below-right.
struct VekFNeighbours {
  int32_t a, b, c, d, e, f, g, h, l;
};

// The direction measures of a neighbourhood with separation s (see VekFDevelopRD_DIR). With
// dgRule (the BV0 direction stage) a strong separation takes the rules of a red or blue centre
// also at a green one and ends with the diagonal measure Dg instead of Lap.
uint8_t VekFDirectionDecide(const VekFNeighbours& n, bool greenCentre, int32_t s, bool dgRule, uint8_t* dfact,
                            uint8_t* edge);
// The neighbourhood of column x (1 to width - 2) of the raw rows above, at and below line y.
// Columns x - 1 and x + 1 share a site kind, as do the lines above and below.
inline VekFNeighbours VekFRawNeighbours(int32_t y, const _VEKZPIXEL48* above, const _VEKZPIXEL48* centre,
                                        const _VEKZPIXEL48* below, int32_t x) {
  const int32_t cx = VekFOwnWord(VekFSiteKind(y, x)), cs = VekFOwnWord(VekFSiteKind(y, x + 1));
  const int32_t ax = VekFOwnWord(VekFSiteKind(y - 1, x)), as = VekFOwnWord(VekFSiteKind(y - 1, x + 1));
  return {VekFWord(centre[x], cx),    VekFWord(above[x], ax),     VekFWord(below[x], ax),
          VekFWord(centre[x - 1], cs), VekFWord(centre[x + 1], cs), VekFWord(above[x - 1], as),
          VekFWord(above[x + 1], as), VekFWord(below[x - 1], as),  VekFWord(below[x + 1], as)};
}

// A sample pair of the 5 x 5 window: target and reference, each (dy + 2) * 5 + dx + 2.
struct VekFPair {
  uint8_t t;
  uint8_t s;
};
// The pair sets, eight horizontal pairs and then eight vertical ones: P (targets above and
// below the centre), Q (targets left and right), G (green around a red or blue centre), D (the
// diagonal colour around a red or blue centre, green reference).
extern const VekFPair g_pairP[16];
extern const VekFPair g_pairQ[16];
extern const VekFPair g_pairG[16];
extern const VekFPair g_pairD[16];

// Fills a window of five rows (width + 4 samples each: columns -2 to width + 1, the outer ones
// mirrored) with the own-colour sample of each develop pixel of rows y-2 to y+2.
void VekFFillSamples(int32_t y, unsigned char** rows, int32_t width, int32_t* samples);
// The window offsets (row stride stride) of the targets and references of count pairs.
void VekFPairOffsets(const VekFPair* pairs, int32_t count, int32_t stride, int32_t* targets, int32_t* references);
// The same of the four sets P, Q, G, D in that order.
void VekFPairSetOffsets(int32_t stride, int32_t (*offsets)[2][16]);
// Allocates such a window for lines of width pixels: 0, or -1 when it cannot be.
int16_t VekFAllocSamples(VekZBuffer<int32_t>& samples, int32_t width);
// The same window split by column parity for the eight-pixel forms: the five rows of the even
// columns (window columns 0, 2, ...), then of the odd ones, each row VekFPlaneStride(width)
// samples long. The allocation leaves the store empty (null) when it cannot be made.
inline int32_t VekFPlaneStride(int32_t width) { return (width + 4) / 2 + 1; }
void VekFAllocSamplePlanes(VekZBuffer<int32_t>& planes, int32_t width);
void VekFSplitSamples(const int32_t* samples, int32_t width, int32_t* planes);

// Raw 48-bit lines in, develop pixels out: the raw pixel with vfact, dfact and edge.
class VekFDevelopRD_DIR : public VekFDevelopStage {
 public:
  static constexpr int32_t kParamBytes = 257;
  int16_t IsSupportedPixelBits(int32_t bits) override;
  int16_t MakeDefaultParam(void* param) override;
  static uint8_t CalcVirticalFact0(uint8_t* dfact, uint8_t* edge, const VekFNeighbours& n);
  static uint8_t CalcVirticalFact1(uint8_t* dfact, uint8_t* edge, const VekFNeighbours& n);
  // With lanes, eight pixels at a time where the processor can (both forms give the same line).
  static void DevelopRD_DIR_Line(int32_t y, _VekFDevelopPixel* dst, unsigned char** rows, int32_t width,
                                 bool lanes = true);
  // The raw centre pixels alone, unmeasured: vfact and dfact 128, edge 0 (the border pixels'
  // values), for a chain in which no stage reads the direction measures.
  static void RawPixelsLine(_VekFDevelopPixel* dst, unsigned char** rows, int32_t width);

  bool m_lanes = true;
  // Lines of RawPixelsLine instead of the measured ones (set by the engine before the open).
  bool m_rawPixelsOnly = false;

 protected:
  int32_t WindowLines() const override { return 5; }
  void DevelopLine(int32_t y, void* dst, unsigned char** rows, int32_t width) override;
};

// The parameter block of VekFDevelopRD.
struct _VekFDevelopRDParam {
  int32_t rd_level;          // spread below which the weighted mean is taken (100)
  uint8_t color_diff_scale;  // 1: differences scaled into colour ratios (0)
  uint8_t reserved[3];
};

// Develop pixels of the direction stage in, all three colours out.
class VekFDevelopRD : public VekFDevelopStage {
 public:
  int16_t IsSupportedPixelBits(int32_t bits) override;
  int16_t MakeDefaultParam(void* param) override;
  // One estimate from the 16 pairs of a set over the sample window (row stride stride), with
  // base b0, vertical weight v (1 to 255) and edge e; unclamped.
  int32_t CalcColor(const int32_t* window, int32_t stride, const VekFPair* pairs, int32_t b0, int32_t v,
                    int32_t e) const;
  int16_t DevelopRDLine(int32_t y, _VekFDevelopPixel* dst, unsigned char** rows, int32_t width);

  int32_t m_rdLevel = 100;
  uint8_t m_colorDiffScale = 0;
  // Whether lines may take the eight-pixel form on processors that have it (else pixel by
  // pixel only; both give the same lines).
  bool m_lanes = true;

 protected:
  int32_t WindowLines() const override { return 5; }
  int16_t TakeParam(const void* param) override;
  int16_t OpenStores() override;
  void DevelopLine(int32_t y, void* dst, unsigned char** rows, int32_t width) override;

 private:
  int32_t CalcColorAt(const int32_t* window, const int32_t* targets, const int32_t* references, int32_t b0, int32_t v,
                      int32_t e) const;

  VekZBuffer<int32_t> m_samples;  // the five sample rows of the line being developed
  VekZBuffer<int32_t> m_planes;   // the same split by column parity (even columns, then odd)
  int32_t m_offsets[4][2][16] = {};  // P, Q, G, D: target and reference offsets in the window
};

// Sums of a block of develop pixels for the smoothing below, gathered pixel by pixel or merged
// from the sums of the block's columns: vfact (held to 1..255) and dfact with their extremes,
// and the edge values with the count and sum of those above 40.
struct VekFBlockSums {
  int32_t vs = 0, vlo = 255, vhi = 0, ds = 0, dlo = 255, dhi = 0;
  int32_t es = 0, en = 0, et = 0;
  void Add(const _VekFDevelopPixel& p) {
    const int32_t v = p.vfact < 1 ? 1 : p.vfact;
    vs += v;
    vlo = std::min(vlo, v);
    vhi = std::max(vhi, v);
    ds += p.dfact;
    dlo = std::min(dlo, static_cast<int32_t>(p.dfact));
    dhi = std::max(dhi, static_cast<int32_t>(p.dfact));
  }
  void AddEdge(const _VekFDevelopPixel& p) {
    const int32_t e = p.edge;
    const int32_t high = e > 40;
    es += e;
    en += high;
    et += high * e;
  }
  void Merge(const VekFBlockSums& o) {
    vs += o.vs;
    vlo = std::min(vlo, o.vlo);
    vhi = std::max(vhi, o.vhi);
    ds += o.ds;
    dlo = std::min(dlo, o.dlo);
    dhi = std::max(dhi, o.dhi);
    es += o.es;
    en += o.en;
    et += o.et;
  }
  // The smoothed factors of a block of count pixels, and the edge measure of a 5 x 5 block.
  // Inline, so that a constant count divides by a multiplication.
  void Factors(int32_t count, uint8_t* vfact, uint8_t* dfact) const {
    int32_t v = ((vs - vhi - vlo) / (count - 2)) & 0xff;
    int32_t d = ((ds - dhi - dlo) / (count - 2)) & 0xff;
    if (std::abs(v - 128) < std::abs(d - 128))
      v = 128;
    else
      d = 128;
    *vfact = static_cast<uint8_t>(v);
    *dfact = static_cast<uint8_t>(d);
  }
  uint8_t Edge() const {
    if (en < 6) return static_cast<uint8_t>(es / 25);
    if (en > 8) return static_cast<uint8_t>(et / en);
    return static_cast<uint8_t>(((9 - en) * es / 25 + (et / en) * (en - 5)) / 4);
  }
};
// The sums of column x of five develop rows: edges of every row, factors of rows
// firstFactorRow to lastFactorRow.
inline VekFBlockSums VekFColumnSums(const _VekFDevelopPixel* const* rows, int32_t firstFactorRow,
                                    int32_t lastFactorRow, int32_t x) {
  VekFBlockSums sums;
#pragma GCC unroll 5
  for (int32_t r = 0; r < 5; ++r) {
    sums.AddEdge(rows[r][x]);
    if (r >= firstFactorRow && r <= lastFactorRow) sums.Add(rows[r][x]);
  }
  return sums;
}

// The smoothing of vfact and dfact shared by the developers: the trimmed mean of each over a
// block (the largest and the smallest left out), incoming vfact held to 1..255, then whichever
// lies closer to 128 is set to 128 (vfact only when strictly closer).
void VekFSmoothFactors(const _VekFDevelopPixel* const* block, int32_t count, uint8_t* vfact, uint8_t* dfact);
// The edge measure of the 25 edge values of a 5 x 5 block.
uint8_t VekFSmoothEdge(const _VekFDevelopPixel* const* block);
