// Experiment routines of the spectral toolbox: mixtures of two inks that give the same colour,
// the colours of an ink set, the colour temperature of light under water, and a simulated
// three-filter camera whose filters and light are rebuilt from a chart.
#include <algorithm>
#include <cmath>
#include <vector>

#include "VekZCnvPolyLine.h"
#include "VekZColorSpectre.h"
#include "VekZMatrixN.h"
#include "VekZTccb.h"
#include "VekZTccbPixelsIO.h"

namespace {

// Runs the library's colour and spectrum calls on built-in data. Two routines, for ink mixes and
// ink colours, draw into an image that may be null; the others compute values and drop them. Ink
// colours take two paths: xyY to XYZ for the arithmetic, and linear RGB through InkEncoder to
// bytes for drawing. Spectra are set up from 380 to 780 in steps of 5, and a light passes through
// matter by multiplying an object by it. The camera routine depends on its order: lights and
// patches, filters, responses, rebuilt filters, then the rebuilt light.
struct InkRecord {
  double linear[3];  // display colour, linear R, G, B
  double xyY[3];     // measured colour
};

// The two halves of a row are used apart: xyY feeds the matching and linear feeds the drawing.
// Changing one without the other makes the drawn blocks disagree with the computed shares.
const InkRecord kInkMix[5] = {
    {{1.0, 0.8715, 0.0905}, {0.412276, 0.456637, 63.263}}, {{1.0, 0.1418, 0.4886}, {0.393895, 0.241516, 22.66}},
    {{0.0, 0.5576, 1.0}, {0.199962, 0.247127, 32.789}},    {{1.0, 0.0403, 0.2072}, {0.484309, 0.264317, 17.391}},
    {{0.2225, 0.0634, 1.0}, {0.167554, 0.09912, 5.095}},
};

const double kInkPXG5000[5][3] = {{0.413136, 0.470109, 63.469},
                                  {0.393418, 0.249303, 25.378},
                                  {0.18631, 0.240161, 26.721},
                                  {0.492919, 0.272307, 14.17},
                                  {0.207369, 0.115923, 3.284}};

// Linear 0 ... 1 to a channel byte through the sRGB curve on the scale 1.
struct InkEncoder {
  // The curve is built once in the constructor, so one encoder should serve a whole routine rather
  // than be made for each pixel.
  VekZCnvPolyLine curve;
  InkEncoder() { curve.MakesRGBCurve(256, 1.0); }
  uint8_t Byte(double v) const {
    // Adding 0.5 before floor rounds to the nearest level. The clamp must come before the cast,
    // because converting an out-of-range double to uint8_t is undefined; a NaN fails both
    // comparisons and becomes 0.
    const double e = std::floor(curve.Convert(v, 0) * 255.0 + 0.5);
    return static_cast<uint8_t>(e > 255.0 ? 255.0 : (e > 0.0 ? e : 0.0));
  }
  _VEKZPIXEL32 Pixel(double r, double g, double b) const {
    _VEKZPIXEL32 p{};
    p.r = Byte(r);
    p.g = Byte(g);
    p.b = Byte(b);
    p.a = 255;
    return p;
  }
};

VekZVector3 InkXYZ(const double xyY[3]) {
  _VEKZVECTOR3 xyz{};
  VekZColorCIE::xyY2XYZ(&xyz, _VEKZVECTOR3{xyY[0], xyY[1], xyY[2]});
  return xyz;
}

// A 320 x 320 block of 20 x 20 two-colour squares at (x, y).
void DrawMixBlock(VekZTccb* image, int32_t x, int32_t y, const _VEKZPIXEL32& a, const _VEKZPIXEL32& b, double share) {
  // DrawTwoColor gets the colour with the smaller share first. A share of 0.3 passes a, b, 0.3; a
  // share of 0.8 passes b, a, 0.2; an even 0.5 takes the second form.
  const bool aSmaller = 1.0 - share > share;
  for (int32_t row = 0; row < 20; ++row)
    for (int32_t column = 0; column < 20; ++column) {
      // Squares are 16 pixels wide and touch without overlap: column 19 covers x + 304 to x + 320.
      const VekZRect square(x + 16 * column, y + 16 * row, x + 16 * column + 16, y + 16 * row + 16);
      const int16_t status =
          aSmaller ? DrawTwoColor(image, square, a, b, share) : DrawTwoColor(image, square, b, a, 1.0 - share);
      if (status != 0) break;
    }
}

// The chromaticity, CIE 1960 uv and correlated colour temperature of a light (not kept).
void MeasureLight(const VekZColorSpectreLight& light) {
  const VekZVector3 xyz = light;
  _VEKZVECTOR2 xy{}, uv{};
  double kelvin = 0.0, distance = 0.0;
  VekZColorCIE::XYZ2xy(&xy, xyz);
  // The temperature is worked out only from a uv that was really converted; otherwise uv would
  // still be zero.
  if (VekZColorCIE::xy2uv(&uv, xy) == 0) VekZColorCIE::uv2Kelvin(&kelvin, uv, &distance);
}

// Accepts any illuminant constant, not just the D series: TestCode also calls it for C and A.
VekZColorSpectreLight Daylight(_STANDARD_ILLUMINANT illuminant) {
  VekZColorSpectreLight light;
  light.SetStandardIlluminant(illuminant, 380.0, 780.0, 5.0);
  return light;
}

}  // namespace

