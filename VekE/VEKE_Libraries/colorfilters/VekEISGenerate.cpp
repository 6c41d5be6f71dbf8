/*
 * Produces 48-bit test images without a source: a chart of colour bars and a plane of
 * chromaticities. The open fixes the read rectangle, calls StartGenerate to prepare pixel values
 * and sets the line counter; each GetLine hands GenerateLine the current line, and the close calls
 * EndGenerate. Colours are held as XYZ and become pixels through the target matrix and the channel
 * maxima, so changes to those reach the prepared pixels only at the next open.
 */
#include "VekEISGenerate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "VekZColorCIE.h"
#include "VekZVector2.h"

namespace generate_stage {

// floor(v + 0.5) held to 0 .. 65535; a value that is not a number gives 0.
uint16_t RoundChannel(double v) {
  const double r = std::floor(v + 0.5);
  // The negated test catches negative values and NaN together, before the cast.
  if (!(r >= 0)) return 0;
  if (r > 65535) return 65535;
  return static_cast<uint16_t>(r);
}

bool FitsInt32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

void Fill(_VEKZPIXEL48* dst, int64_t count, const _VEKZPIXEL48& pixel) { std::fill(dst, dst + count, pixel); }

}  // namespace generate_stage

// ---- VekEISGenerate ----

int16_t VekEISGenerate::SetPixelMaxValue(const _VEKZPIXEL64* value) {
  // Null restores the default maximum of 4095 in every channel. The maxima are the scale of
  // Target2Pixel, where a target component of 1 becomes the maximum.
  m_MaxValue = value != nullptr ? *value : _VEKZPIXEL64{4095, 4095, 4095, 4095};
  return 0;
}

int16_t VekEISGenerate::OpenSequentialRead(const _VEKZRECT* rect, VekZProgress*) {
  m_ReadRect = CalcDefaultRect(rect, 0);
  if (m_ReadRect.right <= m_ReadRect.left || m_ReadRect.bottom <= m_ReadRect.top) return -1;
  // The counter is set only after a successful start, so a failed open leaves it where it was.
  const int16_t st = StartGenerate();
  if (st != 0) return st;
  m_NextLine = m_ReadRect.top;
  return 0;
}

int16_t VekEISGenerate::GetLine(void* dst) {
  if (dst != nullptr) {
    // The width is taken in 64 bits and clamped, since the difference of two 32-bit edges may not
    // fit the int32_t parameter.
    const int64_t width = static_cast<int64_t>(m_ReadRect.right) - m_ReadRect.left;
    const int16_t st = GenerateLine(static_cast<_VEKZPIXEL48*>(dst), m_ReadRect.left, m_NextLine,
                                    static_cast<int32_t>(std::clamp<int64_t>(width, 0, INT32_MAX)));
    // A failed line does not advance the counter, so the next call tries the same line again; a
    // null dst skips the generation but does advance.
    if (st != 0) return st;
  }
  // The counter stops at the largest int32_t, as signed overflow would be undefined.
  if (m_NextLine < std::numeric_limits<int32_t>::max()) ++m_NextLine;
  return 0;
}

int16_t VekEISGenerate::CloseSequentialRead() { return EndGenerate(); }

// ---- VekEISGenerateXYZ ----

VekEISGenerateXYZ::VekEISGenerateXYZ() { SetXYZ2TargetMatrix(nullptr, nullptr); }

_VEKZVECTOR3 VekEISGenerateXYZ::DefaultWhite(double level) {
  _VEKZVECTOR2 prims[3], white;
  VekZColorCIE::GetsRGB(prims, &white);
  // The components add up to 3 x level. For a white of x 0.3127 and y 0.3290, level 1 gives about
  // 0.938, 0.987 and 1.075.
  return _VEKZVECTOR3{level * 3 * white.x, level * 3 * white.y, level * 3 * (1 - white.x - white.y)};
}

