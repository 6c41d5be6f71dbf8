// VekEWBTargetCalc: the white-balance target picker's arithmetic.
//
// A user picks a white-balance target colour on a drawing of the sRGB gamut in the CIE 1976
// u'v' diagram. The calculator converts between a pixel position in the drawn diagram, a
// u'v' chromaticity and an sRGB colour; a chromaticity's colour is shown as bright as the
// sRGB range allows at its distance from the white point, through a gain curve of the
// squared distance. The diagram drawing (a later part of the engine) installs the diagram,
// its geometry, white point and gain curve; until then the position conversions refuse.
//
// Statuses: 0, -1 (no diagram, a null result pointer, or out of gamut), or the status of a
// chromaticity conversion (-1 when a denominator vanishes).
// Threads: no locks; every fast-curve evaluation rewrites the curve's remembered segment,
// so one calculator is used from one thread at a time. Shared by VekZObjContainer holders.
#pragma once

#include <cstdint>

#include "VekZCnvPolyLine.h"
#include "VekZCnvPolyLineHS.h"
#include "VekZCnvPolyLineHSI.h"
#include "VekZGeom.h"
#include "VekZObjContainer.h"
#include "VekZObjContents.h"
#include "VekZTccb.h"
#include "VekZTypes.h"
#include "VekZVector2.h"
#include "VekZVector3.h"

class VekYPathSpecA;
class VekZcmsTransform;

class VekEWBTargetCalc : public VekZObjContents {
 public:
  // Builds the sRGB encoding curve (256 points) and its fast forms.
  VekEWBTargetCalc();
  ~VekEWBTargetCalc() override = default;
  VekEWBTargetCalc(const VekEWBTargetCalc&) = delete;
  VekEWBTargetCalc& operator=(const VekEWBTargetCalc&) = delete;

  // Diagram position (x right, y down, pixels; not rounded or clamped) of a chromaticity or
  // of a colour's chromaticity; -1 before a diagram or for a null pointer.
  int16_t GetPoint(_VEKZVECTOR2* position, const _VEKZVECTOR2& uv) const;
  int16_t GetPoint(_VEKZVECTOR2* position, const _VEKZPIXEL192F& color) const;
  // Chromaticity at a position; -1 as GetPoint.
  int16_t Getuv(_VEKZVECTOR2* uv, const _VEKZVECTOR2& position) const;
  // The colour shown at a position (and its chromaticity when uv is not null); -1 before a
  // diagram or for a null colour, else the status of Calcuv2sRGB.
  int16_t GetColor(_VEKZPIXEL192F* color, const _VEKZVECTOR2& position, _VEKZVECTOR2* uv) const;
  // u'v' of an sRGB-encoded colour (blue, green, red).
  int16_t CalcsRGB2uv(const _VEKZPIXEL192F& color, _VEKZVECTOR2* uv) const;
  // sRGB-encoded colour of a chromaticity, its linear channels times the gain curve at the
  // squared distance from the white point. 0 in gamut, -1 out of gamut (colour written
  // either way), or a conversion status (colour zeroed).
  int16_t Calcuv2sRGB(const _VEKZVECTOR2& uv, _VEKZPIXEL192F* color, const _VEKZVECTOR2& uvWhite,
                      const VekZCnvPolyLineHS& gainCurve) const;
  // The same as 8-bit bytes; alpha 255 in gamut, 127 out of it (all bytes 0 when the
  // conversion fails).
  int16_t Calcuv2sRGB(const _VEKZVECTOR2& uv, _VEKZPIXEL32* pixel, const _VEKZVECTOR2& uvWhite,
                      const VekZCnvPolyLineHS& gainCurve) const;
  // Lowers the gain of the chromaticity's distance bin (count bins over 0 .. largest) to what
  // keeps its colour in range, never raising one; the pixel receives the colour without
  // gain (alpha 255). Bins past the table, a count below 1 or a largest distance that is not
  // positive and finite leave the table alone.
  void ScansRGBLen2GainTbl(const _VEKZVECTOR2& uv, _VEKZPIXEL32* pixel, const _VEKZVECTOR2& uvWhite, double* gains,
                           int32_t count, double largest) const;

  // Draws the sRGB gamut in the u'v' diagram, width pixels wide (at least 2; the height
  // follows from the gamut's proportions: 326 gives 405), every point in the brightest colour
  // of its chromaticity that stays in range at its distance from the white point, points
  // outside the gamut with alpha 127. The drawing is kept and reused while the width stays
  // the same, and fixes the geometry of the position conversions. Without a transform the
  // result shares the calculator's buffer; with one it holds a converted duplicate of its
  // own. -1 without a result holder, when the facade's factory gives no buffer (nothing is
  // held then) or no duplicate can be made (result emptied); a failing step's status
  // otherwise. One thread at a time (see the class). Defined with the colour filters
  // (tavrin_veke_colorfilters), whose stages and factory it uses: link that library to call it.
  int16_t MakeUpDisplayTccb(VekZObjContainer<VekZTccb>* result, VekZObjContainer<VekZcmsTransform> transform,
                            int32_t width);
  // Self-test: draws a diagram 326 wide with a calculator of its own and checks, for every
  // point inside the gamut, that the position, chromaticity and colour conversions agree
  // with one another and with the drawn pixel. 0, -1 or the first failing status. The path
  // is not read. Needs the facade's tiled-buffer factory; with the colour filters.
  static int16_t TestCode(const VekYPathSpecA& path);

  // The diagram's gain for the squared u'v' distance k * d2max / 1023 from the white point,
  // k = 0 .. 1023 (d2max: to the farthest primary); with the colour filters.
  static const double s_Len2GainTbl[1024];

  // Installs a drawn diagram with its geometry, white point and gain curve, as the diagram
  // drawing does (tests use it to set a geometry of their own). An empty holder removes the diagram.
  void InstallDiagram(const VekZObjContainer<VekZTccb>& diagram, int32_t width, int32_t height, double uLeft,
                      double uRange, double vTop, double vRange, const _VEKZVECTOR2& uvWhite,
                      const VekZCnvPolyLine& gainCurve);

  VekZObjContainer<VekZTccb> m_spDisplayTccb;
  VekZCnvPolyLine m_sRGBCurve;
  VekZCnvPolyLineHS m_sRGBCurveHS;
  VekZCnvPolyLineHSI m_sRGBCurveHSI;
  VekZCnvPolyLineHS m_sRGBRevCurveHS;
  int32_t m_nBuiltWidth = 0;
  int32_t m_nWidth = 0;
  int32_t m_nHeight = 0;
  double m_uLeft = 0;
  double m_uRange = 0;
  double m_vTop = 0;
  double m_vRange = 0;
  _VEKZVECTOR2 m_uvWhite = {0, 0};
  VekZCnvPolyLineHS m_Len2GainCurveHS;

 private:
  bool HasDiagram() const { return m_spDisplayTccb.PeekContents() != nullptr; }
  // Linear sRGB (red, green, blue) of a chromaticity.
  static int16_t LinearOf(const _VEKZVECTOR2& uv, _VEKZVECTOR3* rgb);
  void Encode8(const double p[3], _VEKZPIXEL32* pixel) const;
  // The drawing of MakeUpDisplayTccb: 0 with the new diagram held, else its status with no
  // diagram held.
  int16_t DrawDiagram(int32_t width);
  // The held diagram through the transform into a duplicate of its own.
  int16_t TransformDiagram(VekZObjContainer<VekZTccb>* result, const VekZObjContainer<VekZcmsTransform>& transform);
};
