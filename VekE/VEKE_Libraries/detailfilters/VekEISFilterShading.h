// VekEISFilterShading (3660): lens shading (vignetting) correction. Every value is multiplied
// by a gain that depends only on the squared distance of its pixel from the optical centre,
// from one illumination curve for all colours or one per colour (blue, green, red).
//
// Curves: x the normalised radius rho (0 at the centre, 1 at the image corners), y the
// relative illumination (1 at the centre); Set stores them in the shading form for the
// strength factor (y -> 1 / ((1/y - 1) factor + 1)). The gain at rho is then
// 1 + factor (1/y - 1), tabled in 4.12 fixed point over the squared distance in pixels
// (rho^2 d^2 / 4 for the diagonal d) and interpolated linearly between the curve's points.
// SetCos4 builds the cos^4 curve of a lens of the given angle of view (or sensor size and focal
// length), with the strength 2^ev - 1.
//
// Formats 17 (each photosite by its colour, from the source's colour address; layouts of
// address 4 and up pass when the colours have separate tables) and 48 (B, G, R), in place on
// the source's line. value x gain is taken in 64 bits and limited to 0..65535, so gains of 8
// and above do not wrap.
//
// Statuses: 0; -1 for a source of another format, a centre outside 0..1, a curve that cannot
// be allocated, and an open whose gain tables cannot be allocated (the source is closed
// again); the source's statuses unchanged.
// Threads: one reader at a time (the filter's read lock); the tables remember the last segment
// they used, so they serve one pull at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "VekEImageServerFilter.h"
#include "VekZCacheManKey.h"
#include "VekZCnvPolyLine.h"
#include "VekZCnvPolyLineHSI.h"

class VekEISFilterShading : public VekEImageServerFilter {
 public:
  VekEISFilterShading();
  ~VekEISFilterShading() override = default;

  // ---- added slots ----
  // The curves (null: none) in the shading form of factor; a factor within 1e-10 of 0 empties
  // all three. Without green and red, blue serves all colours; a missing one of the two takes
  // blue's. Clears the key. 0.
  virtual int16_t Set(double factor, const VekZCnvPolyLine* blue, const VekZCnvPolyLine* green,
                      const VekZCnvPolyLine* red);
  // SetCos4(ev, 2 atan(0.5 size / focalLength)).
  virtual int16_t SetCos4(double ev, double size, double focalLength);

  // ---- not virtual ----
  // The cos^4 curve of a lens of full diagonal angle (radians), 64 points over rho 0..2, with
  // strength 2^ev - 1. -1 when the points cannot be allocated, else Set's status.
  int16_t SetCos4(double ev, double angle);
  // The optical centre as fractions of the image's width and height, each 0..1 (else -1 and
  // nothing changes). Clears the key.
  int16_t SetCenterFact(double width, double height);
  // The gain tables and the pixel centre from the curves and the image rectangle. 0, or -1 when
  // a table cannot be allocated.
  int16_t MakeUpInternalShadingParam();
  // One corrected value: (value x gain + 2048) / 4096 at squared distance (x - centre)^2 + dy2,
  // limited to 0..65535.
  uint16_t CalcPixel(int32_t value, int32_t x, int64_t dy2, const VekZCnvPolyLineHSI& table) const;

  // ---- overrides ----
  int32_t GetObjectType() const override { return 3660; }
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  int16_t GetLine(void* dst) override;
  int16_t CloseSequentialRead() override;
  // The source's keys, then type, the one-table flag, the curves' points (blue; green and red
  // when separate) and the centre fractions. The area is not changed.
  int16_t GetCacheManKey(VekZCacheManKey* key, VekZCacheManKey* rectKey, VekZRect* rect) const override;
  // Sources of format 17 or 48, or null; others -1 (the source unchanged).
  int16_t SetSrc(VekEImageServer* src) override;

  // ---- members (declared order) ----
  uint8_t m_bSameBGR = 0;
  VekZCnvPolyLine m_ShadingB;
  VekZCnvPolyLine m_ShadingG;
  VekZCnvPolyLine m_ShadingR;
  double m_CenterFactWidth = 0.5;
  double m_CenterFactHeight = 0.5;
  _VEKZRECT m_DstRect{0, 0, 0, 0};
  int32_t m_DstLine = 0;
  uint8_t m_bShadingOn = 0;
  VekZCnvPolyLineHSI m_GainTableB;
  VekZCnvPolyLineHSI m_GainTableG;
  VekZCnvPolyLineHSI m_GainTableR;
  int32_t m_CenterX = 0;
  int32_t m_CenterY = 0;
  mutable VekZCacheManKey m_CacheManKey;

  // How lines are corrected: 0 the fastest form the processor has, 1 pixel by pixel through
  // CalcPixel, 4 the line form without vector instructions, 8 with AVX2 (4 where it is
  // missing). Every form gives the same values.
  int32_t m_Lanes = 0;

  // values[k] = (values[k] x gain + 2048) / 4096 limited to 0..65535 for k < count, the gain of
  // value k being gains[k / channels] (channels 1 or 3), lanes values at a time (0 the widest
  // the processor has, 8 AVX2, else 1). The lanes used.
  static int32_t ApplyGains(uint16_t* values, const int32_t* gains, int64_t count, int32_t channels, int32_t lanes);

 private:
  // The gain of a squared distance from a table.
  static int32_t ShadingGain(const VekZCnvPolyLineHSI& table, int64_t r2);
  // gains[j * stride] = the gain of table at dx = firstDx + j step (step 1 or 2) and dy2 for
  // j < count, as CalcPixel takes it, from one forward walk over the rising distances (with
  // AVX2 where avx2 and the values allow). False (nothing written) when the table's segments
  // do not rise or the scratch cannot be had.
  bool LineGains(const VekZCnvPolyLineHSI& table, int64_t dy2, int64_t firstDx, int32_t step, int32_t count,
                 int32_t* gains, int32_t stride, bool avx2);
  // The line in place from the tables (format 17 or 48); false when the line form does not apply.
  bool CorrectLine(uint16_t* p, int64_t dy2, int32_t width, int32_t left, bool rgb, bool same);

  std::vector<int32_t> m_LineGains;  // one gain per pixel of the line
  std::vector<int32_t> m_RunGains;   // gains per distance from the centre

  // ---- one walk per mosaic line (VekEISFilterShadingOnePass.cpp) ----
 public:
  // 1: with AVX2, a mosaic line's gains are computed and applied in one walk over the line,
  // where the tables and distances keep every gain within 0..65536 (else the line takes the
  // two-pass form); 0: the two-pass form (gains placed in a line buffer, then applied). Both
  // give the same values.
  int32_t m_OnePass = 1;
  // Lines the one-walk form has corrected (for tests and profiling).
  int64_t m_OnePassLineCount = 0;

 private:
  // The mosaic line in place, photosite j by the table even or odd after the parity of j, in
  // one walk with AVX2 (the caller has found it). False (nothing changed) when the line or the
  // tables do not allow it.
  bool CorrectMosaicLineOnePass(uint16_t* p, int64_t dy2, int32_t width, int32_t left, const VekZCnvPolyLineHSI& even,
                                const VekZCnvPolyLineHSI& odd);
};
