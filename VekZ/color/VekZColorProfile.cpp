/*
 * Holds the settings of a colour conversion and carries colours through its double precision
 * steps. Setters store a value, bring the enable flags, combined linear matrix or power exponent
 * that depend on it up to date, and dispose of the cache. The front part normalises a value and
 * applies the gamma and the reversed tone curve; the after part applies the tone curve, the after
 * tone, a power and the last curves, and is undone by a search. Block versions repeat the
 * single-value steps, so both must change together. The linear stage and first curves also have a
 * text form.
 */
#include "VekZColorProfile.h"

#include <algorithm>
#include <cmath>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "VekZColorText.h"
#include "VekZMath.h"
#include "VekZStorage.h"
#include "VekZStorageFilter.h"
#include "VekZString.h"

namespace {

// Views a plain matrix as VekZMatrix3 to reach its element access; the row is the output channel
// and the column the input channel, both in the order blue, green, red.
double& Elem(_VEKZMATRIX3& m, int r, int c) { return static_cast<VekZMatrix3&>(m)(r, c); }
double Elem(const _VEKZMATRIX3& m, int r, int c) { return static_cast<const VekZMatrix3&>(m)(r, c); }


// A not-a-number value fails both comparisons and passes through unchanged.
double Clamp(double v, double lo, double hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

// The slope limit of a power e of n: fmin(e, 16 n) below an exponent of 1, fmax(e, n / 16)
// above, in a form the compiler keeps in line (the same values; a not-a-number side gives the
// other).
void SlopeLimitRun(const double* n, double* e, int32_t count, bool below) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128d sixteen = _mm_set1_pd(16);
  for (; i + 2 <= count; i += 2) {
    const __m128d a = _mm_loadu_pd(e + i), x = _mm_loadu_pd(n + i);
    const __m128d b = below ? _mm_mul_pd(sixteen, x) : _mm_div_pd(x, sixteen);
    // The mask picks the power where it is inside the limit or where the limit is not a number; a
    // power that is not a number fails the comparison and gives way to the limit. For n = 0.01
    // below an exponent of 1, the limit is 0.16, so a power of 0.2 becomes 0.16.
    const __m128d takeA = _mm_or_pd(below ? _mm_cmplt_pd(a, b) : _mm_cmpgt_pd(a, b), _mm_cmpunord_pd(b, b));
    _mm_storeu_pd(e + i, _mm_or_pd(_mm_and_pd(takeA, a), _mm_andnot_pd(takeA, b)));
  }
#endif
  // Finishes an odd last element, or the whole run without SSE2, by the same selection rule.
  for (; i < count; ++i) {
    const double a = e[i];
    if (below) {
      const double b = 16 * n[i];
      e[i] = (a < b || b != b) ? a : b;
    } else {
      const double b = n[i] / 16;
      e[i] = (a > b || b != b) ? a : b;
    }
  }
}

void CopyCurve(VekZCnvPolyLine& to, const VekZCnvPolyLine& from) {
  to.Share(from);
}

}  // namespace

std::atomic<bool> VekZColorProfile::s_bAfterLookupRun{true};
std::atomic<bool> VekZColorProfile::s_bCacheBuildRuns{true};
// While this is true, the constructor relies on the member initialisers alone and does not call
// Init.
std::atomic<bool> VekZColorProfile::s_bNewWithoutInit{true};

const int32_t VekZColorProfile::m_DitherTbl44[3][16] = {
    {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5},
    {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5},
    {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5}};

// Measures how far each column lies from its unit axis, relative to the column's own length. The
// negated comparison makes a column holding not-a-number values count as different, and a zero
// column fails too, as its distance is 1 against a limit of 0.
bool VekZColorProfile::IsUnitMatrix(const _VEKZMATRIX3& m) {
  for (int j = 0; j < 3; ++j) {
    const _VEKZVECTOR3& c = m.v[j];
    const double len = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
    const double dx = c.x - (j == 0), dy = c.y - (j == 1), dz = c.z - (j == 2);
    if (!(std::sqrt(dx * dx + dy * dy + dz * dz) <= VekZMath::m_allowance * len)) return false;
  }
  return true;
}

VekZColorProfile::VekZColorProfile()
    : m_LinearMatrix(VekZMatrix3::m_unit),
      m_LinearBalance{1, 1, 1},
      m_ConvertMatrix(VekZMatrix3::m_unit),
      m_FrontMatrix(VekZMatrix3::m_unit),
      m_AfterMatrix(VekZMatrix3::m_unit) {
  if (!s_bNewWithoutInit.load(std::memory_order_relaxed)) Init();
}