int16_t VekEISGenerateXYZ::SetXYZ2TargetMatrix(const _VEKZMATRIX3* matrix, const _VEKZVECTOR3* white) {
  // With both arguments given nothing is computed. Otherwise a missing white becomes the default
  // white at level 1, and a missing matrix is calculated from the sRGB primaries, not from the
  // white passed in.
  if (matrix != nullptr && white != nullptr) {
    m_XYZ2Target = *matrix;
    m_White = *white;
    return 0;
  }
  _VEKZVECTOR2 prims[3], whitePoint;
  VekZColorCIE::GetsRGB(prims, &whitePoint);
  m_White = white != nullptr ? *white : DefaultWhite(1.0);
  if (matrix != nullptr) {
    m_XYZ2Target = *matrix;
    return 0;
  }
  _VEKZMATRIX3 made;
  const int16_t st = VekZColorCIE::CalcXYZ2vRGBMatrix(&made, prims, whitePoint);
  // The previous matrix stays in place on failure, but the white has already been replaced.
  if (st != 0) return st;
  m_XYZ2Target = made;
  return 0;
}

_VEKZVECTOR3 VekEISGenerateXYZ::CalcTarget(const _VEKZVECTOR3& c) const {
  const _VEKZMATRIX3& m = m_XYZ2Target;
  // The colour is a row vector multiplied from the left: v[0] holds what X adds to the three
  // target components, v[1] what Y adds and v[2] what Z adds. Swapping rows and columns would
  // transpose the matrix.
  return _VEKZVECTOR3{c.x * m.v[0].x + c.y * m.v[1].x + c.z * m.v[2].x,
                      c.x * m.v[0].y + c.y * m.v[1].y + c.z * m.v[2].y,
                      c.x * m.v[0].z + c.y * m.v[1].z + c.z * m.v[2].z};
}

_VEKZPIXEL48 VekEISGenerateXYZ::Target2Pixel(const _VEKZVECTOR3& t) const {
  _VEKZPIXEL48 p;
  // The target's x, y, z are red, green, blue. With a maximum of 4095, 0.5 gives 2048. Values
  // above 1 are not cut at the maximum but only at 65535: 1.2 gives 4914.
  p.r = generate_stage::RoundChannel(t.x * m_MaxValue.r);
  p.g = generate_stage::RoundChannel(t.y * m_MaxValue.g);
  p.b = generate_stage::RoundChannel(t.z * m_MaxValue.b);
  return p;
}

// ---- VekEISGenerateColorBar ----

const _VEKZVECTOR3 VekEISGenerateColorBar::s_ChartXYZ[24] = {
    {0.03269, 0.028912, 0.018042},  {0.113628, 0.10603, 0.077293},  {0.053211, 0.056855, 0.102928},
    {0.03012, 0.038692, 0.019944},  {0.076972, 0.072651, 0.135081}, {0.093203, 0.127325, 0.13323},
    {0.108656, 0.087386, 0.017602}, {0.03998, 0.035034, 0.110963},  {0.084801, 0.057292, 0.040979},
    {0.025867, 0.019437, 0.043778}, {0.098924, 0.130096, 0.033353}, {0.137619, 0.128515, 0.025103},
    {0.025066, 0.018565, 0.08941},  {0.04321, 0.070235, 0.028367},  {0.060119, 0.035237, 0.015493},
    {0.167007, 0.177707, 0.028466}, {0.087656, 0.057416, 0.090246}, {0.043136, 0.059199, 0.117801},
    {0.25071, 0.264376, 0.284367},  {0.165519, 0.173975, 0.188969}, {0.101476, 0.106727, 0.116378},
    {0.05754, 0.060505, 0.066021},  {0.026156, 0.027589, 0.030514}, {0.009495, 0.009997, 0.011371}};

VekEISGenerateColorBar::VekEISGenerateColorBar() {
  SetBackColor(nullptr, 0.05);
  SetColorBar(nullptr, 24);
}

