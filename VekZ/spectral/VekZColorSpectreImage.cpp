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
  if (std::fabs(depth + 1.0) <= 1e-10 || std::fabs(depth + 2.0) <= 2e-10) {
    VekZColorSpectreLight light;
    const int16_t status = std::fabs(depth + 1.0) <= 1e-10
                               ? light.SetStandardIlluminant(STANDARD_ILLUMINANT_A, 380.0, 780.0, 5.0)
                               : light.SetBlackBodyRadiation(3000.0, 380.0, 780.0, 5.0);
    if (status != 0) return status;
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

  int16_t Init(const _VEKZVECTOR3& white65) {
    _VEKZVECTOR2 prims[3], white{};
    VekZColorCIE::GetsRGB(prims, &white);
    _VEKZMATRIX3 m;
    int16_t status = VekZColorCIE::CalcXYZ2vRGBMatrix(&m, prims, white);
    if (status != 0) return status;
    M = m;
    const VekZVector3 w = M.Mul(white65);
    scale = 255.0 / std::max({w.x, w.y, w.z});
    return curve.MakesRGBCurve(256, 255.0);
  }
  uint8_t Encode(double v) const {
    const double e = std::floor(curve.Convert(v, 0) + 0.5);
    return static_cast<uint8_t>(e > 255.0 ? 255.0 : (e > 0.0 ? e : 0.0));
  }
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
  status = VekZColorSpectreBase::Mul(&scattered, scattered, depth / 3000.0);
  if (status != 0) return status;
  return VekZColorSpectreBase::Add(out, direct, scattered);
}

}  // namespace

int16_t DrawTwoColor(VekZTccb* image, const VekZRect& rect, const _VEKZPIXEL32& first, const _VEKZPIXEL32& second,
                     double fraction) {
  const int64_t N = rect.Width();
  if (N != rect.Height() || N <= 0 || !image) return -1;
  const double A = static_cast<double>(N) * static_cast<double>(N) * fraction;
  const int64_t H = static_cast<int64_t>(std::floor(std::sqrt(std::fmax(A, 0.0)) + 1e-10));
  const int64_t W = H > 0 ? static_cast<int64_t>(std::floor(A / H + 1e-10)) : 0;
  const int64_t R = static_cast<int64_t>(std::floor(A - static_cast<double>(H * W) + 0.5));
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
  io.EndAccess(nullptr);
  return status;
}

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
  const VekZVector3 W65 = d65, Wt = changed;
  VekZTccbPixelsIO in, out;
  status = in.BeginAccess(source, 1, 0, &rect, 1);
  if (status != 0) return status;
  status = out.BeginAccess(destination, 1, 1, &rect, 1);
  if (status != 0) {
    in.EndAccess(nullptr);
    return status;
  }
  for (int64_t y = 0; y < height && status == 0; ++y) {
    status = in.GetPixels(line.data());
    if (status != 0) break;
    for (_VEKZPIXEL32& pixel : line) {
      _VEKZPIXEL32& entry = table[(size_t{pixel.b} << 16) | (size_t{pixel.g} << 8) | pixel.r];
      if (entry.a != 255) {
        VekZColorSpectreObject object;
        status = CalcSpectreMacbethComposition(&object, d65, VekZColorCIE::sRGB2XYZPixel(pixel, W65), true, nullptr,
                                               true);
        if (status != 0) break;
        const VekZVector3 seen = object * changed;
        _VEKZVECTOR3 adapted{}, xyz{};
        switch (method) {
          case WHITEPOINT_CNV_FULL:
            entry = VekZColorCIE::XYZ2sRGBPixel(seen, Wt);
            break;
          case WHITEPOINT_CNV_LUV:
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
        entry.a = 255;
      }
      pixel = entry;
    }
    if (status != 0) break;
    status = out.SetPixels(line.data());
  }
  out.EndAccess(nullptr);
  in.EndAccess(nullptr);
  return status;
}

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
      if (status != 0) break;
      const VekZVector3 XQ = Q;
      VekZVector3 xyz;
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
      const double h = std::pow(XQ.y / W65.y, 0.2);
      const VekZVector3 rgb = encoder.M.Mul(xyz);
      const double f = encoder.scale * h;
      const _VEKZPIXEL32 colour = encoder.Pixel(VekZVector3(rgb.x * f, rgb.y * f, rgb.z * f));
      std::fill(line.begin(), line.end(), colour);
      if (!image) continue;
      for (int y = 0; y < 256 && status == 0; ++y) status = io.SetPixels(line.data());
      if (status != 0) break;
    }
    if (image) io.EndAccess(nullptr);
  }
  return status;
}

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
      const double g = largest != 0.0 ? ((3000.0 - t) / 3000.0 * 224.0 + 31.0) / largest : 0.0;
      const _VEKZPIXEL32 left = encoder.Pixel(rgb);
      const _VEKZPIXEL32 right = encoder.Pixel(VekZVector3(rgb.x * g, rgb.y * g, rgb.z * g));
      for (int x = 0; x < 100; ++x) line[x] = x < 50 ? left : right;
      status = io.SetPixels(line.data());
      if (status != 0) break;
    }
    io.EndAccess(nullptr);
  }
  return status;
}
