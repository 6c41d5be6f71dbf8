// VekZColorCIE: the library's static colorimetry.
//
// CIE chromaticity and colour-space conversions, the fixed data of seven standard
// illuminants and three RGB working spaces (sRGB, Adobe RGB (1998) and the library's wide
// VEKRGB), the RGB-to-XYZ matrix construction, eight cached conversion matrices, the sRGB
// transfer curve and matrix utilities. Colour vectors here are (X, Y, Z) or (R, G, B) in
// natural order; the columns of an RGB-to-XYZ matrix are the red, green and blue primaries.
//
// Every RGB-to-XYZ matrix maps RGB (1, 1, 1) to 3 w (X + Y + Z = 3), not to Y = 1; the
// RGB-to-RGB matrices cancel that scale.
//
// Statuses: 0, -1 for a failed check (a denominator within 1e-10 of 0), or a callee's
// status (-10101 for a singular matrix); outputs stay unchanged on failure unless said.
// Threads: any; the cached matrices are built once under one spin lock each.
#pragma once

#include <cstdint>

#include "VekZMatrix3.h"
#include "VekZTypes.h"
#include "VekZVector2.h"
#include "VekZVector3.h"

class VekZCnvPolyLine;
template <class T>
class VekZBuffer;

enum _STANDARD_ILLUMINANT : int32_t {
  STANDARD_ILLUMINANT_A = 0,
  STANDARD_ILLUMINANT_B = 1,
  STANDARD_ILLUMINANT_C = 2,
  STANDARD_ILLUMINANT_D50 = 3,
  STANDARD_ILLUMINANT_D55 = 4,
  STANDARD_ILLUMINANT_D65 = 5,
  STANDARD_ILLUMINANT_D75 = 6,
};

class VekZColorCIE {
 public:
  VekZColorCIE() = delete;

  static const _VEKZVECTOR2 m_StandardIlluminantTbl[7];
  static const _VEKZVECTOR2 m_V3sRGB[3];
  static const _VEKZVECTOR2 m_WPsRGB;
  static const _VEKZVECTOR2 m_V3adobeRGB[3];
  static const _VEKZVECTOR2 m_WPadobeRGB;
  static const _VEKZVECTOR2 m_V3VEKRGB[3];
  static const _VEKZVECTOR2 m_WPVEKRGB;

  // Fixed data.
  static int16_t GetxyStandardIlluminant(_VEKZVECTOR2* xy, int32_t illuminant);
  // The standard illuminant an Exif light source code stands for (3 tungsten and 17 standard
  // light A, 18 B, 19 C, 20 D55, 22 D75); D65 for every code without one of its own.
  static int32_t StandardIlluminantOfLightSource(int32_t lightSource);
  static void GetsRGB(_VEKZVECTOR2 prims[3], _VEKZVECTOR2* white);
  static void GetadobeRGB(_VEKZVECTOR2 prims[3], _VEKZVECTOR2* white);
  static void GetVEKRGB(_VEKZVECTOR2 prims[3], _VEKZVECTOR2* white);
  static _VEKZVECTOR3 GetsRGBLuminanceFactor() { return {0.2126, 0.7152, 0.0722}; }
  static _VEKZVECTOR3 GetsBGRLuminanceFactor() { return {0.0722, 0.7152, 0.2126}; }

  // Chromaticity.
  static int16_t XYZ2xy(_VEKZVECTOR2* xy, const _VEKZVECTOR3& XYZ);
  static int16_t XYZ2xyY(_VEKZVECTOR3* xyY, const _VEKZVECTOR3& XYZ);
  static int16_t xyY2XYZ(_VEKZVECTOR3* XYZ, const _VEKZVECTOR3& xyY);
  static int16_t xy2uv(_VEKZVECTOR2* uv, const _VEKZVECTOR2& xy);
  static int16_t uv2xy(_VEKZVECTOR2* xy, const _VEKZVECTOR2& uv);
  static int16_t xy2uv1976(_VEKZVECTOR2* uv, const _VEKZVECTOR2& xy);
  static int16_t uv2xy1976(_VEKZVECTOR2* xy, const _VEKZVECTOR2& uv);
  static int16_t XYZ2uvY1976(_VEKZVECTOR3* uvY, const _VEKZVECTOR3& XYZ);
  static int16_t uvY2XYZ1976(_VEKZVECTOR3* XYZ, const _VEKZVECTOR3& uvY);
  static int16_t ch2uv(_VEKZVECTOR2* uv, const _VEKZVECTOR2& ch, const _VEKZVECTOR2& centre);
  static int16_t uv2ch(_VEKZVECTOR2* ch, const _VEKZVECTOR2& uv, const _VEKZVECTOR2& centre);

