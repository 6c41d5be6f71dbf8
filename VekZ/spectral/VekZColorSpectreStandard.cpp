// Standard spectra (illuminants, black body, chart patches, water, Gaussian families) and
// the colorimetry of objects (L*u*v*, sRGB). The shared D65 light is built by Init.
#include <cmath>
#include <cstdio>

#include "VekZBase.h"
#include "VekZColorSpectre.h"
#include "VekZColorSpectreInternal.h"
#include "VekZColorSpectreTables.h"
#include "VekZMath.h"

// Evaluates illuminants, black bodies, chart patches and water one wavelength at a time, and turns
// an object's spectrum under a light into L*u*v* or sRGB. The setters wrap those point functions
// in lambdas, sample them over a wavelength grid through one shared helper, and name the result
// once sampling has succeeded. The sRGB conversions read a shared light and its white, so Init
// must have succeeded first; a start-up hook calls it. CalcLUV takes its light from the caller and
// needs no Init.
bool VekZColorSpectreBasicFunctions::m_bInit = false;
VekZColorSpectreLight VekZColorSpectreBasicFunctions::m_LightD65;
VekZVector3 VekZColorSpectreBasicFunctions::m_XYZLightD65;

namespace {

// Indexed by table column, not by enumeration value, so the order must match kIlluminants and
// SpectreLightColumn.
const char* const kSpectreLightNames[6] = {"D65", "C", "A", "D50", "D55", "D75"};

const char* const kSpectreMacbethNames[24] = {
    "dark skin", "light skin",   "blue sky",   "foliage",    "blue flower", "bluish green",
    "orange",    "purplish blue", "moderate red", "purple",  "yellow green", "orange yellow",
    "blue",      "green",        "red",        "yellow",     "magenta",     "cyan",
    "white",     "neutral 8",    "neutral 6.5", "neutral 5", "neutral 3.5", "black"};

// The column of the illuminant table, or -1 (B and values outside the enumeration).
int SpectreLightColumn(int32_t illuminant) {
  switch (illuminant) {
    case STANDARD_ILLUMINANT_A: return 2;
    case STANDARD_ILLUMINANT_C: return 1;
    case STANDARD_ILLUMINANT_D50: return 3;
    case STANDARD_ILLUMINANT_D55: return 4;
    case STANDARD_ILLUMINANT_D65: return 0;
    case STANDARD_ILLUMINANT_D75: return 5;
    default: return -1;
  }
}

// Samples source at start, start + step, ... (the grid's count) and sets the spectrum.
template <class Source>
int16_t SetSampledSpectre(VekZColorSpectreBase* spectre, double start, double end, double step, Source source) {
  const int32_t n = VekZColorSpectreBase::CalcSampleCount(start, end, step);
  auto values = vekzspectre::NewValues(n);
  if (!values) return -1;
  double w = start;
  // The wavelength is accumulated by addition, so a step with no exact binary form, such as 0.1,
  // can drift slightly off the grid by the last sample.
  for (int32_t i = 0; i < n; ++i, w += step) values[i] = source(w);
  return vekzspectre::SetFromValues(spectre, start, end, step, values.get(), n);
}

// A second start-up (another library host in the process) finds the light built: its answer
// 1 is no failure there.
const bool kSpectreStartUp = VekZBase::AddStartUpHook([]() -> int16_t {
  const int16_t status = VekZColorSpectreBasicFunctions::Init();
  return status == 1 ? 0 : status;
});

}  // namespace

// Returns 0 when it builds the light, 1 when the light already exists, and otherwise the setter's
// error. The flag is set last, so a failed attempt can be repeated.
int16_t VekZColorSpectreBasicFunctions::Init() {
  if (m_bInit) return 1;
  const int16_t status = m_LightD65.SetStandardIlluminant(STANDARD_ILLUMINANT_D65, 380.0, 780.0, 5.0);
  if (status != 0) return status;
  m_XYZLightD65 = static_cast<VekZVector3>(m_LightD65);
  m_bInit = true;
  return 0;
}

double VekZColorSpectreBasicFunctions::GetBlackBodySpectre(double wavelength, double kelvin) {
  // Nanometres to metres. For 500 nm at 5000 K the exponent below is 0.014388 / 0.0025 = 5.7552.
  const double lambda = wavelength * 1e-9;
  return 4.44468746125664e-26 / ((std::exp(0.014388 / (lambda * kelvin)) - 1.0) * std::pow(lambda, 5.0));
}

