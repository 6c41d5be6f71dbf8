// Sampled spectra and the spectral toolbox.
//
// A spectrum holds samples on a uniform wavelength grid (nm) with one zero guard sample
// beyond each end of the range it was given: set from N values between start and end it
// stores N + 2 samples from start - step to end + step, so that outside its given range it
// falls linearly to 0 over one step. Lights hold spectral power, objects a reflectance or
// transmittance factor; an object times a light is a light.
//
// Statuses are 0 for success, -1 for the failures each function names, otherwise the status
// of the failing library call passed up. Spectra carry no lock: one thread uses a spectrum
// at a time. The toolbox's shared D65 light is built once by Init (run by the library's
// start-up) and only read afterwards.
#pragma once

#include <cstdint>

#include "VekZColorCIE.h"
#include "VekZMatrix3.h"
#include "VekZObjContents.h"
#include "VekZRect.h"
#include "VekZString.h"
#include "VekZStringEx2.h"
#include "VekZVector2.h"
#include "VekZVector3.h"
#include "VekZVectorN.h"

class VekZColorChart;
class VekZIniFileIOSection;
class VekZMatrixN;
class VekZStorage;
class VekZTccb;

class VekZColorSpectreBase : public VekZObjContents {
 public:
  VekZColorSpectreBase();
  VekZColorSpectreBase(const VekZColorSpectreBase& other) = default;
  VekZColorSpectreBase& operator=(const VekZColorSpectreBase& other) = default;
  ~VekZColorSpectreBase() override;

  // Replaces the samples by the grid start - step ... end + step (count by the sample-count
  // rule); values (count - 2 of them, may be null for zeros) fill all but the two guards.
  // The name is kept. 0, or -1 when the samples cannot be allocated.
  int16_t Set(const double& start, const double& end, const double& step, const double* values);
  // The value at a wavelength: 0 outside the stored grid, the sample itself on a grid point
  // (within |w| x 1e-10), else the linear interpolation of the two neighbours.
  double Get(double wavelength) const;
  // Copies the text (null: the empty name). 0.
  int16_t SetName(const char* name);
  const char* GetName() const { return m_Name; }
  // Clamps every stored sample below 0 to 0; true when one was changed.
  bool Normalize();
  // A Gaussian bell of peak 1 centred at centre on the grid of Set(start, end, step); with
  // reciprocal the distance is (1/w - 1/c) x 333900. 0 or -1 (allocation).
  int16_t SetNormalDistribution(const double& centre, double sigma, bool reciprocal, double start, double end,
                                double step);

  // dest := a op b on the combined grid (smaller first and larger last given wavelength,
  // smaller step); dest may be an operand. -1 for a null dest or a failed work array.
  static int16_t Add(VekZColorSpectreBase* dest, const VekZColorSpectreBase& a, const VekZColorSpectreBase& b);
  static int16_t Sub(VekZColorSpectreBase* dest, const VekZColorSpectreBase& a, const VekZColorSpectreBase& b);
  static int16_t Mul(VekZColorSpectreBase* dest, const VekZColorSpectreBase& a, const VekZColorSpectreBase& b);
  // dest := source x factor on the source's own grid.
  static int16_t Mul(VekZColorSpectreBase* dest, const VekZColorSpectreBase& source, double factor);
  // Mean of the values at the given sample wavelengths.
  static double Avg(const VekZColorSpectreBase& spectre);

  // The ini form: keys NAME (optional), WAVELENGTH_START, WAVELENGTH_END, WAVELENGTH_STEP and
  // SPECTRE (count, then the samples with the guards). Reading checks that the count, range
  // and step agree before anything is stored: -1 for a null section, a missing key, a step
  // that is not positive, or a count that is not the range's; the spectrum is then unchanged.
  int16_t Read(const VekZIniFileIOSection* section);
  // Reads an ini document from the storage and its section "SPECTRE": -1 for a null storage
  // or a missing section, the reader's status when the storage is no ini document.
  int16_t Read(VekZStorage* storage);
  // -1 for a null section, else the first failing key's status.
  int16_t Write(VekZIniFileIOSection* section) const;
  // One document with the section "SPECTRE"; -1 for a null storage.
  int16_t Write(VekZStorage* storage) const;