// Tries each ordered pair i, j against each unordered pair k, l of the remaining inks, 5 x 4 x 3 =
// 60 cases. Every match found adds a row 320 pixels high: the first mix, the second mix, then
// their common colour as a flat block. With a null image the matching still runs but nothing is
// drawn.
int16_t VekZColorSpectreBasicFunctions::TestCodeInkColorMix(VekZTccb* image) {
  const InkEncoder encoder;
  int32_t y = 0;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      // Order matters within the first pair because only ink i is scaled, so i, j and j, i are
      // different cases. The second pair has no such role, hence l starts at k + 1.
      if (j == i) continue;
      for (int k = 0; k < 5; ++k) {
        if (k == i || k == j) continue;
        for (int l = k + 1; l < 5; ++l) {
          if (l == i || l == j) continue;
          const _VEKZVECTOR3 P[4] = {InkXYZ(kInkMix[i].xyY), InkXYZ(kInkMix[j].xyY), InkXYZ(kInkMix[k].xyY),
                                     InkXYZ(kInkMix[l].xyY)};
          double shares[4] = {0.0, 0.0, 0.0, 0.0}, scale = 0.0;
          VekZVector3 mixed;
          // A scale above 1 would need ink i brighter than its table colour, which cannot be drawn
          // by darkening it, so the case is skipped. Skipped cases leave y alone and the rows stay
          // packed.
          if (VekZColorCIE::CalcCrossColorMatching(shares, &scale, &mixed, P) != 0 || !image || scale > 1.0) continue;
          const double* li = kInkMix[i].linear;
          const double* lj = kInkMix[j].linear;
          const double* lk = kInkMix[k].linear;
          const double* ll = kInkMix[l].linear;
          // shares[0] is the weight of ink i against j, and shares[2] that of ink k against l.
          const double t1 = shares[0], t2 = shares[2];
          const _VEKZPIXEL32 A = encoder.Pixel(li[0] * scale, li[1] * scale, li[2] * scale);
          const _VEKZPIXEL32 B = encoder.Pixel(lj[0], lj[1], lj[2]);
          const _VEKZPIXEL32 C = encoder.Pixel(lk[0], lk[1], lk[2]);
          const _VEKZPIXEL32 D = encoder.Pixel(ll[0], ll[1], ll[2]);
          // The common colour is mixed from the second pair in linear light and encoded
          // afterwards; averaging encoded bytes would give a different colour, because the sRGB
          // curve is not linear.
          const _VEKZPIXEL32 M = encoder.Pixel(t2 * lk[0] + (1.0 - t2) * ll[0], t2 * lk[1] + (1.0 - t2) * ll[1],
                                               t2 * lk[2] + (1.0 - t2) * ll[2]);
          DrawMixBlock(image, 0, y, A, B, t1);
          DrawMixBlock(image, 320, y, C, D, t2);
          const int16_t status = DrawTwoColor(image, VekZRect(640, y, 960, y + 320), M, M, 0.5);
          if (status != 0) return status;
          y += 320;
        }
      }
    }
  return 0;
}

