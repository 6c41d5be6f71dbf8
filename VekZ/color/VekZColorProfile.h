// VekZColorProfile: the camera colour profile.
//
// One object holds every setting of the library's fixed colour chain, from the input
// encoding (integer units 0 .. point x max) to the output encoding, and the lookup tables and
// fixed-point matrices through which pixels are converted. Stages, in the order a colour
// meets them:
//   1 front gamma and inverse tone curve   2 front matrix   3 non-linear correction
//   4 linear stage (balance, then matrix)  5 after-non-linear-0   6 after matrix
//   (colour limit, cached conversion only)  7 tone curve, after-tone, after exponent,
//   after-non-linear-1   (then reduction to the output range with ordered dither).
// A stage whose flag is clear is skipped. Colours are _VEKZVECTOR3 in pixel order (0 blue,
// 1 green, 2 red); a matrix's column j weighs input component j.
//
// The settings are public data, set by the setters below (which keep the derived members in
// step and dispose of the cache) or written directly by the image servers (over-sampling
// rate, output maximum, final dither, colour-limit factors; they call DisposeCache).
//
// Conversion cache: built on the first cached conversion after a change, under m_Semaphore
// (a spin lock), and read without a lock. Threads: a profile is set up by one thread and not
// changed while conversions run; pixel conversions (VekZColorProfileConvert.h) may run on
// several threads at once; two threads finding a stale cache build it once. The double
// chain functions read the tone curves, whose hints are thread-safe.
//
// Older names of these members, as some callers still know them:
//   m_LinearBalance = m_Balance        m_LinearEnable = m_bLinear
//   m_ConvertMatrix = m_LinearConvert  m_NonLinearEnable = m_bNonLinear (likewise the other
//   stage flags: m_bAfterNonLinear0, m_bAfterTone, m_bAfterGamma, m_bAfterNonLinear1,
//   m_bFrontMatrix, m_bAfterMatrix)
//   m_EnvLevel = m_EnvironmentScale    m_EnvFactorR, m_EnvFactorB, m_EnvFactor = m_EnvironmentFactor[0..2]
//   m_GammaSlopeLimit = m_bGammaSlopeLimit   m_PixelMaxValue = m_OutputPixelMax
//   m_FinalDitherEnable = m_bFinalDitherEnable   m_CacheValid = m_bCacheValid
//   m_AfterTable16 = m_AfterFineTable  m_OverSamplingStep = m_LimitScale
//   m_OverSamplingMul = m_FineIndexScale   m_DitherReduceTable = m_OutputTable
//   m_Semaphore = m_Lock               m_CacheManKey = m_CacheKey
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "VekZBuffer.h"
#include "VekZCacheManKey.h"
#include "VekZCnvPolyLine.h"
#include "VekZColorNonlinear.h"
#include "VekZMatrix3.h"
#include "VekZSemaphore.h"
#include "VekZTableCache.h"
#include "VekZTypes.h"

class VekZStorage;

class VekZColorProfile {
 public:
  // The settings Init sets (every member starts at them; see s_bNewWithoutInit).
  VekZColorProfile();
  // On (the default), a new profile starts from its members' own first values, which are
  // those Init sets, without running Init over them (profiles are made with every picture's
  // information, container and develop manager); off, the constructor runs Init, as before.
  // Both give the same profile. Process-wide.
  static std::atomic<bool> s_bNewWithoutInit;
  // Copies every setting; the copy starts with an empty, invalid cache.
  VekZColorProfile(const VekZColorProfile& other);
  // Takes every setting of other; this profile's cache is disposed of (not copied).
  VekZColorProfile& operator=(const VekZColorProfile& other);
  ~VekZColorProfile() = default;

  // Back to the defaults (the environment numbers inside the four correction stages stay);
  // the cache is disposed of.
  void Init();

