/*
 * Converts colours between XYZ, xy and uv chromaticities, Lab, Luv and RGB, and builds the
 * matrices that link RGB spaces to XYZ and to each other. An RGB space is just three primaries and
 * a white: inverting the matrix of the primaries and applying it to the white gives the weight of
 * each primary, and the matrix builders and the xy/rgb conversions rest on that step. Larger
 * conversions chain the small ones, and in functions that return a status a non-zero result from
 * an inner step is passed up as it is. The cached matrices are the only state that changes, each
 * built on first request.
 */
#include "VekZColorCIE.h"

#include <cmath>

#include "VekZMath.h"
#include "VekZSemaphore.h"

// Indexed directly by the _STANDARD_ILLUMINANT values, so the order of the entries must match that
// enum.
const _VEKZVECTOR2 VekZColorCIE::m_StandardIlluminantTbl[7] = {
    {0.4476, 0.4074}, {0.3484, 0.3516}, {0.3101, 0.3163}, {0.3457, 0.3586},
    {0.3324, 0.3474}, {0.3128, 0.3292}, {0.2990, 0.3149}};
const _VEKZVECTOR2 VekZColorCIE::m_V3sRGB[3] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
// Differs in the fourth decimal from the table's D65 entry (0.3128, 0.3292), so swapping one for
// the other shifts every matrix built from it.
const _VEKZVECTOR2 VekZColorCIE::m_WPsRGB = {0.3127, 0.329};
const _VEKZVECTOR2 VekZColorCIE::m_V3adobeRGB[3] = {{0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}};
const _VEKZVECTOR2 VekZColorCIE::m_WPadobeRGB = {0.3127, 0.329};
const _VEKZVECTOR2 VekZColorCIE::m_V3VEKRGB[3] = {{0.71, 0.28}, {0.07, 0.92}, {0.12, 0.01}};
const _VEKZVECTOR2 VekZColorCIE::m_WPVEKRGB = {0.3127, 0.329};

namespace {

// These constants depend on one another: kSlope is kKappa / 116, kOffset is 16 / 116, kLBreak is
// kKappa * kEps (about 7.9996) and kFBreak is kSlope * kEps + kOffset (about 0.2069). Changing one
// alone would make a conversion and its inverse change branch at different points.
constexpr double kEps = 0.008856;
constexpr double kKappa = 903.296295513077;
constexpr double kSlope = 7.78703703028514;
constexpr double kOffset = 0.13793103448275862;
constexpr double kInv116 = 0.008620689655172407;
constexpr double kLBreak = 7.9995919930638095;
constexpr double kFBreak = 0.2068930344229638;


// The third coordinate is implied, as x + y + z = 1; (0.64, 0.33) becomes (0.64, 0.33, 0.03).
_VEKZVECTOR3 Chroma(const _VEKZVECTOR2& xy) { return {xy.x, xy.y, 1 - xy.x - xy.y}; }

// The matrix whose columns are the primaries' chromaticity vectors.
VekZMatrix3 Primaries(const _VEKZVECTOR2 prims[3]) {
  return VekZMatrix3(Chroma(prims[0]), Chroma(prims[1]), Chroma(prims[2]));
}


// A matrix computed once per process under its own spin lock.
template <class F>
_VEKZMATRIX3 Cached(_VEKZMATRIX3& m, bool& done, VekZSemaphore& lock, F compute) {
  // Held until the return value has been copied from m, so no caller can read a matrix that is
  // half written.
  VekZStBlock<VekZSemaphore> guard(lock);
  if (!done) {
    // Computed into a local, so a failing compute leaves m at its initial value. done is set
    // either way, which means compute runs once and is not retried.
    _VEKZMATRIX3 r = VekZMatrix3::m_zero;
    if (compute(&r) == 0) m = r;
    done = true;
  }
  return m;
}

}  // namespace

int16_t VekZColorCIE::GetxyStandardIlluminant(_VEKZVECTOR2* xy, int32_t illuminant) {
  if (!xy || illuminant < 0 || illuminant > 6) return -1;
  *xy = m_StandardIlluminantTbl[illuminant];
  return 0;
}

