// VekEISDevelopDemosaicBV10 (object type 4250): the second stage of the BV10 demosaic, BV10
// preprocess pixels (format 4000) to BV1x pixels (format 4010). The two missing colours of a
// Bayer site are estimated from sixteen colour differences of its 5 x 5 raw window
// (VekEDemosaicBV1xLists.h), weighted between the row and the column by the smoothed vertical
// factor, as a blend of their plain mean and a trimmed (middle-four) mean by the smoothed
// edge strength:
//   V  trimmed 3 x 3 mean of the preprocess V, or 128 where the diagonal factor is stronger;
//   S  the same of S, or 128 where the vertical factor is as strong or stronger;
//   C  the robust 5 x 5 strength of the preprocess C;
//   N  1 when the pixel's second estimate took the flat path (its differences span less than
//      the threshold), else 0; H, V2, U, D 0.
// Estimates are clamped to 0..65535 when stored; at red and blue sites the second estimate is
// based on the unclamped green one. Sites of the further cell layouts (4 and above) and
// without a colour filter keep their raw value in B, G and R (N 0; C, V, S as everywhere).
//
// Margins 2 and 2; the 5 x 5 raw window slides along the line in a scratch array of width + 25
// values, so one thread only. With monitoring each monitor pixel is (V, C, S, 255).
//
// Speed: the factors and the strength come from per-column sums over the line; without the
// ratio mode, on processors with AVX2, the colours of eight sites of one colour are estimated
// at once (the same arithmetic, exact; m_bVector switches it off), sixteen at once in 16-bit
// lanes on lines of samples below 16384 (m_bNarrow).
#pragma once

#include <cstdint>

#include "VekEDemosaicBV1xLists.h"
#include "VekEISDevelopDemosaicBaseT.h"
#include "VekZBuffer.h"

// Splits four values: the two larger to out[0..1], the two smaller to out[2..3]. Kept in its
// own namespace: the line developer's noise stage has a public sort4 of its own.
namespace vek_demosaic_bv10 {
void sort4(const int32_t* in, int32_t* out);
}  // namespace vek_demosaic_bv10

class VekEISDevelopDemosaicBV10 : public VekEISDevelopDemosaicBaseT<_VEKEBV10PPIXEL, 4000, _VEKEBV1xPIXEL, 4010> {
 public:
  VekEISDevelopDemosaicBV10();
  ~VekEISDevelopDemosaicBV10() override = default;

  int32_t GetObjectType() const override { return 4250; }
  // Margins 2 and 2; the scratch window. 0; -1 when it cannot be allocated.
  int16_t StartDemosaic(int32_t* columnMargin, int32_t* lineMargin, int32_t width) override;
  // count pixels of one run; rows -2..+2, columns -2..count + 1. 0.
  int16_t DemosaicLine(_VEKEBV1xPIXEL* dst, const _VEKEBV10PPIXEL* const* rows, int32_t count,
                       VekZBV2TypeDefine::_COLORADDRESS colourAddress, _VEKZPIXEL32* monitor, int32_t threadIndex,
                       int32_t threadCount) override;
  // Frees the scratch window. 0.
  int16_t EndDemosaic() override;

  // The threshold below which a span of differences counts as flat (100 at first) and the
  // ratio mode (differences scaled by the level of their reference sample; 0 at first). 0.
  virtual int16_t SetParam(int32_t threshold, uint8_t ratioMode);

  // One estimate from the 25 raw values of window (row by row), the differences
  // window[minuend[k]] - window[subtrahend[k]], base, the vertical factor a (1..255) and the
  // strength b; *flat 1 when the flat path was taken, else 0. Not clamped.
  int32_t CalcColor(const uint16_t* window, const int8_t* minuend, const int8_t* subtrahend, int32_t base, int32_t a,
                    int32_t b, uint8_t* flat) const;

  // ---- members (declared order) ----
  VekZBuffer<uint16_t> m_Window;  // the sliding 5 x 5 raw window
  int32_t m_Threshold = 100;
  uint8_t m_bRatio = 0;
  VekZBuffer<int32_t> m_Columns;  // per-read work space of the column sums and the eight-site form
  bool m_bVector;                 // the eight-site form where the processor has it
  // Within the eight-site form: sixteen sites at once in 16-bit lanes on lines whose raw
  // samples (the five rows of the window) are all below 16384 (the same values); false keeps
  // eight at once for every line.
  bool m_bNarrow = true;

 private:
  int32_t m_Width = 0;
  VekZBuffer<int16_t> m_Narrow;  // the sixteen-site form's raw, V and C arrays
  // Pass 1 over a run: V, S and C of every pixel into dst.
  void Factors(_VEKEBV1xPIXEL* dst, const _VEKEBV10PPIXEL* const* rows, int32_t count);
  // Pass 2, one site at a time over the sliding window.
  void ColoursScalar(_VEKEBV1xPIXEL* dst, const _VEKEBV10PPIXEL* const* rows, int32_t count, int32_t address);
  // Pass 2, sixteen sites of one colour at a time (no ratio mode, AVX2) where the samples
  // allow; false, nothing written, where they do not. Reads V and C from the arrays pass 1's
  // eight-pixel form fills in m_Narrow.
  bool ColoursNarrow(_VEKEBV1xPIXEL* dst, const _VEKEBV10PPIXEL* const* rows, int32_t count, int32_t address);
  // Pass 2, eight sites of one colour at a time (no ratio mode, AVX2).
  void ColoursVector(_VEKEBV1xPIXEL* dst, const _VEKEBV10PPIXEL* const* rows, int32_t count, int32_t address);
};
