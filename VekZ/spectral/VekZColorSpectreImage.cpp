// Under-water colour images and charts: an sRGB image as it would look under a changed light,
// the chart patches under water of increasing depth, the colour of the water light itself,
// and the two-colour squares of the experiment routines.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "VekZCnvPolyLine.h"
#include "VekZColorSpectre.h"
#include "VekZTccb.h"
#include "VekZTccbPixelsIO.h"

namespace {

// The negative last entry ends the list: MakeColorPatchTccb runs while the depth is at least 0, so
// new depths go before it and must not be negative.
const double kPatchDepths[] = {0, 100, 200, 300, 500, 700, 1000, 1500, 2000, 3000, -1};

_VEKZPIXEL32 ImagePixel(int r, int g, int b) {
  _VEKZPIXEL32 p{};
  p.r = static_cast<uint8_t>(r);
  p.g = static_cast<uint8_t>(g);
  p.b = static_cast<uint8_t>(b);
  p.a = 255;
  return p;
}

// The changed light of a depth argument (see CalcUnderWaterImage).
int16_t ChangedLight(VekZColorSpectreLight* out, const VekZColorSpectreLight& d65, double depth) {
  // Depth -1 selects illuminant A and -2 a 3000 K black body, matched within a small tolerance
  // because depth is a double. Any other value, negative or not, is handed to SetWater as a depth.
  if (std::fabs(depth + 1.0) <= 1e-10 || std::fabs(depth + 2.0) <= 2e-10) {
    VekZColorSpectreLight light;
    const int16_t status = std::fabs(depth + 1.0) <= 1e-10
                               ? light.SetStandardIlluminant(STANDARD_ILLUMINANT_A, 380.0, 780.0, 5.0)
                               : light.SetBlackBodyRadiation(3000.0, 380.0, 780.0, 5.0);
    if (status != 0) return status;
    // The lamp is scaled to D65's average, so that only the colour of the light changes and not
    // its overall level. With averages of 50 for the lamp and 100 for D65 the factor is 2.
    return VekZColorSpectreBase::Mul(out, light,
                                     VekZColorSpectreBase::Avg(d65) / VekZColorSpectreBase::Avg(light));
  }
  VekZColorSpectreObject water;
  const int16_t status = water.SetWater(depth, true, 380.0, 780.0, 5.0);
  if (status != 0) return status;
  *out = water * d65;
  return 0;
}

// The XYZ-to-linear-sRGB matrix of the sRGB primaries and white, the scale that brings D65's
// largest channel to 255 and the sRGB curve on the scale 255.
struct ChartEncoder {
  VekZMatrix3 M;
  double scale = 1.0;
  VekZCnvPolyLine curve;

  // Must succeed before Encode or Pixel is used, since the matrix, the scale and the curve are all
  // filled here. white65 is the XYZ of the D65 spectrum the charts are computed with.
  int16_t Init(const _VEKZVECTOR3& white65) {
    _VEKZVECTOR2 prims[3], white{};
    VekZColorCIE::GetsRGB(prims, &white);
    _VEKZMATRIX3 m;
    int16_t status = VekZColorCIE::CalcXYZ2vRGBMatrix(&m, prims, white);
    if (status != 0) return status;
    M = m;
    const VekZVector3 w = M.Mul(white65);
    // A white of linear (90, 100, 95) gives 255 / 100 = 2.55, so its green lands on 255 and the
    // other channels stay below it.
    scale = 255.0 / std::max({w.x, w.y, w.z});
    return curve.MakesRGBCurve(256, 255.0);
  }
  uint8_t Encode(double v) const {
    // Rounds to the nearest integer, so 254.5 becomes 255, and then clamps. The comparisons are
    // ordered so that a NaN ends up as 0 instead of reaching the cast.
    const double e = std::floor(curve.Convert(v, 0) + 0.5);
    return static_cast<uint8_t>(e > 255.0 ? 255.0 : (e > 0.0 ? e : 0.0));
  }
  // Expects linear values already multiplied by scale. The callers do that themselves, because
  // they fold their own brightness factor into the same product.
  _VEKZPIXEL32 Pixel(const _VEKZVECTOR3& rgb) const {
    _VEKZPIXEL32 p{};
    p.r = Encode(rgb.x);
    p.g = Encode(rgb.y);
    p.b = Encode(rgb.z);
    p.a = 255;
    return p;
  }
};

// Daylight through depth cm of water with the scatter bump G: W x D65 + depth / 3000 x (W x G) x D65.
int16_t WaterLight(VekZColorSpectreLight* out, const VekZColorSpectreLight& d65, const VekZColorSpectreObject& bump,
                   double depth) {
  VekZColorSpectreObject water;
  int16_t status = water.SetWater(depth, true, 380.0, 780.0, 5.0);
  if (status != 0) return status;
  const VekZColorSpectreLight direct = water * d65;
  VekZColorSpectreLight scattered = (water * bump) * d65;
  // The scatter grows linearly with depth: none at 0 cm, a fifth of the full term at 600 cm and
  // all of it at 3000 cm. The product is written back over its own input.
  status = VekZColorSpectreBase::Mul(&scattered, scattered, depth / 3000.0);
  if (status != 0) return status;
  return VekZColorSpectreBase::Add(out, direct, scattered);
}

}  // namespace