  // Name, range and step lines, then every stored sample (format: a printf format for one
  // double, null: "%.10g") separated by tabs.
  VekZStringEx2 FormatStringTabSeparated(const void* format) const;
  // A text bar graph from `from` to `to` at `step` (each 0 or less: the spectrum's own).
  VekZStringEx2 MakeUpGraph(double from, double to, double step) const;

  // The given range and step (the guards excluded), and the stored samples.
  double GetFirstWaveLength() const { return m_WaveLengthStart + m_WaveLengthStep; }
  double GetLastWaveLength() const { return m_WaveLengthEnd - m_WaveLengthStep; }
  double GetStep() const { return m_WaveLengthStep; }
  const VekZVectorN& GetSamples() const { return m_Spectre; }

  // Grid points from lower to upper at step: ceil((upper - lower) / step - 1e-10) + 1, 0
  // when that leaves 32 bits or is below 1.
  static int32_t CalcSampleCount(double lower, double upper, double step);

 protected:
  double m_WaveLengthStart;
  double m_WaveLengthEnd;
  double m_WaveLengthStep;
  VekZVectorN m_Spectre;
  VekZString m_Name;
};

class VekZColorSpectreLight : public VekZColorSpectreBase {
 public:
  VekZColorSpectreLight() = default;
  VekZColorSpectreLight(const VekZColorSpectreLight& other) = default;
  VekZColorSpectreLight& operator=(const VekZColorSpectreLight& other) = default;
  // Copies range, step, samples and name of any spectrum.
  explicit VekZColorSpectreLight(const VekZColorSpectreBase& other) : VekZColorSpectreBase(other) {}
  ~VekZColorSpectreLight() override;

  // The light times factor; the name becomes empty.
  VekZColorSpectreLight& operator*=(double factor);
  // CIE XYZ: the mean over the given samples of the light times x, y, z bar.
  operator VekZVector3() const;

  // CIE illuminant A, C, D50, D55, D65 or D75 (named after it); -1 for B or another value.
  int16_t SetStandardIlluminant(_STANDARD_ILLUMINANT illuminant, double start, double end, double step);
  // Planck's law at the temperature (absolute power), named "BlackBodyRadiation - %8.3fK".
  int16_t SetBlackBodyRadiation(double kelvin, double start, double end, double step);
  // A daylight-like light of luminance 2115.35460460248 at the temperature and distance from
  // the black-body locus (-10: the CIE daylight locus), named
  // "Daylight - %8.3fK(DBB=%8.6f)". The chromaticity function's status on failure.
  int16_t SetDaylight(double kelvin, double distance, double start, double end, double step);
  // An under-water light of the CIE 1960 chromaticity uv and that luminance, named
  // "Under water light - uv1960=(%8.6f,%8.6f)". -1 (unchanged) when uv has no xy.
  int16_t SetUnderWater(const _VEKZVECTOR2& uv, double start, double end, double step);
};

class VekZColorSpectreObject : public VekZColorSpectreBase {
 public:
  VekZColorSpectreObject() = default;
  VekZColorSpectreObject(const VekZColorSpectreObject& other) = default;
  VekZColorSpectreObject& operator=(const VekZColorSpectreObject& other) = default;
  ~VekZColorSpectreObject() override;

  // The object times factor (empty name); a copy of the result.
  VekZColorSpectreObject operator*=(double factor);
  VekZColorSpectreObject operator*(const VekZColorSpectreObject& other) const;
  VekZColorSpectreObject operator+(const VekZColorSpectreObject& other) const;
  // The light reflected or transmitted by the object.
  VekZColorSpectreLight operator*(const VekZColorSpectreLight& light) const;

