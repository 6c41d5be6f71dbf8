// Test-pattern generators: image servers without a source that compute synthetic 48-bit BGR
// images line by line, for developing the chain on known colours (the synthetic "@macbeth" and
// "@circle" inputs of debug mode read them through a Bayer input).
//
//   VekEISGenerate            the line server: read rectangle, next line, channel maxima;
//                             derived generators fill StartGenerate / GenerateLine / EndGenerate.
//   VekEISGenerateXYZ         colours given as CIE XYZ, turned into pixels through an
//                             XYZ-to-target matrix (default: XYZ to linear sRGB) and the maxima.
//   VekEISGenerateColorBar    (6030) a chart of bars (default: the 24 patches of the standard colour
//                             chart) on a neutral background, optionally with a ramp in each.
//   VekEISGenerateColorCircle (6040) a chromaticity diagram (CIE 1931 xy, 1960 uv, 1976 u'v')
//                             or a plane of constant L* in L*u*v*.
//
// Statuses: 0 success, -1 failure (empty read, no bars, memory, a geometry that cannot be laid
// out). A generator is not cacheable (the base's key answers -1).
//
// Threads: no lock; one reader at a time (the Bayer input that owns it). Setters take effect at
// the next open, where the bar and background pixels are made.
#pragma once

#include <cstdint>

#include "VekEImageServer.h"
#include "VekZBuffer.h"
#include "VekZMatrix3.h"
#include "VekZVector3.h"

class VekEISGenerate : public VekEImageServer {
 public:
  VekEISGenerate() = default;
  ~VekEISGenerate() override = default;

  VekEImageTypeDefine::_PIXEL_FORMAT GetPixelFormat() const override { return VekEImageTypeDefine::PF_48; }
  int32_t GetPixelBits() const override { return 48; }
  int32_t GetPixelBytes() const override { return 6; }
  _VEKZPIXEL64 GetPixelMinValue() const override { return _VEKZPIXEL64{0, 0, 0, 0}; }
  _VEKZPIXEL64 GetPixelMaxValue() const override { return m_MaxValue; }
  // The read rectangle is the default rectangle of rect (no clipping); -1 when it has no width
  // or no height; then StartGenerate (its failure returned unchanged). No lock is taken.
  int16_t OpenSequentialRead(const _VEKZRECT* rect, VekZProgress* progress) override;
  // Generates the next line into dst (width pixels of the read rectangle); a null dst only
  // advances. GenerateLine's failure is returned unchanged and the line does not advance.
  int16_t GetLine(void* dst) override;
  // EndGenerate's status.
  int16_t CloseSequentialRead() override;
  bool IsOverheadPartialGet() const override { return false; }

  // ---- added slots ----
  virtual int16_t StartGenerate() { return 0; }
  // Writes width pixels of row line starting at column x0; -1 when the format is not 48.
  virtual int16_t GenerateLine(_VEKZPIXEL48* dst, int32_t x0, int32_t line, int32_t width) = 0;
  virtual int16_t EndGenerate() { return 0; }
  // The value a colour component of 1.0 becomes, per channel; null: 4095 each. 0.
  virtual int16_t SetPixelMaxValue(const _VEKZPIXEL64* value);

  // ---- members ----
  _VEKZPIXEL64 m_MaxValue{4095, 4095, 4095, 4095};
  _VEKZRECT m_ReadRect{0, 0, 0, 0};
  int32_t m_NextLine = 0;
};

class VekEISGenerateXYZ : public VekEISGenerate {
 public:
  // The default matrix and white (SetXYZ2TargetMatrix with neither).
  VekEISGenerateXYZ();
  ~VekEISGenerateXYZ() override = default;

  // Both given: both copied, 0. Otherwise the white becomes the given one or the sRGB white
  // point scaled to X + Y + Z = 3, and the matrix the given one or XYZ to linear sRGB for the
  // sRGB white point; when that matrix cannot be made it stays as it was and the status is
  // returned.
  int16_t SetXYZ2TargetMatrix(const _VEKZMATRIX3* matrix, const _VEKZVECTOR3* white);

  // ---- not virtual ----
  // matrix x XYZ (first component red, second green, third blue).
  _VEKZVECTOR3 CalcTarget(const _VEKZVECTOR3& XYZ) const;
  // A target scaled by the maxima: each channel floor(v x max + 0.5) held to 0 .. 65535 (a
  // value that is not a number gives 0).
  _VEKZPIXEL48 Target2Pixel(const _VEKZVECTOR3& target) const;
  _VEKZPIXEL48 XYZ2Pixel(const _VEKZVECTOR3& XYZ) const { return Target2Pixel(CalcTarget(XYZ)); }
  // level x the sRGB white point with X + Y + Z = 3: the default background colours.
  static _VEKZVECTOR3 DefaultWhite(double level);