bool VekEISGenerateColorBar::IsArrangeValid() const {
  // GetImageRect and GenerateLine divide by the bars per row and by the cell sizes, so all three
  // must be positive. The sums are made in 64 bits so that large settings cannot overflow.
  return m_BarsPerRow > 0 && int64_t{m_BarWidth} + m_Gap > 0 && int64_t{m_BarHeight} + m_Gap > 0;
}

VekZRect VekEISGenerateColorBar::GetImageRect() const {
  if (!IsArrangeValid()) return VekZRect(0, 0, 0, 0);
  const int64_t n = m_BarColors.GetCount(), p = m_BarsPerRow;
  // Rounds up, so that a partly filled last row counts as a row: 10 bars at 6 per row need 2.
  const int64_t rows = (n + p - 1) / p;
  // Each bar brings a gap with it, and the one after the last bar is taken off again. Six bars of
  // width 100 with gap 10 and margins of 20 give 6 x 110 + 40 - 10 = 690.
  const int64_t width = p * (int64_t{m_Gap} + m_BarWidth) + m_LeftMargin + m_RightMargin - m_Gap;
  const int64_t height = rows * (int64_t{m_Gap} + m_BarHeight) + m_TopMargin + m_BottomMargin - m_Gap;
  if (!generate_stage::FitsInt32(width) || !generate_stage::FitsInt32(height)) return VekZRect(0, 0, 0, 0);
  return VekZRect(0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height));
}

int16_t VekEISGenerateColorBar::SetColorBarArrenge(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                                   int32_t gap, int32_t width, int32_t height, int32_t barsPerRow) {
  m_LeftMargin = left;
  m_TopMargin = top;
  m_RightMargin = right;
  m_BottomMargin = bottom;
  m_Gap = gap;
  m_BarWidth = width;
  m_BarHeight = height;
  m_BarsPerRow = barsPerRow;
  return 0;
}

int16_t VekEISGenerateColorBar::SetColorBarGradation(_GRADATION_MODE mode) {
  m_GradationMode = mode;
  return 0;
}

int16_t VekEISGenerateColorBar::SetColorBar(const _VEKZVECTOR3* list, int32_t count) {
  if (list != nullptr) {
    if (count <= 0) return -1;
    // The caller may pass the stage's own list back. With the same count there is nothing to do;
    // any other count is refused, before the list could be replaced by a copy of itself.
    if (list == m_BarColors.GetPtr()) return count == m_BarColors.GetCount() ? 0 : -1;
    VekZBuffer<_VEKZVECTOR3> bars;
    // A failed allocation also drops the bars held so far, so the next StartGenerate returns -1
    // instead of drawing the old chart.
    if (bars.Alloc(count) == nullptr) {
      m_BarColors.DeleteFunc();
      return -1;
    }
    // The copy is completed in a separate buffer before the member takes it over.
    std::copy(list, list + count, bars.GetPtr());
    m_BarColors.Adopt(bars);
    return 0;
  }
  if (count <= 0) {
    m_BarColors.DeleteFunc();
    return -1;
  }
  // The built-in chart has 24 entries; a larger count is cut to that.
  const int32_t n = std::min(count, 24);
  if (m_BarColors.Alloc(n) == nullptr) return -1;
  // The factor 3 brings the table to the scale of DefaultWhite, whose components add up to 3 at
  // level 1. The first bar's Y becomes 3 x 0.028912 = 0.086736.
  for (int32_t i = 0; i < n; ++i)
    m_BarColors[i] = _VEKZVECTOR3{3 * s_ChartXYZ[i].x, 3 * s_ChartXYZ[i].y, 3 * s_ChartXYZ[i].z};
  return 0;
}

int16_t VekEISGenerateColorBar::SetBackColor(const _VEKZVECTOR3* colour, double level) {
  m_BackColor = colour != nullptr ? *colour : DefaultWhite(level);
  return 0;
}