  // Chart patch 0 ... 23 (named after it); -1 for another index.
  int16_t SetMacbeth(int32_t patch, double start, double end, double step);
  // Transmittance of depth cm of water, named "Water Spectre - depth %4.0fcm"; with scatter
  // water + 0.4 x water x G (G a bell at 340 nm, sigma 35), unnamed. -1 for a negative depth,
  // a start below 380 or an end above 780.
  int16_t SetWater(double depth, bool scatter, double start, double end, double step);
};

class VekZColorSpectreTypeDefine {
 public:
  VekZColorSpectreTypeDefine() = delete;
  // How CalcUnderWaterImage adapts a colour seen under the changed light: 1 to the light's
  // white, 2 through L*u*v*, 3 through L*a*b*, any other value keeps only the chromaticity at
  // the luminance of D65.
  enum _WHITEPOINT_CNV_METHOD : int32_t {
    WHITEPOINT_CNV_CHROMATICITY = 0,
    WHITEPOINT_CNV_FULL = 1,
    WHITEPOINT_CNV_LUV = 2,
    WHITEPOINT_CNV_LAB = 3,
  };
};

// The static functions of the spectral toolbox.
class VekZColorSpectreBasicFunctions : public VekZColorSpectreTypeDefine {
 public:
  // x, y, z bar of the CIE 1931 observer at a wavelength (0 outside 360 ... 830 nm).
  static VekZVector3 GetSpectreXYZ(double wavelength);

  // n spectra as sections "SPECTRE000", "SPECTRE001", ... of one document written to the
  // storage: -1 for a null storage or array, else the document writer's status.
  static int16_t Write(VekZStorage* storage, const VekZColorSpectreBase* spectra, int32_t n);
  // Fills at most n spectra from those sections in index order; the number read.
  static int32_t Read(VekZStorage* storage, VekZColorSpectreBase* spectra, int32_t n);

  // Builds the shared D65 light and its XYZ: 0, 1 when already built, or the failing status.
  static int16_t Init();
  static double GetBlackBodySpectre(double wavelength, double kelvin);
  static double GetWaterSpectre(double wavelength, double depth);
  // Interpolated table values (0 outside 380 ... 780 nm); the name is set for a known
  // illuminant or patch, untouched otherwise (then 0).
  static double GetStandardIlluminantSpectre(double wavelength, _STANDARD_ILLUMINANT illuminant, VekZString* name);
  static double GetMacbethSpectre(double wavelength, int32_t patch, VekZString* name);
  // n Gaussian bells with centres spread from `from` to `to` (evenly in reciprocal
  // wavelength with reciprocal), sigma half the spacing. -1 for a null array or n < 2.
  static int16_t CalcSpctreNormalDistributionSets(VekZColorSpectreBase* spectra, int32_t n, double from, double to,
                                                  bool reciprocal, double start, double end, double step);
  // L*u*v* of the object under the light, the light being the white. -1 for a null out.
  static int16_t CalcLUV(_VEKZVECTOR3* out, const VekZColorSpectreObject& object, const VekZColorSpectreLight& light);
  // sRGB of the object under D65 (1 for the perfect reflector); Init must have run.
  static VekZVector3 Spectre2sRGB(const VekZColorSpectreObject& object, bool gamma);
  static _VEKZPIXEL32 Spectre2sRGBPixel(const VekZColorSpectreObject& object);

  // Iterative non-negative, smooth estimate of a spectrum whose means against the n basis
  // spectra are the values, on the basis's union grid. -1 for null pointers or n < 1;
  // -10003 when a work array cannot be had; -1 when the level cannot be fixed (a predicted
  // last response of 0) or the values sum to 0 while an error is asked for.
  static int16_t CalcSpectreApproximation(VekZColorSpectreBase* out, const VekZColorSpectreBase* basis,
                                          const double* values, int32_t n, double* relativeError);
  // Least-norm spectrum whose tristimulus means under base are xyz, on base's own grid.
  static int16_t CalcSpectre(VekZColorSpectreBase* out, const VekZColorSpectreBase& base, const _VEKZVECTOR3& xyz,
                             VekZMatrixN* pseudoInverse);
  // Least-norm spectrum whose sums against the n basis spectra are the weights.
  static int16_t CalcSpectre(VekZColorSpectreBase* out, const VekZColorSpectreBase* basis, const double* weights,
                             int32_t n, VekZMatrixN* pseudoInverse);