VekZColorProfile::VekZColorProfile(const VekZColorProfile& o)
    : m_LinearMatrix(o.m_LinearMatrix),
      m_LinearBalance{o.m_LinearBalance[0], o.m_LinearBalance[1], o.m_LinearBalance[2]},
      m_LinearEnable(o.m_LinearEnable),
      m_ConvertMatrix(o.m_ConvertMatrix),
      m_NonLinearEnable(o.m_NonLinearEnable),
      m_NonLinear(o.m_NonLinear),
      m_AfterNonLinear0Enable(o.m_AfterNonLinear0Enable),
      m_AfterNonLinear0(o.m_AfterNonLinear0),
      m_AfterToneEnable(o.m_AfterToneEnable),
      m_AfterTone(o.m_AfterTone),
      m_AfterGammaEnable(o.m_AfterGammaEnable),
      m_AfterGamma(o.m_AfterGamma),
      m_AfterNonLinear1Enable(o.m_AfterNonLinear1Enable),
      m_AfterNonLinear1(o.m_AfterNonLinear1),
      m_PointxMax(o.m_PointxMax),
      m_Gamma(o.m_Gamma),
      m_ColorLimitLuminanceFact(o.m_ColorLimitLuminanceFact),
      m_ColorLimitHueFact(o.m_ColorLimitHueFact),
      m_ColorLimitMax(o.m_ColorLimitMax),
      m_Tone(o.m_Tone),
      m_FrontMatrixEnable(o.m_FrontMatrixEnable),
      m_FrontMatrix(o.m_FrontMatrix),
      m_AfterMatrixEnable(o.m_AfterMatrixEnable),
      m_AfterMatrix(o.m_AfterMatrix),
      m_EnvLevel(o.m_EnvLevel),
      m_EnvFactorR(o.m_EnvFactorR),
      m_EnvFactorB(o.m_EnvFactorB),
      m_EnvFactor(o.m_EnvFactor),
      m_GammaSlopeLimit(o.m_GammaSlopeLimit),
      m_OverSamplingRate(o.m_OverSamplingRate),
      m_PixelMaxValue(o.m_PixelMaxValue),
      m_AfterExponent(o.m_AfterExponent),
      m_FinalDitherEnable(o.m_FinalDitherEnable) {
  // The reversed tone is built inside const calls, so another thread may be building it in the
  // source right now; it is therefore copied under the source's lock and not in the initialiser
  // list.
  CopyToneReverse(o);
}

// Only the source's reversed tone is locked, so the object assigned to must not be in use by
// another thread. The stages bring their own environment numbers with them, matching the m_Env
// values copied here.
VekZColorProfile& VekZColorProfile::operator=(const VekZColorProfile& o) {
  if (this == &o) return *this;
  m_LinearMatrix = o.m_LinearMatrix;
  for (int i = 0; i < 3; ++i) m_LinearBalance[i] = o.m_LinearBalance[i];
  m_LinearEnable = o.m_LinearEnable;
  m_ConvertMatrix = o.m_ConvertMatrix;
  m_NonLinearEnable = o.m_NonLinearEnable;
  m_NonLinear = o.m_NonLinear;
  m_AfterNonLinear0Enable = o.m_AfterNonLinear0Enable;
  m_AfterNonLinear0 = o.m_AfterNonLinear0;
  m_AfterToneEnable = o.m_AfterToneEnable;
  m_AfterTone = o.m_AfterTone;
  m_AfterGammaEnable = o.m_AfterGammaEnable;
  m_AfterGamma = o.m_AfterGamma;
  m_AfterNonLinear1Enable = o.m_AfterNonLinear1Enable;
  m_AfterNonLinear1 = o.m_AfterNonLinear1;
  m_PointxMax = o.m_PointxMax;
  m_Gamma = o.m_Gamma;
  m_ColorLimitLuminanceFact = o.m_ColorLimitLuminanceFact;
  m_ColorLimitHueFact = o.m_ColorLimitHueFact;
  m_ColorLimitMax = o.m_ColorLimitMax;
  CopyCurve(m_Tone, o.m_Tone);
  CopyToneReverse(o);
  m_FrontMatrixEnable = o.m_FrontMatrixEnable;
  m_FrontMatrix = o.m_FrontMatrix;
  m_AfterMatrixEnable = o.m_AfterMatrixEnable;
  m_AfterMatrix = o.m_AfterMatrix;
  m_EnvLevel = o.m_EnvLevel;
  m_EnvFactorR = o.m_EnvFactorR;
  m_EnvFactorB = o.m_EnvFactorB;
  m_EnvFactor = o.m_EnvFactor;
  m_GammaSlopeLimit = o.m_GammaSlopeLimit;
  m_OverSamplingRate = o.m_OverSamplingRate;
  m_PixelMaxValue = o.m_PixelMaxValue;
  m_AfterExponent = o.m_AfterExponent;
  m_FinalDitherEnable = o.m_FinalDitherEnable;
  // What was cached for the old settings no longer fits; the source's cache is not taken over.
  DisposeCache();
  return *this;
}

void VekZColorProfile::Init() {
  m_Gamma = 1.0;
  ResetLinear();
  SetStage(m_NonLinear, m_NonLinearEnable, nullptr, false);
  SetStage(m_AfterNonLinear0, m_AfterNonLinear0Enable, nullptr, false);
  SetStage(m_AfterTone, m_AfterToneEnable, nullptr, true);
  m_AfterGamma = 1.0;
  m_AfterGammaEnable = 0;
  // Runs once both gammas are back at 1, as SetGamma and SetAfterGamma each have to refresh this
  // exponent.
  RecalcAfterExponent();
  SetStage(m_AfterNonLinear1, m_AfterNonLinear1Enable, nullptr, false);
  m_PointxMax = 255.0;
  m_ColorLimitLuminanceFact = -1;
  m_ColorLimitHueFact = -1;
  m_ColorLimitMax = 2147483647;
  m_Tone.SetPoint(nullptr, 0, 0);
  m_ToneReverse.SetPoint(nullptr, 0, 0);
  // The empty tone curve is paired with an empty reverse, which counts as ready, so ToneReverse
  // need not build one.
  m_ToneReverseValid.store(1, std::memory_order_release);
  m_FrontMatrix = VekZMatrix3::m_unit;
  m_FrontMatrixEnable = 0;
  m_AfterMatrix = VekZMatrix3::m_unit;
  m_AfterMatrixEnable = 0;
  DisposeCache();
  m_EnvLevel = 100.0;
  m_EnvFactorR = m_EnvFactorB = m_EnvFactor = 1.0;
  m_GammaSlopeLimit = 1;
  m_OverSamplingRate = 1;
  m_PixelMaxValue = -1;
  m_FinalDitherEnable = 0;
}