  // Lightness and the CIE 1976 uniform spaces (white: an XYZ white point).
  static double CalcL(double t);
  static double CalcY_Yn(double L);
  static int16_t XYZ2LAB(_VEKZVECTOR3* Lab, const _VEKZVECTOR3& XYZ, const _VEKZVECTOR3& white);
  static int16_t LAB2XYZ(_VEKZVECTOR3* XYZ, const _VEKZVECTOR3& Lab, const _VEKZVECTOR3& white);
  static int16_t XYZ2LUV(_VEKZVECTOR3* Luv, const _VEKZVECTOR3& XYZ, const _VEKZVECTOR3& white);
  static int16_t LUV2XYZ(_VEKZVECTOR3* XYZ, const _VEKZVECTOR3& Luv, const _VEKZVECTOR3& white);

  // The sRGB transfer curve (breaks at 0.0034 and 0.043928; no clamping).
  static double ConvsRGBGamma(double v);
  static double RconvsRGBGamma(double v);
  static _VEKZVECTOR3 ConvsRGBGammaV(const _VEKZVECTOR3& rgb);
  static _VEKZVECTOR3 RconvsRGBGammaV(const _VEKZVECTOR3& rgb);

  // RGB spaces and matrices.
  static int16_t CalcvRGB2XYZMatrix(_VEKZMATRIX3* m, const _VEKZVECTOR2 prims[3], const _VEKZVECTOR2& white);
  static int16_t CalcXYZ2vRGBMatrix(_VEKZMATRIX3* m, const _VEKZVECTOR2 prims[3], const _VEKZVECTOR2& white);
  static int16_t CalcColorMatrix(_VEKZMATRIX3* m, const _VEKZVECTOR2 primsA[3], _VEKZVECTOR2 whiteA,
                                 const _VEKZVECTOR2 primsB[3], _VEKZVECTOR2 whiteB);
  static int16_t xy2rgb(_VEKZVECTOR3* rgb, const _VEKZVECTOR2& xy, const _VEKZVECTOR2 prims[3], const _VEKZVECTOR2& white);
  static int16_t xy2sRGB(_VEKZVECTOR3* rgb, const _VEKZVECTOR2& xy);
  static int16_t xy2adobeRGB(_VEKZVECTOR3* rgb, const _VEKZVECTOR2& xy);
  static int16_t rgb2xy(_VEKZVECTOR2* xy, const _VEKZVECTOR3& rgb, const _VEKZVECTOR2 prims[3], const _VEKZVECTOR2& white);
  static int16_t sRGB2xy(_VEKZVECTOR2* xy, const _VEKZVECTOR3& rgb);
  static int16_t rgb2vRGB(_VEKZVECTOR2 xy[3], const _VEKZMATRIX3& colours, const _VEKZVECTOR2 prims[3],
                          const _VEKZVECTOR2& white);
  static int16_t sRGB2vRGB(_VEKZVECTOR2 xy[3], const _VEKZMATRIX3& colours);
  static _VEKZVECTOR3 sRGB2XYZ(const _VEKZVECTOR3& rgb, const _VEKZVECTOR3& whiteXYZ, bool gamma);
  static _VEKZVECTOR3 sRGB2XYZPixel(const _VEKZPIXEL32& p, const _VEKZVECTOR3& whiteXYZ);
  static _VEKZVECTOR3 XYZ2sRGB(const _VEKZVECTOR3& XYZ, const _VEKZVECTOR3& whiteXYZ, bool gamma);
  static _VEKZPIXEL32 XYZ2sRGBPixel(const _VEKZVECTOR3& XYZ, const _VEKZVECTOR3& whiteXYZ);
  static bool IsInsidesRGB(const _VEKZVECTOR3& XYZ);

  // The cached matrices (computed on first use).
  static _VEKZMATRIX3 GetsRGB2XYZ();
  static _VEKZMATRIX3 GetXYZ2sRGB();
  static _VEKZMATRIX3 GetadobeRGB2XYZ();
  static _VEKZMATRIX3 GetXYZ2adobeRGB();
  static _VEKZMATRIX3 GetadobeRGB2VEKRGB();
  static _VEKZMATRIX3 GetVEKRGB2adobeRGB();
  static _VEKZMATRIX3 GetsRGB2VEKRGB();
  static _VEKZMATRIX3 GetVEKRGB2sRGB();

  // Each row of in divided by its sum (-1 for a zero sum, nothing written); with diag or
  // back: the diagonal of N^-1 in and back = in D^-1 N^-1.
  static int16_t NormalizeColorMatrix(_VEKZMATRIX3* out, const _VEKZMATRIX3& in, _VEKZVECTOR3* diag, _VEKZMATRIX3* back);
  // S A' D_A (S B' D_B)^-1 for matrices A, B given in blue, green, red order.
  static int16_t CalcConversionMatrix(VekZMatrix3* out, const _VEKZMATRIX3& A, double a1, double a2,
                                      const _VEKZMATRIX3& B, double b1, double b2);
  // Where the line from P3 towards P2 meets the plane of P0 and P1.
  static int16_t CalcCrossColorMatching(double f[4], double* ratio, VekZVector3* X, const _VEKZVECTOR3 P[4]);