  // Compositions of natural basis spectra (daylights, chart patches, water-filtered lights,
  // Gaussian bells) that reproduce a target exactly with the least (chromaticity-weighted)
  // norm. The basis-matrix output receives the shape matrix S (k x N). A failing matrix
  // operation's status; out (may be null) is set only when everything succeeded.
  static int16_t CalcSpectreDaylight(VekZColorSpectreBase* out, const _VEKZVECTOR3& xyz, bool weighted,
                                     VekZMatrixN* basisMatrix, double start, double end, double step);
  // A reflectance whose colour under the light is xyz, on the light's own grid; with limit
  // negative values become 0 and the largest is brought down to 0.9.
  static int16_t CalcSpectreMacbethComposition(VekZColorSpectreBase* out, const VekZColorSpectreBase& light,
                                               const _VEKZVECTOR3& xyz, bool weighted, VekZMatrixN* basisMatrix,
                                               bool limit);
  // A reflectance whose plain sums against the n sensors are the values, on their union
  // grid; weighted only when both the target xy and the light are given. -1 for null sensors
  // or values or n < 1.
  static int16_t CalcSpectreMacbethComposition(VekZColorSpectreBase* out, const VekZColorSpectreBase* sensors,
                                               const double* values, int32_t n, const VekZVector2* xy,
                                               const VekZColorSpectreLight* light, VekZMatrixN* basisMatrix);
  // A light of the target XYZ from daylights, water-filtered daylights and bells.
  static int16_t CalcSpectreUnderWater(VekZColorSpectreBase* out, const _VEKZVECTOR3& xyz, bool weighted,
                                       VekZMatrixN* basisMatrix, double start, double end, double step);

  // The light of a chart photograph (camera sensitivities red, green, blue known), named
  // "Light" and levelled so that the mean of green x light is 50; -1 for a chart without
  // exactly 24 scans.
  static int16_t CalcLightSpectre(VekZColorSpectreLight* light, const VekZColorSpectreObject* camera,
                                  const VekZColorChart& chart, double* relativeError);
  // The camera's red, green and blue sensitivities from a chart photograph under a known
  // light, levelled so that the mean of green x D65 is 50.
  static int16_t CalcCameraSpectre(VekZColorSpectreObject* camera, const VekZColorSpectreLight& light,
                                   const VekZColorChart& chart, double* relativeErrors);

  // The colour-matching result of a chart's patches and scans: the fitted matrix (library
  // order blue, green, red), red / green and blue / green gains, 128 x the green gain and the
  // estimate value; every pointer may be null. The chart must carry its target white and
  // matrix. The fit's status (-1 for no scans or one or two colour patches); nothing written
  // on failure.
  static int16_t CalcColorMatchingMatrix(_VEKZMATRIX3* matrix, double* wbr, double* wbb, double* greenLevel,
                                         double* estimate, const VekZColorChart& chart);
  // The same for a simulated camera (sensitivities red, green, blue) under the light: the 24
  // chart patches' responses become the scans of a copy of the chart (the caller's is kept).
  static int16_t CalcColorMatchingMatrix(_VEKZMATRIX3* matrix, double* wbr, double* wbb, double* greenLevel,
                                         double* estimate, const VekZColorChart& chart,
                                         const VekZColorSpectreObject* sensitivities,
                                         const VekZColorSpectreLight& light);