int16_t VekEISGenerateColorBar::StartGenerate() {
  const int32_t n = m_BarColors.GetCount();
  // Checked before anything is allocated; GenerateLine can then index the bars by the same
  // arrangement.
  if (n <= 0 || m_BarColors.GetPtr() == nullptr || !IsArrangeValid()) return -1;
  if (m_BarPixels.Alloc(n) == nullptr) return -1;
  // The background and one base pixel per bar are converted once here; flat bars then need only a
  // fill for each line.
  m_BackPixel = XYZ2Pixel(m_BackColor);
  for (int32_t i = 0; i < n; ++i) {
    _VEKZVECTOR3 t = CalcTarget(m_BarColors[i]);
    if (m_GradationMode == GRADATION_RGB_L) {
      // The lightness ramp runs up to twice the maximum in the bar's largest component.
      const double scale = 2 / std::max({t.x, t.y, t.z});
      t = _VEKZVECTOR3{t.x * scale, t.y * scale, t.z * scale};
    }
    m_BarPixels[i] = Target2Pixel(t);
  }
  VekZColorCIE::XYZ2LUV(&m_WhiteLUV, m_White, m_White);
  return 0;
}

int16_t VekEISGenerateColorBar::EndGenerate() {
  m_BarPixels.DeleteFunc();
  return 0;
}

_VEKZPIXEL48 VekEISGenerateColorBar::GradationPixel(int32_t index, int64_t d) const {
  // d is the column within the bar, from 0 to the bar width - 1, so a ramp starts at its low end
  // and stops one step short of its full value.
  const _VEKZPIXEL48& p = m_BarPixels[index];
  const double w = m_BarWidth;
  using generate_stage::RoundChannel;
  switch (m_GradationMode) {
    case GRADATION_RGB_L: {
      const double L = 100.0 * static_cast<double>(d) / w;
      // This is the CIE lightness formula turned round: a cube above L of about 8 and a straight
      // line below, both giving about 0.008856 where they meet. Halfway along the bar L is 50 and
      // Y about 0.184.
      const double Y = L > 7.9995919930638095 ? std::pow((L + 16) / 116, 3) : L / 903.296295513077;
      return _VEKZPIXEL48{RoundChannel(p.b * Y), RoundChannel(p.g * Y), RoundChannel(p.r * Y)};
    }
    case GRADATION_RGB_S: {
      // s runs from 0 towards 1.2 and passes 1 at five sixths of the width: in a bar 120 wide,
      // column 100 shows the bar's own colour and later columns are more saturated.
      const double s = static_cast<double>(d) * 1.2 / w;
      const double grey = (static_cast<double>(p.b) + p.g + p.r) / 3;
      // Moves each channel along the line from grey through the colour. Channels of 300, 600 and
      // 900 have grey 600: s = 0.5 gives 450, 600, 750, and s = 1.2 would give 240, 600, 960.
      return _VEKZPIXEL48{RoundChannel(p.b * s + (1 - s) * grey), RoundChannel(p.g * s + (1 - s) * grey),
                          RoundChannel(p.r * s + (1 - s) * grey)};
    }
    case GRADATION_LUV_L:
    case GRADATION_LUV_S:
    case GRADATION_LAB_L:
    case GRADATION_LAB_S: {
      const bool luv = m_GradationMode == GRADATION_LUV_L || m_GradationMode == GRADATION_LUV_S;
      const bool lightness = m_GradationMode == GRADATION_LUV_L || m_GradationMode == GRADATION_LAB_L;
      _VEKZVECTOR3 c, XYZ;
      // A colour without a defined chromaticity cannot be ramped: it keeps the background.
      if ((luv ? VekZColorCIE::XYZ2LUV(&c, m_BarColors[index], m_White)
               : VekZColorCIE::XYZ2LAB(&c, m_BarColors[index], m_White)) != 0)
        return m_BackPixel;
      if (lightness) {
        // Only the lightness is replaced; the other two components stay those of the bar's colour.
        c.x = 100.0 * static_cast<double>(d) / w;
      } else {
        const double s = static_cast<double>(d) * 1.2 / w;
        // Scaling both colour components by the same s keeps the hue and the lightness while the
        // chroma grows from 0.
        c.y *= s;
        c.z *= s;
      }
      if ((luv ? VekZColorCIE::LUV2XYZ(&XYZ, c, m_White) : VekZColorCIE::LAB2XYZ(&XYZ, c, m_White)) != 0)
        return m_BackPixel;
      return XYZ2Pixel(XYZ);
    }
    default:
      return p;
  }
}