  // Linear stage. Pointers may be null. A matrix replaces L; a green gain keeps the red and
  // blue ratios to green; ratios set red and blue relative to green. 0.
  int16_t SetLinear(const _VEKZMATRIX3* matrix, const double* redRatio, const double* blueRatio, const double* greenGain);
  int16_t GetLinear(_VEKZMATRIX3* matrix, double* redRatio, double* blueRatio, double* greenGain) const;
  int16_t ResetLinear();
  // m_ConvertMatrix = L times the diagonal of the balance; 1 when that is the unit matrix.
  // Does not dispose of the cache.
  int16_t CalcConvertMatrix();
  // Shortcuts replacing the whole linear stage.
  int16_t SetLinearColorBalance(const double& red, const double& green, const double& blue, double scale, uint8_t normalize);
  int16_t SetLinearExposureBias(const double& ev);
  int16_t SetLinearWhiteBalance(const double& redRatio, const double& blueRatio);
  // -1 when the weights (blue, green, red; null: 1, 6, 3) sum to about 0.
  int16_t SetLinearMono(const _VEKZVECTOR3* weights);
  // -1 when the weights or the tint (null: 56, 146, 230) sum to about 0; nothing changes.
  int16_t SetLinearSepia(const _VEKZVECTOR3* weights, const _VEKZVECTOR3* tint);
  int16_t SetLinearSaturation(double saturation);
  int16_t SetLinearHueRotate(const double& degrees);

  // Per-channel stages: a copy of the curves with the profile's environment (null: none).
  int16_t SetNonLinear(const VekZColorNonlinear* nonLinear);
  int16_t SetAfterNonLinear0(const VekZColorNonlinear* nonLinear);
  int16_t SetAfterTone(const VekZColorNonlinear* nonLinear);
  int16_t SetAfterNonLinear1(const VekZColorNonlinear* nonLinear);
  int16_t GetNonLinear(VekZColorNonlinear* out) const;
  int16_t GetAfterNonLinear0(VekZColorNonlinear* out) const;
  int16_t GetAfterTone(VekZColorNonlinear* out) const;
  int16_t GetAfterNonLinear1(VekZColorNonlinear* out) const;
  int16_t ResetNonLinear() { return SetNonLinear(nullptr); }
  int16_t ResetAfterNonLinear0() { return SetAfterNonLinear0(nullptr); }
  int16_t ResetAfterTone() { return SetAfterTone(nullptr); }
  int16_t ResetAfterNonLinear1() { return SetAfterNonLinear1(nullptr); }

  // Matrices (null: the unit matrix).
  int16_t SetFrontMatrix(const _VEKZMATRIX3* matrix);
  int16_t SetAfterMatrix(const _VEKZMATRIX3* matrix);
  // One matrix given: the other becomes its inverse (-10101 for a singular one, nothing
  // changed).
  int16_t SetFrontAfterMatrix(const _VEKZMATRIX3* front, const _VEKZMATRIX3* after);
  int16_t ResetFrontMatrix() { return SetFrontMatrix(nullptr); }
  int16_t ResetAfterMatrix() { return SetAfterMatrix(nullptr); }
  _VEKZMATRIX3 GetFrontMatrix() const { return m_FrontMatrix; }
  _VEKZMATRIX3 GetAfterMatrix() const { return m_AfterMatrix; }

  // Gamma, tone and environment.
  int16_t SetGamma(const double& gamma);
  // -1 for a negative or not-a-number value. Disposes of the cache, whose after tables
  // depend on the after exponent.
  int16_t SetAfterGamma(const double& gamma);
  int16_t ResetAfterGamma();
  double GetAfterGamma() const { return m_AfterGamma; }
  int16_t SetTone(const VekZCnvPolyLine* tone);
  int16_t ResetTone() { return SetTone(nullptr); }
  // m_ToneReverse, made first when stale (under a lock of its own: cache builds read it).
  const VekZCnvPolyLine& ToneReverse() const;
  int16_t SetPointxMax(double pointxMax);
  int16_t SetEnvironment(double gamma, double pointxMax, const VekZCnvPolyLine* tone, double level, double factorR,
                         double factorB, double factor);

