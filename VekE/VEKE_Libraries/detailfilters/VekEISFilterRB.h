// VekEISFilterRB (object type 3560): lateral chromatic-aberration correction on raw data. The
// red and the blue plane are each resampled through a radial magnification about the image
// centre (VekZDistortionCnv: a destination photosite reads the source at c + (p - c) k, k
// piecewise linear in the squared radius); green passes unchanged.
//
// Formats (the output is the source's format):
//   17  one 16-bit sample per photosite: red and blue photosites are interpolated from the
//       photosites of their own colour two columns / rows apart (bilinear, or at zoom quality
//       5 six-by-six samples with the real-zoom cubic), green photosites are copied;
//   47  three 16-bit values per photosite: values 0 and 1 as format 17, each on its own; the
//       third value becomes the result of value 0 (green photosites: all three copied);
//   48  16-bit B, G, R: R and B of every pixel bilinear over one pixel, G copied.
// Colour address of (x, y): ((y & 1) << 1 | (x & 1)) XOR the source's address within its
// block of four; 0 red, 3 blue. Sources whose address is 4 or more have no red or blue
// photosite and pass unchanged.
//
// A destination position left of or above the image origin truncates toward zero, so the
// interpolation may extrapolate; a result below 0 is stored as 0 and one above 65535 as 65535.
//
// The curves: SetRBFact (uniform 1 + 2r, 1 + 2b), Set (curves scaled by adoption factors),
// SetLinear (k = 1 + a v rho / 100, rho 1 at the corners). The conversions are made from the
// source's image rectangle when a setter runs (the source must be set first); a failed setter
// leaves both planes uncorrected. The window margins come from the displacement estimate of
// VekEISFilterDistortion over the pulled rectangle, plus 4 (plus 4 more at qualities 4 and 5).
//
// One thread; one pull at a time; setters must not run while a pull is open.
#pragma once

#include <cstdint>

#include "VekEISFilterNxNBase.h"
#include "VekZCacheManKey.h"
#include "VekZCnvPolyLine.h"
#include "VekZDistortionCnv.h"
#include "VekZRectW.h"

class VekEISFilterRB : public VekEISFilterNxNBase {
 public:
  VekEISFilterRB() = default;
  ~VekEISFilterRB() override = default;

  // ---- added slots ----
  // Uniform magnifications 1 + 2r (red) and 1 + 2b (blue). 0, or the set-up's status (then
  // both planes are reset to no correction).
  virtual int16_t SetRBFact(double r, double b);
  // The curves (null: none) scaled by the adoption factors; as SetRBFact on failure.
  virtual int16_t Set(double adoptR, double adoptB, const VekZCnvPolyLine* curveR, const VekZCnvPolyLine* curveB);
  // Linear curves from the linear factors (null: 0), then Set. The factors are kept even on
  // failure.
  virtual int16_t SetLinear(double adoptR, double adoptB, const double* linearR, const double* linearB);
  // The curve (i, v 0.01 i) for i = 0, 1, 2. -1 for a null curve or without memory.
  virtual int16_t CalcRBPolyLine(VekZCnvPolyLine* curve, double v);
  // 5 selects the six-tap path of formats 17 and 47; 4 and 5 widen the window by 4. 0.
  virtual int16_t SetZoomQuality(int32_t quality);

  // ---- overrides ----
  int32_t GetObjectType() const override { return 3560; }
  // Sources of format 17, 47 or 48, or null; others: -1, the source unchanged.
  int16_t SetSrc(VekEImageServer* src) override;
  // The conversions (made once), the rectangle (-1 when empty), the margins, the frame's open.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // The frame's line; a row skipped with a null destination counts too.
  int16_t GetLine(void* dst) override;
  // The source's keys, then type, curves, adoption factors, centre fractions and quality.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  int16_t StartFiltering(int32_t* marginX, int32_t* marginY, int32_t width) override;
  int16_t FilteringLine(void* dst, unsigned char** rows, int32_t count, _VEKZPIXEL32* monitor, int32_t threadFlag,
                        int32_t threadNum) override;
  int16_t EndFiltering() override { return 0; }
  // Rows are always computed whole.
  bool IsProcessRegionByNxNBase() const override { return false; }
  int32_t GetMaxThreadAbility() const override { return 1; }

  // Both conversions from the source's image rectangle. -1 without a source, or the
  // conversion's status.
  int16_t MakeUpDistortionCnv() const;
  // The margins of one conversion over a destination rectangle.
  static void CalcSrcBuffering(const VekZDistortionCnv& cnv, const VekZRectW& rect, int32_t* marginX,
                               int32_t* marginY);
  // Colour address of (x, y) for the source address p: 0..11, or -1 above 11 (and below 0).
  static int32_t ColorAddressAt(int32_t x, int32_t y, int32_t p);

  // ---- members (declared order) ----
  VekZCnvPolyLine m_CurveR;
  VekZCnvPolyLine m_CurveB;
  double m_AdoptFactR = 1.0;
  double m_AdoptFactB = 1.0;
  double m_CenterFactWidth = 0.5;
  double m_CenterFactHeight = 0.5;
  double m_LinearFactR = 0.0;
  double m_LinearFactB = 0.0;
  int32_t m_ZoomQuality = 3;
  mutable VekZDistortionCnv m_CnvR;
  mutable VekZDistortionCnv m_CnvB;
  mutable uint8_t m_bMadeUp = 0;
  mutable VekZCacheManKey m_CacheManKey;
  _VEKZRECT m_DstRect{0, 0, 0, 0};
  int32_t m_DstLine = 0;
  int32_t m_SrcMarginX = 0;
  int32_t m_SrcMarginY = 0;

 private:
  // Copies a curve (fewer than two points: empty) and re-samples it at steps of 0.01.
  static int16_t CopyRBCurve(VekZCnvPolyLine* to, const VekZCnvPolyLine* from);
  // MakeUpDistortionCnv; on failure both planes reset to no correction, the first status.
  int16_t MakeUpOrReset();
  template <int Values>
  int16_t FilteringLineBayer(uint16_t* dst, unsigned char** rows, int32_t count, int32_t address);
  int16_t FilteringLineRGB(uint16_t* dst, unsigned char** rows, int32_t count);

 public:
  // Set: the bilinear row of a 16-bit mosaic takes no eight-photosite groups (AVX2): the
  // one-photosite form, which gives the same values; for comparing.
  uint8_t m_bNoVectorPixels = 0;
  // Set (the default), on processors with AVX-512 BW: the groups of that row take sixteen
  // photosites at a time where they can (each row of the colour read in sample pairs by one
  // permute of 64 columns), eight elsewhere. Clear: eight at a time alone, which gives the same
  // values; for comparing.
  uint8_t m_bSixteenPhotosites = 1;
  // The six-tap path of formats 17 (Values 1) and 47 (Values 3) for one row.
  template <int Values>
  int16_t FilteringLineREALZOOM(uint16_t* dst, unsigned char** rows, int32_t count, int32_t threadIndex,
                                const VekZDistortionCnv* cnvR, const VekZDistortionCnv* cnvB, int32_t row,
                                int32_t address);
};