// Draws a band of 256 runs for each ink, its colour on the left half and the same hue at full
// brightness on the right. A null image skips the pixel access but not the arithmetic.
int16_t VekZColorSpectreBasicFunctions::TestCodeInkColorPXG5000(VekZTccb* image) {
  const InkEncoder encoder;
  VekZTccbPixelsIO io;
  if (image) {
    const int16_t status = io.BeginAccess(image, 0, 0, 512, 1, 1, 1);
    if (status != 0) return status;
  }
  const VekZMatrix3 toRGB = VekZColorCIE::GetXYZ2sRGB();
  std::vector<_VEKZPIXEL32> run(512);
  for (const auto& ink : kInkPXG5000) {
    const VekZVector3 m = toRGB.Mul(InkXYZ(ink));
    // Table Y values are on a scale of 100, while the encoder expects 0 to 1.
    double c[3] = {m.x / 100.0, m.y / 100.0, m.z / 100.0};
    const double mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
    // A negative channel lies outside the sRGB gamut. The stretch moves the smallest channel to 0
    // and keeps the largest: 0.5, 0.2, -0.1 becomes 0.5, 0.25, 0. Since mx survives, the division
    // by mx below still yields a peak of exactly 1.
    if (mn < 0.0)
      for (double& v : c) v = (v - mn) * mx / (mx - mn);
    const _VEKZPIXEL32 left = encoder.Pixel(c[0], c[1], c[2]);
    const _VEKZPIXEL32 right = encoder.Pixel(c[0] / mx, c[1] / mx, c[2] / mx);
    if (!image) continue;
    for (int x = 0; x < 512; ++x) run[x] = x < 256 ? left : right;
    for (int row = 0; row < 256; ++row) {
      const int16_t status = io.SetPixels(run.data());
      if (status != 0) {
        // Access is closed before leaving, and the status of the failed write is returned rather
        // than that of the close.
        io.EndAccess(nullptr);
        return status;
      }
    }
  }
  // The last blocks are let go here: writes the store could not keep fail the image.
  if (image) return io.EndAccess(nullptr);
  return 0;
}

void VekZColorSpectreBasicFunctions::TestCodeWaterLight01() {
  const VekZColorSpectreLight d65 = Daylight(STANDARD_ILLUMINANT_D65);
  double depth = 0.0;
  for (int k = 0; k <= 60; ++k, depth += 50.0) {
    // Depths run from 0 to 3000 in steps of 50. At zero there is no water to build, so the bare
    // light is measured.
    if (std::fabs(depth) <= 1e-10) {
      MeasureLight(d65);
      continue;
    }
    VekZColorSpectreObject water;
    water.SetWater(depth, true, 380.0, 780.0, 5.0);
    MeasureLight(water * d65);
  }
}

void VekZColorSpectreBasicFunctions::TestCodeWaterLight04() {
  const VekZColorSpectreLight d50 = Daylight(STANDARD_ILLUMINANT_D50);
  // Starting just above zero means each pass can build water, with no special case for the
  // surface; the last depth is 3000.001.
  double depth = 0.001;
  for (int k = 0; k <= 60; ++k, depth += 50.0) {
    VekZColorSpectreObject water;
    water.SetWater(depth, true, 380.0, 780.0, 5.0);
    MeasureLight(water * d50);
  }
}

// Models scattering by stepping light through layers: part of the direct light is turned into
// scattered light in each layer, and both are attenuated on the way down.
void VekZColorSpectreBasicFunctions::TestCodeWaterLight02() {
  const VekZColorSpectreLight d50 = Daylight(STANDARD_ILLUMINANT_D50);
  VekZColorSpectreObject layer;
  layer.SetWater(10.0, true, 380.0, 780.0, 5.0);
  double strength = 0.0;
  for (int s = 0; s < 6; ++s, strength += 0.02) {
    VekZColorSpectreObject bump;
    bump.SetNormalDistribution(520.0, 50.0, true, 380.0, 780.0, 5.0);
    // Scaling works in place, so bump is rebuilt for each strength. Squaring spaces the factors
    // unevenly: 0, 0.0004, 0.0016, 0.0036, 0.0064, 0.01.
    bump *= strength * strength;
    double depth = 0.0;
    for (int k = 0; k <= 60; ++k, depth += 50.0) {
      VekZColorSpectreLight direct = d50, scattered = d50;
      // Scaling a copy of the light to zero gives an empty sum that already has the light's
      // wavelength grid.
      scattered *= 0.0;
      // One pass per 10 cm layer: d / 10 layers.
      for (double remaining = depth; remaining > 0.01; remaining -= 10.0) {
        // P must be taken before direct is attenuated, since it comes from the light entering the
        // layer. It then joins the earlier scattered light and crosses the same layer. A depth of
        // 50 takes five passes.
        const VekZColorSpectreLight P = bump * direct;
        direct = layer * direct;
        VekZColorSpectreLight sum;
        VekZColorSpectreBase::Add(&sum, scattered, P);
        scattered = layer * sum;
      }
      VekZColorSpectreLight total;
      VekZColorSpectreBase::Add(&total, direct, scattered);
      MeasureLight(total);
    }
  }
}