  // Cache. DisposeCache releases the base tables and marks the cache invalid (under the
  // lock); MakeUpConvertCacheInternal builds it when invalid. GetCacheManKey builds it and
  // returns its key (with output, the output settings folded in as well); the key is folded
  // from the settings on the first request after a change, not with every build.
  void DisposeCache() const;
  void MakeUpConvertCacheInternal() const;
  VekZCacheManKey GetCacheManKey(uint8_t output) const;
  // The after part of the cache: the after tables (m_AfterTable, or the over-sampled ones with
  // the dither tables), m_OverSamplingStep and m_OverSamplingMul, and m_AfterIntMatrix. The
  // after conversions build only this part while the whole cache is invalid (the front tables
  // cost a picture whose pixels only leave the chain as much again); a later whole build keeps
  // it and adds the rest. IsAfterCacheValid is true while that part is valid (always with the
  // whole cache). At an over-sampling rate of 1 the after part starts with m_AfterTable
  // allocated but empty: the conversions make the entries they read (a few pixels read a few
  // entries) until a quarter of them are made, then the rest at once; the tables are whole
  // whenever IsCacheValid is true.
  void MakeUpAfterCacheInternal() const;
  bool IsAfterCacheValid() const { return m_AfterCacheValid.load(std::memory_order_acquire) != 0; }
  // With true, the after conversions build the whole cache, as every conversion once did: the
  // same pixels and tables; kept for comparison. Thread-safe; process-wide.
  static void SetAfterConversionsBuildTheWholeCache(bool whole);
  // On (the default), ConvertAfterInternal at an over-sampling rate of 1 without the matrix
  // and the colour limit looks each pixel's three entries up in one tight loop; off, through
  // the general loop, as before. Both give the same pixels. Process-wide.
  static std::atomic<bool> s_bAfterLookupRun;
  // On (the default), a cache build takes the front table's chain a run of inputs at a time,
  // and where the after chain keeps grey inputs grey (no after tone, no after curves) works
  // out one channel's after entries a run at a time and copies them to the other two (the
  // tables kept for later profiles then hold one over-sampled table for three equal ones);
  // off, entry by entry and channel by channel, as before. Both give the same tables.
  // Process-wide.
  static std::atomic<bool> s_bCacheBuildRuns;
  // Drops the tables kept for the process: a cache build takes the tables built before for
  // equal settings (by any profile) instead of building them again; tests compare a fresh
  // build with a kept one. Thread-safe.
  static void ClearSharedTables();
  bool IsCacheValid() const { return m_CacheValid.load(std::memory_order_acquire) != 0; }

  // The double chain: step 1 and step 7, and the reverse of the after part.
  _VEKZVECTOR3 ConvertFrontGammaTone(const _VEKZVECTOR3& v) const;
  _VEKZVECTOR3 ConvertAfterGammaToneNonLinear1(const _VEKZVECTOR3& v) const;
  _VEKZVECTOR3 RconvertAfterGammaToneNonLinear1(const _VEKZVECTOR3& target, double tolerance) const;
  int16_t RconvertAfter(const _VEKZVECTOR3& target, _VEKZVECTOR3* result) const;

  // The linear stage of this profile applied after other's, balance folded into the matrix.
  VekZColorProfile operator+(const VekZColorProfile& other) const;

  // Text form: balance, linear matrix and the front non-linear curves. Read: -1 without the
  // four header lines (profile unchanged); a failing curve's status (profile unchanged).
  int16_t WriteToTextFile(VekZStorage* storage) const;
  int16_t ReadFromTextFile(VekZStorage* storage);

  // Pixel conversions (VekZColorProfileConvert.h). 0, or -1 with the pixels untouched when
  // the cache cannot be built.
  template <class Pixel, class Channel>
  int16_t ConvertFrontInternal(Pixel* p, int32_t count, Channel, uint8_t useMatrix, uint8_t useNonLinear) const;
  template <class Pixel, class Channel>
  int16_t ConvertFrontWithoutLimitInternal(Pixel* p, int32_t count, Channel, uint8_t useMatrix, uint8_t useNonLinear) const;
  template <class Pixel, class Channel>
  int16_t ConvertFrontSignedInternal(Pixel* p, int32_t count, Channel, uint8_t useMatrix, uint8_t useNonLinear) const;
  template <class Pixel, class Channel>
  int16_t ConvertAfterInternal(Pixel* p, int32_t count, Channel, uint8_t useMatrix, int32_t y, int32_t x) const;
  template <class Pixel, class Channel>
  int16_t ConvertAfterWithoutLimitInternal(Pixel* p, int32_t count, Channel, uint8_t useMatrix, int32_t y, int32_t x) const;

