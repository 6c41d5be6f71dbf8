/*
 * Converts between diagram pixels, u'v' chromaticities and sRGB colours. Positions map linearly to
 * u'v' through the installed geometry; a chromaticity goes through xy to linear channels, is
 * scaled by a gain looked up by squared distance from the white point, and only then is
 * sRGB-encoded. The constructor's curves serve the colour conversions at once, while position
 * conversions need InstallDiagram first. The gain table scan supplies the limits from which such a
 * gain curve can be made.
 */
#include "VekEWBTargetCalc.h"

#include <algorithm>
#include <cmath>

#include "VekZColorCIE.h"

namespace {

// Lets a channel that is zero on the gamut's edge come out slightly negative through rounding:
// -0.00005 still counts as inside, -0.001 does not.
constexpr double kGamutSlack = -0.0001;

double SquaredDistance(const _VEKZVECTOR2& a, const _VEKZVECTOR2& b) {
  const double du = a.x - b.x, dv = a.y - b.y;
  return du * du + dv * dv;
}

}  // namespace

VekEWBTargetCalc::VekEWBTargetCalc() {
  // Must come first, since the fast forms and the reverse curve are all derived from it.
  m_sRGBCurve.MakesRGBCurve(256, 1.0);
  m_sRGBCurveHS.Set(m_sRGBCurve);
  m_sRGBCurveHSI.Set(m_sRGBCurve, 255);
  VekZCnvPolyLine reverse;
  reverse.SetReverse(m_sRGBCurve);
  m_sRGBRevCurveHS.Set(reverse);
}

void VekEWBTargetCalc::InstallDiagram(const VekZObjContainer<VekZTccb>& diagram, int32_t width, int32_t height,
                                      double uLeft, double uRange, double vTop, double vRange,
                                      const _VEKZVECTOR2& uvWhite, const VekZCnvPolyLine& gainCurve) {
  // Nothing is checked here: the conversions divide by width - 1, height - 1 and both ranges, so
  // sizes must be at least 2 and ranges nonzero.
  m_spDisplayTccb = diagram;
  m_nBuiltWidth = width;
  m_nWidth = width;
  m_nHeight = height;
  m_uLeft = uLeft;
  m_uRange = uRange;
  m_vTop = vTop;
  m_vRange = vRange;
  m_uvWhite = uvWhite;
  m_Len2GainCurveHS.Set(gainCurve);
}

int16_t VekEWBTargetCalc::GetPoint(_VEKZVECTOR2* position, const _VEKZVECTOR2& uv) const {
  if (!HasDiagram() || !position) return -1;
  // With width 401, left 0.1 and range 0.4, u' 0.3 gives 400 * 0.2 / 0.4 = 200. The y line
  // subtracts from the top because v' grows upwards while y grows downwards.
  position->x = (m_nWidth - 1) * (uv.x - m_uLeft) / m_uRange;
  position->y = (m_nHeight - 1) * (m_vTop - uv.y) / m_vRange;
  return 0;
}

int16_t VekEWBTargetCalc::GetPoint(_VEKZVECTOR2* position, const _VEKZPIXEL192F& color) const {
  _VEKZVECTOR2 uv;
  const int16_t status = CalcsRGB2uv(color, &uv);
  if (status != 0) return status;
  return GetPoint(position, uv);
}

int16_t VekEWBTargetCalc::Getuv(_VEKZVECTOR2* uv, const _VEKZVECTOR2& position) const {
  if (!HasDiagram() || !uv) return -1;
  uv->x = position.x * m_uRange / (m_nWidth - 1) + m_uLeft;
  uv->y = m_vTop - position.y * m_vRange / (m_nHeight - 1);
  return 0;
}

int16_t VekEWBTargetCalc::GetColor(_VEKZPIXEL192F* color, const _VEKZVECTOR2& position, _VEKZVECTOR2* uv) const {
  if (!HasDiagram() || !color) return -1;
  _VEKZVECTOR2 at;
  Getuv(&at, position);
  // Written before the colour is computed, so the caller gets the chromaticity even when the
  // colour is out of gamut.
  if (uv) *uv = at;
  return Calcuv2sRGB(at, color, m_uvWhite, m_Len2GainCurveHS);
}

int16_t VekEWBTargetCalc::CalcsRGB2uv(const _VEKZPIXEL192F& color, _VEKZVECTOR2* uv) const {
  if (!uv) return -1;
  // Linear red, green, blue; the common division by 255 changes no chromaticity.
  const _VEKZVECTOR3 rgb = {m_sRGBRevCurveHS.Convert(color.c2) / 255, m_sRGBRevCurveHS.Convert(color.c1) / 255,
                            m_sRGBRevCurveHS.Convert(color.c0) / 255};
  _VEKZVECTOR2 xy;
  int16_t status = VekZColorCIE::sRGB2xy(&xy, rgb);
  if (status != 0) return status;
  return VekZColorCIE::xy2uv1976(uv, xy);
}