int32_t VekZColorCIE::StandardIlluminantOfLightSource(int32_t lightSource) {
  switch (lightSource) {
    case 3:
    case 17:
      return STANDARD_ILLUMINANT_A;
    case 18:
      return STANDARD_ILLUMINANT_B;
    case 19:
      return STANDARD_ILLUMINANT_C;
    case 20:
      return STANDARD_ILLUMINANT_D55;
    case 22:
      return STANDARD_ILLUMINANT_D75;
    default:
      return STANDARD_ILLUMINANT_D65;
  }
}

// white may be null when just the primaries are wanted; prims must have room for three entries.
static void CopySpace(_VEKZVECTOR2 prims[3], _VEKZVECTOR2* white, const _VEKZVECTOR2 p[3], const _VEKZVECTOR2& w) {
  for (int i = 0; i < 3; ++i) prims[i] = p[i];
  if (white) *white = w;
}
void VekZColorCIE::GetsRGB(_VEKZVECTOR2 prims[3], _VEKZVECTOR2* white) { CopySpace(prims, white, m_V3sRGB, m_WPsRGB); }
void VekZColorCIE::GetadobeRGB(_VEKZVECTOR2 prims[3], _VEKZVECTOR2* white) {
  CopySpace(prims, white, m_V3adobeRGB, m_WPadobeRGB);
}
void VekZColorCIE::GetVEKRGB(_VEKZVECTOR2 prims[3], _VEKZVECTOR2* white) {
  CopySpace(prims, white, m_V3VEKRGB, m_WPVEKRGB);
}

int16_t VekZColorCIE::XYZ2xy(_VEKZVECTOR2* xy, const _VEKZVECTOR3& XYZ) {
  // For a zero sum (black) the point (1/3, 1/3) stands in, which avoids the division and keeps y
  // non-zero, so xyY2XYZ can turn the result of XYZ2xyY back into black.
  const double s = XYZ.x + XYZ.y + XYZ.z;
  *xy = VekZMath::IsZero(s) ? _VEKZVECTOR2{1.0 / 3, 1.0 / 3} : _VEKZVECTOR2{XYZ.x / s, XYZ.y / s};
  return 0;
}

int16_t VekZColorCIE::XYZ2xyY(_VEKZVECTOR3* xyY, const _VEKZVECTOR3& XYZ) {
  _VEKZVECTOR2 xy;
  XYZ2xy(&xy, XYZ);
  *xyY = {xy.x, xy.y, XYZ.y};
  return 0;
}

int16_t VekZColorCIE::xyY2XYZ(_VEKZVECTOR3* XYZ, const _VEKZVECTOR3& xyY) {
  // y is a divisor, so y = 0 is accepted just with a luminance (the z member) of 0, which gives
  // black. Otherwise (0.3127, 0.329, 1) gives about (0.9505, 1, 1.0891).
  if (VekZMath::IsZero(xyY.y)) {
    if (!VekZMath::IsZero(xyY.z)) return -1;
    *XYZ = {0, 0, 0};
    return 0;
  }
  *XYZ = {xyY.z * xyY.x / xyY.y, xyY.z, xyY.z * (1 - xyY.x - xyY.y) / xyY.y};
  return 0;
}

// CIE 1960 coordinates. For (0.3127, 0.329) d is 6.3226 and the result about (0.1978, 0.3122);
// xy2uv1976 has the same u, but a v 1.5 times as large, so each form needs its own inverse.
int16_t VekZColorCIE::xy2uv(_VEKZVECTOR2* uv, const _VEKZVECTOR2& xy) {
  const double d = -2 * xy.x + 12 * xy.y + 3;
  if (VekZMath::IsZero(d)) return -1;
  *uv = {4 * xy.x / d, 6 * xy.y / d};
  return 0;
}