// ---- linear stage ----

int16_t VekZColorProfile::CalcConvertMatrix() {
  // Scaling column j by the balance of input channel j makes the balance act before the matrix.
  // With a blue balance of 2, an element of 0.1 in the blue column becomes 0.2.
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) Elem(m_ConvertMatrix, i, j) = Elem(m_LinearMatrix, i, j) * m_LinearBalance[j];
  }
  // The product decides, not its parts: a diagonal matrix of 0.5 with all balances at 2 gives the
  // unit matrix and switches the stage off.
  const bool unit = IsUnitMatrix(m_ConvertMatrix);
  m_LinearEnable = unit ? 0 : 1;
  return unit ? 1 : 0;
}

// A null argument leaves its part as it is. The gain is handled before the ratios because they are
// relative to green: from blue 1, green 1, red 2, a gain of 2 gives 2, 2, 4, and a red ratio of
// 1.5 then sets red to 3. The stored green gain must not be 0 when a new gain is given.
int16_t VekZColorProfile::SetLinear(const _VEKZMATRIX3* matrix, const double* redRatio, const double* blueRatio,
                                    const double* greenGain) {
  if (matrix) m_LinearMatrix = *matrix;
  if (greenGain) {
    const double old = m_LinearBalance[1];
    m_LinearBalance[2] = m_LinearBalance[2] * *greenGain / old;
    m_LinearBalance[0] = m_LinearBalance[0] * *greenGain / old;
    m_LinearBalance[1] = *greenGain;
  }
  if (redRatio) m_LinearBalance[2] = *redRatio * m_LinearBalance[1];
  if (blueRatio) m_LinearBalance[0] = *blueRatio * m_LinearBalance[1];
  CalcConvertMatrix();
  DisposeCache();
  return 0;
}

// Answers the balance in the terms SetLinear takes, so the four values can be handed back to it.
// Both ratios divide by the green gain, which must not be 0.
int16_t VekZColorProfile::GetLinear(_VEKZMATRIX3* matrix, double* redRatio, double* blueRatio, double* greenGain) const {
  if (matrix) *matrix = m_LinearMatrix;
  if (redRatio) *redRatio = m_LinearBalance[2] / m_LinearBalance[1];
  if (blueRatio) *blueRatio = m_LinearBalance[0] / m_LinearBalance[1];
  if (greenGain) *greenGain = m_LinearBalance[1];
  return 0;
}

int16_t VekZColorProfile::ResetLinear() {
  m_LinearMatrix = VekZMatrix3::m_unit;
  m_LinearBalance[0] = m_LinearBalance[1] = m_LinearBalance[2] = 1.0;
  CalcConvertMatrix();
  DisposeCache();
  return 0;
}

int16_t VekZColorProfile::SetLinearColorBalance(const double& red, const double& green, const double& blue, double scale,
                                                uint8_t normalize) {
  // The weights 3, 6 and 1 add up to 10, so normalising brings the weighted mean of the gains to 1
  // before the scale. Red 2, green 1, blue 1 gives k = 10 / 13: red becomes about 1.538, the
  // others about 0.769. The weighted sum must not be 0.
  const double k = normalize ? 10 / (3 * red + 6 * green + blue) : 1.0;
  m_LinearMatrix = VekZMatrix3::m_unit;
  m_LinearBalance[0] = k * blue * scale;
  m_LinearBalance[1] = k * green * scale;
  m_LinearBalance[2] = k * red * scale;
  CalcConvertMatrix();
  DisposeCache();
  return 0;
}

int16_t VekZColorProfile::SetLinearExposureBias(const double& ev) {
  // A bias of 1 doubles all three channels and a bias of -1 halves them, since both ratios are set
  // to 1 after the gain. An earlier matrix or white balance is replaced.
  const double one = 1.0, gain = std::pow(2.0, ev);
  const _VEKZMATRIX3 unit = VekZMatrix3::m_unit;
  return SetLinear(&unit, &one, &one, &gain);
}

// Replaces the whole linear stage: an earlier matrix or exposure gain is lost, and green stays at
// 1 as the reference.
int16_t VekZColorProfile::SetLinearWhiteBalance(const double& redRatio, const double& blueRatio) {
  m_LinearMatrix = VekZMatrix3::m_unit;
  m_LinearBalance[0] = blueRatio;
  m_LinearBalance[1] = 1.0;
  m_LinearBalance[2] = redRatio;
  CalcConvertMatrix();
  DisposeCache();
  return 0;
}

// Gives all three output rows the same weights divided by their sum, so each output channel is the
// same weighted mean and a grey input keeps its value. The default weights 1, 6, 3 for blue,
// green, red become 0.1, 0.6 and 0.3. A zero sum is refused before anything changes.
int16_t VekZColorProfile::SetLinearMono(const _VEKZVECTOR3* weights) {
  const _VEKZVECTOR3 w = weights ? *weights : _VEKZVECTOR3{1, 6, 3};
  const double sum = w.x + w.y + w.z;
  if (VekZMath::IsZero(sum)) return -1;
  _VEKZMATRIX3 m;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) Elem(m, i, j) = VekZVector3Component(w, j) / sum;
  }
  const double one = 1.0;
  return SetLinear(&m, &one, &one, &one);
}