int16_t VekEISGenerateColorBar::GenerateLine(_VEKZPIXEL48* dst, int32_t x0, int32_t line, int32_t width) {
  if (GetPixelFormat() != VekEImageTypeDefine::PF_48) return -1;
  if (width <= 0) return 0;
  // Bars beyond the pixels made at the open (none outside an open read) stay background.
  const int64_t n = std::min(m_BarColors.GetCount(), m_BarPixels.GetCount());
  const int64_t p = m_BarsPerRow, w = m_BarWidth, h = m_BarHeight;
  const int64_t cellW = w + m_Gap, cellH = h + m_Gap;
  const int64_t y = int64_t{line} - m_TopMargin;
  if (!IsArrangeValid() || y < 0 || y % cellH >= h || (y / cellH) * p >= n) {
    generate_stage::Fill(dst, width, m_BackPixel);
    return 0;
  }
  const int64_t row = y / cellH;
  // Relies on the order of the enumeration: modes outside GRADATION_RGB_L to GRADATION_LAB_S are
  // painted as plain bars.
  const bool flat = m_GradationMode < GRADATION_RGB_L || m_GradationMode > GRADATION_LAB_S;
  int64_t x = int64_t{x0} - m_LeftMargin;
  // Works in runs, not pixels. Each branch advances i and x by the same run of at least 1, so the
  // loop ends and the two stay in step.
  for (int64_t i = 0; i < width;) {
    // The left margin is handled apart, since / and % round toward zero and would give a wrong
    // cell and offset for negative x.
    if (x < 0) {
      const int64_t run = std::min<int64_t>(width - i, -x);
      generate_stage::Fill(dst + i, run, m_BackPixel);
      i += run;
      x += run;
      continue;
    }
    const int64_t c = x / cellW, d = x % cellW, index = row * p + c;
    // Three things make background here: the gap after a bar, columns beyond the last bar of a
    // row, and free places in an unfinished row. With 10 bars at 6 per row, row 1 column 4 has
    // index 10 and stays empty.
    if (d < w && c < p && index < n) {
      const int64_t run = std::min<int64_t>(w - d, width - i);
      if (flat) {
        generate_stage::Fill(dst + i, run, m_BarPixels[static_cast<int32_t>(index)]);
      } else {
        // A ramp changes with every column, so its pixels are computed singly, with d + k as the
        // position in the bar.
        for (int64_t k = 0; k < run; ++k) dst[i + k] = GradationPixel(static_cast<int32_t>(index), d + k);
      }
      i += run;
      x += run;
    } else {
      const int64_t run = std::min<int64_t>(cellW - d, width - i);
      generate_stage::Fill(dst + i, run, m_BackPixel);
      i += run;
      x += run;
    }
  }
  return 0;
}

// ---- VekEISGenerateColorCircle ----

VekEISGenerateColorCircle::VekEISGenerateColorCircle() { SetBackColor(nullptr, 0.05); }

VekZRect VekEISGenerateColorCircle::GetImageRect() const {
  // The odd side gives the plane a middle pixel: radius 100 makes 201 pixels, and margins of 16
  // make the image 233 wide.
  const int64_t side = 2 * int64_t{m_Radius} + 1;
  const int64_t width = side + m_LeftMargin + m_RightMargin;
  const int64_t height = side + m_TopMargin + m_BottomMargin;
  if (side <= 0 || !generate_stage::FitsInt32(width) || !generate_stage::FitsInt32(height))
    return VekZRect(0, 0, 0, 0);
  return VekZRect(0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height));
}