int16_t VekZColorCIE::uv2xy(_VEKZVECTOR2* xy, const _VEKZVECTOR2& uv) {
  const double d = uv.x - 4 * uv.y + 2;
  if (VekZMath::IsZero(d)) return -1;
  *xy = {1.5 * uv.x / d, uv.y / d};
  return 0;
}

int16_t VekZColorCIE::xy2uv1976(_VEKZVECTOR2* uv, const _VEKZVECTOR2& xy) {
  const double d = -2 * xy.x + 12 * xy.y + 3;
  if (VekZMath::IsZero(d)) return -1;
  *uv = {4 * xy.x / d, 9 * xy.y / d};
  return 0;
}

// The usual 9u / (6u - 16v + 12) and 4v / (6u - 16v + 12) with numerator and denominator halved.
int16_t VekZColorCIE::uv2xy1976(_VEKZVECTOR2* xy, const _VEKZVECTOR2& uv) {
  const double d = 3 * uv.x - 8 * uv.y + 6;
  if (VekZMath::IsZero(d)) return -1;
  *xy = {4.5 * uv.x / d, 2 * uv.y / d};
  return 0;
}

int16_t VekZColorCIE::XYZ2uvY1976(_VEKZVECTOR3* uvY, const _VEKZVECTOR3& XYZ) {
  _VEKZVECTOR2 xy, uv;
  XYZ2xy(&xy, XYZ);
  const int16_t status = xy2uv1976(&uv, xy);
  if (status != 0) return status;
  *uvY = {uv.x, uv.y, XYZ.y};
  return 0;
}

int16_t VekZColorCIE::uvY2XYZ1976(_VEKZVECTOR3* XYZ, const _VEKZVECTOR3& uvY) {
  _VEKZVECTOR2 xy;
  const int16_t status = uv2xy1976(&xy, {uvY.x, uvY.y});
  if (status != 0) return status;
  return xyY2XYZ(XYZ, {xy.x, xy.y, uvY.z});
}

// ch.x is the distance from centre and ch.y the angle in radians.
int16_t VekZColorCIE::ch2uv(_VEKZVECTOR2* uv, const _VEKZVECTOR2& ch, const _VEKZVECTOR2& centre) {
  *uv = {centre.x + ch.x * std::cos(ch.y), centre.y + ch.x * std::sin(ch.y)};
  return 0;
}

int16_t VekZColorCIE::uv2ch(_VEKZVECTOR2* ch, const _VEKZVECTOR2& uv, const _VEKZVECTOR2& centre) {
  const double du = uv.x - centre.x, dv = uv.y - centre.y;
  const double c = std::hypot(du, dv);
  // The angle has no meaning at the centre itself, so it is set to 0 there; negative angles from
  // atan2 are moved up by a full turn.
  double h = c == 0 ? 0 : std::atan2(dv, du);
  if (h < 0) h += 2 * M_PI;
  *ch = {c, h};
  return 0;
}

double VekZColorCIE::CalcL(double t) { return t > kEps ? 116 * std::cbrt(t) - 16 : kKappa * t; }

// Inverse of CalcL, changing branch at the lightness that kEps maps to. L = 50 gives (66 / 116)^3,
// about 0.184.
double VekZColorCIE::CalcY_Yn(double L) {
  if (L > kLBreak) {
    const double f = (L + 16) / 116;
    return f * f * f;
  }
  return L / kKappa;
}

static double CieLabF(double t) { return t > kEps ? std::cbrt(t) : kSlope * t + kOffset; }

// The components of white are divisors and are not checked, so the caller must pass non-zero ones.
int16_t VekZColorCIE::XYZ2LAB(_VEKZVECTOR3* Lab, const _VEKZVECTOR3& XYZ, const _VEKZVECTOR3& white) {
  const double fy = CieLabF(XYZ.y / white.y);
  *Lab = {CalcL(XYZ.y / white.y), 500 * (CieLabF(XYZ.x / white.x) - fy), 200 * (fy - CieLabF(XYZ.z / white.z))};
  return 0;
}