// Gives `first` about N x N x fraction pixels, packed into a near-square block at the top left
// with the leftover pixels on the row below; `second` fills the rest. The rectangle must be square
// and not empty.
int16_t DrawTwoColor(VekZTccb* image, const VekZRect& rect, const _VEKZPIXEL32& first, const _VEKZPIXEL32& second,
                     double fraction) {
  const int64_t N = rect.Width();
  if (N != rect.Height() || N <= 0 || !image) return -1;
  const double A = static_cast<double>(N) * static_cast<double>(N) * fraction;
  // The 1e-10 keeps a root that comes out just under a whole number from losing a row. A negative
  // fraction is taken as 0 here, which gives H = 0.
  const int64_t H = static_cast<int64_t>(std::floor(std::sqrt(std::fmax(A, 0.0)) + 1e-10));
  const int64_t W = H > 0 ? static_cast<int64_t>(std::floor(A / H + 1e-10)) : 0;
  // For N = 10 and fraction 0.5, A is 50, H and W are 7, and R is the one pixel that 49 leaves
  // over. For an area below one pixel H and W are 0, and R alone decides whether a single pixel is
  // drawn.
  const int64_t R = static_cast<int64_t>(std::floor(A - static_cast<double>(H * W) + 0.5));
  // The row buffer is allocated before the access is opened, so running out of memory leaves no
  // access to close.
  std::vector<_VEKZPIXEL32> line;
  try {
    line.resize(static_cast<size_t>(N));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  VekZTccbPixelsIO io;
  int16_t status = io.BeginAccess(image, 1, 1, &rect, 1);
  if (status != 0) return status;
  for (int64_t y = 0; y < N && status == 0; ++y) {
    // Each run is limited to its row.
    const int64_t run = std::min<int64_t>(N, y < H ? W : (y == H ? std::max<int64_t>(R, 0) : 0));
    for (int64_t x = 0; x < N; ++x) line[static_cast<size_t>(x)] = x < run ? first : second;
    status = io.SetPixels(line.data());
  }
  // The last blocks are let go here: writes the store could not keep fail the drawing.
  const int16_t end = io.EndAccess(nullptr);
  // A failure while writing takes precedence over the status of closing, so the caller sees the
  // first cause.
  return status != 0 ? status : end;
}

// Each distinct source colour is turned into a reflectance spectrum that stands for it under D65.
// That spectrum is lit by the changed light and converted back to sRGB by the chosen white-point
// method. The result is cached per colour, so the costly composition runs once for a colour
// however often it occurs.
int16_t VekZColorSpectreBasicFunctions::CalcUnderWaterImage(VekZTccb* destination, VekZTccb* source, double depth,
                                                            _WHITEPOINT_CNV_METHOD method) {
  if (!destination || !source) return -1;
  // One entry per 24-bit colour (blue x 65536 + green x 256 + red); alpha 255 marks it done.
  std::unique_ptr<_VEKZPIXEL32[]> table(new (std::nothrow) _VEKZPIXEL32[size_t{1} << 24]());
  if (!table) return -1;
  const _VEKZRECT rect = source->GetValidRect();
  const int64_t width = VekZRect::Width(rect), height = VekZRect::Height(rect);
  if (width <= 0 || height <= 0) return -1;
  std::vector<_VEKZPIXEL32> line;
  try {
    line.resize(static_cast<size_t>(width));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  VekZColorSpectreLight d65, changed;
  int16_t status = d65.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380.0, 780.0, 5.0);
  if (status == 0) status = ChangedLight(&changed, d65, depth);
  if (status != 0) return status;
  // The conversions give the XYZ of the two lights themselves, which serve as the white points
  // before and after the change.
  const VekZVector3 W65 = d65, Wt = changed;
  VekZTccbPixelsIO in, out;
  status = in.BeginAccess(source, 1, 0, &rect, 1);
  if (status != 0) return status;
  status = out.BeginAccess(destination, 1, 1, &rect, 1);
  if (status != 0) {
    // The source is already open at this point, so it has to be closed before leaving.
    in.EndAccess(nullptr);
    return status;
  }
  for (int64_t y = 0; y < height && status == 0; ++y) {
    status = in.GetPixels(line.data());
    if (status != 0) break;
    for (_VEKZPIXEL32& pixel : line) {
      // Red 1, green 2, blue 3 gives index 3 x 65536 + 2 x 256 + 1 = 197121. The source alpha
      // plays no part in the lookup, and the pixel written has alpha 255.
      _VEKZPIXEL32& entry = table[(size_t{pixel.b} << 16) | (size_t{pixel.g} << 8) | pixel.r];
      if (entry.a != 255) {
        VekZColorSpectreObject object;
        status = CalcSpectreMacbethComposition(&object, d65, VekZColorCIE::sRGB2XYZPixel(pixel, W65), true, nullptr,
                                               true);
        // Leaves only the pixel loop. The check after it then skips the write, so a half-converted
        // row is not stored, and both accesses are still closed below.
        if (status != 0) break;
        const VekZVector3 seen = object * changed;
        _VEKZVECTOR3 adapted{}, xyz{};
        switch (method) {
          case WHITEPOINT_CNV_FULL:
            entry = VekZColorCIE::XYZ2sRGBPixel(seen, Wt);
            break;
          case WHITEPOINT_CNV_LUV:
            // L*u*v* is taken relative to the changed white and read back relative to D65's, so a
            // colour keeps its relation to the white. The changed white itself comes out as the
            // D65 white.
            VekZColorCIE::XYZ2LUV(&adapted, seen, Wt);
            VekZColorCIE::LUV2XYZ(&xyz, adapted, W65);
            entry = VekZColorCIE::XYZ2sRGBPixel(xyz, W65);
            break;
          case WHITEPOINT_CNV_LAB:
            VekZColorCIE::XYZ2LAB(&adapted, seen, Wt);
            VekZColorCIE::LAB2XYZ(&xyz, adapted, W65);
            entry = VekZColorCIE::XYZ2sRGBPixel(xyz, W65);
            break;
          default: {
            const double f = seen.y != 0.0 ? W65.y / seen.y : 0.0;
            entry = VekZColorCIE::XYZ2sRGBPixel(VekZVector3(seen.x * f, seen.y * f, seen.z * f), W65);
            break;
          }
        }
        // Set after the conversion, which assigns the whole entry and could otherwise leave
        // another alpha there.
        entry.a = 255;
      }
      pixel = entry;
    }
    if (status != 0) break;
    status = out.SetPixels(line.data());
  }
  // Only the closing status of the destination counts, because that is where pending writes can
  // fail. The source was only read.
  const int16_t end = out.EndAccess(nullptr);
  in.EndAccess(nullptr);
  return status != 0 ? status : end;
}

// Draws one column of 256 pixels for each patch 0 to 18 and, downwards, one band of 256 rows per
// depth. Both image and text may be null; the text gets its value rows only when adapted is set,
// otherwise just the heading.
int16_t VekZColorSpectreBasicFunctions::MakeColorPatchTccb(VekZTccb* image, VekZStringEx2* text, bool adapted) {
  VekZColorSpectreLight d65;
  int16_t status = d65.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380.0, 780.0, 5.0);
  if (status != 0) return status;
  const VekZVector3 W65 = d65;
  ChartEncoder encoder;
  status = encoder.Init(W65);
  if (status != 0) return status;
  if (text) *text = "PathNo\t水深\t  L'   \t  u'   \t  v'   \n";
  std::vector<_VEKZPIXEL32> line(256, ImagePixel(0, 0, 0));
  for (int32_t i = 0; i <= 18; ++i) {
    VekZColorSpectreObject patch;
    status = patch.SetMacbeth(i, 380.0, 780.0, 5.0);
    if (status != 0) return status;
    VekZTccbPixelsIO io;
    if (image) {
      status = io.BeginAccess(image, 256 * i, 0, 256, 1, 1, 1);
      if (status != 0) return status;
    }
    VekZColorSpectreObject bump;
    bump.SetNormalDistribution(450.0, 50.0, true, 380.0, 780.0, 5.0);
    bump *= 2.25;
    for (int k = 0; kPatchDepths[k] >= 0.0; ++k) {
      const double t = kPatchDepths[k];
      VekZColorSpectreLight Q;
      status = WaterLight(&Q, d65, bump, t);
      // Breaks instead of returning, so that the access opened for this column is closed after the
      // loop.
      if (status != 0) break;
      const VekZVector3 XQ = Q;
      VekZVector3 xyz;
      // Adapted: the patch's L*u*v* under the water light is rebuilt against the D65 white, which
      // takes the cast of the water out. Otherwise the cast stays and only the luminance is
      // scaled, by the factor that would bring the water light to D65's.
      if (adapted) {
        _VEKZVECTOR3 luv{};
        CalcLUV(&luv, patch, Q);
        if (text) text->AppendFormat("%-5d\t%-4.0f\t%7.3f\t%7.3f\t%7.3f\n", static_cast<int>(i), t, luv.x, luv.y, luv.z);
        _VEKZVECTOR3 back{};
        VekZColorCIE::LUV2XYZ(&back, luv, W65);
        xyz = back;
      } else {
        VekZColorSpectreLight seen = patch * Q;
        VekZColorSpectreBase::Mul(&seen, seen, W65.y / XQ.y);
        xyz = seen;
      }
      // Puts back a softened darkening with depth, since both branches above have removed the loss
      // of light. A light with a tenth of D65's luminance gives 0.1^0.2, about 0.63, and one with
      // a hundredth about 0.40.
      const double h = std::pow(XQ.y / W65.y, 0.2);
      const VekZVector3 rgb = encoder.M.Mul(xyz);
      const double f = encoder.scale * h;
      const _VEKZPIXEL32 colour = encoder.Pixel(VekZVector3(rgb.x * f, rgb.y * f, rgb.z * f));
      std::fill(line.begin(), line.end(), colour);
      // Without an image the loop still has to go through the depths, because the text rows are
      // produced in it.
      if (!image) continue;
      for (int y = 0; y < 256 && status == 0; ++y) status = io.SetPixels(line.data());
      if (status != 0) break;
    }
    if (image) {
      const int16_t end = io.EndAccess(nullptr);
      if (status == 0) status = end;
    }
    if (status != 0) return status;
  }
  return status;
}