int16_t VekZColorProfile::SetLinearSepia(const _VEKZVECTOR3* weights, const _VEKZVECTOR3* tint) {
  const _VEKZVECTOR3 t = tint ? *tint : _VEKZVECTOR3{56, 146, 230};
  const double tsum = t.x + t.y + t.z;
  // Both sums are tested before SetLinearMono runs, so a refusal leaves the earlier linear stage
  // in place.
  if (weights && VekZMath::IsZero(weights->x + weights->y + weights->z)) return -1;
  if (VekZMath::IsZero(tsum)) return -1;
  const int16_t status = SetLinearMono(weights);
  if (status != 0) return status;
  for (int i = 0; i < 3; ++i) {
    // Tints the grey by scaling each output row, with the factors brought to a mean of 1. The
    // default tint adds up to 432, so blue is scaled by 168 / 432, about 0.389, green by about
    // 1.014 and red by about 1.597.
    for (int j = 0; j < 3; ++j) Elem(m_LinearMatrix, i, j) *= 3 * VekZVector3Component(t, i) / tsum;
  }
  // The matrix was edited after SetLinearMono had derived the combined one, so that has to be
  // derived again.
  CalcConvertMatrix();
  DisposeCache();
  return 0;
}

int16_t VekZColorProfile::SetLinearSaturation(double saturation) {
  VekZMatrix3 m;
  const int16_t status = static_cast<int16_t>(m.MakeUpSaturation(saturation));
  const double one = 1.0;
  SetLinear(&m, &one, &one, &one);
  return status;
}

int16_t VekZColorProfile::SetLinearHueRotate(const double& degrees) {
  const double a = degrees * M_PI / 180;
  // This is a rotation about the grey axis. Each row adds up to d + 2c = 1, so greys stay put. At
  // 120 degrees c is 0.5, d is 0 and e is 0.5, leaving only zeros and ones, which merely exchanges
  // the channels in a cycle.
  const double c = (1 - std::cos(a)) / 3, d = std::cos(a) + c, e = std::sin(a) / std::sqrt(3.0);
  const _VEKZMATRIX3 m = {{{d, c - e, c + e}, {c + e, d, c - e}, {c - e, c + e, d}}};
  const double one = 1.0;
  return SetLinear(&m, &one, &one, &one);
}

// ---- per-channel stages ----

void VekZColorProfile::SetStage(VekZColorNonlinear& stage, uint8_t& flag, const VekZColorNonlinear* source,
                                bool afterTone) {
  if (source) {
    // A stage may be handed to itself, which only refreshes its environment and flag.
    if (source != &stage) stage = *source;
    if (afterTone) {
      // The after tone receives values already in 0 to 1, so its environment is fixed at a scale
      // of 1 and does not follow the profile's input range.
      stage.SetEnvironment(100.0, 1.0, 1.0, 1.0, 1.0);
    } else {
      // The profile's numbers replace those that came with the source, so the normalised curves
      // act over this profile's range.
      stage.SetEnvironment(m_EnvLevel, m_PointxMax, m_EnvFactorR, m_EnvFactorB, m_EnvFactor);
    }
    flag = stage.HasCurves() ? 1 : 0;
  } else {
    // Clearing removes the curves only; the stage's environment numbers stay as they are.
    stage.m_LineB.SetPoint(nullptr, 0, 0);
    stage.m_LineG.SetPoint(nullptr, 0, 0);
    stage.m_LineR.SetPoint(nullptr, 0, 0);
    flag = 0;
  }
}

int16_t VekZColorProfile::SetNonLinear(const VekZColorNonlinear* n) {
  SetStage(m_NonLinear, m_NonLinearEnable, n, false);
  DisposeCache();
  return 0;
}
int16_t VekZColorProfile::SetAfterNonLinear0(const VekZColorNonlinear* n) {
  SetStage(m_AfterNonLinear0, m_AfterNonLinear0Enable, n, false);
  DisposeCache();
  return 0;
}
int16_t VekZColorProfile::SetAfterTone(const VekZColorNonlinear* n) {
  SetStage(m_AfterTone, m_AfterToneEnable, n, true);
  DisposeCache();
  return 0;
}
int16_t VekZColorProfile::SetAfterNonLinear1(const VekZColorNonlinear* n) {
  SetStage(m_AfterNonLinear1, m_AfterNonLinear1Enable, n, false);
  DisposeCache();
  return 0;
}
int16_t VekZColorProfile::GetNonLinear(VekZColorNonlinear* out) const {
  if (out) *out = m_NonLinear;
  return 0;
}
int16_t VekZColorProfile::GetAfterNonLinear0(VekZColorNonlinear* out) const {
  if (out) *out = m_AfterNonLinear0;
  return 0;
}
int16_t VekZColorProfile::GetAfterTone(VekZColorNonlinear* out) const {
  if (out) *out = m_AfterTone;
  return 0;
}
int16_t VekZColorProfile::GetAfterNonLinear1(VekZColorNonlinear* out) const {
  if (out) *out = m_AfterNonLinear1;
  return 0;
}

// ---- matrices ----

int16_t VekZColorProfile::SetFrontMatrix(const _VEKZMATRIX3* matrix) {
  m_FrontMatrix = matrix ? *matrix : static_cast<const _VEKZMATRIX3&>(VekZMatrix3::m_unit);
  // The flag follows the matrix, so passing a unit matrix has the same effect as passing null.
  m_FrontMatrixEnable = IsUnitMatrix(m_FrontMatrix) ? 0 : 1;
  DisposeCache();
  return 0;
}

int16_t VekZColorProfile::SetAfterMatrix(const _VEKZMATRIX3* matrix) {
  m_AfterMatrix = matrix ? *matrix : static_cast<const _VEKZMATRIX3&>(VekZMatrix3::m_unit);
  m_AfterMatrixEnable = IsUnitMatrix(m_AfterMatrix) ? 0 : 1;
  DisposeCache();
  return 0;
}