  // The ordered dither: three identical 4x4 blocks (blue, green, red), row by row.
  static const int32_t m_DitherTbl44[3][16];
  // A matrix is the unit matrix when each column lies within 1e-10 of its length from the
  // unit column.
  static bool IsUnitMatrix(const _VEKZMATRIX3& m);

  // Settings.
  _VEKZMATRIX3 m_LinearMatrix;
  double m_LinearBalance[3];  // blue, green, red
  uint8_t m_LinearEnable = 0;
  _VEKZMATRIX3 m_ConvertMatrix;
  uint8_t m_NonLinearEnable = 0;
  VekZColorNonlinear m_NonLinear;
  uint8_t m_AfterNonLinear0Enable = 0;
  VekZColorNonlinear m_AfterNonLinear0;
  uint8_t m_AfterToneEnable = 0;
  VekZColorNonlinear m_AfterTone;
  uint8_t m_AfterGammaEnable = 0;
  double m_AfterGamma = 1.0;
  uint8_t m_AfterNonLinear1Enable = 0;
  VekZColorNonlinear m_AfterNonLinear1;
  double m_PointxMax = 255.0;
  double m_Gamma = 1.0;
  int32_t m_ColorLimitLuminanceFact = -1;
  int32_t m_ColorLimitHueFact = -1;
  int32_t m_ColorLimitMax = 2147483647;
  VekZCnvPolyLine m_Tone;
  // The inverse of m_Tone, made on the first conversion through it after SetTone (most
  // profiles, copied with every picture's information, are never converted through): read
  // it through ToneReverse(), which makes it when m_ToneReverseValid is clear.
  mutable VekZCnvPolyLine m_ToneReverse;
  mutable std::atomic<uint8_t> m_ToneReverseValid{1};
  uint8_t m_FrontMatrixEnable = 0;
  _VEKZMATRIX3 m_FrontMatrix;
  uint8_t m_AfterMatrixEnable = 0;
  _VEKZMATRIX3 m_AfterMatrix;
  double m_EnvLevel = 100.0;
  double m_EnvFactorR = 1.0;
  double m_EnvFactorB = 1.0;
  double m_EnvFactor = 1.0;
  uint8_t m_GammaSlopeLimit = 1;
  int32_t m_OverSamplingRate = 1;
  int32_t m_PixelMaxValue = -1;
  double m_AfterExponent = 1.0;
  uint8_t m_FinalDitherEnable = 0;

  // Conversion cache (built and disposed of under m_Semaphore; read without it once
  // m_CacheValid is set, its after part once m_AfterCacheValid is).
  mutable std::atomic<uint8_t> m_CacheValid{0};
  mutable std::atomic<uint8_t> m_AfterCacheValid{0};
  // Set once every entry of m_AfterTable is made (read without the lock); until then the
  // entries made are marked in m_AfterEntryMade and counted (under the lock).
  mutable std::atomic<uint8_t> m_AfterTablesWhole{0};
  mutable VekZBuffer<uint8_t> m_AfterEntryMade;
  mutable int32_t m_AfterEntriesMade = 0;
  mutable VekZBuffer<uint16_t> m_FrontTable;
  mutable VekZBuffer<uint16_t> m_NonLinearTable[3];
  mutable int32_t m_FrontIntMatrix[9] = {};
  mutable int32_t m_LinearIntMatrix[9] = {};
  mutable VekZBuffer<uint16_t> m_AfterNonLinear0Table[3];
  mutable int32_t m_AfterIntMatrix[9] = {};
  mutable VekZBuffer<uint16_t> m_AfterTable[3];
  mutable VekZBuffer<uint16_t> m_AfterTable16[3];
  mutable int32_t m_OverSamplingStep = 1;
  mutable int32_t m_OverSamplingMul = 1;
  mutable VekZBuffer<uint16_t> m_DitherReduceTable;
  VekZBuffer<_VEKZPIXEL48> m_PixelBuffer;  // never filled here; owners of copies free it
  mutable VekZSemaphore m_Semaphore;
  mutable int32_t m_DitherOffset[3][16] = {};
  mutable VekZCacheManKey m_CacheManKey;  // folded for the current settings when m_CacheManKeyFolded
  mutable uint8_t m_CacheManKeyFolded = 0;