int16_t VekZColorCIE::LAB2XYZ(_VEKZVECTOR3* XYZ, const _VEKZVECTOR3& Lab, const _VEKZVECTOR3& white) {
  double fy, yr;
  // fy equals (L + 16) / 116 in both branches; what changes is yr, a cube above the break and a
  // linear value below it.
  if (Lab.x > kLBreak) {
    fy = (Lab.x + 16) / 116;
    yr = fy * fy * fy;
  } else {
    fy = Lab.x * kInv116 + kOffset;
    yr = Lab.x / kKappa;
  }
  // Inverse of CieLabF. X and Z choose their branch by their own f, because a and b can move fx
  // and fz across the break even when L lies on the other side.
  auto inv = [](double f) { return f > kFBreak ? f * f * f : (f - kOffset) / kSlope; };
  const double fx = fy + Lab.y / 500, fz = fy - Lab.z / 200;
  *XYZ = {inv(fx) * white.x, yr * white.y, inv(fz) * white.z};
  return 0;
}

int16_t VekZColorCIE::XYZ2LUV(_VEKZVECTOR3* Luv, const _VEKZVECTOR3& XYZ, const _VEKZVECTOR3& white) {
  _VEKZVECTOR3 c, w;
  int16_t status = XYZ2uvY1976(&c, XYZ);
  if (status == 0) status = XYZ2uvY1976(&w, white);
  if (status != 0) return status;
  const double L = CalcL(XYZ.y / white.y);
  *Luv = {L, 13 * L * (c.x - w.x), 13 * L * (c.y - w.y)};
  return 0;
}

int16_t VekZColorCIE::LUV2XYZ(_VEKZVECTOR3* XYZ, const _VEKZVECTOR3& Luv, const _VEKZVECTOR3& white) {
  // Must come before the divisions by 13 * L below. Zero or negative lightness gives black without
  // looking at the white point.
  if (Luv.x <= VekZMath::m_allowance) {
    *XYZ = {0, 0, 0};
    return 0;
  }
  _VEKZVECTOR3 w;
  const int16_t status = XYZ2uvY1976(&w, white);
  if (status != 0) return status;
  const double yr = CalcY_Yn(Luv.x);
  const _VEKZVECTOR3 uvY = {Luv.y / (13 * Luv.x) + w.x, Luv.z / (13 * Luv.x) + w.y, yr * white.y};
  return uvY2XYZ1976(XYZ, uvY);
}

double VekZColorCIE::ConvsRGBGamma(double v) {
  // Negative values stay on the linear part, since pow with a fractional exponent would turn them
  // into NaN. A NaN input comes out as NaN.
  return (v > 0.0034 || v != v) ? 1.055 * std::pow(v, 1 / 2.4) - 0.055 : 12.92 * v;
}

double VekZColorCIE::RconvsRGBGamma(double v) {
  // The break is the image of the forward one, 0.0034 * 12.92 = 0.043928, so both directions agree
  // on which part a value belongs to.
  return (v > 0.043927999999999995 || v != v) ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92;
}

_VEKZVECTOR3 VekZColorCIE::ConvsRGBGammaV(const _VEKZVECTOR3& rgb) {
  return {ConvsRGBGamma(rgb.x), ConvsRGBGamma(rgb.y), ConvsRGBGamma(rgb.z)};
}
_VEKZVECTOR3 VekZColorCIE::RconvsRGBGammaV(const _VEKZVECTOR3& rgb) {
  return {RconvsRGBGamma(rgb.x), RconvsRGBGamma(rgb.y), RconvsRGBGamma(rgb.z)};
}

int16_t VekZColorCIE::CalcvRGB2XYZMatrix(_VEKZMATRIX3* m, const _VEKZVECTOR2 prims[3], const _VEKZVECTOR2& white) {
  const VekZMatrix3 P = Primaries(prims);
  VekZMatrix3 inv;
  const int16_t status = P.Rev(&inv);
  if (status != 0) return status;
  // s holds the amounts of the three primaries that add up to the white. Scaling column j by 3 *
  // s[j] makes RGB (1, 1, 1) land on three times the white's chromaticity vector; for sRGB the
  // middle row therefore sums to 3 * 0.329 = 0.987.
  const VekZVector3 s = inv.Mul(Chroma(white));
  VekZMatrix3 r;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) r(i, j) = 3 * s[j] * P(i, j);
  }
  *m = r;
  return 0;
}