int16_t VekZColorProfile::SetFrontAfterMatrix(const _VEKZMATRIX3* front, const _VEKZMATRIX3* after) {
  if (front && after) {
    SetFrontMatrix(front);
    return SetAfterMatrix(after);
  }
  if (!front && !after) {
    SetFrontMatrix(nullptr);
    return SetAfterMatrix(nullptr);
  }
  // With one matrix given, the other side gets its inverse, so that the pair cancels out: a front
  // matrix that doubles is paired with an after matrix that halves. The inverse is computed first,
  // and a matrix that cannot be inverted leaves both sides unchanged.
  _VEKZMATRIX3 inverse;
  const int16_t status = VekZMatrix3(front ? *front : *after).Rev(&inverse);
  if (status != 0) return status;
  if (front) {
    SetFrontMatrix(front);
    return SetAfterMatrix(&inverse);
  }
  SetAfterMatrix(after);
  return SetFrontMatrix(&inverse);
}

// ---- gamma, tone, environment ----

int16_t VekZColorProfile::SetGamma(const double& gamma) {
  m_Gamma = gamma;
  DisposeCache();
  RecalcAfterExponent();
  return 0;
}

int16_t VekZColorProfile::SetAfterGamma(const double& gamma) {
  // Negative and not-a-number gammas are refused with nothing changed; 0 is accepted.
  if (gamma < 0 || gamma != gamma) return -1;
  // A gamma within rounding of 1 is stored as exactly 1 and switches the step off.
  if (std::fabs(gamma - 1) <= VekZMath::m_allowance) {
    m_AfterGamma = 1.0;
    m_AfterGammaEnable = 0;
  } else {
    m_AfterGamma = gamma;
    m_AfterGammaEnable = 1;
  }
  RecalcAfterExponent();
  DisposeCache();
  return 0;
}

int16_t VekZColorProfile::ResetAfterGamma() {
  m_AfterGamma = 1.0;
  m_AfterGammaEnable = 0;
  RecalcAfterExponent();
  DisposeCache();
  return 0;
}

int16_t VekZColorProfile::SetTone(const VekZCnvPolyLine* tone) {
  if (tone) {
    if (tone != &m_Tone) CopyCurve(m_Tone, *tone);
  } else {
    m_Tone.SetPoint(nullptr, 0, 0);
  }
  // The reverse is only marked as stale here; ToneReverse rebuilds it when a conversion first asks
  // for it.
  m_ToneReverseValid.store(0, std::memory_order_release);
  DisposeCache();
  return 0;
}

// Builds the reversed tone on first use, also from const conversions running in several threads.
// The first test needs no lock: its acquire pairs with the release after building, so a thread
// that sees 1 also sees the finished curve. The second test, under the lock, stops a thread that
// had been waiting from building it again.
const VekZCnvPolyLine& VekZColorProfile::ToneReverse() const {
  if (!m_ToneReverseValid.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(m_ToneReverseLock);
    if (!m_ToneReverseValid.load(std::memory_order_relaxed)) {
      m_ToneReverse.SetReverse(m_Tone);
      m_ToneReverseValid.store(1, std::memory_order_release);
    }
  }
  return m_ToneReverse;
}

// The source's lock keeps a half-built reverse from being copied. If the source has none yet, the
// copy stays marked as stale and builds its own from its tone curve, which the callers copy as
// well.
void VekZColorProfile::CopyToneReverse(const VekZColorProfile& o) {
  std::lock_guard<std::mutex> guard(o.m_ToneReverseLock);
  const uint8_t valid = o.m_ToneReverseValid.load(std::memory_order_acquire);
  if (valid) {
    CopyCurve(m_ToneReverse, o.m_ToneReverse);
  } else {
    m_ToneReverse.SetPoint(nullptr, 0, 0);
  }
  m_ToneReverseValid.store(valid, std::memory_order_release);
}

int16_t VekZColorProfile::SetPointxMax(double pointxMax) {
  // Written as a negated comparison so that a not-a-number value counts as a change. A value
  // within relative rounding of the stored one keeps both the old number and the cache.
  if (!(std::fabs(m_PointxMax - pointxMax) <= std::fabs(pointxMax * VekZMath::m_allowance))) {
    m_PointxMax = pointxMax;
    DisposeCache();
  }
  // The stages get the stored number, not the argument, so that all agree exactly. The after tone
  // is left out because its scale stays at 1.
  m_NonLinear.m_PointxMax = m_PointxMax;
  m_AfterNonLinear0.m_PointxMax = m_PointxMax;
  m_AfterNonLinear1.m_PointxMax = m_PointxMax;
  return 0;
}

// Changes the environment without touching the stage curves, which rescales their effect: a point
// stored at 0.5 acts at 127.5 for a largest value of 255 and at 32767.5 for 65535, with the other
// factors neutral. A null tone removes the tone curve.
int16_t VekZColorProfile::SetEnvironment(double gamma, double pointxMax, const VekZCnvPolyLine* tone, double level,
                                         double factorR, double factorB, double factor) {
  m_Gamma = gamma;
  m_PointxMax = pointxMax;
  SetTone(tone);
  DisposeCache();
  m_EnvLevel = level;
  m_EnvFactorR = factorR;
  m_EnvFactorB = factorB;
  m_EnvFactor = factor;
  for (VekZColorNonlinear* n : {&m_NonLinear, &m_AfterNonLinear0, &m_AfterNonLinear1}) {
    n->SetEnvironment(level, pointxMax, factorR, factorB, factor);
  }
  // Comes after the new gamma is stored, as the exponent has to be brought up to date with it.
  RecalcAfterExponent();
  return 0;
}