// Draws six columns of 100 pixels with rising scatter, each with 301 rows from 0 to 3000 cm in
// steps of 10 cm. The left half shows the light as it darkens, the right half the same hue at a
// prescribed brightness.
int16_t VekZColorSpectreBasicFunctions::MakeWaterColorTccb(VekZTccb* image) {
  if (!image) return -1;
  VekZColorSpectreLight d65;
  int16_t status = d65.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380.0, 780.0, 5.0);
  if (status != 0) return status;
  const VekZVector3 W65 = d65;
  ChartEncoder encoder;
  status = encoder.Init(W65);
  if (status != 0) return status;
  std::vector<_VEKZPIXEL32> line(100, ImagePixel(0, 0, 0));
  for (int column = 0; column < 6; ++column) {
    // The strength runs from 0 to 3.0 and is squared below, so the bump is multiplied by 0, 0.36,
    // 1.44, 3.24, 5.76 and 9.
    const double strength = 0.6 * column;
    VekZTccbPixelsIO io;
    status = io.BeginAccess(image, 100 * column, 0, 100, 1, 1, 1);
    if (status != 0) return status;
    VekZColorSpectreObject bump;
    bump.SetNormalDistribution(450.0, 50.0, true, 380.0, 780.0, 5.0);
    bump *= strength * strength;
    for (int row = 0; row <= 300; ++row) {
      const double t = 10.0 * row;
      VekZColorSpectreLight Q;
      status = WaterLight(&Q, d65, bump, t);
      if (status != 0) break;
      const VekZVector3 m = encoder.M.Mul(static_cast<VekZVector3>(Q));
      const VekZVector3 rgb(m.x * encoder.scale, m.y * encoder.scale, m.z * encoder.scale);
      const double largest = std::max({rgb.x, rgb.y, rgb.z});
      // Sets the largest linear channel to a ramp from 255 at the surface to 31 at 3000 cm; at
      // 1500 cm it is 112 + 31 = 143. A light whose largest channel is 0 gives black instead of a
      // division by zero.
      const double g = largest != 0.0 ? ((3000.0 - t) / 3000.0 * 224.0 + 31.0) / largest : 0.0;
      const _VEKZPIXEL32 left = encoder.Pixel(rgb);
      const _VEKZPIXEL32 right = encoder.Pixel(VekZVector3(rgb.x * g, rgb.y * g, rgb.z * g));
      for (int x = 0; x < 100; ++x) line[x] = x < 50 ? left : right;
      status = io.SetPixels(line.data());
      if (status != 0) break;
    }
    const int16_t end = io.EndAccess(nullptr);
    if (status == 0) status = end;
    if (status != 0) return status;
  }
  return status;
}