  // ---- Colour temperature (VekZColorCIEKelvin.cpp) ----
  // Temperatures travel as Kelvin or mired (1 000 000 / Kelvin) with a tint: the signed CIE
  // 1960 uv distance from the black-body locus along its isotemperature line, positive on
  // the green side. Init builds the locus tables once, from the library start-up
  // (VekZBase::Init); until then every function that needs them answers -1. Init is not
  // locked and must finish before other threads use the tables; afterwards any thread may
  // call these functions (the curves' search hints never change a result). Output pointers
  // may be null where said; on failure nothing is written unless said.

  // Rows (mired, u, v, -dv/du) of the black-body locus every 10 mired from 0 to 640, then a
  // terminator row whose mired is -1.
  static const double m_BlackBodyTbl[66][4];
  static constexpr double m_BlackBodyTblMiredStep = 10.0;
  static VekZCnvPolyLine m_Mired2u;
  static VekZCnvPolyLine m_Mired2v;
  // For each pair of neighbouring rows, where their isotemperature lines meet (magenta side).
  static VekZBuffer<_VEKZVECTOR2> m_CrossingPoint;
  static uint8_t m_bInit;

  // 0 (also when already built), -1 for memory, -10101 for parallel neighbouring
  // isotemperature lines (the tables stay unbuilt), or a curve's status.
  static int16_t Init();
  // out = 1 000 000 / argument for a positive argument; else -1.
  static int16_t Kelvin2Mired(double* out, double kelvin);
  static int16_t Mired2Kelvin(double* out, double mired);
  // The temperature and tint of a chromaticity: -1 outside every segment's wedge (beyond 0
  // or 640 mired), before Init, or (Kelvin forms) for a mired that is not positive. mired,
  // kelvin and delta may be null.
  static int16_t uv2Mired(double* mired, const _VEKZVECTOR2& uv, double* delta);
  static int16_t uv2Kelvin(double* kelvin, const _VEKZVECTOR2& uv, double* delta);
  static int16_t xy2Mired(double* mired, const _VEKZVECTOR2& xy, double* delta);
  static int16_t xy2Kelvin(double* kelvin, const _VEKZVECTOR2& xy, double* delta);
  static int16_t rgb2Kelvin(double* kelvin, const _VEKZVECTOR3& rgb, const _VEKZVECTOR2 prims[3],
                            const _VEKZVECTOR2& white, double* delta);
  // The chromaticity of a temperature and tint: -1 for a mired outside 0 .. 640 (or not a
  // number), a Kelvin that is not positive, or before Init.
  static int16_t Mired2uv(_VEKZVECTOR2* uv, double mired, double delta);
  static int16_t Kelvin2uv(_VEKZVECTOR2* uv, double kelvin, double delta);
  static int16_t Mired2xy(_VEKZVECTOR2* xy, double mired, double delta);
  static int16_t Kelvin2xy(_VEKZVECTOR2* xy, double kelvin, double delta);
  static int16_t Kelvin2rgb(_VEKZVECTOR3* rgb, const _VEKZVECTOR2 prims[3], const _VEKZVECTOR2& white, double kelvin,
                            double delta);
  // The CIE daylight locus for 3000 .. 25000 K (-1 outside).
  static int16_t CalcxyDaylight(_VEKZVECTOR2* xy, double kelvin);
  // The tint of the daylight colour at a temperature; below 3000 K *delta = 0 and -1.
  static int16_t CalcDeltaBlackBodyDaylight(double* delta, double kelvin);
  // The two-parameter (WD, GF) offset in uv and its inverse (-1 for a null output, a
  // positive du or one that cannot be inverted).
  static int16_t CalcWDGF2uvDelta(_VEKZVECTOR2* duv, double WD, double GF);
  static int16_t CalcuvDelta2WDGF(double* WD, double* GF, const _VEKZVECTOR2& duv);
  static int16_t CalcWDGF2xy(_VEKZVECTOR2* xy, const _VEKZVECTOR2& xy0, double WD, double GF);
  // Explains a chromaticity as a daylight colour (temperature T, tint D) plus a WD/GF
  // offset, trying at most n + 1 daylight candidates. Each output may be null. 0 or -1.
  static int16_t Calcxy2DaylightWDGF(double* WD, double* GF, double* T, double* D, const _VEKZVECTOR2& xy, int32_t n);
};