// ---- the double chain ----

double VekZColorProfile::SlopeLimitedPower(double n, double exponent) const {
  // The power is skipped for an exponent within rounding of 1. The limit then tames the steep or
  // flat start of the curve: for an exponent of 0.5, n = 0.0001 gives 0.01, which is cut to
  // 0.0016; for an exponent of 2, n = 0.01 gives 0.0001, which is raised to 0.000625.
  const double e = std::fabs(exponent - 1) <= VekZMath::m_allowance ? n : VekZMath::PowHS(n, exponent);
  if (!m_GammaSlopeLimit) return e;
  return exponent <= 1 ? std::fmin(e, 16 * n) : std::fmax(e, n / 16);
}

// Normalises and clamps, raises to the gamma, then undoes the tone curve. With P = 255, gamma 2
// and no tone curve, 51 becomes 0.2, then 0.04, then 10.2. The second clamp is needed because the
// reversed curve may answer outside 0 to 1.
double VekZColorProfile::ConvertFrontGammaTone1(double v) const {
  const double P = m_PointxMax;
  const double x = Clamp(v / P, 0, 1);
  const double y = ToneReverse().Convert(SlopeLimitedPower(x, m_Gamma), 0) * P;
  return Clamp(y, 0, P);
}

void VekZColorProfile::ConvertFrontGammaToneRun(const double* v, int32_t count, double* out) const {
  // The steps of ConvertFrontGammaTone1 a block at a time: the power of a block in one go.
  constexpr int32_t kBlock = 1024;
  double x[kBlock], e[kBlock];
  const double P = m_PointxMax;
  // Must stay the same test as in SlopeLimitedPower, or single values and runs would part near an
  // exponent of 1.
  const bool plain = std::fabs(m_Gamma - 1) <= VekZMath::m_allowance;
  // Fetched once for the whole run, so the ready flag is not tested again for each value.
  const VekZCnvPolyLine& reverse = ToneReverse();
  for (int32_t start = 0; start < count; start += kBlock) {
    const int32_t n = std::min(kBlock, count - start);
    // A block is read completely before its results are written, so out may be the same array as
    // v.
    DivideRun(v + start, P, x, n);
    for (int32_t i = 0; i < n; ++i) x[i] = Clamp(x[i], 0, 1);
    if (plain) {
      std::copy(x, x + n, e);
    } else {
      VekZMath::PowHSArray(x, e, n, m_Gamma);
    }
    if (m_GammaSlopeLimit) SlopeLimitRun(x, e, n, m_Gamma <= 1);
    double* y = out + start;
    reverse.ConvertRun(e, y, n, 0);
    for (int32_t i = 0; i < n; ++i) y[i] = Clamp(y[i] * P, 0, P);
  }
}

// Divides instead of multiplying by 1 / d, which could round differently from the single-value x /
// d.
void VekZColorProfile::DivideRun(const double* x, double d, double* out, int32_t count) {
  int32_t i = 0;
#if defined(__SSE2__)
  const __m128d by = _mm_set1_pd(d);
  for (; i + 2 <= count; i += 2) _mm_storeu_pd(out + i, _mm_div_pd(_mm_loadu_pd(x + i), by));
#endif
  for (; i < count; ++i) out[i] = x[i] / d;
}

_VEKZVECTOR3 VekZColorProfile::ConvertFrontGammaTone(const _VEKZVECTOR3& v) const {
  _VEKZVECTOR3 out;
  for (int c = 0; c < 3; ++c) VekZVector3Component(out, c) = ConvertFrontGammaTone1(VekZVector3Component(v, c));
  return out;
}

// Compares neighbouring channels with a relative tolerance. Three zeros count as grey, while a
// not-a-number channel does not.
static bool IsGrey(const _VEKZVECTOR3& v) {
  return std::fabs(v.x - v.y) <= std::fabs(v.y * VekZMath::m_allowance) &&
         std::fabs(v.y - v.z) <= std::fabs(v.z * VekZMath::m_allowance);
}

_VEKZVECTOR3 VekZColorProfile::ConvertAfterGammaToneNonLinear1(const _VEKZVECTOR3& v) const {
  const double P = m_PointxMax;
  _VEKZVECTOR3 t;
  bool grey = IsGrey(v);
  if (grey) {
    // A grey colour needs one curve lookup, and all three channels get the identical result, so
    // rounding cannot tint it.
    t.x = t.y = t.z = Clamp(m_Tone.Convert(v.x / P, 0), 0, 1);
  } else {
    const double inv = 1 / P;
    for (int c = 0; c < 3; ++c) VekZVector3Component(t, c) = Clamp(m_Tone.Convert(VekZVector3Component(v, c) * inv, 0), 0, 1);
  }
  if (m_AfterToneEnable) {
    t = m_AfterTone.Convert(t);
    // The after tone has separate curves for the channels and may have coloured the grey, so the
    // shortcut holds only if the result is still grey.
    if (grey) grey = IsGrey(t);
  }
  _VEKZVECTOR3 y;
  if (grey) {
    y.x = y.y = y.z = P * SlopeLimitedPower(t.x, m_AfterExponent);
  } else {
    for (int c = 0; c < 3; ++c) VekZVector3Component(y, c) = P * SlopeLimitedPower(VekZVector3Component(t, c), m_AfterExponent);
  }
  // The last curves work in the range 0 to P again, and their answer is not clamped.
  return m_AfterNonLinear1.Convert(y);
}