  // Under-water colour-matching reports (comma-separated text replacing *text): the simulated
  // camera at eight depths and nine GF factors, and ten tabulated cameras and series.
  static int16_t CalcUnderWaterColorMatchingMatrix(VekZStringEx2* text, const VekZColorChart& chart,
                                                   const VekZColorSpectreObject* sensitivities);
  static int16_t CalcUnderWaterColorMatchingMatrixD200_01(VekZStringEx2* text);
  static int16_t CalcUnderWaterColorMatchingMatrixD200_02(VekZStringEx2* text);
  static int16_t CalcUnderWaterColorMatchingMatrixD200_03(VekZStringEx2* text);
  static int16_t CalcUnderWaterColorMatchingMatrixD200_04(VekZStringEx2* text);
  static int16_t CalcUnderWaterColorMatchingMatrixD200_05(VekZStringEx2* text);
  static int16_t CalcUnderWaterColorMatchingMatrixD200_06(VekZStringEx2* text);
  static int16_t CalcUnderWaterColorMatchingMatrix720SW_01(VekZStringEx2* text);
  static int16_t CalcUnderWaterColorMatchingMatrixS2Pro_01(VekZStringEx2* text);
  static int16_t CalcUnderWaterColorMatchingMatrixKissX_01(VekZStringEx2* text);
  static int16_t CalcUnderWaterColorMatchingMatrixKissX_02(VekZStringEx2* text);

  // Metamers. CalcMetamerism: of the pairs composed around target (radius in XYZ units) that
  // match under light0 within allowed (Delta E L*a*b*), the pair differing most under light1;
  // 0 when stored, -1 when none (results untouched). Progress text on the standard output
  // when verbose.
  static int16_t CalcMetamerism(VekZColorSpectreObject* first, VekZColorSpectreObject* second,
                                const VekZVector3& target, const VekZColorSpectreLight& light0,
                                const VekZColorSpectreLight& light1, double radius, double allowed,
                                unsigned char verbose);
  // The spectrum within radius (Delta E L*u*v*) of the object under light1 that moves furthest
  // from it under light0; -1 when none or for a radius not above 0, else the first failing
  // conversion's status. Each output may be null.
  static int16_t CalcSpectreMetamer(VekZColorSpectreObject* result, double* diff0, double* diff1, double* factor,
                                    const VekZColorSpectreObject& object, const VekZColorSpectreLight& light0,
                                    const VekZColorSpectreLight& light1, double radius, unsigned char recomposeD65,
                                    unsigned char lightness, unsigned char verbose);
  // Metamer pairs for daylights of 3100 ... 4936 K against D65 under depth cm of water: the
  // pair whose difference under water is largest against the six illuminants. 0, or -1 when
  // the first brightness pass finds none; the comparison table goes to the standard output
  // when verbose.
  static int16_t CalcMetamerismInWater(double depth, unsigned char verbose);

  // Near and far colours (see the folder README). Sphere family: candidates on a sphere of
  // radius around the base under light0, the one nearest to and the one furthest from the
  // base under light1; Lab chooses L*a*b* (else L*u*v*).
  static int16_t CalcNearFarColor(VekZColorSpectreObject* nearSpectre, double* nearDiff,
                                  VekZColorSpectreObject* farSpectre, double* farDiff,
                                  const VekZColorSpectreObject& base, const VekZColorSpectreLight& light0,
                                  const VekZColorSpectreLight& light1, double radius, double step, unsigned char lab);
  // The radius at which the far (2F) or near (2) difference reaches wanted; 0 when one was
  // recorded, else -1.
  static int16_t CalcNearFarColor2F(VekZColorSpectreObject* farSpectre, double* farDiff, double* radius,
                                    const VekZColorSpectreObject& base, const VekZColorSpectreLight& light0,
                                    const VekZColorSpectreLight& light1, double wanted, unsigned char lab);
  static int16_t CalcNearFarColor2(VekZColorSpectreObject* nearSpectre, double* nearDiff, double* radius,
                                   VekZColorSpectreObject* farSpectre, double* farDiff,
                                   const VekZColorSpectreObject& base, const VekZColorSpectreLight& light0,
                                   const VekZColorSpectreLight& light1, double wanted, unsigned char lab);
  static int16_t CalcNearFarColor3(VekZColorSpectreObject* nearSpectre, double* nearDiff, double* radius,
                                   VekZColorSpectreObject* farSpectre, double* farDiff,
                                   VekZColorSpectreObject* farNearSpectre, double* farNearDiff,
                                   const VekZColorSpectreObject& base, const VekZColorSpectreLight& light0,
                                   const VekZColorSpectreLight& light1, double wanted, unsigned char lab);
  static int16_t CalcNearFarColor4();
  // Metamer family: near, far and far-near colours through CalcSpectreMetamer.
  static int16_t CalcNearFarColors(VekZColorSpectreObject* nearSpectre, double* nearDiff,
                                   VekZColorSpectreObject* farSpectre, double* farDiff,
                                   VekZColorSpectreObject* farNearSpectre, double* farNearDiff,
                                   const VekZColorSpectreObject& base, const VekZColorSpectreLight& light0,
                                   const VekZColorSpectreLight& light1, double radius, unsigned char verbose);
  static int16_t CalcNearFarColors(const _VEKZPIXEL32& base, double depth1, double depth2, double depth3,
                                   double radius, unsigned char verbose);
  static int16_t SearchNearFarColors(double depth, double radius, unsigned char verbose);
  // Depth meters: 16 rows of 256 pixels (near, base, far) per depth step into the image (may
  // be null). -1 for a depth step or radius not above 0.
  static int16_t CalcDepthMeter1(VekZTccb* image, const _VEKZPIXEL32& base, double radius, double greatestDepth,
                                 double depthStep, unsigned char verbose);
  static int16_t CalcDepthMeter0(VekZTccb* image, const VekZColorSpectreObject& base, double wanted,
                                 double greatestDepth, unsigned char lab, unsigned char verbose);