int16_t VekZColorCIE::CalcXYZ2vRGBMatrix(_VEKZMATRIX3* m, const _VEKZVECTOR2 prims[3], const _VEKZVECTOR2& white) {
  _VEKZMATRIX3 forward;
  int16_t status = CalcvRGB2XYZMatrix(&forward, prims, white);
  if (status != 0) return status;
  return VekZMatrix3(forward).Rev(m);
}

// The product applies A's matrix first and then the inverse of B's. There is no white adaptation:
// RGB (1, 1, 1) maps to (1, 1, 1) just when both whites are the same, as they are for the three
// spaces defined above.
int16_t VekZColorCIE::CalcColorMatrix(_VEKZMATRIX3* m, const _VEKZVECTOR2 primsA[3], _VEKZVECTOR2 whiteA,
                                      const _VEKZVECTOR2 primsB[3], _VEKZVECTOR2 whiteB) {
  _VEKZMATRIX3 a, binv;
  int16_t status = CalcvRGB2XYZMatrix(&a, primsA, whiteA);
  if (status == 0) status = CalcXYZ2vRGBMatrix(&binv, primsB, whiteB);
  if (status != 0) return status;
  *m = VekZMatrix3(binv) * VekZMatrix3(a);
  return 0;
}

int16_t VekZColorCIE::xy2rgb(_VEKZVECTOR3* rgb, const _VEKZVECTOR2& xy, const _VEKZVECTOR2 prims[3],
                             const _VEKZVECTOR2& white) {
  VekZMatrix3 inv;
  const int16_t status = Primaries(prims).Rev(&inv);
  if (status != 0) return status;
  // Dividing by 3 * w gives the same result as applying the inverse of CalcvRGB2XYZMatrix to the
  // chromaticity vector. The white itself gives (1/3, 1/3, 1/3), and a point outside the triangle
  // of primaries gets a negative component. The values are linear, without gamma.
  const VekZVector3 c = inv.Mul(Chroma(xy));
  const VekZVector3 w = inv.Mul(Chroma(white));
  *rgb = {c.x / (3 * w.x), c.y / (3 * w.y), c.z / (3 * w.z)};
  return 0;
}

int16_t VekZColorCIE::xy2sRGB(_VEKZVECTOR3* rgb, const _VEKZVECTOR2& xy) { return xy2rgb(rgb, xy, m_V3sRGB, m_WPsRGB); }
int16_t VekZColorCIE::xy2adobeRGB(_VEKZVECTOR3* rgb, const _VEKZVECTOR2& xy) {
  return xy2rgb(rgb, xy, m_V3adobeRGB, m_WPadobeRGB);
}

int16_t VekZColorCIE::rgb2xy(_VEKZVECTOR2* xy, const _VEKZVECTOR3& rgb, const _VEKZVECTOR2 prims[3],
                             const _VEKZVECTOR2& white) {
  const VekZMatrix3 P = Primaries(prims);
  VekZMatrix3 inv;
  const int16_t status = P.Rev(&inv);
  if (status != 0) return status;
  const VekZVector3 w = inv.Mul(Chroma(white));
  // The factor 3 of the full matrix is left out because dividing by the sum below cancels any
  // common scale.
  const VekZVector3 XYZ = P.Mul({w.x * rgb.x, w.y * rgb.y, w.z * rgb.z});
  const double s = XYZ.x + XYZ.y + XYZ.z;
  *xy = {XYZ.x / s, XYZ.y / s};
  return 0;
}

int16_t VekZColorCIE::sRGB2xy(_VEKZVECTOR2* xy, const _VEKZVECTOR3& rgb) { return rgb2xy(xy, rgb, m_V3sRGB, m_WPsRGB); }

