// The simple members of the demosaic group: nearest-neighbour develop of raw lines, bilinear
// fill of the develop pixels a direction stage made, the border estimate of the BV0 direction
// stage, and a chroma clean-up of colour lines.
#pragma once

#include "VekFDevelopPixel.h"

// Raw 48-bit lines in, develop pixels out: every missing colour from the nearest sample of it
// (above, or the side neighbour: left, right in column 0).
class VekFDevelopNN : public VekFDevelopStage {
 public:
  int16_t IsSupportedPixelBits(int32_t bits) override;
  static void DevelopNNLine(int32_t y, _VekFDevelopPixel* dst, const _VEKZPIXEL48* above,
                            const _VEKZPIXEL48* centre, const _VEKZPIXEL48* below, int32_t width);

 protected:
  int32_t WindowLines() const override { return 3; }
  void DevelopLine(int32_t y, void* dst, unsigned char** rows, int32_t width) override;
};

// Develop pixels in and out: the two missing colours as means of the nearest samples.
class VekFDevelopBL : public VekFDevelopStage {
 public:
  int16_t IsSupportedPixelBits(int32_t bits) override;
  static void DevelopBLLine(int32_t y, _VekFDevelopPixel* dst, const _VekFDevelopPixel* above,
                            const _VekFDevelopPixel* centre, const _VekFDevelopPixel* below, int32_t width);
  // The same line with the inner columns two at a time, their site kinds fixed by the line's
  // parity (the first and last columns by the pixel form): the same pixels.
  static void DevelopBLLineInner(int32_t y, _VekFDevelopPixel* dst, const _VekFDevelopPixel* above,
                                 const _VekFDevelopPixel* centre, const _VekFDevelopPixel* below, int32_t width);

  // DevelopBLLineInner (false: DevelopBLLine, the former form).
  bool m_innerForm = true;

 protected:
  int32_t WindowLines() const override { return 3; }
  void DevelopLine(int32_t y, void* dst, unsigned char** rows, int32_t width) override;
};

// The estimate of one pixel of a raw window of five rows (y-2 to y+2) from its nearest samples;
// flat 1, no edge, no preference.
_VekFDevelopPixel DevelopSimple(int32_t y, const _VEKZPIXEL48* const* rows, int32_t x, int32_t width);

// Colour lines of 48 bits (or 64: the fourth word is the centre's) in and out: each pixel keeps
// its luminance and takes the chroma of the neighbours that agree with it, or of the others
// when fewer than four do.
class VekFDevelopCC : public VekFDevelopStage {
 public:
  int16_t IsSupportedPixelBits(int32_t bits) override;

 protected:
  int32_t WindowLines() const override { return 3; }
  void DevelopLine(int32_t y, void* dst, unsigned char** rows, int32_t width) override;
};
