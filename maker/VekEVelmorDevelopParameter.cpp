/*
 * Stores, resets and copies one image's develop settings, which the converter later reads through
 * the getters. Both constructors first tie the plain tone pointers to their owning buffers, then
 * fill the object through Init or the assignment operator. Tone tables are replaced only by
 * SetToneTbl and freed only by DeleteToneTbl, and Init, SetTone and assignment go through these
 * two. That keeps the three tables, their length and their maximum in step. Most setters just
 * store, so a value out of range shows up only in the conversion.
 */
#include "VekEVelmorDevelopParameter.h"

#include <algorithm>

#include "VekEVelmor.h"

VekEVelmorDevelopParameter::VekEVelmorDevelopParameter(VekYPathSpecA* file) {
  LinkToneTables();
  // Init is virtual, but called from a constructor it runs this class's version, even for a
  // derived object.
  Init(file);
}

VekEVelmorDevelopParameter::VekEVelmorDevelopParameter(const VekEVelmorDevelopParameter& other) {
  // The buffers start empty here and are not copied from other, so this object links its own
  // pointers. That must precede the assignment, because SetToneTbl writes the entries through
  // them.
  LinkToneTables();
  *this = other;
}

VekEVelmorDevelopParameter::~VekEVelmorDevelopParameter() { DeleteToneTbl(); }

// Hands each buffer the address of its plain pointer, so the pointer follows the buffer when it
// allocates or frees. SetToneTbl and the getters rely on this and never set the pointers
// themselves.
void VekEVelmorDevelopParameter::LinkToneTables() {
  m_ToneB.LinkSlot(&m_pToneB);
  m_ToneG.LinkSlot(&m_pToneG);
  m_ToneR.LinkSlot(&m_pToneR);
}

VekEVelmorDevelopParameter& VekEVelmorDevelopParameter::operator=(const VekEVelmorDevelopParameter& other) {
  // Needed for correctness, not just speed: the DeleteToneTbl call below would free the tables
  // before they could be copied.
  if (this == &other) return *this;
  m_ExposureBiasMode = other.m_ExposureBiasMode;
  m_ExposureBias = other.m_ExposureBias;
  m_WhiteBalance = other.m_WhiteBalance;
  m_WBDirectR = other.m_WBDirectR;
  m_WBDirectB = other.m_WBDirectB;
  m_WBColorTemp = other.m_WBColorTemp;
  m_WBCTShift = other.m_WBCTShift;
  m_WBCCShift = other.m_WBCCShift;
  m_Gamma = other.m_Gamma;
  m_Contrast = other.m_Contrast;
  m_Saturation = other.m_Saturation;
  m_ContrastKind = other.m_ContrastKind;
  m_Sharpness = other.m_Sharpness;
  m_ColorSpace = other.m_ColorSpace;
  m_HalfResolutionFact = other.m_HalfResolutionFact;
  m_IFD2JPEG = other.m_IFD2JPEG;
  m_ModePrmNo = other.m_ModePrmNo;
  m_FilterEffect = other.m_FilterEffect;
  m_DaLPFLevel = other.m_DaLPFLevel;
  m_DaRawNRLevel = other.m_DaRawNRLevel;
  m_ClLuminanceFact = other.m_ClLuminanceFact;
  m_ClHueFact = other.m_ClHueFact;
  m_ClHighestFact = other.m_ClHighestFact;
  m_ShadAng = other.m_ShadAng;
  m_ShadFactor = other.m_ShadFactor;
  m_DistMNFactor = other.m_DistMNFactor;
  m_DistPow5 = other.m_DistPow5;
  m_RBFactorManR = other.m_RBFactorManR;
  m_RBFactorManB = other.m_RBFactorManB;
  m_RARotateAng = other.m_RARotateAng;
  m_RAVirticalAffineFactor = other.m_RAVirticalAffineFactor;
  m_RAHorizontalAffineFactor = other.m_RAHorizontalAffineFactor;
  m_RAShiftAng = other.m_RAShiftAng;
  m_WBAdjustmentAB = other.m_WBAdjustmentAB;
  m_WBAdjustmentMG = other.m_WBAdjustmentMG;
  // SetToneTbl refuses a source without tables and leaves the target alone, so the old tables have
  // to go first or they would survive the copy.
  DeleteToneTbl();
  SetToneTbl(other.m_pToneR, other.m_pToneG, other.m_pToneB, other.m_ToneMax, other.m_ToneLength);
  return *this;
}