int16_t VekZColorCIE::rgb2vRGB(_VEKZVECTOR2 xy[3], const _VEKZMATRIX3& colours, const _VEKZVECTOR2 prims[3],
                               const _VEKZVECTOR2& white) {
  for (int i = 0; i < 3; ++i) {
    // The inversion inside depends on prims alone, so if it fails it does so at the first colour,
    // before any xy entry is written.
    const int16_t status = rgb2xy(&xy[i], colours.v[i], prims, white);
    if (status != 0) return status;
  }
  return 0;
}

int16_t VekZColorCIE::sRGB2vRGB(_VEKZVECTOR2 xy[3], const _VEKZMATRIX3& colours) {
  return rgb2vRGB(xy, colours, m_V3sRGB, m_WPsRGB);
}

_VEKZVECTOR3 VekZColorCIE::sRGB2XYZ(const _VEKZVECTOR3& rgb, const _VEKZVECTOR3& whiteXYZ, bool gamma) {
  const VekZMatrix3 M = GetsRGB2XYZ();
  const _VEKZVECTOR3 lin = gamma ? RconvsRGBGammaV(rgb) : rgb;
  const VekZVector3 c = M.Mul(lin);
  // The XYZ of RGB (1, 1, 1). Dividing by it removes the matrix's own white and its factor 3, so
  // that full white comes out as exactly the caller's whiteXYZ, up to rounding.
  const VekZVector3 one = M.Mul({1, 1, 1});
  _VEKZVECTOR3 out;
  for (int i = 0; i < 3; ++i) VekZVector3Component(out, i) = c[i] * VekZVector3Component(whiteXYZ, i) / one[i];
  return out;
}

_VEKZVECTOR3 VekZColorCIE::sRGB2XYZPixel(const _VEKZPIXEL32& p, const _VEKZVECTOR3& whiteXYZ) {
  return sRGB2XYZ({p.r / 255.0, p.g / 255.0, p.b / 255.0}, whiteXYZ, true);
}

_VEKZVECTOR3 VekZColorCIE::XYZ2sRGB(const _VEKZVECTOR3& XYZ, const _VEKZVECTOR3& whiteXYZ, bool gamma) {
  const VekZMatrix3 N = GetXYZ2sRGB();
  const VekZVector3 c = N.Mul(XYZ);
  // The white is divided out in RGB here, while sRGB2XYZ scales in XYZ. Both pair whiteXYZ with
  // (1, 1, 1), and they undo each other for other colours when whiteXYZ is a multiple of the
  // matrix's own white.
  const VekZVector3 w = N.Mul(whiteXYZ);
  _VEKZVECTOR3 out;
  for (int i = 0; i < 3; ++i) VekZVector3Component(out, i) = c[i] / w[i];
  return gamma ? ConvsRGBGammaV(out) : out;
}

_VEKZPIXEL32 VekZColorCIE::XYZ2sRGBPixel(const _VEKZVECTOR3& XYZ, const _VEKZVECTOR3& whiteXYZ) {
  const _VEKZVECTOR3 c = XYZ2sRGB(XYZ, whiteXYZ, true);
  auto byte = [](double v) -> uint8_t {
    const double f = std::floor(255 * v + 0.5);
    // The negated test also catches NaN, so the cast below sees just values that fit a byte.
    // Rounding is to nearest: 0.5 gives floor(128.0) = 128.
    if (!(f > 0)) return 0;
    return f > 255 ? 255 : static_cast<uint8_t>(f);
  };
  // The pixel's members are filled in blue, green, red, alpha order, hence z before x.
  return {byte(c.z), byte(c.y), byte(c.x), 255};
}