namespace {

// Encodes normalised linear sRGB through the sRGB curve on the scale 1 (x 255, truncated,
// clamped) for the colour-pair searches.
struct PairEncoder {
  VekZCnvPolyLine curve;
  PairEncoder() { curve.MakesRGBCurve(256, 1.0); }
  uint8_t Byte(double v) const {
    // Truncates where ChartEncoder rounds: a curve value of 0.5 gives 127.5 and is stored as 127,
    // and only values from 1 upwards reach 255.
    const double e = curve.Convert(v, 0) * 255.0;
    return static_cast<uint8_t>(e >= 255.0 ? 255.0 : (e > 0.0 ? e : 0.0));
  }
  _VEKZPIXEL32 Pixel(const _VEKZVECTOR3& rgb) const {
    _VEKZPIXEL32 p{};
    p.r = Byte(rgb.x);
    p.g = Byte(rgb.y);
    p.b = Byte(rgb.z);
    p.a = 255;
    return p;
  }
};

// Linear sRGB of an XYZ, each channel divided by the reference white's.
struct Normaliser {
  // Must stay declared before white: members are initialised in this order, and white is computed
  // with toRGB.
  VekZMatrix3 toRGB;
  VekZVector3 white;
  Normaliser(const _VEKZVECTOR3& reference) : toRGB(VekZColorCIE::GetXYZ2sRGB()), white(toRGB.Mul(reference)) {}
  VekZVector3 Linear(const _VEKZVECTOR3& xyz) const { return toRGB.Mul(xyz); }
  // The reference maps to (1, 1, 1), so a channel above 1 is brighter than the reference there.
  // All three channels of the reference must be nonzero.
  VekZVector3 Normalised(const _VEKZVECTOR3& xyz) const {
    const VekZVector3 l = toRGB.Mul(xyz);
    return VekZVector3(l.x / white.x, l.y / white.y, l.z / white.z);
  }
};

// Strict, with no tolerance: even a tiny negative channel puts the colour outside the sRGB gamut
// and drops the candidate.
bool AnyNegative(const _VEKZVECTOR3& v) { return v.x < 0.0 || v.y < 0.0 || v.z < 0.0; }

// Every channel in [0, 1], each bound widened by |value| x 1e-10.
bool InUnitCube(const _VEKZVECTOR3& v) {
  for (double c : {v.x, v.y, v.z}) {
    // The tolerance scales with the value: 1.00000000005 still passes, while a negative channel
    // fails, its tolerance being smaller than its own size.
    const double tol = std::fabs(c) * 1e-10;
    if (c < -tol || c > 1.0 + tol) return false;
  }
  return true;
}

// Squared distance, so callers compare it with squared limits such as b * b and take the root only
// for printing.
double PairDistance2(const _VEKZVECTOR3& a, const _VEKZVECTOR3& b) {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// The white sets the adaptation. Colours under the changed light are passed with that light's own
// white, so distances there compare the colours as seen by an eye adapted to it.
VekZVector3 Luv(const _VEKZVECTOR3& xyz, const _VEKZVECTOR3& white) {
  _VEKZVECTOR3 luv{};
  VekZColorCIE::XYZ2LUV(&luv, xyz, white);
  return luv;
}

// Uses the same composition settings as CalcUnderWaterImage.
int16_t ComposeUnderD65(VekZColorSpectreObject* out, const VekZColorSpectreLight& d65, const _VEKZVECTOR3& xyz) {
  return VekZColorSpectreBasicFunctions::CalcSpectreMacbethComposition(out, d65, xyz, true, nullptr, true);
}

// Writes a line `rows` times; closes the access and returns the status on a failure.
int16_t WriteBand(VekZTccbPixelsIO* io, const std::vector<_VEKZPIXEL32>& line, int rows) {
  for (int y = 0; y < rows; ++y) {
    const int16_t status = io->SetPixels(line.data());
    if (status != 0) {
      io->EndAccess(nullptr);
      return status;
    }
  }
  return 0;
}

}  // namespace

// Looks for pairs of colours that lie closer than b in L*u*v* at the surface but further apart
// than a under water. Each pair found becomes a band of 128 rows, one colour in each half. With a
// null image the search runs without output.
int16_t VekZColorSpectreBasicFunctions::CalcDifferentColorsOnWater(VekZTccb* image, double depth, double a, double b) {
  VekZColorSpectreLight d65;
  int16_t status = d65.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380.0, 780.0, 5.0);
  if (status != 0) return status;
  const VekZVector3 W65 = d65;
  VekZColorSpectreObject water;
  status = water.SetWater(depth, true, 380.0, 780.0, 5.0);
  if (status != 0) return status;
  const VekZColorSpectreLight U = water * d65;
  const VekZVector3 Wu = U;
  const Normaliser norm(W65);
  const PairEncoder encoder;
  std::vector<_VEKZPIXEL32> line(256, ImagePixel(0, 0, 0));
  VekZTccbPixelsIO io;
  if (image) {
    status = io.BeginAccess(image, 0, 0, 256, 1, 1, 1);
    if (status != 0) return status;
  }
  // The candidate grid of a base colour needs a step that advances.
  const double step = 2.0 * b / 10.0;
  for (int iv = 1; iv <= 120; ++iv) {
    for (int iu = 1; iu <= 120; ++iu) {
      const double v = 0.005 * iv, u = 0.005 * iu;
      _VEKZVECTOR3 xyz1{};
      // Base colours are tried at the luminance of the D65 white, over a u'v' grid from 0.005 to
      // 0.6 in steps of 0.005.
      VekZColorCIE::uvY2XYZ1976(&xyz1, _VEKZVECTOR3{u, v, W65.y});
      if (AnyNegative(norm.Linear(xyz1))) continue;
      VekZColorSpectreObject O1;
      ComposeUnderD65(&O1, d65, xyz1);
      // The tests from here on use the XYZ that the composed spectrum really gives and not the
      // requested one, because it is the spectrum that is put under the water light.
      const VekZVector3 X1 = O1 * d65;
      if (!InUnitCube(norm.Normalised(X1))) continue;
      const VekZVector3 luv1 = Luv(X1, W65);
      const VekZVector3 luv1u = Luv(static_cast<VekZVector3>(O1 * U), Wu);
      // Skips all candidates when b is zero, negative or NaN.
      if (!(step > 0.0)) continue;
      for (int jv = 0; jv <= 10; ++jv) {
        for (int ju = 0; ju <= 10; ++ju) {
          // In these vectors x is L*, y is u* and z is v*. The candidate keeps the lightness of
          // the base colour and differs in u* and v* only.
          const double vs = luv1.z - b + step * jv, us = luv1.y - b + step * ju;
          _VEKZVECTOR3 xyz2{};
          if (VekZColorCIE::LUV2XYZ(&xyz2, _VEKZVECTOR3{luv1.x, us, vs}, W65) != 0) continue;
          if (AnyNegative(norm.Linear(xyz2))) continue;
          VekZColorSpectreObject O2;
          ComposeUnderD65(&O2, d65, xyz2);
          const VekZVector3 X2 = O2 * d65;
          if (!InUnitCube(norm.Normalised(X2))) continue;
          // The grid is a square but the limit is a circle: with b = 5 the corner offset (5, 5) is
          // about 7.07 away and is dropped.
          if (!(PairDistance2(luv1, Luv(X2, W65)) < b * b)) continue;
          if (!(PairDistance2(luv1u, Luv(static_cast<VekZVector3>(O2 * U), Wu)) > a * a)) continue;
          if (!image) continue;
          const _VEKZPIXEL32 c1 = encoder.Pixel(norm.Normalised(X1)), c2 = encoder.Pixel(norm.Normalised(X2));
          for (int x = 0; x < 256; ++x) line[x] = x < 128 ? c1 : c2;
          status = WriteBand(&io, line, 128);
          if (status != 0) return status;
        }
      }
    }
  }
  // The last blocks are let go here: writes the store could not keep fail the image.
  if (image) return io.EndAccess(nullptr);
  return 0;
}