int16_t VekEWBTargetCalc::LinearOf(const _VEKZVECTOR2& uv, _VEKZVECTOR3* rgb) {
  _VEKZVECTOR2 xy;
  const int16_t status = VekZColorCIE::uv2xy1976(&xy, uv);
  if (status != 0) return status;
  return VekZColorCIE::xy2sRGB(rgb, xy);
}

int16_t VekEWBTargetCalc::Calcuv2sRGB(const _VEKZVECTOR2& uv, _VEKZPIXEL192F* color, const _VEKZVECTOR2& uvWhite,
                                      const VekZCnvPolyLineHS& gainCurve) const {
  if (!color) return -1;
  _VEKZVECTOR3 rgb;
  const int16_t status = LinearOf(uv, &rgb);
  if (status != 0) {
    *color = {0, 0, 0};
    return status;
  }
  const double gain = gainCurve.Convert(SquaredDistance(uvWhite, uv));
  // The gain applies to linear light, so it has to precede the encoding curve. Only negative
  // channels make the result -1; one above 1 does not.
  const double r = rgb.x * gain, g = rgb.y * gain, b = rgb.z * gain;
  color->c0 = m_sRGBCurveHS.Convert(b);
  color->c1 = m_sRGBCurveHS.Convert(g);
  color->c2 = m_sRGBCurveHS.Convert(r);
  return (r >= kGamutSlack && g >= kGamutSlack && b >= kGamutSlack) ? 0 : -1;
}

void VekEWBTargetCalc::Encode8(const double p[3], _VEKZPIXEL32* pixel) const {
  uint8_t out[3];
  for (int c = 0; c < 3; ++c) {
    // Rounds to the nearest of 256 linear levels and clamps before the cast, as converting an
    // out-of-range double to an integer is undefined: 0.5 gives 128, 1.2 gives 255. Alpha is left
    // to the callers.
    const double v = std::floor(p[c] * 255 + 0.5);
    const int32_t i = v > 255 ? 255 : (v > 0 ? static_cast<int32_t>(v) : 0);
    out[c] = static_cast<uint8_t>(m_sRGBCurveHSI.Convert(i) & 0xFF);
  }
  pixel->r = out[0];
  pixel->g = out[1];
  pixel->b = out[2];
}

int16_t VekEWBTargetCalc::Calcuv2sRGB(const _VEKZVECTOR2& uv, _VEKZPIXEL32* pixel, const _VEKZVECTOR2& uvWhite,
                                      const VekZCnvPolyLineHS& gainCurve) const {
  if (!pixel) return -1;
  _VEKZVECTOR3 rgb;
  const int16_t status = LinearOf(uv, &rgb);
  if (status != 0) {
    *pixel = {0, 0, 0, 0};
    return status;
  }
  const double gain = gainCurve.Convert(SquaredDistance(uvWhite, uv));
  const double p[3] = {rgb.x * gain, rgb.y * gain, rgb.z * gain};
  Encode8(p, pixel);
  // Tests the unclamped channels, because Encode8 has already turned negative ones into level 0 in
  // the pixel.
  const bool inside = p[0] >= kGamutSlack && p[1] >= kGamutSlack && p[2] >= kGamutSlack;
  pixel->a = inside ? 255 : 127;
  return inside ? 0 : -1;
}

void VekEWBTargetCalc::ScansRGBLen2GainTbl(const _VEKZVECTOR2& uv, _VEKZPIXEL32* pixel, const _VEKZVECTOR2& uvWhite,
                                           double* gains, int32_t count, double largest) const {
  _VEKZVECTOR3 rgb;
  if (LinearOf(uv, &rgb) != 0) {
    if (pixel) *pixel = {0, 0, 0, 0};
    return;
  }
  const double m = std::max({rgb.x, rgb.y, rgb.z});
  const double d2 = SquaredDistance(uvWhite, uv);
  if (gains && count >= 1 && largest > 0 && std::isfinite(largest)) {
    // Nearest bin: with 16 bins, largest 0.02 and d2 0.0025, 1.875 + 0.5 floors to bin 2. The gain
    // 1 / m brings the brightest channel to exactly 1, so the smallest one seen suits every colour
    // in the bin: m = 2 lowers 1000 to 0.5, and a later m = 1.25 (0.8) leaves it.
    const int32_t bin = VekZMath::ClampToLong(std::floor(d2 * (count - 1) / largest + 0.5));
    if (bin >= 0 && bin < count && gains[bin] > 1 / m) gains[bin] = 1 / m;
  }
  if (pixel) {
    const double p[3] = {rgb.x, rgb.y, rgb.z};
    Encode8(p, pixel);
    pixel->a = 255;
  }
}