bool VekZColorCIE::IsInsidesRGB(const _VEKZVECTOR3& XYZ) {
  const VekZVector3 c = VekZMatrix3(GetXYZ2sRGB()).Mul(XYZ);
  // Tests just for negative components, so it tells whether the chromaticity lies in the sRGB
  // triangle; components above 1 still pass. The allowance keeps colours on an edge from failing
  // through rounding.
  return c.x >= -VekZMath::m_allowance && c.y >= -VekZMath::m_allowance && c.z >= -VekZMath::m_allowance;
}

// Each expansion has its own matrix, flag and lock as function statics. body must return the
// status, as Cached stores the matrix just for 0, and its commas must stay inside parentheses or
// the macro would see extra arguments.
#define VEKZ_CACHED_MATRIX(name, body)                                           \
  _VEKZMATRIX3 VekZColorCIE::name() {                                           \
    static _VEKZMATRIX3 s_Matrix = VekZMatrix3::m_zero;                         \
    static bool s_bCalculated = false;                                          \
    static VekZSemaphore s_sem;                                                 \
    return Cached(s_Matrix, s_bCalculated, s_sem, [](_VEKZMATRIX3* m) { body; }); \
  }

// The bodies call the Calc functions and not another getter, so no thread holds one of these locks
// while waiting for a second.
VEKZ_CACHED_MATRIX(GetsRGB2XYZ, return CalcvRGB2XYZMatrix(m, m_V3sRGB, m_WPsRGB))
VEKZ_CACHED_MATRIX(GetXYZ2sRGB, return CalcXYZ2vRGBMatrix(m, m_V3sRGB, m_WPsRGB))
VEKZ_CACHED_MATRIX(GetadobeRGB2XYZ, return CalcvRGB2XYZMatrix(m, m_V3adobeRGB, m_WPadobeRGB))
VEKZ_CACHED_MATRIX(GetXYZ2adobeRGB, return CalcXYZ2vRGBMatrix(m, m_V3adobeRGB, m_WPadobeRGB))
VEKZ_CACHED_MATRIX(GetadobeRGB2VEKRGB, return CalcColorMatrix(m, m_V3adobeRGB, m_WPadobeRGB, m_V3VEKRGB, m_WPVEKRGB))
VEKZ_CACHED_MATRIX(GetVEKRGB2adobeRGB, return CalcColorMatrix(m, m_V3VEKRGB, m_WPVEKRGB, m_V3adobeRGB, m_WPadobeRGB))
VEKZ_CACHED_MATRIX(GetsRGB2VEKRGB, return CalcColorMatrix(m, m_V3sRGB, m_WPsRGB, m_V3VEKRGB, m_WPVEKRGB))
VEKZ_CACHED_MATRIX(GetVEKRGB2sRGB, return CalcColorMatrix(m, m_V3VEKRGB, m_WPVEKRGB, m_V3sRGB, m_WPsRGB))

#undef VEKZ_CACHED_MATRIX

int16_t VekZColorCIE::NormalizeColorMatrix(_VEKZMATRIX3* out, const _VEKZMATRIX3& in, _VEKZVECTOR3* diag,
                                           _VEKZMATRIX3* back) {
  const VekZMatrix3 M(in);
  VekZMatrix3 N;
  for (int i = 0; i < 3; ++i) {
    // A row (2, 1, 1) becomes (0.5, 0.25, 0.25); with each row summing to 1, the result maps (1,
    // 1, 1) to itself.
    const double sum = M(i, 0) + M(i, 1) + M(i, 2);
    if (VekZMath::IsZero(sum)) return -1;
    for (int j = 0; j < 3; ++j) N(i, j) = M(i, j) / sum;
  }
  *out = N;
  // out is already written at this point, so if the inversion below fails, the status is returned
  // with out changed and diag and back untouched.
  if (!diag && !back) return 0;
  VekZMatrix3 Ninv;
  const int16_t status = N.Rev(&Ninv);
  if (status != 0) return status;
  const VekZMatrix3 P = Ninv * M;
  const VekZVector3 d(P(0, 0), P(1, 1), P(2, 2));
  if (diag) *diag = d;
  if (back) {
    // Just the diagonal is assigned, which relies on a default-constructed VekZMatrix3 being zero
    // elsewhere.
    VekZMatrix3 Dinv;
    for (int i = 0; i < 3; ++i) Dinv(i, i) = 1 / d[i];
    *back = M * Dinv * Ninv;
  }
  return 0;
}

