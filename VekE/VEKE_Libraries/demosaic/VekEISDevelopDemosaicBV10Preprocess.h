// VekEISDevelopDemosaicBV10Preprocess (object type 4240): the first stage of the BV10
// demosaic. Each Bayer raw sample (format 17) becomes a _VEKEBV10PPIXEL (format 4000): the
// sample unchanged and three measures of its 3 x 3 neighbourhood:
//   C  strength of the directional structure, 0 (none) to 255;
//   V  vertical factor, 128 neutral, above 128 the structure runs along the column, below
//      along the row; 1..255;
//   S  diagonal factor, 128 neutral, above 128 from upper left to lower right, below from
//      upper right to lower left; 1..255.
// Sites of the further cell layouts (addresses 4 and above) and without a colour filter get
// C 0, V 128, S 128. Byte 5 of the output pixel is not written.
//
// Margins 1 and 1. One thread. Never fails. With monitoring each monitor pixel is
// (V, C, S, 255). On processors with AVX2 eight sites are decided at once (the same
// decisions; m_bEight switches it off), sixteen by colour (m_bByColour).
#pragma once

#include <cstdint>

#include "VekEISDevelopDemosaicBaseT.h"

class VekEISDevelopDemosaicBV10Preprocess
    : public VekEISDevelopDemosaicBaseT<unsigned short, 17, _VEKEBV10PPIXEL, 4000> {
 public:
  VekEISDevelopDemosaicBV10Preprocess() = default;
  ~VekEISDevelopDemosaicBV10Preprocess() override = default;

  int32_t GetObjectType() const override { return 4240; }
  // Margins 1 and 1. 0.
  int16_t StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) override;
  // count pixels of one run; rows -1..+1, columns -1..count. 0.
  int16_t DemosaicLine(_VEKEBV10PPIXEL* dst, const unsigned short* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                       int32_t threadCount) override;
  int16_t EndDemosaic() override { return 0; }

  // The direction decision at a red or blue site (u, d, l, r green): the vertical factor;
  // *diagonal (S) and *strength (C) are first set to 128 and 0 and may then be changed.
  static int32_t CalcVirticalFact0(int32_t* diagonal, int32_t* strength, int32_t c, int32_t u, int32_t d, int32_t l,
                                   int32_t r, int32_t ul, int32_t ur, int32_t dl, int32_t dr);
  // The same at a green site (the diagonals green).
  static int32_t CalcVirticalFact1(int32_t* diagonal, int32_t* strength, int32_t c, int32_t u, int32_t d, int32_t l,
                                   int32_t r, int32_t ul, int32_t ur, int32_t dl, int32_t dr);

  bool m_bEight = true;  // eight sites at once where the processor has AVX2
  // Within it: sixteen at once, each decision only for the eight sites of its colour; false
  // makes both decisions for every site and keeps the one of its colour.
  bool m_bByColour = true;
};