// The defaults repeat the member initialisers in the class, so a changed default has to be changed
// in both places.
int16_t VekEVelmorDevelopParameter::Init(VekYPathSpecA* file) {
  m_ExposureBiasMode = EXPOSURE_BIAS_NONE;
  m_ExposureBias = 0.0;
  m_WhiteBalance = WB_CAMERA_DEFAULT;
  m_WBColorTemp = 0.0;
  m_WBCTShift = 0.0;
  m_WBCCShift = 0.0;
  m_Gamma = 2.2;
  DeleteToneTbl();
  m_Contrast = 0;
  m_Saturation = 0;
  m_ContrastKind = CONTRAST_DEFAULT;
  m_Sharpness = 0;
  m_ColorSpace = COLORSPACE_SRGB;
  m_HalfResolutionFact = 1;
  m_IFD2JPEG = 0;
  m_ModePrmNo = -1;
  m_FilterEffect = VekZTiffExifVelmor::VRW_FILTER_EFFECT_NONE;
  m_DaLPFLevel = 80;
  m_DaRawNRLevel = 0;
  m_ClLuminanceFact = 64;
  m_ClHueFact = 128;
  m_ClHighestFact = 128;
  // This angle has no effect while the shading factor below is 0, since the converter then
  // switches shading off.
  m_ShadAng = 47;
  m_ShadFactor = 0;
  m_DistMNFactor = 0;
  m_DistPow5 = 0;
  m_RBFactorManR = 0;
  m_RBFactorManB = 0;
  m_RARotateAng = 0.0;
  m_RAVirticalAffineFactor = 0;
  m_RAHorizontalAffineFactor = 0;
  m_RAShiftAng = 47;
  m_WBAdjustmentAB = 0;
  m_WBAdjustmentMG = 0;
  // The shot's angle of view, where the file tells it, for the two lens corrections.
  long angle = 0;
  // A file that can't supply its angle is no error: the defaults stay and Init still returns 0.
  if (file != nullptr && VekEVelmor::GetShadAngDef(file, &angle) == 0) {
    m_ShadAng = static_cast<int32_t>(angle);
    // Only the shift angle is clamped. An angle of 10 gives a shading angle of 10 and a shift
    // angle of 20; 140 gives 140 and 125.
    m_RAShiftAng = static_cast<int32_t>(std::clamp<long>(angle, 20, 125));
  }
  return 0;
}

int16_t VekEVelmorDevelopParameter::SetExposureBias(_EXPOSURE_BIAS mode, double ev) {
  m_ExposureBiasMode = mode;
  m_ExposureBias = ev;
  return 0;
}

// Like the presets below, this changes only the selector. Direct gains and colour temperature keep
// their values, but the converter doesn't read them in this mode.
int16_t VekEVelmorDevelopParameter::SetWhiteBalanceCameraDefault() {
  m_WhiteBalance = WB_CAMERA_DEFAULT;
  return 0;
}

// The gains are not final: the converter multiplies them by the user's fine adjustment when a
// maker note supplies the factors.
int16_t VekEVelmorDevelopParameter::SetWhiteBalanceDirect(double red, double blue) {
  m_WhiteBalance = WB_DIRECT;
  m_WBDirectR = red;
  m_WBDirectB = blue;
  return 0;
}

// The converter turns a preset into the record's method by adding 1, so a new preset must be an
// even value between WB_FINE and WB_FLASH.
int16_t VekEVelmorDevelopParameter::SetWhiteBalanceFine() {
  m_WhiteBalance = WB_FINE;
  return 0;
}
int16_t VekEVelmorDevelopParameter::SetWhiteBalanceCloudy() {
  m_WhiteBalance = WB_CLOUDY;
  return 0;
}
int16_t VekEVelmorDevelopParameter::SetWhiteBalanceShady() {
  m_WhiteBalance = WB_SHADY;
  return 0;
}
int16_t VekEVelmorDevelopParameter::SetWhiteBalanceFluorescent_daylight() {
  m_WhiteBalance = WB_FL_DAYLIGHT;
  return 0;
}
int16_t VekEVelmorDevelopParameter::SetWhiteBalanceFluorescent_white() {
  m_WhiteBalance = WB_FL_WHITE;
  return 0;
}
int16_t VekEVelmorDevelopParameter::SetWhiteBalanceFluorescent_daytimewhite() {
  m_WhiteBalance = WB_FL_DAYTIMEWHITE;
  return 0;
}
int16_t VekEVelmorDevelopParameter::SetWhiteBalanceTungsten() {
  m_WhiteBalance = WB_TUNGSTEN;
  return 0;
}
int16_t VekEVelmorDevelopParameter::SetWhiteBalanceFlash() {
  m_WhiteBalance = WB_FLASH;
  return 0;
}

// The first shift is in mired, not kelvin, and is added after the temperature has been converted.
int16_t VekEVelmorDevelopParameter::SetWhiteBalanceColorTemp(double kelvin, double miredShift, double ccShift) {
  m_WhiteBalance = WB_COLORTEMP;
  m_WBColorTemp = kelvin;
  m_WBCTShift = miredShift;
  m_WBCCShift = ccShift;
  return 0;
}

int16_t VekEVelmorDevelopParameter::SetContrast(_CONTRAST kind, int32_t contrast) {
  m_ContrastKind = kind;
  m_Contrast = contrast;
  return 0;
}

// Each use expands to a whole method definition, so it takes no semicolon, and its type must match
// the declaration in the class.
#define VEKE_VELMOR_SETTER(name, member, type) \
  int16_t VekEVelmorDevelopParameter::name(type value) { \
    member = value;                                      \
    return 0;                                            \
  }