double VekZColorSpectreBasicFunctions::GetWaterSpectre(double wavelength, double depth) {
  const double eps = VekZMath::m_allowance;
  const double w = wavelength;
  // Written as a negated test so that NaN is rejected too; the relative tolerance admits grid ends
  // that rounding has pushed just outside.
  if (!(w >= 380.0 - 380.0 * eps && w <= 780.0 + 780.0 * eps)) return 0.0;
  double e;
  // The two limits are where neighbouring parabolas cross (e is about -2.4501 here and -2.2960 at
  // 599.264), which keeps the curve continuous. Changing a coefficient means recomputing them.
  if (w < 581.017571979542) {
    const double t = (w - 470.0) * 0.0024;
    e = t * t - 2.5211;
  } else if (w >= 599.264089567768) {
    const double t = (w - 600.0) * 0.0055;
    e = t * t - 2.296;
  } else {
    const double t = (w - 538.0) * 0.009;
    e = t * t - 2.6;
  }
  // The base is the fraction passed per unit of depth. At 470 nm, e = -2.5211 gives about 0.99699,
  // so depth 100 passes about 0.74; depth 0 gives 1.
  return std::pow(1.0 - std::pow(10.0, e), depth);
}

double VekZColorSpectreBasicFunctions::GetStandardIlluminantSpectre(double wavelength, _STANDARD_ILLUMINANT illuminant,
                                                                    VekZString* name) {
  const int column = SpectreLightColumn(illuminant);
  if (column < 0) return 0.0;
  // Filled before the wavelength is checked, so a caller gets the name even when the wavelength
  // lies outside the table.
  if (name) *name = kSpectreLightNames[column];
  int32_t row = 0;
  double offset = 0.0;
  // 81 rows are 380 to 780 nm in steps of 5: 400 / 5 + 1.
  if (!vekzspectre::TableRow(wavelength, 380.0, 780.0, 81, &row, &offset)) return 0.0;
  return vekzspectre::TableValue(&vekzspectre::kIlluminants[0][0], 6, column, row, offset);
}

double VekZColorSpectreBasicFunctions::GetMacbethSpectre(double wavelength, int32_t patch, VekZString* name) {
  // The unsigned cast turns negative numbers into huge ones, so one comparison rejects both ends.
  if (static_cast<uint32_t>(patch) >= 24u) return 0.0;
  if (name) *name = kSpectreMacbethNames[patch];
  int32_t row = 0;
  double offset = 0.0;
  if (!vekzspectre::TableRow(wavelength, 380.0, 780.0, 81, &row, &offset)) return 0.0;
  return vekzspectre::TableValue(&vekzspectre::kMacbeth[0][0], 24, patch, row, offset);
}

int16_t VekZColorSpectreBasicFunctions::CalcSpctreNormalDistributionSets(VekZColorSpectreBase* spectra, int32_t n,
                                                                         double from, double to, bool reciprocal,
                                                                         double start, double end, double step) {
  // At least two spectra are needed because the spacing divides by n - 1.
  if (!spectra || n < 2) return -1;
  const double d = (to - from) / (n - 1);
  const double sigma = d / 2.0;
  for (int32_t i = 0; i < n; ++i) {
    // With from 400, to 700 and n 4, the centres are 400, 500, 600, 700, or, evenly spaced in
    // 1/wavelength, 400, 466.7, 560, 700. Sigma is 50 in both cases.
    const double centre =
        reciprocal ? 1.0 / (1.0 / from - i * (1.0 / from - 1.0 / to) / (n - 1)) : from + i * d;
    const int16_t status = spectra[i].SetNormalDistribution(centre, sigma, reciprocal, start, end, step);
    // Stops at the first failure; the spectra before it stay set.
    if (status != 0) return status;
  }
  return 0;
}

int16_t VekZColorSpectreBasicFunctions::CalcLUV(_VEKZVECTOR3* out, const VekZColorSpectreObject& object,
                                                const VekZColorSpectreLight& light) {
  if (!out) return -1;
  const VekZVector3 xyz = static_cast<VekZVector3>(object * light);
  // The light's own XYZ serves as the white, so object and white refer to the same illuminant.
  const VekZVector3 white = static_cast<VekZVector3>(light);
  return VekZColorCIE::XYZ2LUV(out, xyz, white);
}