int16_t VekZColorSpectreBasicFunctions::TestCodeWaterLight03() {
  _VEKZVECTOR2 xy{}, uv{};
  VekZColorCIE::GetxyStandardIlluminant(&xy, STANDARD_ILLUMINANT_D50);
  VekZColorCIE::xy2uv(&uv, xy);
  int16_t status = 0;
  double offset = -1.0;
  for (int o = 0; o < 5; ++o, offset += 0.5) {
    double value = 0.0;
    for (int k = 0; k <= 100; ++k, value += 50.0) {
      _VEKZVECTOR2 delta{};
      // Converts each pair to a uv offset and straight back, for offsets -1 to 1 in steps of 0.5
      // and values 0 to 5000 in steps of 50.
      VekZColorCIE::CalcWDGF2uvDelta(&delta, value, offset);
      double wd = 0.0, gf = 0.0;
      status = VekZColorCIE::CalcuvDelta2WDGF(&wd, &gf, delta);
    }
  }
  return status;
}

// C linkage lets callers reach this by its plain name; it runs the D50 series that starts at
// 0.001.
extern "C" void TestCodeWaterLight_wrap() { VekZColorSpectreBasicFunctions::TestCodeWaterLight04(); }

void VekZColorSpectreBasicFunctions::TestCode() {
  static const _STANDARD_ILLUMINANT kIlluminants[6] = {STANDARD_ILLUMINANT_D65, STANDARD_ILLUMINANT_C,
                                                       STANDARD_ILLUMINANT_A,   STANDARD_ILLUMINANT_D50,
                                                       STANDARD_ILLUMINANT_D55, STANDARD_ILLUMINANT_D75};
  // lights and whites share their index with kIlluminants. Entry 0 must remain D65, because the
  // camera part below takes lights[0] and whites[0] as such.
  VekZColorSpectreLight lights[6];
  VekZVector3 whites[6];
  for (int i = 0; i < 6; ++i) {
    lights[i] = Daylight(kIlluminants[i]);
    whites[i] = lights[i];
    _VEKZVECTOR3 xyY{};
    _VEKZVECTOR2 table{};
    VekZColorCIE::XYZ2xyY(&xyY, whites[i]);
    VekZColorCIE::GetxyStandardIlluminant(&table, kIlluminants[i]);
  }
  VekZColorSpectreLight blackBody;
  blackBody.SetBlackBodyRadiation(2856.0, 380.0, 780.0, 5.0);
  VekZColorSpectreObject water;
  water.SetWater(100.0, true, 380.0, 780.0, 5.0);
  VekZColorSpectreObject patches[24];
  for (int p = 0; p < 24; ++p) patches[p].SetMacbeth(p, 380.0, 780.0, 5.0);
  for (int i = 0; i < 6; ++i)
    for (int p = 0; p < 24; ++p) {
      const VekZVector3 xyz = patches[p] * lights[i];
      _VEKZVECTOR3 lab{}, xyY{};
      // Lab is relative to a white, so each patch is paired with the white of the light it is seen
      // under.
      VekZColorCIE::XYZ2LAB(&lab, xyz, whites[i]);
      VekZColorCIE::XYZ2xyY(&xyY, xyz);
    }
  _VEKZVECTOR2 prims[3], white{};
  VekZColorCIE::GetsRGB(prims, &white);
  _VEKZMATRIX3 toRGB;
  VekZColorCIE::CalcXYZ2vRGBMatrix(&toRGB, prims, white);
  _VEKZVECTOR3 whiteXYZ{};
  VekZColorCIE::xyY2XYZ(&whiteXYZ, _VEKZVECTOR3{white.x, white.y, 100.0});

  // Three filters composed under D65 from their xyY targets.
  const VekZColorSpectreLight& d65 = lights[0];
  static const double kFilterTargets[3][3] = {{0.55, 0.35, 480.0}, {0.29, 0.49, 1150.0}, {0.16, 0.19, 480.0}};
  static const char* const kFilterNames[3] = {"赤フィルタ", "緑フィルタ", "青フィルタ"};
  static const char* const kApproxNames[3] = {"逆算された赤フィルタ(近似値)", "逆算された緑フィルタ(近似値)",
                                              "逆算された青フィルタ(近似値)"};
  static const char* const kComposedNames[3] = {"逆算された赤フィルタ", "逆算された緑フィルタ", "逆算された青フィルタ"};
  VekZColorSpectreObject filters[3];
  VekZVector2 filterXY[3];
  for (int f = 0; f < 3; ++f) {
    _VEKZVECTOR3 xyz{};
    VekZColorCIE::xyY2XYZ(&xyz, _VEKZVECTOR3{kFilterTargets[f][0], kFilterTargets[f][1], kFilterTargets[f][2]});
    CalcSpectreMacbethComposition(&filters[f], d65, xyz, true, nullptr, false);
    filters[f].SetName(kFilterNames[f]);
    // Keeps the chromaticity the filter really reaches under D65, not the requested one; it is the
    // target for the closed-form rebuild further down.
    VekZColorCIE::XYZ2xy(&filterXY[f], static_cast<VekZVector3>(filters[f] * d65));
  }
  std::vector<VekZColorSpectreLight> patchLights(24);
  double responses[3][24];
  for (int p = 0; p < 24; ++p) {
    patchLights[p] = patches[p] * d65;
    // A camera response is the mean over wavelength of filter times patch light.
    for (int f = 0; f < 3; ++f) responses[f][p] = VekZColorSpectreBase::Avg(filters[f] * patchLights[p]);
  }
  VekZColorSpectreObject rebuilt[3];
  double rebuiltResponses[3][19];
  for (int f = 0; f < 3; ++f) {
    // Fits a filter from the first 19 patches: their lit spectra are the known basis and the
    // responses the known means.
    if (CalcSpectreApproximation(&rebuilt[f], patchLights.data(), responses[f], 19, nullptr) != 0) continue;
    rebuilt[f].SetName(kApproxNames[f]);
    _VEKZVECTOR2 xy{};
    VekZColorCIE::XYZ2xy(&xy, static_cast<VekZVector3>(rebuilt[f] * d65));
    for (int p = 0; p < 19; ++p) rebuiltResponses[f][p] = VekZColorSpectreBase::Avg(rebuilt[f] * patchLights[p]);
  }
  std::vector<VekZColorSpectreObject> objects(57);
  double values[57];
  for (int f = 0; f < 3; ++f)
    for (int p = 0; p < 19; ++p) {
      // The roles now swap. Patch times rebuilt filter is the known factor and the light the
      // unknown, giving 3 x 19 = 57 equations. Values must use the same f * 19 + p index.
      objects[f * 19 + p] = patches[p] * rebuilt[f];
      values[f * 19 + p] = rebuiltResponses[f][p];
    }
  VekZColorSpectreLight light;
  if (CalcSpectreApproximation(&light, objects.data(), values, 57, nullptr) == 0) {
    light.SetName("逆算された光源");
    const VekZVector3 xyz = light;
    _VEKZVECTOR2 xy{};
    VekZColorCIE::XYZ2xy(&xy, xyz);
    for (int k = 0; k < 57; ++k) (void)VekZColorSpectreBase::Avg(objects[k] * light);
  }
  for (int f = 0; f < 3; ++f) {
    VekZMatrixN basis;
    VekZColorSpectreObject composed;
    // Rebuilds each filter again by composition from the same 19 responses, now also steered by
    // its chromaticity under D65. The basis matrix is requested for the first filter alone.
    if (CalcSpectreMacbethComposition(&composed, patchLights.data(), responses[f], 19, &filterXY[f], &d65,
                                      f == 0 ? &basis : nullptr) == 0) {
      composed.SetName(kComposedNames[f]);
      _VEKZVECTOR2 xy{};
      VekZColorCIE::XYZ2xy(&xy, static_cast<VekZVector3>(composed * d65));
    }
  }
  _VEKZVECTOR2 d65xy{};
  VekZColorCIE::XYZ2xy(&d65xy, whites[0]);
  const VekZVector2 target(d65xy.x, d65xy.y);
  VekZColorSpectreObject lightComposed;
  // Passing 19 takes just the entries with f = 0, so this light is composed from the first rebuilt
  // filter's data.
  if (CalcSpectreMacbethComposition(&lightComposed, objects.data(), values, 19, &target, &d65, nullptr) == 0)
    lightComposed.SetName("逆算された光源");
}