int16_t VekEISGenerateColorCircle::SetColorCircle(int32_t radius, double lightness) {
  m_Radius = radius;
  m_PlaneLightness = lightness;
  // Every call puts the margins back to 16, so margins set beforehand do not survive it.
  m_LeftMargin = m_TopMargin = m_RightMargin = m_BottomMargin = 16;
  return 0;
}

int16_t VekEISGenerateColorCircle::SetCircleMode(_CIRCLE_MODE mode) {
  m_CircleMode = mode;
  return 0;
}

int16_t VekEISGenerateColorCircle::SetBackColor(const _VEKZVECTOR3* colour, double level) {
  m_BackColor = colour != nullptr ? *colour : DefaultWhite(level);
  return 0;
}

int16_t VekEISGenerateColorCircle::StartGenerate() {
  // Only the background is prepared; the plane's colours are worked out pixel by pixel in
  // GenerateLine.
  m_BackPixel = XYZ2Pixel(m_BackColor);
  return 0;
}

int16_t VekEISGenerateColorCircle::GenerateLine(_VEKZPIXEL48* dst, int32_t x0, int32_t line, int32_t width) {
  if (GetPixelFormat() != VekEImageTypeDefine::PF_48) return -1;
  if (width <= 0) return 0;
  // The whole line starts as background, so every later return or continue can simply leave its
  // pixels alone.
  generate_stage::Fill(dst, width, m_BackPixel);
  const int64_t side = 2 * int64_t{m_Radius} + 1;
  const int64_t y = int64_t{line} - m_TopMargin;
  if (side <= 0 || y < 0 || y >= side) return 0;
  const double S = static_cast<double>(side), R = m_Radius, yd = static_cast<double>(y);
  // first and end cut the plane to the part the read covers. A full line of the 233-pixel image
  // starts at 16 and ends before 217, so D runs from 0 to 200; when the read lies beside the
  // plane, end is not above first and the loop does nothing.
  const int64_t first = std::max<int64_t>(0, int64_t{m_LeftMargin} - x0);
  const int64_t end = std::min<int64_t>(width, side + m_LeftMargin - int64_t{x0});
  for (int64_t i = first; i < end; ++i) {
    const double D = static_cast<double>(int64_t{x0} + i - m_LeftMargin);
    _VEKZVECTOR3 XYZ;
    if (m_CircleMode == CIRCLE_1931XY || m_CircleMode == CIRCLE_1960UV || m_CircleMode == CIRCLE_1976UV) {
      // Rows count downwards but the second coordinate grows upwards, hence S - yd: the top row
      // gives 1 and the bottom row 1 / S.
      _VEKZVECTOR2 xy{D / S, (S - yd) / S};
      if (m_CircleMode != CIRCLE_1931XY) {
        const _VEKZVECTOR2 uv = xy;
        // The plane was laid out in u and v for these two modes, so the point is converted to x
        // and y first; where that fails the background remains.
        if ((m_CircleMode == CIRCLE_1960UV ? VekZColorCIE::uv2xy(&xy, uv) : VekZColorCIE::uv2xy1976(&xy, uv)) != 0)
          continue;
      }
      // X, Y and Z add up to 1, so brightness is not constant over the plane: Y equals the y
      // coordinate.
      XYZ = _VEKZVECTOR3{xy.x, xy.y, 1 - xy.x - xy.y};
    } else {
      // Any other mode shows a plane of constant lightness. u and v run from -300 to 300 with 0 at
      // the middle pixel: with radius 100, D = 150 gives u = 150. Here v grows down the image.
      const _VEKZVECTOR3 luv{m_PlaneLightness, (D - R) * 300 / R, (yd - R) * 300 / R};
      if (VekZColorCIE::LUV2XYZ(&XYZ, luv, m_White) != 0) continue;
    }
    // Colours outside the valid region keep the background (a comparison with a value that is
    // not a number fails too).
    if (XYZ.x >= 0 && XYZ.y >= 0 && XYZ.z >= 0) dst[i] = XYZ2Pixel(XYZ);
  }
  return 0;
}