void VekZColorProfile::ConvertAfterGreyRun(const double* x, int32_t count, _VEKZVECTOR3* out) const {
  if (m_AfterToneEnable) {
    // The after tone may part the channels: the general path decides per colour.
    for (int32_t i = 0; i < count; ++i) out[i] = ConvertAfterGammaToneNonLinear1({x[i], x[i], x[i]});
    return;
  }
  // The steps of the grey path above, a block at a time, so that the power (the costly
  // step) takes its table once per block.
  constexpr int32_t kBlock = 1024;
  double t[kBlock], e[kBlock];
  const double P = m_PointxMax;
  const double exponent = m_AfterExponent;
  const bool plain = std::fabs(exponent - 1) <= VekZMath::m_allowance;
  // Curves without points pass a colour unchanged.
  const bool curves = m_AfterNonLinear1.HasCurves();
  for (int32_t start = 0; start < count; start += kBlock) {
    const int32_t n = std::min(kBlock, count - start);
    // Divides by P as the grey path does; the coloured path multiplies by the reciprocal, which
    // may differ in the last digit.
    for (int32_t i = 0; i < n; ++i) t[i] = Clamp(m_Tone.Convert(x[start + i] / P, 0), 0, 1);
    if (plain) {
      std::copy(t, t + n, e);
    } else {
      VekZMath::PowHSArray(t, e, n, exponent);
    }
    for (int32_t i = 0; i < n; ++i) {
      double y = e[i];
      if (m_GammaSlopeLimit) y = exponent <= 1 ? std::fmin(y, 16 * t[i]) : std::fmax(y, t[i] / 16);
      y *= P;
      // The last curves may differ between channels, so they get the full triple even though its
      // three values are equal.
      out[start + i] = curves ? m_AfterNonLinear1.Convert({y, y, y}) : _VEKZVECTOR3{y, y, y};
    }
  }
}

// Tells whether one value can stand for all three channels to the end of the after chain: neither
// of the steps with separate channel curves may be active.
bool VekZColorProfile::AfterChainKeepsGrey() const { return !m_AfterToneEnable && !m_AfterNonLinear1.HasCurves(); }

// Valid only while AfterChainKeepsGrey holds, as both the after tone and the last curves are left
// out here.
void VekZColorProfile::ConvertAfterGreyValues(const double* x, int32_t count, double* out) const {
  // The steps of ConvertAfterGreyRun without the after curves, on one channel: the tone curve,
  // the power and the slope limit a block at a time.
  constexpr int32_t kBlock = 1024;
  double u[kBlock], t[kBlock];
  const double P = m_PointxMax;
  const double exponent = m_AfterExponent;
  const bool plain = std::fabs(exponent - 1) <= VekZMath::m_allowance;
  const bool below = exponent <= 1;
  for (int32_t start = 0; start < count; start += kBlock) {
    const int32_t n = std::min(kBlock, count - start);
    // The power is written straight into the output, while t keeps the normalised values that the
    // slope limit still needs.
    double* e = out + start;
    DivideRun(x + start, P, u, n);
    m_Tone.ConvertRun(u, t, n, 0);
    for (int32_t i = 0; i < n; ++i) t[i] = Clamp(t[i], 0, 1);
    if (plain) {
      std::copy(t, t + n, e);
    } else {
      VekZMath::PowHSArray(t, e, n, exponent);
    }
    if (m_GammaSlopeLimit) SlopeLimitRun(t, e, n, below);
    for (int32_t i = 0; i < n; ++i) e[i] *= P;
  }
}