  // Under-water images and charts (32-bit tiled buffers). The changed light of depth: -1
  // illuminant A, -2 a 3000 K black body (both at the mean power of D65), else daylight
  // through depth cm of water. The destination receives the source's valid rectangle; -1 for
  // null buffers or an empty source.
  static int16_t CalcUnderWaterImage(VekZTccb* destination, VekZTccb* source, double depth,
                                     _WHITEPOINT_CNV_METHOD method);
  // The chart patches 0 ... 18 (columns of 256 pixels) under daylight through ten depths
  // (rows of 256); the text (may be null) receives the L*u*v* table when adapted.
  static int16_t MakeColorPatchTccb(VekZTccb* image, VekZStringEx2* text, bool adapted);
  // The colour of daylight through 0 ... 3000 cm of water for six scatter strengths (600 x 301).
  static int16_t MakeWaterColorTccb(VekZTccb* image);
  // Exhaustive searches for colour pairs alike in air and different under water (bands of
  // 256 x 128), and for the strongest near and far cases of a grid of base colours (bands of
  // 640 x 128); the image may be null (nothing drawn).
  static int16_t CalcDifferentColorsOnWater(VekZTccb* image, double depth, double a, double b);
  static int16_t CalcMatchingColorsOnWater(VekZTccb* image, double depth, double a, double b, bool verbose);

  // Experiment routines on fixed data. The ink routines draw into the image (may be null:
  // nothing drawn, 0); the others keep their results to themselves.
  static int16_t TestCodeInkColorMix(VekZTccb* image);
  static int16_t TestCodeInkColorPXG5000(VekZTccb* image);
  static void TestCodeWaterLight01();
  static void TestCodeWaterLight02();
  static int16_t TestCodeWaterLight03();
  static void TestCodeWaterLight04();
  static void TestCode();

  static bool m_bInit;
  static VekZColorSpectreLight m_LightD65;
  static VekZVector3 m_XYZLightD65;
};

// Paints the square rectangle with the first colour over the fraction of its area (a block in
// the top-left corner), the rest with the second. -1 for a rectangle that is not square or a
// null buffer; the pixel access's status otherwise.
int16_t DrawTwoColor(VekZTccb* image, const VekZRect& rect, const _VEKZPIXEL32& first, const _VEKZPIXEL32& second,
                     double fraction);

// Runs TestCodeWaterLight04 (a plain entry for hosts).
extern "C" void TestCodeWaterLight_wrap();

// The smoothing of the iterative estimate, in place (exposed for its tests).
void ShapingSpectre(VekZVectorN* v);
