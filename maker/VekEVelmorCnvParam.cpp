// The maker's develop settings mapped onto the library's develop record.
#include <cmath>
#include <numbers>

#include "VekBRawReadParam.h"
#include "VekEVelmor.h"
#include "VekEVelmorDevelopParameter.h"
#include "VekZBuffer.h"
#include "VekZColorCIE.h"
#include "VekZMath.h"
#include "VekZMatrix3.h"
#include "VekZTiffExifVelmor.h"
#include "VekZWBCalc.h"

namespace {

using Param = VekEVelmorDevelopParameter;
using Record = VekBRawReadParam;

// SetCorrections multiplies its degree settings by this, so the record gets radians: 47 degrees
// becomes about 0.820.
constexpr double kVelmorDegree = std::numbers::pi / 180.0;

// Multiplies (or with divide, divides) the red and blue multipliers by the factors of one
// axis to the power of its steps: the positive-step pair for steps above 0, the negative-
// step pair for steps below.
void ApplyAxisSteps(double* red, double* blue, const double* factors, int32_t steps, bool divide) {
  if (steps == 0) return;
  // An axis owns four factors: red and blue for negative steps, then red and blue for positive
  // ones. Step -2 reads factors[0] and [1], step 2 reads factors[2] and [3].
  const double* pair = steps > 0 ? factors + 2 : factors;
  // The sign has already picked the pair, so the exponent is the bare step count: -3 steps with a
  // red factor of 0.98 give 0.98 cubed, about 0.941.
  const double n = std::fabs(static_cast<double>(steps));
  const double r = std::pow(pair[0], n);
  const double b = std::pow(pair[1], n);
  if (divide) {
    *red /= r;
    *blue /= b;
  } else {
    *red *= r;
    *blue *= b;
  }
}

// The camera's calibration: sensor-to-sRGB matrix and fine colour control tables, all or
// nothing.
void SetColorCalibration(Record* record, const Param& param, const VekZTiffExifVelmor& note) {
  VekZBuffer<_VEKZVECTOR3> first;
  VekZBuffer<_VEKZVECTOR3> second;
  // A mode number other than 0 asks for table set 1, and that includes the default of -1.
  if (note.GetFineColorControl(param.GetModePrmNo() != 0 ? 1 : 0, &first, &second) != 0) return;
  VekZMatrix3 matrix;
  // Both lookups come before the first setter, so a missing matrix leaves the record without the
  // tables too.
  if (note.GetCCD2SFactor(&matrix) != 0) return;
  record->SetSensor2sRGB(&matrix);
  record->SetFineColorControl(static_cast<Record::_FINECOLORCONTROL_METHOD>(1), &first, &second);
}

// The white-balance multipliers: the camera's own fine adjustment removed (as shot only)
// and the user's applied. 1.0 each without a maker note.
void WBMultipliers(const Param& param, const VekZTiffExifVelmor* note, double* red, double* blue) {
  *red = 1.0;
  *blue = 1.0;
  if (!note) return;
  VekZTiffExifVelmor::_VRW_WB_ADJUSTMENT adjustment;
  // Without the factors the user's steps have no scale either, so both multipliers stay 1.0.
  if (note->GetWBAdjustment(&adjustment) != 0) return;
  // Dividing the camera's steps out first makes the user's steps replace them instead of adding to
  // them: 2 steps set in the camera and 2 chosen by the user cancel to 1.0. The other
  // white-balance modes skip the division.
  if (param.GetWhiteBalance() == Param::WB_CAMERA_DEFAULT) {
    ApplyAxisSteps(red, blue, adjustment.factors, adjustment.step1, true);
    // The second axis has its own four factors, at indexes 4 to 7.
    ApplyAxisSteps(red, blue, adjustment.factors + 4, adjustment.step2, true);
  }
  ApplyAxisSteps(red, blue, adjustment.factors, param.GetWBAdjustmentAB(), false);
  ApplyAxisSteps(red, blue, adjustment.factors + 4, param.GetWBAdjustmentMG(), false);
}

// The colour-temperature white balance; -1 when the maker note cannot give its analog gains.
int16_t SetColorTemperature(Record* record, const Param& param, VekZTiffExifVelmor* note, double redMultiplier,
                            double blueMultiplier) {
  // Set first as the fallback: if either conversion below fails, the function returns 0 and the
  // record stays at the as-shot balance.
  record->SetWhiteBalance(Record::WB_ASSHOT, nullptr, nullptr, nullptr, nullptr);
  double mired = 0.0;
  double kelvin = 0.0;
  if (VekZColorCIE::Kelvin2Mired(&mired, param.GetWBColorTemp()) != 0) return 0;
  // The shift is added on the mired scale, which is a million divided by kelvin: 5000 K is 200
  // mired, a shift of 50 makes 250, and that is 4000 K.
  if (VekZColorCIE::Mired2Kelvin(&kelvin, mired + param.GetWBCTShift()) != 0) return 0;
  const double ccShift = param.GetWBCCShift();
  // Without a maker note the temperature itself goes into the record. The multipliers can be left
  // out because WBMultipliers gives 1.0 for both in this case.
  if (!note) {
    record->SetWhiteBalance(Record::WB_TEMPERATURE, nullptr, nullptr, &kelvin, &ccShift);
    return 0;
  }
  VekZWBCalc calc;
  note->GetWBCalc(&calc);
  double analogRed = 1.0;
  double analogBlue = 1.0;
  double analogGreen = 1.0;
  if (note->GetWBAnalog(&analogRed, &analogBlue, &analogGreen) != 0) return -1;
  double red = 1.0;
  double blue = 1.0;
  if (calc.Kelvin2WB(&red, &blue, kelvin, ccShift) == 0) {
    // The analog gain is divided out of the computed one: 2.4 with an analog gain of 1.2 leaves
    // 2.0. A gain of 0 is passed over to avoid dividing by it.
    if (analogRed != 0.0) red /= analogRed;
    if (analogBlue != 0.0) blue /= analogBlue;
  } else {
    // When no gains can be computed, both restart from 1.0 and only the user's adjustment remains.
    red = 1.0;
    blue = 1.0;
  }
  red *= redMultiplier;
  blue *= blueMultiplier;
  record->SetWhiteBalance(Record::WB_GAINS, &red, &blue, nullptr, nullptr);
  return 0;
}

// Scales the integer and degree settings to the record's fractions and radians. A lens correction
// whose settings are neutral is switched off explicitly instead of being passed on with zero
// strength.
void SetCorrections(Record* record, const Param& param) {
  // Runs after the caller's own SetColorClipEX, so with corrections on these are the last values
  // given.
  record->SetColorClipEX(0, 0, 0);
  const int32_t luminance = param.GetClLuminanceFact();
  const int32_t hue = param.GetClHueFact();
  const int32_t highest = param.GetClHighestFact();
  record->SetColorLimit(static_cast<Record::_COLORLIMIT>(2), &luminance, &hue, &highest, nullptr);

  const double shading = param.GetShadFactorAng() / 100.0;
  const double shadingAngle = param.GetShadAng() * kVelmorDegree;
  // The strength alone decides; the angle has a default of 47 and can't tell whether shading is
  // wanted.
  if (VekZMath::IsZero(shading))
    record->SetShading(Record::SHADING_OFF, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  else
    record->SetShading(Record::SHADING_ANGLE, &shading, nullptr, nullptr, nullptr, &shadingAngle, nullptr, nullptr);

  const double one = 1.0;
  // The neutral point is 0.5: a setting of 0 gives 0.5, 20 gives 0.7 and -50 gives 0.0.
  const double distortion = param.GetDistMNFactor() * 0.01 + 0.5;
  const double pow5 = param.GetDistPow5() * 0.01;
  if (std::fabs(distortion - 0.5) <= VekZMath::m_allowance * 0.5)
    record->SetDistortion(Record::DISTORTION_OFF, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  else
    record->SetDistortion(static_cast<Record::_DISTORTION_METHOD>(3), &one, nullptr, nullptr, nullptr, &distortion,
                          &pow5);

  // Divided by 200, not 100, so a setting of 50 becomes 0.25. One non-zero channel is enough to
  // switch the correction on for both.
  const double red = param.GetRBFactorManR() / 200.0;
  const double blue = param.GetRBFactorManB() / 200.0;
  if (VekZMath::IsZero(red) && VekZMath::IsZero(blue))
    record->SetRBAberration(Record::RB_OFF, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  else
    record->SetRBAberration(static_cast<Record::_RB_METHOD>(3), &one, &one, nullptr, nullptr, &red, &blue);

  const double rotation = param.GetRARotateAng() * kVelmorDegree;
  const double vertical = param.GetRAVirticalAffineFactor() * 0.01;
  const double horizontal = param.GetRAHorizontalAffineFactor() * 0.01;
  const double shift = param.GetRAShiftAng() * kVelmorDegree;
  // An exact comparison is enough, since settings of 0 give exactly 0.0. The shift angle is left
  // out of the test because its default of 47 would keep the correction on.
  if (rotation == 0.0 && vertical == 0.0 && horizontal == 0.0)
    record->SetRotAffine(Record::ROTAFFINE_OFF, nullptr, nullptr, nullptr, nullptr);
  else
    record->SetRotAffine(static_cast<Record::_ROTAFFINE_METHOD>(1), &rotation, &vertical, &horizontal, &shift);
}

}  // namespace

// Builds the settings in a local record and copies it to out only at the end, so a return of -1
// leaves out untouched. The maker note may be null; calibration is then skipped and the white
// balance does without the camera's factors. Order matters where a setter is called twice: the
// clip values and the develop method set for corrections must come last.
int16_t VekEVelmor::CnvVRWParam2RawParam(VekBRawReadParam* out, const VekEVelmorDevelopParameter* param,
                                         unsigned char developMethod, unsigned char colorSpaceSet,
                                         unsigned char corrections, VekZTiffExifVelmor* makerNote) {
  if (!out || !param) return -1;
  Record record;

  // The bias is in stops: 1 doubles the brightness factor to 2.0, -1 halves it to 0.5. In the
  // other mode the stored bias is ignored.
  if (param->GetExposureBiasMode() == Param::EXPOSURE_BIAS_APPLY) {
    const double factor = std::pow(2.0, param->GetExposureBias());
    record.SetBrightness(Record::BRIGHTNESS_BOTH, &factor, nullptr);
  } else {
    record.SetBrightness(Record::BRIGHTNESS_CAMERA, nullptr, nullptr);
  }

  if (makerNote) SetColorCalibration(&record, *param, *makerNote);

  double redMultiplier = 1.0;
  double blueMultiplier = 1.0;
  // Computed ahead of the branches because each kind of white balance below takes these
  // multipliers.
  WBMultipliers(*param, makerNote, &redMultiplier, &blueMultiplier);

  const int32_t wb = param->GetWhiteBalance();
  if (wb == Param::WB_DIRECT) {
    const double red = param->GetWBDirectRed() * redMultiplier;
    const double blue = param->GetWBDirectBlue() * blueMultiplier;
    record.SetWhiteBalance(Record::WB_GAINS, &red, &blue, nullptr, nullptr);
  } else if (wb >= Param::WB_FINE && wb <= Param::WB_FLASH && wb % 2 == 0) {
    // The presets are the even values 10 to 24 and the record's method is the next number up, so
    // WB_CLOUDY, 12, becomes 13. The even test keeps odd values in that range out of the cast.
    record.SetWhiteBalance(static_cast<Record::_WB_METHOD>(wb + 1), &redMultiplier, &blueMultiplier, nullptr,
                           nullptr);
  } else if (wb == Param::WB_COLORTEMP) {
    if (SetColorTemperature(&record, *param, makerNote, redMultiplier, blueMultiplier) != 0) return -1;
  } else {
    // Camera default lands here, as does a value that matches no branch above: the multipliers go
    // on top of the as-shot gains.
    record.SetWhiteBalance(Record::WB_GAINS_ON_ASSHOT, &redMultiplier, &blueMultiplier, nullptr, nullptr);
  }

  record.SetCameraParam(static_cast<int16_t>(param->GetModePrmNo()));
  record.SetCameraParam2(static_cast<int16_t>(param->GetFilterEffect()));

  const int32_t contrast = param->GetContrast();
  record.SetContrast(Record::CONTRAST_STEP, nullptr, nullptr, nullptr, &contrast);

  // Tone is set only with three tables and a length above 0; otherwise the new record's own tone
  // setting stands.
  if (param->GetToneTblR() && param->GetToneTblG() && param->GetToneTblB() && param->GetToneLength() > 0)
    record.SetTone(Record::TONE_CAMERA, param->GetToneTblR(), param->GetToneTblG(), param->GetToneTblB(),
                   param->GetToneMaxValue(), param->GetToneLength());

  record.SetHalfResolutionFact(param->GetHalfResolutionFact());

  if (param->GetSaturation() != 0) record.SetSaturation(Record::SAT_STEP, 0, nullptr, param->GetSaturation());

  const int32_t sharpness = param->GetSharpness();
  record.SetSharpness(Record::SHARP_STEP, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, &sharpness);

  record.SetColorClipEX(1, 24, 8);

  const int32_t space = param->GetColorSpace();
  if (space == Param::COLORSPACE_SRGB || space == Param::COLORSPACE_ADOBERGB) {
    // The flag picks the code family and Adobe RGB adds one: 101 or 102 with the flag set, 10 or
    // 11 without.
    const int32_t code = (colorSpaceSet ? 101 : 10) + (space == Param::COLORSPACE_ADOBERGB ? 1 : 0);
    const double gamma = param->GetGamma();
    record.SetColorSpace(static_cast<Record::_COLOR_SPACE>(code), nullptr, &gamma, nullptr, nullptr);
  }

  if (corrections) SetCorrections(&record, *param);

  // Must stay ahead of the corrections block, which reads the develop method back and then sets
  // its own.
  if (developMethod) record.SetDevelopMethod(Record::DEVELOP_BV15, nullptr, nullptr, nullptr, 0, 0, 0, 128);

  if (corrections) {
    int32_t rdUseLevel = 0;
    uint8_t colorDiffScale = 0;
    int32_t avgUseLevel = 0;
    int32_t nrLevel = 0;
    int32_t lpfLevel = 0;
    int32_t bandLevel = 0;
    int32_t replicate = 0;
    // Read back so the first three levels can be passed on as they stand, while noise reduction
    // and low-pass levels come from the settings.
    record.GetDevelopMethod(&rdUseLevel, &colorDiffScale, &avgUseLevel, &nrLevel, &lpfLevel, &bandLevel, &replicate);
    record.SetDevelopMethod(Record::DEVELOP_CNR_BV16_LEVELS, &rdUseLevel, &colorDiffScale, &avgUseLevel,
                            param->GetDaRawNRLevel(), param->GetDaLPFLevel(), 0, 128);
  }

  *out = record;
  return 0;
}