// Searches each channel for the input whose after-chain output meets the target. The channels can
// be solved one after another because each output follows its own input, except in the grey
// shortcut, where the inputs agree within rounding anyway. The halving relies on the output rising
// with the input. A negative tolerance selects the library's allowance.
_VEKZVECTOR3 VekZColorProfile::RconvertAfterGammaToneNonLinear1(const _VEKZVECTOR3& target, double tolerance) const {
  const double tol = tolerance < 0 ? VekZMath::m_allowance : tolerance;
  const double P = m_PointxMax;
  _VEKZVECTOR3 u = {0, 0, 0};
  for (int c = 0; c < 3; ++c) {
    const double t = VekZVector3Component(target, c);
    auto f = [&](double x) {
      VekZVector3Component(u, c) = x;
      return VekZVector3Component(ConvertAfterGammaToneNonLinear1(u), c);
    };
    const double near = std::fabs(VekZMath::m_allowance * t);
    double fx = f(0);
    // A target at or below the output for 0 cannot be bracketed, so the answer is the lower end;
    // the test at P treats the upper end the same way.
    if (fx >= t || std::fabs(fx - t) <= near) {
      VekZVector3Component(u, c) = 0;
      continue;
    }
    fx = f(P);
    if (fx <= t || std::fabs(fx - t) <= near) {
      VekZVector3Component(u, c) = P;
      continue;
    }
    double lo = 0, hi = P, mid = P / 2;
    // The bracket is halved at most 32 times, which for P = 65535 leaves a width of about
    // 0.000015. With a chain that changes nothing, P = 255 and a target of 64, the first middle
    // 127.5 is too high and the next one is 63.75.
    for (int i = 0; i < 32; ++i) {
      mid = (lo + hi) / 2;
      fx = f(mid);
      if (std::fabs(fx - t) <= std::fabs(tol * t)) break;
      if (fx < t) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    VekZVector3Component(u, c) = mid;
  }
  return u;
}

int16_t VekZColorProfile::RconvertAfter(const _VEKZVECTOR3& target, _VEKZVECTOR3* result) const {
  // The after curves are undone first and the after matrix last. The result is written only on
  // success, so a matrix that cannot be inverted leaves it untouched.
  const _VEKZVECTOR3 u = RconvertAfterGammaToneNonLinear1(target, VekZMath::m_allowance);
  if (!m_AfterMatrixEnable) {
    if (result) *result = u;
    return 0;
  }
  _VEKZMATRIX3 inverse;
  const int16_t status = VekZMatrix3(m_AfterMatrix).Rev(&inverse);
  if (status != 0) return status;
  if (result) *result = VekZMatrix3(inverse).Mul(u);
  return 0;
}

VekZColorProfile VekZColorProfile::operator+(const VekZColorProfile& other) const {
  VekZColorProfile result(*this);
  // The combined matrices already contain the balances, so the ratios and the gain are passed as 1
  // to keep them from acting twice. All other settings come from this object.
  const _VEKZMATRIX3 m = VekZMatrix3(m_ConvertMatrix) * VekZMatrix3(other.m_ConvertMatrix);
  const double one = 1.0;
  result.SetLinear(&m, &one, &one, &one);
  return result;
}

// ---- text form ----

namespace {

// The position of a key is also its row in the reader's value table: the balance first, then the
// red, green and blue output rows.
const char* const kLineKeys[4] = {"Balance R:G:B=", "MatrixR R:G:B=", "MatrixG R:G:B=", "MatrixB R:G:B="};

void WriteLine(VekZStorage* storage, const char* key, double a, double b, double c) {
  std::string line = key;
  VekZColorText::AppendFixed(line, a, 12);
  line += ", ";
  VekZColorText::AppendFixed(line, b, 12);
  line += ", ";
  VekZColorText::AppendFixed(line, c, 12);
  line += "\r\n";
  int32_t count = static_cast<int32_t>(line.size());
  storage->Write(line.data(), &count);
}

}  // namespace

int16_t VekZColorProfile::WriteToTextFile(VekZStorage* storage) const {
  if (!storage) return -1;
  // Balance and matrix are written separately, not as their product, so that reading restores both
  // parts for GetLinear.
  WriteLine(storage, kLineKeys[0], m_LinearBalance[2], m_LinearBalance[1], m_LinearBalance[0]);
  // One output row each (red, green, blue), inputs in the order red, green, blue.
  for (int k = 0; k < 3; ++k) {
    const int row = 2 - k;
    WriteLine(storage, kLineKeys[1 + k], Elem(m_LinearMatrix, row, 2), Elem(m_LinearMatrix, row, 1),
              Elem(m_LinearMatrix, row, 0));
  }
  return m_NonLinear.WriteToTextFile(storage);
}

// Reads the four linear lines in any order and then the three curves. Everything is collected in
// local variables first, so a failure leaves the profile as it was.
int16_t VekZColorProfile::ReadFromTextFile(VekZStorage* storage) {
  if (!storage) return -1;
  double values[4][3];
  bool seen[4] = {false, false, false, false};
  int remaining = 4;
  {
    VekZStorageStrIO reader(storage, 1, 0);
    VekZString line;
    // Stops as soon as four different keys have been read. A repeated key overwrites its earlier
    // numbers without being counted twice, while an unknown line or a malformed number ends the
    // loop early and leads to -1.
    while (remaining > 0) {
      if (!reader.GetString(&line)) break;
      const char* text = line;
      int key = -1, len = 0;
      for (int k = 0; k < 4 && key < 0; ++k) {
        if (VekZString::strpicmp(text, kLineKeys[k], &len) == 0) key = k;
      }
      if (key < 0) break;
      const char* p = text + len;
      double* v = values[key];
      if (!VekZColorText::ScanDouble(p, &v[0]) || !VekZColorText::SkipSeparators(p, " \t,") ||
          !VekZColorText::ScanDouble(p, &v[1]) || !VekZColorText::SkipSeparators(p, " \t,") ||
          !VekZColorText::ScanDouble(p, &v[2])) {
        break;
      }
      if (!seen[key]) --remaining;
      seen[key] = true;
    }
    // The reader lets go of the storage before the curves are read from it.
    reader.Detach();
  }
  if (remaining > 0) return -1;
  // Reading can fail after some curves have been replaced, so it works on a copy.
  VekZColorNonlinear curves(m_NonLinear);
  const int16_t status = curves.ReadFromTextFile(storage);
  if (status != 0) return status;
  m_LinearBalance[2] = values[0][0];
  m_LinearBalance[1] = values[0][1];
  m_LinearBalance[0] = values[0][2];
  for (int k = 0; k < 3; ++k) {
    const int row = 2 - k;
    Elem(m_LinearMatrix, row, 2) = values[1 + k][0];
    Elem(m_LinearMatrix, row, 1) = values[1 + k][1];
    Elem(m_LinearMatrix, row, 0) = values[1 + k][2];
  }
  // Only the curves are taken over; the stage's environment numbers stay as they were.
  CopyCurve(m_NonLinear.m_LineB, curves.m_LineB);
  CopyCurve(m_NonLinear.m_LineG, curves.m_LineG);
  CopyCurve(m_NonLinear.m_LineR, curves.m_LineR);
  // The stage's flag follows its curves, as SetNonLinear derives it.
  m_NonLinearEnable = m_NonLinear.HasCurves() ? 1 : 0;
  // The combined matrix and its flag are derived from the values just read, which were stored
  // without going through SetLinear.
  CalcConvertMatrix();
  DisposeCache();
  return 0;
}