VEKE_VELMOR_SETTER(Saturation, m_Saturation, int32_t)
VEKE_VELMOR_SETTER(SetSharpness, m_Sharpness, int32_t)
VEKE_VELMOR_SETTER(SetColorSpace, m_ColorSpace, _COLORSPACE)
VEKE_VELMOR_SETTER(SetHalfResolutionFact, m_HalfResolutionFact, int32_t)
VEKE_VELMOR_SETTER(SetIFD2JPEG, m_IFD2JPEG, unsigned char)
VEKE_VELMOR_SETTER(SetModePrmNo, m_ModePrmNo, VekZTiffExifVelmor::_VRW_MODEPRM_NO)
VEKE_VELMOR_SETTER(SetFilterEffect, m_FilterEffect, VekZTiffExifVelmor::_VRW_FILTER_EFFECT)
VEKE_VELMOR_SETTER(SetDaLPFLevel, m_DaLPFLevel, int32_t)
VEKE_VELMOR_SETTER(SetDaRawNRLevel, m_DaRawNRLevel, int32_t)
VEKE_VELMOR_SETTER(SetClLuminanceFact, m_ClLuminanceFact, int32_t)
VEKE_VELMOR_SETTER(SetClHueFact, m_ClHueFact, int32_t)
VEKE_VELMOR_SETTER(SetClHighestFact, m_ClHighestFact, int32_t)
VEKE_VELMOR_SETTER(SetShadAng, m_ShadAng, int32_t)
VEKE_VELMOR_SETTER(SetShadFactorAng, m_ShadFactor, int32_t)
VEKE_VELMOR_SETTER(SetDistMNFactor, m_DistMNFactor, int32_t)
VEKE_VELMOR_SETTER(SetDistPow5, m_DistPow5, int32_t)
VEKE_VELMOR_SETTER(SetRBFactorManR, m_RBFactorManR, int32_t)
VEKE_VELMOR_SETTER(SetRBFactorManB, m_RBFactorManB, int32_t)
VEKE_VELMOR_SETTER(SetRARotateAng, m_RARotateAng, double)
VEKE_VELMOR_SETTER(SetRAVirticalAffineFactor, m_RAVirticalAffineFactor, int32_t)
VEKE_VELMOR_SETTER(SetRAHorizontalAffineFactor, m_RAHorizontalAffineFactor, int32_t)
VEKE_VELMOR_SETTER(SetRAShiftAng, m_RAShiftAng, int32_t)

#undef VEKE_VELMOR_SETTER

int16_t VekEVelmorDevelopParameter::SetWBAdjustment(int32_t amberBlue, int32_t magentaGreen) {
  // Both axes are checked before either is stored, so 3 with 8 returns -1 and keeps the old pair.
  // The limit also caps the exponent in the converter's ApplyAxisSteps at 7.
  if (amberBlue < -7 || amberBlue > 7 || magentaGreen < -7 || magentaGreen > 7) return -1;
  m_WBAdjustmentAB = amberBlue;
  m_WBAdjustmentMG = magentaGreen;
  return 0;
}

int16_t VekEVelmorDevelopParameter::SetToneTbl(const uint16_t* red, const uint16_t* green, const uint16_t* blue,
                                               uint16_t maxValue, int32_t count) {
  if (count <= 0 || !red || !green || !blue) return -1;
  // The arguments must not point into this object's own tables, which are freed here before the
  // copy below.
  DeleteToneTbl();
  if (!m_ToneR.Alloc(count) || !m_ToneG.Alloc(count) || !m_ToneB.Alloc(count)) {
    // The first or second buffer may already be allocated; freeing all of them keeps the rule of
    // three tables or none.
    DeleteToneTbl();
    return -1;
  }
  for (int32_t i = 0; i < count; ++i) {
    m_pToneR[i] = red[i];
    m_pToneG[i] = green[i];
    m_pToneB[i] = blue[i];
  }
  // Set only once the tables are filled. Until then the length is 0 from DeleteToneTbl, which the
  // converter takes as no tone tables.
  m_ToneLength = count;
  m_ToneMax = maxValue;
  return 0;
}

int16_t VekEVelmorDevelopParameter::SetTone(double gamma, const uint16_t* red, const uint16_t* green,
                                            const uint16_t* blue, uint16_t maxValue, int32_t count) {
  // Stored before the tables are looked at, so the new gamma stays even if SetToneTbl then fails.
  m_Gamma = gamma;
  if (!red && !green && !blue && count == 0) {
    DeleteToneTbl();
    return 0;
  }
  if (red && green && blue && count > 0) return SetToneTbl(red, green, blue, maxValue, count);
  // A mixed call, such as a red table alone with a count of 256, changes the gamma only and still
  // returns 0.
  return 0;
}

// Also called when there are no tables, for example by Init on a new object. Zeroing the length
// along with the buffers stops the converter and later copies from using stale sizes.
void VekEVelmorDevelopParameter::DeleteToneTbl() {
  m_ToneR.DeleteFunc();
  m_ToneG.DeleteFunc();
  m_ToneB.DeleteFunc();
  m_ToneMax = 0;
  m_ToneLength = 0;
}