 private:
  void SetStage(VekZColorNonlinear& stage, uint8_t& flag, const VekZColorNonlinear* source, bool afterTone);
  void RecalcAfterExponent() { m_AfterExponent = m_AfterGamma / m_Gamma; }
  double SlopeLimitedPower(double n, double exponent) const;
  // Copies the other profile's inverse tone curve, or its staleness.
  void CopyToneReverse(const VekZColorProfile& o);
  // One channel of ConvertFrontGammaTone (every channel goes through the same curve).
  double ConvertFrontGammaTone1(double v) const;
  // out[i] = ConvertFrontGammaTone1(v[i]) for i < count, bit for bit, with the power of a run
  // taken in one go (table builds).
  void ConvertFrontGammaToneRun(const double* v, int32_t count, double* out) const;
  // out[i] = x[i] / d for i < count, two at a time where the processor offers it.
  static void DivideRun(const double* x, double d, double* out, int32_t count);
  // out[i] = ConvertAfterGammaToneNonLinear1({x[i], x[i], x[i]}) for i < count, bit for bit,
  // with the power of a run taken in one go (table builds).
  void ConvertAfterGreyRun(const double* x, int32_t count, _VEKZVECTOR3* out) const;
  // True when the after chain keeps every grey input grey (ConvertAfterGreyValues applies).
  bool AfterChainKeepsGrey() const;
  // out[i] = each component of ConvertAfterGammaToneNonLinear1({x[i], x[i], x[i]}), bit for
  // bit, for i < count; only where AfterChainKeepsGrey.
  void ConvertAfterGreyValues(const double* x, int32_t count, double* out) const;
  // The tables and matrices under m_Semaphore, of the after part when it is invalid, of the
  // front part as well with whole: kept ones of equal settings, or the Build*TablesLocked
  // ones (false: the part stays invalid).
  void BuildCacheLocked(bool whole) const;
  bool BuildFrontTablesLocked() const;
  // Over-sampling rate 1 without whole: the after tables allocated, their entries left to
  // MakeAfterEntries.
  bool BuildAfterTablesLocked(bool whole) const;
  // Entries i (0 .. table maximum) of the three after tables, from the after chain of grey i.
  void FillAfterEntriesLocked(const int32_t* index, int32_t count) const;
  // The after entries at the given indices made where they are not yet (indices outside the
  // table are passed over); the rest of them as well once a quarter of the entries are made.
  void MakeAfterEntries(const int32_t* index, int32_t count) const;
  void CompleteAfterTablesLocked() const;
  template <class Indices>
  void MakeAfterEntriesOfRun(int32_t count, Indices indices) const;
  void KeepTablesLocked(const VekZTableCacheKey& key, bool withFront) const;
  VekZTableCacheKey TablesKeyLocked() const;
  void FoldCacheManKey(VekZCacheManKey* key) const;
  void ReleaseBaseTables() const;
  void ReleaseFrontTables() const;

  mutable std::mutex m_ToneReverseLock;
};

// Fixed-point form of a matrix in 1/1024 units, row by row (element 3 i + j multiplies input
// j for output i); each row's middle element takes the row's rounding, so every row sums to
// the rounded row sum.
void MakeUpIntegerMatrix(int32_t out[9], const VekZMatrix3& m);