VekZVector3 VekZColorSpectreBasicFunctions::Spectre2sRGB(const VekZColorSpectreObject& object, bool gamma) {
  const VekZVector3 xyz = static_cast<VekZVector3>(object * m_LightD65);
  return VekZColorCIE::XYZ2sRGB(xyz, m_XYZLightD65, gamma);
}

_VEKZPIXEL32 VekZColorSpectreBasicFunctions::Spectre2sRGBPixel(const VekZColorSpectreObject& object) {
  const VekZVector3 xyz = static_cast<VekZVector3>(object * m_LightD65);
  return VekZColorCIE::XYZ2sRGBPixel(xyz, m_XYZLightD65);
}

// ---- setters ----

int16_t VekZColorSpectreLight::SetStandardIlluminant(_STANDARD_ILLUMINANT illuminant, double start, double end,
                                                     double step) {
  // Checked up front because the point function answers 0.0 for an unknown illuminant, which would
  // otherwise be sampled as an all-zero spectrum.
  if (SpectreLightColumn(illuminant) < 0) return -1;
  const int16_t status = SetSampledSpectre(this, start, end, step, [illuminant](double w) {
    return VekZColorSpectreBasicFunctions::GetStandardIlluminantSpectre(w, illuminant, nullptr);
  });
  if (status != 0) return status;
  VekZString name;
  // Called only for the name; the value is discarded.
  VekZColorSpectreBasicFunctions::GetStandardIlluminantSpectre(start, illuminant, &name);
  return SetName(name);
}

int16_t VekZColorSpectreLight::SetBlackBodyRadiation(double kelvin, double start, double end, double step) {
  const int16_t status = SetSampledSpectre(
      this, start, end, step, [kelvin](double w) { return VekZColorSpectreBasicFunctions::GetBlackBodySpectre(w, kelvin); });
  if (status != 0) return status;
  char name[64];
  std::snprintf(name, sizeof name, "BlackBodyRadiation - %8.3fK", kelvin);
  return SetName(name);
}

int16_t VekZColorSpectreObject::SetMacbeth(int32_t patch, double start, double end, double step) {
  if (static_cast<uint32_t>(patch) >= 24u) return -1;
  const int16_t status = SetSampledSpectre(
      this, start, end, step, [patch](double w) { return VekZColorSpectreBasicFunctions::GetMacbethSpectre(w, patch, nullptr); });
  if (status != 0) return status;
  VekZString name;
  VekZColorSpectreBasicFunctions::GetMacbethSpectre(start, patch, &name);
  return SetName(name);
}

int16_t VekZColorSpectreObject::SetWater(double depth, bool scatter, double start, double end, double step) {
  if (depth < 0.0 || start < 380.0 || end > 780.0) return -1;
  // Built in a local, so this object keeps its old contents if a later step fails.
  VekZColorSpectreObject water;
  int16_t status = SetSampledSpectre(
      &water, start, end, step, [depth](double w) { return VekZColorSpectreBasicFunctions::GetWaterSpectre(w, depth); });
  if (status != 0) return status;
  char name[64];
  std::snprintf(name, sizeof name, "Water Spectre - depth %4.0fcm", depth);
  water.SetName(name);
  if (scatter) {
    VekZColorSpectreObject bell;
    // The bell peaks at 340 nm, below the permitted grid, so only its falling tail contributes,
    // strongest at the short wavelengths.
    status = bell.SetNormalDistribution(340.0, 35.0, false, start, end, step);
    if (status != 0) return status;
    VekZColorSpectreObject scattered;
    status = Mul(&scattered, water, bell);
    // Output and operand are the same spectrum, so Mul must tolerate aliasing. The final sum is
    // water + 0.4 * water * bell.
    if (status == 0) status = Mul(&scattered, scattered, 0.4);
    VekZColorSpectreObject sum;
    if (status == 0) status = Add(&sum, water, scattered);
    if (status != 0) return status;
    *this = sum;
    return 0;
  }
  *this = water;
  return 0;
}
