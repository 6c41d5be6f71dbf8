// VekEISDevelopDemosaicBV15Preprocess (object type 4260): the first stage of the BV15
// demosaic, Bayer raw samples (format 17) to BV15 preprocess pixels (format 4001). For each
// pixel it measures the local structure (strength C, vertical factor V, diagonal factor S, as
// the BV10 preprocess does, with BV15's fallback) and recognises flat neighbourhoods with a
// noise tolerance that grows with the level:
//   tol(v) = P / 4 + (v x P) / 4095   (integer divisions; P = 150: 37 at 0, 187 at 4095).
// A flat pixel (N = 1) already carries plain averages of its two missing colours (at a green
// site also a smoothed green), C = 0 and V = S = 128; any other pixel carries its raw sample in
// B, G and R. Pixels of other cell layouts, or without a colour filter, come out flat with
// B = G = R = raw.
//
// Margins 1 and 1. One thread. Never fails. Where the processor has AVX2 (GCC builds) and
// 0 <= P <= 32767, eight sites are decided at once with the same results (m_bEight switches
// it off).
#pragma once

#include <cstdint>

#include "VekEISDevelopDemosaicBaseT.h"

class VekEISDevelopDemosaicBV15Preprocess
    : public VekEISDevelopDemosaicBaseT<unsigned short, 17, _VEKEBV15PPIXEL, 4001> {
 public:
  VekEISDevelopDemosaicBV15Preprocess() = default;
  ~VekEISDevelopDemosaicBV15Preprocess() override = default;

  int32_t GetObjectType() const override { return 4260; }
  // Margins 1 and 1. 0.
  int16_t StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) override;
  // count pixels of one run; rows -1..+1, columns -1..count. The monitor line, when given,
  // gets V, C, S and 127 (not flat) or 255 (flat). 0.
  int16_t DemosaicLine(_VEKEBV15PPIXEL* dst, const unsigned short* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                       int32_t threadCount) override;
  int16_t EndDemosaic() override { return 0; }

  // ---- added slots ----
  // The flatness parameter P (any value; 0 or less: only equal neighbours are flat). 0.
  virtual int16_t SetParam(int32_t p);

  // The flatness tolerance at level v (64-bit: any P and level).
  int64_t Tolerance(int32_t v) const { return int64_t{m_P} / 4 + (int64_t{v} * m_P) / 4095; }

  // Red or blue site: the vertical factor. Flat: *flat = 1, *green = the mean of u d l r,
  // *chroma = the mean of the diagonals, 128; else *flat = 0 and *green, *chroma untouched.
  int32_t CalcVirticalFact0(int32_t* s, int32_t* strength, uint8_t* flat, int32_t* green, int32_t* chroma, int32_t c,
                            int32_t u, int32_t d, int32_t l, int32_t r, int32_t ul, int32_t ur, int32_t dl,
                            int32_t dr) const;
  // Green site: the vertical factor. Flat: *flat = 1, *leftRight = (l + r) / 2,
  // *upDown = (u + d) / 2, *centre = (ul + 4 centre + ur + dl + dr) / 8, 128; else *flat = 0
  // and the three untouched. The centre is read from *centre.
  int32_t CalcVirticalFact1(int32_t* s, int32_t* strength, uint8_t* flat, int32_t* leftRight, int32_t* upDown,
                            int32_t* centre, int32_t u, int32_t d, int32_t l, int32_t r, int32_t ul, int32_t ur,
                            int32_t dl, int32_t dr) const;

  // ---- members ----
  int32_t m_P = 150;
  bool m_bEight = true;  // eight sites at once where the processor and P allow it
  // The eight-site form's tolerances by a multiplication instead of divisions, and its pixels
  // stored in two words each instead of field by field: the same results.
  bool m_bQuickEight = true;
  // Within the quick form: sixteen sites at once, each decision only for the eight sites of its
  // colour; false makes both decisions for every site and keeps the one of its colour.
  bool m_bByColour = true;
};