// For each base colour of a coarse u'v' grid two partners are sought: a near pair that differs at
// the surface but almost matches under the changed light, and a far pair that is close in u*v* at
// the surface but separates there. Only a base colour with both yields a band. The special depths
// of ChangedLight apply here too.
int16_t VekZColorSpectreBasicFunctions::CalcMatchingColorsOnWater(VekZTccb* image, double depth, double a, double b,
                                                                  bool verbose) {
  VekZColorSpectreLight d65, T;
  int16_t status = d65.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380.0, 780.0, 5.0);
  if (status == 0) status = ChangedLight(&T, d65, depth);
  if (status != 0) return status;
  const VekZVector3 W65 = d65, Wt = T;
  VekZColorSpectreObject whitePatch;
  whitePatch.SetMacbeth(18, 380.0, 780.0, 5.0);
  const VekZVector3 Wp = whitePatch * d65;
  const VekZVector3 luvT = Luv(Wt, W65);
  // Two scales are in use: norm sets patch 18 under D65 to 1, norm65 the D65 light itself.
  const Normaliser norm(Wp), norm65(W65);
  const PairEncoder encoder;
  std::vector<_VEKZPIXEL32> line(640, ImagePixel(0, 0, 0));
  if (verbose) std::printf("Depth=%4.0f Light(L*u*v*)=(%5.1f, %5.1f, %5.1f)\n", depth, luvT.x, luvT.y, luvT.z);
  VekZTccbPixelsIO io;
  if (image) {
    status = io.BeginAccess(image, 0, 0, 640, 1, 1, 1);
    if (status != 0) return status;
  }
  // Both hold squared u*v* distances for the progress output. Until a smaller value turns up, the
  // minimum prints as the root of 1000, about 31.62.
  double smallestUW = 1000.0, largestAir = 0.0;

  // The brightest colour of the chromaticity of xyzAt(k) whose normalised sRGB fits in 1.
  struct Fit {
    VekZColorSpectreObject object;
    VekZVector3 xyz;
  };
  // k starts at 20 and shrinks by 5 % per attempt, down to about 0.1 after 104 attempts. The first
  // colour that fits is therefore the brightest one on this ladder. A negative channel ends the
  // search at once instead of trying a smaller k.
  const auto brightest = [&](auto xyzAt, Fit* out) {
    double k = 20.0;
    for (int attempt = 0; attempt < 104; ++attempt, k *= 0.95) {
      _VEKZVECTOR3 xyz{};
      if (!xyzAt(k, &xyz) || AnyNegative(norm.Linear(xyz))) return false;
      ComposeUnderD65(&out->object, d65, xyz);
      out->xyz = out->object * d65;
      if (AnyNegative(norm.Linear(out->xyz))) return false;
      const VekZVector3 n = norm.Normalised(out->xyz);
      if (n.x <= 1.0 && n.y <= 1.0 && n.z <= 1.0) return true;
    }
    return false;
  };

  for (double v = 0.005; v <= 0.6; v += 0.05) {
    if (verbose) {
      std::printf("Progress in %3.0f%%  minΔuv(UW)=%.2f maxΔuv(D65)=%.2f\n", (v - 0.005) * 100.0 / 0.595,
                  std::sqrt(smallestUW), std::sqrt(largestAir));
      std::fflush(stdout);
    }
    for (double u = 0.005; u <= 0.6; u += 0.05) {
      Fit C0;
      if (!brightest(
              [&](double k, _VEKZVECTOR3* xyz) {
                VekZColorCIE::uvY2XYZ1976(xyz, _VEKZVECTOR3{u, v, k * W65.y});
                return true;
              },
              &C0))
        continue;
      const VekZVector3 luv0 = Luv(C0.xyz, W65);
      const VekZVector3 luv0t = Luv(static_cast<VekZVector3>(C0.object * T), Wt);
      bool haveNear = false, haveFar = false;
      double nearRatio = 0.0, farRatio = 0.0, nearD = 0.0, nearBest = 0.0, farZ = 0.0, farDt = 0.0;
      VekZVector3 nearA, nearB, farC, farD;
      for (double f = -3.0 * b; f <= 3.0 * b; f += 4.0) {
        for (double g = -3.0 * b; g <= 3.0 * b; g += 4.0) {
          // Leaves out offsets closer than b / 2 to the base colour. For b = 10 the offset (2, 2)
          // is skipped and (2, 6) is kept.
          if (b * b > 4.0 * (g * g + f * f)) continue;
          Fit C1;
          if (!brightest(
                  [&](double k, _VEKZVECTOR3* xyz) {
                    // k scales L* alone while the u* and v* offsets stay fixed, unlike for the
                    // base colour, where it scales the luminance Y.
                    return VekZColorCIE::LUV2XYZ(xyz, _VEKZVECTOR3{k * luv0.x, luv0.y + g, luv0.z + f}, W65) == 0;
                  },
                  &C1))
            continue;
          const VekZVector3 luv1 = Luv(C1.xyz, W65);
          const double e = (luv0.y - luv1.y) * (luv0.y - luv1.y) + (luv0.z - luv1.z) * (luv0.z - luv1.z);
          largestAir = std::fmax(largestAir, e);
          if (4.0 * e > b * b) {
            const VekZVector3 luv1t = Luv(static_cast<VekZVector3>(C1.object * T), Wt);
            const double w = (luv0t.y - luv1t.y) * (luv0t.y - luv1t.y) + (luv0t.z - luv1t.z) * (luv0t.z - luv1t.z);
            // Practically identical colours are kept out of the minimum, which they would pin to
            // zero.
            if (std::fabs(w) > 1e-10) smallestUW = std::fmin(smallestUW, w);
            // A cheap preselection before the long darkening loop: the u*v* distance under the
            // changed light must be below 2a. Lightness is ignored here because the loop adjusts
            // it.
            if (w < 4.0 * a * a) {
              // A: the darker of the two under T; B the other, darkened to match A there.
              const bool c1IsA = !(luv1t.x > luv0t.x);
              const Fit& A = c1IsA ? C1 : C0;
              const Fit& B = c1IsA ? C0 : C1;
              const VekZVector3 luvA = Luv(A.xyz, W65), luvAt = c1IsA ? luv1t : luv0t;
              VekZVector3 luvB = Luv(B.xyz, W65);
              VekZVector3 rgbB = norm.Normalised(B.xyz);
              double best = 1e10;
              if (luvB.x > 0.0) {
                const double by = luvB.x / 1000.0;
                // The start colour is kept apart because luvB is overwritten with the best match
                // while the loop still steps down from the start.
                const VekZVector3 luvB0 = luvB;
                for (double L = luvB0.x; L > 0.0; L -= by) {
                  _VEKZVECTOR3 xyz{};
                  VekZColorCIE::LUV2XYZ(&xyz, _VEKZVECTOR3{L, luvB0.y, luvB0.z}, W65);
                  VekZColorSpectreObject O3;
                  ComposeUnderD65(&O3, d65, xyz);
                  const VekZVector3 X3 = O3 * d65;
                  const VekZVector3 n3 = norm65.Normalised(X3);
                  if (!InUnitCube(n3)) break;
                  const VekZVector3 luv3 = Luv(X3, W65);
                  // Now the full distance including lightness, so the loop finds the L* at which B
                  // comes closest to A under the changed light.
                  const double d = PairDistance2(luvAt, Luv(static_cast<VekZVector3>(O3 * T), Wt));
                  if (d < best) {
                    best = d;
                    luvB = luv3;
                    rgbB = n3;
                  }
                }
              }
              const double D = PairDistance2(luvA, luvB);
              // Both limits are checked again on the darkened partner. Among the offsets the pair
              // with the largest ratio of squared distances, surface to changed light, is kept.
              if (best < a * a && D > b * b && D / best > nearRatio) {
                haveNear = true;
                nearA = norm.Normalised(A.xyz);
                nearB = rgbB;
                nearD = D;
                nearBest = best;
                nearRatio = D / best;
              }
            }
          }
          // Far candidate: one try of the brightest fit at L0 + a.
          _VEKZVECTOR3 xyz2{};
          if (VekZColorCIE::LUV2XYZ(&xyz2, _VEKZVECTOR3{luv0.x + a, luv0.y + g, luv0.z + f}, W65) != 0) continue;
          if (AnyNegative(norm.Linear(xyz2))) continue;
          VekZColorSpectreObject O2;
          ComposeUnderD65(&O2, d65, xyz2);
          const VekZVector3 X2 = O2 * d65;
          if (AnyNegative(norm.Linear(X2))) continue;
          const VekZVector3 n2 = norm.Normalised(X2);
          if (n2.x > 1.0 || n2.y > 1.0 || n2.z > 1.0) continue;
          const VekZVector3 luv2 = Luv(X2, W65);
          const double z = (luv0.y - luv2.y) * (luv0.y - luv2.y) + (luv0.z - luv2.z) * (luv0.z - luv2.z);
          if (z < 4.0 * a * a) {
            const VekZVector3 luv2t = Luv(static_cast<VekZVector3>(O2 * T), Wt);
            const double Dt = PairDistance2(luv0t, luv2t);
            // The partner was asked to be lighter than the base by a at the surface, yet must be
            // darker than it under the changed light. z > 0 also protects the division. For a = 5
            // this needs Dt above 20 and, from the test before, z below 100.
            if (luv0t.x > luv2t.x && Dt > 0.8 * a * a && z > 0.0 && Dt / z > farRatio) {
              haveFar = true;
              farC = norm.Normalised(C0.xyz);
              farD = n2;
              farZ = z;
              farDt = Dt;
              farRatio = Dt / z;
            }
          }
        }
      }
      if (!haveNear || !haveFar) continue;
      // Fifth colour, A + B - D in linear values: channels 0.6, 0.5 and 0.3 give 0.8. The sum can
      // leave 0 to 1, and the encoder clamps it.
      const VekZVector3 E(nearA.x + nearB.x - farD.x, nearA.y + nearB.y - farD.y, nearA.z + nearB.z - farD.z);
      const _VEKZPIXEL32 pa = encoder.Pixel(nearA), pb = encoder.Pixel(nearB), pc = encoder.Pixel(farC),
                         pd = encoder.Pixel(farD), pe = encoder.Pixel(E);
      if (verbose) {
        std::printf("Near ΔLuv(D65)=%5.2f ΔLuv(UW)=%5.2f ΔLuv(D65)/ΔLuv(UW)=%5.2f ΔL*ΔLuv(D65)/ΔLuv(UW)=%5.0f\n",
                    std::sqrt(nearD), std::sqrt(nearBest), std::sqrt(nearRatio), std::sqrt(nearRatio));
        std::printf("\tsRGB:(%3d, %3d, %3d)-(%3d, %3d, %3d)\n", pa.r, pa.g, pa.b, pb.r, pb.g, pb.b);
        std::printf("Far ΔLuv(D65)=%5.2f ΔLuv(UW)=%5.2f Δuv(UW)/Δuv(D65)=%5.2f\n", std::sqrt(farZ), std::sqrt(farDt),
                    std::sqrt(farRatio));
        std::printf("\tsRGB:(%3d, %3d, %3d)-(%3d, %3d, %3d)\n", pc.r, pc.g, pc.b, pd.r, pd.g, pd.b);
        std::fflush(stdout);
      }
      if (!image) continue;
      // Five stripes of 128 pixels: the near pair, the far pair and the combined colour.
      for (int x = 0; x < 640; ++x) line[x] = x < 128 ? pa : x < 256 ? pb : x < 384 ? pc : x < 512 ? pd : pe;
      status = WriteBand(&io, line, 128);
      if (status != 0) return status;
    }
  }
  if (image) return io.EndAccess(nullptr);
  return 0;
}