  // ---- members ----
  _VEKZMATRIX3 m_XYZ2Target{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  _VEKZVECTOR3 m_White{0, 0, 0};
};

class VekEISGenerateColorBar : public VekEISGenerateXYZ {
 public:
  enum _GRADATION_MODE : int32_t {
    GRADATION_NONE = 0,
    GRADATION_RGB_L = 1,  // "-RGB-L": lightness ramp on the doubled bar pixel
    GRADATION_RGB_S = 2,  // "-RGB-S": saturation ramp from grey
    GRADATION_LUV_L = 3,
    GRADATION_LUV_S = 4,
    GRADATION_LAB_L = 5,
    GRADATION_LAB_S = 6,
  };
  // The 24 chart patches, the background at level 0.05, the default arrangement.
  VekEISGenerateColorBar();
  ~VekEISGenerateColorBar() override = default;

  int32_t GetObjectType() const override { return 6030; }
  // (0, 0, p (g + w) + left + right - g, rows (g + h) + top + bottom - g) with rows =
  // ceil(bars / p); all 0 when the arrangement cannot be laid out (bars per row, w + g or
  // h + g not positive) or does not fit 32 bits.
  VekZRect GetImageRect() const override;
  // -1 without bars, for an arrangement that cannot be laid out, or when the bar pixels cannot
  // be allocated; makes the background and bar pixels and the white's L*u*v*.
  int16_t StartGenerate() override;
  int16_t GenerateLine(_VEKZPIXEL48* dst, int32_t x0, int32_t line, int32_t width) override;
  // Frees the bar pixels. 0.
  int16_t EndGenerate() override;

  // Margins, gap, bar size and bars per row, stored as given. 0.
  int16_t SetColorBarArrenge(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t gap, int32_t width,
                             int32_t height, int32_t barsPerRow);
  int16_t SetColorBarGradation(_GRADATION_MODE mode);
  // With a list and count > 0: the bars become copies of the first count vectors (the
  // generator's own list: 0 when count is the number of bars, else -1, nothing copied). With a
  // list and count <= 0: -1, nothing changes. Without a list: the first min(count, 24) chart
  // patches times 3; count <= 0 leaves no bars and gives -1. Out of memory: no bars, -1.
  int16_t SetColorBar(const _VEKZVECTOR3* list, int32_t count);
  // With a colour: the background becomes it. Without: level x the default white. 0.
  int16_t SetBackColor(const _VEKZVECTOR3* colour, double level);

  // The chart's XYZ values (before the factor 3), patch by patch.
  static const _VEKZVECTOR3 s_ChartXYZ[24];

  // ---- members ----
  int32_t m_LeftMargin = 44;
  int32_t m_TopMargin = 72;
  int32_t m_RightMargin = 44;
  int32_t m_BottomMargin = 72;
  int32_t m_Gap = 40;
  int32_t m_BarWidth = 256;
  int32_t m_BarHeight = 256;
  int32_t m_BarsPerRow = 6;
  _GRADATION_MODE m_GradationMode = GRADATION_NONE;
  _VEKZVECTOR3 m_BackColor{0, 0, 0};
  VekZBuffer<_VEKZVECTOR3> m_BarColors;
  _VEKZPIXEL48 m_BackPixel{0, 0, 0};
  VekZBuffer<_VEKZPIXEL48> m_BarPixels;
  _VEKZVECTOR3 m_WhiteLUV{0, 0, 0};

 private:
  // The arrangement can be laid out: bars per row, w + g and h + g positive.
  bool IsArrangeValid() const;
  // Pixel d (from the bar's left edge) of bar index in the current gradation mode.
  _VEKZPIXEL48 GradationPixel(int32_t index, int64_t d) const;
};

class VekEISGenerateColorCircle : public VekEISGenerateXYZ {
 public:
  enum _CIRCLE_MODE : int32_t {
    CIRCLE_1931XY = 0,
    CIRCLE_1960UV = 1,
    CIRCLE_1976UV = 2,
    CIRCLE_LUV_PLANE = 3,  // and any other value
  };
  // The background at level 0.05.
  VekEISGenerateColorCircle();
  ~VekEISGenerateColorCircle() override = default;

  int32_t GetObjectType() const override { return 6040; }
  // (0, 0, S + left + right, S + top + bottom) with S = 2 radius + 1; all 0 when that is not
  // positive or does not fit 32 bits.
  VekZRect GetImageRect() const override;
  // Makes the background pixel. 0.
  int16_t StartGenerate() override;
  int16_t GenerateLine(_VEKZPIXEL48* dst, int32_t x0, int32_t line, int32_t width) override;

  // Radius and plane lightness; all four margins become 16. 0.
  int16_t SetColorCircle(int32_t radius, double lightness);
  int16_t SetCircleMode(_CIRCLE_MODE mode);
  int16_t SetBackColor(const _VEKZVECTOR3* colour, double level);

  // ---- members ----
  int32_t m_LeftMargin = 16;
  int32_t m_TopMargin = 16;
  int32_t m_RightMargin = 16;
  int32_t m_BottomMargin = 16;
  int32_t m_Radius = 256;
  _CIRCLE_MODE m_CircleMode = CIRCLE_1931XY;
  _VEKZVECTOR3 m_BackColor{0, 0, 0};
  double m_PlaneLightness = 50.0;
  _VEKZPIXEL48 m_BackPixel{0, 0, 0};
};