int16_t VekZColorCIE::CalcConversionMatrix(VekZMatrix3* out, const _VEKZMATRIX3& A, double a1, double a2,
                                           const _VEKZMATRIX3& B, double b1, double b2) {
  if (!out) return -1;
  auto reorder = [](const _VEKZMATRIX3& m, double red, double blue) {
    const VekZMatrix3 src(m);
    VekZMatrix3 r;
    for (int i = 0; i < 3; ++i) {
      // Reversing rows and columns together turns a blue, green, red matrix into a red, green,
      // blue one: the entry at (2, 2) moves to (0, 0), and the centre stays.
      for (int j = 0; j < 3; ++j) r(i, j) = src(2 - i, 2 - j);
    }
    VekZMatrix3 D;
    D(0, 0) = red;
    D(1, 1) = 1;
    D(2, 2) = blue;
    // Multiplying by D on the right scales columns, so the gains act on the red and blue inputs
    // before the matrix, with green as the reference at 1.
    return r * D;
  };
  const VekZMatrix3 S = GetsRGB2XYZ();
  // With S on both sides the result works on XYZ: the inverse of right goes back to B's scaled
  // input, and left takes that through A to XYZ.
  const VekZMatrix3 left = S * reorder(A, a1, a2);
  const VekZMatrix3 right = S * reorder(B, b1, b2);
  VekZMatrix3 inv;
  const int16_t status = right.Rev(&inv);
  if (status != 0) return status;
  *out = left * inv;
  return 0;
}

int16_t VekZColorCIE::CalcCrossColorMatching(double f[4], double* ratio, VekZVector3* X, const _VEKZVECTOR3 P[4]) {
  const VekZVector3 p0(P[0]), p1(P[1]), p2(P[2]), p3(P[3]);
  // The unknowns are alpha, beta and gamma in alpha * P0 + (1 - beta) * P1 = gamma * P2 + (1 -
  // gamma) * P3, rearranged so that P3 - P1 is the right-hand side. With P0 (1, 0, 0), P1 (0, 1,
  // 0), P2 (0.5, 0.75, 3) and P3 (0.5, 0.75, -1), alpha is 0.5, beta 0.25 and gamma 0.25; the
  // point is (0.5, 0.75, 0) and the ratio 2.
  const VekZMatrix3 system(p0, {-p1.x, -p1.y, -p1.z}, {p3.x - p2.x, p3.y - p2.y, p3.z - p2.z});
  VekZMatrix3 inv;
  const int16_t status = system.Rev(&inv);
  if (status != 0) return status;
  const VekZVector3 s = inv.Mul({p3.x - p1.x, p3.y - p1.y, p3.z - p1.z});
  const double alpha = s.x, beta = s.y, gamma = s.z;
  // f is filled before the range test, so it holds the fractions even when -1 follows; ratio and X
  // are written on success alone.
  f[0] = beta;
  f[1] = 1 - beta;
  f[2] = gamma;
  f[3] = 1 - gamma;
  const double tol = VekZMath::m_allowance;
  // alpha and beta must be clearly positive, as beta divides below, and the negated comparisons
  // also reject NaN. The remaining tests keep beta at most 1 and gamma within 0 to 1, give or take
  // the allowance, so the meeting point lies between P2 and P3.
  if (!(alpha > 0) || VekZMath::IsZero(alpha) || !(beta > 0) || VekZMath::IsZero(beta) || f[1] < -tol || f[2] < -tol || f[3] < -tol) {
    return -1;
  }
  if (ratio) *ratio = alpha / beta;
  if (X) *X = VekZVector3(alpha * p0.x + (1 - beta) * p1.x, alpha * p0.y + (1 - beta) * p1.y, alpha * p0.z + (1 - beta) * p1.z);
  return 0;
}
